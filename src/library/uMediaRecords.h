#pragma once
// The value records that carry music, jingles, lookup names, palettes and playlist steps
// through the program. Plain values: copied freely, no behaviour beyond DisplayText.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace vopa {

enum class TMediaKind { mkMusic, mkJingle };
using enum TMediaKind;

// The longest time a stored duration or position may stand for (100 hours). Larger stored
// values (SQLite saturates 1e300 to the largest integer) are clamped to it when read, so sums,
// byte positions and cell texts built from them cannot overflow.
inline constexpr std::int64_t kMaxMediaMs = 100LL * 3600 * 1000;

// The unit of play: what a player, the jingle player, a pad or a playlist step plays.
// All millisecond fields are never negative and never above kMaxMediaMs.
struct TMediaItem
{
    TMediaKind Kind = mkMusic;
    QString UID;
    QString Title;
    QString Artist;
    QString FileName;
    std::int64_t DurationMs = 0;
    std::int64_t CueInMs = 0;
    std::int64_t CueOutMs = 0;
    std::int64_t IntroMs = 0;
    std::int64_t OutroMs = 0;
    double Bpm = 0; // 0 = unknown

    // "Artist - Title", or the title alone when there is no artist. Any thread.
    QString DisplayText() const;

    friend bool operator==(const TMediaItem&, const TMediaItem&) = default;
};

// One loaded row of music_tracks.
struct TMusicTrack
{
    TMediaItem Item;
    QString Version;
    QString Album;
    QString Notes;
    QString Genre;
    QString Language;
    QString Nationality;
    QString Tempo;
    QString Voice;
    std::int32_t Year = 0;  // only when HasYear
    std::int32_t Score = 0; // only when HasScore
    double Bpm = 0;         // only when HasBpm
    QDateTime LastPlayed;   // only when HasLastPlayed; wall time as stored (no time zone)
    bool HasYear = false;
    bool HasScore = false;
    bool HasBpm = false;
    bool HasLastPlayed = false;
    bool Live = true; // rows that are not live are loaded but never listed
    QString SearchKey; // lower-cased Artist TAB Title
    QString TextKey;   // lower-cased Version TAB Album TAB Notes
};

// One loaded row of jingles.
struct TJingleRec
{
    TMediaItem Item;
    QString Description;
    QString Notes;
    QString Category;
    QString Voice;
    std::int32_t Energy = 0; // only when HasEnergy
    QString ColorHex;        // category colour as stored, empty when none
    bool HasEnergy = false;
    bool Live = true;
    QString SearchKey; // lower-cased name
    QString TextKey;   // lower-cased Description TAB Notes
};

// The names of the seven lookup tables, each in ascending name order; empty when the table is absent.
struct TLookupLists
{
    QStringList Genres;
    QStringList Languages;
    QStringList Nationalities;
    QStringList Tempos;
    QStringList MusicVoices;
    QStringList JingleCategories;
    QStringList JingleVoices;
};

struct TGroupInfo
{
    QString UID;
    QString Name;
};

struct TPaletteInfo
{
    QString UID;
    QString Name;
    QString GroupUID; // empty when the database has no groups
    std::int32_t Rows = 1;    // at least 1
    std::int32_t Columns = 1; // at least 1
};

// One pad of the palette; every field is empty when HasJingle is false.
struct TPadInfo
{
    bool HasJingle = false;
    TMediaItem Item;
    QString Caption;
    QString ColorHex;
    QString IconSymbol;
};

inline constexpr int kPadColumns = 5;
inline constexpr int kPadRows = 3;
inline constexpr int kPadCount = kPadColumns * kPadRows;

// 15 pads, 5 columns by 3 rows, index = row * 5 + column (the same on screen and on the Stream Deck).
using TPadArray = std::array<TPadInfo, kPadCount>;

// Builds the search keys of a loaded row (full Unicode lower-casing, TAB between fields). Any thread.
void BuildSearchKeys(TMusicTrack& ATrack);
void BuildSearchKeys(TJingleRec& AJingle);

// One step of a personal playlist.
struct TLocalPlaylistItem
{
    QString UID;
    int StepNumber = 0; // counted from 1
    QString Description;
    int Year = 0; // 0 = unknown
    TMediaItem Media;
    bool Played = false; // in memory only, never stored
};

} // namespace vopa

// Every field is itself relocatable: lists of records grow by moving memory, not element by element.
Q_DECLARE_TYPEINFO(vopa::TMediaItem, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(vopa::TMusicTrack, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(vopa::TJingleRec, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(vopa::TGroupInfo, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(vopa::TPaletteInfo, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(vopa::TLocalPlaylistItem, Q_RELOCATABLE_TYPE);
