#include "uBackgroundAnalysis.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vopa {

namespace {

std::atomic<int> gForeground{0};

// The calling thread runs only when nothing else wants the CPU, and reads the disk only when
// nothing else does. Refused steps leave it as it was (it still runs, only less politely).
void LowerToIdle()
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
    std::condition_variable Wake;
    std::optional<TBackgroundRequest> Pending;
    bool Stop = false;
    bool Working = false;
    bool Finished = false;
    std::condition_variable Done;
    std::shared_ptr<std::atomic<bool>> Cancel; // of the request being worked
    QString Current;                           // the file being measured
};

namespace {

using TSelf = std::weak_ptr<TBackgroundAnalysis*>;

} // namespace

TBackgroundAnalysis::TBackgroundAnalysis(QString ACacheFolder)
    : FState(std::make_shared<TState>()), FSelf(std::make_shared<TBackgroundAnalysis*>(this))
{
    FState->Folder = std::move(ACacheFolder);
    const std::shared_ptr<TState> st = FState;
    const TSelf self = FSelf;
    FThread = std::thread([st, self] {
        LowerToIdle();
        const TAnalysisCache cache(st->Folder);
        for (;;) {
            TBackgroundRequest request;
            std::shared_ptr<std::atomic<bool>> cancel;
            {
                std::unique_lock lock(st->Mutex);
                st->Working = false;
                st->Wake.wait(lock, [&] { return st->Stop || st->Pending.has_value(); });
                if (st->Stop)
                    break;
                request = std::move(*st->Pending);
                st->Pending.reset();
                cancel = std::make_shared<std::atomic<bool>>(false);
                st->Cancel = cancel;
                st->Working = true;
            }
            QStringList files = request.Files;
            if (request.MoreFiles && !cancel->load()) {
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
                TForegroundAnalysis::WaitWhileHeld(TJobCancel(cancel));
                if (cancel->load())
                    break;
                if (file.isEmpty())
                    continue;
                {
                    std::lock_guard lock(st->Mutex);
                    st->Current = file;
                }
                TAnalysisRequest analysisRequest;
                analysisRequest.FileName = file;
                analysisRequest.WantBpm = true; // so the result serves any later load
                bool hit = false;
                const TFileAnalysis analysis =
                    CachedAnalysis(cache, analysisRequest, TJobCancel(cancel), &hit, [&cancel](double) {
                        TForegroundAnalysis::WaitWhileHeld(TJobCancel(cancel));
                    });
                {
                    std::lock_guard lock(st->Mutex);
                    st->Current.clear();
                }
                QCoreApplication* app = QCoreApplication::instance();
                if (!analysis.Ok || hit || cancel->load() || !app)
                    continue;
                QMetaObject::invokeMethod(
                    app,
                    [self, file] {
                        if (const auto object = self.lock(); object && *object) {
                            ++(*object)->FMeasured;
                            if ((*object)->OnAnalysed)
                                (*object)->OnAnalysed(file);
                        }
                    },
                    Qt::QueuedConnection);
            }
        }
        std::lock_guard lock(st->Mutex);
        st->Finished = true;
        st->Done.notify_all();
    });
}

TBackgroundAnalysis::~TBackgroundAnalysis()
{
    *FSelf = nullptr;
    bool finished = false;
    {
        std::unique_lock lock(FState->Mutex);
        FState->Stop = true;
        if (FState->Cancel)
            FState->Cancel->store(true);
        FState->Wake.notify_all();
        finished = FState->Done.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                                         [&] { return FState->Finished; });
    }
    if (finished)
        FThread.join();
    else
        FThread.detach(); // stuck on a read: it holds only its own state and ends when the read does
}

void TBackgroundAnalysis::Request(TBackgroundRequest ARequest)
{
    std::lock_guard lock(FState->Mutex);
    // The file being measured is finished when the new request wants it too.
    if (FState->Cancel &&
        !(FState->Working && !FState->Current.isEmpty() && ARequest.Files.contains(FState->Current)))
        FState->Cancel->store(true);
    FState->Pending = std::move(ARequest);
    FState->Wake.notify_all();
}

bool TBackgroundAnalysis::Idle() const
{
    std::lock_guard lock(FState->Mutex);
    return !FState->Working && !FState->Pending.has_value();
}

} // namespace vopa
