#pragma once
// One analysis pass over an audio file: the file is decoded once, from its start to its end, and
// every measure is taken from that one stream of frames - the waveform peaks, the exact length,
// the BPM estimate and the loudness (ITU-R BS.1770 / EBU R128: integrated loudness, loudness
// range and true peak, measured by libebur128).
//
// The peaks are kept per block of audio independent of any cue points, so one result serves
// every item that plays the file; a player turns them into its waveform points for its own
// cue-in and end (WaveformFromPeaks).
//
// Threads: every function here may be called on any thread; the pass blocks on the disk and the
// decoder, so the program calls it on a job worker (core/uJobs.h).

#include "core/uJobs.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace vopa {

// Changes whenever the measures of the pass change, so results of an older pass are measured
// again instead of being shown.
inline constexpr int kAnalysisVersion = 1;

// At most this many peak blocks are kept per file (blocks grow from 10 ms by doubling).
inline constexpr int kMaxPeakBlocks = 8192;
// The widest audio the decoder hands out, and a week of it: more than any file a station plays.
inline constexpr int kMaxAnalysisRate = 384000;
inline constexpr int kMaxAnalysisChannels = 8;
inline constexpr std::int64_t kMaxAnalysisFrames = std::int64_t(kMaxAnalysisRate) * 86400 * 7;

struct TFileAnalysis
{
    bool Ok = false; // false: the file could not be decoded (or the pass was cancelled)
    int Rate = 0;
    int Channels = 0;
    std::int64_t Frames = 0; // exact length, counted over the whole decode

    // Peak (0..1 of full scale, any channel) of each block of BlockFrames frames from the
    // start, as 0..65535 rounded up so that no peak shrinks.
    int BlockFrames = 0;
    std::vector<std::uint16_t> Peaks;

    bool BpmMeasured = false; // the request asked for the BPM
    double Bpm = 0;           // 60..180; 0: no estimate

    // NaN where the audio gives no value (silence: no gated block).
    double IntegratedLufs = std::numeric_limits<double>::quiet_NaN();
    double RangeLu = std::numeric_limits<double>::quiet_NaN();
    double TruePeakDbtp = std::numeric_limits<double>::quiet_NaN();

    bool HasLoudness() const { return std::isfinite(IntegratedLufs); }
    std::int64_t LengthMs() const
    {
        return Rate > 0 ? std::int64_t(std::llround(Frames * 1000.0 / Rate)) : 0;
    }
};

struct TAnalysisRequest
{
    QString FileName;
    // The BPM window lies a quarter into the file, or at BpmFromMs when that is later (a cue-in
    // past the intro). DurationMs places it; -1: the decoder's own estimate of the length.
    bool WantBpm = true;
    std::int64_t DurationMs = -1;
    std::int64_t BpmFromMs = 0;
};

// Decodes the whole file once and measures it. Stops early (Ok false) once `cancel` is set.
// `progress` (optional) is told the seconds decoded so far, about every second of audio. Any
// thread; blocks while it decodes.
TFileAnalysis AnalyseAudioFile(const TAnalysisRequest& request, const TJobCancel& cancel = {},
                               const std::function<void(double seconds)>& progress = {});

// The waveform points (0..1) of the stretch cueInMs..endMs: point i is the peak of the blocks
// that start within its share of the stretch (the first point also takes the block the stretch
// starts in; a point no block starts in takes the block its share starts in), so every block
// counts in exactly one point and no short peak falls between two points. Zeros when the
// stretch is empty or there are no peaks. Any thread.
std::vector<float> WaveformFromPeaks(const TFileAnalysis& analysis, std::int64_t cueInMs, std::int64_t endMs,
                                     int points);

// The BPM (60 to 180) of mono 16-bit samples at `rate`, measured by the audio layer's estimator;
// 0: no estimate. Any thread.
double EstimateBpmOfSamples(const std::vector<std::int16_t>& samples, int rate);

// "-14.2 LUFS" (one decimal, a point as the separator: the unit's own notation); empty when the
// analysis has no loudness. Any thread.
QString FormatLoudness(double lufs);

} // namespace vopa
