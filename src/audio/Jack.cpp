// The "ASIO" outputs over JACK: the default JACK server is ASIO device 0, its physical playback
// ports are the output channels. A mixer enabled on channel pair (c, c+1) feeds two output ports
// of ours connected to physical ports c and c+1. The server is never started by us.
#include "AudioCore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <jack/jack.h>
#include <jack/statistics.h>

namespace vopa::audio {
namespace detail {
namespace {

thread_local int tlsAsioError = BASS_OK;
thread_local int tlsAsioDevice = 0;

template <class R> R asioFail(int code, R value)
{
    tlsAsioError = code;
    return value;
}

void asioOk()
{
    tlsAsioError = BASS_OK;
}

constexpr int kMaxPorts = 64;
constexpr int kMaxFrames = 8192;

struct PortFeed
{
    int channel = 0;  // first output channel of the pair
    DWORD handle = 0; // the mixer
    Bus* bus = nullptr;
    jack_port_t* left = nullptr;
    jack_port_t* right = nullptr;
    std::vector<float> stereo; // preallocated mix buffer
};

struct JackState
{
    std::mutex mutex; // control calls
    jack_client_t* client = nullptr;
    std::vector<std::string> playback; // physical playback ports (full names)
    std::vector<std::string> capture;
    bool started = false;
    std::atomic<bool> lost{false};
    std::array<std::atomic<jack_port_t*>, kMaxPorts> ports{}; // every port we registered
    std::array<std::atomic<PortFeed*>, kMaxPorts> feeds{};
    std::vector<std::unique_ptr<PortFeed>> owned;
    std::vector<ChannelPtr> keep; // mixers in use stay alive while enabled
    std::atomic<std::uint64_t> epoch{0};
    std::atomic<int> marking{0};           // the shutdown callback is walking the feeds
    std::vector<jack_client_t*> abandoned; // clients of servers that went away (never closed)
    // Feeds and mixers that a process pass that never ended may still use (never freed).
    std::vector<std::unique_ptr<PortFeed>> keptForGood;
    std::vector<ChannelPtr> mixersKeptForGood;
    std::string serverName;
    std::string deviceName;
};

JackState& state()
{
    static JackState* s =
        new JackState; // lives to the end of the process (the JACK thread may outlive statics)
    return *s;
}

void silent(const char*) {}

std::string serverName()
{
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    return env && *env ? env : "default";
}

// The texts are set once and never re-assigned: GetDeviceInfo hands out pointers into them that
// callers keep for the whole run.
void ensureNames(JackState& s)
{
    if (!s.deviceName.empty())
        return;
    s.serverName = serverName();
    s.deviceName = "JACK (" + s.serverName + ")";
}

int process(jack_nframes_t nframes, void* arg)
{
    auto* s = static_cast<JackState*>(arg);
    // Sequentially consistent, as the stores and loads of waitQuiescent's callers (see there).
    s->epoch.fetch_add(1, std::memory_order_seq_cst);
    for (auto& p : s->ports) {
        if (jack_port_t* port = p.load(std::memory_order_seq_cst)) {
            auto* buf = static_cast<float*>(jack_port_get_buffer(port, nframes));
            std::memset(buf, 0, sizeof(float) * nframes);
        }
    }
    for (auto& f : s->feeds) {
        PortFeed* feed = f.load(std::memory_order_seq_cst);
        if (!feed || !feed->bus)
            continue;
        const int n = static_cast<int>(std::min<jack_nframes_t>(nframes, kMaxFrames));
        feed->bus->mix(feed->stereo.data(), n);
        auto* l = static_cast<float*>(jack_port_get_buffer(feed->left, nframes));
        float* r = feed->right ? static_cast<float*>(jack_port_get_buffer(feed->right, nframes)) : nullptr;
        for (int i = 0; i < n; ++i) {
            l[i] += feed->stereo[2 * static_cast<size_t>(i)];
            if (r)
                r[i] += feed->stereo[2 * static_cast<size_t>(i) + 1];
        }
    }
    s->epoch.fetch_add(1, std::memory_order_seq_cst);
    return 0;
}

// The server missed a cycle (an xrun): every pair it feeds went silent for a moment. Runs on a
// JACK thread: only atomics.
int xrun(void* arg)
{
    auto* s = static_cast<JackState*>(arg);
    jack_client_t* c = s->client;
    const float delayedUs = c ? jack_get_xrun_delayed_usecs(c) : 0.0f;
    const jack_nframes_t period = c ? jack_get_buffer_size(c) : 512;
    const jack_nframes_t rate = c ? jack_get_sample_rate(c) : 48000;
    auto frames = static_cast<std::uint64_t>(static_cast<double>(delayedUs) * rate / 1e6);
    frames = std::max<std::uint64_t>(frames, period); // at least the period it missed
    for (auto& f : s->feeds)
        if (PortFeed* feed = f.load(std::memory_order_acquire))
            if (feed->bus)
                feed->bus->outputGap(frames);
    return 0;
}

// The server went away (stopped, crashed, kicked us out). Runs on a JACK thread, like a signal
// handler: only atomics. Every mixer we fed is marked lost, so its sources report that they
// stopped (with the error that says the output must be opened again) instead of hanging in
// "playing" with nobody pulling their audio.
void shutdown(void* arg)
{
    auto* s = static_cast<JackState*>(arg);
    s->marking.fetch_add(1);
    // First the flag, then the walk: a feed placed after the walk sees the flag (see
    // BASS_ASIO_ChannelEnableBASS).
    s->lost.store(true);
    for (auto& f : s->feeds)
        if (PortFeed* feed = f.load())
            if (feed->bus)
                feed->bus->lost.store(true, std::memory_order_release);
    s->marking.fetch_sub(1);
}

// After a feed left its slot: waits until neither the process callback nor the shutdown
// callback can still use it. A process pass cut off by a dead server never ends, so that wait
// is skipped once the server is gone and bounded otherwise. The slot store before the call and
// the epoch load here, against the epoch increment and the slot load of process, need sequential
// consistency (each side stores, then loads what the other stored). False when a pass still ran
// at the cap: what it uses must then be kept for good, never freed.
bool waitQuiescent(const JackState& s)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (s.marking.load() != 0) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const std::uint64_t e = s.epoch.load(std::memory_order_seq_cst);
    if ((e & 1) == 0 || s.lost.load())
        return true;
    while (s.epoch.load(std::memory_order_seq_cst) == e) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// What a pass that did not end may still use: kept to the end of the process.
void keepForGood(JackState& s)
{
    for (auto& feed : s.owned)
        s.keptForGood.push_back(std::move(feed));
    s.owned.clear();
    for (auto& ch : s.keep)
        s.mixersKeptForGood.push_back(std::move(ch));
    s.keep.clear();
}

std::vector<std::string> physicalPorts(jack_client_t* c, unsigned long flags)
{
    std::vector<std::string> v;
    const char** names = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
    if (names) {
        for (int i = 0; names[i]; ++i)
            v.emplace_back(names[i]);
        jack_free(names);
    }
    return v;
}

bool serverReachable()
{
    jack_set_error_function(silent);
    jack_set_info_function(silent);
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.client && !s.lost.load())
            return true;
    }
    jack_status_t status{};
    jack_client_t* c = jack_client_open("VOPA-Live-probe", JackNoStartServer, &status);
    if (!c)
        return false;
    jack_client_close(c);
    return true;
}

void connectFeed(JackState& s, const PortFeed& f)
{
    const std::string mine = jack_port_name(f.left);
    if (static_cast<size_t>(f.channel) < s.playback.size())
        jack_connect(s.client, mine.c_str(), s.playback[static_cast<size_t>(f.channel)].c_str());
    if (f.right && static_cast<size_t>(f.channel + 1) < s.playback.size())
        jack_connect(s.client, jack_port_name(f.right),
                     s.playback[static_cast<size_t>(f.channel + 1)].c_str());
}

jack_port_t* portFor(JackState& s, int channel)
{
    const std::string name = "out_" + std::to_string(channel + 1);
    if (jack_port_t* p =
            jack_port_by_name(s.client, (std::string(jack_get_client_name(s.client)) + ":" + name).c_str()))
        if (jack_port_is_mine(s.client, p))
            return p;
    jack_port_t* p = jack_port_register(s.client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!p)
        return nullptr;
    for (auto& slot : s.ports) {
        jack_port_t* expected = nullptr;
        if (slot.compare_exchange_strong(expected, p))
            break;
    }
    return p;
}

void closeClient(JackState& s)
{
    if (!s.client)
        return;
    const bool lost = s.lost.load();
    if (!lost)
        jack_deactivate(s.client);
    for (auto& f : s.feeds)
        f.store(nullptr);
    for (auto& p : s.ports)
        p.store(nullptr);
    if (!waitQuiescent(s))
        keepForGood(s);
    // A client whose server went away is left alone: the library (jackd2) crashes when such a
    // client is deactivated or closed. Its threads have ended; what it holds is small and
    // stays reachable here, once per lost server.
    if (lost)
        s.abandoned.push_back(s.client);
    else
        jack_client_close(s.client);
    s.client = nullptr;
    s.owned.clear();
    s.keep.clear();
    s.started = false;
    s.lost.store(false);
}

} // namespace

bool jackFeeds(DWORD handle)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return std::any_of(s.feeds.begin(), s.feeds.end(), [handle](const auto& f) {
        const PortFeed* feed = f.load();
        return feed && feed->handle == handle;
    });
}

void jackForgetChannel(DWORD handle)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    bool removed = false;
    for (auto& f : s.feeds) {
        PortFeed* feed = f.load();
        if (feed && feed->handle == handle) {
            f.store(nullptr);
            removed = true;
        }
    }
    if (removed) {
        // A pass that did not end may still mix this mixer: then it stays alive for good.
        if (!waitQuiescent(s))
            keepForGood(s);
        s.keep.erase(std::remove_if(s.keep.begin(), s.keep.end(),
                                    [&](const ChannelPtr& c) { return c->handle == handle; }),
                     s.keep.end());
    }
}

} // namespace detail

using namespace detail;

int BASS_ASIO_ErrorGetCode()
{
    return tlsAsioError;
}

BOOL BASS_ASIO_GetDeviceInfo(DWORD device, BASS_ASIO_DEVICEINFO* info)
{
    return guarded(false, [&]() -> BOOL {
        if (device != 0 || !serverReachable())
            return asioFail(BASS_ERROR_DEVICE, false);
        auto& s = state();
        std::lock_guard lock(s.mutex);
        ensureNames(s);
        if (info) {
            info->name = s.deviceName.c_str();
            info->driver = s.serverName.c_str();
        }
        asioOk();
        return true;
    });
}

BOOL BASS_ASIO_Init(int device, DWORD flags)
{
    (void)flags;
    return guarded(false, [&]() -> BOOL {
        if (device == -1)
            device = 0;
        if (device != 0)
            return asioFail(BASS_ERROR_DEVICE, false);
        auto& s = state();
        std::lock_guard lock(s.mutex);
        tlsAsioDevice = 0;
        if (s.client && !s.lost.load())
            return asioFail(BASS_ERROR_ALREADY, false);
        closeClient(s);
        jack_set_error_function(silent);
        jack_set_info_function(silent);
        jack_status_t status{};
        s.client = jack_client_open("VOPA-Live", JackNoStartServer, &status);
        if (!s.client)
            return asioFail(BASS_ERROR_DEVICE, false);
        jack_set_process_callback(s.client, process, &s);
        jack_on_shutdown(s.client, shutdown, &s);
        jack_set_xrun_callback(s.client, xrun, &s);
        s.playback = physicalPorts(s.client, JackPortIsInput);
        s.capture = physicalPorts(s.client, JackPortIsOutput);
        ensureNames(s);
        asioOk();
        return true;
    });
}

BOOL BASS_ASIO_Free()
{
    return guarded(false, [&]() -> BOOL {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.client)
            return asioFail(BASS_ERROR_INIT, false);
        closeClient(s);
        asioOk();
        return true;
    });
}

BOOL BASS_ASIO_SetDevice(DWORD device)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (device != 0)
        return asioFail(BASS_ERROR_DEVICE, false);
    if (!s.client)
        return asioFail(BASS_ERROR_INIT, false);
    tlsAsioDevice = 0;
    asioOk();
    return true;
}

DWORD BASS_ASIO_GetDevice()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.client)
        return asioFail(BASS_ERROR_INIT, static_cast<DWORD>(-1));
    asioOk();
    return static_cast<DWORD>(tlsAsioDevice);
}

BOOL BASS_ASIO_GetInfo(BASS_ASIO_INFO* info)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.client)
        return asioFail(BASS_ERROR_INIT, false);
    if (s.lost.load())
        return asioFail(BASS_ERROR_REINIT, false); // the library must not be asked about a dead client
    if (info) {
        *info = BASS_ASIO_INFO{};
        std::strncpy(info->name, s.deviceName.c_str(), sizeof(info->name) - 1);
        info->version = 2;
        info->inputs = static_cast<DWORD>(s.capture.size());
        info->outputs = static_cast<DWORD>(s.playback.size());
        const auto buf = static_cast<DWORD>(jack_get_buffer_size(s.client));
        info->bufmin = info->bufmax = info->bufpref = buf;
        info->bufgran = 0;
    }
    asioOk();
    return true;
}

BOOL BASS_ASIO_ChannelGetInfo(BOOL input, DWORD channel, BASS_ASIO_CHANNELINFO* info)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.client)
        return asioFail(BASS_ERROR_INIT, false);
    const auto& list = input ? s.capture : s.playback;
    if (channel >= list.size())
        return asioFail(BASS_ERROR_ILLPARAM, false);
    if (info) {
        *info = BASS_ASIO_CHANNELINFO{};
        info->group = channel / 2;
        info->format = 0;
        std::strncpy(info->name, list[channel].c_str(), sizeof(info->name) - 1);
    }
    asioOk();
    return true;
}

BOOL BASS_ASIO_SetRate(double rate)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.client)
        return asioFail(BASS_ERROR_INIT, false);
    if (s.lost.load())
        return asioFail(BASS_ERROR_REINIT, false); // the library must not be asked about a dead client
    if (std::abs(rate - static_cast<double>(jack_get_sample_rate(s.client))) >= 0.5)
        return asioFail(BASS_ERROR_FORMAT, false); // the rate belongs to the server
    asioOk();
    return true;
}

double BASS_ASIO_GetRate()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.client)
        return asioFail(BASS_ERROR_INIT, 0.0);
    if (s.lost.load())
        return asioFail(BASS_ERROR_REINIT, 0.0);
    asioOk();
    return static_cast<double>(jack_get_sample_rate(s.client));
}

BOOL BASS_ASIO_ChannelEnableBASS(BOOL input, DWORD channel, DWORD handle, BOOL join)
{
    ChannelPtr fed; // the mixer that feeds a pair from now on
    const BOOL ok = guarded(false, [&]() -> BOOL {
        auto& s = state();
        if (input)
            return asioFail(BASS_ERROR_NOTAVAIL, false);
        ChannelPtr ch;
        if (handle != 0) {
            ch = findChannel(handle);
            if (!ch)
                return asioFail(BASS_ERROR_HANDLE, false);
            if (ch->kind != Kind::Mixer || !ch->isDecode())
                return asioFail(BASS_ERROR_DECODE, false); // only a decoding mixer stream feeds an output
        }
        std::lock_guard lock(s.mutex);
        if (!s.client)
            return asioFail(BASS_ERROR_INIT, false);
        if (channel >= s.playback.size() || (join && channel + 1 >= s.playback.size()))
            return asioFail(BASS_ERROR_ILLPARAM, false);
        // Whatever fed this pair before stops.
        bool removed = false;
        for (auto& f : s.feeds) {
            PortFeed* feed = f.load();
            if (feed && feed->channel == static_cast<int>(channel)) {
                f.store(nullptr);
                removed = true;
            }
        }
        if (removed && !waitQuiescent(s))
            keepForGood(s); // the feeds it left (and their mixers) may still be in use
        if (!ch) {
            asioOk();
            return true;
        }
        if (s.lost.load())
            return asioFail(BASS_ERROR_REINIT, false); // nothing new on a server that is gone
        if (ch->mixBus->rate() != static_cast<int>(jack_get_sample_rate(s.client)))
            return asioFail(BASS_ERROR_FORMAT, false);
        auto feed = std::make_unique<PortFeed>();
        feed->channel = static_cast<int>(channel);
        feed->handle = handle;
        feed->bus = ch->mixBus.get();
        feed->stereo.assign(2 * static_cast<size_t>(kMaxFrames), 0.0f);
        feed->left = portFor(s, static_cast<int>(channel));
        feed->right = join ? portFor(s, static_cast<int>(channel) + 1) : nullptr;
        if (!feed->left || (join && !feed->right))
            return asioFail(BASS_ERROR_CREATE, false);
        if (s.started)
            connectFeed(s, *feed);
        bool placed = false;
        for (auto& f : s.feeds) {
            PortFeed* expected = nullptr;
            if (f.compare_exchange_strong(expected, feed.get())) {
                placed = true;
                break;
            }
        }
        if (!placed)
            return asioFail(BASS_ERROR_NOCHAN, false);
        if (s.lost.load())
            feed->bus->lost.store(true); // the server went while the feed was being placed
        s.owned.push_back(std::move(feed));
        s.keep.push_back(ch);
        fed = ch;
        asioOk();
        return true;
    });
    if (fed) {
        // Outside the JACK lock: it takes the sources' locks.
        guarded(false, [&]() -> BOOL {
            playBus(*fed->mixBus);
            return true;
        });
    }
    return ok;
}

BOOL BASS_ASIO_Start(DWORD buflen, DWORD threads)
{
    (void)buflen;
    (void)threads;
    return guarded(false, [&]() -> BOOL {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.client)
            return asioFail(BASS_ERROR_INIT, false);
        if (s.lost.load())
            return asioFail(BASS_ERROR_REINIT, false);
        if (s.started)
            return asioFail(BASS_ERROR_ALREADY, false);
        if (jack_activate(s.client) != 0)
            return asioFail(BASS_ERROR_START, false);
        s.started = true;
        for (auto& f : s.feeds)
            if (PortFeed* feed = f.load())
                connectFeed(s, *feed);
        asioOk();
        return true;
    });
}

BOOL BASS_ASIO_Stop()
{
    return guarded(false, [&]() -> BOOL {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.client)
            return asioFail(BASS_ERROR_INIT, false);
        if (!s.started)
            return asioFail(BASS_ERROR_START, false);
        if (!s.lost.load())
            jack_deactivate(s.client); // a lost client stops by itself (see closeClient)
        s.started = false;
        asioOk();
        return true;
    });
}

BOOL BASS_ASIO_IsStarted()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.client && s.lost.load())
        return asioFail(BASS_ERROR_REINIT, false); // the server went away: open it again
    asioOk();
    return s.client && s.started;
}

BOOL BASS_ASIO_ControlPanel()
{
    return asioFail(BASS_ERROR_NOTAVAIL, false);
}

} // namespace vopa::audio
