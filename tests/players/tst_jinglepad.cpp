/*
 * Checks the jingle pad from its pure calculations up to the live widget. Time text, metrics and
 * colours are compared with fixed values for given sizes and states, and one pad is painted into
 * an image to see that the colours reach the pixels. The remaining tests drive widgets: they send
 * mouse and hover events, swap the jingle, and compare repaint requests with delivered paint
 * events. Tests that need clicks or real painting first show the pad and wait until its window is
 * exposed.
 */
#include "core/ui/uTheme.h"
#include "players/uJinglePad.h"

#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace vopa;

namespace {

// The caption doubles as title and as the file's base name, which the hint test relies on. The
// default length of 12340 ms reads 00:12.34.
TPadInfo Jingle(const QString& caption, const QString& color = {}, const QString& icon = {},
                std::int64_t durationMs = 12340)
{
    TPadInfo info;
    info.HasJingle = true;
    info.Caption = caption;
    info.ColorHex = color;
    info.IconSymbol = icon;
    info.Item.Kind = mkJingle;
    info.Item.Title = caption;
    info.Item.FileName = QStringLiteral("/srv/jingles/") + caption + QStringLiteral(".mp3");
    info.Item.DurationMs = durationMs;
    return info;
}

// Counts the paint events Qt delivers, to be set against RepaintRequests(), the pad's own count of
// what it asked for.
struct CountingPad : TJinglePad
{
    int Paints = 0;
    void paintEvent(QPaintEvent* e) override
    {
        ++Paints;
        TJinglePad::paintEvent(e);
    }
};

QImage Render(const TJinglePad& pad, QSize size)
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    pad.PaintTo(p, size);
    return img;
}

} // namespace

TEST(JinglePad, FormatPadTimeShowsMinutesSecondsHundredthsAndDropsHours)
{
    const struct
    {
        // 3723450 ms is 1 h 2 min 3.45 s and loses its hour; 5999990 ms is 99:59.99, so the
        // minutes wrap to 39. Hundredths are cut, not rounded (59999 gives 59.99), and a negative
        // time reads as zero.
        std::int64_t Ms;
        const char* Text;
    } cases[] = {
        {3723450, "02:03.45"}, {-5, "00:00.00"}, {0, "00:00.00"},   {9, "00:00.00"},
        {59999, "00:59.99"},   {60000, "01:00.00"}, {3600000, "00:00.00"}, {5999990, "39:59.99"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatPadTime(c.Ms), QString::fromLatin1(c.Text)) << c.Ms;
}

TEST(JinglePad, SizesFollowThePadHeight)
{
    const TPadMetrics p = TPadMetrics::For(160, 80);
    EXPECT_EQ(p.Margin, 6);
    EXPECT_EQ(p.Corner, 10);
    EXPECT_EQ(p.NumberSize, 16);
    EXPECT_EQ(p.LoopBox, QRect(160 - 6 - 16 - 4, 80 - 6 - 16, 20, 16));
    EXPECT_EQ(p.NumberBox, QRect(6, 4, 160 - 6 - 2 - 6, 6 + 16 + 4 - 4));
    EXPECT_EQ(p.TimeSize, 10);      // 8 raised to 10
    EXPECT_EQ(p.CaptionSize, 10);   // 8.4 -> 8, raised to 10
    EXPECT_EQ(p.IconSize, 14);      // 14.4
    EXPECT_EQ(p.LoopGlyphSize, 12); // 11.52
    EXPECT_EQ(p.MeterBox.width(), 9); // 20 * 0.45
    // The 11 spare pixels halve to 5 in integer division, so the meter starts at 139, centred over
    // the loop box as far as whole pixels allow.
    EXPECT_EQ(p.MeterBox.left(), 134 + (20 - 9) / 2);
    EXPECT_EQ(p.MeterBox.top(), 26 + 2);
    // QRect::bottom() is top + height - 1, hence the + 1. The meter runs from 28 to 55, between
    // the number box ending at 26 and the loop box starting at 58.
    EXPECT_EQ(p.MeterBox.bottom() + 1, 58 - 3);
    EXPECT_EQ(p.TrackBox, QRect(12, 58 + (16 - 5) / 2, 134 - 6 - 12, 5));

    // Large pads hit the upper limits.
    const TPadMetrics big = TPadMetrics::For(600, 400);
    EXPECT_EQ(big.Margin, 24);
    EXPECT_EQ(big.Corner, 22);
    EXPECT_EQ(big.NumberSize, 48);
    EXPECT_EQ(big.LoopBox.size(), QSize(48, 44));
    EXPECT_EQ(big.CaptionSize, 28);

    TJinglePad pad;
    pad.resize(160, 80);
    EXPECT_EQ(pad.LoopRect(), p.LoopBox);
}

TEST(JinglePad, ColourTextsGivePadAndTextColours)
{
    const QColor bg(38, 38, 38);
    const QColor accent(0x26, 0xA6, 0xB2);
    const struct
    {
        const char* Hex;
        QColor Pad;
        // Black on bright pads, white on darker ones: yellow has a luma of about 226, while pure
        // green still gets white. Malformed or empty codes fall back to 40, 52, 66; surrounding
        // blanks and a missing # are accepted.
        QColor Text;
    } cases[] = {
        {"#FFFF00", QColor(255, 255, 0), QColor(0, 0, 0)},
        {"#FF0000", QColor(255, 0, 0), QColor(255, 255, 255)},
        {"#12345", QColor(40, 52, 66), QColor(255, 255, 255)},
        {"#XYZ123", QColor(40, 52, 66), QColor(255, 255, 255)},
        {"", QColor(40, 52, 66), QColor(255, 255, 255)},
        {" 00ff00 ", QColor(0, 255, 0), QColor(255, 255, 255)}, // luma 149
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Hex);
        const TPadColors colors = TPadColors::For(Jingle("x", QString::fromLatin1(c.Hex)), false, false, false, bg,
                                                  true, accent);
        EXPECT_EQ(colors.Pad, c.Pad);
        EXPECT_EQ(colors.Text, c.Text);
        EXPECT_EQ(colors.Border, accent);
    }
    // An empty pad sits close to the background and ignores the hover.
    const TPadColors empty = TPadColors::For(TPadInfo{}, true, false, false, bg, true, accent);
    EXPECT_EQ(empty.Pad, QColor(53, 53, 53)); // 38 * 0.93 + 255 * 0.07 = 53.19
    // Hover lightens a dark pad towards its text colour; playing lightens or flashes the border.
    EXPECT_EQ(TPadColors::For(Jingle("x", "#000000"), true, false, false, bg, true, accent).Pad, QColor(25, 25, 25));
    // With the flash on, a playing pad's border is white; with it off, the accent moves 45%
    // towards white: 38 + 217 * 0.45 = 135.65, so 136.
    EXPECT_EQ(TPadColors::For(Jingle("x"), false, true, true, bg, true, accent).Border, QColor(255, 255, 255));
    EXPECT_EQ(TPadColors::For(Jingle("x"), false, true, false, bg, true, accent).Border, QColor(136, 206, 213));

    // The painted pad really is yellow: sample the fill left of the track, below the caption.
    TThemeManager::LoadStyles();
    TThemeManager::Apply(QStringLiteral("Carbon"));
    TJinglePad pad;
    pad.SetInfo(Jingle("", QStringLiteral("#FFFF00")));
    const QImage img = Render(pad, QSize(160, 80));
    EXPECT_EQ(QColor(img.pixel(8, 40)), QColor(255, 255, 0));
    // The corner lies outside the rounded pad. The image began transparent, so PaintTo itself must
    // have filled it with the window colour.
    EXPECT_EQ(QColor(img.pixel(0, 0)), TThemeManager::StyleColor(scWindow, Qt::magenta));
}

TEST(JinglePad, LeftPressOnTheLoopSymbolTogglesLoopElsewhereFiresThePad)
{
    TJinglePad pad; // empty: the main window decides that it does nothing
    pad.resize(160, 80);
    int padClicks = 0, loopClicks = 0;
    TJinglePad* seen = nullptr;
    pad.OnPadClick = [&](TJinglePad* s) {
        ++padClicks;
        seen = s;
    };
    pad.OnLoopClick = [&](TJinglePad* s) {
        ++loopClicks;
        seen = s;
    };
    pad.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pad));
    QTest::mouseClick(&pad, Qt::LeftButton, {}, pad.LoopRect().center());
    EXPECT_EQ(loopClicks, 1);
    EXPECT_EQ(padClicks, 0);
    EXPECT_EQ(seen, &pad);
    QTest::mouseClick(&pad, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(padClicks, 1);
    QTest::mouseClick(&pad, Qt::RightButton, {}, QPoint(20, 20));
    QTest::mouseClick(&pad, Qt::MiddleButton, {}, pad.LoopRect().center());
    EXPECT_EQ(padClicks, 1);
    EXPECT_EQ(loopClicks, 1);
    // A fast double press is two presses.
    QTest::mouseDClick(&pad, Qt::LeftButton, {}, QPoint(30, 30));
    // One click from before plus two: Qt reports the second press of a fast pair as a double-click
    // event, and it must fire the pad too.
    EXPECT_EQ(padClicks, 3);
}

TEST(JinglePad, SetInfoTakesTimeAndHintFromTheJingle)
{
    TJinglePad pad;
    EXPECT_EQ(pad.TimeText(), QStringLiteral("00:00.00"));
    pad.SetPlaying(true);
    pad.SetLoop(true);
    // Progress and level are made non-zero so that the zeros expected after SetInfo prove a reset;
    // playing and loop, set above, must survive it.
    pad.UpdateState(QStringLiteral("00:01.00"), 0.5f, 0.5f, true);
    pad.SetInfo(Jingle(QStringLiteral("Station ID"), {}, {}, 83450));
    EXPECT_EQ(pad.TimeText(), QStringLiteral("01:23.45"));
    EXPECT_EQ(pad.toolTip(), QStringLiteral("Station ID\n/srv/jingles/Station ID.mp3"));
    EXPECT_EQ(pad.Progress(), 0.0f);
    EXPECT_EQ(pad.Level(), 0.0f);
    EXPECT_TRUE(pad.Playing());
    EXPECT_TRUE(pad.Loop());
    pad.SetInfo(TPadInfo{});
    EXPECT_EQ(pad.TimeText(), QString());
    EXPECT_EQ(pad.toolTip(), QString());
}

TEST(JinglePad, UpdateStateRepaintsOnlyBeyondItsTolerances)
{
    CountingPad pad;
    pad.resize(160, 80);
    pad.SetInfo(Jingle(QStringLiteral("Intro"), QStringLiteral("#3366CC")));
    pad.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pad));
    // Drains the paint events queued by showing the window, so they do not count against the idle
    // pad.
    QCoreApplication::processEvents();

    // An idle pad on every 40 ms tick: never repainted.
    const QString idle = pad.TimeText();
    int paints = pad.Paints;
    for (int i = 0; i < 50; ++i) {
        pad.UpdateState(idle, 0, 0, false);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(pad.Paints, paints);

    // Each row starts from the state the earlier ones left, so the order matters. The first
    // changes the idle text 00:12.34 to 00:10.00.
    struct Step
    {
        const char* Time;
        float Progress, Level;
        bool Flash;
        bool Repaints;
    } steps[] = {
        {"00:10.00", 0.0f, 0.0f, false, true},    // time text changed
        {"00:10.00", 0.002f, 0.0f, false, false}, // within 0.002
        {"00:10.00", 0.0045f, 0.0f, false, true}, // progress beyond 0.002
        {"00:10.00", 0.0045f, 0.01f, false, false},
        {"00:10.00", 0.0045f, 0.021f, false, true},
        {"00:10.00", 0.0045f, 0.021f, true, true}, // flash
        {"00:10.00", 0.0045f, 0.021f, true, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Time + std::string(" ") + std::to_string(s.Progress) + " " + std::to_string(s.Level));
        const int requests = pad.RepaintRequests();
        paints = pad.Paints;
        pad.UpdateState(QString::fromLatin1(s.Time), s.Progress, s.Level, s.Flash);
        QCoreApplication::processEvents();
        // A visible change makes exactly one request, while the paints need only grow, as Qt
        // decides how many paint events it delivers.
        EXPECT_EQ(pad.RepaintRequests() - requests, s.Repaints ? 1 : 0);
        EXPECT_EQ(pad.Paints > paints, s.Repaints);
    }
    // Stored values are clamped.
    pad.UpdateState(QStringLiteral("x"), 1.5f, -0.2f, false);
    EXPECT_EQ(pad.Progress(), 1.0f);
    EXPECT_EQ(pad.Level(), 0.0f);
    // Playing and Loop repaint only when they change.
    int requests = pad.RepaintRequests();
    pad.SetLoop(false);
    pad.SetPlaying(false);
    // Both were already false, so neither call may ask for a repaint.
    EXPECT_EQ(pad.RepaintRequests(), requests);
    pad.SetLoop(true);
    EXPECT_EQ(pad.RepaintRequests(), requests + 1);
}

TEST(JinglePad, HoverFollowsTheMouse)
{
    TJinglePad pad;
    pad.resize(160, 80);
    pad.SetInfo(Jingle(QStringLiteral("Intro"), QStringLiteral("#102030")));
    pad.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pad));
    // Sent by hand, so no real cursor has to move; sendEvent delivers at once, and Hover() can be
    // read straight after.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(&pad, &enter);
    EXPECT_TRUE(pad.Hover());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&pad, &leave);
    EXPECT_FALSE(pad.Hover());
}

