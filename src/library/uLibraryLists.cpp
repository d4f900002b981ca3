/*
 * Turns loaded music tracks and jingles into the rows, order and cell texts of two lists. Setting
 * rows puts them in collation order; ApplyFilter then collects the row numbers that match, and the
 * sorts reorder those numbers while the rows stay put. Text columns sort on integer collation
 * ranks cached per row, number and time columns on keys read from the rows at each sort. Ranks and
 * visible arrays are both tied to row positions, so reordering the rows renews or moves them
 * together. A change of interface language is noticed by comparing the language stored at the last
 * collation, and then rows, ranks and visible order are rebuilt. The free functions make the texts
 * and captions and hold no state.
 */
#include "uLibraryLists.h"

#include "core/uCollation.h"
#include "core/uLanguage.h"
#include "core/uUtils.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vopa {

QString DurationText(std::int64_t AMs)
{
    if (AMs <= 0)
        return {};
    // Minutes and seconds both start from the same rounded value, so the seconds never show 60:
    // 59500 ms gives 60000 / 60000 = 1 minute and 60 - 60 = 0 seconds, "01:00", while 59499 ms
    // gives "00:59". A positive time under 500 ms shows "00:00", not an empty text.
    const std::int64_t minutes = (AMs + 500) / 60000;
    const std::int64_t seconds = (AMs + 500) / 1000 - minutes * 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QChar(u'0')).arg(seconds, 2, 10, QChar(u'0'));
}

namespace {

// Splits the value into its floor and the remainder; only a remainder of exactly 0.5 looks at
// whether the floor is even. So 120.5 stays at 120 and 121.5 goes up to 122.
double RoundHalfEven(double AValue)
{
    const double down = std::floor(AValue);
    const double diff = AValue - down;
    if (diff < 0.5)
        return down;
    if (diff > 0.5)
        return down + 1;
    return std::fmod(down, 2.0) == 0 ? down : down + 1;
}

} // namespace

QString BpmText(double ABpm)
{
    // NaN and infinity have no integer value, and casting them to long long would be undefined.
    if (!std::isfinite(ABpm))
        return {};
    return QString::number(static_cast<long long>(RoundHalfEven(ABpm)));
}

QString IntroText(std::int64_t AIntroMs)
{
    if (AIntroMs <= 0)
        return {};
    // Adding 500 before the integer division rounds halves up: 7500 ms gives "8s", 7499 ms gives
    // "7s". A positive intro under 500 ms gives "0s".
    return QString::number((AIntroMs + 500) / 1000) + u's';
}

namespace {

// The first character of a format that is not a letter, a quote or a space.
QChar FirstSeparator(const QString& AFormat, QChar ADefault)
{
    // Letters are the field codes of the format and quotes enclose literal text, so the first
    // other visible character is the separator: "dd-MM-yyyy" gives '-'.
    for (const QChar c : AFormat) {
        if (!c.isLetter() && c != u'\'' && !c.isSpace())
            return c;
    }
    return ADefault;
}

} // namespace

QChar LocaleDateSeparator(const QLocale& ALocale)
{
    return FirstSeparator(ALocale.dateFormat(QLocale::ShortFormat), u'/');
}

QChar LocaleTimeSeparator(const QLocale& ALocale)
{
    return FirstSeparator(ALocale.timeFormat(QLocale::ShortFormat), u':');
}

QString LastPlayedText(const QDateTime& AWhen, const QLocale& ALocale)
{
    if (!AWhen.isValid())
        return {};
    const QDate d = AWhen.date();
    const QTime t = AWhen.time();
    const QChar ds = LocaleDateSeparator(ALocale);
    const QChar ts = LocaleTimeSeparator(ALocale);
    // Each arg() call fills the lowest-numbered place still open, so the calls must stay in the
    // order of the numbers. The order day, month, year and the 24-hour clock are fixed here; the
    // locale supplies only the two separators.
    return QStringLiteral("%1%2%3%4%5 %6%7%8")
        .arg(d.day(), 2, 10, QChar(u'0'))
        .arg(ds)
        .arg(d.month(), 2, 10, QChar(u'0'))
        .arg(ds)
        .arg(d.year(), 4, 10, QChar(u'0'))
        .arg(t.hour(), 2, 10, QChar(u'0'))
        .arg(ts)
        .arg(t.minute(), 2, 10, QChar(u'0'));
}

QString MusicCellText(const TMusicTrack& ATrack, int AColumn, const QLocale& ALocale)
{
    switch (AColumn) {
    case 0:
        return ATrack.Item.Artist;
    case 1:
        return ATrack.Item.Title;
    case 2:
        // Year, BPM and last played carry their own Has flag, so a missing value shows an empty
        // cell and not a zero.
        return ATrack.HasYear ? QString::number(ATrack.Year) : QString();
    case 3:
        return ATrack.Genre;
    case 4:
        return ATrack.HasBpm ? BpmText(ATrack.Bpm) : QString();
    case 5:
        return DurationText(ATrack.Item.DurationMs);
    case 6:
        return IntroText(ATrack.Item.IntroMs);
    case 7:
        return ATrack.HasLastPlayed ? LastPlayedText(ATrack.LastPlayed, ALocale) : QString();
    // The optional fits column (kMusicFitColumn, 8) ends up here too and gets no text from this
    // function.
    default:
        return {};
    }
}

QString JingleCellText(const TJingleRec& AJingle, int AColumn)
{
    switch (AColumn) {
    case 0:
        return AJingle.Item.Title;
    case 1:
        return AJingle.Category;
    case 2:
        return AJingle.Voice;
    case 3:
        return DurationText(AJingle.Item.DurationMs);
    case 4:
        return AJingle.Description;
    default:
        return {};
    }
}

std::int64_t ItemPlayingMs(const TMediaItem& AItem)
{
    // A cue-out of 0 or less means there is none, and the item plays to its end: cue-in 5000,
    // cue-out 0 and duration 180000 give 175000 ms.
    const std::int64_t end = AItem.CueOutMs > 0 ? AItem.CueOutMs : AItem.DurationMs;
    // A cue-in beyond the end would give a negative time; it becomes 0, which FitsGap treats as
    // fitting nothing.
    return std::max<std::int64_t>(0, end - AItem.CueInMs);
}

bool FitsGap(std::int64_t APlayMs, std::int64_t AGapMs, std::int64_t ATolerance)
{
    if (APlayMs <= 0 || AGapMs <= 0)
        return false;
    // Both bounds count as a fit. With a tolerance of 5000 and a gap of 180000, a playing time of
    // 185000 fits (difference 5000) and 174000 does not (difference -6000).
    const std::int64_t difference = APlayMs - AGapMs;
    return difference <= ATolerance && difference >= -ATolerance;
}

QString FitColumnCaption()
{
    // LangText takes its texts in the order Dutch, French, English, German, here and in the
    // captions below; swapping two arguments shows the wrong language without any error.
    return LangText(QStringLiteral("PAST"), QStringLiteral("TIENT"), QStringLiteral("FITS"),
                    QStringLiteral("PASST"));
}

QString FitMark()
{
    return QStringLiteral("\u25C6"); // a black diamond: plain, in every sans-serif font
}

QString FitMarkText()
{
    return LangText(QStringLiteral("past tot het vaste punt"), QStringLiteral("tient jusqu'à l'échéance"),
                    QStringLiteral("fills the gap to the post"), QStringLiteral("passt bis zum Termin"));
}

bool MusicColumnRightAligned(int AColumn)
{
    // Year, BPM, duration and intro. Last played (7) is not among them, although it sorts as a
    // number.
    return AColumn == 2 || AColumn == 4 || AColumn == 5 || AColumn == 6;
}

bool JingleColumnRightAligned(int AColumn)
{
    return AColumn == 3;
}

QString MusicColumnCaption(int AColumn)
{
    switch (AColumn) {
    case 0:
        return LangText(QStringLiteral("ARTIEST"), QStringLiteral("ARTISTE"), QStringLiteral("ARTIST"),
                        QStringLiteral("KÜNSTLER"));
    case 1:
        return LangText(QStringLiteral("TITEL"), QStringLiteral("TITRE"), QStringLiteral("TITLE"),
                        QStringLiteral("TITEL"));
    case 2:
        return LangText(QStringLiteral("JAAR"), QStringLiteral("ANNÉE"), QStringLiteral("YEAR"),
                        QStringLiteral("JAHR"));
    case 3:
        return QStringLiteral("GENRE");
    case 4:
        return QStringLiteral("BPM");
    case 5:
        return LangText(QStringLiteral("DUUR"), QStringLiteral("DURÉE"), QStringLiteral("DURATION"),
                        QStringLiteral("DAUER"));
    case 6:
        return QStringLiteral("INTRO");
    case 7:
        return LangText(QStringLiteral("LAATST GESPEELD"), QStringLiteral("DERNIÈRE DIFFUSION"),
                        QStringLiteral("LAST PLAYED"), QStringLiteral("ZULETZT GESPIELT"));
    // The fits column has its caption in FitColumnCaption, so column 8 gives an empty text here.
    default:
        return {};
    }
}

QString JingleColumnCaption(int AColumn)
{
    switch (AColumn) {
    case 0:
        return LangText(QStringLiteral("NAAM"), QStringLiteral("NOM"), QStringLiteral("NAME"),
                        QStringLiteral("NAME"));
    case 1:
        return LangText(QStringLiteral("CATEGORIE"), QStringLiteral("CATÉGORIE"), QStringLiteral("CATEGORY"),
                        QStringLiteral("KATEGORIE"));
    case 2:
        return LangText(QStringLiteral("STEM"), QStringLiteral("VOIX"), QStringLiteral("VOICE"),
                        QStringLiteral("STIMME"));
    case 3:
        return LangText(QStringLiteral("DUUR"), QStringLiteral("DURÉE"), QStringLiteral("DURATION"),
                        QStringLiteral("DAUER"));
    case 4:
        return LangText(QStringLiteral("OMSCHRIJVING"), QStringLiteral("DESCRIPTION"),
                        QStringLiteral("DESCRIPTION"), QStringLiteral("BESCHREIBUNG"));
    default:
        return {};
    }
}

QString MusicTabCaption(int AVisible)
{
    // The number is filled in after the language is chosen, so each translation must hold its own
    // %1. The spaces around the caption are part of the text.
    return LangText(QStringLiteral("   Muziek (%1)   "), QStringLiteral("   Musique (%1)   "),
                    QStringLiteral("   Music (%1)   "), QStringLiteral("   Musik (%1)   "))
        .arg(AVisible);
}

QString JingleTabCaption(int AVisible)
{
    return QStringLiteral("   Jingles (%1)   ").arg(AVisible);
}

QString MusicStatusText(int AVisible, int ATotal)
{
    // The visible count goes into %1 and the total into %2. A translation may swap their places in
    // the sentence, but it needs both.
    return LangText(QStringLiteral("%1 van %2 tracks"), QStringLiteral("%1 sur %2 morceaux"),
                    QStringLiteral("%1 of %2 tracks"), QStringLiteral("%1 von %2 Titeln"))
        .arg(AVisible)
        .arg(ATotal);
}

QString JingleStatusText(int AVisible, int ATotal)
{
    return LangText(QStringLiteral("%1 van %2 jingles"), QStringLiteral("%1 sur %2 jingles"),
                    QStringLiteral("%1 of %2 jingles"), QStringLiteral("%1 von %2 Jingles"))
        .arg(AVisible)
        .arg(ATotal);
}

QString DatabaseNotUsedText()
{
    return LangText(QStringLiteral("De databank wordt niet gebruikt."),
                    QStringLiteral("La base de données n'est pas utilisée."),
                    QStringLiteral("The database is not being used."),
                    QStringLiteral("Die Datenbank wird nicht verwendet."));
}

QString NoDatabaseConnectionText()
{
    // Each text ends in a colon and a space because the caller appends the error text directly.
    return LangText(QStringLiteral("Geen verbinding met de databank: "),
                    QStringLiteral("Pas de connexion à la base de données : "),
                    QStringLiteral("No database connection: "),
                    QStringLiteral("Keine Datenbankverbindung: "));
}

namespace {

// Reals count as equal when they differ by no more than a relative 1e-12 (at least 1e-12).
int CompareReal(double a, double b)
{
    // The tolerance follows the smaller magnitude, with 1e-12 as its floor so that values near
    // zero can still be equal. For day numbers around 45000 it is 4.5e-8 day, so play times less
    // than about 4 ms apart tie and fall back to the index.
    const double tolerance = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
    if (std::fabs(a - b) <= tolerance)
        return 0;
    return a < b ? -1 : 1;
}

template <typename T> int CompareNumber(T a, T b)
{
    // Compares and does not subtract, because the difference of two 64-bit numbers can overflow.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Sorts indexes by a precomputed key per visible entry, then by the index; reversed when
// descending. stable_sort stays within bounds even if a comparison is not transitive (the real
// tolerance), and the index tie-break makes every other case fully determined.
template <typename Key, typename Cmp>
void SortByKeys(std::vector<std::int32_t>& AIndexes, const std::vector<Key>& AKeys, Cmp ACompare,
                bool ADescending)
{
    // AKeys[i] belongs to the entry AIndexes[i], not to row i, so positions are sorted and
    // translated to row indexes afterwards. Indexes {4, 7, 9} with keys {30, 10, 30} give
    // positions {1, 0, 2} and the result {7, 4, 9}.
    std::vector<std::int32_t> order(AIndexes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = std::int32_t(i);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t x, std::int32_t y) {
        const int c = ACompare(AKeys[std::size_t(x)], AKeys[std::size_t(y)]);
        if (c != 0)
            return c < 0;
        return AIndexes[std::size_t(x)] < AIndexes[std::size_t(y)];
    });
    std::vector<std::int32_t> sorted(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        sorted[i] = AIndexes[std::size_t(order[i])];
    // Reversing the finished array also reverses ties: the example {7, 4, 9} becomes {9, 4, 7},
    // with the equal rows 9 and 4 in descending index order.
    if (ADescending)
        std::reverse(sorted.begin(), sorted.end());
    AIndexes = std::move(sorted);
}

// Sorts indexes by the collation rank of their rows (ARanks holds one rank per row), then by the
// index; reversed when descending. Rank and index are packed into one number, so the sort moves
// plain integers.
void SortByRank(std::vector<std::int32_t>& AIndexes, const std::vector<std::int32_t>& ARanks,
                bool ADescending)
{
    std::vector<std::uint64_t> packed(AIndexes.size());
    for (std::size_t i = 0; i < packed.size(); ++i) {
        const std::int32_t index = AIndexes[i];
        // The rank takes the high 32 bits and the index the low 32, so comparing the numbers
        // compares ranks first: rank 2 with index 5 becomes 0x0000000200000005. This needs ranks
        // and indexes that are not negative, since a negative one would sort last as unsigned.
        // ARanks is read by row number here, unlike the keys of SortByKeys.
        packed[i] = (std::uint64_t(std::uint32_t(ARanks[std::size_t(index)])) << 32) | std::uint32_t(index);
    }
    // A plain sort is enough: a row index occurs once in the array, so no two packed numbers are
    // equal.
    std::sort(packed.begin(), packed.end());
    for (std::size_t i = 0; i < packed.size(); ++i)
        AIndexes[i] = std::int32_t(packed[i] & 0xFFFFFFFFu);
    if (ADescending)
        std::reverse(AIndexes.begin(), AIndexes.end());
}

// Collation ranks of one text field of the given rows (all rows when AIndexes is null); rows not
// asked for get rank 0.
template <typename Row, typename TextOf>
std::vector<std::int32_t> RanksOf(const QList<Row>& ARows, const std::vector<std::int32_t>* AIndexes,
                                  TextOf ATextOf)
{
    // Holds addresses, so no text is copied. ATextOf must therefore return a reference into the
    // row itself; the lambdas spell out "-> const QString&" because without it they would return a
    // copy, and its address would dangle.
    std::vector<const QString*> texts;
    std::vector<std::int32_t> ranks(std::size_t(ARows.size()), 0);
    if (!AIndexes) {
        texts.reserve(std::size_t(ARows.size()));
        for (const Row& row : ARows)
            texts.push_back(&ATextOf(row));
        return CollationRanks(texts);
    }
    texts.reserve(AIndexes->size());
    for (const std::int32_t index : *AIndexes)
        texts.push_back(&ATextOf(ARows[index]));
    const std::vector<std::int32_t> visible = CollationRanks(texts);
    // The ranks come back in the order of AIndexes and are spread to their row numbers, as
    // SortByRank expects. They compare only the rows asked for, so they can't serve as a cache for
    // a different selection.
    for (std::size_t i = 0; i < visible.size(); ++i)
        ranks[std::size_t((*AIndexes)[i])] = visible[i];
    return ranks;
}

template <typename Row, typename NumberOf>
void SortByInt(const QList<Row>& ARows, std::vector<std::int32_t>& AIndexes, NumberOf ANumberOf,
               bool ADescending)
{
    // One key per visible entry, in the order of AIndexes, read once before the sort so that
    // comparisons don't go back to the rows.
    std::vector<std::int64_t> keys;
    keys.reserve(AIndexes.size());
    for (const std::int32_t index : AIndexes)
        keys.push_back(ANumberOf(ARows[index]));
    SortByKeys(AIndexes, keys, CompareNumber<std::int64_t>, ADescending);
}

template <typename Row, typename NumberOf>
void SortByReal(const QList<Row>& ARows, std::vector<std::int32_t>& AIndexes, NumberOf ANumberOf,
                bool ADescending)
{
    std::vector<double> keys;
    keys.reserve(AIndexes.size());
    for (const std::int32_t index : AIndexes)
        keys.push_back(ANumberOf(ARows[index]));
    SortByKeys(AIndexes, keys, CompareReal, ADescending);
}

// A date-time as a day number counted from 30 December 1899 (0 when there is none), so tracks
// never played sort before every played one.
double DayNumber(const TMusicTrack& ATrack)
{
    if (!ATrack.HasLastPlayed || !ATrack.LastPlayed.isValid())
        return 0;
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    // Takes the wall-clock date and time as if they were UTC, like the epoch, so no
    // daylight-saving shift or time zone enters the difference. 1 January 1900 at 12:00 gives 2.5.
    const QDateTime utc(ATrack.LastPlayed.date(), ATrack.LastPlayed.time(), Qt::UTC);
    return double(epoch.msecsTo(utc)) / 86400000.0;
}

// The text a music column sorts on; null for the number and time columns. Column 0 and unknown
// columns sort on the artist.
const QString* MusicSortText(const TMusicTrack& ATrack, int AColumn)
{
    // The cases that return null must match the columns IsMusicTextColumn rejects, because the
    // sorts dereference the result without a test.
    switch (AColumn) {
    case 1:
        return &ATrack.Item.Title;
    case 3:
        return &ATrack.Genre;
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
        return nullptr;
    default:
        return &ATrack.Item.Artist;
    }
}

// The text a jingle column sorts on; null for the duration. Column 0 and unknown columns sort on
// the name.
const QString* JingleSortText(const TJingleRec& AJingle, int AColumn)
{
    switch (AColumn) {
    case 1:
        return &AJingle.Category;
    case 2:
        return &AJingle.Voice;
    case 3:
        return nullptr;
    case 4:
        return &AJingle.Description;
    default:
        return &AJingle.Item.Title;
    }
}

// The columns MusicSortText / JingleSortText give a text for.
bool IsMusicTextColumn(int AColumn)
{
    // Written as exclusions so that unknown columns count as text and sort on the artist, in step
    // with the default case of MusicSortText.
    return AColumn != 2 && AColumn != 4 && AColumn != 5 && AColumn != 6 && AColumn != 7;
}

bool IsJingleTextColumn(int AColumn)
{
    // Must stay in step with JingleSortText, whose result is dereferenced for each column accepted
    // here.
    return AColumn != 3;
}

// Number and time columns of the music list (text columns are sorted by rank).
void SortMusicByNumber(const QList<TMusicTrack>& AMusic, std::vector<std::int32_t>& AIndexes, int AColumn,
                       bool ADescending)
{
    switch (AColumn) {
    case 2:
        // A track without a year counts as 0, as does one without a BPM in column 4, so these come
        // first when ascending and last when descending.
        SortByInt(
            AMusic, AIndexes, [](const TMusicTrack& t) { return std::int64_t(t.HasYear ? t.Year : 0); },
            ADescending);
        break;
    case 4:
        SortByReal(
            AMusic, AIndexes, [](const TMusicTrack& t) { return t.HasBpm ? t.Bpm : 0.0; }, ADescending);
        break;
    case 5:
        SortByInt(
            AMusic, AIndexes, [](const TMusicTrack& t) { return t.Item.DurationMs; }, ADescending);
        break;
    case 6:
        SortByInt(
            AMusic, AIndexes, [](const TMusicTrack& t) { return t.Item.IntroMs; }, ADescending);
        break;
    case 7:
        SortByReal(AMusic, AIndexes, DayNumber, ADescending);
        break;
    default:
        break;
    }
}

// Duration is the one jingle column that isn't text, so no column number is passed.
void SortJinglesByNumber(const QList<TJingleRec>& AJingles, std::vector<std::int32_t>& AIndexes,
                         bool ADescending)
{
    SortByInt(
        AJingles, AIndexes, [](const TJingleRec& j) { return j.Item.DurationMs; }, ADescending);
}

// The order of rows by two rank arrays, then by position.
std::vector<std::int32_t> OrderByRanks(const std::vector<std::int32_t>& AFirst,
                                       const std::vector<std::int32_t>* ASecond)
{
    // The result reads from new to old: order[i] is the present row number of the row that must go
    // to position i. Permute and RemapVisible rely on that direction.
    std::vector<std::int32_t> order(AFirst.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = std::int32_t(i);
    std::sort(order.begin(), order.end(), [&](std::int32_t x, std::int32_t y) {
        const auto a = std::size_t(x), b = std::size_t(y);
        if (AFirst[a] != AFirst[b])
            return AFirst[a] < AFirst[b];
        if (ASecond && (*ASecond)[a] != (*ASecond)[b])
            return (*ASecond)[a] < (*ASecond)[b];
        // The final comparison by position makes the order total, so rows with equal ranks keep
        // the order they came in even though std::sort isn't stable.
        return x < y;
    });
    return order;
}

template <typename T> void Permute(std::vector<T>& AValues, const std::vector<std::int32_t>& AOrder)
{
    // An empty array has no values to move and stays empty, whatever the length of AOrder.
    if (AValues.empty())
        return;
    std::vector<T> permuted;
    permuted.reserve(AOrder.size());
    // Values are moved out, so AOrder must name each position exactly once; a repeated one would
    // deliver a moved-from value.
    for (const std::int32_t i : AOrder)
        permuted.push_back(std::move(AValues[std::size_t(i)]));
    AValues = std::move(permuted);
}

template <typename Row> void Permute(QList<Row>& ARows, const std::vector<std::int32_t>& AOrder)
{
    QList<Row> sorted;
    sorted.reserve(ARows.size());
    // The non-const access detaches the list first if its rows are shared with a copy, so moving
    // them out here doesn't empty the rows that the copy still shows.
    for (const std::int32_t i : AOrder)
        sorted.append(std::move(ARows[i]));
    ARows = std::move(sorted);
}

// Visible indexes after the rows were reordered: each index follows its row, and the array keeps
// the ascending index order of an unsorted (default) list.
void RemapVisible(std::vector<std::int32_t>& AVisible, const std::vector<std::int32_t>& AOrder)
{
    // Turns the new-to-old order around. Order {2, 0, 1} gives newIndexOf {1, 2, 0}, so the
    // visible rows {0, 2} become {1, 0} and are then sorted to {0, 1}. A display order other than
    // the default is lost here, and the caller has to sort again.
    std::vector<std::int32_t> newIndexOf(AOrder.size());
    for (std::size_t i = 0; i < AOrder.size(); ++i)
        newIndexOf[std::size_t(AOrder[i])] = std::int32_t(i);
    for (std::int32_t& index : AVisible)
        index = newIndexOf[std::size_t(index)];
    std::sort(AVisible.begin(), AVisible.end());
}

} // namespace

void SortMusicIndexes(const QList<TMusicTrack>& AMusic, std::vector<std::int32_t>& AIndexes, int AColumn,
                      bool ADescending)
{
    if (!IsMusicTextColumn(AColumn)) {
        SortMusicByNumber(AMusic, AIndexes, AColumn, ADescending);
        return;
    }
    // Collates just the rows in AIndexes, as there is no cache to fill; TLibraryLists::SortMusic
    // ranks all rows instead and keeps the result.
    const std::vector<std::int32_t> ranks =
        RanksOf(AMusic, &AIndexes,
                [AColumn](const TMusicTrack& t) -> const QString& { return *MusicSortText(t, AColumn); });
    SortByRank(AIndexes, ranks, ADescending);
}

void SortJingleIndexes(const QList<TJingleRec>& AJingles, std::vector<std::int32_t>& AIndexes, int AColumn,
                       bool ADescending)
{
    if (!IsJingleTextColumn(AColumn)) {
        SortJinglesByNumber(AJingles, AIndexes, ADescending);
        return;
    }
    const std::vector<std::int32_t> ranks =
        RanksOf(AJingles, &AIndexes,
                [AColumn](const TJingleRec& j) -> const QString& { return *JingleSortText(j, AColumn); });
    SortByRank(AIndexes, ranks, ADescending);
}

void TLibraryLists::SetMusic(QList<TMusicTrack> AMusic)
{
    FMusic = std::move(AMusic);
    // Must be empty before CollateMusic: the old numbers refer to the previous rows, and
    // RemapVisible would use them as positions in the new list, possibly past its end. The list
    // shows nothing until ApplyFilter fills the array again.
    FMusicVisible.clear();
    CollateMusic();
}

void TLibraryLists::SetJingles(QList<TJingleRec> AJingles)
{
    FJingles = std::move(AJingles);
    FJinglesVisible.clear();
    CollateJingles();
}

void TLibraryLists::CollateMusic()
{
    // The ranks of every column go, not just the two rebuilt below, because they depend on both
    // the language and the row positions that are about to change.
    for (auto& ranks : FMusicRanks)
        ranks.clear();
    // Stored here so that the SortMusic call that follows in Recollate finds the language up to
    // date and sorts, where it would otherwise call Recollate again.
    FMusicLanguage = CurrentLanguage();
    // Load order: artist, then title, then the order the rows came in.
    std::vector<std::int32_t> artist =
        RanksOf(FMusic, nullptr, [](const TMusicTrack& t) -> const QString& { return t.Item.Artist; });
    std::vector<std::int32_t> title =
        RanksOf(FMusic, nullptr, [](const TMusicTrack& t) -> const QString& { return t.Item.Title; });
    const std::vector<std::int32_t> order = OrderByRanks(artist, &title);
    Permute(FMusic, order);
    // The ranks move along with the rows, so that entry i still belongs to row i and both arrays
    // can be kept for later sorts without collating again.
    Permute(artist, order);
    Permute(title, order);
    RemapVisible(FMusicVisible, order);
    FMusicRanks[0] = std::move(artist);
    FMusicRanks[1] = std::move(title);
}

void TLibraryLists::CollateJingles()
{
    for (auto& ranks : FJingleRanks)
        ranks.clear();
    FJingleLanguage = CurrentLanguage();
    std::vector<std::int32_t> name =
        RanksOf(FJingles, nullptr, [](const TJingleRec& j) -> const QString& { return j.Item.Title; });
    // Jingles have a single load key, so equal names keep the order in which they came in.
    const std::vector<std::int32_t> order = OrderByRanks(name, nullptr);
    Permute(FJingles, order);
    Permute(name, order);
    RemapVisible(FJinglesVisible, order);
    FJingleRanks[0] = std::move(name);
}

bool TLibraryLists::Recollate()
{
    bool changed = false;
    // Music and jingles each store their own language, since they are loaded separately and one
    // list can be current while the other is not.
    if (FMusicLanguage != CurrentLanguage()) {
        CollateMusic();
        // CollateMusic leaves the visible rows in load order, so the chosen column and direction
        // have to be applied again.
        SortMusic();
        changed = true;
    }
    if (FJingleLanguage != CurrentLanguage()) {
        CollateJingles();
        SortJingles();
        changed = true;
    }
    return changed;
}

void TLibraryLists::Clear()
{
    // Sort state and stored languages are kept. Row pointers handed out earlier by MusicAtRow or
    // JingleAtRow are no longer valid after this.
    FMusic.clear();
    FJingles.clear();
    for (auto& ranks : FMusicRanks)
        ranks.clear();
    for (auto& ranks : FJingleRanks)
        ranks.clear();
    FMusicVisible.clear();
    FJinglesVisible.clear();
}

void TLibraryLists::ResetSort()
{
    // Changes only the state; the visible arrays keep their present order until the next
    // ApplyFilter or sort.
    FMusicSortColumn = 0;
    FMusicSortDesc = false;
    FJingleSortColumn = 0;
    FJingleSortDesc = false;
}

void TLibraryLists::ApplyFilter(const TSearchFilter& AFilter)
{
    // Comes first because it may move rows, and the numbers collected below must refer to the
    // final positions. In the default state no sort follows that would notice a new language.
    Recollate();
    // The search words are split once here and passed to each match, not worked out again per row.
    const QStringList words = SearchWords(AFilter);
    FMusicVisible.clear();
    FMusicVisible.reserve(std::size_t(FMusic.size()));
    for (qsizetype i = 0; i < FMusic.size(); ++i) {
        // The const access keeps the list from detaching, which would copy all rows when they are
        // shared with another object.
        if (TrackMatches(std::as_const(FMusic)[i], AFilter, words))
            FMusicVisible.push_back(std::int32_t(i));
    }
    FJinglesVisible.clear();
    FJinglesVisible.reserve(std::size_t(FJingles.size()));
    for (qsizetype i = 0; i < FJingles.size(); ++i) {
        if (JingleMatches(std::as_const(FJingles)[i], AFilter, words))
            FJinglesVisible.push_back(std::int32_t(i));
    }
    // In the default state the load order already is the display order.
    if (FMusicSortColumn != 0 || FMusicSortDesc)
        SortMusic();
    if (FJingleSortColumn != 0 || FJingleSortDesc)
        SortJingles();
}

void TLibraryLists::SortMusic()
{
    if (FMusicLanguage != CurrentLanguage()) {
        Recollate(); // sorts as well
        return;
    }
    if (!IsMusicTextColumn(FMusicSortColumn)) {
        SortMusicByNumber(FMusic, FMusicVisible, FMusicSortColumn, FMusicSortDesc);
        return;
    }
    // A reference into the cache, so ranks made below stay for later sorts of this column. They
    // cover all rows, not only the visible ones, and so remain valid when the filter changes.
    std::vector<std::int32_t>& ranks = FMusicRanks[std::size_t(FMusicSortColumn)];
    // Empty means not made yet: columns 0 and 1 are filled by CollateMusic, genre (3) on its first
    // sort.
    if (ranks.empty())
        ranks = RanksOf(FMusic, nullptr, [column = FMusicSortColumn](const TMusicTrack& t) -> const QString& {
            return *MusicSortText(t, column);
        });
    SortByRank(FMusicVisible, ranks, FMusicSortDesc);
}

void TLibraryLists::SortJingles()
{
    if (FJingleLanguage != CurrentLanguage()) {
        Recollate();
        return;
    }
    if (!IsJingleTextColumn(FJingleSortColumn)) {
        SortJinglesByNumber(FJingles, FJinglesVisible, FJingleSortDesc);
        return;
    }
    std::vector<std::int32_t>& ranks = FJingleRanks[std::size_t(FJingleSortColumn)];
    // Only the name column is filled by CollateJingles; category, voice and description get their
    // ranks on their first sort.
    if (ranks.empty())
        ranks =
            RanksOf(FJingles, nullptr, [column = FJingleSortColumn](const TJingleRec& j) -> const QString& {
                return *JingleSortText(j, column);
            });
    SortByRank(FJinglesVisible, ranks, FJingleSortDesc);
}

void TLibraryLists::MusicColumnClick(int AColumn)
{
    // Also turns away the fits column, whose number 8 equals kMusicColumnCount, so a click there
    // changes neither state nor order.
    if (AColumn < 0 || AColumn >= kMusicColumnCount)
        return;
    // Column 0 ascending is the starting state, so a first click on the artist header already
    // flips it to descending.
    if (AColumn == FMusicSortColumn) {
        FMusicSortDesc = !FMusicSortDesc;
    } else {
        FMusicSortColumn = AColumn;
        FMusicSortDesc = false;
    }
    SortMusic();
}

void TLibraryLists::JingleColumnClick(int AColumn)
{
    if (AColumn < 0 || AColumn >= kJingleColumnCount)
        return;
    if (AColumn == FJingleSortColumn) {
        FJingleSortDesc = !FJingleSortDesc;
    } else {
        FJingleSortColumn = AColumn;
        FJingleSortDesc = false;
    }
    SortJingles();
}

const TMusicTrack* TLibraryLists::MusicAtRow(int ARow) const
{
    if (ARow < 0 || std::size_t(ARow) >= FMusicVisible.size())
        return nullptr;
    // Goes from list row to row number to track. The pointer refers to the stored row, so it must
    // not be kept across SetMusic, Clear or a recollation, which replace or move the rows.
    return &FMusic[FMusicVisible[std::size_t(ARow)]];
}

const TJingleRec* TLibraryLists::JingleAtRow(int ARow) const
{
    if (ARow < 0 || std::size_t(ARow) >= FJinglesVisible.size())
        return nullptr;
    return &FJingles[FJinglesVisible[std::size_t(ARow)]];
}

QString TLibraryLists::MusicText(int ARow, int AColumn) const
{
    const TMusicTrack* track = MusicAtRow(ARow);
    // Passes the locale stored in the object, so the default argument of MusicCellText doesn't
    // fetch the system locale for each cell.
    return track ? MusicCellText(*track, AColumn, FLocale) : QString();
}

QString TLibraryLists::JingleText(int ARow, int AColumn) const
{
    const TJingleRec* jingle = JingleAtRow(ARow);
    return jingle ? JingleCellText(*jingle, AColumn) : QString();
}

} // namespace vopa
