/*
 * Decides row by row whether a track or jingle belongs in the filtered list. SearchWords turns the
 * term into words, which the caller passes to TrackMatches or JingleMatches for the rows. The
 * words must come from the same filter, because Exact changes both how they are split and how they
 * are compared. The cheap field conditions run first and the text search last.
 */
#include "uLibraryFilter.h"

#include "core/uUtils.h"

namespace vopa {

QStringList SearchWords(const TSearchFilter& AFilter)
{
    if (AFilter.Exact) {
        const QString term = AFilter.Term.trimmed();
        if (term.isEmpty())
            return {};
        return {LowerSearchKey(term)};
    }
    QStringList words;
    const QString lower = LowerSearchKey(AFilter.Term);
    qsizetype start = 0;
    // Running one step past the end closes the last word; the size test comes first, so that
    // position is never read. "a  b" gives "a" and "b", the empty stretch between the two blanks
    // being skipped.
    for (qsizetype i = 0; i <= lower.size(); ++i) {
        if (i == lower.size() || lower[i] == u' ' || lower[i] == u'\t') {
            if (i > start)
                words.append(lower.mid(start, i - start));
            start = i + 1;
        }
    }
    return words;
}

bool MatchesSearchWords(const QString& ASearchKey, const QString& ATextKey, const TSearchFilter& AFilter,
                        const QStringList& AWords)
{
    if (AWords.isEmpty())
        return true;
    if (AFilter.Exact) {
        const QString& word = AWords.front();
        // Walk the TAB-separated fields without building a list (empty fields count as fields).
        qsizetype start = 0;
        for (;;) {
            qsizetype tab = ASearchKey.indexOf(u'\t', start);
            const qsizetype end = tab < 0 ? ASearchKey.size() : tab;
            // The whole field must match: in a key with the fields "abba", "" and "waterloo", the
            // word "water" finds nothing. Comparing lengths first avoids most text comparisons.
            if (end - start == word.size() && QStringView(ASearchKey).mid(start, end - start) == word)
                return true;
            if (tab < 0)
                return false;
            start = tab + 1;
        }
    }
    // Words match as parts of longer ones and in any order, and one may be found in the search key
    // while another is only in the text key.
    for (const QString& word : AWords) {
        if (ASearchKey.contains(word))
            continue;
        if (AFilter.IncludeText && ATextKey.contains(word))
            continue;
        return false;
    }
    return true;
}

bool LookupMatches(const QString& AFilterValue, const QString& ARowValue)
{
    return AFilterValue.isEmpty() || SameTextAscii(AFilterValue, ARowValue);
}

bool TrackMatches(const TMusicTrack& ATrack, const TSearchFilter& AFilter, const QStringList& AWords)
{
    if (!ATrack.Live)
        return false;
    if (!LookupMatches(AFilter.Genre, ATrack.Genre) || !LookupMatches(AFilter.Language, ATrack.Language) ||
        !LookupMatches(AFilter.Nationality, ATrack.Nationality) ||
        !LookupMatches(AFilter.Tempo, ATrack.Tempo) || !LookupMatches(AFilter.MusicVoice, ATrack.Voice))
        return false;
    // A row without a score fails as soon as a score is asked for; year and BPM work the same way.
    // Their bounds are inclusive, so 1980 to 1989 keeps both end years.
    if (AFilter.Score > 0 && !(ATrack.HasScore && ATrack.Score == AFilter.Score))
        return false;
    if (AFilter.YearFrom > 0 && !(ATrack.HasYear && ATrack.Year >= AFilter.YearFrom))
        return false;
    if (AFilter.YearTo > 0 && !(ATrack.HasYear && ATrack.Year <= AFilter.YearTo))
        return false;
    if (AFilter.BpmFrom > 0 && !(ATrack.HasBpm && ATrack.Bpm >= AFilter.BpmFrom))
        return false;
    if (AFilter.BpmTo > 0 && !(ATrack.HasBpm && ATrack.Bpm <= AFilter.BpmTo))
        return false;
    // Widening before the multiplication prevents overflow from 2,147,484 seconds on. An intro of
    // 9,999 ms fails a minimum of 10 s.
    if (AFilter.IntroMinSec > 0 && ATrack.Item.IntroMs < std::int64_t(AFilter.IntroMinSec) * 1000)
        return false;
    return MatchesSearchWords(ATrack.SearchKey, ATrack.TextKey, AFilter, AWords);
}

bool JingleMatches(const TJingleRec& AJingle, const TSearchFilter& AFilter, const QStringList& AWords)
{
    if (!AJingle.Live)
        return false;
    if (!LookupMatches(AFilter.JingleCategory, AJingle.Category) ||
        !LookupMatches(AFilter.JingleVoice, AJingle.Voice))
        return false;
    // As with the track score, a jingle without an energy value passes only when none is asked
    // for.
    if (AFilter.JingleEnergy > 0 && !(AJingle.HasEnergy && AJingle.Energy == AFilter.JingleEnergy))
        return false;
    return MatchesSearchWords(AJingle.SearchKey, AJingle.TextKey, AFilter, AWords);
}

} // namespace vopa
