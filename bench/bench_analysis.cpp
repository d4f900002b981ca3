// The analysis of a file, each figure beside its peers in the same run:
//  - the one analysis pass (decode, peaks, exact length, BPM window, EBU R128 loudness, loudness
//    range and true peak) over a 5-minute MP3
//  - ffmpeg's ebur128 filter with its true-peak meter alone over the same file
//    (`ffmpeg -i F -filter_complex ebur128=peak=true -f null -`, its decode included)
//  - the player's earlier pass for the same file: waveform points and BPM window from one decode,
//    no loudness
//  - a player's analysis job when the cache knows the file (the deck-load path of a hit), and the
//    cache lookup alone
// cpu_ms is the CPU each side spent per iteration (ffmpeg's from its finished processes): on a
// shared machine the wall times wander with the neighbours' load, the CPU much less.
// The fixture is made with ffmpeg in a temporary folder at start; the cache lives there too.
#include "BenchSupport.h"
#include "analysis/uAnalysisCache.h"
#include "audio/bass.h"
#include "library/uFiles.h"
#include "players/uDeckDisplay.h"
#include "players/uDeckPlayer.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sys/resource.h>

using namespace vopa;
using namespace vopa::audio;
using vopa::bench::Ffmpeg;

namespace {

QString gMp3;
constexpr std::int64_t kLengthMs = 300000;

double CpuSeconds(int who)
{
    rusage ru{};
    getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

class CpuPerIteration
{
public:
    CpuPerIteration(benchmark::State& state, int who) : FState(state), FWho(who), FStart(CpuSeconds(who)) {}
    ~CpuPerIteration()
    {
        FState.counters["cpu_ms"] = (CpuSeconds(FWho) - FStart) * 1000.0 /
                                    double(std::max<benchmark::IterationCount>(1, FState.iterations()));
    }
    CpuPerIteration(const CpuPerIteration&) = delete;
    CpuPerIteration& operator=(const CpuPerIteration&) = delete;

private:
    benchmark::State& FState;
    int FWho;
    double FStart;
};

void BM_AnalysisPass_5minMp3(benchmark::State& state)
{
    CpuPerIteration cpu(state, RUSAGE_SELF);
    TAnalysisRequest request;
    request.FileName = gMp3;
    request.DurationMs = kLengthMs;
    for (auto _ : state) {
        const TFileAnalysis a = AnalyseAudioFile(request);
        if (!a.Ok)
            state.SkipWithError("the analysis failed");
        benchmark::DoNotOptimize(a.IntegratedLufs);
    }
}

void BM_FfmpegEbur128_5minMp3(benchmark::State& state)
{
    CpuPerIteration cpu(state, RUSAGE_CHILDREN);
    for (auto _ : state) {
        if (!Ffmpeg({QStringLiteral("-nostats"), QStringLiteral("-i"), gMp3,
                     QStringLiteral("-filter_complex"), QStringLiteral("ebur128=peak=true"),
                     QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")}))
            state.SkipWithError("ffmpeg failed");
    }
}

// The player's pass before the analysis: waveform points between cue-in and end, and the BPM
// window kept as mono samples, from one decode; then the estimate from memory.
void BM_EarlierWaveformAndBpmPass_5minMp3(benchmark::State& state)
{
    CpuPerIteration cpu(state, RUSAGE_SELF);
    for (auto _ : state) {
        const HSTREAM stream =
            BASS_StreamCreateFile(gMp3, BASS_UNICODE | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        BASS_CHANNELINFO info{};
        if (stream == 0 || !BASS_ChannelGetInfo(stream, &info)) {
            state.SkipWithError("no stream");
            break;
        }
        const int chans = int(info.chans);
        TWaveformBuilder waveform(TWaveformScan::For(0, kLengthMs), int(info.freq), chans);
        const double start = BpmWindowStart(kLengthMs / 1000.0, 0);
        const auto first = std::int64_t(start * info.freq);
        const auto end = first + std::int64_t(30 * info.freq);
        std::vector<std::int16_t> bpm;
        std::vector<float> buffer(8192 * std::size_t(chans));
        std::int64_t frame = 0;
        for (;;) {
            const DWORD got = BASS_ChannelGetData(stream, buffer.data(),
                                                  DWORD(buffer.size() * sizeof(float)) | BASS_DATA_FLOAT);
            if (got == DWORD(-1) || got == 0)
                break;
            const int frames = int(got / (sizeof(float) * std::size_t(chans)));
            waveform.Add(buffer.data(), frames);
            for (int f = 0; f < frames; ++f) {
                if (frame + f < first || frame + f >= end)
                    continue;
                float sum = 0;
                for (int c = 0; c < chans; ++c)
                    sum += buffer[std::size_t(f) * std::size_t(chans) + std::size_t(c)];
                bpm.push_back(
                    std::int16_t(std::lrint(std::clamp(sum / float(chans), -1.0f, 1.0f) * 32767.0f)));
            }
            frame += frames;
            if (waveform.Done() && frame >= end)
                break;
        }
        BASS_StreamFree(stream);
        benchmark::DoNotOptimize(EstimateBpmOfSamples(bpm, int(info.freq)));
        benchmark::DoNotOptimize(waveform.Points());
    }
}

TDeckAnalysisRequest DeckRequest()
{
    TDeckAnalysisRequest r;
    r.FileName = gMp3;
    r.CueInMs = 0;
    r.EndMs = kLengthMs;
    r.DurationMs = kLengthMs;
    r.WantBpm = true;
    r.WantCover = false;
    r.CacheFolder = TAnalysisCache::DefaultFolder();
    return r;
}

// What a deck load's analysis job costs when the cache knows the file: the lookup and the
// waveform points from the stored peaks.
void BM_DeckAnalysisJob_CacheHit(benchmark::State& state)
{
    CpuPerIteration cpu(state, RUSAGE_SELF);
    const TDeckAnalysisRequest request = DeckRequest();
    if (!AnalyseDeckFile(request).CacheHit && !AnalyseDeckFile(request).CacheHit) {
        state.SkipWithError("the cache did not keep the analysis");
        return;
    }
    for (auto _ : state) {
        const TDeckAnalysis a = AnalyseDeckFile(request);
        if (!a.CacheHit)
            state.SkipWithError("a miss");
        benchmark::DoNotOptimize(a.Waveform.data());
    }
}

void BM_CacheLookup(benchmark::State& state)
{
    const TAnalysisCache cache;
    const std::optional<TAnalysisKey> key = TAnalysisKey::Of(gMp3);
    for (auto _ : state) {
        if (!key || !cache.Lookup(*key))
            state.SkipWithError("a miss");
    }
}

} // namespace

BENCHMARK(BM_AnalysisPass_5minMp3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegEbur128_5minMp3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EarlierWaveformAndBpmPass_5minMp3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DeckAnalysisJob_CacheHit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CacheLookup)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("VOPA_ANALYSIS_CACHE_DIR", dir.filePath(QStringLiteral("cache")).toUtf8());
    gMp3 = dir.filePath(QStringLiteral("five.mp3"));
    std::fprintf(stderr, "making the 5-minute MP3 with ffmpeg...\n");
    // Something with a spectrum like music: two sweeping tones and noise.
    if (!Ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral(
                     "aevalsrc=0.3*sin(2*PI*(200+50*sin(t))*t)+0.1*random(0)|0.3*sin(2*PI*(330+70*sin(0.7*t))"
                     "*t)+0.1*random(1):s=44100:d=300"),
                 gMp3})) {
        std::fprintf(stderr, "ffmpeg could not make the fixture\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
