// The "ASIO" outputs over the JACK test server, checked with a JACK client that records what
// reaches each physical playback port; the sources of a mixer that feeds a pair decode on workers.
#include "AudioCapture.h"
#include "TestSupport.h"
#include "audio/AudioTesting.h"
#include "audio/bass.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <jack/jack.h>
#include <memory>
#include <mutex>
#include <thread>

using namespace vopa::audio;
using namespace vopa::test;

namespace {

class JackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VOPA_REQUIRE_JACK();
        if (!BASS_Init(0, 48000, 0)) {
            ASSERT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
        }
        ASSERT_TRUE(BASS_SetDevice(0));
    }
    // A 20 s 440 Hz tone (48 kHz) in a mixer that plays on the first pair of the started server.
    void PlayToneOnFirstPair(HSTREAM& mixer, HSTREAM& stream)
    {
        const QString f = dir.filePath(QStringLiteral("tone.wav"));
        ASSERT_TRUE(makeTone(f, 440, 20.0, 0.5, 48000, 2));
        ASSERT_TRUE(BASS_ASIO_Init(0, BASS_ASIO_THREAD));
        mixer = BASS_Mixer_StreamCreate(static_cast<DWORD>(BASS_ASIO_GetRate()), 2,
                                        BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
        ASSERT_NE(mixer, 0u);
        ASSERT_TRUE(BASS_ASIO_ChannelEnableBASS(false, 0, mixer, true)) << BASS_ASIO_ErrorGetCode();
        ASSERT_TRUE(BASS_ASIO_Start(512, 0));
        stream = BASS_StreamCreateFile(f, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
        ASSERT_NE(stream, 0u);
        ASSERT_TRUE(
            BASS_Mixer_StreamAddChannel(mixer, stream, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX));
    }
    // Takes the stream off the mixer, stops the server's client and frees both.
    static void StopAndFree(HSTREAM mixer, HSTREAM stream)
    {
        BASS_Mixer_ChannelRemove(stream);
        BASS_StreamFree(stream);
        BASS_ASIO_Stop();
        BASS_ASIO_Free();
        BASS_StreamFree(mixer);
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(JackTest, DeviceChannelsRateAndErrors)
{
    BASS_ASIO_DEVICEINFO di{};
    ASSERT_TRUE(BASS_ASIO_GetDeviceInfo(0, &di));
    EXPECT_TRUE(QByteArray(di.name).startsWith("JACK"));
    const QByteArray nameBefore(di.name);
    const char* const kept = di.name;
    EXPECT_FALSE(BASS_ASIO_GetDeviceInfo(1, &di));
    ASSERT_TRUE(BASS_ASIO_Init(0, BASS_ASIO_THREAD)) << BASS_ASIO_ErrorGetCode();
    // A name handed out earlier stays readable once the device is opened.
    EXPECT_EQ(QByteArray(kept), nameBefore);
    EXPECT_FALSE(BASS_ASIO_Init(0, BASS_ASIO_THREAD));
    EXPECT_EQ(BASS_ASIO_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_TRUE(BASS_ASIO_SetDevice(0));
    BASS_ASIO_INFO info{};
    ASSERT_TRUE(BASS_ASIO_GetInfo(&info));
    EXPECT_EQ(info.outputs, 8u);
    BASS_ASIO_CHANNELINFO ci{};
    ASSERT_TRUE(BASS_ASIO_ChannelGetInfo(false, 2, &ci));
    EXPECT_STREQ(ci.name, "system:playback_3");
    EXPECT_FALSE(BASS_ASIO_ChannelGetInfo(false, 8, &ci));
    EXPECT_DOUBLE_EQ(BASS_ASIO_GetRate(), 48000.0);
    EXPECT_TRUE(BASS_ASIO_SetRate(48000));
    EXPECT_FALSE(BASS_ASIO_SetRate(44100));
    EXPECT_FALSE(BASS_ASIO_ControlPanel());
    EXPECT_EQ(BASS_ASIO_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    EXPECT_FALSE(BASS_ASIO_IsStarted());
    EXPECT_TRUE(BASS_ASIO_Start(512, 0));
    EXPECT_TRUE(BASS_ASIO_IsStarted());
    EXPECT_TRUE(BASS_ASIO_Stop());
    EXPECT_TRUE(BASS_ASIO_Free());
    EXPECT_FALSE(BASS_ASIO_GetInfo(&info));
    EXPECT_EQ(BASS_ASIO_ErrorGetCode(), BASS_ERROR_INIT);
}

TEST_F(JackTest, AMixerOnPairThreeFourPlaysThereAndNowhereElse)
{
    const QString f = dir.filePath(QStringLiteral("tone.flac"));
    ASSERT_TRUE(makeTone(f, 1000, 1.5, 0.5, 44100, 2));
    ASSERT_TRUE(BASS_ASIO_Init(0, BASS_ASIO_THREAD));
    const HSTREAM mixer =
        BASS_Mixer_StreamCreate(static_cast<DWORD>(BASS_ASIO_GetRate()), 2,
                                BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
    ASSERT_NE(mixer, 0u);
    ASSERT_TRUE(BASS_ASIO_ChannelEnableBASS(false, 2, mixer, true)) << BASS_ASIO_ErrorGetCode();
    ASSERT_TRUE(BASS_ASIO_Start(512, 0));

    JackCapture cap(8);
    ASSERT_TRUE(cap.open());
    cap.followPlaybackPorts();
    const HSTREAM h = BASS_StreamCreateFile(f, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(
        mixer, h, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_NORAMPIN));
    QElapsedTimer t;
    t.start();
    while (BASS_Mixer_ChannelIsActive(h) != BASS_ACTIVE_STOPPED && t.elapsed() < 5000)
        QThread::msleep(10);
    EXPECT_EQ(BASS_Mixer_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    QThread::msleep(200);
    const auto ports = cap.take();
    ASSERT_EQ(ports.size(), 8u);
    for (size_t p = 0; p < ports.size(); ++p) {
        SCOPED_TRACE(p);
        if (p == 2 || p == 3) {
            const auto [a, b] = activeSpan(ports[p], 0.02f);
            ASSERT_GE(a, 0);
            EXPECT_NEAR(static_cast<double>(b - a + 1) / cap.rate(), 1.5, 1.5 * 0.02);
            const std::vector<float> mid(ports[p].begin() + a + 4800, ports[p].begin() + b - 4800);
            EXPECT_NEAR(toneFrequency(mid, cap.rate()), 1000.0, 10.0);
            EXPECT_NEAR(toDb(peakOf(mid) / 0.5), 0.0, 1.0);
        } else {
            EXPECT_LT(peakOf(ports[p]), 1e-4);
        }
    }
    StopAndFree(mixer, h);
}

// A mixer read by its caller fills its sources on the caller's thread; once it feeds a JACK
// pair, its sources decode on workers of their own: the caller's calls never read the file.
TEST_F(JackTest, AMixerThatStartsFeedingAPairGivesItsSourcesWorkers)
{
    const QString f = dir.filePath(QStringLiteral("long.mp3"));
    ASSERT_TRUE(makeTone(f, 440, 30.0, 0.5, 48000, 2));
    struct Counts
    {
        std::mutex m;
        std::thread::id caller = std::this_thread::get_id();
        int onCaller = 0;
        int elsewhere = 0;
    };
    auto counts = std::make_shared<Counts>();
    auto onCaller = [&] {
        std::lock_guard lock(counts->m);
        return counts->onCaller;
    };
    auto elsewhere = [&] {
        std::lock_guard lock(counts->m);
        return counts->elsewhere;
    };
    auto restart = [&] {
        std::lock_guard lock(counts->m);
        counts->onCaller = counts->elsewhere = 0;
    };
    vopa::audio::testing::setFileReadHook(
        [counts, path = f.toStdString()](const std::string& p, std::int64_t, int) {
            if (p != path)
                return;
            std::lock_guard lock(counts->m);
            ++(std::this_thread::get_id() == counts->caller ? counts->onCaller : counts->elsewhere);
        });
    struct Unhook
    {
        ~Unhook() { vopa::audio::testing::setFileReadHook({}); }
    } unhook;

    ASSERT_TRUE(BASS_ASIO_Init(0, BASS_ASIO_THREAD));
    const HSTREAM mixer =
        BASS_Mixer_StreamCreate(static_cast<DWORD>(BASS_ASIO_GetRate()), 2,
                                BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
    ASSERT_NE(mixer, 0u);
    const HSTREAM h = BASS_StreamCreateFile(f, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    restart();
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, h, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX));
    std::vector<float> buf(48000 * 2);
    ASSERT_EQ(BASS_ChannelGetData(mixer, buf.data(), static_cast<DWORD>(buf.size() * 4)), buf.size() * 4);
    EXPECT_GT(onCaller(), 0);
    EXPECT_EQ(elsewhere(), 0);

    ASSERT_TRUE(BASS_ASIO_ChannelEnableBASS(false, 0, mixer, true)) << BASS_ASIO_ErrorGetCode();
    ASSERT_TRUE(BASS_ASIO_Start(512, 0));
    restart();
    ASSERT_TRUE(BASS_Mixer_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 20.0), BASS_POS_MIXER_RESET));
    QElapsedTimer t;
    t.start();
    while (elsewhere() == 0 && t.elapsed() < 10000)
        QThread::msleep(5);
    EXPECT_GT(elsewhere(), 0);
    EXPECT_EQ(onCaller(), 0) << "the caller of a played stream read its file";

    StopAndFree(mixer, h);
}

namespace {

// A client of the test server whose process callback takes longer than a period while it is
// armed: the server misses its cycle (an xrun), as when a machine cannot keep up.
class LateClient
{
public:
    bool open()
    {
        jack_status_t status{};
        client_ = jack_client_open("vopa-late", JackNoStartServer, &status);
        if (!client_)
            return false;
        jack_set_process_callback(client_, &LateClient::process, this);
        return jack_activate(client_) == 0;
    }
    ~LateClient()
    {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    // The next `cycles` process calls each take `ms`.
    void arm(int cycles, int ms)
    {
        lateMs_.store(ms);
        cycles_.store(cycles);
    }

private:
    static int process(jack_nframes_t, void* arg)
    {
        auto* self = static_cast<LateClient*>(arg);
        if (self->cycles_.load() > 0) {
            self->cycles_.fetch_sub(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(self->lateMs_.load()));
        }
        return 0;
    }
    jack_client_t* client_ = nullptr;
    std::atomic<int> cycles_{0};
    std::atomic<int> lateMs_{0};
};

} // namespace

// A missed server cycle is heard by the listener although every stream had its audio: it counts
// as an output gap of the mixers the server feeds (with the silence it left), not as a dropout
// of the streams.
TEST_F(JackTest, AnXrunCountsAsAnOutputGapOfTheMixerItFeeds)
{
    HSTREAM mixer = 0;
    HSTREAM h = 0;
    ASSERT_NO_FATAL_FAILURE(PlayToneOnFirstPair(mixer, h));
    QThread::msleep(300);

    LateClient late;
    ASSERT_TRUE(late.open());
    QWORD gapMsBefore = 0;
    const QWORD gapsBefore = BASS_ChannelGetOutputGaps(mixer, &gapMsBefore);
    ASSERT_NE(gapsBefore, QWORD(-1));
    // Five periods of 512 frames (10.7 ms) in a single cycle, a few times.
    late.arm(3, 55);
    QElapsedTimer t;
    t.start();
    QWORD gaps = gapsBefore;
    QWORD gapMs = gapMsBefore;
    while (gaps == gapsBefore && t.elapsed() < 5000) {
        QThread::msleep(20);
        gaps = BASS_ChannelGetOutputGaps(mixer, &gapMs);
    }
    EXPECT_GT(gaps, gapsBefore) << "the xrun was not counted";
    EXPECT_GE(gapMs - gapMsBefore, 10u) << "at least the period it missed";
    EXPECT_EQ(BASS_Mixer_ChannelIsActive(h), DWORD{BASS_ACTIVE_PLAYING});

    StopAndFree(mixer, h);
}

// A mixer that feeds a JACK pair has its reader: a caller's read would take its sources' audio
// from the output (two readers of one mixer, on two threads). Refused while it feeds, allowed
// again once the pair lets it go.
TEST_F(JackTest, AMixerThatFeedsAPairCannotBeReadByACaller)
{
    const QString f = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(makeTone(f, 440, 5.0, 0.5, 48000, 2));
    ASSERT_TRUE(BASS_ASIO_Init(0, BASS_ASIO_THREAD));
    const HSTREAM mixer =
        BASS_Mixer_StreamCreate(static_cast<DWORD>(BASS_ASIO_GetRate()), 2,
                                BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
    ASSERT_NE(mixer, 0u);
    const HSTREAM h = BASS_StreamCreateFile(f, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, h, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX));
    std::vector<float> buf(4800 * 2);
    const auto bytes = static_cast<DWORD>(buf.size() * sizeof(float));
    EXPECT_EQ(BASS_ChannelGetData(mixer, buf.data(), bytes), bytes) << "read by its caller alone";

    ASSERT_TRUE(BASS_ASIO_ChannelEnableBASS(false, 0, mixer, true)) << BASS_ASIO_ErrorGetCode();
    ASSERT_TRUE(BASS_ASIO_Start(512, 0));
    EXPECT_EQ(BASS_ChannelGetData(mixer, buf.data(), bytes), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    float levels[2] = {0, 0};
    EXPECT_FALSE(BASS_ChannelGetLevelEx(mixer, levels, 0.02f, BASS_LEVEL_STEREO));

    ASSERT_TRUE(BASS_ASIO_ChannelEnableBASS(false, 0, 0, true));
    EXPECT_EQ(BASS_ChannelGetData(mixer, buf.data(), bytes), bytes) << "its own again";

    StopAndFree(mixer, h);
}

// Paused in the middle of the output's passes: the position read right after the pause is where
// it stays (a pass that was running when the pause came has ended by then). Each pass takes 3 ms
// of its 10.7 ms period here, so that many pauses come while one runs.
TEST_F(JackTest, ThePositionReadRightAfterAPauseIsWhereItStays)
{
    vopa::audio::testing::setMixPassDelayUs(3000);
    struct Undelay
    {
        ~Undelay() { vopa::audio::testing::setMixPassDelayUs(0); }
    } undelay;
    HSTREAM mixer = 0;
    HSTREAM h = 0;
    ASSERT_NO_FATAL_FAILURE(PlayToneOnFirstPair(mixer, h));
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        // Pauses land at every point of the 10.7 ms periods.
        std::this_thread::sleep_for(std::chrono::microseconds(20000 + 1300 * (i % 9)));
        BASS_Mixer_ChannelFlags(h, BASS_MIXER_CHAN_PAUSE, BASS_MIXER_CHAN_PAUSE);
        const QWORD at = BASS_Mixer_ChannelGetPosition(h, BASS_POS_BYTE);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(BASS_Mixer_ChannelGetPosition(h, BASS_POS_BYTE), at);
        BASS_Mixer_ChannelFlags(h, 0, BASS_MIXER_CHAN_PAUSE);
    }
    StopAndFree(mixer, h);
}
