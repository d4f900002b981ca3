/*
 * Checks how language codes map to the indexes 0 to 3 and how the selected index picks texts,
 * captions and locales. The selected language is shared by the whole process, so a test that
 * changes it first creates a guard whose destructor puts index 0 back. The remaining tests only
 * convert codes and indexes and leave the selection alone.
 */
#include "core/uLanguage.h"

#include <gtest/gtest.h>

using namespace vopa;

namespace {
// Restores Dutch in its destructor, so that a test that leaves early cannot pass its language on
// to the next one.
struct LanguageReset
{
    ~LanguageReset() { SetCurrentLanguage(0); }
};
} // namespace

TEST(Language, TryLanguageIndexMatchesTheFourCodesIgnoringCase)
{
    const struct
    {
        const char* code;
        bool ok;
        int index;
    } cases[] = {{"nl", true, 0},     {"FR", true, 1}, {"En", true, 2},  {"DE", true, 3},
                 {"de-DE", false, 7}, {"", false, 7},  {"es", false, 7}, {" nl", false, 7}};
    for (const auto& c : cases) {
        // Starts at 7, outside 0 to 3, so the rejected codes also prove that a failed lookup
        // leaves the output untouched.
        int index = 7;
        EXPECT_EQ(TryLanguageIndex(c.code, index), c.ok) << c.code;
        EXPECT_EQ(index, c.index) << c.code;
    }
}

TEST(Language, SetLanguageFallsBackToDutch)
{
    LanguageReset reset;
    SetLanguage("de");
    EXPECT_EQ(CurrentLanguage(), 3);
    EXPECT_EQ(LangText("nl", "fr", "en", "de"), "de");
    EXPECT_EQ(LanguageLocale(), "de-DE");
    // German is still selected here, so getting 0 proves that an unknown code resets the choice
    // instead of keeping it.
    SetLanguage("xx");
    EXPECT_EQ(CurrentLanguage(), 0);
    EXPECT_EQ(LanguageLocale(), "nl-BE");
    SetLanguage("EN");
    EXPECT_EQ(LangText("nl", "fr", "en", "de"), "en");
    EXPECT_EQ(LanguageLocale(), "en-GB");
    SetLanguage("");
    EXPECT_EQ(CurrentLanguage(), 0);
    SetCurrentLanguage(9); // not a language: Dutch texts
    EXPECT_EQ(LangText("nl", "fr", "en", "de"), "nl");
    EXPECT_EQ(LanguageLocale(), "nl-BE");
}

TEST(Language, LangTextIfKnownTranslatesOnlyKnownCaptions)
{
    LanguageReset reset;
    SetLanguage("en");
    const QString nl = "Jinglepalet", fr = "palette de jingles", en = "jingle palette", de = "Jingle-Palette";
    EXPECT_EQ(LangTextIfKnown("jingle PALETTE", nl, fr, en, de), "jingle palette");
    EXPECT_EQ(LangTextIfKnown("JINGLEPALET", nl, fr, en, de), "jingle palette");
    // Only a whole caption counts as known: "Jingles" equals none of the four texts and comes back
    // unchanged.
    EXPECT_EQ(LangTextIfKnown("Jingles", nl, fr, en, de), "Jingles");
    SetLanguage("fr");
    EXPECT_EQ(LangTextIfKnown("Jingle-Palette", nl, fr, en, de), "palette de jingles");
}

TEST(Language, CodesNamesAndLocales)
{
    const char* codes[] = {"nl", "fr", "en", "de"};
    const char* names[] = {"Nederlands", "Français", "English", "Deutsch"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(LanguageCodeOf(i), codes[i]);
        EXPECT_EQ(LanguageNameOf(i), QString::fromUtf8(names[i]));
    }
    for (int bad : {-1, 4, 255}) {
        EXPECT_EQ(LanguageCodeOf(bad), "nl");
        EXPECT_EQ(LanguageNameOf(bad), "Nederlands");
    }
}
