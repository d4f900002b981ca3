/*
 * Turns plain player values (levels, file milliseconds, tempo, widths) into meter positions, pixel
 * columns, colours and text offsets, and paints the waveform, countdown bar and position warning
 * from them. The calculating functions keep no state, apart from TWaveformBuilder, which gathers
 * peaks across calls of Add, and TTitleScroll, which advances one step per call. The painting
 * functions reuse the same calculations, so the played part, the markers and the position line
 * share one mapping from time to column. TDeckWaveformControl leaves its drawing and mouse presses
 * to callbacks, while TVuScaleControl draws its fixed labels itself.
 */
#include "uDeckDisplay.h"

#include "core/uColors.h"
#include "uPaintHelpers.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>

namespace vopa {

namespace {

// a * b / c rounded to the nearest integer, half away from zero (the classic MulDiv).
int MulDiv(std::int64_t a, std::int64_t b, std::int64_t c)
{
    // -1 can also be a regular quotient, so a caller that may have a zero divisor has to test for
    // it first, as PositionWarningWidth does.
    if (c == 0)
        return -1;
    // Integer division truncates towards zero, so the rounding is done on absolute values and the
    // sign is put back at the end: -5 * 1 / 2 becomes (5 + 1) / 2 = 3 and returns -3.
    const std::int64_t p = a * b;
    const bool negative = (p < 0) != (c < 0);
    const std::int64_t ap = p < 0 ? -p : p;
    const std::int64_t ac = c < 0 ? -c : c;
    const std::int64_t q = (ap + ac / 2) / ac;
    return int(negative ? -q : q);
}

// Undoes the sRGB gamma of a 0..255 channel, because the luminance weights in DeckContrastColor
// hold for linear light.
double Linearise(int channel)
{
    const double v = channel / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

} // namespace

QColor DeckContrastColor(const QColor& c)
{
    const QColor rgb = c.toRgb();
    const double l =
        0.2126 * Linearise(rgb.red()) + 0.7152 * Linearise(rgb.green()) + 0.0722 * Linearise(rgb.blue());
    // Near 0.179 black and white text have the same contrast ratio, about 4.58: (0.179 + 0.05) /
    // 0.05 against 1.05 / (0.179 + 0.05). kWarningRed, at about 0.20, is just bright enough for
    // black.
    return l > 0.179 ? QColor(0, 0, 0) : QColor(255, 255, 255);
}

int LevelToPercent(double level)
{
    // 0.001 is -60 dB, the bottom of the scale; returning here also keeps zero and negative levels
    // away from log10.
    if (!(level > 0.001)) // also NaN
        return 0;
    // A level of 0.5 is about -6.02 dB, so 53.98 * 100 / 60 rounds to 90. Levels above 1 end at
    // 100.
    const double db = 20.0 * std::log10(level);
    return std::clamp(RoundEven((db + 60.0) * 100.0 / 60.0), 0, 100);
}

int NextMeterPosition(int current, int percent)
{
    // From 50, a new value of 20 gives 43, while 46 is taken as it is because the drop is less
    // than 7.
    return percent < current ? std::max(percent, current - 7) : percent;
}

TWaveformScan TWaveformScan::For(std::int64_t cueInMs, std::int64_t endMs)
{
    TWaveformScan s;
    s.StartSec = cueInMs / 1000.0;
    s.SpanSec = std::max(0.0, (endMs - cueInMs) / 1000.0);
    // An item of 3.2 s gets windows of 10 ms. From 16 s upwards the 50 ms cap holds, so the
    // windows no longer cover the whole span and a peak between two of them is not seen.
    s.WindowSec = std::min(0.05, std::max(0.005, s.SpanSec / kWaveformPoints));
    return s;
}

std::vector<float>
BuildWaveformPoints(const TWaveformScan& scan,
                    const std::function<bool(double posSec, double windowSec, float& level)>& readPeak)
{
    std::vector<float> points(kWaveformPoints, 0.0f);
    if (!(scan.SpanSec > 0.0) || !readPeak)
        return points;
    for (int i = 0; i < kWaveformPoints; ++i) {
        float level = 0.0f;
        // A reader may report more than 1, or a negative or NaN level; the comparison turns the
        // last two into 0.
        if (readPeak(scan.PointSec(i), scan.WindowSec, level))
            points[std::size_t(i)] = level > 0.0f ? std::min(1.0f, level) : 0.0f;
    }
    return points;
}

TWaveformBuilder::TWaveformBuilder(const TWaveformScan& scan, int rate, int channels)
    : FPoints(kWaveformPoints, 0.0f), FRate(std::max(1, rate)), FChannels(std::max(1, channels))
{
    // The scan's seconds become frame numbers counted from the start of the file, so FFrame can be
    // compared with them directly. An empty span is done at once, which also keeps Add from
    // dividing by a zero span.
    FFirstFrame = std::llround(scan.StartSec * FRate);
    FEndFrame = FFirstFrame + std::llround(scan.SpanSec * FRate);
    FDone = FEndFrame <= FFirstFrame;
}

void TWaveformBuilder::Add(const float* samples, int frames)
{
    const std::int64_t span = FEndFrame - FFirstFrame;
    for (int f = 0; f < frames && !FDone; ++f, ++FFrame) {
        // Frames before the cue-in are skipped but still counted, since FFrame has to stay the
        // position in the file.
        if (FFrame < FFirstFrame)
            continue;
        if (FFrame >= FEndFrame) {
            FDone = true;
            break;
        }
        // FFrame lies below FEndFrame here, so the index stays below 320. With a span of 640
        // frames, frames 0 and 1 go to point 0 and frame 639 to point 319.
        const auto point = std::size_t((FFrame - FFirstFrame) * kWaveformPoints / span);
        float peak = FPoints[point];
        const float* frame = samples + std::size_t(f) * std::size_t(FChannels);
        for (int c = 0; c < FChannels; ++c)
            peak = std::max(peak, std::min(1.0f, std::fabs(frame[c])));
        FPoints[point] = peak;
    }
    // A block that stops exactly at the end sets the flag now, without needing one more frame to
    // find out.
    if (FFrame >= FEndFrame)
        FDone = true;
}

int WaveformPointAt(int count, int x, int width)
{
    if (count <= 0 || width <= 0)
        return 0;
    // Widened to 64 bits before multiplying. For x from 0 to width - 1 the result stays below
    // count: 320 points in 100 columns give point 316 for column 99.
    return int(std::int64_t(count) * x / width);
}

int WaveformX(std::int64_t ms, std::int64_t cueInMs, std::int64_t endMs, int width)
{
    if (cueInMs >= endMs)
        return 0;
    // Times outside the item land on its edges. A time at the end gives `width` itself, one past
    // the last column, which painting code has to expect. From 1000 to 5000 ms on 400 pixels, 2000
    // ms is column 100.
    const double frac = std::clamp(double(ms - cueInMs) / double(endMs - cueInMs), 0.0, 1.0);
    return RoundEven(frac * width);
}

void PaintWaveform(QPainter& painter, QSize size, const TWaveformView& view)
{
    const int width = size.width();
    const int height = size.height();
    if (width < 1 || height < 1)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRect(0, 0, width, height), view.Window);
    const int mid = height / 2;
    painter.fillRect(QRect(0, mid, width, 1), view.GrayText);

    const int count = int(view.Points.size());
    // Below 5 pixels mid - 2 would drop under zero, so just the background and centre line are
    // drawn.
    if (height >= 5 && count > 0 && view.CueInMs < view.EndMs) {
        const int f = WaveformX(view.PositionMs, view.CueInMs, view.EndMs, width);
        const QColor played = view.Warning ? kWarningRed : view.DeckColor;
        const QColor rest = BlendColors(played, view.Window, 0.32);
        for (int x = 0; x < width; ++x) {
            const float v = view.Points[std::size_t(WaveformPointAt(count, x, width))];
            // The bar is mirrored around the centre line, and a zero level still leaves one pixel.
            // At height 60 a full level gives l = 28, rows 2 to 58.
            const int l = RoundEven(double(v) * (mid - 2));
            painter.fillRect(QRect(x, mid - l, 1, 2 * l + 1), x < f ? played : rest);
        }
        // A marker on the cue-in or on the end counts as not set. Markers come after the bars so
        // that they stay visible.
        if (view.CueInMs < view.IntroMs && view.IntroMs < view.EndMs) {
            const int x = WaveformX(view.IntroMs, view.CueInMs, view.EndMs, width);
            for (int y = 0; y < height; y += 2) // dotted: one on, one off
                painter.fillRect(QRect(x, y, 1, 1), kIntroYellow);
        }
        if (view.CueInMs < view.CuePointMs && view.CuePointMs < view.EndMs) {
            const int x = WaveformX(view.CuePointMs, view.CueInMs, view.EndMs, width);
            painter.fillRect(QRect(x, 0, 1, height), kCueGreen);
            painter.setPen(kCueGreen);
            painter.setBrush(kCueGreen);
            painter.drawPolygon(QPolygon({QPoint(x, 0), QPoint(x + 7, 0), QPoint(x, 7)}));
            painter.setBrush(Qt::NoBrush);
        }
        if (f > 0 && f < width)
            painter.fillRect(QRect(f, 0, 1, height), view.WindowText);
    }
    painter.restore();
}

TIntroBarState ComputeIntroBar(bool loaded, std::int64_t cueInMs, std::int64_t endMs, std::int64_t introMs,
                               std::int64_t outroMs, std::int64_t pos, double tempoPercent)
{
    TIntroBarState s;
    // Above 1 the file runs faster and listening time gets shorter. With an intro from 0 to 20000
    // ms, position 8000 and +10 %, the total is 18182 ms and the rest 10909 ms.
    const double f = 1.0 + tempoPercent / 100.0;
    std::int64_t total = 0, left = 0;
    // The intro is tested first, so it wins where intro and outro overlap.
    if (loaded && cueInMs < introMs && introMs < endMs && pos < introMs) {
        s.Mode = TIntroBarMode::Intro;
        total = introMs - cueInMs;
        left = introMs - pos;
        s.Color = kIntroYellow;
    } else if (loaded && cueInMs < outroMs && outroMs < endMs && pos >= outroMs) {
        s.Mode = TIntroBarMode::Outro;
        total = endMs - outroMs;
        left = endMs - pos;
        s.Color = kOutroOrange;
    }
    // A fresh state is returned so that a hidden bar carries no leftover total or colour, which
    // matters when states are compared for changes.
    if (s.Mode == TIntroBarMode::None || total <= 0 || !(f > 0.0))
        return TIntroBarState{};
    s.TotalMs = std::llround(total / f);
    s.RemainingMs = std::max<std::int64_t>(0, std::llround(left / f));
    return s;
}

QRect IntroBarRect(int elapsedTextRight, int remainingTextLeft, int timesClientHeight)
{
    constexpr int kGap = 20;
    constexpr int kBottom = 28;
    const int left = elapsedTextRight + kGap;
    const int right = remainingTextLeft - kGap;
    const int top = kGap;
    // Texts that nearly touch give a width of 0, which PaintIntroBar skips.
    return QRect(left, top, std::max(0, right - left), std::max(0, timesClientHeight - top - kBottom));
}

void PaintIntroBar(QPainter& painter, QSize size, const QColor& barColor, std::int64_t totalMs,
                   std::int64_t remainingMs, const QColor& window, const QColor& windowText,
                   const QFont& baseFont)
{
    const int width = size.width();
    const int height = size.height();
    if (width <= 0 || height <= 0)
        return;
    painter.save();
    const QRect all(0, 0, width, height);
    painter.fillRect(all, BlendColors(barColor, window, 0.18));
    // Without a known total the bar is painted full.
    int filled = width;
    if (totalMs > 0)
        filled = RoundEven(width * std::clamp(double(remainingMs) / double(totalMs), 0.0, 1.0));
    const QRect done(0, 0, filled, height);
    painter.fillRect(done, barColor);

    // The text is as tall as 72 % of the bar (cell height, as the caption fonts are sized).
    const int target = std::max(1, RoundEven(height * 0.72));
    QFont font = baseFont;
    font.setBold(true);
    font.setPixelSize(target);
    // The font's cell can be taller than its pixel size, so the size is scaled down in proportion:
    // target 30 with a cell of 36 gives 30 * 30 / 36 = 25.
    const int cell = QFontMetrics(font).height();
    if (cell > target)
        font.setPixelSize(std::max(1, target * target / cell));
    painter.setFont(font);
    // Seconds are rounded up, so 1 ms left still reads 1 and 0 appears when the time is gone.
    const QString text = QString::number((std::max<std::int64_t>(0, remainingMs) + 999) / 1000);
    // The same text is drawn twice in the same rectangle, clipped to one side each time, so a
    // digit crossing the edge changes colour in the middle.
    painter.setClipRect(done);
    painter.setPen(DeckContrastColor(barColor));
    painter.drawText(all, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.setClipRect(QRect(filled, 0, width - filled, height));
    painter.setPen(windowText);
    painter.drawText(all, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.restore();
}

bool RemainingWarning(bool playing, bool isJingle, std::int64_t remainingListeningMs)
{
    // Zero is left out, so the warning goes off once nothing remains.
    return playing && !isJingle && remainingListeningMs > 0 && remainingListeningMs <= 10000;
}

int PositionWarningWidth(int position, int minimum, int maximum, int width)
{
    if (maximum - minimum <= 0)
        return 0;
    // A position below the minimum gives a negative result and ends as 0; one past the maximum is
    // cut to the full width.
    const int x = MulDiv(position - minimum, width, maximum - minimum);
    return x > 0 ? std::min(x, width) : 0;
}

void PaintPositionWarning(QPainter& painter, QSize size, const QColor& buttonShadow, int position,
                          int minimum, int maximum)
{
    if (size.width() <= 0 || size.height() <= 0)
        return;
    painter.fillRect(QRect(QPoint(0, 0), size), buttonShadow);
    const int x = PositionWarningWidth(position, minimum, maximum, size.width());
    if (x > 0)
        painter.fillRect(QRect(0, 0, x, size.height()), kWarningRed);
}

bool PauseFaceVisible(bool paused, std::int64_t tickMs)
{
    // Ticks 0 to 399 show the face and 400 to 799 hide it, so the phase follows the clock and not
    // the moment of pausing.
    return paused && (tickMs / 400) % 2 == 0;
}

void TTitleScroll::Reset()
{
    Offset = 0;
    Pause = 0;
    Left = kHomeLeft;
}

bool TTitleScroll::Step(bool hasText, int titleWidth, int panelClientWidth)
{
    const int before = Left;
    // In a panel of 200 pixels a title of 194 stays still and one of 195 scrolls.
    if (hasText && titleWidth > std::max(0, panelClientWidth - 6)) {
        if (Pause < kRestTicks) {
            ++Pause;
        } else {
            ++Offset;
            // A title of 250 pixels moves from Left 2 to -246 in 249 steps; the next step brings
            // it home and the rest starts again.
            if (Offset < titleWidth)
                Left = kHomeLeft - Offset;
            else
                Reset();
        }
    } else if (Offset != 0 || Left != kHomeLeft) {
        Reset();
    }
    return Left != before;
}

bool AlbumArtWanted(bool isMusic, const QString& fileName)
{
    return isMusic && !fileName.isEmpty();
}

QImage AlbumArtFromBytes(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    return QImage::fromData(bytes);
}

TDeckWaveformControl::TDeckWaveformControl(QWidget* parent) : QWidget(parent)
{
    // Qt does not clear the background for an opaque widget, so without a callback paintEvent has
    // to fill it itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
}

void TDeckWaveformControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (OnPaint)
        OnPaint(this, painter);
    else
        painter.fillRect(rect(), palette().color(QPalette::Window));
}

void TDeckWaveformControl::mousePressEvent(QMouseEvent* event)
{
    // The base class marks the press as ignored, so it runs first and the callback can still
    // accept the event.
    QWidget::mousePressEvent(event);
    if (OnMouseDown)
        OnMouseDown(this, event);
}

TVuScaleControl::TVuScaleControl(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

const QStringList& TVuScaleControl::Labels()
{
    static const QStringList labels{QStringLiteral("0"),   QStringLiteral("-3"),  QStringLiteral("-6"),
                                    QStringLiteral("-12"), QStringLiteral("-18"), QStringLiteral("-24"),
                                    QStringLiteral("-36"), QStringLiteral("-48"), QStringLiteral("-60")};
    return labels;
}

int TVuScaleControl::LabelTop(int index, int clientHeight, int textHeight)
{
    // Nine labels have eight gaps, and taking off the text height keeps the last one inside the
    // control. With height 200 and text height 16, label 1 starts at 23 and label 8 at 184.
    return MulDiv(index, clientHeight - textHeight, 8);
}

void TVuScaleControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics fm(font());
    const int textHeight = fm.height();
    const QStringList& labels = Labels();
    for (int i = 0; i < labels.size(); ++i) {
        const int top = LabelTop(i, height(), textHeight);
        painter.drawText(QRect(0, top, width(), textHeight),
                         Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, labels[i]);
    }
}

} // namespace vopa
