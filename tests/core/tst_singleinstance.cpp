#include "core/uSingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace vopa;

namespace {

bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (condition())
            return true;
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return condition();
}

} // namespace

TEST(SingleInstance, OnlyOneHolderAtATimeAndTheLockFreesOnRelease)
{
    QTemporaryDir dir;
    TSingleInstance first(QString::fromLatin1(kSingleInstanceMutexName), dir.path());
    TSingleInstance second(QString::fromLatin1(kSingleInstanceMutexName), dir.path());
    EXPECT_EQ(QFileInfo(first.LockFileName()).fileName(), "QDLM.VOPALive.SingleInstance.lock");
    ASSERT_TRUE(first.Acquire());
    EXPECT_TRUE(first.Held());
    EXPECT_FALSE(second.Acquire());
    EXPECT_FALSE(second.Held());
    first.Release();
    first.Release(); // twice is fine
    EXPECT_TRUE(second.Acquire());
}

// A copy that crashed leaves its lock file and a dead socket file behind. The next copy takes
// the lock, answers on a fresh socket, and a later copy really reaches it.
TEST(SingleInstance, AfterACrashedCopyTheNewFirstCopyCanBeReached)
{
    QTemporaryDir dir;
    TSingleInstance probe(QString::fromLatin1(kSingleInstanceMutexName), dir.path());
    QFile lock(probe.LockFileName());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    {
        // A socket that was bound and listened on by a process that is gone: the file stays.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(probe.SocketName());
        ASSERT_LT(std::size_t(path.size()), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        ::close(fd);
        ASSERT_TRUE(QFileInfo::exists(probe.SocketName()));
    }
    TSingleInstance instance(QString::fromLatin1(kSingleInstanceMutexName), dir.path());
    ASSERT_TRUE(instance.Acquire());
    EXPECT_TRUE(instance.Listening());
    EXPECT_TRUE(instance.ListenFailure().isEmpty());
    std::atomic<int> activations = 0;
    instance.OnActivate = [&] { ++activations; };

    // The later copy blocks in its own thread while this one answers from its event loop.
    auto later = std::async(std::launch::async, [&] {
        TSingleInstance copy(QString::fromLatin1(kSingleInstanceMutexName), dir.path());
        return copy.ActivateRunningCopy(5000);
    });
    ASSERT_TRUE(WaitFor([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                        10000));
    EXPECT_TRUE(later.get());
    EXPECT_EQ(activations.load(), 1);
}

// The lock is taken but nothing can listen on the socket: the program still runs, and says so.
TEST(SingleInstance, ASocketThatCannotListenIsReported)
{
    QTemporaryDir dir;
    // A folder in the socket's place cannot be replaced by the server.
    TSingleInstance blocked(QString::fromLatin1(kSingleInstanceMutexName), dir.path());
    ASSERT_TRUE(QDir().mkpath(blocked.SocketName() + QStringLiteral("/inside")));
    // A socket path longer than a local socket address can hold.
    const QString deep = dir.filePath(QString(120, u'd'));
    ASSERT_TRUE(QDir().mkpath(deep));
    TSingleInstance tooLong(QString::fromLatin1(kSingleInstanceMutexName), deep);
    for (TSingleInstance* instance : {&blocked, &tooLong}) {
        EXPECT_TRUE(instance->Acquire());
        EXPECT_TRUE(instance->Held());
        EXPECT_FALSE(instance->Listening());
        EXPECT_TRUE(instance->ListenFailure().contains(instance->SocketName()))
            << instance->ListenFailure().toStdString();
        instance->Release();
    }
}

TEST(SingleInstance, NoRunningCopyToActivate)
{
    QTemporaryDir dir;
    TSingleInstance instance(QString::fromLatin1(kSingleInstanceMutexName), dir.path());
    EXPECT_FALSE(instance.ActivateRunningCopy(200));
}

// Two real processes of the program: the second finds the first, tells the user in the stored
// language, asks the first to come forward and ends with exit code 0.
TEST(SingleInstance, ASecondProgramFindsTheFirst)
{
    if (qEnvironmentVariableIsEmpty("VOPA_BUILD_DIR"))
        GTEST_SKIP() << "run through ctest (VOPA_BUILD_DIR names the build)";
    const QString built = qEnvironmentVariable("VOPA_BUILD_DIR") + "/src/vopa-live";
    ASSERT_TRUE(QFileInfo(built).isExecutable()) << "the program is not built: " << built.toStdString();
    QTemporaryDir dir;
    const QString program = dir.filePath("vopa-live");
    ASSERT_TRUE(QFile::copy(built, program));
    // Beside the program, as always; "DE" in capitals is German, not a first start.
    QFile settings(dir.filePath("settings.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("\xEF\xBB\xBF[Layout]\nTaal=DE\n");
    settings.close();
    QDir(dir.path()).mkdir("run");
    QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VOPA_MESSAGES_TO_STDOUT", "1");
    env.insert("PULSE_SERVER", "unix:" + dir.filePath("no-sound-server")); // leave sound servers alone

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    QByteArray firstOut;
    ASSERT_TRUE(WaitFor(
        [&] {
            first.waitForReadyRead(10);
            firstOut += first.readAllStandardOutput();
            return firstOut.contains("VOPA-Live: main window shown") || first.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_EQ(first.state(), QProcess::Running) << firstOut.toStdString();

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(
        QString::fromUtf8(second.readAllStandardOutput()).trimmed(),
        QStringLiteral("VOPA-Live wird bereits ausgeführt. Das Programm kann nur einmal gestartet werden."));

    EXPECT_TRUE(WaitFor(
        [&] {
            first.waitForReadyRead(10);
            firstOut += first.readAllStandardOutput();
            return firstOut.contains("VOPA-Live: window restored");
        },
        20000))
        << firstOut.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    // An orderly end on SIGTERM: exit code 0 and the lock is free again.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    TSingleInstance after(QString::fromLatin1(kSingleInstanceMutexName), dir.filePath("run"));
    EXPECT_TRUE(after.Acquire());
}

// The settings file cannot be read (a folder in its place): the program says so and ends.
TEST(SingleInstance, AnUnreadableSettingsFileEndsTheProgramWithAClearError)
{
    if (qEnvironmentVariableIsEmpty("VOPA_BUILD_DIR"))
        GTEST_SKIP() << "run through ctest (VOPA_BUILD_DIR names the build)";
    const QString built = qEnvironmentVariable("VOPA_BUILD_DIR") + "/src/vopa-live";
    ASSERT_TRUE(QFileInfo(built).isExecutable()) << "the program is not built: " << built.toStdString();
    QTemporaryDir dir;
    const QString program = dir.filePath("vopa-live");
    ASSERT_TRUE(QFile::copy(built, program));
    ASSERT_TRUE(QDir(dir.path()).mkdir("settings.ini"));
    QDir(dir.path()).mkdir("run");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VOPA_MESSAGES_TO_STDOUT", "1");
    env.insert("PULSE_SERVER", "unix:" + dir.filePath("no-sound-server"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, {});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith("VOPA-Live kon niet starten.\r\nKan het bestand niet lezen: "))
        << out.toStdString();
}

// A first start (no language stored) ended at the language question: exit 0, nothing saved.
TEST(SingleInstance, EndingAtTheLanguageQuestionSavesNothing)
{
    if (qEnvironmentVariableIsEmpty("VOPA_BUILD_DIR"))
        GTEST_SKIP() << "run through ctest (VOPA_BUILD_DIR names the build)";
    const QString built = qEnvironmentVariable("VOPA_BUILD_DIR") + "/src/vopa-live";
    ASSERT_TRUE(QFileInfo(built).isExecutable()) << "the program is not built: " << built.toStdString();
    QTemporaryDir dir;
    const QString program = dir.filePath("vopa-live");
    ASSERT_TRUE(QFile::copy(built, program));
    QDir(dir.path()).mkdir("run");
    QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VOPA_MESSAGES_TO_STDOUT", "1");
    env.insert("PULSE_SERVER", "unix:" + dir.filePath("no-sound-server"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    // The lock is taken before the question is asked.
    ASSERT_TRUE(WaitFor(
        [&] { return QFileInfo::exists(dir.filePath("run/QDLM.VOPALive.SingleInstance.sock")); }, 30000));
    QThread::msleep(300);
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("settings.ini")));
    EXPECT_FALSE(p.readAllStandardOutput().contains("main window shown"));
}
