// A sound server that goes away while a stream plays: the stream stops, the error says the
// device must be opened again, and the program keeps running. Uses a private PulseAudio server
// of its own (so the shared test server stays up).
#include "TestSupport.h"
#include "audio/bass.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using namespace vopa::audio;
using namespace vopa::test;

namespace {

class PrivatePulse
{
public:
    bool start()
    {
        if (!dir_.isValid())
            return false;
        QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
        env_.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_.filePath(QStringLiteral("pulse")));
        env_.insert(QStringLiteral("PULSE_STATE_PATH"), dir_.filePath(QStringLiteral("state")));
        env_.remove(QStringLiteral("PULSE_SERVER"));
        if (run({QStringLiteral("-n"), QStringLiteral("--daemonize=yes"), QStringLiteral("--exit-idle-time=-1"),
                 QStringLiteral("--use-pid-file=yes"), QStringLiteral("--system=false"),
                 QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=vopa_loss sink_properties=device.description=Loss_Output"),
                 QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix")})
            != 0)
            return false;
        // The layer connects through the environment of this process.
        for (const QString& key : {QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("PULSE_RUNTIME_PATH"),
                                   QStringLiteral("PULSE_STATE_PATH")})
            qputenv(key.toUtf8(), env_.value(key).toUtf8());
        qunsetenv("PULSE_SERVER");
        return true;
    }
    void stop() { run({QStringLiteral("--kill")}); }
    ~PrivatePulse() { stop(); }

private:
    int run(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(QStringLiteral("pulseaudio"), args);
        if (!p.waitForFinished(10000))
            return -1;
        return p.exitCode();
    }
    QTemporaryDir dir_;
    QProcessEnvironment env_;
};

} // namespace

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
