// Syncs: a notifier thread of the layer watches what the outputs played and calls the procs.
//
// The output's thread only counts the ends it played and publishes its position (Voice); it
// never calls out, so a proc that posts to a busy thread can never hold up the audio. The
// notifier looks a few milliseconds apart and never waits on a channel a control call holds.
#include "AudioCore.h"

#include <algorithm>
#include <chrono>

namespace vopa::audio::detail {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(4);

struct SyncEntry
{
    HSYNC id = 0;
    DWORD handle = 0;
    DWORD type = 0;
    std::int64_t frame = 0; // BASS_SYNC_POS: the source frame
    SYNCPROC proc;
    // What the notifier saw last.
    const Voice* voice = nullptr;
    std::uint32_t seenEnds = 0;
    std::int64_t lastPos = -1; // -1: not known yet
};

// What one look at a sync found (worked out without the list lock).
struct Look
{
    HSYNC id = 0;
    DWORD handle = 0;
    DWORD type = 0;
    std::int64_t frame = 0;
    const Voice* voice = nullptr;
    std::uint32_t seenEnds = 0;
    std::int64_t lastPos = -1;
    bool looked = false;
    bool fire = false;
};

class Notifier
{
public:
    Notifier()
    {
        std::thread([this] { loop(); }).detach(); // lives as long as the process, like the registry
    }

    // `voice` and `ends`: the channel's voice and the ends it counted when the sync was set
    // (those are not news).
    // `pos`: where the channel stands now.
    HSYNC add(DWORD handle, DWORD type, std::int64_t frame, SYNCPROC proc, const Voice* voice,
              std::uint32_t ends, std::int64_t pos)
    {
        std::lock_guard lock(mutex_);
        SyncEntry e;
        e.voice = voice;
        e.seenEnds = ends;
        e.lastPos = pos;
        e.id = next_++;
        if (next_ == 0)
            next_ = 1;
        e.handle = handle;
        e.type = type;
        e.frame = frame;
        e.proc = std::move(proc);
        syncs_.push_back(std::move(e));
        cv_.notify_all();
        return syncs_.back().id;
    }

    bool remove(DWORD handle, HSYNC id)
    {
        SYNCPROC dropped; // destroyed outside the locks
        std::lock_guard calls(callMutex_);
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(syncs_.begin(), syncs_.end(),
                                     [&](const SyncEntry& e) { return e.id == id && e.handle == handle; });
        if (it == syncs_.end())
            return false;
        dropped = std::move(it->proc);
        syncs_.erase(it);
        return true;
    }

    void forget(DWORD handle)
    {
        std::vector<SyncEntry> dropped;
        std::lock_guard calls(callMutex_);
        std::lock_guard lock(mutex_);
        for (auto it = syncs_.begin(); it != syncs_.end();) {
            if (it->handle == handle) {
                dropped.push_back(std::move(*it));
                it = syncs_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Where the output is in the channel's source (caller holds ch.mutex).
    static std::int64_t standsAt(const Channel& ch)
    {
        const Voice* v = ch.voice.get();
        if (v && ch.bus)
            return v->flushPending() && v->flushAt.load() == 0 ? v->flushPosition.load() : v->position.load();
        return ch.reseek ? ch.reseekPos : (ch.source ? ch.source->position() : 0);
    }

private:
    static void lookAt(Look& k)
    {
        ChannelPtr ch = findChannel(k.handle);
        if (!ch)
            return;
        std::unique_lock chLock(ch->mutex, std::try_to_lock);
        if (!chLock.owns_lock())
            return; // a control call has it: the next look
        k.looked = true;
        const Voice* v = ch->voice.get();
        const bool playing = v != nullptr && ch->bus != nullptr;
        if (k.type == BASS_SYNC_END) {
            if (v != k.voice) {
                k.voice = v;
                k.seenEnds = 0; // a new voice has counted nothing yet
            }
            if (v) {
                const std::uint32_t ends = v->endCount.load(std::memory_order_acquire);
                if (ends != k.seenEnds) {
                    k.seenEnds = ends;
                    // A file that could not be read any more did not reach its end.
                    k.fire = playing && !v->readFailed.load(std::memory_order_relaxed);
                }
            }
            return;
        }
        const std::int64_t pos = standsAt(*ch);
        k.fire = playing && k.lastPos >= 0 && k.lastPos < k.frame && pos >= k.frame;
        k.lastPos = pos;
    }

    void loop()
    {
        std::vector<Look> looks;
        std::vector<std::pair<HSYNC, DWORD>> due;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return !syncs_.empty(); });
                looks.clear();
                for (const SyncEntry& e : syncs_) {
                    Look k;
                    k.id = e.id;
                    k.handle = e.handle;
                    k.type = e.type;
                    k.frame = e.frame;
                    k.voice = e.voice;
                    k.seenEnds = e.seenEnds;
                    k.lastPos = e.lastPos;
                    looks.push_back(k);
                }
            }
            for (Look& k : looks) {
                try {
                    lookAt(k);
                } catch (...) {
                    k.looked = false;
                }
            }
            {
                std::lock_guard calls(callMutex_);
                due.clear();
                std::vector<SYNCPROC> procs;
                {
                    std::lock_guard lock(mutex_);
                    for (const Look& k : looks) {
                        if (!k.looked)
                            continue;
                        const auto it = std::find_if(syncs_.begin(), syncs_.end(),
                                                     [&](const SyncEntry& e) { return e.id == k.id; });
                        if (it == syncs_.end())
                            continue; // removed meanwhile
                        it->voice = k.voice;
                        it->seenEnds = k.seenEnds;
                        it->lastPos = k.lastPos;
                        if (k.fire && it->proc) {
                            due.emplace_back(k.id, k.handle);
                            procs.push_back(it->proc);
                        }
                    }
                }
                // Still under callMutex_: a removal returns only after these calls.
                for (size_t i = 0; i < procs.size(); ++i) {
                    try {
                        procs[i](due[i].first, due[i].second, 0);
                    } catch (...) {
                    }
                }
            }
            std::this_thread::sleep_for(kPollInterval);
        }
    }

    std::mutex callMutex_; // held while procs run (before mutex_ when both are taken)
    std::mutex mutex_;     // guards syncs_ and next_
    std::condition_variable cv_;
    std::vector<SyncEntry> syncs_;
    HSYNC next_ = 1;
};

Notifier& notifier()
{
    static auto* n = new Notifier; // its thread runs to the end of the process
    return *n;
}

} // namespace

void forgetSyncs(DWORD handle)
{
    notifier().forget(handle);
}

} // namespace vopa::audio::detail

namespace vopa::audio {

using namespace detail;

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC proc)
{
    return guarded(HSYNC{0}, [&]() -> HSYNC {
        auto ch = findChannel(handle);
        if (!ch)
            return HSYNC{0};
        if (!proc)
            return fail(BASS_ERROR_ILLPARAM, HSYNC{0});
        if (type != BASS_SYNC_POS && type != BASS_SYNC_END)
            return fail(BASS_ERROR_ILLTYPE, HSYNC{0});
        std::int64_t frame = 0;
        std::int64_t pos = 0;
        const Voice* voice = nullptr;
        std::uint32_t ends = 0;
        {
            std::lock_guard lock(ch->mutex);
            if (type == BASS_SYNC_POS) {
                const int bpf = ch->bytesPerFrame();
                if (bpf <= 0)
                    return fail(BASS_ERROR_NOTAVAIL, HSYNC{0});
                frame = static_cast<std::int64_t>(
                    std::min<QWORD>(param / static_cast<QWORD>(bpf), QWORD{1} << 62));
            }
            voice = ch->voice.get();
            if (voice)
                ends = voice->endCount.load(std::memory_order_acquire);
            pos = Notifier::standsAt(*ch);
        }
        const HSYNC id = notifier().add(handle, type, frame, std::move(proc), voice, ends, pos);
        setError(BASS_OK);
        return id;
    });
}

BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync)
{
    return guarded(false, [&]() -> BOOL {
        if (!notifier().remove(handle, sync))
            return fail(BASS_ERROR_HANDLE, false);
        setError(BASS_OK);
        return true;
    });
}

} // namespace vopa::audio
