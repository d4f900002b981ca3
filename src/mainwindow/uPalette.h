#pragma once
// The jingle palette tab: fifteen pads in a grid of 5 columns by 3 rows under a bar with the
// palette's name and a stop-all button. A click on a pad starts its jingle or stops it when it
// plays; the loop symbol toggles its loop. A new palette stops every jingle and clears every loop.
// On every playback tick the pads are refreshed (only pads that play, and a pad at the moment it
// stops, are repainted) and the Stream Deck view gets the state of all fifteen.
//
// Every member: main thread only.

#include "core/uJobs.h"
#include "library/uMediaRecords.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <array>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QWidget;

namespace vopa {

class TDeckView;
class TJinglePad;
class TJinglePlayer;

// Gap between the pads and around them, in device-independent pixels.
inline constexpr int kPadGap = 8;

// Where the 15 pads go in a pad area of the given client size: gap g around and between them,
// pad width (width - 6g) / 5 and height (height - 4g) / 3, pad i at column i mod 5 and row i div 5.
// None when a pad would be 0 pixels or less wide or high. Any thread.
std::optional<std::array<QRect, kPadCount>> PadLayout(int AWidth, int AHeight, int AGap = kPadGap);

// The texts of the palette tab in the current interface language. Any thread after the language
// is set.
QString PaletteLoadFailedText(); // followed by the error's message
QString NoPaletteText();
QString StopAllText();
QString PadAccessibleName(int APadNumber, const TPadInfo& AInfo);
// "Jingle %d: %s", the same in every language.
QString JingleFailedText(int APadNumber, const QString& AError);

class TPaletteTab : public QObject
{
public:
    struct THooks
    {
        // The jingle player (null once the window has let it go).
        std::function<TJinglePlayer*()> Player;
        // The palette chosen in the data source panel, only while the station database is open.
        std::function<bool(TPaletteInfo& APalette)> SelectedPalette;
        // Asked on the main thread for the reader of the pads; the reader runs on a worker (it
        // captures what it needs by value), fills the records of a palette's pads in place and
        // raises an error with a message.
        using TPadReader = std::function<void(const TPaletteInfo& APalette, TPadArray& APads)>;
        std::function<TPadReader()> PadReader;
        std::function<void(const QString&)> ShowStatusMessage;
        std::function<bool()> IsActiveTab;  // the palette tab is the one in front
        std::function<bool()> LayoutFrozen; // the window is being minimised
        // The pads' files were measured (or found in the analysis cache). May be empty.
        std::function<void()> PadsAnalysed;
        // A palette was chosen (its UID, remembered for the next start). May be empty.
        std::function<void(const QString& AUID)> PaletteChosen;
    };

    // Builds the bar and the pad area inside APage (which gets a layout); the pads come with
    // CreatePads.
    TPaletteTab(QWidget* APage, THooks AHooks);
    ~TPaletteTab() override;

    // The 15 pads, numbered 1..15, their clicks wired, laid out.
    void CreatePads();
    // The pad layout. From the resize event of the pad area only while the palette tab is in
    // front; never while the layout is frozen.
    void PadsResize(bool AFromResizeEvent = false);
    // Stops every jingle and fills the pads from the palette chosen in the panel; the pads are
    // read on a worker and filled when they come (a newer palette replaces an older one on its
    // way).
    void LoadPalette();
    // Pads are on their way.
    bool Loading() const { return FPadsLane.Busy(); }
    // Starts the pad's jingle, or stops it when it plays. Empty pads and bad indexes do nothing.
    void PadTrigger(int AIndex);
    // Toggles the pad's loop (also before it plays).
    void PadToggleLoop(int AIndex);
    void StopAllClick();
    // The pad refresh of the playback tick: the Stream Deck view (may be null) gets every pad on
    // every tick; the on-screen pads only when AVisuals.
    void RefreshPads(bool AVisuals, bool AFlashPhase, TDeckView* ADeck);
    // Fixed texts, and the palette name by the rule of LoadPalette.
    void ApplyLanguage();
    // Every pad paints itself again (after a change of visual style).
    void RepaintPads();
    // The result of opening the pads' streams is in: a pad whose file failed says why (its
    // hint, and the status bar as a press would). Main thread.
    void ShowPreparedPads();

    TJinglePad* Pad(int AIndex) const;
    QWidget* PadArea() const { return pnlPads; }
    QLabel* PaletteNameLabel() const { return lblPaletteName; }
    QPushButton* StopAllButton() const { return btnStopAll; }
    // The full palette name shown (before it is cut to fit).
    QString PaletteName() const { return FPaletteName; }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    TJinglePlayer* Player() const;
    void SetPaletteName(const QString& AName);
    void RefreshPaletteNameLabel();
    bool Frozen() const;
    void ShowPads(const TPadArray& APads);

    THooks FHooks;
    TJobLane FPadsLane;
    QWidget* FPage = nullptr;
    QWidget* pnlPaletteBar = nullptr;
    QLabel* lblPaletteName = nullptr;
    QPushButton* btnStopAll = nullptr;
    QWidget* pnlPads = nullptr;
    std::array<QPointer<TJinglePad>, kPadCount> FPads{};
    QString FPaletteName;
};

} // namespace vopa
