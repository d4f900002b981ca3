// A file whose reads fail (a share that hiccups) is not a file that ended: a played stream stalls
// while its decode worker tries again and goes on when the reads work again; only a read error
// that persists stops it, with an error of its own. A caller's decode reads get that error too.
// Streams play on the no-sound device (real time, no server needed).
#include "TestSupport.h"
#include "audio/AudioTesting.h"
#include "audio/bass.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace vopa::audio;
using namespace vopa::test;
using namespace std::chrono_literals;

namespace {

class ReadErrorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!BASS_Init(0, 48000, 0)) {
            ASSERT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
        }
        ASSERT_TRUE(BASS_SetDevice(0));
    }
    void TearDown() override
    {
        vopa::audio::testing::setFileReadFailure({});
        vopa::audio::testing::setReadErrorPatienceMs(8000);
    }
    QTemporaryDir dir;
};

// Bytes of one second of the test files' audio: 48 kHz, stereo, 16 bit.
constexpr std::int64_t kSecondBytes = 48000 * 4;

// The formats every case runs with, and the first byte of each file past its first second of
// audio (the mp3: 128 kbit/s, about 1/12 of the wav's bytes).
struct Format
{
    const char* ext;
    DWORD flags;
    std::int64_t pastFirstSecond;
};
const Format kFormats[] = {{"wav", 0, kSecondBytes}, {"mp3", BASS_STREAM_PRESCAN, kSecondBytes / 12}};

double secondsAt(HSTREAM h)
{
    return BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE));
}

} // namespace

// Reads past the first second fail for 1.5 s after the start: the stream stalls (reported, and
// counted as dropouts), then plays on to its real end.
TEST_F(ReadErrorTest, AFailingReadStallsTheStreamUntilItWorksAgain)
{
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.ext);
        const QString f = dir.filePath(QStringLiteral("tone.%1").arg(QLatin1String(format.ext)));
        ASSERT_TRUE(makeTone(f, 440, 3.0, 0.5, 48000, 2));
        const auto until = std::make_shared<std::atomic<std::int64_t>>(0);
        const std::string path = f.toStdString();
        const std::int64_t from = format.pastFirstSecond;
        vopa::audio::testing::setFileReadFailure(
            [until, path, from](const std::string& p, std::int64_t offset) {
                const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
                return p == path && offset >= from && now < until->load();
            });
        // From before the stream is made: its worker starts reading ahead at once.
        until->store((std::chrono::steady_clock::now() + 1500ms).time_since_epoch().count());
        const HSTREAM h = BASS_StreamCreateFile(f, format.flags | BASS_SAMPLE_FLOAT);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        ASSERT_TRUE(BASS_ChannelPlay(h, false));
        bool stalled = false;
        DWORD active = BASS_ACTIVE_PLAYING;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000) {
            active = BASS_ChannelIsActive(h);
            if (active == BASS_ACTIVE_STOPPED)
                break;
            stalled |= active == BASS_ACTIVE_STALLED;
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(active, DWORD{BASS_ACTIVE_STOPPED});
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK) << "it ended as at its end, not with an error";
        EXPECT_TRUE(stalled);
        EXPECT_GT(BASS_ChannelGetDropouts(h), 0u);
        EXPECT_NEAR(secondsAt(h), 3.0, 0.1) << "it played to its end";
        EXPECT_GT(t.elapsed(), 3200) << "the stall took its time";
        BASS_StreamFree(h);
        vopa::audio::testing::setFileReadFailure({});
    }
}

// Reads past the first second always fail: the stream plays that second, stalls, and stops
// with BASS_ERROR_FILEOPEN (not as if it had ended); playing it again tries the file again.
TEST_F(ReadErrorTest, AReadErrorThatPersistsStopsTheStreamWithAnError)
{
    vopa::audio::testing::setReadErrorPatienceMs(1500); // past the decoded second: it runs dry first
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.ext);
        const QString f = dir.filePath(QStringLiteral("long.%1").arg(QLatin1String(format.ext)));
        ASSERT_TRUE(makeTone(f, 440, 6.0, 0.5, 48000, 2));
        const auto failing = std::make_shared<std::atomic<bool>>(true);
        const std::string path = f.toStdString();
        const std::int64_t from = format.pastFirstSecond;
        vopa::audio::testing::setFileReadFailure(
            [failing, path, from](const std::string& p, std::int64_t offset) {
                return p == path && offset >= from && failing->load();
            });
        const HSTREAM h = BASS_StreamCreateFile(f, format.flags | BASS_SAMPLE_FLOAT);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        ASSERT_TRUE(BASS_ChannelPlay(h, false));
        DWORD active = BASS_ACTIVE_PLAYING;
        int error = BASS_OK;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000) {
            active = BASS_ChannelIsActive(h);
            error = BASS_ErrorGetCode();
            if (active == BASS_ACTIVE_STOPPED)
                break;
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(active, DWORD{BASS_ACTIVE_STOPPED});
        EXPECT_EQ(error, BASS_ERROR_FILEOPEN);
        EXPECT_LT(secondsAt(h), 2.0) << "it did not go on past what it could read";
        EXPECT_GT(BASS_ChannelGetDropouts(h), 0u);

        // The share is back: playing it again goes on from where it stopped.
        failing->store(false);
        const double stoppedAt = secondsAt(h);
        ASSERT_TRUE(BASS_ChannelPlay(h, false));
        std::this_thread::sleep_for(500ms);
        EXPECT_NE(BASS_ChannelIsActive(h), DWORD{BASS_ACTIVE_STOPPED});
        EXPECT_GT(secondsAt(h), stoppedAt + 0.2);
        BASS_StreamFree(h);
        vopa::audio::testing::setFileReadFailure({});
    }
}

// A caller's decode read that meets a read error gets BASS_ERROR_FILEOPEN, not the end; a seek
// tries the file again.
TEST_F(ReadErrorTest, ACallersReadGetsTheReadError)
{
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.ext);
        const QString f = dir.filePath(QStringLiteral("scan.%1").arg(QLatin1String(format.ext)));
        ASSERT_TRUE(makeTone(f, 440, 3.0, 0.5, 48000, 2));
        const auto failing = std::make_shared<std::atomic<bool>>(true);
        const std::string path = f.toStdString();
        const std::int64_t from = format.pastFirstSecond;
        vopa::audio::testing::setFileReadFailure(
            [failing, path, from](const std::string& p, std::int64_t offset) {
                return p == path && offset >= from && failing->load();
            });
        const HSTREAM h = BASS_StreamCreateFile(f, format.flags | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        std::vector<float> buf(48000 * 2);
        DWORD n = 0;
        int reads = 0;
        while ((n = BASS_ChannelGetData(h, buf.data(), static_cast<DWORD>(buf.size() * 4))) != DWORD(-1) &&
               reads < 10)
            ++reads;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
        EXPECT_LT(secondsAt(h), 2.0);
        EXPECT_EQ(BASS_ChannelIsActive(h), DWORD{BASS_ACTIVE_STOPPED});
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);

        failing->store(false);
        ASSERT_TRUE(BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 2.0), BASS_POS_BYTE));
        EXPECT_EQ(BASS_ChannelGetData(h, buf.data(), 4800 * 8), 4800u * 8);
        BASS_StreamFree(h);
        vopa::audio::testing::setFileReadFailure({});
    }
}

// What the dropout counters count, per stream and per output, as events and as milliseconds of
// silence: a stall after a far seek and one in the middle count (about as long as they were
// heard), a pause and the natural end do not.
TEST_F(ReadErrorTest, DropoutsCountEveryGapThatIsHeardAndNothingElse)
{
    const QString f = dir.filePath(QStringLiteral("dropouts.wav"));
    ASSERT_TRUE(makeTone(f, 440, 3.0, 0.5, 48000, 2));
    const std::string path = f.toStdString();
    struct Row
    {
        const char* name;
        // A stall: the first read of the file at or past `offset` after it is armed waits `ms`.
        std::int64_t offset;
        int ms;
        // What the test does while it plays (h: the stream; arm: arms the stall).
        std::function<void(HSTREAM, std::atomic<bool>& arm)> during;
        bool counted;
    };
    const Row rows[] = {
        {"a stall after a far seek", 0, 1000,
         [](HSTREAM h, std::atomic<bool>& arm) {
             std::this_thread::sleep_for(300ms);
             arm.store(true);
             // Past what the worker holds: the worker seeks, and its read stalls.
             BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 2.7), BASS_POS_BYTE);
         },
         true},
        {"a stall in the middle", kSecondBytes, 2500, [](HSTREAM, std::atomic<bool>&) {}, true},
        {"a pause", 0, 0,
         [](HSTREAM h, std::atomic<bool>&) {
             std::this_thread::sleep_for(500ms);
             BASS_ChannelPause(h);
             std::this_thread::sleep_for(500ms);
             BASS_ChannelPlay(h, false);
         },
         false},
        {"the natural end", 0, 0, [](HSTREAM, std::atomic<bool>&) {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto armed = std::make_shared<std::atomic<bool>>(row.ms > 0 && row.offset > 0);
        const std::int64_t offset = row.offset;
        const int ms = row.ms;
        vopa::audio::testing::setFileReadHook(
            [armed, path, offset, ms](const std::string& p, std::int64_t at, int) {
                if (p == path && at >= offset && armed->exchange(false))
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            });
        const HSTREAM h = BASS_StreamCreateFile(f, BASS_SAMPLE_FLOAT);
        ASSERT_NE(h, 0u);
        const QWORD deviceBefore = BASS_GetDeviceDropouts(0);
        const QWORD deviceMsBefore = BASS_GetDeviceDropoutMs(0);
        ASSERT_TRUE(BASS_ChannelPlay(h, false));
        row.during(h, *armed);
        QElapsedTimer t;
        t.start();
        while (BASS_ChannelIsActive(h) != BASS_ACTIVE_STOPPED && t.elapsed() < 15000)
            std::this_thread::sleep_for(10ms);
        vopa::audio::testing::setFileReadHook({});
        const QWORD events = BASS_ChannelGetDropouts(h);
        const QWORD silenceMs = BASS_ChannelGetDropoutMs(h);
        const QWORD deviceEvents = BASS_GetDeviceDropouts(0) - deviceBefore;
        const QWORD deviceMs = BASS_GetDeviceDropoutMs(0) - deviceMsBefore;
        if (row.counted) {
            EXPECT_GT(events, 0u);
            EXPECT_GT(deviceEvents, 0u);
            // Heard: the stall less what was buffered or the start's grace; never more than it.
            EXPECT_GE(silenceMs, static_cast<QWORD>(row.ms) / 3);
            EXPECT_LE(silenceMs, static_cast<QWORD>(row.ms) + 100);
            EXPECT_GE(deviceMs, silenceMs);
        } else {
            EXPECT_EQ(events, 0u);
            EXPECT_EQ(silenceMs, 0u);
        }
        BASS_StreamFree(h);
    }
}
