/*
 * Starts a PulseAudio daemon whose runtime and state folders lie in a temporary folder, then
 * copies those paths into this process's environment. The daemon detaches, so it is no child of
 * this object: stop() reaches it by running pulseaudio again with the same env_, which leads to
 * its pid file. The process environment changes only after a successful start.
 */
#include "PrivatePulse.h"

#include <QFile>
#include <QProcess>

namespace vopa::test {

bool PrivatePulse::start()
{
    if (!dir_.isValid())
        return false;
    // A runtime folder has to be accessible to its owner alone.
    QFile::setPermissions(dir_.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    env_.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_.filePath(QStringLiteral("pulse")));
    env_.insert(QStringLiteral("PULSE_STATE_PATH"), dir_.filePath(QStringLiteral("state")));
    // PULSE_SERVER would take precedence over the runtime path and lead clients to another server.
    env_.remove(QStringLiteral("PULSE_SERVER"));
    // With -n the default startup script is skipped, so just these two modules are loaded; an idle
    // time of -1 keeps the daemon up without clients.
    if (run({QStringLiteral("-n"), QStringLiteral("--daemonize=yes"), QStringLiteral("--exit-idle-time=-1"),
             QStringLiteral("--use-pid-file=yes"), QStringLiteral("--system=false"), QStringLiteral("-L"),
             QStringLiteral(
                 "module-null-sink sink_name=vopa_loss sink_properties=device.description=Loss_Output"),
             QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix")}) != 0)
        return false;
    // The layer connects through the environment of this process.
    if (!pointed_)
        saved_ = QProcessEnvironment::systemEnvironment();
    // Set after the first save, so a second start() does not save the private paths as the
    // original ones.
    pointed_ = true;
    for (const QString& key : {QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("PULSE_RUNTIME_PATH"),
                               QStringLiteral("PULSE_STATE_PATH")})
        qputenv(key.toUtf8(), env_.value(key).toUtf8());
    qunsetenv("PULSE_SERVER");
    return true;
}

PrivatePulse::~PrivatePulse()
{
    stop();
    if (!pointed_)
        return;
    // Later tests of the same process talk to the shared server again.
    for (const QString& key : {QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("PULSE_RUNTIME_PATH"),
                               QStringLiteral("PULSE_STATE_PATH"), QStringLiteral("PULSE_SERVER")}) {
        if (saved_.contains(key))
            qputenv(key.toUtf8(), saved_.value(key).toUtf8());
        else
            qunsetenv(key.toUtf8().constData());
    }
}

void PrivatePulse::stop()
{
    // env_ is filled by start(); before that there is no daemon to end.
    if (env_.contains(QStringLiteral("XDG_RUNTIME_DIR")))
        run({QStringLiteral("--kill")});
}

int PrivatePulse::run(const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start(QStringLiteral("pulseaudio"), args);
    if (!p.waitForFinished(10000))
        return -1;
    return p.exitCode();
}

} // namespace vopa::test
