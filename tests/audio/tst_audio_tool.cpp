// vopa-tool devices and play against the test servers.
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace vopa::test;

namespace {
// Runs the vopa-tool program as a separate process and checks what it prints and the exit status
// it returns. The path comes from VOPA_BUILD_DIR, so the tool has to be built there before these
// tests can pass. One test compares the listed outputs with the PulseAudio and JACK test servers;
// the other plays generated tones over both and compares the reported positions and levels with
// what the options imply.
QString tool()
{
    return qEnvironmentVariable("VOPA_BUILD_DIR") + QStringLiteral("/tools/vopa-tool");
}
} // namespace

TEST(AudioTool, DevicesListsTheTestSinkTheDefaultEntryAndTheJackPairs)
{
    VOPA_REQUIRE_PULSE();
    VOPA_REQUIRE_JACK();
    QByteArray out;
    ASSERT_EQ(runProgram(tool(), {QStringLiteral("devices"), QStringLiteral("--json")}, &out), 0)
        << out.constData();
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    const QJsonArray wasapi = o.value(QStringLiteral("wasapi")).toArray();
    // At least the entry that follows the default output and the test sink.
    ASSERT_GE(wasapi.size(), 2);
    const QJsonObject first = wasapi.at(0).toObject();
    EXPECT_EQ(first.value(QStringLiteral("device")).toInt(), 1);
    // The default entry has no driver string. An absent key passes here too, because toString() on
    // a missing value gives an empty string.
    EXPECT_EQ(first.value(QStringLiteral("driver")).toString(), QString());
    EXPECT_TRUE(first.value(QStringLiteral("default")).toBool());
    bool sink = false;
    // The test sink has no fixed place in the list, so it is searched by driver. The flag is
    // checked after the loop, since a list without the sink would otherwise pass unnoticed.
    for (const auto& v : wasapi) {
        const QJsonObject d = v.toObject();
        if (d.value(QStringLiteral("driver")).toString() == QLatin1String(kTestSink)) {
            sink = true;
            EXPECT_EQ(d.value(QStringLiteral("name")).toString(), QLatin1String(kTestSinkDescription));
        }
    }
    EXPECT_TRUE(sink);
    const QJsonArray asio = o.value(QStringLiteral("asio")).toArray();
    ASSERT_EQ(asio.size(), 1);
    const QJsonArray outputs = asio.at(0).toObject().value(QStringLiteral("outputs")).toArray();
    ASSERT_EQ(outputs.size(), 8);
    // The array counts from 0 and the JACK ports from 1, so index 3 holds playback_4.
    EXPECT_EQ(outputs.at(3).toString(), QStringLiteral("system:playback_4"));

    ASSERT_EQ(runProgram(tool(), {QStringLiteral("devices")}, &out), 0);
    EXPECT_TRUE(out.contains("Test_Output"));
    // The plain listing joins ports two by two; 3 and 4 form the second pair.
    EXPECT_TRUE(out.contains("system:playback_3 / system:playback_4"));
}

TEST(AudioTool, PlayReportsPositionsAndLevels)
{
    VOPA_REQUIRE_PULSE();
    VOPA_REQUIRE_JACK();
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("tone.mp3"));
    ASSERT_TRUE(makeTone(f, 440, 2.5, 0.5));
    // The same play over two routes: device 1, which the listing test expects as the default
    // entry, and JACK device 0 with channel 2.
    for (const QStringList& route : {QStringList{QStringLiteral("--device"), QStringLiteral("1")},
                                     QStringList{QStringLiteral("--asio"), QStringLiteral("0"),
                                                 QStringLiteral("--channel"), QStringLiteral("2")}}) {
        SCOPED_TRACE(route.join(QLatin1Char(' ')).toStdString());
        QByteArray out;
        ASSERT_EQ(runProgram(tool(),
                             QStringList{QStringLiteral("play"), f} + route +
                                 QStringList{QStringLiteral("--tempo"), QStringLiteral("5"),
                                             QStringLiteral("--start"), QStringLiteral("0.5"),
                                             QStringLiteral("--seconds"), QStringLiteral("1.2"),
                                             QStringLiteral("--json")},
                             &out),
                  0)
            << out.constData();
        // The JSON is on the last line of the output. Without trimmed() the closing line break
        // would make that last piece empty.
        const QJsonObject o = QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
        // The length is that of the file itself; neither the start position nor the tempo changes
        // it.
        EXPECT_NEAR(o.value(QStringLiteral("length")).toDouble(), 2.5, 0.01);
        const QJsonArray ticks = o.value(QStringLiteral("ticks")).toArray();
        ASSERT_GE(ticks.size(), 2);
        // With a tick read at 0.4 s, for example, the expected position is 0.5 + 1.05 * 0.4 = 0.92
        // s.
        const QJsonObject t1 = ticks.at(0).toObject();
        // From 0.5 s on at 105 %: the position when the tick was read, however late it came.
        EXPECT_NEAR(t1.value(QStringLiteral("position")).toDouble(),
                    0.5 + 1.05 * t1.value(QStringLiteral("at")).toDouble(), 0.25);
        EXPECT_NEAR(t1.value(QStringLiteral("left")).toDouble(), 0.5, 0.05);
        // The -1 makes a missing key fail; with the usual default of 0 it would look like a run
        // without dropouts.
        EXPECT_EQ(o.value(QStringLiteral("dropouts")).toInt(-1), 0);
    }
    // --tempo-at: from the change on, a second of playing moves the position 1.2 s.
    {
        const QString g = dir.filePath(QStringLiteral("long.wav"));
        // Eight seconds leave ample room: 1.2 s at normal speed and 1.9 s at 120 % use about 3.5 s
        // of the tone.
        ASSERT_TRUE(makeTone(g, 440, 8.0, 0.5));
        QByteArray out;
        ASSERT_EQ(runProgram(tool(),
                             {QStringLiteral("play"), g, QStringLiteral("--device"), QStringLiteral("1"),
                              QStringLiteral("--tempo-at"), QStringLiteral("1.2:20"),
                              QStringLiteral("--seconds"), QStringLiteral("3.1"), QStringLiteral("--json")},
                             &out),
                  0)
            << out.constData();
        const QJsonArray ticks = QJsonDocument::fromJson(out.trimmed().split('\n').last())
                                     .object()
                                     .value(QStringLiteral("ticks"))
                                     .toArray();
        ASSERT_GE(ticks.size(), 3);
        // The first tick is left out because it may fall before the change at 1.2 s, which would
        // mix both speeds in one measurement.
        const QJsonObject second = ticks.at(1).toObject();
        const QJsonObject third = ticks.at(2).toObject();
        const double moved = third.value(QStringLiteral("position")).toDouble() -
                             second.value(QStringLiteral("position")).toDouble();
        // Dividing by the time between the two readings keeps late ticks from spoiling the result:
        // 1.1 s apart should give 1.32 s moved, again 1.2.
        const double took =
            third.value(QStringLiteral("at")).toDouble() - second.value(QStringLiteral("at")).toDouble();
        // Keeps the division away from zero and the interval long enough for a ratio within 0.1.
        ASSERT_GT(took, 0.5);
        EXPECT_NEAR(moved / took, 1.2, 0.1);
        QByteArray bad;
        // A tempo that is not a number ends with status 2, unlike the file that cannot be opened
        // below, which ends with 1.
        EXPECT_EQ(runProgram(tool(),
                             {QStringLiteral("play"), g, QStringLiteral("--tempo-at"), QStringLiteral("1:x")},
                             &bad),
                  2);
    }
    QByteArray out;
    EXPECT_EQ(runProgram(tool(),
                         {QStringLiteral("play"), dir.filePath(QStringLiteral("missing.mp3")),
                          QStringLiteral("--json")},
                         &out),
              1);
    // Even on failure the tool prints a JSON object. Its code is a number of its own, separate
    // from the exit status 1.
    EXPECT_EQ(QJsonDocument::fromJson(out).object().value(QStringLiteral("code")).toInt(), 2);
}
