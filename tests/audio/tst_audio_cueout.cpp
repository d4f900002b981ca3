// A stream's end position is cut by the audio itself: read through a mixer in output periods,
// as an output reads it, nothing that follows the end in the file is ever handed out, whatever
// the file's rate, the output's rate or the tempo, and the stream reports its end. The file holds
// a steady positive level (with a little tone) up to the end point and a strong negative level
// after it: any frame of what follows shows as a negative sample.
#include "TestSupport.h"
#include "audio/bass.h"

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace vopa::audio;
using namespace vopa::test;

namespace {

constexpr int kOutRate = 48000;
constexpr int kPeriod = 512;

struct Row
{
    const char* name;
    int fileRate;
    double endFrameOffset; // the end point: frame kEndFrame of the file plus this (0: on a frame)
    float tempo;           // percent; NaN: a plain stream (as a jingle pad plays it), no tempo stream
    // The end is set once the output is 30 ms before it: frames after it are queued already and
    // must be dropped.
    bool setWhilePlaying;
};

constexpr int kStartMs = 100;
constexpr double kEndSeconds = 0.6;

// Writes the two-level file: frames up to (not including) `boundary` hold the level, frames from
// it on the other level.
bool makeTwoLevelFile(const QString& path, int rate, long boundary)
{
    return makeAudio(
        path,
        QStringLiteral("aevalsrc=if(lt(n\\,%1)\\,0.25+0.05*sin(2*PI*440*t)\\,-0.9):s=%2:d=1.2:c=stereo")
            .arg(boundary)
            .arg(rate),
        {QStringLiteral("-c:a"), QStringLiteral("pcm_f32le")});
}

} // namespace

TEST(CueOut, NothingAfterTheEndPointIsHandedOut)
{
    QTemporaryDir dir;
    const float plain = std::nanf("");
    const Row rows[] = {
        {"44.1 kHz, end on a frame, plain", 44100, 0.0, plain, false},
        {"44.1 kHz, end between frames, plain", 44100, 0.5, plain, false},
        {"48 kHz, end on a frame, plain", 48000, 0.0, plain, false},
        {"48 kHz, end between frames, plain", 48000, 0.37, plain, false},
        {"48 kHz, end set while playing, plain", 48000, 0.0, plain, true},
        {"44.1 kHz, end on a frame, tempo 0", 44100, 0.0, 0.0f, false},
        {"44.1 kHz, end between frames, tempo +8", 44100, 0.5, 8.0f, false},
        {"48 kHz, end on a frame, tempo +8", 48000, 0.0, 8.0f, false},
        {"48 kHz, end between frames, tempo -6", 48000, 0.63, -6.0f, false},
        {"44.1 kHz, end on a frame, tempo -6", 44100, 0.0, -6.0f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool withTempo = !std::isnan(row.tempo);
        // The end point in seconds, and the first frame at or after it: what must never be heard.
        const double endFrames = kEndSeconds * row.fileRate + row.endFrameOffset;
        const double endSeconds = endFrames / row.fileRate;
        const auto boundary = static_cast<long>(std::ceil(endFrames - 1e-9));
        const QString f = dir.filePath(QStringLiteral("%1_%2.wav").arg(row.fileRate).arg(boundary));
        if (!QFile::exists(f)) {
            ASSERT_TRUE(makeTwoLevelFile(f, row.fileRate, boundary));
        }

        const HSTREAM mixer =
            BASS_Mixer_StreamCreate(kOutRate, 2, BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
        ASSERT_NE(mixer, 0u);
        HSTREAM stream =
            BASS_StreamCreateFile(f, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
        ASSERT_NE(stream, 0u);
        if (withTempo) {
            stream = BASS_FX_TempoCreate(stream, BASS_FX_FREESOURCE | BASS_STREAM_DECODE);
            ASSERT_NE(stream, 0u);
            ASSERT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_TEMPO, row.tempo));
        }
        std::atomic<int> ends{0};
        ASSERT_NE(BASS_ChannelSetSync(stream, BASS_SYNC_END, 0, [&ends](HSYNC, DWORD, DWORD) { ++ends; }),
                  0u);
        const QWORD endBytes = BASS_ChannelSeconds2Bytes(stream, endSeconds);
        const QWORD startBytes = BASS_ChannelSeconds2Bytes(stream, kStartMs / 1000.0);
        ASSERT_TRUE(BASS_ChannelSetPosition(stream, startBytes, BASS_POS_BYTE));
        if (!row.setWhilePlaying) {
            ASSERT_TRUE(BASS_ChannelSetPosition(stream, endBytes, BASS_POS_END));
            EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_END), endBytes);
        }
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_CHAN_NORAMPIN));

        // Output frames the stretch from the start to the end point lasts.
        const double speed = withTempo ? 1.0 + row.tempo / 100.0 : 1.0;
        const double expected = (endSeconds - kStartMs / 1000.0) / speed * kOutRate;
        const auto total = static_cast<size_t>(expected + 0.3 * kOutRate);
        std::vector<float> out;
        std::vector<float> buf(static_cast<size_t>(kPeriod) * 2);
        while (out.size() / 2 < total) {
            if (row.setWhilePlaying && BASS_ChannelGetPosition(stream, BASS_POS_END) != endBytes &&
                BASS_Mixer_ChannelGetPosition(stream, BASS_POS_BYTE) +
                        BASS_ChannelSeconds2Bytes(stream, 0.03) >=
                    endBytes) {
                ASSERT_TRUE(BASS_ChannelSetPosition(stream, endBytes, BASS_POS_END));
            }
            ASSERT_EQ(BASS_ChannelGetData(mixer, buf.data(), static_cast<DWORD>(buf.size() * sizeof(float))),
                      buf.size() * sizeof(float));
            out.insert(out.end(), buf.begin(), buf.end());
        }
        const size_t frames = out.size() / 2;

        // Nothing of what follows the end point: no sample of the negative level, not even mixed
        // into a stretched overlap. (Resampling rings a hair below zero where a stretcher that ran
        // dry a moment before the end point stops.)
        const auto lowestAt = std::min_element(out.begin(), out.end());
        EXPECT_GE(*lowestAt, -0.005f) << "the audio after the end point was heard, at output frame "
                                     << (lowestAt - out.begin()) / 2 << " of " << expected;
        // It played up to the end point, and nothing at all after it.
        size_t last = 0;
        for (size_t i = 0; i < frames; ++i) {
            if (out[2 * i] != 0.0f || out[2 * i + 1] != 0.0f)
                last = i + 1;
        }
        // A stretcher may run out a little before the end point (it is given nothing after it).
        const double shortBy = withTempo ? 0.04 * kOutRate : 3.0;
        EXPECT_LE(static_cast<double>(last), expected + 3.0) << "frames handed out after the end point";
        EXPECT_GE(static_cast<double>(last), expected - shortBy) << "cut before the end point";
        // Full level until the short fade before the end.
        const auto fadeStart = static_cast<size_t>(std::max(0.0, expected - 0.004 * kOutRate - shortBy));
        for (size_t i = static_cast<size_t>(0.05 * kOutRate); i < fadeStart; ++i) {
            if (out[2 * i] < 0.15f) {
                ADD_FAILURE() << "a gap at output frame " << i;
                break;
            }
        }

        // The stream reports its end, stands at the end point, and the end sync comes (once).
        EXPECT_EQ(BASS_Mixer_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
        const QWORD pos = BASS_Mixer_ChannelGetPosition(stream, BASS_POS_BYTE);
        if (!withTempo)
            EXPECT_EQ(pos, endBytes);
        else
            EXPECT_LE(pos, endBytes);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ends.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(ends.load(), 1);

        BASS_StreamFree(stream);
        BASS_StreamFree(mixer);
    }
}

// A decode stream read by its caller stops at its end point too, and the position syncs come as
// the output passes their point (once per pass; again after a seek back before it).
TEST(CueOut, DecodeReadsStopAtTheEndAndPositionSyncsFire)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("two.wav"));
    ASSERT_TRUE(makeTwoLevelFile(f, 44100, 22050));
    const HSTREAM s = BASS_StreamCreateFile(f, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(s, 0u);
    ASSERT_TRUE(BASS_ChannelSetPosition(s, 22050 * 8, BASS_POS_END));
    std::vector<float> all;
    std::vector<float> buf(4096 * 2);
    for (;;) {
        const DWORD got = BASS_ChannelGetData(s, buf.data(), static_cast<DWORD>(buf.size() * sizeof(float)));
        if (got == static_cast<DWORD>(-1))
            break;
        all.insert(all.end(), buf.begin(), buf.begin() + got / sizeof(float));
    }
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    EXPECT_EQ(all.size(), 22050u * 2);
    EXPECT_GE(*std::min_element(all.begin(), all.end()), 0.0f);
    // Without an end the rest of the file follows.
    ASSERT_TRUE(BASS_ChannelSetPosition(s, static_cast<QWORD>(-1), BASS_POS_END));
    EXPECT_NE(BASS_ChannelGetData(s, buf.data(), static_cast<DWORD>(buf.size() * sizeof(float))),
              static_cast<DWORD>(-1));
    EXPECT_LT(*std::min_element(buf.begin(), buf.end()), -0.5f);
    BASS_StreamFree(s);

    // Position syncs on a stream in a mixer.
    const HSTREAM mixer =
        BASS_Mixer_StreamCreate(kOutRate, 2, BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
    const HSTREAM p = BASS_StreamCreateFile(f, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(p, 0u);
    std::atomic<int> passes{0};
    const HSYNC sync =
        BASS_ChannelSetSync(p, BASS_SYNC_POS, 11025 * 8, [&passes](HSYNC, DWORD, DWORD) { ++passes; });
    ASSERT_NE(sync, 0u);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, p, BASS_MIXER_CHAN_NORAMPIN));
    std::vector<float> period(kPeriod * 2);
    const auto readFor = [&](double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * kOutRate / kPeriod); ++i) {
            BASS_ChannelGetData(mixer, period.data(), static_cast<DWORD>(period.size() * sizeof(float)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const auto waitFor = [&](int n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (passes.load() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    readFor(0.15);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(passes.load(), 0) << "before its point";
    readFor(0.2);
    waitFor(1);
    EXPECT_EQ(passes.load(), 1);
    ASSERT_TRUE(BASS_Mixer_ChannelSetPosition(p, 0, BASS_POS_BYTE | BASS_POS_MIXER_RESET));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    readFor(0.35);
    waitFor(2);
    EXPECT_EQ(passes.load(), 2);
    // Removed: never called again.
    EXPECT_TRUE(BASS_ChannelRemoveSync(p, sync));
    ASSERT_TRUE(BASS_Mixer_ChannelSetPosition(p, 0, BASS_POS_BYTE | BASS_POS_MIXER_RESET));
    readFor(0.35);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(passes.load(), 2);
    EXPECT_FALSE(BASS_ChannelRemoveSync(p, sync));
    BASS_StreamFree(p);
    BASS_StreamFree(mixer);
}
