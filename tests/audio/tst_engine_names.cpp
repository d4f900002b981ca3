// Audio engine: a stored output name still finds its PulseAudio sink after the system added or
// dropped a duplicate number ("Speakers (2- X)" / "Speakers (X)"), and the settings follow the
// present name. Two extra null sinks are added to the test server for this program's run, and
// a tone played on the matched output arrives at that sink.
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"

#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>

using namespace vopa;
using namespace vopa::audio;

namespace {

// Loads two extra null sinks once for the whole suite and unloads them after the last test. The
// tests store names that differ from the sinks' descriptions in duplicate number or letter case,
// start an engine and check which sink each slot got and what was written back to the settings.
// The second test also plays a tone on the matched device and records that sink's monitor, so the
// match is confirmed by sound and not only by the engine's own answers.
struct ExtraSink
{
    const char* name;
    const char* description;
};
// One description without a duplicate number and one with it, so that matching is tried in both
// directions.
constexpr ExtraSink kSinks[] = {{"vopa_eng_x", "Speakers (X)"}, {"vopa_eng_y", "Monitor (2- Y)"}};

class EngineNames : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Without a server nothing is loaded and modules() stays empty.
        if (!test::pulseAvailable())
            return;
        // Before the layer first talks to the server, so the sinks are there from the start.
        for (const auto& sink : kSinks) {
            QByteArray out;
            // The nested quotes keep the description together as one value when PulseAudio parses
            // the module arguments, because it contains blanks and parentheses.
            const int rc =
                test::runProgram(QStringLiteral("pactl"),
                                 {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                  QStringLiteral("sink_name=%1").arg(QLatin1String(sink.name)),
                                  QStringLiteral("sink_properties='device.description=\"%1\"'")
                                      .arg(QLatin1String(sink.description))},
                                 &out, 10000);
            // pactl prints the number of the loaded module, which is needed to unload it later. A
            // failed load is not added, so the tests notice it by the size of the list.
            if (rc == 0)
                modules() << QString::fromUtf8(out).trimmed();
        }
    }

    static void TearDownTestSuite()
    {
        for (const QString& module : modules())
            test::runProgram(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module}, nullptr,
                             10000);
        // Emptied so that a repeated run of the suite in the same process does not count or unload
        // old modules.
        modules().clear();
    }

    static QStringList& modules()
    {
        // Shared by the static set-up, the tear-down and the tests, each of which runs on its own
        // fixture object.
        static QStringList list;
        return list;
    }

    QTemporaryDir dir;
};

TEST_F(EngineNames, DuplicateNumberMatchesInEitherDirectionAndRewritesTheSettings)
{
    VOPA_REQUIRE_PULSE();
    ASSERT_EQ(modules().size(), 2) << "the extra null sinks could not be loaded";

    TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    // Slot 0 has a number the system dropped. Slot 1 lacks the number the system added and differs
    // in case. Slot 2 is empty. Slot 3 has a number at the front and an ID that matches nothing,
    // so the name has to decide.
    settings.Audio.Out = {QStringLiteral("Speakers (2- X)"), QStringLiteral("monitor (y)"), QString(),
                         QStringLiteral("3- Speakers (X)")};
    settings.Audio.OutId = {QString(), QString(), QString(), QStringLiteral("sink-of-another-computer")};
    TAudioEngine engine;
    ASSERT_TRUE(engine.Start(settings)) << engine.LastError().toStdString();
    // Start can succeed with a message about a replaced output; an empty text shows that no slot
    // fell back.
    EXPECT_EQ(engine.LastError(), QString());

    EXPECT_EQ(settings.Audio.Out[0], QStringLiteral("Speakers (X)"));
    EXPECT_EQ(settings.Audio.OutId[0], QStringLiteral("vopa_eng_x"));
    EXPECT_EQ(settings.Audio.Out[1], QStringLiteral("Monitor (2- Y)"));
    EXPECT_EQ(settings.Audio.OutId[1], QStringLiteral("vopa_eng_y"));
    EXPECT_EQ(settings.Audio.Out[2], QString()); // the default entry is never written back
    EXPECT_EQ(settings.Audio.Out[3], QStringLiteral("Speakers (X)"));
    // The ID that matched nothing is replaced by that of the sink found by name.
    EXPECT_EQ(settings.Audio.OutId[3], QStringLiteral("vopa_eng_x"));

    EXPECT_EQ(engine.OutputOf(0).ID, QStringLiteral("vopa_eng_x"));
    // Two choices that lead to one sink share its device number. The other sink and the default
    // entry each have a different one.
    EXPECT_EQ(engine.DeviceOf(3), engine.DeviceOf(0));
    EXPECT_NE(engine.DeviceOf(1), engine.DeviceOf(0));
    EXPECT_NE(engine.DeviceOf(2), engine.DeviceOf(0));
}

TEST_F(EngineNames, ToneOnTheMatchedOutputReachesThatSink)
{
    VOPA_REQUIRE_PULSE();
    ASSERT_EQ(modules().size(), 2) << "the extra null sinks could not be loaded";
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    // Made at the rate of the recorder below, and long enough for the one second that is recorded.
    ASSERT_TRUE(test::makeTone(tone, 1000.0, 3.0, 0.5, 48000));

    TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    settings.Audio.Out[0] = QStringLiteral("Speakers (7- X)");
    TAudioEngine engine;
    ASSERT_TRUE(engine.Start(settings));

    // Record what the matched sink plays.
    QProcess rec;
    // The monitor source carries only what is played to this sink, so a tone sent to another
    // output would leave the recording silent.
    rec.start(QStringLiteral("parec"), {QStringLiteral("-d"), QStringLiteral("vopa_eng_x.monitor"),
                                        QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                                        QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    ASSERT_TRUE(rec.waitForStarted(5000));

    // BASS creates a stream on the current device of the calling thread, so the matched device
    // must be selected before the file is opened.
    ASSERT_TRUE(BASS_SetDevice(DWORD(engine.DeviceOf(0))));
    const HSTREAM stream = BASS_StreamCreateFile(tone, BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelPlay(stream, false));
    QByteArray pcm;
    // One second is 48000 samples of 2 bytes, or 96000 bytes. The limit of 300 rounds of at most
    // 100 ms ends the loop after about 30 s if no sound arrives.
    for (int i = 0; i < 300 && pcm.size() < 48000 * 2; ++i) { // about one second of sound
        rec.waitForReadyRead(100);
        pcm += rec.readAllStandardOutput();
    }
    // parec records until it is stopped. Waiting for its end keeps the QProcess from being
    // destroyed while the program still runs.
    rec.kill();
    rec.waitForFinished();
    BASS_StreamFree(stream);

    double peak = 0.0;
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    // Halving the size leaves out an odd last byte. A sample of 16384 gives 16384 / 32768 = 0.5.
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        peak = std::max(peak, std::abs(double(samples[i])) / 32768.0);
    // Well below the 0.5 the tone was made with, yet far above silence. An empty recording leaves
    // the peak at 0 and fails too.
    EXPECT_GT(peak, 0.2) << "no tone at the sink the stored name matched (" << pcm.size() << " bytes)";
}

} // namespace
