#pragma once
// The custom-drawn jingle pad: number, icon, caption, remaining time, progress track, level
// meter and loop symbol of one palette slot. It plays nothing; the main window feeds it state
// on every playback tick and reacts to its presses.

#include "library/uMediaRecords.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class QPainter;

namespace vopa {

// "mm:ss.hh" of a time in milliseconds (whole hours dropped, negative shown as 0). Any thread.
QString FormatPadTime(std::int64_t ms);

// Every size of the pad drawing, derived from the client size (height mostly) so that pads
// scale with the grid. Rectangles as (left, top) - (right, bottom), right and bottom exclusive.
struct TPadMetrics
{
    int Margin = 0;       // m
    int Corner = 0;       // corner size of the rounded frame
    int NumberSize = 0;   // pixel height of the number font
    QRect NumberBox;
    QRect LoopBox;
    QRect MeterBox;       // level meter (may be too small to draw)
    int LoopGlyphSize = 0;
    QRect TrackBox;       // progress track
    int TimeSize = 0;
    QRect TimeBox;
    QRect CaptionArea;    // before the icon takes its part
    int IconSize = 0;
    int CaptionSize = 0;
    int IconGap = 0;      // space between the icon and the caption below it

    // Any thread.
    static TPadMetrics For(int width, int height);
};

// The colours of one pad, from its record and state and the active style.
struct TPadColors
{
    QColor Background; // around the rounded frame
    QColor Pad;
    QColor Text;
    QColor Muted;
    QColor Track;
    QColor Border;

    // `background` is the style's window colour. Any thread.
    static TPadColors For(const TPadInfo& info, bool hover, bool playing, bool flash, const QColor& background,
                          bool darkStyle, const QColor& accent);
};

class TJinglePad : public QWidget
{
    Q_OBJECT

public:
    // Main thread (as every method of the pad).
    explicit TJinglePad(QWidget* parent = nullptr);

    int PadNumber() const { return FPadNumber; }
    void SetPadNumber(int number);
    // Accessible name ("Pad 3: caption") and description (the hint) in the current language.
    void ApplyLanguage();

    const TPadInfo& Info() const { return FInfo; }
    // Takes the record; time text and hint from the jingle; progress and level back to 0.
    void SetInfo(const TPadInfo& info);

    bool Playing() const { return FPlaying; }
    void SetPlaying(bool playing);
    bool Loop() const { return FLoop; }
    void SetLoop(bool loop);

    // Ignored while nothing moved beyond the tolerances (progress 0.002, level 0.01), so that the
    // 40 ms tick never repaints an idle pad.
    void UpdateState(const QString& timeText, float progress, float level, bool flash);

    QString TimeText() const { return FTimeText; }
    float Progress() const { return FProgress; }
    float Level() const { return FLevel; }
    bool Flash() const { return FFlash; }
    bool Hover() const { return FHover; }

    // Where a press toggles looping instead of firing the pad (client coordinates).
    QRect LoopRect() const;

    // Number of repaints asked for (each one paints once); for the tick-cost check.
    int RepaintRequests() const { return FRepaintRequests; }

    // Draws the whole pad into `painter` as it would appear at `size`.
    void PaintTo(QPainter& painter, QSize size) const;

    // Called with the pad after a left-button press: on the loop symbol, or anywhere else.
    std::function<void(TJinglePad*)> OnPadClick;
    std::function<void(TJinglePad*)> OnLoopClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void Invalidate();
    void HandlePress(QMouseEvent* event);

    int FPadNumber = 0;
    TPadInfo FInfo;
    bool FPlaying = false;
    bool FLoop = false;
    float FProgress = 0;
    float FLevel = 0;
    QString FTimeText;
    bool FFlash = false;
    bool FHover = false;
    int FRepaintRequests = 0;
};

} // namespace vopa
