// vopa-tool asrun reads the program's settings: the file named with --settings, else the one an
// installed VOPA-Live keeps for this user (the test moves XDG_CONFIG_HOME), and says which file
// it read, in the CSV run on the error channel and in JSON as "settings". The logs are written by
// the program's own as-run tracker and writer into the folder each settings file names.

#include "AsRunCsvReader.h"
#include "asrun/uAsRunTracker.h"
#include "asrun/uAsRunWriter.h"
#include "core/uSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

const QDate kDay(2026, 12, 15);

// Saves a settings file (its as-run folder `ALogFolder`; empty: the default beside the file), then
// logs one played track the way the program started with that file does.
void PlayOneTrack(const QString& ASettingsFile, const QString& ALogFolder, const QString& AArtist)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(ASettingsFile).absolutePath()));
    {
        TSettings s(ASettingsFile);
        if (!ALogFolder.isEmpty())
            s.AsRun.Folder = ALogFolder;
        s.Layout.LanguageCode = QStringLiteral("en");
        s.Save();
    }
    TSettings program(ASettingsFile);
    program.Load();
    TAsRunWriter writer(QFileInfo(ASettingsFile).absolutePath() + QStringLiteral("/spool"));
    writer.SetFolder(program.AsRun.Folder);
    TAsRunTracker tracker;
    TMediaItem item;
    item.Kind = mkMusic;
    item.UID = QStringLiteral("{M-1}");
    item.Artist = AArtist;
    item.Title = QStringLiteral("Song");
    item.FileName = QStringLiteral("/m/song.mp3");
    item.DurationMs = 180000;
    const QDateTime wall(kDay, QTime(10, 0, 0));
    tracker.Observe(TAsRunTracker::PlayerSlot(1), TAsRunSeen{true, true, item, {}},
                    TAsRunMoment{1000, wall, true, {}});
    tracker.Observe(TAsRunTracker::PlayerSlot(1), TAsRunSeen{},
                    TAsRunMoment{61000, wall.addSecs(60), true, {}});
    ASSERT_TRUE(writer.Flush(tracker.TakeWrites(), 20000));
}

struct TToolRun
{
    int Exit = -1;
    QByteArray Out;
    QByteArray Err;
};

TToolRun RunTool(const QStringList& AArgs, const QString& AConfigHome)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), AConfigHome);
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("VOPA_BUILD_DIR") + QStringLiteral("/tools/vopa-tool"), AArgs);
    TToolRun run;
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.Out = p.readAllStandardOutput();
    run.Err = p.readAllStandardError();
    run.Exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

} // namespace

TEST(AsRunToolSettings, ListsWhatTheProgramWithThatSettingsFileLoggedAndNamesTheFile)
{
    const QString tool = qEnvironmentVariable("VOPA_BUILD_DIR") + QStringLiteral("/tools/vopa-tool");
    if (!QFile::exists(tool))
        GTEST_SKIP() << "vopa-tool is not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The studio's program keeps its log in a folder of its own; this user's installed copy
    // keeps it beside its settings.
    const QString studio = dir.filePath(QStringLiteral("studio/settings.ini"));
    PlayOneTrack(studio, dir.filePath(QStringLiteral("station-log")), QStringLiteral("Studio Artist"));
    const QString home = dir.filePath(QStringLiteral("config"));
    const QString user = home + QStringLiteral("/vopa-live/settings.ini");
    PlayOneTrack(user, QString(), QStringLiteral("Home Artist"));
    const QString empty = dir.filePath(QStringLiteral("empty-config"));
    const QString missing = dir.filePath(QStringLiteral("none.ini"));

    struct TCase
    {
        const char* Name;
        QStringList Args;
        QString ConfigHome;
        int Exit;
        QString SettingsFile; // named in the answer
        bool Found;
        QString Artist; // of the one row; empty: no rows
    };
    const QList<TCase> cases = {
        {"named", {"--settings", studio}, home, 0, studio, true, "Studio Artist"},
        {"installed copy's", {}, home, 0, user, true, "Home Artist"},
        {"none yet", {}, empty, 0, empty + "/vopa-live/settings.ini", false, {}},
        {"named but missing", {"--settings", missing}, home, 2, missing, false, {}},
        {"without its file", {"--settings"}, home, 2, {}, false, {}},
    };
    const QStringList range{"asrun", "--from", kDay.toString(Qt::ISODate), "--to",
                            kDay.toString(Qt::ISODate)};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // CSV: the rows on standard output, the settings file on the error channel.
        const TToolRun csv = RunTool(range + c.Args, c.ConfigHome);
        ASSERT_EQ(csv.Exit, c.Exit) << csv.Err.constData();
        const QString said = QString::fromUtf8(csv.Err);
        const std::string saidText = said.toStdString();
        if (c.Exit == 0) {
            const QList<QStringList> rows = ReadCsv(csv.Out);
            ASSERT_EQ(rows.size(), c.Artist.isEmpty() ? 1 : 2) << csv.Out.constData();
            if (!c.Artist.isEmpty()) {
                EXPECT_EQ(rows[1].value(2), c.Artist);
            }
            EXPECT_TRUE(said.contains(QStringLiteral("settings: ") + c.SettingsFile)) << saidText;
            EXPECT_EQ(said.contains(QStringLiteral("not found")), !c.Found) << saidText;
        } else {
            EXPECT_TRUE(csv.Out.isEmpty()) << csv.Out.constData();
            EXPECT_TRUE(said.contains(c.SettingsFile)) << saidText;
        }

        const TToolRun json = RunTool(range + c.Args + QStringList{"--json"}, c.ConfigHome);
        ASSERT_EQ(json.Exit, c.Exit) << json.Err.constData();
        const QJsonObject answer = QJsonDocument::fromJson(json.Out.trimmed()).object();
        EXPECT_EQ(answer.value(QStringLiteral("ok")).toBool(), c.Exit == 0) << json.Out.constData();
        if (c.Exit != 0) {
            EXPECT_TRUE(answer.value(QStringLiteral("error")).toString().contains(c.SettingsFile));
            continue;
        }
        EXPECT_EQ(answer.value(QStringLiteral("settings")).toString(), c.SettingsFile);
        EXPECT_EQ(answer.value(QStringLiteral("settings_found")).toBool(), c.Found);
        const QJsonArray rows = answer.value(QStringLiteral("rows")).toArray();
        ASSERT_EQ(rows.size(), c.Artist.isEmpty() ? 0 : 1);
        if (!c.Artist.isEmpty()) {
            EXPECT_EQ(rows[0].toObject().value(QStringLiteral("artist")).toString(), c.Artist);
        }
    }
    // Reading never makes a settings file where there was none.
    EXPECT_FALSE(QFileInfo::exists(empty + "/vopa-live/settings.ini"));
}
