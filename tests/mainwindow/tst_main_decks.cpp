// The main window with its real players on the test sound server: function keys, the close
// question, the player row height, pictures with loaded players.
#include "MainTestSupport.h"
#include "TestSupport.h"
#include "analysis/uAnalysisCache.h"
#include "audio/uAudio.h"
#include "core/uIniFile.h"
#include "core/uSettings.h"
#include "library/uMediaRecords.h"
#include "mainwindow/uStatusPanels.h"
#include "mainwindow/uTabIcons.h"
#include "players/uDeck.h"
#include "players/uJinglePlayer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <sqlite3.h>

using namespace vopa;
using vopa::test::MainWindowTest;

namespace {

// Counts the function-key presses that reach a widget.
class TKeyCounter : public QObject
{
public:
    // Presses of F1 to F12 seen so far, with or without modifiers.
    int Presses = 0;

protected:
    // Returns false so that the event goes on to the widget: the counter watches and does not
    // change what a key does.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
                ++Presses;
        }
        return false;
    }
};

} // namespace

// Runs the window with sound and gives each test a freshly made tone file, which all its media
// items share.
class MainDecksTest : public MainWindowTest
{
protected:
    MainDecksTest() : MainWindowTest(true) {}

    // The base fixture is set up first, since the tone is written into its Dir. The file holds 440
    // Hz for 20 seconds at amplitude 0.3.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        Tone = Dir.filePath("tone.wav");
        ASSERT_TRUE(test::makeTone(Tone, 440, 20, 0.3));
    }

    // The duration of 20000 ms matches the generated tone, and only the title differs between
    // items.
    TMediaItem Item(const QString& title) const
    {
        TMediaItem item;
        item.Title = title;
        item.Artist = "Test";
        item.FileName = Tone;
        item.DurationMs = 20000;
        return item;
    }

    // The player count must be in the settings before MakeWindow(). The size is fixed so that the
    // layout is the same in each test, and one turn of the event loop settles it.
    TfrmMain& OpenWindow(int decks)
    {
        Settings().Layout.DeckCount = decks;
        TfrmMain& w = MakeWindow();
        w.resize(1600, 940);
        w.show();
        QTest::qWait(0);
        return w;
    }

    QString Tone;
};

TEST_F(MainDecksTest, FunctionKeysWorkThePlayers)
{
    VOPA_REQUIRE_PULSE();
    TfrmMain& w = OpenWindow(3);
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
    // Each player must be loaded and ready before the keys are tried, because the checks below
    // follow the steps from ready to playing, paused and back.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(test::LoadAndWait(w.Deck(i), Item(QStringLiteral("Track %1").arg(i + 1)))) << i;

    // Keys reach the window whatever control has the focus.
    auto* edit = new QLineEdit(w.LibraryTab(TLibraryTab::Folders));
    w.LibraryTabs()->setCurrentWidget(w.LibraryTab(TLibraryTab::Folders));
    edit->setFocus();
    TKeyCounter counter;
    // Installed on the line edit itself, so it counts the presses that get as far as the focused
    // control and misses those the window has taken.
    edit->installEventFilter(&counter);

    QTest::keyClick(edit, Qt::Key_F1, Qt::ControlModifier);
    EXPECT_EQ(w.Deck(0)->State(), dsReady); // Ctrl+F1 does nothing to player 1
    QTest::keyClick(edit, Qt::Key_F1);
    EXPECT_EQ(w.Deck(0)->State(), dsPlaying);
    QTest::keyClick(edit, Qt::Key_F2);
    EXPECT_EQ(w.Deck(0)->State(), dsPaused);
    // Stop returns to ready, not to empty: the track stays loaded.
    QTest::keyClick(edit, Qt::Key_F3);
    EXPECT_EQ(w.Deck(0)->State(), dsReady);
    QTest::keyClick(edit, Qt::Key_F5);
    EXPECT_EQ(w.Deck(1)->State(), dsPlaying);
    QTest::keyClick(edit, Qt::Key_F5, Qt::ShiftModifier);
    // Without Alt, F7 would stop the second player. That it still plays shows that the modified
    // key was ignored.
    QTest::keyClick(edit, Qt::Key_F7, Qt::AltModifier);
    EXPECT_EQ(w.Deck(1)->State(), dsPlaying);
    QTest::keyClick(edit, Qt::Key_F8); // cue while playing: back to the cue point, paused
    EXPECT_EQ(w.Deck(1)->State(), dsPaused);
    QTest::keyClick(edit, Qt::Key_F9);
    EXPECT_EQ(w.Deck(2)->State(), dsPlaying);
    QTest::keyClick(edit, Qt::Key_F11);
    EXPECT_EQ(w.Deck(2)->State(), dsReady);
    // Handled keys never reached the line edit; the modified ones did.
    EXPECT_EQ(counter.Presses, 3);

    // With two players F9 passes on to the focused control, and player 3 is hidden and cleared.
    Settings().Layout.DeckCount = 2;
    // Applied to the open window. The third player still holds a track at this moment, so it has
    // to be cleared as well as hidden.
    App->ApplySettings();
    EXPECT_TRUE(w.Deck(2)->IsEmpty());
    EXPECT_FALSE(w.Deck(2)->isVisible());
    QTest::keyClick(edit, Qt::Key_F9);
    // F9 started the third player earlier; now it reaches the edit and raises the count from 3 to
    // 4.
    EXPECT_EQ(counter.Presses, 4);
    EXPECT_TRUE(w.Deck(2)->IsEmpty());
    EXPECT_EQ(w.ActiveDecks().size(), 2u);
}

TEST_F(MainDecksTest, APlayerShowsTheLoudnessAndAnUnreadableCacheIsOnlyMentionedInTheStatusBar)
{
    VOPA_REQUIRE_PULSE();
    TfrmMain& w = OpenWindow(2);
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
    // The cache this test program uses, spoiled before the first load of the window.
    const QString cacheFile = TAnalysisCache().FilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(cacheFile).path()));
    // SQLite could restore pages from a write-ahead log that was left behind, so both side files
    // go before the main file is spoiled.
    QFile::remove(cacheFile + QStringLiteral("-wal"));
    QFile::remove(cacheFile + QStringLiteral("-shm"));
    QFile spoiled(cacheFile);
    ASSERT_TRUE(spoiled.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // An SQLite file starts with a fixed header text, which these equal bytes do not have, so it
    // cannot be opened as a database.
    ASSERT_EQ(spoiled.write(QByteArray(4096, '\x7f')), 4096);
    // Closing writes out the buffered bytes, which must be on disk before the load below opens the
    // cache.
    spoiled.close();

    ASSERT_TRUE(test::LoadAndWait(w.Deck(0), Item(QStringLiteral("Loud"))));
    // A 440 Hz sine at amplitude 0.3 on both channels (ffmpeg's ebur128 filter: -11.1 LUFS).
    auto* label = w.Deck(0)->findChild<QLabel*>(QStringLiteral("lblLoudness"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("-11.1 LUFS"));
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->accessibleName(), QStringLiteral("Speler 1: Luidheid"));
    EXPECT_EQ(w.StatusMessage(), QStringLiteral("De analysecache was onleesbaar en is opnieuw aangelegd"));

    // The next load finds the file in the rebuilt cache, without another word.
    w.ShowStatusMessage(QString());
    ASSERT_TRUE(test::LoadAndWait(w.Deck(1), Item(QStringLiteral("Again"))));
    EXPECT_EQ(w.Deck(1)->findChild<QLabel*>(QStringLiteral("lblLoudness"))->text(),
              QStringLiteral("-11.1 LUFS"));
    // The status line was emptied before this load, so a second message about the cache would show
    // up here. Both items use the same tone file, which the first load has already analysed.
    EXPECT_TRUE(w.StatusMessage().isEmpty()) << w.StatusMessage().toStdString();

    w.Deck(0)->Clear();
    EXPECT_TRUE(label->isHidden());
}

TEST_F(MainDecksTest, CloseQuestionWhileAudioPlays)
{
    VOPA_REQUIRE_PULSE();
    // What is going on in the window when it is asked to close.
    enum Setup
    {
        Nothing,
        Playing,
        Paused,
        Ready,
        JinglePlays
    };
    // The question comes when a player is playing or paused or a jingle sounds, and only with
    // confirmExit on. A track that is merely ready does not count. Where asked is 0 the answer is
    // set to no, so a close that succeeds also proves that the answer was not used.
    const struct
    {
        Setup setup;
        bool confirmExit;
        bool answer;
        int asked;
        bool closes;
    } cases[] = {
        {Nothing, true, false, 0, true},      {Ready, true, false, 0, true},
        {Playing, true, false, 1, false},     {Playing, true, true, 1, true},
        {Paused, true, false, 1, false},      {Playing, false, false, 0, true},
        {JinglePlays, true, false, 1, false},
    };
    for (const auto& c : cases) {
        Settings().General.ConfirmExit = c.confirmExit;
        // Counter and answer belong to the fixture and carry over between rounds, so both are set
        // again before the window is opened.
        Asked = 0;
        Answer = c.answer;
        TfrmMain& w = OpenWindow(2);
        TfraDeck* deck = w.Deck(1);
        if (c.setup == JinglePlays) {
            QString error;
            ASSERT_TRUE(App->JinglePlayer()->Start(4, Item("Station ID"), error)) << error.toStdString();
        } else if (c.setup != Nothing) {
            ASSERT_TRUE(test::LoadAndWait(deck, Item("Track")));
        }
        // A pause needs a playing track, so both setups start the player first.
        if (c.setup == Playing || c.setup == Paused) {
            ASSERT_TRUE(deck->Play());
        }
        if (c.setup == Paused)
            deck->Pause();

        const bool closed = w.close();
        EXPECT_EQ(closed, c.closes) << c.setup << c.confirmExit << c.answer;
        EXPECT_EQ(Asked, c.asked) << c.setup << c.confirmExit << c.answer;
        if (!c.closes) {
            // No keeps the window open and the player where it was.
            EXPECT_TRUE(w.isVisible());
            // Runs a playback tick by hand after the refused close, so that a stop caused by the
            // close attempt would show in the states read next.
            App->PlaybackTimer();
            if (c.setup == JinglePlays) {
                EXPECT_TRUE(App->JinglePlayer()->IsPlaying(4));
                // The same window is now closed with yes. This branch then does its own checks and
                // reset and skips the player checks below, because no track was loaded.
                Answer = true;
                EXPECT_TRUE(w.close());
                EXPECT_EQ(App->JinglePlayer(), nullptr); // stopped and freed by the close order
                EXPECT_TRUE(AudioEngine().InitializedDevices().empty());
                App.reset();
                continue;
            }
            EXPECT_EQ(deck->State(), c.setup == Paused ? dsPaused : dsPlaying);
            // A state of playing alone could hide a halted stream, so the position must also move
            // on during 300 ms.
            const auto before = deck->PositionMS();
            if (c.setup == Playing) {
                QTest::qWait(300);
                EXPECT_GT(deck->PositionMS(), before);
            }
            Answer = true;
            EXPECT_TRUE(w.close());
        }
        // The close order leaves every player empty and the audio engine down.
        EXPECT_TRUE(deck->IsEmpty());
        EXPECT_TRUE(AudioEngine().InitializedDevices().empty());
        App.reset();
    }
}

TEST_F(MainDecksTest, StoredPlayerRowHeightSizesAllThreePlayers)
{
    {
        TIniFile ini;
        // Stored before the window opens, since the row height is read at the start. Each player
        // then measures 400 - 8 = 392 px.
        ini.WriteInteger("Venster", "HoogteSpelers", 400);
        ini.SaveToFile(SettingsFile());
    }
    TfrmMain& w = OpenWindow(3);
    EXPECT_EQ(w.PlayerRowHeight(), 400);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(w.Deck(i)->height(), 400 - 8) << i; // 4 px margins around each player
}

TEST_F(MainDecksTest, StationDatabaseFillsTheListsAndADoubleClickLoadsAPlayer)
{
    VOPA_REQUIRE_PULSE();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Dir.filePath("Vopa-Audio.db").toUtf8().constData(), &db), SQLITE_OK);
        // One arg() call fills in the folder at all three places marked %1. The second track names
        // a file that does not exist, and its row is still expected in the list.
        const QString sql =
            QStringLiteral("CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, "
                           "file_name TEXT);"
                           "CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT);"
                           "INSERT INTO music_tracks VALUES ('m1', 'ABBA', 'Gold', '%1', 'tone.wav'),"
                           " ('m2', 'Queen', 'Rush', '%1', 'missing.mp3');"
                           "INSERT INTO jingles VALUES ('j1', 'Station ID', '%1', 'tone.wav');")
                .arg(Dir.path());
        char* err = nullptr;
        const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err);
        sqlite3_free(err);
        sqlite3_close(db);
        // Checked after the message and the handle have been released, because a failed assertion
        // leaves the test at once.
        ASSERT_EQ(rc, SQLITE_OK);
    }
    Settings().Database.Use = true;
    Settings().Database.Type = "SQLite";
    Settings().Database.Folder = Dir.path();
    TfrmMain& w = OpenWindow(2);
    // The lists are filled after the window has opened, so their contents can be read only once
    // this wait has succeeded.
    ASSERT_TRUE(test::WaitForStation(w));
    EXPECT_EQ(w.StatusPanels()->PanelText(0), QStringLiteral("  ●  VERBONDEN MET DATABANK"));
    EXPECT_EQ(w.StatusPanels()->PanelText(1), "  DATABASE:  SQLite");
    QTabWidget* tabs = w.LibraryTabs();
    EXPECT_EQ(tabs->currentWidget(), w.LibraryTab(TLibraryTab::Music));
    EXPECT_EQ(tabs->tabText(tabs->indexOf(w.LibraryTab(TLibraryTab::Music))), "   Muziek (2)   ");

    auto* music = w.findChild<QTableView*>("lvMusic");
    ASSERT_TRUE(music);
    ASSERT_EQ(music->model()->rowCount(), 2);
    // The row is searched by artist, so the test does not rely on the list's sort order; -1 means
    // not found.
    int row = -1;
    for (int r = 0; r < 2; ++r)
        if (music->model()->index(r, 0).data().toString() == "ABBA")
            row = r;
    ASSERT_GE(row, 0);
    music->selectRow(row);
    // visualRect() gives viewport coordinates, which is why the double click below goes to the
    // viewport and not to the table.
    const QRect cell = music->visualRect(music->model()->index(row, 2));
    // Set before the double click, because the dialog is opened and answered while the click is
    // being handled.
    DialogAnswer = 100; // the first free player
    QTest::mouseDClick(music->viewport(), Qt::LeftButton, {}, cell.center());
    // Loading goes on after the click returns, so the state is polled for up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Deck(0)->State() == dsReady; }, 5000));
    EXPECT_EQ(Dialogs, 1);
    // The title comes from the database row, which shows that the double-clicked row was loaded
    // and not the other one.
    EXPECT_EQ(w.Deck(0)->Item().Title, "Gold");
}
