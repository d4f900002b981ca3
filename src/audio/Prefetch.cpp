// Decoding ahead of playback on a thread of each stream's own.
//
// A file that plays is decoded a few seconds ahead into a ring by its own worker, so a slow or
// stalled disk (a network share that hangs) holds up only that stream: the feeder workers, the
// control calls and the UI tick only take frames that are already decoded and never wait on the
// disk. Seeks are handed to the worker; a seek into what the ring still holds (also a little
// behind the read position, which a tempo change needs) is served at once.
#include "AudioCore.h"
#include "AudioTesting.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace vopa::audio::detail {
namespace {

constexpr double kAheadSeconds = 2.0;   // decoded ahead of the read position
constexpr double kHistorySeconds = 0.5; // kept behind it, for short jumps back
constexpr int kChunk = 4096;
// A read that fails is tried again after 20, 40, ... up to 640 ms, for this long in all before
// the stream ends with an error.
std::atomic<int> gPatienceMs{8000};
constexpr auto kFirstRetry = std::chrono::milliseconds(20);
constexpr auto kLongestRetry = std::chrono::milliseconds(640);

class PrefetchSource final : public Source
{
public:
    explicit PrefetchSource(std::unique_ptr<Source> inner) : st_(std::make_shared<State>())
    {
        rate_ = inner->rate();
        chans_ = inner->channels();
        length_ = inner->length();
        bitrate_ = inner->bitrate();
        bits_ = inner->originalBits();
        State& s = *st_;
        s.chans = chans_;
        s.basePos = inner->position();
        s.ahead = static_cast<std::uint64_t>(kAheadSeconds * std::max(rate_, 1000));
        const auto history = static_cast<std::uint64_t>(kHistorySeconds * std::max(rate_, 1000));
        std::uint64_t cap = 1024;
        while (cap < s.ahead + history + 2 * kChunk)
            cap <<= 1;
        s.cap = cap;
        s.data.assign(static_cast<size_t>(cap) * static_cast<size_t>(chans_), 0.0f);
        s.inner = std::move(inner);
        // The worker owns a share of the state: when it is stuck in a read that never returns,
        // the stream can still be freed (the worker is left behind and cleans up if it ever wakes).
        std::thread([st = st_] { work(*st); }).detach();
    }

    ~PrefetchSource() override
    {
        {
            std::lock_guard lock(st_->m);
            st_->stop = true;
        }
        st_->cv.notify_all();
    }

    int rate() const override { return rate_; }
    int channels() const override { return chans_; }
    std::int64_t length() const override { return length_; }
    double bitrate() const override { return bitrate_; }
    int originalBits() const override { return bits_; }
    bool prefetching() const override { return true; }

    std::int64_t position() const override
    {
        std::lock_guard lock(st_->m);
        return st_->positionLocked();
    }

    int readNow(float* dst, int frames) override
    {
        std::lock_guard lock(st_->m);
        return takeLocked(dst, frames);
    }

    // For callers that read a stream themselves (no output): waits for the worker.
    int read(float* dst, int frames) override
    {
        State& s = *st_;
        std::unique_lock lock(s.m);
        int done = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (done < frames) {
            const int n = takeLocked(dst + static_cast<size_t>(done) * chans_, frames - done);
            if (n == 0)
                break;
            if (n > 0) {
                done += n;
                continue;
            }
            ++s.readersWaiting;
            const bool late = s.cv.wait_until(lock, until) == std::cv_status::timeout;
            --s.readersWaiting;
            if (late)
                break;
        }
        return done;
    }

    // The worker gave up on a read that kept failing; what it decoded before is all taken.
    bool failed() const override
    {
        std::lock_guard lock(st_->m);
        return st_->failed;
    }

    bool seek(std::int64_t frame) override
    {
        if (frame < 0 || (length_ >= 0 && frame > length_))
            return false;
        State& s = *st_;
        {
            std::lock_guard lock(s.m);
            if (!s.seekPending && frame >= s.basePos) {
                const std::uint64_t index = s.base + static_cast<std::uint64_t>(frame - s.basePos);
                // Only frames that the chunk the worker may be decoding now cannot overwrite: it
                // is written after the newest frame, over the oldest kChunk the ring holds.
                const std::uint64_t reach = s.write + kChunk;
                const std::uint64_t oldest = std::max(s.base, reach > s.cap ? reach - s.cap : 0);
                if (index >= oldest && index <= s.write) {
                    s.read = index;
                    if (s.failed) {
                        // It gave up on a failing read: another try from where the frames end.
                        s.failed = false;
                        s.failing = false;
                        s.eof = false;
                    }
                    s.cv.notify_all();
                    return true;
                }
            }
            s.seekPending = true;
            s.seekTarget = frame;
            ++s.gen;
            s.read = s.write;
            s.eof = false;
            s.failed = false; // another try
            s.failing = false;
        }
        s.cv.notify_all();
        return true;
    }

private:
    struct State
    {
        std::mutex m;
        std::condition_variable cv;
        std::unique_ptr<Source> inner; // touched by the worker only
        int chans = 2;
        std::vector<float> data;
        std::uint64_t cap = 0;
        std::uint64_t ahead = 0;
        std::uint64_t write = 0; // ring frame indices, never wrapped
        std::uint64_t read = 0;
        std::uint64_t base = 0; // ring index that holds source frame basePos
        std::int64_t basePos = 0;
        bool seekPending = false;
        std::int64_t seekTarget = 0;
        std::uint32_t gen = 0;
        bool eof = false;
        bool failed = false;  // gave up on a failing read (eof is set too)
        bool failing = false; // reads fail since failingSince; retried after retryDelay
        std::chrono::steady_clock::time_point failingSince;
        std::chrono::milliseconds retryDelay{0};
        bool stop = false;
        // Who sleeps on cv: wake-ups are sent only to a sleeper that has something to do, so a
        // stream costs one wake-up of its worker per decoded block, not one per read.
        bool workerWaiting = false;
        int readersWaiting = 0;

        std::int64_t positionLocked() const
        {
            return seekPending ? seekTarget : basePos + static_cast<std::int64_t>(read - base);
        }
    };

    // Frames taken, 0 at the end, -1 when the worker has not decoded them yet. Caller holds m.
    int takeLocked(float* dst, int frames)
    {
        State& s = *st_;
        if (s.seekPending)
            return -1;
        const std::uint64_t avail = s.write - s.read;
        if (avail == 0)
            return s.eof ? 0 : -1;
        const int n = static_cast<int>(std::min<std::uint64_t>(avail, static_cast<std::uint64_t>(frames)));
        const std::uint64_t mask = s.cap - 1;
        int done = 0;
        while (done < n) {
            const std::uint64_t at = (s.read + static_cast<std::uint64_t>(done)) & mask;
            const int k =
                static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n - done), s.cap - at));
            std::memcpy(dst + static_cast<size_t>(done) * chans_, &s.data[static_cast<size_t>(at) * chans_],
                        sizeof(float) * static_cast<size_t>(k) * chans_);
            done += k;
        }
        s.read += static_cast<std::uint64_t>(n);
        if (s.workerWaiting && !s.eof && s.write - s.read + kChunk <= s.ahead)
            s.cv.notify_all();
        return n;
    }

    static void work(State& s)
    {
        raiseAudioThreadPriority();
        std::vector<float> chunk(static_cast<size_t>(kChunk) * static_cast<size_t>(s.chans));
        std::unique_lock lock(s.m);
        while (!s.stop) {
            if (s.seekPending) {
                const std::uint32_t g = s.gen;
                const std::int64_t target = s.seekTarget;
                lock.unlock();
                bool ok = false;
                try {
                    ok = s.inner->seek(target);
                } catch (...) {
                }
                lock.lock();
                if (g != s.gen)
                    continue; // a newer seek came in meanwhile
                s.seekPending = false;
                s.base = s.write;
                s.read = s.write;
                s.basePos = target;
                s.eof = !ok;
                s.cv.notify_all();
                continue;
            }
            if (s.eof || s.write - s.read >= s.ahead) {
                s.workerWaiting = true;
                s.cv.wait(lock);
                s.workerWaiting = false;
                continue;
            }
            const std::uint32_t g = s.gen;
            lock.unlock();
            int n = 0;
            bool failedRead = false;
            try {
                n = s.inner->read(chunk.data(), kChunk); // may wait on the disk
                failedRead = n <= 0 && s.inner->failed();
            } catch (...) {
                n = 0;
            }
            lock.lock();
            if (g != s.gen || s.seekPending)
                continue; // read for the place before a seek
            if (n <= 0 && failedRead && retryLater(s, lock))
                continue;
            if (n <= 0) {
                s.failed = failedRead;
                s.eof = true;
                s.cv.notify_all();
                continue;
            }
            s.failing = false;
            const std::uint64_t mask = s.cap - 1;
            int done = 0;
            while (done < n) {
                const std::uint64_t at = (s.write + static_cast<std::uint64_t>(done)) & mask;
                const int k = static_cast<int>(
                    std::min<std::uint64_t>(static_cast<std::uint64_t>(n - done), s.cap - at));
                std::memcpy(&s.data[static_cast<size_t>(at) * s.chans],
                            chunk.data() + static_cast<size_t>(done) * s.chans,
                            sizeof(float) * static_cast<size_t>(k) * s.chans);
                done += k;
            }
            s.write += static_cast<std::uint64_t>(n);
            if (s.readersWaiting > 0)
                s.cv.notify_all();
        }
    }

    // A read failed (not the end of the file): unless it has failed for too long, waits a little
    // longer each time (a seek or the end of the stream cut the wait short) and moves the file
    // back to where the decoded frames end, for another try. The voice runs dry meanwhile.
    // Returns false when it gives up. Caller holds s.m (through lock).
    static bool retryLater(State& s, std::unique_lock<std::mutex>& lock)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!s.failing) {
            s.failing = true;
            s.failingSince = now;
            s.retryDelay = kFirstRetry;
        } else {
            s.retryDelay = std::min(s.retryDelay * 2, kLongestRetry);
        }
        if (now - s.failingSince >= std::chrono::milliseconds(gPatienceMs.load()))
            return false;
        const std::uint32_t g = s.gen;
        s.cv.wait_for(lock, s.retryDelay, [&] { return s.stop || s.gen != g; });
        if (s.stop || s.gen != g)
            return true; // a seek came: that starts afresh
        const std::int64_t at = s.basePos + static_cast<std::int64_t>(s.write - s.base);
        lock.unlock();
        try {
            s.inner->seek(at);
        } catch (...) {
        }
        lock.lock();
        return true;
    }

    std::shared_ptr<State> st_;
    int rate_ = 0;
    int chans_ = 0;
    std::int64_t length_ = -1;
    double bitrate_ = 0;
    int bits_ = 0;
};

} // namespace

void ensurePrefetch(Channel& ch)
{
    if (ch.kind != Kind::File || !ch.source || ch.source->prefetching())
        return;
    ch.source = std::make_unique<PrefetchSource>(std::move(ch.source));
}

} // namespace vopa::audio::detail

namespace vopa::audio::testing {
void setReadErrorPatienceMs(int ms)
{
    detail::gPatienceMs.store(ms);
}
} // namespace vopa::audio::testing
