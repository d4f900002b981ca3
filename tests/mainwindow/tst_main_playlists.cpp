// The personal playlist workspace in the main window (without sound): its tab among the library
// tabs and its editor in the data source card, the quick search into the library search and the
// music tab (ignored without the database), quick folders onto the folder tab, the recent folders
// and the library's search term handed over when the editor opens, the database setting, a changed
// playlist folder taking effect with the settings, the language, and the window's resolver turning
// folder files and browser steps dropped on the editor into steps; and a locked playlist file that
// holds up neither the window nor its playback tick.

#include "MainTestSupport.h"
#include "MediaJobSupport.h"
#include "TestSupport.h"
#include "core/uSettings.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uFolderView.h"
#include "libraryui/uLibraryView.h"
#include "libraryui/uMediaListView.h"
#include "mainwindow/uMain.h"
#include "mainwindow/uTabIcons.h"
#include "playlists/uUserPlaylists.h"
#include "playlistsui/uPlaylistWorkspace.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTime>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <utility>
#include <vector>

using namespace vopa;
using namespace vopa::test;

namespace {

// A drag from ASource entering the editor list and dropped below its rows, as Qt delivers it.
bool DropBelowTheEditorRows(TUserPlaylistWorkspace& AWorkspace, QWidget* ASource)
{
    QWidget* viewport = AWorkspace.EditorList()->viewport();
    const QPoint at(10, viewport->height() - 4);
    TListDragData data(ASource);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}

} // namespace

TEST_F(MainWindowTest, PlaylistWorkspaceIsWiredToTheLibraryTheFoldersAndTheSettings)
{
    QTemporaryDir stick;
    ASSERT_TRUE(makeTone(stick.filePath("tone.wav"), 440, 1));
    Settings().General.PlaylistFolder = Dir.filePath("playlists");
    TfrmMain& w = MakeWindow();
    w.resize(1600, 940);
    w.show();
    QTest::qWait(0);
    TUserPlaylistWorkspace* p = w.Playlists();
    ASSERT_NE(p, nullptr);
    // The store answers from a worker.
    const auto settled = [p] { return QTest::qWaitFor([p] { return !p->StoreBusy(); }, 60000); };
    ASSERT_TRUE(settled());
    const int tab = w.LibraryTabs()->indexOf(p->PlaylistTab());
    ASSERT_GE(tab, 0);
    EXPECT_EQ(w.LibraryTabs()->tabText(tab), QStringLiteral("   Persoonlijke Playlist   "));
    EXPECT_TRUE(QFileInfo::exists(Dir.filePath("playlists/VOPA-Live-Playlists.db")));
    EXPECT_TRUE(w.DataSourceCard()->isAncestorOf(p->Editor()));
    EXPECT_TRUE(w.Library()->IsSourceList(p->BrowserList())) << "the browser loads like the library lists";

    // Quick search: the library's search box takes the term and the music tab comes up.
    w.LibraryTabs()->setCurrentWidget(p->PlaylistTab());
    p->OpenEditor();
    EXPECT_FALSE(w.DataSource()->isVisible());
    p->QuickSearch()->setText(QStringLiteral("  beatles "));
    EXPECT_EQ(w.DataSource()->SearchBox()->text(), QStringLiteral("beatles"));
    EXPECT_EQ(w.LibraryTabs()->currentWidget(), w.LibraryTab(TLibraryTab::Music));

    // The editor coming up copies the library's search term.
    p->CloseEditor();
    EXPECT_TRUE(w.DataSource()->isVisible());
    w.DataSource()->SetSearchTerm(QStringLiteral("stones"));
    p->OpenEditor();
    EXPECT_EQ(p->QuickSearch()->text(), QStringLiteral("stones"));

    // Quick folder: the folder is read onto the folder tab; the recent folders reach the combo.
    p->OnQuickFolder(stick.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Folders()->Busy(); }, 30000));
    EXPECT_EQ(w.LibraryTabs()->currentWidget(), w.Folders()->Page());
    EXPECT_EQ(QDir::cleanPath(w.Folders()->FolderPath()), QDir::cleanPath(stick.path()));
    ASSERT_FALSE(p->FolderPaths().isEmpty());
    EXPECT_EQ(p->FolderPaths(), Settings().General.RecentFolders);
    EXPECT_TRUE(p->QuickFolders()->isEnabled());
    EXPECT_EQ(QDir::cleanPath(p->QuickFolders()->currentText()), QDir::cleanPath(stick.path()));

    // The window's resolver: a folder file dropped on the editor becomes a step titled by its name.
    p->NewPlaylist();
    w.Folders()->List()->selectRow(0);
    ASSERT_TRUE(DropBelowTheEditorRows(*p, w.Folders()->List()));
    ASSERT_EQ(p->EditorItems().size(), 1);
    EXPECT_EQ(p->EditorItems()[0].Description, QStringLiteral("tone"));
    EXPECT_EQ(QDir::cleanPath(p->EditorItems()[0].Media.FileName),
              QDir::cleanPath(stick.filePath("tone.wav")));
    w.Folders()->List()->clearSelection();
    EXPECT_FALSE(DropBelowTheEditorRows(*p, w.Folders()->List())) << "nothing selected, nothing to drop";

    // A browsed step dropped on the editor.
    TLocalPlaylistItem step;
    step.UID = NewUID();
    step.Description = QStringLiteral("Stored description");
    step.Media.Artist = QStringLiteral("Anna");
    step.Media.Title = QStringLiteral("Zomer");
    step.Media.FileName = stick.filePath("tone.wav");
    const QDate day(2026, 12, 24);
    TUserPlaylistStore(Settings().General.PlaylistFolder).SavePlaylist(QString(), day, 20, {step}, false);
    p->SetBrowserDateHour(day, 20);
    ASSERT_TRUE(settled());
    p->BrowserList()->selectRow(0);
    EXPECT_EQ(w.Library()->SelectedPlaylistItemUID(p->BrowserList()), step.UID);
    ASSERT_TRUE(DropBelowTheEditorRows(*p, p->BrowserList()));
    ASSERT_EQ(p->EditorItems().size(), 2);
    EXPECT_EQ(p->EditorItems()[1].Description, QStringLiteral("Anna - Zomer"));
    EXPECT_NE(p->EditorItems()[1].UID, step.UID) << "a dropped row is a new step";

    // Without the database: the quick search is off and ignored.
    Settings().Database.Use = false;
    App->ApplySettings();
    EXPECT_FALSE(p->QuickSearch()->isEnabled());
    EXPECT_TRUE(p->QuickSearch()->text().isEmpty());
    w.LibraryTabs()->setCurrentWidget(p->PlaylistTab());
    p->OnQuickSearch(QStringLiteral("queen"));
    EXPECT_EQ(w.LibraryTabs()->currentWidget(), p->PlaylistTab());
    EXPECT_NE(w.DataSource()->SearchBox()->text(), QStringLiteral("queen"));

    // A changed playlist folder takes effect with the settings.
    Settings().Database.Use = true;
    Settings().General.PlaylistFolder = Dir.filePath("elsewhere");
    App->ApplySettings();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(p->QuickSearch()->isEnabled());
    EXPECT_TRUE(QFileInfo::exists(Dir.filePath("elsewhere/VOPA-Live-Playlists.db")));
    EXPECT_TRUE(p->BrowserItems().isEmpty()) << "the other folder has no playlist for that hour";

    // The language.
    SetCurrentLanguage(2);
    App->ApplyLanguage();
    EXPECT_EQ(w.LibraryTabs()->tabText(tab), QStringLiteral("   Personal Playlist   "));
    EXPECT_EQ(p->SaveButton()->text(), QStringLiteral("Save"));
    SetCurrentLanguage(0);
    App->ApplyLanguage();
}

// Another program holds the playlist file locked: a save and a change of the browsed hour wait
// for it on workers while the window keeps its playback tick. Until the answers come the browser
// shows what it had; then the save's error is shown and the browser says why it is empty.
TEST_F(MainWindowTest, PlaylistSaveAndHourChangeOnALockedStoreKeepTheWindowTicking)
{
    constexpr std::int64_t kCeilingMs = 100 * kSanitizerSlowdown;
    Settings().General.PlaylistFolder = Dir.filePath("playlists");
    TfrmMain& w = MakeWindow();
    w.resize(1600, 940);
    w.show();
    TUserPlaylistWorkspace* p = w.Playlists();
    ASSERT_NE(p, nullptr);
    const auto settled = [p] { return QTest::qWaitFor([p] { return !p->StoreBusy(); }, 60000); };
    ASSERT_TRUE(settled());
    std::vector<std::pair<TUserPlaylistWorkspace::TMessageKind, QString>> messages;
    p->Hooks().ShowMessage = [&messages](TUserPlaylistWorkspace::TMessageKind AKind, const QString& AText) {
        messages.push_back({AKind, AText});
    };
    TLocalPlaylistItem step;
    step.UID = NewUID();
    step.Description = QStringLiteral("Opener");
    step.Media.FileName = Dir.filePath("opener.mp3");
    const QDate day(2026, 12, 24);
    TUserPlaylistStore(Settings().General.PlaylistFolder).SavePlaylist(QString(), day, 10, {step}, false);
    p->SetBrowserDateHour(day, 10);
    ASSERT_TRUE(settled());
    ASSERT_EQ(p->BrowserItems().size(), 1);
    p->OpenEditor();
    ASSERT_EQ(p->EditorItems().size(), 1);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Dir.filePath("playlists/VOPA-Live-Playlists.db").toUtf8().constData(), &other),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    TTickGaps gaps(*App);
    ASSERT_TRUE(gaps.Connected());
    // The window's own start (first paint, its first jobs) is over before anything is measured.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gaps.Ticks() >= 10; }, 10000));
    gaps.Start();
    QTest::mouseClick(p->SaveButton(), Qt::LeftButton);
    p->HourBox()->setCurrentIndex(11);
    EXPECT_EQ(p->BrowserItems().size(), 1) << "the browser shows what it had until the answer comes";
    EXPECT_EQ(p->BrowserStatus()->text(), QStringLiteral("1 playliststappen"));
    EXPECT_TRUE(messages.empty());
    // Both answer after the store's busy time-out.
    EXPECT_TRUE(settled());
    const std::int64_t stoodStill = gaps.StoodStillMs();
    const int ticks = gaps.Ticks();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_GT(ticks, 0);
    EXPECT_LT(stoodStill, kCeilingMs) << "the window stood still that long";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, TUserPlaylistWorkspace::TMessageKind::Error);
    EXPECT_TRUE(messages[0].second.startsWith(
        QStringLiteral("De Persoonlijke Playlist kon niet worden bewaard.\r\n")))
        << messages[0].second.toStdString();
    EXPECT_TRUE(p->BrowserItems().isEmpty());
    EXPECT_TRUE(
        p->BrowserStatus()->text().startsWith(QStringLiteral("Persoonlijke Playlist niet beschikbaar: ")))
        << p->BrowserStatus()->text().toStdString();
    EXPECT_NE(w.StatusMessage(), QStringLiteral("De Persoonlijke Playlist is bewaard."));

    // Once the file is free again the same save goes through and says so on the status bar.
    QTest::mouseClick(p->SaveButton(), Qt::LeftButton);
    ASSERT_TRUE(settled());
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(w.StatusMessage(), QStringLiteral("De Persoonlijke Playlist is bewaard."));
    EXPECT_EQ(p->HourBox()->currentIndex(), 10) << "the browser follows the saved hour";
    EXPECT_EQ(p->BrowserItems().size(), 1);
}
