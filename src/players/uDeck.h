#pragma once
// The player frame: what a presenter sees of one deck (badge, title, waveform, transport
// buttons, big times with the intro/outro bar, meters with their dB scale, tempo control,
// position bar, cover picture). The playback rules live in TDeckPlayer; the frame owns one,
// forwards the operations to it and shows the values it holds.
//
// Threads: main thread only.

#include "uDeckDisplay.h"
#include "uDeckPlayer.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <cstdint>
#include <functional>

class QProgressBar;
class QSlider;

namespace vopa {

enum class TDeckGlyph
{
    None,
    Play,
    Pause,
    Stop,
    Music,
    Jingle
};

// Draws one of the player's symbols (play, pause, stop, music note, speaker) centred in `box`.
// Our own drawing: no symbol font is needed. Main thread.
void PaintDeckGlyph(QPainter& painter, const QRectF& box, TDeckGlyph glyph, const QColor& color);

// A one-line text from a fixed buffer, painted directly: the times change every second without
// touching the heap. Main thread.
class TDeckTextLabel : public QWidget
{
    Q_OBJECT

public:
    explicit TDeckTextLabel(QWidget* parent = nullptr);
    void SetText(QStringView text);
    QString Text() const { return FText.ToString(); }
    void SetAlignment(Qt::Alignment alignment);
    // Colour of the text; invalid = the palette's window text.
    void SetColor(const QColor& color);
    // Width of the current text in the label's font (cached when the text is set).
    int TextWidth() const { return FTextWidth; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void MeasureText();
    TDeckText FText;
    Qt::Alignment FAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    QColor FColor;
    int FTextWidth = 0;
};

// A vertical level bar 0..100, repainted only when its value changes. Main thread.
class TDeckMeter : public QWidget
{
    Q_OBJECT

public:
    explicit TDeckMeter(QWidget* parent = nullptr);
    void SetValue(int value);
    int Value() const { return FValue; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int FValue = 0;
};

// A push button showing a symbol drawn by our own code (or a text when the symbol is None).
class TDeckGlyphButton : public QPushButton
{
    Q_OBJECT

public:
    TDeckGlyphButton(TDeckGlyph glyph, const QString& text, QWidget* parent = nullptr);
    TDeckGlyph Glyph() const { return FGlyph; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TDeckGlyph FGlyph;
};

// A coloured face laid over a button (3 px margins), showing the button's symbol; a left click
// calls OnClick. Main thread.
class TDeckFace : public QWidget
{
    Q_OBJECT

public:
    TDeckFace(TDeckGlyphButton* button, const QColor& background, const QColor& glyphColor);
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TDeckGlyphButton* FButton;
    QColor FBackground;
    QColor FGlyphColor;
};

class TfraDeck : public QFrame
{
    Q_OBJECT

public:
    explicit TfraDeck(QWidget* parent = nullptr);
    ~TfraDeck() override;

    // ---- playback (main thread) ----
    // Starts loading (TDeckPlayer::StartLoad): the title and the loading text show at once, the
    // player is ready when OnLoaded says so, the waveform, BPM and cover follow. Always true:
    // whether the file can be played is known when OnLoaded comes.
    bool LoadItem(const TMediaItem& AItem);
    // The stream of a load is still being opened.
    bool IsLoading() const { return FPlayer.Loading(); }
    void Clear();
    bool Play();
    void Pause();
    void Stop();
    void Cue();
    // The 40 ms tick: title scroll, pause blink, then position, times, meters, end detection.
    void UpdatePlayback(bool AUpdateDisplay);
    // The shared flash phase for the remaining-time warning.
    void UpdateRemainingFlash(bool AFlash);
    std::int64_t PositionMS();
    bool IsPlaying() const { return FPlayer.IsPlaying(); }
    bool IsEmpty() const { return FPlayer.IsEmpty(); }
    TDeckState State() const { return FPlayer.State(); }
    const TMediaItem& Item() const { return FPlayer.Item(); }

    // Badge = the number; logical output = number - 1 (0..2).
    void SetNumber(int ANumber);
    // Colour of this player (badge, icon, waveform).
    void ApplyColor(const QColor& AColor);
    // Texts and hints in the current language.
    void ApplyLanguage();

    // Called on every real state change (and always by Clear), on the main thread.
    std::function<void(TfraDeck*)> OnStateChange;
    // Called when the stream of a load is open (true) or could not be opened (false; the reason
    // is in Player().LoadResult() and on the information line), on the main thread.
    std::function<void(TfraDeck*, bool)> OnLoaded;
    // Called when the waveform, BPM and loudness of a load arrived (after they were drawn).
    std::function<void(TfraDeck*)> OnAnalysed;

    // ---- for the review picture and the tests (main thread) ----
    TDeckPlayer& Player() { return FPlayer; }
    QColor DeckColor() const { return FDeckColor; }
    // The tempo track bar position (-120..120; the top end, -120, is +12 %).
    void SetTempoPosition(int position);
    int TempoPosition() const;
    // The cover picture as shown (null when hidden).
    QPixmap AlbumArt() const;
    bool AlbumArtVisible() const;

    // Controls by their design names.
    QLabel* pnlBadge = nullptr;
    QWidget* lblIcon = nullptr;
    QWidget* pnlTitles = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblInfo = nullptr;
    QProgressBar* pbPosition = nullptr;
    QWidget* pnlVU = nullptr;
    TDeckMeter* pbVuL = nullptr;
    TDeckMeter* pbVuR = nullptr;
    QWidget* pnlTempo = nullptr;
    QLabel* lblBpm = nullptr;
    QLabel* lblLoudness = nullptr; // integrated loudness of the item, under the BPM
    QPushButton* btnTempoReset = nullptr;
    QSlider* tbTempo = nullptr;
    QLabel* lblTempo = nullptr;
    QWidget* pnlWave = nullptr;
    TDeckGlyphButton* btnPlay = nullptr;
    TDeckGlyphButton* btnPause = nullptr;
    TDeckGlyphButton* btnStop = nullptr;
    TDeckGlyphButton* btnCue = nullptr;
    QWidget* pnlTimes = nullptr;
    QWidget* pnlElapsed = nullptr;
    QWidget* pnlRemaining = nullptr;
    TDeckTextLabel* lblElapsed = nullptr;
    TDeckTextLabel* lblElapsedCap = nullptr;
    TDeckTextLabel* lblRemaining = nullptr;
    QLabel* lblRemainingCap = nullptr;

    TDeckWaveformControl* FWavePaintBox = nullptr;
    TDeckWaveformControl* FPositionWarningFace = nullptr;
    TDeckWaveformControl* FIntroBar = nullptr;
    TVuScaleControl* FVuScale = nullptr;
    QLabel* FAlbumArt = nullptr;
    TDeckFace* FPlayFace = nullptr;
    TDeckFace* FPauseFace = nullptr;
    TDeckTextLabel* FRemainingFlashFace = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildControls();
    void Sync();
    void UpdateButtons();
    void UpdateFaces();
    void ShowWarning();
    void ShowLabels();
    void ShowAlbumArt();
    void ResetTitleScroll();
    void ScrollTitle();
    void LayoutTitles();
    void LayoutIntroBar();
    void ShowIntroBar();
    void TempoChanged();
    void PaintWaveformControl(QPainter& painter);
    void PaintIntroBarControl(QPainter& painter);
    void PaintPositionWarningControl(QPainter& painter);
    void StateChanged();

    TDeckPlayer FPlayer;
    QColor FDeckColor{0x26, 0xA6, 0xB2};
    QPixmap FAlbumArtPixmap;
    TTitleScroll FTitleScroll;
    bool FRemainingFlashOn = false;
    bool FPauseFaceShown = false;
    bool FSyncing = false;
};

} // namespace vopa
