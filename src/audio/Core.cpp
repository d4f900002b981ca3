// Error codes, ring buffers, voices, buses, the handle registry and the feeder workers.
#include "AudioCore.h"
#include "AudioTesting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vopa::audio::detail {

namespace {
thread_local int tlsError = BASS_OK;
}

void setError(int code)
{
    tlsError = code;
}

int lastError()
{
    return tlsError;
}

// ---- FrameRing ----
FrameRing::FrameRing(int channels, std::uint64_t capacityFrames) : chans_(channels)
{
    std::uint64_t cap = 1024;
    while (cap < capacityFrames)
        cap <<= 1;
    cap_ = cap;
    mask_ = cap - 1;
    data_.assign(static_cast<size_t>(cap * chans_), 0.0f);
}

void FrameRing::push(const float* src, std::uint64_t frames)
{
    std::uint64_t w = writeIndex();
    std::uint64_t done = 0;
    while (done < frames) {
        const std::uint64_t at = w & mask_;
        const std::uint64_t n = std::min(frames - done, cap_ - at);
        std::memcpy(&data_[at * chans_], src + done * chans_, sizeof(float) * n * chans_);
        done += n;
        w += n;
    }
    write_.store(w, std::memory_order_release);
}

// ---- LevelHistory ----
LevelHistory::LevelHistory() : left_(new std::atomic<float>[kFrames]), right_(new std::atomic<float>[kFrames])
{
    for (int i = 0; i < kFrames; ++i) {
        left_[i].store(0.0f, std::memory_order_relaxed);
        right_[i].store(0.0f, std::memory_order_relaxed);
    }
}

bool LevelHistory::level(int frames, bool rms, float* left, float* right) const
{
    const std::uint64_t w = write_.load(std::memory_order_acquire);
    if (w == 0)
        return false;
    const std::uint64_t n = std::min<std::uint64_t>(
        {static_cast<std::uint64_t>(std::max(frames, 1)), w, static_cast<std::uint64_t>(kFrames)});
    double l = 0, r = 0;
    for (std::uint64_t i = w - n; i < w; ++i) {
        const float a = left_[i & (kFrames - 1)].load(std::memory_order_relaxed);
        const float b = right_[i & (kFrames - 1)].load(std::memory_order_relaxed);
        if (rms) {
            l += static_cast<double>(a) * a;
            r += static_cast<double>(b) * b;
        } else {
            l = std::max<double>(l, std::fabs(a));
            r = std::max<double>(r, std::fabs(b));
        }
    }
    if (rms) {
        l = std::sqrt(l / static_cast<double>(n));
        r = std::sqrt(r / static_cast<double>(n));
    }
    *left = static_cast<float>(l);
    *right = static_cast<float>(r);
    return true;
}

// A test's stand-in for a mix pass that takes long (a busy machine): every voice that plays
// waits this long between its pause check and its output. 0 (always outside tests): none.
namespace {
std::atomic<int> gPassDelayUs{0};
}

// ---- Voice ----
Voice::Voice(int channels, int sourceRate, std::uint64_t ringFrames)
    : ring(channels, ringFrames), chans(channels)
{
    (void)sourceRate;
}

void Voice::resetUnshared(std::int64_t sourcePos)
{
    ring.reset();
    eofIndex.store(~0ULL);
    ended.store(false);
    flushIndex.store(0);
    flushPosition.store(sourcePos);
    flushAt.store(0);
    seenGen.store(flushGen.load());
    position.store(sourcePos);
    firstAudioNs.store(0);
    markWrite.store(0);
    markRead = 0;
    cur = PosMark{0, sourcePos, 1.0};
    primed = false;
    dryFrames = 0;
    frac = 0;
    prev.fill(0.0f);
    lastVolume = -1;
    history.clear();
    fadeLength = fadeDone = 0;
    readFailed.store(false);
    starved.store(false);
}

void Voice::publishFlush(std::int64_t sourcePos, std::uint64_t at)
{
    fadeLength = fadeDone = 0; // a tempo switch sets its fade after this
    if (at == 0)
        readFailed.store(false, std::memory_order_relaxed); // a seek tries the file again
    eofIndex.store(~0ULL, std::memory_order_release);
    flushIndex.store(ring.writeIndex(), std::memory_order_release);
    flushPosition.store(sourcePos, std::memory_order_release);
    flushAt.store(at, std::memory_order_release);
    flushGen.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t Voice::bufferedForProducer() const
{
    const std::uint64_t w = ring.writeIndex();
    const std::uint64_t start = std::max(ring.readIndex(), flushIndex.load(std::memory_order_acquire));
    return w > start ? w - start : 0;
}

void Voice::pushMark(std::int64_t sourcePos, double spf)
{
    const std::uint64_t w = markWrite.load(std::memory_order_relaxed);
    marks[w % kMarks] = PosMark{ring.writeIndex(), sourcePos, spf};
    markWrite.store(w + 1, std::memory_order_release);
}

std::int64_t Voice::sourceAt(std::uint64_t index) const
{
    // Marks rise with the ring index; the newest one at or before `index` maps it.
    const std::uint64_t w = markWrite.load(std::memory_order_relaxed);
    for (std::uint64_t k = w; k > 0 && w - k < static_cast<std::uint64_t>(kMarks); --k) {
        const PosMark& m = marks[(k - 1) % kMarks];
        if (m.index <= index)
            return m.pos +
                   static_cast<std::int64_t>(std::llround(static_cast<double>(index - m.index) * m.spf));
    }
    return position.load(std::memory_order_acquire);
}

namespace {
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void downmix(const float* f, int chans, float& l, float& r)
{
    switch (chans) {
    case 1:
        l = r = f[0];
        return;
    case 2:
        l = f[0];
        r = f[1];
        return;
    default: {
        constexpr float k = 0.70710678f;
        l = f[0];
        r = f[1];
        if (chans > 2) {
            l += k * f[2];
            r += k * f[2];
        }
        if (chans > 4)
            l += k * f[4];
        if (chans > 5)
            r += k * f[5];
        return;
    }
    }
}

inline float hermite(float xm1, float x0, float x1, float x2, float t)
{
    const float c1 = 0.5f * (x1 - xm1);
    const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
    const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
    return ((c3 * t + c2) * t + c1) * t + x0;
}
} // namespace

void Voice::applyFlush()
{
    // At a tempo switch the interpolator may have stepped a frame past the switch point, into
    // the new data (see renderSpan): that many frames of the new data are used already.
    const std::uint64_t at = flushAt.load(std::memory_order_acquire);
    const std::uint64_t r = ring.readIndex();
    const std::uint64_t past = at != 0 && r > at ? r - at : 0;
    ring.setReadIndex(flushIndex.load(std::memory_order_acquire) + past);
    cur = PosMark{flushIndex.load(std::memory_order_acquire), flushPosition.load(std::memory_order_acquire),
                  cur.spf};
    if (at == 0) {
        frac = 0;
        prev.fill(0.0f);
        primed = false; // the gap after a seek is no dropout, unless it lasts
        dryFrames = 0;
    } else {
        switchedNs.store(nowNs(), std::memory_order_relaxed);
    }
    ended.store(false, std::memory_order_relaxed);
    seenGen.store(flushGen.load(std::memory_order_acquire), std::memory_order_release);
    publishPosition();
}

void Voice::publishPosition()
{
    const std::uint64_t r = ring.readIndex();
    const std::uint64_t w = markWrite.load(std::memory_order_acquire);
    if (markRead + kMarks < w)
        markRead = w - kMarks;
    while (markRead < w) {
        const PosMark& m = marks[markRead % kMarks];
        if (m.index > r)
            break;
        if (m.index >= cur.index)
            cur = m;
        ++markRead;
    }
    const double pos =
        static_cast<double>(cur.pos) + static_cast<double>(r - std::min(r, cur.index)) * cur.spf;
    position.store(static_cast<std::int64_t>(pos + 0.5), std::memory_order_release);
}

int Voice::renderSpan(float* out, int frames, std::uint64_t stopAt, float v0, float dv, int offset)
{
    const double st = step.load(std::memory_order_relaxed);
    std::uint64_t r = ring.readIndex();
    // An end position moved earlier while the stream played leaves frames queued beyond it.
    const std::uint64_t limit =
        std::min({r + ring.available(), stopAt, eofIndex.load(std::memory_order_acquire)});
    int i = 0;
    float l = 0, rr = 0;

    if (st == 1.0 && frac == 0.0) {
        const int n = static_cast<int>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(frames), limit - std::min(limit, r)));
        for (; i < n; ++i) {
            downmix(ring.frameAt(r + static_cast<std::uint64_t>(i)), chans, l, rr);
            const float vol = v0 + dv * static_cast<float>(offset + i);
            l *= vol;
            rr *= vol;
            out[2 * i] += l;
            out[2 * i + 1] += rr;
            history.push(l, rr);
        }
        if (n > 0) {
            downmix(ring.frameAt(r + static_cast<std::uint64_t>(n) - 1), chans, prev[0], prev[1]);
            r += static_cast<std::uint64_t>(n);
        }
    } else {
        // Before a tempo switch point (stopAt) the interpolator looks ahead into what follows it:
        // the new data from flushIndex on, not the old frames that are dropped (nor zeros).
        const bool switching = stopAt != ~0ULL;
        const std::uint64_t written = ring.readIndex() + ring.available();
        const std::uint64_t newFrom = switching ? flushIndex.load(std::memory_order_acquire) : 0;
        const std::uint64_t end = eofIndex.load(std::memory_order_acquire);
        auto where = [&](std::uint64_t idx) {
            return switching && idx >= stopAt ? newFrom + (idx - stopAt) : idx;
        };
        // Ready: decoded, or past the end (silence).
        auto ready = [&](std::uint64_t idx) {
            const std::uint64_t at = where(idx);
            return at < written || at >= end;
        };
        float x0l, x0r, x1l, x1r, x2l, x2r;
        auto frameLR = [&](std::uint64_t idx, float& a, float& b) {
            const std::uint64_t at = where(idx);
            if (at < written && at < end) {
                downmix(ring.frameAt(at), chans, a, b);
            } else {
                a = b = 0.0f;
            }
        };
        for (; i < frames; ++i) {
            // Needs frames r .. r+2, or the end of the data within them; stops at a switch point.
            if ((switching && r >= stopAt) || where(r) >= end || !ready(r) || !ready(r + 1) || !ready(r + 2))
                break;
            frameLR(r, x0l, x0r);
            frameLR(r + 1, x1l, x1r);
            frameLR(r + 2, x2l, x2r);
            const auto t = static_cast<float>(frac);
            const float vol = v0 + dv * static_cast<float>(offset + i);
            l = hermite(prev[0], x0l, x1l, x2l, t) * vol;
            rr = hermite(prev[1], x0r, x1r, x2r, t) * vol;
            out[2 * i] += l;
            out[2 * i + 1] += rr;
            history.push(l, rr);
            frac += st;
            while (frac >= 1.0) {
                frameLR(r, prev[0], prev[1]);
                ++r;
                frac -= 1.0;
            }
        }
    }
    ring.setReadIndex(r);
    return i;
}

int Voice::render(float* out, int frames, int busRate)
{
    if (flushGen.load(std::memory_order_acquire) != seenGen.load(std::memory_order_relaxed)) {
        const std::uint64_t at = flushAt.load(std::memory_order_acquire);
        if (at == 0 || ring.readIndex() >= at)
            applyFlush();
    }
    // Sequentially consistent: a pause stored before the bus's waitQuiescent is seen by every
    // pass that begins after it.
    if (paused.load(std::memory_order_seq_cst) || ended.load(std::memory_order_relaxed)) {
        starved.store(false, std::memory_order_relaxed);
        return 0;
    }
    if (const int us = gPassDelayUs.load(std::memory_order_relaxed); us > 0) // tests only
        std::this_thread::sleep_for(std::chrono::microseconds(us));

    const float target = volume.load(std::memory_order_relaxed);
    if (lastVolume < 0)
        lastVolume = target;
    const float v0 = lastVolume;
    const float dv = (target - v0) / static_cast<float>(std::max(frames, 1));
    int done = 0;
    for (int pass = 0; pass < 2 && done < frames; ++pass) {
        std::uint64_t stopAt = ~0ULL;
        const bool pending =
            flushGen.load(std::memory_order_acquire) != seenGen.load(std::memory_order_relaxed);
        if (pending)
            stopAt = flushAt.load(std::memory_order_acquire);
        done += renderSpan(out + 2 * static_cast<size_t>(done), frames - done, stopAt, v0, dv, done);
        if (pending && ring.readIndex() >= stopAt)
            applyFlush(); // the rest of this period comes from the new data
        else
            break;
    }
    lastVolume = target;
    if (done > 0) {
        primed = true;
        dryFrames = 0;
        if (firstAudioNs.load(std::memory_order_relaxed) == 0)
            firstAudioNs.store(nowNs(), std::memory_order_relaxed);
    }
    publishPosition();
    starved.store(false, std::memory_order_relaxed);
    if (done < frames) {
        const std::uint64_t eof = eofIndex.load(std::memory_order_acquire);
        if (eof != ~0ULL && ring.readIndex() >= eof) {
            ended.store(true, std::memory_order_release);
            endCount.fetch_add(1, std::memory_order_release);
        } else {
            starved.store(true, std::memory_order_relaxed);
            const auto missing = static_cast<std::uint64_t>(frames - done);
            // Right after a start or a seek the first audio may take a moment (the worker seeks
            // and decodes); silence that lasts longer is heard like any other gap.
            std::uint64_t counted = missing;
            if (!primed) {
                const auto grace = static_cast<std::uint64_t>(kStartGraceSeconds * busRate);
                const std::uint64_t before = dryFrames;
                dryFrames += missing;
                counted = dryFrames > grace ? dryFrames - std::max(before, grace) : 0;
            }
            if (counted > 0) {
                dropouts.fetch_add(1, std::memory_order_relaxed);
                dropoutFrames.fetch_add(counted, std::memory_order_relaxed);
                return static_cast<int>(counted);
            }
        }
    }
    return 0;
}

// ---- Bus ----
bool Bus::add(Voice* v)
{
    for (auto& s : slots_) {
        if (s.load() == v)
            return true;
    }
    for (auto& s : slots_) {
        Voice* expected = nullptr;
        if (s.compare_exchange_strong(expected, v))
            return true;
    }
    return false;
}

bool Bus::remove(Voice* v)
{
    bool found = false;
    for (auto& s : slots_) {
        Voice* expected = v;
        if (s.compare_exchange_strong(expected, nullptr)) // sequentially consistent: see mix
            found = true;
    }
    return !found || waitQuiescent();
}

bool Bus::contains(Voice* v) const
{
    return std::any_of(slots_.begin(), slots_.end(), [v](const auto& s) { return s.load() == v; });
}

bool Bus::anyActive() const
{
    for (const auto& s : slots_) {
        Voice* v = s.load();
        if (v && !v->paused.load() && !v->ended.load())
            return true;
    }
    return false;
}

// The slot store of remove and the epoch load here, against the epoch increment and the slot
// loads of mix: each side stores, then loads what the other stored. Only sequential consistency
// rules out that both read the old values (the pass still using the voice while the remover saw
// no pass running); acquire/release alone does not, outside x86.
bool Bus::waitQuiescent() const
{
    const std::uint64_t e = epoch_.load(std::memory_order_seq_cst);
    if ((e & 1) == 0)
        return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (epoch_.load(std::memory_order_seq_cst) == e) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void keepForGood(std::unique_ptr<Voice> voice)
{
    static auto* m = new std::mutex;
    static auto* kept = new std::vector<std::unique_ptr<Voice>>;
    std::lock_guard lock(*m);
    kept->push_back(std::move(voice));
}

void Bus::mix(float* out, int frames)
{
    if (frames > largestPeriod_.load(std::memory_order_relaxed))
        largestPeriod_.store(frames, std::memory_order_relaxed); // one consumer per bus
    epoch_.fetch_add(1, std::memory_order_seq_cst);              // see waitQuiescent
    std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    int missing = 0; // the longest silence of a voice in this period
    for (auto& s : slots_) {
        if (Voice* v = s.load(std::memory_order_seq_cst))
            missing = std::max(missing, v->render(out, frames, rate_));
    }
    if (missing > 0) {
        dropouts_.fetch_add(1, std::memory_order_relaxed);
        dropoutFrames_.fetch_add(static_cast<std::uint64_t>(missing), std::memory_order_relaxed);
    }
    epoch_.fetch_add(1, std::memory_order_seq_cst);
}

// ---- Channel ----
int Channel::rate() const
{
    if (kind == Kind::Mixer)
        return mixBus ? mixBus->rate() : 0;
    return source ? source->rate() : 0;
}

int Channel::chans() const
{
    if (kind == Kind::Mixer)
        return mixChans;
    return source ? source->channels() : 0;
}

int Channel::bytesPerFrame() const
{
    return chans() * ((flags & BASS_SAMPLE_FLOAT) ? 4 : 2);
}

// ---- registry ----
namespace {
struct Registry
{
    std::mutex mutex;
    std::map<DWORD, ChannelPtr> channels;
    DWORD next = 0x10000001;
};

Registry& registry()
{
    static Registry* r = new Registry; // lives to the end of the process: callbacks may outlive statics
    return *r;
}
} // namespace

DWORD registerChannel(ChannelPtr ch)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    DWORD h = r.next;
    while (h == 0 || r.channels.count(h))
        ++h;
    r.next = h + 1;
    ch->handle = h;
    r.channels.emplace(h, std::move(ch));
    return h;
}

ChannelPtr findChannel(DWORD handle)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.channels.find(handle);
    if (it == r.channels.end()) {
        setError(BASS_ERROR_HANDLE);
        return nullptr;
    }
    return it->second;
}

void unregisterChannel(DWORD handle)
{
    auto& r = registry();
    ChannelPtr keep;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.channels.find(handle);
        if (it == r.channels.end())
            return;
        keep = std::move(it->second);
        r.channels.erase(it);
    }
    // `keep` is released here, outside the registry lock.
}

std::vector<ChannelPtr> allChannels()
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<ChannelPtr> v;
    v.reserve(r.channels.size());
    for (auto& [h, c] : r.channels)
        v.push_back(c);
    return v;
}

// ---- producer ----
namespace {
// A tempo change while the voice plays: what the output is about to play stays, everything
// stretched after that is dropped and stretched again at the new tempo from the source frame it
// stood for. Returns false when it must wait (the output has not taken the previous flush yet).
bool dropForTempoChange(Channel& ch)
{
    Voice& v = *ch.voice;
    if (v.flushPending())
        return false;
    // In ring frames (the stream's rate); a bus period stands for `step` of them per bus frame.
    const double periods =
        ch.bus ? 2.0 * ch.bus->largestPeriod() * v.step.load(std::memory_order_relaxed) : 0.0;
    const std::uint64_t margin =
        static_cast<std::uint64_t>(std::max(kSwitchMarginSeconds * ch.rate(), std::ceil(periods))) + 1;
    const std::uint64_t switchAt = v.ring.readIndex() + margin;
    const std::uint64_t w = v.ring.writeIndex();
    if (switchAt >= w) {
        // Nothing queued beyond the margin: the stretcher goes on at the new tempo with what it
        // holds (no restart, so nothing to join).
        return true;
    }
    const std::int64_t from = v.sourceAt(switchAt);
    if (!ch.source->seek(from))
        return true;
    v.publishFlush(from, switchAt);
    v.fadeFrom = switchAt;
    v.fadeLength = static_cast<int>(std::min<std::uint64_t>(
        w - switchAt, static_cast<std::uint64_t>(kSwitchFadeSeconds * ch.rate()) + 1));
    v.fadeDone = 0;
    return true;
}

// The first frames after a tempo switch fade in over the old ones (equal-gain raised cosine: the
// two are the same music, nearly in phase).
void fadeInOverOld(Voice& v, float* frames, int n)
{
    const int chans = v.chans;
    for (int i = 0; i < n && v.fadeDone < v.fadeLength; ++i, ++v.fadeDone) {
        const float* old = v.ring.frameAt(v.fadeFrom + static_cast<std::uint64_t>(v.fadeDone));
        const double t = (v.fadeDone + 0.5) / v.fadeLength;
        const auto gain = static_cast<float>(0.5 - 0.5 * std::cos(3.14159265358979323846 * t));
        float* f = frames + static_cast<size_t>(i) * chans;
        for (int c = 0; c < chans; ++c)
            f[c] = old[c] + gain * (f[c] - old[c]);
    }
}
} // namespace

int framesBeforeEnd(const Channel& ch, std::int64_t from, double spf, int n)
{
    if (ch.endFrame < 0)
        return n;
    if (from >= ch.endFrame)
        return 0;
    // Frame i stands for source frame from + i x spf: those below the end go out.
    const double k = std::ceil(static_cast<double>(ch.endFrame - from) / std::max(spf, 1e-6) - 1e-9);
    return static_cast<int>(std::clamp<double>(k, 0.0, n));
}

void fadeToEnd(const Channel& ch, std::int64_t from, double spf, float* frames, int n)
{
    if (ch.endFrame < 0 || n <= 0)
        return;
    const double fade = std::max(1.0, kEndFadeSeconds * ch.rate());
    // Frames from the block's first frame to the end (frame i has `left - i` still to go).
    const double left = static_cast<double>(ch.endFrame - from) / std::max(spf, 1e-6);
    if (left - n >= fade)
        return;
    const int chans = ch.chans();
    for (int i = 0; i < n; ++i) {
        const double toGo = left - i;
        if (toGo >= fade)
            continue;
        const float gain =
            toGo <= 0 ? 0.0f : static_cast<float>(0.5 - 0.5 * std::cos(3.14159265358979323846 * toGo / fade));
        float* f = frames + static_cast<size_t>(i) * chans;
        for (int c = 0; c < chans; ++c)
            f[c] *= gain;
    }
}

void setEndFrame(Channel& ch, std::int64_t frame)
{
    const std::int64_t old = ch.endFrame;
    ch.endFrame = frame;
    if (ch.source)
        ch.source->setEnd(frame);
    if (!ch.voice || !ch.bus)
        return; // the producer cuts whatever it reads from now on
    Voice& v = *ch.voice;
    const std::uint64_t eof = v.eofIndex.load(std::memory_order_acquire);
    const std::uint64_t written = std::min(v.ring.writeIndex(), eof);
    if (frame >= 0) {
        // The first queued frame that stands for the end or later: the output stops there.
        const std::uint64_t flushAt = v.flushIndex.load(std::memory_order_acquire);
        std::uint64_t lo = v.flushPending() ? flushAt : std::max(v.ring.readIndex(), flushAt);
        std::uint64_t hi = written;
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            if (v.sourceAt(mid) >= frame)
                hi = mid;
            else
                lo = mid + 1;
        }
        if (lo < written) {
            ch.producerEof = true;
            ch.stoppedAtEnd = true;
            v.eofIndex.store(lo, std::memory_order_release);
            return;
        }
    }
    // Moved later than where the producer stopped for the old end: it goes on from there (the
    // source stands right after the last frame it queued).
    const bool later = frame < 0 || frame > old;
    if (later && ch.stoppedAtEnd && ch.producerEof && eof == v.ring.writeIndex() &&
        !v.ended.load(std::memory_order_acquire)) {
        ch.producerEof = false;
        ch.stoppedAtEnd = false;
        v.eofIndex.store(~0ULL, std::memory_order_release);
    }
}

void fillVoice(Channel& ch, std::uint64_t targetFrames, bool wait)
{
    if (!ch.voice || !ch.source || ch.producerEof)
        return;
    Voice& v = *ch.voice;
    if (ch.source->pendingChange() && !dropForTempoChange(ch))
        return;
    thread_local std::vector<float> scratch;
    constexpr int kChunk = 4096;
    if (scratch.size() < static_cast<size_t>(kChunk) * 8)
        scratch.resize(static_cast<size_t>(kChunk) * 8);
    while (v.bufferedForProducer() < targetFrames) {
        const std::uint64_t free = v.ring.freeFrames();
        if (free < 512)
            break;
        const int want = static_cast<int>(std::min<std::uint64_t>(
            {free, static_cast<std::uint64_t>(kChunk), targetFrames - v.bufferedForProducer()}));
        const std::int64_t from = ch.source->position();
        const int allowed = framesBeforeEnd(ch, from, ch.source->sourcePerFrame(), std::max(want, 1));
        if (allowed <= 0) {
            // The end position: whatever follows it in the source is never queued.
            ch.producerEof = true;
            ch.stoppedAtEnd = true;
            v.readFailed.store(false, std::memory_order_relaxed);
            v.eofIndex.store(v.ring.writeIndex(), std::memory_order_release);
            break;
        }
        const int n =
            wait ? ch.source->read(scratch.data(), allowed) : ch.source->readNow(scratch.data(), allowed);
        if (n < 0)
            break; // not decoded yet: the output plays what it has, the next pass tries again
        if (n == 0) {
            ch.producerEof = true;
            v.readFailed.store(ch.source->failed(), std::memory_order_relaxed); // before the end is seen
            v.eofIndex.store(v.ring.writeIndex(), std::memory_order_release);
            break;
        }
        const double spf = ch.source->sourcePerFrame();
        fadeToEnd(ch, from, spf, scratch.data(), n);
        if (v.fadeDone < v.fadeLength)
            fadeInOverOld(v, scratch.data(), n);
        v.pushMark(from, spf);
        v.ring.push(scratch.data(), static_cast<std::uint64_t>(n));
    }
}

namespace {
class Feeder
{
public:
    Feeder()
    {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { loop(); });
    }
    ~Feeder()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            t.join();
    }
    void add(const ChannelPtr& ch)
    {
        {
            std::lock_guard lock(mutex_);
            for (auto& c : list_)
                if (c == ch)
                    return;
            list_.push_back(ch);
        }
        cv_.notify_all();
    }
    void wake() { cv_.notify_all(); }
    void remove(Channel* ch)
    {
        ChannelPtr keep;
        std::lock_guard lock(mutex_);
        for (auto it = list_.begin(); it != list_.end(); ++it) {
            if (it->get() == ch) {
                keep = std::move(*it);
                list_.erase(it);
                break;
            }
        }
        // Released under the lock is fine: the registry or the caller still holds the channel.
    }

private:
    void loop()
    {
        raiseAudioThreadPriority();
        std::vector<ChannelPtr> snapshot;
        std::vector<std::pair<double, Channel*>> order;
        std::unique_lock lock(mutex_);
        while (!stop_) {
            snapshot = list_;
            lock.unlock();
            // Emptiest ring first. The fill levels are read once, under each channel's lock (a
            // control call may take the voice away), and sorted as fixed keys: levels read while
            // sorting change under the sort, which then runs outside the array.
            order.clear();
            for (auto& ch : snapshot) {
                double fill = 1e9;
                std::unique_lock chLock(ch->mutex, std::try_to_lock);
                if (chLock.owns_lock() && ch->voice)
                    fill = static_cast<double>(ch->voice->bufferedForProducer()) / std::max(1, ch->rate());
                order.emplace_back(fill, ch.get());
            }
            std::sort(order.begin(), order.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& entry : order) {
                Channel* const ch = entry.second; // kept alive by the snapshot
                std::unique_lock chLock(ch->mutex, std::try_to_lock);
                if (!chLock.owns_lock() || !ch->voice || !ch->source)
                    continue;
                try {
                    fillVoice(*ch, static_cast<std::uint64_t>(kFillSeconds * ch->rate()));
                } catch (...) {
                    ch->producerEof = true;
                    ch->voice->eofIndex.store(ch->voice->ring.writeIndex());
                }
            }
            snapshot.clear(); // may free channels: outside the list lock
            lock.lock();
            cv_.wait_for(lock, std::chrono::milliseconds(10));
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ChannelPtr> list_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

Feeder& feeder()
{
    static Feeder f;
    return f;
}
} // namespace

void raiseAudioThreadPriority()
{
    thread_local bool raised = false;
    if (raised)
        return;
    raised = true;
    // Linux keeps a nice value per thread: this one only. -11 is what PulseAudio gives its own
    // real-time-less threads; the job lanes run at +10.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -11);
}

void feedChannel(const ChannelPtr& ch)
{
    feeder().add(ch);
}

void unfeedChannel(Channel* ch)
{
    feeder().remove(ch);
}

void wakeFeeders()
{
    feeder().wake();
}

} // namespace vopa::audio::detail

namespace vopa::audio::testing {
void setMixPassDelayUs(int us)
{
    detail::gPassDelayUs.store(us);
}
} // namespace vopa::audio::testing
