// The station database on real SQLite files: schema variants with exact results, the
// messages of Open, bad files and locks, and proof that the file is never written.
#include "SqliteFile.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "library/uDatabase.h"
#include "library/uLibraryLists.h"
#include "library/uVopaSqlite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <limits>
#include <thread>

using namespace vopa;

using vopa::test::WriteDb;

namespace {

// The smallest schema Open and the loaders accept: just the required columns and no lookup or
// palette tables. Row m2 holds NULL in all but its uid. The music folder has no closing backslash
// and the jingle folder does; both must join to the file name with exactly one. Tests append more
// SQL to this text, so it has to end with a complete statement.
const std::string kMinimal = R"(
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT);
CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT);
INSERT INTO music_tracks VALUES ('m1', 'Artist One', 'Song One', 'D:\Music', 'one.mp3');
INSERT INTO music_tracks VALUES ('m2', NULL, NULL, NULL, NULL);
INSERT INTO jingles VALUES ('j1', 'Hello', 'D:\Jingles\', 'hello.wav');
)";

// Jingles, categories and a palette table with every column the program reads.
const std::string kPaletteBase = R"(
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT);
CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT, duration_ms INTEGER,
  cue_in_ms INTEGER, cue_out_ms INTEGER, jingle_category_uid TEXT);
CREATE TABLE jingle_categories (uid TEXT, name TEXT, color_hex TEXT);
CREATE TABLE jingle_palettes (uid TEXT, name TEXT, rows_count INTEGER, columns_count INTEGER,
  enabled INTEGER, sort_order INTEGER, group_uid TEXT, pallettype TEXT);
CREATE TABLE jingle_palette_items (palette_uid TEXT, pad_position INTEGER, jingle_uid TEXT,
  pad_label TEXT, color_hex TEXT, icon_symbol TEXT);
INSERT INTO jingle_categories VALUES ('c1', 'Station', ' #FF8800 ');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
  INSERT INTO jingles SELECT 'j' || i, 'Jingle ' || i, 'D:\J', 'j' || i || '.wav', 1000 * i, 10, 900 * i, 'c1' FROM n;
)";

// Each test gets a new fixture object, so it starts with an empty temporary folder and a database
// object that was never opened. Tests write a schema into File(), open it through Settings(), and
// compare what the loaders return.
class StationDb : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // usable folder.
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
    // The name must be the one Open looks for inside the configured folder. OpenMessages checks
    // that DatabaseFile builds this same path.
    QString File() const { return FDir.filePath(QStringLiteral("Vopa-Audio.db")); }
    TDatabaseSettings Settings() const
    {
        // Only the folder is filled in. The type keeps its default, and the tests count on that
        // default opening an SQLite file.
        TDatabaseSettings s;
        s.Folder = FDir.path();
        return s;
    }
    // Writes the schema and opens it; the test fails when Open fails.
    void OpenWith(const std::string& sql)
    {
        WriteDb(File(), sql);
        QString error;
        // ASSERT returns from this helper only. The calling test body still runs on after a
        // failure here, with the database closed.
        ASSERT_TRUE(FDb.Open(Settings(), error)) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
    }
    // Builds a palette by hand, so LoadPads can be tested without a matching row in
    // jingle_palettes. Rows come before columns: Palette("from1", 3, 4) is 3 rows of 4 pads.
    TPaletteInfo Palette(const char* uid, int rows, int columns)
    {
        TPaletteInfo p;
        p.UID = QString::fromUtf8(uid);
        p.Rows = rows;
        p.Columns = columns;
        return p;
    }

    // Declared before FDb and therefore destroyed after it: the database object is gone by the
    // time the folder and the file in it are removed.
    QTemporaryDir FDir;
    TVopaDatabase FDb;
};

// Reduces the pads to "index=uid" texts, with indexes counted from 0 and empty pads left out.
// Comparing the whole list then checks both where jingles landed and that no other pad holds one.
QStringList HeldPads(const TPadArray& pads)
{
    QStringList out;
    for (int i = 0; i < kPadCount; ++i) {
        if (pads[std::size_t(i)].HasJingle)
            out << QStringLiteral("%1=%2").arg(i).arg(pads[std::size_t(i)].Item.UID);
    }
    return out;
}

} // namespace

TEST_F(StationDb, MinimalSchemaLoadsEveryRow)
{
    OpenWith(kMinimal);
    EXPECT_TRUE(FDb.Active());
    // The path in the description uses forward slashes, unlike the media paths stored in the rows.
    EXPECT_EQ(FDb.Description(), QStringLiteral("SQLite - ") + FDir.path() + QStringLiteral("/Vopa-Audio.db"));

    const auto music = FDb.LoadMusic();
    ASSERT_EQ(music.size(), 2);
    const auto& m = music[0];
    EXPECT_EQ(m.Item.Kind, mkMusic);
    EXPECT_EQ(m.Item.UID, QStringLiteral("m1"));
    EXPECT_EQ(m.Item.Artist, QStringLiteral("Artist One"));
    EXPECT_EQ(m.Item.FileName, QStringLiteral("D:\\Music\\one.mp3"));
    // None of these columns exist in the minimal schema; each is selected as NULL, which reads as
    // 0.
    EXPECT_EQ(m.Item.DurationMs + m.Item.CueInMs + m.Item.CueOutMs + m.Item.IntroMs + m.Item.OutroMs, 0);
    EXPECT_TRUE(m.Live);
    EXPECT_FALSE(m.HasYear || m.HasScore || m.HasBpm || m.HasLastPlayed);
    EXPECT_TRUE(m.Genre.isEmpty() && m.Language.isEmpty() && m.Nationality.isEmpty() && m.Tempo.isEmpty() &&
                m.Voice.isEmpty());
    // The search key is artist and title in lower case with a tab between them.
    EXPECT_EQ(m.SearchKey, QStringLiteral("artist one\tsong one"));
    // With both path and name NULL the result is empty, not a lone backslash.
    EXPECT_EQ(music[1].Item.FileName, QString());
    EXPECT_TRUE(music[1].Live);

    const auto jingles = FDb.LoadJingles();
    ASSERT_EQ(jingles.size(), 1);
    EXPECT_EQ(jingles[0].Item.Kind, mkJingle);
    EXPECT_EQ(jingles[0].Item.Title, QStringLiteral("Hello"));
    EXPECT_EQ(jingles[0].Item.FileName, QStringLiteral("D:\\Jingles\\hello.wav"));
    EXPECT_TRUE(jingles[0].Live);
    EXPECT_FALSE(jingles[0].HasEnergy);

    const auto lookups = FDb.LoadLookups();
    EXPECT_TRUE(lookups.Genres.isEmpty() && lookups.Languages.isEmpty() && lookups.Nationalities.isEmpty() &&
                lookups.Tempos.isEmpty() && lookups.MusicVoices.isEmpty() && lookups.JingleCategories.isEmpty() &&
                lookups.JingleVoices.isEmpty());
    EXPECT_TRUE(FDb.LoadGroups().isEmpty());
    // An empty group uid means no group filter. With no palette table at all the result is an
    // empty list, not an exception.
    EXPECT_TRUE(FDb.LoadPalettes(QString()).isEmpty());
    EXPECT_TRUE(HeldPads(FDb.LoadPads(Palette("p1", 3, 5))).isEmpty());
    // Pins the whole query text. Every optional column the schema lacks becomes "NULL AS" its
    // alias, so the result set has the same columns in the same order for each schema. No lookup
    // table exists here, so nothing is joined.
    EXPECT_EQ(FDb.MusicQuery(),
              QStringLiteral("SELECT m.uid, m.artist, m.title, m.file_path, m.file_name, NULL AS version, NULL AS album, "
                             "NULL AS notes, NULL AS year_released, NULL AS score, NULL AS bpm, NULL AS duration_ms, "
                             "NULL AS cue_in_ms, NULL AS cue_out_ms, NULL AS intro_ms, NULL AS outro_ms, "
                             "NULL AS last_played_at, NULL AS live, NULL AS genre_name, NULL AS language_name, "
                             "NULL AS nationality_name, NULL AS tempo_name, NULL AS voice_name FROM music_tracks m"));
}

TEST_F(StationDb, FullMusicRowWithLookupsAndIntro1)
{
    // Row m1 fills every column, m2 is inactive, and m3 holds odd values: a negative year and
    // duration, a date that is no date, and a genre uid without a row. The genre table is created
    // as Genres and filled as genres, because SQLite ignores case in table names and the loader
    // must too. Among the genres are a blank name, a NULL name and one with a leading space.
    OpenWith(R"(
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT, version TEXT,
  album TEXT, notes TEXT, year_released INTEGER, score INTEGER, bpm REAL, duration_ms INTEGER, cue_in_ms INTEGER,
  cue_out_ms INTEGER, intro1_ms INTEGER, intro_ms INTEGER, outro_ms INTEGER, last_played_at TEXT, live INTEGER,
  active INTEGER, genre_uid TEXT, language_uid TEXT, nationality_uid TEXT, tempo_uid TEXT, music_voice_uid TEXT);
CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT);
CREATE TABLE Genres (uid TEXT, name TEXT);
CREATE TABLE languages (uid TEXT, name TEXT);
CREATE TABLE nationalities (uid TEXT, name TEXT);
CREATE TABLE tempos (uid TEXT, name TEXT);
CREATE TABLE music_voices (uid TEXT, name TEXT);
INSERT INTO genres VALUES ('g1', 'Pop'), ('g2', ' '), ('g3', 'Chanson'), ('g4', NULL), ('g5', ' Jazz');
INSERT INTO languages VALUES ('l1', 'Nederlands');
INSERT INTO nationalities VALUES ('n1', 'BE');
INSERT INTO tempos VALUES ('t1', 'Fast');
INSERT INTO music_voices VALUES ('v1', 'Female');
INSERT INTO music_tracks VALUES ('m1', 'ÉDITH', 'La Vie', 'D:\M', 'lavie', 'Live', 'Album', 'Note', 1947, 0, 0,
  180000, 500, 175000, 12000, 99999, 170000, '2024-03-05T14:30:00.250', 1, 1, 'g3', 'l1', 'n1', 't1', 'v1');
INSERT INTO music_tracks VALUES ('m2', 'B', 'Inactive', '', 'x.mp3', NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, NULL, NULL, NULL, NULL, NULL);
INSERT INTO music_tracks VALUES ('m3', 'C', 'Bpm', '', 'y.mp3', NULL, NULL, NULL, -4, 7, 121.5, -5, NULL, NULL,
  NULL, NULL, NULL, 'never', NULL, 1, 'gone', NULL, NULL, NULL, NULL);
)");
    const auto music = FDb.LoadMusic();
    ASSERT_EQ(music.size(), 2); // the inactive row is not read
    const auto& a = music[0];
    // The file name has no extension in the database and is passed on that way.
    EXPECT_EQ(a.Item.FileName, QStringLiteral("D:\\M\\lavie"));
    EXPECT_EQ(a.Item.DurationMs, 180000);
    EXPECT_EQ(a.Item.CueInMs, 500);
    EXPECT_EQ(a.Item.CueOutMs, 175000);
    EXPECT_EQ(a.Item.IntroMs, 12000); // intro1_ms, never intro_ms
    EXPECT_EQ(a.Item.OutroMs, 170000);
    EXPECT_EQ(a.Version, QStringLiteral("Live"));
    EXPECT_EQ(a.Album, QStringLiteral("Album"));
    EXPECT_EQ(a.Notes, QStringLiteral("Note"));
    EXPECT_EQ(a.Genre, QStringLiteral("Chanson"));
    EXPECT_EQ(a.Language, QStringLiteral("Nederlands"));
    EXPECT_EQ(a.Nationality, QStringLiteral("BE"));
    EXPECT_EQ(a.Tempo, QStringLiteral("Fast"));
    EXPECT_EQ(a.Voice, QStringLiteral("Female"));
    EXPECT_TRUE(a.HasYear);
    EXPECT_EQ(a.Year, 1947);
    EXPECT_TRUE(a.HasScore); // a stored 0 is a score
    EXPECT_EQ(a.Score, 0);
    EXPECT_FALSE(a.HasBpm); // bpm 0 is unknown
    EXPECT_EQ(a.Item.Bpm, 0.0);
    EXPECT_TRUE(a.HasLastPlayed);
    // The stored text carries no time zone and is taken as UTC. Its fraction of .250 seconds is
    // dropped, otherwise this comparison would fail.
    EXPECT_EQ(a.LastPlayed, QDateTime(QDate(2024, 3, 5), QTime(14, 30), Qt::UTC));
    EXPECT_TRUE(a.Live);
    // Lower-casing has to cover accented letters as well: É becomes é. SQLite's built-in lower()
    // changes ASCII letters only.
    EXPECT_EQ(a.SearchKey, QStringLiteral("édith\tla vie"));
    // The text key joins version, album and notes in lower case, again with tabs.
    EXPECT_EQ(a.TextKey, QStringLiteral("live\talbum\tnote"));

    const auto& c = music[1];
    EXPECT_FALSE(c.HasYear); // -4
    EXPECT_TRUE(c.HasScore);
    EXPECT_EQ(c.Score, 7);
    EXPECT_TRUE(c.HasBpm);
    EXPECT_EQ(c.Bpm, 121.5);
    // The tempo in beats is held twice, in the track and in its Item, and both must carry it.
    EXPECT_EQ(c.Item.Bpm, 121.5);
    EXPECT_EQ(c.Item.DurationMs, 0); // -5
    EXPECT_FALSE(c.HasLastPlayed);
    EXPECT_TRUE(c.Genre.isEmpty()); // the genre row is gone

    const auto lookups = FDb.LoadLookups();
    // The blank and NULL names are left out, so five rows give three names. The names are not
    // trimmed: " Jazz" keeps its space, and since a space sorts before any letter it comes first.
    EXPECT_EQ(lookups.Genres, (QStringList{QStringLiteral(" Jazz"), QStringLiteral("Chanson"), QStringLiteral("Pop")}));
    EXPECT_EQ(lookups.Tempos, QStringList{QStringLiteral("Fast")});
    EXPECT_TRUE(lookups.JingleVoices.isEmpty());
}

TEST_F(StationDb, LiveFlagVariants)
{
    // The live column has no declared type, so SQLite converts nothing and each value keeps the
    // type it was written with. Among these values only the number 0 and the text '0' switch a
    // track off; NULL, 'abc' and '2' leave it live.
    OpenWith(R"(
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT, live);
CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT);
INSERT INTO music_tracks VALUES ('zero', '', '', '', '', 0), ('null', '', '', '', '', NULL),
  ('abc', '', '', '', '', 'abc'), ('two', '', '', '', '', '2'), ('textzero', '', '', '', '', '0');
INSERT INTO jingles VALUES ('j', 'J', '', '');
)");
    QStringList live;
    for (const auto& t : FDb.LoadMusic())
        live << QStringLiteral("%1=%2").arg(t.Item.UID).arg(t.Live);
    EXPECT_EQ(live.join(u' '), QStringLiteral("zero=0 null=1 abc=1 two=1 textzero=0"));
    // A missing live column: every jingle is live.
    EXPECT_TRUE(FDb.LoadJingles().at(0).Live);
}

TEST_F(StationDb, BooleanColumnsReadTheWordsAndWholeReals)
{
    // A BOOLEAN column has numeric affinity: 1.0 is stored as the integer 1, but 'true' and
    // 'false' do not look like numbers and stay text, so the loader has to know the words in
    // either case. A REAL column keeps 1.0 and 0.0 as floating point, and 0.0 must still read as
    // off.
    OpenWith(R"(
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT, live BOOLEAN);
CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT, live REAL);
INSERT INTO music_tracks VALUES ('t', '', '', '', '', 'true'), ('f', '', '', '', '', 'false'),
  ('F', '', '', '', '', 'FALSE'), ('one', '', '', '', '', 1.0);
INSERT INTO jingles VALUES ('r1', 'A', '', '', 1.0), ('r0', 'B', '', '', 0.0);
)");
    QStringList live;
    for (const auto& t : FDb.LoadMusic())
        live << QStringLiteral("%1=%2").arg(t.Item.UID).arg(t.Live);
    EXPECT_EQ(live.join(u' '), QStringLiteral("t=1 f=0 F=0 one=1"));
    const auto jingles = FDb.LoadJingles();
    ASSERT_EQ(jingles.size(), 2);
    EXPECT_TRUE(jingles[0].Live);
    EXPECT_FALSE(jingles[1].Live);
}

TEST_F(StationDb, JingleVoiceColumnPreferenceAndCategories)
{
    const std::string base = R"(
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT);
CREATE TABLE jingles_voices (uid TEXT, name TEXT);
CREATE TABLE jingle_categories (uid TEXT, name TEXT, color_hex TEXT);
INSERT INTO jingles_voices VALUES ('v1', 'Anna'), ('v2', 'Bert');
INSERT INTO jingle_categories VALUES ('c1', 'Ident', '#112233');
)";
    struct Case { const char* extra; const char* voice; const char* category; const char* color; };
    // The first table has both voice columns, pointing at different voices, so the result shows
    // which one was used: jingle_voice_uid gives Anna, voice_type_uid would give Bert. The second
    // table has only voice_type_uid, which then serves as the fallback. It also lacks a category
    // column, so category and colour stay empty.
    const Case cases[] = {
        {"CREATE TABLE jingles (uid, name, file_path, file_name, jingle_voice_uid, voice_type_uid, jingle_category_uid, "
         "energy, description, notes, live, active, intro_ms, outro_ms);"
         "INSERT INTO jingles VALUES ('j1', 'Top', 'D:\\J', 'top.mp3', 'v1', 'v2', 'c1', 0, 'Desc', 'N', 0, 1, 300, 400);",
         "Anna", "Ident", "#112233"},
        {"CREATE TABLE jingles (uid, name, file_path, file_name, voice_type_uid);"
         "INSERT INTO jingles VALUES ('j1', 'Top', 'D:\\J', 'top.mp3', 'v2');",
         "Bert", "", ""},
    };
    for (const auto& c : cases) {
        // Both cases create a table named jingles, which would clash within one file.
        QFile::remove(File());
        OpenWith(base + c.extra);
        const auto jingles = FDb.LoadJingles();
        ASSERT_EQ(jingles.size(), 1);
        EXPECT_EQ(jingles[0].Voice, QString::fromUtf8(c.voice));
        EXPECT_EQ(jingles[0].Category, QString::fromUtf8(c.category));
        EXPECT_EQ(jingles[0].ColorHex, QString::fromUtf8(c.color));
        // Closed before the next round removes and rewrites the file.
        FDb.Close();
    }
    // The first case in detail.
    QFile::remove(File());
    OpenWith(base + cases[0].extra);
    const auto j = FDb.LoadJingles().at(0);
    // A stored 0 counts as a known energy, as it does for the score of a track; only NULL or a
    // missing column means unknown.
    EXPECT_TRUE(j.HasEnergy);
    EXPECT_EQ(j.Energy, 0);
    EXPECT_FALSE(j.Live);
    EXPECT_EQ(j.Item.IntroMs, 300);
    EXPECT_EQ(j.Item.OutroMs, 400);
    // For jingles the text key is built from description and notes.
    EXPECT_EQ(j.TextKey, QStringLiteral("desc\tn"));
    EXPECT_EQ(FDb.LoadLookups().JingleVoices, (QStringList{QStringLiteral("Anna"), QStringLiteral("Bert")}));
}

TEST_F(StationDb, GenreTableWithoutReferringColumn)
{
    // music_tracks has no genre_uid here, so there is nothing to join on. The lookup list reads
    // the genre table directly and still offers its names.
    OpenWith(kMinimal + "CREATE TABLE genres (uid TEXT, name TEXT); INSERT INTO genres VALUES ('g', 'Rock');");
    EXPECT_TRUE(FDb.LoadMusic().at(0).Genre.isEmpty());
    EXPECT_FALSE(FDb.MusicQuery().contains(QStringLiteral("JOIN")));
    EXPECT_EQ(FDb.LoadLookups().Genres, QStringList{QStringLiteral("Rock")});
}

TEST_F(StationDb, GroupsAndPalettes)
{
    // Groups gB and gA share sort order 2 and are inserted in reverse, so the name has to break
    // the tie. gOff has the lowest sort order and would come first if disabled groups were read.
    // The palettes vary one thing at a time: type in small letters, another type, sizes that are
    // zero, negative or NULL, disabled, and a group uid containing quotes.
    OpenWith(kPaletteBase + R"(
CREATE TABLE jinglepalette_groups (uid TEXT, name TEXT, enabled INTEGER, sort_order INTEGER);
INSERT INTO jinglepalette_groups VALUES ('gB', 'Beta', 1, 2), ('gA', 'Alpha', 1, 2), ('gOff', 'Off', 0, 0),
  ('gFirst', 'Zulu', 1, 1);
INSERT INTO jingle_palettes VALUES
  ('p1', 'Small letters', 3, 5, 1, 1, 'gA', 'vopa-15'),
  ('p2', 'Other type', 3, 5, 1, 2, 'gA', 'VOPA-24'),
  ('p3', 'Zero rows', 0, -2, 1, 3, 'gB', 'VOPA-15'),
  ('p4', 'Null sizes', NULL, NULL, 1, 4, 'gB', 'VOPA-15'),
  ('p5', 'Disabled', 3, 5, 0, 5, 'gA', 'VOPA-15'),
  ('p6', 'Injection''', 3, 5, 1, 6, 'gA'' OR ''1''=''1', 'VOPA-15');
)");
    QStringList groups;
    for (const auto& g : FDb.LoadGroups())
        groups << g.UID + u':' + g.Name;
    EXPECT_EQ(groups.join(u' '), QStringLiteral("gFirst:Zulu gA:Alpha gB:Beta"));

    QStringList all;
    for (const auto& p : FDb.LoadPalettes(QString()))
        all << QStringLiteral("%1 %2x%3 %4").arg(p.UID).arg(p.Rows).arg(p.Columns).arg(p.GroupUID);
    // p2 drops out for its type and p5 because it is disabled. The type comparison ignores case,
    // which keeps p1. Sizes below 1 or NULL are raised to 1, so p3 (0 by -2) and p4 both become
    // 1x1.
    EXPECT_EQ(all.join(u','), QStringLiteral("p1 3x5 gA,p3 1x1 gB,p4 1x1 gB,p6 3x5 gA' OR '1'='1"));
    QStringList ofA;
    for (const auto& p : FDb.LoadPalettes(QStringLiteral("gA")))
        ofA << p.UID;
    EXPECT_EQ(ofA, QStringList{QStringLiteral("p1")});
    // The group is a bound value: quotes in it are data, never SQL.
    QStringList odd;
    // Pasted into the SQL text, this value would make the condition true for every row and bring
    // in p1, p3 and p4 as well. As a bound value it equals only the group uid stored with p6.
    for (const auto& p : FDb.LoadPalettes(QStringLiteral("gA' OR '1'='1")))
        odd << p.UID;
    EXPECT_EQ(odd, QStringList{QStringLiteral("p6")});
}

TEST_F(StationDb, PalettesWithoutTypeOrGroupColumns)
{
    OpenWith(kMinimal + R"(
CREATE TABLE jingle_palettes (uid TEXT, name TEXT, rows_count INTEGER, columns_count INTEGER, enabled INTEGER,
  sort_order INTEGER);
CREATE TABLE jinglepalette_groups (uid TEXT, name TEXT, enabled INTEGER, sort_order INTEGER);
INSERT INTO jinglepalette_groups VALUES ('g', 'G', 1, 1);
INSERT INTO jingle_palettes VALUES ('p1', 'One', 3, 5, 1, 1);
)");
    // The enabled group row exists, but without a group column no palette can belong to it, so no
    // groups are offered.
    EXPECT_TRUE(FDb.LoadGroups().isEmpty()); // palettes have no group column
    // Without a group column the filter is left out: even an unknown group uid returns the
    // palette.
    const auto palettes = FDb.LoadPalettes(QStringLiteral("anything"));
    ASSERT_EQ(palettes.size(), 1);
    EXPECT_TRUE(palettes[0].GroupUID.isEmpty());
}

TEST_F(StationDb, PadPlacement)
{
    // from1 and from0 describe the same layout, counted from 1 and from 0; a row at position 0
    // marks the second kind. Each also has an item without a jingle, and from1 has position 13,
    // just outside its 12 cells. Palette six is wider than the five columns of the pad grid.
    OpenWith(kPaletteBase + R"(
INSERT INTO jingle_palette_items (palette_uid, pad_position, jingle_uid) VALUES
  ('from1', 1, 'j1'), ('from1', 5, 'j5'), ('from1', 12, 'j12'), ('from1', 13, 'j13'), ('from1', 2, ''),
  ('from0', 0, 'j1'), ('from0', 4, 'j5'), ('from0', 11, 'j12'), ('from0', 3, NULL),
  ('six', 1, 'j1'), ('six', 2, ''), ('six', 3, 'j3'), ('six', 7, 'j7'), ('six', 18, 'j18');
WITH RECURSIVE n(i) AS (SELECT 20 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
  INSERT INTO jingle_palette_items (palette_uid, pad_position, jingle_uid) SELECT 'six', i, 'j' || (i % 20 + 1) FROM n;
)");
    // The pad grid is five wide, so a narrower palette keeps its rows and columns and its indexes
    // shift. In the 4-wide palette, position 5 counted from 1 is cell 4: row 1, column 0, which is
    // pad 1 * 5 + 0 = 5. Position 12 is cell 11: row 2, column 3, which is pad 2 * 5 + 3 = 13.
    const QStringList expected4x3{QStringLiteral("0=j1"), QStringLiteral("5=j5"), QStringLiteral("13=j12")};
    EXPECT_EQ(HeldPads(FDb.LoadPads(Palette("from1", 3, 4))), expected4x3);
    EXPECT_EQ(HeldPads(FDb.LoadPads(Palette("from0", 3, 4))), expected4x3);

    // 6 x 3: packed in position order, empty jingle_uid skipped, the rest ignored.
    const QStringList packed = HeldPads(FDb.LoadPads(Palette("six", 3, 6)));
    // Positions 1, 3, 7 and 18 take pads 0 to 3, and positions 20 to 30 take pads 4 to 14.
    // Positions 31 to 40 find no pad left. When packing, a position beyond the palette's own 18
    // cells is no reason to skip an item.
    ASSERT_EQ(packed.size(), 15);
    EXPECT_EQ(packed.mid(0, 5), (QStringList{QStringLiteral("0=j1"), QStringLiteral("1=j3"), QStringLiteral("2=j7"),
                                             QStringLiteral("3=j18"), QStringLiteral("4=j1")}));
    // Position 30 holds jingle 30 % 20 + 1 = 11.
    EXPECT_EQ(packed.last(), QStringLiteral("14=j11")); // position 30
    // An empty or unknown palette uid gives a full array of empty pads, not an error.
    EXPECT_TRUE(HeldPads(FDb.LoadPads(Palette("", 3, 5))).isEmpty());
    EXPECT_TRUE(HeldPads(FDb.LoadPads(Palette("unknown", 3, 5))).isEmpty());
}

TEST_F(StationDb, PadFields)
{
    // Pad 1 has its own label, colour and icon, each with spaces around it. Pad 2 has empty texts,
    // so the fallbacks apply. Pad 3 refers to a jingle that does not exist.
    OpenWith(kPaletteBase + R"(
INSERT INTO jingle_palette_items VALUES
  ('p', 1, 'j1', '  Intro  ', ' #00FF00 ', ' speaker '),
  ('p', 2, 'j2', '', '', '0x266B'),
  ('p', 3, 'gone', 'Label', NULL, NULL);
)");
    const auto pads = FDb.LoadPads(Palette("p", 3, 5));
    const auto& a = pads[0];
    EXPECT_TRUE(a.HasJingle);
    EXPECT_EQ(a.Item.Kind, mkJingle);
    EXPECT_EQ(a.Item.UID, QStringLiteral("j1"));
    EXPECT_EQ(a.Item.Title, QStringLiteral("Jingle 1"));
    EXPECT_EQ(a.Item.FileName, QStringLiteral("D:\\J\\j1.wav"));
    EXPECT_EQ(a.Item.DurationMs, 1000);
    EXPECT_EQ(a.Item.CueInMs, 10);
    EXPECT_EQ(a.Item.CueOutMs, 900);
    EXPECT_EQ(a.Caption, QStringLiteral("Intro"));
    EXPECT_EQ(a.ColorHex, QStringLiteral("#00FF00"));
    // The name "speaker" is trimmed and turned into its symbol. That character lies above U+FFFF
    // and takes two UTF-16 units, which is why it is built with fromUcs4 and not from a single
    // QChar.
    EXPECT_EQ(a.IconSymbol, QString::fromUcs4(U"\U0001F50A"));
    // An empty label falls back to the name of the jingle.
    EXPECT_EQ(pads[1].Caption, QStringLiteral("Jingle 2"));
    EXPECT_EQ(pads[1].ColorHex, QStringLiteral("#FF8800")); // the category's colour, trimmed
    // An icon can also be given as a hexadecimal code point in text form.
    EXPECT_EQ(pads[1].IconSymbol, QString(QChar(0x266B)));
    // A pad whose jingle is gone still holds its uid, without title or file.
    EXPECT_TRUE(pads[2].HasJingle);
    EXPECT_EQ(pads[2].Item.UID, QStringLiteral("gone"));
    EXPECT_TRUE(pads[2].Item.Title.isEmpty());
    EXPECT_TRUE(pads[2].Item.FileName.isEmpty());
    EXPECT_EQ(pads[2].Caption, QStringLiteral("Label"));
    EXPECT_FALSE(pads[3].HasJingle);
}

TEST_F(StationDb, OpenMessages)
{
    struct Case { const char* type; const char* folder; const char* expected; };
    // The type is judged before the folder: the first two cases name a folder that does not exist,
    // yet the message is about the type. Type names are matched without regard to case. A folder
    // of spaces counts as not set, while a real folder name appears in the message exactly as
    // given, trailing space included.
    const Case cases[] = {
        {"MySQL", "/nonexistent", "Er is nog geen databankserver ingesteld (host, poort en databank)."},
        {"Oracle", "/nonexistent", "Onbekend databanktype \"Oracle\"; kies SQLite, MySQL, MariaDB of PostgreSQL."},
        {"sqlite", "   ", "Er is nog geen databankmap ingesteld."},
        {"SQLite", "", "Er is nog geen databankmap ingesteld."},
        {"SQLite", "/nonexistent/folder ", "Vopa-Audio.db niet gevonden in /nonexistent/folder "},
    };
    for (const auto& c : cases) {
        TDatabaseSettings s;
        s.Type = QString::fromUtf8(c.type);
        s.Folder = QString::fromUtf8(c.folder);
        // Starts with old text to show that a failing Open replaces the message and does not
        // append to it.
        QString error = QStringLiteral("stale");
        EXPECT_FALSE(FDb.Open(s, error));
        EXPECT_EQ(error, QString::fromUtf8(c.expected));
        EXPECT_FALSE(FDb.Active());
        EXPECT_TRUE(FDb.Description().isEmpty());
        QString error2;
        // TestConnection needs no database object and must give the same message as Open for the
        // same settings.
        EXPECT_FALSE(TVopaDatabase::TestConnection(s, error2));
        EXPECT_EQ(error2, error);
    }
    // The messages follow the interface language.
    const char* const notFound[] = {" niet gevonden in ", " introuvable dans ", " not found in ", " nicht gefunden in "};
    // The array index is the language number: 0 Dutch, 1 French, 2 English, 3 German.
    for (int lang = 0; lang < 4; ++lang) {
        SetCurrentLanguage(lang);
        TDatabaseSettings s;
        s.Folder = QStringLiteral("/nonexistent");
        QString error;
        EXPECT_FALSE(FDb.Open(s, error));
        EXPECT_EQ(error, QStringLiteral("Vopa-Audio.db") + QString::fromUtf8(notFound[lang]) + QStringLiteral("/nonexistent"));
    }
    SetCurrentLanguage(2);
    TDatabaseSettings mysqlEn;
    mysqlEn.Type = QStringLiteral("PostgreSQL");
    QString errorEn;
    EXPECT_FALSE(FDb.Open(mysqlEn, errorEn));
    EXPECT_EQ(errorEn, QStringLiteral("No database server has been configured yet (host, port and database)."));
    // The language is global to the process. Without this reset, later tests that expect Dutch
    // messages, such as BadFilesGiveMessages, would fail.
    SetCurrentLanguage(0);

    // A server type never touches the folder, even when a database lies there.
    WriteDb(File(), kMinimal);
    TDatabaseSettings mysql = Settings();
    mysql.Type = QStringLiteral("MySQL");
    QString error;
    EXPECT_FALSE(FDb.Open(mysql, error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Er is nog geen databankserver"))) << error.toStdString();

    // The settings object of the program opens the same way.
    TSettings settings(FDir.filePath(QStringLiteral("settings.ini")));
    settings.Database.Folder = FDir.path();
    EXPECT_EQ(TVopaDatabase::DatabaseFile(settings.Database), File());
    EXPECT_TRUE(FDb.Open(settings.Database, error)) << error.toStdString();
    // Runs while FDb still has the same file open; a test connection must not get in its way.
    EXPECT_TRUE(TVopaDatabase::TestConnection(settings.Database, error));
}

TEST_F(StationDb, BadFilesGiveMessages)
{
    struct Case { const char* name; std::string sql; QByteArray bytes; const char* contains; };
    // A case with SQL is written as a real database, one without it as raw bytes. The view has all
    // the right columns but does not count as a table. A file of zero bytes is a valid empty
    // database to SQLite, so it fails on the missing tables and not on the file format.
    const Case cases[] = {
        {"jingles is a view",
         "CREATE TABLE music_tracks (uid, artist, title, file_path, file_name); CREATE TABLE j0 (uid, name, file_path, "
         "file_name); CREATE VIEW jingles AS SELECT * FROM j0;",
         {}, ": tabellen music_tracks / jingles ontbreken."},
        {"empty database", "CREATE TABLE other (x);", {}, ": tabellen music_tracks / jingles ontbreken."},
        {"not a database", "", QByteArray(4096, 'x'), "file is not a database"},
        {"empty file", "", QByteArray(), ": tabellen music_tracks / jingles ontbreken."},
    };
    for (const auto& c : cases) {
        QFile::remove(File());
        if (!c.sql.empty()) {
            WriteDb(File(), c.sql);
        } else {
            // The file object goes out of scope at the end of this branch, which flushes and
            // closes it before Open reads the file.
            QFile f(File());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        QString error;
        EXPECT_FALSE(FDb.Open(Settings(), error)) << c.name;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.contains))) << c.name << ": " << error.toStdString();
        EXPECT_FALSE(FDb.Active());
        EXPECT_TRUE(FDb.Description().isEmpty());
        // The loaders give empty results while closed.
        EXPECT_TRUE(FDb.LoadMusic().isEmpty());
        EXPECT_TRUE(HeldPads(FDb.LoadPads(Palette("p", 3, 5))).isEmpty());
    }
}

TEST_F(StationDb, WrongTypesAndNullsNeverCrash)
{
    // The columns have no declared type, so SQLite stores each value exactly as given and the
    // loaders have to convert text, blobs, reals and oversized integers themselves.
    OpenWith(R"(
CREATE TABLE music_tracks (uid, artist, title, file_path, file_name, duration_ms, year_released, score, bpm,
  last_played_at, live);
CREATE TABLE jingles (uid, name, file_path, file_name, energy, duration_ms, live);
INSERT INTO music_tracks VALUES ('a', 'x', 'y', 'p', 'f', 'abc', 'nineteen', 'high', 'fast', 12345, X'00FF');
INSERT INTO music_tracks VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
INSERT INTO music_tracks VALUES (42, 3.5, X'41', 7, 8, 1e300, 99999999999, -99999999999, -1, X'00', 'abc');
INSERT INTO jingles VALUES (NULL, NULL, NULL, NULL, 'loud', 'long', 'yes');
)");
    const auto music = FDb.LoadMusic();
    ASSERT_EQ(music.size(), 3);
    EXPECT_EQ(music[0].Item.DurationMs, 0);
    EXPECT_FALSE(music[0].HasYear);
    // Score and year treat unreadable text differently. Any score that is not NULL counts as
    // present, so 'high' reads as 0; a year must be above 0, so 'nineteen' also reads as 0 but
    // counts as unknown.
    EXPECT_TRUE(music[0].HasScore);
    EXPECT_EQ(music[0].Score, 0);
    EXPECT_FALSE(music[0].HasBpm);
    EXPECT_TRUE(music[0].Live);
    EXPECT_TRUE(music[1].Item.UID.isEmpty());
    EXPECT_EQ(music[2].Item.UID, QStringLiteral("42"));
    EXPECT_EQ(music[2].Item.FileName, QStringLiteral("7\\8"));
    // 99999999999 does not fit in 32 bits and is clamped to 2147483647; a plain cast would wrap to
    // an unrelated year.
    EXPECT_EQ(music[2].Year, std::numeric_limits<std::int32_t>::max());
    // 1e300 is saturated by SQLite to the largest integer; it is clamped before anything adds to it.
    EXPECT_EQ(music[2].Item.DurationMs, kMaxMediaMs);
    EXPECT_EQ(DurationText(music[2].Item.DurationMs), QStringLiteral("6000:00"));
    const auto jingles = FDb.LoadJingles();
    ASSERT_EQ(jingles.size(), 1);
    EXPECT_TRUE(jingles[0].HasEnergy);
    EXPECT_EQ(jingles[0].Energy, 0);
    EXPECT_TRUE(jingles[0].Live);
}

TEST_F(StationDb, MissingRequiredColumnRaisesTheEngineMessage)
{
    // Open only requires the two tables, so it succeeds here. The missing column first shows when
    // a load runs its query: unlike the optional columns, file_name is never replaced by NULL.
    OpenWith("CREATE TABLE music_tracks (uid, artist, title, file_path); CREATE TABLE jingles (uid, name, file_path, "
             "file_name);");
    try {
        FDb.LoadMusic();
        FAIL() << "no error";
    } catch (const ESqliteError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("file_name"))) << e.Message().toStdString();
    }
    EXPECT_TRUE(FDb.Active()); // a failing load leaves the database open
    EXPECT_EQ(FDb.LoadJingles().size(), 0);
}

TEST_F(StationDb, ProbesIgnoreCaseAndCountNoViews)
{
    // The view offers both columns a lookup needs. It must still be ignored, both by TableExists
    // and by LoadLookups further down.
    OpenWith(kMinimal + "CREATE VIEW genres AS SELECT 'x' AS uid, 'y' AS name;");
    EXPECT_TRUE(FDb.TableExists(QStringLiteral("MUSIC_tracks")));
    EXPECT_FALSE(FDb.TableExists(QStringLiteral("genres")));
    EXPECT_FALSE(FDb.TableExists(QStringLiteral("sqlite_master")));
    EXPECT_TRUE(FDb.ColumnExists(QStringLiteral("music_tracks"), QStringLiteral("FILE_NAME")));
    EXPECT_FALSE(FDb.ColumnExists(QStringLiteral("nothing"), QStringLiteral("uid")));
    EXPECT_EQ(FDb.ColumnOrNull(QStringLiteral("music_tracks"), QStringLiteral("m"), QStringLiteral("artist"),
                               QStringLiteral("a")),
              QStringLiteral("m.artist AS a"));
    // The alias may differ from the column. A missing column still appears under its alias, so
    // code reading the result finds intro_ms in either case.
    EXPECT_EQ(FDb.ColumnOrNull(QStringLiteral("music_tracks"), QStringLiteral("m"), QStringLiteral("intro1_ms"),
                               QStringLiteral("intro_ms")),
              QStringLiteral("NULL AS intro_ms"));
    EXPECT_TRUE(FDb.LoadLookups().Genres.isEmpty());
    // A table name cannot be a bound value in SQL, so text that is no plain table name has to end
    // in an exception.
    EXPECT_THROW(FDb.LoadNames(QStringLiteral("genres; DROP TABLE jingles")), ESqliteError);
}

TEST_F(StationDb, FullLoadNeverWritesTheFile)
{
    // Written without OpenWith, because the state of the file must be recorded before FDb opens it
    // for the first time.
    WriteDb(File(), kPaletteBase + R"(
CREATE TABLE jinglepalette_groups (uid TEXT, name TEXT, enabled INTEGER, sort_order INTEGER);
INSERT INTO jinglepalette_groups VALUES ('g', 'G', 1, 1);
INSERT INTO jingle_palettes VALUES ('p', 'P', 3, 5, 1, 1, 'g', 'VOPA-15');
INSERT INTO jingle_palette_items VALUES ('p', 1, 'j1', 'A', '', 'speaker');
INSERT INTO music_tracks VALUES ('m', 'a', 't', 'p', 'f');
)");
    // An old modification time makes any write visible.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile f(File());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // Uses EXPECT because ASSERT contains a plain return, which does not compile in a lambda that
    // returns a value.
    auto digest = [&] {
        QFile f(File());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    };
    const QByteArray before = digest();
    const QDateTime mtimeBefore = QFileInfo(File()).lastModified();
    // The list of names would reveal a journal or other side file that SQLite leaves next to the
    // database.
    const QStringList filesBefore = QDir(FDir.path()).entryList(QDir::Files);
    {
        QString error;
        ASSERT_TRUE(FDb.Open(Settings(), error)) << error.toStdString();
        EXPECT_EQ(FDb.LoadMusic().size(), 1);
        EXPECT_EQ(FDb.LoadJingles().size(), 20);
        FDb.LoadLookups();
        const auto groups = FDb.LoadGroups();
        ASSERT_EQ(groups.size(), 1);
        const auto palettes = FDb.LoadPalettes(groups[0].UID);
        ASSERT_EQ(palettes.size(), 1);
        // The item is stored at position 1, which is pad 0.
        EXPECT_TRUE(FDb.LoadPads(palettes[0])[0].HasJingle);
        // Closed before the comparison, so anything written while closing would be noticed too.
        FDb.Close();
    }
    EXPECT_EQ(digest(), before);
    EXPECT_EQ(QFileInfo(File()).lastModified(), mtimeBefore);
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files), filesBefore); // no journal left behind
}

TEST_F(StationDb, ReadOnlyConnectionRefusesWrites)
{
    OpenWith(kMinimal);
    TSqliteConnection c;
    ConfigureSqliteConnection(c, File(), QStringLiteral("ReadOnly"), false);
    // Opening succeeds; the refusal comes only when a statement tries to change the data.
    c.Open();
    EXPECT_THROW(c.Execute(QStringLiteral("DELETE FROM jingles")), ESqliteError);
}

// Another connection holds an exclusive lock: Open waits for it (busy time-out) and then succeeds;
// held beyond the 15 s, Open fails with the engine's message.
TEST_F(StationDb, LockedFileWaitsThenReports)
{
    WriteDb(File(), kMinimal);
    // Runs in a thread of its own with its own SQLite connection, since the main thread is blocked
    // inside Open meanwhile. An exclusive transaction keeps readers out as well, unless the
    // database is in WAL mode.
    auto holdLock = [&](int ms, std::atomic<bool>& locked) {
        sqlite3* db = nullptr;
        sqlite3_open(File().toUtf8().constData(), &db);
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        // Set only after BEGIN EXCLUSIVE has returned. Waiting for this flag keeps Open from
        // getting in before the lock.
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    };
    {
        std::atomic<bool> locked{false};
        std::thread holder(holdLock, 2000, std::ref(locked));
        while (!locked)
            std::this_thread::yield();
        QString error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(FDb.Open(Settings(), error)) << error.toStdString();
        // The clock starts a little after the lock was taken, so the wait can be slightly under
        // the full 2000 ms; 1500 leaves room for that and still proves that Open waited.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
        // Joined before the scope ends: destroying a thread that is still joinable terminates the
        // program, and the thread refers to the local flag.
        holder.join();
        EXPECT_EQ(FDb.LoadMusic().size(), 2);
        FDb.Close();
    }
    {
        std::atomic<bool> locked{false};
        // 16.5 seconds is 1.5 more than the busy time-out, so Open gives up while the lock is
        // still held. With the first part this test takes at least 18.5 seconds.
        std::thread holder(holdLock, 16500, std::ref(locked));
        while (!locked)
            std::this_thread::yield();
        QString error;
        EXPECT_FALSE(FDb.Open(Settings(), error));
        // The engine's own text is passed on unchanged, without translation to the interface
        // language.
        EXPECT_EQ(error, QStringLiteral("database is locked"));
        holder.join();
    }
}
