// vopa-tool db on a real station file: the JSON a technician's script reads.
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Without VOPA_BUILD_DIR the prefix is empty and the result is the absolute path /tools/vopa-tool.
// The isExecutable() checks at the start of the tests then normally lead to a skip, not a failure.
QString ToolPath()
{
    return qEnvironmentVariable("VOPA_BUILD_DIR") + QStringLiteral("/tools/vopa-tool");
}

// Runs the tool, stores its exit code and parses the first output line that starts with a brace.
// The report must therefore stay on one line: a report spread over several lines would fail to
// parse and come back as an empty object. An empty object also stands for "no report at all", so
// callers check the exit code or a key that has to be there.
QJsonObject RunJson(const QStringList& args, int* exitCode)
{
    QByteArray out;
    *exitCode = vopa::test::runProgram(ToolPath(), args, &out);
    // Diagnostics of Qt may share the output: the report is the line holding the JSON object.
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith('{'))
            return QJsonDocument::fromJson(line).object();
    }
    return {};
}

} // namespace

TEST(DatabaseTool, JsonReport)
{
    if (!QFileInfo(ToolPath()).isExecutable())
        GTEST_SKIP() << "vopa-tool is not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    sqlite3* db = nullptr;
    // The tool is given just the folder, so the file must have exactly this name to be found; the
    // description checked below ends with it.
    ASSERT_EQ(sqlite3_open(dir.filePath(QStringLiteral("Vopa-Audio.db")).toUtf8().constData(), &db), SQLITE_OK);
    // The two tracks differ in live (1 and 0), which is what separates the listed count from the
    // total below. The palette is 3 rows by 5 columns with a single item at pad_position 2, so the
    // pads array has to fill in the empty places itself.
    ASSERT_EQ(sqlite3_exec(db, R"(
CREATE TABLE music_tracks (uid, artist, title, file_path, file_name, live);
CREATE TABLE jingles (uid, name, file_path, file_name, duration_ms, cue_in_ms, cue_out_ms);
CREATE TABLE genres (uid, name);
CREATE TABLE jingle_palettes (uid, name, rows_count, columns_count, enabled, sort_order, pallettype);
CREATE TABLE jingle_palette_items (palette_uid, pad_position, jingle_uid, pad_label, color_hex, icon_symbol);
INSERT INTO music_tracks VALUES ('m1', 'A', 'T', '/m', 'a.mp3', 1), ('m2', 'B', 'U', '/m', 'b.mp3', 0);
INSERT INTO jingles VALUES ('j1', 'Hello', '/j', 'h.wav', 1000, 0, 0);
INSERT INTO genres VALUES ('g', 'Pop'), ('h', 'Rock');
INSERT INTO jingle_palettes VALUES ('p1', 'Morning', 3, 5, 1, 1, 'VOPA-15');
INSERT INTO jingle_palette_items VALUES ('p1', 2, 'j1', 'Hi', '#FF0000', 'speaker');
)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The tool reads the file from another process, so this handle is closed first.
    sqlite3_close(db);

    int rc = -1;
    // The argument after --pads is the uid of the palette whose pads are reported.
    QJsonObject o = RunJson({QStringLiteral("db"), dir.path(), QStringLiteral("--json"), QStringLiteral("--pads"),
                             QStringLiteral("p1")},
                            &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(o[QStringLiteral("ok")].toBool());
    EXPECT_EQ(o[QStringLiteral("description")].toString(), QStringLiteral("SQLite - ") + dir.path() + QStringLiteral("/Vopa-Audio.db"));
    // Track m2 has live 0: it counts in the total of 2 but not among the listed.
    EXPECT_EQ(o[QStringLiteral("music")].toObject()[QStringLiteral("listed")].toInt(), 1);
    EXPECT_EQ(o[QStringLiteral("music")].toObject()[QStringLiteral("total")].toInt(), 2);
    EXPECT_EQ(o[QStringLiteral("jingles")].toObject()[QStringLiteral("total")].toInt(), 1);
    EXPECT_EQ(o[QStringLiteral("lookups")].toObject()[QStringLiteral("genres")].toInt(), 2);
    // Seven keys are expected although this database has five tables in all, so a lookup keeps its
    // key in the report when the station has no table for it.
    EXPECT_EQ(o[QStringLiteral("lookups")].toObject().size(), 7);
    EXPECT_EQ(o[QStringLiteral("groups")].toArray().size(), 0);
    // ASSERT, not EXPECT, because the next check indexes the first element.
    ASSERT_EQ(o[QStringLiteral("palettes")].toArray().size(), 1);
    EXPECT_EQ(o[QStringLiteral("palettes")].toArray()[0].toObject()[QStringLiteral("name")].toString(),
              QStringLiteral("Morning"));
    const QJsonArray pads = o[QStringLiteral("pads")].toArray();
    // 3 rows times 5 columns gives 15 entries: empty pads are reported too, so a pad's place in
    // the array gives its position.
    ASSERT_EQ(pads.size(), 15);
    // Stored positions count from 1 and the array from 0: pad_position 2 is pads[1], and pads[0]
    // stays empty.
    EXPECT_FALSE(pads[0].toObject()[QStringLiteral("has_jingle")].toBool());
    const QJsonObject pad = pads[1].toObject();
    EXPECT_TRUE(pad[QStringLiteral("has_jingle")].toBool());
    EXPECT_EQ(pad[QStringLiteral("uid")].toString(), QStringLiteral("j1"));
    // The title is the jingle's own name, while the caption is the label stored with the pad; the
    // fixture gives them different texts so that a mix-up shows.
    EXPECT_EQ(pad[QStringLiteral("title")].toString(), QStringLiteral("Hello"));
    EXPECT_EQ(pad[QStringLiteral("caption")].toString(), QStringLiteral("Hi"));
    EXPECT_EQ(pad[QStringLiteral("color")].toString(), QStringLiteral("#FF0000"));
    // The stored icon name "speaker" is reported as the character itself. It lies above U+FFFF,
    // hence the conversion from UCS-4.
    EXPECT_EQ(pad[QStringLiteral("icon")].toString(), QString::fromUcs4(U"\U0001F50A"));
    // Folder and file name are joined with a backslash, also when the folder is written with a
    // forward slash.
    EXPECT_EQ(pad[QStringLiteral("file")].toString(), QStringLiteral("/j\\h.wav"));

    // This folder is never created. A failure must still print a JSON object, with ok false and an
    // error text, next to exit code 1, so that a script can parse both outcomes the same way.
    o = RunJson({QStringLiteral("db"), dir.filePath(QStringLiteral("missing")), QStringLiteral("--json")}, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(o[QStringLiteral("ok")].toBool());
    EXPECT_TRUE(o[QStringLiteral("error")].toString().startsWith(QStringLiteral("Vopa-Audio.db ")));
}

// The demo station holds a handful of full-length tracks with an intro mark of 5 to 15 s, an
// outro mark where the fade starts, and one without a stored BPM; vopa-tool db lists them.
TEST(DatabaseTool, TheDemoStationHasFullLengthTracksWithIntroAndOutro)
{
    const QString maker = qEnvironmentVariable("VOPA_BUILD_DIR") + QStringLiteral("/tools/make-demo-station");
    // One program writes the station and the other reads it, so the test needs both.
    if (!QFileInfo(ToolPath()).isExecutable() || !QFileInfo(maker).isExecutable())
        GTEST_SKIP() << "vopa-tool or make-demo-station is not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(vopa::test::runProgram(maker, {QStringLiteral("--database-only"), dir.path()}), 0);
    int rc = -1;
    const QJsonObject o = RunJson({QStringLiteral("db"), dir.path(), QStringLiteral("--json"), QStringLiteral("--music")}, &rc);
    ASSERT_EQ(rc, 0);
    int longTracks = 0;
    int withoutBpm = 0;
    for (const QJsonValue& v : o.value(QStringLiteral("music_rows")).toArray()) {
        const QJsonObject row = v.toObject();
        const qint64 duration = row.value(QStringLiteral("duration_ms")).toInteger();
        // Tracks under 3 minutes are not held to the rules below. A row without a duration reads
        // as 0 and is passed over as well.
        if (duration < 180000)
            continue;
        ++longTracks;
        const QString what = row.value(QStringLiteral("title")).toString();
        EXPECT_LE(duration, 240000) << what.toStdString();
        const qint64 intro = row.value(QStringLiteral("intro_ms")).toInteger();
        EXPECT_GE(intro, 5000) << what.toStdString();
        EXPECT_LE(intro, 15000) << what.toStdString();
        const qint64 outro = row.value(QStringLiteral("outro_ms")).toInteger();
        // The outro mark must fall in the last 15 s: for a track of 200000 ms, from 185000 up to
        // 199999.
        EXPECT_LT(outro, duration) << what.toStdString();
        EXPECT_GE(outro, duration - 15000) << what.toStdString();
        EXPECT_TRUE(row.value(QStringLiteral("file")).toString().endsWith(QStringLiteral(".mp3")));
        // A missing, null or zero BPM reads as 0 here, and each counts as "not stored".
        if (row.value(QStringLiteral("bpm")).toDouble() == 0)
            ++withoutBpm;
    }
    // The lower bound also catches an empty or missing music_rows, for which the loop would run no
    // checks.
    EXPECT_GE(longTracks, 3);
    EXPECT_LE(longTracks, 6);
    EXPECT_EQ(withoutBpm, 1);
}

// db --music gives each track's last-played as the program reads it (typed dates too), so that a
// station's copy on a server can be compared with its file.
TEST(DatabaseTool, MusicRowsShowLastPlayed)
{
    if (!QFileInfo(ToolPath()).isExecutable())
        GTEST_SKIP() << "vopa-tool is not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.filePath(QStringLiteral("Vopa-Audio.db")).toUtf8().constData(), &db), SQLITE_OK);
    // One row for each way a date can be stored, with the uid naming it. 1709649000 is 14:30 UTC
    // on 5 March 2024. Julian days begin at noon, so 2460374.5 is midnight of that day and .75 is
    // 06:00. The text value keeps its milliseconds, and NULL means no date.
    ASSERT_EQ(sqlite3_exec(db, R"(
CREATE TABLE music_tracks (uid, artist, title, file_path, file_name, last_played_at DATETIME);
CREATE TABLE jingles (uid, name, file_path, file_name);
INSERT INTO music_tracks VALUES ('unix', 'A', 'T', '/m', 'a.mp3', 1709649000),
  ('julian', 'A', 'T', '/m', 'b.mp3', 2460374.75), ('text', 'A', 'T', '/m', 'c.mp3', '2024-03-05 14:30:00.250'),
  ('never', 'A', 'T', '/m', 'd.mp3', NULL);
)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    // What one row must show in both output forms; Uid finds the row in each of them.
    struct TCase
    {
        const char* Uid;
        const char* Json; // null: none
        const char* Line;
    };
    const TCase cases[] = {{"unix", "2024-03-05 14:30:00.000", "\tlast played 2024-03-05 14:30:00.000"},
                           {"julian", "2024-03-05 06:00:00.000", "\tlast played 2024-03-05 06:00:00.000"},
                           {"text", "2024-03-05 14:30:00.250", "\tlast played 2024-03-05 14:30:00.250"},
                           {"never", nullptr, "\tlast played -"}};
    int rc = -1;
    const QJsonObject o = RunJson({QStringLiteral("db"), dir.path(), QStringLiteral("--json"), QStringLiteral("--music")}, &rc);
    ASSERT_EQ(rc, 0);
    QByteArray text;
    // A second run without --json, since the plain text output is checked against the same rows.
    ASSERT_EQ(vopa::test::runProgram(ToolPath(), {QStringLiteral("db"), dir.path(), QStringLiteral("--music")}, &text), 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Uid);
        // Undefined is not null to isNull(), so the row without a date passes only if it is
        // present and carries an explicit null; a missing row or key fails.
        QJsonValue played = QJsonValue::Undefined;
        for (const QJsonValue& v : o.value(QStringLiteral("music_rows")).toArray()) {
            if (v.toObject().value(QStringLiteral("uid")).toString() == QLatin1String(c.Uid))
                played = v.toObject().value(QStringLiteral("last_played"));
        }
        if (c.Json)
            EXPECT_EQ(played.toString(), QLatin1String(c.Json));
        else
            EXPECT_TRUE(played.isNull());
        bool found = false;
        for (const QByteArray& line : text.split('\n')) {
            // The tab after the uid makes the whole first column match, not just its beginning.
            if (line.startsWith(QByteArray(c.Uid) + '\t'))
                found = line.contains(c.Line);
        }
        EXPECT_TRUE(found) << text.toStdString();
    }
}
