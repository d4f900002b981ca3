/*
 * Runs outside programs for the tests and probes the sound servers. runProgram() does the blocking
 * work for makeAudio() and pulseAvailable(), and makeTone() only builds a source expression for
 * makeAudio(). readUntil() instead follows a process that its caller started and still owns, while
 * jackAvailable() asks through the client library.
 */
#include "TestSupport.h"

#include <QProcess>
#include <jack/jack.h>
#include <pulse/simple.h>

namespace vopa::test {

// A crash or a timeout also gives -1. The output holds standard output and standard error
// together, and is left untouched when the program did not start or ran out of time.
int runProgram(const QString& program, const QStringList& args, QByteArray* output, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QProcessEnvironment programEnvironment(const QString& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VOPA_MESSAGES_TO_STDOUT", "1");
    env.insert("XDG_CONFIG_HOME", dir + "/config");
    // The lock folder moves; the sound server stays reachable through PULSE_RUNTIME_PATH.
    if (!env.contains("PULSE_RUNTIME_PATH") && env.contains("XDG_RUNTIME_DIR"))
        env.insert("PULSE_RUNTIME_PATH", env.value("XDG_RUNTIME_DIR") + "/pulse");
    // Must come after the fallback above, which needs the old value: /run/user/1000 first yields
    // the Pulse path /run/user/1000/pulse, then the folder moves.
    env.insert("XDG_RUNTIME_DIR", dir + "/run");
    return env;
}

bool readUntil(QProcess& process, QByteArray& out, const QByteArray& marker, int timeoutMs)
{
    // The whole of `out` is searched, so a marker split over two reads is found, and one already
    // there from an earlier call ends the wait at once.
    for (int waited = 0; waited < timeoutMs && !out.contains(marker) && process.state() == QProcess::Running;
         waited += 20) {
        process.waitForReadyRead(20);
        out += process.readAllStandardOutput();
    }
    // Picks up what a process wrote just before it ended.
    out += process.readAllStandardOutput();
    return out.contains(marker);
}

bool makeAudio(const QString& path, const QString& lavfiSource, const QStringList& extraArgs)
{
    QStringList args{"-nostdin", "-hide_banner", "-loglevel", "error",    "-y",
                     "-f",       "lavfi",        "-i",        lavfiSource};
    // ffmpeg applies output options to the file that follows them, so the path goes last.
    args << extraArgs << path;
    return runProgram(QStringLiteral("ffmpeg"), args) == 0;
}

bool makeTone(const QString& path, double frequencyHz, double seconds, double amplitude, int sampleRate,
              int channels)
{
    // aevalsrc gives an exact amplitude (the sine source is fixed at 1/8).
    const QString expr =
        QStringLiteral("%1*sin(2*PI*%2*t)").arg(amplitude, 0, 'g', 10).arg(frequencyHz, 0, 'g', 10);
    // One expression per channel, joined by '|': 440 Hz at amplitude 0.5 in stereo becomes
    // 0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t).
    QString exprs = expr;
    for (int c = 1; c < channels; ++c)
        exprs += QLatin1Char('|') + expr;
    const QString src =
        QStringLiteral("aevalsrc=%1:s=%2:d=%3").arg(exprs).arg(sampleRate).arg(seconds, 0, 'g', 10);
    return makeAudio(path, src);
}

bool pulseAvailable()
{
    QByteArray out;
    if (runProgram(QStringLiteral("pactl"),
                   {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}, &out,
                   5000) != 0)
        return false;
    return out.contains(kTestSink);
}

bool jackAvailable()
{
    jack_status_t status{};
    // The probe must not launch a server itself. It names none, so it follows JACK_DEFAULT_SERVER.
    jack_client_t* client = jack_client_open("vopa-test-probe", JackNoStartServer, &status);
    if (!client)
        return false;
    jack_client_close(client);
    return true;
}

} // namespace vopa::test

void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
