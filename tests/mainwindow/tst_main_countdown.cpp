// The countdown to the next post in the real window, on the window's own clock hooks: its text and
// accessible name, the warning colour in the last minute and the blinking in the last ten seconds
// with the common flash phase, the backtime of two loaded players (heard on the test sink's
// engine), and the music list's mark on exactly the tracks that fill the gap.

#include "MainTestSupport.h"
#include "TestSupport.h"
#include "core/uSettings.h"
#include "library/uLibraryLists.h"
#include "libraryui/uLibraryView.h"
#include "libraryui/uMediaListView.h"
#include "mainwindow/uHourCountdown.h"
#include "mainwindow/uMain.h"
#include "players/uDeck.h"
#include "players/uDeckDisplay.h"

#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace vopa;
using namespace vopa::test;

namespace {

QColor TextColor(const QLabel* ALabel)
{
    return ALabel->palette().color(QPalette::WindowText);
}

class CountdownTest : public MainWindowTest
{
protected:
    explicit CountdownTest(bool withSound = false) : MainWindowTest(withSound) {}

    // Sets the wall clock and runs the clock and playback timers as their ticks would.
    void At(const QTime& ATime, std::int64_t ATicks)
    {
        WallClock = QDateTime(QDate(2026, 12, 15), ATime);
        Ticks = ATicks;
        App->ClockTimer();
        App->PlaybackTimer();
    }
};

class CountdownWithSound : public CountdownTest
{
protected:
    CountdownWithSound() : CountdownTest(true) {}
};

} // namespace

TEST_F(CountdownTest, WarnsInTheLastMinuteAndBlinksInTheLastTenSeconds)
{
    Settings().Database.Use = false;
    Settings().Countdown.PostLabel = QStringLiteral("nieuws");
    TfrmMain& w = MakeWindow();
    THourCountdown* countdown = w.Countdown();
    ASSERT_NE(countdown, nullptr);
    QLabel* text = countdown->CountdownLabel();
    const QColor normal = TextColor(text);
    ASSERT_NE(normal, kWarningRed);

    At(QTime(9, 58, 55), 1'000'000); // flash phase on
    EXPECT_EQ(text->text(), QStringLiteral("nieuws over 01:05"));
    EXPECT_EQ(text->accessibleName(), QStringLiteral("Aftellen naar het vaste punt"));
    EXPECT_EQ(text->accessibleDescription(), QStringLiteral("nieuws over 01:05"));
    EXPECT_EQ(TextColor(text), normal);
    EXPECT_TRUE(countdown->BacktimeLabel()->text().isEmpty()) << "nothing loaded: no backtime";

    At(QTime(9, 59, 0), 1'000'250); // the last minute, flash phase off: red, not blinking yet
    EXPECT_EQ(text->text(), QStringLiteral("nieuws over 01:00"));
    EXPECT_EQ(TextColor(text), kWarningRed);

    At(QTime(9, 59, 50), 1'000'500); // the last ten seconds blink with the flash phase
    EXPECT_EQ(text->text(), QStringLiteral("nieuws over 00:10"));
    EXPECT_EQ(TextColor(text), kWarningRed);
    Ticks = 1'000'750;
    App->PlaybackTimer();
    EXPECT_EQ(TextColor(text).alpha(), 0) << "flash phase off: the text is hidden";
    Ticks = 1'001'000;
    App->PlaybackTimer();
    EXPECT_EQ(TextColor(text), kWarningRed);
    EXPECT_EQ(text->text(), QStringLiteral("nieuws over 00:10")) << "the text changes once a second";

    At(QTime(10, 0, 1), 1'001'250); // past the post: the next hour, normal again
    EXPECT_EQ(text->text(), QStringLiteral("nieuws over 59:59"));
    EXPECT_EQ(TextColor(text), normal);

    // Without a label the post's minute shows; the language follows the window.
    Settings().Countdown.PostLabel.clear();
    Settings().Countdown.PostMinutes = QStringLiteral("30");
    App->ApplySettings();
    SetCurrentLanguage(2);
    App->ApplyLanguage();
    EXPECT_EQ(text->text(), QStringLiteral("29:59 to :30"));
    EXPECT_EQ(text->accessibleName(), QStringLiteral("Countdown to the post"));
}

TEST_F(CountdownTest, TheMusicListMarksTheTracksThatFillTheGap)
{
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Dir.filePath("Vopa-Audio.db").toUtf8().constData(), &db), SQLITE_OK);
        const char* sql =
            "CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT,"
            " duration_ms INTEGER);"
            "CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT);"
            "INSERT INTO music_tracks VALUES"
            " ('m1', 'A', 'Exact', '/srv', 'a.mp3', 200000),"
            " ('m2', 'B', 'Five over', '/srv', 'b.mp3', 205000),"
            " ('m3', 'C', 'Six short', '/srv', 'c.mp3', 194000),"
            " ('m4', 'D', 'Long', '/srv', 'd.mp3', 300000),"
            " ('m5', 'E', 'Four short', '/srv', 'e.mp3', 196000);";
        char* err = nullptr;
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
        const std::string message = err ? err : "";
        sqlite3_free(err);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }
    Settings().Database.Use = true;
    Settings().Database.Type = QStringLiteral("SQLite");
    Settings().Database.Folder = Dir.path();
    Settings().Countdown.MarkFittingTracks = true;
    TfrmMain& w = MakeWindow();
    ASSERT_TRUE(WaitForStation(w));
    TLibraryView* library = w.Library();
    ASSERT_TRUE(library->DbOK());
    TMediaListView* list = library->MusicList();
    ASSERT_EQ(list->model()->rowCount(), 5);
    EXPECT_FALSE(list->horizontalHeader()->isSectionHidden(kMusicFitColumn));
    EXPECT_EQ(list->model()->headerData(kMusicFitColumn, Qt::Horizontal).toString(), QStringLiteral("PAST"));

    const auto marked = [&] {
        QStringList titles;
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (!list->model()->index(r, kMusicFitColumn).data().toString().isEmpty())
                titles << list->model()->index(r, 1).data().toString();
        return titles;
    };
    // 3:20 to the hour and nothing loaded: the gap is 3:20.
    At(QTime(9, 56, 40), 1'000'000);
    EXPECT_EQ(w.Countdown()->Gap(), 200'000);
    EXPECT_EQ(marked(), QStringList({QStringLiteral("Exact"), QStringLiteral("Five over"),
                                     QStringLiteral("Four short")}));
    const QModelIndex exact = list->model()->index(0, kMusicFitColumn);
    EXPECT_EQ(exact.data(Qt::AccessibleTextRole).toString(), QStringLiteral("past tot het vaste punt"));

    // A click on the fits column leaves the order alone; the marks follow the clock.
    list->selectRow(2);
    const QString selected = list->model()->index(2, 1).data().toString();
    emit list->horizontalHeader()->sectionClicked(kMusicFitColumn);
    EXPECT_EQ(list->model()->index(2, 1).data().toString(), selected);
    At(QTime(9, 56, 46), 1'000'040); // 3:14 left
    EXPECT_EQ(marked(), QStringList({QStringLiteral("Six short"), QStringLiteral("Four short")}));
    EXPECT_EQ(list->model()->index(2, 1).data().toString(), selected) << "no re-sorting under the cursor";
    EXPECT_EQ(list->SelectedRow(), 2);

    // Switched off in the settings: the column goes and nothing is marked.
    Settings().Countdown.MarkFittingTracks = false;
    App->ApplySettings();
    EXPECT_TRUE(list->horizontalHeader()->isSectionHidden(kMusicFitColumn));
    EXPECT_TRUE(marked().isEmpty());
}

TEST_F(CountdownWithSound, BacktimeOfTwoLoadedPlayers)
{
    VOPA_REQUIRE_PULSE();
    ASSERT_TRUE(makeTone(Dir.filePath("thirty.wav"), 440, 30));
    ASSERT_TRUE(makeTone(Dir.filePath("twenty.wav"), 660, 20));
    Settings().Database.Use = false;
    Settings().Audio.Api = QStringLiteral("WASAPI");
    TfrmMain& w = ShowRealWindow([this] {
        TfrmMain::THooks hooks;
        hooks.Ticks = [this] { return Ticks; };
        hooks.Now = [this] { return WallClock; };
        return hooks;
    }());
    for (const auto& [deck, file] : {std::pair{0, "thirty.wav"}, std::pair{1, "twenty.wav"}}) {
        TMediaItem item;
        item.Kind = mkMusic;
        item.Title = QString::fromLatin1(file);
        item.FileName = Dir.filePath(QString::fromLatin1(file));
        ASSERT_TRUE(w.Deck(deck)->LoadItem(item) || !w.Deck(deck)->IsEmpty())
            << w.StatusMessage().toStdString();
    }
    // Ready, and the waveform and BPM pass done: nothing of the loads is still running when the
    // test clears a player and closes the window.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int i : {0, 1})
                if (w.Deck(i)->State() != dsReady || w.Deck(i)->IsLoading() ||
                    w.Deck(i)->Player().Analysing())
                    return false;
            return true;
        },
        20000));
    THourCountdown* countdown = w.Countdown();

    At(QTime(9, 59, 0), 1'000'000); // 60 s to the post, 50 s loaded: ten seconds short
    ASSERT_TRUE(countdown->Backtime().has_value());
    EXPECT_NEAR(double(*countdown->Backtime()), 50'000, 100);
    EXPECT_EQ(countdown->BacktimeLabel()->text(), QStringLiteral("-0:10"));
    EXPECT_NE(TextColor(countdown->BacktimeLabel()), kWarningRed);
    EXPECT_EQ(countdown->BacktimeLabel()->accessibleDescription(), QStringLiteral("-0:10 te kort"));

    At(QTime(9, 59, 20), 1'000'040); // 40 s to the post: ten seconds over, in the warning colour
    EXPECT_EQ(countdown->BacktimeLabel()->text(), QStringLiteral("+0:10"));
    EXPECT_EQ(TextColor(countdown->BacktimeLabel()), kWarningRed);

    w.Deck(1)->Clear();
    At(QTime(9, 59, 21), 1'000'080); // one player left: 30 s against 39 s
    EXPECT_EQ(countdown->BacktimeLabel()->text(), QStringLiteral("-0:09"));
}
