// The real main window (offscreen) on a station kept on a database server: the demo station copied
// in as vopa-tool db-copy does, the window lists what the file lists, a track loads into player 1
// and the test sink hears it, a pad plays. And the server going away during the show: the lists
// and pads stay usable, the status bar says so, and a reload after the server came back connects
// again. For PostgreSQL and MariaDB; needs the servers of scripts/test-services.sh.

#include "AudioCapture.h"
#include "DemoStation.h"
#include "MainTestSupport.h"
#include "SqlServers.h"
#include "TcpRelay.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "library/uStationLoad.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uLibraryView.h"
#include "mainwindow/uMain.h"
#include "mainwindow/uPalette.h"
#include "players/uDeck.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

class ServerEndToEnd : public MainWindowTest, public ::testing::WithParamInterface<TServerKind>
{
protected:
    ServerEndToEnd() : MainWindowTest(true) {}

    // The program's settings for a server station reached through APort.
    void UseServer(const TScratchDatabase& AScratch, int APort)
    {
        const TDatabaseSettings db = AScratch.ReaderSettings();
        Settings().Database.Use = true;
        Settings().Database.Type = db.Type;
        Settings().Database.Host = db.Host;
        Settings().Database.Port = APort;
        Settings().Database.Name = db.Name;
        Settings().Database.User = db.User;
        Settings().Database.Password = db.Password;
        Settings().Database.CaFile = db.CaFile;
        Settings().Audio.Api = QStringLiteral("WASAPI");
        Settings().Layout.DeckCount = 2;
    }

    // Pad 1 of the palette shown sounds on the test sink.
    void ExpectPad1Sounds(TfrmMain& w)
    {
        TJinglePad* pad1 = w.PaletteTab()->Pad(0);
        ASSERT_TRUE(pad1->Info().HasJingle);
        PulseCapture capture;
        ASSERT_TRUE(capture.start());
        QTest::mouseClick(pad1, Qt::LeftButton, Qt::NoModifier,
                          QPoint(pad1->width() / 4, pad1->height() / 4));
        ASSERT_TRUE(QTest::qWaitFor([&] { return App->JinglePlayer()->IsPlaying(0); }, 5000))
            << w.StatusMessage().toStdString();
        QTest::qWait(1000);
        EXPECT_GT(peakOf(capture.stop().samples), 0.02) << "the test sink heard no pad";
        QTest::mouseClick(w.PaletteTab()->StopAllButton(), Qt::LeftButton);
    }
};

TEST_P(ServerEndToEnd, TheDemoStationOnTheServerListsPlaysATrackAndAPad)
{
    VOPA_REQUIRE_PULSE();
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    const QString station = demoStation();
    ASSERT_FALSE(station.isEmpty()) << "make-demo-station did not produce the demo station";
    TScratchDatabase scratch(server);
    scratch.Fill(QDir(station).filePath(QStringLiteral("Vopa-Audio.db")));
    UseServer(scratch, scratch.ReaderSettings().Port);

    TfrmMain& w = ShowRealWindow();
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
    TLibraryView* library = w.Library();
    ASSERT_TRUE(library->DbOK()) << library->MusicStatus()->text().toStdString();
    // The window lists what it lists from the file.
    TDatabaseSettings file;
    file.Folder = station;
    const TStationLoad fromFile = LoadStation(file, {}, TJobCancel());
    ASSERT_EQ(fromFile.Outcome, TStationLoad::TOutcome::Loaded) << fromFile.Error.toStdString();
    EXPECT_EQ(library->MusicList()->model()->rowCount(), int(fromFile.Lists.MusicVisible().size()));
    EXPECT_EQ(library->JingleList()->model()->rowCount(), int(fromFile.Lists.JinglesVisible().size()));
    EXPECT_EQ(w.DataSource()->PaletteBox()->count(), 4);

    // A track into player 1 with Enter, played with F1: heard.
    library->MusicList()->setFocus();
    library->MusicList()->selectRow(0);
    const TMusicTrack first = *library->Lists().MusicAtRow(0);
    EnterAndPickPlayer(library->MusicList());
    ASSERT_EQ(w.Deck(0)->Item().UID, first.Item.UID) << w.StatusMessage().toStdString();
    PulseCapture capture;
    ASSERT_TRUE(capture.start());
    QTest::keyClick(library->MusicList(), Qt::Key_F1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Deck(0)->State() == dsPlaying; }, 5000));
    QTest::qWait(1500);
    EXPECT_GT(peakOf(capture.stop().samples), 0.05) << "the test sink heard no track";
    QTest::keyClick(library->MusicList(), Qt::Key_F3);

    ASSERT_TRUE(WaitForStation(w));
    ExpectPad1Sounds(w);
}

TEST_P(ServerEndToEnd, AServerGoneDuringTheShowKeepsListsAndPadsAndAReloadConnectsAgain)
{
    VOPA_REQUIRE_PULSE();
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    const QString station = demoStation();
    ASSERT_FALSE(station.isEmpty()) << "make-demo-station did not produce the demo station";
    TScratchDatabase scratch(server);
    scratch.Fill(QDir(station).filePath(QStringLiteral("Vopa-Audio.db")));
    TTcpRelay relay(server.Port);
    ASSERT_TRUE(relay.Start());
    UseServer(scratch, relay.Port());

    TfrmMain& w = ShowRealWindow();
    TLibraryView* library = w.Library();
    ASSERT_TRUE(library->DbOK()) << library->MusicStatus()->text().toStdString();
    ASSERT_TRUE(WaitForStation(w));
    const int rows = library->MusicList()->model()->rowCount();
    ASSERT_GT(rows, 100);

    // The server goes; the presenter presses Vernieuw.
    relay.Stop();
    QTest::mouseClick(w.DataSource()->RefreshButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitForStation(w));
    EXPECT_FALSE(library->DbOK());
    EXPECT_TRUE(library->ServerLost());
    EXPECT_TRUE(w.StatusMessage().contains(ServerLostText().trimmed())) << w.StatusMessage().toStdString();
    EXPECT_FALSE(w.StatusMessage().contains(Settings().Database.Password));
    // What was loaded stays: the list, and a track and a pad still play.
    EXPECT_EQ(library->MusicList()->model()->rowCount(), rows);
    library->MusicList()->setFocus();
    library->MusicList()->selectRow(1);
    const TMusicTrack second = *library->Lists().MusicAtRow(1);
    EnterAndPickPlayer(library->MusicList());
    EXPECT_EQ(w.Deck(0)->Item().UID, second.Item.UID) << w.StatusMessage().toStdString();
    ExpectPad1Sounds(w);

    // The server is back: the next reload connects again.
    ASSERT_TRUE(relay.Start());
    QTest::mouseClick(w.DataSource()->RefreshButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitForStation(w));
    EXPECT_TRUE(library->DbOK()) << library->MusicStatus()->text().toStdString();
    EXPECT_FALSE(library->ServerLost());
    EXPECT_EQ(library->MusicList()->model()->rowCount(), rows);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerEndToEnd,
                         ::testing::Values(TServerKind::PostgreSQL, TServerKind::MariaDB),
                         [](const auto& info) {
                             return std::string(info.param == TServerKind::PostgreSQL ? "PostgreSQL"
                                                                                      : "MariaDB");
                         });

} // namespace
