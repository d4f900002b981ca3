#pragma once
// What a player frame shows besides its labels and buttons: the waveform overview with the
// played part and the markers, the dB scale beside the meters, the intro/outro countdown bar,
// the red position warning, the blinking faces and the scrolling title. The arithmetic is kept
// in plain functions so the frame only feeds values in and the rules are tested without a window.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class QPainter;

namespace vopa {

// Number of waveform points built for a loaded item.
inline constexpr int kWaveformPoints = 320;

// Display colours of the player (RGB).
inline const QColor kPlayFaceColor{30, 135, 65};
inline const QColor kPauseFaceColor{255, 190, 35};
inline const QColor kWarningRed{230, 60, 50};
inline const QColor kIntroYellow{240, 200, 40};
inline const QColor kOutroOrange{230, 120, 40};
inline const QColor kCueGreen{70, 200, 130};

// Black or white for text on `c`, from its relative (linearised) luminance. Any thread.
QColor DeckContrastColor(const QColor& c);

// A peak level 0..1 as a meter position 0..100, linear in dB from -60 to 0. Any thread.
int LevelToPercent(double level);

// The next meter position: rising at once, falling at most 7 per tick. Any thread.
int NextMeterPosition(int current, int percent);

// --- Waveform ---------------------------------------------------------------------------------

// Where and how long each waveform point reads its peak. Any thread.
struct TWaveformScan
{
    double StartSec = 0;  // cue-in
    double SpanSec = 0;   // cue-in to end (0: nothing to scan)
    double WindowSec = 0; // peak window per point: span / 320, kept within 5..50 ms

    static TWaveformScan For(std::int64_t cueInMs, std::int64_t endMs);
    // Position of point i (0..319) in seconds.
    double PointSec(int i) const { return StartSec + SpanSec * i / kWaveformPoints; }
};

// Fills 320 points from a peak reader (position and window in seconds; returns false when the
// read failed, which leaves that point 0). Levels are capped at 1. Zeros when the span is empty.
// Main thread (the reader decides).
std::vector<float>
BuildWaveformPoints(const TWaveformScan& scan,
                    const std::function<bool(double posSec, double windowSec, float& level)>& readPeak);

// The 320 points in one pass over the decoded audio, fed in order from the start of the file:
// point i is the peak (0..1, any channel) of its whole stretch of the span between cue-in and
// end, so no short peak falls between two points. Any thread (one thread at a time).
class TWaveformBuilder
{
public:
    TWaveformBuilder(const TWaveformScan& scan, int rate, int channels);
    // Interleaved float frames following those fed before.
    void Add(const float* samples, int frames);
    // Every frame up to the end was fed: the rest of the file is not needed.
    bool Done() const { return FDone; }
    // Seconds of audio fed so far.
    double FedSec() const { return double(FFrame) / FRate; }
    std::vector<float> Points() const { return FPoints; }

private:
    std::vector<float> FPoints;
    std::int64_t FFirstFrame = 0;
    std::int64_t FEndFrame = 0;
    std::int64_t FFrame = 0;
    int FRate = 1;
    int FChannels = 1;
    bool FDone = false;
};

// The point shown in column x of a waveform `width` pixels wide (count * x div width). Any thread.
int WaveformPointAt(int count, int x, int width);

// Column of a time between cue-in and end: round(clamp((ms - cueIn) / (end - cueIn), 0, 1) * width);
// 0 when cueIn >= end. Any thread.
int WaveformX(std::int64_t ms, std::int64_t cueInMs, std::int64_t endMs, int width);

// Everything the waveform painting needs from the frame.
struct TWaveformView
{
    std::span<const float> Points;
    std::int64_t CueInMs = 0;
    std::int64_t EndMs = 0;
    std::int64_t PositionMs = 0; // last known play position
    std::int64_t IntroMs = 0;
    std::int64_t CuePointMs = 0;
    bool Warning = false; // the played part turns red
    QColor DeckColor;
    QColor Window;
    QColor WindowText;
    QColor GrayText;
};

// Paints the waveform, played part, intro and cue markers and position line. Main thread.
void PaintWaveform(QPainter& painter, QSize size, const TWaveformView& view);

// --- Intro/outro bar -------------------------------------------------------------------------

enum class TIntroBarMode
{
    None,
    Intro,
    Outro
};

struct TIntroBarState
{
    TIntroBarMode Mode = TIntroBarMode::None;
    std::int64_t TotalMs = 0;     // listening time (divided by the tempo factor)
    std::int64_t RemainingMs = 0; // listening time, never negative
    QColor Color;
    bool Visible() const { return Mode != TIntroBarMode::None; }
};

// The bar for play position `pos` (file milliseconds) at `tempoPercent`. `loaded` is false for
// an empty player. Any thread.
TIntroBarState ComputeIntroBar(bool loaded, std::int64_t cueInMs, std::int64_t endMs, std::int64_t introMs,
                               std::int64_t outroMs, std::int64_t pos, double tempoPercent);

// The bar's rectangle in the times panel: between the right end of the elapsed text and the left
// end of the remaining text, 20 px from the top and 28 px above the bottom (logical pixels).
// Any thread.
QRect IntroBarRect(int elapsedTextRight, int remainingTextLeft, int timesClientHeight);

// Paints the bar: tinted background, the part still to go in the bar colour, whole seconds left
// centred over both (contrasting on each part). `baseFont` is the caption font. Main thread.
void PaintIntroBar(QPainter& painter, QSize size, const QColor& barColor, std::int64_t totalMs,
                   std::int64_t remainingMs, const QColor& window, const QColor& windowText,
                   const QFont& baseFont);

// --- Warnings and faces ------------------------------------------------------------------------

// The last-ten-seconds warning: music only, only while playing, 0 < remaining <= 10 000 ms.
// Any thread.
bool RemainingWarning(bool playing, bool isJingle, std::int64_t remainingListeningMs);

// Width of the red part of the position bar (Position - Min) * width / (Max - Min); 0 without a
// range. Any thread.
int PositionWarningWidth(int position, int minimum, int maximum, int width);

// Paints the position warning face over the progress bar. Main thread.
void PaintPositionWarning(QPainter& painter, QSize size, const QColor& buttonShadow, int position,
                          int minimum, int maximum);

// The pause face blinks 400 ms on, 400 ms off while paused. Any thread.
bool PauseFaceVisible(bool paused, std::int64_t tickMs);

// --- Title scroll ------------------------------------------------------------------------------

// A title wider than its panel rests 30 ticks, then moves left one pixel per tick until it has
// left completely, then starts over. Plain value; the frame applies Left to the label.
struct TTitleScroll
{
    static constexpr int kRestTicks = 30;
    static constexpr int kHomeLeft = 3;
    int Offset = 0;
    int Pause = 0;
    int Left = kHomeLeft;

    void Reset();
    // One display tick. Returns true when Left changed. Any thread.
    bool Step(bool hasText, int titleWidth, int panelClientWidth);
};

// --- Album art ---------------------------------------------------------------------------------

// Only music items with a file show a cover. Any thread.
bool AlbumArtWanted(bool isMusic, const QString& fileName);
// The cover picture from its bytes (PNG, JPEG, GIF or BMP, recognised by content); a null image
// when there are no bytes or they do not decode. Any thread.
QImage AlbumArtFromBytes(const QByteArray& bytes);

// --- Controls ----------------------------------------------------------------------------------

// A control whose painting is handed to a callback (the waveform, the intro bar, the position
// warning face). Opaque: the callback paints every pixel. Main thread.
class TDeckWaveformControl : public QWidget
{
    Q_OBJECT

public:
    explicit TDeckWaveformControl(QWidget* parent = nullptr);

    std::function<void(TDeckWaveformControl*, QPainter&)> OnPaint;
    std::function<void(TDeckWaveformControl*, QMouseEvent*)> OnMouseDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// The dB labels beside the meter bars: "0" at the top to "-60" at the bottom, evenly spaced,
// right-aligned, in the control's font and palette. Main thread.
class TVuScaleControl : public QWidget
{
    Q_OBJECT

public:
    explicit TVuScaleControl(QWidget* parent = nullptr);

    static const QStringList& Labels();
    // Top of label i (0..8) for a client height and the text height of "0". Any thread.
    static int LabelTop(int index, int clientHeight, int textHeight);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vopa
