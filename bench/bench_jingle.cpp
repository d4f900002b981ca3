// Main-thread cost of the jingle palette per 40 ms playback tick: Update plus GetState of all
// fifteen slots while they play (with the heap allocations made per tick, counted), a pad press
// (Start of a jingle, then Stop), and the pads: UpdateState of fifteen idle pads and the drawing
// of one pad.
//
// Needs a sound server: run it with the test servers, e.g.
//   source scripts/test-services.sh start; build/dev/bench/bench_jingle; vopa_services_stop
// (PulseAudio is used when it answers, else JACK).
#include "AllocationCounter.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <memory>

using namespace vopa;

namespace {

// One started engine and a jingle file for every benchmark of the run.
struct Rig
{
    // Members are destroyed in reverse order, so the temporary folder is declared first and goes
    // last, after the engine and the settings that use files in it.
    QTemporaryDir dir;
    std::unique_ptr<TSettings> settings;
    std::unique_ptr<TAudioEngine> engine;
    QString file;
    QString error;

    // A failure does not throw: it leaves a text in error, and the engine may then be null. A
    // benchmark that uses the engine must therefore check error before it builds a player.
    Rig()
    {
        file = dir.filePath(QStringLiteral("jingle.wav"));
        // The two expressions split by "|" make the left and right channels. At an amplitude of
        // 0.01, fifteen copies in phase add up to 0.15, well below full scale.
        if (!vopa::bench::Ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("aevalsrc=0.01*sin(2*PI*700*t)|0.01*sin(2*PI*700*t):s=44100:d=30"), file},
                           60000)) {
            error = QStringLiteral("ffmpeg could not make the jingle file");
            return;
        }
        settings = std::make_unique<TSettings>(dir.filePath(QStringLiteral("settings.ini")));
        engine = std::make_unique<TAudioEngine>();
        // Success with the fresh settings ends here with error still empty. Otherwise the same
        // engine is started again with the other Api value, and a start that does not end up on
        // JACK counts as a failure too.
        if (engine->Start(*settings))
            return;
        settings->Audio.Api = QStringLiteral("ASIO");
        if (!engine->Start(*settings) || !engine->UsesJack())
            error = QStringLiteral("no sound server (start the test servers): ") + engine->LastError();
    }
};

// The rig is built on the first call, not at program load, so main has its QApplication by then.
// Later calls share the same engine and file.
Rig& TheRig()
{
    static Rig rig;
    return rig;
}

TMediaItem Item(const QString& file)
{
    TMediaItem item;
    item.Kind = mkJingle;
    item.FileName = file;
    return item;
}

void BM_TickOfFifteenPlayingSlots(benchmark::State& state)
{
    Rig& rig = TheRig();
    if (!rig.error.isEmpty()) {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    TJinglePlayer player(rig.engine.get());
    QString error;
    for (int i = 0; i < TJinglePlayer::kSlotCount; ++i) {
        // One slot that fails to start ends the benchmark, so the cost per tick is not reported
        // for a partly filled palette.
        if (!player.Start(i, Item(rig.file), error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
    }
    QThread::msleep(200); // every slot sounding
    long allocations = 0;
    std::int64_t iterations = 0;
    for (auto _ : state) {
        allocations += test::CountAllocations([&] {
            player.Update();
            for (int i = 0; i < TJinglePlayer::kSlotCount; ++i) {
                std::int64_t remaining = 0;
                float progress = 0, level = 0;
                player.GetState(i, remaining, progress, level);
                // The values are otherwise unused; this keeps the compiler from dropping the work
                // that yields them.
                benchmark::DoNotOptimize(remaining);
                benchmark::DoNotOptimize(level);
            }
        });
        ++iterations;
    }
    // The division is guarded for a loop that never ran. The playing counter below is read after
    // the loop: the file lasts 30 s, and 0 means that no slot was playing any more.
    state.counters["allocs_per_tick"] = iterations ? double(allocations) / double(iterations) : 0.0;
    state.counters["playing"] = player.AnyPlaying() ? 1 : 0;
    state.SetLabel(rig.engine->UsesJack() ? "JACK mixer" : "PulseAudio");
}
BENCHMARK(BM_TickOfFifteenPlayingSlots)->Unit(benchmark::kMicrosecond);

// Start and Stop are timed as a pair, which also leaves slot 0 stopped before the next pass starts
// it again.
void BM_PadPressStartAndStop(benchmark::State& state)
{
    Rig& rig = TheRig();
    if (!rig.error.isEmpty()) {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    TJinglePlayer player(rig.engine.get());
    QString error;
    const TMediaItem item = Item(rig.file);
    for (auto _ : state) {
        if (!player.Start(0, item, error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        player.Stop(0);
    }
}
BENCHMARK(BM_PadPressStartAndStop)->Unit(benchmark::kMicrosecond);

TPadInfo FilledPad()
{
    TPadInfo info;
    info.HasJingle = true;
    info.Item.FileName = QStringLiteral("/jingles/station-id.wav");
    info.Item.DurationMs = 12340;
    info.Caption = QStringLiteral("Station ID summer morning");
    info.ColorHex = QStringLiteral("#3C82F0");
    info.IconSymbol = QStringLiteral("★");
    return info;
}

void BM_FifteenIdlePadsPerTick(benchmark::State& state)
{
    std::vector<std::unique_ptr<TJinglePad>> pads;
    for (int i = 0; i < 15; ++i) {
        pads.push_back(std::make_unique<TJinglePad>());
        pads.back()->SetInfo(FilledPad());
        pads.back()->resize(160, 80);
    }
    // Formatted once outside the loop, so the time and the allocations counted are those of
    // UpdateState alone. Each pass hands over the same values, as for pads at rest.
    const QString text = FormatPadTime(12340);
    long allocations = 0;
    std::int64_t iterations = 0;
    for (auto _ : state) {
        allocations += test::CountAllocations([&] {
            for (auto& pad : pads)
                pad->UpdateState(text, 0.0f, 0.0f, false);
        });
        ++iterations;
    }
    state.counters["allocs_per_tick"] = iterations ? double(allocations) / double(iterations) : 0.0;
}
BENCHMARK(BM_FifteenIdlePadsPerTick)->Unit(benchmark::kMicrosecond);

void BM_PaintOnePlayingPad(benchmark::State& state)
{
    TJinglePad pad;
    pad.SetPadNumber(7);
    pad.SetInfo(FilledPad());
    pad.SetPlaying(true);
    pad.resize(160, 80);
    QImage image(160, 80, QImage::Format_ARGB32_Premultiplied);
    float progress = 0;
    for (auto _ : state) {
        // Progress moves by 0.01 per pass and returns to 0 once it has passed 1, so successive
        // drawings differ. At 0.25 the remaining time is about 12340 * 0.75 = 9255 ms. Formatting
        // that text is part of the measured time.
        progress = progress > 1.0f ? 0.0f : progress + 0.01f;
        pad.UpdateState(FormatPadTime(std::int64_t(12340 * (1 - progress))), progress, 0.8f, false);
        QPainter painter(&image);
        pad.PaintTo(painter, image.size());
    }
}
BENCHMARK(BM_PaintOnePlayingPad)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this variable when the QApplication is constructed, so it must be set before that.
    // A platform already chosen in the environment is kept; otherwise no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Streams and devices go before the application object.
    TheRig().engine.reset();
    return 0;
}
