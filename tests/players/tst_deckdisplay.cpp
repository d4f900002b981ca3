/*
 * Checks the deck's display arithmetic and painting: level meter, waveform scan and picture, intro
 * and outro bar, warnings, title scrolling, album art and the two small controls. Most tests feed
 * plain numbers to free functions and compare the result, so no audio engine or file on disk is
 * involved. The waveform is followed in stages: a scan is derived from cue-in and end, points are
 * built from it through a callback, and pixel columns are mapped back to points. Painting is
 * checked by drawing into a QImage and sampling single pixels, so those checks depend on the exact
 * image sizes and coordinates. The tests share no state and can run in any order.
 */
#include "core/uColors.h"
#include "core/ui/uTheme.h"
#include "players/uDeckDisplay.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vopa;

// The scale is (dB + 60) / 60 in percent, rounded to the nearest whole number: 0.1 is -20 dB, so
// 40 / 60 gives 66.7 and then 67. Zero, negative and NaN levels have no usable logarithm and must
// still end at 0.
TEST(DeckDisplay, LevelToPercentIsLinearInDbFromMinus60)
{
    const struct
    {
        double Level;
        int Percent;
    } cases[] = {
        {0.5, 90},  // -6.02 dB -> 89.97
        {0.001, 0}, // at the floor
        {0.0, 0},   {-1.0, 0},  {1.0, 100}, {4.0, 100}, // clamped
        {0.1, 67},  // -20 dB
        {0.00101, 0},           // -59.9 dB -> 0.14
        {0.0012, 3},            // -58.4 dB -> 2.64
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LevelToPercent(c.Level), c.Percent) << c.Level;
}

// A rise is taken over whole, while a fall is limited to 7 per call but never goes below the new
// level: 80 towards 78 lands on 78, 80 towards 10 only gets to 73. From 100, fourteen ticks leave
// 2 and the fifteenth stops at 0 instead of going negative.
TEST(DeckDisplay, MeterRisesAtOnceAndFallsSevenPerTick)
{
    EXPECT_EQ(NextMeterPosition(10, 80), 80);
    EXPECT_EQ(NextMeterPosition(80, 78), 78);
    EXPECT_EQ(NextMeterPosition(80, 10), 73);
    int bar = 100, ticks = 0;
    while (bar > 0) {
        bar = NextMeterPosition(bar, 0);
        ++ticks;
    }
    EXPECT_EQ(ticks, 15); // about 0.6 s at 40 ms
}

TEST(DeckDisplay, DeckContrastColorUsesRelativeLuminance)
{
    EXPECT_EQ(DeckContrastColor(QColor(255, 255, 255)), QColor(0, 0, 0));
    EXPECT_EQ(DeckContrastColor(QColor(0, 0, 0)), QColor(255, 255, 255));
    EXPECT_EQ(DeckContrastColor(kIntroYellow), QColor(0, 0, 0));
    EXPECT_EQ(DeckContrastColor(QColor(0, 0, 128)), QColor(255, 255, 255));
    // The two greys enclose the switch from white to black text: it lies somewhere between
    // luminance 0.155 and 0.216, well below the middle of the scale.
    EXPECT_EQ(DeckContrastColor(QColor(128, 128, 128)), QColor(0, 0, 0));   // 0.216
    EXPECT_EQ(DeckContrastColor(QColor(110, 110, 110)), QColor(255, 255, 255)); // 0.155
}

TEST(DeckDisplay, WaveformWindowIsSpanOver320Within5To50Ms)
{
    // The window is the span divided by the 320 points, then limited: 2 s / 320 is 6.25 ms and
    // stays, 60 s / 320 is 187.5 ms and becomes 50 ms, 0.5 s / 320 is about 1.6 ms and becomes 5
    // ms. An end before the cue-in counts as a span of 0, not a negative one.
    const struct
    {
        std::int64_t CueIn, End;
        double Window;
    } cases[] = {
        {1000, 3000, 0.00625}, // 2 s
        {0, 60000, 0.05},      // cap
        {0, 500, 0.005},       // floor
        {500, 400, 0.005},     // empty span
    };
    for (const auto& c : cases) {
        const TWaveformScan s = TWaveformScan::For(c.CueIn, c.End);
        EXPECT_DOUBLE_EQ(s.WindowSec, c.Window) << c.CueIn << ".." << c.End;
        EXPECT_DOUBLE_EQ(s.StartSec, c.CueIn / 1000.0);
    }
    EXPECT_DOUBLE_EQ(TWaveformScan::For(500, 400).SpanSec, 0.0);
}

TEST(DeckDisplay, WaveformPointsArePeaksAtEvenlySpacedPlaces)
{
    const TWaveformScan scan = TWaveformScan::For(2000, 34000); // 32 s: 0.1 s apart
    std::vector<double> asked;
    const auto points = BuildWaveformPoints(scan, [&](double pos, double window, float& level) {
        // Recording each requested position proves both the number of reads and their spacing. The
        // last one is at 2.0 + 319 * 0.1 = 33.9 s, one step before the end, so the end itself is
        // never read.
        asked.push_back(pos);
        EXPECT_DOUBLE_EQ(window, 0.05);
        const int i = int(asked.size()) - 1;
        if (i == 7)
            return false; // a failed read leaves 0
        level = i == 8 ? 1.7f : float(i) / 400.0f;
        return true;
    });
    ASSERT_EQ(points.size(), 320u);
    ASSERT_EQ(asked.size(), 320u);
    EXPECT_DOUBLE_EQ(asked[0], 2.0);
    EXPECT_NEAR(asked[1], 2.1, 1e-9);
    EXPECT_NEAR(asked[319], 2.0 + 31.9, 1e-9);
    EXPECT_FLOAT_EQ(points[7], 0.0f);
    EXPECT_FLOAT_EQ(points[8], 1.0f); // capped
    EXPECT_FLOAT_EQ(points[100], 0.25f);

    // An empty span must not touch the reader at all, yet it still yields the full 320 points, all
    // of them 0.
    int calls = 0;
    const auto none = BuildWaveformPoints(TWaveformScan::For(5000, 5000), [&](double, double, float&) {
        ++calls;
        return true;
    });
    EXPECT_EQ(none, std::vector<float>(320, 0.0f));
    EXPECT_EQ(calls, 0);
}

TEST(DeckDisplay, WaveformColumnsMapToPoints)
{
    // 640 px: each point in two adjacent columns.
    for (int x = 0; x < 640; ++x)
        ASSERT_EQ(WaveformPointAt(320, x, 640), x / 2) << x;
    // 200 px: every 1.6th point.
    EXPECT_EQ(WaveformPointAt(320, 0, 200), 0);
    // The index is x * 320 / 200 rounded down: column 2 gives 3.2 and so point 3, column 199 gives
    // 318.4 and so point 318. Rounding down keeps the last column inside the array.
    EXPECT_EQ(WaveformPointAt(320, 1, 200), 1);
    EXPECT_EQ(WaveformPointAt(320, 2, 200), 3);
    EXPECT_EQ(WaveformPointAt(320, 5, 200), 8);
    EXPECT_EQ(WaveformPointAt(320, 199, 200), 318);

    // Times outside the span are clamped to its edges. The right edge is the width itself, 640,
    // which is one past the last drawable column 639.
    EXPECT_EQ(WaveformX(30000, 0, 60000, 640), 320);
    EXPECT_EQ(WaveformX(-5, 0, 60000, 640), 0);
    EXPECT_EQ(WaveformX(90000, 0, 60000, 640), 640);
    EXPECT_EQ(WaveformX(100, 200, 200, 640), 0); // no span
}

// The span of 64000 ms over 640 px makes one column 100 ms, so every marker falls on a whole
// column and can be sampled exactly.
TEST(DeckDisplay, WaveformPaintShowsPlayedPartMarkersAndWarning)
{
    const std::vector<float> points(320, 1.0f);
    TWaveformView v;
    v.Points = points;
    v.CueInMs = 0;
    v.EndMs = 64000;
    v.PositionMs = 16000; // column 160 of 640
    v.IntroMs = 32000;    // column 320
    v.CuePointMs = 48000; // column 480
    v.DeckColor = QColor(20, 120, 220);
    v.Window = QColor(30, 30, 30);
    v.WindowText = QColor(240, 240, 240);
    v.GrayText = QColor(128, 128, 128);
    const auto paint = [](const TWaveformView& view) {
        QImage img(640, 80, QImage::Format_RGB32);
        // A colour that the view does not use: a sampled pixel the painter failed to cover stays
        // magenta and fails its comparison.
        img.fill(Qt::magenta);
        QPainter p(&img);
        PaintWaveform(p, img.size(), view);
        return img;
    };
    QImage img = paint(v);
    const int y = 60; // inside the wave, away from the cue triangle
    EXPECT_EQ(QColor(img.pixel(10, y)), v.DeckColor);
    // Column 200 lies after the position at column 160, so it shows the part still to come, drawn
    // in the blended colour; column 10 has been played and has the full deck colour.
    EXPECT_EQ(QColor(img.pixel(200, y)), BlendColors(v.DeckColor, v.Window, 0.32));
    EXPECT_EQ(QColor(img.pixel(160, y)), v.WindowText);           // position line
    EXPECT_EQ(QColor(img.pixel(480, y)), kCueGreen);              // cue marker
    EXPECT_EQ(QColor(img.pixel(482, 1)), kCueGreen);              // its triangle
    EXPECT_EQ(QColor(img.pixel(320, 0)), kIntroYellow);           // dotted intro marker
    EXPECT_NE(QColor(img.pixel(320, 1)), kIntroYellow);
    EXPECT_EQ(QColor(img.pixel(10, 0)), v.Window);                // waveform is (mid - 2) high
    EXPECT_EQ(QColor(img.pixel(10, 2)), v.DeckColor);

    v.Warning = true;
    v.IntroMs = 0;     // equal to the cue-in: no marker
    v.CuePointMs = 0;  // at the cue-in: no marker
    img = paint(v);
    EXPECT_EQ(QColor(img.pixel(10, y)), kWarningRed);
    EXPECT_EQ(QColor(img.pixel(320, 0)), v.Window);
    EXPECT_EQ(QColor(img.pixel(480, y)), BlendColors(kWarningRed, v.Window, 0.32));

    // Nothing loaded: the window colour and the middle line only.
    v.Points = {};
    img = paint(v);
    EXPECT_EQ(QColor(img.pixel(10, y)), v.Window);
    EXPECT_EQ(QColor(img.pixel(10, 40)), v.GrayText);
}

TEST(DeckDisplay, IntroAndOutroBarFollowThePositionAndTempo)
{
    // Intro from cue-in 1000 to 16000, at 6000 with +12 % tempo.
    TIntroBarState s = ComputeIntroBar(true, 1000, 200000, 16000, 180000, 6000, 12.0);
    EXPECT_EQ(s.Mode, TIntroBarMode::Intro);
    // Lengths are given in the time the listener waits, not in file time: at +12 % the 15000 ms
    // intro lasts 13393 ms and the 10000 ms left of it take 8929 ms.
    EXPECT_EQ(s.TotalMs, std::llround(15000 / 1.12));
    EXPECT_EQ(s.RemainingMs, std::llround(10000 / 1.12));
    EXPECT_EQ(s.Color, kIntroYellow);
    // Past the intro, before the outro: hidden; in the outro: counting down to the end.
    EXPECT_FALSE(ComputeIntroBar(true, 1000, 200000, 16000, 180000, 20000, 0).Visible());
    s = ComputeIntroBar(true, 1000, 200000, 16000, 180000, 190000, 0);
    EXPECT_EQ(s.Mode, TIntroBarMode::Outro);
    EXPECT_EQ(s.TotalMs, 20000);
    EXPECT_EQ(s.RemainingMs, 10000);
    EXPECT_EQ(s.Color, kOutroOrange);
    // IntroMs equal to the cue-in, or beyond the end; OutroMs 0; an empty player: no bar.
    EXPECT_FALSE(ComputeIntroBar(true, 1000, 200000, 1000, 0, 500, 0).Visible());
    EXPECT_FALSE(ComputeIntroBar(true, 1000, 200000, 250000, 0, 5000, 0).Visible());
    // An outro of 0 means there is none. Taken as a position, it would put all of the file in the
    // outro and show a bar here at 199000.
    EXPECT_FALSE(ComputeIntroBar(true, 0, 200000, 0, 0, 199000, 0).Visible());
    EXPECT_FALSE(ComputeIntroBar(false, 1000, 200000, 16000, 180000, 6000, 0).Visible());

    // A times panel 87 px high: the bar is 39 px high and starts 20 px from the top.
    const QRect r = IntroBarRect(100, 300, 87);
    EXPECT_EQ(r, QRect(120, 20, 160, 39));
    // The bar keeps 20 px from both sides. A space 20 px wide cannot hold that, so the size
    // becomes 0 rather than negative.
    EXPECT_EQ(IntroBarRect(100, 120, 30), QRect(120, 20, 0, 0));
}

TEST(DeckDisplay, IntroBarPaintShrinksFromTheRight)
{
    QImage img(200, 40, QImage::Format_RGB32);
    QPainter p(&img);
    const QColor window(30, 30, 30);
    // 2500 of 10000 ms are left, so the leftmost 50 of 200 px stay in full colour and the rest
    // shows the faint blend.
    PaintIntroBar(p, img.size(), kIntroYellow, 10000, 2500, window, Qt::white, QFont());
    p.end();
    EXPECT_EQ(QColor(img.pixel(2, 2)), kIntroYellow);                        // the quarter still to go
    EXPECT_EQ(QColor(img.pixel(197, 2)), BlendColors(kIntroYellow, window, 0.18));
}

TEST(DeckDisplay, RemainingWarningOnlyForMusicWhilePlayingInTheLastTenSeconds)
{
    // The range is 1 to 10000 ms with both ends included; at 0 nothing is left to warn about.
    const struct
    {
        bool Playing, Jingle;
        std::int64_t Remaining;
        bool Warn;
    } cases[] = {
        {true, false, 10000, true}, {true, false, 1, true},      {true, false, 10001, false},
        {true, false, 0, false},    {false, false, 5000, false}, {true, true, 5000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemainingWarning(c.Playing, c.Jingle, c.Remaining), c.Warn)
            << c.Playing << c.Jingle << " " << c.Remaining;
}

TEST(DeckDisplay, PositionWarningAndPauseFace)
{
    EXPECT_EQ(PositionWarningWidth(30, 0, 120, 400), 100);
    EXPECT_EQ(PositionWarningWidth(1, 0, 3, 100), 33);   // 33.3
    EXPECT_EQ(PositionWarningWidth(2, 0, 3, 100), 67);   // 66.7, rounded as MulDiv
    EXPECT_EQ(PositionWarningWidth(0, 0, 120, 400), 0);
    EXPECT_EQ(PositionWarningWidth(500, 0, 120, 400), 400);
    // A total of 0 must give width 0, since there is nothing to divide by.
    EXPECT_EQ(PositionWarningWidth(5, 0, 0, 400), 0);

    // The face alternates in steps of 400: shown from 0 to 399, hidden from 400, shown again at
    // 800.
    EXPECT_TRUE(PauseFaceVisible(true, 0));
    EXPECT_TRUE(PauseFaceVisible(true, 399));
    EXPECT_FALSE(PauseFaceVisible(true, 400));
    EXPECT_TRUE(PauseFaceVisible(true, 800));
    EXPECT_FALSE(PauseFaceVisible(false, 0));
}

TEST(DeckDisplay, LongTitleRestsThenScrollsOutAndStartsOver)
{
    // Step returns whether the title moved. At width 50 in a panel of 40 it rests for 30 calls at
    // Left 3, then moves 1 px per call; 49 moves bring it to -46, and the fiftieth takes it home.
    TTitleScroll t;
    int moves = 0;
    for (int i = 0; i < 30; ++i)
        moves += t.Step(true, 50, 40);
    EXPECT_EQ(moves, 0);
    EXPECT_EQ(t.Left, 3);
    EXPECT_TRUE(t.Step(true, 50, 40));
    EXPECT_EQ(t.Left, 2);
    for (int i = 0; i < 48; ++i)
        t.Step(true, 50, 40);
    EXPECT_EQ(t.Left, 3 - 49);
    EXPECT_TRUE(t.Step(true, 50, 40)); // offset reached the width: back home
    EXPECT_EQ(t.Left, 3);
    EXPECT_EQ(t.Pause, 0);

    // A title that fits (width <= panel - 6) goes home and stays.
    t.Offset = 5;
    t.Left = -2;
    // 34 is exactly 40 - 6, the widest title that still fits. The first call reports a move
    // because it brings Left from -2 to 3; the second has nothing left to change.
    EXPECT_TRUE(t.Step(true, 34, 40));
    EXPECT_EQ(t.Left, 3);
    EXPECT_FALSE(t.Step(true, 34, 40));
    EXPECT_FALSE(t.Step(false, 500, 40));
}

TEST(DeckDisplay, AlbumArtOnlyForMusicAndOnlyFromDecodablePictures)
{
    EXPECT_TRUE(AlbumArtWanted(true, QStringLiteral("/music/a.mp3")));
    EXPECT_FALSE(AlbumArtWanted(false, QStringLiteral("/jingles/a.mp3")));
    EXPECT_FALSE(AlbumArtWanted(true, QString()));

    QImage src(8, 6, QImage::Format_RGB32);
    src.fill(QColor(200, 10, 10));
    for (const char* fmt : {"PNG", "JPG", "BMP"}) {
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        ASSERT_TRUE(src.save(&buf, fmt)) << fmt;
        const QImage img = AlbumArtFromBytes(bytes);
        // Only the size is compared, as JPEG is lossy and need not return the exact colour.
        EXPECT_EQ(img.size(), QSize(8, 6)) << fmt;
    }
    EXPECT_TRUE(AlbumArtFromBytes(QByteArray()).isNull());
    // The bytes start like a JPEG, so looking at the beginning alone would accept them; only a
    // real decode shows that there is no picture. The size leaves out the terminating zero of the
    // literal.
    static const char junk[] = "\xFF\xD8\xFF\xE0 not really a jpeg";
    EXPECT_TRUE(AlbumArtFromBytes(QByteArray(junk, sizeof junk - 1)).isNull());
}

TEST(DeckDisplay, ControlsHandPaintingAndPressesToTheFrame)
{
    TDeckWaveformControl c;
    c.resize(120, 40);
    int paints = 0, presses = 0;
    c.OnPaint = [&](TDeckWaveformControl* s, QPainter& p) {
        EXPECT_EQ(s, &c);
        p.fillRect(s->rect(), Qt::green);
        ++paints;
    };
    c.OnMouseDown = [&](TDeckWaveformControl*, QMouseEvent* e) {
        EXPECT_EQ(e->position().toPoint(), QPoint(30, 10));
        ++presses;
    };
    c.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&c));
    const QImage img = c.grab().toImage();
    // The number of paints is not fixed: showing the window and grab() can each cause one, so only
    // "at least one" is checked. The click, by contrast, must arrive as exactly one press.
    EXPECT_GT(paints, 0);
    EXPECT_EQ(QColor(img.pixel(5, 5)), QColor(Qt::green));
    QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_EQ(presses, 1);

    // dB labels evenly spaced from the top to the bottom.
    EXPECT_EQ(TVuScaleControl::Labels().size(), 9);
    // Nine labels leave eight gaps, each (100 - 13) / 8 = 10.875 px. The last label starts at 87,
    // so its 13 px end exactly at the bottom edge.
    EXPECT_EQ(TVuScaleControl::LabelTop(0, 100, 13), 0);
    EXPECT_EQ(TVuScaleControl::LabelTop(1, 100, 13), 11); // 10.875
    EXPECT_EQ(TVuScaleControl::LabelTop(4, 100, 13), 44); // 43.5 rounds up
    EXPECT_EQ(TVuScaleControl::LabelTop(8, 100, 13), 87);
}

