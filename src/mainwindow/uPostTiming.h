#pragma once
// Timing towards the next hard post (the news at the top of the hour, a half-hour bulletin): the
// time left, the backtime of the loaded players against it, and whether a track would fill the gap
// that remains. Pure functions of a wall-clock time and plain records, tested as tables; the main
// window shows what they give (uHourCountdown).
//
// Every function here: any thread.

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace vopa {

// The next post strictly after ANow: the top of every hour and each of APostMinutes (0..59; others
// are ignored) past every hour, as wall-clock minutes of ANow's time zone. Walks real minutes, so
// it is right across midnight and daylight-saving changes: a wall-clock minute that does not exist
// on that day is no post, and a repeated hour has its posts twice.
QDateTime NextPost(const QDateTime& ANow, const QList<int>& APostMinutes);

// Milliseconds from ANow to NextPost (always > 0).
std::int64_t MsToNextPost(const QDateTime& ANow, const QList<int>& APostMinutes);

// "mm:ss" of a countdown, seconds rounded up (so 00:00 shows only at the post); never negative.
QString CountdownClock(std::int64_t AMs);

// The countdown line in the current interface language: with a label ("nieuws") "nieuws over
// 04:12"; without one, the post's minute: "04:12 tot :00".
QString CountdownText(std::int64_t AMs, const QString& ALabel, int APostMinute);

// How the countdown looks: the warning colour in the last 60 s; in the last 10 s it blinks with
// the common flash phase (Hidden while the phase is off).
enum class TCountdownLook
{
    Normal,
    Warning,
    Hidden
};
TCountdownLook CountdownLook(std::int64_t AMs, bool AFlashOn);

// One player as the backtime sees it.
struct TPlayerTiming
{
    bool Loaded = false;
    bool Playing = false;
    std::int64_t PositionMs = 0; // where a paused or playing player stands
    std::int64_t CuePointMs = 0; // where a ready player starts
    std::int64_t EndMs = 0;      // the cue-out point, or the length when there is none
    bool Paused = false;
    double TempoPercent = 0; // -12..+12; the playing time shrinks as the tempo rises
};

// What is still to be heard of one player at its tempo: a playing or paused player from its
// position, a ready one from its cue point; 0 when nothing is loaded.
std::int64_t PlayingTimeLeft(const TPlayerTiming& APlayer);

// How long the loaded players keep the station busy: the playing player that ends last, plus
// every loaded player that is not playing (each follows in turn). Empty when nothing is loaded.
std::optional<std::int64_t> BacktimeMs(const std::vector<TPlayerTiming>& APlayers);

// Backtime against the post: "+0:42" when the players run over by 42 s, "-1:15" when they end
// 75 s short, "0:00" on the second. Whole seconds, rounded to the nearest.
QString BacktimeText(std::int64_t AOverMs);

// The gap a track could fill (FitsGap of the library lists says which track does): time to the post minus the
// backtime (or the whole time when nothing is loaded); never negative.
std::int64_t GapMs(std::int64_t AToPostMs, const std::optional<std::int64_t>& ABacktimeMs);

// Parses the post minutes setting ("30" or "15, 45"): numbers 1..59, sorted, duplicates and
// anything else dropped (0 is always a post).
QList<int> ParsePostMinutes(const QString& AText);

} // namespace vopa
