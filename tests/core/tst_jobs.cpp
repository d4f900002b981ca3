// The job runner: work runs off the main thread with its inputs copied, its result comes back to
// the main thread, a result that a newer request replaced is dropped (and what it owns freed), a
// lane that is gone drops its results, and a job that never returns holds up neither the main
// thread nor the other jobs.

#include "core/uJobs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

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
