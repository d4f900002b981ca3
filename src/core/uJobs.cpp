#include "uJobs.h"

#include <cstdlib>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vopa {

namespace {

std::atomic<std::uint64_t> gDropped{0};
std::atomic<std::uint64_t> gStarted{0};

} // namespace

QThreadPool& JobPool()
{
    // Never destroyed: QThreadPool's destructor would wait for a worker stuck on a dead share.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // Room for workers that hang: each stuck one keeps its thread, the others go on.
        p->setMaxThreadCount(32);
        p->setExpiryTimeout(10000);
        // At exit, jobs still working get a moment to finish before the libraries they use are
        // taken down (registered after those were made, so this runs before they go); a job
        // stuck on a dead share is not waited for longer than that.
        std::atexit([] { JobPool().waitForDone(2000); });
        // The same moment for the application object: a job that finishes while it is being
        // destroyed would post its value to an object that is going away.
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
    // Linux keeps a nice value per thread: this one only.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

} // namespace detail

} // namespace vopa
