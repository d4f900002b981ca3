// What a presenter waits for on air (start the test sound servers first):
//  - Play to sound: from the deck's Play call to the moment the output callback hands the
//    deck's first audio to the server (JACK: that cycle's port buffers; PulseAudio: the write
//    into the stream, which the sink then plays after what is queued before it, its latency).
//    Sound is heard that long after Play, plus the output's own buffer: the counters give the
//    JACK period ("period_ms") and the PulseAudio stream latency ("sink_latency_ms").
//  - Tempo change to new tempo: from the tempo call to the moment the output mixed the first
//    frame stretched at the new tempo (taken in the output callback).
// Each is one measurement per repetition: read the median (a loaded machine adds outliers that
// are the scheduler's, not ours).
#include "audio/AudioTesting.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "players/uDeckPlayer.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <jack/jack.h>
#include <memory>
#include <pulse/simple.h>
#include <thread>

using namespace vopa;
using namespace std::chrono_literals;

namespace {

QTemporaryDir* gDir = nullptr;
QString gTone;
QString gChirp;

using vopa::bench::Ffmpeg;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool startEngine(bool asio)
{
    static QTemporaryDir dir;
    TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    settings.Audio.Api = asio ? QStringLiteral("ASIO") : QStringLiteral("WASAPI");
    InstallAudioEngine(nullptr);
    auto engine = std::make_unique<TAudioEngine>();
    const bool ok = engine->Start(settings) && engine->UsesJack() == asio;
    InstallAudioEngine(std::move(engine));
    return ok;
}

TMediaItem item(const QString& file)
{
    TMediaItem i;
    i.Title = QStringLiteral("Bench");
    i.FileName = file;
    i.Bpm = 120;
    return i;
}

// Plays the loaded deck from its start again and again; the time from Play to its first
// audio at the output.
void playToSound(benchmark::State& state, TDeckPlayer& deck)
{
    for (auto _ : state) {
        std::this_thread::sleep_for(30ms);
        const std::int64_t at = nowNs();
        deck.Play();
        std::int64_t first = 0;
        while ((first = audio::testing::firstAudioAtNs(deck.Stream())) == 0 && nowNs() - at < 2000000000LL)
            std::this_thread::sleep_for(100us);
        deck.Stop();
        if (first == 0) {
            state.SkipWithError("no sound");
            break;
        }
        state.SetIterationTime(static_cast<double>(first - at) / 1e9);
    }
}

// The output's own buffer, beside the figures: the JACK period or the PulseAudio stream latency.
void outputBufferCounter(benchmark::State& state)
{
    if (AudioEngine().UsesJack()) {
        audio::BASS_ASIO_INFO info{};
        if (audio::BASS_ASIO_GetInfo(&info))
            state.counters["period_ms"] = 1000.0 * info.bufpref / audio::BASS_ASIO_GetRate();
        return;
    }
    audio::BASS_SetDevice(static_cast<audio::DWORD>(AudioEngine().DeviceOf(0)));
    audio::BASS_INFO info{};
    if (audio::BASS_GetInfo(&info))
        state.counters["sink_latency_ms"] = info.latency;
}

void BM_PlayToSound(benchmark::State& state, bool asio)
{
    if (!startEngine(asio)) {
        state.SkipWithError(asio ? "no JACK server" : "no PulseAudio server");
        return;
    }
    TDeckPlayer deck;
    if (!deck.LoadItem(item(gTone))) {
        state.SkipWithError("load failed");
        return;
    }
    playToSound(state, deck);
    outputBufferCounter(state);
    deck.Clear();
}
BENCHMARK_CAPTURE(BM_PlayToSound, Jack, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_PlayToSound, Pulse, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

void BM_TempoChangeToNewTempo_Jack(benchmark::State& state)
{
    if (!startEngine(true)) {
        state.SkipWithError("no JACK server");
        return;
    }
    TDeckPlayer deck;
    if (!deck.LoadItem(item(gChirp)) || !deck.Play()) {
        state.SkipWithError("load or play failed");
        return;
    }
    std::this_thread::sleep_for(500ms);
    bool faster = true;
    for (auto _ : state) {
        deck.UpdatePlayback(false);
        const std::int64_t before = audio::testing::tempoSwitchedAtNs(deck.Stream());
        const std::int64_t at = nowNs();
        deck.SetTempoPercent(faster ? 8 : -8);
        faster = !faster;
        std::int64_t switched = before;
        while (switched == before && nowNs() - at < 1000000000LL) {
            std::this_thread::sleep_for(100us);
            switched = audio::testing::tempoSwitchedAtNs(deck.Stream());
        }
        if (switched == before) {
            state.SkipWithError("the tempo never switched");
            break;
        }
        state.SetIterationTime(static_cast<double>(switched - at) / 1e9);
        std::this_thread::sleep_for(100ms);
    }
    outputBufferCounter(state);
    deck.Clear();
}
BENCHMARK(BM_TempoChangeToNewTempo_Jack)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    gDir = &dir;
    gTone = dir.filePath(QStringLiteral("tone.wav"));
    gChirp = dir.filePath(QStringLiteral("chirp.wav"));
    if (!Ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=440:sample_rate=48000:duration=30"), gTone}) ||
        !Ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("aevalsrc=0.5*sin(2*PI*(200*t+20*t*t)):s=48000:d=60"), gChirp})) {
        std::fprintf(stderr, "ffmpeg could not make the fixtures\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    InstallAudioEngine(nullptr);
    return 0;
}
