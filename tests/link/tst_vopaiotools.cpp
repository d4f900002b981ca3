// The technicians' tools of the studio link: the studio-server simulator (vopa-io-sim) and
// "vopa-tool link" / "vopa-tool monitor", run as programs against each other on 127.0.0.1.
#include "LinkTestServer.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace vopa;

namespace {

// VOPA_BUILD_DIR must name the build directory. When it is unset the value is empty and the path
// becomes "/tools/...", which the existence check in SetUp then reports.
QString buildFile(const char* relative)
{
    return qEnvironmentVariable("VOPA_BUILD_DIR") + QLatin1Char('/') + QLatin1String(relative);
}

QString simPath()
{
    return buildFile("tools/vopa-io-sim");
}
QString toolPath()
{
    return buildFile("tools/vopa-tool");
}

// A running simulator; its output is collected as it comes.
struct Sim
{
    QProcess proc;
    // Grows for the whole run and is never cleared, so a search also finds text that came before
    // the search began.
    QByteArray output;
    int port = 0;

    // Port 0 lets the system pick a free port, so parallel runs do not collide. The real number is
    // read back from the "listening on" line, and until that has come `port` stays 0.
    bool start(const QStringList& extra)
    {
        // Both output channels land in one buffer, so shows() need not know which one a line was
        // written to.
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(simPath(), QStringList{"--port", "0", "--listen", "127.0.0.1"} + extra);
        if (!proc.waitForStarted(10000))
            return false;
        static const QRegularExpression re(QStringLiteral("listening on 127\\.0\\.0\\.1 port (\\d+)"));
        return waitFor([&] {
            const auto m = re.match(QString::fromUtf8(output));
            port = m.hasMatch() ? m.captured(1).toInt() : 0;
            return port > 0;
        });
    }
    // Polls in steps of at most 50 ms and adds whatever came to `output`. The condition is tested
    // before the deadline, so text that arrives in the last read still counts as success.
    template <typename F>
    bool waitFor(F cond, int timeoutMs = 10000)
    {
        const auto until = TickCount64() + timeoutMs;
        while (!cond()) {
            if (TickCount64() > until)
                return false;
            proc.waitForReadyRead(50);
            output += proc.readAll();
        }
        return true;
    }
    // Takes only what has already been received and does not wait. For text that is still to come,
    // call it inside waitFor.
    bool shows(const QByteArray& text)
    {
        output += proc.readAll();
        return output.contains(text);
    }
    // Runs also when a failed ASSERT leaves the test early, so no simulator stays behind. The wait
    // lets the process end before its QProcess is destroyed.
    ~Sim()
    {
        proc.kill();
        proc.waitForFinished(5000);
    }
};

// Returns the first output line that starts with '{', parsed. Without such a line the object is
// empty: "ok" then reads as false and "text" as "", so a test for failure has to check the text as
// well.
QJsonObject runLink(const QStringList& args, int* exitCode = nullptr)
{
    QByteArray out;
    const int rc = test::runProgram(toolPath(), QStringList{"link"} + args + QStringList{"--json"}, &out, 30000);
    if (exitCode)
        *exitCode = rc;
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith('{'))
            return QJsonDocument::fromJson(line).object();
    return {};
}

class VopaIOTools : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so a missing program gives this
    // one message instead of a series of start errors.
    void SetUp() override
    {
        if (!QFile::exists(simPath()) || !QFile::exists(toolPath()))
            FAIL() << "build vopa-io-sim and vopa-tool first (" << simPath().toStdString() << ")";
    }
};

} // namespace

TEST_F(VopaIOTools, LinkCommandGivesTheConnectionTestResults)
{
    Sim sim;
    // The 7 given here has to come back in the tool's text below, which ties that text to this
    // server's answer.
    ASSERT_TRUE(sim.start({"--protocol", "7"}));
    int rc = -1;
    QJsonObject r = runLink({"127.0.0.1", QString::number(sim.port)}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(r.value("ok").toBool());
    EXPECT_EQ(r.value("text").toString(), QStringLiteral("VOPA-IO responds (protocol 7)."));
    // The simulator's output may reach this process after the tool has already ended, hence the
    // wait.
    EXPECT_TRUE(sim.waitFor([&] { return sim.shows("> HELLO PROBE TEST"); }));

    // Only the beginning of the text is compared; the reason behind the colon is left open.
    r = runLink({"127.0.0.1", QString::number(test::refusedPort())}, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(r.value("ok").toBool());
    EXPECT_TRUE(r.value("text").toString().startsWith(QStringLiteral("No connection: "))) << r.value("text").toString().toStdString();

    {
        // Here the connection succeeds but no reply follows, which must give a different text from
        // the refused port above.
        test::LinkTestServer silent(test::LinkTestServer::silent());
        r = runLink({"127.0.0.1", QString::number(silent.port())}, &rc);
        EXPECT_FALSE(r.value("ok").toBool());
        EXPECT_EQ(r.value("text").toString(), QStringLiteral("Connected, but no answer from VOPA-IO."));
        ASSERT_FALSE(silent.lines().empty());
        EXPECT_EQ(silent.lines().front().text, QByteArray("HELLO PROBE TEST\r"));
    }
    // A blank address, port 0, a port above 65535 and a port that is no number: all four must give
    // the same request for input.
    for (const QStringList& bad : {QStringList{" ", "5300"}, QStringList{"127.0.0.1", "0"},
                                   QStringList{"127.0.0.1", "70000"}, QStringList{"127.0.0.1", "port"}}) {
        r = runLink(bad, &rc);
        EXPECT_FALSE(r.value("ok").toBool());
        EXPECT_EQ(r.value("text").toString(), QStringLiteral("Enter an address and a port first."));
    }
}

TEST_F(VopaIOTools, MonitorsFollowTypedAndScriptedLinesOfTheSimulator)
{
    QTemporaryDir dir;
    const QString script = dir.filePath("steps.txt");
    {
        // The block closes the file, and so writes out its buffer, before the simulator opens it.
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The comment and the blank line must not count as steps. The leading numbers are not part
        // of the message: the monitors are expected to report "PEER SERVER ONLINE" without the
        // 300.
        f.write("# the server comes up\n\n300 PEER SERVER ONLINE\n100 STATE live 1\n");
    }
    Sim sim;
    ASSERT_TRUE(sim.start({"--script", script, "--start-after", "2", "--protocol", "2"}));

    // Two monitors at once: the simulator serves several clients.
    std::unique_ptr<QProcess> monitors[2];
    for (auto& m : monitors) {
        m = std::make_unique<QProcess>();
        // Standard output is parsed below as one JSON object per line; anything on the error
        // channel must stay out of it.
        m->setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fixed name makes the greeting the same on every machine. Its space has to arrive as an
        // underscore, so the simulator shows TEST_DESK.
        env.insert("COMPUTERNAME", "TEST DESK");
        m->setProcessEnvironment(env);
        m->start(toolPath(), {"monitor", "127.0.0.1", QString::number(sim.port), "--seconds", "4", "--json"});
        ASSERT_TRUE(m->waitForStarted(10000));
    }
    // Both monitors must be greeted before the line is typed, otherwise the second could miss it
    // and its event list would be one short.
    ASSERT_TRUE(sim.waitFor([&] { return sim.shows("#2 < WELCOME 2") && sim.shows("script started"); }));
    // QProcess only buffers this line; it goes out while the following waitFor lets the process
    // object work. The newline completes the typed line.
    sim.proc.write("DECK 1 PLAY\n");
    ASSERT_TRUE(sim.waitFor([&] { return sim.shows("all < DECK 1 PLAY"); }));
    EXPECT_TRUE(sim.shows("> HELLO LIVE TEST_DESK"));

    for (auto& m : monitors) {
        ASSERT_TRUE(m->waitForFinished(20000));
        EXPECT_EQ(m->exitCode(), 0);
        QStringList events;
        qint64 lastT = -1;
        for (const QByteArray& line : m->readAllStandardOutput().split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            ASSERT_FALSE(o.isEmpty()) << line.toStdString();
            // Times may be equal, as two events can fall in the same millisecond, but they must
            // not run backwards.
            const qint64 t = o.value("t_ms").toInteger(-1);
            EXPECT_GE(t, lastT);
            lastT = t;
            // Flattens an event to one string for comparison: command DECK with args "1" and
            // "PLAY" becomes "message DECK 1 PLAY".
            QString e = o.value("event").toString();
            if (e == QStringLiteral("message")) {
                e += QLatin1Char(' ') + o.value("command").toString();
                for (const auto& a : o.value("args").toArray())
                    e += QLatin1Char(' ') + a.toString();
            }
            events << e;
        }
        // The typed line may arrive before or after the scripted ones.
        QStringList withoutTyped = events;
        // removeAll returns how many it removed, so 1 means the typed line came exactly once. What
        // is left must then match in its exact order.
        EXPECT_EQ(withoutTyped.removeAll(QStringLiteral("message DECK 1 PLAY")), 1) << events.join(" | ").toStdString();
        EXPECT_EQ(withoutTyped, (QStringList{"connected", "message WELCOME 2", "message PEER SERVER ONLINE",
                                             "message STATE live 1", "disconnected"}))
            << events.join(" | ").toStdString();
    }
}

TEST_F(VopaIOTools, SimulatorUsageAndBadInput)
{
    QByteArray out;
    EXPECT_EQ(test::runProgram(simPath(), {"--help"}, &out), 0);
    EXPECT_TRUE(out.contains("usage: vopa-io-sim"));
    EXPECT_TRUE(out.contains("--script FILE"));
    EXPECT_EQ(test::runProgram(simPath(), {"--bogus"}, &out), 2);
    EXPECT_TRUE(out.contains("unknown option --bogus"));
    EXPECT_EQ(test::runProgram(simPath(), {"--port", "99999"}, &out), 2);

    QTemporaryDir dir;
    const QString script = dir.filePath("bad.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("100 STATE LIVE 1\nsoon DECK 1 PLAY\n");
    }
    EXPECT_EQ(test::runProgram(simPath(), {"--script", script}, &out), 2);
    EXPECT_TRUE(out.contains("bad.txt:2")) << out.toStdString();

    EXPECT_EQ(test::runProgram(toolPath(), {"link"}, &out), 2);
    EXPECT_TRUE(out.contains("usage: vopa-tool link HOST PORT"));
    EXPECT_EQ(test::runProgram(toolPath(), {"monitor", "127.0.0.1", "5300", "--seconds", "x"}, &out), 2);
}
