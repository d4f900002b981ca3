// The "ASIO" outputs over the JACK test server, checked with a JACK client that records what
// reaches each physical playback port; the sources of a mixer that feeds a pair decode on workers.
#include "AudioCapture.h"
#include "TestSupport.h"
#include "audio/AudioTesting.h"
#include "audio/bass.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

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
    const HSTREAM mixer = BASS_Mixer_StreamCreate(static_cast<DWORD>(BASS_ASIO_GetRate()), 2,
                                                  BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
    ASSERT_NE(mixer, 0u);
    ASSERT_TRUE(BASS_ASIO_ChannelEnableBASS(false, 2, mixer, true)) << BASS_ASIO_ErrorGetCode();
    ASSERT_TRUE(BASS_ASIO_Start(512, 0));

    JackCapture cap(8);
    ASSERT_TRUE(cap.open());
    cap.followPlaybackPorts();
    const HSTREAM h = BASS_StreamCreateFile(f, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, h, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX
                                                          | BASS_MIXER_CHAN_NORAMPIN));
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
    BASS_Mixer_ChannelRemove(h);
    BASS_StreamFree(h);
    BASS_ASIO_Stop();
    BASS_ASIO_Free();
    BASS_StreamFree(mixer);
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

    BASS_Mixer_ChannelRemove(h);
    BASS_StreamFree(h);
    BASS_ASIO_Stop();
    BASS_ASIO_Free();
    BASS_StreamFree(mixer);
}
