// The as-run log without a window: the tracker's rows from what the players and pads do, the
// store on a real SQLite file, the report (CSV read back by a reader, JSON), the writer with a
// folder that cannot be written, and vopa-tool asrun.

#include "AsRunCsvReader.h"
#include "TestSupport.h"
#include "asrun/uAsRunStore.h"
#include "asrun/uAsRunTracker.h"
#include "asrun/uAsRunWriter.h"
#include "core/uError.h"
#include "core/uJobs.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

// The UID is built from the title, so two items made with the same title share a UID even when
// artist or file differ. Tests that need distinct items give them distinct titles.
TMediaItem Music(const QString& AArtist, const QString& ATitle,
                 const QString& AFile = QStringLiteral("/m/a.mp3"))
{
    TMediaItem item;
    item.Kind = mkMusic;
    item.UID = QStringLiteral("{M-") + ATitle + u'}';
    item.Artist = AArtist;
    item.Title = ATitle;
    item.FileName = AFile;
    item.DurationMs = 180000;
    return item;
}

// Builds on Music() and overrides kind and length, so it also has the "{M-" UID prefix. The artist
// stays empty and the file name follows the title, e.g. "/j/Top.wav".
TMediaItem Jingle(const QString& ATitle)
{
    TMediaItem item = Music(QString(), ATitle, QStringLiteral("/j/") + ATitle + QStringLiteral(".wav"));
    item.Kind = mkJingle;
    item.DurationMs = 4000;
    return item;
}

// A clock the test moves: monotonic ms and a wall clock at +01:00 that moves with it.
struct TClock
{
    std::int64_t Ms = 5000;
    QDateTime Base{QDate(2026, 12, 15), QTime(9, 0, 0), Qt::OffsetFromUTC, 3600};
    // AMs is an absolute offset from Base, not a step: At(61500) gives 09:01:01.500 at +01:00
    // whatever was asked before. Both times in the moment come from the same number, so heard time
    // and wall time cannot drift apart in a test.
    TAsRunMoment At(std::int64_t AMs, bool AOnAir = true, const QString& AMode = {})
    {
        Ms = AMs;
        return TAsRunMoment{AMs, Base.addMSecs(AMs), AOnAir, AMode};
    }
};

TAsRunSeen Playing(const TMediaItem& AItem)
{
    return TAsRunSeen{true, true, AItem, {}};
}
// Differs from Playing() in the second flag alone: the item is still loaded but not heard. Idle()
// has no item at all, which is what ends a row.
TAsRunSeen Paused(const TMediaItem& AItem)
{
    return TAsRunSeen{true, false, AItem, {}};
}
TAsRunSeen Idle()
{
    return TAsRunSeen{};
}

// The last version of every row, in the order the rows were first written.
QList<TAsRunRow> Latest(const QList<TAsRunRow>& AWrites)
{
    QList<TAsRunRow> rows;
    for (const TAsRunRow& w : AWrites) {
        // The tracker hands out a row again as it changes, so versions are matched by Uid and the
        // higher Sequence wins. The winner replaces the old version in place and keeps its
        // position: writes A1, B1, A2 give A2, B1.
        auto it = std::find_if(rows.begin(), rows.end(), [&](const TAsRunRow& r) { return r.Uid == w.Uid; });
        if (it == rows.end())
            rows << w;
        else if (w.Sequence > it->Sequence)
            *it = w;
    }
    return rows;
}

} // namespace

// Table test: each case feeds one player a list of timed states through a fresh tracker, then
// compares the newest version of each row with the expected heard time and whether its end is set.
TEST(AsRunTracker, HeardTimeLeavesPausesOutAndEveryWayOfEndingClosesTheRow)
{
    const TMediaItem a = Music(QStringLiteral("Artist A"), QStringLiteral("One"));
    const TMediaItem b = Music(QStringLiteral("Artist B"), QStringLiteral("Two"));
    struct TStep
    {
        std::int64_t Ms;
        TAsRunSeen Seen;
    };
    struct TCase
    {
        const char* Name;
        std::vector<TStep> Steps;
        std::vector<std::int64_t> Heard; // per row, in start order
        std::vector<bool> Ended;
    };
    // In the first case the item is heard from 1000 to 4000 and from 9000 to 10500, so 3000 + 1500
    // = 4500 ms. In the "still playing" case the expected 3000 relies on the second observation
    // handing the open row out again, which happens once the update interval has passed.
    const std::vector<TCase> cases = {
        {"play, pause, play on, stop",
         {{1000, Playing(a)}, {4000, Paused(a)}, {9000, Paused(a)}, {9000, Playing(a)}, {10500, Idle()}},
         {4500},
         {true}},
        {"another item loaded while playing",
         {{0, Playing(a)}, {7000, Playing(b)}, {8000, Idle()}},
         {7000, 1000},
         {true, true}},
        {"paused then stopped: the pause adds nothing",
         {{0, Playing(a)}, {2000, Paused(a)}, {60000, Idle()}},
         {2000},
         {true}},
        {"loaded and paused but never heard: no row", {{0, Paused(a)}, {5000, Idle()}}, {}, {}},
        {"still playing: open, heard so far", {{0, Playing(a)}, {3000, Playing(a)}}, {3000}, {false}},
        {"the same item played again after its end: two rows",
         {{0, Playing(a)}, {1000, Idle()}, {2000, Playing(a)}, {2500, Idle()}},
         {1000, 500},
         {true, true}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TAsRunTracker tracker;
        TClock clock;
        QList<TAsRunRow> writes;
        for (const TStep& s : c.Steps) {
            tracker.Observe(TAsRunTracker::PlayerSlot(1), s.Seen, clock.At(s.Ms));
            // Draining after each step collects the intermediate versions too, as a running
            // program would. Latest() then reduces them to one version per row.
            writes += tracker.TakeWrites();
        }
        const QList<TAsRunRow> rows = Latest(writes);
        // Must stay an ASSERT: the loop below indexes Heard and Ended by row number and would read
        // past their ends if there were more rows than expected.
        ASSERT_EQ(rows.size(), qsizetype(c.Heard.size()));
        for (qsizetype i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].HeardMs, c.Heard[std::size_t(i)]) << i;
            // An open row is recognised by its invalid End; there is no separate flag for it here.
            EXPECT_EQ(rows[i].End.isValid(), c.Ended[std::size_t(i)]) << i;
            EXPECT_EQ(rows[i].Source, TAsRunSource::Player);
            EXPECT_EQ(rows[i].Number, 1);
        }
    }
}

TEST(AsRunTracker, RowsCarryTheirSourceKindStartWithOffsetShortMarkAndArePeriodicallyUpdated)
{
    TAsRunTracker tracker;
    TClock clock;
    const TMediaItem song = Music(QStringLiteral("Zaz"), QStringLiteral("Je veux"));
    const TMediaItem jingle = Jingle(QStringLiteral("Station ID"));

    // Player 2 started by the studio server; pad 4 of a palette; player 3 heard for 3 s only.
    tracker.MarkRemoteStart(TAsRunTracker::PlayerSlot(2));
    // The remote mark was set before this observation, because the observation that starts the row
    // is the one that uses it and makes the source Link instead of Player.
    tracker.Observe(TAsRunTracker::PlayerSlot(2), Playing(song), clock.At(0, true, QStringLiteral("LIVE")));
    TAsRunSeen pad = Playing(jingle);
    pad.Palette = QStringLiteral("Morning");
    tracker.Observe(TAsRunTracker::PadSlot(4), pad, clock.At(100));
    tracker.Observe(TAsRunTracker::PlayerSlot(3), Playing(song), clock.At(200, false));
    QList<TAsRunRow> writes = tracker.TakeWrites();
    ASSERT_EQ(writes.size(), 3);

    // While it plays, a row is handed out again once UpdateEveryMs passed, not on every tick.
    for (std::int64_t ms = 240; ms <= 2300; ms += 40)
        tracker.Observe(TAsRunTracker::PlayerSlot(2), Playing(song), clock.At(ms));
    // The loop ticks from 240 to 2280 ms and the row was last handed out at 0, so one update falls
    // due. Its heard time of at least 2000 shows that it did not come early.
    const QList<TAsRunRow> periodic = tracker.TakeWrites();
    ASSERT_EQ(periodic.size(), 1);
    EXPECT_GE(periodic[0].HeardMs, 2000);
    writes += periodic;

    tracker.Observe(TAsRunTracker::PadSlot(4), Idle(), clock.At(4100));
    // This time is earlier than the pad's 4100 just above. That is fine because heard time is
    // counted per slot: 4100 - 100 = 4000 for the pad and 3200 - 200 = 3000 for player 3.
    tracker.Observe(TAsRunTracker::PlayerSlot(3), Idle(), clock.At(3200));
    // Player 2 is the one row still open. It was last observed at 2280, yet 9000 ms are expected
    // below, so closing must also count the time since the last observation.
    tracker.CloseAll(clock.At(9000));
    writes += tracker.TakeWrites();
    const QList<TAsRunRow> rows = Latest(writes);
    ASSERT_EQ(rows.size(), 3);

    EXPECT_EQ(rows[0].Source, TAsRunSource::Link);
    EXPECT_EQ(AsRunSourceText(rows[0]), QStringLiteral("player 2 (link)"));
    // The later moments for this player carry an empty mode, so the row has to keep the mode it
    // started with.
    EXPECT_EQ(rows[0].StudioMode, QStringLiteral("LIVE"));
    EXPECT_TRUE(rows[0].OnAir);
    EXPECT_EQ(rows[0].Start.toString(Qt::ISODateWithMs), QStringLiteral("2026-12-15T09:00:00.000+01:00"));
    EXPECT_EQ(rows[0].End.toString(Qt::ISODate), QStringLiteral("2026-12-15T09:00:09+01:00"));
    EXPECT_EQ(rows[0].HeardMs, 9000);
    EXPECT_FALSE(rows[0].Short);

    EXPECT_EQ(AsRunSourceText(rows[1]), QStringLiteral("pad 4 (Morning)"));
    EXPECT_TRUE(rows[1].Jingle);
    EXPECT_EQ(rows[1].HeardMs, 4000);
    EXPECT_FALSE(rows[1].Short) << "a jingle is never short by default";

    EXPECT_EQ(AsRunSourceText(rows[2]), QStringLiteral("player 3"));
    EXPECT_EQ(rows[2].HeardMs, 3000);
    EXPECT_TRUE(rows[2].Short) << "music heard for less than 5 s is marked";
    // The row started with on-air false and ended at a moment with on-air true. The state at the
    // start is what counts.
    EXPECT_FALSE(rows[2].OnAir);

    // The remote mark was used up: the next start of player 2 from the window is the window's.
    tracker.Observe(TAsRunTracker::PlayerSlot(2), Playing(song), clock.At(10000));
    EXPECT_EQ(tracker.TakeWrites().value(0).Source, TAsRunSource::Player);
}

// Sends awkward names all the way round: tracker, SQLite file, report, CSV text and back through a
// CSV reader. The values are then compared with the original items, not with the stored rows.
TEST(AsRunReport, NamesWithAccentsQuotesCommasAndLineBreaksSurviveTheCsv)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Missing subfolders are created with the file.
    const TAsRunStore store(dir.filePath(QStringLiteral("station/log")));
    TAsRunTracker tracker;
    TClock clock;
    // Between them the items hold accents, commas, double quotes, a CR LF, a bare LF, a leading
    // space and a leading equals sign. The first one is plain, as a control.
    const QList<TMediaItem> items = {
        Music(QStringLiteral("Stromae"), QStringLiteral("Alors on danse"), QStringLiteral("/m/plain.mp3")),
        Music(QStringLiteral("Céline Dion, René & \"Les Amis\""),
              QStringLiteral("Pour que tu m'aimes\r\nencore"), QStringLiteral("/m/Çà, \"là\".flac")),
        Music(QStringLiteral("=HYPERLINK(\"x\")"), QStringLiteral(" Leading space"),
              QStringLiteral("/m/ü.mp3")),
        Music(QStringLiteral("Kraftwerk"), QStringLiteral("Straße\nohne Ende"), QStringLiteral("/m/k.mp3")),
    };
    std::int64_t ms = 0;
    QList<TAsRunRow> writes;
    for (const TMediaItem& item : items) {
        // Slot 0 is the first player: the report is expected to call it "player 1" below. Each
        // item starts at the very millisecond the previous one ended, so item i starts at i *
        // 61500 ms.
        tracker.Observe(0, Playing(item), clock.At(ms));
        ms += 61500;
        tracker.Observe(0, Idle(), clock.At(ms));
        writes += tracker.TakeWrites();
    }
    store.WriteRows(writes);
    ASSERT_TRUE(QFile::exists(store.DatabaseFile()));

    TAsRunFilter all;
    all.From = QDate(2026, 12, 15);
    all.To = QDate(2026, 12, 15);
    const QList<TAsRunRow> rows = store.ReadRows(all);
    ASSERT_EQ(rows.size(), items.size());
    bool bom = false;
    // The reader also tells whether the text began with a byte order mark, which lets spreadsheet
    // programs recognise the file as UTF-8.
    const QList<QStringList> csv = ReadCsv(AsRunCsv(rows), &bom);
    EXPECT_TRUE(bom);
    ASSERT_EQ(csv.size(), items.size() + 1);
    EXPECT_EQ(csv[0], AsRunCsvHeader());
    for (qsizetype i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const QStringList& line = csv[i + 1];
        ASSERT_EQ(line.size(), AsRunCsvHeader().size());
        EXPECT_EQ(line[0], QStringLiteral("2026-12-15"));
        // Text that starts with "=" is expected with an apostrophe in front, so that a spreadsheet
        // shows it as text instead of evaluating it as a formula. The title with a leading space
        // must come back unchanged.
        const QString artist = items[i].Artist.startsWith(u'=') ? u'\'' + items[i].Artist : items[i].Artist;
        EXPECT_EQ(line[2], artist);
        EXPECT_EQ(line[3], items[i].Title);
        EXPECT_EQ(line[4], QStringLiteral("0:01:02")); // 61.5 s rounds to 62
        EXPECT_EQ(line[5], QStringLiteral("62"));
        EXPECT_EQ(line[6], QStringLiteral("player 1"));
        EXPECT_EQ(line[7], QStringLiteral("music"));
        EXPECT_EQ(line[8], items[i].FileName);
        EXPECT_EQ(line[9], QStringLiteral("yes"));
    }
    EXPECT_EQ(csv[2][1], QStringLiteral("09:01:01"));

    // The JSON holds every field as stored.
    const QJsonObject json = AsRunJson(rows[1]);
    EXPECT_EQ(json.value(QStringLiteral("artist")).toString(), items[1].Artist);
    EXPECT_EQ(json.value(QStringLiteral("heard_ms")).toInteger(), 61500);
    EXPECT_EQ(json.value(QStringLiteral("start")).toString(),
              QStringLiteral("2026-12-15T09:01:01.500+01:00"));
}

// Logs three rows: "long" heard 40 s with an update at 30 s, "short" heard 2 s, and the jingle
// "id" heard 3 s. They are stored in reverse order, then read through several filters.
TEST(AsRunStore, AnOlderVersionOfARowNeverStepsBackAndTheFilterSelects)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TAsRunStore store(dir.path());
    TAsRunTracker tracker;
    TClock clock;
    tracker.Observe(0, Playing(Music(QStringLiteral("A"), QStringLiteral("long"))), clock.At(0));
    tracker.Observe(0, Playing(Music(QStringLiteral("A"), QStringLiteral("long"))), clock.At(30000));
    tracker.Observe(0, Idle(), clock.At(40000));
    tracker.Observe(1, Playing(Music(QStringLiteral("B"), QStringLiteral("short"))), clock.At(40000));
    tracker.Observe(1, Idle(), clock.At(42000));
    TAsRunSeen pad = Playing(Jingle(QStringLiteral("id")));
    tracker.Observe(TAsRunTracker::PadSlot(1), pad, clock.At(42000));
    tracker.Observe(TAsRunTracker::PadSlot(1), Idle(), clock.At(45000));
    QList<TAsRunRow> writes = tracker.TakeWrites();
    // There are three rows, so a fourth write means that at least one row is present in two
    // versions. Without that, the reversed order below would prove nothing about older versions.
    ASSERT_GE(writes.size(), 4);
    // The newest versions first, then the older ones (as two jobs could finish).
    std::reverse(writes.begin(), writes.end());
    for (const TAsRunRow& row : writes)
        store.WriteRows({row});

    struct TCase
    {
        const char* Name;
        TAsRunFilter Filter;
        QStringList Titles;
    };
    const QDate day(2026, 12, 15);
    // The filter fields are first day, last day, music only, least heard ms (-1 for no limit) and
    // leave out short rows. The limit is inclusive: "id" was heard for exactly 3000 ms and stays.
    // It also survives the last option, since a jingle is not marked short by default, while 2 s
    // of music is.
    const std::vector<TCase> cases = {
        {"all",
         {day, day, false, -1, false},
         {QStringLiteral("long"), QStringLiteral("short"), QStringLiteral("id")}},
        {"music only", {day, day, true, -1, false}, {QStringLiteral("long"), QStringLiteral("short")}},
        {"at least 3 s", {day, day, false, 3000, false}, {QStringLiteral("long"), QStringLiteral("id")}},
        {"without short rows", {day, day, false, -1, true}, {QStringLiteral("long"), QStringLiteral("id")}},
        {"another day", {day.addDays(1), day.addDays(2), false, -1, false}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList titles;
        for (const TAsRunRow& r : store.ReadRows(c.Filter))
            titles << r.Title;
        // The order matters too: rows come back by start time although they were written last to
        // first.
        EXPECT_EQ(titles, c.Titles);
    }
    const QList<TAsRunRow> rows = store.ReadRows({day, day, false, -1, false});
    ASSERT_EQ(rows.size(), 3);
    // The version written last for this row was an older one, with less heard time and no end.
    // Both checks fail if it replaced the finished version.
    EXPECT_EQ(rows[0].HeardMs, 40000);
    EXPECT_TRUE(rows[0].End.isValid());

    // No folder: refused with a message, nothing created in the working folder.
    EXPECT_THROW(TAsRunStore(QString()).WriteRows(rows), EVopaError);
    // A folder name of blanks counts as no folder, and reading is refused just like writing.
    EXPECT_THROW(TAsRunStore(QStringLiteral("  ")).ReadRows({}), EVopaError);
    // A missing file reads as no rows and is not created.
    const TAsRunStore missing(dir.filePath(QStringLiteral("none")));
    EXPECT_TRUE(missing.ReadRows({day, day, false, -1, false}).isEmpty());
    EXPECT_FALSE(QFile::exists(missing.DatabaseFile()));
}

// Drives the writer through a failure and a recovery: three tracks while the folder cannot be
// made, one retry after it can, then a final flush. The clock values are passed in, so no retry
// delay is really waited for.
TEST(AsRunWriter, AFolderThatCannotBeWrittenIsReportedOnceRetriedAndLosesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file where the folder should be: the folder cannot be made.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    {
        QFile f(blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TAsRunWriter writer(dir.filePath(QStringLiteral("spool")));
    writer.SetFolder(blocked + QStringLiteral("/log"));
    QStringList reports;
    // The callback serves both ways: a text describes a failure and an empty text means that
    // writing works again.
    writer.OnFailure = [&](const QString& text) { reports << text; };

    TAsRunTracker tracker;
    TClock clock;
    std::int64_t ms = 0;
    for (int i = 0; i < 3; ++i) {
        tracker.Observe(0, Playing(Music(QStringLiteral("A"), QString::number(i))), clock.At(ms += 1000));
        tracker.Observe(0, Idle(), clock.At(ms += 6000));
        writer.Post(tracker.TakeWrites(), ms);
        // Writing happens in a job, and qWaitFor keeps the event loop running until it has ended.
        // Each post therefore meets an idle writer and the three failures come one after another.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !writer.Busy(); }, 20000));
    }
    EXPECT_TRUE(writer.Failing());
    ASSERT_EQ(reports.size(), 1) << "reported once, not on every try";
    EXPECT_FALSE(reports[0].isEmpty());
    // Pending counts rows, not versions: a later version of a waiting row takes the place of the
    // earlier one.
    EXPECT_EQ(writer.Pending(), 3) << "one waiting version per row";

    // The folder comes back: the next retry writes every row and says so once.
    ASSERT_TRUE(QFile::remove(blocked));
    writer.SetFolder(blocked);
    // The time is given as kLastRetryMs after the last post, so that the retry is due at once.
    writer.Tick(ms + TAsRunWriter::kLastRetryMs);
    // Both conditions are needed, because a writer can be idle while rows still wait for a retry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !writer.Busy() && writer.Pending() == 0; }, 20000));
    EXPECT_FALSE(writer.Failing());
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports[1].isEmpty());
    EXPECT_EQ(
        TAsRunStore(blocked).ReadRows({QDate(2026, 12, 15), QDate(2026, 12, 15), false, -1, false}).size(),
        3);

    // The close writes what waits and waits for it.
    tracker.Observe(0, Playing(Music(QStringLiteral("A"), QStringLiteral("last"))), clock.At(ms += 1000));
    tracker.CloseAll(clock.At(ms += 8000));
    // Flush takes the last writes directly and blocks for up to 20 s, so the row can be read right
    // after it without running the event loop.
    EXPECT_TRUE(writer.Flush(tracker.TakeWrites(), 20000));
    EXPECT_EQ(
        TAsRunStore(blocked).ReadRows({QDate(2026, 12, 15), QDate(2026, 12, 15), false, -1, false}).size(),
        4);
}

// Runs the real vopa-tool program on a log written directly through the store, and checks its
// output and exit codes.
TEST(AsRunTool, PrintsTheReportAsCsvAndJsonAndRefusesBadArguments)
{
    const QString tool = qEnvironmentVariable("VOPA_BUILD_DIR") + QStringLiteral("/tools/vopa-tool");
    if (!QFile::exists(tool))
        GTEST_SKIP() << "vopa-tool is not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TAsRunTracker tracker;
    TClock clock;
    tracker.Observe(0, Playing(Music(QStringLiteral("Brel, Jacques"), QStringLiteral("Ne me quitte pas"))),
                    clock.At(0));
    // 3725 s is 1 h, 2 min and 5 s, which gives "1:02:05" and "3725" in the CSV line below and
    // covers the hour digit.
    tracker.Observe(0, Idle(), clock.At(3725000));
    TAsRunSeen pad = Playing(Jingle(QStringLiteral("Top")));
    tracker.Observe(TAsRunTracker::PadSlot(15), pad, clock.At(3725000));
    tracker.Observe(TAsRunTracker::PadSlot(15), Idle(), clock.At(3727000));
    TAsRunStore(dir.path()).WriteRows(tracker.TakeWrites());

    QByteArray out;
    ASSERT_EQ(
        RunToolStdout(
            {"asrun", "--from", "2026-12-15", "--to", "2026-12-15", "--folder", dir.path(), "--csv"}, out),
        0)
        << out.constData();
    const QList<QStringList> csv = ReadCsv(out);
    ASSERT_EQ(csv.size(), 3);
    EXPECT_EQ(csv[1], (QStringList{"2026-12-15", "09:00:00", "Brel, Jacques", "Ne me quitte pas", "1:02:05",
                                   "3725", "player 1", "music", "/m/a.mp3", "yes"}));
    // No palette was set for this pad, so its number stands without a name in brackets.
    EXPECT_EQ(csv[2].value(6), QStringLiteral("pad 15"));
    EXPECT_EQ(csv[2].value(7), QStringLiteral("jingle"));

    out.clear();
    // The range is a day wider on both sides, so the jingle is left out by --music-only and not by
    // its date.
    ASSERT_EQ(RunToolStdout({"asrun", "--from", "2026-12-14", "--to", "2026-12-16", "--folder", dir.path(),
                             "--music-only", "--json"},
                            out),
              0);
    const QJsonObject json = QJsonDocument::fromJson(out.trimmed()).object();
    EXPECT_TRUE(json.value(QStringLiteral("ok")).toBool());
    ASSERT_EQ(json.value(QStringLiteral("rows")).toArray().size(), 1);
    EXPECT_EQ(
        json.value(QStringLiteral("rows")).toArray()[0].toObject().value(QStringLiteral("artist")).toString(),
        QStringLiteral("Brel, Jacques"));

    // In turn: a missing end date, an end before the start, a minimum that is not a number, and
    // two output formats at once.
    const QList<QStringList> bad = {
        {"asrun", "--from", "2026-12-15"},
        {"asrun", "--from", "2026-12-16", "--to", "2026-12-15"},
        {"asrun", "--from", "2026-12-15", "--to", "2026-12-15", "--min-seconds", "x"},
        {"asrun", "--from", "2026-12-15", "--to", "2026-12-15", "--csv", "--json"},
    };
    for (const QStringList& args : bad) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        QByteArray ignored;
        // A valid folder is added to each call so that a missing log folder cannot be the reason
        // for the refusal. Exit code 2 stands for bad arguments.
        EXPECT_EQ(RunToolStdout(args + QStringList{"--folder", dir.path()}, ignored), 2);
    }
}
