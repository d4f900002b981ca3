// The palette's share of the 40 ms playback tick as the main window runs it: the jingle player's
// update, the Stream Deck view's poll and the pad refresh of fifteen pads of which three play,
// with the view enabled on an in-memory first-generation Stream Deck. Time per tick and heap
// allocations per tick, counted separately for ticks on which a key picture changed (drawn,
// encoded and written) and for the other ticks; once with the on-screen pads (visuals) and once
// as while the window is minimised.
//
// Needs a sound server: run it with the test servers, e.g.
//   source scripts/test-services.sh start; build/ci/bench/bench_palette_tick; scripts/test-services.sh stop
#include "AllocationCounter.h"
#include "BenchSupport.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "mainwindow/uPalette.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"
#include "streamdeck/uDeckFakeTransport.h"
#include "streamdeck/uDeckView.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <memory>

using namespace vopa;

namespace {

struct Rig
{
    QTemporaryDir dir;
    std::unique_ptr<TSettings> settings;
    std::unique_ptr<TAudioEngine> engine;
    QString file;
    QString error;

    Rig()
    {
        file = dir.filePath(QStringLiteral("jingle.wav"));
        if (!vopa::bench::Ffmpeg(
                {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("aevalsrc=0.01*sin(2*PI*700*t)|0.01*sin(2*PI*700*t):s=44100:d=600"), file},
                120000)) {
            error = QStringLiteral("ffmpeg could not make the jingle file");
            return;
        }
        settings = std::make_unique<TSettings>(dir.filePath(QStringLiteral("settings.ini")));
        InstallSettings(std::make_unique<TSettings>(dir.filePath(QStringLiteral("window.ini"))));
        engine = std::make_unique<TAudioEngine>();
        if (engine->Start(*settings))
            return;
        settings->Audio.Api = QStringLiteral("ASIO");
        if (!engine->Start(*settings) || !engine->UsesJack())
            error = QStringLiteral("no sound server (start the test servers): ") + engine->LastError();
    }
};

Rig& TheRig()
{
    static Rig rig;
    return rig;
}

void Tick(benchmark::State& state, bool visuals)
{
    Rig& rig = TheRig();
    if (!rig.error.isEmpty()) {
        state.SkipWithError(rig.error.toStdString().c_str());
        return;
    }
    TJinglePlayer player(rig.engine.get());
    auto transport = std::make_shared<TFakeDeckTransport>();
    auto device = transport->AddDevice(0x0060);
    std::int64_t now = 1'000'000;
    TDeckView view(transport, [&now] { return now; });
    view.SetEnabled(true);
    view.WaitIdle(); // opened on the device's thread
    view.Poll();
    now += 5000; // past the intro
    view.Poll();
    view.Poll();

    TPadArray pads{};
    for (int i = 0; i < kPadCount; ++i) {
        TPadInfo& pad = pads[std::size_t(i)];
        pad.HasJingle = true;
        pad.Item.Kind = mkJingle;
        pad.Item.FileName = rig.file;
        pad.Item.DurationMs = 600000;
        pad.Caption = QStringLiteral("Jingle %1").arg(i + 1);
        pad.ColorHex = QStringLiteral("#3C82F0");
    }
    QWidget page;
    page.resize(800, 346);
    TPaletteTab::THooks hooks;
    hooks.Player = [&player] { return &player; };
    hooks.SelectedPalette = [](TPaletteInfo& p) {
        p.UID = QStringLiteral("p");
        p.Name = QStringLiteral("Bench");
        return true;
    };
    hooks.PadReader = [&pads]() -> TPaletteTab::THooks::TPadReader {
        return [pads](const TPaletteInfo&, TPadArray& out) { out = pads; };
    };
    hooks.IsActiveTab = [] { return true; };
    auto* tab = new TPaletteTab(&page, hooks);
    tab->CreatePads();
    tab->LoadPalette();
    // The pads are read on a worker.
    for (int i = 0; i < 1000 && tab->Loading(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    if (visuals)
        page.show();
    for (int i : {2, 7, 11})
        tab->PadTrigger(i);
    if (player.IsPlaying(2) + player.IsPlaying(7) + player.IsPlaying(11) != 3) {
        state.SkipWithError("the three jingles did not start");
        return;
    }
    QThread::msleep(100);

    long changedAllocs = 0, steadyAllocs = 0;
    std::int64_t changed = 0, steady = 0;
    std::size_t writes = device->Writes().size();
    for (auto _ : state) {
        test::TAllocationCount count;
        player.Update();
        view.Poll();
        tab->RefreshPads(visuals, (now / 250) % 2 == 0, &view);
        const long made = count.Count();
        // Between ticks, as in the program: 40 ms of playing, the pads' repaints handled.
        state.PauseTiming();
        if (device->Writes().size() != writes) {
            changedAllocs += made;
            ++changed;
        } else {
            steadyAllocs += made;
            ++steady;
        }
        if (device->Writes().size() > 200)
            device->ClearRecords();
        QThread::msleep(40);
        QCoreApplication::processEvents();
        now += 40;
        writes = device->Writes().size();
        state.ResumeTiming();
    }
    state.counters["allocs_per_tick"] =
        changed + steady ? double(changedAllocs + steadyAllocs) / double(changed + steady) : 0.0;
    state.counters["allocs_steady_tick"] = steady ? double(steadyAllocs) / double(steady) : 0.0;
    state.counters["allocs_picture_tick"] = changed ? double(changedAllocs) / double(changed) : 0.0;
    state.counters["picture_ticks_pct"] =
        changed + steady ? 100.0 * double(changed) / double(changed + steady) : 0.0;
    state.counters["playing"] = player.IsPlaying(2) + player.IsPlaying(7) + player.IsPlaying(11);
    state.SetLabel(rig.engine->UsesJack() ? "JACK mixer" : "PulseAudio");
    player.StopAll();
}

void BM_PaletteTickMinimised(benchmark::State& state)
{
    Tick(state, false);
}
BENCHMARK(BM_PaletteTickMinimised)->Unit(benchmark::kMicrosecond)->Iterations(500);

void BM_PaletteTickWithVisuals(benchmark::State& state)
{
    Tick(state, true);
}
BENCHMARK(BM_PaletteTickWithVisuals)->Unit(benchmark::kMicrosecond)->Iterations(500);

// What Qt itself allocates when three shown pads ask for a repaint (QWidget::update), as the
// refresh does for three playing pads on every tick; the events are handled between ticks.
void BM_QtUpdateOfThreePads(benchmark::State& state)
{
    QWidget page;
    page.resize(600, 300);
    std::vector<TJinglePad*> pads;
    for (int i = 0; i < 3; ++i) {
        pads.push_back(new TJinglePad(&page));
        pads.back()->setGeometry(10 + i * 150, 10, 140, 90);
    }
    page.show();
    QCoreApplication::processEvents();
    long allocations = 0;
    std::int64_t iterations = 0;
    for (auto _ : state) {
        allocations += test::CountAllocations([&] {
            for (TJinglePad* pad : pads)
                pad->update();
        });
        ++iterations;
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["allocs_per_tick"] = iterations ? double(allocations) / double(iterations) : 0.0;
}
BENCHMARK(BM_QtUpdateOfThreePads)->Unit(benchmark::kMicrosecond)->Iterations(500);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Streams and devices go before the application object.
    TheRig().engine.reset();
    InstallSettings(nullptr);
    return 0;
}
