// A sound server that goes away while a stream plays: the stream stops, the error says the
// device must be opened again, and the program keeps running. Uses a private PulseAudio server
// of its own (so the shared test server stays up).
#include "PrivatePulse.h"
#include "TestSupport.h"
#include "audio/bass.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using namespace vopa::audio;
using namespace vopa::test;

using vopa::test::PrivatePulse;

TEST(AudioDeviceLoss, AServerThatStopsStopsItsStreamsAndReportsAnError)
{
    VOPA_REQUIRE_PULSE(); // same tools as the shared server; also keeps sound tests apart
    PrivatePulse server;
    ASSERT_TRUE(server.start());
    int device = -1;
    BASS_DEVICEINFO info{};
    QElapsedTimer t;
    t.start();
    while (device < 0 && t.elapsed() < 5000) {
        for (DWORD d = 1; BASS_GetDeviceInfo(d, &info); ++d)
            if (QByteArray(info.driver) == "vopa_loss")
                device = static_cast<int>(d);
        if (device < 0)
            QThread::msleep(100);
    }
    ASSERT_GT(device, 0);
    ASSERT_TRUE(BASS_Init(device, 48000, 0)) << BASS_ErrorGetCode();

    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("long.wav"));
    ASSERT_TRUE(makeTone(f, 440, 20.0));
    const HSTREAM h = BASS_StreamCreateFile(f, BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    QThread::msleep(300);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);

    server.stop();
    t.restart();
    while (BASS_ChannelIsActive(h) != BASS_ACTIVE_STOPPED && t.elapsed() < 5000)
        QThread::msleep(20);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_REINIT);
    EXPECT_FALSE(BASS_ChannelPlay(h, false));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_REINIT);
    // The device can be closed cleanly; its streams go with it.
    ASSERT_TRUE(BASS_SetDevice(static_cast<DWORD>(device)));
    EXPECT_TRUE(BASS_Free());
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}
