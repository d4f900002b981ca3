#include "uLibraryLists.h"

#include "core/uLanguage.h"
#include "core/uUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace vopa {

QString DurationText(std::int64_t AMs)
{
    if (AMs <= 0)
        return {};
    const std::int64_t minutes = (AMs + 500) / 60000;
    const std::int64_t seconds = (AMs + 500) / 1000 - minutes * 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QChar(u'0')).arg(seconds, 2, 10, QChar(u'0'));
}

namespace {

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
    if (!std::isfinite(ABpm))
        return {};
    return QString::number(static_cast<long long>(RoundHalfEven(ABpm)));
}

QString IntroText(std::int64_t AIntroMs)
{
    if (AIntroMs <= 0)
        return {};
    return QString::number((AIntroMs + 500) / 1000) + u's';
}

namespace {

// The first character of a format that is not a letter, a quote or a space.
QChar FirstSeparator(const QString& AFormat, QChar ADefault)
{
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
    const std::int64_t end = AItem.CueOutMs > 0 ? AItem.CueOutMs : AItem.DurationMs;
    return std::max<std::int64_t>(0, end - AItem.CueInMs);
}

bool FitsGap(std::int64_t APlayMs, std::int64_t AGapMs, std::int64_t ATolerance)
{
    if (APlayMs <= 0 || AGapMs <= 0)
        return false;
    const std::int64_t difference = APlayMs - AGapMs;
    return difference <= ATolerance && difference >= -ATolerance;
}

QString FitColumnCaption()
{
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
    return LangText(QStringLiteral("Geen verbinding met de databank: "),
                    QStringLiteral("Pas de connexion à la base de données : "),
                    QStringLiteral("No database connection: "),
                    QStringLiteral("Keine Datenbankverbindung: "));
}

namespace {

// Reals count as equal when they differ by no more than a relative 1e-12 (at least 1e-12).
int CompareReal(double a, double b)
{
    const double tolerance = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
    if (std::fabs(a - b) <= tolerance)
        return 0;
    return a < b ? -1 : 1;
}

template <typename T> int CompareNumber(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Sorts indexes by a precomputed key per visible entry, then by the index; reversed when
// descending. stable_sort stays within bounds even if a comparison is not transitive (the real
// tolerance), and the index tie-break makes every other case fully determined.
template <typename Key, typename Cmp>
void SortByKeys(std::vector<std::int32_t>& AIndexes, const std::vector<Key>& AKeys, Cmp ACompare,
                bool ADescending)
{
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
    if (ADescending)
        std::reverse(sorted.begin(), sorted.end());
    AIndexes = std::move(sorted);
}

// Sorts positions 0..n-1 by already folded text keys (code units, shorter first on a common
// prefix), then by position. Keys are compared 16 code units at a time, packed into the entries:
// a run of entries equal in one window is refined on the next window only (multikey order), so
// the comparisons never chase the strings through memory.
std::vector<std::int32_t> OrderOfKeys(const std::vector<std::u16string_view>& AKeys)
{
    constexpr std::size_t kWindow = 16;
    struct TEntry
    {
        std::uint64_t Prefix[kWindow / 4];
        std::uint64_t LengthKey; // the length when the key ends in the window, else "continues"
        std::int32_t Position;
    };
    constexpr std::uint64_t kContinues = UINT64_MAX;
    std::vector<TEntry> entries(AKeys.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].Position = std::int32_t(i);

    auto fill = [&](TEntry& e, std::size_t AOffset) {
        const std::u16string_view key = AKeys[std::size_t(e.Position)];
        for (std::size_t w = 0; w < kWindow / 4; ++w) {
            std::uint64_t packed = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                const std::size_t at = AOffset + w * 4 + k;
                packed = (packed << 16) | (at < key.size() ? key[at] : 0u);
            }
            e.Prefix[w] = packed;
        }
        e.LengthKey = key.size() > AOffset + kWindow ? kContinues : std::uint64_t(key.size());
    };
    auto less = [](const TEntry& a, const TEntry& b) {
        for (std::size_t w = 0; w < kWindow / 4; ++w) {
            if (a.Prefix[w] != b.Prefix[w])
                return a.Prefix[w] < b.Prefix[w];
        }
        if (a.LengthKey != b.LengthKey)
            return a.LengthKey < b.LengthKey;
        return a.Position < b.Position;
    };
    auto samePrefix = [](const TEntry& a, const TEntry& b) {
        for (std::size_t w = 0; w < kWindow / 4; ++w) {
            if (a.Prefix[w] != b.Prefix[w])
                return false;
        }
        return a.LengthKey == b.LengthKey;
    };

    struct TRange
    {
        std::size_t Begin, End, Offset;
    };
    std::vector<TRange> work{{0, entries.size(), 0}};
    while (!work.empty()) {
        const TRange r = work.back();
        work.pop_back();
        for (std::size_t i = r.Begin; i < r.End; ++i)
            fill(entries[i], r.Offset);
        std::sort(entries.begin() + std::ptrdiff_t(r.Begin), entries.begin() + std::ptrdiff_t(r.End), less);
        // Runs that continue past this window and are still tied go on to the next window.
        for (std::size_t i = r.Begin; i < r.End;) {
            std::size_t j = i + 1;
            while (j < r.End && samePrefix(entries[i], entries[j]))
                ++j;
            if (j - i > 1 && entries[i].LengthKey == kContinues)
                work.push_back(TRange{i, j, r.Offset + kWindow});
            i = j;
        }
    }
    std::vector<std::int32_t> order(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        order[i] = entries[i].Position;
    return order;
}

// Folded copies of many texts in one buffer (no allocation per text).
class TFoldedKeys
{
public:
    // ACount texts of ACodeUnits code units in all (separators included) are expected.
    TFoldedKeys(std::size_t ACount, std::size_t ACodeUnits)
    {
        FOffsets.reserve(ACount + 1);
        FBuffer.reserve(ACodeUnits);
    }
    // Appends the folded concatenation of the parts (a NUL between parts).
    void Add(std::initializer_list<const QString*> AParts)
    {
        FOffsets.push_back(FBuffer.size());
        bool first = true;
        for (const QString* part : AParts) {
            if (!first)
                FBuffer.push_back(u'\0');
            first = false;
            const std::size_t at = FBuffer.size();
            FBuffer.resize(at + std::size_t(part->size()));
            const char16_t* in = reinterpret_cast<const char16_t*>(part->utf16());
            char16_t* out = FBuffer.data() + at;
            for (qsizetype i = 0; i < part->size(); ++i) {
                const char16_t c = in[i];
                out[i] = c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
            }
        }
    }
    std::vector<std::u16string_view> Views()
    {
        FOffsets.push_back(FBuffer.size());
        std::vector<std::u16string_view> views(FOffsets.size() - 1);
        for (std::size_t i = 0; i + 1 < FOffsets.size(); ++i)
            views[i] = std::u16string_view(FBuffer.data() + FOffsets[i], FOffsets[i + 1] - FOffsets[i]);
        return views;
    }

private:
    std::vector<char16_t> FBuffer;
    std::vector<std::size_t> FOffsets;
};

// Text keys are folded once per sort; the comparisons then run on plain code units.
template <typename Row, typename TextOf>
void SortByText(const QList<Row>& ARows, std::vector<std::int32_t>& AIndexes, TextOf ATextOf,
                bool ADescending)
{
    // The tie-break is on the index itself: sort the indexes ascending first and let the
    // position stand for the index.
    std::vector<std::int32_t> ascending = AIndexes;
    std::sort(ascending.begin(), ascending.end());
    std::size_t units = 0;
    for (const std::int32_t index : ascending)
        units += std::size_t(ATextOf(ARows[index]).size());
    TFoldedKeys keys(ascending.size(), units);
    for (const std::int32_t index : ascending)
        keys.Add({&ATextOf(ARows[index])});
    const std::vector<std::int32_t> order = OrderOfKeys(keys.Views());
    for (std::size_t i = 0; i < order.size(); ++i)
        AIndexes[i] = ascending[std::size_t(order[i])];
    if (ADescending)
        std::reverse(AIndexes.begin(), AIndexes.end());
}

template <typename Row, typename NumberOf>
void SortByInt(const QList<Row>& ARows, std::vector<std::int32_t>& AIndexes, NumberOf ANumberOf,
               bool ADescending)
{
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
    const QDateTime utc(ATrack.LastPlayed.date(), ATrack.LastPlayed.time(), Qt::UTC);
    return double(epoch.msecsTo(utc)) / 86400000.0;
}

} // namespace

void SortMusicIndexes(const QList<TMusicTrack>& AMusic, std::vector<std::int32_t>& AIndexes, int AColumn,
                      bool ADescending)
{
    switch (AColumn) {
    case 1:
        SortByText(
            AMusic, AIndexes, [](const TMusicTrack& t) -> const QString& { return t.Item.Title; },
            ADescending);
        break;
    case 2:
        SortByInt(
            AMusic, AIndexes, [](const TMusicTrack& t) { return std::int64_t(t.HasYear ? t.Year : 0); },
            ADescending);
        break;
    case 3:
        SortByText(
            AMusic, AIndexes, [](const TMusicTrack& t) -> const QString& { return t.Genre; }, ADescending);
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
        SortByText(
            AMusic, AIndexes, [](const TMusicTrack& t) -> const QString& { return t.Item.Artist; },
            ADescending);
        break;
    }
}

void SortJingleIndexes(const QList<TJingleRec>& AJingles, std::vector<std::int32_t>& AIndexes, int AColumn,
                       bool ADescending)
{
    switch (AColumn) {
    case 1:
        SortByText(
            AJingles, AIndexes, [](const TJingleRec& j) -> const QString& { return j.Category; },
            ADescending);
        break;
    case 2:
        SortByText(
            AJingles, AIndexes, [](const TJingleRec& j) -> const QString& { return j.Voice; }, ADescending);
        break;
    case 3:
        SortByInt(
            AJingles, AIndexes, [](const TJingleRec& j) { return j.Item.DurationMs; }, ADescending);
        break;
    case 4:
        SortByText(
            AJingles, AIndexes, [](const TJingleRec& j) -> const QString& { return j.Description; },
            ADescending);
        break;
    default:
        SortByText(
            AJingles, AIndexes, [](const TJingleRec& j) -> const QString& { return j.Item.Title; },
            ADescending);
        break;
    }
}

namespace {

// Reorders rows by folded keys (equal keys keep their order).
template <typename Row> void SortRows(QList<Row>& ARows, TFoldedKeys& AKeys)
{
    const std::vector<std::int32_t> order = OrderOfKeys(AKeys.Views());
    QList<Row> sorted;
    sorted.reserve(ARows.size());
    for (const std::int32_t i : order)
        sorted.append(std::move(ARows[i]));
    ARows = std::move(sorted);
}

} // namespace

void TLibraryLists::SetMusic(QList<TMusicTrack> AMusic)
{
    FMusic = std::move(AMusic);
    // Artist, a NUL (below every other character), title: one key orders by artist then title.
    std::size_t units = 0;
    for (const TMusicTrack& t : std::as_const(FMusic))
        units += std::size_t(t.Item.Artist.size() + t.Item.Title.size() + 1);
    TFoldedKeys keys(std::size_t(FMusic.size()), units);
    for (const TMusicTrack& t : std::as_const(FMusic))
        keys.Add({&t.Item.Artist, &t.Item.Title});
    SortRows(FMusic, keys);
    FMusicVisible.clear();
}

void TLibraryLists::SetJingles(QList<TJingleRec> AJingles)
{
    FJingles = std::move(AJingles);
    std::size_t units = 0;
    for (const TJingleRec& j : std::as_const(FJingles))
        units += std::size_t(j.Item.Title.size());
    TFoldedKeys keys(std::size_t(FJingles.size()), units);
    for (const TJingleRec& j : std::as_const(FJingles))
        keys.Add({&j.Item.Title});
    SortRows(FJingles, keys);
    FJinglesVisible.clear();
}

void TLibraryLists::Clear()
{
    FMusic.clear();
    FJingles.clear();
    FMusicVisible.clear();
    FJinglesVisible.clear();
}

void TLibraryLists::ResetSort()
{
    FMusicSortColumn = 0;
    FMusicSortDesc = false;
    FJingleSortColumn = 0;
    FJingleSortDesc = false;
}

void TLibraryLists::ApplyFilter(const TSearchFilter& AFilter)
{
    const QStringList words = SearchWords(AFilter);
    FMusicVisible.clear();
    FMusicVisible.reserve(std::size_t(FMusic.size()));
    for (qsizetype i = 0; i < FMusic.size(); ++i) {
        if (TrackMatches(FMusic[i], AFilter, words))
            FMusicVisible.push_back(std::int32_t(i));
    }
    FJinglesVisible.clear();
    FJinglesVisible.reserve(std::size_t(FJingles.size()));
    for (qsizetype i = 0; i < FJingles.size(); ++i) {
        if (JingleMatches(FJingles[i], AFilter, words))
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
    SortMusicIndexes(FMusic, FMusicVisible, FMusicSortColumn, FMusicSortDesc);
}

void TLibraryLists::SortJingles()
{
    SortJingleIndexes(FJingles, FJinglesVisible, FJingleSortColumn, FJingleSortDesc);
}

void TLibraryLists::MusicColumnClick(int AColumn)
{
    if (AColumn < 0 || AColumn >= kMusicColumnCount)
        return;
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
    return track ? MusicCellText(*track, AColumn, FLocale) : QString();
}

QString TLibraryLists::JingleText(int ARow, int AColumn) const
{
    const TJingleRec* jingle = JingleAtRow(ARow);
    return jingle ? JingleCellText(*jingle, AColumn) : QString();
}

} // namespace vopa
