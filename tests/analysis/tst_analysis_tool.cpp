// vopa-tool analyse: files and folders measured, one JSON object per file, the same cache the
// player reads (a second run finds every file in it), unreadable and missing paths reported.
#include "TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <map>

using namespace vopa::test;

namespace {

QString Tool()
{
    return qEnvironmentVariable("VOPA_BUILD_DIR") + QStringLiteral("/tools/vopa-tool");
}

// The JSON rows of a run by file name (other lines are messages).
std::map<QString, QJsonObject> Rows(const QByteArray& out)
{
    std::map<QString, QJsonObject> rows;
    for (const QByteArray& line : out.split('\n')) {
        if (!line.startsWith('{'))
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        rows[QFileInfo(o.value(QStringLiteral("file")).toString()).fileName()] = o;
    }
    return rows;
}

} // namespace

TEST(AnalysisTool, MeasuresFilesAndFoldersIntoTheCache)
{
    QTemporaryDir dir;
    const QTemporaryDir cache;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("show/sub")));
    const QString loud = dir.filePath(QStringLiteral("show/loud.wav"));
    const QString quiet = dir.filePath(QStringLiteral("show/sub/quiet.flac"));
    const QString single = dir.filePath(QStringLiteral("single.wav"));
    ASSERT_TRUE(makeTone(loud, 997, 4, 0.1, 48000, 2));   // -20 LUFS
    ASSERT_TRUE(makeTone(quiet, 997, 4, 0.01, 48000, 2)); // -40 LUFS
    ASSERT_TRUE(makeTone(single, 997, 2, 0.5, 44100, 1)); // mono
    QFile bad(dir.filePath(QStringLiteral("show/bad.mp3")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly) && bad.write(QByteArray(4000, 'z')) == 4000);
    bad.close();
    QFile text(dir.filePath(QStringLiteral("show/notes.txt"))); // not an audio file: not looked at
    ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("notes") > 0);
    text.close();

    qputenv("VOPA_ANALYSIS_CACHE_DIR", cache.path().toUtf8());
    const QStringList args{QStringLiteral("analyse"), dir.filePath(QStringLiteral("show")), single,
                           QStringLiteral("--json")};
    QByteArray out;
    EXPECT_EQ(runProgram(Tool(), args, &out), 1) << out.constData(); // one file failed
    auto rows = Rows(out);
    ASSERT_EQ(rows.size(), 4u) << out.constData();
    EXPECT_FALSE(rows.count(QStringLiteral("notes.txt")));
    EXPECT_FALSE(rows[QStringLiteral("bad.mp3")].value(QStringLiteral("ok")).toBool());
    EXPECT_NEAR(rows[QStringLiteral("loud.wav")].value(QStringLiteral("integrated_lufs")).toDouble(), -20.0,
                0.1);
    EXPECT_NEAR(rows[QStringLiteral("quiet.flac")].value(QStringLiteral("integrated_lufs")).toDouble(), -40.0,
                0.1);
    EXPECT_NEAR(rows[QStringLiteral("loud.wav")].value(QStringLiteral("true_peak_dbtp")).toDouble(), -20.0,
                0.2);
    EXPECT_EQ(rows[QStringLiteral("loud.wav")].value(QStringLiteral("length_ms")).toInt(), 4000);
    EXPECT_EQ(rows[QStringLiteral("single.wav")].value(QStringLiteral("channels")).toInt(), 1);
    for (const char* name : {"loud.wav", "quiet.flac", "single.wav"})
        EXPECT_FALSE(rows[QString::fromLatin1(name)].value(QStringLiteral("cached")).toBool()) << name;

    // The second run finds the measured files in the cache.
    out.clear();
    EXPECT_EQ(runProgram(Tool(), args, &out), 1);
    rows = Rows(out);
    for (const char* name : {"loud.wav", "quiet.flac", "single.wav"})
        EXPECT_TRUE(rows[QString::fromLatin1(name)].value(QStringLiteral("cached")).toBool()) << name;
    EXPECT_NEAR(rows[QStringLiteral("quiet.flac")].value(QStringLiteral("integrated_lufs")).toDouble(), -40.0,
                0.1);

    // Plain text, a missing path, and no path at all.
    out.clear();
    EXPECT_EQ(runProgram(Tool(), {QStringLiteral("analyse"), single}, &out), 0);
    EXPECT_TRUE(out.contains("\t-9.0 LUFS\t")) << out.constData(); // mono, amplitude 0.5
    EXPECT_TRUE(out.contains("(cached)")) << out.constData();
    out.clear();
    EXPECT_EQ(runProgram(Tool(), {QStringLiteral("analyse"), dir.filePath(QStringLiteral("gone.wav"))}, &out),
              1);
    EXPECT_TRUE(out.contains("not found")) << out.constData();
    EXPECT_EQ(runProgram(Tool(), {QStringLiteral("analyse")}, &out), 2);
}
