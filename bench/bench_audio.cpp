// Audio layer speed, each figure next to ffmpeg doing the same work in the same run:
//  - decoding an MP3 and a FLAC file through a decode stream vs. `ffmpeg -i F -f f32le -y /dev/null`
//    (wall time, and cpu_ms: the CPU each side spent, ffmpeg's from its finished processes)
//  - exact length (prescan) of a 10-minute MP3 vs. `ffmpeg -i F -c copy -f null -`
//  - waveform scan (320 positions, 50 ms peak each) of a 5-minute MP3 vs. a full decode of it
//  - mixing cost: 3 streams (one at tempo +8 %) and 15 short ones at once, CPU time per second of
//    audio over 20 s of output: read by the caller as fast as it can, and played in real time on
//    the no-sound output and on the test PulseAudio sink (scripts/test-services.sh start)
// Fixtures are made with ffmpeg in a temporary folder at start.
#include "BenchSupport.h"
#include "audio/bass.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace vopa::audio;

namespace {

QTemporaryDir* gDir = nullptr;

QString fixture(const QString& name)
{
    return gDir->filePath(name);
}

using vopa::bench::Ffmpeg;

bool makeMusic(const QString& file, int seconds)
{
    // Something with a spectrum like music: two sweeping tones and noise.
    const QString src = QStringLiteral("aevalsrc=0.3*sin(2*PI*(200+50*sin(t))*t)+0.1*random(0)|0.3*sin(2*PI*(330+70*sin(0.7*t))*t)+0.1*random(1):s=44100:d=%1")
                            .arg(seconds);
    return Ffmpeg({QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), src, file});
}

double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage ru{};
    getrusage(who, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
        + static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU milliseconds per iteration of this process (the layer's side) or of the ffmpeg processes it
// ran: on a busy machine the wall times of both sides wander with the neighbours' load, the CPU
// each side needed for the same work much less.
class CpuPerIteration
{
public:
    CpuPerIteration(benchmark::State& state, int who) : state_(state), who_(who), start_(cpuSeconds(who)) {}
    ~CpuPerIteration()
    {
        const double ms = (cpuSeconds(who_) - start_) * 1000.0;
        state_.counters["cpu_ms"] =
            ms / static_cast<double>(std::max<benchmark::IterationCount>(1, state_.iterations()));
    }

private:
    benchmark::State& state_;
    int who_;
    double start_;
};

void decodeAll(const QString& file)
{
    const HSTREAM h = BASS_StreamCreateFile(file, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    std::vector<float> buf(16384);
    while (BASS_ChannelGetData(h, buf.data(), static_cast<DWORD>(buf.size() * sizeof(float))) != static_cast<DWORD>(-1)) {
    }
    BASS_StreamFree(h);
}

void BM_DecodeLayer(benchmark::State& state, const char* name)
{
    const QString f = fixture(QString::fromLatin1(name));
    CpuPerIteration cpu(state, RUSAGE_SELF);
    for (auto _ : state)
        decodeAll(f);
}

void BM_DecodeFfmpeg(benchmark::State& state, const char* name)
{
    const QString f = fixture(QString::fromLatin1(name));
    CpuPerIteration cpu(state, RUSAGE_CHILDREN);
    for (auto _ : state)
        Ffmpeg({QStringLiteral("-i"), f, QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-y"),
                QStringLiteral("/dev/null")});
}

void BM_PrescanLayer(benchmark::State& state)
{
    const QString f = fixture(QStringLiteral("ten.mp3"));
    for (auto _ : state) {
        const HSTREAM h = BASS_StreamCreateFile(f, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
        benchmark::DoNotOptimize(BASS_ChannelGetLength(h, BASS_POS_BYTE));
        BASS_StreamFree(h);
    }
}

void BM_PrescanFfmpeg(benchmark::State& state)
{
    const QString f = fixture(QStringLiteral("ten.mp3"));
    for (auto _ : state)
        Ffmpeg({QStringLiteral("-i"), f, QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                QStringLiteral("null"), QStringLiteral("-")});
}

void BM_WaveformScan(benchmark::State& state)
{
    const QString f = fixture(QStringLiteral("five.mp3"));
    CpuPerIteration cpu(state, RUSAGE_SELF);
    for (auto _ : state) {
        const HSTREAM h = BASS_StreamCreateFile(f, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
        const double len = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetLength(h, BASS_POS_BYTE));
        float peak = 0;
        for (int i = 0; i < 320; ++i) {
            BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, len * i / 320), BASS_POS_BYTE);
            float lv = 0;
            if (BASS_ChannelGetLevelEx(h, &lv, 0.05f, BASS_LEVEL_MONO))
                peak = std::max(peak, lv);
        }
        benchmark::DoNotOptimize(peak);
        BASS_StreamFree(h);
    }
}

void BM_WaveformFullDecode(benchmark::State& state)
{
    const QString f = fixture(QStringLiteral("five.mp3"));
    CpuPerIteration cpu(state, RUSAGE_SELF);
    for (auto _ : state)
        decodeAll(f);
}

// 3 long streams (one through a tempo stream at +8 %) and 15 short ones, all in one mixer;
// reports the CPU seconds spent per second of mixed audio.
void BM_MixingCost(benchmark::State& state)
{
    for (auto _ : state) {
        const HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
        std::vector<HSTREAM> streams;
        const DWORD flags = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT;
        const DWORD mixFlags = BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_NORAMPIN;
        for (int i = 0; i < 3; ++i) {
            HSTREAM h = BASS_StreamCreateFile(fixture(QStringLiteral("five.mp3")), flags);
            if (i == 0) {
                h = BASS_FX_TempoCreate(h, BASS_FX_FREESOURCE | BASS_STREAM_DECODE);
                BASS_ChannelSetAttribute(h, BASS_ATTRIB_TEMPO, 8.0f);
            }
            BASS_Mixer_StreamAddChannel(mixer, h, mixFlags);
            streams.push_back(h);
        }
        for (int i = 0; i < 15; ++i) {
            const HSTREAM h = BASS_StreamCreateFile(fixture(QStringLiteral("jingle.mp3")), flags);
            BASS_Mixer_StreamAddChannel(mixer, h, mixFlags);
            streams.push_back(h);
        }
        const double cpu0 = cpuSeconds();
        std::vector<float> buf(4800 * 2); // 0.1 s
        constexpr int kSeconds = 20;
        for (int i = 0; i < kSeconds * 10; ++i)
            BASS_ChannelGetData(mixer, buf.data(), static_cast<DWORD>(buf.size() * sizeof(float)));
        const double cpu = cpuSeconds() - cpu0;
        state.counters["cpu_per_audio_second_pct"] = cpu / kSeconds * 100.0;
        for (HSTREAM h : streams)
            BASS_StreamFree(h);
        BASS_StreamFree(mixer);
    }
}

// The device whose name is `name` (the test sink's description), or -1.
int deviceNamed(const char* name)
{
    BASS_DEVICEINFO info{};
    for (DWORD d = 1; BASS_GetDeviceInfo(d, &info); ++d)
        if (info.name && std::strcmp(info.name, name) == 0)
            return static_cast<int>(d);
    return -1;
}

// What a show costs in real time: three players (one at tempo +8 %) and fifteen jingles play on
// an output for 20 s; reports the process CPU per second of audio. Device 0 is the no-sound
// output; the other run uses the test PulseAudio sink (skipped when it is not there).
void BM_RealTimeMixing(benchmark::State& state, bool testSink)
{
    const int device = testSink ? deviceNamed("Test_Output") : 0;
    if (device < 0) {
        state.SkipWithError("no test sink (scripts/test-services.sh start)");
        return;
    }
    if (!BASS_Init(device, 48000, 0) && BASS_ErrorGetCode() != BASS_ERROR_ALREADY) {
        state.SkipWithError("the output could not be opened");
        return;
    }
    BASS_SetDevice(static_cast<DWORD>(device));
    for (auto _ : state) {
        std::vector<HSTREAM> streams;
        for (int i = 0; i < 3; ++i) {
            const QString f = fixture(QStringLiteral("five.mp3"));
            HSTREAM h = 0;
            if (i == 0) {
                h = BASS_FX_TempoCreate(
                    BASS_StreamCreateFile(f, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT),
                    BASS_FX_FREESOURCE);
                BASS_ChannelSetAttribute(h, BASS_ATTRIB_TEMPO, 8.0f);
            } else {
                h = BASS_StreamCreateFile(f, BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
            }
            streams.push_back(h);
        }
        for (int i = 0; i < 15; ++i)
            streams.push_back(BASS_StreamCreateFile(fixture(QStringLiteral("jingle.mp3")),
                                                    BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT));
        const double cpu0 = cpuSeconds();
        for (HSTREAM h : streams)
            BASS_ChannelPlay(h, false);
        constexpr int kSeconds = 20;
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        const double cpu = cpuSeconds() - cpu0;
        state.counters["cpu_per_audio_second_pct"] = cpu / kSeconds * 100.0;
        state.counters["dropouts"] = static_cast<double>(BASS_GetDeviceDropouts(static_cast<DWORD>(device)));
        for (HSTREAM h : streams)
            BASS_StreamFree(h);
    }
    BASS_Free();
}

} // namespace

BENCHMARK_CAPTURE(BM_DecodeLayer, mp3, "five.mp3")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_DecodeFfmpeg, mp3, "five.mp3")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_DecodeLayer, flac, "five.flac")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_DecodeFfmpeg, flac, "five.flac")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PrescanLayer)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PrescanFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WaveformScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WaveformFullDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MixingCost)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RealTimeMixing, no_sound, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RealTimeMixing, test_sink, true)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    gDir = &dir;
    std::fprintf(stderr, "making fixtures with ffmpeg...\n");
    if (!makeMusic(fixture(QStringLiteral("five.mp3")), 300) || !makeMusic(fixture(QStringLiteral("ten.mp3")), 600)
        || !makeMusic(fixture(QStringLiteral("jingle.mp3")), 30)
        || !Ffmpeg({QStringLiteral("-y"), QStringLiteral("-i"), fixture(QStringLiteral("five.mp3")),
                    fixture(QStringLiteral("five.flac"))})) {
        std::fprintf(stderr, "ffmpeg could not make the fixtures\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
