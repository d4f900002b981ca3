#pragma once
// The settings button of the top bar and what follows the settings dialog: after OK the window
// applies the settings (language, station name, players, tabs, boxes, Stream Deck, the playlist
// workspace's folder and database use) and the studio link's settings, reloads the station
// database when the settings that name it changed, and, when the dialog asks for it, restarts the
// audio engine after the dialog has gone (the status bar says so meanwhile), then stops every
// jingle and reloads each player that held an item on its (possibly new) output.
//
// Every member: main thread only.

#include "core/uSettings.h"
#include "library/uMediaRecords.h"

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <functional>

class QDialog;
class QToolButton;
class QWidget;

namespace vopa {

class TSettings;
struct TAudioRestartResult;

class TSettingsFlow : public QObject
{
public:
    // What the flow does to the window; every member may be empty (then nothing happens).
    struct THooks
    {
        std::function<int(QDialog*)> ExecDialog; // runs the dialog modally; exec() when empty
        std::function<void()> StopAllJingles;
        std::function<bool(int AIndex, TMediaItem& AItem)> DeckItem;         // false: player AIndex is empty
        std::function<void(int AIndex, const TMediaItem* AItem)> ReloadDeck; // nullptr: clear it
        std::function<void(const QString&)> SetAudioText;
        std::function<void()> ApplySettings;
        std::function<void()> ApplyLinkSettings;
        std::function<void()> LoadDatabase;
        // The settings' database section as it is now (before and after the dialog: a change
        // reloads the station); never reloads when empty.
        std::function<TDatabaseSettings()> DatabaseSettings;
        std::function<void()> UpdateStatusBar;
        // A message box for what went wrong in an audio restart; a real box when empty.
        std::function<void(QMessageBox::Icon, const QString&)> Message;
    };

    // AWindow owns the dialog; AButton (may be null) opens it.
    TSettingsFlow(QWidget* AWindow, QToolButton* AButton, THooks AHooks);

    // The button of the top bar: flat, 44 x 48, a gear. Its hint follows ApplyLanguage.
    static QToolButton* MakeButton(QWidget* AParent);
    // The button's hint and accessible name in the current language.
    void ApplyLanguage();
    // Redraws the gear in the look's text colour.
    void StyleChanged();

    // The settings dialog, modally, and everything after it.
    void ShowSettings();

    // Number of dialogs shown (tests).
    int Shown() const { return FShown; }
    // An audio restart asked for by the dialog has not finished yet.
    bool AudioRestarting() const { return FRestarting; }
    // Audio restarts finished (tests).
    int AudioRestarts() const { return FRestarts; }

    // What follows a restart of the audio engine by the dialog: jingles stopped, the audio text,
    // every player loaded again with its item (the loads run as jobs). Main thread; the dialog's
    // flow calls it, tests call it directly.
    void AfterAudioRestart();

private:
    // The engine restart the dialog asked for, when the output listings have ended; then
    // AfterAudioRestart. ASaveAfter: after OK (the start may settle the output choices).
    void RestartAudio(bool ASaveAfter);
    // The restart's outcome: its message, then the players on the new outputs.
    void Restarted(const TAudioRestartResult& AResult);

    QWidget* FWindow;
    QToolButton* FButton;
    THooks FHooks;
    int FShown = 0;
    bool FRestarting = false;
    int FRestarts = 0;
};

// "Instellingen" in the current language.
QString SettingsButtonHint();

} // namespace vopa
