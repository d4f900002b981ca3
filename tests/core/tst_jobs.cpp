// The job runner: work runs off the main thread with its inputs copied, its result comes back to
// the main thread, a result that a newer request replaced is dropped (and what it owns freed), a
// lane that is gone drops its results, and a job that never returns holds up neither the main
// thread nor the other jobs.

#include "LanguageGuard.h"
#include "TestSupport.h"
#include "core/uJobs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vopa;

namespace {

// A gate the test opens; jobs wait at it.
struct TGate
{
    std::mutex Mutex;
    std::condition_variable Cv;
    bool Open = false;
    void Release()
    {
        {
            std::lock_guard lock(Mutex);
            Open = true;
        }
        Cv.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(Mutex);
        Cv.wait(lock, [&] { return Open; });
    }
};

// Counts how many of its kind are alive: a result that is dropped must be destroyed.
struct TCounted
{
    static inline std::atomic<int> Alive{0};
    int Value = 0;
    explicit TCounted(int v) : Value(v) { ++Alive; }
    TCounted(const TCounted& o) : Value(o.Value) { ++Alive; }
    TCounted(TCounted&& o) noexcept : Value(o.Value) { ++Alive; }
    ~TCounted() { --Alive; }
};

} // namespace

TEST(Jobs, TheWorkRunsOffTheMainThreadAndTheResultComesBackOnIt)
{
    TJobLane lane;
    QThread* const mainThread = QThread::currentThread();
    QThread* workThread = nullptr;
    QThread* doneThread = nullptr;
    int result = 0;
    const QString input = QStringLiteral("copied");
    lane.Start(
        [input, &workThread](const TJobCancel&) {
            workThread = QThread::currentThread();
            return int(input.size());
        },
        [&](int& value) {
            doneThread = QThread::currentThread();
            result = value;
        });
    EXPECT_TRUE(lane.Busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return result != 0; }, 5000));
    EXPECT_EQ(result, 6);
    EXPECT_NE(workThread, mainThread);
    EXPECT_EQ(doneThread, mainThread);
    EXPECT_FALSE(lane.Busy());
}

TEST(Jobs, ANewerRequestCancelsTheOlderAndItsResultIsDroppedAndFreed)
{
    const int aliveBefore = TCounted::Alive.load();
    const std::uint64_t droppedBefore = JobsDropped();
    auto gate = std::make_shared<TGate>();
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    TJobLane lane;
    std::vector<int> delivered;
    lane.Start(
        [gate, sawCancel](const TJobCancel& cancel) {
            gate->Wait();
            sawCancel->store(cancel.Cancelled());
            return TCounted(1);
        },
        [&](TCounted& r) { delivered.push_back(r.Value); });
    lane.Start([](const TJobCancel&) { return TCounted(2); },
               [&](TCounted& r) { delivered.push_back(r.Value); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.empty(); }, 5000));
    gate->Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return JobsDropped() > droppedBefore; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(delivered, std::vector<int>{2});
    EXPECT_TRUE(sawCancel->load()) << "the older job was not told to stop";
    EXPECT_EQ(TCounted::Alive.load(), aliveBefore) << "a dropped result was not freed";
}

TEST(Jobs, AResultAlreadyQueuedWhenTheLaneIsCancelledOrGoneIsDropped)
{
    const int aliveBefore = TCounted::Alive.load();
    int delivered = 0;
    {
        TJobLane lane;
        lane.Start([](const TJobCancel&) { return TCounted(1); }, [&](TCounted&) { ++delivered; });
        // The result is queued to the main thread before the lane goes.
        QThread::msleep(200);
    }
    {
        TJobLane lane;
        lane.Start([](const TJobCancel&) { return TCounted(2); }, [&](TCounted&) { ++delivered; });
        QThread::msleep(200);
        lane.Cancel();
        EXPECT_FALSE(lane.Busy());
    }
    QTest::qWait(100);
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(TCounted::Alive.load(), aliveBefore);
}

TEST(Jobs, AJobThatNeverReturnsHoldsUpNeitherTheMainThreadNorOtherJobs)
{
    auto gate = std::make_shared<TGate>();
    {
        // More stuck jobs than the machine has cores: the others still run.
        std::vector<std::unique_ptr<TJobLane>> stuck;
        for (int i = 0; i < 4; ++i) {
            stuck.push_back(std::make_unique<TJobLane>());
            stuck.back()->Start(
                [gate](const TJobCancel&) {
                    gate->Wait();
                    return 0;
                },
                [](int&) {});
        }
        TJobLane lane;
        int result = 0;
        lane.Start([](const TJobCancel&) { return 42; }, [&](int& v) { result = v; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result == 42; }, 5000));
        // The lanes of the stuck jobs go without waiting for them.
        QElapsedTimer clock;
        clock.start();
        stuck.clear();
        EXPECT_LT(clock.elapsed(), 1000);
    }
    gate->Release(); // the abandoned workers come back and drop their results
}

TEST(Jobs, AnExceptionInTheWorkDropsTheResultWithoutTakingTheProgramDown)
{
    const std::uint64_t droppedBefore = JobsDropped();
    TJobLane lane;
    bool delivered = false;
    lane.Start([](const TJobCancel&) -> int { throw std::runtime_error("disk gone"); },
               [&](int&) { delivered = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return JobsDropped() > droppedBefore; }, 5000));
    EXPECT_FALSE(delivered);
}

namespace {

// Named pipes with no writer: open() of one blocks for good, as on a dead hard-mounted share.
// Unblock() opens each for writing a moment (which wakes every reader waiting in open()) and
// removes it, so no thread stays stuck past the test.
class TDeadFiles
{
public:
    explicit TDeadFiles(int ACount, const QString& ASuffix = QStringLiteral(".mp3"))
    {
        for (int i = 0; i < ACount; ++i) {
            const QString path =
                FDir.filePath(QStringLiteral("dead%1%2").arg(i, 3, 10, QLatin1Char('0')).arg(ASuffix));
            if (::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
                FPaths << path;
        }
    }
    ~TDeadFiles() { Unblock(); }
    TDeadFiles(const TDeadFiles&) = delete;
    TDeadFiles& operator=(const TDeadFiles&) = delete;
    const QStringList& Paths() const { return FPaths; }
    QString Folder() const { return FDir.path(); }
    void Unblock()
    {
        for (int round = 0; round < 2; ++round) {
            for (const QString& path : FPaths) {
                const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
            QThread::msleep(20);
        }
        for (const QString& path : FPaths)
            QFile::remove(path);
        FPaths.clear();
    }

private:
    QTemporaryDir FDir;
    QStringList FPaths;
};

// Opens a file and reads it to the end, as a load does (blocks on a named pipe with no writer).
qint64 OpenAndRead(const QString& APath)
{
    const int fd = ::open(QFile::encodeName(APath).constData(), O_RDONLY);
    if (fd < 0)
        return -1;
    char buffer[4096];
    qint64 total = 0;
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        total += n;
    ::close(fd);
    return total;
}

// Shortens the limits of the kinds a test uses, and puts them back; collects the reports.
class TShortLimits
{
public:
    explicit TShortLimits(std::chrono::milliseconds ALimit)
    {
        for (TJobKind kind : {TJobKind::FileOpen, TJobKind::Listing, TJobKind::Network, TJobKind::Write}) {
            FSaved.emplace_back(kind, JobLimit(kind));
            SetJobLimit(kind, ALimit);
        }
        SetJobReporter([this](const QString& text) { Reports << text; });
    }
    ~TShortLimits()
    {
        SetJobReporter({});
        for (const auto& [kind, limit] : FSaved)
            SetJobLimit(kind, limit);
    }
    TShortLimits(const TShortLimits&) = delete;
    TShortLimits& operator=(const TShortLimits&) = delete;
    QStringList Reports;

private:
    std::vector<std::pair<TJobKind, std::chrono::milliseconds>> FSaved;
};

struct THungRow
{
    const char* Name;
    int DeckLoads;     // lanes whose open never returns, as a player's load
    int Listings;      // folder listings that open a file that never answers
    bool ReplaceLoads; // the loads replace one another in one player's lane (cancelled while stuck)
};

class HungJobs : public ::testing::TestWithParam<THungRow>
{
};

} // namespace

// Jobs stuck in open() on a dead file are reported once, naming the file, and abandoned: after
// 64 of them a local load still comes back promptly and a write still runs.
TEST_P(HungJobs, StuckOpensAreReportedAndAbandonedAndLocalWorkGoesOn)
{
    const THungRow& row = GetParam();
    const test::LanguageGuard dutch(0);
    TShortLimits limits(std::chrono::milliseconds(200));
    TDeadFiles dead(row.DeckLoads + row.Listings);
    ASSERT_EQ(dead.Paths().size(), row.DeckLoads + row.Listings);
    const int abandonedBefore = JobsAbandoned();

    std::vector<std::unique_ptr<TJobLane>> lanes;
    auto player = std::make_unique<TJobLane>();
    int started = 0;
    for (int i = 0; i < row.DeckLoads; ++i) {
        const QString path = dead.Paths()[i];
        TJobLane* lane = player.get();
        if (!row.ReplaceLoads) {
            lanes.push_back(std::make_unique<TJobLane>());
            lane = lanes.back().get();
        }
        lane->Describe(TJobKind::FileOpen, QStringLiteral("Speler 2: ") + path);
        lane->Start([path](const TJobCancel&) { return OpenAndRead(path); }, [](qint64&) {});
        ++started;
        if (row.ReplaceLoads)
            QTest::qWait(30); // the presenter picks the next file; the last one is still stuck
    }
    for (int i = 0; i < row.Listings; ++i) {
        const QString path = dead.Paths()[row.DeckLoads + i];
        lanes.push_back(std::make_unique<TJobLane>());
        lanes.back()->Describe(TJobKind::Listing, dead.Folder());
        lanes.back()->Start(
            [path](const TJobCancel& cancel) {
                cancel.Doing(path);
                return OpenAndRead(path);
            },
            [](qint64&) {});
        ++started;
    }
    // Every open that really began got stuck; each is abandoned (the replaced ones that never
    // began are dropped instead).
    const int expectStuck = row.ReplaceLoads ? row.Listings + 1 : started;
    EXPECT_TRUE(QTest::qWaitFor([&] { return JobsAbandoned() - abandonedBefore >= expectStuck; }, 20000))
        << "abandoned " << JobsAbandoned() - abandonedBefore << " of " << expectStuck;

    // A local load: back within a load's usual time although the dead ones never returned.
    QTemporaryDir local;
    const QString file = local.filePath(QStringLiteral("local.mp3"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100000, 'x'));
    }
    QElapsedTimer clock;
    clock.start();
    TJobLane load;
    load.Describe(TJobKind::FileOpen, QStringLiteral("Speler 1: ") + file);
    qint64 read = -1;
    load.Start([file](const TJobCancel&) { return OpenAndRead(file); }, [&](qint64& n) { read = n; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return read >= 0; }, 5000)) << "the local load never came back";
    EXPECT_EQ(read, 100000);
    const qint64 loadMs = clock.elapsed();
    EXPECT_LT(loadMs, 3000) << "the local load waited behind the dead ones";
    // A write of the as-run kind still runs.
    TJobLane write;
    write.Describe(TJobKind::Write, local.filePath(QStringLiteral("asrun.csv")));
    bool written = false;
    write.Start(
        [path = local.filePath(QStringLiteral("asrun.csv"))](const TJobCancel&) {
            QFile f(path);
            return f.open(QIODevice::Append) && f.write("row\n") == 4;
        },
        [&](bool& ok) { written = ok; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return written; }, 5000)) << "the write never ran";

    // The status bar named what did not answer, once a job.
    EXPECT_TRUE(QTest::qWaitFor([&] { return limits.Reports.size() >= expectStuck; }, 5000));
    const QString firstLoad = JobNotAnsweringText(QStringLiteral("Speler 2: ") + dead.Paths()[0]);
    if (row.DeckLoads > 0) {
        EXPECT_TRUE(limits.Reports.contains(firstLoad)) << limits.Reports.join(u'\n').toStdString();
        EXPECT_TRUE(firstLoad.endsWith(QStringLiteral(" antwoordt niet")));
        // The load the player still waits for is named as well.
        const QString lastLoad =
            JobNotAnsweringText(QStringLiteral("Speler 2: ") + dead.Paths()[row.DeckLoads - 1]);
        EXPECT_TRUE(QTest::qWaitFor([&] { return limits.Reports.contains(lastLoad); }, 5000))
            << limits.Reports.join(u'\n').toStdString();
    }
    if (row.Listings > 0) {
        const QString listing = JobNotAnsweringText(dead.Paths()[row.DeckLoads]);
        EXPECT_TRUE(limits.Reports.contains(listing)) << limits.Reports.join(u'\n').toStdString();
    }
    EXPECT_EQ(limits.Reports.removeDuplicates(), 0) << "a job was reported more than once";
    EXPECT_LE(limits.Reports.size(), started);
    std::printf("[ %s ] %d stuck, %d abandoned, local load back in %lld ms\n", row.Name, expectStuck,
                JobsAbandoned() - abandonedBefore, static_cast<long long>(loadMs));

    lanes.clear();
    player.reset();
    dead.Unblock();
    // The abandoned workers come back and end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return JobsAbandoned() <= abandonedBefore; }, 10000))
        << JobsAbandoned() - abandonedBefore << " abandoned workers did not end";
}

INSTANTIATE_TEST_SUITE_P(Jobs, HungJobs,
                         ::testing::Values(THungRow{"SixtyFourAcrossLoadsAndListings", 32, 32, false},
                                           THungRow{"OnePlayerReplacingStuckLoads", 32, 0, true},
                                           THungRow{"ListingsOnly", 0, 16, false}),
                         [](const ::testing::TestParamInfo<THungRow>& info) {
                             return std::string(info.param.Name);
                         });

// Past the bound on abandoned workers the program says so (once) instead of queueing silently,
// and the pool takes no more stuck workers; once they come back, jobs run again.
TEST(Jobs, PastTheBoundOnAbandonedWorkersTheProgramSaysSo)
{
    const test::LanguageGuard english(2);
    TShortLimits limits(std::chrono::milliseconds(200));
    const int savedMax = MaxAbandonedJobs();
    const int before = JobsAbandoned();
    SetMaxAbandonedJobs(before + 3);
    TDeadFiles dead(12);
    std::vector<std::unique_ptr<TJobLane>> lanes;
    for (const QString& path : dead.Paths()) {
        lanes.push_back(std::make_unique<TJobLane>());
        lanes.back()->Describe(TJobKind::Listing, path);
        lanes.back()->Start([path](const TJobCancel&) { return OpenAndRead(path); }, [](qint64&) {});
    }
    const QString tooMany = TooManyJobsNotAnsweringText(before + 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return limits.Reports.contains(tooMany); }, 10000))
        << limits.Reports.join(u'\n').toStdString();
    QTest::qWait(400);
    EXPECT_EQ(JobsAbandoned(), before + 3) << "abandoned past the bound";
    EXPECT_EQ(limits.Reports.count(tooMany), 1) << "said more than once";
    EXPECT_TRUE(tooMany.startsWith(QString::number(before + 3) + QStringLiteral(" tasks do not answer")));
    // Room again: the overdue ones still held are given up now, without being cancelled.
    SetMaxAbandonedJobs(savedMax);
    EXPECT_TRUE(QTest::qWaitFor([&] { return JobsAbandoned() >= before + 8; }, 5000))
        << "an overdue job past the bound was never given up: " << JobsAbandoned() - before;
    lanes.clear();
    dead.Unblock();
    EXPECT_TRUE(QTest::qWaitFor([&] { return JobsAbandoned() <= before; }, 10000));
    TJobLane lane(TJobKind::Listing);
    int value = 0;
    lane.Start([](const TJobCancel&) { return 3; }, [&](int& v) { value = v; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return value == 3; }, 5000)) << "the pool did not recover";
}

struct TThrowRow
{
    const char* Name;
    bool WithHandler;
};

class ThrowingJob : public ::testing::TestWithParam<TThrowRow>
{
};

// A job that throws ends its lane: the lane is free again and the failure is told.
TEST_P(ThrowingJob, EndsItsLaneWithTheError)
{
    const test::LanguageGuard english(2);
    TShortLimits limits(std::chrono::milliseconds(5000));
    TJobLane lane;
    lane.Describe(TJobKind::Write, QStringLiteral("As-run"));
    QString failure;
    if (GetParam().WithHandler)
        lane.OnFailed([&](const QString& message) { failure = message; });
    bool delivered = false;
    lane.Start([](const TJobCancel&) -> int { throw std::runtime_error("disk gone"); },
               [&](int&) { delivered = true; });
    EXPECT_TRUE(lane.Busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lane.Busy(); }, 5000)) << "the lane stayed busy";
    EXPECT_FALSE(delivered);
    if (GetParam().WithHandler) {
        EXPECT_EQ(failure, QStringLiteral("disk gone"));
        EXPECT_TRUE(limits.Reports.isEmpty());
    } else {
        EXPECT_EQ(limits.Reports, QStringList{QStringLiteral("As-run failed: disk gone")});
    }
    // The lane runs the next job as always.
    int next = 0;
    lane.Start([](const TJobCancel&) { return 7; }, [&](int& v) { next = v; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return next == 7; }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Jobs, ThrowingJob,
                         ::testing::Values(TThrowRow{"WithAFailureHandler", true},
                                           TThrowRow{"ToTheStatusBar", false}),
                         [](const ::testing::TestParamInfo<TThrowRow>& info) {
                             return std::string(info.param.Name);
                         });

// Run-and-wait gives up at its deadline, the on-cancel callback runs on a worker, and the waiter
// is free at once.
TEST(Jobs, RunAndWaitGivesUpAtItsDeadlineAndTheCancelCallbackRuns)
{
    TShortLimits limits(std::chrono::milliseconds(5000));
    auto gate = std::make_shared<TGate>();
    auto callbackThread = std::make_shared<std::atomic<QThread*>>(nullptr);
    std::optional<int> value = 1;
    QElapsedTimer clock;
    std::thread caller([&] {
        clock.start();
        value =
            RunAndWait<int>(TJobKind::Network, QStringLiteral("server.example"),
                            std::chrono::milliseconds(300), [gate, callbackThread](const TJobCancel& cancel) {
                                const TOnCancel onCancel = cancel.OnCancel([gate, callbackThread] {
                                    callbackThread->store(QThread::currentThread());
                                    gate->Release(); // what PQcancel does for a query
                                });
                                gate->Wait();
                                return 5;
                            });
    });
    caller.join();
    EXPECT_FALSE(value.has_value());
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return callbackThread->load() != nullptr; }, 5000))
        << "the cancel callback never ran";
    EXPECT_NE(callbackThread->load(), QThread::currentThread());
    // A job that answers in time gives its value.
    std::optional<int> quick;
    std::thread other([&] {
        quick = RunAndWait<int>(TJobKind::Network, QString(), std::chrono::milliseconds(5000),
                                [](const TJobCancel&) { return 9; });
    });
    other.join();
    EXPECT_EQ(quick, 9);
}

// A device's serial worker runs its tasks one by one in order; Stop drops the rest.
TEST(Jobs, ASerialWorkerRunsItsTasksInOrderOneAtATime)
{
    auto order = std::make_shared<std::vector<int>>();
    auto mutex = std::make_shared<std::mutex>();
    auto running = std::make_shared<std::atomic<int>>(0);
    auto overlap = std::make_shared<std::atomic<bool>>(false);
    TSerialWorker device(TJobKind::Network, QStringLiteral("device"));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(device.Post([=](const TJobCancel&) {
            if (running->fetch_add(1) > 0)
                overlap->store(true);
            QThread::usleep(500);
            {
                std::lock_guard lock(*mutex);
                order->push_back(i);
            }
            running->fetch_sub(1);
        }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.Idle(); }, 5000));
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[std::size_t(i)] = i;
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*order, expected);
    EXPECT_FALSE(overlap->load());
    device.Stop();
    EXPECT_FALSE(device.Post([](const TJobCancel&) {}));
}

// Jobs that live as long as a link or a device (resident) take no place in their pool: more of
// them than any pool has places, and a job of the same pool still runs at once. Each stops on its
// cancel and is waited for; a silent one is never reported.
TEST(Jobs, ResidentJobsTakeNoPlaceOfTheirPoolAndEndOnTheirCancel)
{
    TShortLimits limits(std::chrono::milliseconds(300));
    for (TJobKind kind : {TJobKind::Network, TJobKind::Write}) {
        SCOPED_TRACE(int(kind));
        constexpr int kResident = 10; // more than any pool's places
        std::vector<std::unique_ptr<TResidentJob>> residents;
        auto running = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < kResident; ++i) {
            residents.push_back(std::make_unique<TResidentJob>());
            residents.back()->Start(kind, QStringLiteral("device %1").arg(i),
                                    [running](const TJobCancel& cancel) {
                                        running->fetch_add(1);
                                        // Silent past the limit, as a reader blocked on its device is.
                                        while (!cancel.Cancelled())
                                            QThread::msleep(400);
                                        running->fetch_sub(1);
                                    });
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return running->load() == kResident; }, 10000)) << running->load();
        std::optional<int> value;
        std::thread caller([&] {
            value = RunAndWait<int>(kind, QString(), std::chrono::milliseconds(3000),
                                    [](const TJobCancel&) { return 7; });
        });
        caller.join();
        EXPECT_EQ(value, 7) << "a resident job took the place of an ordinary one";
        QTest::qWait(500);
        EXPECT_TRUE(limits.Reports.isEmpty()) << limits.Reports.join(QStringLiteral(" // ")).toStdString();
        QElapsedTimer clock;
        clock.start();
        for (auto& r : residents)
            r->Cancel();
        residents.clear(); // each waits for its job
        EXPECT_EQ(running->load(), 0);
        EXPECT_LT(clock.elapsed(), 5000);
    }
}

// A resident job queued behind a pool full of ordinary jobs is not waited for: its owner goes on
// at once, and the job never runs.
TEST(Jobs, AResidentJobThatNeverBeganIsDroppedNotWaitedFor)
{
    TShortLimits limits(std::chrono::milliseconds(20000));
    auto gate = std::make_shared<TGate>();
    std::vector<TJobHandle> blockers;
    auto blocked = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 8; ++i) // more than the write pool's places
        blockers.push_back(RunJob(TJobKind::Write, QString(), [gate, blocked](const TJobCancel&) {
            blocked->fetch_add(1);
            gate->Wait();
        }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return blocked->load() >= 3; }, 5000));
    QTest::qWait(100);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    QElapsedTimer clock;
    clock.start();
    {
        TResidentJob resident;
        resident.Start(TJobKind::Write, QString(), [ran](const TJobCancel&) { ran->store(true); });
    } // cancelled and "waited for" here
    EXPECT_LT(clock.elapsed(), 1000);
    gate->Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return blocked->load() == 8; }, 10000));
    QTest::qWait(200);
    EXPECT_FALSE(ran->load());
}

// Posting to the main thread runs only what is still current there.
TEST(Jobs, PostToMainIfCurrentRunsOnlyTheNewest)
{
    int generation = 1;
    QStringList ran;
    std::thread worker([&] {
        PostToMainIfCurrent([&generation] { return generation == 1; },
                            [&ran] { ran << QStringLiteral("old"); });
        PostToMainIfCurrent([&generation] { return generation == 2; },
                            [&ran] { ran << QStringLiteral("new"); });
    });
    worker.join();
    generation = 2; // a newer request, before the posts arrive
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ran.isEmpty(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(ran, QStringList{QStringLiteral("new")});
}

// The question "still current?" is asked once, on the main thread when the call arrives (so a
// caller may note the arrival there too), and a result that is no longer current counts as dropped.
TEST(Jobs, PostToMainIfCurrentAsksOnceOnArrivalAndCountsTheStaleAsDropped)
{
    const std::uint64_t droppedBefore = JobsDropped();
    int generation = 1;
    int asked = 0;
    int ran = 0;
    bool posted[2] = {false, false};
    std::thread worker([&] {
        for (int i = 0; i < 2; ++i) {
            posted[i] = PostToMainIfCurrent(
                [&generation, &asked, i] {
                    ++asked;
                    return generation == i + 1;
                },
                [&ran] { ++ran; });
        }
    });
    worker.join();
    EXPECT_TRUE(posted[0]);
    EXPECT_TRUE(posted[1]);
    EXPECT_EQ(asked, 0); // not asked before it arrives
    generation = 2;
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked == 2; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(ran, 1);
    EXPECT_GE(JobsDropped(), droppedBefore + 1);
}

// The child of the exit test: starts jobs stuck on a dead file, a job that comes back while the
// program ends, and ordinary work, then returns (and the program exits).
TEST(JobsChild, HungJobsAtExit)
{
    const QString dead = qEnvironmentVariable("VOPA_JOBS_CHILD_FIFO");
    if (dead.isEmpty())
        GTEST_SKIP() << "run by Jobs.ExitWithHungJobsIsClean";
    static std::vector<std::unique_ptr<TJobLane>> lanes; // never destroyed before exit, like a window's
    for (TJobKind kind : {TJobKind::FileOpen, TJobKind::Listing, TJobKind::Write, TJobKind::Query}) {
        lanes.push_back(std::make_unique<TJobLane>(kind));
        lanes.back()->Start(
            [dead](const TJobCancel&) {
                return std::make_unique<QByteArray>(std::max<qint64>(OpenAndRead(dead), 0), 'x');
            },
            [](std::unique_ptr<QByteArray>&) {});
    }
    RunJob(TJobKind::Analysis, dead, [dead](const TJobCancel&) { OpenAndRead(dead); });
    // Back after the exit wait has given up on it: its value must never reach the application.
    lanes.push_back(std::make_unique<TJobLane>());
    lanes.back()->Start(
        [](const TJobCancel&) {
            QThread::msleep(450);
            return std::make_unique<QByteArray>(1000, 'y');
        },
        [](std::unique_ptr<QByteArray>&) {});
    int done = 0;
    TJobLane quick;
    quick.Start([](const TJobCancel&) { return 1; }, [&](int& v) { done = v; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done == 1; }, 5000));
    ReleaseOnWorker(std::vector<int>(1000, 1));
}

// A program that ends with jobs stuck in the kernel ends cleanly (no crash, no sanitizer report)
// and promptly, every time.
TEST(Jobs, ExitWithHungJobsIsClean)
{
    TDeadFiles dead(1);
    ASSERT_EQ(dead.Paths().size(), 1);
    constexpr int kRuns = 20;
    constexpr int kAtOnce = 4;
    QElapsedTimer clock;
    clock.start();
    qint64 longest = 0;
    for (int first = 0; first < kRuns; first += kAtOnce) {
        std::vector<std::unique_ptr<QProcess>> children;
        for (int i = first; i < std::min(kRuns, first + kAtOnce); ++i) {
            auto child = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VOPA_JOBS_CHILD_FIFO"), dead.Paths()[0]);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            child->setProcessEnvironment(env);
            child->start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--gtest_filter=JobsChild.HungJobsAtExit")});
            children.push_back(std::move(child));
        }
        for (auto& child : children) {
            QElapsedTimer one;
            one.start();
            ASSERT_TRUE(child->waitForFinished(60000)) << "a program with hung jobs did not end";
            longest = std::max(longest, one.elapsed());
            const QString err = QString::fromLocal8Bit(child->readAllStandardError());
            const QString out = QString::fromLocal8Bit(child->readAllStandardOutput());
            EXPECT_EQ(child->exitStatus(), QProcess::NormalExit) << err.toStdString();
            EXPECT_EQ(child->exitCode(), 0) << out.toStdString() << err.toStdString();
            EXPECT_FALSE(err.contains(QStringLiteral("Sanitizer"))) << err.toStdString();
            EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
        }
    }
    std::printf("[ ExitWithHungJobs ] %d runs in %lld ms\n", kRuns, static_cast<long long>(clock.elapsed()));
}
