#pragma once
// How the main window keeps its as-run log: the players and pads are looked at on every playback
// tick and at once when a player's state changes; the tracker turns that into rows and the writer
// keeps them in a spool on this computer and writes them to the log folder, both on job workers. A
// log that cannot be written, or whose folder does not answer, is said once in the status bar.
//
// Every member: main thread only.

#include "asrun/uAsRunTracker.h"
#include "asrun/uAsRunWriter.h"
#include "uNowPlayingWiring.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

namespace vopa {

class TfraDeck;
class TJinglePlayer;
class TPaletteTab;
class TSettings;

// "The as-run log cannot be written: ..." in the interface language. Any thread.
QString AsRunFailedText(const QString& AReason);
QString AsRunWritesAgainText();

class TAsRunWiring
{
public:
    struct THooks
    {
        std::function<TfraDeck*(int AIndex)> Deck; // player 1..3 as index 0..2, null when none
        std::function<TJinglePlayer*()> Jingles;
        std::function<TPaletteTab*()> Palette;
        std::function<QString()> StudioMode; // the studio server's mode, empty when none is known
        std::function<std::int64_t()> Ticks;
        std::function<QDateTime()> Now;
        std::function<void(const QString&)> ShowStatusMessage;
        // Where rows wait before they reach the log folder; unset: the spool of the settings file
        // SettingsFileName (AsRunSpoolFolderFor).
        std::function<QString()> SpoolFolder;
        QString SettingsFileName;
    };

    explicit TAsRunWiring(THooks AHooks);
    TAsRunWiring(const TAsRunWiring&) = delete;
    TAsRunWiring& operator=(const TAsRunWiring&) = delete;

    // Every settings apply: the folder, the thresholds and the now-playing targets.
    void ApplySettings(const TSettings& ASettings);
    // Every playback tick and every state change of a player.
    void Poll();
    // The studio server starts player ANumber (1..3).
    void RemotePlay(int ANumber);
    // The window closes: every open row ends now and is written (waits at most AWaitMs).
    void Close(int AWaitMs = 1500);

    const TAsRunTracker& Tracker() const { return FTracker; }
    TAsRunWriter& Writer() { return FWriter; }
    TNowPlayingWiring& NowPlaying() { return FNowPlaying; }

private:
    TAsRunMoment Moment(bool AAnyPlaying) const;
    void PollOnce();
    // A status text from the writer or a now-playing target.
    void Say(const QString& AText);

    THooks FHooks;
    TAsRunTracker FTracker;
    TAsRunWriter FWriter;
    TNowPlayingWiring FNowPlaying;
    bool FClosed = false;
    bool FInPoll = false;
    QStringList FPollTexts;
};

} // namespace vopa
