// Matching, sorting and cell texts of the music and jingle lists (no window needed).

#include "LanguageGuard.h"
#include "core/uLanguage.h"
#include "library/uFolderBrowser.h"
#include "library/uLibraryFilter.h"
#include "library/uLibraryLists.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>

using namespace vopa;

namespace {

// Builds a track with the search keys ready. The keys are a snapshot: a test that later changes a
// field the search looks at has to call BuildSearchKeys again.
TMusicTrack Track(const QString& AArtist, const QString& ATitle)
{
    TMusicTrack t;
    t.Item.Artist = AArtist;
    t.Item.Title = ATitle;
    t.Item.UID = AArtist + u'|' + ATitle;
    BuildSearchKeys(t);
    return t;
}

// The description goes in before the keys are built, so searches that include the extra text can
// find it.
TJingleRec Jingle(const QString& AName, const QString& ADescription = {})
{
    TJingleRec j;
    j.Item.Kind = mkJingle;
    j.Item.Title = AName;
    j.Description = ADescription;
    BuildSearchKeys(j);
    return j;
}

// The other criteria keep their defaults, which restrict nothing, so the term alone decides.
TSearchFilter Search(const QString& ATerm, bool AExact = false, bool AIncludeText = false)
{
    TSearchFilter f;
    f.Term = ATerm;
    f.Exact = AExact;
    f.IncludeText = AIncludeText;
    return f;
}

// The words must come from the same filter that is passed along, because Exact changes both how
// the term is split and how it is compared.
bool Passes(const TMusicTrack& ATrack, const TSearchFilter& AFilter)
{
    return TrackMatches(ATrack, AFilter, SearchWords(AFilter));
}

} // namespace

TEST(SearchWords, SplitsAtSpacesAndTabsAndLowerCases)
{
    // Runs of spaces and tabs count as one separator and give no empty words: the term becomes
    // "abba" and "gold".
    EXPECT_EQ(SearchWords(Search(QStringLiteral("  ABBA \t  Gold  "))),
              (QStringList{QStringLiteral("abba"), QStringLiteral("gold")}));
    // An exact term is trimmed and lower-cased but stays one piece, with its inner space.
    EXPECT_EQ(SearchWords(Search(QStringLiteral("  ABBA Gold "), true)),
              QStringList{QStringLiteral("abba gold")});
    // Blank terms give no words at all, exact or not, and a filter without words lets tracks
    // through, as the first row of the next test shows.
    EXPECT_TRUE(SearchWords(Search(QStringLiteral("   "), true)).isEmpty());
    EXPECT_TRUE(SearchWords(Search(QString())).isEmpty());
    // Full Unicode lower-casing, like the search keys.
    EXPECT_EQ(SearchWords(Search(QStringLiteral("ÉTÉ"))), QStringList{QStringLiteral("été")});
}

TEST(TrackMatches, SearchTable)
{
    TMusicTrack gold = Track(QStringLiteral("ABBA"), QStringLiteral("Gold Dust"));
    gold.Album = QStringLiteral("Greatest Hits");
    gold.Version = QStringLiteral("Radio Edit");
    // Album and version were set after Track() had built the keys. Without this second call the
    // rows that include the extra text would find neither "greatest" nor "radio".
    BuildSearchKeys(gold);
    const TMusicTrack abbaPlus = Track(QStringLiteral("ABBA Tribute Band"), QStringLiteral("Waterloo"));
    // "ba" at the end of the artist and "go" at the start of the title: a word spanning the TAB.
    const TMusicTrack across = Track(QStringLiteral("Ba"), QStringLiteral("Go"));

    // The rows hold references to the tracks above, so those must live as long as the table. An
    // inexact word may be part of a field and each word may be in a different one; an exact term
    // must equal the whole artist or the whole title. So "gold dust" passes exactly and "gold"
    // does not.
    struct Case
    {
        const char* name;
        const TMusicTrack& track;
        TSearchFilter filter;
        bool expected;
    } cases[] = {
        {"no words", gold, Search(QString()), true},
        {"both words, one per field", gold, Search(QStringLiteral("abba gold")), true},
        {"any order and spacing", gold, Search(QStringLiteral("  GOLD    abba ")), true},
        {"one word missing", gold, Search(QStringLiteral("abba silver")), false},
        {"word in album without include", gold, Search(QStringLiteral("abba greatest")), false},
        {"word in album with include", gold, Search(QStringLiteral("abba greatest"), false, true), true},
        {"word in version with include", gold, Search(QStringLiteral("radio"), false, true), true},
        {"never across the tab", across, Search(QStringLiteral("bago")), false},
        {"tab in the term is a separator", across, Search(QStringLiteral("ba\tgo")), true},
        {"exact whole artist", gold, Search(QStringLiteral("abba"), true), true},
        {"exact whole title", gold, Search(QStringLiteral("  gold dust "), true), true},
        {"exact part of title", gold, Search(QStringLiteral("gold"), true), false},
        {"exact artist with more words", abbaPlus, Search(QStringLiteral("abba"), true), false},
        {"exact ignores include text", gold, Search(QStringLiteral("greatest hits"), true, true), false},
    };
    // The row's name is printed with a failure, as the line number is the same for all rows.
    for (const Case& c : cases)
        EXPECT_EQ(Passes(c.track, c.filter), c.expected) << c.name;
}

TEST(TrackMatches, CriteriaTable)
{
    // Carries a value for each music criterion used below. The keys are not rebuilt after these
    // changes, so the criteria must work on the fields themselves.
    TMusicTrack t = Track(QStringLiteral("Artist"), QStringLiteral("Title"));
    t.Genre = QStringLiteral("Pop");
    t.Language = QStringLiteral("Nederlands");
    t.Voice = QStringLiteral("Man");
    // Year, BPM and score each have a flag of their own; the value counts once the flag is set.
    t.HasYear = true;
    t.Year = 1975;
    t.HasBpm = true;
    t.Bpm = 119.6;
    t.HasScore = true;
    t.Score = 7;
    // One millisecond short of ten seconds, to show that the filter compares unrounded: a minimum
    // of 10 s excludes it, although IntroText shows 9999 ms as "10s".
    t.Item.IntroMs = 9999;
    // Has no year, BPM or score, so a criterion on one of these rejects it, however wide the
    // bound.
    TMusicTrack bare = Track(QStringLiteral("Artist"), QStringLiteral("Other"));

    // Starts from an empty filter and lets the row change it, so each row tests nothing but the
    // criteria it names.
    auto with = [](auto setter) {
        TSearchFilter f;
        setter(f);
        return f;
    };
    struct Case
    {
        const char* name;
        const TMusicTrack& track;
        TSearchFilter filter;
        bool expected;
    } cases[] = {
        {"genre ignoring ASCII case", t, with([](TSearchFilter& f) { f.Genre = QStringLiteral("POP"); }),
         true},
        {"other genre", t, with([](TSearchFilter& f) { f.Genre = QStringLiteral("Rock"); }), false},
        {"language", t, with([](TSearchFilter& f) { f.Language = QStringLiteral("nederlands"); }), true},
        {"music voice against voice", t,
         with([](TSearchFilter& f) { f.MusicVoice = QStringLiteral("Vrouw"); }), false},
        {"score equal", t, with([](TSearchFilter& f) { f.Score = 7; }), true},
        {"score other", t, with([](TSearchFilter& f) { f.Score = 8; }), false},
        {"score without score", bare, with([](TSearchFilter& f) { f.Score = 7; }), false},
        {"year within", t, with([](TSearchFilter& f) {
             // Both bounds hold for 1975: 1970 <= 1975 <= 1980.
             f.YearFrom = 1970;
             f.YearTo = 1980;
         }),
         true},
        {"year bounds reversed", t, with([](TSearchFilter& f) {
             // The bounds are not swapped: 1975 fails the lower bound 1980, so nothing can pass
             // such a range.
             f.YearFrom = 1980;
             f.YearTo = 1970;
         }),
         false},
        {"no year never passes a bound", bare, with([](TSearchFilter& f) { f.YearTo = 2100; }), false},
        {"BPM 119.6 below BpmFrom 120", t, with([](TSearchFilter& f) { f.BpmFrom = 120; }), false},
        {"BPM 119.6 within 119..120", t, with([](TSearchFilter& f) {
             // The BPM is compared unrounded, so 119.6 lies within 119 to 120. The row above shows
             // the other side: a lower bound of 120 excludes this track even though its cell reads
             // "120".
             f.BpmFrom = 119;
             f.BpmTo = 120;
         }),
         true},
        {"intro 9999 ms excluded by 10 s", t, with([](TSearchFilter& f) { f.IntroMinSec = 10; }), false},
        {"intro 9999 ms passes 9 s", t, with([](TSearchFilter& f) { f.IntroMinSec = 9; }), true},
        {"jingle criteria do not touch music", t, with([](TSearchFilter& f) {
             // Both values would fail if they were looked at, since a music track has no jingle
             // category or energy.
             f.JingleCategory = QStringLiteral("Station ID");
             f.JingleEnergy = 3;
         }),
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Passes(c.track, c.filter), c.expected) << c.name;
}

TEST(JingleMatches, Table)
{
    TJingleRec j = Jingle(QStringLiteral("Morning Show"), QStringLiteral("Bright opener"));
    j.Category = QStringLiteral("Station ID");
    j.HasEnergy = true;
    j.Energy = 4;
    BuildSearchKeys(j);
    // Captures the jingle by reference, so the change of Live further down is seen by the calls
    // after it.
    auto passes = [&](const TSearchFilter& f) { return JingleMatches(j, f, SearchWords(f)); };
    // Words may be partial and in any order: "show" and "morn" both occur in the name.
    EXPECT_TRUE(passes(Search(QStringLiteral("show morn"))));
    // "bright" occurs in the description alone, which is searched only when the extra text is
    // included.
    EXPECT_FALSE(passes(Search(QStringLiteral("bright"))));
    EXPECT_TRUE(passes(Search(QStringLiteral("bright"), false, true)));
    EXPECT_TRUE(passes(Search(QStringLiteral("morning show"), true)));
    EXPECT_FALSE(passes(Search(QStringLiteral("morning"), true)));
    TSearchFilter f;
    f.JingleCategory = QStringLiteral("station id");
    // Category, ignoring case, and energy must both fit; changing the energy to 5 below is enough
    // to reject the jingle.
    f.JingleEnergy = 4;
    f.Genre = QStringLiteral("Rock"); // music criteria never affect jingles
    f.YearFrom = 2000;
    EXPECT_TRUE(passes(f));
    f.JingleEnergy = 5;
    EXPECT_FALSE(passes(f));
    j.Live = false;
    // An empty filter asks for nothing, so it is Live alone that rejects the jingle here.
    EXPECT_FALSE(passes(TSearchFilter{}));
}

TEST(LibraryLists, NotLiveNeverListedButCounted)
{
    TMusicTrack hidden = Track(QStringLiteral("Hidden"), QStringLiteral("Track"));
    hidden.Live = false;
    TLibraryLists lists;
    // SetMusic puts the tracks in artist order itself; they are handed over as B, Hidden, a.
    lists.SetMusic({Track(QStringLiteral("B"), QStringLiteral("x")), hidden,
                    Track(QStringLiteral("a"), QStringLiteral("y"))});
    lists.ApplyFilter(TSearchFilter{});
    ASSERT_EQ(lists.MusicVisible().size(), 2u);
    EXPECT_EQ(lists.MusicText(0, 0), QStringLiteral("a")); // artist order ignoring case
    EXPECT_EQ(lists.MusicText(1, 0), QStringLiteral("B"));
    // The term equals the hidden track's artist exactly, so the result is empty because of Live
    // and not because of the search.
    lists.ApplyFilter(Search(QStringLiteral("hidden"), true));
    EXPECT_TRUE(lists.MusicVisible().empty());
    // The language is global and the captions depend on it, so it is set before each group of
    // texts and put back to 0 at the end for the tests that follow.
    SetCurrentLanguage(0);
    // The first number counts the visible rows, the second all loaded tracks, including the one
    // that is not live: 0 of 3.
    EXPECT_EQ(MusicStatusText(int(lists.MusicVisible().size()), int(lists.Music().size())),
              QStringLiteral("0 van 3 tracks"));
    EXPECT_EQ(MusicTabCaption(12), QStringLiteral("   Muziek (12)   "));
    SetCurrentLanguage(3);
    EXPECT_EQ(JingleStatusText(1, 2), QStringLiteral("1 von 2 Jingles"));
    SetCurrentLanguage(0);
}

TEST(CellTexts, DurationBpmIntro)
{
    // Zero and negative durations give an empty cell. Others are rounded to whole seconds first
    // and then split: 59499 ms becomes 59 s, 59500 ms becomes 60 s and so "01:00". There is no
    // hour part: 6000000 ms is 100 minutes.
    struct
    {
        std::int64_t ms;
        const char* text;
    } durations[] = {{0, ""},           {-5, ""},         {499, "00:00"},
                     {59499, "00:59"},  {59500, "01:00"}, {6000000, "100:00"},
                     {3599499, "59:59"}};
    for (const auto& d : durations)
        EXPECT_EQ(DurationText(d.ms), QString::fromLatin1(d.text)) << d.ms;

    // Halves go to the even neighbour: 120.5 gives 120 but 121.5 gives 122. For the same reason
    // 0.5 gives "0", which is a text and not an empty cell.
    struct
    {
        double bpm;
        const char* text;
    } bpms[] = {{119.6, "120"}, {120.5, "120"}, {121.5, "122"}, {119.4, "119"}, {0.5, "0"}};
    for (const auto& b : bpms)
        EXPECT_EQ(BpmText(b.bpm), QString::fromLatin1(b.text)) << b.bpm;

    // Rounded to whole seconds, with zero as an empty cell: 1499 ms gives 1 and 1500 ms gives 2.
    struct
    {
        std::int64_t ms;
        const char* text;
    } intros[] = {{0, ""}, {1499, "1s"}, {1500, "2s"}, {9999, "10s"}};
    for (const auto& i : intros)
        EXPECT_EQ(IntroText(i.ms), QString::fromLatin1(i.text)) << i.ms;

    TMusicTrack t = Track(QStringLiteral("A"), QStringLiteral("T"));
    EXPECT_EQ(MusicCellText(t, 2), QString()); // no year, no BPM: empty cells
    EXPECT_EQ(MusicCellText(t, 4), QString());
    // The flag makes the cell appear, not the value alone; without it column 4 stayed empty above.
    t.HasBpm = true;
    t.Bpm = 119.6;
    EXPECT_EQ(MusicCellText(t, 4), QStringLiteral("120"));
}

TEST(CellTexts, LastPlayedUsesLocaleSeparators)
{
    // The 59 seconds are cut off and not rounded up to 14:31, and the time is shown as stored, in
    // UTC.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 30, 59), Qt::UTC);
    EXPECT_EQ(LastPlayedText(when, QLocale(QLocale::Dutch, QLocale::Netherlands)),
              QStringLiteral("05-03-2024 14:30"));
    EXPECT_EQ(LastPlayedText(when, QLocale(QLocale::English, QLocale::UnitedKingdom)),
              QStringLiteral("05/03/2024 14:30"));
    EXPECT_EQ(LastPlayedText(when, QLocale(QLocale::German, QLocale::Germany)),
              QStringLiteral("05.03.2024 14:30"));
    // LastPlayed is filled but HasLastPlayed is left at its default, so the date must not reach
    // the cell.
    TMusicTrack t = Track(QStringLiteral("A"), QStringLiteral("T"));
    t.LastPlayed = when;
    EXPECT_EQ(MusicCellText(t, 7), QString()); // not flagged: nothing shown
}

TEST(LibraryLists, SortByYearNoYearFirstLoadOrderKept)
{
    // A year of 0 stands for a track without a year: the flag is then left off.
    auto withYear = [](const QString& AArtist, int AYear) {
        TMusicTrack t = Track(AArtist, QStringLiteral("t"));
        t.HasYear = AYear > 0;
        t.Year = AYear;
        return t;
    };
    TLibraryLists lists;
    // Loaded (artist order): a 1990, b none, c 1980, d 1990, e none.
    lists.SetMusic({withYear(QStringLiteral("d"), 1990), withYear(QStringLiteral("a"), 1990),
                    withYear(QStringLiteral("c"), 1980), withYear(QStringLiteral("e"), 0),
                    withYear(QStringLiteral("b"), 0)});
    lists.ApplyFilter(TSearchFilter{});
    // The artists are single letters, so the column read from top to bottom gives the row order as
    // one word.
    auto artists = [&] {
        QString s;
        for (int r = 0; r < int(lists.MusicVisible().size()); ++r)
            s += lists.MusicText(r, 0);
        return s;
    };
    EXPECT_EQ(artists(), QStringLiteral("abcde"));
    // Without a year come b and e, then c (1980), then a and d (both 1990); equal years stay in
    // load order. The second click gives the exact reverse.
    lists.MusicColumnClick(2);
    EXPECT_EQ(artists(), QStringLiteral("becad"));
    lists.MusicColumnClick(2); // same column: descending, the tie-break reversed too
    EXPECT_EQ(lists.MusicSortColumn(), 2);
    EXPECT_TRUE(lists.MusicSortDesc());
    EXPECT_EQ(artists(), QStringLiteral("daceb"));
    // The sort survives a refilter; another column starts ascending.
    lists.ApplyFilter(TSearchFilter{});
    EXPECT_EQ(artists(), QStringLiteral("daceb"));
    lists.MusicColumnClick(0);
    EXPECT_FALSE(lists.MusicSortDesc());
    EXPECT_EQ(artists(), QStringLiteral("abcde"));
}

// Every column sorts by its own field: five rows whose fields put them in a different order per
// column (ties included, so the load-order tie-break shows), both directions.
TEST(LibraryLists, EachColumnSortsByItsOwnFieldInBothDirections)
{
    // One row of test data. The columns lastDay, year and bpm use 0 for "has none". lastDay counts
    // from 1 for 1 January 2024, so -1 gives 30 December 2023.
    struct MusicRow
    {
        const char* uid;
        const char* artist;
        const char* title;
        int year;
        const char* genre;
        double bpm;
        std::int64_t duration;
        std::int64_t intro;
        int lastDay;
    };
    // Load order after SetMusic (artist, ASCII case ignored): C A D B E.
    const MusicRow rows[] = {
        {"A", "b", "Zulu", 1990, "rock", 120, 200000, 5000, 3},
        {"B", "D", "alpha", 0, "Pop", 0, 180000, 0, 0},
        {"C", "a", "Mike", 1985, "jazz", 95.5, 240000, 12000, 1},
        {"D", "c", "echo", 1990, "blues", 128, 180000, 8000, -1},
        {"E", "E", "Bravo", 2001, "pop", 60, 90000, 5000, 2},
    };
    QList<TMusicTrack> music;
    for (const MusicRow& r : rows) {
        TMusicTrack t = Track(QString::fromLatin1(r.artist), QString::fromLatin1(r.title));
        // Replaces the UID made by Track() with one letter, so an order can be written as a word
        // such as "CADBE".
        t.Item.UID = QString::fromLatin1(r.uid);
        t.HasYear = r.year > 0;
        t.Year = r.year;
        t.Genre = QString::fromLatin1(r.genre);
        t.HasBpm = r.bpm > 0;
        t.Bpm = r.bpm;
        t.Item.DurationMs = r.duration;
        t.Item.IntroMs = r.intro;
        // Row D, played in 2023, must still come after row B, which was never played: "never" goes
        // before the earliest date.
        t.HasLastPlayed = r.lastDay != 0;
        if (t.HasLastPlayed)
            t.LastPlayed = QDateTime(QDate(2024, 1, 1).addDays(r.lastDay - 1), QTime(12, 0), Qt::UTC);
        music.append(t);
    }
    // The expected order per column as UIDs from top to bottom. Each descending word is the
    // ascending one read backwards, since ties are reversed as well.
    struct Expected
    {
        int column;
        const char* ascending;
        const char* descending;
    };
    const Expected musicCases[] = {
        {0, "CADBE", "EBDAC"}, // artist, ASCII case ignored
        {1, "BEDCA", "ACDEB"}, // title
        {2, "BCADE", "EDACB"}, // year, none first, equal years in load order
        {3, "DCBEA", "AEBCD"}, // genre
        {4, "BECAD", "DACEB"}, // BPM, none first
        {5, "EDBAC", "CABDE"}, // duration, equal durations in load order
        {6, "BAEDC", "CDEAB"}, // intro
        {7, "BDCEA", "AECDB"}, // last played, never first
    };
    for (const Expected& c : musicCases) {
        // A new object per column, so each case starts from the load order with nothing clicked
        // yet.
        TLibraryLists lists;
        lists.SetMusic(music);
        lists.ApplyFilter(TSearchFilter{});
        // Reads the rows again at each call, as it is used both before and after the second click.
        auto order = [&] {
            QString s;
            for (int r = 0; r < int(lists.MusicVisible().size()); ++r)
                s += lists.MusicAtRow(r)->Item.UID;
            return s;
        };
        // Column 0 is already the ascending sort after loading; a click here would turn it round
        // at once and the ascending check would fail.
        if (c.column != 0)
            lists.MusicColumnClick(c.column);
        EXPECT_EQ(order(), QLatin1String(c.ascending)) << "music column " << c.column;
        // The same column for the second time, or for the first time with column 0: both give
        // descending.
        lists.MusicColumnClick(c.column);
        EXPECT_EQ(order(), QLatin1String(c.descending)) << "music column " << c.column << " descending";
    }

    // The jingle counterpart of MusicRow, with the five fields that have a column of their own.
    struct JingleRow
    {
        const char* uid;
        const char* name;
        const char* category;
        const char* voice;
        std::int64_t duration;
        const char* description;
    };
    // Load order after SetJingles (name): C A B D.
    const JingleRow jingleRows[] = {
        {"A", "b", "Station", "anna", 5000, "zz"},
        {"B", "C", "id", "Bert", 3000, "Mid"},
        {"C", "a", "sweeper", "carl", 12000, "alpha"},
        {"D", "d", "Bed", "Anna", 3000, "Beta"},
    };
    QList<TJingleRec> jingles;
    for (const JingleRow& r : jingleRows) {
        TJingleRec j = Jingle(QString::fromLatin1(r.name), QString::fromLatin1(r.description));
        j.Item.UID = QString::fromLatin1(r.uid);
        j.Category = QString::fromLatin1(r.category);
        j.Voice = QString::fromLatin1(r.voice);
        j.Item.DurationMs = r.duration;
        jingles.append(j);
    }
    // In the voice column "anna" (A) and "Anna" (D) are equal and keep their load order, so A and
    // D come before Bert and carl. In the duration column B and D tie at 3000 ms in the same way.
    const Expected jingleCases[] = {
        {0, "CABD", "DBAC"}, // name
        {1, "DBAC", "CABD"}, // category
        {2, "ADBC", "CBDA"}, // voice, equal voices (ASCII case ignored) in load order
        {3, "BDAC", "CADB"}, // duration
        {4, "CDBA", "ABDC"}, // description
    };
    for (const Expected& c : jingleCases) {
        TLibraryLists lists;
        lists.SetJingles(jingles);
        lists.ApplyFilter(TSearchFilter{});
        auto order = [&] {
            QString s;
            for (int r = 0; r < int(lists.JinglesVisible().size()); ++r)
                s += lists.JingleAtRow(r)->Item.UID;
            return s;
        };
        // As with music: the jingles are loaded in name order, so column 0 needs no first click.
        if (c.column != 0)
            lists.JingleColumnClick(c.column);
        EXPECT_EQ(order(), QLatin1String(c.ascending)) << "jingle column " << c.column;
        lists.JingleColumnClick(c.column);
        EXPECT_EQ(order(), QLatin1String(c.descending)) << "jingle column " << c.column << " descending";
    }
}

TEST(LibraryLists, NearEqualBpmsFallBackToTheIndexAndRowsOutsideAreEmpty)
{
    TLibraryLists lists;
    QList<TMusicTrack> music;
    for (int i = 0; i < 50; ++i) {
        TMusicTrack t = Track(QStringLiteral("Artist %1").arg(i % 7), QStringLiteral("Title %1").arg(i % 5));
        t.Genre = QStringLiteral("g%1").arg(i % 3);
        // Every fourth track has no BPM, yet its Bpm field is filled like the others. The sort key
        // must therefore come from the flag, or these tracks would not gather at the front.
        t.HasBpm = i % 4 != 0;
        // The values really differ as doubles, as neighbouring doubles near 100 lie about 1.4e-14
        // apart; an exact comparison would order them by these tiny steps and not by index.
        t.Bpm = 100 + (i % 6) * 1e-13; // within the real tolerance: equal keys, index decides
        t.Item.DurationMs = (i % 9) * 1000;
        t.Item.IntroMs = (i % 2) * 500;
        t.HasLastPlayed = i % 3 == 0;
        t.LastPlayed = QDateTime(QDate(2020, 1, 1 + i % 4), QTime(1, 0), Qt::UTC);
        music.append(t);
    }
    lists.SetMusic(music);
    lists.ApplyFilter(TSearchFilter{});
    // A copy, because the sort works in place on the vector it is given. The numbers in it are
    // positions in lists.Music(), the loaded order, and not in the local music list.
    std::vector<std::int32_t> bpm = lists.MusicVisible();
    SortMusicIndexes(lists.Music(), bpm, 4, false);
    // Tracks without BPM (key 0) first, then the near-equal BPMs strictly by index.
    for (std::size_t i = 1; i < bpm.size(); ++i) {
        const bool prevHas = lists.Music()[bpm[i - 1]].HasBpm, has = lists.Music()[bpm[i]].HasBpm;
        // false counts as 0 and true as 1, so this fails as soon as a track without BPM follows
        // one with BPM.
        EXPECT_TRUE(prevHas <= has);
        if (prevHas == has) {
            // Strictly smaller, so an index that occurs twice within a group fails as well.
            EXPECT_LT(bpm[i - 1], bpm[i]);
        }
    }
    EXPECT_EQ(lists.MusicText(-1, 0), QString());
    // With 50 tracks the rows run from 0 to 49, so 50 is the first one past the end. Text gives an
    // empty string there and MusicAtRow a null pointer.
    EXPECT_EQ(lists.MusicText(50, 0), QString());
    EXPECT_EQ(lists.MusicAtRow(50), nullptr);
}

// Names sort in the collation of the interface language, case ignored, with numbers in natural
// order, in every list that shows names: music (load order and title column), jingles (name and
// description) and folder files. Names the collation calls equal (ABBA, abba) keep the list's own
// tie rule: load order for the library, code units for files. One row per interface language.
TEST(ListOrder, NamesSortInTheInterfaceLanguagesCollation)
{
    // Load order A..J.
    const char* const names[] = {"Zeno",  "Track 10", "Ørsted", "ABBA",    "Émile",
                                 "Oscar", "abba",     "Eagles", "Track 2", "Ärzte"};
    // The ascending order spelled out: ABBA, abba, Ärzte, Eagles, Émile, Ørsted, Oscar, Track 2,
    // Track 10, Zeno. Accented letters sort with their base letter, so Ørsted comes before Oscar
    // on its second letter, and 2 comes before 10 as a number.
    struct Case
    {
        int language;
        const char* ascending;
        const char* descending;
    };
    // A comparison by code units puts Ärzte, Émile and Ørsted after Zeno and Track 10 before Track 2.
    const Case cases[] = {
        {0, "DGJHECFIBA", "ABIFCEHJGD"}, // nl
        {1, "DGJHECFIBA", "ABIFCEHJGD"}, // fr
        {2, "DGJHECFIBA", "ABIFCEHJGD"}, // en
        {3, "DGJHECFIBA", "ABIFCEHJGD"}, // de
    };
    QList<TMusicTrack> music;
    QList<TJingleRec> jingles;
    std::vector<TFolderFile> files;
    for (int i = 0; i < int(std::size(names)); ++i) {
        // The letter follows the place in names: the first is A, the tenth J.
        const QString uid(QChar(u'A' + i));
        const QString name = QString::fromUtf8(names[i]);
        // The same name serves as artist and title, so both columns can be checked against one
        // expected word.
        TMusicTrack t = Track(name, name);
        t.Item.UID = uid;
        music.append(t);
        TJingleRec j = Jingle(name, name);
        j.Item.UID = uid;
        jingles.append(j);
        // A folder file has no UID; its letter is found again further down through its name.
        TFolderFile f;
        f.Name = name + QStringLiteral(".mp3");
        files.push_back(f);
    }
    const QString fileUids = QStringLiteral("ABCDEFGHIJ");
    for (const Case& c : cases) {
        // Must come before the lists are filled, because loading already sorts by the language
        // that is current then. It is undone at the end of each round.
        test::LanguageGuard language(c.language);
        const QString ascending = QLatin1String(c.ascending);
        const QString descending = QLatin1String(c.descending);
        TLibraryLists lists;
        lists.SetMusic(music);
        lists.SetJingles(jingles);
        lists.ApplyFilter(TSearchFilter{});
        const auto musicOrder = [&] {
            QString s;
            for (int r = 0; r < int(lists.MusicVisible().size()); ++r)
                s += lists.MusicAtRow(r)->Item.UID;
            return s;
        };
        const auto jingleOrder = [&] {
            QString s;
            for (int r = 0; r < int(lists.JinglesVisible().size()); ++r)
                s += lists.JingleAtRow(r)->Item.UID;
            return s;
        };
        EXPECT_EQ(musicOrder(), ascending) << "music load order, language " << c.language;
        // The list already stands in artist order, so the first click on column 0 reverses it. The
        // click on column 1 after it starts ascending again.
        lists.MusicColumnClick(0);
        EXPECT_EQ(musicOrder(), descending) << "music artist descending, language " << c.language;
        lists.MusicColumnClick(1);
        EXPECT_EQ(musicOrder(), ascending) << "music title, language " << c.language;
        EXPECT_EQ(jingleOrder(), ascending) << "jingle load order, language " << c.language;
        // Descriptions equal the names here, so the column must give the load order again, and its
        // reverse after the second click.
        lists.JingleColumnClick(4);
        EXPECT_EQ(jingleOrder(), ascending) << "jingle description, language " << c.language;
        lists.JingleColumnClick(4);
        EXPECT_EQ(jingleOrder(), descending) << "jingle description descending, language " << c.language;

        // Sorts the jingles as they were made, without TLibraryLists. The indexes start as 0 to 9
        // and ABBA (3) stands before abba (6), so breaking the tie by index gives the same word as
        // the load order.
        std::vector<std::int32_t> indexes(std::size(names));
        for (std::size_t i = 0; i < indexes.size(); ++i)
            indexes[i] = std::int32_t(i);
        SortJingleIndexes(jingles, indexes, 0, false);
        QString direct;
        for (const std::int32_t i : indexes)
            direct += jingles[i].Item.UID;
        EXPECT_EQ(direct, ascending) << "jingle rows sorted directly, language " << c.language;

        // The sort works in place, so each language gets a fresh copy in the original order.
        std::vector<TFolderFile> folder = files;
        SortFolderFiles(folder, kFolderColumnName, false);
        QString fileOrder;
        // Turns each file back into its letter: the place of its name in names is the place in
        // fileUids. The comparison is exact, case included, so ABBA.mp3 gives D and abba.mp3 gives
        // G.
        for (const TFolderFile& f : folder)
            fileOrder +=
                fileUids[std::find_if(std::begin(names), std::end(names),
                                      [&](const char* n) {
                                          return f.Name == QString::fromUtf8(n) + QStringLiteral(".mp3");
                                      }) -
                         std::begin(names)];
        EXPECT_EQ(fileOrder, ascending) << "folder files, language " << c.language;
    }
}

// A change of the interface language reorders the rows already loaded; the visible rows stay.
TEST(ListOrder, LanguageSwitchKeepsTheVisibleRows)
{
    test::LanguageGuard language(0);
    TLibraryLists lists;
    // Loaded order by artist: Émile, Track 2, Track 10. The filter below then leaves the two
    // tracks and takes Émile out.
    lists.SetMusic({Track(QStringLiteral("Track 10"), QStringLiteral("x")),
                    Track(QStringLiteral("Émile"), QStringLiteral("y")),
                    Track(QStringLiteral("Track 2"), QStringLiteral("z"))});
    lists.ApplyFilter(Search(QStringLiteral("track")));
    lists.MusicColumnClick(1);
    lists.MusicColumnClick(1); // title descending: z (Track 2), x (Track 10)
    SetCurrentLanguage(3);
    // The first call finds a changed language and reports it; the second has nothing left to do
    // and returns false.
    EXPECT_TRUE(lists.Recollate());
    EXPECT_FALSE(lists.Recollate());
    // Visible rows are kept as positions in the loaded list, so reordering that list must not let
    // them point at other tracks: Émile has to stay out.
    ASSERT_EQ(lists.MusicVisible().size(), 2u);
    // The chosen sort also survives the switch: title descending puts z, the title of Track 2,
    // before x.
    EXPECT_EQ(lists.MusicText(0, 0), QStringLiteral("Track 2"));
    EXPECT_EQ(lists.MusicText(1, 0), QStringLiteral("Track 10"));
    // Column 0 ascending now gives the same two rows for another reason: 2 comes before 10 in
    // natural order.
    lists.MusicColumnClick(0);
    EXPECT_EQ(lists.MusicText(0, 0), QStringLiteral("Track 2"));
    EXPECT_EQ(lists.MusicText(1, 0), QStringLiteral("Track 10"));
    // An empty filter brings Émile back, in first place under the artist sort, which shows that
    // the track was hidden and not lost.
    lists.ApplyFilter(TSearchFilter{});
    EXPECT_EQ(lists.MusicText(0, 0), QStringLiteral("Émile"));
}
