// Audio profiles: the file "audioprofielen.ini", ordering, defaults and the comparison of choices.
#include "TestSupport.h"
#include "audio/uAudioProfiles.h"
#include "core/uError.h"
#include "core/uIniFile.h"
#include "core/uSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

using namespace vopa;

namespace {

// Exercises TAudioProfiles against real ini files in a temporary folder. The fixture tests seed
// the file as raw text or through Store, then check the result in memory and on disk, the latter
// by parsing the file separately or loading it into a second store. A store shows the contents of
// an existing file after Load, so tests that seed the file first call Load before they look at
// items. The plain tests at the end need no profile file: they check the copy to and from
// TSettings and the rules by which two profiles count as the same choices.
class ProfilesTest : public ::testing::Test
{
protected:
    // Only builds the path. Until WriteFile or a successful Store runs, no file exists there,
    // which the missing-file test relies on.
    QString FileName() const { return dir.filePath(QStringLiteral("audioprofielen.ini")); }

    // Takes bytes rather than a QString so that a test controls the exact encoding, a byte order
    // mark included. The ASSERT inside leaves only this helper when it fails: the test is marked
    // failed but carries on.
    void WriteFile(const QByteArray& text)
    {
        // The destructor closes the file at the end of the helper, so the text is on disk before a
        // store loads it.
        QFile f(FileName());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    // Parses the file without TAudioProfiles, which makes section names and key order visible. A
    // function that returns a value cannot use ASSERT, so after a failed load the test goes on
    // with whatever the ini object holds.
    TIniFile ReadBack() const
    {
        TIniFile ini;
        EXPECT_TRUE(ini.LoadFromFile(FileName()));
        return ini;
    }

    // Collects the names in index order, so one comparison checks count, order and spelling
    // together.
    static QStringList Names(const TAudioProfiles& store)
    {
        QStringList names;
        for (int i = 0; i < store.Count(); ++i)
            names << store.Item(i).Name;
        return names;
    }

    // Rate 44100 and buffer 256 differ from the load defaults 48000 and 512, so a key lost on the
    // way to the file shows up as a mismatch. The third output is left empty to take an empty text
    // through the file as well.
    static TAudioProfile Profile(const QString& name, const QString& out0 = QStringLiteral("Speakers (X)"))
    {
        TAudioProfile p;
        p.Name = name;
        p.Api = QStringLiteral("WASAPI");
        p.Outs = {out0, QStringLiteral("Line (Y)"), QString(), QStringLiteral("Jingles")};
        p.OutIds = {QStringLiteral("sink_x"), QStringLiteral("sink_y"), QString(), QStringLiteral("sink_j")};
        p.Rate = 44100;
        p.Buffer = 256;
        return p;
    }

    // GoogleTest builds a new fixture for each test, so every test has its own folder, removed
    // with its contents afterwards.
    QTemporaryDir dir;
};

TEST_F(ProfilesTest, MissingFileGivesAnEmptyStoreAndEmptyRecords)
{
    TAudioProfiles store(FileName());
    store.Load();
    EXPECT_EQ(store.Count(), 0);
    // An index outside the list, past the end or negative, gives a default record instead of
    // failing.
    EXPECT_EQ(store.Item(0), TAudioProfile());
    EXPECT_EQ(store.Item(-1), TAudioProfile());
    EXPECT_EQ(store.IndexOf(QString()), -1);
    // Filled beforehand, so the comparison below proves that a failed Find resets its output
    // instead of leaving the old contents.
    TAudioProfile found = Profile(QStringLiteral("junk"));
    EXPECT_FALSE(store.Find(QStringLiteral("Studio"), found));
    EXPECT_EQ(found, TAudioProfile());
    store.Remove(QStringLiteral("Studio")); // unknown name: the file is not even created
    EXPECT_FALSE(QFile::exists(FileName()));
}

TEST_F(ProfilesTest, FirstSectionOfANameWinsAndNamelessSectionsAreSkipped)
{
    // The file starts with a UTF-8 byte order mark, which must not hide the first section. Names
    // are compared trimmed and without case, so "  STUDIO " is a duplicate of "Studio" and is
    // dropped together with its rate of 96000. Section titles play no part: [Avond] loads as well
    // as [Profiel1].
    WriteFile("\xEF\xBB\xBF"
              "[Profiel1]\nNaam=Studio\nApi=ASIO\nUitgang1=JACK (default)|0\nUitgang1Id=default|0\n"
              "Samplefrequentie=44100\nBuffergrootte=128\n"
              "[whatever]\nNaam=\nApi=ASIO\n"
              "[Profiel2]\nNaam=  STUDIO \nSamplefrequentie=96000\n"
              "[Avond]\nNaam=  Avond  \nUitgangJingles=Line (2- Y)\nUitgangJinglesId=sink_y\n");
    TAudioProfiles store(FileName());
    store.Load();
    // Load keeps the order of the file and does not sort: Studio stays ahead of Avond.
    ASSERT_EQ(Names(store), (QStringList{QStringLiteral("Studio"), QStringLiteral("Avond")}));

    const TAudioProfile studio = store.Item(0);
    EXPECT_EQ(studio.Api, QStringLiteral("ASIO"));
    EXPECT_EQ(studio.Outs[0], QStringLiteral("JACK (default)|0"));
    EXPECT_EQ(studio.OutIds[0], QStringLiteral("default|0"));
    EXPECT_EQ(studio.Rate, 44100);
    EXPECT_EQ(studio.Buffer, 128);

    TAudioProfile avond;
    // The lookup ignores case, but the record comes back with the stored spelling, trimmed.
    ASSERT_TRUE(store.Find(QStringLiteral("aVOND"), avond));
    EXPECT_EQ(avond.Name, QStringLiteral("Avond"));
    // The jingle keys fill the last slot, index 3, of both arrays.
    EXPECT_EQ(avond.Outs[3], QStringLiteral("Line (2- Y)"));
    EXPECT_EQ(avond.OutIds[3], QStringLiteral("sink_y"));
    EXPECT_EQ(store.IndexOf(QStringLiteral("studio")), 0);
}

TEST_F(ProfilesTest, MissingKeysTakeTheirDefaults)
{
    // Laptop lacks the keys altogether, while Kapot has a rate that is no number and an empty
    // buffer size. Both must end at the same defaults.
    WriteFile("[Profiel1]\nNaam=Laptop\n[Profiel2]\nNaam=Kapot\nSamplefrequentie=abc\nBuffergrootte=\n");
    TAudioProfiles store(FileName());
    store.Load();
    ASSERT_EQ(store.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        const TAudioProfile p = store.Item(i);
        EXPECT_EQ(p.Api, QStringLiteral("WASAPI"));
        EXPECT_EQ(p.Rate, 48000);
        EXPECT_EQ(p.Buffer, 512);
        EXPECT_EQ(p.Outs, TAudioOutNames());
        EXPECT_EQ(p.OutIds, TAudioOutNames());
    }
}

TEST_F(ProfilesTest, StoreInsertsInAlphabeticalPlaceAndRenumbersTheSections)
{
    // The titles X and Y are there to be replaced: saving writes the sections as Profiel1 to
    // Profiel3 in list order.
    WriteFile("[X]\nNaam=Avond\n[Y]\nNaam=Studio\n");
    TAudioProfiles store(FileName());
    store.Load();
    store.Store(Profile(QStringLiteral("Laptop")));
    EXPECT_EQ(Names(store),
              (QStringList{QStringLiteral("Avond"), QStringLiteral("Laptop"), QStringLiteral("Studio")}));

    const TIniFile ini = ReadBack();
    EXPECT_EQ(ini.Sections(), (QStringList{QStringLiteral("Profiel1"), QStringLiteral("Profiel2"),
                                           QStringLiteral("Profiel3")}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Profiel1"), QStringLiteral("Naam"), QString()),
              QStringLiteral("Avond"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Profiel2"), QStringLiteral("Naam"), QString()),
              QStringLiteral("Laptop"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Profiel3"), QStringLiteral("Naam"), QString()),
              QStringLiteral("Studio"));
    // Every key of a profile is written, the defaults of a loaded one too.
    EXPECT_EQ(
        ini.Keys(QStringLiteral("Profiel1")),
        (QStringList{QStringLiteral("Naam"), QStringLiteral("Api"), QStringLiteral("Uitgang1"),
                     QStringLiteral("Uitgang1Id"), QStringLiteral("Uitgang2"), QStringLiteral("Uitgang2Id"),
                     QStringLiteral("Uitgang3"), QStringLiteral("Uitgang3Id"),
                     QStringLiteral("UitgangJingles"), QStringLiteral("UitgangJinglesId"),
                     QStringLiteral("Samplefrequentie"), QStringLiteral("Buffergrootte")}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Profiel2"), QStringLiteral("UitgangJinglesId"), QString()),
              QStringLiteral("sink_j"));
    // Avond had no rate in the seeded file. The fallback here is 0, so reading 48000 proves that
    // the default was really written.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Profiel1"), QStringLiteral("Samplefrequentie"), 0), 48000);

    // A lower-case name sorts among the others, and the first and last places work too.
    store.Store(Profile(QStringLiteral("middag")));
    store.Store(Profile(QStringLiteral("Aa")));
    store.Store(Profile(QStringLiteral("zz")));
    // By character code "middag" would come after "Studio", since lower-case letters follow the
    // capitals. Its place before Studio shows that sorting ignores case.
    EXPECT_EQ(Names(store),
              (QStringList{QStringLiteral("Aa"), QStringLiteral("Avond"), QStringLiteral("Laptop"),
                           QStringLiteral("middag"), QStringLiteral("Studio"), QStringLiteral("zz")}));
}

TEST_F(ProfilesTest, StoreReplacesByNameInPlaceAndIgnoresAnEmptyName)
{
    TAudioProfiles store(FileName());
    store.Store(Profile(QStringLiteral("Avond")));
    store.Store(Profile(QStringLiteral("Studio")));
    // Trimmed and compared without case this is the existing Avond, so it replaces item 0, and the
    // list takes over the new spelling "AVOND".
    TAudioProfile changed = Profile(QStringLiteral("  AVOND "), QStringLiteral("Other"));
    changed.Rate = 96000;
    store.Store(changed);
    // Only spaces: trimmed, the name is empty, and the call changes nothing.
    store.Store(Profile(QStringLiteral("   ")));
    ASSERT_EQ(Names(store), (QStringList{QStringLiteral("AVOND"), QStringLiteral("Studio")}));
    EXPECT_EQ(store.Item(0).Outs[0], QStringLiteral("Other"));
    EXPECT_EQ(store.Item(0).Rate, 96000);

    // What is in memory is what a new load gives.
    TAudioProfiles again(FileName());
    again.Load();
    ASSERT_EQ(again.Count(), 2);
    EXPECT_EQ(again.Item(0), store.Item(0));
    EXPECT_EQ(again.Item(1), store.Item(1));
}

TEST_F(ProfilesTest, RemoveRewritesTheFileRenumbered)
{
    TAudioProfiles store(FileName());
    for (const char* name : {"Avond", "Laptop", "Studio"})
        store.Store(Profile(QString::fromLatin1(name)));
    // Removal ignores case too. Studio then moves up from Profiel3 to Profiel2, and no third
    // section may stay behind in the file.
    store.Remove(QStringLiteral("laptop"));
    EXPECT_EQ(Names(store), (QStringList{QStringLiteral("Avond"), QStringLiteral("Studio")}));
    const TIniFile ini = ReadBack();
    EXPECT_EQ(ini.Sections(), (QStringList{QStringLiteral("Profiel1"), QStringLiteral("Profiel2")}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Profiel2"), QStringLiteral("Naam"), QString()),
              QStringLiteral("Studio"));
}

TEST_F(ProfilesTest, UnicodeAndAwkwardTextsSurviveTheFile)
{
    TAudioProfiles store(FileName());
    // Brackets, equals signs and semicolons have a meaning in ini syntax. Here they stand inside
    // values and must come back as plain text, as must the characters outside ASCII.
    TAudioProfile p = Profile(QStringLiteral("Één [studio] = ☺"));
    p.Outs[1] = QStringLiteral("Haut-parleurs (2- Périphérique) ; a=b");
    p.OutIds[2] = QStringLiteral("alsa_output.pci-0000_00_1f.3.analog-stereo");
    store.Store(p);
    TAudioProfiles again(FileName());
    again.Load();
    ASSERT_EQ(again.Count(), 1);
    EXPECT_EQ(again.Item(0), p);
}

TEST_F(ProfilesTest, WriteFailureRaisesAndLeavesTheFileAlone)
{
    // A file where the folder should be: nothing can be written below it.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    // Opening for writing creates an ordinary file named "blocked". A path below it fails for any
    // user, whereas a folder without write permission would not stop root.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TAudioProfiles store(dir.filePath(QStringLiteral("blocked/audioprofielen.ini")));
    EXPECT_THROW(store.Store(Profile(QStringLiteral("Studio"))), EVopaError);
}

TEST(AudioProfiles, FromSettingsAndToSettingsCopyTheFiveChoices)
{
    QTemporaryDir dir;
    TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    settings.Audio.Api = QStringLiteral("ASIO");
    // Every slot has its own value, so swapped outputs, or names mixed up with IDs, cannot pass
    // unnoticed.
    settings.Audio.Out = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    settings.Audio.OutId = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                           QStringLiteral("4")};
    settings.Audio.Rate = 44100;
    settings.Audio.Buffer = 1024;
    const TAudioProfile p = TAudioProfiles::FromSettings(settings, QStringLiteral("Studio"));
    EXPECT_EQ(p.Name, QStringLiteral("Studio"));
    EXPECT_EQ(p.Api, QStringLiteral("ASIO"));
    EXPECT_EQ(p.Outs, settings.Audio.Out);
    EXPECT_EQ(p.OutIds, settings.Audio.OutId);
    EXPECT_EQ(p.Rate, 44100);
    EXPECT_EQ(p.Buffer, 1024);

    TSettings other(dir.filePath(QStringLiteral("other.ini")));
    TAudioProfiles::ToSettings(p, other);
    EXPECT_EQ(other.Audio.Api, settings.Audio.Api);
    EXPECT_EQ(other.Audio.Out, settings.Audio.Out);
    EXPECT_EQ(other.Audio.OutId, settings.Audio.OutId);
    EXPECT_EQ(other.Audio.Rate, 44100);
    EXPECT_EQ(other.Audio.Buffer, 1024);
    // Applying a profile also records its name in the settings, beside the five choices.
    EXPECT_EQ(other.Audio.Profile, QStringLiteral("Studio"));
    // The name "x" differs from "Studio" on purpose: the round trip must match on the choices
    // alone.
    EXPECT_TRUE(TAudioProfiles::SameChoices(TAudioProfiles::FromSettings(other, QStringLiteral("x")), p));
}

TEST(AudioProfiles, SameChoicesIgnoresNamesAndCase)
{
    TAudioProfile base;
    base.Name = QStringLiteral("Studio");
    base.Api = QStringLiteral("WASAPI");
    base.Outs = {QStringLiteral("Speakers (X)"), QString(), QStringLiteral("Haut-parleur é"),
                 QStringLiteral("Jingles")};
    base.OutIds = {QStringLiteral("sink_x"), QString(), QString(), QStringLiteral("sink_j")};
    base.Rate = 48000;
    base.Buffer = 512;

    struct Case
    {
        const char* what;
        // Makes one change to a copy of the base profile, so each case tests a single difference.
        std::function<void(TAudioProfile&)> change;
        bool same;
    };
    // Only the letters A to Z are compared without case: "HAUT-PARLEUR é" equals "Haut-parleur é",
    // but "Haut-parleur É" does not.
    const std::vector<Case> cases = {
        {"only the name", [](TAudioProfile& p) { p.Name = QStringLiteral("Avond"); }, true},
        {"case of an output", [](TAudioProfile& p) { p.Outs[0] = QStringLiteral("SPEAKERS (x)"); }, true},
        {"case of an ID", [](TAudioProfile& p) { p.OutIds[3] = QStringLiteral("SINK_J"); }, true},
        {"case of the path", [](TAudioProfile& p) { p.Api = QStringLiteral("wasapi"); }, true},
        {"the path", [](TAudioProfile& p) { p.Api = QStringLiteral("ASIO"); }, false},
        {"an output", [](TAudioProfile& p) { p.Outs[1] = QStringLiteral("Line"); }, false},
        {"an ID", [](TAudioProfile& p) { p.OutIds[0] = QStringLiteral("sink_y"); }, false},
        {"the rate", [](TAudioProfile& p) { p.Rate = 44100; }, false},
        {"the buffer", [](TAudioProfile& p) { p.Buffer = 256; }, false},
        {"case of A..Z beside an accent",
         [](TAudioProfile& p) { p.Outs[2] = QStringLiteral("HAUT-PARLEUR é"); }, true},
        {"case of an accented letter", [](TAudioProfile& p) { p.Outs[2] = QStringLiteral("Haut-parleur É"); },
         false},
    };
    for (const auto& c : cases) {
        TAudioProfile other = base;
        c.change(other);
        EXPECT_EQ(TAudioProfiles::SameChoices(base, other), c.same) << c.what;
        // Compared the other way round as well, because the answer may not depend on the order of
        // the arguments.
        EXPECT_EQ(TAudioProfiles::SameChoices(other, base), c.same) << c.what;
    }
}

} // namespace
