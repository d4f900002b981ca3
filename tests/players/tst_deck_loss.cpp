// An output that goes away while a deck plays (its PulseAudio server stops, its JACK server
// stops, its sink is unplugged): the deck stops cleanly at its cue point, jingle slots are
// freed, a new Play fails without changing the state, nothing crashes. Servers that are stopped
// are private ones of the test, so the shared test servers stay up.
#include "AudioCapture.h"
#include "PrivateJack.h"
#include "PrivatePulse.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "players/uDeckPlayer.h"
#include "players/uJinglePlayer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using namespace vopa;
using namespace vopa::audio;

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

namespace {

// A second output in the shared test server, taken away ("unplugged") while something plays
// on it. Unloaded at the end whatever happened.
class UnpluggableSink
{
public:
    ~UnpluggableSink() { unplug(); }
    bool plug()
    {
        QByteArray out;
        if (test::runProgram(QStringLiteral("pactl"),
                             {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                              QStringLiteral("sink_name=vopa_unplug"),
                              QStringLiteral("sink_properties=device.description=Unplug_Output")},
                             &out, 10000) != 0)
            return false;
        module_ = QString::fromUtf8(out).trimmed();
        return !module_.isEmpty();
    }
    void unplug()
    {
        if (!module_.isEmpty())
            test::runProgram(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module_}, nullptr,
                             10000);
        module_.clear();
    }

private:
    QString module_;
};

// Ticks a deck and a jingle player like the main window's playback timer until `done` or
// `limitMs`; returns the milliseconds it took.
template <class Done> qint64 TickUntil(TDeckPlayer& deck, TJinglePlayer* jingles, Done done, qint64 limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs) {
        deck.UpdatePlayback(true);
        if (jingles)
            jingles->Update();
        QThread::msleep(40);
    }
    return t.elapsed();
}

} // namespace

TEST(DeckOutputLoss, AStoppedJackServerStopsTheDeckAndFreesTheJingleSlots)
{
    VOPA_REQUIRE_JACK(); // same tools as the shared server; also keeps sound tests apart
    test::PrivateJack server;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(test::makeTone(file, 440, 20.0));

    TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    settings.Audio.Api = QStringLiteral("ASIO");
    auto owned = std::make_unique<TAudioEngine>();
    TAudioEngine& engine = *owned;
    ASSERT_TRUE(engine.Start(settings)) << engine.LastError().toStdString();
    ASSERT_TRUE(engine.UsesJack()) << engine.LastError().toStdString();
    InstallAudioEngine(std::move(owned));

    TMediaItem item;
    item.Title = QStringLiteral("Tone");
    item.FileName = file;
    item.Bpm = 100;
    TDeckPlayer deck;
    ASSERT_TRUE(deck.LoadItem(item)) << deck.InfoText().toStdString();
    ASSERT_TRUE(deck.Play());
    TJinglePlayer jingles(&engine);
    QString error;
    jingles.SetLoop(0, true); // a looping slot must not go round forever on a dead output
    ASSERT_TRUE(jingles.Start(0, item, error)) << error.toStdString();
    ASSERT_TRUE(jingles.Start(1, item, error)) << error.toStdString();
    // A source of the test's own on the jingle output, to read what the layer says after the
    // loss (the players free or detach theirs).
    const HSTREAM probe = BASS_StreamCreateFile(file, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(probe, 0u);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(engine.MixerOf(3), probe, 0));
    TickUntil(
        deck, &jingles, [&] { return deck.LastPositionMS() >= 300; }, 3000);
    ASSERT_EQ(deck.State(), dsPlaying);
    ASSERT_TRUE(jingles.IsPlaying(0) && jingles.IsPlaying(1));
    EXPECT_EQ(BASS_Mixer_ChannelIsActive(probe), BASS_ACTIVE_PLAYING);
    EXPECT_EQ(engine.LostOutputs(), (std::array<bool, 4>{}));

    QElapsedTimer sinceStop;
    sinceStop.start();
    server.stop();
    TickUntil(
        deck, &jingles, [&] { return !deck.IsPlaying() && !jingles.AnyPlaying(); }, 5000);
    EXPECT_LT(sinceStop.elapsed(), 1000);
    EXPECT_EQ(deck.State(), dsReady);
    EXPECT_FALSE(jingles.AnyPlaying());
    // The layer says why: the output went away and must be opened again.
    EXPECT_EQ(BASS_Mixer_ChannelIsActive(probe), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_REINIT);
    BASS_StreamFree(probe);
    EXPECT_EQ(engine.LostOutputs(), (std::array<bool, 4>{true, true, true, true}));
    ASSERT_TRUE(BASS_ASIO_SetDevice(0));
    EXPECT_FALSE(BASS_ASIO_IsStarted());
    EXPECT_EQ(BASS_ASIO_ErrorGetCode(), BASS_ERROR_REINIT);
    EXPECT_FALSE(deck.Play());
    EXPECT_EQ(deck.State(), dsReady);
    EXPECT_FALSE(jingles.Start(2, item, error));
    EXPECT_TRUE(error.contains(QString::number(BASS_ERROR_REINIT))) << error.toStdString();

    // With the server back, restarting the engine makes everything play again.
    deck.Clear();
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    ASSERT_TRUE(engine.Start(settings)) << engine.LastError().toStdString();
    ASSERT_TRUE(engine.UsesJack()) << engine.LastError().toStdString();
    EXPECT_EQ(engine.LostOutputs(), (std::array<bool, 4>{}));
    ASSERT_TRUE(deck.LoadItem(item)) << deck.InfoText().toStdString();
    ASSERT_TRUE(deck.Play());
    TickUntil(
        deck, nullptr, [&] { return deck.LastPositionMS() >= 300; }, 3000);
    EXPECT_EQ(deck.State(), dsPlaying);
    EXPECT_GE(deck.LastPositionMS(), 300);
    ASSERT_TRUE(jingles.Start(0, item, error)) << error.toStdString();
    deck.Clear();
    jingles.StopAll();
    InstallAudioEngine(nullptr);
}

TEST(DeckOutputLoss, AnUnpluggedOutputStopsTheDeckAndNothingOfItReachesAnotherOutput)
{
    VOPA_REQUIRE_PULSE();
    UnpluggableSink sink;
    ASSERT_TRUE(sink.plug());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(test::makeTone(file, 1000, 20.0, 0.5));

    TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    settings.Audio.Api = QStringLiteral("WASAPI");
    settings.Audio.Out[0] = QStringLiteral("Unplug_Output");
    settings.Audio.OutId[0] = QStringLiteral("vopa_unplug");
    auto owned = std::make_unique<TAudioEngine>();
    TAudioEngine& engine = *owned;
    // The server may list a new sink a moment after it was loaded.
    QElapsedTimer t;
    t.start();
    while (!(engine.Start(settings) && engine.OutputOf(0).ID == QStringLiteral("vopa_unplug")) &&
           t.elapsed() < 5000)
        QThread::msleep(100);
    ASSERT_EQ(engine.OutputOf(0).ID, QStringLiteral("vopa_unplug")) << engine.LastError().toStdString();
    ASSERT_NE(engine.OutputOf(3).ID, QStringLiteral("vopa_unplug"));
    InstallAudioEngine(std::move(owned));

    test::PulseCapture capture; // the test sink: the default output, where a moved stream would land
    ASSERT_TRUE(capture.start());
    TDeckPlayer deck;
    TMediaItem item;
    item.Title = QStringLiteral("Tone");
    item.FileName = file;
    item.Bpm = 100;
    ASSERT_TRUE(deck.LoadItem(item)) << deck.InfoText().toStdString();
    ASSERT_TRUE(deck.Play());
    TickUntil(
        deck, nullptr, [&] { return deck.LastPositionMS() >= 500; }, 3000);
    ASSERT_EQ(deck.State(), dsPlaying);

    sink.unplug();
    TickUntil(
        deck, nullptr, [&] { return !deck.IsPlaying(); }, 5000);
    EXPECT_EQ(deck.State(), dsReady);
    EXPECT_EQ(BASS_ChannelIsActive(deck.Stream()), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_REINIT);
    const std::array<bool, 4> lost = engine.LostOutputs();
    EXPECT_TRUE(lost[0]);
    EXPECT_FALSE(lost[3]); // the jingle palette follows the default output, which is still there
    QThread::msleep(1000); // a moved stream would be heard by now
    const test::Signal heard = capture.stop();
    ASSERT_GT(heard.frames(), 48000);
    EXPECT_LT(test::peakOf(heard.samples), 0.01);
    deck.Clear();
    InstallAudioEngine(nullptr);
}
