// vopa-tool soak on the test servers: twenty seconds of three players and fifteen jingles while
// the main thread does the program's heaviest work count no dropout, on PulseAudio and on JACK,
// also while two processes of this test keep both cores busy; a player whose file reads hang on
// purpose makes the soak count dropouts and fail. The busy cores are the only load it means to
// add: no other test runs beside it (VOPA_TEST_RUN_SERIAL).
#include "TestSupport.h"
#include "core/uSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <vector>

// A sanitizer build (Debug, every access checked) runs several times slower than the program a
// presenter runs: there the tick ceiling is scaled, and whether the sound keeps up (no dropout)
// is left to the optimised build; the sanitizer build still runs every job under the checks.
constexpr int kCeilingMs = 100 * vopa::test::kSanitizerSlowdown;

using namespace vopa;

namespace {

QString Tool()
{
    return qEnvironmentVariable("VOPA_BUILD_DIR") + QStringLiteral("/tools/vopa-tool");
}

// One settings file and one fixture folder for every run of this test program (the first run
// makes the test material, the others reuse it).
struct TShared
{
    QTemporaryDir Dir;
    QString Settings;
    QString Fixtures;
    TShared()
    {
        Settings = Dir.filePath(QStringLiteral("settings.ini"));
        Fixtures = Dir.filePath(QStringLiteral("fixtures"));
        TSettings s(Settings);
        s.Save();
    }
};

TShared& Shared()
{
    static TShared s;
    return s;
}

struct TRun
{
    int Exit = -1;
    QJsonObject Report;
    QByteArray Output;
};

TRun Soak(const QStringList& extra)
{
    TRun run;
    const QStringList args =
        QStringList{QStringLiteral("soak"), Shared().Settings, QStringLiteral("--fixtures"),
                    Shared().Fixtures, QStringLiteral("--json")} +
        extra;
    run.Exit = test::runProgram(Tool(), args, &run.Output, 420000);
    // The report is the last line (the layer may print before it).
    const QList<QByteArray> lines = run.Output.trimmed().split('\n');
    if (!lines.isEmpty())
        run.Report = QJsonDocument::fromJson(lines.last()).object();
    return run;
}

// Two processes that spin at normal priority for as long as this object lives.
class TBusyCores
{
public:
    TBusyCores()
    {
        for (int i = 0; i < 2; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            if (p->waitForStarted(10000))
                FProcesses.push_back(std::move(p));
        }
    }
    ~TBusyCores()
    {
        for (auto& p : FProcesses) {
            p->kill();
            p->waitForFinished(10000);
        }
    }
    bool Running() const { return FProcesses.size() == 2; }

private:
    std::vector<std::unique_ptr<QProcess>> FProcesses;
};

struct TCase
{
    const char* Name;
    bool Jack;
    bool Loaded;
};

class SoakTest : public ::testing::TestWithParam<TCase>
{
};

// A figure of one output in the report ("dropouts", "dropout_ms", "output_gaps", ...); -1 as
// an unsigned number when it is missing.
std::uint64_t OutputFigure(const QJsonObject& report, int output, const char* name)
{
    return static_cast<std::uint64_t>(report.value(QStringLiteral("outputs"))
                                          .toArray()
                                          .at(output)
                                          .toObject()
                                          .value(QLatin1String(name))
                                          .toInteger(-1));
}

std::uint64_t Dropouts(const QJsonObject& report, int output)
{
    return OutputFigure(report, output, "dropouts");
}

} // namespace

TEST_P(SoakTest, TwentySecondsAtTheProgramsBusiestCountNoDropout)
{
    const TCase c = GetParam();
    if (c.Jack)
        VOPA_REQUIRE_JACK();
    else
        VOPA_REQUIRE_PULSE();
    QStringList extra{QStringLiteral("--seconds"), QStringLiteral("20")};
    // On JACK every logical output gets a pair of its own, so each one counts for itself.
    extra << QStringLiteral("--api") << (c.Jack ? QStringLiteral("ASIO") : QStringLiteral("WASAPI"));
    if (c.Jack)
        extra << QStringLiteral("--outputs") << QStringLiteral("0,1,2,3");
    // With every core busy, an instrumented Debug build cannot decode in real time; whether the
    // program keeps the sound under that load is checked by the optimised build.
    if (c.Loaded && test::kSanitizerBuild)
        GTEST_SKIP() << "busy cores in a sanitizer build";
    std::unique_ptr<TBusyCores> busy;
    if (c.Loaded) {
        busy = std::make_unique<TBusyCores>();
        ASSERT_TRUE(busy->Running());
    }
    const TRun run = Soak(extra);
    busy.reset();
    ASSERT_FALSE(run.Report.isEmpty()) << run.Output.constData();
    EXPECT_EQ(run.Report.value(QStringLiteral("asio")).toBool(), c.Jack) << run.Output.constData();
    if (!test::kSanitizerBuild) {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Dropouts(run.Report, i), 0u) << "output " << i << "\n" << run.Output.constData();
        EXPECT_EQ(run.Exit, 0) << run.Output.constData();
    } else {
        // Dropouts fail the soak (exit 1) but nothing else may.
        EXPECT_TRUE(run.Exit == 0 || run.Exit == 1) << run.Output.constData();
    }

    // The soak did what it says: every heavy job ran without failing, the players moved.
    const QJsonObject jobs = run.Report.value(QStringLiteral("jobs")).toObject();
    for (const char* name : {"load_database", "palette_switch", "scan_folder", "filter_sort", "load_long_mp3",
                             "reload_locked", "save_locked"}) {
        const QJsonObject job = jobs.value(QLatin1String(name)).toObject();
        EXPECT_GE(job.value(QStringLiteral("runs")).toInt(), 1) << name;
        EXPECT_EQ(job.value(QStringLiteral("failures")).toInt(-1), 0)
            << name << ": " << job.value(QStringLiteral("error")).toString().toStdString();
    }
    EXPECT_GE(run.Report.value(QStringLiteral("seeks")).toInt(), 3);
    EXPECT_GE(run.Report.value(QStringLiteral("reloads")).toInt(), 1);
    EXPECT_GE(run.Report.value(QStringLiteral("jingle_starts")).toInt(), 15);
    EXPECT_EQ(run.Report.value(QStringLiteral("deck_failures")).toInt(-1), 0);
    EXPECT_EQ(run.Report.value(QStringLiteral("jingle_failures")).toInt(-1), 0);
    EXPECT_GT(run.Report.value(QStringLiteral("ticks")).toInt(), 0);
    // The stall is measured: no two ticks of the 40 ms timer come closer than that.
    EXPECT_GT(run.Report.value(QStringLiteral("longest_stall_ms")).toInt(), 40);
    std::printf("[ soak %s ] %s\n", c.Name,
                QJsonDocument(run.Report).toJson(QJsonDocument::Compact).constData());
}

INSTANTIATE_TEST_SUITE_P(Outputs, SoakTest,
                         ::testing::Values(TCase{"PulseIdle", false, false}, TCase{"JackIdle", true, false},
                                           TCase{"PulseLoaded", false, true},
                                           TCase{"JackLoaded", true, true}),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                             return std::string(info.param.Name);
                         });

// Player 1's file reads hang from the soak's second second on: its output counts dropouts and
// the soak fails.
TEST(Soak, AStarvedPlayerCountsDropoutsAndFailsTheSoak)
{
    VOPA_REQUIRE_JACK();
    const TRun run = Soak({QStringLiteral("--seconds"), QStringLiteral("8"), QStringLiteral("--api"),
                           QStringLiteral("ASIO"), QStringLiteral("--outputs"), QStringLiteral("0,1,2,3"),
                           QStringLiteral("--starve"), QStringLiteral("1")});
    ASSERT_FALSE(run.Report.isEmpty()) << run.Output.constData();
    EXPECT_GT(Dropouts(run.Report, 0), 0u) << run.Output.constData();
    // Heard as silence: the milliseconds say how much.
    EXPECT_GT(OutputFigure(run.Report, 0, "dropout_ms"), 0u) << run.Output.constData();
    // No more than the soak lasted (it runs until every job ran once, which a busy machine or a
    // sanitizer build stretches past its 8 s).
    EXPECT_LE(OutputFigure(run.Report, 0, "dropout_ms"),
              std::uint64_t(run.Report.value(QStringLiteral("played_ms")).toInteger()))
        << run.Output.constData();
    // The gaps of the output itself are reported apart, for every output.
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(OutputFigure(run.Report, i, "output_gaps"), std::uint64_t(-1)) << i;
        EXPECT_NE(OutputFigure(run.Report, i, "output_gap_ms"), std::uint64_t(-1)) << i;
    }
    EXPECT_EQ(run.Exit, 1) << run.Output.constData();
}

// The media jobs from a slow share (every read of the players' files, the long file and the
// jingles waits 5 ms): a ten-minute MP3 loaded into a player, the jingle palette switched, and
// the player reloaded at its cue-out point. The longest gap between two real ticks of the
// playback timer while each of them runs stays under 100 ms, and --max-stall-ms 100 passes.

TEST(Soak, MediaJobsFromASlowShareKeepTheTickWithin100Ms)
{
    VOPA_REQUIRE_PULSE();
    const TRun run =
        Soak({QStringLiteral("--seconds"), QStringLiteral("12"), QStringLiteral("--api"),
              QStringLiteral("WASAPI"), QStringLiteral("--jobs"),
              QStringLiteral("load_long_mp3,palette_switch"), QStringLiteral("--slow-reads-ms"),
              QStringLiteral("5"), QStringLiteral("--max-stall-ms"), QString::number(kCeilingMs)});
    ASSERT_FALSE(run.Report.isEmpty()) << run.Output.constData();
    const QJsonObject jobs = run.Report.value(QStringLiteral("jobs")).toObject();
    for (const char* name : {"load_long_mp3", "palette_switch", "reload_at_cue_out"}) {
        const QJsonObject job = jobs.value(QLatin1String(name)).toObject();
        EXPECT_GE(job.value(QStringLiteral("runs")).toInt(), 1) << name;
        EXPECT_EQ(job.value(QStringLiteral("failures")).toInt(-1), 0)
            << name << ": " << job.value(QStringLiteral("error")).toString().toStdString();
        EXPECT_GT(job.value(QStringLiteral("tick_gap_max_ms")).toInt(), 0) << name;
        EXPECT_LT(job.value(QStringLiteral("tick_gap_max_ms")).toInt(), kCeilingMs) << name;
        EXPECT_LE(job.value(QStringLiteral("tick_gap_p99_ms")).toInt(),
                  job.value(QStringLiteral("tick_gap_max_ms")).toInt())
            << name;
    }
    // The jobs that were not asked for did not run.
    EXPECT_FALSE(jobs.contains(QStringLiteral("load_database")));
    EXPECT_LT(run.Report.value(QStringLiteral("longest_stall_ms")).toInt(), kCeilingMs);
    if (!test::kSanitizerBuild)
        EXPECT_EQ(run.Exit, 0) << run.Output.constData();
    else
        EXPECT_TRUE(run.Exit == 0 || run.Exit == 1) << run.Output.constData();
    std::printf("[ soak slow reads ] %s\n",
                QJsonDocument(run.Report).toJson(QJsonDocument::Compact).constData());
}

// The engine restart runs only when named: the engine opens its outputs again, every player is
// loaded again and plays on, and what the first outputs counted stays in the report.
TEST(Soak, AnEngineRestartBringsEveryPlayerBack)
{
    VOPA_REQUIRE_PULSE();
    const TRun run =
        Soak({QStringLiteral("--seconds"), QStringLiteral("4"), QStringLiteral("--api"),
              QStringLiteral("WASAPI"), QStringLiteral("--jobs"), QStringLiteral("engine_restart")});
    ASSERT_FALSE(run.Report.isEmpty()) << run.Output.constData();
    const QJsonObject job = run.Report.value(QStringLiteral("jobs"))
                                .toObject()
                                .value(QStringLiteral("engine_restart"))
                                .toObject();
    EXPECT_GE(job.value(QStringLiteral("runs")).toInt(), 1);
    EXPECT_EQ(job.value(QStringLiteral("failures")).toInt(-1), 0)
        << job.value(QStringLiteral("error")).toString().toStdString();
    EXPECT_EQ(run.Report.value(QStringLiteral("deck_failures")).toInt(-1), 0) << run.Output.constData();
    std::printf("[ soak engine restart ] %s\n",
                QJsonDocument(run.Report).toJson(QJsonDocument::Compact).constData());
}

// A ceiling no main thread can keep (1 ms between two 40 ms ticks) makes the soak fail.
TEST(Soak, AGapLongerThanMaxStallFailsTheSoak)
{
    VOPA_REQUIRE_PULSE();
    const TRun run = Soak({QStringLiteral("--seconds"), QStringLiteral("3"), QStringLiteral("--api"),
                           QStringLiteral("WASAPI"), QStringLiteral("--jobs"), QStringLiteral("filter_sort"),
                           QStringLiteral("--max-stall-ms"), QStringLiteral("1")});
    ASSERT_FALSE(run.Report.isEmpty()) << run.Output.constData();
    EXPECT_GT(run.Report.value(QStringLiteral("longest_stall_ms")).toInt(), 1);
    EXPECT_EQ(run.Exit, 1) << run.Output.constData();
}

// Bad options are refused before anything plays.
TEST(Soak, BadOptionsAreRefused)
{
    for (const QStringList& args : {QStringList{QStringLiteral("--seconds"), QStringLiteral("0")},
                                    QStringList{QStringLiteral("--seconds"), QStringLiteral("x")},
                                    QStringList{QStringLiteral("--starve"), QStringLiteral("4")},
                                    QStringList{QStringLiteral("--outputs"), QStringLiteral("0,1")},
                                    QStringList{QStringLiteral("--max-stall-ms"), QStringLiteral("0")},
                                    QStringList{QStringLiteral("--slow-reads-ms"), QStringLiteral("x")},
                                    QStringList{QStringLiteral("--jobs"), QStringLiteral("no_such_job")}}) {
        QByteArray out;
        EXPECT_EQ(
            test::runProgram(Tool(), QStringList{QStringLiteral("soak"), Shared().Settings} + args, &out), 2)
            << args.join(QLatin1Char(' ')).toStdString() << out.constData();
    }
}
