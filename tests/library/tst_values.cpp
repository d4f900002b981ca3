// Value readers, stored path rules, path mapping and the media records.
#include "library/uMediaPaths.h"
#include "library/uMediaRecords.h"
#include "library/uVopaSqlite.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace vopa;

namespace {

// One in-memory row: "SELECT <expr> AS v" against a table with declared column types.
class ValueRow
{
public:
    // The literal goes into the SQL unchanged, so text values must bring their own quotes, as in
    // 'abc'.
    ValueRow(const char* declType, const QString& literal)
    {
        FDb.Params().Set(QStringLiteral("DriverID"), QStringLiteral("SQLite"));
        FDb.Params().Set(QStringLiteral("Database"), QStringLiteral(":memory:"));
        FDb.Params().Set(QStringLiteral("OpenMode"), QStringLiteral("CreateUTF8"));
        FDb.Open();
        // The declared type sets SQLite's column affinity, and so how the literal is stored: '250'
        // stays text in a TEXT column, and 1.0 stays a REAL in a column without a type.
        FDb.Execute(QStringLiteral("CREATE TABLE t (v %1)").arg(QLatin1String(declType)));
        FDb.Execute(QStringLiteral("INSERT INTO t VALUES (%1)").arg(literal));
        // The value is selected twice, so name lookups can be tried on the plain column and on an
        // alias with a capital.
        FStmt = FDb.Prepare(QStringLiteral("SELECT v, v AS Other FROM t"));
        // The statement has to stand on its row before Field or Row is used.
        EXPECT_TRUE(FStmt.Step());
    }
    TSqlField Field() const { return FStmt.Field(0); }
    const TSqliteStatement& Row() const { return FStmt; }

private:
    // The connection is declared first, so the statement prepared on it is destroyed before it.
    TSqliteConnection FDb;
    TSqliteStatement FStmt;
};

// Uses UTC, so the time zone and daylight saving of the test machine cannot shift an expected
// value.
QDateTime Dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

} // namespace

TEST(MediaRecords, DisplayTextAndSearchKeys)
{
    TMediaItem item;
    item.Title = QStringLiteral("Title");
    // Without an artist the title stands alone, with no dash in front.
    EXPECT_EQ(item.DisplayText(), QStringLiteral("Title"));
    item.Artist = QStringLiteral("Artist");
    EXPECT_EQ(item.DisplayText(), QStringLiteral("Artist - Title"));

    TMusicTrack t;
    t.Item.Artist = QStringLiteral("ÉDITH PIAF");
    t.Item.Title = QStringLiteral("Ÿes Ölé");
    t.Version = QStringLiteral("Live");
    t.Notes = QStringLiteral("NOTES");
    // Lower-casing must reach accented capitals too: É becomes é and Ÿ becomes ÿ.
    BuildSearchKeys(t);
    EXPECT_EQ(t.SearchKey, QStringLiteral("édith piaf\tÿes ölé"));
    // The field between version and notes is empty here but keeps its TAB, hence two in a row.
    EXPECT_EQ(t.TextKey, QStringLiteral("live\t\tnotes"));
    // A word spanning two fields never matches: the TAB sits between them.
    EXPECT_FALSE(t.SearchKey.contains(QStringLiteral("piaf ÿes")));

    TJingleRec j;
    j.Item.Title = QStringLiteral("ÉÉN Jingle");
    j.Description = QStringLiteral("D");
    j.Notes = QStringLiteral("N");
    BuildSearchKeys(j);
    // The jingle's search key is the title alone; description and notes go to the text key.
    EXPECT_EQ(j.SearchKey, QStringLiteral("één jingle"));
    EXPECT_EQ(j.TextKey, QStringLiteral("d\tn"));
}

TEST(Values, Milliseconds)
{
    struct Case { const char* decl; const char* literal; std::int64_t expected; };
    // Negative, NULL and non-numeric values give 0, and a fraction is cut off, so 1500.7 gives
    // 1500. The value 360000000, which is 100 hours, must come back as the limit itself.
    const Case cases[] = {
        {"INTEGER", "-5", 0},       {"INTEGER", "NULL", 0},      {"INTEGER", "1234", 1234},
        {"INTEGER", "360000000", kMaxMediaMs}, {"TEXT", "'abc'", 0}, {"TEXT", "'250'", 250},
        {"REAL", "1500.7", 1500},
        // Beyond any real length: clamped, so later sums and byte positions cannot overflow.
        {"INTEGER", "9000000000", kMaxMediaMs}, {"REAL", "1e300", kMaxMediaMs},
        {"INTEGER", "9223372036854775807", kMaxMediaMs}, {"REAL", "-1e300", 0},
    };
    for (const auto& c : cases) {
        // A new database for each case, because the column type is fixed when the table is
        // created.
        ValueRow row(c.decl, QLatin1String(c.literal));
        EXPECT_EQ(FieldMilliseconds(row.Field()), c.expected) << c.decl << " " << c.literal;
    }
}

TEST(Values, TextByNameIgnoresCaseAndMissingColumns)
{
    ValueRow row("TEXT", QStringLiteral("'hello'"));
    EXPECT_EQ(FieldText(row.Row(), QStringLiteral("V")), QStringLiteral("hello"));
    EXPECT_EQ(FieldText(row.Row(), QStringLiteral("other")), QStringLiteral("hello"));
    // An unknown column gives empty text instead of an error, and so does a NULL value below.
    // QString's == treats null and empty strings as equal, so these checks do not tell the two
    // apart.
    EXPECT_EQ(FieldText(row.Row(), QStringLiteral("missing")), QString());
    ValueRow null("TEXT", QStringLiteral("NULL"));
    EXPECT_EQ(FieldText(null.Row(), QStringLiteral("v")), QString());
}

TEST(Values, Flags)
{
    struct Case { const char* decl; const char* literal; bool def; bool expected; };
    // The default is returned for NULL, for text that is no number and for a fraction such as 1.5;
    // a non-zero whole number is true, even -3. In the rows with a usable value the default is the
    // opposite of the expected result, so a reader that just returned the default would fail.
    const Case cases[] = {
        {"TEXT", "'2'", false, true},    {"TEXT", "'abc'", true, true},   {"TEXT", "'abc'", false, false},
        {"INTEGER", "0", true, false},   {"INTEGER", "1", false, true},   {"INTEGER", "NULL", true, true},
        {"INTEGER", "NULL", false, false}, {"BOOLEAN", "0", true, false}, {"BOOLEAN", "1", false, true},
        {"TEXT", "'-3'", false, true},   {"TEXT", "''", true, true},      {"REAL", "1.5", false, false},
        // A boolean column may hold the words; elsewhere they are no number.
        {"BOOLEAN", "'true'", false, true}, {"BOOLEAN", "'FALSE'", true, false}, {"BOOL", "'True'", false, true},
        {"BOOLEAN", "'yes'", true, true},   {"TEXT", "'true'", false, false},
        // Whole REAL values are integers.
        {"REAL", "1.0", false, true},       {"REAL", "0.0", true, false},     {"", "1.0", false, true},
    };
    for (const auto& c : cases) {
        ValueRow row(c.decl, QLatin1String(c.literal));
        EXPECT_EQ(FieldFlag(row.Field(), c.def), c.expected) << c.decl << " " << c.literal << " " << c.def;
    }
    ValueRow row("INTEGER", QStringLiteral("0"));
    // The overload that takes a name also falls back to the default when the column does not
    // exist, and finds "v" under "V".
    EXPECT_TRUE(FieldFlag(row.Row(), QStringLiteral("missing"), true));
    EXPECT_FALSE(FieldFlag(row.Row(), QStringLiteral("V"), true));
}

TEST(Values, DateTimes)
{
    struct Case { const char* decl; const char* literal; bool expected; QDateTime value; };
    // Preset in the output before each read. Rows that expect it back show that a refused value
    // leaves the output alone, whereas the two typed dates of 1899 and 1850 return false and still
    // write the date they read.
    const QDateTime untouched = Dt(2000, 1, 1);
    // In a TEXT column both a space and a capital T may separate date and time, and the fraction
    // is dropped, not rounded: 14:30:00.999999 gives 14:30:00. A zone suffix, a lower-case t and a
    // day that does not exist are refused.
    const Case cases[] = {
        {"TEXT", "'2024-03-05 14:30:00.999999'", true, Dt(2024, 3, 5, 14, 30, 0)},
        {"TEXT", "'2024-03-05T14:30:00.250'", true, Dt(2024, 3, 5, 14, 30, 0)},
        {"TEXT", "'2024-03-05 14:30:00'", true, Dt(2024, 3, 5, 14, 30, 0)},
        {"TEXT", "'2024-03-05'", true, Dt(2024, 3, 5)},
        {"TEXT", "'2024-03-05T14:30:00Z'", false, untouched},
        {"TEXT", "'2024-03-05t14:30:00'", false, untouched},
        {"TEXT", "'   '", false, untouched},
        {"TEXT", "'yesterday'", false, untouched},
        {"TEXT", "NULL", false, untouched},
        {"TEXT", "'2024-02-30'", false, untouched},
        // Declared as a date-time: the typed read; the result is false on or before 30 Dec 1899.
        {"DATETIME", "'2024-03-05 14:30:00'", true, Dt(2024, 3, 5, 14, 30, 0)},
        {"DATETIME", "'1899-12-30 00:00:00'", false, Dt(1899, 12, 30)},
        {"TIMESTAMP", "'1850-06-01'", false, Dt(1850, 6, 1)},
        {"DATETIME", "2460375.1041666665", true, Dt(2024, 3, 5, 14, 30, 0)}, // Julian day number
        {"DATETIME", "1709649000", true, Dt(2024, 3, 5, 14, 30, 0)},       // Unix seconds
        {"DATE", "'2024-03-05T14:30:00Z'", false, untouched},
    };
    for (const auto& c : cases) {
        ValueRow row(c.decl, QLatin1String(c.literal));
        QDateTime out = untouched;
        EXPECT_EQ(FieldDateTime(row.Field(), out), c.expected) << c.decl << " " << c.literal;
        // One millisecond of slack, because a Julian day held as a double is not exact. Day
        // 2460375 starts at noon on 5 March, and 0.1041666665 of a day adds about two and a half
        // hours, giving 14:30 give or take some microseconds.
        EXPECT_LE(std::abs(out.msecsTo(c.value)), 1) << c.decl << " " << c.literal << " " << out.toString().toStdString();
    }
    QDateTime out = untouched;
    // A default-constructed field, tied to no statement, is refused and leaves the output as it
    // was.
    EXPECT_FALSE(FieldDateTime(TSqlField(), out));
    EXPECT_EQ(out, untouched);
}

TEST(Values, JoinMediaPath)
{
    struct Case { const char* folder; const char* name; const char* expected; };
    // Both parts are trimmed, and a backslash is added unless the folder already ends in one. A
    // name with a drive letter or a leading double backslash replaces the folder, while a single
    // leading backslash does not, so that case keeps two in the middle. A blank name gives the
    // folder alone. A folder with forward slashes is joined with a backslash too; MapMediaPath
    // turns it later.
    const Case cases[] = {
        {"  D:\\Music  ", "a.mp3", "D:\\Music\\a.mp3"},
        {"D:\\Music\\", "a.mp3", "D:\\Music\\a.mp3"},
        {"D:\\Music", "E:\\b.mp3", "E:\\b.mp3"},
        {"D:\\Music", "\\\\server\\share\\c.mp3", "\\\\server\\share\\c.mp3"},
        {" D:\\Music ", "  ", "D:\\Music"},
        {"", "a.mp3", "a.mp3"},
        {"D:\\Music", "\\sub\\a.mp3", "D:\\Music\\\\sub\\a.mp3"},
        {"/srv/music", "a.mp3", "/srv/music\\a.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JoinMediaPath(QString::fromUtf8(c.folder), QString::fromUtf8(c.name)), QString::fromUtf8(c.expected))
            << c.folder << " + " << c.name;
        // The UTF-8 variant must give the same result as the QString one for each case.
        EXPECT_EQ(JoinMediaPathUtf8(c.folder, c.name), QString::fromUtf8(c.expected)) << c.folder << " + " << c.name;
    }
    // Trimming covers tabs and line ends as well as spaces, and the accented letters next to them
    // must survive it.
    EXPECT_EQ(JoinMediaPathUtf8("\tD:\\Müziek ", " é.mp3\r\n"), QStringLiteral("D:\\Müziek\\é.mp3"));
    EXPECT_EQ(JoinMediaPathUtf8({}, {}), QString());
}

TEST(Values, ResolveMediaFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The files are created empty, so a match here can rest on name and type but not on content.
    auto touch = [&](const QString& name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    // The wav is created before the mp3, yet the mp3 must win: the order of preference decides,
    // not the order of creation.
    touch(QStringLiteral("Song.wav"));
    touch(QStringLiteral("Song.mp3"));
    touch(QStringLiteral("Other.txt"));
    // This pair checks two things at once: "MIXED" matches without regard to case, with flac
    // preferred over ogg, and the result carries the spelling found on disk.
    touch(QStringLiteral("Mixed.FLAC"));
    touch(QStringLiteral("mixed.ogg"));
    touch(QStringLiteral(".hidden.wav"));
    // A folder whose name looks like a media file must not be taken for one.
    QDir(dir.path()).mkdir(QStringLiteral("Dir.mp3"));
    const QString base = dir.path() + QLatin1Char('/');
    EXPECT_EQ(ResolveMediaFile(base + QStringLiteral("Song")), base + QStringLiteral("Song.mp3"));
    // Without a match the path comes back unchanged, as it does for a folder that does not exist.
    EXPECT_EQ(ResolveMediaFile(base + QStringLiteral("Other")), base + QStringLiteral("Other"));
    EXPECT_EQ(ResolveMediaFile(base + QStringLiteral("MIXED")), base + QStringLiteral("Mixed.FLAC"));
    EXPECT_EQ(ResolveMediaFile(base + QStringLiteral(".hidden")), base + QStringLiteral(".hidden")); // has a "."
    EXPECT_EQ(ResolveMediaFile(base + QStringLiteral("Dir")), base + QStringLiteral("Dir"));
    EXPECT_EQ(ResolveMediaFile(base + QStringLiteral("Song.Live")), base + QStringLiteral("Song.Live"));
    EXPECT_EQ(ResolveMediaFile(QString()), QString());
    EXPECT_EQ(ResolveMediaFile(base + QStringLiteral("nowhere/Song")), base + QStringLiteral("nowhere/Song"));
    EXPECT_EQ(ResolveMediaFile(QStringLiteral("D:\\Music\\Song")), QStringLiteral("D:\\Music\\Song"));
    // Pins the length of the preference list; adding or removing an extension means changing this
    // number too.
    EXPECT_EQ(MediaExtensionPreference().size(), 14);
}

TEST(Values, DecodeIconSymbol)
{
    struct Case { const char* text; QString expected; };
    // Names and code prefixes are matched without regard to case, after trimming. A code must be a
    // real character: U+D800 is a lone surrogate and U+110000 lies past the last code point, so
    // both stay text. So do a prefix without digits, a signed number and nine digits, even though
    // 000000041 would be a small value. Other text comes back trimmed.
    const Case cases[] = {
        {"  Speaker ", QString::fromUcs4(U"\U0001F50A")},
        {"LUIDSPREKER", QString::fromUcs4(U"\U0001F50A")},
        {"0x266B", QString(QChar(0x266B))},
        {"u+266b", QString(QChar(0x266B))},
        {"U+1F3B5", QString::fromUcs4(U"\U0001F3B5")},
        {"U+D800", QStringLiteral("U+D800")},
        {"U+110000", QStringLiteral("U+110000")},
        {"U+", QStringLiteral("U+")},
        {"U+000000041", QStringLiteral("U+000000041")},
        {"U+-41", QStringLiteral("U+-41")},
        {" ★ ", QStringLiteral("★")},
        {"Applaus", QStringLiteral("Applaus")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeIconSymbol(QString::fromUtf8(c.text)), c.expected) << c.text;
    // U+1F50A lies above U+FFFF and is stored as D83D DD0A, so code that expects one QChar per
    // icon would cut it in half.
    EXPECT_EQ(DecodeIconSymbol(QStringLiteral("speaker")).size(), 2); // a surrogate pair
}

TEST(Values, MapMediaPath)
{
    // The general "D:\" stands before the narrower "d:\Music", so taking the first match would
    // fail the second case. The targets come with and without a final slash, and both must join
    // with exactly one.
    const QList<TPathMapping> maps{
        {QStringLiteral("D:\\"), QStringLiteral("/mnt/d/")},
        {QStringLiteral("d:\\Music"), QStringLiteral("/srv/music")},
        {QStringLiteral("\\\\server\\share"), QStringLiteral("/mnt/share/")},
    };
    struct Case { const char* path; const char* expected; };
    const Case cases[] = {
        {"D:\\Jingles\\a.mp3", "/mnt/d/Jingles/a.mp3"},
        {"d:\\MUSIC\\x\\b.flac", "/srv/music/x/b.flac"},       // the longest prefix wins
        {"D:\\Musicals\\c.mp3", "/mnt/d/Musicals/c.mp3"},      // a prefix ends at a separator
        {"\\\\SERVER\\share\\j\\d.wav", "/mnt/share/j/d.wav"},
        {"E:\\other\\e.mp3", "E:\\other\\e.mp3"},              // no mapping: stays as it is
        {"\\\\nas\\x\\f.mp3", "\\\\nas\\x\\f.mp3"},
        {"/home/demo/music\\g.mp3", "/home/demo/music/g.mp3"}, // a local path joined with "\"
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapMediaPath(QString::fromUtf8(c.path), maps), QString::fromUtf8(c.expected)) << c.path;
    // With no mappings a Windows path keeps its backslashes.
    EXPECT_EQ(MapMediaPath(QStringLiteral("D:\\a.mp3"), QList<TPathMapping>{}), QStringLiteral("D:\\a.mp3"));

    // Mapped and completed: a Windows name without extension finds its file here.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.filePath(QStringLiteral("Song.flac")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QList<TPathMapping> local{{QStringLiteral("X:\\Muziek"), dir.path()}};
    // The prefix matches despite its case and gives the folder plus "/Song"; the search for an
    // extension then finds Song.flac.
    EXPECT_EQ(LocalMediaFile(QStringLiteral("x:\\muziek\\Song"), local), dir.path() + QStringLiteral("/Song.flac"));
    // JoinMediaPath puts a backslash before "Song". It has to become a slash before the folder is
    // searched, even with an empty mapping list.
    EXPECT_EQ(LocalMediaFile(JoinMediaPath(dir.path(), QStringLiteral("Song")), {}), dir.path() + QStringLiteral("/Song.flac"));
}

TEST(Values, ConnectionParameterSets)
{
    TSqliteConnection c;
    // Configuring just fills in parameters, so the path need not exist, and the connection is
    // still closed afterwards.
    ConfigureSqliteConnection(c, QStringLiteral("/x/Vopa-Audio.db"), QStringLiteral("ReadOnly"), false);
    EXPECT_EQ(c.Params().Value(QStringLiteral("DriverID")), QStringLiteral("SQLite"));
    EXPECT_EQ(c.Params().Value(QStringLiteral("OpenMode")), QStringLiteral("ReadOnly"));
    EXPECT_EQ(c.Params().Value(QStringLiteral("BusyTimeout")), QStringLiteral("15000"));
    EXPECT_EQ(c.Params().Value(QStringLiteral("SharedCache")), QStringLiteral("False"));
    EXPECT_EQ(c.Params().Value(QStringLiteral("JournalMode")), QStringLiteral("Delete"));
    EXPECT_FALSE(c.IsOpen());

    TSqliteConnection s;
    ConfigureServerConnection(s, QStringLiteral("postgresql"), QStringLiteral("db.local"), 5432, QStringLiteral("vopa"),
                              QStringLiteral("u"), QStringLiteral("p"));
    // The server type is translated to a driver name: "postgresql" gives PG and "MariaDB" gives
    // MySQL. The character set is set for the latter alone.
    EXPECT_EQ(s.Params().Value(QStringLiteral("DriverID")), QStringLiteral("PG"));
    EXPECT_FALSE(s.Params().Has(QStringLiteral("CharacterSet")));
    TSqliteConnection m;
    ConfigureServerConnection(m, QStringLiteral("MariaDB"), QStringLiteral("h"), 3306, QStringLiteral("n"),
                              QStringLiteral("u"), QStringLiteral("p"));
    EXPECT_EQ(m.Params().Value(QStringLiteral("DriverID")), QStringLiteral("MySQL"));
    // Parameters are kept as text, so the numeric port is read back as a string.
    EXPECT_EQ(m.Params().Value(QStringLiteral("Port")), QStringLiteral("3306"));
    EXPECT_EQ(m.Params().Value(QStringLiteral("CharacterSet")), QStringLiteral("utf8mb4"));
    EXPECT_EQ(m.Params().Value(QStringLiteral("LoginTimeout")), QStringLiteral("5"));
    EXPECT_THROW(m.Open(), ESqliteError); // no server connection in this version
}
