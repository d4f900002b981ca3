/*
 * Runs jackd as a child process and polls it with short-lived clients until it answers. The
 * constructor fixes the server name and saves JACK_DEFAULT_SERVER, so start() can be repeated and
 * the destructor still restores the value from before the object existed. The variable changes
 * only once the server has answered, so a failed first start leaves it alone.
 */
#include "PrivateJack.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <atomic>
#include <jack/jack.h>

namespace vopa::test {

namespace {

void silent(const char*) {}

bool reachable(const QString& name)
{
    // Both handlers are process-wide and stay installed; without them each failed poll would print
    // JACK's messages.
    jack_set_error_function(silent);
    jack_set_info_function(silent);
    jack_status_t status{};
    const QByteArray server = name.toUtf8();
    jack_client_t* c =
        jack_client_open("vopa-test-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                         &status, server.constData());
    if (!c)
        return false;
    jack_client_close(c);
    return true;
}

} // namespace

PrivateJack::PrivateJack()
{
    static std::atomic<int> counter{0};
    // In process 4321 the first two objects get vopaown4321x0 and vopaown4321x1.
    name_ = QStringLiteral("vopaown%1x%2").arg(QCoreApplication::applicationPid()).arg(counter++);
    // An unset variable and an empty one both read as empty bytes; the flag tells them apart when
    // restoring.
    hadSaved_ = qEnvironmentVariableIsSet("JACK_DEFAULT_SERVER");
    saved_ = qgetenv("JACK_DEFAULT_SERVER");
}

PrivateJack::~PrivateJack()
{
    stop();
    if (hadSaved_)
        qputenv("JACK_DEFAULT_SERVER", saved_);
    else
        qunsetenv("JACK_DEFAULT_SERVER");
}

bool PrivateJack::start()
{
    stop();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("JACK_NO_AUDIO_RESERVATION"), QStringLiteral("1"));
    proc_.setProcessEnvironment(env);
    proc_.setProcessChannelMode(QProcess::MergedChannels);
    const QString logFile = dir_.filePath(QStringLiteral("jackd.log"));
    proc_.setStandardOutputFile(logFile);
    proc_.start(QStringLiteral("jackd"),
                {QStringLiteral("-n"), name_, QStringLiteral("--no-realtime"), QStringLiteral("-d"),
                 QStringLiteral("dummy"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-p"),
                 QStringLiteral("512"), QStringLiteral("-P"), QStringLiteral("8"), QStringLiteral("-C"),
                 QStringLiteral("0")});
    if (!proc_.waitForStarted(5000))
        return false;
    // A loaded machine may take a while; the server's own words say why when it never comes.
    QElapsedTimer t;
    t.start();
    while (!reachable(name_)) {
        // An early exit of jackd ends the wait at once. After a timeout it keeps running until the
        // next stop(), which start() and the destructor both call.
        if (proc_.state() != QProcess::Running || t.elapsed() > 30000) {
            QFile file(logFile);
            if (file.open(QIODevice::ReadOnly))
                log_ = QString::fromLocal8Bit(file.readAll());
            return false;
        }
        QThread::msleep(50);
    }
    qputenv("JACK_DEFAULT_SERVER", name_.toUtf8());
    return true;
}

void PrivateJack::stop()
{
    if (proc_.state() == QProcess::NotRunning)
        return;
    proc_.terminate();
    if (!proc_.waitForFinished(5000)) {
        proc_.kill();
        proc_.waitForFinished(5000);
    }
}

} // namespace vopa::test
