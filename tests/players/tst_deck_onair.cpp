// What a presenter hears on air, measured on the real test servers: a tempo change is heard at
// once and the position follows the audio; CUE while playing sends nothing of the cue point's
// audio; a file whose disk stalls starves only its own deck; dropouts are counted when a stream
// runs dry and only then.
#include "AudioCapture.h"
#include "TestSupport.h"
#include "audio/AudioTesting.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "players/uDeckPlayer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace vopa;
using namespace std::chrono_literals;

namespace {

struct Files
{
    QTemporaryDir dir;
    QString chirp;    // 12 s, frequency 200 + 400 t Hz: the frequency tells the source time
    QString twoTones; // 10 s: 440 Hz until 5 s, then 1000 Hz
    QString tone440;  // 22 s
    QString tone1000; // 22 s
    bool ok = false;
};

Files& files()
{
    static Files f = [] {
        Files x;
        x.chirp = x.dir.filePath(QStringLiteral("chirp.wav"));
        x.twoTones = x.dir.filePath(QStringLiteral("two.wav"));
        x.tone440 = x.dir.filePath(QStringLiteral("a440.wav"));
        x.tone1000 = x.dir.filePath(QStringLiteral("b1000.wav"));
        x.ok =
            test::makeAudio(x.chirp, QStringLiteral("aevalsrc=0.5*sin(2*PI*(200*t+200*t*t)):s=48000:d=12")) &&
            test::makeAudio(x.twoTones, QStringLiteral("aevalsrc=if(lt(t\\,5)\\,0.5*sin(2*PI*440*t)\\,"
                                                       "0.5*sin(2*PI*1000*t)):s=48000:d=10")) &&
            test::makeTone(x.tone440, 440, 22, 0.5, 48000) &&
            test::makeTone(x.tone1000, 1000, 22, 0.5, 48000);
        return x;
    }();
    return f;
}

// A started engine on the test servers; `adjust` may change the settings first.
bool StartEngine(bool asio, const std::function<void(TSettings&)>& adjust = {})
{
    static QTemporaryDir dir;
    TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    settings.Audio.Api = asio ? QStringLiteral("ASIO") : QStringLiteral("WASAPI");
    if (adjust)
        adjust(settings);
    // A busy JACK server may refuse a new client for a moment: a few tries.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(300ms);
        InstallAudioEngine(nullptr);
        auto engine = std::make_unique<TAudioEngine>();
        const bool ok = engine->Start(settings) && engine->UsesJack() == asio;
        InstallAudioEngine(std::move(engine));
        if (ok)
            return true;
    }
    return false;
}

TMediaItem Item(const QString& file)
{
    TMediaItem item;
    item.Kind = mkMusic;
    item.Title = QStringLiteral("Test");
    item.FileName = file;
    item.Bpm = 120;
    return item;
}

void Tick(std::initializer_list<TDeckPlayer*> decks, std::chrono::milliseconds total)
{
    const auto end = std::chrono::steady_clock::now() + total;
    while (std::chrono::steady_clock::now() < end) {
        for (TDeckPlayer* d : decks)
            d->UpdatePlayback(true);
        std::this_thread::sleep_for(40ms);
    }
}

// Power of one frequency in a stretch of samples (Goertzel), relative to a full-scale sine.
double PowerAt(const std::vector<float>& x, size_t from, size_t count, int rate, double freq)
{
    const double w = 2.0 * M_PI * freq / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + count && i < x.size(); ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double p = s1 * s1 + s2 * s2 - c * s1 * s2;
    return p / (count * count / 4.0);
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// The tempo goes from 0 to +12 % while the chirp plays on JACK. The captured audio runs at the
// new speed within 100 ms of the change, and the deck's position agrees with the source time
// that the audio going out stands for.
TEST(OnAir, TempoChangeIsHeardAtOnceAndThePositionFollowsTheAudio)
{
    VOPA_REQUIRE_JACK();
    ASSERT_TRUE(files().ok);
    ASSERT_TRUE(StartEngine(true)) << AudioEngine().LastError().toStdString();
    test::JackCapture capture(2, 12.0);
    ASSERT_TRUE(capture.open());
    capture.followPlaybackPorts();

    TDeckPlayer deck;
    ASSERT_TRUE(deck.LoadItem(Item(files().chirp))) << deck.InfoText().toStdString();
    ASSERT_TRUE(deck.Play());
    Tick({&deck}, 1500ms);
    const std::uint64_t changedAt = capture.frameNow();
    deck.SetTempoPercent(12);
    std::vector<std::pair<std::uint64_t, std::int64_t>> positions; // (JACK frame, PositionMS)
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < end) {
        deck.UpdatePlayback(true);
        positions.emplace_back(capture.frameNow(), deck.PositionMS());
        std::this_thread::sleep_for(10ms);
    }
    const auto audio = capture.take();
    deck.Clear();

    const int rate = capture.rate();
    const std::vector<float>& left = audio[0];
    const std::uint64_t first = capture.firstFrame();
    // Source time (ms) of what went out at a JACK frame, from the chirp's local frequency.
    auto sourceMsAt = [&](std::uint64_t frame) -> double {
        const auto half = static_cast<std::uint64_t>(rate / 100);
        if (frame < first + half || frame - first + half >= left.size())
            return NAN;
        const size_t k = static_cast<size_t>(frame - first - half);
        const std::vector<float> window(left.begin() + static_cast<long>(k),
                                        left.begin() + static_cast<long>(k + 2 * half));
        const double f = test::toneFrequency(window, rate);
        return (f - 200.0) / 400.0 * 1000.0;
    };

    // 100 ms after the change the audio moves 1.12 ms of source per ms.
    const std::uint64_t from = changedAt + static_cast<std::uint64_t>(0.1 * rate);
    const double atFrom = sourceMsAt(from);
    ASSERT_FALSE(std::isnan(atFrom));
    std::vector<double> late;
    for (int ms = 700; ms <= 1000; ms += 50) {
        const double got = sourceMsAt(from + static_cast<std::uint64_t>(ms) * rate / 1000);
        ASSERT_FALSE(std::isnan(got)) << ms;
        late.push_back(got - (atFrom + 1.12 * ms));
    }
    EXPECT_LT(std::fabs(Median(late)), 20.0) << "the old tempo was still heard after the change";

    // The position the deck reports is the source time of the audio going out.
    std::vector<double> offsets;
    for (const auto& [frame, pos] : positions) {
        if (frame < changedAt + static_cast<std::uint64_t>(0.15 * rate))
            continue;
        const double src = sourceMsAt(frame);
        if (!std::isnan(src))
            offsets.push_back(static_cast<double>(pos) - src);
    }
    ASSERT_GT(offsets.size(), 50u);
    EXPECT_LT(std::fabs(Median(offsets)), 20.0) << "the position runs away from the audio";
}

// CUE while playing: paused at the cue point exactly, and not one period of the cue point's
// audio (1000 Hz here; the deck played 440 Hz) reaches the sink. The cue point lies just ahead,
// in the part that is decoded already, so its audio is at hand the moment the deck seeks there;
// a busy machine that lets the output mix a pass between the seek and the next call is stood in
// for by a pause after every seek.
TEST(OnAir, CueWhilePlayingStopsAtTheCuePointWithoutABlip)
{
    VOPA_REQUIRE_PULSE();
    ASSERT_TRUE(files().ok);
    ASSERT_TRUE(StartEngine(false)) << AudioEngine().LastError().toStdString();
    TDeckPlayer deck;
    ASSERT_TRUE(deck.LoadItem(Item(files().twoTones)));
    deck.SeekTo(5300);
    deck.Cue();
    ASSERT_EQ(deck.CuePointMS(), 5300);
    audio::testing::setAfterSeekHook([] { std::this_thread::sleep_for(30ms); });
    struct Unhook
    {
        ~Unhook() { audio::testing::setAfterSeekHook({}); }
    } unhook;
    test::PulseCapture capture;
    ASSERT_TRUE(capture.start());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        deck.SeekTo(4400);
        ASSERT_TRUE(deck.Play());
        Tick({&deck}, 200ms);
        ASSERT_LT(deck.PositionMS(), 4950);
        deck.Cue();
        EXPECT_EQ(deck.State(), dsPaused);
        EXPECT_EQ(deck.PositionMS(), 5300);
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(deck.PositionMS(), 5300);
    }
    const test::Signal signal = capture.stop();
    deck.Clear();

    const std::vector<float> left = signal.channel(0);
    const auto [a, b] = test::activeSpan(left, 0.05f);
    ASSERT_GE(a, 0) << "nothing was heard";
    const size_t window = 480; // 10 ms
    int blips = 0;
    int tones = 0;
    for (size_t at = 0; at + window <= left.size(); at += window / 2) {
        blips += PowerAt(left, at, window, signal.rate, 1000.0) > 0.01 ? 1 : 0;
        tones += PowerAt(left, at, window, signal.rate, 440.0) > 0.01 ? 1 : 0;
    }
    EXPECT_EQ(blips, 0) << "the cue point's audio was heard";
    EXPECT_GT(tones, 3 * 20) << "the deck played";
}

// Deck 1's file stalls after its first second (a disk that hangs). The main thread's tick
// never waits for it, deck 2 (on its own JACK pair) plays on without a gap and without a
// dropout, and deck 1's output counts the dropouts of its starved stream.
TEST(OnAir, AStalledFileStarvesOnlyItsOwnDeck)
{
    VOPA_REQUIRE_JACK();
    ASSERT_TRUE(files().ok);
    const auto outputs = TAudioEngine::JackOutputs();
    ASSERT_GE(outputs.size(), 2);
    ASSERT_TRUE(StartEngine(true, [&](TSettings& s) {
        s.Audio.Out[0] = outputs[0].Value;
        s.Audio.OutId[0] = outputs[0].ID;
        s.Audio.Out[1] = outputs[1].Value;
        s.Audio.OutId[1] = outputs[1].ID;
    })) << AudioEngine().LastError().toStdString();
    ASSERT_NE(AudioEngine().MixerOf(0), AudioEngine().MixerOf(1));

    test::JackCapture capture(4, 12.0);
    ASSERT_TRUE(capture.open());
    capture.followPlaybackPorts();
    TDeckPlayer one;
    TDeckPlayer two;
    one.SetChannel(0);
    two.SetChannel(1);
    ASSERT_TRUE(one.LoadItem(Item(files().tone440))) << one.InfoText().toStdString();
    ASSERT_TRUE(two.LoadItem(Item(files().tone1000))) << two.InfoText().toStdString();
    // From here on the file's reads beyond its first second hang until the test ends (the
    // decode worker already holds a little more than that).
    struct Gate
    {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const std::string stalled = files().tone440.toStdString();
    audio::testing::setFileReadHook([gate, stalled](const std::string& path, std::int64_t offset, int) {
        if (path != stalled || offset < 48000 * 4)
            return;
        std::unique_lock lock(gate->m);
        gate->cv.wait(lock, [&] { return gate->open; });
    });
    struct Release
    {
        std::shared_ptr<Gate> gate;
        ~Release()
        {
            {
                std::lock_guard lock(gate->m);
                gate->open = true;
            }
            gate->cv.notify_all();
            audio::testing::setFileReadHook({});
        }
    } release{gate};
    const std::uint64_t dropoutsBefore = AudioEngine().DropoutsOf(1);
    std::uint64_t gapMsBefore = 0;
    const std::uint64_t gapsBefore = AudioEngine().OutputGapsOf(1, &gapMsBefore);
    ASSERT_TRUE(one.Play());
    ASSERT_TRUE(two.Play());

    std::int64_t longestTickMs = 0;
    QElapsedTimer clock;
    clock.start();
    bool sought = false;
    while (clock.elapsed() < 5000) {
        QElapsedTimer tick;
        tick.start();
        one.UpdatePlayback(true);
        two.UpdatePlayback(true);
        if (!sought && clock.elapsed() > 3500) {
            one.SeekTo(200); // the presenter tries the stalled deck: no wait either
            sought = true;
        }
        longestTickMs = std::max<std::int64_t>(longestTickMs, tick.elapsed());
        std::this_thread::sleep_for(40ms);
    }
    QElapsedTimer clear;
    clear.start();
    one.Clear(); // freeing a stream whose disk hangs does not wait for it
    const std::int64_t clearMs = clear.elapsed();
    const auto audio = capture.take();
    const std::uint64_t dropoutsTwo = AudioEngine().DropoutsOf(1) - dropoutsBefore;
    const std::uint64_t dropoutsOne = AudioEngine().DropoutsOf(0);
    // A cycle the (non-real-time) test server itself missed is silence on every pair, not a fault
    // of the decks: it is allowed (its time and a period of 1024 frames each), as long as the
    // server reported it.
    std::uint64_t gapMsAfter = 0;
    const std::uint64_t serverGaps = AudioEngine().OutputGapsOf(1, &gapMsAfter) - gapsBefore;
    const long serverGapFrames =
        long((gapMsAfter - gapMsBefore) * std::uint64_t(capture.rate()) / 1000 + serverGaps * 1024);
    two.Clear();

    EXPECT_LT(longestTickMs, 40);
    EXPECT_LT(clearMs, 40);
    EXPECT_EQ(dropoutsTwo, 0u);
    EXPECT_GT(dropoutsOne, 0u) << "a starved stream must count";
    // Deck 2's pair: from its first sound to the end of the capture no gap longer than 5 ms.
    const std::vector<float>& b = audio[2];
    const auto [start, stop] = test::activeSpan(b, 0.05f);
    ASSERT_GE(start, 0);
    long quiet = 0;
    long longestQuiet = 0;
    for (long i = start; i < static_cast<long>(b.size()); ++i) {
        quiet = std::fabs(b[static_cast<size_t>(i)]) < 1e-4f ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    EXPECT_LT(longestQuiet, capture.rate() / 200 + serverGapFrames) << "deck 2 was interrupted";
    EXPECT_GT(static_cast<long>(b.size()) - start, 4 * capture.rate());
}

// Twenty seconds of ordinary playback count no dropout.
TEST(OnAir, OrdinaryPlaybackCountsNoDropout)
{
    VOPA_REQUIRE_PULSE();
    ASSERT_TRUE(files().ok);
    ASSERT_TRUE(StartEngine(false)) << AudioEngine().LastError().toStdString();
    const std::uint64_t before = AudioEngine().DropoutsOf(0);
    TDeckPlayer deck;
    ASSERT_TRUE(deck.LoadItem(Item(files().tone440)));
    ASSERT_TRUE(deck.Play());
    Tick({&deck}, 20s);
    EXPECT_EQ(deck.State(), dsPlaying);
    EXPECT_EQ(audio::BASS_ChannelGetDropouts(deck.Stream()), 0u);
    EXPECT_EQ(AudioEngine().DropoutsOf(0) - before, 0u);
    deck.Clear();
}
