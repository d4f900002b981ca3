// Main-thread cost of the Stream Deck view per playback tick: a key picture drawn, encoded and
// written (to the in-memory device), and the 15 state-key checks of a tick where nothing changed.
#include "streamdeck/uDeckFakeTransport.h"
#include "streamdeck/uDeckView.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

using namespace vopa;

namespace {

TPadInfo pad()
{
    TPadInfo info;
    info.HasJingle = true;
    info.Caption = QStringLiteral("Station ID summer");
    info.ColorHex = QStringLiteral("#3C82F0");
    info.IconSymbol = QStringLiteral("★");
    return info;
}

struct ViewRig
{
    std::shared_ptr<TFakeDeckTransport> transport = std::make_shared<TFakeDeckTransport>();
    std::shared_ptr<TFakeDeck> device;
    std::int64_t now = 1'000'000;
    TDeckView view{transport, [this] { return now; }};

    explicit ViewRig(std::uint16_t product)
    {
        device = transport->AddDevice(product);
        view.SetEnabled(true);
        // Opened on the device's thread; the intro starts with the Poll that takes it up.
        view.WaitIdle();
        view.Poll();
        now += 5000;
        view.Poll();
    }
};

void drawAndSend(benchmark::State& state, std::uint16_t product)
{
    ViewRig rig(product);
    const TPadInfo info = pad();
    double seconds = 100000;
    for (auto _ : state) {
        rig.view.UpdatePad(0, info, true, false, false, 0.5f, seconds); // a new time text every call
        seconds -= 1;
        if (rig.device->Writes().size() > 64)
            rig.device->ClearRecords();
    }
}

void BM_PadPictureFirstGeneration(benchmark::State& state)
{
    drawAndSend(state, 0x0060);
}
BENCHMARK(BM_PadPictureFirstGeneration)->Unit(benchmark::kMicrosecond);

void BM_PadPictureV2(benchmark::State& state)
{
    drawAndSend(state, 0x006D);
}
BENCHMARK(BM_PadPictureV2)->Unit(benchmark::kMicrosecond);

void BM_UnchangedTick(benchmark::State& state)
{
    ViewRig rig(0x006D);
    const TPadInfo info = pad();
    for (int i = 0; i < kDeckKeyCount; ++i)
        rig.view.UpdatePad(i, info, false, false, false, 0.25f, 12);
    for (auto _ : state) {
        for (int i = 0; i < kDeckKeyCount; ++i)
            rig.view.UpdatePad(i, info, false, false, false, 0.25f, 12);
    }
}
BENCHMARK(BM_UnchangedTick)->Unit(benchmark::kMicrosecond);

void BM_EncodeJpeg(benchmark::State& state)
{
    QImage img(72, 72, QImage::Format_RGB888);
    img.fill(QColor(0x3C, 0x82, 0xF0));
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeDeckJpeg(img));
}
BENCHMARK(BM_EncodeJpeg)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
