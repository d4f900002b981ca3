// The timing rules towards the next post, as tables on a fixed clock: the next post across the
// hour, midnight and both daylight-saving changes, with extra post minutes; the countdown's text
// and look; the backtime of the players with tempo, pause and nothing loaded; what fits the gap.

#include "LanguageGuard.h"
#include "TestSupport.h"
#include "core/uLanguage.h"
#include "library/uLibraryLists.h"
#include "mainwindow/uPostTiming.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace vopa;

namespace {

// Builds the moment from the zone's own wall clock. An hour that occurs twice in autumn cannot be
// told apart this way, which is why that case is built from a time before the change plus real
// milliseconds.
QDateTime At(const QTimeZone& AZone, int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), AZone);
}

} // namespace

// Checks the wait in real milliseconds as well as the wall clock time of the post, since the two
// part ways when the clock changes. From 01:40 in the spring night the post at 02:30 falls away
// and 03:00 is twenty real minutes off, not eighty.
TEST(PostTiming, NextPostAcrossHourMidnightAndDaylightSaving)
{
    // The zone is named, so the outcome does not depend on the zone of the machine that runs the
    // test.
    const QTimeZone amsterdam("Europe/Amsterdam");
    ASSERT_TRUE(amsterdam.isValid()) << "the time zone database (tzdata) is missing";
    struct Case
    {
        const char* name;
        QDateTime now;
        // Posts on top of the full hour, which counts in every row, also where this list is empty.
        // A post at exactly the present moment has passed: at 10:00:00 the next one is 11:00.
        QList<int> minutes;
        std::int64_t expectedMs;
        int postHour;
        int postMinute;
    };
    const Case cases[] = {
        {"ten seconds before the hour", At(amsterdam, 2026, 12, 15, 10, 59, 50), {}, 10'000, 11, 0},
        {"a fraction past the minute", At(amsterdam, 2026, 12, 15, 10, 59, 50, 250), {}, 9'750, 11, 0},
        {"on the hour: the next one", At(amsterdam, 2026, 12, 15, 10, 0, 0), {}, 3'600'000, 11, 0},
        {"before midnight", At(amsterdam, 2026, 12, 31, 23, 59, 50), {}, 10'000, 0, 0},
        {"half-hour post", At(amsterdam, 2026, 12, 15, 10, 20, 0), {30}, 600'000, 10, 30},
        {"after the half-hour post", At(amsterdam, 2026, 12, 15, 10, 40, 0), {30}, 1'200'000, 11, 0},
        {"two extra posts", At(amsterdam, 2026, 12, 15, 10, 50, 0), {15, 45}, 600'000, 11, 0},
        // 29 March 2026: 02:00 CET becomes 03:00 CEST; 01:59:50 is ten seconds before 03:00.
        {"spring forward", At(amsterdam, 2026, 3, 29, 1, 59, 50), {}, 10'000, 3, 0},
        // The half-hour post 02:30 does not exist that night.
        {"spring forward, a skipped post", At(amsterdam, 2026, 3, 29, 1, 40, 0), {30}, 1'200'000, 3, 0},
        // 25 October 2026: 03:00 CEST becomes 02:00 CET; from 02:30 CEST the next top of an
        // hour is 02:00 CET, thirty real minutes later.
        {"fall back",
         QDateTime::fromMSecsSinceEpoch(
             At(amsterdam, 2026, 10, 25, 0, 30, 0).toMSecsSinceEpoch() + 2 * 3'600'000, amsterdam),
         {},
         1'800'000,
         2,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QDateTime post = NextPost(c.now, c.minutes);
        EXPECT_EQ(MsToNextPost(c.now, c.minutes), c.expectedMs);
        EXPECT_EQ(post.time().hour(), c.postHour);
        EXPECT_EQ(post.time().minute(), c.postMinute);
        // Also holds where the clock stands at a fraction of a second: the post is a whole minute,
        // not the present time plus a rounded wait.
        EXPECT_EQ(post.time().second(), 0);
    }
    // The post after midnight lies on the next day.
    EXPECT_EQ(NextPost(At(amsterdam, 2026, 12, 31, 23, 59, 50), {}).date(), QDate(2027, 1, 1));
}

TEST(PostTiming, CountdownTextAndLook)
{
    vopa::test::LanguageGuard guard(0);
    struct Clock
    {
        std::int64_t ms;
        const char* text;
    };
    // Seconds are rounded up, so 251,001 ms still shows 04:12 and zero appears only when the time
    // is really over. Negative values stay at 00:00, and minutes run on past 59 instead of turning
    // into hours.
    for (const Clock& c : {Clock{252'000, "04:12"}, Clock{251'001, "04:12"}, Clock{251'000, "04:11"},
                           Clock{0, "00:00"}, Clock{-5, "00:00"}, Clock{3'600'000, "60:00"}})
        EXPECT_EQ(CountdownClock(c.ms), QString::fromLatin1(c.text)) << c.ms;

    // A label puts its own name before the clock; an empty or blank one, such as two spaces, gives
    // way to the minute of the post. That is why the minute is passed in every row but is visible
    // only without a label.
    struct Text
    {
        int language;
        const char* label;
        int minute;
        const char* expected;
    };
    const Text texts[] = {
        {0, "nieuws", 0, "nieuws over 04:12"}, {1, "infos", 0, "infos dans 04:12"},
        {2, "news", 0, "news in 04:12"},       {3, "Nachrichten", 0, "Nachrichten in 04:12"},
        {0, "", 0, "04:12 tot :00"},           {1, "", 30, "04:12 jusqu'à :30"},
        {2, "  ", 0, "04:12 to :00"},          {3, "", 0, "04:12 bis :00"},
    };
    for (const Text& t : texts) {
        SetCurrentLanguage(t.language);
        EXPECT_EQ(CountdownText(252'000, QString::fromUtf8(t.label), t.minute),
                  QString::fromUtf8(t.expected));
    }

    struct Look
    {
        std::int64_t ms;
        bool flash;
        TCountdownLook look;
    };
    // The warning starts at 60,000 ms exactly, and 60,500 is still normal. At 11,000 the flash
    // phase makes no difference; from 10,000 down to zero it decides between warning and hidden.
    const Look looks[] = {
        {61'000, true, TCountdownLook::Normal},   {60'500, false, TCountdownLook::Normal},
        {60'000, false, TCountdownLook::Warning}, {11'000, false, TCountdownLook::Warning},
        {10'000, true, TCountdownLook::Warning},  {10'000, false, TCountdownLook::Hidden},
        {1, false, TCountdownLook::Hidden},       {0, true, TCountdownLook::Warning},
    };
    for (const Look& l : looks)
        EXPECT_EQ(CountdownLook(l.ms, l.flash), l.look) << l.ms << " flash " << l.flash;
}

// A ready player counts from its cue point to its end, a playing or paused one from its position.
// Tempo then divides the time: 180,000 / 1.10 = 163,636 and 180,000 / 0.88 = 204,545.
TEST(PostTiming, BacktimeOfThePlayers)
{
    TPlayerTiming ready;
    ready.Loaded = true;
    ready.CuePointMs = 10'000;
    ready.EndMs = 190'000; // 3:00 from its cue point
    TPlayerTiming playing;
    playing.Loaded = true;
    playing.Playing = true;
    playing.PositionMs = 60'000;
    playing.EndMs = 240'000; // 3:00 left
    TPlayerTiming paused = playing;
    paused.Playing = false;
    paused.Paused = true;
    paused.PositionMs = 200'000; // 0:40 left
    TPlayerTiming faster = ready;
    faster.TempoPercent = 10; // 180 s at +10 % take 163.6 s
    TPlayerTiming slower = playing;
    slower.TempoPercent = -12;
    TPlayerTiming empty;

    struct Case
    {
        const char* name;
        std::vector<TPlayerTiming> players;
        // No value means that nothing is loaded, which is not the same as players with no time
        // left.
        std::optional<std::int64_t> expected;
    };
    // Ready and paused players are added up whatever their order, but two that play at the same
    // time overlap, so only the longer counts: 180 s beside 20 s gives 180, not 200.
    const Case cases[] = {
        {"nothing loaded", {empty, empty, empty}, std::nullopt},
        {"one ready", {ready, empty}, 180'000},
        {"playing, then a ready one", {playing, ready}, 360'000},
        {"ready before the playing one in order", {ready, playing, empty}, 360'000},
        {"a paused player counts from where it stands", {paused, ready}, 220'000},
        {"tempo on a ready player", {playing, faster}, 180'000 + 163'636},
        {"tempo on the playing player", {slower, empty}, 204'545},
        {"two playing: the later end holds the air",
         {playing,
          [&] {
              TPlayerTiming p = playing;
              p.PositionMs = 220'000; // 20 s left
              return p;
          }()},
         180'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BacktimeMs(c.players), c.expected);
    }

    // Less than half a second either way shows as 0:00 without a sign. Minutes do not turn into
    // hours: 3,700 s is 61:40.
    for (const auto& [over, text] : std::initializer_list<std::pair<std::int64_t, const char*>>{
             {42'000, "+0:42"}, {-75'000, "-1:15"}, {400, "0:00"}, {-499, "0:00"}, {3'700'000, "+61:40"}})
        EXPECT_EQ(BacktimeText(over), QString::fromLatin1(text)) << over;

    // With nothing loaded the whole time to the post is the gap.
    EXPECT_EQ(GapMs(300'000, std::nullopt), 300'000);
    EXPECT_EQ(GapMs(300'000, 120'000), 180'000);
    EXPECT_EQ(GapMs(300'000, 400'000), 0) << "players that run over leave no gap";
}

// An item may miss the gap by five seconds either way, limits included: 205,000 fits in 200,000
// and 205,001 does not. A gap or a length of zero fits nothing, even where the difference is
// within those five seconds.
TEST(PostTiming, WhatFitsTheGap)
{
    struct Case
    {
        std::int64_t play;
        std::int64_t gap;
        bool fits;
    };
    const Case cases[] = {
        {200'000, 200'000, true},
        {205'000, 200'000, true},
        {195'000, 200'000, true},
        {205'001, 200'000, false},
        {194'000, 200'000, false},
        {1'000, 0, false},
        {0, 0, false},
        {0, 3'000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitsGap(c.play, c.gap), c.fits) << c.play << " in " << c.gap;

    TMediaItem item;
    item.DurationMs = 240'000;
    // Without cue points the full duration counts; with both set it is the stretch between them,
    // 230,000 - 5,000.
    EXPECT_EQ(ItemPlayingMs(item), 240'000);
    item.CueInMs = 5'000;
    item.CueOutMs = 230'000;
    EXPECT_EQ(ItemPlayingMs(item), 225'000);

    EXPECT_EQ(ParsePostMinutes(QStringLiteral("30")), QList<int>({30}));
    // Comma, semicolon and space all separate. What is no number is dropped, as are 0, 60 and -5,
    // and the rest comes back sorted with the second 15 left out.
    EXPECT_EQ(ParsePostMinutes(QStringLiteral("45, 15;15 x 0 60 -5")), QList<int>({15, 45}));
    EXPECT_TRUE(ParsePostMinutes(QString()).isEmpty());
}
