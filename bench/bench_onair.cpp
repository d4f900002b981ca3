// What a presenter waits for on air (start the test sound servers first):
//  - Play to sound: from the deck's Play call to the first non-silent frame at the output.
//    JACK: by JACK frame time, a client of ours records the program's output port. PulseAudio:
//    the monitor of the test sink is recorded; a frame's time is when the read returned, less
//    the recording's own latency and the frames after it in the block (the sink's latency is
//    part of what is measured, and reported beside it).
//  - Tempo change to new tempo: from the tempo call to the moment the output mixed the first
//    frame stretched at the new tempo (the layer's switch time, taken in the output callback).
// Counters: "period_ms" (JACK) or "sink_latency_ms" (PulseAudio), the output's own buffer.
#include "audio/AudioTesting.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "players/uDeckPlayer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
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

bool ffmpeg(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                        QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")} +
                args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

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
    settings.AudioApi = asio ? QStringLiteral("ASIO") : QStringLiteral("WASAPI");
    InstallAudioEngine(nullptr);
    auto engine = std::make_unique<TAudioEngine>();
    const bool ok = engine->Start(settings) && engine->UsesAsio() == asio;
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

// Records the program's first JACK output port and notes the frame of the first sound.
struct JackProbe
{
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    std::atomic<std::int64_t> firstSound{-1};
    std::atomic<bool> armed{false};

    static int process(jack_nframes_t n, void* arg)
    {
        auto* me = static_cast<JackProbe*>(arg);
        if (!me->armed.load() || me->firstSound.load() >= 0)
            return 0;
        const auto* x = static_cast<const float*>(jack_port_get_buffer(me->in, n));
        for (jack_nframes_t i = 0; i < n; ++i) {
            if (std::fabs(x[i]) > 0.01f) {
                me->firstSound.store(static_cast<std::int64_t>(jack_last_frame_time(me->client)) + i);
                break;
            }
        }
        return 0;
    }
    bool open()
    {
        jack_status_t status{};
        client = jack_client_open("vopa-bench-probe", JackNoStartServer, &status);
        if (!client)
            return false;
        in = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, process, this);
        if (jack_activate(client) != 0)
            return false;
        const char** ports =
            jack_get_ports(client, "^VOPA-Live[^:]*:out_1$", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        if (!ports)
            return false;
        const bool ok = jack_connect(client, ports[0], jack_port_name(in)) == 0;
        jack_free(ports);
        return ok;
    }
    ~JackProbe()
    {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
};

void BM_PlayToSound_Jack(benchmark::State& state)
{
    if (!startEngine(true)) {
        state.SkipWithError("no JACK server");
        return;
    }
    JackProbe probe;
    if (!probe.open()) {
        state.SkipWithError("cannot record the program's JACK output");
        return;
    }
    const double rate = jack_get_sample_rate(probe.client);
    TDeckPlayer deck;
    if (!deck.LoadItem(item(gTone))) {
        state.SkipWithError("load failed");
        return;
    }
    for (auto _ : state) {
        std::this_thread::sleep_for(50ms);
        probe.firstSound.store(-1);
        probe.armed.store(true);
        const auto at = static_cast<std::int64_t>(jack_frame_time(probe.client));
        deck.Play();
        while (probe.firstSound.load() < 0)
            std::this_thread::sleep_for(100us);
        probe.armed.store(false);
        state.SetIterationTime(static_cast<double>(probe.firstSound.load() - at) / rate);
        deck.Stop();
    }
    state.counters["period_ms"] = 1000.0 * jack_get_buffer_size(probe.client) / rate;
    deck.Clear();
}
BENCHMARK(BM_PlayToSound_Jack)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_PlayToSound_Pulse(benchmark::State& state)
{
    if (!startEngine(false)) {
        state.SkipWithError("no PulseAudio server");
        return;
    }
    TDeckPlayer deck;
    if (!deck.LoadItem(item(gTone))) {
        state.SkipWithError("load failed");
        return;
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(2000, &spec));
    int err = 0;
    pa_simple* rec = pa_simple_new(nullptr, "vopa-bench", PA_STREAM_RECORD, "vopa_test.monitor", "probe",
                                   &spec, nullptr, &attr, &err);
    if (!rec) {
        state.SkipWithError("cannot record the test sink");
        return;
    }
    constexpr int kFrames = 96; // 2 ms blocks
    float block[kFrames * 2];
    for (auto _ : state) {
        // Drain what was recorded before this round.
        pa_simple_flush(rec, &err);
        std::this_thread::sleep_for(100ms);
        for (int i = 0; i < 10; ++i)
            pa_simple_read(rec, block, sizeof block, &err);
        const std::int64_t at = nowNs();
        deck.Play();
        std::int64_t heard = -1;
        while (heard < 0 && nowNs() - at < 2000000000LL) {
            if (pa_simple_read(rec, block, sizeof block, &err) < 0)
                break;
            const std::int64_t back = static_cast<std::int64_t>(pa_simple_get_latency(rec, &err)) * 1000;
            for (int i = 0; i < kFrames; ++i) {
                if (std::fabs(block[2 * i]) > 0.01f) {
                    heard = nowNs() - back - static_cast<std::int64_t>((kFrames - i) * 1e9 / 48000);
                    break;
                }
            }
        }
        deck.Stop();
        if (heard < 0) {
            state.SkipWithError("no sound recorded");
            break;
        }
        state.SetIterationTime(static_cast<double>(heard - at) / 1e9);
    }
    pa_simple_free(rec);
    audio::BASS_SetDevice(static_cast<audio::DWORD>(AudioEngine().DeviceOf(0)));
    audio::BASS_INFO info{};
    if (audio::BASS_GetInfo(&info))
        state.counters["sink_latency_ms"] = info.latency;
    deck.Clear();
}
BENCHMARK(BM_PlayToSound_Pulse)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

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
    audio::BASS_ASIO_INFO info{};
    if (audio::BASS_ASIO_GetInfo(&info))
        state.counters["period_ms"] = 1000.0 * info.bufpref / audio::BASS_ASIO_GetRate();
    deck.Clear();
}
BENCHMARK(BM_TempoChangeToNewTempo_Jack)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    gDir = &dir;
    gTone = dir.filePath(QStringLiteral("tone.wav"));
    gChirp = dir.filePath(QStringLiteral("chirp.wav"));
    if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=440:sample_rate=48000:duration=30"), gTone}) ||
        !ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("aevalsrc=0.5*sin(2*PI*(200*t+20*t*t)):s=48000:d=60"), gChirp})) {
        std::fprintf(stderr, "ffmpeg could not make the fixtures\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    InstallAudioEngine(nullptr);
    return 0;
}
