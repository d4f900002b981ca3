#pragma once
// The library filter (what the data source panel's controls say) and the rules that decide
// whether one loaded music or jingle row passes it. Pure functions on values.

#include "uMediaRecords.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace vopa {

// The complete filter of the music and jingle lists. Empty strings and zeros mean "no condition".
struct TSearchFilter
{
    QString Term; // trimmed search text
    bool Exact = false;
    bool IncludeText = false;
    QString Genre;
    QString Language;
    QString Nationality;
    QString Tempo;
    QString MusicVoice;
    std::int32_t Score = 0;
    std::int32_t YearFrom = 0;
    std::int32_t YearTo = 0;
    std::int32_t BpmFrom = 0;
    std::int32_t BpmTo = 0;
    std::int32_t IntroMinSec = 0;
    QString JingleCategory;
    QString JingleVoice;
    std::int32_t JingleEnergy = 0;

    friend bool operator==(const TSearchFilter&, const TSearchFilter&) = default;
};

// The words to look for: with Exact the whole trimmed term (none when empty), otherwise the
// term split at spaces and TABs without empty parts; lower-cased like the search keys. Any thread.
QStringList SearchWords(const TSearchFilter& AFilter);

// Whether a row's keys contain the words. Without Exact every word must occur in the search key
// (or, with IncludeText, in the text key). With Exact one TAB-separated field of the search key
// must equal the only word. Any thread.
bool MatchesSearchWords(const QString& ASearchKey, const QString& ATextKey, const TSearchFilter& AFilter,
                        const QStringList& AWords);

// An empty filter value matches every row; otherwise the values must be equal ignoring ASCII case.
// Any thread.
bool LookupMatches(const QString& AFilterValue, const QString& ARowValue);

// Whether a music track, resp. a jingle, is listed under the filter. Any thread.
bool TrackMatches(const TMusicTrack& ATrack, const TSearchFilter& AFilter, const QStringList& AWords);
bool JingleMatches(const TJingleRec& AJingle, const TSearchFilter& AFilter, const QStringList& AWords);

} // namespace vopa
