/*
 * Checks how the program's settings object reads, normalises and writes settings.ini, working on
 * real files in a temporary folder. A test usually puts raw ini text on disk, loads it into a
 * TSettings, saves, and then looks at the result in up to three ways: the fields, the parsed ini
 * file and the raw bytes. The fixture redirects the user's configuration folder into the same
 * temporary folder, because the key that protects passwords and the older settings files are
 * looked up there. The language is state shared by the whole process, so the fixture resets it
 * around each test. The last tests cover where the settings file is placed for a given program
 * folder.
 */
#include "FileSizeLimit.h"
#include "core/uError.h"
#include "core/uIniFile.h"
#include "core/uLanguage.h"
#include "core/uPaths.h"
#include "core/uProtect.h"
#include "core/uSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vopa;

namespace {

// Gives an empty array when the file cannot be opened. A check that some text is absent therefore
// also passes on a missing file, so pair it with one that proves the file was written.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates missing parent folders first and replaces old content. ASSERT_TRUE needs a function
// returning void, and when it fails it leaves only this helper: the calling test runs on.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// GoogleTest builds a new fixture object for each test, so each starts with an empty temporary
// folder and no settings file.
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        // Must be set before a TSettings is made or loaded: the protection key and the older "VOPA
        // Live" settings are both searched for under this folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FDir.filePath("config")));
        // APPDATA is the second place where older settings are looked for. A value inherited from
        // the environment could bring foreign settings into the tests that expect defaults.
        qunsetenv("APPDATA");
        SetCurrentLanguage(0);
    }
    // Only the language is put back. The two environment variables keep what the test gave them
    // until the next SetUp sets them again.
    void TearDown() override { SetCurrentLanguage(0); }

    QString Path(const QString& name) const { return FDir.filePath(name); }
    QString File() const { return Path("app/settings.ini"); }

    // Loads a settings file written from `text` (with a byte-order mark, as the program writes).
    TSettings LoadText(const QByteArray& text)
    {
        WriteAll(File(), QByteArray("\xEF\xBB\xBF") + text);
        // The settings object is bound to File(), so a Save on the returned copy writes over the
        // text that was loaded here.
        TSettings s(File());
        s.Load();
        return s;
    }

    // Parses the saved file with TIniFile alone, so a test sees the keys as written, without the
    // defaults and clamping that TSettings applies on loading.
    TIniFile FileContent() const
    {
        TIniFile ini;
        ini.LoadFromFile(File());
        return ini;
    }

    // Removes the folder and its contents when the fixture object is destroyed, after TearDown.
    QTemporaryDir FDir;
};

} // namespace

TEST_F(SettingsTest, AMissingFileIsAFirstStartWithDefaults)
{
    TSettings s(File());
    s.Load();
    EXPECT_FALSE(s.Database.Use);
    EXPECT_EQ(s.Database.Type, "SQLite");
    EXPECT_EQ(s.Database.Folder, "D:\\VOPA-DATA");
    EXPECT_EQ(s.Database.Port, 3306);
    EXPECT_EQ(s.Audio.Api, "WASAPI");
    EXPECT_EQ(s.Audio.Rate, 48000);
    EXPECT_EQ(s.Audio.Buffer, 512);
    EXPECT_TRUE(s.Layout.LanguageCode.isEmpty());
    EXPECT_EQ(s.Layout.StyleName, "Carbon");
    EXPECT_EQ(s.Layout.DeckCount, 2);
    EXPECT_TRUE(s.Layout.RememberLayout);
    EXPECT_EQ(s.General.StationName, "VOPA-Live");
    EXPECT_EQ(s.General.StationSub, "LIVE");
    EXPECT_TRUE(s.General.ConfirmExit);
    EXPECT_TRUE(s.General.Standalone);
    EXPECT_EQ(s.Link.Host, "127.0.0.1");
    EXPECT_EQ(s.Link.Port, 5300);
    EXPECT_TRUE(s.StreamDeck.Enabled);
    // This default is derived from the place of the settings file: app/settings.ini gives
    // app/playlists.
    EXPECT_EQ(s.General.PlaylistFolder, Path("app/playlists"));
    EXPECT_TRUE(s.General.PathMappings.isEmpty());
    EXPECT_FALSE(s.Control.Use);
    EXPECT_EQ(s.Control.Address, "127.0.0.1");
    EXPECT_EQ(s.Control.Port, 8765);
    EXPECT_EQ(s.Control.OscPort, 0);
    EXPECT_EQ(s.Control.OscAllowed, QStringList{"127.0.0.1"});
    EXPECT_TRUE(s.Control.TokenWatch.isEmpty());
    EXPECT_TRUE(s.Control.TokenControl.isEmpty());
    EXPECT_TRUE(s.Control.Certificate.isEmpty());
    EXPECT_TRUE(s.Control.Key.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(File())); // loading never writes
}

// The count is held to 2..3: 5 comes down to 3, while 0 and -4 go up to 2. "abc" is no number and
// falls back to the default, which is 2 as well.
TEST_F(SettingsTest, DeckCountIsClampedAndJunkKeepsTheDefault)
{
    const struct
    {
        const char* value;
        int expected;
    } cases[] = {{"5", 3}, {"0", 2}, {"abc", 2}, {"3", 3}, {"-4", 2}};
    for (const auto& c : cases) {
        const TSettings s = LoadText(QByteArray("[Layout]\nAantalSpelers=") + c.value + "\n");
        EXPECT_EQ(s.Layout.DeckCount, c.expected) << c.value;
    }
}

TEST_F(SettingsTest, BooleansAreNumbersSoYesKeepsTheDefault)
{
    // "yes" does not parse as a number, so the default of this key, false, remains.
    EXPECT_FALSE(LoadText("[Database]\nGebruiken=yes\n").Database.Use);
    EXPECT_TRUE(LoadText("[Database]\nGebruiken=1\n").Database.Use);
    // Checks two rules in one line: a number other than zero, here -3, counts as true, and section
    // and key names match whatever their case.
    EXPECT_TRUE(LoadText("[database]\ngebruiken=-3\n").Database.Use);
    // The default of this key is true, so a false result proves that the 0 was really read.
    EXPECT_FALSE(LoadText("[Algemeen]\nBevestigAfsluiten=0\n").General.ConfirmExit);
}

TEST_F(SettingsTest, VanishedRecentFoldersAreDroppedAndTheRestRenumbered)
{
    // Only m1 and m4 are made. Map2 points to a folder that does not exist, and Map3 is missing
    // from the numbering, so loading must get past both kinds of gap.
    QDir().mkpath(Path("m1"));
    QDir().mkpath(Path("m4"));
    TSettings s = LoadText(QStringLiteral("[RecenteMappen]\nMap1=%1\nMap2=%2\nMap4=%3\n")
                               .arg(Path("m1"), Path("gone"), Path("m4"))
                               .toUtf8());
    EXPECT_EQ(s.General.RecentFolders, QStringList({Path("m1"), Path("m4")}));
    s.Save();
    const TIniFile ini = FileContent();
    // m4 moves from Map4 to Map2. The old Map4 key has to go in the same save, or the folder would
    // be listed twice at the next load.
    EXPECT_EQ(ini.Keys("RecenteMappen"), QStringList({"Map1", "Map2"}));
    EXPECT_EQ(ini.ReadString("RecenteMappen", "Map2", ""), Path("m4"));
}

TEST_F(SettingsTest, TheOldMainOutputIsTakenOverByAllFourSlots)
{
    TSettings s = LoadText("[Audio]\nHoofduitgang=Speakers (USB)\nVoorbeluistering=x\n");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.Audio.Out[i], "Speakers (USB)") << i;
        // The old key held only a name, so there is no device id to take over and the id stays
        // empty.
        EXPECT_TRUE(s.Audio.OutId[i].isEmpty());
    }
    s.Save();
    const TIniFile ini = FileContent();
    for (const char* key : {"Uitgang1", "Uitgang2", "Uitgang3", "UitgangJingles"})
        EXPECT_EQ(ini.ReadString("Audio", key, ""), "Speakers (USB)") << key;
    // Saving removes both old keys. The value of Hoofduitgang lives on in the four slot keys,
    // whereas Voorbeluistering is dropped.
    EXPECT_FALSE(ini.ValueExists("Audio", "Hoofduitgang"));
    EXPECT_FALSE(ini.ValueExists("Audio", "Voorbeluistering"));

    // A slot of its own wins over the old key.
    const TSettings t = LoadText("[Audio]\nHoofduitgang=A\nUitgang2=B\n");
    // The old key still fills the slots that have no key of their own: slot 0 gets A, while slot 1
    // keeps the B from Uitgang2.
    EXPECT_EQ(t.Audio.Out[0], "A");
    EXPECT_EQ(t.Audio.Out[1], "B");
}

TEST_F(SettingsTest, UnknownSectionsAndKeysStayAndTheFileStartsWithAByteOrderMark)
{
    TSettings s =
        LoadText("[Venster]\nLinks=12\n[Database]\nEigen=waarde\nType=SQLite\n[Kolommen]\nMuziek=1,2,3\n");
    // The accented letters check that text outside ASCII survives the trip through the file.
    s.General.StationName = QStringLiteral("Radio Één");
    s.Save();
    const QByteArray bytes = ReadAll(File());
    // Compares raw bytes, because a parsed file would not show whether the byte-order mark is
    // there or whether the unknown section still comes first.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF[Venster]\nLinks=12\n"));
    const TIniFile ini = FileContent();
    EXPECT_EQ(ini.ReadString("Venster", "Links", ""), "12");
    EXPECT_EQ(ini.ReadString("Database", "Eigen", ""), "waarde");
    EXPECT_EQ(ini.ReadString("Kolommen", "Muziek", ""), "1,2,3");
    EXPECT_EQ(ini.ReadString("Algemeen", "Stationsnaam", ""), QStringLiteral("Radio Één"));
    EXPECT_EQ(ini.Keys("Database").first(), "Eigen"); // existing keys keep their place
    // Sections already in the file keep their order and the new ones follow in the order of
    // saving. RecenteMappen and Padvertaling are absent because both lists are empty here.
    EXPECT_EQ(ini.Sections(),
              QStringList({"Venster", "Database", "Kolommen", "Audio", "Layout", "Algemeen", "Uitzendlog",
                           "NuSpeelt", "VOPA-IO", "StreamDeck", "Databron", "Bediening"}));
}

// The values differ from the defaults checked in the first test, so a field that Save or Load
// forgets shows up as a default. Give a new setting a line in both halves, with a value other than
// its default.
TEST_F(SettingsTest, EveryFieldSurvivesSaveAndLoad)
{
    // Loading drops recent folders that do not exist, so this one has to be on disk for the list
    // to come back equal.
    QDir().mkpath(Path("music"));
    TSettings s(File());
    s.Database.Use = true;
    s.Database.Type = "MySQL";
    s.Database.Folder = "/srv/vopa";
    s.Database.Host = "db.local";
    s.Database.Port = 3307;
    s.Database.Name = "n";
    s.Database.User = "u";
    // A space, a sign and an accented letter, so that protecting and reading back is tried on more
    // than plain ASCII.
    s.Database.Password = "p@ss wörd";
    s.Database.RequireTls = true;
    s.Database.AllowPlain = true;
    s.Database.CaFile = "/etc/vopa/station ca.pem";
    s.Audio.Api = "ASIO";
    s.Audio.Out = {"o1", "o2", "o3", "oj"};
    s.Audio.OutId = {"i1", "i2", "i3", "ij"};
    s.Audio.Rate = 44100;
    s.Audio.Buffer = 256;
    s.Audio.Profile = "Studio";
    s.Layout.LanguageCode = "de";
    s.Layout.StyleName = "Glow";
    s.Layout.DeckCount = 3;
    s.Layout.RememberLayout = false;
    s.General.StationName = "  Radio  "; // values are stored as they stand, spaces included
    s.General.StationSub = " sub";
    s.General.ConfirmExit = false;
    s.General.PlaylistFolder = "/pl";
    s.General.RecentFolders = {Path("music")};
    s.General.Standalone = false;
    s.Link.Use = true;
    s.Link.Host = "10.1.1.1";
    s.Link.Port = 6000;
    s.Link.AllowHardware = true;
    s.StreamDeck.Enabled = false;
    s.General.PaletteGroupUID = "g";
    s.General.PaletteUID = "p";
    s.General.PathMappings = {{"D:\\", "/mnt/d/"}, {"\\\\server\\share\\", "/mnt/share/"}};
    s.Control.Use = true;
    s.Control.Address = "0.0.0.0";
    s.Control.Port = 9000;
    s.Control.OscPort = 9001;
    s.Control.OscAllowed = {"127.0.0.1", "192.168.1.20"};
    s.Control.TokenWatch = "kijk-token";
    s.Control.TokenControl = "bedien-token";
    s.Control.Certificate = "/etc/vopa/api cert.pem";
    s.Control.Key = "/etc/vopa/api.key";
    s.Save();

    TSettings t(File());
    t.Load();
    EXPECT_EQ(t.Database.Use, s.Database.Use);
    EXPECT_EQ(t.Database.Type, s.Database.Type);
    EXPECT_EQ(t.Database.Folder, s.Database.Folder);
    EXPECT_EQ(t.Database.Host, s.Database.Host);
    EXPECT_EQ(t.Database.Port, s.Database.Port);
    EXPECT_EQ(t.Database.Name, s.Database.Name);
    EXPECT_EQ(t.Database.User, s.Database.User);
    EXPECT_EQ(t.Database.Password, s.Database.Password);
    EXPECT_EQ(t.Database.RequireTls, s.Database.RequireTls);
    EXPECT_EQ(t.Database.AllowPlain, s.Database.AllowPlain);
    EXPECT_EQ(t.Database.CaFile, s.Database.CaFile);
    EXPECT_EQ(t.Audio.Api, s.Audio.Api);
    EXPECT_EQ(t.Audio.Out, s.Audio.Out);
    EXPECT_EQ(t.Audio.OutId, s.Audio.OutId);
    EXPECT_EQ(t.Audio.Rate, s.Audio.Rate);
    EXPECT_EQ(t.Audio.Buffer, s.Audio.Buffer);
    EXPECT_EQ(t.Audio.Profile, s.Audio.Profile);
    EXPECT_EQ(t.Layout.LanguageCode, s.Layout.LanguageCode);
    EXPECT_EQ(t.Layout.StyleName, s.Layout.StyleName);
    EXPECT_EQ(t.Layout.DeckCount, s.Layout.DeckCount);
    EXPECT_EQ(t.Layout.RememberLayout, s.Layout.RememberLayout);
    EXPECT_EQ(t.General.StationName, s.General.StationName);
    EXPECT_EQ(t.General.StationSub, s.General.StationSub);
    EXPECT_EQ(t.General.ConfirmExit, s.General.ConfirmExit);
    EXPECT_EQ(t.General.PlaylistFolder, s.General.PlaylistFolder);
    EXPECT_EQ(t.General.RecentFolders, s.General.RecentFolders);
    EXPECT_EQ(t.General.Standalone, s.General.Standalone);
    EXPECT_EQ(t.Link.Use, s.Link.Use);
    EXPECT_EQ(t.Link.Host, s.Link.Host);
    EXPECT_EQ(t.Link.Port, s.Link.Port);
    EXPECT_EQ(t.Link.AllowHardware, s.Link.AllowHardware);
    EXPECT_EQ(t.StreamDeck.Enabled, s.StreamDeck.Enabled);
    EXPECT_EQ(t.General.PaletteGroupUID, s.General.PaletteGroupUID);
    EXPECT_EQ(t.General.PaletteUID, s.General.PaletteUID);
    EXPECT_EQ(t.General.PathMappings, s.General.PathMappings);
    // Compares the whole group through its equality operator instead of field by field.
    EXPECT_EQ(t.Control, s.Control);

    const TIniFile ini = FileContent();
    // The round trip alone would also pass if both sides used a wrong key name. These lines pin
    // the names on disk: pairs are numbered from 1, backslashes are not escaped and booleans are
    // written as 0 or 1.
    EXPECT_EQ(ini.ReadString("Padvertaling", "Van1", ""), "D:\\");
    EXPECT_EQ(ini.ReadString("Padvertaling", "Naar2", ""), "/mnt/share/");
    EXPECT_EQ(ini.ReadString("Layout", "LayoutBewaren", ""), "0");
    EXPECT_EQ(ini.ReadString("VOPA-IO", "HardwareBediening", ""), "1");
    // Looks at the raw bytes to show that the leading and trailing spaces are really in the file,
    // directly after the equals sign and before the line end.
    EXPECT_TRUE(ReadAll(File()).contains("\nStationsnaam=  Radio  \nOndertitel= sub\n"));
}

TEST_F(SettingsTest, PathMappingsAreReadInNumberOrderAndIncompletePairsSkipped)
{
    // Pairs 1 and 3 are complete and come back in that order, although 3 stands first in the file.
    // Van2 has no Naar2, Naar9 has no Van9 and VanX has no number, so these are skipped.
    TSettings s = LoadText("[Padvertaling]\nVan3=E:\\\nNaar3=/mnt/e/\nVan1=D:\\\nNaar1=/mnt/d/\n"
                           "Van2=F:\\\nVanX=1\nNaar9=/x\n");
    // An assertion that stops the test, since the next lines index into the list.
    ASSERT_EQ(s.General.PathMappings.size(), 2);
    EXPECT_EQ(s.General.PathMappings[0], (TPathMapping{"D:\\", "/mnt/d/"}));
    EXPECT_EQ(s.General.PathMappings[1], (TPathMapping{"E:\\", "/mnt/e/"}));
    s.General.PathMappings.removeFirst();
    s.Save();
    const TIniFile ini = FileContent();
    // The remaining pair moves from number 3 to number 1. Saving also clears the leftovers, the
    // skipped Van2, VanX and Naar9 among them.
    EXPECT_EQ(ini.Keys("Padvertaling"), QStringList({"Van1", "Naar1"}));
    EXPECT_EQ(ini.ReadString("Padvertaling", "Van1", ""), "E:\\");
}

TEST_F(SettingsTest, ThePasswordIsStoredProtectedAndReadBack)
{
    TSettings s(File());
    s.Database.Password = "geheim-123";
    s.Save();
    const QByteArray bytes = ReadAll(File());
    EXPECT_FALSE(bytes.contains("geheim-123"));
    const QString stored = FileContent().ReadString("Database", "Wachtwoord", "");
    // The prefix marks a protected value. It lets loading tell such a value from a clear password
    // typed by hand.
    EXPECT_TRUE(stored.startsWith("vopa1:")) << stored.toStdString();

    struct stat st = {};
    // Saving a password has created the key file. The path is asked for again on each call and
    // follows XDG_CONFIG_HOME, so this must run before that variable changes further down.
    ASSERT_EQ(::stat(QFile::encodeName(ProtectionKeyFileName()).constData(), &st), 0);
    // Masks off the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(ProtectionKeyFileName().startsWith(Path("config/vopa-live/")));

    TSettings t(File());
    t.Load();
    EXPECT_EQ(t.Database.Password, "geheim-123");

    // Saving again without a change leaves the stored text as it was.
    t.Save();
    EXPECT_EQ(FileContent().ReadString("Database", "Wachtwoord", ""), stored);

    // Another user's key cannot read it: the text is then taken as it stands.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Path("other-user")));
    TSettings u(File());
    u.Load();
    // Loading with a different key does not raise an error; it only fails to give the password
    // back.
    EXPECT_NE(u.Database.Password, "geheim-123");
}

TEST_F(SettingsTest, AnOldClearPasswordIsProtectedAtTheNextSave)
{
    TSettings s = LoadText("[Database]\nWachtwoord=oud-wachtwoord\n");
    EXPECT_EQ(s.Database.Password, "oud-wachtwoord");
    // Loading accepts the clear text but leaves the file alone; only Save replaces it.
    EXPECT_TRUE(ReadAll(File()).contains("oud-wachtwoord"));
    s.Save();
    EXPECT_FALSE(ReadAll(File()).contains("oud-wachtwoord"));
    TSettings t(File());
    t.Load();
    EXPECT_EQ(t.Database.Password, "oud-wachtwoord");
}

TEST_F(SettingsTest, ControlTokensAreStoredProtectedAndAClearOneIsRewrittenProtected)
{
    const struct
    {
        const char* key;
        // A pointer to member, so that the same steps run on both tokens, each paired with its own
        // key in the file.
        QString TControlSettings::*field;
    } cases[] = {{"TokenLezen", &TControlSettings::TokenWatch},
                 {"TokenBedienen", &TControlSettings::TokenControl}};
    for (const auto& c : cases) {
        QFile::remove(File());
        TSettings s = LoadText(QByteArray("[Bediening]\n") + c.key + "=helder-token-42\n");
        EXPECT_EQ(s.Control.*c.field, "helder-token-42") << c.key;
        s.Save();
        EXPECT_FALSE(ReadAll(File()).contains("helder-token-42")) << c.key;
        const QString stored = FileContent().ReadString("Bediening", c.key, "");
        EXPECT_TRUE(stored.startsWith("vopa1:")) << c.key;
        TSettings t(File());
        t.Load();
        EXPECT_EQ(t.Control.*c.field, "helder-token-42") << c.key;
        t.Save(); // unchanged: the stored text stays as it was
        EXPECT_EQ(FileContent().ReadString("Bediening", c.key, ""), stored) << c.key;
    }
}

TEST_F(SettingsTest, ControlPortsAreClampedAndTheOscListIsSplit)
{
    const struct
    {
        const char* text;
        int port;
        int oscPort;
        QStringList allowed;
    } cases[] = {
        {"Poort=0\nOscPoort=-1\n", 1, 0, {"127.0.0.1"}},
        {"Poort=70000\nOscPoort=70000\n", 65535, 65535, {"127.0.0.1"}},
        {"Poort=abc\nOscToegestaan= 10.0.0.5 ,,127.0.0.1 \n", 8765, 0, {"10.0.0.5", "127.0.0.1"}},
        {"OscToegestaan=\n", 8765, 0, {}},
    };
    for (const auto& c : cases) {
        const TSettings s = LoadText(QByteArray("[Bediening]\n") + c.text);
        EXPECT_EQ(s.Control.Port, c.port) << c.text;
        EXPECT_EQ(s.Control.OscPort, c.oscPort) << c.text;
        EXPECT_EQ(s.Control.OscAllowed, c.allowed) << c.text;
    }
}

TEST_F(SettingsTest, AnEmptyPasswordIsAnEmptyValue)
{
    TSettings s(File());
    s.Save();
    EXPECT_TRUE(FileContent().ValueExists("Database", "Wachtwoord"));
    // The fallback "x" would come back if the key were missing, so an empty result means the key
    // is there without a value, and without the prefix of a protected text.
    EXPECT_EQ(FileContent().ReadString("Database", "Wachtwoord", "x"), "");
}

TEST_F(SettingsTest, AFailedSaveRaisesAndLeavesTheOldFileIntact)
{
    TSettings s(File());
    s.General.StationName = "Eerste";
    s.Save();
    const QByteArray before = ReadAll(File());

    // With a name of 5000 characters the new file cannot fit within the 64 bytes allowed below, so
    // the write has to fail partway.
    s.General.StationName = QString(5000, u'x');
    {
        // The inner block ends the limit before the checks that follow.
        test::FileSizeLimit limit(64);
        EXPECT_THROW(s.Save(), EVopaError);
    }
    EXPECT_EQ(ReadAll(File()), before);
    EXPECT_EQ(s.General.StationName.size(), 5000); // fields keep their values
    // Hidden files are listed too, so a temporary file left behind by the failed save would be
    // noticed.
    EXPECT_EQ(QDir(Path("app")).entryList(QDir::Files | QDir::Hidden), QStringList({"settings.ini"}));
}

TEST_F(SettingsTest, AFolderThatCannotBeMadeRaisesAClearError)
{
    // A plain file stands where a parent folder is needed, so creating blocker/sub fails whatever
    // rights the user running the test has.
    WriteAll(Path("blocker"), "a file where a folder should be");
    TSettings s(Path("blocker/sub/settings.ini"));
    // The message follows the current language, and the text compared below is the English one,
    // number 2.
    SetCurrentLanguage(2);
    try {
        s.Save();
        FAIL() << "no error";
    } catch (const EVopaError& e) {
        EXPECT_TRUE(e.Message().startsWith("Cannot create the folder")) << e.Message().toStdString();
    }
}

TEST_F(SettingsTest, AnUnreadableFileRaisesOnLoad)
{
    QDir().mkpath(File()); // a folder in the place of the file
    TSettings s(File());
    // A file that is there but cannot be read must raise an error. Treating it as missing would
    // start with defaults, and a later save could then replace the user's settings.
    EXPECT_THROW(s.Load(), EVopaError);
}

TEST_F(SettingsTest, RememberFolderPutsTheFolderFirstOnceAndKeepsTen)
{
    TSettings s(File());
    s.General.RecentFolders = {"a", "b", "c", "d", "c:\\music", "e"};
    s.RememberFolder("C:\\Music");
    // The folder matches "c:\music" without regard to case, so the old entry goes and the new
    // spelling takes first place. Six entries stay six.
    EXPECT_EQ(s.General.RecentFolders, QStringList({"C:\\Music", "a", "b", "c", "d", "e"}));
    // An empty name is ignored and does not use up a place in the list.
    s.RememberFolder("");
    EXPECT_EQ(s.General.RecentFolders.size(), 6);

    s.General.RecentFolders.clear();
    for (int i = 1; i <= 10; ++i)
        s.RememberFolder(QString("f%1").arg(i));
    s.RememberFolder("f11");
    ASSERT_EQ(s.General.RecentFolders.size(), 10);
    EXPECT_EQ(s.General.RecentFolders.first(), "f11");
    EXPECT_EQ(s.General.RecentFolders.last(), "f2"); // the oldest, f1, is gone
}

TEST_F(SettingsTest, OldSettingsAreTakenOverOnce)
{
    // Candidate A: "VOPA Live" in the user's configuration folder.
    WriteAll(Path("config/VOPA Live/settings.ini"), "\xEF\xBB\xBF[Algemeen]\nStationsnaam=Oud A\n");
    {
        // The inner block ends this object without a call to Save. The object made next still
        // finds "Oud A", so taking over has itself written the new file.
        TSettings s(File());
        s.Load();
        EXPECT_EQ(s.General.StationName, "Oud A");
    }
    // From then on the copy is used; the old file is never copied over it again.
    WriteAll(Path("config/VOPA Live/settings.ini"), "[Algemeen]\nStationsnaam=Nieuwer\n");
    TSettings s(File());
    s.Load();
    EXPECT_EQ(s.General.StationName, "Oud A");

    // Candidate B: "VOPA Live" in the folder named by APPDATA, when A does not exist.
    QDir(Path("config/VOPA Live")).removeRecursively();
    qputenv("APPDATA", QFile::encodeName(Path("appdata")));
    WriteAll(Path("appdata/VOPA Live/settings.ini"), "[Algemeen]\nStationsnaam=Oud B\n");
    // A settings path without a file yet; older settings are taken over only when the program has
    // none of its own.
    TSettings b(Path("other/settings.ini"));
    b.Load();
    EXPECT_EQ(b.General.StationName, "Oud B");

    // Nothing to take over: defaults, no file.
    qunsetenv("APPDATA");
    TSettings c(Path("third/settings.ini"));
    EXPECT_FALSE(QFileInfo::exists(Path("third/settings.ini")));
}

TEST_F(SettingsTest, OutputKeysCaptionsAndDatabaseType)
{
    // Slots 0 to 2 are the players, numbered from 1 in keys and captions, and slot 3 is the jingle
    // output. Captions follow the language; the keys in the file must not, or a change of language
    // would lose the chosen outputs.
    EXPECT_EQ(OutputKey(0), "Uitgang1");
    EXPECT_EQ(OutputKey(2), "Uitgang3");
    EXPECT_EQ(OutputKey(3), "UitgangJingles");
    EXPECT_EQ(OutputCaption(1), "speler 2");
    EXPECT_EQ(OutputCaption(3), "Jinglepalet");
    SetCurrentLanguage(1);
    EXPECT_EQ(OutputCaption(0), "lecteur 1");
    EXPECT_EQ(OutputCaption(3), "palette de jingles");
    SetCurrentLanguage(3);
    EXPECT_EQ(OutputCaption(2), "Player 3");
    EXPECT_EQ(OutputCaption(3), "Jingle-Palette");

    TSettings s(File());
    EXPECT_TRUE(s.Database.IsSQLite());
    // The type is compared without regard to case, so a value typed by hand in lower case still
    // selects SQLite.
    s.Database.Type = "sqlite";
    EXPECT_TRUE(s.Database.IsSQLite());
    s.Database.Type = "MySQL";
    EXPECT_FALSE(s.Database.IsSQLite());
}

TEST_F(SettingsTest, TheDefaultFileSitsBesideTheProgramWhenThatFolderIsWritable)
{
    const QString name = DefaultSettingsFileName();
    EXPECT_TRUE(name.endsWith("/settings.ini"));
    // Holds only when the folder of the test program can be written and is not laid out as an
    // installed copy.
    EXPECT_EQ(QFileInfo(name).absolutePath(), QCoreApplication::applicationDirPath());
}

// Where a program in a given folder keeps its settings: a build folder that can be written
// keeps them beside the program; an installed copy (its AppStream data under ../share) and a
// folder that cannot be written use the user's configuration folder.
TEST_F(SettingsTest, AnInstalledCopyKeepsItsSettingsInTheUserConfigurationFolder)
{
    const QString userFile = Path("config/vopa-live/settings.ini");
    // The file name carries the program's own application id. Data of another program under the
    // same prefix, as in the fourth case, must not make the folder count as installed.
    const QString metainfo = "share/metainfo/" + DesktopApplicationId() + ".metainfo.xml";
    struct Case
    {
        const char* name;
        QString exeFolder;
        QString marker; // file made first, relative to the temporary folder
        bool installed;
        QString expected;
    };
    // For usr/bin the marker is looked for in usr/share/metainfo, one level up from the program.
    // The last case is not installed and still gets the user's file, because its folder cannot be
    // written: the two conditions work separately.
    const Case cases[] = {
        {"build folder", Path("build/src"), {}, false, Path("build/src/settings.ini")},
        {"installed under a /usr-like prefix", Path("usr/bin"), "usr/" + metainfo, true, userFile},
        {"installed under another prefix", Path("opt/vopa/bin"), "opt/vopa/" + metainfo, true, userFile},
        {"only another program's data", Path("other/bin"),
         "other/share/metainfo/org.example.Other.metainfo.xml", false, Path("other/bin/settings.ini")},
        {"folder that does not exist", Path("missing/bin"), {}, false, userFile},
    };
    for (const Case& c : cases) {
        // The "missing" folder must stay absent, since its absence is what that case tests.
        if (!c.exeFolder.startsWith(Path("missing")))
            QDir().mkpath(c.exeFolder);
        if (!c.marker.isEmpty())
            WriteAll(Path(c.marker), "<component/>");
        EXPECT_EQ(IsInstalledProgramFolder(c.exeFolder), c.installed) << c.name;
        EXPECT_EQ(SettingsFileNameFor(c.exeFolder), c.expected) << c.name;
    }
}
