#include "uAnalysis.h"

#include "audio/bass.h"
#include "library/uFiles.h"

#include <QByteArray>
#include <QLocale>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <ebur128.h>
#include <memory>
#include <mutex>
#include <thread>

namespace vopa {

using namespace vopa::audio;

namespace {

// Frames per read: big enough that the calls cost nothing, small enough that a cancel is seen
// within a few milliseconds of decoding.
constexpr int kReadFrames = 8192;
constexpr double kBpmWindowSec = 30.0;
// BS.1770 gating: 400 ms blocks, absolute gate at -70 LUFS.
constexpr int kGatingBlockMs = 400;
constexpr double kAbsoluteGateLufs = -70.0;

struct TStreamCloser
{
    void operator()(const HSTREAM* h) const
    {
        if (*h != 0)
            BASS_StreamFree(*h);
        delete h;
    }
};
using TStreamHandle = std::unique_ptr<HSTREAM, TStreamCloser>;

struct TEburCloser
{
    void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};
using TEbur = std::unique_ptr<ebur128_state, TEburCloser>;

// Peaks per block of a size that doubles (merging pairs) whenever the count passes the limit,
// so a long file keeps a bounded number of blocks.
class TPeakBlocks
{
public:
    explicit TPeakBlocks(int rate) : FBlockFrames(std::max(1, rate / 100)) {}

    void Add(const float* samples, int frames, int channels)
    {
        for (int f = 0; f < frames; ++f) {
            const float* frame = samples + std::size_t(f) * std::size_t(channels);
            for (int c = 0; c < channels; ++c)
                FCurrent = std::max(FCurrent, std::fabs(frame[c]));
            if (++FInBlock == FBlockFrames)
                CloseBlock();
        }
    }

    void Finish(TFileAnalysis& out)
    {
        if (FInBlock > 0)
            CloseBlock();
        out.BlockFrames = FBlockFrames;
        out.Peaks.resize(FPeaks.size());
        std::transform(FPeaks.begin(), FPeaks.end(), out.Peaks.begin(), [](float p) {
            return std::uint16_t(std::clamp(std::ceil(double(std::min(p, 1.0f)) * 65535.0), 0.0, 65535.0));
        });
    }

private:
    void CloseBlock()
    {
        FPeaks.push_back(FCurrent);
        FCurrent = 0;
        FInBlock = 0;
        if (int(FPeaks.size()) > kMaxPeakBlocks) {
            // An odd count merges only whole pairs: the last block stays open at half size.
            std::vector<float> merged;
            merged.reserve(FPeaks.size() / 2 + 1);
            for (std::size_t i = 0; i + 1 < FPeaks.size(); i += 2)
                merged.push_back(std::max(FPeaks[i], FPeaks[i + 1]));
            if (FPeaks.size() % 2 == 1) {
                FCurrent = FPeaks.back();
                FInBlock = FBlockFrames;
            }
            FPeaks = std::move(merged);
            FBlockFrames *= 2;
        }
    }

    std::vector<float> FPeaks;
    float FCurrent = 0;
    int FBlockFrames;
    int FInBlock = 0;
};

// The true peak (4x oversampled by libebur128) costs several times the rest of the measures, so
// it runs on a thread of its own beside the decode: the pass then takes about as long as that
// one meter. The thread inherits the caller's (lowered) priority. Buffers go round between the
// two threads; the decode waits when the meter is a few buffers behind. It stays a thread of its
// own, outside the job runner: it only computes, lives within one call and is joined before that
// returns, and as a job of the analysis pool it could wait for the place its own caller holds.
class TTruePeakMeter
{
public:
    TTruePeakMeter(int channels, int rate)
        : FChannels(channels),
          FState(ebur128_init(unsigned(channels), static_cast<unsigned long>(rate), EBUR128_MODE_TRUE_PEAK))
    {
        if (FState)
            FThread = std::thread([this] { Run(); });
    }
    ~TTruePeakMeter() { Stop(); }
    TTruePeakMeter(const TTruePeakMeter&) = delete;
    TTruePeakMeter& operator=(const TTruePeakMeter&) = delete;

    bool Ok() const { return FState != nullptr; }

    void Add(const float* samples, int frames)
    {
        std::unique_lock lock(FMutex);
        FSpace.wait(lock, [this] { return FQueue.size() < kInFlight; });
        std::vector<float> buffer;
        if (!FFree.empty()) {
            buffer = std::move(FFree.back());
            FFree.pop_back();
        }
        buffer.assign(samples, samples + std::size_t(frames) * std::size_t(FChannels));
        FQueue.push_back(std::move(buffer));
        FWork.notify_one();
    }

    // Waits for the meter to take every buffer; the true peak (linear, 0 when silent).
    double Finish()
    {
        Stop();
        double peak = 0;
        for (int c = 0; c < FChannels && FState; ++c) {
            double value = 0;
            if (ebur128_true_peak(FState.get(), unsigned(c), &value) == EBUR128_SUCCESS)
                peak = std::max(peak, value);
        }
        return peak;
    }

private:
    static constexpr std::size_t kInFlight = 8;

    void Stop()
    {
        {
            const std::lock_guard lock(FMutex);
            FEnd = true;
        }
        FWork.notify_one();
        if (FThread.joinable())
            FThread.join();
    }

    void Run()
    {
        std::unique_lock lock(FMutex);
        for (;;) {
            FWork.wait(lock, [this] { return FEnd || !FQueue.empty(); });
            if (FQueue.empty())
                return; // ended and every buffer measured
            std::vector<float> buffer = std::move(FQueue.front());
            FQueue.pop_front();
            lock.unlock();
            ebur128_add_frames_float(FState.get(), buffer.data(), buffer.size() / std::size_t(FChannels));
            lock.lock();
            FFree.push_back(std::move(buffer));
            FSpace.notify_one();
        }
    }

    int FChannels;
    TEbur FState;
    std::mutex FMutex;
    std::condition_variable FWork;
    std::condition_variable FSpace;
    std::deque<std::vector<float>> FQueue;
    std::vector<std::vector<float>> FFree;
    bool FEnd = false;
    std::thread FThread; // last: started once everything above is there
};

double PeakToDb(double peak)
{
    return peak > 0 ? 20.0 * std::log10(peak) : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

double EstimateBpmOfSamples(const std::vector<std::int16_t>& samples, int rate)
{
    if (samples.empty() || rate <= 0)
        return 0;
    const auto dataBytes = std::uint32_t(samples.size() * sizeof(std::int16_t));
    QByteArray wav;
    wav.reserve(44 + qsizetype(dataBytes));
    auto u32 = [&wav](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav.append(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&wav](std::uint16_t v) {
        wav.append(char(v & 0xff));
        wav.append(char(v >> 8));
    };
    wav.append("RIFF", 4);
    u32(36 + dataBytes);
    wav.append("WAVEfmt ", 8);
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(std::uint32_t(rate));
    u32(std::uint32_t(rate) * 2);
    u16(2);
    u16(16);
    wav.append("data", 4);
    u32(dataBytes);
    wav.append(reinterpret_cast<const char*>(samples.data()), qsizetype(dataBytes));
    const TStreamHandle stream(new HSTREAM(BASS_StreamCreateFile(true, wav.constData(), 0, QWORD(wav.size()),
                                                                 BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT)));
    if (*stream == 0)
        return 0;
    const double seconds = double(samples.size()) / rate;
    const float bpm = BASS_FX_BPM_DecodeGet(*stream, 0, seconds, 60 | (180 << 16), 0);
    BASS_FX_BPM_Free(*stream);
    return (bpm >= 60 && bpm <= 180) ? double(bpm) : 0;
}

TFileAnalysis AnalyseAudioFile(const TAnalysisRequest& request, const TJobCancel& cancel,
                               const std::function<void(double)>& progress)
{
    TFileAnalysis r;
    const TStreamHandle stream(new HSTREAM(
        BASS_StreamCreateFile(request.FileName, BASS_UNICODE | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT)));
    if (*stream == 0)
        return r;
    BASS_CHANNELINFO info{};
    if (!BASS_ChannelGetInfo(*stream, &info) || info.freq == 0 || info.chans == 0)
        return r;
    const int rate = int(info.freq);
    const int chans = int(info.chans);

    TEbur ebur(
        ebur128_init(unsigned(chans), static_cast<unsigned long>(rate), EBUR128_MODE_I | EBUR128_MODE_LRA));
    TTruePeakMeter truePeakMeter(chans, rate);
    if (!ebur || !truePeakMeter.Ok())
        return r;
    TPeakBlocks peaks(rate);

    // The BPM window's audio is kept (mono) as the pass goes by, and measured afterwards from
    // memory: the file is not read a second time for it.
    double lengthSec = double(request.DurationMs) / 1000.0;
    if (request.DurationMs < 0) {
        const QWORD bytes = BASS_ChannelGetLength(*stream, BASS_POS_BYTE);
        lengthSec = bytes == QWORD(-1) ? 0.0 : BASS_ChannelBytes2Seconds(*stream, bytes);
    }
    const double bpmStart = BpmWindowStart(lengthSec, request.BpmFromMs);
    const auto bpmFirst = std::int64_t(std::llround(bpmStart * rate));
    const auto bpmEnd = bpmFirst + std::int64_t(std::llround(kBpmWindowSec * rate));
    std::vector<std::int16_t> bpmSamples;
    if (request.WantBpm)
        bpmSamples.reserve(std::size_t(std::max<std::int64_t>(0, bpmEnd - bpmFirst)));

    std::vector<float> buffer(std::size_t(kReadFrames) * std::size_t(chans));
    std::int64_t frame = 0;
    std::int64_t nextProgress = rate;
    for (;;) {
        if (cancel.Cancelled())
            return TFileAnalysis{};
        const DWORD got = BASS_ChannelGetData(*stream, buffer.data(),
                                              DWORD(buffer.size() * sizeof(float)) | BASS_DATA_FLOAT);
        if (got == DWORD(-1) || got == 0)
            break;
        const int frames = int(got / (sizeof(float) * std::size_t(chans)));
        peaks.Add(buffer.data(), frames, chans);
        truePeakMeter.Add(buffer.data(), frames);
        ebur128_add_frames_float(ebur.get(), buffer.data(), std::size_t(frames));
        if (request.WantBpm && frame < bpmEnd && frame + frames > bpmFirst) {
            const int from = int(std::max<std::int64_t>(0, bpmFirst - frame));
            const int to = int(std::min<std::int64_t>(frames, bpmEnd - frame));
            for (int f = from; f < to; ++f) {
                float sum = 0;
                for (int c = 0; c < chans; ++c)
                    sum += buffer[std::size_t(f) * std::size_t(chans) + std::size_t(c)];
                const float mono = std::clamp(sum / float(chans), -1.0f, 1.0f);
                bpmSamples.push_back(std::int16_t(std::lrint(mono * 32767.0f)));
            }
        }
        frame += frames;
        if (progress && frame >= nextProgress) {
            progress(double(frame) / rate);
            nextProgress = frame + rate;
        }
    }
    if (frame == 0)
        return r;

    r.Ok = true;
    r.Rate = rate;
    r.Channels = chans;
    r.Frames = frame;
    peaks.Finish(r);
    r.BpmMeasured = request.WantBpm;
    if (request.WantBpm)
        r.Bpm = EstimateBpmOfSamples(bpmSamples, rate);

    double value = 0;
    if (ebur128_loudness_global(ebur.get(), &value) == EBUR128_SUCCESS && std::isfinite(value)) {
        r.IntegratedLufs = value;
        if (ebur128_loudness_range(ebur.get(), &value) == EBUR128_SUCCESS && std::isfinite(value))
            r.RangeLu = value;
    } else if (frame < std::int64_t(rate) * kGatingBlockMs / 1000) {
        // Shorter than one 400 ms gating block (a short jingle): the standard's measure has no
        // block to gate, yet such a sound has a loudness: its whole length as the one block.
        const auto windowMs = static_cast<unsigned long>(std::max<std::int64_t>(1, frame * 1000 / rate));
        if (ebur128_loudness_window(ebur.get(), windowMs, &value) == EBUR128_SUCCESS &&
            std::isfinite(value) && value > kAbsoluteGateLufs)
            r.IntegratedLufs = value;
    }
    const double truePeak = truePeakMeter.Finish();
    r.TruePeakDbtp = PeakToDb(truePeak);
    return r;
}

std::vector<float> WaveformFromPeaks(const TFileAnalysis& analysis, std::int64_t cueInMs, std::int64_t endMs,
                                     int points)
{
    std::vector<float> out(std::size_t(std::max(0, points)), 0.0f);
    if (points <= 0 || analysis.Rate <= 0 || analysis.BlockFrames <= 0 || analysis.Peaks.empty() ||
        endMs <= cueInMs)
        return out;
    // Cue points come from the database: kept within the file (and so far from any overflow).
    const double framesPerMs = analysis.Rate / 1000.0;
    const auto fileFrames = std::int64_t(analysis.Peaks.size()) * std::int64_t(analysis.BlockFrames);
    const auto toFrame = [&](std::int64_t ms) {
        const double at = std::clamp(double(ms) * framesPerMs, 0.0, double(fileFrames));
        return std::int64_t(std::llround(at));
    };
    const std::int64_t first = toFrame(cueInMs);
    const std::int64_t end = toFrame(endMs);
    const std::int64_t span = end - first;
    if (span <= 0)
        return out;
    const auto blockFrames = std::int64_t(analysis.BlockFrames);
    const auto blockCount = std::int64_t(analysis.Peaks.size());
    auto level = [&](std::int64_t b) { return float(analysis.Peaks[std::size_t(b)]) / 65535.0f; };
    std::vector<bool> filled(out.size(), false);

    // Every block starting within the stretch counts in the point its start falls in.
    const std::int64_t firstStarting = (first + blockFrames - 1) / blockFrames;
    for (std::int64_t b = firstStarting; b < blockCount; ++b) {
        const std::int64_t start = b * blockFrames;
        if (start >= end)
            break;
        const auto i = std::min(std::size_t(double(start - first) * points / double(span)), out.size() - 1);
        out[i] = std::max(out[i], level(b));
        filled[i] = true;
    }
    // The block the stretch starts in (when it started before), and the block a point's share
    // starts in when no block starts within it (blocks longer than points).
    for (int i = 0; i < points; ++i) {
        if (filled[std::size_t(i)] && !(i == 0 && first % blockFrames != 0))
            continue;
        const std::int64_t at = first + std::int64_t(double(span) * i / points);
        const std::int64_t b = at / blockFrames;
        if (b < blockCount)
            out[std::size_t(i)] = std::max(out[std::size_t(i)], level(b));
    }
    for (float& p : out)
        p = std::min(p, 1.0f);
    return out;
}

QString FormatLoudness(double lufs)
{
    if (!std::isfinite(lufs))
        return {};
    return QLocale::c().toString(lufs, 'f', 1) + QStringLiteral(" LUFS");
}

} // namespace vopa
