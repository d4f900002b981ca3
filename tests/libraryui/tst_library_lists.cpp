// Matching, sorting and cell texts of the music and jingle lists (no window needed).

#include "core/uLanguage.h"
#include "library/uLibraryFilter.h"
#include "library/uLibraryLists.h"

#include <gtest/gtest.h>

using namespace vopa;

namespace {

TMusicTrack Track(const QString& AArtist, const QString& ATitle)
{
    TMusicTrack t;
    t.Item.Artist = AArtist;
    t.Item.Title = ATitle;
    t.Item.UID = AArtist + u'|' + ATitle;
    BuildSearchKeys(t);
    return t;
}

TJingleRec Jingle(const QString& AName, const QString& ADescription = {})
{
    TJingleRec j;
    j.Item.Kind = mkJingle;
    j.Item.Title = AName;
    j.Description = ADescription;
    BuildSearchKeys(j);
    return j;
}

TSearchFilter Search(const QString& ATerm, bool AExact = false, bool AIncludeText = false)
{
    TSearchFilter f;
    f.Term = ATerm;
    f.Exact = AExact;
    f.IncludeText = AIncludeText;
    return f;
}

bool Passes(const TMusicTrack& ATrack, const TSearchFilter& AFilter)
{
    return TrackMatches(ATrack, AFilter, SearchWords(AFilter));
}

} // namespace

TEST(SearchWords, SplitsAtSpacesAndTabsAndLowerCases)
{
    EXPECT_EQ(SearchWords(Search(QStringLiteral("  ABBA \t  Gold  "))),
              (QStringList{QStringLiteral("abba"), QStringLiteral("gold")}));
    EXPECT_EQ(SearchWords(Search(QStringLiteral("  ABBA Gold "), true)),
              QStringList{QStringLiteral("abba gold")});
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
    BuildSearchKeys(gold);
    const TMusicTrack abbaPlus = Track(QStringLiteral("ABBA Tribute Band"), QStringLiteral("Waterloo"));
    // "ba" at the end of the artist and "go" at the start of the title: a word spanning the TAB.
    const TMusicTrack across = Track(QStringLiteral("Ba"), QStringLiteral("Go"));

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
    for (const Case& c : cases)
        EXPECT_EQ(Passes(c.track, c.filter), c.expected) << c.name;
}

TEST(TrackMatches, CriteriaTable)
{
    TMusicTrack t = Track(QStringLiteral("Artist"), QStringLiteral("Title"));
    t.Genre = QStringLiteral("Pop");
    t.Language = QStringLiteral("Nederlands");
    t.Voice = QStringLiteral("Man");
    t.HasYear = true;
    t.Year = 1975;
    t.HasBpm = true;
    t.Bpm = 119.6;
    t.HasScore = true;
    t.Score = 7;
    t.Item.IntroMs = 9999;
    TMusicTrack bare = Track(QStringLiteral("Artist"), QStringLiteral("Other"));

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
             f.YearFrom = 1970;
             f.YearTo = 1980;
         }),
         true},
        {"year bounds reversed", t, with([](TSearchFilter& f) {
             f.YearFrom = 1980;
             f.YearTo = 1970;
         }),
         false},
        {"no year never passes a bound", bare, with([](TSearchFilter& f) { f.YearTo = 2100; }), false},
        {"BPM 119.6 below BpmFrom 120", t, with([](TSearchFilter& f) { f.BpmFrom = 120; }), false},
        {"BPM 119.6 within 119..120", t, with([](TSearchFilter& f) {
             f.BpmFrom = 119;
             f.BpmTo = 120;
         }),
         true},
        {"intro 9999 ms excluded by 10 s", t, with([](TSearchFilter& f) { f.IntroMinSec = 10; }), false},
        {"intro 9999 ms passes 9 s", t, with([](TSearchFilter& f) { f.IntroMinSec = 9; }), true},
        {"jingle criteria do not touch music", t, with([](TSearchFilter& f) {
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
    auto passes = [&](const TSearchFilter& f) { return JingleMatches(j, f, SearchWords(f)); };
    EXPECT_TRUE(passes(Search(QStringLiteral("show morn"))));
    EXPECT_FALSE(passes(Search(QStringLiteral("bright"))));
    EXPECT_TRUE(passes(Search(QStringLiteral("bright"), false, true)));
    EXPECT_TRUE(passes(Search(QStringLiteral("morning show"), true)));
    EXPECT_FALSE(passes(Search(QStringLiteral("morning"), true)));
    TSearchFilter f;
    f.JingleCategory = QStringLiteral("station id");
    f.JingleEnergy = 4;
    f.Genre = QStringLiteral("Rock"); // music criteria never affect jingles
    f.YearFrom = 2000;
    EXPECT_TRUE(passes(f));
    f.JingleEnergy = 5;
    EXPECT_FALSE(passes(f));
    j.Live = false;
    EXPECT_FALSE(passes(TSearchFilter{}));
}

TEST(LibraryLists, NotLiveNeverListedButCounted)
{
    TMusicTrack hidden = Track(QStringLiteral("Hidden"), QStringLiteral("Track"));
    hidden.Live = false;
    TLibraryLists lists;
    lists.SetMusic({Track(QStringLiteral("B"), QStringLiteral("x")), hidden,
                    Track(QStringLiteral("a"), QStringLiteral("y"))});
    lists.ApplyFilter(TSearchFilter{});
    ASSERT_EQ(lists.MusicVisible().size(), 2u);
    EXPECT_EQ(lists.MusicText(0, 0), QStringLiteral("a")); // artist order ignoring case
    EXPECT_EQ(lists.MusicText(1, 0), QStringLiteral("B"));
    lists.ApplyFilter(Search(QStringLiteral("hidden"), true));
    EXPECT_TRUE(lists.MusicVisible().empty());
    SetCurrentLanguage(0);
    EXPECT_EQ(MusicStatusText(int(lists.MusicVisible().size()), int(lists.Music().size())),
              QStringLiteral("0 van 3 tracks"));
    EXPECT_EQ(MusicTabCaption(12), QStringLiteral("   Muziek (12)   "));
    SetCurrentLanguage(3);
    EXPECT_EQ(JingleStatusText(1, 2), QStringLiteral("1 von 2 Jingles"));
    SetCurrentLanguage(0);
}

TEST(CellTexts, DurationBpmIntro)
{
    struct
    {
        std::int64_t ms;
        const char* text;
    } durations[] = {{0, ""},           {-5, ""},         {499, "00:00"},
                     {59499, "00:59"},  {59500, "01:00"}, {6000000, "100:00"},
                     {3599499, "59:59"}};
    for (const auto& d : durations)
        EXPECT_EQ(DurationText(d.ms), QString::fromLatin1(d.text)) << d.ms;

    struct
    {
        double bpm;
        const char* text;
    } bpms[] = {{119.6, "120"}, {120.5, "120"}, {121.5, "122"}, {119.4, "119"}, {0.5, "0"}};
    for (const auto& b : bpms)
        EXPECT_EQ(BpmText(b.bpm), QString::fromLatin1(b.text)) << b.bpm;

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
    t.HasBpm = true;
    t.Bpm = 119.6;
    EXPECT_EQ(MusicCellText(t, 4), QStringLiteral("120"));
}

TEST(CellTexts, LastPlayedUsesLocaleSeparators)
{
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 30, 59), Qt::UTC);
    EXPECT_EQ(LastPlayedText(when, QLocale(QLocale::Dutch, QLocale::Netherlands)),
              QStringLiteral("05-03-2024 14:30"));
    EXPECT_EQ(LastPlayedText(when, QLocale(QLocale::English, QLocale::UnitedKingdom)),
              QStringLiteral("05/03/2024 14:30"));
    EXPECT_EQ(LastPlayedText(when, QLocale(QLocale::German, QLocale::Germany)),
              QStringLiteral("05.03.2024 14:30"));
    TMusicTrack t = Track(QStringLiteral("A"), QStringLiteral("T"));
    t.LastPlayed = when;
    EXPECT_EQ(MusicCellText(t, 7), QString()); // not flagged: nothing shown
}

TEST(LibraryLists, SortByYearNoYearFirstLoadOrderKept)
{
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
    auto artists = [&] {
        QString s;
        for (int r = 0; r < int(lists.MusicVisible().size()); ++r)
            s += lists.MusicText(r, 0);
        return s;
    };
    EXPECT_EQ(artists(), QStringLiteral("abcde"));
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

TEST(LibraryLists, SortEveryColumnIsDeterminedAndRowsOutsideAreEmpty)
{
    TLibraryLists lists;
    QList<TMusicTrack> music;
    for (int i = 0; i < 50; ++i) {
        TMusicTrack t = Track(QStringLiteral("Artist %1").arg(i % 7), QStringLiteral("Title %1").arg(i % 5));
        t.Genre = QStringLiteral("g%1").arg(i % 3);
        t.HasBpm = i % 4 != 0;
        t.Bpm = 100 + (i % 6) * 1e-13; // within the real tolerance: equal keys, index decides
        t.Item.DurationMs = (i % 9) * 1000;
        t.Item.IntroMs = (i % 2) * 500;
        t.HasLastPlayed = i % 3 == 0;
        t.LastPlayed = QDateTime(QDate(2020, 1, 1 + i % 4), QTime(1, 0), Qt::UTC);
        music.append(t);
    }
    lists.SetMusic(music);
    lists.ApplyFilter(TSearchFilter{});
    for (int col = 0; col < kMusicColumnCount; ++col) {
        std::vector<std::int32_t> asc = lists.MusicVisible();
        SortMusicIndexes(lists.Music(), asc, col, false);
        std::vector<std::int32_t> desc = lists.MusicVisible();
        SortMusicIndexes(lists.Music(), desc, col, true);
        std::reverse(desc.begin(), desc.end());
        EXPECT_EQ(asc, desc) << "column " << col;
    }
    std::vector<std::int32_t> bpm = lists.MusicVisible();
    SortMusicIndexes(lists.Music(), bpm, 4, false);
    // Tracks without BPM (key 0) first, then the near-equal BPMs strictly by index.
    for (std::size_t i = 1; i < bpm.size(); ++i) {
        const bool prevHas = lists.Music()[bpm[i - 1]].HasBpm, has = lists.Music()[bpm[i]].HasBpm;
        EXPECT_TRUE(prevHas <= has);
        if (prevHas == has) {
            EXPECT_LT(bpm[i - 1], bpm[i]);
        }
    }
    EXPECT_EQ(lists.MusicText(-1, 0), QString());
    EXPECT_EQ(lists.MusicText(50, 0), QString());
    EXPECT_EQ(lists.MusicAtRow(50), nullptr);
}
