// The personal playlist tab and its editor over a real playlist database file in a folder of the
// test, offscreen widgets, and hooks that answer the message boxes, the delete question and the
// file and folder dialogs: browsing by date and hour, the editor's open / new / remove / save /
// delete / import rules, drops into the editor (from another list and from the editor itself),
// the total time, played marks, quick search and folders, the store's errors, the glyph font and
// the texts in the four languages.

#include "LanguageGuard.h"
#include "TestSupport.h"
#include "core/uSettings.h"
#include "libraryui/uMediaListView.h"
#include "playlists/uUserPlaylists.h"
#include "playlistsui/uPlaylistGlyphs.h"
#include "playlistsui/uPlaylistTexts.h"
#include "playlistsui/uPlaylistWorkspace.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace vopa;
using namespace vopa::test;

namespace {

using TKind = TUserPlaylistWorkspace::TMessageKind;

// Every text of the step comes from the one argument: Step("One") has description and title "One",
// file /music/One.mp3 and 60000 ms. Each call draws a new UID, so two steps with the same
// description are still different steps.
TLocalPlaylistItem Step(const QString& ADescription, qint64 ADurationMs = 60000)
{
    TLocalPlaylistItem step;
    step.UID = NewUID();
    step.Description = ADescription;
    step.Media.Title = ADescription;
    step.Media.FileName = QStringLiteral("/music/") + ADescription + QStringLiteral(".mp3");
    step.Media.DurationMs = ADurationMs;
    return step;
}

// Tests compare steps through their descriptions in list order, because the UIDs are new on each
// run and cannot be written down as expected values.
QStringList Descriptions(const QList<TLocalPlaylistItem>& AItems)
{
    QStringList texts;
    for (const TLocalPlaylistItem& step : AItems)
        texts << step.Description;
    return texts;
}

// Builds the workspace over real widgets and a real store, while its hooks and events write into
// the fixture's fields. A test sets the answer fields (Answer, M3UFile, ChosenFolder,
// ResolverAnswers) first, acts on W, calls Settle, then reads the recorded messages, the widgets
// and the database. Without Settle it would read the state from before the worker answered.
class PlaylistWorkspace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp and the test body is skipped, but TearDown still runs; W
        // is then null, which delete accepts.
        ASSERT_TRUE(Dir.isValid());
        SetCurrentLanguage(0);
        auto settings = std::make_unique<TSettings>(Dir.filePath("settings.ini"));
        // Nothing in the fixture creates this folder, so the database found in it later is the
        // result of the workspace's own preparation.
        settings->General.PlaylistFolder = Dir.filePath("playlists");
        // Has to come before the workspace is built, since its constructor is given
        // Settings().General.
        InstallSettings(std::move(settings));

        Host.resize(1400, 800);
        auto* row = new QHBoxLayout(&Host);
        Pages = new QTabWidget(&Host);
        row->addWidget(Pages, 2);
        Right = new QWidget(&Host);
        auto* column = new QVBoxLayout(Right);
        // The panel that the editor replaces: tests check that it is hidden while the editor is
        // open and back after closing.
        DataSource = new QWidget(Right);
        column->addWidget(DataSource);
        row->addWidget(Right, 1);
        // A library list the resolver answers for: its selected row becomes a step.
        Source = new TMediaListView(&Host);
        // The accessibility test walks everything under Host, this list included, and fails on a
        // table without a name.
        Source->setAccessibleName(QStringLiteral("Library"));
        SourceModel = new QStandardItemModel(0, 1, Source);
        for (const char* title : {"Alpha", "Bravo", "Charlie"})
            SourceModel->appendRow(new QStandardItem(QString::fromLatin1(title)));
        Source->setModel(SourceModel);
        row->addWidget(Source);

        // These lambdas capture the fixture and take the place of modal dialogs, which would block
        // an offscreen run. Each one records its argument or returns a field that the test set
        // beforehand.
        TUserPlaylistWorkspace::THooks hooks;
        hooks.ShowMessage = [this](TKind AKind, const QString& AText) { Messages.push_back({AKind, AText}); };
        hooks.Ask = [this](const QString& AText) {
            Questions << AText;
            return Answer;
        };
        hooks.ChooseM3UFile = [this] { return M3UFile; };
        hooks.ShowStatus = [this](const QString& AText) { Statuses << AText; };
        hooks.ChooseFolder = [this](const QString& AStart) {
            FolderStarts << AStart;
            return ChosenFolder;
        };
        // Answers only for the library list with a selected row, and fills the output arguments
        // only on success. With row 1 selected it yields title "Bravo", file /music/Bravo.mp3,
        // description "Artist - Bravo - 1999" and 1000 ms.
        const auto resolver = [this](QWidget* AList, TMediaItem& AItem, QString& ADescription, int& AYear) {
            // Counted before the checks, so a test can tell "was asked and refused" from "was
            // never asked".
            ++Resolved;
            if (AList != Source || !ResolverAnswers)
                return false;
            const int row = Source->SelectedRow();
            if (row < 0)
                return false;
            AItem = TMediaItem{};
            AItem.Title = SourceModel->item(row)->text();
            AItem.FileName = QStringLiteral("/music/") + AItem.Title + QStringLiteral(".mp3");
            AItem.DurationMs = 1000;
            ADescription = QStringLiteral("Artist - ") + AItem.Title + QStringLiteral(" - 1999");
            AYear = 1999;
            return true;
        };
        W = new TUserPlaylistWorkspace(&Host, Pages, Right, DataSource, resolver, Settings().General, hooks);
        // Set after construction, so anything raised inside the constructor is not recorded.
        W->OnQuickSearch = [this](const QString& ATerm) { Searches << ATerm; };
        W->OnQuickFolder = [this](const QString& APath) { QuickFolders << APath; };
        W->OnEditorShown = [this] { ++EditorShown; };
        // The widgets need a real layout: the drop tests take their positions from the rows'
        // visual rectangles, and the column test reads real widths.
        Host.show();
        QTest::qWait(0);
        Settle(); // the store is prepared on a worker
    }
    void TearDown() override
    {
        // The workspace goes first, while the settings, Host and the fields its hooks capture
        // still exist. Host and its child widgets are destroyed later, with the fixture.
        delete W;
        InstallSettings(nullptr);
        SetCurrentLanguage(0);
    }

    // Waits until every store operation and import started so far has answered (a locked file
    // answers after the store's 15 s busy time-out).
    void Settle()
    {
        // qWaitFor keeps the event loop running, so answers from the worker can arrive. The 60 s
        // limit leaves room for several 15 s busy time-outs. A failed ASSERT leaves only this
        // helper; the calling test carries on.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !W->StoreBusy(); }, 60000)) << "the store never answered";
    }
    // A new store object over the folder that the settings name at that moment. Reading through it
    // shows what is really in the file, independent of what the workspace keeps in memory.
    TUserPlaylistStore Store() const { return TUserPlaylistStore(Settings().General.PlaylistFolder); }
    // Writes past the workspace, so the browser shows the playlist only after its next load. The
    // returned UID is the one tests later expect from FindPlaylistUID.
    QString SaveInStore(const QDate& ADate, int AHour, const QStringList& ADescriptions)
    {
        QList<TLocalPlaylistItem> items;
        for (const QString& d : ADescriptions)
            items << Step(d);
        return Store().SavePlaylist(QString(), ADate, AHour, items, false);
    }
    // One text per row, step number and description joined by a bar, such as "2|Two". A played
    // mark is part of the second column's text and shows up here as well.
    QStringList BrowserTexts() const
    {
        QStringList texts;
        const QAbstractItemModel* model = W->BrowserList()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, 0).data().toString() + u'|' + model->index(row, 1).data().toString();
        return texts;
    }
    // In the editor's list the description is in column 0, where the browser's list has the step
    // number.
    QStringList EditorTexts() const
    {
        QStringList texts;
        const QAbstractItemModel* model = W->EditorList()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, 0).data().toString();
        return texts;
    }
    // Fills the editor with steps (as the import does) and lays it out.
    void EditorWith(const QStringList& ADescriptions)
    {
        // The same text goes in twice, because arg replaces each %1: "S1" gives "#EXTINF:60,S1"
        // followed by "/music/S1.mp3".
        QString m3u;
        for (const QString& d : ADescriptions)
            m3u += QStringLiteral("#EXTINF:60,%1\n/music/%1.mp3\n").arg(d);
        // This is the path the ChooseM3UFile hook hands out. It stays set afterwards, so a test
        // that wants another file or a cancelled dialog must change it.
        M3UFile = Dir.filePath("fill.m3u");
        QFile f(M3UFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(m3u.toUtf8());
        // Closing flushes the buffered text to disk; the import reads the file by its path.
        f.close();
        W->ImportM3U();
        Settle();
        // Also shows that the import replaces the earlier steps instead of adding to them, which
        // lets a loop refill the editor for each case.
        ASSERT_EQ(EditorTexts(), ADescriptions);
        // Lets pending layout events run, so that the row rectangles used for drop positions
        // belong to the new rows.
        QTest::qWait(0);
    }
    // A drop of a drag from ASource at APos (editor viewport coordinates), as Qt delivers it.
    bool DropOnEditor(QWidget* ASource, const QPoint& APos)
    {
        // The drag data carries the widget it came from. This is how the editor can tell a move
        // inside its own list from a drop out of the library.
        TListDragData data(ASource);
        // Qt hands a drop to the widget that accepted the drag's entry.
        QDragEnterEvent enter(APos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Item views receive drag and drop events on their viewport, and the positions are
        // viewport coordinates too.
        QApplication::sendEvent(W->EditorList()->viewport(), &enter);
        // A refused entry ends the drag here, as no drop would follow. The false result therefore
        // covers a refusal at either stage.
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(APos), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(W->EditorList()->viewport(), &drop);
        return drop.isAccepted();
    }
    // Three quarters down the row keeps well clear of the middle line: a row 24 px high is hit 18
    // px below its top, against 6 px in UpperHalfOf.
    QPoint LowerHalfOf(int ARow) const
    {
        const QRect r = W->EditorList()->visualRect(W->EditorList()->model()->index(ARow, 0));
        return QPoint(r.center().x(), r.top() + r.height() * 3 / 4);
    }
    QPoint UpperHalfOf(int ARow) const
    {
        const QRect r = W->EditorList()->visualRect(W->EditorList()->model()->index(ARow, 0));
        return QPoint(r.center().x(), r.top() + r.height() / 4);
    }

    // Declared first and so destroyed last: the folder with the database is removed only after the
    // widgets are gone.
    QTemporaryDir Dir;
    QWidget Host;
    QTabWidget* Pages = nullptr;
    QWidget* Right = nullptr;
    QWidget* DataSource = nullptr;
    TMediaListView* Source = nullptr;
    QStandardItemModel* SourceModel = nullptr;
    TUserPlaylistWorkspace* W = nullptr;

    // Kind and text of each box in order of appearance. Tests that go through several steps clear
    // it in between, so that a size of 1 means one box from the last action.
    std::vector<std::pair<TKind, QString>> Messages;
    QStringList Statuses;
    QStringList Questions;
    // The reply to the delete question; false keeps the playlist.
    bool Answer = true;
    // Empty stands for a cancelled file dialog; ChosenFolder works the same way for the folder
    // dialog.
    QString M3UFile;
    QString ChosenFolder;
    QStringList FolderStarts;
    QStringList Searches;
    QStringList QuickFolders;
    int EditorShown = 0;
    int Resolved = 0;
    bool ResolverAnswers = true;
    // A day number above 12 cannot be taken for a month, so swapped fields in a formatted date
    // would show.
    const QDate Day{2026, 12, 15};
};

} // namespace

TEST_F(PlaylistWorkspace, TabAndEditorStartAsBuilt)
{
    // Looked up by widget rather than by position, so the test does not depend on where the tab is
    // inserted.
    EXPECT_EQ(Pages->tabText(Pages->indexOf(W->PlaylistTab())),
              QStringLiteral("   Persoonlijke Playlist   "));
    EXPECT_FALSE(W->Active());
    EXPECT_FALSE(DataSource->isHidden());
    // -1 means that no editor row has been pressed as the start of a move.
    EXPECT_EQ(W->DragIndex(), -1);
    EXPECT_EQ(W->HourBox()->count(), 24);
    EXPECT_EQ(W->HourBox()->itemText(7), QStringLiteral("07:00"));
    EXPECT_EQ(W->DateEdit()->date(), QDate::currentDate());
    EXPECT_TRUE(QFileInfo::exists(Dir.filePath("playlists/VOPA-Live-Playlists.db")))
        << "Configure prepared the store";
    EXPECT_EQ(W->BrowserStatus()->text(), PlaylistNoPlaylistText());
    // Delete needs a playlist at the browsed hour. Edit does not, because the editor can also
    // start a new one.
    EXPECT_FALSE(W->DeleteButton()->isEnabled());
    EXPECT_TRUE(W->EditButton()->isEnabled());
    EXPECT_EQ(W->EditorStatus()->text(),
              QStringLiteral("0 items - sleep muziek, jingles of bestanden hierheen"));
    EXPECT_EQ(W->EditorTotalTime()->text(), QStringLiteral("Totale tijd: 00:00:00"));
}

TEST_F(PlaylistWorkspace, AnHourWithoutPlaylistEmptiesTheListDisablesDeleteAndSaysSo)
{
    SaveInStore(Day, 10, {QStringLiteral("One"), QStringLiteral("Two")});
    W->SetBrowserDateHour(Day, 10);
    Settle();
    EXPECT_EQ(BrowserTexts(), QStringList({QStringLiteral("1|One"), QStringLiteral("2|Two")}));
    EXPECT_TRUE(W->DeleteButton()->isEnabled());
    EXPECT_EQ(W->BrowserStatus()->text(), QStringLiteral("2 playliststappen"));
    // A selected row makes the checks below stricter: after the list empties, no trace of that
    // selection may be left in SelectedBrowserItem or SelectedBrowserItemUID.
    W->BrowserList()->selectRow(1);

    // Changing the index is enough to start a load; no separate reload call is needed. The answer
    // comes from the worker, hence the Settle after each change.
    W->HourBox()->setCurrentIndex(11); // as the presenter picks it
    Settle();
    EXPECT_TRUE(BrowserTexts().isEmpty());
    EXPECT_TRUE(W->BrowserItems().isEmpty());
    EXPECT_TRUE(W->CurrentPlaylistUID().isEmpty());
    EXPECT_FALSE(W->DeleteButton()->isEnabled());
    EXPECT_EQ(W->BrowserStatus()->text(),
              QStringLiteral("Geen Persoonlijke Playlist voor deze datum en dit uur."));
    TMediaItem item;
    EXPECT_FALSE(W->SelectedBrowserItem(item));
    EXPECT_TRUE(W->SelectedBrowserItemUID().isEmpty());

    // The date changes while the hour is still 11, then the hour goes back to 10. Each change
    // starts its own load, and waiting in between keeps the two apart.
    W->DateEdit()->setDate(Day.addDays(1));
    Settle();
    W->HourBox()->setCurrentIndex(10);
    Settle();
    EXPECT_TRUE(BrowserTexts().isEmpty()) << "another date at the same hour has none either";
    // The hour is still 10, so the date change alone has to bring both steps back.
    W->DateEdit()->setDate(Day);
    Settle();
    EXPECT_EQ(BrowserTexts().size(), 2);
}

TEST_F(PlaylistWorkspace, ReopeningTheEditorShowsItsUnsavedChanges)
{
    SaveInStore(Day, 10, {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    W->SetBrowserDateHour(Day, 10);
    Settle();
    QTest::mouseClick(W->EditButton(), Qt::LeftButton);
    EXPECT_TRUE(W->Active());
    EXPECT_TRUE(DataSource->isHidden()) << "the editor takes the data source panel's place";
    EXPECT_EQ(EditorShown, 1);
    EXPECT_EQ(EditorTexts(),
              QStringList({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}));
    // The editor remembers which stored playlist its steps came from. Save and a later opening
    // depend on this UID.
    EXPECT_EQ(W->EditingUID(), W->CurrentPlaylistUID());
    EXPECT_EQ(W->EditorDateEdit()->date(), Day);
    EXPECT_EQ(W->EditorHourBox()->currentIndex(), 10);

    // Takes "One" out of the editor's copy only; the stored playlist keeps its three steps.
    W->EditorList()->selectRow(0);
    QTest::mouseClick(W->RemoveItemButton(), Qt::LeftButton);
    QTest::mouseClick(W->CloseEditorButton(), Qt::LeftButton);
    EXPECT_FALSE(W->Active());
    EXPECT_FALSE(DataSource->isHidden());

    // The browser still shows the playlist the editor holds, so opening must not load it again:
    // that would throw the removal away.
    QTest::mouseClick(W->EditButton(), Qt::LeftButton);
    EXPECT_EQ(EditorTexts(), QStringList({QStringLiteral("Two"), QStringLiteral("Three")}))
        << "the unsaved removal, not the stored steps";
    EXPECT_EQ(Store().LoadPlaylistItems(W->CurrentPlaylistUID()).size(), 3) << "nothing was saved";

    // Another browsed playlist replaces the editor's steps on opening.
    SaveInStore(Day, 11, {QStringLiteral("Eleven")});
    W->SetBrowserDateHour(Day, 11);
    Settle();
    // Now the browsed UID differs from the edited one, so the editor loads the browsed steps and
    // the unsaved removal in the former playlist is gone.
    W->OpenEditor();
    EXPECT_EQ(EditorTexts(), QStringList({QStringLiteral("Eleven")}));
    // New empties it and takes the browser's date and hour.
    W->NewPlaylist();
    EXPECT_TRUE(EditorTexts().isEmpty());
    // A playlist has no UID until its first save; an empty one marks the editor's content as new.
    EXPECT_TRUE(W->EditingUID().isEmpty());
    EXPECT_EQ(W->EditorHourBox()->currentIndex(), 11);
}

TEST_F(PlaylistWorkspace, SaveTargetsTheOccupiedHourElseTheEditedPlaylistElseANewOne)
{
    // The two playlists sit on different days: one occupies the target hour 10, the other is the
    // one opened for editing. Their UIDs show afterwards which of them received the steps.
    const QString occupied = SaveInStore(Day, 10, {QStringLiteral("Old 1"), QStringLiteral("Old 2")});
    const QString edited = SaveInStore(Day.addDays(1), 9, {QStringLiteral("Mine")});
    struct TCase
    {
        const char* Name;
        int FromHour; // the browsed playlist the editor opens (day + 1), -1 for a new one
        int ToHour;   // the editor's hour on Day
        bool KeepsEdited;
    };
    // 1: into an occupied hour: that playlist takes the steps. 2: the edited one moves to a free
    // hour. 3: a new one into a free hour is inserted.
    int saves = 0;
    // The cases share one store, and every later case works on what the earlier ones left there.
    for (const TCase& c :
         {TCase{"occupied", 9, 10, false}, TCase{"moves", 9, 12, true}, TCase{"new", -1, 13, false}}) {
        SCOPED_TRACE(c.Name);
        Messages.clear();
        Statuses.clear();
        if (c.FromHour >= 0) {
            // Stored afresh for each case, so hour 9 holds "Mine" whatever the previous case did
            // with that playlist.
            SaveInStore(Day.addDays(1), c.FromHour, {QStringLiteral("Mine")});
            W->SetBrowserDateHour(Day.addDays(1), c.FromHour);
            Settle();
            W->OpenEditor();
        } else {
            // An hour without a playlist. The import in EditorWith then leaves one step and an
            // empty editing UID, which is the state of a new playlist.
            W->SetBrowserDateHour(Day.addDays(3), 0);
            Settle();
            W->OpenEditor();
            EditorWith({QStringLiteral("Fresh")});
        }
        // Both are taken before the save, because saving can change the UID the editor works on.
        const QString from = W->EditingUID();
        const QStringList steps = Descriptions(W->EditorItems());
        // Only the editor's date and hour move. The browser stays at the source playlist until the
        // save takes it to the target.
        W->EditorDateEdit()->setDate(Day);
        W->EditorHourBox()->setCurrentIndex(c.ToHour);
        QTest::mouseClick(W->SaveButton(), Qt::LeftButton);
        Settle();
        ++saves;
        // The notice goes to the status bar: no box takes the keys away from the presenter.
        EXPECT_TRUE(Messages.empty());
        EXPECT_EQ(Statuses, QStringList{QStringLiteral("De Persoonlijke Playlist is bewaard.")});
        // Found by date and hour in the file rather than taken from the workspace, so the
        // comparison with EditingUID below means something.
        const QString stored = Store().FindPlaylistUID(Day, c.ToHour);
        EXPECT_EQ(Descriptions(Store().LoadPlaylistItems(stored)), steps);
        if (c.ToHour == 10) {
            EXPECT_EQ(stored, occupied) << "the playlist of that hour took the steps";
        }
        if (c.KeepsEdited) {
            EXPECT_EQ(stored, from) << "the edited playlist moved";
        }
        // For a new playlist the UID from before is empty, so the check is that it did not end up
        // in the playlist that was edited earlier.
        if (c.FromHour < 0) {
            EXPECT_NE(stored, edited);
        }
        // After a save the editor belongs to the playlist that took the steps, so a second save
        // would go to the same one.
        EXPECT_EQ(W->EditingUID(), stored);
        // The browser shows the saved date and hour.
        EXPECT_EQ(W->DateEdit()->date(), Day);
        EXPECT_EQ(W->HourBox()->currentIndex(), c.ToHour);
        EXPECT_EQ(W->CurrentPlaylistUID(), stored);
        EXPECT_EQ(BrowserTexts().size(), steps.size());
    }
    // Guards against a loop that ran fewer cases than written.
    EXPECT_EQ(saves, 3);
    // Hour 10 still has one playlist only.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Dir.filePath("playlists/VOPA-Live-Playlists.db").toUtf8().constData(), &db),
              SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    // Asks the table directly, because a lookup by date and hour returns a single UID and would
    // not reveal a second playlist there. The count covers all dates, but this test uses hour 10
    // on one day only.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM local_playlists WHERE scheduled_hour=10", -1, &q,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 1);
    // The statement has to be finalized before the close; sqlite3_close refuses a connection that
    // still has open statements.
    sqlite3_finalize(q);
    sqlite3_close(db);
}

TEST_F(PlaylistWorkspace, SavingNothingWarnsAndWritesNothing)
{
    // The browser starts without a playlist, so the editor opens empty.
    W->OpenEditor();
    W->Save();
    Settle();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].first, TKind::Warning);
    EXPECT_EQ(Messages[0].second, QStringLiteral("De Persoonlijke Playlist bevat nog geen items."));
    // Not even a playlist without steps may be left behind at that date and hour.
    EXPECT_TRUE(Store().FindPlaylistUID(W->EditorDateEdit()->date(), W->EditorHour()).isEmpty());
}

TEST_F(PlaylistWorkspace, ASaveAgainstALockedFileShowsTheEnginesErrorAndChangesNothing)
{
    const QString uid = SaveInStore(Day, 10, {QStringLiteral("One"), QStringLiteral("Two")});
    W->SetBrowserDateHour(Day, 10);
    Settle();
    W->OpenEditor();
    // The removal makes the editor ("Two") differ from the file ("One", "Two"). After the failed
    // save each side must still have its own content.
    W->EditorList()->selectRow(0);
    W->RemoveItem();
    const QList<TLocalPlaylistItem> before = W->EditorItems();

    // Another program holds the write lock past the 15 s busy time-out.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Dir.filePath("playlists/VOPA-Live-Playlists.db").toUtf8().constData(), &other),
              SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once. A plain BEGIN would take no lock before its
    // first statement, and the save would go through.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The save waits on the worker until the busy time-out runs out, so this test takes at least
    // that long.
    W->Save();
    Settle();
    // Released before the checks, so that the reads below do not depend on the lock.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].first, TKind::Error);
    // The box has the workspace's own sentence on its first line and the engine's reason on the
    // next.
    const QStringList lines = Messages[0].second.split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("De Persoonlijke Playlist kon niet worden bewaard."));
    // The expected text is asked from the SQLite library itself, so it follows that library's
    // wording.
    EXPECT_TRUE(lines[1].contains(QLatin1String(sqlite3_errstr(SQLITE_BUSY)))) << lines[1].toStdString();
    EXPECT_EQ(Descriptions(Store().LoadPlaylistItems(uid)),
              QStringList({QStringLiteral("One"), QStringLiteral("Two")}));
    EXPECT_EQ(Descriptions(W->EditorItems()), Descriptions(before));
    EXPECT_EQ(W->EditingUID(), uid);
    EXPECT_TRUE(W->Active());
}

// A drop on a row's upper half inserts before that row, on its lower half after it, and below the
// last row at the end. Moves inside the editor follow the same rule, starting from the row pressed
// last.
TEST_F(PlaylistWorkspace, DropsLandByTheLowerHalfRule)
{
    W->OpenEditor();
    struct TCase
    {
        const char* Name;
        bool Internal; // moved inside the editor (from row FromRow) or dropped from the library list
        int FromRow;   // the editor row pressed first; -1 presses none
        int TargetRow; // -1: below the last row
        bool LowerHalf;
        QStringList Expected;
    };
    const QStringList start{QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3")};
    const QString dropped = QStringLiteral("Artist - Bravo - 1999");
    // For a move, the target counts with the moved row still in place. Step 1 onto the lower half
    // of step 3 aims at position 3; taking row 0 out shifts that to 2, which gives S2, S3, S1.
    // Step 3 onto the upper half of step 1 aims at position 0, where nothing shifts.
    const TCase cases[] = {
        {"lower half of row 1 inserts as step 2", false, -1, 0, true, {"S1", dropped, "S2", "S3"}},
        {"upper half of row 1 inserts as step 1", false, -1, 0, false, {dropped, "S1", "S2", "S3"}},
        {"below the last row appends", false, -1, -1, false, {"S1", "S2", "S3", dropped}},
        {"step 1 onto the lower half of step 3 becomes step 3", true, 0, 2, true, {"S2", "S3", "S1"}},
        {"step 3 onto the upper half of step 1 becomes step 1", true, 2, 0, false, {"S3", "S1", "S2"}},
        {"step 2 below the last row becomes the last", true, 1, -1, false, {"S1", "S3", "S2"}},
        {"an internal drop without a pressed row changes nothing", true, -1, 0, true, start},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Refilled for each case, so that no case depends on the order the previous one left.
        EditorWith(start);
        // Selects "Bravo". The resolver reads the list's selected row, so the selection decides
        // what a library drop inserts.
        Source->selectRow(1);
        QWidget* from = Source;
        if (c.Internal) {
            from = W->EditorList();
            W->EditorList()->clearSelection();
            // The press is what records the row to move. The other branch presses 2 px above the
            // bottom of the viewport, below the three rows, which records -1.
            if (c.FromRow >= 0)
                QTest::mousePress(W->EditorList()->viewport(), Qt::LeftButton, {}, UpperHalfOf(c.FromRow));
            else
                QTest::mousePress(W->EditorList()->viewport(), Qt::LeftButton, {},
                                  QPoint(5, W->EditorList()->viewport()->height() - 2));
            QTest::mouseRelease(W->EditorList()->viewport(), Qt::LeftButton);
            // The recorded row must outlive the release, since the drop below relies on it.
            EXPECT_EQ(W->DragIndex(), c.FromRow);
        }
        const QPoint at = c.TargetRow < 0 ? QPoint(20, W->EditorList()->viewport()->height() - 4)
                          : c.LowerHalf   ? LowerHalfOf(c.TargetRow)
                                          : UpperHalfOf(c.TargetRow);
        // The internal drop without a pressed row is also accepted; it just leaves the steps as
        // they were.
        EXPECT_TRUE(DropOnEditor(from, at));
        EXPECT_EQ(EditorTexts(), c.Expected);
        QList<int> numbers;
        // Step numbers start at 1 and must have no gaps after an insertion or a move.
        for (const TLocalPlaylistItem& step : W->EditorItems())
            numbers << step.StepNumber;
        QList<int> expectedNumbers;
        for (int i = 1; i <= c.Expected.size(); ++i)
            expectedNumbers << i;
        EXPECT_EQ(numbers, expectedNumbers) << "renumbered";
        // A finished drop forgets the pressed row, so a following one cannot move it by accident.
        // The unchanged case is left out because its press had recorded -1 already.
        if (c.Expected != start) {
            EXPECT_EQ(W->DragIndex(), -1);
        }
    }
    // A dropped library row becomes a full step.
    EditorWith(start);
    Source->selectRow(2);
    // The lower half of the last row is the same as appending: the new step gets index 3.
    EXPECT_TRUE(DropOnEditor(Source, LowerHalfOf(2)));
    const TLocalPlaylistItem& step = W->EditorItems().at(3);
    EXPECT_EQ(step.Description, QStringLiteral("Artist - Charlie - 1999"));
    EXPECT_EQ(step.Year, 1999);
    EXPECT_EQ(step.Media.FileName, QStringLiteral("/music/Charlie.mp3"));
    EXPECT_EQ(step.UID.size(), 38);
    EXPECT_EQ(W->EditorList()->SelectedRow(), 3) << "the inserted row is selected";
}

TEST_F(PlaylistWorkspace, ADropTheResolverRefusesChangesNothing)
{
    W->OpenEditor();
    EditorWith({QStringLiteral("S1")});
    Source->selectRow(0);
    // The row is selected and the source is the right list, so the refusal can only come from this
    // switch.
    ResolverAnswers = false;
    EXPECT_FALSE(DropOnEditor(Source, LowerHalfOf(0)));
    EXPECT_EQ(EditorTexts(), QStringList({QStringLiteral("S1")}));
    // A drag that did not come from a list is refused before the resolver is asked.
    const int asked = Resolved;
    // Plain mime data instead of TListDragData. Its text looks like a media path, which must not
    // be enough to get in.
    QMimeData text;
    text.setText(QStringLiteral("/music/x.mp3"));
    QDragEnterEvent enter(LowerHalfOf(0), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Sent by hand because DropOnEditor wraps its source in list drag data, and that is exactly
    // what has to be absent here.
    QApplication::sendEvent(W->EditorList()->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_EQ(Resolved, asked);
    EXPECT_EQ(EditorTexts().size(), 1);
}

TEST_F(PlaylistWorkspace, TotalTimeRoundsToTheNearestSecond)
{
    struct TCase
    {
        QList<qint64> Durations;
        const char* Expected;
    };
    // 3599500 ms is 3599.5 s and rounds up to 3600 s, one millisecond less rounds down to 3599 s.
    // Two times 1799750 ms must give the full hour; cutting each to whole seconds first would give
    // 3598 s. Counting the negative duration would give 55 s instead of one minute.
    const TCase cases[] = {
        {{}, "00:00:00"},
        {{3599500}, "01:00:00"},
        {{3599499}, "00:59:59"},
        {{1799750, 1799750}, "01:00:00"},
        {{60000, -5000}, "00:01:00"}, // negative durations do not count
        {{360000000}, "100:00:00"},   // hours are not cut to two digits
    };
    for (const TCase& c : cases) {
        QList<TLocalPlaylistItem> items;
        for (qint64 d : c.Durations)
            items << Step(QStringLiteral("x"), d);
        EXPECT_EQ(PlaylistTotalTime(items), QLatin1String(c.Expected));
    }
    // The editor shows it.
    const QString m3u = Dir.filePath("long.m3u");
    SaveInStore(Day, 8, {});
    QList<TLocalPlaylistItem> items{Step(QStringLiteral("Long"), 3599500)};
    // Saved through the store directly, because SaveInStore builds its steps with the default of
    // 60000 ms and this one needs the rounding value.
    Store().SavePlaylist(Store().FindPlaylistUID(Day, 8), Day, 8, items, true);
    W->SetBrowserDateHour(Day, 8);
    Settle();
    W->OpenEditor();
    // The stored 3599500 ms must survive the way through the database to be shown as the full
    // hour.
    EXPECT_EQ(W->EditorTotalTime()->text(), QStringLiteral("Totale tijd: 01:00:00"));
    EXPECT_EQ(W->EditorStatus()->text(),
              QStringLiteral("1 items - sleep muziek, jingles of bestanden hierheen"));
}

TEST_F(PlaylistWorkspace, ImportingAnM3UWithoutMediaLinesShowsOneBoxWithBothLines)
{
    W->OpenEditor();
    EditorWith({QStringLiteral("Kept")});
    Messages.clear();
    M3UFile = Dir.filePath("comments.m3u");
    QFile f(M3UFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The #EXTINF line has no media line after it, so it describes nothing and the file yields no
    // steps.
    f.write("#EXTM3U\n#EXTINF:10,Nothing\n# only comments\n\n");
    f.close();
    W->ImportM3U();
    Settle();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].first, TKind::Error);
    // Both sentences arrive in a single box, joined by a line break; Messages has one entry.
    EXPECT_EQ(Messages[0].second, QStringLiteral("Het M3U-bestand kon niet worden geïmporteerd.\r\n"
                                                 "Het M3U-bestand bevat geen items."));
    EXPECT_EQ(EditorTexts(), QStringList({QStringLiteral("Kept")})) << "the editor is unchanged";

    // A file that is not UTF-8 fails with the reader's error as the second line.
    Messages.clear();
    M3UFile = Dir.filePath("latin1.m3u");
    QFile g(M3UFile);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    // In UTF-8 the byte E9 opens a three-byte character and needs two continuation bytes. A full
    // stop follows here, so decoding has to fail.
    g.write("/music/Caf\xE9.mp3\n");
    g.close();
    W->ImportM3U();
    Settle();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(
        Messages[0].second.startsWith(QStringLiteral("Het M3U-bestand kon niet worden geïmporteerd.\r\n")));
    // Only the presence of more text is checked; the wording of the reader's error is left open.
    EXPECT_GT(Messages[0].second.size(),
              QStringLiteral("Het M3U-bestand kon niet worden geïmporteerd.\r\n").size());
    EXPECT_EQ(EditorTexts(), QStringList({QStringLiteral("Kept")}));

    // Cancelling the file dialog does nothing.
    Messages.clear();
    // The hook now returns an empty path, which counts as a cancelled dialog and must not be
    // reported as an unreadable file.
    M3UFile.clear();
    W->ImportM3U();
    Settle();
    EXPECT_TRUE(Messages.empty());
}

TEST_F(PlaylistWorkspace, AnImportFillsTheEditorAsANewUnsavedPlaylist)
{
    SaveInStore(Day, 10, {QStringLiteral("Stored")});
    W->SetBrowserDateHour(Day, 10);
    Settle();
    W->OpenEditor();
    // Closed on purpose: that the editor is active after the import shows that the import opens
    // it.
    W->CloseEditor();
    const QString folder = Dir.filePath("show");
    ASSERT_TRUE(QDir().mkpath(folder));
    M3UFile = folder + QStringLiteral("/show.m3u8");
    QFile f(M3UFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Covers several things at once: a byte order mark, CRLF line ends, a relative name with an
    // #EXTINF title and an absolute path without one. The second step takes its description from
    // the file name without extension, "winter".
    f.write("\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:215,Anna - Zomer\r\nzomer.mp3\r\n/abs/winter.flac\r\n");
    f.close();
    W->ImportM3U();
    Settle();
    EXPECT_TRUE(Messages.empty());
    EXPECT_TRUE(W->Active());
    // The editor had the stored playlist open before. The import cuts that link, so its steps are
    // not taken for an edit of that playlist.
    EXPECT_TRUE(W->EditingUID().isEmpty());
    EXPECT_EQ(EditorTexts(), QStringList({QStringLiteral("Anna - Zomer"), QStringLiteral("winter")}));
    // A relative entry is resolved against the folder of the M3U file, not the working folder.
    EXPECT_EQ(W->EditorItems().at(0).Media.FileName, QDir::cleanPath(folder + QStringLiteral("/zomer.mp3")));
    EXPECT_EQ(W->EditorDateEdit()->date(), Day);
    EXPECT_EQ(W->EditorHourBox()->currentIndex(), 10);
    EXPECT_EQ(Descriptions(Store().LoadPlaylistItems(W->CurrentPlaylistUID())),
              QStringList({QStringLiteral("Stored")}))
        << "nothing is saved until Save";
}

TEST_F(PlaylistWorkspace, MarkPlayedMarksAKnownStepOnce)
{
    SaveInStore(Day, 10, {QStringLiteral("One"), QStringLiteral("Two")});
    W->SetBrowserDateHour(Day, 10);
    Settle();
    const QStringList before = BrowserTexts();
    // An empty UID and one that is in no step are both ignored: no mark and no error.
    W->MarkPlayed(QString());
    W->MarkPlayed(NewUID());
    EXPECT_EQ(BrowserTexts(), before);
    for (const TLocalPlaylistItem& step : W->BrowserItems())
        EXPECT_FALSE(step.Played);

    const QString uid = W->BrowserItems().at(1).UID;
    // The second call uses the original spelling and finds the step marked already; the text must
    // end with one tick, not two.
    W->MarkPlayed(uid.toLower()); // identifiers compare without regard to case
    W->MarkPlayed(uid);
    EXPECT_EQ(BrowserTexts(), QStringList({QStringLiteral("1|One"), QStringLiteral("2|Two  \u2713")}));
    EXPECT_TRUE(W->BrowserItems().at(1).Played);
    EXPECT_FALSE(W->BrowserItems().at(0).Played);
    // The mark is not stored: a reload drops it.
    W->ReloadBrowser();
    Settle();
    EXPECT_EQ(BrowserTexts(), before);
}

TEST_F(PlaylistWorkspace, TheSelectedBrowserRowIsTheStepsMedia)
{
    SaveInStore(Day, 10, {QStringLiteral("One"), QStringLiteral("Two")});
    W->SetBrowserDateHour(Day, 10);
    Settle();
    W->BrowserList()->selectRow(1);
    TMediaItem item;
    ASSERT_TRUE(W->SelectedBrowserItem(item));
    // The media comes from the step behind the row, not from the text shown in the list.
    EXPECT_EQ(item.FileName, QStringLiteral("/music/Two.mp3"));
    EXPECT_EQ(W->SelectedBrowserItemUID(), W->BrowserItems().at(1).UID);
}

TEST_F(PlaylistWorkspace, TheDeleteQuestionUsesTheSystemsDateSeparator)
{
    struct TCase
    {
        QLocale::Language Language;
        QLocale::Territory Territory;
        const char* Separator;
    };
    // The separator is taken from the locale's own date format; these three cover the hyphen, the
    // full stop and the slash.
    for (const TCase& c :
         {TCase{QLocale::Dutch, QLocale::Netherlands, "-"}, TCase{QLocale::German, QLocale::Germany, "."},
          TCase{QLocale::English, QLocale::UnitedStates, "/"}}) {
        EXPECT_EQ(DateSeparator(QLocale(c.Language, c.Territory)), QLatin1String(c.Separator));
    }
    // Day, month and hour are padded to two digits: the 7th of March at hour 9 reads 07.03 and
    // 09:00.
    EXPECT_EQ(PlaylistDeleteQuestion(QDate(2026, 3, 7), 9, QStringLiteral(".")),
              QStringLiteral("Persoonlijke Playlist van 07.03.2026 om 09:00 verwijderen?"));
    {
        const LanguageGuard english(2);
        // Only the separator follows the system. The order stays day, month, year, also with the
        // slash of the United States locale.
        EXPECT_EQ(PlaylistDeleteQuestion(QDate(2026, 3, 7), 0, QStringLiteral("/")),
                  QStringLiteral("Delete the Personal Playlist for 07/03/2026 at 00:00?"));
    }

    // Through the Delete button, with the locale of the system set to German.
    const QLocale saved;
    // Changes the default for the whole process; the former default was copied just before.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString uid = SaveInStore(Day, 10, {QStringLiteral("One")});
    W->SetBrowserDateHour(Day, 10);
    Settle();
    Answer = false;
    QTest::mouseClick(W->DeleteButton(), Qt::LeftButton);
    Settle();
    // Put back before the ASSERT below, because a failed one leaves the test at once and later
    // tests would then run with the German locale.
    QLocale::setDefault(saved);
    ASSERT_EQ(Questions.size(), 1);
    EXPECT_EQ(Questions[0], QStringLiteral("Persoonlijke Playlist van 15.12.2026 om 10:00 verwijderen?"));
    EXPECT_EQ(Store().FindPlaylistUID(Day, 10), uid) << "No keeps it";

    Answer = true;
    // Makes the edited playlist the same as the browsed one, so the deletion also concerns the
    // editor.
    W->OpenEditor(); // the editor holds the playlist that goes
    W->Delete();
    Settle();
    EXPECT_TRUE(Store().FindPlaylistUID(Day, 10).isEmpty());
    EXPECT_TRUE(Store().LoadPlaylistItems(uid).isEmpty());
    EXPECT_TRUE(BrowserTexts().isEmpty());
    EXPECT_FALSE(W->DeleteButton()->isEnabled());
    // Its steps, still in the editor, save as a new playlist instead of failing on the gone row.
    EXPECT_TRUE(W->EditingUID().isEmpty());
    Messages.clear();
    Statuses.clear();
    // With the editing UID emptied and the hour free again, the save inserts a playlist, as for a
    // new one.
    W->Save();
    Settle();
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(Statuses, QStringList{QStringLiteral("De Persoonlijke Playlist is bewaard.")});
    EXPECT_FALSE(Store().FindPlaylistUID(Day, 10).isEmpty());
}

TEST_F(PlaylistWorkspace, AStoreThatCannotBePreparedDisablesTheEditorUntilConfigureSucceeds)
{
    // An empty folder setting must be an error. Joined with the file name it would become a
    // relative path, and the database would land in the working folder.
    Settings().General.PlaylistFolder.clear();
    W->Configure();
    Settle();
    EXPECT_FALSE(W->Editor()->isEnabled());
    EXPECT_TRUE(
        W->BrowserStatus()->text().startsWith(QStringLiteral("Persoonlijke Playlist niet beschikbaar: ")));
    EXPECT_GT(W->BrowserStatus()->text().size(),
              QStringLiteral("Persoonlijke Playlist niet beschikbaar: ").size())
        << "the store's own message follows";
    EXPECT_FALSE(W->DeleteButton()->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QLatin1String(kPlaylistDatabaseName))))
        << "no database beside the working folder";

    // A file where the folder should be.
    const QString blocked = Dir.filePath("blocked");
    // The folder cannot be created where a file has the same name, so preparing the store fails on
    // the file system rather than on the setting.
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Settings().General.PlaylistFolder = blocked;
    W->Configure();
    Settle();
    EXPECT_FALSE(W->Editor()->isEnabled());
    EXPECT_TRUE(
        W->BrowserStatus()->text().startsWith(QStringLiteral("Persoonlijke Playlist niet beschikbaar: ")));

    // The same workspace recovers without being built again: Configure prepares the store in the
    // new folder and enables the editor.
    Settings().General.PlaylistFolder = Dir.filePath("other");
    W->Configure();
    Settle();
    EXPECT_TRUE(W->Editor()->isEnabled());
    EXPECT_EQ(W->BrowserStatus()->text(), PlaylistNoPlaylistText());
    EXPECT_TRUE(QFileInfo::exists(Dir.filePath("other/VOPA-Live-Playlists.db")));
}

TEST_F(PlaylistWorkspace, QuickSearchAndFolders)
{
    // The current folder is matched without regard to case: "/MUSIC/JAZZ" selects entry 1,
    // "/music/jazz".
    W->SetFolders({QStringLiteral("/Music/Rock"), QStringLiteral("/music/jazz")},
                  QStringLiteral("/MUSIC/JAZZ"));
    EXPECT_TRUE(QuickFolders.isEmpty()) << "filling raises no event";
    EXPECT_TRUE(W->QuickFolders()->isEnabled());
    EXPECT_EQ(W->QuickFolders()->count(), 2);
    EXPECT_EQ(W->QuickFolders()->currentIndex(), 1);
    // A current folder that is not in the list selects nothing, rather than leaving the first
    // entry looking chosen.
    W->SetFolders({QStringLiteral("/Music/Rock")}, QStringLiteral("/elsewhere"));
    EXPECT_EQ(W->QuickFolders()->currentIndex(), -1);
    W->SetFolders({}, QString());
    EXPECT_FALSE(W->QuickFolders()->isEnabled());

    W->SetFolders({QStringLiteral("/Music/Rock"), QStringLiteral("/music/jazz")},
                  QStringLiteral("/music/jazz"));
    // Only emits the signal; the box's current entry stays at 1. That is why the folder dialog
    // further down starts at "/music/jazz".
    W->QuickFolders()->activated(0); // as a choice in the drop-down raises it
    EXPECT_EQ(QuickFolders, QStringList({QStringLiteral("/Music/Rock")}));

    ChosenFolder = Dir.path();
    QTest::mouseClick(W->BrowseButton(), Qt::LeftButton);
    EXPECT_EQ(FolderStarts, QStringList({QStringLiteral("/music/jazz")}));
    // value() returns an empty string when the entry is missing, so a failure is reported here
    // instead of stopping on an index out of range.
    EXPECT_EQ(QuickFolders.value(1), Dir.path());
    ChosenFolder.clear();
    W->BrowseFolder();
    EXPECT_EQ(QuickFolders.size(), 2) << "a cancelled dialog raises nothing";

    // Typing searches at once, with the blanks around the term cut off.
    W->QuickSearch()->setText(QStringLiteral("  beatles "));
    EXPECT_EQ(Searches, QStringList({QStringLiteral("beatles")}));
    // Return repeats the search although the text did not change, so the count goes from 1 to 2.
    QTest::keyClick(W->QuickSearch(), Qt::Key_Return);
    EXPECT_EQ(Searches.size(), 2);
    W->SetSearchText(QStringLiteral("stones"));
    EXPECT_EQ(W->QuickSearch()->text(), QStringLiteral("stones"));
    EXPECT_EQ(Searches.size(), 2) << "SetSearchText raises nothing";
    // Disabling also empties the field, but must not send out a search for an empty term.
    W->SetDatabaseEnabled(false);
    EXPECT_FALSE(W->QuickSearch()->isEnabled());
    EXPECT_TRUE(W->QuickSearch()->text().isEmpty());
    EXPECT_EQ(Searches.size(), 2) << "emptying on disable raises nothing";
    W->SetDatabaseEnabled(true);
    EXPECT_TRUE(W->QuickSearch()->isEnabled());
}

TEST_F(PlaylistWorkspace, ColumnsFitTheListAndTheWidestText)
{
    // A text of 300 letters is wider than the list, so the width has to come from the text and not
    // from the free space.
    SaveInStore(Day, 10, {QStringLiteral("Short"), QString(300, u'W')});
    W->SetBrowserDateHour(Day, 10);
    Settle();
    const QFontMetrics metrics(W->BrowserList()->font());
    const QHeaderView* header = W->BrowserList()->horizontalHeader();
    // The number column fits its Dutch caption with 20 px of room and never gets below 58 px.
    EXPECT_EQ(header->sectionSize(0),
              std::max(58, metrics.horizontalAdvance(QStringLiteral("VOLGNR.")) + 20));
    EXPECT_EQ(header->sectionSize(1), metrics.horizontalAdvance(QString(300, u'W')) + 32)
        << "the widest row wins";

    SaveInStore(Day, 11, {QStringLiteral("Short")});
    W->SetBrowserDateHour(Day, 11);
    Settle();
    // The width of a vertical scroll bar is kept free, so the filled column does not cause
    // horizontal scrolling when the bar appears.
    const int scroll =
        W->BrowserList()->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, W->BrowserList());
    EXPECT_EQ(header->sectionSize(1),
              W->BrowserList()->contentsRect().width() - header->sectionSize(0) - scroll)
        << "a short text fills the list";
    // The number column keeps its width; the 100 px gained go to the text column.
    W->BrowserList()->resize(W->BrowserList()->width() + 100, W->BrowserList()->height());
    EXPECT_EQ(header->sectionSize(1),
              W->BrowserList()->contentsRect().width() - header->sectionSize(0) - scroll)
        << "and follows its width";
}

TEST_F(PlaylistWorkspace, TextsAndAccessibleNamesInEveryLanguage)
{
    const char* tabs[] = {"   Persoonlijke Playlist   ", "   Playlist personnelle   ",
                          "   Personal Playlist   ", "   Persönliche Playlist   "};
    const char* saves[] = {"Bewaren", "Enregistrer", "Save", "Speichern"};
    for (int language = 0; language < 4; ++language) {
        SCOPED_TRACE(language);
        const LanguageGuard guard(language);
        // The widgets keep the texts they were given, so changing the language shows only after
        // this call.
        W->ApplyLanguage();
        EXPECT_EQ(Pages->tabText(Pages->indexOf(W->PlaylistTab())), QString::fromUtf8(tabs[language]));
        EXPECT_EQ(W->SaveButton()->text(), QString::fromUtf8(saves[language]));
        for (QWidget* control : std::initializer_list<QWidget*>{
                 W->DateEdit(), W->HourBox(), W->ImportButton(), W->DeleteButton(), W->EditButton(),
                 W->SaveButton(), W->NewButton(), W->RemoveItemButton(), W->CloseEditorButton(),
                 W->BrowseButton(), W->QuickSearch(), W->QuickFolders(), W->BrowserList(), W->EditorList(),
                 W->EditorDateEdit(), W->EditorHourBox()})
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
        EXPECT_EQ(W->DeleteButton()->accessibleName(), W->DeleteButton()->text());
        // Toolbar buttons: caption + 40 + glyph, at least 170, 130, 170.
        for (auto [button, minimum] : {std::pair{W->ImportButton(), 170}, std::pair{W->DeleteButton(), 130},
                                       std::pair{W->EditButton(), 170}}) {
            // Worked out from the translated caption in the button's own font, so a longer
            // translation widens the button and a short one stays at the minimum.
            const int wanted =
                button->fontMetrics().horizontalAdvance(button->text()) + 40 + kPlaylistGlyphSize;
            EXPECT_EQ(button->width(), std::max(minimum, wanted));
        }
    }
    // The guards of the loop are gone by now; this puts the texts back in the language that is in
    // force again.
    W->ApplyLanguage();
}

TEST_F(PlaylistWorkspace, TheGlyphsComeFromTheInstalledSymbolFont)
{
    // Stops the test here, because without the font each of the glyph checks below would fail for
    // the same reason.
    ASSERT_TRUE(PlaylistGlyphFontComplete()) << "fonts-noto-core (Noto Sans Symbols2) is not installed";
    const QColor color(0x20, 0xC0, 0x40);
    for (auto glyph :
         {TPlaylistGlyph::Import, TPlaylistGlyph::Delete, TPlaylistGlyph::Edit, TPlaylistGlyph::Save,
          TPlaylistGlyph::New, TPlaylistGlyph::RemoveItem, TPlaylistGlyph::CloseEditor}) {
        const QImage image = PlaylistGlyphImage(glyph, color);
        ASSERT_EQ(image.size(), QSize(20, 20));
        int inked = 0, other = 0;
        // Every pixel is either fully transparent, drawn in exactly the given colour, or counted
        // as other. A blended edge pixel has a different value and lands in the last group.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 0)
                    continue;
                (pixel.rgba() == color.rgba() ? inked : other)++;
            }
        EXPECT_GT(inked, 8) << "glyph " << int(glyph) << " drew little or nothing";
        EXPECT_EQ(other, 0) << "drawn without anti-aliasing, in the one colour";
    }
    EXPECT_FALSE(W->SaveButton()->icon().isNull());
}

TEST_F(PlaylistWorkspace, NoControlOfTheTabOrTheEditorIsWithoutANameInTheAccessibilityTree)
{
    SaveInStore(Day, 10, {QStringLiteral("One")});
    W->SetBrowserDateHour(Day, 10);
    Settle();
    W->SetFolders({QStringLiteral("/music")}, QStringLiteral("/music"));
    W->SetSearchText(QStringLiteral("term")); // the clear button shows
    // The walk below skips invisible nodes, and the pages of a tab widget that are not current are
    // invisible.
    Pages->setCurrentWidget(W->PlaylistTab());
    W->OpenEditor();
    QTest::qWait(0);
    for (int language = 0; language < 4; ++language) {
        SCOPED_TRACE(language);
        const LanguageGuard guard(language);
        W->ApplyLanguage();
        int controls = 0;
        // A std::function held by name, because the visitor has to call itself for the children.
        std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* node) {
            // Returning here skips the whole subtree of an invisible node, not just the node.
            if (!node || !node->isValid() || node->state().invisible)
                return;
            switch (node->role()) {
            case QAccessible::PushButton:
            case QAccessible::ComboBox:
            case QAccessible::EditableText:
            case QAccessible::SpinBox:
            case QAccessible::Table:
                ++controls;
                // A name made of blanks counts as missing, hence the trimming.
                EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty())
                    << "role " << int(node->role()) << " object '"
                    << (node->object() ? node->object()->objectName().toStdString() : std::string()) << "'";
                break;
            default:
                break;
            }
            for (int i = 0; i < node->childCount(); ++i)
                visit(node->child(i));
        };
        // Starts at Host, so the fixture's own tab widget and library list are walked together
        // with the workspace.
        visit(QAccessible::queryAccessibleInterface(&Host));
        // A lower bound, so that a walk that finds almost no controls cannot pass by having
        // nothing to complain about.
        EXPECT_GE(controls, 15);
    }
    W->ApplyLanguage();
}
