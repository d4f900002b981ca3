// The studio server working the real players of the main window over the link: what it starts
// is heard on the test sink, what it may not start stays silent.
#include "../link/LinkTestServer.h"
#include "AudioCapture.h"
#include "MainTestSupport.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "mainwindow/uLinkHandling.h"
#include "players/uDeck.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

class MainLinkTest : public MainWindowTest
{
protected:
    MainLinkTest() : MainWindowTest(true) {}

    void SetUp() override
    {
        MainWindowTest::SetUp();
        Tone = Dir.filePath("tone.wav");
        ASSERT_TRUE(makeTone(Tone, 440, 20, 0.3));
        Settings().Link.Use = true;
        Settings().Link.Host = QStringLiteral("127.0.0.1");
        Settings().Link.Port = Server.port();
        Settings().General.Standalone = false;
    }

    TMediaItem Item() const
    {
        TMediaItem item;
        item.Title = QStringLiteral("Tone");
        item.Artist = QStringLiteral("Test");
        item.FileName = Tone;
        item.DurationMs = 20000;
        return item;
    }

    // The window with two players, connected to the server; every message it handles is noted.
    TfrmMain& OpenConnected()
    {
        Settings().Layout.DeckCount = 2;
        TfrmMain& w = MakeWindow();
        w.resize(1600, 940);
        w.show();
        TVopaIOLink* link = App->LinkHandling()->Link();
        auto inner = link->OnMessage;
        link->OnMessage = [this, inner](TVopaIOLink& l, const TVopaMessage& m) {
            inner(l, m);
            Seen << BuildLine(m.Command, m.Args);
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return link->Connected() && Seen.contains("WELCOME 3"); }, 5000));
        return w;
    }

    // Sends a line and waits until the window has handled it (a MARK after it comes back).
    bool Send(const QByteArray& line)
    {
        const auto marks = Seen.count("MARK");
        Server.sendAll(line + "\nMARK\n");
        return QTest::qWaitFor([&] { return Seen.count("MARK") > marks; }, 5000);
    }

    // The peak the test sink hears over the next `ms`, while the window's timers run.
    double Heard(int ms)
    {
        PulseCapture capture;
        if (!capture.start())
            return -1;
        QTest::qWait(ms);
        return peakOf(capture.stop().samples);
    }

    LinkTestServer Server;
    QString Tone;
    QStringList Seen;
};

TEST_F(MainLinkTest, DeckPlayIsHeardOnlyWhenHardwareControlIsAllowed)
{
    VOPA_REQUIRE_PULSE();
    Settings().Link.AllowHardware = false;
    TfrmMain& w = OpenConnected();
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
    ASSERT_TRUE(LoadAndWait(w.Deck(1), Item()));

    ASSERT_TRUE(Send("DECK 2 PLAY"));
    EXPECT_EQ(w.Deck(1)->State(), dsReady);
    EXPECT_LT(Heard(600), 0.01) << "a remote PLAY was played without hardware control allowed";

    Settings().Link.AllowHardware = true;
    ASSERT_TRUE(Send("DECK 2 play"));
    EXPECT_EQ(w.Deck(1)->State(), dsPlaying);
    EXPECT_EQ(w.Deck(0)->State(), dsEmpty);
    EXPECT_GT(Heard(1000), 0.05) << "the test sink heard nothing";
    ASSERT_TRUE(Send("DECK 2 STOP"));
    EXPECT_EQ(w.Deck(1)->State(), dsReady);
}

TEST_F(MainLinkTest, PauseOnlyWhilePlayingAndPlayResumesAPausedPlayer)
{
    VOPA_REQUIRE_PULSE();
    Settings().Link.AllowHardware = true;
    TfrmMain& w = OpenConnected();
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
    TfraDeck* deck = w.Deck(0);
    ASSERT_TRUE(LoadAndWait(deck, Item()));

    ASSERT_TRUE(Send("DECK 1 PAUSE")); // stopped: nothing
    EXPECT_EQ(deck->State(), dsReady);
    ASSERT_TRUE(Send("DECK 1 PLAY"));
    ASSERT_EQ(deck->State(), dsPlaying);
    QTest::qWait(600);
    ASSERT_TRUE(Send("DECK 1 PAUSE"));
    ASSERT_EQ(deck->State(), dsPaused);
    const auto pausedAt = deck->PositionMS();
    EXPECT_GT(pausedAt, 300);
    QTest::qWait(300); // what was already on its way to the sink
    EXPECT_LT(Heard(500), 0.01) << "a paused player is still heard";

    // PLAY on the paused player resumes it where it was, and it is heard again.
    ASSERT_TRUE(Send("DECK 1 PLAY"));
    EXPECT_EQ(deck->State(), dsPlaying);
    EXPECT_GT(Heard(800), 0.05) << "the resumed player is not heard";
    const auto now = deck->PositionMS();
    EXPECT_GT(now, pausedAt);
    EXPECT_LT(now, pausedAt + 5000); // resumed, not started over or run on

    // Players beyond the ones shown are not worked; player 3 is hidden with two players.
    ASSERT_TRUE(Send("DECK 1 STOP\nDECK 3 PLAY\nDECK 0 PLAY"));
    EXPECT_EQ(deck->State(), dsReady);
    EXPECT_EQ(w.Deck(1)->State(), dsEmpty);
    EXPECT_EQ(w.Deck(2)->State(), dsEmpty);
    QTest::qWait(300);
    EXPECT_LT(Heard(500), 0.01);
}
