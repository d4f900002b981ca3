// An output that goes away while a deck plays (its PulseAudio server stops): the deck stops
// cleanly at its cue point, a new Play fails without changing the state, nothing crashes. Uses a
// private PulseAudio server of its own, so the shared test server stays up.
#include "PrivatePulse.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "players/uDeckPlayer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using namespace vopa;

using vopa::test::PrivatePulse;

TEST(DeckOutputLoss, ThePlayingDeckStopsCleanlyWhenItsOutputGoes)
{
    VOPA_REQUIRE_PULSE(); // same tools as the shared server; also keeps sound tests apart
    PrivatePulse server;
    ASSERT_TRUE(server.start());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(test::makeTone(file, 440, 20.0));

    TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    auto engine = std::make_unique<TAudioEngine>();
    ASSERT_TRUE(engine->Start(settings)) << engine->LastError().toStdString();
    ASSERT_EQ(engine->OutputOf(0).Caption.isEmpty(), false);
    InstallAudioEngine(std::move(engine));

    TDeckPlayer deck;
    std::vector<TDeckState> states;
    deck.OnStateChange = [&](TDeckPlayer& d) { states.push_back(d.State()); };
    TMediaItem item;
    item.Title = QStringLiteral("Tone");
    item.FileName = file;
    item.CueInMs = 2000;
    item.Bpm = 100;
    ASSERT_TRUE(deck.LoadItem(item)) << deck.InfoText().toStdString();
    ASSERT_TRUE(deck.Play());
    QElapsedTimer t;
    t.start();
    while (deck.LastPositionMS() < 2300 && t.elapsed() < 3000) {
        deck.UpdatePlayback(true);
        QThread::msleep(40);
    }
    ASSERT_EQ(deck.State(), dsPlaying);

    server.stop();
    t.restart();
    while (deck.State() == dsPlaying && t.elapsed() < 5000) {
        deck.UpdatePlayback(true);
        QThread::msleep(40);
    }
    EXPECT_EQ(deck.State(), dsReady);
    EXPECT_EQ(deck.LastPositionMS(), 2000);
    EXPECT_EQ(deck.MeterLeft(), 0);
    EXPECT_FALSE(deck.Play());
    EXPECT_EQ(deck.State(), dsReady);
    EXPECT_EQ(states, (std::vector<TDeckState>{dsEmpty, dsReady, dsPlaying, dsReady}));
    // Loading again does not crash either way; the player is empty or ready afterwards.
    const bool loaded = deck.LoadItem(item);
    EXPECT_EQ(deck.State(), loaded ? dsReady : dsEmpty);
    deck.Clear();
    InstallAudioEngine(nullptr);
}
