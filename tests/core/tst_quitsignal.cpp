// The real program ended by a quit signal (as a system shutdown sends it) while a player plays:
// no close question, an orderly close, settings and layout saved, event sounds restored.
#include "TestSupport.h"
#include "core/uIniFile.h"
#include "core/uSystemSounds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vopa;

TEST(QuitSignal, EndsInOrderWithoutAskingWhileAPlayerPlays)
{
    VOPA_REQUIRE_PULSE();
    if (qEnvironmentVariableIsEmpty("VOPA_BUILD_DIR"))
        GTEST_SKIP() << "run through ctest (VOPA_BUILD_DIR names the build)";
    const QString built = qEnvironmentVariable("VOPA_BUILD_DIR") + "/src/vopa-live";
    ASSERT_TRUE(QFileInfo(built).isExecutable()) << built.toStdString();
    QTemporaryDir dir;
    const QString program = dir.filePath("vopa-live");
    ASSERT_TRUE(QFile::copy(built, program));
    const QString tone = dir.filePath("tone.wav");
    ASSERT_TRUE(test::makeTone(tone, 440, 60, 0.1));
    // The close question is on (the default) and the layout is remembered.
    QFile settings(dir.filePath("settings.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("\xEF\xBB\xBF[Layout]\nTaal=nl\n[Algemeen]\nBevestigAfsluiten=1\n");
    settings.close();
    QDir(dir.path()).mkdir("run");
    WriteEventSoundsEntry(false);

    QProcessEnvironment env = test::programEnvironment(dir.path());
    env.insert("VOPA_AUTOMATION_PLAY", tone);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray out;
    test::readUntil(p, out, "player 1 ");
    ASSERT_TRUE(out.contains("VOPA-Live: player 1 playing")) << out.toStdString();
    ASSERT_EQ(ReadEventSoundsEntry().value_or(TEventSoundsEntry{}).Muted, true);

    p.terminate(); // SIGTERM
    const bool ended = p.waitForFinished(15000);
    if (!ended) {
        p.kill();
        p.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "still running after SIGTERM (a question nobody answers?)";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);

    // Closed in order: layout and settings written, event sounds as before.
    TIniFile ini;
    ini.LoadFromFile(dir.filePath("settings.ini"));
    EXPECT_GE(ini.ReadInteger("Venster", "HoogteSpelers", -1), 240);
    EXPECT_EQ(ini.ReadString("Algemeen", "Stationsnaam", "missing"), "VOPA-Live");
    const auto entry = ReadEventSoundsEntry();
    ASSERT_TRUE(entry.has_value());
    EXPECT_FALSE(entry->Muted);
    WriteEventSoundsEntry(false, true);
}
