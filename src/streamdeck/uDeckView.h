#pragma once
// Shows the 15 jingle pads on the Stream Deck and turns its keys into pad events: keeps the
// device connected (retrying while it is absent), plays a short intro after the first
// connection, draws each pad as a 72 x 72 picture and sends it only when it changed. Listing,
// opening, encoding and writing happen on the device's own thread (TDeckIo): a missing, slow or
// stuck device never holds up the tick; a connection made there is taken up by the next Poll.

#include "library/uMediaRecords.h"
#include "uDeckIo.h"
#include "uStreamDeck.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>

class QPainter;

namespace vopa {

// The colours of the active visual style the keys follow. The main window fills it from the
// theme manager (and sets it again after a change of style).
struct TDeckTheme
{
    bool Dark = true;
    QColor Window = QColor(0x26, 0x26, 0x26);
    QColor Accent = QColor(0x26, 0xA6, 0xB2);
    bool operator==(const TDeckTheme&) const = default;
};

class TDeckView
{
public:
    using TClock = std::function<std::int64_t()>;
    using TDeckPadEvent = std::function<void(TDeckView& sender, int index)>;
    using TNotifyEvent = std::function<void(TDeckView& sender)>;

    // Creates the driver; disabled, so nothing is opened yet. `clock` gives monotonic
    // milliseconds (TickCount64 when empty). Main thread.
    explicit TDeckView(std::shared_ptr<IDeckTransport> transport = MakeHidDeckTransport(), TClock clock = {});
    // Resets and closes the device. Main thread.
    ~TDeckView();
    TDeckView(const TDeckView&) = delete;
    TDeckView& operator=(const TDeckView&) = delete;

    // Enabling starts a connection attempt at once (it is taken up by a later Poll); disabling
    // stops the intro, has the device reset and closed and reports the disconnect. Main thread.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);

    // Every playback tick: key changes, holds, connection retries, intro steps. Main thread.
    void Poll();
    // Brings one key picture up to date; sends it only when it would look different. A pad
    // that looks the same allocates nothing. Main thread.
    void UpdatePad(int index, const TPadInfo& info, bool playing, bool loop, bool flash, float progress,
                   double seconds);
    // The countdown to the next post on key AIndex (0-based; -1: on none). The key shows it only
    // while its pad holds no jingle: a jingle is never taken off the deck. Main thread.
    void SetCountdownKey(int AIndex);
    int CountdownKey() const { return FCountdownKey; }
    // What the countdown key shows: its time ("04:12"), a short caption under it ("NIEUWS",
    // ":00"), the warning colour, and whether the time is lit (it blinks in the last seconds).
    // Drawn by the key's next UpdatePad, and sent only when it changed. Main thread.
    void SetCountdown(const QString& AClock, const QString& ACaption, bool AWarning, bool ALit);
    // Forgets what every key shows, so the next UpdatePad of each pad resends it. Main thread.
    void InvalidateAll();
    // Colours of the visual style; a change redraws every pad. Main thread.
    void SetTheme(const TDeckTheme& theme);
    const TDeckTheme& Theme() const { return FTheme; }

    // Until every request and picture handed to the device worker was carried out; false after
    // timeoutMs. For tests and tools. Main thread.
    bool WaitIdle(int timeoutMs = 5000);

    // Key pictures replaced by a newer one before the device took them. Main thread.
    std::uint64_t PicturesDropped() const { return FDeck.PicturesDropped(); }

    bool Connected() const { return FDeck.Connected(); }      // main thread
    QString DeviceName() const { return FDeck.DeviceName(); } // main thread
    bool IntroRunning() const { return FIntroRunning; }       // main thread
    // The picture drawn last (before it was turned and encoded for the device). Main thread.
    const QImage& Bitmap() const { return FBitmap; }

    // Events, raised on the main thread from Poll / SetEnabled.
    TDeckPadEvent OnPadPress; // a key went down
    TDeckPadEvent OnPadHold;  // a key has been held for 600 ms; once per press, after OnPadPress
    TNotifyEvent OnConnectionChange;

    // Texts and figures of a pad picture (shared with tests). Any thread.
    static QString PadTimeText(double seconds);
    static long long PadSeconds(double seconds); // the whole seconds the time text shows
    static int ProgressSteps(float progress);    // 0..36
    static int ProgressBarLength(int steps);     // pixels of the 62-pixel track
    static QString StateKey(int index, const TPadInfo& info, const QColor& background, const QColor& frame,
                            bool playing, bool loop, const QString& timeText, int steps);
    static inline const QColor kDefaultPadColor{0x28, 0x34, 0x42};

private:
    void TryConnect(std::int64_t now);
    void StartIntro(std::int64_t now);
    void IntroStep(std::int64_t now);
    void StopIntro() { FIntroRunning = false; }
    void DrawPad(int index, const TPadInfo& info, bool playing, bool loop, const QColor& background,
                 const QColor& frame, const QString& timeText, int steps);
    void DrawCountdown(const QColor& background);
    std::int64_t Now() const;

    TDeckIo FDeck;
    TClock FClock;
    QImage FBitmap;
    TDeckTheme FTheme;
    bool FEnabled = false;
    bool FWasConnected = false;
    std::int64_t FLastTry = 0;
    bool FTried = false;
    bool FIntroPending = true;
    std::uint64_t FIntroAttempt = 0; // the first attempt: its connection starts the intro
    bool FIntroRunning = false;
    std::int64_t FIntroStart = 0;
    std::int64_t FIntroNextStep = 0;
    bool FIntroTextShown = false;
    std::mt19937 FRandom;
    // What a key shows, as far as it decides the picture; compared field by field so that the
    // tick of an unchanged pad allocates nothing.
    struct TShown
    {
        bool Valid = false;
        QRgb Background = 0;
        QRgb Frame = 0;
        bool HasJingle = false;
        bool Playing = false;
        bool Loop = false;
        QString Caption;
        QString IconSymbol;
        long long Seconds = 0;
        int Steps = 0;
        // The countdown key: its texts and look instead of a pad.
        bool Countdown = false;
        bool Warning = false;
        bool Lit = false;
        bool operator==(const TShown&) const = default;
    };
    int FCountdownKey = -1;
    QString FCountdownClock;
    QString FCountdownCaption;
    bool FCountdownWarning = false;
    bool FCountdownLit = true;
    std::array<TShown, kDeckKeyCount> FShown;
    std::array<bool, kDeckKeyCount> FDown{};
    std::array<std::int64_t, kDeckKeyCount> FDownTick{};
    std::array<bool, kDeckKeyCount> FHeld{};
};

// The process-wide view. The program entry installs it before the main window and removes it
// after the window is gone; until one is installed a disabled view over the real USB transport
// is created on first use. Main thread.
TDeckView& DeckView();
// Replaces the process-wide view (program entry, tests); nullptr removes it. Main thread.
void InstallDeckView(std::unique_ptr<TDeckView> view);

// Draws `text` word-wrapped and centred in `rect`, vertically centred when it fits, cut off
// with an ellipsis when it does not. Main thread (fonts).
void DrawDeckWrappedText(QPainter& painter, const QRect& rect, const QString& text, int pixelHeight);

} // namespace vopa
