// The folder tab over folders the tests make with ffmpeg: reading a folder (status line, counts,
// the recent folders), the sort kept across folders, ties by name, the cover picture and the
// information text of the selected file, a folder that cannot be read, a file the audio layer
// cannot open, the width of the file name column, quick folders the tree cannot reach, and the
// selected file as a media item of the library's source lists.

#include "../library/tst_tags_fixtures.h"
#include "FolderTreeWait.h"
#include "LanguageGuard.h"
#include "TestSupport.h"
#include "TickWatch.h"
#include "core/uError.h"
#include "core/uSettings.h"
#include "library/uFolderBrowser.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uFolderView.h"
#include "libraryui/uLibraryView.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace vopa;
using namespace vopa::test;

namespace {

// Each test gets its own object of this class, so its own temporary folder, settings file and
// view. The view's callbacks write into the fields at the end, which the tests read back as a
// record of what the view reported. A test calls ReadFolder, waits with settle(), and only then
// looks at rows, texts and fields.
class FolderView : public ::testing::Test
{
protected:
    // The settings have to be installed before the view exists, because UseSettings receives
    // Settings().General and the view later adds its recent folders there. If the first assertion
    // fails, gtest leaves out the test body but still calls TearDown, which then finds view as
    // nullptr; deleting that does nothing.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetCurrentLanguage(0);
        InstallSettings(std::make_unique<TSettings>(dir.filePath("settings.ini")));
        panel = new TDataSourcePanel(&host);
        panel->SetConnection(QString(), false);
        view = new TFolderView(panel, &host);
        // The save callback looks up Settings() at the moment it runs, so settings must stay
        // installed for as long as the view can call it.
        view->UseSettings(Settings().General, [] { Settings().Save(); });
        view->ShowStatusMessage = [this](const QString& text) { messages << text; };
        view->ShowFolderPage = [this] { ++pageShown; };
        view->OnUpdatePlaylistFolders = [this](const QStringList& recent, const QString& current) {
            playlistRecent = recent;
            playlistCurrent = current;
            ++playlistUpdates;
        };
    }
    void TearDown() override
    {
        // The view goes first: its callbacks use this object and the installed settings, which the
        // next line takes away.
        delete view;
        InstallSettings(nullptr);
        SetCurrentLanguage(0);
    }

    // mkpath creates missing parents too, so a name such as ".hidden/music" works. A failure is
    // reported with EXPECT because ASSERT needs a function that returns void.
    QString folder(const QString& name)
    {
        const QString p = dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(p));
        return p;
    }
    // The QFile destructor closes the file on return, so the bytes are on disk before a test lets
    // the view read them. A failed ASSERT leaves this helper but not the test that called it.
    static void write(const QString& p, const QByteArray& bytes)
    {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A WAV of an exact length: its duration is known to the millisecond.
    static void wav(const QString& p, double seconds)
    {
        ASSERT_TRUE(makeAudio(p, QStringLiteral("sine=f=440:d=%1").arg(seconds))) << p.toStdString();
    }
    // An MP3 whose ID3v2.3 tag is built in code, in front of an ffmpeg MP3 without tags.
    QString mp3WithTag(const QString& p, const QByteArray& frames)
    {
        // ffmpeg makes the untagged MP3 once per test; later calls reuse its bytes and differ in
        // the tag put in front. The ID3v2 tag is switched off in ffmpeg so that the built one is
        // the first and sole tag at the start.
        if (bare.isEmpty()) {
            const QString b = dir.filePath("bare.mp3");
            EXPECT_TRUE(makeAudio(b, "sine=f=440:d=1", {"-id3v2_version", "0"}));
            QFile in(b);
            EXPECT_TRUE(in.open(QIODevice::ReadOnly));
            bare = in.readAll();
        }
        write(p, id3Tag(3, frames, 0, 16) + bare);
        return p;
    }
    // The order is that of Files(), which changes with the sort, so comparing this list checks the
    // order as well as the contents.
    QStringList names() const
    {
        QStringList out;
        for (const TFolderFile& f : view->Files())
            out << f.Name;
        return out;
    }
    // A row or column outside the model gives an invalid index and so an empty text. Before an
    // empty cell is taken as proof of anything, the row count has to be checked.
    QString cell(int row, int column) const
    {
        return view->List()->model()->index(row, column).data().toString();
    }
    // Makes the row both current and selected, then waits, because the picture and the information
    // text arrive after the selection and not within it.
    void select(int row)
    {
        view->List()->setCurrentIndex(view->List()->model()->index(row, 0));
        view->List()->selectRow(row);
        EXPECT_TRUE(settle());
    }
    // Waits until the listing, the durations and the selected file's information came.
    bool settle()
    {
        // qWaitFor runs the event loop, so results from the worker can be delivered while it
        // waits; a plain sleep would hold them back. After 30 seconds it returns false, which the
        // caller has to check.
        return QTest::qWaitFor([this] { return !view->Busy(); }, 30000);
    }
    // isHidden tells whether the picture itself was hidden. isVisible would be false in every test
    // that does not show the host window, whatever the view did with the picture.
    bool pictureShown() const
    {
        return !view->AlbumArt()->isHidden() && !view->AlbumArt()->Picture().isNull();
    }

    // Declared first and so destroyed last: the folder and the settings file are removed after the
    // host widget is gone.
    QTemporaryDir dir;
    QWidget host;
    TDataSourcePanel* panel = nullptr;
    TFolderView* view = nullptr;
    QStringList messages;
    int pageShown = 0;
    QStringList playlistRecent;
    QString playlistCurrent;
    int playlistUpdates = 0;
    // Cache for mp3WithTag; empty until its first call.
    QByteArray bare;
};

} // namespace

TEST_F(FolderView, FolderWithoutAudioShowsZeroAndIsNotRemembered)
{
    const QString empty = folder("empty");
    write(empty + "/notes.txt", "no audio");
    // A folder whose name ends like an audio file: it must not be counted, so the extension alone
    // does not decide.
    ASSERT_TRUE(QDir().mkpath(empty + "/sub.mp3"));
    view->ReadFolder(empty);
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->List()->model()->rowCount(), 0);
    EXPECT_EQ(view->Status()->text(), empty + QStringLiteral("  -  0 geluidsbestanden"));
    EXPECT_FALSE(Settings().General.RecentFolders.contains(empty));
    EXPECT_EQ(playlistUpdates, 1) << "the playlist folders follow every read";
    EXPECT_EQ(playlistCurrent, empty);
    EXPECT_TRUE(messages.isEmpty());
}

// A folder from a slow share (every file takes 40 ms to measure): the names show as soon as the
// folder is listed, with the status line; the durations fill in from a worker while the window's
// timer keeps ticking; a newer folder drops what is left of the older one.
TEST_F(FolderView, NamesComeAtOnceDurationsFollowAndANewerFolderDropsTheOlder)
{
    const QString a = folder("slow-a");
    for (int i = 0; i < 12; ++i)
        wav(a + QStringLiteral("/t%1.wav").arg(i, 2, 10, QLatin1Char('0')), 0.75);
    const QString b = folder("slow-b");
    wav(b + "/only.wav", 0.5);
    // The worker may still be inside a call when the test body returns, since the view lives until
    // TearDown. The callback holds its own share of the counter, so the counter outlives the local
    // variable; it is atomic because two threads use it.
    auto measured = std::make_shared<std::atomic<int>>(0);
    view->Measure = [measured](const QString& name) {
        // Twelve calls of 40 ms one after another take at least 480 ms, which leaves a clear gap
        // between the names and the last duration.
        QThread::msleep(40);
        // Files of the second folder are left out of the count, so the last check is about the
        // older folder alone.
        if (name.contains(QStringLiteral("slow-a")))
            ++*measured;
        return FileDurationMs(name);
    };

    TTickWatch tick;
    view->ReadFolder(a);
    // Read before the event loop runs again: the status text for a folder being read is set within
    // the call itself.
    EXPECT_EQ(view->Status()->text(), a + QStringLiteral("  -  Map lezen…"));
    // Waits for the names alone; settle() would also wait for the durations and the gap between
    // the two could not be seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->Files().size() == 12u; }, 10000));
    EXPECT_EQ(view->Status()->text(), a + QStringLiteral("  -  12 geluidsbestanden"));
    EXPECT_EQ(cell(0, 0), QStringLiteral("t00.wav"));
    EXPECT_LT(measured->load(), 12) << "the names came before every duration";
    EXPECT_EQ(cell(11, 1), QString()) << "a duration not measured yet is empty";
    ASSERT_TRUE(settle());
    tick.Stop();
    for (int row = 0; row < 12; ++row)
        EXPECT_EQ(cell(row, 1), QStringLiteral("00:01")) << row;
    // The row keeps the exact 750 ms, while its cell shows them rounded to 00:01.
    EXPECT_EQ(view->Files()[5].DurationMs, 750);
    EXPECT_LT(tick.LongestMs(), 100 * kSanitizerSlowdown);

    // Read again, then another folder at once: the first one's durations stop coming.
    measured->store(0);
    view->ReadFolder(a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->Files().size() == 12u; }, 10000));
    view->ReadFolder(b);
    ASSERT_TRUE(settle());
    EXPECT_EQ(names(), QStringList({"only.wav"}));
    // 500 ms shows as 00:01, so half a second rounds up.
    EXPECT_EQ(cell(0, 1), QStringLiteral("00:01"));
    // Time enough for up to five more measurements of 40 ms, so late results of the older folder
    // would show up in the count or in the list.
    QTest::qWait(200);
    EXPECT_LT(measured->load(), 12) << "the older folder was not measured to its end";
    EXPECT_EQ(names(), QStringList({"only.wav"}));
}

// Arrowing over folders in the tree reads only the folder the cursor rests on.
TEST_F(FolderView, TheTreeCursorReadsOnlyTheFolderItRestsOn)
{
    // cleanPath takes out "." and ".." parts, so a "/." that is left is the start of a hidden
    // folder's name.
    if (QDir::cleanPath(dir.path()).contains(QStringLiteral("/.")))
        GTEST_SKIP() << "the temporary folder lies inside a hidden folder the tree never shows";
    QStringList folders;
    for (int i = 0; i < 10; ++i) {
        folders << folder(QStringLiteral("walk%1").arg(i));
        wav(folders.last() + "/x.wav", 0.2);
    }
    auto scans = std::make_shared<std::atomic<int>>(0);
    view->Scan = [scans](const QString& path) {
        ++*scans;
        return ScanFolder(path, false);
    };
    // There is no settle() between the folders. With one, each folder would come to rest and be
    // read, and the count below would be 10 instead of 1.
    for (const QString& f : folders)
        ASSERT_TRUE(SelectFolderAndWait(*panel, f)) << f.toStdString();
    ASSERT_TRUE(settle());
    EXPECT_EQ(scans->load(), 1);
    EXPECT_EQ(QDir::cleanPath(view->FolderPath()), QDir::cleanPath(folders.last()));
    EXPECT_EQ(view->Files().size(), 1u);
}

TEST_F(FolderView, OneFileGivesTheSingularAndTheFolderIsRememberedAndSaved)
{
    const QString one = folder("one");
    wav(one + "/only.wav", 1.5);
    view->ReadFolder(one);
    ASSERT_TRUE(settle());
    ASSERT_EQ(view->List()->model()->rowCount(), 1);
    EXPECT_EQ(cell(0, 0), QStringLiteral("only.wav"));
    // 1500 ms rounds to two seconds.
    EXPECT_EQ(cell(0, 1), QStringLiteral("00:02"));
    EXPECT_EQ(view->Status()->text(), one + QStringLiteral("  -  1 geluidsbestand"));
    EXPECT_EQ(Settings().General.RecentFolders.value(0), one);
    EXPECT_EQ(playlistRecent.value(0), one);
    // A second settings object loads the same file, so the value must have passed through the save
    // callback and not just sit in memory.
    TSettings reread(dir.filePath("settings.ini"));
    reread.Load();
    EXPECT_EQ(reread.General.RecentFolders.value(0), one) << "saved to the settings file";

    for (const auto& [language, text] : std::vector<std::pair<int, QString>>{
             {1, "  -  1 fichier audio"}, {2, "  -  1 audio file"}, {3, "  -  1 Audiodatei"}}) {
        // The guard puts the earlier language back at the end of each round, but the view keeps
        // its texts until ApplyLanguage is called. That is why the call is repeated after the
        // loop, before the Dutch captions are checked.
        LanguageGuard guard(language);
        view->ApplyLanguage();
        EXPECT_EQ(view->Status()->text(), one + text) << language;
    }
    view->ApplyLanguage();
    EXPECT_EQ(view->List()->model()->headerData(0, Qt::Horizontal).toString(),
              QStringLiteral("BESTANDSNAAM"));
    EXPECT_EQ(view->InfoTitle()->text(), QStringLiteral("BESTANDSINFO"));
    view->ReadFolder(QString());
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->Status()->text(), QString()) << "no folder, no status";
}

TEST_F(FolderView, DurationDescendingStaysForTheNextFolderAndTiesGoByName)
{
    const QString a = folder("a");
    wav(a + "/short.wav", 0.5);
    wav(a + "/long.wav", 2);
    wav(a + "/mid.wav", 1);
    const QString b = folder("b");
    wav(b + "/b.wav", 1);
    wav(b + "/A.wav", 1);
    wav(b + "/c.wav", 1.5);
    wav(b + "/z.wav", 0.5);

    view->ReadFolder(a);
    ASSERT_TRUE(settle());
    EXPECT_EQ(names(), QStringList({"long.wav", "mid.wav", "short.wav"})) << "by name at first";
    // A click on a column that is not the sort column sorts it ascending: 0.5, 1 and 2 seconds.
    // The same column again turns the order round.
    view->ColumnClick(kFolderColumnDuration);
    EXPECT_EQ(names(), QStringList({"short.wav", "mid.wav", "long.wav"}));
    view->ColumnClick(kFolderColumnDuration);
    EXPECT_EQ(names(), QStringList({"long.wav", "mid.wav", "short.wav"}));
    EXPECT_EQ(cell(0, 0), QStringLiteral("long.wav")) << "the list shows the new order";

    view->ReadFolder(b);
    // The durations arrive after the names, so the order by duration is final only once everything
    // has settled.
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->SortColumn(), kFolderColumnDuration);
    EXPECT_TRUE(view->SortDescending());
    // Ascending is z (0.5 s), A and b (both 1 s), c (1.5 s). Descending is the exact reverse, ties
    // included, so b comes before A.
    EXPECT_EQ(names(), QStringList({"c.wav", "b.wav", "A.wav", "z.wav"}))
        << "equal durations by name, reversed";
    view->ColumnClick(kFolderColumnDuration);
    EXPECT_EQ(names(), QStringList({"z.wav", "A.wav", "b.wav", "c.wav"}));
    view->ColumnClick(kFolderColumnName);
    EXPECT_FALSE(view->SortDescending()) << "another column sorts ascending";
    EXPECT_EQ(names(), QStringList({"A.wav", "b.wav", "c.wav", "z.wav"}));
}

TEST_F(FolderView, CoverOfTheSelectedFileAndTheInformationText)
{
    const QString f = folder("covers");
    const QByteArray png = pictureFile("PNG", 24, 0xFF20A040u);
    // The title holds the bytes 0x92, 0x96 and 0x80, which are ’, – and € in Windows-1252 but
    // control characters in strict Latin-1; the text checked below needs the first reading. The
    // one-byte QByteArray gets its length explicitly, because a lone "\0" literal would otherwise
    // count as empty.
    mp3WithTag(f + "/a-cover.mp3",
               id3Text(3, "TIT2", 0, "Don\x92t Stop \x96 \x80uro") + id3Text(3, "TBPM", 0, "128") +
                   id3Frame(3, "APIC", apicBody(0, "image/png", QByteArray("\0", 1), png)));
    mp3WithTag(f + "/b-plain.mp3", id3Text(3, "TIT2", 0, "Plain"));
    view->ReadFolder(f);
    ASSERT_TRUE(settle());
    ASSERT_EQ(view->Files().size(), 2u);

    select(0);
    EXPECT_TRUE(pictureShown());
    EXPECT_EQ(view->AlbumArt()->Picture().size(), QSize(24, 24));
    // PNG is lossless, so the colour can be compared exactly.
    EXPECT_EQ(view->AlbumArt()->Picture().pixel(3, 3), 0xFF20A040u);
    const QString info = view->InfoText()->toPlainText();
    EXPECT_TRUE(info.contains(QStringLiteral("Bestand: a-cover.mp3"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Titel: Don’t Stop – €uro"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("BPM: 128"))) << info.toStdString();

    select(1);
    EXPECT_FALSE(pictureShown()) << "a file without cover hides the picture";
    EXPECT_TRUE(view->InfoText()->toPlainText().contains(QStringLiteral("Titel: Plain")));

    select(0);
    ASSERT_TRUE(pictureShown());
    // The list is already sorted by name, so this click also reverses it: row 1 is a-cover.mp3
    // from here on.
    view->ColumnClick(kFolderColumnName);
    EXPECT_TRUE(view->InfoText()->toPlainText().isEmpty()) << "a column click clears the information area";
    EXPECT_FALSE(pictureShown());

    select(1);
    // clearSelection leaves the current cell where it is, so the information area has to follow
    // the selection and not the current cell.
    view->List()->clearSelection();
    EXPECT_TRUE(view->InfoText()->toPlainText().isEmpty()) << "nothing selected, nothing shown";
}

TEST_F(FolderView, FolderThatCannotBeReadReportsAndShowsZero)
{
    const QString locked = folder("locked");
    wav(locked + "/inside.wav", 0.5);
    QString reason;
    // With mode 0 an ordinary user cannot list the folder, and the expected reason is the system's
    // own text for EACCES. For the super-user a Scan that throws stands in.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
        reason = QString::fromLocal8Bit(std::strerror(EACCES));
    } else {
        // Permissions do not stop the super-user: the scan fails the way a locked folder fails it.
        reason = QStringLiteral("Permission denied");
        view->Scan = [reason](const QString&) -> std::vector<TFolderFile> { throw EVopaError(reason); };
    }
    view->ReadFolder(locked);
    // The mode is put back right after the read and before the assertions, which may leave the
    // test early; a locked folder with a file in it could not be removed at the end.
    ASSERT_TRUE(settle());
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("De map kon niet gelezen worden: ") + reason);
    EXPECT_EQ(view->Status()->text(), locked + QStringLiteral("  -  0 geluidsbestanden"));
    EXPECT_EQ(view->List()->model()->rowCount(), 0);
    EXPECT_FALSE(Settings().General.RecentFolders.contains(locked));

    LanguageGuard english(2);
    // The folder is readable again by now, so the failure comes from this Scan alone, and its text
    // must appear after the English opening.
    view->Scan = [](const QString&) -> std::vector<TFolderFile> { throw EVopaError(QStringLiteral("gone")); };
    view->ReadFolder(locked);
    ASSERT_TRUE(settle());
    // value(1) gives an empty text if no second message came, where an index would be out of
    // range.
    EXPECT_EQ(messages.value(1), QStringLiteral("The folder could not be read: gone"));
}

TEST_F(FolderView, FileTheAudioLayerCannotOpenStaysListedWithItsErrorLine)
{
    const QString f = folder("broken");
    // The block holds no 0xFF byte, so there is no MPEG frame start to be found in it.
    write(f + "/broken.mp3", QByteArray(4096, '\x5A'));
    wav(f + "/good.wav", 1);
    view->ReadFolder(f);
    ASSERT_TRUE(settle());
    ASSERT_EQ(names(), QStringList({"broken.mp3", "good.wav"}));
    EXPECT_EQ(cell(0, 1), QString()) << "no duration";
    EXPECT_EQ(cell(1, 1), QStringLiteral("00:01"));
    EXPECT_EQ(view->Status()->text(), f + QStringLiteral("  -  2 geluidsbestanden"));
    select(0);
    const QString info = view->InfoText()->toPlainText();
    // The text is checked up to the opening of the error number, so the test does not depend on
    // which number the audio layer gives.
    EXPECT_TRUE(info.contains(QStringLiteral("Niet te lezen door BASS (fout "))) << info.toStdString();
    EXPECT_FALSE(pictureShown());
}

TEST_F(FolderView, FileNameColumnTakesTheWidthLeftOrKeeps200)
{
    const QString f = folder("widths");
    wav(f + "/x.wav", 0.5);
    QWidget* page = view->Page();
    host.resize(1600, 600);
    host.show();
    page->show();
    // The width of a scroll bar differs per style, so it is asked for and not written as a number.
    const int scrollBar =
        view->List()->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view->List());
    QHeaderView* header = view->List()->horizontalHeader();

    page->resize(1400, 500);
    // Activating the layout gives the list its new size at once; the read that follows then works
    // with that width.
    page->layout()->activate();
    view->ReadFolder(f);
    ASSERT_TRUE(settle());
    const int client = view->List()->contentsRect().width();
    ASSERT_GT(client, 600);
    EXPECT_EQ(header->sectionSize(kFolderColumnDuration), 90);
    // In a list 1000 wide with a scroll bar of 16, the name column gets 1000 - 90 - 16 = 894.
    EXPECT_EQ(header->sectionSize(kFolderColumnName), client - 90 - scrollBar);

    page->resize(420 + 250, 500);
    page->layout()->activate();
    view->ReadFolder(f);
    ASSERT_TRUE(settle());
    // Makes sure this really is the narrow case. In a list 250 wide with a bar of 16 just 144
    // would be left, and the column stays at 200.
    ASSERT_LT(view->List()->contentsRect().width() - 90 - scrollBar, 200);
    EXPECT_EQ(header->sectionSize(kFolderColumnName), 200);
    EXPECT_EQ(header->sectionSize(kFolderColumnDuration), 90);
    host.hide();
}

TEST_F(FolderView, QuickFolderGoesThroughTheTreeOrIsReadDirectly)
{
    if (QDir::cleanPath(dir.path()).contains(QStringLiteral("/.")))
        GTEST_SKIP() << "the temporary folder lies inside a hidden folder the tree never shows";
    const QString reachable = folder("reachable");
    wav(reachable + "/r.wav", 0.5);
    view->PlaylistQuickFolder(reachable);
    ASSERT_TRUE(settle());
    EXPECT_EQ(QDir::cleanPath(panel->SelectedFolder()), QDir::cleanPath(reachable)) << "selected in the tree";
    EXPECT_EQ(QDir::cleanPath(view->FolderPath()), QDir::cleanPath(reachable));
    EXPECT_EQ(view->Files().size(), 1u);
    EXPECT_EQ(pageShown, 1);

    // The tree leaves hidden folders out: this one can only be read directly.
    const QString hidden = folder(".hidden/music");
    wav(hidden + "/h.wav", 0.5);
    // Kept to show that reading a folder directly leaves the selection in the tree alone.
    const QString before = panel->SelectedFolder();
    view->PlaylistQuickFolder(hidden);
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->FolderPath(), hidden);
    ASSERT_EQ(view->Files().size(), 1u);
    EXPECT_EQ(view->Files()[0].Name, QStringLiteral("h.wav"));
    EXPECT_EQ(panel->SelectedFolder(), before) << "the tree did not move";
    EXPECT_EQ(pageShown, 2);

    view->PlaylistQuickFolder(QString());
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->FolderPath(), hidden) << "an empty path does nothing";

    // The panel's refresh in folder mode reads the selected folder again.
    wav(reachable + "/s.wav", 0.5);
    // The view shows the hidden folder at this point while the tree still has the reachable one
    // selected. Refresh goes by the tree, so the view returns there and finds r.wav and the new
    // s.wav.
    panel->RefreshButton()->click();
    ASSERT_TRUE(settle());
    EXPECT_EQ(QDir::cleanPath(view->FolderPath()), QDir::cleanPath(reachable));
    EXPECT_EQ(view->Files().size(), 2u);
}

TEST_F(FolderView, SelectedFileIsAMediaItemOfTheLibrarySources)
{
    const QString f = folder("media");
    // Two details in one file: just the last extension is cut off for the title, and the comma in
    // the BPM text is read as a decimal sign.
    mp3WithTag(f + "/My Song.v2.mp3", id3Text(3, "TBPM", 0, "121,5"));
    wav(f + "/plain.wav", 0.5);
    TLibraryView library(panel, &host);
    // The library view is a local variable and is gone before TearDown deletes the view that this
    // callback asks.
    library.AddMediaSource(view->List(), [this](TMediaItem& item) { return view->SelectedMedia(item); });
    view->ReadFolder(f);
    ASSERT_TRUE(settle());

    TMediaItem item;
    EXPECT_FALSE(library.SelectedMedia(view->List(), item)) << "nothing selected";
    select(0);
    ASSERT_TRUE(library.SelectedMedia(view->List(), item));
    EXPECT_EQ(item.Kind, mkMusic);
    EXPECT_EQ(item.Title, QStringLiteral("My Song.v2"));
    EXPECT_EQ(item.FileName, f + QStringLiteral("/My Song.v2.mp3"));
    EXPECT_DOUBLE_EQ(item.Bpm, 121.5);
    EXPECT_TRUE(item.Artist.isEmpty());
    // The item carries no duration, although the file lasts about a second.
    EXPECT_EQ(item.DurationMs, 0);

    QString description;
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int year = -1;
    ASSERT_TRUE(library.ResolvePlaylistSource(view->List(), item, description, year));
    EXPECT_EQ(description, QStringLiteral("My Song.v2"));
    EXPECT_EQ(year, 0);
    EXPECT_TRUE(library.IsSourceList(view->List()));

    select(1);
    // The same item is filled again, so the 121.5 of the first file has to be overwritten; a file
    // without BPM may not leave the old value standing.
    ASSERT_TRUE(library.SelectedMedia(view->List(), item));
    EXPECT_EQ(item.Title, QStringLiteral("plain"));
    EXPECT_EQ(item.Bpm, 0.0);
}
