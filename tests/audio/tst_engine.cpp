// Audio engine: matching stored choices to outputs, and what a stopped engine answers.
#include "LanguageGuard.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

using namespace vopa;

using vopa::test::LanguageGuard;

namespace {

// Tests the parts of TAudioEngine that work on hand-made output lists or on an engine that was
// never started. Output() builds the list entries; one that is default and has no ID counts as
// virtual, which is how the entry that follows the system default is told apart from a real
// default sink. The name rules are tested first, then the search that uses them, then
// ResolveOutputs, which applies the search to the four stored choices and writes its findings back
// into the settings.
TAudioOutput Output(const QString& value, const QString& id, int device, bool isDefault = false)
{
    TAudioOutput out;
    out.Value = value;
    out.ID = id;
    out.Caption = value;
    out.Device = device;
    out.IsDefault = isDefault;
    out.IsVirtual = isDefault && id.isEmpty();
    return out;
}

TEST(AudioEngine, StripDeviceNumber)
{
    // A number is removed when it consists of digits, a dash and a blank, and stands at the start
    // or right after an opening parenthesis. In "12- 3- Line Out" removing "12- " puts "3- " at
    // the start, so that goes as well. In "2- Mix (10- A) (3- B)" all three places are cleaned.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"Speakers (2- USB Audio)", "Speakers (USB Audio)"},
        {"3- Line Out", "Line Out"},
        {"12- 3- Line Out", "Line Out"}, // the same place is tested again
        {"Speakers (2- 4- USB)", "Speakers (USB)"},
        {"2- Mix (10- A) (3- B)", "Mix (A) (B)"},
        {"Speakers (USB Audio)", "Speakers (USB Audio)"},
        {"Speakers 2- USB", "Speakers 2- USB"}, // only at the start or after "("
        {"(2-USB)", "(2-USB)"},                 // the blank belongs to the pattern
        {"(- USB)", "(- USB)"},                 // one digit at least
        {"(2- ", "("},
        {"2-", "2-"},
        {"", ""},
        {"((2- x)", "((x)"},
        {"Haut-parleurs (2- Périphérique)", "Haut-parleurs (Périphérique)"},
    };
    // The names are read as UTF-8 because one of them has accented letters.
    for (const auto& c : cases)
        EXPECT_EQ(TAudioEngine::StripDeviceNumber(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(AudioEngine, IndexOfOutputThreePasses)
{
    // Expected results are positions in this list, counted from 0, not device numbers: sink_b is
    // position 2 but device 3. It is marked default yet has an ID, so it is not virtual and can be
    // matched. The last two names differ only in case, which shows that the first equal one wins.
    TAudioOutputs outs;
    outs << Output(QStringLiteral("Default"), QString(), 1, true) // virtual: never matched
         << Output(QStringLiteral("Speakers (Realtek Audio)"), QStringLiteral("sink_a"), 2)
         << Output(QStringLiteral("Speakers (2- USB Audio)"), QStringLiteral("sink_b"), 3, true)
         << Output(QStringLiteral("Line Out"), QStringLiteral("sink_c"), 4)
         << Output(QStringLiteral("line out"), QStringLiteral("sink_d"), 5);

    // Each pass runs over the list only when the one before found nothing. "Speakers (7- USB
    // Audio)" with ID "gone" fails on the ID and on the full name; with the numbers removed on
    // both sides it equals "Speakers (USB Audio)", so position 2 comes out.
    const struct
    {
        const char* value;
        const char* id;
        int expected;
    } cases[] = {
        {"", "", -1},
        {"Line Out", "SINK_B", 2}, // pass 1: the ID wins over the name
        {"", "sink_d", 4},
        {"Line Out", "gone", 3},                // pass 2: first equal name
        {"LINE OUT", "", 3},                    // case of A..Z ignored
        {"Speakers (2- Realtek Audio)", "", 1}, // pass 3: duplicate number added since
        {"Speakers (USB Audio)", "", 2},        // pass 3: duplicate number dropped since
        {"Speakers (7- USB Audio)", "gone", 2},
        {"Default", "", -1}, // the virtual entry is never matched
        {"", "gone", -1},
        {"Headphones", "", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TAudioEngine::IndexOfOutput(outs, QString::fromUtf8(c.value), QString::fromUtf8(c.id)),
                  c.expected)
            << c.value << " / " << c.id;
    }
    EXPECT_EQ(TAudioEngine::IndexOfOutput({}, QStringLiteral("x"), QStringLiteral("y")), -1);
}

TEST(AudioEngine, JackDeviceOf)
{
    // The part before the first bar is the device. Without a bar the whole text is returned, and
    // an empty text stays empty.
    EXPECT_EQ(TAudioEngine::JackDeviceOf(QStringLiteral("JACK (default)|2")),
              QStringLiteral("JACK (default)"));
    EXPECT_EQ(TAudioEngine::JackDeviceOf(QStringLiteral("Focusrite USB")), QStringLiteral("Focusrite USB"));
    EXPECT_EQ(TAudioEngine::JackDeviceOf(QStringLiteral("a|b|c")), QStringLiteral("a"));
    EXPECT_EQ(TAudioEngine::JackDeviceOf(QString()), QString());
}

TEST(AudioEngine, ResolveOutputsRewritesFoundChoicesAndExplainsMissingOnes)
{
    // The slot name "player 3" in the message depends on the language, so the language is fixed
    // before anything is resolved.
    const LanguageGuard english(2);
    QTemporaryDir dir;
    TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    // One case per slot: a name with a duplicate number, no choice at all, a choice whose name and
    // ID are both gone, and a choice stored by ID alone.
    settings.Audio.Out = {QStringLiteral("Speakers (2- Realtek Audio)"), QString(), QStringLiteral("Gone"),
                         QString()};
    settings.Audio.OutId = {QString(), QString(), QStringLiteral("gone_sink"), QStringLiteral("sink_a")};

    TAudioOutputs outs;
    outs << Output(QStringLiteral("Default"), QString(), 1, true)
         << Output(QStringLiteral("Speakers (Realtek Audio)"), QStringLiteral("sink_a"), 2);
    // Only the caption differs from the first entry. The message below must quote this caption,
    // not the value "Default".
    TAudioOutput fallback = outs[0];
    fallback.Caption = QStringLiteral("Windows default device");

    // The settings are changed by this call, so the checks on them further down have to come after
    // it.
    const TResolvedOutputs r = TAudioEngine::ResolveOutputs(settings, outs, fallback);
    EXPECT_EQ(r.Outputs[0], outs[1]);
    EXPECT_EQ(r.Outputs[1], fallback); // empty choice: the fallback, without a sentence
    EXPECT_EQ(r.Outputs[2], fallback);
    EXPECT_EQ(r.Outputs[3], outs[1]);
    // Slots count from 0 and players from 1, hence player 3 for slot 2. The closing blank belongs
    // to the text, so that several sentences can follow each other.
    EXPECT_EQ(r.Messages,
              QStringLiteral("De uitgang van player 3 (\"Gone\") is niet gevonden; nu speelt die op "
                             "Windows default device. "));
    // Found choices now carry the present name and ID; missing ones keep what was stored.
    EXPECT_EQ(settings.Audio.Out,
              (TAudioOutNames{QStringLiteral("Speakers (Realtek Audio)"), QString(), QStringLiteral("Gone"),
                              QStringLiteral("Speakers (Realtek Audio)")}));
    // Slot 0 was stored without an ID and gained one; slot 3 was stored without a name and gained
    // that.
    EXPECT_EQ(settings.Audio.OutId, (TAudioOutNames{QStringLiteral("sink_a"), QString(),
                                                   QStringLiteral("gone_sink"), QStringLiteral("sink_a")}));
}

TEST(AudioEngine, ResolveOutputsNamesTheSlotInTheCurrentLanguage)
{
    QTemporaryDir dir;
    TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    // An ID without a name is still a choice, so it is reported, with nothing between the quotes.
    // The last slot is named after the jingle palette and not as a fourth player.
    settings.Audio.OutId[3] = QStringLiteral("gone");
    TAudioOutput fallback = Output(QStringLiteral("X"), QStringLiteral("x"), 1);
    // Only the slot name changes with the language; the sentence around it is the same Dutch text
    // in each case.
    const struct
    {
        int language;
        const char* expected;
    } cases[] = {
        {0, "De uitgang van Jinglepalet (\"\") is niet gevonden; nu speelt die op X. "},
        {1, "De uitgang van palette de jingles (\"\") is niet gevonden; nu speelt die op X. "},
        {3, "De uitgang van Jingle-Palette (\"\") is niet gevonden; nu speelt die op X. "},
    };
    for (const auto& c : cases) {
        // Made anew in each round, so that a language holds for one case only.
        const LanguageGuard language(c.language);
        // With an empty list nothing can match. A missing choice is kept in the settings, which is
        // why the same settings serve all three rounds.
        EXPECT_EQ(TAudioEngine::ResolveOutputs(settings, {}, fallback).Messages,
                  QString::fromUtf8(c.expected));
    }
}

TEST(AudioEngine, StoppedEngineHasNoDevicesOrMixers)
{
    TAudioEngine engine;
    EXPECT_FALSE(engine.Available());
    EXPECT_FALSE(engine.UsesJack());
    EXPECT_TRUE(engine.Status().isEmpty());
    EXPECT_TRUE(engine.LastError().isEmpty());
    // Slots 0 to 3 exist; -1, 4 and 100 lie outside. A stopped engine answers both kinds alike: 0
    // for no mixer and -1 for no device, since 0 is a real device number in BASS.
    for (int ch : {-1, 0, 1, 2, 3, 4, 100}) {
        EXPECT_EQ(engine.MixerOf(ch), 0u) << ch;
        EXPECT_EQ(engine.DeviceOf(ch), -1) << ch;
    }
    engine.Shutdown(); // harmless when nothing is open
    EXPECT_FALSE(engine.Available());
}

TEST(AudioEngine, ClassFunctionsOfThisBuild)
{
    EXPECT_TRUE(TAudioEngine::BassAvailable());
    EXPECT_TRUE(TAudioEngine::JackAvailable());
    TAudioEngine::LoadPlugins();
    TAudioEngine::LoadPlugins(); // later calls do nothing
    // No control panel was opened in this program, so there is no use to report.
    EXPECT_FALSE(TAudioEngine::TakeControlPanelUsed());
}

} // namespace
