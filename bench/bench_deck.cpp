// Deck speed, on the shared-mode output (start the test sound servers first):
//  - LoadItem of a 5-minute MP3 without a BPM (stream, waveform scan and BPM estimate) next to
//    one full decode of the same file by `ffmpeg -i F -f f32le -y /dev/null`, in the same run;
//  - the load as the window runs it (stream opened on a job worker, then the waveform, BPM and
//    cover from one pass over the file) against the load as it was done before on the main
//    thread (a prescanned stream, a second prescanned stream sought 320 times for the
//    waveform, a third for the BPM and a fourth for the cover), in the same run: time until the
//    player can play ("playable_ms"), until the waveform is drawn ("waveform_ms"), the reads of
//    the file the audio layer made ("reads") and the bytes read per byte of the file
//    ("file_passes", goal: one pass for the audio besides the length scan);
//  - UpdatePlayback with display updates while playing: the player alone, the frame, and the
//    frame with its repaint; heap allocations per call are counted (counter "allocs/call").
// Fixtures are made with ffmpeg in a temporary folder at start.
#include "AllocationCounter.h"
#include "BenchSupport.h"
#include "audio/AudioTesting.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "library/uFiles.h"
#include "players/uDeck.h"
#include "players/uDeckPlayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

using namespace vopa;

namespace {

QTemporaryDir* gDir = nullptr;
QString gMp3;

using vopa::bench::Ffmpeg;

TMediaItem Item()
{
    TMediaItem item;
    item.Title = QStringLiteral("Five minutes");
    item.Artist = QStringLiteral("Bench");
    item.FileName = gMp3;
    item.IntroMs = 20000;
    item.OutroMs = 280000;
    item.Bpm = 0; // estimated at load
    return item;
}

void BM_LoadItem_5minMp3_NoBpm(benchmark::State& state)
{
    TDeckPlayer deck;
    for (auto _ : state) {
        if (!deck.LoadItem(Item()))
            state.SkipWithError("LoadItem failed");
    }
    state.counters["bpm"] = deck.Item().Bpm;
}
BENCHMARK(BM_LoadItem_5minMp3_NoBpm)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Ffmpeg_FullDecode_5minMp3(benchmark::State& state)
{
    for (auto _ : state) {
        if (!Ffmpeg({QStringLiteral("-i"), gMp3, QStringLiteral("-f"), QStringLiteral("f32le"),
                     QStringLiteral("-y"), QStringLiteral("/dev/null")}))
            state.SkipWithError("ffmpeg failed");
    }
}
BENCHMARK(BM_Ffmpeg_FullDecode_5minMp3)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Reads of the fixture through the audio layer, counted while an object lives.
class TReadCounter
{
public:
    // delayMs > 0: every read waits that long first (a network share).
    explicit TReadCounter(int delayMs = 0) : FState(std::make_shared<TState>())
    {
        audio::testing::setFileReadHook(
            [state = FState, delayMs](const std::string&, std::int64_t, int size) {
                state->Reads.fetch_add(1);
                state->Bytes.fetch_add(size);
                if (delayMs > 0)
                    QThread::msleep(static_cast<unsigned long>(delayMs));
            });
    }
    ~TReadCounter() { audio::testing::setFileReadHook({}); }
    TReadCounter(const TReadCounter&) = delete;
    TReadCounter& operator=(const TReadCounter&) = delete;
    std::int64_t Reads() const { return FState->Reads.load(); }
    std::int64_t Bytes() const { return FState->Bytes.load(); }

private:
    struct TState
    {
        std::atomic<std::int64_t> Reads{0};
        std::atomic<std::int64_t> Bytes{0};
    };
    std::shared_ptr<TState> FState;
};

void LoadCounters(benchmark::State& state, double playableMs, double waveformMs, const TReadCounter& reads)
{
    const double runs = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["playable_ms"] = playableMs / runs;
    state.counters["waveform_ms"] = waveformMs / runs;
    state.counters["reads"] = double(reads.Reads()) / runs;
    state.counters["file_passes"] = double(reads.Bytes()) / runs / double(QFileInfo(gMp3).size());
}

// The load as the window runs it: the stream on a job worker, then the analysis; the main
// thread only waits in its event loop.
void BM_DeckLoad_Jobs_5minMp3(benchmark::State& state)
{
    TDeckPlayer deck;
    TReadCounter reads(int(state.range(0)));
    double playableMs = 0;
    double waveformMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        bool opened = false;
        bool analysed = false;
        deck.OnLoaded = [&](TDeckPlayer&, bool ok) {
            opened = true;
            playableMs += double(clock.nsecsElapsed()) / 1e6;
            if (!ok)
                analysed = true;
        };
        deck.OnAnalysed = [&](TDeckPlayer&) {
            analysed = true;
            waveformMs += double(clock.nsecsElapsed()) / 1e6;
        };
        clock.start();
        deck.StartLoad(Item());
        while (!opened || !analysed)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (deck.State() != dsReady)
            state.SkipWithError("the load failed");
    }
    LoadCounters(state, playableMs, waveformMs, reads);
    state.counters["bpm"] = deck.Item().Bpm;
}
// Argument: milliseconds each read of the file waits (0: the local disk; 5: a 100 Mbit share).
BENCHMARK(BM_DeckLoad_Jobs_5minMp3)
    ->Unit(benchmark::kMillisecond)
    ->Arg(0)
    ->Arg(5)
    ->Iterations(3)
    ->UseRealTime();

// The load as it was done before, all on the calling thread: the peer of the one above.
void BM_DeckLoad_Before_5minMp3(benchmark::State& state)
{
    using namespace vopa::audio;
    TReadCounter reads(int(state.range(0)));
    double playableMs = 0;
    double waveformMs = 0;
    const int device = AudioEngine().DeviceOf(0);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        BASS_SetDevice(DWORD(device));
        const HSTREAM source = BASS_StreamCreateFile(gMp3, BASS_UNICODE | BASS_STREAM_PRESCAN |
                                                               BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
        const HSTREAM stream = BASS_FX_TempoCreate(source, BASS_FX_FREESOURCE);
        const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
        const double seconds = BASS_ChannelBytes2Seconds(stream, length);
        if (stream == 0 || seconds <= 0) {
            state.SkipWithError("the stream did not open");
            break;
        }
        playableMs += double(clock.nsecsElapsed()) / 1e6;
        const HSTREAM scan = BASS_StreamCreateFile(gMp3, BASS_UNICODE | BASS_STREAM_DECODE |
                                                             BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
        const std::vector<float> wave = BuildWaveformPoints(
            TWaveformScan::For(0, std::int64_t(seconds * 1000)),
            [scan](double posSec, double windowSec, float& level) {
                if (!BASS_ChannelSetPosition(scan, BASS_ChannelSeconds2Bytes(scan, posSec), BASS_POS_BYTE))
                    return false;
                float levels[1] = {0.0f};
                if (!BASS_ChannelGetLevelEx(scan, levels, float(windowSec), BASS_LEVEL_MONO))
                    return false;
                level = levels[0];
                return true;
            });
        BASS_StreamFree(scan);
        benchmark::DoNotOptimize(EstimateBpm(gMp3, 0));
        benchmark::DoNotOptimize(ReadAlbumArt(gMp3));
        waveformMs += double(clock.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(wave.data());
        BASS_StreamFree(stream);
    }
    LoadCounters(state, playableMs, waveformMs, reads);
}
BENCHMARK(BM_DeckLoad_Before_5minMp3)
    ->Unit(benchmark::kMillisecond)
    ->Arg(0)
    ->Arg(5)
    ->Iterations(3)
    ->UseRealTime();

template <typename F> void CountedLoop(benchmark::State& state, F tick)
{
    long allocations = 0;
    for (auto _ : state)
        allocations += vopa::test::CountAllocations(tick);
    state.counters["allocs/call"] = benchmark::Counter(
        double(allocations) / double(std::max<benchmark::IterationCount>(1, state.iterations())));
}

void BM_Player_UpdatePlayback(benchmark::State& state)
{
    TDeckPlayer deck;
    TMediaItem item = Item();
    item.Bpm = 120;
    if (!deck.LoadItem(item) || !deck.Play()) {
        state.SkipWithError("no playback");
        return;
    }
    deck.SeekTo(10000);
    deck.UpdatePlayback(true);
    CountedLoop(state, [&] {
        deck.UpdatePlayback(true);
        benchmark::DoNotOptimize(deck.TakeChanges());
    });
    deck.Stop();
}
BENCHMARK(BM_Player_UpdatePlayback)->Unit(benchmark::kMicrosecond);

// A frame loads as a job: waits until its stream is open and its waveform came.
bool LoadFrame(TfraDeck& deck, const TMediaItem& item)
{
    deck.LoadItem(item);
    QElapsedTimer clock;
    clock.start();
    while ((deck.IsLoading() || deck.Player().Analysing()) && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return deck.State() == dsReady;
}

void BM_Frame_UpdatePlayback(benchmark::State& state)
{
    TfraDeck deck;
    deck.resize(560, 330);
    deck.show();
    TMediaItem item = Item();
    item.Bpm = 120;
    if (!LoadFrame(deck, item) || !deck.Play()) {
        state.SkipWithError("no playback");
        return;
    }
    QApplication::processEvents();
    bool flash = false;
    CountedLoop(state, [&] {
        deck.UpdatePlayback(true);
        deck.UpdateRemainingFlash(flash = !flash);
    });
    deck.Stop();
}
BENCHMARK(BM_Frame_UpdatePlayback)->Unit(benchmark::kMicrosecond);

// The frame's tick followed by the repaint it asked for (what one 40 ms timer tick costs the
// main thread), in the last ten seconds with the intro/outro bar and the warning showing.
void BM_Frame_UpdatePlaybackAndPaint(benchmark::State& state)
{
    TfraDeck deck;
    deck.resize(560, 330);
    deck.show();
    TMediaItem item = Item();
    item.Bpm = 120;
    if (!LoadFrame(deck, item) || !deck.Play()) {
        state.SkipWithError("no playback");
        return;
    }
    deck.Player().SeekTo(deck.Player().EndMS() - 9000);
    QApplication::processEvents();
    bool flash = false;
    for (auto _ : state) {
        deck.UpdatePlayback(true);
        deck.UpdateRemainingFlash(flash = !flash);
        QApplication::processEvents();
    }
    deck.Stop();
}
BENCHMARK(BM_Frame_UpdatePlaybackAndPaint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    gDir = &dir;
    gMp3 = dir.filePath(QStringLiteral("five.mp3"));
    std::fprintf(stderr, "making the 5-minute MP3 with ffmpeg...\n");
    // Music-like: a chord with a beat at 124 BPM.
    if (!Ffmpeg({QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral(
                     "aevalsrc=0.25*sin(2*PI*220*t)+0.15*sin(2*PI*277*t)+0.15*sin(2*PI*330*t)"
                     "+if(lt(mod(t\\,60/124)\\,0.03)\\,0.4*sin(2*PI*60*t)\\,0):s=44100:c=stereo:d=300"),
                 QStringLiteral("-b:a"), QStringLiteral("192k"), gMp3})) {
        std::fprintf(stderr, "ffmpeg could not make the fixture\n");
        return 1;
    }
    TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    auto engine = std::make_unique<TAudioEngine>();
    if (!engine->Start(settings)) {
        std::fprintf(stderr,
                     "no audio output (start the test servers: source scripts/test-services.sh start): %s\n",
                     qPrintable(engine->LastError()));
        return 1;
    }
    InstallAudioEngine(std::move(engine));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    InstallAudioEngine(nullptr);
    return 0;
}
