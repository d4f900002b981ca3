// Audio engine against the test sound servers: the PulseAudio null sink "Test_Output" (the
// shared-mode path) and the JACK dummy server (the "ASIO" path). Cases without a server run in a
// child process of this program that is pointed at a server that does not exist.
#include "LanguageGuard.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <ostream>

using namespace vopa;
using namespace vopa::audio;

using vopa::test::LanguageGuard;

namespace {

// Starts engines on the PulseAudio and JACK test servers and compares the engine's own answers
// with what the audio layer reports as open and which ports jack_lsp lists. Each test fills in
// fresh settings, calls Start, which matches the choices and opens the outputs, and then reads
// back devices, mixers, messages and rewritten settings. The audio-check command of vopa-tool is
// run on a settings file of its own. For the cases without a server, RunChild starts this program
// again with a changed environment, and the child reports its engine in one line of text.
class EngineServers : public ::testing::Test
{
protected:
    TSettings NewSettings() const { return TSettings(dir.filePath(QStringLiteral("settings.ini"))); }

    QTemporaryDir dir;
};

// Devices the layer reports as open.
QSet<int> OpenLayerDevices()
{
    QSet<int> open;
    // Device numbers run on from 0 without gaps, so the first number that is refused marks the
    // end. The 256 is only an upper bound for the loop.
    for (DWORD n = 0; n < 256; ++n) {
        BASS_DEVICEINFO info{};
        if (!BASS_GetDeviceInfo(n, &info))
            break;
        // BASS sets this flag on devices that were initialised in this process, so what other
        // programs have open does not count.
        if (info.flags & BASS_DEVICE_INIT)
            open.insert(int(n));
    }
    return open;
}

// JACK ports that are not the server's own (the outputs this program registered).
QStringList OwnJackPorts()
{
    QByteArray out;
    // A failed command returns a name that is no port. An empty list would wrongly satisfy the
    // tests that expect no ports to be left.
    if (test::runProgram(QStringLiteral("jack_lsp"), {}, &out, 10000) != 0)
        return {QStringLiteral("jack_lsp failed")};
    QStringList ports;
    for (const QByteArray& line : out.split('\n')) {
        const QString port = QString::fromUtf8(line).trimmed();
        if (!port.isEmpty() && !port.startsWith(QLatin1String("system:")))
            ports << port;
    }
    return ports;
}

// Connections of one JACK port as "jack_lsp -c" lists them.
QStringList JackConnections(const QString& port)
{
    QByteArray out;
    test::runProgram(QStringLiteral("jack_lsp"), {QStringLiteral("-c"), port}, &out, 10000);
    QStringList connections;
    // jack_lsp prints the port itself at the start of a line and its connections indented below
    // it, so the indent tells them apart.
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith(' ') || line.startsWith('\t'))
            connections << QString::fromUtf8(line).trimmed();
    }
    return connections;
}

TEST_F(EngineServers, EmptyChoicesPlayOnTheDefaultEntryWithoutAMessage)
{
    VOPA_REQUIRE_PULSE();
    const TAudioOutputs outputs = TAudioEngine::PulseAudioOutputs();
    ASSERT_GE(outputs.size(), 2);
    // First the entry that follows the default output, then the test sink, marked default.
    EXPECT_TRUE(outputs[0].IsVirtual);
    EXPECT_EQ(outputs[0].Caption, QStringLiteral("Standaarduitvoer van het systeem"));
    // The place of the sink depends on the server's list, so it is searched by ID. If it is
    // absent, -1 stops the test before the list is indexed.
    int testSink = -1;
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        if (outputs[i].ID == QLatin1String(test::kTestSink))
            testSink = int(i);
    }
    ASSERT_GE(testSink, 0);
    EXPECT_EQ(outputs[testSink].Value, QLatin1String(test::kTestSinkDescription));
    // Default and virtual are two separate marks. This sink is the server's present default, but
    // only the first entry follows the default when it changes.
    EXPECT_TRUE(outputs[testSink].IsDefault);
    EXPECT_FALSE(outputs[testSink].IsVirtual);
    EXPECT_EQ(outputs[testSink].Caption, QStringLiteral("Test_Output (standaard)"));
    {
        // Captions are made at the time of listing, in the language then in force. The block ends
        // the guard, so the rest of the test sees the earlier language again.
        const LanguageGuard german(3);
        EXPECT_EQ(TAudioEngine::PulseAudioOutputs()[testSink].Caption, QStringLiteral("Test_Output (Standard)"));
        EXPECT_EQ(TAudioEngine::OutputsFor(QStringLiteral("wasapi"))[0].Caption,
                  QStringLiteral("Standardausgabe des Systems"));
    }

    TSettings settings = NewSettings();
    TAudioEngine engine;
    ASSERT_TRUE(engine.Start(settings)) << engine.LastError().toStdString();
    EXPECT_TRUE(engine.Available());
    EXPECT_FALSE(engine.UsesJack());
    EXPECT_EQ(engine.LastError(), QString());
    // The status consists of the sound system, the caption of the output and the sample rate.
    EXPECT_EQ(engine.Status(), QStringLiteral("PulseAudio - Standaarduitvoer van het systeem - 48000 Hz"));
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(engine.DeviceOf(ch), outputs[0].Device) << ch;
        // Mixers belong to the JACK path. Here the slots have a device number and no mixer, the
        // reverse of what the JACK tests below expect.
        EXPECT_EQ(engine.MixerOf(ch), 0u) << ch;
        EXPECT_TRUE(engine.OutputOf(ch).IsVirtual) << ch;
    }
    EXPECT_EQ(settings.Audio.Out, TAudioOutNames()); // nothing to rewrite
    // A slot number out of range gets the same answers from a running engine as from a stopped
    // one.
    EXPECT_EQ(engine.MixerOf(4), 0u);
    EXPECT_EQ(engine.DeviceOf(-1), -1);
}

TEST_F(EngineServers, GoneSinkFallsBackWithTheNotFoundSentence)
{
    VOPA_REQUIRE_PULSE();
    const LanguageGuard english(2);
    TSettings settings = NewSettings();
    // Slot 1 has a name and an ID that both no longer exist. Slot 3 has only a name, so it must be
    // found without an ID.
    settings.Audio.Out[1] = QStringLiteral("Speakers (USB Audio)");
    settings.Audio.OutId[1] = QStringLiteral("alsa_output.usb-gone");
    settings.Audio.Out[3] = QLatin1String(test::kTestSinkDescription);
    TAudioEngine engine;
    ASSERT_TRUE(engine.Start(settings));
    // Slot 1 is player 2 in the sentence. LastError has no closing blank, whereas the Messages of
    // ResolveOutputs do.
    EXPECT_EQ(engine.LastError(),
              QStringLiteral("De uitgang van player 2 (\"Speakers (USB Audio)\") is niet gevonden; "
                             "nu speelt die op System default output."));
    // The status names the default entry even though slot 3 plays on the test sink.
    EXPECT_EQ(engine.Status(), QStringLiteral("PulseAudio - System default output - 48000 Hz"));
    EXPECT_TRUE(engine.OutputOf(1).IsVirtual);
    EXPECT_EQ(engine.OutputOf(3).ID, QLatin1String(test::kTestSink));
    // The missing choice is kept for when the device comes back; the found one gained its ID.
    EXPECT_EQ(settings.Audio.Out[1], QStringLiteral("Speakers (USB Audio)"));
    EXPECT_EQ(settings.Audio.OutId[1], QStringLiteral("alsa_output.usb-gone"));
    EXPECT_EQ(settings.Audio.OutId[3], QLatin1String(test::kTestSink));
    EXPECT_NE(engine.DeviceOf(3), engine.DeviceOf(1));
}

TEST_F(EngineServers, StartTwiceLeavesOneSetOfOpenDevices)
{
    VOPA_REQUIRE_PULSE();
    TSettings settings = NewSettings();
    // Three slots stay empty and use the default entry; only this one goes to the test sink.
    settings.Audio.OutId[2] = QLatin1String(test::kTestSink);
    TAudioEngine engine;
    ASSERT_TRUE(engine.Start(settings));
    // Kept to compare with the second start, which must come to the same devices in the same
    // order.
    const std::vector<int> first = engine.InitializedDevices();
    ASSERT_EQ(first.size(), 2u); // the default entry and the test sink
    // No Shutdown in between: Start itself has to deal with what the first call opened.
    ASSERT_TRUE(engine.Start(settings));
    EXPECT_EQ(engine.InitializedDevices(), first);
    const QSet<int> expected(first.begin(), first.end());
    // Compares with all devices open in this process, so an extra one that the engine does not
    // list would show here.
    EXPECT_EQ(OpenLayerDevices(), expected);
    // Really open: opening again is refused as "already".
    ASSERT_TRUE(BASS_SetDevice(DWORD(first[0])));
    EXPECT_FALSE(BASS_Init(first[0], 48000, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);

    engine.Shutdown();
    // Checked at the layer and not only through the engine, because an engine could forget a
    // device without closing it.
    EXPECT_TRUE(OpenLayerDevices().isEmpty());
    EXPECT_FALSE(engine.Available());
    EXPECT_TRUE(engine.Status().isEmpty());
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(engine.DeviceOf(ch), -1);
}

TEST_F(EngineServers, AsioOutputsAreTheJackChannelPairs)
{
    VOPA_REQUIRE_JACK();
    const TAudioOutputs outputs = TAudioEngine::JackOutputs();
    ASSERT_EQ(outputs.size(), 4); // 8 playback ports of the dummy driver
    // The server's name is part of the caption, the value and the ID, so the expected texts are
    // built with it.
    const QString server = qEnvironmentVariable("JACK_DEFAULT_SERVER", QStringLiteral("default"));
    for (int i = 0; i < 4; ++i) {
        const TAudioOutput& out = outputs[i];
        EXPECT_EQ(out.Device, 0);
        // Channels count from 0 and ports from 1. The last pair, i = 3, starts at channel 6 and
        // covers playback_7 and playback_8.
        EXPECT_EQ(out.Channel, 2 * i);
        EXPECT_EQ(out.Caption, QStringLiteral("JACK (%1) - system:playback_%2 / system:playback_%3")
                                   .arg(server, QString::number(2 * i + 1), QString::number(2 * i + 2)));
        // The value holds the device name as shown to the user and the channel, with a bar between
        // them. The ID has the same form with the bare server name.
        EXPECT_EQ(out.Value, QStringLiteral("JACK (%1)|%2").arg(server, QString::number(2 * i)));
        EXPECT_EQ(out.ID, QStringLiteral("%1|%2").arg(server, QString::number(2 * i)));
        EXPECT_FALSE(out.IsDefault);
        EXPECT_FALSE(out.IsVirtual);
    }
    EXPECT_EQ(TAudioEngine::OutputsFor(QStringLiteral("asio")), outputs);
    // Leaves out the "|6" of the fourth pair, so that only the device name remains.
    EXPECT_EQ(TAudioEngine::JackDeviceOf(outputs[3].Value), QStringLiteral("JACK (%1)").arg(server));
    EXPECT_TRUE(OwnJackPorts().isEmpty()); // listing opens nothing that stays
}

TEST_F(EngineServers, OutputsOnOneJackPairShareOneMixer)
{
    VOPA_REQUIRE_JACK();
    const TAudioOutputs outputs = TAudioEngine::JackOutputs();
    ASSERT_GE(outputs.size(), 2);
    TSettings settings = NewSettings();
    settings.Audio.Api = QStringLiteral("asio");
    // Slots 0 and 1 name the same pair, once in capitals; slot 2 takes the second pair and slot 3
    // has no choice.
    settings.Audio.Out = {outputs[0].Value, outputs[0].Value.toUpper(), outputs[1].Value, QString()};
    // This ID matches nothing, so slot 2 must be found by its value and the ID replaced.
    settings.Audio.OutId[2] = QStringLiteral("stale|9");

    TAudioEngine engine;
    ASSERT_TRUE(engine.Start(settings)) << engine.LastError().toStdString();
    EXPECT_TRUE(engine.UsesJack());
    EXPECT_EQ(engine.LastError(), QString());
    // The JACK status also gives the buffer size, which the PulseAudio status does not have.
    EXPECT_EQ(engine.Status(),
              QStringLiteral("JACK - %1 - 48000 Hz - buffer 512 samples").arg(outputs[0].Caption));
    EXPECT_NE(engine.MixerOf(0), 0u);
    EXPECT_EQ(engine.MixerOf(1), engine.MixerOf(0)); // same pair: one mixer
    EXPECT_NE(engine.MixerOf(2), engine.MixerOf(0)); // another pair: its own mixer
    EXPECT_NE(engine.MixerOf(2), 0u);
    EXPECT_EQ(engine.MixerOf(3), engine.MixerOf(0)); // empty choice: the first pair
    // Slots 0, 1 and 3 share the first pair and slot 2 has the second, so four slots need two
    // mixers.
    EXPECT_EQ(engine.Mixers().size(), 2u);
    // Both pairs are channels of one JACK device, which is therefore opened once.
    EXPECT_EQ(engine.OpenJackDevices(), std::vector<int>{0});
    EXPECT_EQ(engine.DeviceOf(0), -1); // players use the no-sound device in this mode
    // The choice in capitals is written back in the spelling of the list.
    EXPECT_EQ(settings.Audio.Out[1], outputs[0].Value);
    EXPECT_EQ(settings.Audio.OutId[2], outputs[1].ID);

    // Two stereo outputs registered, each wired to its pair of physical ports.
    QStringList ports = OwnJackPorts();
    // Two mixers with two channels each give four ports. Joining the names shows in the log which
    // ones were there if the count is wrong.
    ASSERT_EQ(ports.size(), 4) << ports.join(u' ').toStdString();
    QStringList wired;
    for (const QString& port : ports)
        wired << JackConnections(port);
    // Sorted because the order in which jack_lsp lists the ports does not matter here. Comparing
    // the full list also rules out a port that is connected twice or not at all.
    wired.sort();
    EXPECT_EQ(wired, (QStringList{QStringLiteral("system:playback_1"), QStringLiteral("system:playback_2"),
                                  QStringLiteral("system:playback_3"), QStringLiteral("system:playback_4")}));

    // A second start replaces everything instead of adding to it.
    ASSERT_TRUE(engine.Start(settings));
    EXPECT_EQ(engine.Mixers().size(), 2u);
    // Eight ports would mean that the first set was left registered beside the new one.
    EXPECT_EQ(OwnJackPorts().size(), 4);
    engine.Shutdown();
    // The ports have to be gone while the engine object still exists, so that Shutdown is tested
    // and not the destructor.
    EXPECT_TRUE(OwnJackPorts().isEmpty());
    EXPECT_EQ(engine.MixerOf(0), 0u);
}

TEST_F(EngineServers, MissingAsioPairFallsBackToTheFirstPair)
{
    VOPA_REQUIRE_JACK();
    const LanguageGuard french(1);
    const TAudioOutputs outputs = TAudioEngine::JackOutputs();
    ASSERT_GE(outputs.size(), 2);
    TSettings settings = NewSettings();
    // Written in capitals here and in small letters in the test above; both select the JACK path.
    settings.Audio.Api = QStringLiteral("ASIO");
    // The message quotes the stored value as it stands, including the bar and the channel.
    settings.Audio.Out[2] = QStringLiteral("Focusrite USB ASIO|0");
    settings.Audio.Out[3] = outputs[1].Value;
    TAudioEngine engine;
    ASSERT_TRUE(engine.Start(settings));
    EXPECT_EQ(engine.LastError(),
              QStringLiteral("De uitgang van lecteur 3 (\"Focusrite USB ASIO|0\") is niet gevonden; "
                             "nu speelt die op %1.")
                  .arg(outputs[0].Caption));
    // Slot 0 has no choice and so uses the first pair. An equal mixer shows that the missing
    // choice ended up there as well.
    EXPECT_EQ(engine.MixerOf(2), engine.MixerOf(0));
    EXPECT_NE(engine.MixerOf(3), engine.MixerOf(0));
}

TEST_F(EngineServers, ControlPanelDoesNotExistOnJack)
{
    VOPA_REQUIRE_JACK();
    const TAudioOutputs outputs = TAudioEngine::JackOutputs();
    ASSERT_FALSE(outputs.isEmpty());
    const QString driver = TAudioEngine::JackDeviceOf(outputs[0].Value);
    // The flag is shared by the whole process, so it is first confirmed to be unset; otherwise the
    // checks below would prove nothing.
    EXPECT_FALSE(TAudioEngine::TakeControlPanelUsed());

    QString error;
    // An unknown name is refused with its own message, and the refusal does not count as use of a
    // panel.
    EXPECT_FALSE(TAudioEngine::OpenJackControlPanel(QStringLiteral("Nope ASIO"), error));
    EXPECT_EQ(error, QStringLiteral("De JACK-server \"Nope ASIO\" is niet gevonden."));
    EXPECT_FALSE(TAudioEngine::TakeControlPanelUsed());

    // The name in small letters is still found. The call then fails with another message, because
    // JACK offers no such panel, and that message repeats the name as it was passed in.
    EXPECT_FALSE(TAudioEngine::OpenJackControlPanel(driver.toLower(), error));
    EXPECT_EQ(error,
              QStringLiteral("Het configuratiescherm van \"%1\" kon niet worden geopend (JACK-fout %2).")
                  .arg(driver.toLower(), QString::number(BASS_ERROR_NOTAVAIL)));
    // The attempt counts as use although it failed. Reading the flag also clears it, so the second
    // call answers false.
    EXPECT_TRUE(TAudioEngine::TakeControlPanelUsed());
    EXPECT_FALSE(TAudioEngine::TakeControlPanelUsed());

    // The driver opened for the panel does not keep the engine from starting on it.
    TSettings settings = NewSettings();
    settings.Audio.Api = QStringLiteral("ASIO");
    TAudioEngine engine;
    // The engine starts before the panels are closed, so both are on the same device for a while.
    EXPECT_TRUE(engine.Start(settings)) << engine.LastError().toStdString();
    engine.Shutdown();
    // Comes after the engine's Shutdown, which means that Shutdown has to work while the panel's
    // driver is still open.
    TAudioEngine::CloseJackControlPanels();
    TAudioEngine::CloseJackControlPanels(); // nothing left: harmless
}

// ---- vopa-tool audio-check ----

TEST_F(EngineServers, AudioCheckToolReportsWithoutChangingTheFile)
{
    VOPA_REQUIRE_PULSE();
    const QString tool = qEnvironmentVariable("VOPA_BUILD_DIR") + QStringLiteral("/tools/vopa-tool");
    if (!QFileInfo(tool).isExecutable())
        GTEST_SKIP() << "vopa-tool is not built (" << tool.toStdString() << ")";
    const QString file = dir.filePath(QStringLiteral("check.ini"));
    // Uitgang2 is the choice of slot 1 and names an output that does not exist. UitgangJingles is
    // slot 3 and must match "Test_Output" after its number is removed. No IDs are stored, and
    // Taal=en makes the captions English.
    const QByteArray content = "[Audio]\nApi=WASAPI\nUitgang2=Gone (USB)\nUitgangJingles=3- Test_Output\n"
                               "[Layout]\nTaal=en\n";
    {
        // The block closes the file, so its content is written out before the tool reads it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QByteArray out;
    ASSERT_EQ(test::runProgram(tool, {QStringLiteral("audio-check"), file, QStringLiteral("--json")}, &out),
              0)
        << out.constData();
    const QJsonObject root = QJsonDocument::fromJson(out.trimmed()).object();
    EXPECT_TRUE(root.value(QStringLiteral("available")).toBool());
    EXPECT_FALSE(root.value(QStringLiteral("uses_asio")).toBool());
    EXPECT_EQ(root.value(QStringLiteral("status")).toString(),
              QStringLiteral("PulseAudio - System default output - 48000 Hz"));
    // As in the engine tests, the sentence is Dutch while the caption of the default entry follows
    // the language of the file.
    EXPECT_EQ(root.value(QStringLiteral("last_error")).toString(),
              QStringLiteral("De uitgang van player 2 (\"Gone (USB)\") is niet gevonden; nu speelt die op "
                             "System default output."));
    const QJsonArray outputs = root.value(QStringLiteral("outputs")).toArray();
    ASSERT_EQ(outputs.size(), 4);
    const QJsonObject jingles = outputs[3].toObject();
    // The caption carries the mark for the default output; the value below it is the bare name
    // that would be stored.
    EXPECT_EQ(jingles.value(QStringLiteral("caption")).toString(), QStringLiteral("Test_Output (default)"));
    EXPECT_EQ(jingles.value(QStringLiteral("value")).toString(), QStringLiteral("Test_Output"));
    EXPECT_EQ(jingles.value(QStringLiteral("id")).toString(), QLatin1String(test::kTestSink));
    // Slot 3 loses its number and gains an ID, so it counts as rewritten. Slot 1 was not found and
    // keeps its stored choice, so it does not.
    EXPECT_TRUE(jingles.value(QStringLiteral("rewritten")).toBool());
    EXPECT_FALSE(outputs[1].toObject().value(QStringLiteral("rewritten")).toBool());
    EXPECT_EQ(outputs[1].toObject().value(QStringLiteral("caption")).toString(),
              QStringLiteral("System default output"));

    // Read again from disk after the run and compared byte by byte, so a changed order or line
    // break would be noticed as well.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), content); // the technician's check never rewrites the settings

    // Plain text names the four fields; a missing file is a usage error.
    ASSERT_EQ(test::runProgram(tool, {QStringLiteral("audio-check"), file}, &out), 0);
    // The blanks after the shorter labels are part of the expected text, since the tool lines up
    // the values.
    for (const char* key : {"Available: yes", "UsesJack:  no", "Status:    PulseAudio", "LastError: De uitgang"})
        EXPECT_TRUE(out.contains(key)) << key;
    // Status 2 sets this apart from the check above, which returns 0 although one of the outputs
    // was not found.
    EXPECT_EQ(test::runProgram(
                  tool, {QStringLiteral("audio-check"), dir.filePath(QStringLiteral("none.ini"))}, &out),
              2);
}

// ---- without a server: a child process of this program ----

struct ChildResult
{
    // Becomes true only when a complete report line was read. The tests check it first, because a
    // child that crashed would otherwise look like an engine that did not start.
    bool ran = false;
    bool started = false;
    bool usesJack = false;
    QString status;
    QString lastError;
    QString output;
};

// Runs the disabled ChildEngine test below in a fresh process with `env` added.
ChildResult RunChild(const QString& api, const QStringList& env)
{
    // The child inherits the full environment and only the given variables change. The parent's
    // own environment is untouched, so later tests still reach the servers.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VOPA_ENGINE_CHILD_API"), api);
    // Only the first "=" separates name and value; any further one stays in the value.
    for (const QString& pair : env)
        environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    QProcess child;
    child.setProcessEnvironment(environment);
    // The target test is disabled in normal runs, so it needs the extra flag. The filter keeps the
    // child from running the other tests, which would start children of their own.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=*DISABLED_ChildEngine*")});
    ChildResult result;
    // A child that hangs is ended after 60 s and returned as not run, with its output left empty.
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return result;
    }
    // Both streams are kept, so that a failing test can show what the child printed.
    result.output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    for (const QString& line : result.output.split(u'\n')) {
        // The test framework and the libraries print lines as well; the tag and the tab after it
        // pick out the report.
        if (!line.startsWith(QLatin1String("ENGINE\t")))
            continue;
        const QStringList parts = line.split(u'\t');
        // The tag, two flags, the status and the error make five parts. Empty texts still count,
        // because the tabs around them remain.
        if (parts.size() != 5)
            continue;
        result.ran = true;
        result.started = parts[1] == QLatin1String("1");
        result.usesJack = parts[2] == QLatin1String("1");
        result.status = parts[3];
        result.lastError = parts[4];
    }
    return result;
}

const QStringList kNoPulse = {QStringLiteral("PULSE_SERVER=unix:/nonexistent/vopa-no-pulse")};
// The second variable keeps the JACK library from launching a server by itself when none answers.
const QStringList kNoJack = {QStringLiteral("JACK_DEFAULT_SERVER=vopa-nonexistent-server"),
                             QStringLiteral("JACK_NO_START_SERVER=1")};

TEST(EngineWithoutServers, NoPulseAudioServerAtAll)
{
    const ChildResult r = RunChild(QStringLiteral("WASAPI"), kNoPulse);
    ASSERT_TRUE(r.ran) << r.output.toStdString();
    EXPECT_FALSE(r.started);
    // With no server and nothing to fall back on, the start fails and only this sentence is left.
    EXPECT_EQ(r.lastError, QStringLiteral("Geen enkel audio-apparaat gevonden."));
    EXPECT_EQ(r.status, QString());
}

TEST(EngineWithoutServers, AsioWithoutJackFallsBackToPulseAudio)
{
    VOPA_REQUIRE_PULSE();
    const ChildResult r = RunChild(QStringLiteral("ASIO"), kNoJack);
    ASSERT_TRUE(r.ran) << r.output.toStdString();
    // Falling back counts as a success, so the message below comes with a started engine. A caller
    // cannot take a text in LastError as a sign of failure.
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.usesJack);
    EXPECT_EQ(r.lastError, QStringLiteral("Geen JACK-server antwoordt. Teruggevallen op PulseAudio."));
    EXPECT_EQ(r.status, QStringLiteral("PulseAudio - Standaarduitvoer van het systeem - 48000 Hz"));
}

TEST(EngineWithoutServers, NeitherServer)
{
    // Both lists of variables are joined, so the JACK path fails first and the fallback after it.
    const ChildResult r = RunChild(QStringLiteral("ASIO"), kNoPulse + kNoJack);
    ASSERT_TRUE(r.ran) << r.output.toStdString();
    EXPECT_FALSE(r.started);
    // The sentences follow the order of the attempts and are separated by one blank.
    EXPECT_EQ(r.lastError, QStringLiteral("Geen JACK-server antwoordt. Teruggevallen op PulseAudio. "
                                          "Geen enkel audio-apparaat gevonden."));
}

TEST(EngineWithoutServers, AsioNeedsNoPulseAudio)
{
    VOPA_REQUIRE_JACK();
    // Only PulseAudio is taken away. The empty error below shows that the JACK path does not
    // depend on it.
    const ChildResult r = RunChild(QStringLiteral("ASIO"), kNoPulse);
    ASSERT_TRUE(r.ran) << r.output.toStdString();
    EXPECT_TRUE(r.started) << r.lastError.toStdString();
    EXPECT_TRUE(r.usesJack);
    EXPECT_EQ(r.lastError, QString());
    // Only the beginning is compared, since the server's name follows the parenthesis and depends
    // on the environment.
    EXPECT_TRUE(r.status.startsWith(QLatin1String("JACK - JACK ("))) << r.status.toStdString();
}

// The child's part: start an engine on default settings with the given path and report.
TEST(EngineWithoutServers, DISABLED_ChildEngine)
{
    QTemporaryDir dir;
    TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    // The path comes through the environment because the command line is used for the test
    // framework's options.
    settings.Audio.Api = qEnvironmentVariable("VOPA_ENGINE_CHILD_API");
    TAudioEngine engine;
    // Not asserted, as a failed start is a valid result here that the parent judges.
    const bool started = engine.Start(settings);
    // The order of the fields must agree with the indexes that RunChild reads. The temporary byte
    // arrays last until the end of the statement, so the pointers stay valid during the call.
    std::printf("ENGINE\t%d\t%d\t%s\t%s\n", started ? 1 : 0, engine.UsesJack() ? 1 : 0,
                engine.Status().toUtf8().constData(), engine.LastError().toUtf8().constData());
    // Output to a pipe is buffered, so the line is pushed out here and reaches the parent even if
    // the process ends badly during clean-up.
    std::fflush(stdout);
}

} // namespace
