// The station database on PostgreSQL and MariaDB servers: one table of station schemas loaded
// from the SQLite file and from each server (filled with db-copy) must give the same records,
// lookups, groups, palettes, pads and filter results; and the faults of a server connection give
// their message without the password. Needs the servers of scripts/test-services.sh.
#include "SqlServers.h"
#include "SqliteFile.h"
#include "core/uLanguage.h"
#include "library/uDatabase.h"
#include "library/uDbCopy.h"
#include "library/uStationLoad.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace vopa;
using namespace vopa::test;

namespace {

// Every column the program reads, with the values that tell engines apart: NULLs, booleans,
// integers kept as text, accents and quotes, dates as text, palettes of several kinds.
const std::string kFull = R"(
CREATE TABLE genres (uid INTEGER, name TEXT);
INSERT INTO genres VALUES (1, 'Pop'), (2, 'Chanson française'), (3, 'Rock ''n'' Roll'), (4, '  '), (5, 'alpha'), (6, 'Zulu');
CREATE TABLE languages (uid TEXT, name TEXT);
INSERT INTO languages VALUES ('nl', 'Nederlands'), ('fr', 'Français');
CREATE TABLE nationalities (uid INTEGER, name TEXT);
INSERT INTO nationalities VALUES (1, 'België'), (2, NULL);
CREATE TABLE tempos (uid INTEGER, name TEXT);
INSERT INTO tempos VALUES (1, 'Snel'), (2, 'Traag');
CREATE TABLE music_voices (uid INTEGER, name TEXT);
INSERT INTO music_voices VALUES (1, 'Man'), (2, 'Vrouw');
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT,
  version TEXT, album TEXT, notes TEXT, year_released INTEGER, score INTEGER, bpm REAL,
  duration_ms TEXT, cue_in_ms INTEGER, cue_out_ms INTEGER, intro1_ms INTEGER, intro_ms INTEGER,
  outro_ms INTEGER, last_played_at TEXT, live BOOLEAN, active INTEGER,
  genre_uid INTEGER, language_uid TEXT, nationality_uid INTEGER, tempo_uid INTEGER, music_voice_uid INTEGER);
INSERT INTO music_tracks VALUES
 ('m1', 'Émile "Mimi" Dubois', 'L''été indien', 'D:\Music', 'ete.mp3', 'Radio edit', 'Album é', 'note',
  1975, 0, 120.5, '215000', 100, 214000, 8000, 99, 200000, '2024-03-05T14:30:00.250', 1, 1, 2, 'fr', 1, 1, 1),
 ('m2', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, 1, NULL, NULL, NULL, NULL, NULL),
 ('m3', 'Zoë', 'Straße', '\\share\music', 'E:\abs.flac', '', '', '', 0, 7, 0, '-5', 0, 0, 0, 0, 0,
  '2024-03-05 14:30:00', 0, 1, 1, 'nl', 2, 2, 2),
 ('m4', 'Inactive', 'Hidden', 'D:\M', 'x.mp3', NULL, NULL, NULL, 2001, 3, 99, '1000', 0, 0, 0, 0, 0,
  'garbage', 1, 0, 3, 'nl', 1, 1, 1),
 ('m5', 'O''Brien', 'Rock ''n'' Roll', 'D:/Music/', 'rock', 'Live', NULL, NULL, 1999, NULL, 90.25, '180000',
  NULL, NULL, NULL, NULL, NULL, '2024-03-05T14:30:00Z', NULL, 1, 3, 'fr', 1, 1, 2);
CREATE TABLE jingle_categories (uid INTEGER, name TEXT, color_hex TEXT);
INSERT INTO jingle_categories VALUES (1, 'Station', ' #FF8800 '), (2, 'Nieuws', NULL);
CREATE TABLE jingles_voices (uid INTEGER, name TEXT);
INSERT INTO jingles_voices VALUES (1, 'Stem A'), (2, 'Stem B');
CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT, description TEXT, notes TEXT,
  energy INTEGER, duration_ms INTEGER, cue_in_ms INTEGER, cue_out_ms INTEGER, intro_ms INTEGER,
  outro_ms INTEGER, live TEXT, active INTEGER, jingle_category_uid INTEGER, jingle_voice_uid INTEGER,
  voice_type_uid INTEGER);
INSERT INTO jingles VALUES
 ('j1', 'Goeiemorgen', 'D:\J', 'gm.wav', 'Ochtend', 'n', 3, 2000, 10, 1900, 100, 1500, '1', 1, 1, 1, 2),
 ('j2', 'L''heure "pile"', 'D:\J', 'h.wav', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'abc', 1, 2, 2, 1),
 ('j3', 'Uit', 'D:\J', 'u.wav', NULL, NULL, 0, 1, 1, 1, 1, 1, '0', 1, NULL, NULL, NULL),
 ('j4', 'Weg', 'D:\J', 'w.wav', NULL, NULL, 5, 1, 1, 1, 1, 1, '2', 0, 1, 1, 1);
CREATE TABLE jinglepalette_groups (uid TEXT, name TEXT, enabled INTEGER, sort_order INTEGER);
INSERT INTO jinglepalette_groups VALUES ('g2', 'Avond', 1, 2), ('g1', 'Dag', 1, 1), ('g0', 'Uit', 0, 0),
  ('g3', 'avond', 1, 2), ('g4', 'Zonder', 1, NULL);
CREATE TABLE jingle_palettes (uid TEXT, name TEXT, rows_count INTEGER, columns_count INTEGER, enabled INTEGER,
  sort_order INTEGER, group_uid TEXT, pallettype TEXT);
INSERT INTO jingle_palettes VALUES
 ('p1', 'Ochtend', 3, 5, 1, 1, 'g1', 'VOPA-15'),
 ('p2', 'Klein', 3, 4, 1, 2, 'g1', 'vopa-15'),
 ('p3', 'Breed', 3, 6, 1, 3, 'g2', 'VOPA-15'),
 ('p4', 'Ander type', 3, 5, 1, 4, 'g2', 'OTHER'),
 ('p5', 'Nul', 0, NULL, 1, 5, 'g2', 'VOPA-15'),
 ('p6', 'Uit', 3, 5, 0, 6, 'g1', 'VOPA-15');
CREATE TABLE jingle_palette_items (palette_uid TEXT, pad_position INTEGER, jingle_uid TEXT, pad_label TEXT,
  color_hex TEXT, icon_symbol TEXT);
INSERT INTO jingle_palette_items VALUES
 ('p1', 0, 'j1', ' Hallo ', NULL, 'speaker'), ('p1', 1, 'j2', NULL, '#00FF00', 'U+266B'), ('p1', 2, 'gone', 'Label', NULL, NULL),
 ('p1', 3, '', 'leeg', NULL, NULL), ('p1', 14, 'j3', 'Laatste', NULL, '0x1F600'),
 ('p2', 1, 'j1', NULL, NULL, NULL), ('p2', 5, 'j2', NULL, NULL, NULL), ('p2', 12, 'j3', NULL, NULL, NULL), ('p2', 13, 'j1', NULL, NULL, NULL),
 ('p3', 1, 'j1', NULL, NULL, NULL), ('p3', 7, 'j2', NULL, NULL, NULL), ('p3', 18, 'j3', NULL, NULL, NULL);
)";

// Only the two required tables, with only their required columns.
const std::string kMinimal = R"(
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT);
CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT);
INSERT INTO music_tracks VALUES ('m1', 'Artist One', 'Song One', 'D:\Music', 'one.mp3'), ('m2', NULL, NULL, NULL, NULL);
INSERT INTO jingles VALUES ('j1', 'Hello', 'D:\Jingles\', 'hello.wav');
)";

// Identifiers in other letter case, the older voice column, flags stored as text.
const std::string kOtherCase = R"(
CREATE TABLE Music_Tracks (UID TEXT, Artist TEXT, TITLE TEXT, File_Path TEXT, FILE_NAME TEXT, BPM TEXT,
  Duration_MS INTEGER, LIVE TEXT, Genre_UID INTEGER, Year_Released TEXT);
CREATE TABLE GENRES (UID INTEGER, NAME TEXT);
INSERT INTO GENRES VALUES (1, 'Jazz'), (2, 'Blues');
INSERT INTO Music_Tracks VALUES ('a', 'Ärzte', 'Männer', 'D:\', 'm.mp3', '98.5', 1000, '0', 1, '1988'),
  ('b', 'Bee', 'Buzz', 'D:\', 'b.mp3', 'fast', 2000, 'yes', 2, 'x'), ('c', 'Cee', 'See', 'D:\', 'c.mp3', '', 3000, '7', NULL, NULL);
CREATE TABLE JINGLES (Uid TEXT, Name TEXT, File_Path TEXT, File_Name TEXT, Voice_Type_UID INTEGER, ENERGY TEXT);
CREATE TABLE Jingles_Voices (Uid INTEGER, Name TEXT);
INSERT INTO Jingles_Voices VALUES (1, 'Oud');
INSERT INTO JINGLES VALUES ('j', 'Jingle', 'D:\J', 'j.wav', 1, '4');
)";

struct TSchemaCase
{
    const char* Name;
    const std::string* Sql;
};

const TSchemaCase kSchemas[] = {
    {"full", &kFull},
    {"minimal", &kMinimal},
    {"other letter case", &kOtherCase},
};

QString Flag(bool AValue)
{
    return AValue ? QStringLiteral("1") : QStringLiteral("0");
}

QString ItemText(const TMediaItem& i)
{
    return QStringList{i.UID,
                       i.Title,
                       i.Artist,
                       i.FileName,
                       QString::number(i.DurationMs),
                       QString::number(i.CueInMs),
                       QString::number(i.CueOutMs),
                       QString::number(i.IntroMs),
                       QString::number(i.OutroMs),
                       QString::number(i.Bpm, 'g', 17)}
        .join(u'|');
}

QStringList Sorted(QStringList AList)
{
    AList.sort();
    return AList;
}

// Everything the program reads from a station, as text for a readable difference.
QString Snapshot(TVopaDatabase& ADb)
{
    QStringList out;
    QStringList music;
    for (const TMusicTrack& t : ADb.LoadMusic())
        music << ItemText(t.Item) + u'|' +
                     QStringList{t.Version,
                                 t.Album,
                                 t.Notes,
                                 t.Genre,
                                 t.Language,
                                 t.Nationality,
                                 t.Tempo,
                                 t.Voice,
                                 Flag(t.HasYear) + QString::number(t.Year),
                                 Flag(t.HasScore) + QString::number(t.Score),
                                 Flag(t.HasBpm) + QString::number(t.Bpm, 'g', 17),
                                 Flag(t.HasLastPlayed) + t.LastPlayed.toString(Qt::ISODateWithMs),
                                 Flag(t.Live),
                                 t.SearchKey,
                                 t.TextKey}
                         .join(u'|');
    out << QStringLiteral("music:") << Sorted(music);
    QStringList jingles;
    for (const TJingleRec& j : ADb.LoadJingles())
        jingles << ItemText(j.Item) + u'|' +
                       QStringList{j.Description, j.Notes,     j.Category,
                                   j.Voice,       j.ColorHex,  Flag(j.HasEnergy) + QString::number(j.Energy),
                                   Flag(j.Live),  j.SearchKey, j.TextKey}
                           .join(u'|');
    out << QStringLiteral("jingles:") << Sorted(jingles);
    const TLookupLists l = ADb.LoadLookups();
    for (const QStringList* list : {&l.Genres, &l.Languages, &l.Nationalities, &l.Tempos, &l.MusicVoices,
                                    &l.JingleCategories, &l.JingleVoices})
        out << QStringLiteral("lookup: ") + list->join(u'|');
    for (const TGroupInfo& g : ADb.LoadGroups())
        out << QStringLiteral("group: %1|%2").arg(g.UID, g.Name);
    QList<TPaletteInfo> palettes = ADb.LoadPalettes(QString());
    palettes += ADb.LoadPalettes(QStringLiteral("g1"));
    for (const TPaletteInfo& p : palettes) {
        out << QStringLiteral("palette: %1|%2|%3|%4x%5")
                   .arg(p.UID, p.Name, p.GroupUID)
                   .arg(p.Rows)
                   .arg(p.Columns);
        const TPadArray pads = ADb.LoadPads(p);
        for (int i = 0; i < kPadCount; ++i) {
            const TPadInfo& pad = pads[std::size_t(i)];
            if (pad.HasJingle)
                out << QStringLiteral("  pad %1: %2|%3|%4|%5")
                           .arg(i)
                           .arg(ItemText(pad.Item), pad.Caption, pad.ColorHex, pad.IconSymbol);
        }
    }
    return out.join(u'\n');
}

// The lists as the window shows them after a load with a filter: the visible rows.
QString FilterSnapshot(const TDbSettings& ASettings, const TSearchFilter& AFilter)
{
    const TStationLoad load = LoadStation(ASettings, AFilter, TJobCancel());
    if (load.Outcome != TStationLoad::TOutcome::Loaded)
        return QStringLiteral("failed: ") + load.Error;
    QStringList music;
    for (const std::int32_t i : load.Lists.MusicVisible())
        music << load.Lists.Music()[i].Item.UID;
    QStringList jingles;
    for (const std::int32_t i : load.Lists.JinglesVisible())
        jingles << load.Lists.Jingles()[i].Item.UID;
    return Sorted(music).join(u',') + u';' + Sorted(jingles).join(u',');
}

const TSearchFilter& Filters(int AIndex, int& ACount)
{
    static const TSearchFilter filters[] = {
        [] { return TSearchFilter{}; }(),
        [] {
            TSearchFilter f;
            f.Term = QStringLiteral("été");
            return f;
        }(),
        [] {
            TSearchFilter f;
            f.Genre = QStringLiteral("Chanson française");
            return f;
        }(),
        [] {
            TSearchFilter f;
            f.YearFrom = 1970;
            f.YearTo = 1980;
            return f;
        }(),
        [] {
            TSearchFilter f;
            f.BpmFrom = 100;
            f.BpmTo = 130;
            f.JingleCategory = QStringLiteral("Station");
            return f;
        }(),
        [] {
            TSearchFilter f;
            f.Term = QStringLiteral("o'brien");
            f.IncludeText = true;
            return f;
        }(),
    };
    ACount = int(std::size(filters));
    return filters[AIndex];
}

class ServerStation : public ::testing::TestWithParam<TServerKind>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        SetCurrentLanguage(0);
    }
    QString File() const { return FDir.filePath(QStringLiteral("Vopa-Audio.db")); }
    TDbSettings FileSettings() const
    {
        TDbSettings s;
        s.DbFolder = FDir.path();
        return s;
    }

    QTemporaryDir FDir;
};

TEST_P(ServerStation, EverySchemaLoadsAsFromTheFile)
{
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    for (const TSchemaCase& c : kSchemas) {
        SCOPED_TRACE(std::string(server.Label()) + " / " + c.Name);
        QFile::remove(File());
        WriteDb(File(), *c.Sql);
        TVopaDatabase fileDb;
        QString error;
        ASSERT_TRUE(fileDb.Open(FileSettings(), error)) << error.toStdString();
        const QString expected = Snapshot(fileDb);

        TScratchDatabase scratch(server);
        scratch.Fill(File());
        TVopaDatabase serverDb;
        ASSERT_TRUE(serverDb.Open(scratch.ReaderSettings(), error)) << error.toStdString();
        EXPECT_TRUE(serverDb.Description().startsWith(QLatin1String(server.Label())))
            << serverDb.Description().toStdString();
        EXPECT_TRUE(serverDb.Description().contains(scratch.Name()));
        EXPECT_FALSE(serverDb.ServerVersion().isEmpty());
        EXPECT_EQ(Snapshot(serverDb).toStdString(), expected.toStdString());

        int count = 0;
        Filters(0, count);
        for (int f = 0; f < count; ++f) {
            SCOPED_TRACE(f);
            EXPECT_EQ(FilterSnapshot(scratch.ReaderSettings(), Filters(f, count)).toStdString(),
                      FilterSnapshot(FileSettings(), Filters(f, count)).toStdString());
        }
    }
}

TEST_P(ServerStation, TheReadOnlyRoleCannotWriteAndTheSessionIsReadOnly)
{
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    WriteDb(File(), kMinimal);
    TScratchDatabase scratch(server);
    scratch.Fill(File());
    TServerAddress address;
    ASSERT_TRUE(scratch.ReaderSettings().ServerAddress(address));
    // Even the admin cannot write through a session opened as the program opens it.
    TServerAddress admin = server.AdminAddress(scratch.Name());
    auto session = OpenServerSession(admin, {}, true);
    EXPECT_THROW(session->Execute(QStringLiteral("DELETE FROM music_tracks")), ESqliteError);
    auto reader = OpenServerSession(address, {}, false);
    EXPECT_THROW(reader->Execute(QStringLiteral("DELETE FROM music_tracks")), ESqliteError);
    // Values are bound, never part of the statement: a quote in a value is only text.
    auto q = reader->Query(QStringLiteral("SELECT uid FROM music_tracks WHERE uid = :u OR title = :t"),
                           {{QStringLiteral("u"), QStringLiteral("x' OR '1'='1")},
                            {QStringLiteral("t"), QStringLiteral("Song One")}});
    QStringList uids;
    while (q->Step())
        uids << q->Field(0).AsText();
    EXPECT_EQ(uids, QStringList{QStringLiteral("m1")});
}

TEST_P(ServerStation, FaultsGiveTheirMessageWithoutThePassword)
{
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    WriteDb(File(), kMinimal);
    TScratchDatabase scratch(server);
    scratch.Fill(File());

    struct TFault
    {
        const char* Name;
        std::function<void(TDbSettings&)> Change;
        const char* Contains; // besides the translated first part
    };
    const TFault faults[] = {
        {"wrong password", [](TDbSettings& s) { s.DbPassword = QStringLiteral("wrong-secret-123"); }, ""},
        {"unknown database", [](TDbSettings& s) { s.DbName = QStringLiteral("no_such_db_here"); },
         "no_such_db_here"},
        {"server not running",
         [](TDbSettings& s) {
             // A port nobody listens on: the listener is made and closed again.
             QTcpServer probe;
             probe.listen(QHostAddress::LocalHost, 0);
             s.DbPort = probe.serverPort();
         },
         ""},
    };
    const char* const prefixes[] = {
        "Geen verbinding met de databankserver ", "Pas de connexion au serveur de base de données ",
        "No connection to the database server ", "Keine Verbindung zum Datenbankserver "};
    for (const TFault& f : faults) {
        for (int lang = 0; lang < 4; ++lang) {
            SCOPED_TRACE(std::string(f.Name) + " lang " + std::to_string(lang));
            SetCurrentLanguage(lang);
            TDbSettings s = scratch.ReaderSettings();
            f.Change(s);
            TVopaDatabase db;
            QString error;
            EXPECT_FALSE(db.Open(s, error));
            EXPECT_FALSE(db.Active());
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(prefixes[lang]))) << error.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String(f.Contains))) << error.toStdString();
            EXPECT_FALSE(error.contains(s.DbPassword)) << error.toStdString();
            // The station load reports it as a failed open and shows nothing.
            const TStationLoad load = LoadStation(s, {}, TJobCancel());
            EXPECT_EQ(load.Outcome, TStationLoad::TOutcome::OpenFailed);
            EXPECT_EQ(load.Error, error);
            EXPECT_TRUE(load.Lists.Music().isEmpty());
        }
    }
    SetCurrentLanguage(0);
}

TEST_P(ServerStation, ARoleWithoutSelectOnAnOptionalTableReadsTheRest)
{
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    WriteDb(File(), kFull);
    TScratchDatabase scratch(server);
    scratch.Fill(File());
    if (server.Kind == TServerKind::PostgreSQL) {
        scratch.Admin(QStringLiteral("REVOKE SELECT ON genres FROM ") + server.Reader);
    } else {
        scratch.Admin(
            QStringLiteral("REVOKE SELECT ON %1.* FROM '%2'@'127.0.0.1'").arg(scratch.Name(), server.Reader));
        for (const QString& table : StationTables()) {
            if (table != QLatin1String("genres"))
                scratch.Admin(QStringLiteral("GRANT SELECT ON %1.%2 TO '%3'@'127.0.0.1'")
                                  .arg(scratch.Name(), table, server.Reader));
        }
    }
    // The same station without that table, read from the file, is what the role must see.
    WriteDb(File(), "DROP TABLE genres;");
    TVopaDatabase fileDb;
    QString error;
    ASSERT_TRUE(fileDb.Open(FileSettings(), error)) << error.toStdString();
    TVopaDatabase serverDb;
    ASSERT_TRUE(serverDb.Open(scratch.ReaderSettings(), error)) << error.toStdString();
    EXPECT_EQ(Snapshot(serverDb).toStdString(), Snapshot(fileDb).toStdString());
}

TEST_P(ServerStation, CopyRefusesAFilledDatabaseUnlessReplacing)
{
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    WriteDb(File(), kMinimal);
    TScratchDatabase scratch(server);
    const TDbCopyResult first = scratch.Fill(File());
    EXPECT_EQ(first.Tables, (QStringList{QStringLiteral("music_tracks"), QStringLiteral("jingles")}));
    EXPECT_EQ(first.Rows, 3);
    try {
        CopyStationToServer(File(), server.AdminAddress(scratch.Name()), false);
        ADD_FAILURE() << "a filled database was overwritten";
    } catch (const EVopaError& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("--replace"))) << e.Message().toStdString();
    }
    WriteDb(File(), "INSERT INTO music_tracks VALUES ('m3', 'A', 'B', 'C', 'D');");
    const TDbCopyResult second = CopyStationToServer(File(), server.AdminAddress(scratch.Name()), true);
    EXPECT_EQ(second.Rows, 4);
    scratch.GrantReader();
    TVopaDatabase db;
    QString error;
    ASSERT_TRUE(db.Open(scratch.ReaderSettings(), error)) << error.toStdString();
    EXPECT_EQ(db.LoadMusic().size(), 3);
}

TEST_P(ServerStation, ACancelledLoadStopsInsideTheStatement)
{
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    WriteDb(File(), kMinimal);
    TScratchDatabase scratch(server);
    scratch.Fill(File());
    TServerAddress address;
    ASSERT_TRUE(scratch.ReaderSettings().ServerAddress(address));
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    TSqliteWatch watch;
    watch.Cancelled = [cancelled] { return cancelled->load(); };
    auto session = OpenServerSession(address, watch, true);
    std::thread canceller([cancelled] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelled->store(true);
    });
    // A statement that would run for a minute ends soon after the cancel.
    const QString slow = server.Kind == TServerKind::PostgreSQL ? QStringLiteral("SELECT pg_sleep(60)")
                                                                : QStringLiteral("SELECT SLEEP(60)");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(
        {
            auto q = session->Query(slow);
            q->Step();
            // MariaDB ends SLEEP early with 1 when the connection goes; no row may come anyway.
            if (server.Kind == TServerKind::MariaDB && q->Field(0).AsInt64() == 1)
                throw ESqliteError(QStringLiteral("interrupted"));
        },
        ESqliteError);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerStation,
                         ::testing::Values(TServerKind::PostgreSQL, TServerKind::MariaDB),
                         [](const auto& info) {
                             return std::string(info.param == TServerKind::PostgreSQL ? "PostgreSQL"
                                                                                      : "MariaDB");
                         });

TEST(ServerAddress, ParsesTheToolsAddressForm)
{
    struct TCase
    {
        const char* Text;
        bool Ok;
        TServerKind Kind;
        const char* Host;
        int Port;
        const char* User;
        const char* Name;
    };
    const TCase cases[] = {
        {"postgresql://vopa@db.local:5433/station", true, TServerKind::PostgreSQL, "db.local", 5433, "vopa",
         "station"},
        {"PostgreSQL://vopa@db/station", true, TServerKind::PostgreSQL, "db", 5432, "vopa", "station"},
        {"mariadb://me@10.0.0.2/st", true, TServerKind::MariaDB, "10.0.0.2", 3306, "me", "st"},
        {"MySQL://me@[::1]:3307/st", true, TServerKind::MariaDB, "::1", 3307, "me", "st"},
        {"mariadb://us%40er@host/na%20me", true, TServerKind::MariaDB, "host", 3306, "us@er", "na me"},
        {"mariadb://me:secret@host/st", false, TServerKind::MariaDB, "", 0, "", ""},
        {"oracle://me@host/st", false, TServerKind::MariaDB, "", 0, "", ""},
        {"mariadb://me@host:0/st", false, TServerKind::MariaDB, "", 0, "", ""},
        {"mariadb://me@host:65536/st", false, TServerKind::MariaDB, "", 0, "", ""},
        {"mariadb://me@host:+80/st", false, TServerKind::MariaDB, "", 0, "", ""},
        {"mariadb://host/st", false, TServerKind::MariaDB, "", 0, "", ""},
        {"mariadb://me@host", false, TServerKind::MariaDB, "", 0, "", ""},
        {"mariadb://me@/st", false, TServerKind::MariaDB, "", 0, "", ""},
        {"mariadb://me@ho st/st", false, TServerKind::MariaDB, "", 0, "", ""},
        // A NUL or another control character would reach the client library as a shorter name.
        {"mariadb://me%00admin@host/st", false, TServerKind::MariaDB, "", 0, "", ""},
        {"postgresql://me@host/st%0Aother", false, TServerKind::PostgreSQL, "", 0, "", ""},
        // Brackets hold an IPv6 address and nothing else.
        {"mariadb://me@[[]/st", false, TServerKind::MariaDB, "", 0, "", ""},
        {"mariadb://me@[db.local]/st", false, TServerKind::MariaDB, "", 0, "", ""},
        {"mariadb://me@db]/st", false, TServerKind::MariaDB, "", 0, "", ""},
        {"/var/lib/station", false, TServerKind::MariaDB, "", 0, "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TServerAddress a;
        QString error;
        EXPECT_EQ(ParseServerAddress(QString::fromUtf8(c.Text), a, error), c.Ok) << error.toStdString();
        if (!c.Ok) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_EQ(a.Kind, c.Kind);
        EXPECT_EQ(a.Host, QString::fromUtf8(c.Host));
        EXPECT_EQ(a.Port, c.Port);
        EXPECT_EQ(a.User, QString::fromUtf8(c.User));
        EXPECT_EQ(a.Name, QString::fromUtf8(c.Name));
        EXPECT_TRUE(a.Password.isEmpty());
    }
}

TEST(ServerStatement, NamedParametersBecomeTheServersOwnForm)
{
    QList<QString> values;
    const QList<TDbParam> params{{QStringLiteral("a"), QStringLiteral("1")},
                                 {QStringLiteral("b"), QStringLiteral("2")}};
    EXPECT_EQ(ServerStatement(TServerKind::PostgreSQL,
                              QStringLiteral("x = :a AND y = ':b' AND z = :b OR w = :a"), params, values),
              QStringLiteral("x = $1 AND y = ':b' AND z = $2 OR w = $1"));
    EXPECT_EQ(values, (QList<QString>{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(
        ServerStatement(TServerKind::MariaDB, QStringLiteral("x = :a AND z = :b OR w = :a"), params, values),
        QStringLiteral("x = ? AND z = ? OR w = ?"));
    EXPECT_EQ(values, (QList<QString>{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1")}));
    EXPECT_THROW(ServerStatement(TServerKind::MariaDB, QStringLiteral("x = :missing"), params, values),
                 ESqliteError);
}

} // namespace
