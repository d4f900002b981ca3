#include "uBackgroundAnalysis.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace vopa {

namespace {

std::atomic<int> gForeground{0};

} // namespace

TForegroundAnalysis::TForegroundAnalysis()
{
    gForeground.fetch_add(1);
}

TForegroundAnalysis::~TForegroundAnalysis()
{
    gForeground.fetch_sub(1);
}

int TForegroundAnalysis::Count()
{
    return gForeground.load();
}

void TForegroundAnalysis::WaitWhileHeld(const TJobCancel& ACancel)
{
    while (Count() > 0 && !ACancel.Cancelled())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

struct TBackgroundAnalysis::TState
{
    QString Folder;
    std::mutex Mutex;
    std::optional<TBackgroundRequest> Pending;
    bool Stop = false;
    bool Working = false; // a job of the runner works the requests
    std::condition_variable Done;
    std::shared_ptr<std::atomic<bool>> Cancel; // of the request being worked
    QString Current;                           // the file being measured
};

namespace {

using TSelf = std::weak_ptr<TBackgroundAnalysis*>;

// Works the requests until none is left, on a worker of the runner's analysis pool (lowest CPU
// and disk priority). The runner's own cancel (its close at exit) stops it like a Stop.
void WorkRequests(const std::shared_ptr<TBackgroundAnalysis::TState>& st, const TSelf& self,
                  const TJobCancel& job)
{
    const TAnalysisCache cache(st->Folder);
    for (;;) {
        TBackgroundRequest request;
        std::shared_ptr<std::atomic<bool>> cancel;
        {
            std::lock_guard lock(st->Mutex);
            if (st->Stop || job.Cancelled() || !st->Pending.has_value()) {
                st->Working = false;
                st->Cancel.reset();
                st->Done.notify_all();
                return;
            }
            request = std::move(*st->Pending);
            st->Pending.reset();
            cancel = std::make_shared<std::atomic<bool>>(false);
            st->Cancel = cancel;
        }
        const auto stopped = [&] { return cancel->load() || job.Cancelled(); };
        // Waiting on purpose is a sign of life: the runner must not take it for a stuck read.
        const auto keepOutOfTheWay = [&] {
            while (TForegroundAnalysis::Count() > 0 && !stopped())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        };
        QStringList files = request.Files;
        if (request.MoreFiles && !stopped()) {
            try {
                files += request.MoreFiles();
            } catch (...) {
                // A list that cannot be read (a playlist store out of reach) adds nothing.
            }
        }
        files.removeDuplicates();
        for (const QString& file : files) {
            {
                std::lock_guard lock(st->Mutex);
                if (st->Pending || st->Stop)
                    break; // a newer request goes first
            }
            keepOutOfTheWay();
            if (stopped())
                break;
            if (file.isEmpty())
                continue;
            {
                std::lock_guard lock(st->Mutex);
                st->Current = file;
            }
            job.Doing(file);
            TAnalysisRequest analysisRequest;
            analysisRequest.FileName = file;
            analysisRequest.WantBpm = true; // so the result serves any later load
            bool hit = false;
            const TFileAnalysis analysis = CachedAnalysis(cache, analysisRequest, TJobCancel(cancel), &hit,
                                                          [&keepOutOfTheWay](double) { keepOutOfTheWay(); });
            {
                std::lock_guard lock(st->Mutex);
                st->Current.clear();
            }
            if (!analysis.Ok || hit || stopped())
                continue;
            PostToMainIfCurrent(
                [self] {
                    const auto object = self.lock();
                    return object && *object; // the object still lives
                },
                [self, file] { TBackgroundAnalysis::Deliver(self, file); });
        }
    }
}

} // namespace

TBackgroundAnalysis::TBackgroundAnalysis(QString ACacheFolder)
    : FState(std::make_shared<TState>()), FSelf(std::make_shared<TBackgroundAnalysis*>(this))
{
    FState->Folder = std::move(ACacheFolder);
}

TBackgroundAnalysis::~TBackgroundAnalysis()
{
    *FSelf = nullptr;
    {
        std::unique_lock lock(FState->Mutex);
        FState->Stop = true;
        FState->Pending.reset();
        if (FState->Cancel)
            FState->Cancel->store(true);
        // A read stuck on a share that went away is left to the runner, never waited for long.
        FState->Done.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return !FState->Working; });
    }
    FJob.Cancel();
}

void TBackgroundAnalysis::Request(TBackgroundRequest ARequest)
{
    std::lock_guard lock(FState->Mutex);
    // The file being measured is finished when the new request wants it too.
    if (FState->Cancel &&
        !(FState->Working && !FState->Current.isEmpty() && ARequest.Files.contains(FState->Current)))
        FState->Cancel->store(true);
    FState->Pending = std::move(ARequest);
    if (FState->Working || FState->Stop)
        return;
    FState->Working = true;
    const std::shared_ptr<TState> st = FState;
    const TSelf self = FSelf;
    FJob = RunJob(TJobKind::Analysis, QString(),
                  [st, self](const TJobCancel& job) { WorkRequests(st, self, job); });
}

void TBackgroundAnalysis::Deliver(const std::weak_ptr<TBackgroundAnalysis*>& ASelf, const QString& AFile)
{
    if (const auto object = ASelf.lock(); object && *object) {
        ++(*object)->FMeasured;
        if ((*object)->OnAnalysed)
            (*object)->OnAnalysed(AFile);
    }
}

bool TBackgroundAnalysis::Idle() const
{
    std::lock_guard lock(FState->Mutex);
    return !FState->Working && !FState->Pending.has_value();
}

} // namespace vopa
