// Tempo changes on a stream in a mixer that is read in output periods, as an output reads it:
// a switch does not click, the audio after it goes on from where the old tempo left off (nothing
// replayed, so the track does not fall behind), and the reported position never goes back and
// follows what is heard. The file's left channel is a ramp (its value tells the source time of
// every output frame), its right channel a low sine (a click shows in its second difference).
#include "TestSupport.h"
#include "audio/bass.h"

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <vector>

using namespace vopa::audio;
using namespace vopa::test;

namespace {

constexpr double kRampSeconds = 64.0; // left = source time / kRampSeconds
constexpr double kToneHz = 150.0;
// A change is heard this long after the call: 15 ms, or two of the output's periods when they
// are longer (the output may be in the middle of one when the change comes).
double marginSeconds(int period, int rate)
{
    return std::max(0.015, 2.0 * period / rate);
}

struct Change
{
    double at;   // output seconds
    float tempo; // percent
};

struct Row
{
    const char* name;
    int outRate;
    int period; // frames per read
    std::vector<Change> changes;
    double seconds;
};

// From `start` every `every` seconds the next of `tempos`.
std::vector<Change> schedule(double start, double every, const std::vector<float>& tempos)
{
    std::vector<Change> out;
    for (size_t i = 0; i < tempos.size(); ++i)
        out.push_back({start + every * static_cast<double>(i), tempos[i]});
    return out;
}

std::vector<float> nudges()
{
    std::vector<float> t;
    for (int i = 0; i < 40; ++i)
        t.push_back(i % 2 == 0 ? 0.5f : 0.0f);
    return t;
}

std::vector<float> drag()
{
    std::vector<float> t;
    for (int i = 1; i <= 50; ++i)
        t.push_back(0.1f * static_cast<float>(i));
    for (int i = 49; i >= 0; --i)
        t.push_back(0.1f * static_cast<float>(i));
    return t;
}

std::vector<float> jumps()
{
    std::vector<float> t;
    for (int i = 0; i < 20; ++i)
        t.push_back(i % 2 == 0 ? 8.0f : -8.0f);
    t.push_back(0.0f);
    return t;
}

double meanOf(const std::vector<double>& x, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += x[i];
    return sum / static_cast<double>(std::max<size_t>(1, to - from));
}

} // namespace

TEST(TempoSwitch, NoClickNothingReplayedAndAPositionThatFollows)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("ramp.wav"));
    ASSERT_TRUE(makeAudio(
        f, QStringLiteral("aevalsrc=t/%1|0.5*sin(2*PI*%2*t):s=44100:d=30").arg(kRampSeconds).arg(kToneHz),
        {QStringLiteral("-c:a"), QStringLiteral("pcm_f32le")}));

    const Row rows[] = {
        {"44.1 kHz, nudges of 0.5 % every 200 ms", 44100, 512, schedule(0.6, 0.2, nudges()), 9.6},
        {"48 kHz, nudges of 0.5 % every 200 ms", 48000, 512, schedule(0.6, 0.2, nudges()), 9.6},
        {"44.1 kHz, a drag to +5 % and back in 0.1 % steps", 44100, 512, schedule(0.6, 0.02, drag()), 3.6},
        {"48 kHz, a drag to +5 % and back in 0.1 % steps", 48000, 512, schedule(0.6, 0.02, drag()), 3.6},
        {"44.1 kHz, +-8 % with 1024-frame periods", 44100, 1024, schedule(0.6, 0.2, jumps()), 5.6},
        {"48 kHz, +-8 % with 1024-frame periods", 48000, 1024, schedule(0.6, 0.2, jumps()), 5.6},
        {"48 kHz, +-8 % with 60 ms requests", 48000, 2880, schedule(0.6, 0.2, jumps()), 5.6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HSTREAM mixer = BASS_Mixer_StreamCreate(
            static_cast<DWORD>(row.outRate), 2, BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
        ASSERT_NE(mixer, 0u);
        const HSTREAM src =
            BASS_StreamCreateFile(f, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
        ASSERT_NE(src, 0u);
        const HSTREAM tempo = BASS_FX_TempoCreate(src, BASS_FX_FREESOURCE | BASS_STREAM_DECODE);
        ASSERT_NE(tempo, 0u);
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, tempo, BASS_MIXER_CHAN_NORAMPIN));

        const double rate = row.outRate;
        const auto total = static_cast<size_t>(row.seconds * rate);
        std::vector<float> out;
        out.reserve(total * 2 + static_cast<size_t>(row.period) * 2);
        std::vector<float> buf(static_cast<size_t>(row.period) * 2);
        struct Reported
        {
            size_t frame; // output frames read when asked
            double seconds;
        };
        std::vector<Reported> reported;
        size_t next = 0;
        std::vector<std::pair<size_t, float>> applied; // output frame of the call, tempo
        while (out.size() / 2 < total) {
            const size_t frame = out.size() / 2;
            while (next < row.changes.size() && row.changes[next].at * rate <= static_cast<double>(frame)) {
                ASSERT_TRUE(BASS_ChannelSetAttribute(tempo, BASS_ATTRIB_TEMPO, row.changes[next].tempo));
                applied.emplace_back(frame, row.changes[next].tempo);
                ++next;
            }
            ASSERT_EQ(BASS_ChannelGetData(mixer, buf.data(), static_cast<DWORD>(buf.size() * sizeof(float))),
                      buf.size() * sizeof(float));
            out.insert(out.end(), buf.begin(), buf.end());
            reported.push_back(
                {out.size() / 2,
                 BASS_ChannelBytes2Seconds(tempo, BASS_Mixer_ChannelGetPosition(tempo, BASS_POS_BYTE))});
        }
        const size_t frames = out.size() / 2;

        // Source time of every output frame, from the ramp, and the tempo integrated over the
        // output (each change heard after the switch margin).
        std::vector<double> offset(frames);
        double expected = 0;
        size_t k = 0;
        double factor = 1.0;
        for (size_t i = 0; i < frames; ++i) {
            while (k < applied.size() &&
                   static_cast<double>(applied[k].first) + marginSeconds(row.period, row.outRate) * rate <=
                       static_cast<double>(i)) {
                factor = 1.0 + applied[k].second / 100.0;
                ++k;
            }
            offset[i] = static_cast<double>(out[2 * i]) * kRampSeconds - expected;
            expected += factor / rate;
        }
        const auto at = [&](double s) { return static_cast<size_t>(s * rate); };
        const double before = meanOf(offset, at(0.2), at(0.55));
        const double after = meanOf(offset, frames - at(0.4), frames);
        // Once the last change is heard the music is where the integrated tempo says: a replayed
        // overlap would put it hundreds of ms behind, a stretcher that hands out a few frames too
        // many a second (as SoundTouch's anti-alias filter does at rate 1) milliseconds.
        EXPECT_NEAR((after - before) * 1000.0, 0.0, 2.0) << "ms the track fell behind or ran ahead";

        // No click: the sine's second difference never far above its value before the changes.
        double steady = 0;
        double worst = 0;
        size_t worstAt = 0;
        for (size_t i = 1; i + 1 < frames; ++i) {
            const double d2 = std::fabs(static_cast<double>(out[2 * (i + 1) + 1]) - 2.0 * out[2 * i + 1] +
                                        out[2 * (i - 1) + 1]);
            if (i >= at(0.1) && i < at(0.55))
                steady = std::max(steady, d2);
            if (i >= at(0.1) && d2 > worst) {
                worst = d2;
                worstAt = i;
            }
        }
        ASSERT_GT(steady, 0.0);
        EXPECT_LE(worst, 5.0 * steady) << "a click at " << static_cast<double>(worstAt) / rate << " s";

        // The reported position never goes back, and stays with what is heard: the source time of
        // the frame that goes out next.
        double worstGap = 0;
        for (size_t i = 1; i < reported.size(); ++i) {
            EXPECT_GE(reported[i].seconds, reported[i - 1].seconds)
                << "went back after " << reported[i].frame << " frames";
            if (reported[i].frame + 1 < frames && reported[i].frame > at(0.2)) {
                const double heard = static_cast<double>(out[2 * reported[i].frame]) * kRampSeconds;
                worstGap = std::max(worstGap, std::fabs(reported[i].seconds - heard));
            }
        }
        EXPECT_LE(worstGap * 1000.0, 15.0) << "ms between the reported position and the audio";

        BASS_StreamFree(tempo);
        BASS_StreamFree(mixer);
    }
}
