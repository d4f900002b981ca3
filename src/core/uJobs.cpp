#include "uJobs.h"

#include "uLanguage.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vopa {

namespace detail {

// One job as the runner and its work function see it. The flag and the times are atomics the
// work reads and writes without a lock; the rest is guarded by the runner's mutex (Running,
// Reported, Abandoned) or by CallbackMutex (the cancel callbacks).
struct TJobControl
{
    std::atomic<bool> Flag{false};
    std::atomic<std::int64_t> AliveMs{0};
    std::atomic<std::int64_t> CancelledMs{-1};
    TJobKind Kind = TJobKind::General;
    std::mutex WhatMutex;
    QString What;
    bool Running = false;
    bool Reported = false;
    bool Abandoned = false;
    bool Resident = false; // lives as long as its device or connection, outside every pool
    std::mutex CallbackMutex;
    std::map<std::uint64_t, std::function<void()>> Callbacks;
    std::uint64_t NextCallback = 1;
    bool CallbacksFired = false;
};

} // namespace detail

namespace {

using detail::TJobControl;

std::atomic<std::uint64_t> gDropped{0};
std::atomic<std::uint64_t> gStarted{0};
std::atomic<int> gAbandoned{0};
std::atomic<std::uint64_t> gAbandonedTotal{0};
std::atomic<int> gMaxAbandoned{kMaxAbandonedJobs};
std::atomic<bool> gClosing{false};
std::atomic<bool> gClosed{false};
// Set on the runner's own workers: only they keep a late value for good (another thread, such as
// a link reader that its owner joins, must return).
thread_local bool tRunnerWorker = false;

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Pools: a stuck load never takes the place of a query, a write, a lookup or an analysis.
enum TPoolId
{
    plMedia,
    plDatabase,
    plWrite,
    plNetwork,
    plAnalysis,
    plCount
};

TPoolId PoolOf(TJobKind AKind)
{
    switch (AKind) {
    case TJobKind::Query:
        return plDatabase;
    case TJobKind::Write:
        return plWrite;
    case TJobKind::Network:
        return plNetwork;
    case TJobKind::Analysis:
        return plAnalysis;
    case TJobKind::General:
    case TJobKind::FileOpen:
    case TJobKind::Listing:
        break;
    }
    return plMedia;
}

// Workers that answer, per pool: enough for the players, the folder view and the lists at once
// (media), a few connections, writes and lookups; two analyses so the machine keeps its cores.
constexpr std::array<int, plCount> kPoolSize = {8, 4, 3, 4, 2};

// Limits without a sign of life: an open or a write on a healthy disk takes milliseconds, a
// listing of a large folder a few seconds; a query may run up to the servers' own read time-out.
constexpr std::array<std::int64_t, kJobKinds> kDefaultLimitMs = {30000, 8000,  10000, 75000,
                                                                 10000, 20000, 60000};

// A cancelled job silent this long is taken out of its pool (it is not waited for any more).
constexpr std::int64_t kCancelGraceMs = 1000;
// At exit: the longest wait for jobs still working, and how long a job must have been silent to
// count as stuck in the kernel (not waited for).
constexpr std::int64_t kCloseWaitMs = 2000;
constexpr std::int64_t kCloseQuietMs = 300;
// Workers idle this long end.
constexpr auto kIdleExpiry = std::chrono::seconds(10);
constexpr auto kWatchPeriod = std::chrono::milliseconds(100);

struct TTask
{
    std::shared_ptr<TJobControl> Control;
    std::function<void()> Run;
    // Queued behind a full pool: if it is replaced before a place frees up, it never runs (a
    // job that had a place at once runs, and sees its cancel flag).
    bool Waited = false;
};

struct TPool
{
    std::deque<TTask> Queue;
    int Threads = 0; // workers that count: idle or running a job that is not abandoned
    int Idle = 0;
    std::condition_variable Wake;
};

// Never destroyed: workers stuck in the kernel may come back during static destruction and must
// still find it.
struct TRunner
{
    std::mutex Mutex;
    std::array<TPool, plCount> Pools;
    std::vector<std::shared_ptr<TJobControl>> Running;
    std::array<std::atomic<std::int64_t>, kJobKinds> LimitMs{};
    bool WatchStarted = false;
    bool OverflowReported = false;
    std::condition_variable Changed;
};

TRunner& Runner()
{
    static TRunner* runner = [] {
        auto* r = new TRunner;
        for (int i = 0; i < kJobKinds; ++i)
            r->LimitMs[std::size_t(i)].store(kDefaultLimitMs[std::size_t(i)]);
        // When the application object goes (no result may reach it any more), and at process
        // end for a program without one.
        qAddPostRoutine([] { CloseJobs(); });
        std::atexit([] { CloseJobs(); });
        return r;
    }();
    return *runner;
}

// The reporter; main thread only.
std::function<void(const QString&)>& Reporter()
{
    static auto* reporter = new std::function<void(const QString&)>;
    return *reporter;
}

void ReportOnMain(const QString& AText)
{
    PostToMain([AText] {
        if (Reporter())
            Reporter()(AText);
    });
}

[[noreturn]] void SleepForGood()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

void SetIdlePriority()
{
#ifdef __linux__
    sched_param param{};
    (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
    constexpr int kWhoProcess = 1; // IOPRIO_WHO_PROCESS: with id 0, the calling thread
    constexpr int kClassIdle = 3;  // IOPRIO_CLASS_IDLE
    (void)syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << 13);
#endif
}

void StartWorker(TRunner& ARunner, TPoolId APool);

// Starts a worker if a queued job has none and the pool has room. Runner mutex held.
void FillPool(TRunner& ARunner, TPoolId APool)
{
    TPool& pool = ARunner.Pools[APool];
    if (pool.Queue.empty())
        return;
    // Each idle worker takes one queued job; the others need a worker of their own.
    if (pool.Idle > 0)
        pool.Wake.notify_all();
    if (int(pool.Queue.size()) > pool.Idle && pool.Threads < kPoolSize[APool])
        StartWorker(ARunner, APool);
}

void WorkerLoop(TRunner& ARunner, TPoolId APool)
{
    tRunnerWorker = true;
    if (APool == plAnalysis)
        SetIdlePriority();
    else
        detail::LowerWorkerPriority();
    std::unique_lock lock(ARunner.Mutex);
    TPool& pool = ARunner.Pools[APool];
    for (;;) {
        while (pool.Queue.empty()) {
            ++pool.Idle;
            const bool woken = pool.Wake.wait_for(lock, kIdleExpiry, [&] { return !pool.Queue.empty(); });
            --pool.Idle;
            if (!woken) {
                --pool.Threads;
                return;
            }
        }
        TTask task = std::move(pool.Queue.front());
        pool.Queue.pop_front();
        if (task.Waited && task.Control->Flag.load()) {
            // Replaced before it began: it never runs.
            lock.unlock();
            task = {};
            detail::CountJobDropped();
            lock.lock();
            continue;
        }
        const std::shared_ptr<TJobControl> control = task.Control;
        control->Running = true;
        control->AliveMs.store(NowMs());
        ARunner.Running.push_back(control);
        lock.unlock();
        try {
            task.Run();
        } catch (...) {
            // Tasks catch what their work throws; this is the last guard of the worker.
        }
        if (gClosed.load())
            SleepForGood(); // the process is taking its libraries down: destroy nothing now
        task = {};
        lock.lock();
        control->Running = false;
        ARunner.Running.erase(std::remove(ARunner.Running.begin(), ARunner.Running.end(), control),
                              ARunner.Running.end());
        ARunner.Changed.notify_all();
        if (control->Abandoned) {
            // Its place was given to another worker long ago; this thread ends.
            gAbandoned.fetch_sub(1);
            return;
        }
        if (control->Resident)
            return; // its place went to another worker when it said it stays; this thread ends
    }
}

void WatchLoop(TRunner& ARunner)
{
    std::unique_lock lock(ARunner.Mutex);
    for (;;) {
        ARunner.Changed.wait_for(lock, kWatchPeriod);
        const std::int64_t now = NowMs();
        std::vector<QString> reports;
        for (const std::shared_ptr<TJobControl>& c : ARunner.Running) {
            const std::int64_t silent = now - c->AliveMs.load();
            const std::int64_t limit = ARunner.LimitMs[std::size_t(c->Kind)].load();
            const std::int64_t cancelledAt = c->CancelledMs.load();
            const bool overdue = limit > 0 && silent > limit && !c->Resident;
            if (overdue && !c->Reported && !gClosing.load()) {
                c->Reported = true;
                std::lock_guard whatLock(c->WhatMutex);
                reports.push_back(JobNotAnsweringText(c->What));
            }
            // Past the bound an overdue job stays counted; it is given up once there is room.
            const std::int64_t grace = std::min(kCancelGraceMs, limit > 0 ? limit : kCancelGraceMs);
            const bool abandon = overdue || (cancelledAt >= 0 && now - cancelledAt > grace && silent > grace);
            if (!abandon || c->Abandoned || c->Resident)
                continue;
            if (gAbandoned.load() >= gMaxAbandoned.load()) {
                if (!ARunner.OverflowReported) {
                    ARunner.OverflowReported = true;
                    reports.push_back(TooManyJobsNotAnsweringText(gAbandoned.load()));
                }
                continue;
            }
            c->Abandoned = true;
            gAbandoned.fetch_add(1);
            gAbandonedTotal.fetch_add(1);
            const TPoolId p = PoolOf(c->Kind);
            --ARunner.Pools[p].Threads;
            FillPool(ARunner, p);
        }
        if (gAbandoned.load() < gMaxAbandoned.load() / 2 + 1)
            ARunner.OverflowReported = false;
        if (!reports.empty()) {
            lock.unlock();
            for (const QString& r : reports)
                ReportOnMain(r);
            lock.lock();
        }
    }
}

void StartWorker(TRunner& ARunner, TPoolId APool)
{
    try {
        std::thread([&ARunner, APool] { WorkerLoop(ARunner, APool); }).detach();
        ++ARunner.Pools[APool].Threads;
        if (!ARunner.WatchStarted) {
            std::thread([&ARunner] { WatchLoop(ARunner); }).detach();
            ARunner.WatchStarted = true;
        }
    } catch (const std::system_error&) {
        // No thread now (the system's limit): the job waits for a worker of its pool to free up.
    }
}

} // namespace

// ---- cancel flag and callbacks ----

TOnCancel::TOnCancel(std::shared_ptr<detail::TJobControl> AControl, std::uint64_t AId)
    : FControl(std::move(AControl)), FId(AId)
{
}

TOnCancel::~TOnCancel()
{
    if (!FControl)
        return;
    // A running callback holds the mutex: this waits for it, and it never runs afterwards.
    std::lock_guard lock(FControl->CallbackMutex);
    FControl->Callbacks.erase(FId);
}

TOnCancel::TOnCancel(TOnCancel&& AOther) noexcept
    : FControl(std::move(AOther.FControl)), FId(std::exchange(AOther.FId, 0))
{
}

TOnCancel& TOnCancel::operator=(TOnCancel&& AOther) noexcept
{
    if (this != &AOther) {
        TOnCancel gone(std::move(*this));
        FControl = std::move(AOther.FControl);
        FId = std::exchange(AOther.FId, 0);
    }
    return *this;
}

TJobCancel::TJobCancel(std::shared_ptr<detail::TJobControl> AControl)
    : FFlag(AControl, &AControl->Flag), FControl(std::move(AControl))
{
}

bool TJobCancel::Cancelled() const
{
    Alive();
    return FFlag && FFlag->load(std::memory_order_relaxed);
}

void TJobCancel::Alive() const
{
    if (FControl)
        FControl->AliveMs.store(NowMs(), std::memory_order_relaxed);
}

void TJobCancel::Doing(const QString& AWhat) const
{
    if (!FControl)
        return;
    {
        std::lock_guard lock(FControl->WhatMutex);
        FControl->What = AWhat;
    }
    Alive();
}

namespace {

// Runs the job's cancel callbacks once, on a network worker.
void FireCallbacks(const std::shared_ptr<TJobControl>& AControl)
{
    {
        std::lock_guard lock(AControl->CallbackMutex);
        if (AControl->CallbacksFired || AControl->Callbacks.empty())
            return;
        AControl->CallbacksFired = true;
    }
    auto carrier = detail::NewJob(TJobKind::Network, QString());
    detail::Submit(carrier, [AControl] {
        std::lock_guard lock(AControl->CallbackMutex);
        for (auto& [id, callback] : AControl->Callbacks)
            if (callback)
                callback();
        AControl->Callbacks.clear();
    });
}

} // namespace

void TJobCancel::Resident() const
{
    if (!FControl)
        return;
    TRunner& runner = Runner();
    std::lock_guard lock(runner.Mutex);
    if (!FControl->Running || FControl->Resident)
        return;
    FControl->Resident = true;
    // Its owner waits for it to return: it must never keep a late value for good.
    tRunnerWorker = false;
    if (FControl->Abandoned)
        return; // its place was given up already
    const TPoolId p = PoolOf(FControl->Kind);
    --runner.Pools[p].Threads;
    FillPool(runner, p);
}

TOnCancel TJobCancel::OnCancel(std::function<void()> ACallback) const
{
    if (!FControl || !ACallback)
        return {};
    std::uint64_t id = 0;
    bool late = false;
    {
        std::lock_guard lock(FControl->CallbackMutex);
        id = FControl->NextCallback++;
        FControl->Callbacks.emplace(id, std::move(ACallback));
        late = FControl->Flag.load();
        if (late)
            FControl->CallbacksFired = false; // a callback registered after the cancel runs too
    }
    if (late)
        FireCallbacks(FControl);
    return TOnCancel(FControl, id);
}

// ---- counters, limits, reports ----

QThreadPool& JobPool()
{
    // Never destroyed: QThreadPool's destructor would wait for a worker stuck on a dead share.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(32);
        p->setExpiryTimeout(10000);
        // Its runnables post to the application object themselves: they get a moment to finish
        // before it goes, and before the libraries they use go at exit.
        std::atexit([] { JobPool().waitForDone(2000); });
        qAddPostRoutine([] { JobPool().waitForDone(2000); });
        return p;
    }();
    return *pool;
}

std::uint64_t JobsDropped()
{
    return gDropped.load();
}

std::uint64_t JobsStarted()
{
    return gStarted.load();
}

int JobsAbandoned()
{
    return gAbandoned.load();
}

std::uint64_t JobsAbandonedTotal()
{
    return gAbandonedTotal.load();
}

int MaxAbandonedJobs()
{
    return gMaxAbandoned.load();
}

void SetMaxAbandonedJobs(int AMax)
{
    gMaxAbandoned.store(std::max(AMax, 0));
}

std::chrono::milliseconds JobLimit(TJobKind AKind)
{
    return std::chrono::milliseconds(Runner().LimitMs[std::size_t(AKind)].load());
}

void SetJobLimit(TJobKind AKind, std::chrono::milliseconds ALimit)
{
    Runner().LimitMs[std::size_t(AKind)].store(ALimit.count());
}

void SetJobReporter(std::function<void(const QString&)> AReporter)
{
    Reporter() = std::move(AReporter);
}

void TJobLane::Report(const QString& AText)
{
    if (Reporter())
        Reporter()(AText);
}

QString JobNotAnsweringText(const QString& AWhat)
{
    if (AWhat.isEmpty())
        return LangText(QStringLiteral("Een achtergrondtaak antwoordt niet"),
                        QStringLiteral("Une tâche de fond ne répond pas"),
                        QStringLiteral("A background task does not answer"),
                        QStringLiteral("Eine Hintergrundaufgabe antwortet nicht"));
    return LangText(QStringLiteral("%1 antwoordt niet"), QStringLiteral("%1 ne répond pas"),
                    QStringLiteral("%1 does not answer"), QStringLiteral("%1 antwortet nicht"))
        .arg(AWhat);
}

QString JobFailedText(const QString& AWhat, const QString& AMessage)
{
    const QString what =
        AWhat.isEmpty() ? LangText(QStringLiteral("Achtergrondtaak"), QStringLiteral("Tâche de fond"),
                                   QStringLiteral("Background task"), QStringLiteral("Hintergrundaufgabe"))
                        : AWhat;
    return LangText(QStringLiteral("%1 mislukt: %2"), QStringLiteral("%1 a échoué : %2"),
                    QStringLiteral("%1 failed: %2"), QStringLiteral("%1 fehlgeschlagen: %2"))
        .arg(what, AMessage);
}

QString TooManyJobsNotAnsweringText(int ACount)
{
    return LangText(QStringLiteral("%1 taken antwoorden niet; nieuwe taken wachten"),
                    QStringLiteral("%1 tâches ne répondent pas ; les nouvelles tâches attendent"),
                    QStringLiteral("%1 tasks do not answer; new tasks wait"),
                    QStringLiteral("%1 Aufgaben antworten nicht; neue Aufgaben warten"))
        .arg(ACount);
}

// ---- posting to the main thread ----

bool PostToMain(std::function<void()> AFunction)
{
    TRunner& runner = Runner();
    std::unique_lock lock(runner.Mutex);
    QCoreApplication* app = QCoreApplication::instance();
    if (gClosing.load() || !app) {
        lock.unlock();
        if (gClosed.load() && tRunnerWorker)
            SleepForGood(); // keeps AFunction (and what it holds) undestroyed for good
        return false;
    }
    // Under the runner's mutex: CloseJobs cannot begin (and the application go) meanwhile.
    QMetaObject::invokeMethod(app, std::move(AFunction), Qt::QueuedConnection);
    return true;
}

bool PostToMainIfCurrent(std::function<bool()> AStillCurrent, std::function<void()> AFunction)
{
    const bool posted = PostToMain([still = std::move(AStillCurrent), function = std::move(AFunction)] {
        if (still && !still()) {
            detail::CountJobDropped();
            return;
        }
        function();
    });
    if (!posted)
        detail::CountJobDropped();
    return posted;
}

bool JobsClosing()
{
    return gClosing.load();
}

void CloseJobs()
{
    TRunner& runner = Runner();
    std::vector<std::shared_ptr<TJobControl>> running;
    std::vector<TTask> queued;
    {
        std::lock_guard lock(runner.Mutex);
        if (gClosing.exchange(true))
            return;
        running = runner.Running;
        for (TPool& pool : runner.Pools) {
            for (TTask& t : pool.Queue)
                queued.push_back(std::move(t));
            pool.Queue.clear();
        }
    }
    for (const auto& c : running)
        c->Flag.store(true);
    queued.clear();
    // Jobs that still work (they ask their flag) get a moment to end before the libraries go; a
    // job silent in the kernel is not waited for.
    const std::int64_t until = NowMs() + kCloseWaitMs;
    std::unique_lock lock(runner.Mutex);
    for (;;) {
        const std::int64_t now = NowMs();
        const bool working = std::any_of(runner.Running.begin(), runner.Running.end(), [&](const auto& c) {
            return !c->Abandoned && now - c->AliveMs.load() < kCloseQuietMs;
        });
        if (!working || now >= until)
            break;
        runner.Changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    gClosed.store(true);
}

// ---- jobs ----

TCancelSource NewCancelSource(const QString& AWhat)
{
    auto control = detail::NewJob(TJobKind::General, AWhat);
    return {TJobHandle(control), TJobCancel(control)};
}

// ---- resident job ----

struct TResidentJob::TState
{
    std::mutex Mutex;
    std::condition_variable Ended;
    bool Started = false;
    bool Dropped = false;
    bool Finished = false;
};

TResidentJob::~TResidentJob()
{
    Cancel();
    Wait();
}

void TResidentJob::Start(TJobKind AKind, const QString& AWhat, std::function<void(const TJobCancel&)> AWork)
{
    Cancel();
    Wait();
    auto state = std::make_shared<TState>();
    FState = state;
    FHandle = RunJob(AKind, AWhat, [state, work = std::move(AWork)](const TJobCancel& ACancel) {
        {
            std::lock_guard lock(state->Mutex);
            if (state->Dropped)
                return; // its owner went on without it
            state->Started = true;
        }
        ACancel.Resident();
        try {
            work(ACancel);
        } catch (...) {
            // The work reports through its own state; this guards the owner's wait.
        }
        std::lock_guard lock(state->Mutex);
        state->Finished = true;
        state->Ended.notify_all();
    });
}

void TResidentJob::Cancel()
{
    FHandle.Cancel();
}

void TResidentJob::Wait()
{
    if (!FState)
        return;
    {
        std::unique_lock lock(FState->Mutex);
        if (!FState->Started)
            FState->Dropped = true;
        else
            FState->Ended.wait(lock, [this] { return FState->Finished; });
    }
    FState.reset();
    FHandle = TJobHandle();
}

TJobHandle RunJob(TJobKind AKind, const QString& AWhat, std::function<void(const TJobCancel&)> AWork)
{
    auto control = detail::NewJob(AKind, AWhat);
    detail::CountJobStarted();
    detail::Submit(control, [control, work = std::move(AWork)] {
        try {
            work(TJobCancel(control));
        } catch (...) {
            // Such jobs report through their own state; an escaped exception ends only them.
        }
    });
    return TJobHandle(control);
}

// ---- serial worker ----

struct TSerialWorker::TState
{
    TJobKind Kind = TJobKind::General;
    QString What;
    mutable std::mutex Mutex;
    std::deque<std::function<void(const TJobCancel&)>> Queue;
    bool Pumping = false;
    bool Stopped = false;
    std::shared_ptr<TJobControl> Control; // of the pump while it runs
};

namespace {

void Pump(const std::shared_ptr<TSerialWorker::TState>& AState, const TJobCancel& ACancel)
{
    for (;;) {
        std::function<void(const TJobCancel&)> task;
        {
            std::lock_guard lock(AState->Mutex);
            if (AState->Queue.empty() || AState->Stopped || ACancel.Cancelled()) {
                AState->Pumping = false;
                AState->Control.reset();
                return;
            }
            task = std::move(AState->Queue.front());
            AState->Queue.pop_front();
        }
        try {
            task(ACancel);
        } catch (...) {
            // A device task reports through its own state.
        }
    }
}

} // namespace

TSerialWorker::TSerialWorker(TJobKind AKind, QString AWhat) : FState(std::make_shared<TState>())
{
    FState->Kind = AKind;
    FState->What = std::move(AWhat);
}

TSerialWorker::~TSerialWorker()
{
    Stop();
}

bool TSerialWorker::Post(std::function<void(const TJobCancel&)> ATask)
{
    std::shared_ptr<TJobControl> control;
    {
        std::lock_guard lock(FState->Mutex);
        if (FState->Stopped || gClosing.load())
            return false;
        FState->Queue.push_back(std::move(ATask));
        if (FState->Pumping)
            return true;
        FState->Pumping = true;
        control = detail::NewJob(FState->Kind, FState->What);
        FState->Control = control;
    }
    detail::CountJobStarted();
    const std::shared_ptr<TState> state = FState;
    if (!detail::Submit(control, [state, control] { Pump(state, TJobCancel(control)); })) {
        std::lock_guard lock(FState->Mutex);
        FState->Pumping = false;
        FState->Control.reset();
        FState->Queue.clear();
        return false;
    }
    return true;
}

void TSerialWorker::Stop()
{
    std::shared_ptr<TJobControl> control;
    std::deque<std::function<void(const TJobCancel&)>> dropped;
    {
        std::lock_guard lock(FState->Mutex);
        FState->Stopped = true;
        dropped.swap(FState->Queue);
        control = FState->Control;
    }
    if (control)
        detail::CancelJob(control);
}

bool TSerialWorker::Idle() const
{
    std::lock_guard lock(FState->Mutex);
    return !FState->Pumping && FState->Queue.empty();
}

namespace detail {

void CountJobDropped()
{
    gDropped.fetch_add(1);
}

void CountJobStarted()
{
    gStarted.fetch_add(1);
}

void LowerWorkerPriority()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
#ifdef __linux__
    // Linux keeps a nice value per thread: this one only.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
#endif
}

std::shared_ptr<TJobControl> NewJob(TJobKind AKind, QString AWhat)
{
    auto control = std::make_shared<TJobControl>();
    control->Kind = AKind;
    control->What = std::move(AWhat);
    control->AliveMs.store(NowMs());
    return control;
}

void CancelJob(const std::shared_ptr<TJobControl>& AControl)
{
    if (!AControl || AControl->Flag.exchange(true))
        return;
    AControl->CancelledMs.store(NowMs());
    FireCallbacks(AControl);
}

bool Submit(const std::shared_ptr<TJobControl>& AControl, std::function<void()> ATask)
{
    TRunner& runner = Runner();
    {
        std::lock_guard lock(runner.Mutex);
        if (!gClosing.load()) {
            const TPoolId pool = PoolOf(AControl->Kind);
            TPool& p = runner.Pools[pool];
            const bool waits = int(p.Queue.size()) >= p.Idle + kPoolSize[pool] - p.Threads;
            p.Queue.push_back(TTask{AControl, std::move(ATask), waits});
            FillPool(runner, pool);
            return true;
        }
    }
    detail::CountJobDropped();
    return false; // ATask (and what it holds) goes here, on the caller's thread
}

QString ExceptionText(const std::exception_ptr& AError)
{
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        return text.isEmpty() ? QStringLiteral("?") : text;
    } catch (...) {
        return QStringLiteral("?");
    }
}

} // namespace detail

} // namespace vopa
