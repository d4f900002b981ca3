// The first start of the real program: the language question (answered on standard input in
// an automated run), the notice of the missing station database, and where the settings land
// for a build folder and for an installed copy.
#include "LanguageGuard.h"
#include "TestSupport.h"
#include "core/uFirstStart.h"
#include "core/uIniFile.h"
#include "core/uLanguage.h"
#include "core/uPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vopa;

// Every language names the file to edit, the keys that switch the database on and the tool
// that makes a demo station; the four texts are really four languages.
TEST(FirstStart, TheDatabaseNoticeSaysWhatToEditInEveryLanguage)
{
    const QString file = "/home/presenter/.config/vopa-live/settings.ini";
    QStringList seen;
    for (int language = 0; language < 4; ++language) {
        test::LanguageGuard guard(language);
        const QString text = DatabaseNotSetText(file);
        for (const char* part : {"/home/presenter/.config/vopa-live/settings.ini", "[Database]",
                                 "Gebruiken=1", "Map=<", "Vopa-Audio.db", "make-demo-station <", "VOPA-Live"})
            EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << language << ": " << text.toStdString();
        EXPECT_FALSE(text.contains("%1")) << language;
        EXPECT_FALSE(seen.contains(text)) << language;
        seen << text;
    }
}

// The built program, copied into a build-like folder and into an installed layout, started for
// the first time: it asks the language, takes the answer, shows its window with the notice in
// that language, and has stored the language where that layout keeps its settings.
TEST(FirstStart, TheProgramAsksTheLanguageAndStoresItWhereItsLayoutKeepsSettings)
{
    if (qEnvironmentVariableIsEmpty("VOPA_BUILD_DIR"))
        GTEST_SKIP() << "run through ctest (VOPA_BUILD_DIR names the build)";
    const QString built = qEnvironmentVariable("VOPA_BUILD_DIR") + "/src/vopa-live";
    ASSERT_TRUE(QFileInfo(built).isExecutable()) << "the program is not built: " << built.toStdString();

    struct Case
    {
        const char* name;
        const char* answer;
        QString programFolder; // relative to the temporary folder
        bool installed;
        const char* expectedLanguage;
        const char* noticeStart;
    };
    const Case cases[] = {
        {"build folder", "en\n", "build/src", false, "en", "No station database set up."},
        {"installed copy", "FR\n", "usr/bin", true, "fr", "Aucune base de données de station configurée."},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString folder = dir.filePath(c.programFolder);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString program = folder + "/vopa-live";
        ASSERT_TRUE(QFile::copy(built, program));
        if (c.installed) {
            const QString metainfo =
                dir.filePath("usr/share/metainfo/" + DesktopApplicationId() + ".metainfo.xml");
            QDir().mkpath(QFileInfo(metainfo).absolutePath());
            QFile f(metainfo);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("<component/>");
        }
        QDir(dir.path()).mkdir("run");
        QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString settings =
            c.installed ? dir.filePath("config/vopa-live/settings.ini") : folder + "/settings.ini";

        QProcessEnvironment env = test::programEnvironment(dir.path());
        env.insert("PULSE_SERVER", "unix:" + dir.filePath("no-sound-server"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, {});
        ASSERT_TRUE(p.waitForStarted(10000)) << c.name;
        QString out;
        const auto read = [&] {
            out += QString::fromUtf8(p.readAllStandardOutput());
            return p.state() == QProcess::NotRunning;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return read() || out.contains("language? (nl, fr, en, de)"); }, 60000))
            << c.name;
        ASSERT_TRUE(out.contains("language?")) << c.name << ": " << out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(settings)) << c.name << ": nothing is saved before the answer";
        p.write(c.answer);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return read() || out.contains("VOPA-Live: " + QString::fromUtf8(c.noticeStart)); }, 90000))
            << c.name << ": " << out.toStdString();
        EXPECT_TRUE(out.contains("main window shown")) << c.name;
        EXPECT_TRUE(out.contains(QDir::toNativeSeparators(settings)))
            << c.name << ": the notice names the file";
        p.terminate();
        ASSERT_TRUE(p.waitForFinished(30000)) << c.name;
        EXPECT_EQ(p.exitCode(), 0) << c.name;

        ASSERT_TRUE(QFileInfo::exists(settings)) << c.name << ": " << settings.toStdString();
        EXPECT_EQ(QFileInfo::exists(folder + "/settings.ini"), !c.installed) << c.name;
        TIniFile ini;
        ini.LoadFromFile(settings);
        EXPECT_EQ(ini.ReadString("Layout", "Taal", {}), QString::fromUtf8(c.expectedLanguage)) << c.name;
        EXPECT_EQ(ini.ReadString("Database", "Gebruiken", {}), "0") << c.name;
    }
}

// Leaving the question with an answer that is no language ends the program; nothing is saved.
TEST(FirstStart, AnUnknownAnswerEndsTheProgramWithoutSettings)
{
    if (qEnvironmentVariableIsEmpty("VOPA_BUILD_DIR"))
        GTEST_SKIP() << "run through ctest (VOPA_BUILD_DIR names the build)";
    const QString built = qEnvironmentVariable("VOPA_BUILD_DIR") + "/src/vopa-live";
    ASSERT_TRUE(QFileInfo(built).isExecutable());
    QTemporaryDir dir;
    const QString program = dir.filePath("vopa-live");
    ASSERT_TRUE(QFile::copy(built, program));
    QDir(dir.path()).mkdir("run");
    QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = test::programEnvironment(dir.path());
    env.insert("PULSE_SERVER", "unix:" + dir.filePath("no-sound-server"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    p.write("es\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains("language?")) << out.toStdString();
    EXPECT_FALSE(out.contains("main window shown"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("settings.ini")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("config/vopa-live/settings.ini")));
}
