#pragma once
// The main window: top bar (station name, ON AIR and NEXT LIVE boxes, clock), the player row
// with the library tabs under it, the right column (player 3, data source card) and the status
// bar; the function keys; minimise and restore without repaint storms; the layout remembered
// between runs. It shows and forwards: the program (src/app) creates the subsystems behind it,
// drives its ticks and runs the close order.

#include "core/uSettings.h"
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
class TUserPlaylistWorkspace;
class THourCountdown;
enum class TLibraryTab;
struct TDeckKey;

class TfrmMain : public QMainWindow
{
public:
    // What the window and the program around it take from outside; every member has a default
    // (tests replace them).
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

    // The settings sections the window shows, with the file its layout is remembered in.
    struct TViewSettings
    {
        TLayoutSettings Layout;
        TDatabaseSettings Database;
        TGeneralSettings General;
        TCountdownSettings Countdown;
        TLoudnessSettings Loudness;
        QString FileName;
    };

    // The program's settings sections the window's players and lists read as they are now (at
    // each load, search or folder); they outlive the window.
    struct TLiveSettings
    {
        TGeneralSettings& General;
        const TDatabaseSettings& Database;
        const TLoudnessSettings& Loudness;
        std::function<void()> Save; // writes the settings file; raises EVopaError
    };

    // The NEXT LIVE box the studio link fills.
    struct TNextLiveBox
    {
        QFrame* Box = nullptr;
        QLabel* Title = nullptr;
        QLabel* Sub = nullptr;
    };

    // Builds the window's parts; jingles names the player the palette's pads play on (null once
    // the program has closed). Nothing is shown or applied yet: the program applies the
    // settings, then FinishBuild. Main thread.
    TfrmMain(THooks hooks, std::function<TJinglePlayer*()> jingles, TLiveSettings live,
             QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Asked when the window is to close: false keeps it open. The program puts its close
    // question and close order here; empty closes at once. Main thread.
    std::function<bool()> OnCloseRequest;
    // The look changed (palette or style) after the window was built. Main thread.
    std::function<void()> OnStyleChanged;
    // A player changed state. Main thread.
    std::function<void()> OnDeckStateChange;
    // Fills what the status bar shows of the parts the window does not hold (the link, the
    // audio profile). Main thread.
    std::function<void(TStatusInputs&)> OnStatusInputs;
    // The palette tab loaded another palette (its UID). Main thread.
    std::function<void(const QString&)> OnPaletteChosen;

    // Lays the built window out and restores its remembered layout, once, after the first
    // ApplySettings. Main thread.
    void FinishBuild();
    // Opens the tab to start on: the music list with a station, else the folders. Main thread.
    void ShowStartTab();

    // Brings the window back for a second copy of the program: restored when minimised,
    // shown, raised and activated. Main thread.
    void RestoreAndRaise();

    // A notice in the status bar for 8 s; a newer one replaces it. Main thread.
    void ShowStatusMessage(const QString& text);
    // Rewrites all six status panels. Main thread.
    void UpdateStatusBar();
    // Shows the settings (texts, station name, players, tabs, boxes). Main thread.
    void ApplySettings(const TViewSettings& settings);
    // Re-applies every fixed text in the current language. Main thread.
    void ApplyLanguage();
    // The settings last applied. Main thread.
    const TViewSettings& ViewSettings() const { return FSettings; }

    // The player count of the settings clamped into 2..3. Main thread.
    int DeckCount() const;

    // The clock's tick: the clock and date, the end of a status message, the dropout warning
    // from the output's count of dropouts so far. Main thread.
    void ClockTick(std::uint64_t dropouts);
    // The ON AIR box lit or dark. Main thread.
    void SetOnAir(bool onAir);
    // The audio state shown in the status bar. Main thread.
    void SetAudioText(const QString& text);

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
    TNextLiveBox NextLiveBox() const { return {pnlNextLive, lblNextLive, lblNextLiveSub}; }
    QToolButton* SettingsButton() const { return btnSettings; }
    TDataSourcePanel* DataSource() const { return FDataSource; }
    TLibraryView* Library() const { return FLibrary; }
    TFolderView* Folders() const { return FFolderView; }
    TLoading* Loading() const { return FLoading; }
    TPaletteTab* PaletteTab() const { return FPaletteTab; }
    // The personal playlist tab and its editor. Main thread.
    TUserPlaylistWorkspace* Playlists() const { return FPlaylists; }
    // The countdown to the next post beside the clock, with the players' backtime. Main thread.
    THourCountdown* Countdown() const { return FCountdown.get(); }
    QWidget* DeckHost(int index) const; // 0..2
    // Player 1, 2 or 3 (index 0..2), else nullptr. Main thread.
    TfraDeck* Deck(int index) const;
    // Players 1 and 2, and player 3 when there are three, in that order. Main thread.
    std::vector<TfraDeck*> ActiveDecks() const;
    // The player row's height. Main thread.
    int PlayerRowHeight() const;

    // What a player key (F1..F12) does: play, pause, stop or cue on the player. The keys and
    // the control API run this one action. False when there is no such player. Main thread.
    bool HandleDeckKey(const TDeckKey& key);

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
    void UpdateClock();
    std::int64_t Now() const;

    THooks FHooks;
    std::function<TJinglePlayer*()> FJingles;
    TLiveSettings FLive;
    TViewSettings FSettings;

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
    TPaletteTab* FPaletteTab = nullptr;
    TUserPlaylistWorkspace* FPlaylists = nullptr; // owned as a child of the window
    std::unique_ptr<THourCountdown> FCountdown;
    QFrame* pnlDataSourceCard = nullptr;
    QTabWidget* pcLibrary = nullptr;
    QWidget* tsMusic = nullptr;
    QWidget* tsJingles = nullptr;
    QWidget* tsPalette = nullptr;
    QWidget* tsFolders = nullptr;
    TStatusPanels* stbMain = nullptr;

    QString FAudioText;
    TStatusMessage FMessage;
    TDropoutWatch FDropouts;
    bool FWasMinimized = false;
    std::int64_t FResumeVisualsAt = 0;
    int FLayoutFrozen = 0;
    bool FOnAirShown = false;
    bool FOnAirPainted = false;
    bool FBuilt = false;
};

} // namespace vopa
