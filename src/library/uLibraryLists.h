#pragma once
// The loaded station library in memory and the two lists shown of it: all music and jingle rows,
// the visible index arrays (rows that pass the filter, in display order), the sort state and the
// text of every cell. No widgets: the list views read the visible arrays through their models.
//
// Threads: an object belongs to one thread at a time (the shown lists to the main thread). A copy
// shares the rows (implicitly shared lists) and may be filtered and sorted on a worker while the
// original is shown; neither changes what the other sees.

#include "uLibraryFilter.h"
#include "uMediaRecords.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace vopa {

inline constexpr int kMusicColumnCount = 8;  // artist, title, year, genre, BPM, duration, intro, last played
inline constexpr int kJingleColumnCount = 5; // name, category, voice, duration, description
// The music list's optional column after the eight: a mark on the tracks that fill the gap to the
// next post. It is no sort column (a click on it leaves the order alone).
inline constexpr int kMusicFitColumn = kMusicColumnCount;

// The playing time of an item: cue-in to cue-out, or to its end without a cue-out. Any thread.
std::int64_t ItemPlayingMs(const TMediaItem& AItem);
// A track fills the gap when it would end within ATolerance of the post, before or after; no gap,
// or no playing time, fits nothing. Any thread.
inline constexpr std::int64_t kFitToleranceMs = 5000;
bool FitsGap(std::int64_t APlayMs, std::int64_t AGapMs, std::int64_t ATolerance = kFitToleranceMs);
// The fits column's caption, its mark and the mark's spoken text, in the current interface
// language. Any thread.
QString FitColumnCaption();
QString FitMark();
QString FitMarkText();

// "mm:ss" of rounded seconds (minutes may exceed two digits, no hours); empty for ms <= 0. Any thread.
QString DurationText(std::int64_t AMs);
// BPM rounded to the nearest integer, halves to the even neighbour. Any thread.
QString BpmText(double ABpm);
// Whole seconds of the intro followed by "s"; empty for ms <= 0. Any thread.
QString IntroText(std::int64_t AIntroMs);
// "dd/mm/yyyy hh:nn" with the locale's date and time separators (a Dutch locale gives
// 05-03-2024 14:30). The stored wall time is shown as it is. Any thread.
QString LastPlayedText(const QDateTime& AWhen, const QLocale& ALocale = QLocale::system());
// The date and time separators of a locale's short formats ('/' and ':' when none is found). Any thread.
QChar LocaleDateSeparator(const QLocale& ALocale);
QChar LocaleTimeSeparator(const QLocale& ALocale);

// The cell texts of one row (column numbers as in the list tables). Any thread.
QString MusicCellText(const TMusicTrack& ATrack, int AColumn, const QLocale& ALocale = QLocale::system());
QString JingleCellText(const TJingleRec& AJingle, int AColumn);
// Right-aligned columns (numbers and times). Any thread.
bool MusicColumnRightAligned(int AColumn);
bool JingleColumnRightAligned(int AColumn);
// Column captions in the current interface language. Any thread.
QString MusicColumnCaption(int AColumn);
QString JingleColumnCaption(int AColumn);

// Texts of the tab captions and status lines in the current interface language. Any thread.
QString MusicTabCaption(int AVisible);
QString JingleTabCaption(int AVisible);
QString MusicStatusText(int AVisible, int ATotal);
QString JingleStatusText(int AVisible, int ATotal);
QString DatabaseNotUsedText();
QString NoDatabaseConnectionText(); // followed by the error text

// Sorts visible index arrays. Text keys compare in the interface language's collation (case
// ignored, numbers in natural order), numbers numerically; equal keys fall back to the index (load
// order); descending reverses the whole result. The order is fully determined. These collate the
// given rows on every call; TLibraryLists keeps the collation of all rows between sorts.
void SortMusicIndexes(const QList<TMusicTrack>& AMusic, std::vector<std::int32_t>& AIndexes, int AColumn,
                      bool ADescending);
void SortJingleIndexes(const QList<TJingleRec>& AJingles, std::vector<std::int32_t>& AIndexes, int AColumn,
                       bool ADescending);

class TLibraryLists
{
public:
    // Replaces the rows (sorted by artist then title, resp. by name, in the interface collation) and
    // empties the visible arrays. The sort state is not touched.
    void SetMusic(QList<TMusicTrack> AMusic);
    void SetJingles(QList<TJingleRec> AJingles);
    // Empties everything (rows and visible arrays).
    void Clear();
    // Both sorts back to column 0 ascending.
    void ResetSort();

    // Rebuilds both visible arrays from the filter and sorts them when the sort is not the default.
    void ApplyFilter(const TSearchFilter& AFilter);
    void SortMusic();
    void SortJingles();
    // A click on a column header: the same column flips the direction, another column sorts ascending.
    void MusicColumnClick(int AColumn);
    void JingleColumnClick(int AColumn);
    // After a change of the interface language: puts the rows in the new language's order (the
    // visible rows stay the same and are sorted again). True when anything was reordered. Also done
    // by ApplyFilter and the sorts themselves.
    bool Recollate();

    const QList<TMusicTrack>& Music() const { return FMusic; }
    const QList<TJingleRec>& Jingles() const { return FJingles; }
    const std::vector<std::int32_t>& MusicVisible() const { return FMusicVisible; }
    const std::vector<std::int32_t>& JinglesVisible() const { return FJinglesVisible; }
    int MusicSortColumn() const { return FMusicSortColumn; }
    bool MusicSortDesc() const { return FMusicSortDesc; }
    int JingleSortColumn() const { return FJingleSortColumn; }
    bool JingleSortDesc() const { return FJingleSortDesc; }

    // The row behind list row ARow, or nullptr when the row is outside the visible array.
    const TMusicTrack* MusicAtRow(int ARow) const;
    const TJingleRec* JingleAtRow(int ARow) const;
    // Cell texts of list row ARow; empty outside the visible array.
    QString MusicText(int ARow, int AColumn) const;
    QString JingleText(int ARow, int AColumn) const;

private:
    // Load order of the rows in the current language; the ranks of columns 0 and 1 (resp. 0) are
    // kept, the others are made on their first sort.
    void CollateMusic();
    void CollateJingles();

    QList<TMusicTrack> FMusic;
    QList<TJingleRec> FJingles;
    std::vector<std::int32_t> FMusicVisible;
    std::vector<std::int32_t> FJinglesVisible;
    int FMusicSortColumn = 0;
    bool FMusicSortDesc = false;
    int FJingleSortColumn = 0;
    bool FJingleSortDesc = false;
    QLocale FLocale = QLocale::system();
    // Collation rank of every row per text column (empty until needed), and the language the rows
    // were ordered in.
    std::array<std::vector<std::int32_t>, kMusicColumnCount> FMusicRanks;
    std::array<std::vector<std::int32_t>, kJingleColumnCount> FJingleRanks;
    int FMusicLanguage = -1;
    int FJingleLanguage = -1;
};

} // namespace vopa
