// The station database on PostgreSQL and MariaDB servers: one table of station schemas loaded
// from the SQLite file and from each server (filled with db-copy) must give the same records,
// lookups, groups, palettes, pads and filter results; and the faults of a server connection give
// their message without the password. The password never reaches an impostor server that asks for
// it in clear; the test servers are reached over TLS with a checked certificate; a locked table
// ends a read with a message within the server time-out, and a cancel ends it at once. Needs the
// servers of scripts/test-services.sh (the impostors need only python3).
#include "SqlServers.h"
#include "SqliteFile.h"
#include "audio/uAudio.h"
#include "audio/uAudioProfiles.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "library/uDatabase.h"
#include "library/uDbCopy.h"
#include "library/uStationLoad.h"
#include "settingsdialog/uConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>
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
QString FilterSnapshot(const TDatabaseSettings& ASettings, const TSearchFilter& AFilter)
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
    TDatabaseSettings FileSettings() const
    {
        TDatabaseSettings s;
        s.Folder = FDir.path();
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
    ASSERT_TRUE(ServerAddressOf(scratch.ReaderSettings(), address));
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
        std::function<void(TDatabaseSettings&)> Change;
        const char* Contains; // besides the translated first part
    };
    const TFault faults[] = {
        {"wrong password", [](TDatabaseSettings& s) { s.Password = QStringLiteral("wrong-secret-123"); }, ""},
        {"unknown database", [](TDatabaseSettings& s) { s.Name = QStringLiteral("no_such_db_here"); },
         "no_such_db_here"},
        {"server not running",
         [](TDatabaseSettings& s) {
             // A port nobody listens on: the listener is made and closed again.
             QTcpServer probe;
             probe.listen(QHostAddress::LocalHost, 0);
             s.Port = probe.serverPort();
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
            TDatabaseSettings s = scratch.ReaderSettings();
            f.Change(s);
            TVopaDatabase db;
            QString error;
            EXPECT_FALSE(db.Open(s, error));
            EXPECT_FALSE(db.Active());
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(prefixes[lang]))) << error.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String(f.Contains))) << error.toStdString();
            EXPECT_FALSE(error.contains(s.Password)) << error.toStdString();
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
    ASSERT_TRUE(ServerAddressOf(scratch.ReaderSettings(), address));
    // The session works for a job: its cancel interrupts the statement (the runner's callback).
    const TCancelSource job = NewCancelSource(QStringLiteral("test"));
    TSqliteWatch watch;
    watch.Job = job.Cancel;
    auto session = OpenServerSession(address, watch, true);
    std::thread canceller([handle = job.Handle] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        handle.Cancel();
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

// --- The password on the network ---

// Impostor servers on loopback, a few lines of Python each: every byte a client sends is written
// to the file named on the command line (after a mark for each connection). The PostgreSQL one declines TLS
// and asks for the password in clear; the MariaDB one offers no TLS and switches the login to the clear-text
// plugin.
const char* const kFakePostgres = R"(
import socket, struct, sys
log = open(sys.argv[1], 'ab', buffering=0)
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(8)
print(srv.getsockname()[1], flush=True)
def exact(c, n):
    b = b''
    while len(b) < n:
        d = c.recv(n - len(b))
        if not d: raise EOFError
        b += d
    log.write(b)
    return b
while True:
    c, _ = srv.accept(); c.settimeout(5); log.write(b'<connected>')
    try:
        while True:
            size, code = struct.unpack('!ii', exact(c, 8))
            if code in (80877103, 80877104):
                c.sendall(b'N'); continue
            exact(c, size - 8)
            c.sendall(b'R' + struct.pack('!ii', 8, 3))
            kind, size = struct.unpack('!ci', exact(c, 5))
            exact(c, size - 4)
            body = b'SFATAL\0C28P01\0Mno\0\0'
            c.sendall(b'E' + struct.pack('!i', 4 + len(body)) + body)
            break
    except Exception:
        pass
    c.close()
)";

const char* const kFakeMariaDb = R"(
import socket, struct, sys
log = open(sys.argv[1], 'ab', buffering=0)
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(8)
print(srv.getsockname()[1], flush=True)
def send(c, seq, payload):
    c.sendall(struct.pack('<I', len(payload))[:3] + bytes([seq]) + payload)
def receive(c):
    head = b''
    while len(head) < 4:
        d = c.recv(4 - len(head))
        if not d: raise EOFError
        head += d
    size = int.from_bytes(head[:3], 'little'); body = b''
    while len(body) < size:
        d = c.recv(size - len(body))
        if not d: raise EOFError
        body += d
    log.write(head + body)
caps = 0x1 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x20000 | 0x80000 | 0x200000
hello = (b'\x0a5.5.5-10.11.6-MariaDB\x00' + struct.pack('<I', 7) + b'abcdefgh\x00' +
         struct.pack('<H', caps & 0xffff) + b'\x21' + struct.pack('<H', 2) + struct.pack('<H', caps >> 16) +
         bytes([21]) + b'\x00' * 10 + b'ijklmnopqrst\x00' + b'mysql_native_password\x00')
while True:
    c, _ = srv.accept(); c.settimeout(5); log.write(b'<connected>')
    try:
        send(c, 0, hello)
        receive(c)
        send(c, 2, b'\xfemysql_clear_password\x00')
        receive(c)
        send(c, 4, b'\xff' + struct.pack('<H', 1045) + b'#28000denied')
    except Exception:
        pass
    c.close()
)";

// A fake server running for the lifetime of the object; what it received is in Received().
class TFakeServer
{
public:
    TFakeServer(const char* AScript, const QString& ALog) : FLog(ALog)
    {
        FProcess.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(AScript), ALog});
        if (FProcess.waitForReadyRead(10000))
            FPort = FProcess.readLine().trimmed().toInt();
    }
    ~TFakeServer()
    {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    TFakeServer(const TFakeServer&) = delete;
    TFakeServer& operator=(const TFakeServer&) = delete;

    int Port() const { return FPort; }
    QByteArray Received() const
    {
        QFile f(FLog);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QString FLog;
    QProcess FProcess;
    int FPort = 0;
};

QString ToolPath()
{
    return qEnvironmentVariable("VOPA_BUILD_DIR") + QStringLiteral("/tools/vopa-tool");
}

// vopa-tool with the password in its environment; its exit code, what it wrote in AOutput.
int RunTool(const QStringList& AArgs, const QString& APassword, QByteArray& AOutput,
            const QString& ATimeoutMs = QString())
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VOPA_DB_PASSWORD"), APassword);
    if (!ATimeoutMs.isEmpty())
        env.insert(QStringLiteral("VOPA_DB_TIMEOUT_MS"), ATimeoutMs);
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(ToolPath(), AArgs);
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished();
        return -1;
    }
    AOutput = tool.readAll();
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

TEST(ServerPassword, AnImpostorThatAsksForItInClearNeverGetsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const bool tool = QFileInfo(ToolPath()).isExecutable();
    const QString password = QStringLiteral("Fake-S3cret-pw-42");
    struct TCase
    {
        const char* Name;
        TServerKind Kind;
        bool AllowPlain;
        bool ByTool;
        bool PasswordSent; // the fake does ask: a station that allows a plain connection answers
    };
    const TCase cases[] = {
        {"PostgreSQL, program", TServerKind::PostgreSQL, false, false, false},
        {"PostgreSQL, tool", TServerKind::PostgreSQL, false, true, false},
        {"PostgreSQL, plain allowed", TServerKind::PostgreSQL, true, false, true},
        {"MariaDB, program", TServerKind::MariaDB, false, false, false},
        {"MariaDB, tool", TServerKind::MariaDB, false, true, false},
        // Even allowed to go without TLS, the clear-text plugin is never answered.
        {"MariaDB, plain allowed, program", TServerKind::MariaDB, true, false, false},
        {"MariaDB, plain allowed, tool", TServerKind::MariaDB, true, true, false},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.ByTool && !tool) {
            ADD_FAILURE() << "vopa-tool is not built";
            continue;
        }
        const bool pg = c.Kind == TServerKind::PostgreSQL;
        TFakeServer fake(pg ? kFakePostgres : kFakeMariaDb, dir.filePath(QStringLiteral("got%1").arg(++n)));
        ASSERT_GT(fake.Port(), 0) << "the fake server did not start (python3)";
        if (c.ByTool) {
            const QString url = QStringLiteral("%1://station@127.0.0.1:%2/vopa")
                                    .arg(pg ? QStringLiteral("postgresql") : QStringLiteral("mariadb"))
                                    .arg(fake.Port());
            QStringList args{QStringLiteral("db"), url};
            if (c.AllowPlain)
                args << QStringLiteral("--allow-plain");
            QByteArray output;
            EXPECT_EQ(RunTool(args, password, output), 1) << output.toStdString();
            EXPECT_FALSE(output.contains(password.toUtf8()));
        } else {
            TDatabaseSettings s;
            s.Type = ServerKindName(c.Kind);
            s.Host = QStringLiteral("127.0.0.1");
            s.Port = fake.Port();
            s.Name = QStringLiteral("vopa");
            s.User = QStringLiteral("station");
            s.Password = password;
            s.AllowPlain = c.AllowPlain;
            TVopaDatabase db;
            QString error;
            EXPECT_FALSE(db.Open(s, error));
            EXPECT_FALSE(error.isEmpty());
            EXPECT_FALSE(error.contains(password));
        }
        const QByteArray got = fake.Received();
        EXPECT_FALSE(got.isEmpty()) << "the client never reached the fake server";
        EXPECT_EQ(got.contains(password.toUtf8()), c.PasswordSent);
        if (c.AllowPlain) {
            EXPECT_TRUE(got.contains("station")) << "the login never started";
        }
    }
}

// The error a refused encrypted login gives names the way out (in the interface language).
TEST(ServerPassword, ARefusedPlainServerSaysHowToAllowIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TFakeServer fake(kFakePostgres, dir.filePath(QStringLiteral("got")));
    ASSERT_GT(fake.Port(), 0);
    TDatabaseSettings s;
    s.Type = QStringLiteral("PostgreSQL");
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = fake.Port();
    s.Name = QStringLiteral("vopa");
    s.User = QStringLiteral("station");
    s.Password = QStringLiteral("whatever-1");
    const char* const hints[] = {"onversleutelde verbinding toe", "connexion non chiffrée",
                                 "allow an unencrypted connection", "unverschlüsselte Verbindung"};
    for (int lang = 0; lang < 4; ++lang) {
        SetCurrentLanguage(lang);
        TVopaDatabase db;
        QString error;
        EXPECT_FALSE(db.Open(s, error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(hints[lang]))) << error.toStdString();
    }
    SetCurrentLanguage(0);
}

TEST_P(ServerStation, TheTestServersConnectEncryptedWithACheckedCertificate)
{
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    ASSERT_FALSE(server.CaFile.isEmpty()) << "the test services made no certificate authority";
    WriteDb(File(), kMinimal);
    TScratchDatabase scratch(server);
    scratch.Fill(File());
    TVopaDatabase db;
    QString error;
    ASSERT_TRUE(db.Open(scratch.ReaderSettings(), error)) << error.toStdString();
    EXPECT_FALSE(db.PlainServerConnection());
    const TStationLoad load = LoadStation(scratch.ReaderSettings(), {}, TJobCancel());
    EXPECT_EQ(load.Outcome, TStationLoad::TOutcome::Loaded) << load.Error.toStdString();
    EXPECT_FALSE(load.PlainConnection);

    // Without the authority the certificate cannot be checked: MariaDB refuses; PostgreSQL binds
    // the login to the TLS session instead (channel binding), which needs no authority.
    TDatabaseSettings unchecked = scratch.ReaderSettings();
    unchecked.CaFile.clear();
    TVopaDatabase second;
    EXPECT_EQ(second.Open(unchecked, error), server.Kind == TServerKind::PostgreSQL) << error.toStdString();
    // Allowed to go plain, a server that offers TLS is still used encrypted.
    unchecked.AllowPlain = true;
    TVopaDatabase third;
    ASSERT_TRUE(third.Open(unchecked, error)) << error.toStdString();
    EXPECT_FALSE(third.PlainServerConnection());

    if (QFileInfo(ToolPath()).isExecutable()) {
        const QString url = QStringLiteral("%1://%2@127.0.0.1:%3/%4")
                                .arg(server.Kind == TServerKind::PostgreSQL ? QStringLiteral("postgresql")
                                                                            : QStringLiteral("mariadb"),
                                     server.Reader, QString::number(server.Port), scratch.Name());
        QByteArray output;
        EXPECT_EQ(RunTool({QStringLiteral("db"), url, QStringLiteral("--ca-file"), server.CaFile},
                          server.ReaderPassword, output),
                  0)
            << output.toStdString();
    }
}

// A PostgreSQL server without TLS, made from the real one: a relay on loopback that declines the
// client's TLS request itself and passes everything else through (argv[1]: the server's port).
const char* const kPlainPostgresRelay = R"(
import socket, struct, sys, threading
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(8)
print(srv.getsockname()[1], flush=True)
def pipe(a, b):
    try:
        while True:
            d = a.recv(65536)
            if not d: break
            b.sendall(d)
    except Exception:
        pass
    for s in (a, b):
        try: s.shutdown(socket.SHUT_RDWR)
        except Exception: pass
def serve(c):
    try:
        head = c.recv(8, socket.MSG_WAITALL)
        while len(head) == 8 and struct.unpack('!ii', head)[1] in (80877103, 80877104):
            c.sendall(b'N'); head = c.recv(8, socket.MSG_WAITALL)
        up = socket.create_connection(('127.0.0.1', int(sys.argv[1])))
        up.sendall(head)
        threading.Thread(target=pipe, args=(up, c), daemon=True).start()
        pipe(c, up)
    except Exception:
        pass
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

// vopa-tool on a terminal of its own (a pseudo-terminal) at the password prompt: once the prompt
// has switched the echo off, the way out named in argv[2] is taken; prints what the terminal's echo
// is afterwards.
const char* const kPromptDriver = R"(
import os, pty, signal, sys, termios, time
pid, fd = pty.fork()
if pid == 0:
    os.environ.pop('VOPA_DB_PASSWORD', None)
    os.execv(sys.argv[1], [sys.argv[1], 'db', 'postgresql://station@127.0.0.1:9/vopa'])
deadline = time.time() + 20
while time.time() < deadline and termios.tcgetattr(fd)[3] & termios.ECHO:
    time.sleep(0.02)
quiet = not termios.tcgetattr(fd)[3] & termios.ECHO
way = sys.argv[2]
if way == 'ctrl-c': os.write(fd, b'\x03')
elif way == 'eof': os.write(fd, b'\x04')
else: os.kill(pid, {'term': signal.SIGTERM, 'hup': signal.SIGHUP}[way])
_, status = os.waitpid(pid, 0)
echo = termios.tcgetattr(fd)[3] & termios.ECHO
print('quiet' if quiet else 'loud', 'echo' if echo else 'noecho', flush=True)
)";

TEST(ServerPassword, EveryWayOutOfThePromptGivesTheEchoBack)
{
    if (!QFileInfo(ToolPath()).isExecutable())
        GTEST_SKIP() << "vopa-tool is not built";
    for (const char* way : {"ctrl-c", "term", "hup", "eof"}) {
        SCOPED_TRACE(way);
        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        driver.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kPromptDriver),
                                                 ToolPath(), QString::fromUtf8(way)});
        ASSERT_TRUE(driver.waitForFinished(30000));
        const QByteArray said = driver.readAllStandardOutput().trimmed();
        // "quiet": the prompt did switch the echo off before the way out was taken.
        EXPECT_EQ(said.toStdString(), "quiet echo");
    }
}

// The settings dialog's connection test on a real server over TLS says "encrypted"; allowed to go
// without TLS against a server that has none, it says so in a warning.
TEST_P(ServerStation, TheDialogsTestSaysEncryptedOrWarns)
{
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    WriteDb(File(), kMinimal);
    TScratchDatabase scratch(server);
    scratch.Fill(File());
    // What the dialog reads, for this test only.
    struct TDialogWorld
    {
        explicit TDialogWorld(const QTemporaryDir& ADir)
        {
            InstallSettings(std::make_unique<TSettings>(ADir.filePath(QStringLiteral("settings.ini"))));
            InstallAudioProfileStore(
                std::make_unique<TAudioProfiles>(ADir.filePath(QStringLiteral("profiles.ini"))));
            InstallAudioEngine(std::make_unique<TAudioEngine>());
        }
        ~TDialogWorld()
        {
            SetCurrentLanguage(0);
            InstallAudioEngine(nullptr);
            InstallAudioProfileStore(nullptr);
            InstallSettings(nullptr);
        }
        TDialogWorld(const TDialogWorld&) = delete;
        TDialogWorld& operator=(const TDialogWorld&) = delete;
    } world(FDir);
    const TDatabaseSettings db = scratch.ReaderSettings();
    Settings().Database.Use = true;
    Settings().Database.Type = db.Type;
    Settings().Database.Host = db.Host;
    Settings().Database.Port = db.Port;
    Settings().Database.Name = db.Name;
    Settings().Database.User = db.User;
    Settings().Database.Password = db.Password;
    Settings().Database.CaFile = db.CaFile;
    const char* const encrypted[] = {"(versleuteld)", "(chiffrée)", "(encrypted)", "(verschlüsselt)"};
    for (int lang = 0; lang < 4; ++lang) {
        SCOPED_TRACE(lang);
        SetCurrentLanguage(lang);
        auto dialog = std::make_unique<TfrmConfig>(TfrmConfig::THooks{}, nullptr);
        QTest::mouseClick(dialog->btnDbTest, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->DbTestRunning(); }, 30000));
        const QString text = dialog->lblDbStatus->text();
        EXPECT_TRUE(text.endsWith(QString::fromUtf8(encrypted[lang]))) << text.toStdString();
        EXPECT_FALSE(text.contains(PlainConnectionWarningText()));
    }
    // A server without TLS, allowed in the settings: the test and the reload warn.
    if (server.Kind == TServerKind::PostgreSQL) {
        QProcess relay;
        relay.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kPlainPostgresRelay),
                                                QString::number(server.Port)});
        ASSERT_TRUE(relay.waitForReadyRead(10000));
        const int port = relay.readLine().trimmed().toInt();
        Settings().Database.Port = port;
        Settings().Database.CaFile.clear();
        Settings().Database.AllowPlain = true;
        const char* const warnings[] = {"niet versleuteld", "pas chiffrée", "not encrypted",
                                        "nicht verschlüsselt"};
        for (int lang = 0; lang < 4; ++lang) {
            SCOPED_TRACE(lang);
            SetCurrentLanguage(lang);
            auto dialog = std::make_unique<TfrmConfig>(TfrmConfig::THooks{}, nullptr);
            QTest::mouseClick(dialog->btnDbTest, Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->DbTestRunning(); }, 30000));
            const QString text = dialog->lblDbStatus->text();
            EXPECT_TRUE(text.contains(QString::fromUtf8(warnings[lang]))) << text.toStdString();
            EXPECT_FALSE(text.contains(QString::fromUtf8(encrypted[lang]))) << text.toStdString();
        }
        const TStationLoad load = LoadStation(Settings().Database, {}, TJobCancel());
        EXPECT_EQ(load.Outcome, TStationLoad::TOutcome::Loaded) << load.Error.toStdString();
        EXPECT_TRUE(load.PlainConnection);
        // Not allowed, the same server is refused.
        Settings().Database.AllowPlain = false;
        QString error;
        EXPECT_FALSE(TVopaDatabase::TestConnection(Settings().Database, error));
        relay.kill();
        relay.waitForFinished();
    }
}

// The tool says a plain connection at once, for `db` and for `db-copy` alike; over TLS neither
// says it. (The relay declines TLS for a real server; the tool's language may be any of four.)
TEST_P(ServerStation, TheToolWarnsOfAPlainConnectionInDbAndDbCopy)
{
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    if (server.Kind != TServerKind::PostgreSQL)
        GTEST_SKIP() << "the relay that declines TLS speaks PostgreSQL";
    if (!QFileInfo(ToolPath()).isExecutable())
        GTEST_SKIP() << "vopa-tool is not built";
    WriteDb(File(), kMinimal);
    TScratchDatabase scratch(server);
    QStringList warnings;
    for (int lang = 0; lang < 4; ++lang) {
        SetCurrentLanguage(lang);
        warnings << PlainConnectionWarningText();
    }
    SetCurrentLanguage(0);
    const auto warned = [&](const QByteArray& AOutput) {
        const QString text = QString::fromUtf8(AOutput);
        return std::any_of(warnings.begin(), warnings.end(),
                           [&](const QString& w) { return text.contains(w); });
    };
    QProcess relay;
    relay.start(QStringLiteral("python3"),
                {QStringLiteral("-c"), QString::fromUtf8(kPlainPostgresRelay), QString::number(server.Port)});
    ASSERT_TRUE(relay.waitForReadyRead(10000));
    const int plainPort = relay.readLine().trimmed().toInt();
    ASSERT_GT(plainPort, 0);
    const auto url = [&](int APort) {
        return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
            .arg(server.Admin)
            .arg(APort)
            .arg(scratch.Name());
    };
    struct TCase
    {
        const char* Name;
        bool Plain;
        bool Copy;
    };
    const TCase cases[] = {
        {"db-copy, plain", true, true},
        {"db, plain", true, false},
        {"db-copy, TLS", false, true},
        {"db, TLS", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList args;
        if (c.Copy)
            args << QStringLiteral("db-copy") << FDir.path() << QStringLiteral("--to")
                 << url(c.Plain ? plainPort : server.Port) << QStringLiteral("--replace");
        else
            args << QStringLiteral("db") << url(c.Plain ? plainPort : server.Port);
        args << (c.Plain ? QStringLiteral("--allow-plain") : QStringLiteral("--ca-file"));
        if (!c.Plain)
            args << server.CaFile;
        QByteArray output;
        EXPECT_EQ(RunTool(args, server.AdminPassword, output), 0) << output.toStdString();
        EXPECT_EQ(warned(output), c.Plain) << output.toStdString();
        if (c.Copy) {
            EXPECT_TRUE(output.contains("copied ")) << output.toStdString();
        }
    }
    relay.kill();
    relay.waitForFinished();
}

// --- Nothing waits for ever ---

// The environment variable that shortens the server time-out, for one scope.
class TShortServerTimeout
{
public:
    explicit TShortServerTimeout(const char* AMs) { qputenv("VOPA_DB_TIMEOUT_MS", AMs); }
    ~TShortServerTimeout() { qunsetenv("VOPA_DB_TIMEOUT_MS"); }
    TShortServerTimeout(const TShortServerTimeout&) = delete;
    TShortServerTimeout& operator=(const TShortServerTimeout&) = delete;
};

TEST_P(ServerStation, ALockedTableGivesUpWithAMessageAndACancelStopsTheReload)
{
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    WriteDb(File(), kMinimal);
    TScratchDatabase scratch(server);
    scratch.Fill(File());
    // Another client holds the table for the length of the test.
    auto holder = OpenServerSession(server.AdminAddress(scratch.Name()), {}, false);
    if (server.Kind == TServerKind::PostgreSQL) {
        holder->Execute(QStringLiteral("BEGIN"));
        holder->Execute(QStringLiteral("LOCK TABLE music_tracks IN ACCESS EXCLUSIVE MODE"));
    } else {
        holder->Execute(QStringLiteral("LOCK TABLES music_tracks WRITE"));
    }
    const auto since = [](std::chrono::steady_clock::time_point AStart) {
        return std::chrono::steady_clock::now() - AStart;
    };
    {
        TShortServerTimeout shortWait("1000");
        const char* const texts[] = {"antwoordde niet binnen 1 s", "n'a pas répondu en 1 s",
                                     "did not answer within 1 s", "nicht innerhalb von 1 s"};
        for (int lang = 0; lang < 4; ++lang) {
            SCOPED_TRACE(lang);
            SetCurrentLanguage(lang);
            const auto start = std::chrono::steady_clock::now();
            const TStationLoad load = LoadStation(scratch.ReaderSettings(), {}, TJobCancel());
            EXPECT_NE(load.Outcome, TStationLoad::TOutcome::Loaded);
            EXPECT_TRUE(load.Error.contains(QString::fromUtf8(texts[lang]))) << load.Error.toStdString();
            EXPECT_LT(since(start), std::chrono::seconds(30));
        }
        SetCurrentLanguage(0);
        // The settings dialog's test reads the catalogue only: it answers although the table is held,
        // or gives up with the message where the catalogue waits for the table too.
        QString error;
        const auto start = std::chrono::steady_clock::now();
        if (!TVopaDatabase::TestConnection(scratch.ReaderSettings(), error)) {
            EXPECT_TRUE(error.contains(QString::fromUtf8(texts[0]))) << error.toStdString();
        }
        EXPECT_LT(since(start), std::chrono::seconds(30));
        if (QFileInfo(ToolPath()).isExecutable()) {
            const QString url = QStringLiteral("%1://%2@127.0.0.1:%3/%4")
                                    .arg(server.Kind == TServerKind::PostgreSQL ? QStringLiteral("postgresql")
                                                                                : QStringLiteral("mariadb"),
                                         server.Reader, QString::number(server.Port), scratch.Name());
            QByteArray output;
            const auto toolStart = std::chrono::steady_clock::now();
            EXPECT_EQ(RunTool({QStringLiteral("db"), url, QStringLiteral("--ca-file"), server.CaFile},
                              server.ReaderPassword, output, QStringLiteral("1000")),
                      1)
                << output.toStdString();
            EXPECT_TRUE(output.contains(" 1 s")) << output.toStdString();
            EXPECT_LT(since(toolStart), std::chrono::seconds(30));
        }
    }
    // With the usual minute to wait, a cancel ends the reload at once.
    const TCancelSource job = NewCancelSource(QStringLiteral("test"));
    std::optional<TStationLoad> load;
    std::thread worker([&] { load = LoadStation(scratch.ReaderSettings(), {}, job.Cancel); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto cancelled = std::chrono::steady_clock::now();
    job.Handle.Cancel();
    worker.join();
    EXPECT_LT(since(cancelled), std::chrono::seconds(1));
    ASSERT_TRUE(load.has_value());
    EXPECT_EQ(load->Outcome, TStationLoad::TOutcome::Cancelled) << load->Error.toStdString();
}

TEST_P(ServerStation, ACancelIsHonouredBeforeEveryStatementNotOnce)
{
    VOPA_REQUIRE_SQL_SERVER(server, GetParam());
    TServerAddress address = server.AdminAddress(QStringLiteral("vopa_test"));
    const TCancelSource job = NewCancelSource(QStringLiteral("test"));
    TSqliteWatch watch;
    watch.Job = job.Cancel;
    auto session = OpenServerSession(address, watch, true);
    const QString slow = server.Kind == TServerKind::PostgreSQL ? QStringLiteral("SELECT pg_sleep(3)")
                                                                : QStringLiteral("SELECT SLEEP(3)");
    std::thread canceller([handle = job.Handle] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        handle.Cancel();
    });
    EXPECT_THROW(
        {
            auto q = session->Query(slow);
            q->Step();
            if (server.Kind == TServerKind::MariaDB && q->Field(0).AsInt64() == 1)
                throw ESqliteError(QStringLiteral("interrupted"));
        },
        ESqliteError);
    canceller.join();
    // The next statements are refused before they reach the server.
    for (int i = 0; i < 2; ++i) {
        const auto start = std::chrono::steady_clock::now();
        try {
            session->Query(slow)->Step();
            ADD_FAILURE() << "a statement ran after the cancel";
        } catch (const ESqliteError& e) {
            EXPECT_EQ(e.Code(), SQLITE_INTERRUPT) << e.Message().toStdString();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

} // namespace
