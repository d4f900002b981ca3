#pragma once
// Texts of the main window's status bar and clock, and the temporary status message. Built
// from values only, so they can be checked without a window.

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>

namespace vopa {

class TSettings;
class TAudioProfiles;

inline constexpr int kStatusPanelCount = 6;
inline constexpr std::int64_t kStatusMessageMs = 8000;

// What the six panels show.
struct TStatusInputs
{
    bool DbOK = false;         // the station database is open and loaded
    bool DbLost = false;       // its server went away; the lists loaded before stay
    bool UseDatabase = false;  // the settings' Database.Use
    QString DbType;            // the settings' Database.Type
    QString DbLoadText;        // how far a running station load is; empty when none runs
    QString LinkText;          // the studio link's state text
    bool ServerOnline = false; // link in use, connected and the server reported online
    QString ProfileText;       // AudioProfileText
    QString AudioText;         // the audio engine's state
    QString Message;           // the temporary message, empty when none
};

// Panel texts 0..5 (database, database kind, studio link, audio profile, audio, message) in
// the current language. Any thread.
std::array<QString, kStatusPanelCount> StatusPanelTexts(const TStatusInputs& in);

// The audio profile named in the settings, "(changed)" appended when the current choices
// differ from the stored profile of that name; the no-profile text when none is named.
// Main thread (reads the settings and the store).
QString AudioProfileText(const TSettings& settings, const TAudioProfiles& store);

// The studio link's text while no link is connected. Any thread.
QString LinkNotConnectedText();
// "Geen audio: " in the current language. Any thread.
QString NoAudioText();

// The notice that audio outputs went away: the display names of the lost logical outputs
// (0..2 the players, 3 the jingle palette) in the current language. Empty when none is lost.
// Any thread.
QString OutputLostText(const std::array<bool, 4>& lost);

// Tells once that outputs went away. Poll with the engine's lost outputs on every clock tick:
// it returns the notice when an output was lost since the last poll, else empty. An output
// that came back (the engine was restarted) is told again when it goes again. Any thread
// (own object).
class TOutputLossWatch
{
public:
    QString Poll(const std::array<bool, 4>& lost);

private:
    std::array<bool, 4> FLost{};
};

// Clock "hh:mm:ss" (24 hours) and date "weekday day month year" named in the interface
// language. Any thread.
QString ClockText(const QDateTime& time);
QString DateText(const QDateTime& time);

// One temporary message: a newer one replaces the older and restarts its time. Any thread
// (own object).
class TStatusMessage
{
public:
    void Show(const QString& text, std::int64_t nowMs);
    // Empties an expired message; true when it did (the status bar must then be rewritten).
    bool ExpireAt(std::int64_t nowMs);
    const QString& Text() const { return FText; }
    std::int64_t Until() const { return FUntil; }

private:
    QString FText;
    std::int64_t FUntil = 0;
};

} // namespace vopa
