// Output devices: the no-sound device (0) and the PulseAudio outputs (1..).
#include "AudioCore.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <pulse/pulseaudio.h>

namespace vopa::audio::detail {

// Contract between a Device and its backend. startOutput creates one object for each start and
// keeps it in dev.output only if start succeeds. stop must therefore cope with a start that failed
// halfway, and with a second call, because the destructors call it again.
struct DeviceOutput
{
    virtual ~DeviceOutput() = default;
    virtual int start(Device& dev) = 0; // BASS_OK or an error code
    virtual void stop() = 0;
    virtual int latencyMs() const = 0;
};

namespace {

// ---- no sound: a clock thread that mixes in real time and throws the result away ----
class NoSoundOutput final : public DeviceOutput
{
public:
    // Needs dev.rate and dev.bus set beforehand, since the new thread reads both without a lock.
    // startOutput does this before it calls start.
    int start(Device& dev) override
    {
        dev_ = &dev;
        // Two floats per frame: 4096 stereo frames take 8192 floats.
        scratch_.assign(2 * kChunk, 0.0f);
        // Set before the thread exists, or loop could read false on its first test and end at
        // once.
        running_ = true;
        thread_ = std::thread([this] { loop(); });
        return BASS_OK;
    }
    void stop() override
    {
        // The loop tests the flag after each 5 ms sleep and the mixing that follows, so the join
        // is short. joinable() lets the destructor call stop again after an explicit stop.
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    int latencyMs() const override { return 10; }
    ~NoSoundOutput() override { stop(); }

private:
    static constexpr int kChunk = 4096;
    // Counts the frames due from the total time since t0, not from the sleep lengths, so late
    // wake-ups are caught up and rounding never adds up. At 48000 Hz, waking at 5 ms mixes 240
    // frames; waking next at 12 ms gives 576 - 240 = 336.
    void loop()
    {
        using clock = std::chrono::steady_clock;
        const auto t0 = clock::now();
        std::int64_t done = 0;
        const int rate = dev_->rate;
        raiseAudioThreadPriority();
        while (running_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const double elapsed = std::chrono::duration<double>(clock::now() - t0).count();
            std::int64_t due = static_cast<std::int64_t>(elapsed * rate) - done;
            while (due > 0) {
                // scratch_ holds only kChunk frames, so a long stall is worked off in pieces:
                // 48000 frames due become 11 blocks of 4096 and one of 2944.
                const int n = static_cast<int>(std::min<std::int64_t>(due, kChunk));
                dev_->bus->mix(scratch_.data(), n);
                done += n;
                due -= n;
            }
        }
    }
    Device* dev_ = nullptr;
    std::vector<float> scratch_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// ---- PulseAudio: one playback stream per open device, fed from the device's bus ----
class PulseOutput final : public DeviceOutput
{
public:
    ~PulseOutput() override { stop(); }

    // Blocks the caller until the stream is ready or an error is known. A failing return leaves
    // whatever was created so far in the members; startOutput then calls stop, which releases it.
    // Returns taken after the mainloop lock must unlock first, or that stop would deadlock.
    int start(Device& dev) override
    {
        dev_ = &dev;
        ml_ = pa_threaded_mainloop_new();
        if (!ml_)
            return BASS_ERROR_MEM;
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "VOPA-Live");
        if (!ctx_)
            return BASS_ERROR_MEM;
        pa_context_set_state_callback(ctx_, &PulseOutput::contextState, this);
        // Connected before the mainloop thread runs, so no lock is needed yet.
        // PA_CONTEXT_NOAUTOSPAWN makes a missing server an error instead of launching one.
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return BASS_ERROR_DRIVER;
        if (pa_threaded_mainloop_start(ml_) < 0)
            return BASS_ERROR_DRIVER;
        // Tells stop that there is a thread to lock against and to end; without it stop only
        // releases the objects.
        started_ = true;
        // A wedged server (it accepts the connection and then says nothing) must not hang the
        // program's start: connecting and opening the stream get the bound of the device query.
        const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
        pa_threaded_mainloop_lock(ml_);
        // A wake-up may come from any state change or from the timer, so the state is read again
        // on every pass. The lock is held throughout except inside the wait, so no change can slip
        // in between the test and the wait.
        for (;;) {
            const pa_context_state_t s = pa_context_get_state(ctx_);
            if (s == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(s)) {
                pa_threaded_mainloop_unlock(ml_);
                return BASS_ERROR_DRIVER;
            }
            if (!waitUntil(deadline)) {
                pa_threaded_mainloop_unlock(ml_);
                return BASS_ERROR_TIMEOUT;
            }
        }
        // Stereo float makes 8 bytes per frame, which write relies on in its arithmetic. Changing
        // the format or the channel count means changing it there too.
        pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(dev.rate), 2};
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        stream_ = pa_stream_new(ctx_, "VOPA-Live", &ss, &map);
        if (!stream_) {
            pa_threaded_mainloop_unlock(ml_);
            return BASS_ERROR_CREATE;
        }
        // Installed before the stream is connected, so that no state change or first data request
        // is missed.
        pa_stream_set_state_callback(stream_, &PulseOutput::streamState, this);
        pa_stream_set_write_callback(stream_, &PulseOutput::write, this);
        pa_stream_set_underflow_callback(stream_, &PulseOutput::underflow, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // At 48000 Hz the 60 ms target is 2880 frames or 23040 bytes, and the 10 ms minimum
        // request is 480 frames or 3840 bytes. Fields set to -1 leave the choice to the server.
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kLatencyMs * 1000, &ss));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(10 * 1000, &ss));
        attr.fragsize = static_cast<uint32_t>(-1);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_INTERPOLATE_TIMING);
        // A named output stays where it was opened: when it goes (an interface unplugged) the
        // server kills the stream and we report the loss, instead of the server moving the
        // sound to whatever output takes over (the studio monitors). Only the entry that
        // follows the default output may follow it.
        if (!dev.driver.empty())
            flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);

        // Device 1 has an empty driver; a null sink name lets the server pick its default output.
        const char* sink = dev.driver.empty() ? nullptr : dev.driver.c_str();
        if (pa_stream_connect_playback(stream_, sink, &attr, flags, nullptr, nullptr) < 0) {
            pa_threaded_mainloop_unlock(ml_);
            return BASS_ERROR_DEVICE;
        }
        // Uses the same deadline as the context loop, so both phases together get 3 s, not 3 s
        // each.
        for (;;) {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            if (s == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(s)) {
                pa_threaded_mainloop_unlock(ml_);
                return BASS_ERROR_DEVICE;
            }
            if (!waitUntil(deadline)) {
                pa_threaded_mainloop_unlock(ml_);
                return BASS_ERROR_TIMEOUT;
            }
        }
        // Must be released before the polling below: the write callback runs on the mainloop
        // thread, which needs this lock.
        pa_threaded_mainloop_unlock(ml_);
        // The device is ready once the server really takes data: a sink that was idle may first
        // finish a long block of its own (a null sink idles in 2 s blocks).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Three successful writes end the wait early. Running out of time is not an error: start
        // still returns BASS_OK, and a loss shows in dev.lost, which BASS_IsStarted reads.
        while (writes_.load() < 3 && !dev.lost.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return BASS_OK;
    }

    void stop() override
    {
        // Nothing was created, or an earlier stop has already cleaned up.
        if (!ml_)
            return;
        if (started_) {
            pa_threaded_mainloop_lock(ml_);
            if (stream_) {
                // The state callbacks go first because a disconnect ends in a TERMINATED state,
                // which would make markLost report an intended stop as a lost device.
                pa_stream_set_write_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
            }
            if (ctx_) {
                pa_context_set_state_callback(ctx_, nullptr, nullptr);
                pa_context_disconnect(ctx_);
            }
            // Stopping the mainloop waits for its thread to end, and that thread needs the lock,
            // so the lock has to be given up first.
            pa_threaded_mainloop_unlock(ml_);
            pa_threaded_mainloop_stop(ml_);
            started_ = false;
        }
        // Reached with the thread ended or never started, so no lock is needed. The release order
        // is stream, context, then the loop that both depend on.
        if (stream_)
            pa_stream_unref(stream_);
        if (ctx_)
            pa_context_unref(ctx_);
        pa_threaded_mainloop_free(ml_);
        stream_ = nullptr;
        ctx_ = nullptr;
        ml_ = nullptr;
    }

    int latencyMs() const override { return kLatencyMs; }

private:
    // Serves both as the buffer target asked of the server and as the latency reported to callers.
    static constexpr int kLatencyMs = 60;
    static constexpr auto kConnectTimeout = std::chrono::seconds(3);

    // Waits (mainloop lock held) for a state callback, at most until `deadline`; false when it
    // has passed. The threaded mainloop has no timed wait, so a timer event on the loop wakes
    // the waiter at the deadline.
    bool waitUntil(std::chrono::steady_clock::time_point deadline)
    {
        // The deadline is on the steady clock, but PulseAudio timers take wall-clock time, so the
        // remaining time is computed here and added to the current wall time below.
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(ml_);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        timeval tv{};
        pa_timeval_add(pa_gettimeofday(&tv), static_cast<pa_usec_t>(us));
        pa_time_event* timer = api->time_new(
            api, &tv,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
                pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->ml_, 0);
            },
            this);
        // Releases the lock while waiting and holds it again on return. A true result only means
        // that something woke us: the caller must test the state again, and once the deadline has
        // passed its next call returns false.
        pa_threaded_mainloop_wait(ml_);
        // Freed while the lock is held, so a timer that has not fired yet cannot fire after this
        // wait is over.
        if (timer)
            api->time_free(timer);
        return true;
    }

    // The output is gone for good: the device and every stream on its bus report it.
    void markLost()
    {
        // Stays set until startOutput clears it for a new start. The bus has its own flag because
        // the streams on it look there and not at the device.
        dev_->lost.store(true);
        if (dev_->bus)
            dev_->bus->lost.store(true, std::memory_order_release);
    }

    // Runs on the mainloop thread with its lock held. The signal wakes start, which may be sitting
    // in waitUntil; the loss is marked first so that it is visible by then.
    static void contextState(pa_context* c, void* self)
    {
        auto* me = static_cast<PulseOutput*>(self);
        const pa_context_state_t s = pa_context_get_state(c);
        if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED)
            me->markLost();
        pa_threaded_mainloop_signal(me->ml_, 0);
    }

    // Also the end of a stream on a named output whose sink was removed (it may not move).
    static void streamState(pa_stream* st, void* self)
    {
        auto* me = static_cast<PulseOutput*>(self);
        const pa_stream_state_t s = pa_stream_get_state(st);
        if (s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED)
            me->markLost();
        pa_threaded_mainloop_signal(me->ml_, 0);
    }

    // The server ran out of our audio: a gap the listener hears. It lasts until the server has
    // data again, which the next write brings (counted there).
    static void underflow(pa_stream*, void* self)
    {
        auto* me = static_cast<PulseOutput*>(self);
        // Keeps the first moment only: further underflow reports before the next write must not
        // shorten the measured gap.
        if (me->underflowAt_ == 0)
            me->underflowAt_ = steadyNs();
    }

    static std::int64_t steadyNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // Runs on the mainloop thread: only mixes what the voices have buffered.
    static void write(pa_stream* st, size_t nbytes, void* self)
    {
        raiseAudioThreadPriority(); // the mainloop's thread, which mixes
        auto* me = static_cast<PulseOutput*>(self);
        // Closes the gap opened by underflow and reports it to the bus in frames. A gap of 25 ms
        // at 48000 Hz is 25000 us * 48000 / 1000000 = 1200 frames; one of 4 ms is raised to 10 ms
        // and counts as 480. Dividing by 1000 before multiplying keeps the product well inside 64
        // bits.
        if (me->underflowAt_ != 0) {
            // At least one request's worth (10 ms) went silent.
            const std::int64_t ns = std::max<std::int64_t>(steadyNs() - me->underflowAt_, 10'000'000);
            me->underflowAt_ = 0;
            me->dev_->bus->outputGap(static_cast<std::uint64_t>(ns / 1000 * me->dev_->rate / 1'000'000));
        }
        // The server may grant a smaller block than requested, so blocks are filled until less
        // than one 8-byte frame remains.
        while (nbytes >= 8) {
            void* data = nullptr;
            // In and out: the size wanted goes in, the size granted comes back.
            size_t n = nbytes;
            if (pa_stream_begin_write(st, &data, &n) < 0 || !data)
                return;
            // Whole frames only: a grant of 4100 bytes gives 512 frames, and the 4 odd bytes are
            // not written.
            const size_t frames = n / 8;
            if (frames == 0) {
                // A block obtained with pa_stream_begin_write has to be either written or
                // cancelled.
                pa_stream_cancel_write(st);
                return;
            }
            me->dev_->bus->mix(static_cast<float*>(data), static_cast<int>(frames));
            if (pa_stream_write(st, data, frames * 8, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            nbytes -= frames * 8;
            // Counted only after a successful write; start polls this from another thread, hence
            // the atomic.
            me->writes_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // Not owned. Devices in the table are never removed, so the pointer outlives the output.
    Device* dev_ = nullptr;
    pa_threaded_mainloop* ml_ = nullptr;
    pa_context* ctx_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool started_ = false;
    std::int64_t underflowAt_ = 0; // mainloop thread: when the server ran dry (0: it has data)
    std::atomic<int> writes_{0};
};

// ---- the device table ----
struct DeviceTable
{
    // Guards the list and the refresh time. Device pointers from deviceAt are used after it is
    // released, which works because entries are never erased.
    std::mutex mutex;
    // An entry's index equals its Device::number. Entries are only appended; an output that
    // disappears is marked as not present and keeps its slot.
    std::deque<std::unique_ptr<Device>> devices; // [0] = no sound
    std::chrono::steady_clock::time_point lastRefresh{};
    // Fallback for threads that have chosen no device themselves; -1 when no device is open.
    int lastInit = -1;
};

DeviceTable& table()
{
    static DeviceTable* t = [] {
        auto* tab = new DeviceTable; // lives to the end of the process (output threads may outlive statics)
        auto d0 = std::make_unique<Device>();
        d0->number = 0;
        d0->name = "No sound";
        d0->present = true;
        tab->devices.push_back(std::move(d0));
        return tab;
    }();
    return *t;
}

// This thread's device, set by BASS_Init and BASS_SetDevice; -1 means it follows lastInit.
thread_local int tlsDevice = -1;

// The name identifies the sink and is stored as Device::driver; the description is the text shown
// to the user.
struct SinkEntry
{
    std::string name;
    std::string description;
};

// Collects the answers of one query. The callbacks run inside pa_mainloop_iterate on the querying
// thread, so no lock is needed.
struct PulseQuery
{
    bool done = false;
    bool failed = false;
    int pending = 0;
    std::string defaultSink;
    std::vector<SinkEntry> sinks;
};

// Asks the server for its default sink and its sinks (blocking, at most ~3 s).
bool queryPulse(std::string& defaultSink, std::vector<SinkEntry>& sinks)
{
    // A private loop and connection, independent of any open output. The caller's variables are
    // written only on success.
    pa_mainloop* ml = pa_mainloop_new();
    if (!ml)
        return false;
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(ml), "VOPA-Live devices");
    PulseQuery q;
    bool ok = false;
    if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        bool asked = false;
        while (std::chrono::steady_clock::now() < until) {
            // Does not block, so the time limit is tested again on every pass even if the server
            // stays mute.
            pa_mainloop_iterate(ml, 0, nullptr);
            const pa_context_state_t s = pa_context_get_state(ctx);
            if (!PA_CONTEXT_IS_GOOD(s))
                break;
            if (s == PA_CONTEXT_READY && !asked) {
                asked = true;
                // Counts the two requests still open; each callback, or a request that could not
                // be made, takes one off.
                q.pending = 2;
                pa_operation* o1 = pa_context_get_server_info(
                    ctx,
                    [](pa_context*, const pa_server_info* i, void* u) {
                        auto* qq = static_cast<PulseQuery*>(u);
                        if (i && i->default_sink_name)
                            qq->defaultSink = i->default_sink_name;
                        --qq->pending;
                    },
                    &q);
                pa_operation* o2 = pa_context_get_sink_info_list(
                    ctx,
                    [](pa_context*, const pa_sink_info* i, int eol, void* u) {
                        auto* qq = static_cast<PulseQuery*>(u);
                        // The callback runs once per sink with eol 0 and then once more with eol
                        // nonzero, negative on an error. Two sinks therefore mean three calls, and
                        // only the last lowers the counter.
                        if (eol != 0) {
                            if (eol < 0)
                                qq->failed = true;
                            --qq->pending;
                            return;
                        }
                        if (i && i->name)
                            qq->sinks.push_back({i->name, i->description ? i->description : i->name});
                    },
                    &q);
                // Dropping our reference does not cancel the request. Without server info the
                // query can still succeed, it just names no default sink; without the sink list it
                // fails.
                if (o1)
                    pa_operation_unref(o1);
                else
                    --q.pending;
                if (o2)
                    pa_operation_unref(o2);
                else {
                    --q.pending;
                    q.failed = true;
                }
            }
            if (asked && q.pending <= 0) {
                ok = !q.failed;
                break;
            }
            if (!asked || q.pending > 0)
                pa_mainloop_iterate(ml, 0, nullptr),
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The context and the loop are torn down before q goes out of scope, since pending
        // callbacks hold its address.
        pa_context_disconnect(ctx);
    }
    if (ctx)
        pa_context_unref(ctx);
    pa_mainloop_free(ml);
    if (ok) {
        defaultSink = q.defaultSink;
        sinks = q.sinks;
    }
    return ok;
}

// Updates entries 1.. from the server: numbers stay with their sink.
void refreshDevices(DeviceTable& t)
{
    // Queried before the lock is taken: a slow server may take up to 3 s, and every deviceAt call
    // would wait that long.
    std::string def;
    std::vector<SinkEntry> sinks;
    const bool ok = queryPulse(def, sinks);
    std::lock_guard lock(t.mutex);
    // Set after a failed query too, so that once entry 1 exists a dead server is not asked again
    // for each listing call.
    t.lastRefresh = std::chrono::steady_clock::now();
    // All outputs count as gone until the server names them again; after a failed query they stay
    // that way. Device 0 is left alone.
    for (size_t i = 1; i < t.devices.size(); ++i)
        t.devices[i]->present = false;
    if (!ok)
        return;
    // Entry 1 has to exist before any sink is appended, so that sinks start at 2. Its driver stays
    // empty, which makes PulseOutput follow the server's default output.
    if (t.devices.size() < 2) {
        auto d = std::make_unique<Device>();
        d->number = 1;
        d->name = "Default";
        t.devices.push_back(std::move(d));
    }
    t.devices[1]->present = true;
    t.devices[1]->isDefault = true;
    for (const auto& s : sinks) {
        Device* found = nullptr;
        // Matched by sink name, so a returning sink gets its old number. Sinks A and B become 2
        // and 3; if A goes and C arrives, C becomes 4, and A is 2 again when it comes back.
        for (size_t i = 2; i < t.devices.size(); ++i)
            if (t.devices[i]->driver == s.name)
                found = t.devices[i].get();
        if (!found) {
            auto d = std::make_unique<Device>();
            d->number = static_cast<int>(t.devices.size());
            d->driver = s.name;
            found = d.get();
            t.devices.push_back(std::move(d));
        }
        // Written only when it changed: the outputs are also listed on worker threads, and a
        // caller of BASS_GetDeviceInfo may still be reading the previous text.
        if (found->name != s.description)
            found->name = s.description;
        found->present = true;
        found->isDefault = s.name == def;
    }
}

} // namespace

// Null for a number outside the table, including a DWORD of all ones, which arrives here as -1. An
// entry may be found although it is not present or not initialized; callers check that.
Device* deviceAt(int number)
{
    auto& t = table();
    std::lock_guard lock(t.mutex);
    if (number < 0 || static_cast<size_t>(number) >= t.devices.size())
        return nullptr;
    return t.devices[static_cast<size_t>(number)].get();
}

// The thread's own choice wins over the device opened last; -1 when there is neither.
int threadDevice()
{
    if (tlsDevice >= 0)
        return tlsDevice;
    return table().lastInit;
}

// On null the error code is already set, so callers only have to return.
Device* currentDevice()
{
    const int n = threadDevice();
    Device* d = n >= 0 ? deviceAt(n) : nullptr;
    if (!d || !d->initialized) {
        setError(BASS_ERROR_INIT);
        return nullptr;
    }
    return d;
}

// The previous output must be stopped before this call, because replacing dev.bus destroys the bus
// it mixes from. Callers see to it by checking initialized.
bool startOutput(Device& dev)
{
    // Made before the output starts, whose thread may ask for audio at once.
    dev.bus = std::make_unique<Bus>(dev.rate);
    dev.bus->played.store(true);
    // Cleared before start, which polls this flag and whose callbacks may set it again.
    dev.lost.store(false);
    std::shared_ptr<DeviceOutput> out;
    if (dev.number == 0)
        out = std::make_shared<NoSoundOutput>();
    else
        out = std::make_shared<PulseOutput>();
    const int rc = out->start(dev);
    if (rc != BASS_OK) {
        // Cleans up whatever the failed start left behind; dev.output stays unset.
        out->stop();
        setError(rc);
        return false;
    }
    dev.output = std::move(out);
    return true;
}

// stop ends the output's thread before the object is released, so afterwards nothing here mixes
// from dev.bus any more. The bus itself stays. Calling this on a stopped device does nothing.
void stopOutput(Device& dev)
{
    if (dev.output) {
        dev.output->stop();
        dev.output.reset();
    }
}

int deviceLatencyMs(const Device& dev)
{
    return dev.output ? dev.output->latencyMs() : 0;
}

// ---- API ----
BOOL BASS_GetDeviceInfo_impl(DWORD device, BASS_DEVICEINFO* info)
{
    // The lock is taken in two separate steps because refreshDevices takes it itself, and
    // std::mutex cannot be locked twice by one thread.
    auto& t = table();
    bool stale;
    {
        std::lock_guard lock(t.mutex);
        stale = t.devices.size() < 2 ||
                std::chrono::steady_clock::now() - t.lastRefresh > std::chrono::milliseconds(500);
    }
    // Only devices 0 and 1 trigger a refresh. A caller that counts upwards gets a fresh list at
    // the start and no server query in the middle of its walk.
    if (device <= 1 && stale)
        refreshDevices(t);
    std::lock_guard lock(t.mutex);
    // The error also marks the end of the list for a caller counting upwards.
    if (device >= t.devices.size())
        return fail(BASS_ERROR_DEVICE, false);
    const Device& d = *t.devices[device];
    // A null info just tests whether the number exists.
    if (info) {
        // Pointers into the table's own strings, not copies; they rely on entries never being
        // erased.
        info->name = d.name.c_str();
        info->driver = d.driver.c_str();
        info->flags = (d.present ? BASS_DEVICE_ENABLED : 0) | (d.isDefault ? BASS_DEVICE_DEFAULT : 0) |
                      (d.initialized ? BASS_DEVICE_INIT : 0);
    }
    setError(BASS_OK);
    return true;
}

// Opens a device and makes it current for this thread. -1 stands for device 1, the one that
// follows the default output; other negative numbers are refused.
BOOL BASS_Init_impl(int device, DWORD freq)
{
    auto& t = table();
    if (device == -1)
        device = 1;
    if (device < 0)
        return fail(BASS_ERROR_DEVICE, false);
    if (device >= 1) {
        bool known;
        {
            std::lock_guard lock(t.mutex);
            known = static_cast<size_t>(device) < t.devices.size() &&
                    t.devices[static_cast<size_t>(device)]->present;
        }
        // Asks the server only if the number is unknown or was last seen as gone, for example when
        // nothing has been listed yet or an interface was plugged back in.
        if (!known)
            refreshDevices(t);
    }
    Device* d = deviceAt(device);
    if (!d || !d->present)
        return fail(BASS_ERROR_DEVICE, false);
    if (d->initialized) {
        // Although the call fails, the already open device becomes this thread's current one.
        tlsDevice = device;
        return fail(BASS_ERROR_ALREADY, false);
    }
    if (freq > 384000)
        return fail(BASS_ERROR_FREQ, false);
    // A freq of 0 selects 48000 Hz.
    d->rate = freq > 0 ? static_cast<int>(freq) : 48000;
    // startOutput has already set the error code.
    if (!startOutput(*d))
        return false;
    // Set only once the output runs, since the other calls take this flag as proof of a usable
    // device.
    d->initialized = true;
    tlsDevice = device;
    {
        std::lock_guard lock(t.mutex);
        t.lastInit = device;
    }
    setError(BASS_OK);
    return true;
}

// Changes the choice of the calling thread only; the device must already be open.
BOOL BASS_SetDevice_impl(DWORD device)
{
    Device* d = deviceAt(static_cast<int>(device));
    if (!d)
        return fail(BASS_ERROR_DEVICE, false);
    if (!d->initialized)
        return fail(BASS_ERROR_INIT, false);
    tlsDevice = static_cast<int>(device);
    setError(BASS_OK);
    return true;
}

// Bookkeeping only: stopping the output is up to the caller. If this was the fallback device, the
// highest-numbered one still open takes over: with 1, 2 and 3 open, closing 3 leaves 2. The flag
// is cleared first so that the search skips this device. A thread that had chosen it gets
// BASS_ERROR_INIT from currentDevice until it chooses another.
void markDeviceClosed(Device& d)
{
    d.initialized = false;
    auto& t = table();
    std::lock_guard lock(t.mutex);
    if (t.lastInit == d.number) {
        t.lastInit = -1;
        for (auto& x : t.devices)
            if (x->initialized)
                t.lastInit = x->number;
    }
}

} // namespace vopa::audio::detail

namespace vopa::audio {

BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info)
{
    return detail::guarded(false, [&] { return detail::BASS_GetDeviceInfo_impl(device, info); });
}

// Only device and freq have an effect; the other parameters are ignored.
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* dsguid)
{
    (void)flags;
    (void)win;
    (void)dsguid;
    return detail::guarded(false, [&] { return detail::BASS_Init_impl(device, freq); });
}

BOOL BASS_SetDevice(DWORD device)
{
    return detail::guarded(false, [&] { return detail::BASS_SetDevice_impl(device); });
}

DWORD BASS_GetDevice()
{
    const int n = detail::threadDevice();
    detail::Device* d = n >= 0 ? detail::deviceAt(n) : nullptr;
    // A thread's choice may have been closed in the meantime, so the number alone is not enough.
    // Failure returns a DWORD of all ones, as 0 is a valid device.
    if (!d || !d->initialized)
        return detail::fail(BASS_ERROR_INIT, static_cast<DWORD>(-1));
    detail::setError(BASS_OK);
    return static_cast<DWORD>(n);
}

// Failure returns a QWORD of all ones, because 0 is a valid count. The figure comes from the bus,
// which startOutput creates anew for each start.
QWORD BASS_GetDeviceDropouts(DWORD device)
{
    detail::Device* d = detail::deviceAt(static_cast<int>(device));
    if (!d || !d->initialized || !d->bus)
        return detail::fail(BASS_ERROR_INIT, static_cast<QWORD>(-1));
    detail::setError(BASS_OK);
    return d->bus->dropouts();
}

QWORD BASS_GetDeviceDropoutMs(DWORD device)
{
    detail::Device* d = detail::deviceAt(static_cast<int>(device));
    if (!d || !d->initialized || !d->bus)
        return detail::fail(BASS_ERROR_INIT, static_cast<QWORD>(-1));
    detail::setError(BASS_OK);
    return d->bus->dropoutMs();
}

// Gaps in what the server played, as reported through outputGap by the PulseAudio write callback.
// ms may be null when only the count is wanted.
QWORD BASS_GetDeviceOutputGaps(DWORD device, QWORD* ms)
{
    detail::Device* d = detail::deviceAt(static_cast<int>(device));
    if (!d || !d->initialized || !d->bus)
        return detail::fail(BASS_ERROR_INIT, static_cast<QWORD>(-1));
    if (ms)
        *ms = d->bus->outputGapMs();
    detail::setError(BASS_OK);
    return d->bus->outputGaps();
}

BOOL BASS_GetInfo(BASS_INFO* info)
{
    detail::Device* d = detail::currentDevice();
    if (!d)
        return false;
    if (info) {
        *info = BASS_INFO{};
        info->freq = static_cast<DWORD>(d->rate);
        info->latency = static_cast<DWORD>(detail::deviceLatencyMs(*d));
        // The same figure as the latency: 60 on PulseAudio, 10 on the no-sound device.
        info->minbuf = info->latency;
        info->speakers = 2;
        info->minrate = 1000;
        info->maxrate = 384000;
    }
    detail::setError(BASS_OK);
    return true;
}

// Three ways to get false: no open device gives BASS_ERROR_INIT, a lost one BASS_ERROR_REINIT, and
// an open device without an output leaves BASS_OK.
BOOL BASS_IsStarted()
{
    detail::Device* d = detail::currentDevice();
    if (!d)
        return false;
    if (d->lost.load())
        return detail::fail(BASS_ERROR_REINIT, false);
    detail::setError(BASS_OK);
    return d->output != nullptr;
}

} // namespace vopa::audio
