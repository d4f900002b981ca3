// Playback on the PulseAudio test server, checked on what the null sink's monitor records;
// and the no-sound device, which plays in real time without output.
#include "AudioCapture.h"
#include "TestSupport.h"
#include "audio/bass.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>

using namespace vopa::audio;
using namespace vopa::test;

namespace {

// Walks the device numbers from 1, leaving out 0 (the no-sound entry), until BASS_GetDeviceInfo
// refuses one. It matches on the driver string, not on the display name. The -1 for a missing sink
// becomes a failure in SetUp, which requires a number above 0.
int testDevice()
{
    BASS_DEVICEINFO info{};
    for (DWORD d = 1; BASS_GetDeviceInfo(d, &info); ++d)
        if (QByteArray(info.driver) == kTestSink)
            return static_cast<int>(d);
    return -1;
}

// Each test gets a fresh fixture, with the test sink opened and selected before its body runs. The
// tests share one pattern: make a file, start the capture, play, wait for the end, then measure
// the recording.
class PulseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VOPA_REQUIRE_PULSE();
        device = testDevice();
        ASSERT_GT(device, 0);
        // The device is not closed between tests, so in a shared process a later test finds it
        // open; only that error is accepted.
        if (!BASS_Init(device, 48000, 0)) {
            ASSERT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
        }
        // New streams go to the selected device, and the no-sound test selects device 0, so the
        // choice has to be made again for each test.
        ASSERT_TRUE(BASS_SetDevice(static_cast<DWORD>(device)));
    }

    // A failure is only recorded here, because the ASSERT macros need a function that returns
    // void. The test runs on and then stops where it asserts the stream.
    QString tone(const QString& name, double freq, double seconds, double amplitude = 0.5)
    {
        const QString f = dir.filePath(name);
        EXPECT_TRUE(makeTone(f, freq, seconds, amplitude));
        return f;
    }

    // Waits until the channel stopped (at most `limitMs`).
    static void waitEnd(DWORD h, int limitMs)
    {
        // Running into the limit is not reported, so a caller that depends on the end checks the
        // state afterwards. A paused or stalled channel is not stopped and keeps this waiting.
        QElapsedTimer t;
        t.start();
        while (BASS_ChannelIsActive(h) != BASS_ACTIVE_STOPPED && t.elapsed() < limitMs)
            QThread::msleep(10);
    }

    struct Heard
    {
        double seconds = 0;
        double frequency = 0;
        double peak = 0;
        std::vector<float> left;
    };
    // Measures the left channel only. A recording with nothing above the threshold leaves every
    // number at 0, so the callers' comparisons fail instead of an index going wrong.
    static Heard analyse(const Signal& s)
    {
        Heard h;
        h.left = s.channel(0);
        const auto [a, b] = activeSpan(h.left, 0.02f);
        if (a < 0)
            return h;
        // Sounding time: the span minus quiet stretches longer than 10 ms (a tone crosses zero
        // far more often), so a late scheduler on a crowded machine does not count as playing time.
        long quiet = 0, run = 0;
        for (long i = a; i <= b; ++i) {
            if (std::fabs(h.left[static_cast<size_t>(i)]) < 0.02f) {
                ++run;
            } else {
                // At 48000 Hz the limit is 480 samples. A run of 300 quiet samples stays in the
                // sounding time, one of 600 is taken out whole.
                if (run > s.rate / 100)
                    quiet += run;
                run = 0;
            }
        }
        h.seconds = static_cast<double>(b - a + 1 - quiet) / s.rate;
        // Keeps the middle half, so the edges of the tone do not affect frequency and peak. With a
        // = 1000 and b = 97000 it takes samples 25000 up to 73000. Quiet stretches inside it are
        // not cut out.
        const std::vector<float> middle(h.left.begin() + a + (b - a) / 4, h.left.begin() + b - (b - a) / 4);
        h.frequency = toneFrequency(middle, s.rate);
        h.peak = peakOf(middle);
        return h;
    }

    // Removed with its files when the fixture goes, so tests can reuse a name such as tone.wav.
    QTemporaryDir dir;
    int device = -1;
};

} // namespace

TEST_F(PulseTest, ListsTheDefaultEntryThenEverySink)
{
    BASS_DEVICEINFO info{};
    ASSERT_TRUE(BASS_GetDeviceInfo(0, &info));
    EXPECT_STREQ(info.name, "No sound");
    ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
    EXPECT_STREQ(info.driver, "");
    EXPECT_TRUE(info.flags & BASS_DEVICE_DEFAULT);
    EXPECT_TRUE(info.flags & BASS_DEVICE_ENABLED);
    ASSERT_TRUE(BASS_GetDeviceInfo(static_cast<DWORD>(device), &info));
    EXPECT_STREQ(info.name, kTestSinkDescription);
    EXPECT_STREQ(info.driver, kTestSink);
    EXPECT_TRUE(info.flags & BASS_DEVICE_DEFAULT); // the test script makes it the default sink
    // Set because SetUp has already opened this device.
    EXPECT_TRUE(info.flags & BASS_DEVICE_INIT);
    // Opening it again is "already initialised"; a device that does not exist is refused.
    EXPECT_FALSE(BASS_Init(device, 48000, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_FALSE(BASS_Init(999, 48000, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
    EXPECT_FALSE(BASS_GetDeviceInfo(999, &info));
}

TEST_F(PulseTest, AToneArrivesWithItsFrequencyLevelAndDuration)
{
    const QString f = tone(QStringLiteral("tone.wav"), 1000, 2.0, 0.5);
    const HSTREAM h = BASS_StreamCreateFile(f, BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    // Recording starts before playback, otherwise the head of the tone would be missing from the
    // measured duration.
    PulseCapture cap;
    ASSERT_TRUE(cap.start());
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    QThread::msleep(700);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    float lv[2] = {};
    // The 0.02 s window spans 20 periods of the 1000 Hz tone, enough to contain its peaks.
    ASSERT_TRUE(BASS_ChannelGetLevelEx(h, lv, 0.02f, BASS_LEVEL_STEREO));
    EXPECT_NEAR(lv[0], 0.5, 0.02);
    EXPECT_NEAR(lv[1], 0.5, 0.02);
    const double pos = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE));
    // Wide bounds around the 0.7 s slept: the start takes time and the sleep can overrun.
    EXPECT_GT(pos, 0.4);
    EXPECT_LT(pos, 1.1);
    waitEnd(h, 4000);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    // Gives audio still on its way through the server time to reach the recording before it is
    // closed.
    QThread::msleep(300);
    const Heard heard = analyse(cap.stop());
    EXPECT_NEAR(heard.seconds, 2.0, 2.0 * 0.02);
    EXPECT_NEAR(heard.frequency, 1000.0, 10.0);
    // 1 dB either way allows a peak from about 0.45 to 0.56.
    EXPECT_NEAR(toDb(heard.peak / 0.5), 0.0, 1.0);
    BASS_StreamFree(h);
}

TEST_F(PulseTest, PauseAndResume)
{
    const QString f = tone(QStringLiteral("tone.flac"), 800, 2.0, 0.5);
    const HSTREAM h = BASS_StreamCreateFile(f, BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    PulseCapture cap;
    ASSERT_TRUE(cap.start());
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    QThread::msleep(800);
    ASSERT_TRUE(BASS_ChannelPause(h));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PAUSED);
    const QWORD held = BASS_ChannelGetPosition(h, BASS_POS_BYTE);
    QThread::msleep(1000);
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), held);
    // Pausing a channel that is already paused must fail.
    EXPECT_FALSE(BASS_ChannelPause(h));
    // The false means no restart: playback resumes at the held position.
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    waitEnd(h, 4000);
    QThread::msleep(300);
    const Signal s = cap.stop();
    const auto left = s.channel(0);
    const auto [a, b] = activeSpan(left, 0.02f);
    ASSERT_GE(a, 0);
    // Sounding time without the pause is the file's length; the longest silent gap is the pause.
    long longestGap = 0, gap = 0;
    for (long i = a; i <= b; ++i) {
        // A quiet stretch longer than one period of the tone counts as a gap.
        if (std::fabs(left[static_cast<size_t>(i)]) < 0.02f) {
            ++gap;
        } else {
            longestGap = std::max(longestGap, gap);
            gap = 0;
        }
    }
    // Only the longest gap is subtracted; shorter ones still count as sounding. At 48000 Hz, a
    // span of 144000 samples with a gap of 48000 gives 2.0 s.
    const double sounding = static_cast<double>(b - a + 1 - longestGap) / s.rate;
    EXPECT_NEAR(sounding, 2.0, 0.06);
    EXPECT_NEAR(static_cast<double>(longestGap) / s.rate, 1.0, 0.15);
    BASS_StreamFree(h);
}

TEST_F(PulseTest, TempoShortensThePlayingTimeAndKeepsThePitch)
{
    const QString f = tone(QStringLiteral("tone.mp3"), 1000, 3.0, 0.5);
    // Opened for decoding because the tempo stream pulls its data; it is never played itself.
    const HSTREAM src = BASS_StreamCreateFile(f, BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    ASSERT_NE(src, 0u);
    // BASS_FX_FREESOURCE hands src over, so freeing h at the end frees both.
    const HSTREAM h = BASS_FX_TempoCreate(src, BASS_FX_FREESOURCE);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    // In percent: 12 makes the 3 s file last 3.0 / 1.12, about 2.68 s, while the tone stays at
    // 1000 Hz.
    ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_TEMPO, 12.0f));
    PulseCapture cap;
    ASSERT_TRUE(cap.start());
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    waitEnd(h, 6000);
    QThread::msleep(300);
    const Heard heard = analyse(cap.stop());
    EXPECT_NEAR(heard.seconds, 3.0 / 1.12, 3.0 / 1.12 * 0.02);
    EXPECT_NEAR(heard.frequency, 1000.0, 10.0);
    // Positions stay file times.
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE)), 3.0, 0.1);
    BASS_StreamFree(h);
}

TEST_F(PulseTest, TheFrequencyAttributeChangesSpeedAndPitch)
{
    const QString f = tone(QStringLiteral("tone.ogg"), 1000, 3.0, 0.5);
    const HSTREAM h = BASS_StreamCreateFile(f, BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    // Plays at 49392 Hz. The duration shrinks to about 2.68 s as with the tempo, but the tone
    // rises to 1120 Hz. The expected values rely on a 44100 Hz file.
    ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_FREQ, 44100.0f * 1.12f));
    float v = 0;
    ASSERT_TRUE(BASS_ChannelGetAttribute(h, BASS_ATTRIB_FREQ, &v));
    EXPECT_NEAR(v, 44100 * 1.12, 0.5);
    PulseCapture cap;
    ASSERT_TRUE(cap.start());
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    waitEnd(h, 6000);
    QThread::msleep(300);
    const Heard heard = analyse(cap.stop());
    EXPECT_NEAR(heard.seconds, 3.0 / 1.12, 3.0 / 1.12 * 0.02);
    EXPECT_NEAR(heard.frequency, 1120.0, 11.2);
    BASS_StreamFree(h);
}

TEST_F(PulseTest, VolumeAndJumpsWhilePlaying)
{
    const QString f = tone(QStringLiteral("long.wav"), 500, 6.0, 0.5);
    const HSTREAM h = BASS_StreamCreateFile(f, BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f));
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    QThread::msleep(400);
    float lv[2] = {};
    ASSERT_TRUE(BASS_ChannelGetLevelEx(h, lv, 0.02f, BASS_LEVEL_STEREO));
    // The level is expected after the volume: 0.5 amplitude times 0.5 volume.
    EXPECT_NEAR(lv[0], 0.25, 0.02);
    ASSERT_TRUE(BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 5.0), BASS_POS_BYTE));
    // Read straight after the jump, so the new position must show at once, not after old buffered
    // audio has played out.
    const double at = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE));
    EXPECT_GE(at, 5.0);
    EXPECT_LT(at, 5.2);
    waitEnd(h, 3000);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    // Stop keeps the place; play starts from there again.
    ASSERT_TRUE(BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 1.0), BASS_POS_BYTE));
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    QThread::msleep(300);
    ASSERT_TRUE(BASS_ChannelStop(h));
    const double stopped = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE));
    // About 1.3 s is expected, from 1.0 plus the 300 ms played. A stop that rewound would give 0.
    EXPECT_GT(stopped, 1.1);
    EXPECT_LT(stopped, 1.6);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    BASS_StreamFree(h);
}

TEST_F(PulseTest, TheNoSoundDevicePlaysInRealTime)
{
    if (!BASS_Init(0, 48000, 0)) {
        ASSERT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    }
    // Selected before the stream is made, so that it plays on device 0 and not on the sink from
    // SetUp.
    ASSERT_TRUE(BASS_SetDevice(0));
    const QString f = tone(QStringLiteral("short.wav"), 440, 1.0);
    const HSTREAM h = BASS_StreamCreateFile(f, BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    QThread::msleep(300);
    const double pos = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE));
    EXPECT_GT(pos, 0.15);
    EXPECT_LT(pos, 0.6);
    waitEnd(h, 5000);
    // A device that consumed data as fast as it could would finish the 1 s file well before this.
    EXPECT_GT(t.elapsed(), 800);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    BASS_StreamFree(h);
    // Decode streams cannot be played; playable streams cannot be read.
    const HSTREAM d = BASS_StreamCreateFile(f, BASS_STREAM_DECODE);
    EXPECT_FALSE(BASS_ChannelPlay(d, false));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DECODE);
    BASS_StreamFree(d);
}
