/*
 * Checks the colour helpers on fixed RGB values, then the theme manager. The applied style is
 * state of the whole application: it shows in the QApplication palette and style as well as in the
 * TThemeManager getters. No test puts the earlier style back, so those that look at colours first
 * load the styles and apply the one they need. ContrastTextColor returns in the theme tests as a
 * second measure of whether a style is dark.
 */
#include "core/uColors.h"
#include "core/ui/uTheme.h"

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

using namespace vopa;

namespace {

struct RgbCase
{
    const char* Text;
    int R, G, B; // -1: the default
};

::testing::AssertionResult IsRgb(const QColor& c, int r, int g, int b)
{
    // Compares the 8-bit channels after conversion to RGB, so neither the colour's internal format
    // nor its alpha decides the result.
    const QColor x = c.toRgb();
    if (x.red() == r && x.green() == g && x.blue() == b)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << x.name().toStdString() << ", want rgb(" << r << ","
                                         << g << "," << b << ")";
}

} // namespace

TEST(Colors, HexToColorReadsSixDigitsRedFirstElseGivesTheDefault)
{
    // No valid row below yields 1, 2, 3, so a fallback cannot pass for a parsed colour.
    const QColor def(1, 2, 3);
    // "#FF8000" splits into FF, 80 and 00, which is 255, 128, 0. Outer blanks and the # are
    // optional, but exactly six hex digits must remain: "#FF 800" and "#-12345" have six
    // characters after the # and still give the default.
    const RgbCase cases[] = {
        {"#FF8000", 255, 128, 0},
        {"  #ff8000  ", 255, 128, 0},
        {"ff8000", 255, 128, 0},
        {"#0a0B0c", 10, 11, 12},
        {"#FFF", -1, 0, 0},
        {"#GG0000", -1, 0, 0},
        {"#FFFF", -1, 0, 0},
        {"#12345", -1, 0, 0},
        {"##FF8000", -1, 0, 0},
        {"#FF 800", -1, 0, 0},
        {"#-12345", -1, 0, 0},
        {"", -1, 0, 0},
        {"#FF80001", -1, 0, 0},
    };
    for (const RgbCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const QColor got = HexToColor(QString::fromUtf8(c.Text), def);
        if (c.R < 0)
            EXPECT_EQ(got, def);
        else
            EXPECT_TRUE(IsRgb(got, c.R, c.G, c.B));
    }
}

TEST(Colors, ContrastTextColorUsesIntegerLumaThreshold150)
{
    EXPECT_EQ(ContrastTextColor(QColor(255, 0, 0)), QColor(255, 255, 255)); // 76
    EXPECT_EQ(ContrastTextColor(QColor(255, 255, 255)), QColor(0, 0, 0));
    EXPECT_EQ(ContrastTextColor(QColor(150, 150, 150)), QColor(0, 0, 0)); // exactly 150
    // With the usual 299/587/114 weights this is 149.701. White text is expected, so the fraction
    // must be dropped; rounding to 150 would turn the text black.
    EXPECT_EQ(ContrastTextColor(QColor(149, 150, 150)), QColor(255, 255, 255));
    EXPECT_EQ(ContrastTextColor(QColor(255, 255, 0)), QColor(0, 0, 0));
    EXPECT_EQ(ContrastTextColor(QColor(40, 52, 66)), QColor(255, 255, 255));
}

TEST(Colors, BlendColorsWeighsAAgainstBAndRoundsHalfToEven)
{
    const QColor white(255, 255, 255), black(0, 0, 0);
    EXPECT_TRUE(IsRgb(BlendColors(white, black, 0.5), 128, 128, 128));        // 127.5 -> 128
    // Ties go to the even neighbour: 126, 0 and 2. Rounding halves up would give 127, 1 and 2.
    EXPECT_TRUE(IsRgb(BlendColors(QColor(253, 1, 3), black, 0.5), 126, 0, 2)); // 126.5, 0.5, 1.5
    EXPECT_TRUE(IsRgb(BlendColors(QColor(10, 20, 30), QColor(200, 100, 0), 1.0), 10, 20, 30));
    EXPECT_TRUE(IsRgb(BlendColors(QColor(10, 20, 30), QColor(200, 100, 0), 0.0), 200, 100, 0));
    EXPECT_TRUE(IsRgb(BlendColors(QColor(10, 20, 30), QColor(200, 100, 0), 7.0), 10, 20, 30));   // clamped
    EXPECT_TRUE(IsRgb(BlendColors(QColor(10, 20, 30), QColor(200, 100, 0), -2.0), 200, 100, 0)); // clamped
    EXPECT_TRUE(IsRgb(BlendColors(white, black, 0.25), 64, 64, 64)); // 63.75
}

TEST(Theme, CatalogueListsTheSystemLookAndTheTenStyles)
{
    TThemeManager::LoadStyles();
    TThemeManager::LoadStyles(); // a second call registers nothing twice
    const QStringList names = TThemeManager::AvailableStyles();
    const QStringList want{"Windows",         "Amethyst Kamri", "Aqua Light Slate",    "Carbon",
                           "Charcoal Dark Slate", "Emerald Light Slate", "Glow",       "Light",
                           "Slate Classico",  "Windows10",      "Windows10 Dark"};
    // Comparing whole lists also fixes the order: the system look comes first, ahead of the
    // alphabetical rest.
    EXPECT_EQ(names, want);
}

TEST(Theme, ApplyMatchesIgnoringCaseAndFallsBackToCarbon)
{
    TThemeManager::LoadStyles();
    struct Case
    {
        const char* Asked;
        const char* Active;
    } cases[] = {
        {"carbon", "Carbon"},
        {"", "Carbon"},
        {"No Such Style", "Carbon"},
        {"WINDOWS10 DARK", "Windows10 Dark"},
        {"light", "Light"},
        {"windows", "Windows"},
        {"Glow", "Glow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Asked);
        // Apply returns the name in the catalogue's spelling, not as it was asked for, and names
        // the fallback when nothing matches.
        EXPECT_EQ(TThemeManager::Apply(QString::fromUtf8(c.Asked)), QString::fromUtf8(c.Active));
        EXPECT_EQ(TThemeManager::ActiveStyleName(), QString::fromUtf8(c.Active));
    }
    // Only A..Z fold: a dotless capital I does not match "i".
    EXPECT_EQ(TThemeManager::Apply(QStringLiteral("L\u0130GHT")), QStringLiteral("Carbon"));
}

TEST(Theme, ApplyChangesTheApplicationLookAndNotifiesWidgets)
{
    TThemeManager::LoadStyles();
    // Starts from a known light style, so the switch to Carbon is a real change whatever an
    // earlier test left active.
    TThemeManager::Apply(QStringLiteral("Light"));
    struct Probe : QWidget
    {
        int Changes = 0;
        void changeEvent(QEvent* e) override
        {
            if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange)
                ++Changes;
            QWidget::changeEvent(e);
        }
    } probe;
    // Taken before the switch, as the probe's palette follows the application's.
    const QColor lightWindow = probe.palette().color(QPalette::Window);
    TThemeManager::Apply(QStringLiteral("Carbon"));
    QApplication::processEvents();
    EXPECT_GT(probe.Changes, 0);
    EXPECT_NE(probe.palette().color(QPalette::Window), lightWindow);
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
}

TEST(Theme, DarknessAndAccentFollowTheStyle)
{
    TThemeManager::LoadStyles();
    TThemeManager::Apply(QStringLiteral("Windows10 Dark"));
    EXPECT_TRUE(TThemeManager::IsDark());
    EXPECT_EQ(TThemeManager::AccentColor(), QColor(0x26, 0xA6, 0xB2));
    TThemeManager::Apply(QStringLiteral("Light"));
    EXPECT_FALSE(TThemeManager::IsDark());
    EXPECT_EQ(TThemeManager::AccentColor(), QColor(0x00, 0x78, 0x8C));

    // Every style is plainly light or dark, and its text reads on its window colour.
    const QStringList dark{"Amethyst Kamri", "Carbon", "Charcoal Dark Slate", "Glow", "Windows10 Dark"};
    for (const QString& name : TThemeManager::AvailableStyles()) {
        // The system look hands back the caller's default, so the magenta check below would fail
        // for it.
        if (name == TThemeManager::SystemStyleName())
            continue;
        SCOPED_TRACE(name.toStdString());
        // Stops here on a mismatch, since the checks below would otherwise judge the fallback
        // style.
        ASSERT_EQ(TThemeManager::Apply(name), name);
        EXPECT_EQ(TThemeManager::IsDark(), dark.contains(name));
        // Magenta is a marker: getting it back would mean the style supplies no window colour.
        const QColor window = TThemeManager::StyleColor(scWindow, Qt::magenta);
        EXPECT_NE(window, QColor(Qt::magenta));
        // White contrast text means a window luma below 150, so the colour itself must agree with
        // the list and with IsDark.
        EXPECT_EQ(ContrastTextColor(window) == QColor(255, 255, 255), dark.contains(name));
    }
}

TEST(Theme, StyleColorGivesTheDefaultUnderTheSystemLook)
{
    TThemeManager::LoadStyles();
    TThemeManager::Apply(QStringLiteral("Windows"));
    EXPECT_EQ(TThemeManager::StyleColor(scWindow, QColor(1, 2, 3)), QColor(1, 2, 3));
    EXPECT_EQ(TThemeManager::StyleColor(scButtonNormal, QColor(4, 5, 6)), QColor(4, 5, 6));
    TThemeManager::Apply(QStringLiteral("Carbon"));
    // Under a real style the default is ignored and the answer equals the matching role of the
    // application palette.
    EXPECT_EQ(TThemeManager::StyleColor(scWindow, QColor(1, 2, 3)), QApplication::palette().color(QPalette::Window));
    EXPECT_EQ(TThemeManager::StyleColor(scButtonNormal, QColor(1, 2, 3)),
              QApplication::palette().color(QPalette::Button));
}
