// The as-run log and the now-playing file on a folder that fails or stops answering: rows wait in
// the local spool (never dropped, never doubled) and reach the log when the folder answers again,
// when another folder is chosen, or when the program starts again after being killed.
// A folder that stops answering is a FUSE file system whose server the test stops (FuseShare.h).

#include "FuseShare.h"
#include "TestSupport.h"
#include "asrun/uAsRunStore.h"
#include "asrun/uAsRunWriter.h"
#include "asrun/uNowPlaying.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>

using namespace vopa;
using namespace vopa::test;

namespace {

constexpr const char* kChildSpool = "VOPA_TEST_ASRUN_CHILD_SPOOL";
constexpr const char* kChildFolder = "VOPA_TEST_ASRUN_CHILD_FOLDER";
constexpr int kChildRows = 5;
// Tests that are not about how soon a hang is said wait less for it.
constexpr std::int64_t kShortStuckMs = 1000;

TAsRunRow Row(int AIndex, std::int64_t ASequence = 1)
{
    TAsRunRow r;
    r.Uid = QStringLiteral("{row-%1}").arg(AIndex);
    r.Start = QDateTime(QDate(2026, 12, 15), QTime(9, 0, 0), Qt::OffsetFromUTC, 3600).addSecs(AIndex * 200);
    r.End = r.Start.addSecs(180);
    r.HeardMs = 1000 * ASequence;
    r.Number = 1;
    r.Artist = QStringLiteral("Artiste %1").arg(AIndex);
    r.Title = QStringLiteral("Titre %1").arg(AIndex);
    r.FileName = QStringLiteral("/m/%1.mp3").arg(AIndex);
    r.StoredMs = 180000;
    r.Sequence = ASequence;
    return r;
}

QList<TAsRunRow> Rows(int AFrom, int ATo, std::int64_t ASequence = 1)
{
    QList<TAsRunRow> rows;
    for (int i = AFrom; i <= ATo; ++i)
        rows << Row(i, ASequence);
    return rows;
}

QList<TAsRunRow> LogRows(const QString& AFolder)
{
    return TAsRunStore(AFolder).ReadRows(TAsRunFilter{});
}

QList<TAsRunRow> SpoolRows(const QString& ASpool)
{
    return TAsRunStore(ASpool, QString::fromLatin1(kAsRunSpoolName)).ReadRows(TAsRunFilter{});
}

// Every row once, with the sequence expected of it.
void ExpectOnce(const QList<TAsRunRow>& ARows, const QHash<QString, std::int64_t>& AExpected)
{
    QSet<QString> seen;
    for (const TAsRunRow& r : ARows) {
        EXPECT_FALSE(seen.contains(r.Uid)) << "doubled: " << r.Uid.toStdString();
        seen.insert(r.Uid);
        EXPECT_EQ(r.Sequence, AExpected.value(r.Uid, -1)) << r.Uid.toStdString();
        EXPECT_EQ(r.HeardMs, 1000 * r.Sequence);
    }
    EXPECT_EQ(seen.size(), AExpected.size());
}

QHash<QString, std::int64_t> Expect(int AFrom, int ATo, std::int64_t ASequence = 1)
{
    QHash<QString, std::int64_t> out;
    for (int i = AFrom; i <= ATo; ++i)
        out.insert(Row(i).Uid, ASequence);
    return out;
}

// The writer ticked with a real clock until APredicate holds.
template <typename Owner, typename Fn>
bool TickUntil(Owner& AOwner, const QElapsedTimer& AClock, Fn APredicate, int ATimeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            AOwner.Tick(AClock.elapsed());
            return APredicate();
        },
        ATimeoutMs);
}

// The names of the files created in a folder while it lives (inotify: a file made and removed
// again between two looks is seen as well).
class TCreatedFiles
{
public:
    explicit TCreatedFiles(const QString& AFolder) : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (FFd >= 0)
            FWatch =
                ::inotify_add_watch(FFd, QFile::encodeName(AFolder).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~TCreatedFiles()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TCreatedFiles(const TCreatedFiles&) = delete;
    TCreatedFiles& operator=(const TCreatedFiles&) = delete;
    bool Watching() const { return FWatch >= 0; }
    QStringList Names()
    {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(FFd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0)
                    FNames << QFile::decodeName(event->name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return FNames;
    }

private:
    int FFd = -1;
    int FWatch = -1;
    QStringList FNames;
};

// A log file in WAL mode, as a version before left it.
void MakeWalLog(const QString& AFolder)
{
    ASSERT_TRUE(QDir().mkpath(AFolder));
    sqlite3* raw = nullptr;
    const QByteArray file =
        QFile::encodeName(QDir(AFolder).filePath(QString::fromLatin1(kAsRunDatabaseName)));
    ASSERT_EQ(sqlite3_open(file.constData(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw,
                           "PRAGMA journal_mode=WAL; CREATE TABLE earlier(x); INSERT INTO earlier VALUES(1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
}

// Bytes 18 and 19 of a SQLite file: 2 in WAL mode, 1 with a rollback journal.
QByteArray JournalBytes(const QString& AFile)
{
    QFile f(AFile);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(20).mid(18);
}

#define VOPA_REQUIRE_FUSE(share)                                                                             \
    if (!(share).Mounted())                                                                                  \
    GTEST_SKIP() << "no FUSE mount here (needs /dev/fuse, mount rights, python3-fusepy): "                   \
                 << (share).Why().toStdString()

} // namespace

// A -shm file is mapped into memory: on a share that stops answering a read of it kills the
// program with SIGBUS. Neither the log nor the spool ever makes one, also from a WAL file a
// version before left behind.
TEST(AsRunSpool, TheLogAndTheSpoolNeverMapAFileOfTheirFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TFuseShare share(dir.filePath(QStringLiteral("share")));
    struct TCase
    {
        const char* Name;
        bool OnShare;
        bool LeftInWal;
        bool Spool;
    };
    const TCase cases[] = {
        {"new log, local folder", false, false, false},
        {"log left in WAL mode, local folder", false, true, false},
        {"new spool", false, false, true},
        {"new log on a share", true, false, false},
        {"log left in WAL mode on a share", true, true, false},
    };
    int index = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.OnShare && !share.Mounted()) {
            std::cout << "skipped without a FUSE mount: " << c.Name << "\n";
            continue;
        }
        const QString name = QStringLiteral("case%1").arg(++index);
        const QString folder = (c.OnShare ? share.Path() : dir.path()) + QLatin1Char('/') + name;
        // The files the share's server makes are seen in the folder behind it.
        const QString real = (c.OnShare ? share.Back() : dir.path()) + QLatin1Char('/') + name;
        const QString fileName = QString::fromLatin1(c.Spool ? kAsRunSpoolName : kAsRunDatabaseName);
        const TAsRunStore store(folder, fileName);
        if (c.LeftInWal) {
            MakeWalLog(folder);
            ASSERT_EQ(JournalBytes(store.DatabaseFile()), QByteArray("\x02\x02"));
        }
        ASSERT_TRUE(QDir().mkpath(real));
        TCreatedFiles created(real);
        ASSERT_TRUE(created.Watching());

        store.WriteRows(Rows(1, 3));
        store.WriteRows({Row(2, 2)});
        store.RemoveRows({Row(3)});
        const QList<TAsRunRow> rows = store.ReadRows(TAsRunFilter{});
        QHash<QString, std::int64_t> expected = Expect(1, 2);
        expected[Row(2).Uid] = 2;
        ExpectOnce(rows, expected);

        // The -wal of a file left in WAL mode is opened once to take its rows in (plain reads and
        // writes); a -shm file, the one that is mapped, is never made.
        for (const QString& made : created.Names()) {
            EXPECT_FALSE(made.endsWith(QStringLiteral("-shm"))) << made.toStdString();
            EXPECT_TRUE(c.LeftInWal || !made.endsWith(QStringLiteral("-wal"))) << made.toStdString();
        }
        EXPECT_FALSE(QFile::exists(store.DatabaseFile() + QStringLiteral("-shm")));
        EXPECT_EQ(JournalBytes(store.DatabaseFile()), QByteArray("\x01\x01")) << "a rollback journal";
    }
}

TEST(AsRunSpool, NothingIsDroppedWhileTheFolderFailsAndARowWrittenTwiceChangesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString spool = dir.filePath(QStringLiteral("spool"));
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    {
        QFile f(blocked); // a file where the folder should be
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QElapsedTimer clock;
    clock.start();
    TAsRunWriter writer(spool);
    writer.SetFolder(blocked + QStringLiteral("/log"));
    // More rows than a queue in memory used to keep.
    constexpr int kMany = 2500;
    writer.Post(Rows(1, kMany), clock.elapsed());
    ASSERT_TRUE(TickUntil(
        writer, clock, [&] { return writer.Failing() && !writer.Busy(); }, 20000));
    EXPECT_EQ(writer.Pending(), kMany);
    EXPECT_EQ(writer.Unspooled(), 0);
    EXPECT_EQ(SpoolRows(spool).size(), kMany);

    // The log already holds some rows, one of them newer than the spool's and one older: a row
    // written again (a write that came back late, a restart) neither doubles nor steps back.
    const QString log = dir.filePath(QStringLiteral("log"));
    TAsRunStore(log).WriteRows({Row(1, 1), Row(2, 3)});
    writer.Post({Row(1, 2)}, clock.elapsed());
    writer.SetFolder(log);
    ASSERT_TRUE(TickUntil(
        writer, clock, [&] { return writer.Pending() == 0 && !writer.Busy(); }, 30000));
    QHash<QString, std::int64_t> expected = Expect(1, kMany);
    expected[Row(1).Uid] = 2;
    expected[Row(2).Uid] = 3;
    ExpectOnce(LogRows(log), expected);
    EXPECT_FALSE(writer.Failing());
    EXPECT_TRUE(SpoolRows(spool).isEmpty());
}

TEST(AsRunSpool, RowsOfARunBeforeReachTheLogAtTheFirstTick)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString spool = dir.filePath(QStringLiteral("spool"));
    const QString log = dir.filePath(QStringLiteral("log"));
    TAsRunStore(spool, QString::fromLatin1(kAsRunSpoolName)).WriteRows(Rows(1, 4));
    TAsRunWriter writer(spool);
    writer.SetFolder(log);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(TickUntil(
        writer, clock, [&] { return !writer.Busy() && writer.Written() == 4; }, 20000));
    ExpectOnce(LogRows(log), Expect(1, 4));
    EXPECT_TRUE(SpoolRows(spool).isEmpty());
}

TEST(AsRunSpool, AFolderThatStopsAnsweringIsReportedRowsWaitAndArriveOnceWhenItAnswers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TFuseShare share(dir.filePath(QStringLiteral("share")));
    VOPA_REQUIRE_FUSE(share);
    const QString spool = dir.filePath(QStringLiteral("spool"));
    const QString log = share.Path() + QStringLiteral("/log");
    QElapsedTimer clock;
    clock.start();
    TAsRunWriter writer(spool);
    writer.SetFolder(log);
    QStringList reports;
    writer.OnFailure = [&](const QString& text) { reports << text; };

    writer.Post(Rows(1, 3), clock.elapsed());
    ASSERT_TRUE(TickUntil(
        writer, clock, [&] { return writer.Pending() == 0 && !writer.Busy(); }, 20000));

    share.Stop();
    QElapsedTimer sinceStuck;
    sinceStuck.start();
    writer.Post(Rows(4, 6) << Row(1, 2), clock.elapsed());
    ASSERT_TRUE(TickUntil(
        writer, clock, [&] { return writer.Stuck(); }, 15000));
    EXPECT_LE(sinceStuck.elapsed(), 10000) << "a folder that does not answer is said within 10 s";
    std::cout << "a folder that stopped answering was said after " << sinceStuck.elapsed() << " ms\n";
    ASSERT_EQ(reports.size(), 1) << reports.join(QStringLiteral(" // ")).toStdString();
    EXPECT_TRUE(reports[0].contains(log)) << reports[0].toStdString();

    // Rows keep going into the spool while the write hangs.
    writer.Post(Rows(7, 8), clock.elapsed());
    ASSERT_TRUE(TickUntil(
        writer, clock, [&] { return writer.Unspooled() == 0; }, 10000));
    EXPECT_EQ(writer.Pending(), 6);
    EXPECT_EQ(SpoolRows(spool).size(), 6);

    share.Answer();
    ASSERT_TRUE(TickUntil(
        writer, clock, [&] { return writer.Pending() == 0 && !writer.Busy(); }, 30000));
    EXPECT_FALSE(writer.Stuck());
    EXPECT_FALSE(writer.Failing());
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports[1].isEmpty()) << "working again is said";
    QHash<QString, std::int64_t> expected = Expect(1, 8);
    expected[Row(1).Uid] = 2;
    ExpectOnce(LogRows(log), expected);
    EXPECT_TRUE(SpoolRows(spool).isEmpty());
}

TEST(AsRunSpool, AnotherFolderChosenWhileAWriteHangsGetsTheRowsAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TFuseShare share(dir.filePath(QStringLiteral("share")));
    VOPA_REQUIRE_FUSE(share);
    const QString spool = dir.filePath(QStringLiteral("spool"));
    QElapsedTimer clock;
    clock.start();
    TAsRunWriter writer(spool);
    writer.SetStuckAfterMs(kShortStuckMs);
    writer.SetFolder(share.Path() + QStringLiteral("/log"));
    share.Stop();
    writer.Post(Rows(1, 3), clock.elapsed());
    ASSERT_TRUE(TickUntil(
        writer, clock, [&] { return writer.Stuck(); }, 15000));

    const QString local = dir.filePath(QStringLiteral("local"));
    writer.SetFolder(local);
    writer.Post(Rows(4, 4), clock.elapsed());
    ASSERT_TRUE(TickUntil(
        writer, clock, [&] { return writer.Pending() == 0 && !writer.Busy(); }, 20000));
    ExpectOnce(LogRows(local), Expect(1, 4));
    EXPECT_FALSE(writer.Failing());
    share.Answer();
}

// Run by the next test as a program of its own: spools rows for a folder that hangs, says so,
// and waits to be killed.
TEST(AsRunSpool, ChildSpoolsUntilKilled)
{
    const QString spool = qEnvironmentVariable(kChildSpool);
    if (spool.isEmpty())
        GTEST_SKIP() << "only run as the program the kill test starts";
    QElapsedTimer clock;
    clock.start();
    TAsRunWriter writer(spool);
    QString failure;
    writer.OnFailure = [&](const QString& text) { failure = text; };
    writer.SetFolder(qEnvironmentVariable(kChildFolder));
    writer.Post(Rows(1, kChildRows), clock.elapsed());
    ASSERT_TRUE(TickUntil(
        writer, clock, [&] { return writer.Unspooled() == 0 && writer.Pending() == kChildRows; }, 20000));
    ASSERT_TRUE(writer.Busy()) << "the write to the folder hangs: " << failure.toStdString();
    std::printf("SPOOLED\n");
    std::fflush(stdout);
    QTest::qWait(60000);
}

TEST(AsRunSpool, AProgramKilledWhileItsFolderHangsLosesNothingThatWasSpooled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TFuseShare share(dir.filePath(QStringLiteral("share")));
    VOPA_REQUIRE_FUSE(share);
    const QString spool = dir.filePath(QStringLiteral("spool"));
    const QString log = share.Path() + QStringLiteral("/log");
    // The folder exists and answered once, then stops answering.
    TAsRunStore(log).EnsureStore();
    share.Stop();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildSpool), spool);
    env.insert(QString::fromLatin1(kChildFolder), log);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AsRunSpool.ChildSpoolsUntilKilled")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray out;
    const bool spooled = readUntil(child, out, "SPOOLED", 30000);
    child.kill(); // SIGKILL while its write hangs: no close, no last write
    if (!child.waitForFinished(10000)) {
        // A thread of it may wait in the file system until the server answers.
        share.Answer();
        child.waitForFinished(10000);
    }
    ASSERT_TRUE(spooled) << out.constData();
    share.Answer();

    // The next start hands the spool to the folder.
    TAsRunWriter writer(spool);
    writer.SetFolder(log);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(TickUntil(
        writer, clock, [&] { return !writer.Busy() && writer.Written() == kChildRows; }, 30000));
    ExpectOnce(LogRows(log), Expect(1, kChildRows));
    EXPECT_TRUE(SpoolRows(spool).isEmpty());
}

TEST(NowPlayingStuck, ASendThatHangsOrThrowsNeverStopsTheTargetAndTheNewestTitleLands)
{
    struct TCase
    {
        const char* Name;
        bool Throw;       // the first send throws instead of hanging
        bool ChangePlace; // while the send hangs, another place is set up
    };
    const TCase cases[] = {{"hangs, then answers", false, false},
                           {"hangs, another place chosen", false, true},
                           {"throws", true, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto first = std::make_shared<std::atomic<bool>>(true);
        auto landed = std::make_shared<QList<QString>>();
        auto mutex = std::make_shared<std::mutex>();
        TNowPlayingTarget target(QStringLiteral("file"));
        target.SetStuckAfterMs(kShortStuckMs);
        target.SetSend([release, first, landed, mutex, c](const TNowPlaying& info) {
            if (first->exchange(false)) {
                if (c.Throw)
                    throw std::runtime_error("disk on fire");
                while (!release->load())
                    QThread::msleep(10);
            }
            std::lock_guard<std::mutex> lock(*mutex);
            *landed << info.Title;
            return TNowPlayingSent{};
        });
        QStringList reports;
        target.OnFailure = [&](const QString&, const QString& e) { reports << e; };
        QElapsedTimer clock;
        clock.start();
        target.Post(TNowPlaying{QStringLiteral("A"), QStringLiteral("1"), {}, false}, clock.elapsed());
        if (!c.Throw) {
            ASSERT_TRUE(TickUntil(
                target, clock, [&] { return target.Stuck(); }, 15000));
            EXPECT_LE(clock.elapsed(), 10000);
            ASSERT_EQ(reports.size(), 1) << reports.join(QStringLiteral(" // ")).toStdString();
        }
        for (int i = 2; i <= 4; ++i)
            target.Post(TNowPlaying{QStringLiteral("A"), QString::number(i), {}, false}, clock.elapsed());
        if (c.ChangePlace)
            target.SetSend([landed, mutex](const TNowPlaying& info) {
                std::lock_guard<std::mutex> lock(*mutex);
                *landed << QStringLiteral("new:") + info.Title;
                return TNowPlayingSent{};
            });
        if (c.ChangePlace)
            target.Post(TNowPlaying{QStringLiteral("A"), QStringLiteral("4"), {}, false}, clock.elapsed());
        else
            release->store(true);
        const QString newest = c.ChangePlace ? QStringLiteral("new:4") : QStringLiteral("4");
        ASSERT_TRUE(TickUntil(
            target, clock,
            [&] {
                std::lock_guard<std::mutex> lock(*mutex);
                return !target.Busy() && !landed->isEmpty() && landed->last() == newest;
            },
            30000));
        release->store(true); // an abandoned send comes back and is dropped
        EXPECT_FALSE(target.Stuck());
    }
}

TEST(NowPlayingStuck, TheFileOnAFolderThatStopsAnsweringGetsTheNewestTitleWhenItAnswers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TFuseShare share(dir.filePath(QStringLiteral("share")));
    VOPA_REQUIRE_FUSE(share);
    const QString file = share.Path() + QStringLiteral("/nowplaying.txt");
    TNowPlayingTarget target(QStringLiteral("file"));
    target.SetStuckAfterMs(kShortStuckMs);
    target.SetSend([file](const TNowPlaying& info) { return WriteNowPlayingFile(file, info.Title); });
    QStringList reports;
    target.OnFailure = [&](const QString&, const QString& e) { reports << e; };
    QElapsedTimer clock;
    clock.start();
    target.Post(TNowPlaying{QStringLiteral("A"), QStringLiteral("first"), {}, false}, clock.elapsed());
    ASSERT_TRUE(TickUntil(
        target, clock, [&] { return !target.Busy() && target.Sent() == 1; }, 20000));

    share.Stop();
    for (const char* title : {"second", "third", "newest"}) {
        target.Post(TNowPlaying{QStringLiteral("A"), QString::fromLatin1(title), {}, false}, clock.elapsed());
        QTest::qWait(100);
    }
    ASSERT_TRUE(TickUntil(
        target, clock, [&] { return target.Stuck(); }, 15000));
    ASSERT_EQ(reports.size(), 1) << reports.join(QStringLiteral(" // ")).toStdString();
    share.Answer();
    ASSERT_TRUE(TickUntil(
        target, clock, [&] { return !target.Busy() && !target.Failing(); }, 30000));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("newest"));
    EXPECT_LE(target.Sent(), 3u) << "only the newest title waits";
}
