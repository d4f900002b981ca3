#pragma once
// Marks that a job's work has returned (however it left), so the main thread can tell a write
// that hangs from one whose answer merely waits in the main thread's queue.

#include <atomic>

namespace vopa {

// Sets its flag when it goes out of scope. Pool worker.
class TSetOnReturn
{
public:
    explicit TSetOnReturn(std::atomic<bool>& AFlag) : FFlag(AFlag) {}
    ~TSetOnReturn() { FFlag.store(true); }
    TSetOnReturn(const TSetOnReturn&) = delete;
    TSetOnReturn& operator=(const TSetOnReturn&) = delete;

private:
    std::atomic<bool>& FFlag;
};

} // namespace vopa
