// A sound server that goes away while a stream plays: the stream stops, the error says the
// device must be opened again, and the program keeps running. Uses a private PulseAudio server
// of its own (so the shared test server stays up). A server that takes the connection and then
// never answers makes opening fail within a bound instead of hanging.
#include "PrivatePulse.h"
#include "TestSupport.h"
#include "audio/bass.h"
#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

namespace {

// A "sound server" that accepts every connection (the kernel queues them) and never says a
// word, as a wedged server does.
class MuteServer
{
public:
    ~MuteServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool listen()
    {
        path_ = dir_.filePath(QStringLiteral("native")).toUtf8();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (!dir_.isValid() || size_t(path_.size()) >= sizeof(addr.sun_path))
            return false;
        std::memcpy(addr.sun_path, path_.constData(), size_t(path_.size()));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        return fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 &&
               ::listen(fd_, 64) == 0;
    }
    QByteArray address() const { return "unix:" + path_; }

private:
    QTemporaryDir dir_;
    QByteArray path_;
    int fd_ = -1;
};

// Points this process's PulseAudio clients at another server for one scope.
class PulseServerScope
{
public:
    explicit PulseServerScope(const QByteArray& address)
        : had_(qEnvironmentVariableIsSet("PULSE_SERVER")), saved_(qgetenv("PULSE_SERVER"))
    {
        qputenv("PULSE_SERVER", address);
    }
    ~PulseServerScope()
    {
        if (had_)
            qputenv("PULSE_SERVER", saved_);
        else
            qunsetenv("PULSE_SERVER");
    }

private:
    bool had_;
    QByteArray saved_;
};

int TestSinkDevice()
{
    BASS_DEVICEINFO info{};
    for (DWORD d = 1; BASS_GetDeviceInfo(d, &info); ++d)
        if (QByteArray(info.driver) == kTestSink && (info.flags & BASS_DEVICE_ENABLED))
            return static_cast<int>(d);
    return -1;
}

// The bound of every wait on the server is 3 s; this leaves room for a busy machine but not for
// a second wait (or one per logical output).
constexpr qint64 kBoundMs = 3000;
constexpr qint64 kSlackMs = 2500;

} // namespace

TEST(AudioDeviceLoss, OpeningAnOutputOfAServerThatNeverAnswersFailsWithinTheBound)
{
    VOPA_REQUIRE_PULSE();
    const int device = TestSinkDevice(); // listed while the real server answered
    ASSERT_GT(device, 0);
    MuteServer mute;
    ASSERT_TRUE(mute.listen());
    PulseServerScope scope(mute.address());
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(BASS_Init(device, 48000, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_TIMEOUT);
    EXPECT_GE(t.elapsed(), kBoundMs - 100); // it did wait for the server
    EXPECT_LT(t.elapsed(), kBoundMs + kSlackMs);
    // Nothing was left half open.
    EXPECT_FALSE(BASS_SetDevice(static_cast<DWORD>(device)));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

TEST(AudioDeviceLoss, AnEngineStartAgainstAServerThatNeverAnswersFailsWithItsMessage)
{
    VOPA_REQUIRE_PULSE();
    QTemporaryDir dir;
    vopa::TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    settings.Audio.Api = QStringLiteral("WASAPI");
    MuteServer mute;
    ASSERT_TRUE(mute.listen());
    vopa::TAudioEngine engine;
    const struct
    {
        const char* name;
        bool listedJustBefore; // the outputs were listed a moment before the server wedged
        QString message;
    } cases[] = {
        {"outputs listed just before", true,
         QStringLiteral(
             "De uitgang van speler 1 (Standaarduitvoer van het systeem) kon niet worden geopend "
             "(BASS-fout 40). De uitgang van speler 2 (Standaarduitvoer van het systeem) kon niet "
             "worden geopend (BASS-fout 40). De uitgang van speler 3 (Standaarduitvoer van het "
             "systeem) kon niet worden geopend (BASS-fout 40). De uitgang van Jinglepalet "
             "(Standaarduitvoer van het systeem) kon niet worden geopend (BASS-fout 40).")},
        {"outputs not listed yet", false, QStringLiteral("Geen enkel audio-apparaat gevonden.")},
    };
    vopa::SetCurrentLanguage(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.listedJustBefore)
            ASSERT_GT(TestSinkDevice(), 0);
        else
            QThread::msleep(600); // older than the listing is trusted
        PulseServerScope scope(mute.address());
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(engine.Start(settings));
        EXPECT_LT(t.elapsed(), kBoundMs + kSlackMs);
        EXPECT_FALSE(engine.Available());
        EXPECT_EQ(engine.LastError(), c.message);
    }
}
