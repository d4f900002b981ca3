// The station database is read again (Vernieuw) while the window goes on: with 100,000 tracks
// and player 1 on air, the playback timer keeps ticking, player 1's remaining time keeps
// counting, the old lists stay until the new ones come, and the filter is kept (filtering and
// sorting that many rows happen on a worker as well); a file that
// another connection holds locked shows "busy, retrying" in the status bar until the lock goes,
// and a reload can be stopped.

#include "MainTestSupport.h"
#include "MediaJobSupport.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uLibraryView.h"
#include "mainwindow/uMain.h"
#include "mainwindow/uStatusPanels.h"
#include "mainwindow/uTabIcons.h"
#include "players/uDeck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace vopa;
using namespace vopa::test;

namespace {

constexpr std::int64_t kCeilingMs = 100 * test::kSanitizerSlowdown;

// A station of ATracks tracks; three of them (and every row added later) carry "Zeldzaam".
bool WriteStation(const QString& AFolder, int ATracks)
{
    const QString sql =
        QStringLiteral("CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT,"
                       "  file_name TEXT);"
                       "CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                       "  INSERT INTO music_tracks SELECT 'm' || i, 'Artist ' || (i % 7919),"
                       "  CASE WHEN i % 3001 = 0 THEN 'Zeldzaam ' || i ELSE 'Song number ' || i END,"
                       "  '/music/', i || '.mp3' FROM n;")
            .arg(ATracks);
    sqlite3* db = nullptr;
    if (sqlite3_open(QDir(AFolder).filePath(QStringLiteral("Vopa-Audio.db")).toUtf8().constData(), &db) !=
        SQLITE_OK)
        return false;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

// Another program's connection to the station file.
class TOtherConnection
{
public:
    explicit TOtherConnection(const QString& AFolder)
    {
        sqlite3_open(QDir(AFolder).filePath(QStringLiteral("Vopa-Audio.db")).toUtf8().constData(), &FDb);
    }
    ~TOtherConnection() { sqlite3_close(FDb); }
    bool Exec(const char* ASql) { return sqlite3_exec(FDb, ASql, nullptr, nullptr, nullptr) == SQLITE_OK; }

private:
    sqlite3* FDb = nullptr;
};

const char* const kAddTwo =
    "INSERT INTO music_tracks VALUES ('new1', 'Nieuw', 'Zeldzaam nieuw 1', '/m/', 'n1.mp3'),"
    " ('new2', 'Nieuw', 'Zeldzaam nieuw 2', '/m/', 'n2.mp3');";

class StationReload : public MainWindowTest
{
protected:
    StationReload() : MainWindowTest(true) {}

    QString Station() const { return Dir.filePath(QStringLiteral("station")); }
    void UseStation()
    {
        ASSERT_TRUE(QDir().mkpath(Station()));
        Settings().Database.Use = true;
        Settings().Database.Type = QStringLiteral("SQLite");
        Settings().Database.Folder = Station();
    }
    int MusicRows(TfrmMain& w) const { return w.Library()->MusicList()->model()->rowCount(); }
    // The search box, its text reaching the lists after the panel's delay.
    bool Filter(TfrmMain& w, const QString& AText, int ARows)
    {
        w.DataSource()->SearchBox()->setText(AText);
        return QTest::qWaitFor([&] { return MusicRows(w) == ARows; }, 5000);
    }
};

} // namespace

TEST_F(StationReload, Player1CountsOnWhile100000TracksReloadAndTheFilterIsKept)
{
    VOPA_REQUIRE_PULSE();
    UseStation();
    ASSERT_TRUE(WriteStation(Station(), 100000));
    const QString onAir = Dir.filePath(QStringLiteral("on-air.wav"));
    ASSERT_TRUE(makeTone(onAir, 440, 60, 0.4));
    Settings().Audio.Api = QStringLiteral("WASAPI");
    Settings().Layout.DeckCount = 2;
    TfrmMain& w = ShowRealWindow();
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
    ASSERT_TRUE(WaitForStation(w, 60000));
    ASSERT_TRUE(w.Library()->DbOK());
    ASSERT_EQ(w.Library()->Lists().Music().size(), 100000);
    ASSERT_TRUE(Filter(w, QStringLiteral("zeldzaam"), 33));

    TMediaItem item;
    item.Kind = mkMusic;
    item.Title = QStringLiteral("On air");
    item.FileName = onAir;
    TfraDeck* one = w.Deck(0);
    ASSERT_TRUE(LoadAndWait(one, item));
    QTest::keyClick(&w, Qt::Key_F1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return one->State() == dsPlaying; }, 2000));
    ASSERT_TRUE(TOtherConnection(Station()).Exec(kAddTwo));

    TTickGaps gaps(*App);
    ASSERT_TRUE(gaps.Connected());
    gaps.Start();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(w.DataSource()->RefreshButton(), Qt::LeftButton);
    // The old lists stay until the new ones are in.
    EXPECT_TRUE(w.Library()->Loading());
    EXPECT_EQ(MusicRows(w), 33);
    QStringList shown;
    while (w.Library()->Loading() && clock.elapsed() < 60000) {
        const QString text = one->lblRemaining->Text();
        if (shown.isEmpty() || shown.last() != text)
            shown << text;
        QTest::qWait(50);
    }
    const qint64 loadMs = clock.elapsed();
    ASSERT_FALSE(w.Library()->Loading());
    EXPECT_LT(gaps.StoodStillMs(), kCeilingMs) << "the window stood still that long during the reload";
    EXPECT_GT(gaps.Ticks(), 0);
    EXPECT_GE(shown.size(), int(loadMs / 1000)) << shown.join(u' ').toStdString();

    // The new content, through the filter that was set.
    EXPECT_TRUE(w.Library()->DbOK());
    EXPECT_EQ(w.Library()->Lists().Music().size(), 100002);
    EXPECT_EQ(w.DataSource()->SearchBox()->text(), QStringLiteral("zeldzaam"));
    EXPECT_EQ(MusicRows(w), 35);
    EXPECT_EQ(one->State(), dsPlaying);
    std::printf("[ reload ] 100,000 tracks in %lld ms, longest tick gap %lld ms\n", loadMs,
                static_cast<long long>(gaps.LongestMs()));

    // Filtering and sorting the 100,002 rows happens on a worker; the newest request wins.
    TTickGaps listGaps(*App);
    listGaps.Start();
    w.DataSource()->SearchBox()->setText(QStringLiteral("zeldzaam 3"));
    QTest::qWait(300); // past the panel's delay: this filter is under way
    w.DataSource()->SearchBox()->setText(QString());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return MusicRows(w) == 100002 && !w.Library()->ListsPending(); }, 20000));
    w.Library()->MusicColumnClick(1);
    w.Library()->MusicColumnClick(1); // asked again before the first answer: title, descending
    EXPECT_TRUE(w.Library()->ListsPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Library()->ListsPending(); }, 20000));
    EXPECT_EQ(w.Library()->Lists().MusicSortColumn(), 1);
    EXPECT_TRUE(w.Library()->Lists().MusicSortDesc());
    EXPECT_EQ(w.Library()->Lists().MusicText(0, 1), QStringLiteral("Zeldzaam nieuw 2"));
    EXPECT_EQ(MusicRows(w), 100002);
    // The screen shows the rows the answer brought, as the list draws them afresh.
    w.LibraryTabs()->setCurrentWidget(w.LibraryTab(TLibraryTab::Music));
    QWidget* rows = w.Library()->MusicList()->viewport();
    const auto onScreen = [&] {
        const QPoint at = rows->mapTo(&w, QPoint(0, 0));
        return w.screen()
            ->grabWindow(w.windowHandle()->winId(), at.x(), at.y(), rows->width(), rows->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto fresh = [&] {
        return w.grab(QRect(rows->mapTo(&w, QPoint(0, 0)), rows->size()))
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return onScreen() == fresh(); }, 2000))
        << "the sorted rows are not drawn";
    EXPECT_LT(listGaps.StoodStillMs(), kCeilingMs) << "the window stood still while the lists were filtered";
    std::printf("[ lists ] filter and sort of 100,002 rows: longest tick gap %lld ms\n",
                static_cast<long long>(listGaps.LongestMs()));
    EXPECT_EQ(one->State(), dsPlaying);
}

TEST_F(StationReload, ALockedFileSaysBusyRetryingUntilTheLockGoesAndAReloadCanBeStopped)
{
    UseStation();
    ASSERT_TRUE(WriteStation(Station(), 4000));
    TfrmMain& w = ShowRealWindow();
    ASSERT_TRUE(WaitForStation(w));
    ASSERT_TRUE(w.Library()->DbOK());
    ASSERT_TRUE(Filter(w, QStringLiteral("zeldzaam"), 1));
    const auto databasePanel = [&] { return w.StatusPanels()->PanelText(1); };
    const QString busy = QStringLiteral("bezet, opnieuw proberen");

    // Another program holds the file for 5 s while it writes two tracks.
    {
        TOtherConnection other(Station());
        ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE"));
        ASSERT_TRUE(other.Exec(kAddTwo));
        TTickGaps gaps(*App);
        gaps.Start();
        QTest::mouseClick(w.DataSource()->RefreshButton(), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return databasePanel().contains(busy); }, 3000))
            << databasePanel().toStdString();
        QTest::qWait(5000);
        EXPECT_TRUE(w.Library()->Loading());
        EXPECT_EQ(MusicRows(w), 1) << "the lists were emptied while the file was locked";
        EXPECT_LT(gaps.StoodStillMs(), kCeilingMs) << "the window stood still while the file was locked";
        ASSERT_TRUE(other.Exec("COMMIT"));
    }
    ASSERT_TRUE(WaitForStation(w));
    EXPECT_TRUE(w.Library()->DbOK());
    EXPECT_EQ(MusicRows(w), 3);
    EXPECT_FALSE(databasePanel().contains(busy)) << databasePanel().toStdString();

    // Stopped while it waits for a lock: what is shown stays, and the next reload reads again.
    {
        TOtherConnection other(Station());
        ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE"));
        ASSERT_TRUE(other.Exec("DELETE FROM music_tracks WHERE uid = 'new1'"));
        QTest::mouseClick(w.DataSource()->RefreshButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return databasePanel().contains(busy); }, 3000));
        w.Library()->CancelLoad();
        EXPECT_FALSE(w.Library()->Loading());
        EXPECT_FALSE(databasePanel().contains(busy));
        EXPECT_TRUE(w.Library()->DbOK());
        EXPECT_EQ(MusicRows(w), 3);
        ASSERT_TRUE(other.Exec("COMMIT"));
    }
    QTest::mouseClick(w.DataSource()->RefreshButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitForStation(w));
    EXPECT_EQ(MusicRows(w), 2);
}
