// db-copy onto the real PostgreSQL and MariaDB of the test services: a copy that fails at any
// point (a column or value it cannot carry over, the server going away in the middle, a cancel)
// leaves the station the server had, row for row, and no tables of its own; a copy that succeeds
// gives declared dates the server's timestamp type holding the date the program reads from the
// file, and REAL values bit for bit.
#include "SqlServers.h"
#include "SqliteFile.h"
#include "TcpRelay.h"
#include "library/uDatabase.h"
#include "library/uDbCopy.h"
#include "library/uVopaSqlite.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

using namespace vopa;
using namespace vopa::test;

namespace {

// The station already on the server: what every failed copy must leave in place.
const char* const kOldStation = R"(
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT);
CREATE TABLE genres (uid INTEGER, name TEXT);
CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT);
INSERT INTO music_tracks VALUES ('old1', 'Old', 'First', 'D:\M', 'a.mp3'), ('old2', 'Old', 'Second', 'D:\M', 'b.mp3');
INSERT INTO genres VALUES (1, 'Pop');
INSERT INTO jingles VALUES ('oj', 'Old jingle', 'D:\J', 'j.wav');
)";

// The station copied over it: enough rows for several INSERT batches, so that a copy can fail
// half-way through a table; a declared date column and REAL values.
const char* const kNewStation = R"(
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT,
  bpm REAL, last_played_at DATETIME);
CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT);
CREATE TABLE genres (uid INTEGER, name TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000)
  INSERT INTO music_tracks SELECT 'n' || i, 'Artist ' || i, 'Title ' || i, 'D:\M', i || '.mp3',
  i / 7.0, 1700000000 + i FROM n;
INSERT INTO jingles VALUES ('nj', 'New jingle', 'D:\J', 'n.wav');
INSERT INTO genres VALUES (1, 'Rock'), (2, 'Jazz');
)";

// Every row of every table the server holds, as text, in a fixed order; without AUnfinished, a
// copy's own tables are left out.
QStringList ServerContent(const TTestServer& AServer, const QString& ADatabase, bool AUnfinished = true)
{
    auto s = OpenServerSession(AServer.AdminAddress(ADatabase), {}, false);
    QStringList tables = s->TableNames();
    tables.sort();
    QStringList out;
    for (const QString& table : tables) {
        if (!AUnfinished && table.contains(QLatin1String("__vopa_")))
            continue;
        out << QStringLiteral("table ") + table;
        const QString quoted =
            AServer.Kind == TServerKind::PostgreSQL ? u'"' + table + u'"' : u'`' + table + u'`';
        auto q = s->Query(QStringLiteral("SELECT * FROM ") + quoted);
        QStringList rows;
        while (q->Step()) {
            QStringList cells;
            for (int c = 0; c < q->ColumnCount(); ++c)
                cells << (q->Field(c).IsNull() ? QStringLiteral("NULL") : q->Field(c).AsText());
            rows << cells.join(u'|');
        }
        rows.sort();
        out << rows;
    }
    return out;
}

enum class TFault
{
    None,      // the file alone makes the copy fail
    CutServer, // the server's connection goes away in the middle of the music rows
    Cancel,    // the user cancels in the middle of the music rows
};

struct TFailureCase
{
    const char* Name;
    const char* FileSql; // run on the new station's file before the copy
    TFault Fault;
    const char* Message; // part of the copy's message
};

const TFailureCase kFailures[] = {
    {"bad column name", R"(ALTER TABLE jingles ADD COLUMN "bad name" TEXT;)", TFault::None,
     "column name \"bad name\" cannot be copied"},
    {"unreadable date", "UPDATE music_tracks SET last_played_at = 'yesterday' WHERE uid = 'n1500';",
     TFault::None, "no date the program can read"},
    {"date out of range", "UPDATE music_tracks SET last_played_at = 0.5 WHERE uid = 'n7';", TFault::None,
     "outside the years"},
    {"invalid UTF-8", "UPDATE jingles SET name = CAST(x'4aff' AS TEXT);", TFault::None, "not valid UTF-8"},
    {"NUL in a text", "UPDATE genres SET name = CAST(x'410042' AS TEXT) WHERE uid = 2;", TFault::None,
     "NUL character"},
    {"binary data", "UPDATE jingles SET file_name = x'00ff';", TFault::None, "binary data"},
    {"server gone mid-copy", "", TFault::CutServer, ""},
    {"cancelled mid-copy", "", TFault::Cancel, "cancelled"},
};

class DbCopy : public ::testing::TestWithParam<TServerKind>
{
protected:
    QString File(const char* AName) const
    {
        return FDir.filePath(QString::fromUtf8(AName) + QStringLiteral(".db"));
    }
    QTemporaryDir FDir;
};

TEST_P(DbCopy, AFailedReplaceLeavesTheOldStationRowForRow)
{
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    ASSERT_TRUE(FDir.isValid());
    TScratchDatabase scratch(server);
    WriteDb(File("old"), kOldStation);
    scratch.Fill(File("old"));
    const QStringList before = ServerContent(server, scratch.Name());
    ASSERT_TRUE(before.contains(QStringLiteral("old2|Old|Second|D:\\M|b.mp3")));

    int index = 0;
    for (const TFailureCase& c : kFailures) {
        SCOPED_TRACE(c.Name);
        const QString file = File("new") + QString::number(index++);
        WriteDb(file, kNewStation);
        WriteDb(file, c.FileSql);

        TTcpRelay relay(server.Port);
        ASSERT_TRUE(relay.Start());
        TServerAddress target = server.AdminAddress(scratch.Name());
        if (c.Fault == TFault::CutServer)
            target.Port = relay.Port();
        // The watch is asked before every batch of rows on this thread (and by the session's
        // watcher on its own thread): the fault strikes before the third batch of the music rows,
        // when two are in.
        const auto copier = std::this_thread::get_id();
        std::atomic<bool> copying{false};
        std::atomic<int> batches{0};
        std::atomic<bool> cancel{false};
        const auto progress = [&](const QString&) { copying = true; };
        TSqliteWatch watch;
        watch.Cancelled = [&] {
            if (copying && std::this_thread::get_id() == copier && c.Fault != TFault::None &&
                ++batches == 3) {
                if (c.Fault == TFault::CutServer)
                    relay.Stop();
                else
                    cancel = true;
            }
            return cancel.load();
        };
        try {
            CopyStationToServer(file, target, true, progress, watch);
            ADD_FAILURE() << "the copy succeeded";
        } catch (const EVopaError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Message))) << e.Message().toStdString();
        }
        if (c.Fault != TFault::None) {
            EXPECT_GE(batches.load(), 3) << "the fault never struck";
        }
        relay.Stop();
        if (c.Fault == TFault::CutServer && server.Kind == TServerKind::MariaDB) {
            // Nothing could remove the half-made tables while the server was away: the station
            // beside them is untouched, and the next copy removes them before it makes its own.
            EXPECT_EQ(ServerContent(server, scratch.Name(), false), before);
            CopyStationToServer(File("old"), server.AdminAddress(scratch.Name()), true);
        }
        EXPECT_EQ(ServerContent(server, scratch.Name()), before);
    }
}

TEST_P(DbCopy, DatesAndRealsReadBackAsFromTheFile)
{
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    ASSERT_TRUE(FDir.isValid());
    // Dates as Julian days, Unix seconds and text, each in a declared date column; REAL values
    // that 15 digits do not keep.
    WriteDb(File("station"), R"(
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT,
  bpm REAL, last_played_at TIMESTAMP, score INTEGER);
CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT);
INSERT INTO music_tracks VALUES
 ('julian', 'A', 'T', 'D:\M', 'a.mp3', 0.1, 2460374.1041666665, 1),
 ('unix', 'A', 'T', 'D:\M', 'b.mp3', 1.0 / 3.0, 1709649000, 2),
 ('text', 'A', 'T', 'D:\M', 'c.mp3', 120.5, '2024-03-05 14:30:00.250', 3),
 ('iso', 'A', 'T', 'D:\M', 'd.mp3', 1e300, '2024-03-05T14:30:07', 4),
 ('none', 'A', 'T', 'D:\M', 'e.mp3', -2.5e-10, NULL, 5),
 ('blank', 'A', 'T', 'D:\M', 'f.mp3', 98.60000000000001, '  ', 6),
 ('early', 'A', 'T', 'D:\M', 'g.mp3', 2.2250738585072014e-308, '1899-12-30 00:00:00', 7);
INSERT INTO jingles VALUES ('j', 'J', 'D:\J', 'j.wav');
UPDATE music_tracks SET title = CASE uid WHEN 'julian' THEN 'Quote " back\slash \u0041 '' end'
  WHEN 'unix' THEN 'tab' || char(9) || 'line' || char(10) || 'ctl' || char(1) || char(31)
  WHEN 'text' THEN 'Émile 😀 Straße' WHEN 'iso' THEN 'NULL' WHEN 'none' THEN '' WHEN 'blank' THEN '[1,"x"]' ELSE title END;
)");
    TScratchDatabase scratch(server);
    scratch.Fill(File("station"));

    // What the program reads: the same last-played from the file and from the server.
    TDatabaseSettings fileSettings;
    fileSettings.Folder = FDir.path();
    ASSERT_TRUE(QFile::rename(File("station"), TVopaDatabase::DatabaseFile(fileSettings)));
    TVopaDatabase fileDb;
    TVopaDatabase serverDb;
    QString error;
    ASSERT_TRUE(fileDb.Open(fileSettings, error)) << error.toStdString();
    ASSERT_TRUE(serverDb.Open(scratch.ReaderSettings(), error)) << error.toStdString();
    const auto fromFile = fileDb.LoadMusic();
    const auto fromServer = serverDb.LoadMusic();
    ASSERT_EQ(fromFile.size(), 7);
    ASSERT_EQ(fromServer.size(), fromFile.size());
    int dated = 0;
    for (const TMusicTrack& f : fromFile) {
        SCOPED_TRACE(f.Item.UID.toStdString());
        const auto s = std::find_if(fromServer.begin(), fromServer.end(),
                                    [&](const TMusicTrack& t) { return t.Item.UID == f.Item.UID; });
        ASSERT_NE(s, fromServer.end());
        EXPECT_EQ(s->HasLastPlayed, f.HasLastPlayed);
        if (f.HasLastPlayed) {
            ++dated;
            EXPECT_EQ(s->LastPlayed, f.LastPlayed)
                << s->LastPlayed.toString(Qt::ISODateWithMs).toStdString() << " vs "
                << f.LastPlayed.toString(Qt::ISODateWithMs).toStdString();
        }
        EXPECT_EQ(s->HasBpm, f.HasBpm);
    }
    EXPECT_EQ(dated, 4); // Julian, Unix, text and ISO text; not NULL, blank or the zero date

    // The column is the server's timestamp type, and every REAL comes back bit for bit.
    auto admin = OpenServerSession(server.AdminAddress(scratch.Name()), {}, false);
    auto type = admin->Query(
        QStringLiteral("SELECT data_type FROM information_schema.columns WHERE "
                       "table_name = 'music_tracks' AND column_name = 'last_played_at'") +
        (server.Kind == TServerKind::MariaDB ? QStringLiteral(" AND table_schema = '%1'").arg(scratch.Name())
                                             : QString()));
    ASSERT_TRUE(type->Step());
    EXPECT_TRUE(type->Field(0).AsText().startsWith(QLatin1String("timestamp"), Qt::CaseInsensitive) ||
                type->Field(0).AsText().compare(QLatin1String("datetime"), Qt::CaseInsensitive) == 0)
        << type->Field(0).AsText().toStdString();
    TSqliteConnection file;
    ConfigureSqliteConnection(file, TVopaDatabase::DatabaseFile(fileSettings), QStringLiteral("ReadOnly"),
                              false);
    file.Open();
    auto fileRows = file.Prepare(QStringLiteral("SELECT uid, bpm, title FROM music_tracks"));
    int reals = 0;
    while (fileRows.Step()) {
        const QString uid = fileRows.Field(0).AsText();
        const double want = fileRows.Field(1).AsDouble();
        auto q = admin->Query(QStringLiteral("SELECT bpm, title FROM music_tracks WHERE uid = :u"),
                              {{QStringLiteral("u"), uid}});
        ASSERT_TRUE(q->Step()) << uid.toStdString();
        EXPECT_EQ(q->Field(1).AsText().toStdString(), fileRows.Field(2).AsText().toStdString());
        EXPECT_FALSE(q->Field(1).IsNull()) << uid.toStdString();
        const double got = q->Field(0).AsDouble();
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
            << uid.toStdString() << ": " << q->Field(0).AsText().toStdString() << " for "
            << ExactRealText(want).toStdString();
        ++reals;
    }
    EXPECT_EQ(reals, 7);
}

INSTANTIATE_TEST_SUITE_P(Servers, DbCopy, ::testing::Values(TServerKind::PostgreSQL, TServerKind::MariaDB),
                         [](const auto& info) {
                             return std::string(info.param == TServerKind::PostgreSQL ? "PostgreSQL"
                                                                                      : "MariaDB");
                         });

TEST(DbCopyText, RealsKeepEveryBit)
{
    const double values[] = {0.1,
                             1.0 / 3.0,
                             -2.5e-10,
                             1e300,
                             98.60000000000001,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             -0.0,
                             9007199254740993.0};
    for (const double v : values) {
        const QString text = ExactRealText(v);
        bool ok = false;
        double back = 0;
        {
            // Read back as the server does: its process keeps denormals.
            const TExactFloatScope exact;
            back = text.toDouble(&ok);
        }
        EXPECT_TRUE(ok) << text.toStdString();
        EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text.toStdString();
    }
    EXPECT_EQ(ExactRealText(std::numeric_limits<double>::infinity()), QStringLiteral("Infinity"));
    EXPECT_EQ(ExactRealText(-std::numeric_limits<double>::infinity()), QStringLiteral("-Infinity"));
}

} // namespace
