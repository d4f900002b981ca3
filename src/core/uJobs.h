#pragma once
// Work off the main thread: a disk, a share, a decoder or a device may take seconds (or hang for
// good on a dead mount), and the main thread must keep ticking meanwhile.
//
// A job copies its inputs into its work function, runs on a worker of the job pool, looks at its
// cancel flag where it can stop early, and returns a value. The value is handed to the main
// thread through a queued call to the application object and given to the `done` function there
// - unless a newer request on the same lane replaced it, the lane was cancelled, or the lane (and
// so the object that owns it) is gone: then the value is dropped (destroyed) instead. A value
// that owns something (an audio stream) frees it in its destructor, so a dropped value leaks
// nothing.
//
// A job stuck in the kernel (a read on a share that went away) is abandoned: nobody ever waits
// for it, its lane may be destroyed, and its value is dropped if it ever comes back. The pool
// therefore has room for many workers, and it is never joined, not even at exit. No lock of this
// file is taken by a job while it works, and none is shared with the audio threads.
//
// Threads: a lane belongs to the main thread (every method below says so); the work function
// runs on a pool worker, the done function on the main thread.

#include <QCoreApplication>
#include <QMetaObject>
#include <QRunnable>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace vopa {

// The cancel flag of one job, as its work function sees it. Copyable; any thread.
class TJobCancel
{
public:
    TJobCancel() = default;
    explicit TJobCancel(std::shared_ptr<const std::atomic<bool>> flag) : FFlag(std::move(flag)) {}
    // True once a newer request replaced the job or its lane was cancelled or destroyed.
    bool Cancelled() const { return FFlag && FFlag->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<const std::atomic<bool>> FFlag;
};

// The workers of every job. Its own pool, not Qt's global one: a worker stuck on a dead share
// must not take a place other Qt users count on; and it is never destroyed, because destroying a
// pool waits for its workers. Any thread.
QThreadPool& JobPool();

// Results dropped since the program started (replaced, cancelled, or the lane gone), and jobs
// started. Any thread; for the tests and the soak.
std::uint64_t JobsDropped();
std::uint64_t JobsStarted();

namespace detail {
void CountJobDropped();
void CountJobStarted();
// Lowers the calling pool worker's scheduling priority once (nice 10): a job that decodes a
// whole file must not take the CPU from the main thread's tick or the audio threads.
void LowerWorkerPriority();
} // namespace detail

// Destroys AValue on a pool worker: freeing a large value (the rows of a station library) takes
// the main thread tens of milliseconds. Any thread.
template <typename T> void ReleaseOnWorker(T&& AValue)
{
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(AValue));
    JobPool().start(std::function<void()>([held = std::move(held)]() mutable {
        detail::LowerWorkerPriority();
        held.reset();
    }));
}

// One stream of requests of which only the newest counts: one player's load, the pad palette,
// the Stream Deck's pictures. Main thread only (construction, destruction and every method).
class TJobLane
{
public:
    TJobLane() : FState(std::make_shared<TState>()) {}
    // Cancels the running job; its value is dropped when it comes back. Never waits.
    ~TJobLane() { Cancel(); }
    TJobLane(const TJobLane&) = delete;
    TJobLane& operator=(const TJobLane&) = delete;

    // Starts `work(const TJobCancel&) -> R` on a pool worker and, once it returned, calls
    // `done(R&)` on the main thread if this request is still the newest of the lane. Any job the
    // lane was running is cancelled first (its value will be dropped). Both functions are copied
    // (capture values or shared pointers, never references to the caller's locals); `work` runs
    // on a worker and reports failures in its value. Main thread.
    template <typename Work, typename Done> void Start(Work work, Done done)
    {
        using R = std::decay_t<std::invoke_result_t<Work&, const TJobCancel&>>;
        Cancel();
        auto flag = std::make_shared<std::atomic<bool>>(false);
        FState->Cancel = flag;
        FState->Busy = true;
        const std::uint64_t generation = ++FState->Generation;
        std::weak_ptr<TState> weak = FState;
        detail::CountJobStarted();
        auto task = [work = std::move(work), done = std::move(done), flag, weak, generation]() mutable {
            detail::LowerWorkerPriority();
            std::shared_ptr<R> value;
            try {
                value = std::make_shared<R>(work(TJobCancel(flag)));
            } catch (...) {
                // Work functions report failures in their value; an escaped exception loses it.
                detail::CountJobDropped();
                return;
            }
            QCoreApplication* app = QCoreApplication::instance();
            if (flag->load() || !app) {
                detail::CountJobDropped();
                return; // the value is destroyed here, on the worker
            }
            QMetaObject::invokeMethod(
                app,
                [value = std::move(value), done = std::move(done), weak, generation]() mutable {
                    const std::shared_ptr<TState> state = weak.lock();
                    if (!state || state->Generation != generation) {
                        detail::CountJobDropped();
                        return;
                    }
                    state->Busy = false;
                    state->Cancel.reset();
                    done(*value);
                },
                Qt::QueuedConnection);
        };
        JobPool().start(std::function<void()>(std::move(task)));
    }

    // The running job (if any) is asked to stop and its value will be dropped. Main thread.
    void Cancel()
    {
        if (FState->Cancel)
            FState->Cancel->store(true);
        FState->Cancel.reset();
        if (FState->Busy)
            ++FState->Generation; // a value already queued is dropped as well
        FState->Busy = false;
    }

    // A job was started and neither delivered nor was cancelled. Main thread.
    bool Busy() const { return FState->Busy; }
    // Number of the newest request. Main thread.
    std::uint64_t Generation() const { return FState->Generation; }

private:
    // Shared with the values on their way to the main thread; touched on the main thread only.
    struct TState
    {
        std::uint64_t Generation = 0;
        bool Busy = false;
        std::shared_ptr<std::atomic<bool>> Cancel;
    };
    std::shared_ptr<TState> FState;
};

} // namespace vopa
