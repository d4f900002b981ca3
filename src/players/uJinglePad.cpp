/*
 * Draws one pad as a widget and turns mouse presses on it into callbacks. The setters store state
 * and, when it changes the picture, ask for a repaint through Invalidate; paintEvent later passes
 * the widget to PaintTo, which derives all sizes and colours anew from the current size, record
 * and flags. LoopRect uses the same geometry, so the press area matches the painted loop symbol.
 * SetInfo resets the time text, progress and level, so live values have to be sent through
 * UpdateState after it.
 */
#include "uJinglePad.h"

#include "core/uColors.h"
#include "core/uLanguage.h"
#include "core/ui/uTheme.h"
#include "uPaintHelpers.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vopa {

namespace {

const QColor kDefaultPadColor(40, 52, 66);
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kLevelRed(230, 60, 50);
const QColor kLevelYellow(240, 200, 40);
const QColor kLevelGreen(60, 210, 110);
constexpr char16_t kLoopSign = u'\u21BB';

} // namespace

// Cuts off rather than rounds: 83456 ms gives minute 1, second 23 and hundredth 45, so "01:23.45".
QString FormatPadTime(std::int64_t ms)
{
    if (ms < 0)
        ms = 0;
    const int minutes = int((ms / 60000) % 60);
    const int seconds = int((ms / 1000) % 60);
    const int hundredths = int((ms / 10) % 100);
    // Made on every playback tick of a playing pad: written in place, one allocation.
    const auto digit = [](int v) { return QChar(char16_t(u'0' + v)); };
    // The moduli above keep each value below 100, so every digit passed on is 0 to 9; the array
    // has no terminating zero, hence the explicit length below.
    const QChar text[] = {digit(minutes / 10),    digit(minutes % 10),   QLatin1Char(':'),
                          digit(seconds / 10),    digit(seconds % 10),   QLatin1Char('.'),
                          digit(hundredths / 10), digit(hundredths % 10)};
    return QString(text, qsizetype(std::size(text)));
}

// The order matters, as later boxes lean on earlier ones: number at the top, loop symbol at the
// bottom right, meter between those two, track left of the symbol, time above the track, and the
// caption in what remains.
TPadMetrics TPadMetrics::For(int W, int H)
{
    TPadMetrics p;
    p.Margin = std::max(6, RoundEven(H * 0.06));
    const int m = p.Margin;
    p.Corner = std::clamp(RoundEven(H * 0.12), 8, 22);
    p.NumberSize = std::clamp(RoundEven(H * 0.2), 12, 48);
    const int n = p.NumberSize;
    p.NumberBox = RectLTRB(m, m - 2, W - m - 2, m + n + 4);

    const int a = RoundEven(H * 0.06);
    const int b = std::clamp(RoundEven(H * 0.17), 16, 44);
    const int c = std::max(a, 6);
    // Four pixels wider than it is high. At 300 x 200, b is 34 and c is 12, which gives (250, 154)
    // - (288, 188).
    p.LoopBox = RectLTRB(W - c - b - 4, H - c - b, W - c, H - c);

    const int loopWidth = p.LoopBox.width();
    const int l = std::clamp(RoundEven(loopWidth * 0.45), 6, 18);
    const int meterLeft = p.LoopBox.left() + (loopWidth - l) / 2;
    // QRect::bottom() is inclusive, so + 1 turns it into the exclusive edge. At height 200 the
    // meter runs from 59 to 148; at height 50 both edges come to 25 and nothing is left, which is
    // why PaintTo checks the height first.
    p.MeterBox = RectLTRB(meterLeft, p.NumberBox.bottom() + 1 + 2, meterLeft + l, p.LoopBox.top() - m / 2);

    p.LoopGlyphSize = RoundEven(p.LoopBox.height() * 0.72);

    const int t = std::max(5, RoundEven(H * 0.045));
    // Centres the track vertically on the loop symbol; the time box hangs from the same value.
    const int trackTop = p.LoopBox.top() + (p.LoopBox.height() - t) / 2;
    p.TrackBox = RectLTRB(m + 6, trackTop, p.LoopBox.left() - m, trackTop + t);

    p.TimeSize = std::clamp(RoundEven(H * 0.1), 10, 26);
    p.TimeBox = RectLTRB(m + 6, trackTop - RoundEven(H * 0.16), meterLeft - 4, trackTop - 2);

    p.CaptionArea = RectLTRB(m + 6, m + 2, meterLeft - 6, p.TimeBox.top() - 2);
    p.IconSize = std::clamp(RoundEven(H * 0.18), 12, 44);
    p.CaptionSize = std::clamp(RoundEven(H * 0.105), 10, 28);
    p.IconGap = std::max(3, RoundEven(H * 0.03));
    return p;
}

// The steps build on each other: hover changes the pad colour first, then the text colour is
// picked against the result, and the muted and track colours are mixed from those two.
TPadColors TPadColors::For(const TPadInfo& info, bool hover, bool playing, bool flash, const QColor& background,
                           bool darkStyle, const QColor& accent)
{
    TPadColors c;
    c.Background = background;
    if (info.HasJingle)
        c.Pad = info.ColorHex.isEmpty() ? kDefaultPadColor : HexToColor(info.ColorHex, kDefaultPadColor);
    else
        c.Pad = darkStyle ? BlendColors(background, kWhite, 0.93) : BlendColors(background, kBlack, 0.94);
    // An empty pad does not react to the mouse.
    if (hover && info.HasJingle)
        c.Pad = BlendColors(c.Pad, ContrastTextColor(c.Pad), 0.9);
    c.Text = ContrastTextColor(c.Pad);
    c.Muted = BlendColors(c.Text, c.Pad, 0.55);
    c.Track = BlendColors(c.Text, c.Pad, 0.15);
    c.Border = accent;
    // Flash counts only while playing; on a pad at rest it leaves the border in the accent colour.
    if (playing)
        c.Border = flash ? kWhite : BlendColors(accent, kWhite, 0.55);
    return c;
}

TJinglePad::TJinglePad(QWidget* parent) : QWidget(parent), FTimeText(FormatPadTime(0))
{
    // Opaque: every pixel is painted, nothing is erased first. Qt's backing store is the
    // off-screen buffer through which the pad paints.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
    // Hover comes from enter and leave events, so moves without a button held are not needed.
    setMouseTracking(false);
}

void TJinglePad::SetPadNumber(int number)
{
    if (number == FPadNumber)
        return;
    FPadNumber = number;
    ApplyLanguage();
    Invalidate();
}

// Texts are chosen at the time of the call, so this has to run again after a change of language,
// number or record.
void TJinglePad::ApplyLanguage()
{
    // Screen readers and desktop automation read the pad's number and caption, its hint as description.
    const QString pad = LangText(QStringLiteral("Pad %1"), QStringLiteral("Pad %1"), QStringLiteral("Pad %1"),
                                 QStringLiteral("Pad %1"))
                            .arg(FPadNumber);
    const QString caption = FInfo.HasJingle ? FInfo.Caption
                                            : LangText(QStringLiteral("leeg"), QStringLiteral("vide"),
                                                       QStringLiteral("empty"), QStringLiteral("leer"));
    // The caption is appended instead of going through arg(), so a "%1" inside it stays as typed.
    setAccessibleName(pad + QStringLiteral(": ") + caption);
    setAccessibleDescription(toolTip());
}

// Has no check for an equal record: every call resets and repaints. The playing, loop and flash
// flags keep their values.
void TJinglePad::SetInfo(const TPadInfo& info)
{
    FInfo = info;
    if (FInfo.HasJingle) {
        setToolTip(FInfo.Caption + QLatin1Char('\n') + FInfo.Item.FileName);
        FTimeText = FormatPadTime(FInfo.Item.DurationMs);
    } else {
        setToolTip(QString());
        FTimeText.clear();
    }
    FProgress = 0;
    FLevel = 0;
    // Must follow setToolTip, because the accessible description is read back from the tooltip.
    ApplyLanguage();
    Invalidate();
}

void TJinglePad::SetPlaying(bool playing)
{
    if (playing == FPlaying)
        return;
    FPlaying = playing;
    Invalidate();
}

// Changes the drawing only. A press on the symbol does not flip FLoop by itself; whoever handles
// OnLoopClick has to call this.
void TJinglePad::SetLoop(bool loop)
{
    if (loop == FLoop)
        return;
    FLoop = loop;
    Invalidate();
}

void TJinglePad::UpdateState(const QString& timeText, float progress, float level, bool flash)
{
    // Compares with the last accepted values, not the last ones offered, so slow changes add up:
    // with progress steps of 0.0015 the first is skipped and the second, at 0.003, passes. A NaN
    // fails the comparison and so reaches the clamping below.
    if (timeText == FTimeText && std::fabs(progress - FProgress) <= 0.002f && std::fabs(level - FLevel) <= 0.01f &&
        flash == FFlash)
        return;
    FTimeText = timeText;
    // NaN falls to 0 as well.
    FProgress = progress > 0.0f ? std::min(progress, 1.0f) : 0.0f;
    FLevel = level > 0.0f ? std::min(level, 1.0f) : 0.0f;
    FFlash = flash;
    Invalidate();
}

// The whole rectangle counts, including the corners outside the drawn ellipse.
QRect TJinglePad::LoopRect() const
{
    return TPadMetrics::For(width(), height()).LoopBox;
}

// update() only schedules, and Qt may merge several calls into one paintEvent, so the counter
// tells requests, not paints.
void TJinglePad::Invalidate()
{
    ++FRepaintRequests;
    update();
}

void TJinglePad::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintTo(painter, size());
}

// Takes its geometry from `size`, not from the widget, so it can draw at another size. Later steps
// paint over earlier ones, so background and frame come first.
void TJinglePad::PaintTo(QPainter& painter, QSize size) const
{
    const int W = size.width();
    const int H = size.height();
    if (W <= 4 || H <= 4)
        return;
    const TPadMetrics p = TPadMetrics::For(W, H);

    // 1. Colours.
    const QColor bg = TThemeManager::StyleColor(scWindow, palette().color(QPalette::Window));
    const TPadColors colors = TPadColors::For(FInfo, FHover, FPlaying, FFlash, bg, TThemeManager::IsDark(),
                                              TThemeManager::AccentColor());
    const QColor& pad = colors.Pad;
    const QColor& text = colors.Text;
    const QColor& border = colors.Border;
    const QColor labelColor = FInfo.HasJingle ? text : colors.Muted;

    // 2. Background and frame.
    painter.save();
    // Also covers the corners outside the rounded frame, which the opaque attribute obliges the
    // pad to paint.
    painter.fillRect(QRect(0, 0, W, H), bg);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int penWidth = FPlaying ? 3 : 2;
    painter.setPen(QPen(border, penWidth));
    painter.setBrush(pad);
    // A pen is centred on its path, so half its width is added to keep one pixel free outside: pen
    // 2 covers pixels 1 to 3, pen 3 covers 1 to 4. The thicker playing frame grows inwards.
    const double inset = 1.0 + penWidth / 2.0;
    painter.drawRoundedRect(QRectF(inset, inset, W - 2 * inset, H - 2 * inset), p.Corner / 2.0, p.Corner / 2.0);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);

    // 3. Pad number, top right.
    painter.setFont(UiFont(p.NumberSize, true));
    painter.setPen(labelColor);
    painter.drawText(p.NumberBox, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, QString::number(FPadNumber));

    // 5. Level meter above the loop symbol.
    if (p.MeterBox.height() > 6) {
        painter.fillRect(p.MeterBox, BlendColors(kBlack, pad, 0.55));
        if (FLevel > 0.005f) {
            // The bar grows up from the bottom: a meter 80 pixels high at level 0.75 gets 60
            // pixels.
            const int h = RoundEven(p.MeterBox.height() * double(FLevel));
            // One colour for the whole bar: 0.75 is yellow, 0.95 red. On the scale of
            // JingleLevelFromPeak the limits 0.9 and 0.7 lie at -6 and -18 dB.
            const QColor c = FLevel > 0.9f ? kLevelRed : (FLevel > 0.7f ? kLevelYellow : kLevelGreen);
            painter.fillRect(RectLTRB(p.MeterBox.left(), p.MeterBox.bottom() + 1 - h, p.MeterBox.right() + 1,
                                      p.MeterBox.bottom() + 1),
                             c);
        }
    }

    // 6. Loop symbol.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(border, 1));
    painter.setBrush(FLoop ? border : pad);
    // The half pixel keeps the one-pixel outline inside LoopBox.
    painter.drawEllipse(QRectF(p.LoopBox).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(SymbolFont(p.LoopGlyphSize, true));
    // With looping on, the disc is filled with the border colour, which changes with playing and
    // flash, so the glyph takes its contrast from that.
    painter.setPen(FLoop ? ContrastTextColor(border) : text);
    painter.drawText(p.LoopBox, Qt::AlignCenter | Qt::TextSingleLine, QString(QChar(kLoopSign)));

    // 7. Progress track.
    if (p.TrackBox.width() > 0) {
        painter.fillRect(p.TrackBox, colors.Track);
        if (FProgress > 0.0f) {
            // UpdateState keeps progress within 0 to 1, so the bar cannot outgrow the track: 200
            // pixels at 0.25 gives 50.
            const int w = RoundEven(p.TrackBox.width() * double(FProgress));
            painter.fillRect(QRect(p.TrackBox.left(), p.TrackBox.top(), w, p.TrackBox.height()),
                             BlendColors(text, pad, 0.85));
        }
    }

    // 8. Remaining (or full) time.
    painter.setFont(UiFont(p.TimeSize, true));
    painter.setPen(labelColor);
    DrawElidedLine(painter, p.TimeBox, Qt::AlignLeft | Qt::AlignBottom, FTimeText);

    // 9. Icon, then the caption area below it.
    QRect caption = p.CaptionArea;
    // Depends on the symbol alone, so a record without a jingle shows its icon too.
    if (!FInfo.IconSymbol.isEmpty()) {
        const QFont iconFont = EmojiFont(p.IconSize);
        painter.setFont(iconFont);
        painter.setPen(text);
        const QFontMetrics fm(iconFont);
        const int limitRight = p.NumberBox.right() + 1 - p.NumberBox.width() / 3;
        // Only the size of the result is used; the zero height passed in does not limit it, as Qt
        // returns the room the text needs.
        const QRect measured = fm.boundingRect(RectLTRB(caption.left(), caption.top(), limitRight, caption.top()),
                                               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, FInfo.IconSymbol);
        QRect icon = RectLTRB(caption.left(), caption.top(), caption.left() + measured.width(),
                              std::max(caption.top() + measured.height(), caption.top() + fm.height() + 6));
        painter.drawText(icon, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, FInfo.IconSymbol);
        // setTop leaves the bottom edge in place, so the icon takes its height from the caption,
        // which is dropped when 8 pixels or fewer remain.
        caption.setTop(icon.bottom() + 1 + p.IconGap);
    } else {
        // Without an icon the caption starts just under the number, overlapping its box by a third
        // of the font size: at height 200 that is 56 - 13 = 43.
        caption.setTop(std::max(caption.top(), p.NumberBox.bottom() + 1 - p.NumberSize / 3));
    }

    // 10. Caption, word-wrapped.
    if (FInfo.HasJingle && caption.height() > 8) {
        painter.setFont(UiFont(p.CaptionSize, true));
        painter.setPen(text);
        DrawWrappedElided(painter, caption, FInfo.Caption);
    }
    // Gives the caller's painter back its own font, pen, brush and render hints.
    painter.restore();
}

// A press on the loop symbol never falls through to OnPadClick, even when OnLoopClick is not set.
void TJinglePad::HandlePress(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const bool onLoop = LoopRect().contains(event->position().toPoint());
    if (onLoop) {
        if (OnLoopClick)
            OnLoopClick(this);
    } else if (OnPadClick) {
        OnPadClick(this);
    }
}

void TJinglePad::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    HandlePress(event);
}

void TJinglePad::mouseDoubleClickEvent(QMouseEvent* event)
{
    // No double clicks: a fast second press is a press like any other.
    QWidget::mouseDoubleClickEvent(event);
    HandlePress(event);
}

// FHover is written only here and in leaveEvent; both ask for a repaint even on an empty pad,
// whose colours stay the same.
void TJinglePad::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    FHover = true;
    Invalidate();
}

void TJinglePad::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    FHover = false;
    Invalidate();
}

} // namespace vopa
