#pragma once
// Work off the main thread: a disk, a share, a decoder or a device may take seconds (or hang for
// good on a dead mount), and the main thread must keep ticking meanwhile.
//
// A job copies its inputs into its work function, runs on a worker of its kind's pool, looks at
// its cancel flag where it can stop early, and returns a value. The value is handed to the main
// thread through a queued call to the application object and given to the `done` function there
// - unless a newer request on the same lane replaced it, the lane was cancelled, or the lane (and
// so the object that owns it) is gone: then the value is dropped (destroyed) instead. A value
// that owns something (an audio stream) frees it in its destructor, so a dropped value leaks
// nothing.
//
// Kinds and pools. Every job has a kind (a file open, a folder listing, a database query, a
// write, a network step, an analysis); media, database, writes, network and analysis each have a
// pool of their own, so a pile of stuck loads never delays the as-run log or a station query.
//
// A job stuck in the kernel (an open on a share that went away) is abandoned: a job that shows
// no sign of life for its kind's limit (asking its cancel flag counts as one) is reported once on
// the status bar with what it was doing, and its worker no longer counts against the pool, which
// starts another. A job that was cancelled and stays silent for a second is abandoned sooner
// (not yet reported). Abandoned workers are counted and bounded (kMaxAbandonedJobs); past the
// bound the program says so once and new jobs wait for a place. Nobody ever waits for an
// abandoned worker; its value is dropped if it ever comes back, and the thread then ends.
//
// A job whose work throws ends its lane: the lane is no longer busy and its failure handler (or,
// without one, the status bar) gets the message.
//
// At exit (the application object going away, or the end of the process) every job is cancelled,
// no result is posted any more, and the runner waits at most two seconds for jobs that are still
// working (not for those silent in the kernel). A worker that comes back after that keeps its
// value and sleeps: it never runs a destructor while the process takes down its libraries.
//
// Threads that stay outside the runner: the audio threads (src/audio/AudioCore.h says which and
// why), and the control server's I/O thread (src/api/uControlServer.h): an event loop that owns
// its sockets for as long as the server listens and serves many peers at once; it never blocks
// (no file, no name lookup) and only hands work to the main thread. New hand-overs between threads use the primitives below rather than a thread of their own.
//
// Threads: a lane belongs to the main thread (every method below says so); the work function
// runs on a pool worker, the done function on the main thread. No lock of this file is held while
// a job works, and none is shared with the audio threads.

#include <QCoreApplication>
#include <QMetaObject>
#include <QRunnable>
#include <QString>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace vopa {

// What a job does; it picks the pool and the time without a sign of life after which the job is
// reported and abandoned.
enum class TJobKind : std::uint8_t
{
    General,  // small work of the interface (media pool)
    FileOpen, // opening or reading a media file: a player's load, a pad (media pool)
    Listing,  // a folder's listing or the tags of its files (media pool)
    Query,    // a database query (database pool)
    Write,    // writing a file: as-run log, playlists, now playing (write pool)
    Network,  // a name lookup, a connection, a server's cancel request (network pool)
    Analysis, // measuring files nobody waits for (analysis pool, lowest priority)
};
constexpr int kJobKinds = 7;

// Abandoned workers that may live at the same time; past this the program says so and new jobs
// wait for a place in their pool. Tests lower it (SetMaxAbandonedJobs).
constexpr int kMaxAbandonedJobs = 256;

namespace detail {
struct TJobControl;
} // namespace detail

// While it lives, a callback runs when its job is cancelled (at once if it already is). It runs
// on a worker of the network pool, never on the thread that cancels: a cancel must not wait on a
// server. Destroying the registration waits for a callback that is running and keeps it from
// running later, so the callback may use what the job owns. Any thread.
class TOnCancel
{
public:
    TOnCancel() = default;
    TOnCancel(std::shared_ptr<detail::TJobControl> AControl, std::uint64_t AId);
    ~TOnCancel();
    TOnCancel(TOnCancel&& AOther) noexcept;
    TOnCancel& operator=(TOnCancel&& AOther) noexcept;
    TOnCancel(const TOnCancel&) = delete;
    TOnCancel& operator=(const TOnCancel&) = delete;

private:
    std::shared_ptr<detail::TJobControl> FControl;
    std::uint64_t FId = 0;
};

// The cancel flag of one job, as its work function sees it. Copyable; any thread.
class TJobCancel
{
public:
    TJobCancel() = default;
    explicit TJobCancel(std::shared_ptr<const std::atomic<bool>> flag) : FFlag(std::move(flag)) {}
    explicit TJobCancel(std::shared_ptr<detail::TJobControl> AControl);
    // True once a newer request replaced the job or its lane was cancelled or destroyed. Asking
    // is also the job's sign of life: a job that asks is working, not stuck.
    bool Cancelled() const;
    // A sign of life without asking (a job that waits on purpose, in slices).
    void Alive() const;
    // Names what the job does now (reported if it stops answering); also a sign of life.
    void Doing(const QString& AWhat) const;
    // Registers a callback for the cancel (see TOnCancel). A flag made without the runner has
    // none to call: the registration is then empty.
    [[nodiscard]] TOnCancel OnCancel(std::function<void()> ACallback) const;

private:
    std::shared_ptr<const std::atomic<bool>> FFlag;
    std::shared_ptr<detail::TJobControl> FControl;
};

// The Qt pool kept for code that queues plain runnables; new code uses the runner below. Never
// destroyed, because destroying a pool waits for its workers. Any thread.
QThreadPool& JobPool();

// Results dropped since the program started (replaced, cancelled, or the lane gone), and jobs
// started. Any thread; for the tests and the soak.
std::uint64_t JobsDropped();
std::uint64_t JobsStarted();
// Abandoned workers alive now, and abandoned since the start. Any thread.
int JobsAbandoned();
std::uint64_t JobsAbandonedTotal();

// The limit of a kind: how long a job may show no sign of life. Tests and the soak shorten it.
// Any thread.
std::chrono::milliseconds JobLimit(TJobKind AKind);
void SetJobLimit(TJobKind AKind, std::chrono::milliseconds ALimit);

// The bound on abandoned workers (kMaxAbandonedJobs unless a test lowers it). Any thread.
int MaxAbandonedJobs();
void SetMaxAbandonedJobs(int AMax);

// Where reports go (a job that does not answer, a job that failed, too many abandoned): the main
// window's status bar. Empty: reports are dropped. Main thread.
void SetJobReporter(std::function<void(const QString&)> AReporter);

// The texts of the reports, in the interface language. Any thread.
QString JobNotAnsweringText(const QString& AWhat);
QString JobFailedText(const QString& AWhat, const QString& AMessage);
QString TooManyJobsNotAnsweringText(int ACount);

// Runs `AFunction` on the main thread unless the application is going away (then it is dropped
// on the calling thread; a runner worker keeps it for good if the process is already ending). Returns false
// when dropped. Any thread.
bool PostToMain(std::function<void()> AFunction);
// The same, and on the main thread `AFunction` runs only if `AStillCurrent()` says the request
// it answers is still the newest (both are called there; `AStillCurrent` exactly once, when the
// call arrives, so it may also note the arrival). A result that is not current any more counts
// as dropped. Returns false when dropped at once (the application going away). Any thread.
bool PostToMainIfCurrent(std::function<bool()> AStillCurrent, std::function<void()> AFunction);

// Cancels every job and stops posting results; waits at most two seconds for jobs still working.
// Called once the application object goes away and again at process exit; later calls do
// nothing. Main thread.
void CloseJobs();
// True once CloseJobs began. Any thread.
bool JobsClosing();

namespace detail {
void CountJobDropped();
void CountJobStarted();
// Lowers the calling pool worker's scheduling priority once (nice 10): a job that decodes a
// whole file must not take the CPU from the main thread's tick or the audio threads.
void LowerWorkerPriority();
// A new control for a job of this kind, described by AWhat. Any thread.
std::shared_ptr<TJobControl> NewJob(TJobKind AKind, QString AWhat);
// Sets the job's flag and has its cancel callbacks run. Any thread.
void CancelJob(const std::shared_ptr<TJobControl>& AControl);
// Queues ATask on the pool of the job's kind; false (and ATask dropped) once closing. Any thread.
bool Submit(const std::shared_ptr<TJobControl>& AControl, std::function<void()> ATask);
// The message of an escaped exception. Pool worker.
QString ExceptionText(const std::exception_ptr& AError);
} // namespace detail

// Destroys AValue on a pool worker: freeing a large value (the rows of a station library) takes
// the main thread tens of milliseconds. Any thread.
template <typename T> void ReleaseOnWorker(T&& AValue)
{
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(AValue));
    detail::Submit(detail::NewJob(TJobKind::General, QString()),
                   [held = std::move(held)]() mutable { held.reset(); });
}

// A job with no value for the main thread; it runs until its work returns or, told by its cancel
// flag, gives up. The handle may be dropped. Any thread.
class TJobHandle
{
public:
    TJobHandle() = default;
    explicit TJobHandle(std::shared_ptr<detail::TJobControl> AControl) : FControl(std::move(AControl)) {}
    // Asks the job to stop. Any thread.
    void Cancel() const
    {
        if (FControl)
            detail::CancelJob(FControl);
    }

private:
    std::shared_ptr<detail::TJobControl> FControl;
};
// Starts AWork on a worker of AKind's pool. Any thread.
TJobHandle RunJob(TJobKind AKind, const QString& AWhat, std::function<void(const TJobCancel&)> AWork);

// Runs AWork on a worker of AKind's pool and waits for its value at most ADeadline, or until
// AStop() (asked every 50 ms) says to give up. On either, the job is cancelled (its on-cancel
// callbacks run), left to the runner and std::nullopt is returned; so too when AWork throws or
// the runner closes. Any thread except the main thread (which never waits).
template <typename R>
std::optional<R> RunAndWait(TJobKind AKind, const QString& AWhat, std::chrono::milliseconds ADeadline,
                            std::function<R(const TJobCancel&)> AWork,
                            const std::function<bool()>& AStop = {})
{
    struct TShared
    {
        std::mutex Mutex;
        std::condition_variable Done;
        bool Finished = false;
        std::optional<R> Value;
    };
    auto shared = std::make_shared<TShared>();
    auto control = detail::NewJob(AKind, AWhat);
    detail::CountJobStarted();
    const bool queued = detail::Submit(control, [shared, control, work = std::move(AWork)]() mutable {
        std::optional<R> value;
        try {
            value.emplace(work(TJobCancel(control)));
        } catch (...) {
            value.reset();
        }
        std::lock_guard lock(shared->Mutex);
        shared->Value = std::move(value);
        shared->Finished = true;
        shared->Done.notify_all();
    });
    if (!queued)
        return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + ADeadline;
    std::unique_lock lock(shared->Mutex);
    while (!shared->Finished) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until || (AStop && AStop()) || JobsClosing())
            break;
        shared->Done.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
    }
    if (!shared->Finished) {
        lock.unlock();
        detail::CancelJob(control);
        detail::CountJobDropped();
        return std::nullopt;
    }
    return std::move(shared->Value);
}

// A device's own worker: tasks run one after the other, in the order posted, on one worker of
// the kind's pool at a time (none while the queue is empty). Stop (or destruction) drops the
// tasks still queued and cancels the running one; it never waits. Any thread.
class TSerialWorker
{
public:
    TSerialWorker(TJobKind AKind, QString AWhat);
    ~TSerialWorker();
    TSerialWorker(const TSerialWorker&) = delete;
    TSerialWorker& operator=(const TSerialWorker&) = delete;
    // Queues ATask; false once stopped or closing. Any thread.
    bool Post(std::function<void(const TJobCancel&)> ATask);
    // Drops what waits and cancels what runs. Any thread.
    void Stop();
    // Nothing queued or running. Any thread.
    bool Idle() const;

    struct TState;

private:
    std::shared_ptr<TState> FState;
};

// One stream of requests of which only the newest counts: one player's load, the pad palette,
// the Stream Deck's pictures. Main thread only (construction, destruction and every method).
class TJobLane
{
public:
    TJobLane() : FState(std::make_shared<TState>()) {}
    explicit TJobLane(TJobKind AKind) : TJobLane() { FState->Kind = AKind; }
    // Cancels the running job; its value is dropped when it comes back. Never waits.
    ~TJobLane() { Cancel(); }
    TJobLane(const TJobLane&) = delete;
    TJobLane& operator=(const TJobLane&) = delete;

    // The kind and the description ("Speler 2: /srv/muziek/x.mp3") of the jobs started from now
    // on: the description is what the status bar names if one stops answering. Main thread.
    void Describe(TJobKind AKind, const QString& AWhat)
    {
        FState->Kind = AKind;
        FState->What = AWhat;
    }
    // Called on the main thread with the message when the current job's work threw; without it
    // the status bar gets the message. Main thread.
    void OnFailed(std::function<void(const QString&)> AFailed) { FState->Failed = std::move(AFailed); }

    // Starts `work(const TJobCancel&) -> R` on a pool worker and, once it returned, calls
    // `done(R&)` on the main thread if this request is still the newest of the lane. Any job the
    // lane was running is cancelled first (its value will be dropped). Both functions are copied
    // (capture values or shared pointers, never references to the caller's locals); `work` runs
    // on a worker and reports failures in its value (a throw ends the lane, see OnFailed). Main
    // thread.
    template <typename Work, typename Done> void Start(Work work, Done done)
    {
        using R = std::decay_t<std::invoke_result_t<Work&, const TJobCancel&>>;
        Cancel();
        auto control = detail::NewJob(FState->Kind, FState->What);
        FState->Control = control;
        FState->Busy = true;
        const std::uint64_t generation = ++FState->Generation;
        std::weak_ptr<TState> weak = FState;
        detail::CountJobStarted();
        auto current = [weak, generation] {
            const std::shared_ptr<TState> state = weak.lock();
            return state && state->Generation == generation;
        };
        auto task = [work = std::move(work), done = std::move(done), control, weak, current]() mutable {
            std::shared_ptr<R> value;
            std::exception_ptr error;
            try {
                value = std::make_shared<R>(work(TJobCancel(control)));
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                detail::CountJobDropped(); // no value to deliver: the lane ends with the error
                QString message = detail::ExceptionText(error);
                error = nullptr;
                PostToMainIfCurrent(current, [weak, message = std::move(message)] {
                    const std::shared_ptr<TState> state = weak.lock();
                    state->Busy = false;
                    state->Control.reset();
                    const std::function<void(const QString&)> failed = state->Failed;
                    if (failed)
                        failed(message);
                    else
                        Report(JobFailedText(state->What, message));
                });
                return;
            }
            if (TJobCancel(control).Cancelled()) {
                detail::CountJobDropped();
                return; // the value is destroyed here, on the worker
            }
            PostToMainIfCurrent(current, [value = std::move(value), done = std::move(done), weak]() mutable {
                const std::shared_ptr<TState> state = weak.lock();
                state->Busy = false;
                state->Control.reset();
                done(*value);
            });
        };
        if (!detail::Submit(control, std::move(task)))
            FState->Busy = false;
    }

    // The running job (if any) is asked to stop and its value will be dropped. Main thread.
    void Cancel()
    {
        if (FState->Control)
            detail::CancelJob(FState->Control);
        FState->Control.reset();
        if (FState->Busy)
            ++FState->Generation; // a value already queued is dropped as well
        FState->Busy = false;
    }

    // A job was started and neither delivered nor was cancelled. Main thread.
    bool Busy() const { return FState->Busy; }
    // Number of the newest request. Main thread.
    std::uint64_t Generation() const { return FState->Generation; }

private:
    // Gives AText to the reporter of SetJobReporter. Main thread.
    static void Report(const QString& AText);

    // Shared with the values on their way to the main thread; touched on the main thread only.
    struct TState
    {
        std::uint64_t Generation = 0;
        bool Busy = false;
        TJobKind Kind = TJobKind::General;
        QString What;
        std::function<void(const QString&)> Failed;
        std::shared_ptr<detail::TJobControl> Control;
    };
    std::shared_ptr<TState> FState;
};

} // namespace vopa
