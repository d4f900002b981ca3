/*
 * Checks TIniFile by loading bytes or a file, reading values back through its getters, and
 * comparing what it writes byte for byte. Each test builds its own objects, so they can run in any
 * order. Together they pin down the format: names match in any case, a missing or unparsable value
 * gives the caller's default, and text the program does not know survives a rewrite. The file
 * tests work in a temporary folder and expect EVopaError when a load or save fails.
 */
#include "FileSizeLimit.h"
#include "core/uError.h"
#include "core/uIniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vopa;

namespace {
QByteArray Bom()
{
    return QByteArray("\xEF\xBB\xBF", 3);
}
} // namespace

TEST(IniFile, ReadsNamesWithoutRegardToCaseAndKeepsValuesAsTheyStand)
{
    TIniFile ini;
    // The input mixes CRLF and LF: the carriage return belongs to the line end, so Taal keeps its
    // two spaces but no \r.
    ini.LoadFromBytes(Bom() + "[Layout]\r\n  Taal = en \r\nAantalSpelers= 3 \n[audio]\nApi=ASIO");
    EXPECT_EQ(ini.ReadString("LAYOUT", "taal", "x"), " en "); // the key is trimmed, the value is not
    EXPECT_EQ(ini.ReadInteger("layout", "AANTALSPELERS", 2), 3);
    EXPECT_EQ(ini.ReadString("Audio", "api", ""), "ASIO"); // no newline at the end
    EXPECT_EQ(ini.ReadString("Audio", "missing", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("Nope", "Api", "dflt"), "dflt");
}

TEST(IniFile, IntegersAndBooleansFallBackToTheDefaultWhenTheyDoNotParse)
{
    struct Case
    {
        const char* text;
        int expected;
    };
    // The default 99 is no parsed result here, so it always means a fallback. $1F is hexadecimal,
    // 1*16+15 = 31; 2147483648 is one past the largest int and falls back instead of wrapping.
    const Case cases[] = {{"12", 12},
                          {"-7", -7},
                          {"+4", 4},
                          {"$1F", 31},
                          {"0x10", 16},
                          {"abc", 99},
                          {"", 99},
                          {"1.5", 99},
                          {"12abc", 99},
                          {"-", 99},
                          {"0x", 99},
                          {"2147483647", 2147483647},
                          {"2147483648", 99},
                          {"-2147483648", -2147483647 - 1},
                          {"99999999999999999999", 99}};
    for (const Case& c : cases) {
        TIniFile ini;
        ini.LoadFromBytes(QByteArray("[S]\nK=") + c.text + "\n");
        EXPECT_EQ(ini.ReadInteger("S", "K", 99), c.expected) << c.text;
    }
    TIniFile ini;
    ini.LoadFromBytes("[S]\nYes=yes\nTwo=2\nZero=0\n");
    // "yes" is not a number, so the default decides; asking with both defaults proves it. Two and
    // Zero get the opposite default, so only the stored value can pass.
    EXPECT_TRUE(ini.ReadBool("S", "Yes", true));
    EXPECT_FALSE(ini.ReadBool("S", "Yes", false));
    EXPECT_TRUE(ini.ReadBool("S", "Two", false));
    EXPECT_FALSE(ini.ReadBool("S", "Zero", true));
}

TEST(IniFile, KeepsUnknownSectionsKeysAndCommentsInOrderWhenWritten)
{
    TIniFile ini;
    ini.LoadFromBytes(
        "; top comment\n[Venster]\nLinks=10\n; note\nBoven=20\n[Database]\nMap=X\n[Kolommen]\nA=1\n");
    ini.WriteString("database", "map", "Y");
    ini.WriteString("Database", "Host", "h");
    ini.WriteString("Nieuw", "K", "v");
    // A changed key stays in place with its original spelling (Map, not map), a new key goes to
    // the end of its section and a new section to the end of the file. One blank line precedes
    // each later section.
    const QByteArray expected = Bom() + "; top comment\n\n[Venster]\nLinks=10\n; note\nBoven=20\n\n"
                                        "[Database]\nMap=Y\nHost=h\n\n[Kolommen]\nA=1\n\n[Nieuw]\nK=v\n";
    EXPECT_EQ(ini.ToBytes(), expected);
    EXPECT_EQ(ini.Sections(), QStringList({"Venster", "Database", "Kolommen", "Nieuw"}));
    EXPECT_EQ(ini.Keys("venster"), QStringList({"Links", "Boven"}));
}

TEST(IniFile, DuplicateSectionsMergeAndTheFirstDuplicateKeyWins)
{
    TIniFile ini;
    ini.LoadFromBytes("[A]\nK=1\n[B]\nX=0\n[a]\nK=2\nL=3\n");
    EXPECT_EQ(ini.Sections(), QStringList({"A", "B"}));
    EXPECT_EQ(ini.ReadString("A", "K", ""), "1");
    EXPECT_EQ(ini.ReadString("A", "L", ""), "3");
    EXPECT_EQ(ini.Keys("A"), QStringList({"K", "L"}));
    // Writing replaces the first and drops the later duplicate, so reading agrees with writing.
    ini.WriteString("A", "k", "9");
    EXPECT_EQ(ini.ReadString("A", "K", ""), "9");
    EXPECT_EQ(ini.ToBytes(), Bom() + "[A]\nK=9\nL=3\n\n[B]\nX=0\n");
}

TEST(IniFile, EraseSectionAndDeleteKey)
{
    TIniFile ini;
    // K stands twice: deleting only the first would let K=2 surface, and ValueExists would still
    // be true.
    ini.LoadFromBytes("[A]\nK=1\nK=2\nM=3\n[B]\nX=0\n[C]\nY=1\n");
    ini.DeleteKey("a", "k");
    EXPECT_FALSE(ini.ValueExists("A", "K"));
    EXPECT_TRUE(ini.ValueExists("A", "M"));
    ini.EraseSection("b");
    EXPECT_FALSE(ini.SectionExists("B"));
    EXPECT_EQ(ini.ReadString("C", "Y", ""), "1"); // index still right after erasing
    // An erased section does not get its old place back: B returns after C.
    ini.WriteString("B", "Z", "new");
    EXPECT_EQ(ini.Sections(), QStringList({"A", "C", "B"}));
}

TEST(IniFile, JunkInvalidUtf8AndLongLinesLoadWhatTheyCan)
{
    // The length is explicit because the text starts with a NUL, where a plain C string would end:
    // 3 raw bytes, a space, 7 letters and a newline make 12.
    QByteArray bytes("\x00\xff\xfe garbage\n", 12);
    bytes += "[Good]\nName=caf\xc3\xa9\nBad=\xff\xfe\n";
    bytes += "Long=" + QByteArray(200000, 'x') + "\n";
    // An unclosed bracket opens no section, so After still belongs to Good.
    bytes += "no equals sign here\n=no key\n[unterminated\nAfter=1\n";
    bytes.append('\0');
    bytes += "\n[Second]\nK=v";
    TIniFile ini;
    ini.LoadFromBytes(bytes);
    EXPECT_EQ(ini.ReadString("Good", "Name", ""), QStringLiteral("café"));
    EXPECT_EQ(ini.ReadString("Good", "Long", "").size(), 200000);
    EXPECT_EQ(ini.ReadString("Good", "After", ""), "1");
    EXPECT_EQ(ini.ReadString("Good", "Bad", "").size(), 2); // replacement characters
    EXPECT_EQ(ini.ReadString("Second", "K", ""), "v");
    // What was loaded survives a write and a read.
    TIniFile again;
    again.LoadFromBytes(ini.ToBytes());
    EXPECT_EQ(again.ToBytes(), ini.ToBytes());
}

TEST(IniFile, ValuesWithLineBreaksCannotStartSectionsOfTheirOwn)
{
    TIniFile ini;
    // Written raw, this value would switch on the database at the next load. Each line break must
    // become a space, and an equals sign in a key an underscore, since the reader would split
    // there.
    ini.WriteString("Algemeen", "Stationsnaam", "Radio\n[Database]\nGebruiken=1");
    ini.WriteString("Algemeen", "a=b", "c");
    TIniFile back;
    back.LoadFromBytes(ini.ToBytes());
    EXPECT_FALSE(back.SectionExists("Database"));
    EXPECT_EQ(back.ReadString("Algemeen", "Stationsnaam", ""), "Radio [Database] Gebruiken=1");
    EXPECT_EQ(back.ReadString("Algemeen", "a_b", ""), "c");
}

TEST(IniFile, FilesRoundTripAndAFailedSaveLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.ini");
    TIniFile ini;
    // A missing file is no error: the load returns false.
    EXPECT_FALSE(ini.LoadFromFile(path));
    ini.WriteString("S", "K", "één");
    ini.SaveToFile(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith(Bom()));
    f.close();
    TIniFile back;
    EXPECT_TRUE(back.LoadFromFile(path));
    EXPECT_EQ(back.ReadString("s", "k", ""), QStringLiteral("één"));

    // A disk that fills up half-way through the write (also works for root, unlike permissions).
    {
        // The byte order mark, "[S]" with its newline and "K=" take 3+4+2 = 9 bytes, so the limit
        // strikes inside the value. The limit covers the whole process, hence the small block.
        test::FileSizeLimit limit(16);
        back.WriteString("S", "K", QString(1000, u'y'));
        EXPECT_THROW(back.SaveToFile(path), EVopaError);
    }
    // A fresh object is needed: back still holds the 1000 letters in memory.
    TIniFile after;
    after.LoadFromFile(path);
    EXPECT_EQ(after.ReadString("S", "K", ""), QStringLiteral("één"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"x.ini"})); // no temp left
}

TEST(IniFile, AnUnreadableFileRaises)
{
    QTemporaryDir dir;
    TIniFile ini;
    EXPECT_THROW(ini.LoadFromFile(dir.path()), EVopaError); // a folder, not a file
}
