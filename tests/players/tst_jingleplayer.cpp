// The jingle player against the real test outputs: the PulseAudio null sink (shared-mode path)
// and the JACK dummy server with the jingle output's mixer ("ASIO" path). What the slots play is
// captured and measured, not only their state.
#include "AudioCapture.h"
#include "LanguageGuard.h"
#include "TestSupport.h"
#include "audio/AudioTesting.h"
#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "players/uJinglePlayer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

using namespace vopa;
using namespace vopa::audio;

using vopa::test::LanguageGuard;

namespace {

TMediaItem Jingle(const QString& file, std::int64_t cueIn = 0, std::int64_t cueOut = 0)
{
    TMediaItem item;
    item.Kind = mkJingle;
    item.Title = QStringLiteral("Jingle");
    item.FileName = file;
    item.CueInMs = cueIn;
    item.CueOutMs = cueOut;
    return item;
}

// Amplitude of the sine of frequency f in x[0..n) (Goertzel).
double ToneAmplitude(const float* x, size_t n, double f, int rate)
{
    const double w = 2.0 * M_PI * f / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double re = s1 - s2 * std::cos(w);
    const double im = s2 * std::sin(w);
    return 2.0 * std::sqrt(re * re + im * im) / double(n);
}

constexpr int kBlockMs = 20;

// Per 20 ms block: whether the tone of frequency f sounds (amplitude above `threshold`).
std::vector<bool> ToneBlocks(const std::vector<float>& x, int rate, double f, double threshold = 0.08)
{
    const size_t block = size_t(rate) * kBlockMs / 1000;
    std::vector<bool> on;
    for (size_t at = 0; at + block <= x.size(); at += block)
        on.push_back(ToneAmplitude(x.data() + at, block, f, rate) > threshold);
    return on;
}

int FirstOn(const std::vector<bool>& on)
{
    for (size_t i = 0; i < on.size(); ++i)
        if (on[i])
            return int(i);
    return -1;
}

int LastOn(const std::vector<bool>& on)
{
    for (size_t i = on.size(); i-- > 0;)
        if (on[i])
            return int(i);
    return -1;
}

int CountOn(const std::vector<bool>& on, int from = 0, int to = std::numeric_limits<int>::max())
{
    int n = 0;
    for (int i = std::max(from, 0); i < int(on.size()) && i <= to; ++i)
        n += on[size_t(i)] ? 1 : 0;
    return n;
}

enum class Mode
{
    Pulse,
    Jack
};

std::string ModeName(const ::testing::TestParamInfo<Mode>& info)
{
    return info.param == Mode::Pulse ? "PulseAudio" : "Jack";
}

// The left channel of the jingle output as it reached the test sink or the JACK port.
class Capture
{
public:
    explicit Capture(Mode mode) : FMode(mode) {}

    bool Start()
    {
        if (FMode == Mode::Pulse)
            return FPulse.start();
        FJack = std::make_unique<test::JackCapture>(8);
        if (!FJack->open())
            return false;
        FJack->followPlaybackPorts();
        return true;
    }

    std::vector<float> Stop()
    {
        if (FMode == Mode::Pulse)
            return FPulse.stop().channel(0);
        auto ports = FJack->take();
        Rate = FJack->rate();
        return ports.size() > 2 ? ports[2] : std::vector<float>{};
    }

    int Rate = 48000;

private:
    Mode FMode;
    test::PulseCapture FPulse;
    std::unique_ptr<test::JackCapture> FJack;
};

// The main window's playback tick, run faster here so that loop overshoot stays small.
void Tick(TJinglePlayer& player, int ms, int tickMs = 10)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QThread::msleep(static_cast<unsigned long>(tickMs));
        player.Update();
    }
}

class JingleSound : public ::testing::TestWithParam<Mode>
{
protected:
    void SetUp() override
    {
        settings = std::make_unique<TSettings>(dir.filePath(QStringLiteral("settings.ini")));
        if (GetParam() == Mode::Pulse) {
            VOPA_REQUIRE_PULSE();
            settings->Audio.Api = QStringLiteral("WASAPI");
            settings->Audio.Out[3] = QLatin1String(test::kTestSinkDescription);
            settings->Audio.OutId[3] = QLatin1String(test::kTestSink);
        } else {
            VOPA_REQUIRE_JACK();
            // A loaded machine can refuse a JACK client for a moment; ask again before giving up.
            TAudioOutputs outputs = TAudioEngine::JackOutputs();
            for (int attempt = 0; attempt < 10 && outputs.size() < 2; ++attempt) {
                QThread::msleep(200);
                outputs = TAudioEngine::JackOutputs();
            }
            ASSERT_GE(outputs.size(), 2);
            // The jingles on channels 3/4; the players on the first pair.
            settings->Audio.Api = QStringLiteral("ASIO");
            settings->Audio.Out[3] = outputs[1].Value;
            settings->Audio.OutId[3] = outputs[1].ID;
        }
        engine = std::make_unique<TAudioEngine>();
        ASSERT_TRUE(engine->Start(*settings)) << engine->LastError().toStdString();
        ASSERT_EQ(engine->UsesJack(), GetParam() == Mode::Jack);
        if (GetParam() == Mode::Jack) {
            ASSERT_NE(engine->MixerOf(TJinglePlayer::kOutput), engine->MixerOf(0));
        }
        player = std::make_unique<TJinglePlayer>(engine.get());
    }

    void TearDown() override
    {
        player.reset();
        engine.reset();
    }

    QString Tone(const QString& name, double hz, double seconds, double amplitude = 0.3)
    {
        const QString f = dir.filePath(name);
        if (!QFile::exists(f)) {
            EXPECT_TRUE(test::makeTone(f, hz, seconds, amplitude, 44100, 2));
        }
        return f;
    }

    QTemporaryDir dir;
    std::unique_ptr<TSettings> settings;
    std::unique_ptr<TAudioEngine> engine;
    std::unique_ptr<TJinglePlayer> player;
};

} // namespace

TEST_P(JingleSound, TwoJinglesStartedApartBothSoundAndStoppingOneLeavesTheOther)
{
    const QString a = Tone(QStringLiteral("a440.wav"), 440, 3.0);
    const QString b = Tone(QStringLiteral("b1000.flac"), 1000, 3.0);
    Capture cap(GetParam());
    ASSERT_TRUE(cap.Start());

    QString error;
    QElapsedTimer t;
    ASSERT_TRUE(player->Start(0, Jingle(a), error)) << error.toStdString();
    t.start();
    Tick(*player, 100);
    // The second sounds once its Start returns (a slow build spends a while in it).
    const qint64 beforeStart = t.elapsed();
    ASSERT_TRUE(player->Start(1, Jingle(b), error)) << error.toStdString();
    const qint64 afterStart = t.elapsed();
    Tick(*player, 700);
    EXPECT_TRUE(player->IsPlaying(0));
    EXPECT_TRUE(player->IsPlaying(1));
    EXPECT_TRUE(player->AnyPlaying());
    player->Stop(0);
    const qint64 stopAt = t.elapsed();
    EXPECT_FALSE(player->IsPlaying(0));
    EXPECT_TRUE(player->IsPlaying(1));
    Tick(*player, 700);
    EXPECT_TRUE(player->IsPlaying(1)) << "the other jingle must go on";
    player->Stop(1);
    const qint64 stopBAt = t.elapsed();
    EXPECT_FALSE(player->AnyPlaying());
    Tick(*player, 250);
    const std::vector<float> x = cap.Stop();

    const std::vector<bool> onA = ToneBlocks(x, cap.Rate, 440);
    const std::vector<bool> onB = ToneBlocks(x, cap.Rate, 1000);
    const int firstA = FirstOn(onA), lastA = LastOn(onA), firstB = FirstOn(onB), lastB = LastOn(onB);
    ASSERT_GE(firstA, 0) << "the first jingle was not heard";
    ASSERT_GE(firstB, 0) << "the second jingle was not heard";
    // The second began about 100 ms after the first, and both sounded together until the stop.
    EXPECT_GE((firstB - firstA) * kBlockMs, beforeStart - 45);
    EXPECT_LE((firstB - firstA) * kBlockMs, afterStart + 45);
    EXPECT_NEAR((lastA - firstA) * kBlockMs, double(stopAt), 60.0);
    EXPECT_GE(CountOn(onA, firstA + 1, lastA - 1), lastA - firstA - 1) << "gaps in the first jingle";
    EXPECT_GE(CountOn(onB, firstB + 1, lastB - 1), lastB - firstB - 1) << "gaps in the second jingle";
    // After the stop of the first, the second alone, to its own stop.
    EXPECT_EQ(CountOn(onA, lastA + 1), 0);
    EXPECT_NEAR((lastB - lastA) * kBlockMs, double(stopBAt - stopAt), 60.0);
}

TEST_P(JingleSound, CuePointsBoundWhatIsPlayed)
{
    const QString f = Tone(QStringLiteral("one.wav"), 1000, 1.0);
    struct Case
    {
        std::int64_t cueIn, cueOut;
        double soundMs; // how long it should sound
    };
    // CueOutMs 0 plays to the end; a cue-out at or before the cue-in is ignored.
    const Case cases[] = {{0, 0, 1000}, {300, 0, 700}, {200, 600, 400}, {900, 400, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cue-in " << c.cueIn << " cue-out " << c.cueOut);
        Capture cap(GetParam());
        ASSERT_TRUE(cap.Start());
        QString error;
        ASSERT_TRUE(player->Start(4, Jingle(f, c.cueIn, c.cueOut), error)) << error.toStdString();
        QElapsedTimer t;
        t.start();
        // The overshoot past the end point is at most the longest wait between two ticks.
        qint64 lastTick = 0, longestTick = 0;
        while (player->IsPlaying(4) && t.elapsed() < 3000) {
            QThread::msleep(10);
            player->Update();
            longestTick = std::max(longestTick, t.elapsed() - lastTick);
            lastTick = t.elapsed();
        }
        EXPECT_FALSE(player->IsPlaying(4)) << "the slot ends by itself";
        Tick(*player, 150);
        const std::vector<float> x = cap.Stop();
        const auto [first, last] = test::activeSpan(x, 0.05f);
        ASSERT_GE(first, 0);
        const double ms = double(last - first + 1) * 1000.0 / cap.Rate;
        // At most one tick past the end point, plus the layer's position granularity.
        EXPECT_GE(ms, c.soundMs - 25.0);
        EXPECT_LE(ms, c.soundMs + double(longestTick) + 35.0);
    }
}

TEST_P(JingleSound, TheCueOutCutsOnItsFrameHoweverLateTheUpdateComes)
{
    // One tone up to the cue-out at 0.5 s, another after it: the update that finds the end comes
    // 300 ms late, and nothing of the second tone is heard (in 5 ms blocks, a hair of it shows).
    const QString f = dir.filePath(QStringLiteral("two-tones.wav"));
    ASSERT_TRUE(test::makeAudio(
        f,
        QStringLiteral(
            "aevalsrc=if(lt(t\\,0.5)\\,0.3*sin(2*PI*440*t)\\,0.3*sin(2*PI*2500*t)):s=44100:d=1.2:c=stereo")));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Capture cap(GetParam());
        ASSERT_TRUE(cap.Start());
        QString error;
        ASSERT_TRUE(player->Start(5, Jingle(f, 100, 500), error)) << error.toStdString();
        QThread::msleep(700);
        player->Update();
        EXPECT_FALSE(player->IsPlaying(5)) << "the slot ends by itself";
        Tick(*player, 150);
        const std::vector<float> x = cap.Stop();
        const size_t block = size_t(cap.Rate) / 200;
        double worstB = 0;
        int blocksA = 0;
        for (size_t at = 0; at + block <= x.size(); at += block / 2) {
            worstB = std::max(worstB, ToneAmplitude(x.data() + at, block, 2500, cap.Rate));
            blocksA += ToneAmplitude(x.data() + at, block, 440, cap.Rate) > 0.1 ? 1 : 0;
        }
        EXPECT_LT(worstB, 0.03) << "the tone after the cue-out was heard";
        EXPECT_GE(blocksA * 2.5, 350.0) << "the jingle up to its cue-out was not heard";
    }
}

TEST_P(JingleSound, ACueInAtTheEndStartsAndEndsAtTheNextUpdate)
{
    const QString f = Tone(QStringLiteral("short.wav"), 1000, 0.5);
    QString error;
    ASSERT_TRUE(player->Start(2, Jingle(f, 5000, 0), error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(player->IsPlaying(2));
    EXPECT_EQ(player->Slot(2).StartMs, 500);
    EXPECT_EQ(player->Slot(2).EndMs, 500);
    player->Update();
    EXPECT_FALSE(player->IsPlaying(2));
}

TEST_P(JingleSound, LoopSetWhilePlayingRepeatsFromTheCueInAndClearedLetsItEnd)
{
    // 0.4 s each of 500, 1000 and 2000 Hz; the jingle is the 1000 Hz stretch.
    const QString f = dir.filePath(QStringLiteral("three.wav"));
    ASSERT_TRUE(test::makeAudio(
        f,
        QStringLiteral(
            "aevalsrc=0.3*sin(2*PI*(if(lt(t\\,0.4)\\,500\\,if(lt(t\\,0.8)\\,1000\\,2000)))*t):s=44100:d=1.2"),
        {QStringLiteral("-ac"), QStringLiteral("2")}));
    Capture cap(GetParam());
    ASSERT_TRUE(cap.Start());
    QString error;
    ASSERT_TRUE(player->Start(7, Jingle(f, 400, 800), error)) << error.toStdString();
    EXPECT_EQ(player->Slot(7).StartMs, 400);
    EXPECT_EQ(player->Slot(7).EndMs, 800);
    Tick(*player, 100);
    player->SetLoop(7, true);
    EXPECT_TRUE(player->GetLoop(7));

    // Three rounds and more: the progress falls back to the start each time.
    int wraps = 0;
    float lastProgress = 0;
    QElapsedTimer t;
    t.start();
    qint64 lastTick = 0, longestTick = 0;
    while (t.elapsed() < 1400) {
        QThread::msleep(10);
        player->Update();
        longestTick = std::max(longestTick, t.elapsed() - lastTick);
        lastTick = t.elapsed();
        std::int64_t remaining = 0;
        float progress = 0, level = 0;
        player->GetState(7, remaining, progress, level);
        if (progress + 0.3f < lastProgress)
            ++wraps;
        lastProgress = progress;
        EXPECT_LE(remaining, 400);
    }
    EXPECT_TRUE(player->IsPlaying(7));
    EXPECT_GE(wraps, 3);

    player->SetLoop(7, false);
    t.restart();
    lastTick = 0;
    while (player->IsPlaying(7) && t.elapsed() < 2000) {
        QThread::msleep(10);
        player->Update();
        longestTick = std::max(longestTick, t.elapsed() - lastTick);
        lastTick = t.elapsed();
    }
    EXPECT_FALSE(player->IsPlaying(7));
    EXPECT_LE(t.elapsed(), 400 + longestTick + 60) << "at most one more round";
    Tick(*player, 150);
    const std::vector<float> x = cap.Stop();

    const std::vector<bool> low = ToneBlocks(x, cap.Rate, 500);
    const std::vector<bool> mid = ToneBlocks(x, cap.Rate, 1000);
    const std::vector<bool> high = ToneBlocks(x, cap.Rate, 2000);
    EXPECT_EQ(CountOn(low), 0) << "a loop returns to the cue-in, never to the file's start";
    const int first = FirstOn(mid), last = LastOn(mid);
    ASSERT_GE(first, 0);
    EXPECT_GE((last - first) * kBlockMs, 1400);
    EXPECT_GE(CountOn(mid, first, last), (last - first + 1) * 9 / 10) << "the loop keeps sounding";
    // Past the cue-out only what one tick lets through, once per round.
    EXPECT_LE(CountOn(high), (wraps + 1) * (int(longestTick) / kBlockMs + 2));
}

TEST_P(JingleSound, LevelRemainingAndProgressOfAPlayingSlot)
{
    const QString f = Tone(QStringLiteral("half.wav"), 1000, 3.0, 0.5);
    QString error;
    ASSERT_TRUE(player->Start(14, Jingle(f, 500, 2500), error)) << error.toStdString();
    Tick(*player, 500);
    std::vector<float> levels;
    for (int i = 0; i < 10; ++i) {
        Tick(*player, 40);
        std::int64_t remaining = 0;
        float progress = 0, level = 0;
        player->GetState(14, remaining, progress, level);
        levels.push_back(level);
        EXPECT_GT(remaining, 0);
        EXPECT_LT(remaining, 2000 - 400);
        EXPECT_NEAR(progress, 1.0 - remaining / 2000.0, 0.01);
    }
    std::sort(levels.begin(), levels.end());
    // A peak of 0.5 is -6.02 dB on the 60 dB scale.
    EXPECT_NEAR(levels[levels.size() / 2], 0.8997, 0.01);

    // Volume reaches the playing slot at once: half the amplitude, 6 dB less.
    player->SetVolume(0.5f);
    Tick(*player, 200);
    std::int64_t remaining = 0;
    float progress = 0, level = 0;
    player->GetState(14, remaining, progress, level);
    EXPECT_NEAR(level, 0.7993, 0.015);

    // A start on a playing slot begins again at the cue-in.
    ASSERT_TRUE(player->Start(14, Jingle(f, 500, 2500), error));
    player->GetState(14, remaining, progress, level);
    EXPECT_GE(remaining, 1900);
    EXPECT_LT(progress, 0.05f);
}

TEST_P(JingleSound, StartFailuresLeaveTheSlotIdleWithTheirText)
{
    const QString missing = dir.filePath(QStringLiteral("gone.mp3"));
    struct Case
    {
        int language;
        const char* text;
    };
    const Case cases[] = {{0, "Bestand niet gevonden: "},
                          {1, "Fichier introuvable : "},
                          {2, "File not found: "},
                          {3, "Datei nicht gefunden: "}};
    for (const Case& c : cases) {
        const LanguageGuard language(c.language);
        QString error;
        EXPECT_FALSE(player->Start(3, Jingle(missing), error));
        EXPECT_EQ(error, QString::fromUtf8(c.text) + missing);
        EXPECT_FALSE(player->IsPlaying(3));
    }

    // Not audio: the layer's error number, in Dutch whatever the language.
    const QString junk = dir.filePath(QStringLiteral("notes.mp3"));
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("these are no sounds\n");
    }
    const LanguageGuard english(2);
    QString error;
    EXPECT_FALSE(player->Start(3, Jingle(junk), error));
    EXPECT_EQ(error, QStringLiteral("BASS-fout 41 bij ") + junk);
    EXPECT_FALSE(player->IsPlaying(3));

    // A failure stops what the slot played before.
    const QString f = Tone(QStringLiteral("ok.wav"), 1000, 2.0);
    ASSERT_TRUE(player->Start(3, Jingle(f), error));
    EXPECT_FALSE(player->Start(3, Jingle(missing), error));
    EXPECT_FALSE(player->IsPlaying(3));
}

TEST_P(JingleSound, StopAllAndTheDestructorFreeEveryStream)
{
    const QString f = Tone(QStringLiteral("many.wav"), 1000, 2.0, 0.05);
    QString error;
    for (int i : {0, 5, 14})
        ASSERT_TRUE(player->Start(i, Jingle(f), error)) << error.toStdString();
    player->SetLoop(5, true);
    const HSTREAM h5 = player->Slot(5).Stream;
    EXPECT_TRUE(player->AnyPlaying());
    player->StopAll();
    EXPECT_FALSE(player->AnyPlaying());
    EXPECT_EQ(BASS_ChannelIsActive(h5), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // The loop flag belongs to the slot: it survives the stop and the next start.
    EXPECT_TRUE(player->GetLoop(5));
    ASSERT_TRUE(player->Start(5, Jingle(f), error));
    EXPECT_TRUE(player->GetLoop(5));

    const HSTREAM last = player->Slot(5).Stream;
    player.reset();
    EXPECT_EQ(BASS_ChannelIsActive(last), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

// A palette's pads prepared off the main thread: the presses read nothing from the disk, a
// jingle that ended starts again from the same kept stream and is heard, a press while the
// streams are still being opened starts when they are there, a file that fails is known (with
// its reason) as soon as the result is in, and a newer palette drops the older one's result.
TEST_P(JingleSound, PreparedPadsStartWithoutTheDiskAndKnowTheirFailuresEarly)
{
    const QString a = Tone(QStringLiteral("prep-a.wav"), 440, 0.6);
    const QString b = Tone(QStringLiteral("prep-b.wav"), 1000, 3.0);
    const QString missing = dir.filePath(QStringLiteral("prep-gone.mp3"));
    std::array<std::optional<TMediaItem>, TJinglePlayer::kSlotCount> items;
    items[0] = Jingle(a);
    items[1] = Jingle(b);
    items[2] = Jingle(missing);
    // Reads on the main thread: the layer's own threads stream the audio while it plays.
    auto reads = std::make_shared<std::atomic<int>>(0);
    const std::thread::id mainThread = std::this_thread::get_id();
    vopa::audio::testing::setFileReadHook([reads, mainThread](const std::string&, std::int64_t, int) {
        if (std::this_thread::get_id() == mainThread)
            ++*reads;
    });
    int prepared = 0;
    player->OnPrepared = [&] { ++prepared; };

    // An older palette, replaced at once: only the newer result is taken.
    std::array<std::optional<TMediaItem>, TJinglePlayer::kSlotCount> older;
    older[0] = Jingle(b);
    player->Prepare(older);
    player->Prepare(items);
    EXPECT_TRUE(player->Preparing());
    QString error;
    // Pressed while its stream is being opened: remembered, no disk here.
    ASSERT_TRUE(player->Start(1, Jingle(b), error)) << error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player->Preparing(); }, 10000));
    QTest::qWait(100);
    EXPECT_EQ(prepared, 1);
    EXPECT_TRUE(player->IsPlaying(1)) << "the remembered press did not start";
    EXPECT_TRUE(player->Prepared(0));
    EXPECT_FALSE(player->Prepared(2));
    EXPECT_EQ(player->PrepareError(2), QStringLiteral("Bestand niet gevonden: ") + missing);
    player->Stop(1);

    // Presses now read nothing; the failed pad says why without trying the disk again.
    Capture cap(GetParam());
    ASSERT_TRUE(cap.Start());
    const int readsBefore = reads->load();
    ASSERT_TRUE(player->Start(0, Jingle(a), error)) << error.toStdString();
    EXPECT_FALSE(player->Start(2, Jingle(missing), error));
    EXPECT_EQ(error, QStringLiteral("Bestand niet gevonden: ") + missing);
    EXPECT_EQ(reads->load(), readsBefore) << "a press read the disk on the main thread";
    // It ends, and the same stream plays again.
    Tick(*player, 900);
    EXPECT_FALSE(player->IsPlaying(0));
    ASSERT_TRUE(player->Start(0, Jingle(a), error)) << error.toStdString();
    Tick(*player, 900);
    vopa::audio::testing::setFileReadHook({});
    const std::vector<float> x = cap.Stop();
    const std::vector<bool> on = ToneBlocks(x, cap.Rate, 440);
    // Twice 0.6 s of the tone: about 60 blocks of 20 ms.
    EXPECT_GE(CountOn(on), 50) << "the kept stream did not sound twice";
}

INSTANTIATE_TEST_SUITE_P(Outputs, JingleSound, ::testing::Values(Mode::Pulse, Mode::Jack), ModeName);

// ---- without a started output ----

TEST(JinglePlayer, IdleSlotsAndIndexesOutsideTheRangeGiveZerosAndNoText)
{
    TAudioEngine engine; // not started
    TJinglePlayer player(&engine);
    for (int index : {0, 7, 14, 15, -1, 1000}) {
        SCOPED_TRACE(index);
        std::int64_t remaining = -1;
        float progress = -1, level = -1;
        player.GetState(index, remaining, progress, level);
        EXPECT_EQ(remaining, 0);
        EXPECT_EQ(progress, 0.0f);
        EXPECT_EQ(level, 0.0f);
        EXPECT_FALSE(player.IsPlaying(index));
    }
    for (int index : {15, -1}) {
        QString error = QStringLiteral("old");
        EXPECT_FALSE(player.Start(index, Jingle(QStringLiteral("/nonexistent.wav")), error));
        EXPECT_TRUE(error.isEmpty());
        player.SetLoop(index, true);
        EXPECT_FALSE(player.GetLoop(index));
        player.Stop(index);
    }
    EXPECT_FALSE(player.AnyPlaying());
    player.Update();
    player.StopAll();
}

TEST(JinglePlayer, WithoutTheOutputStartSaysSoInEveryLanguage)
{
    TAudioEngine engine; // not started
    TJinglePlayer player(&engine);
    const char* texts[] = {"De uitgang van het jinglepalet is niet beschikbaar.",
                           "La sortie de la palette de jingles est indisponible.",
                           "The jingle palette output is unavailable.",
                           "Der Ausgang der Jingle-Palette ist nicht verfügbar."};
    for (int language = 0; language < 4; ++language) {
        const LanguageGuard guard(language);
        QString error;
        EXPECT_FALSE(player.Start(0, Jingle(QStringLiteral("/nonexistent.wav")), error));
        EXPECT_EQ(error, QString::fromUtf8(texts[language]));
        EXPECT_FALSE(player.IsPlaying(0));
    }
}

TEST(JinglePlayer, LevelScaleAndVolume)
{
    struct Case
    {
        float peak, level;
    };
    const Case cases[] = {{1.0f, 1.0f},
                          {0.5f, 0.89966f},
                          {std::pow(10.0f, -1.5f), 0.5f},
                          {0.002f, 0.1003f},
                          {0.001f, 0.0f},
                          {0.0005f, 0.0f},
                          {0.0f, 0.0f},
                          {2.0f, 1.0f},
                          {-1.0f, 0.0f},
                          {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(JingleLevelFromPeak(c.peak), c.level, 0.0005) << c.peak;

    TAudioEngine engine;
    TJinglePlayer player(&engine);
    EXPECT_EQ(player.Volume(), 1.0f);
    player.SetVolume(0.25f);
    EXPECT_EQ(player.Volume(), 0.25f);
    player.SetVolume(7.0f);
    EXPECT_EQ(player.Volume(), 1.0f);
    player.SetVolume(-0.5f);
    EXPECT_EQ(player.Volume(), 0.0f);
    player.SetVolume(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(player.Volume(), 0.0f);
}
