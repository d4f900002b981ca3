// Deck speed, on the shared-mode output (start the test sound servers first):
//  - LoadItem of a 5-minute MP3 without a BPM (stream, waveform scan and BPM estimate) next to
//    one full decode of the same file by `ffmpeg -i F -f f32le -y /dev/null`, in the same run;
//  - UpdatePlayback with display updates while playing: the player alone, the frame, and the
//    frame with its repaint; heap allocations per call are counted (counter "allocs/call").
// Fixtures are made with ffmpeg in a temporary folder at start.
#include "AllocationCounter.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "players/uDeck.h"
#include "players/uDeckPlayer.h"

#include <QApplication>
#include <QTemporaryDir>
#include "BenchSupport.h"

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

void BM_Frame_UpdatePlayback(benchmark::State& state)
{
    TfraDeck deck;
    deck.resize(560, 330);
    deck.show();
    TMediaItem item = Item();
    item.Bpm = 120;
    if (!deck.LoadItem(item) || !deck.Play()) {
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
    if (!deck.LoadItem(item) || !deck.Play()) {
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
