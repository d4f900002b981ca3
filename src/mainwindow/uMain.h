#pragma once
// The main window: top bar (station name, ON AIR and NEXT LIVE boxes, clock), the player row
// with the library tabs under it, the right column (player 3, data source card) and the status
// bar; the 40 ms playback timer and the 250 ms clock timer; the function keys; the close
// question and the close order; minimise and restore without repaint storms; the layout
// remembered between runs.

#include "uDropoutWatch.h"
#include "uStatusTexts.h"

#include <QMainWindow>
#include <QMessageBox>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QFrame;
class QLabel;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolButton;
class QDialog;

namespace vopa {

class TStatusPanels;
class TfraDeck;
class TDataSourcePanel;
class TFolderView;
class TJinglePlayer;
class TLibraryView;
class TLoading;
class TPaletteTab;
class TBackgroundWiring;
class TStreamDeckWiring;
class TLinkHandling;
class TUserPlaylistWorkspace;
class TSettingsFlow;
class THourCountdown;
class TAsRunWiring;
enum class TLibraryTab;
struct TDeckKey;

class TfrmMain : public QMainWindow
{
public:
    // What the window takes from outside; every member has a default (tests replace them).
    struct THooks
    {
        std::function<std::int64_t()> Ticks;           // monotonic ms; TickCount64 when empty
        std::function<QDateTime()> Now;                // wall clock for the clock and date only
        std::function<bool()> ConfirmClose;            // the close question; true = close
        std::function<void(const QString&)> ShowError; // a failure at close (settings not saved)
        std::function<int(QWidget*)> ExecDialog;       // runs the choose-player dialog modally
        // Runs the settings dialog modally.
        std::function<int(QDialog*)> ExecSettingsDialog;
        // The box for an audio restart after the settings dialog that went wrong; a real box when empty.
        std::function<void(QMessageBox::Icon, const QString&)> AudioRestartMessage;
    };

    // Builds the window, restores its layout, starts the audio engine. Main thread.
    explicit TfrmMain(QWidget* parent = nullptr);
    explicit TfrmMain(THooks hooks, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Brings the window back for a second copy of the program: restored when minimised,
    // shown, raised and activated. Main thread.
    void RestoreAndRaise();

    // The close order (timers, layout, settings, players, audio engine), once; later calls do
    // nothing. The close event runs it after the close question; the program entry runs it when
    // the message loop ended another way. Main thread.
    void CloseDown();

    // A notice in the status bar for 8 s; a newer one replaces it. Main thread.
    void ShowStatusMessage(const QString& text);
    // Rewrites all six status panels. Main thread.
    void UpdateStatusBar();
    // Applies the settings (texts, station name, players, tabs, boxes) to the window. Main thread.
    void ApplySettings();
    // Re-applies every fixed text in the current language. Main thread.
    void ApplyLanguage();

    // Settings().Layout.DeckCount clamped into 2..3. Main thread.
    int DeckCount() const;

    // The timers' handlers (run by the timers; tests call them directly). Main thread.
    void PlaybackTimer();
    void ClockTimer();

    // Display updates are allowed: not minimised and at least 500 ms after a restore. Main thread.
    bool VisualsActive() const;
    // The audio state shown in the status bar. Main thread.
    const QString& AudioText() const { return FAudioText; }
    // The temporary message (empty when none). Main thread.
    const QString& StatusMessage() const { return FMessage.Text(); }
    TStatusPanels* StatusPanels() const { return stbMain; }

    // Places for the parts other units put into the window. Main thread.
    QTabWidget* LibraryTabs() const { return pcLibrary; }
    QWidget* LibraryTab(TLibraryTab tab) const;
    QFrame* DataSourceCard() const { return pnlDataSourceCard; }
    TDataSourcePanel* DataSource() const { return FDataSource; }
    TLibraryView* Library() const { return FLibrary; }
    TFolderView* Folders() const { return FFolderView; }
    TLoading* Loading() const { return FLoading; }
    TPaletteTab* PaletteTab() const { return FPaletteTab; }
    // The personal playlist tab and its editor. Main thread.
    TUserPlaylistWorkspace* Playlists() const { return FPlaylists; }
    TStreamDeckWiring* StreamDeck() const { return FStreamDeck.get(); }
    // The studio link with the server's state and the NEXT LIVE box. Main thread.
    TLinkHandling* LinkHandling() const { return FLinkHandling.get(); }
    // The settings button and what follows the settings dialog. Main thread.
    TSettingsFlow* SettingsFlow() const { return FSettingsFlow; }
    // The countdown to the next post beside the clock, with the players' backtime. Main thread.
    THourCountdown* Countdown() const { return FCountdown.get(); }
    // The as-run log of what the players and pads played. Main thread.
    TAsRunWiring* AsRun() const { return FAsRun.get(); }
    // The jingle player (null once the window has closed). Main thread.
    TJinglePlayer* JinglePlayer() const { return FJinglePlayer.get(); }
    QWidget* DeckHost(int index) const; // 0..2
    // Player 1, 2 or 3 (index 0..2), else nullptr. Main thread.
    TfraDeck* Deck(int index) const;
    // Players 1 and 2, and player 3 when there are three, in that order. Main thread.
    std::vector<TfraDeck*> ActiveDecks() const;
    // The player row's height. Main thread.
    int PlayerRowHeight() const;

    // Remembered layout: window placement, list columns, player row height. Main thread.
    void LoadLayout();
    void SaveLayout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildTopBar(QWidget* parent);
    void BuildBody(QWidget* parent);
    void BuildTabImages();
    void StartAudio();
    void BuildLibrary();
    void BuildPalette();
    void UpdateCaption();
    void ApplyDeckCount();
    void ApplyDeckColors();
    void AlignRightColumn();
    void AlignDeck3Host();
    void ApplyPlayerRowHeight(int height);
    void LibraryTabChanged(int index);
    void ApplyDefaultColumnWidths();
    void ListViewResize(QWidget* list);
    void ResizeActiveTab();
    bool HandleDeckKey(const TDeckKey& key);
    bool AudioPlays() const;
    bool FormCloseQuery();
    void UpdateClock();
    void SetOnAir(bool onAir);
    std::int64_t Now() const;

    THooks FHooks;

    // Top bar.
    QWidget* pnlTop = nullptr;
    QWidget* pnlLogo = nullptr;
    QLabel* lblStationName = nullptr;
    QLabel* lblStationNameSub = nullptr;
    QLabel* pnlOnAir = nullptr;
    QFrame* pnlNextLive = nullptr;
    QLabel* lblNextLive = nullptr;
    QLabel* lblNextLiveSub = nullptr;
    QWidget* pnlClock = nullptr;
    QLabel* lblClock = nullptr;
    QLabel* lblDate = nullptr;
    QToolButton* btnSettings = nullptr;
    // Body.
    QWidget* pnlLeft = nullptr;
    QWidget* pnlRight = nullptr;
    QSplitter* splDecks = nullptr;
    QWidget* gpDecks = nullptr;
    QWidget* pnlDeck1Host = nullptr;
    QWidget* pnlDeck2Host = nullptr;
    QWidget* pnlDeck3Host = nullptr;
    std::array<TfraDeck*, 3> FDecks{};
    TDataSourcePanel* FDataSource = nullptr;
    TLibraryView* FLibrary = nullptr;
    TFolderView* FFolderView = nullptr;
    TLoading* FLoading = nullptr;
    std::unique_ptr<TLinkHandling> FLinkHandling;
    std::unique_ptr<TJinglePlayer> FJinglePlayer;
    TPaletteTab* FPaletteTab = nullptr;
    TUserPlaylistWorkspace* FPlaylists = nullptr; // owned as a child of the window
    std::unique_ptr<TStreamDeckWiring> FStreamDeck;
    TSettingsFlow* FSettingsFlow = nullptr;
    std::unique_ptr<THourCountdown> FCountdown;
    std::unique_ptr<TAsRunWiring> FAsRun;
    QFrame* pnlDataSourceCard = nullptr;
    QTabWidget* pcLibrary = nullptr;
    QWidget* tsMusic = nullptr;
    QWidget* tsJingles = nullptr;
    QWidget* tsPalette = nullptr;
    QWidget* tsFolders = nullptr;
    TStatusPanels* stbMain = nullptr;
    QTimer* tmrPlayback = nullptr;
    QTimer* tmrClock = nullptr;

    QString FAudioText;
    TStatusMessage FMessage;
    TDropoutWatch FDropouts;
    // Measures the files likely to play soon at the lowest priority (polled by the clock).
    std::unique_ptr<TBackgroundWiring> FBackground;
    TOutputLossWatch FOutputLoss;
    bool FWasMinimized = false;
    std::int64_t FResumeVisualsAt = 0;
    int FLayoutFrozen = 0;
    bool FOnAirShown = false;
    bool FOnAirPainted = false;
    bool FClosed = false;
    bool FBuilt = false;
};

} // namespace vopa
