#pragma once
// The program put together: the process-wide objects (settings, audio engine, audio profiles,
// Stream Deck view), and the running program (TApp) that creates the jingle player, the main
// window with the players and the library, the studio link, the as-run and now-playing log,
// the Stream Deck and the background analysis, wires them to each other, drives their ticks
// and runs the close order.

#include "mainwindow/uMain.h"
#include "mainwindow/uStatusTexts.h"

#include <QTimer>
#include <memory>

namespace vopa {

class TAsRunWiring;
class TBackgroundWiring;
class TControlWiring;
class TJinglePlayer;
class TLinkHandling;
class TSettingsFlow;
class TStreamDeckWiring;

// Installs the settings (loaded from their file), the audio engine (not started), the audio
// profiles (loaded) and the Stream Deck view (disabled until the settings enable it). Throws
// EVopaError when one of them cannot be read. Main thread, before a TApp exists.
void InstallProgramObjects();
// Takes them down in reverse order; the settings go last and are not saved, the Stream Deck
// view resets the device as it goes. Main thread, after the TApp has gone.
void RemoveProgramObjects();

class TApp
{
public:
    // Builds and wires everything, applies the settings, restores the window's layout, starts
    // the audio engine, the station library, the studio link and the timers. The window is not
    // shown. Needs the process-wide objects installed. Main thread.
    explicit TApp(TfrmMain::THooks hooks = {});
    // Takes the subsystems down before the window, the link first. Main thread.
    ~TApp();
    TApp(const TApp&) = delete;
    TApp& operator=(const TApp&) = delete;

    // The main window. Main thread.
    TfrmMain& Window() const { return *FWindow; }

    // The settings (texts, station name, players, tabs, boxes, Stream Deck, as-run) applied to
    // the window and the parts behind it. Main thread.
    void ApplySettings();
    // Every fixed text in the current language again. Main thread.
    void ApplyLanguage();

    // The timers' handlers: 40 ms playback (players, pads, Stream Deck, as-run) and 250 ms
    // clock (clock, dropouts, lost outputs, background analysis). The timers run them; tests
    // call them directly. Main thread.
    void PlaybackTimer();
    void ClockTimer();

    // The close order (timers, layout, settings, players, audio engine), once; later calls do
    // nothing. The window's close runs it after the close question; the program entry runs it
    // when the message loop ended another way. Main thread.
    void CloseDown();

    // The parts behind the window. Main thread.
    // The jingle player (null once the program has closed).
    TJinglePlayer* JinglePlayer() const { return FJinglePlayer.get(); }
    // The studio link with the server's state and the NEXT LIVE box.
    TLinkHandling* LinkHandling() const { return FLinkHandling.get(); }
    // The as-run log of what the players and pads played.
    TAsRunWiring* AsRun() const { return FAsRun.get(); }
    TStreamDeckWiring* StreamDeck() const { return FStreamDeck.get(); }
    // The settings button and what follows the settings dialog.
    TSettingsFlow* SettingsFlow() const { return FSettingsFlow; }
    // The control API (HTTP, WebSocket, OSC) and its bridge to the window.
    TControlWiring* Control() const { return FControl.get(); }
    // The 40 ms playback timer (tests watch the gaps between its ticks).
    QTimer& PlaybackTicker() { return FPlaybackTimer; }

private:
    void StartAudio();
    bool AudioPlays() const;
    bool CloseRequested();
    TfrmMain::TViewSettings ViewSettings() const;

    TfrmMain::THooks FHooks;
    std::unique_ptr<TJinglePlayer> FJinglePlayer;
    std::unique_ptr<TfrmMain> FWindow;
    std::unique_ptr<TStreamDeckWiring> FStreamDeck;
    std::unique_ptr<TLinkHandling> FLinkHandling;
    std::unique_ptr<TAsRunWiring> FAsRun;
    std::unique_ptr<TControlWiring> FControl;
    TSettingsFlow* FSettingsFlow = nullptr; // owned as a child of the window
    // Measures the files likely to play soon at the lowest priority (polled by the clock).
    std::unique_ptr<TBackgroundWiring> FBackground;
    TOutputLossWatch FOutputLoss;
    QTimer FPlaybackTimer;
    QTimer FClockTimer;
    bool FClosed = false;
    bool FOnAir = false; // what the ON AIR box shows, from the last playback tick
};

} // namespace vopa
