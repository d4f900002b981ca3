#pragma once
// The countdown to the next post in the top bar, beside the clock: the time left ("nieuws over
// 04:12"), and under it the backtime of the loaded players against the post ("+0:42" over,
// "-1:15" short). The rules are in uPostTiming; this panel only shows them, and tells the window
// the gap that a track could still fill so the music list can mark what fits.
//
// Every member: main thread only.

#include "uPostTiming.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QWidget;

namespace vopa {

class TfraDeck;
class TDeckView;

// What the backtime needs of the players shown, in their order. Main thread.
std::vector<TPlayerTiming> PlayerTimings(const std::vector<TfraDeck*>& ADecks);

class THourCountdown
{
public:
    struct THooks
    {
        std::function<QDateTime()> Now;                        // the wall clock of the clock display
        std::function<std::vector<TPlayerTiming>()> Players;   // the players shown, in order
        std::function<void(std::int64_t AGapMs)> OnGapChanged; // at most once a second
    };

    // Builds the panel (a child of AParent, for the caller's layout).
    THourCountdown(QWidget* AParent, THooks AHooks);

    QWidget* Panel() const { return FPanel; }
    QLabel* CountdownLabel() const { return lblCountdown; }
    QLabel* BacktimeLabel() const { return lblBacktime; }

    // The post's label ("nieuws"; empty shows the post's minute) and the extra post minutes.
    void Configure(const QString& ALabel, const QList<int>& APostMinutes);
    // Texts and the gap from the clock and the players; does nothing when the second has not
    // changed since the last call, unless AForce. The clock timer calls it.
    void Update(bool AForce = false);
    // Colours and blinking from the common flash phase; the playback timer calls it.
    void Flash(bool AFlashOn);
    // The countdown on the Stream Deck's countdown key (TDeckView::SetCountdownKey): every playback
    // tick, before the pads are refreshed, also while the window is minimised.
    void FeedDeck(TDeckView& AView, bool AFlashOn);
    // Accessible names and the texts in the current language.
    void ApplyLanguage();
    // Colours for the current style.
    void ApplyStyle();

    // The post's short name: its label, or "to :00" (the post's minute) without one. The
    // Stream Deck key and the control API show it.
    QString Caption() const;

    std::int64_t ToPostMs() const { return FToPostMs; }
    std::optional<std::int64_t> Backtime() const { return FBacktime; }
    std::int64_t Gap() const { return FGap; }
    TCountdownLook Look() const { return FLook; }

private:
    void Paint();

    THooks FHooks;
    QWidget* FPanel = nullptr;
    QLabel* lblCountdown = nullptr;
    QLabel* lblBacktime = nullptr;
    QString FLabel;
    QList<int> FPostMinutes;
    qint64 FLastSecond = -1;
    std::int64_t FToPostMs = 0;
    int FPostMinute = 0;
    std::optional<std::int64_t> FBacktime;
    std::int64_t FGap = -1;
    bool FFlashOn = true;
    TCountdownLook FLook = TCountdownLook::Normal;
    bool FBacktimeOver = false;
    bool FPainted = false;
    TCountdownLook FPaintedLook = TCountdownLook::Normal;
    bool FPaintedOver = false;
};

} // namespace vopa
