// The calls on streams, channels, mixers and tempo streams.
#include "AudioCore.h"
#include "AudioTesting.h"
#include "Decoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace vopa::audio {
namespace detail {
namespace {

// ---- the mixer's own reading ----
class MixerSource final : public Source
{
public:
    // Presents a mixer's bus as an ordinary source, so a mixer can be read or played like a
    // decoded file. The bus is held by reference and must outlive this object; the mixer's channel
    // owns both.
    MixerSource(Bus& bus, int chans, bool nonstop) : bus_(bus), chans_(chans), nonstop_(nonstop) {}
    int rate() const override { return bus_.rate(); }
    int channels() const override { return chans_; }
    std::int64_t position() const override { return pos_; }
    // A mix has no known end. With -1, BASS_ChannelGetLength fails with BASS_ERROR_NOTAVAIL and
    // seekChannel applies no upper limit.
    std::int64_t length() const override { return -1; }
    // Renumbers the mixer's own clock and nothing else: the streams mixed on the bus stay where
    // they are.
    bool seek(std::int64_t frame) override
    {
        pos_ = frame;
        return true;
    }
    int read(float* dst, int frames) override
    {
        // Read by a caller (not an output callback): the sources may be decoded right here, so
        // reading faster than real time never starves them.
        int done = 0;
        while (done < frames) {
            // Works in pieces of at most an eighth of a second, 6000 frames at 48000 Hz. The
            // sources are topped up before each piece, so their rings need not hold enough for the
            // whole request.
            const int n = std::min(frames - done, bus_.rate() / 8);
            topUpSources(n);
            const int got = mixSome(dst + static_cast<size_t>(done) * chans_, n);
            // Zero comes from a mixer that is not nonstop once no voice is active. The read then
            // returns what it has so far, and a read that got nothing at all is taken as the end
            // by readFrames.
            if (got <= 0)
                break;
            done += got;
        }
        return done;
    }

private:
    void topUpSources(int busFrames)
    {
        for (auto& c : allChannels()) {
            // Skipped before locking. The mixer being read is usually locked by the caller on this
            // same thread (BASS_ChannelGetData holds its mutex during the read), so taking it here
            // could deadlock.
            if (c->kind == Kind::Mixer)
                continue;
            std::lock_guard lock(c->mutex); // a feeder may hold it for one chunk
            // Tested under the lock, because another thread may attach or detach the channel while
            // this loop runs. An idle channel may still have a voice, so both parts are needed.
            if (c->bus != &bus_ || !c->voice)
                continue;
            // This period and two more: a tempo switch lands two periods past the read index,
            // and only frames queued beyond it are stretched again at the new tempo.
            const double step = c->voice->step.load();
            // The step turns bus frames into source frames. For 6000 bus frames of a 44100 Hz
            // source on a 48000 Hz bus, the step is 0.91875 and three periods need 16537.5 frames;
            // the 8 extra cover rounding, giving 16545. A quarter of the normal fill comes on top.
            fillVoice(*c,
                      static_cast<std::uint64_t>(3 * busFrames * step + 8) +
                          static_cast<std::uint64_t>(kFillSeconds * c->rate()) / 4,
                      true);
        }
    }

    int mixSome(float* dst, int frames)
    {
        // A nonstop mixer goes on to mix with no active voice, so its reader gets full blocks and
        // no end.
        if (!nonstop_ && !bus_.anyActive())
            return 0;
        if (stereo_.size() < static_cast<size_t>(frames) * 2)
            stereo_.resize(static_cast<size_t>(frames) * 2);
        // The bus mixes into interleaved stereo whatever the mixer's channel count, hence the
        // separate buffer. It grows to the largest piece asked for and is then reused.
        bus_.mix(stereo_.data(), frames);
        if (chans_ == 2) {
            std::memcpy(dst, stereo_.data(), sizeof(float) * 2 * static_cast<size_t>(frames));
        } else {
            // Mono is the mean of left and right: 0.8 and 0.4 give 0.6. Halving the sum keeps two
            // full-scale sides from exceeding full scale.
            for (int i = 0; i < frames; ++i)
                dst[i] =
                    0.5f * (stereo_[2 * static_cast<size_t>(i)] + stereo_[2 * static_cast<size_t>(i) + 1]);
        }
        pos_ += frames;
        return frames;
    }

    Bus& bus_;
    int chans_;
    bool nonstop_;
    std::int64_t pos_ = 0;
    std::vector<float> stereo_;
};

// The low 16 bits of a position mode name the unit; the bits above are flags and are dropped
// before the unit is compared.
constexpr DWORD kPosMask = 0xFFFF;

// Counted at the channel's own rate, not the bus rate, because the voice's ring holds frames
// before they are resampled.
std::int64_t prefillFrames(const Channel& ch)
{
    return static_cast<std::int64_t>(kPrefillSeconds * ch.rate());
}

// The voice is made on first use and kept after the channel leaves its bus, so a later start
// reuses it and its dropout count can still be read. A new one is made here after detachVoice had
// to give the old one away. Caller holds ch.mutex.
Voice& ensureVoice(Channel& ch)
{
    if (!ch.voice)
        ch.voice = std::make_unique<Voice>(ch.chans(), ch.rate(),
                                           static_cast<std::uint64_t>(kRingSeconds * ch.rate()));
    return *ch.voice;
}

// Both parts matter: a stopped channel usually still has its voice but no bus.
bool onBus(const Channel& ch)
{
    return ch.bus != nullptr && ch.voice != nullptr;
}

// Where a voice stands: a seek it has not taken yet counts as done; a tempo switch that has not
// come yet does not.
std::int64_t voicePosition(const Voice& v)
{
    // A pending flush with flushAt 0 is a seek, and its target is reported at once, so a position
    // read straight after a seek gives the new place. With another flushAt the change lies further
    // ahead in the queue, and the position actually reached still counts.
    if (v.flushPending() && v.flushAt.load() == 0)
        return v.flushPosition.load();
    return v.position.load();
}

// Takes the voice off its bus; the position it reached becomes the source's next position.
// Caller holds ch.mutex.
void detachVoice(Channel& ch)
{
    // Does nothing off the bus, so callers need not check first and a position already noted for a
    // later seek is kept.
    if (!onBus(ch))
        return;
    Voice& v = *ch.voice;
    // The voice leaves the bus before its position is read, so a pass that has finished can no
    // longer move it. The result tells whether the output is done with the voice, which decides
    // below who keeps it.
    const bool quiet = ch.bus->remove(&v);
    ch.bus = nullptr;
    unfeedChannel(&ch);
    const std::int64_t pos = voicePosition(v);
    // The source has decoded further than was heard, because the ring holds audio in between. If
    // it was read up to frame 48000 while the voice stood at 40000, the next reader must begin at
    // 40000. The seek is only noted here and carried out by applyReseek.
    ch.reseek = true;
    ch.reseekPos = pos;
    ch.mixer.reset();
    ch.mixerFlags = 0;
    if (!quiet)
        keepForGood(std::move(ch.voice)); // its output's pass hangs and may still read it
}

// Carries out the seek that detachVoice or a restart left behind. It has to run before the source
// is read or its position taken, otherwise audio that was queued but not heard would be skipped.
// Caller holds ch.mutex.
void applyReseek(Channel& ch)
{
    if (ch.reseek && ch.source) {
        ch.source->seek(ch.reseekPos);
        ch.reseek = false;
    }
}

// Three places can know the position, and the order matters: the voice while it plays, then a seek
// still waiting, then the source. The source comes last because it runs ahead of the voice and is
// out of date while a seek waits.
std::int64_t positionFrames(const Channel& ch)
{
    if (onBus(ch))
        return voicePosition(*ch.voice);
    if (ch.reseek)
        return ch.reseekPos;
    return ch.source ? ch.source->position() : 0;
}

// The stream's file decodes ahead on a worker of its own from now on: an output plays it.
// Caller holds ch.mutex.
void decodeAhead(Channel& ch)
{
    // A tempo stream has no file of its own, so the worker goes to the file stream it reads from.
    // That stream's mutex is taken after the tempo stream's, the same order as in releaseChannel;
    // the reverse order elsewhere could deadlock. Mixers need no worker here.
    if (ch.kind == Kind::File) {
        ensurePrefetch(ch);
    } else if (ch.kind == Kind::Tempo && ch.owned) {
        std::lock_guard lock(ch.owned->mutex);
        ensurePrefetch(*ch.owned);
    }
}

// Starts the voice at the source's position on `bus`. Caller holds ch.mutex.
bool startVoice(const ChannelPtr& chp, Bus& bus, bool paused)
{
    Channel& ch = *chp;
    // Read once: playBus, running now, either sees this voice on the bus (it waits for
    // ch.mutex) or has set the flag before this read.
    const bool played = bus.played.load();
    if (played)
        decodeAhead(ch);
    // The waiting seek comes first, since the voice takes its start position from the source just
    // below.
    applyReseek(ch);
    Voice& v = ensureVoice(ch);
    // Allowed only while no output can see the voice. It becomes visible with bus.add further
    // down, so everything a pass reads has to be set before that.
    v.resetUnshared(ch.source->position());
    ch.producerEof = false;
    ch.stoppedAtEnd = false;
    ch.decodeEnded = false;
    v.paused.store(paused);
    v.volume.store(ch.volume * ch.gain);
    // Source frames consumed per bus frame. A 44100 Hz stream on a 48000 Hz bus steps by 0.91875;
    // with the frequency attribute at 88200 it steps by 1.8375 and plays twice as fast. A
    // frequency of 0 means the stream's own rate.
    v.step.store((ch.freq > 0 ? ch.freq : static_cast<float>(ch.rate())) / static_cast<double>(bus.rate()));
    fillVoice(ch, static_cast<std::uint64_t>(prefillFrames(ch)));
    // A stream opened just now may not be decoded yet: wait a moment for its first audio, so it
    // starts at once instead of one output period late.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    // Ends at the first buffered audio, at the end of the source or after 50 ms, whichever comes
    // first. The channel's mutex stays held meanwhile, so other calls on this channel wait too.
    while (v.bufferedForProducer() == 0 && !ch.producerEof && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fillVoice(ch, static_cast<std::uint64_t>(prefillFrames(ch)));
    }
    // On failure ch.bus is still null, so the channel counts as stopped and there is nothing to
    // undo.
    if (!bus.add(&v))
        return fail(BASS_ERROR_NOCHAN, false);
    ch.bus = &bus;
    // Kept separately because detachVoice clears the bus, while BASS_ChannelGetDropoutMs still
    // needs its rate afterwards.
    ch.dropoutRate = bus.rate();
    // On a bus that no output plays, MixerSource::topUpSources fills the voice as it is read. If
    // an output takes the bus over later, playBus adds the feeder then.
    if (played)
        feedChannel(chp);
    return true;
}

// Allocated once and not destroyed, so a thread still running while the program exits can lock it.
std::mutex& seekHookMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
std::function<void()>& seekHook()
{
    static auto* h = new std::function<void()>;
    return *h;
}
// Lets a seek without a hook get by on one atomic read instead of taking the mutex.
std::atomic<bool> seekHookSet{false};

void runAfterSeekHook()
{
    if (!seekHookSet.load(std::memory_order_acquire))
        return;
    // The hook is copied under the lock and run after it is released. A slow hook therefore does
    // not block setAfterSeekHook, and a hook may replace or remove itself.
    std::function<void()> hook;
    {
        std::lock_guard lock(seekHookMutex());
        hook = seekHook();
    }
    if (hook)
        hook();
}

// Moves the source and, if the channel is on a bus, its voice as well. Caller holds ch.mutex. A
// frame equal to the length is accepted and lands at the very end; one beyond it fails with
// BASS_ERROR_POSITION.
bool seekChannel(Channel& ch, std::int64_t frame)
{
    if (!ch.source)
        return fail(BASS_ERROR_NOTAVAIL, false);
    const std::int64_t len = ch.source->length();
    if (frame < 0 || (len >= 0 && frame > len && ch.kind != Kind::Mixer))
        return fail(BASS_ERROR_POSITION, false);
    if (!ch.source->seek(frame))
        return fail(BASS_ERROR_POSITION, false);
    // Drops an older waiting seek; applyReseek would otherwise carry it out later and undo this
    // one.
    ch.reseek = false;
    ch.decodeEnded = false;
    if (onBus(ch)) {
        // A stream that had run out can be fed again from the new position, so the end marks of
        // the old audio are cleared.
        ch.producerEof = false;
        ch.stoppedAtEnd = false;
        // The flush is published before the fill, so that the frames queued next count as audio of
        // the new position and not as a continuation of the old. Filling right here means the
        // output need not wait for a feeder.
        ch.voice->publishFlush(frame);
        fillVoice(ch, static_cast<std::uint64_t>(prefillFrames(ch)));
        runAfterSeekHook();
    }
    setError(BASS_OK);
    return true;
}

// Frees a channel and everything hanging on it.
void releaseChannel(const ChannelPtr& ch)
{
    std::vector<ChannelPtr> sources;
    // A mixer's sources have voices on the bus it owns, so they are taken off before the mixer
    // goes away. Each returns to being a free decode stream at the position it had reached.
    if (ch->kind == Kind::Mixer) {
        jackForgetChannel(ch->handle);
        for (auto& c : allChannels())
            if (c->mixer == ch)
                sources.push_back(c);
        // The list was collected without the channels' locks, so the link is checked again under
        // the lock: a source may have been removed or moved to another mixer since.
        for (auto& c : sources) {
            std::lock_guard lock(c->mutex);
            if (c->mixer == ch)
                detachVoice(*c);
        }
    }
    ChannelPtr owned;
    {
        std::lock_guard lock(ch->mutex);
        detachVoice(*ch);
        if (ch->kind == Kind::Tempo && ch->owned) {
            owned = ch->owned;
            // Without BASS_FX_FREESOURCE the file stream outlives its tempo stream. Clearing the
            // owner lets it be read, sought, mixed or freed under its own handle again.
            if (!ch->freeSource) {
                std::lock_guard l2(owned->mutex);
                owned->ownerHandle = 0;
                owned = nullptr;
            }
        }
    }
    // Done after the locks are released. The shared pointers held here and by the caller keep the
    // objects alive until the function returns.
    unregisterChannel(ch->handle);
    forgetSyncs(ch->handle);
    if (owned) {
        unregisterChannel(owned->handle);
        forgetSyncs(owned->handle);
    }
}

// Reads float frames from a decode channel. Caller holds ch.mutex.
int readFrames(Channel& ch, float* dst, int frames)
{
    applyReseek(ch);
    // Taken before the read, which moves it: both the cut at the end position and the fade are
    // worked out from where this block starts.
    const std::int64_t from = ch.source->position();
    const double spf = ch.source->sourcePerFrame();
    // Limits the request to what lies before the end position. The ratio is passed along because a
    // tempo stream's output frame covers more or less than one frame of its source.
    const int allowed = framesBeforeEnd(ch, from, spf, frames);
    const int n = allowed > 0 ? ch.source->read(dst, allowed) : 0;
    if (n > 0)
        fadeToEnd(ch, from, spf, dst, n);
    // Remembered so that BASS_ChannelIsActive can report a decode stream as stopped without
    // reading it. A seek or a new start clears it.
    if (n <= 0)
        ch.decodeEnded = true;
    return n;
}

// Tells whether a caller may read this channel directly. A stream on a bus is already read to fill
// its voice, and one with an owner is read by its tempo stream; a second reader would take audio
// away from them.
bool checkDecodeReadable(const Channel& ch)
{
    if (!ch.isDecode())
        return fail(BASS_ERROR_NOTAVAIL, false);
    if (onBus(ch) || ch.ownerHandle != 0)
        return fail(BASS_ERROR_NOTAVAIL, false);
    // A mixer that a JACK output reads already: a second reader would take its sources' audio
    // away from the output, on two threads at once.
    if (ch.kind == Kind::Mixer && jackFeeds(ch.handle))
        return fail(BASS_ERROR_NOTAVAIL, false);
    return true;
}

// Measures what was heard, from the voice's history at the bus rate, so nothing is consumed. A
// length of 0.02 s on a 48000 Hz bus covers 960 frames. Caller holds the channel's mutex.
bool levelFromHistory(const Channel& ch, const Bus& bus, float* levels, float length, DWORD flags)
{
    const Voice& v = *ch.voice;
    if (v.paused.load() || v.ended.load())
        return fail(BASS_ERROR_NOPLAY, false);
    float l = 0, r = 0;
    const int frames = static_cast<int>(std::lround(length * bus.rate()));
    // With no history to measure yet, the level is silence and the call still succeeds.
    if (!v.history.level(frames, flags & BASS_LEVEL_RMS, &l, &r)) {
        l = r = 0;
    }
    if (flags & BASS_LEVEL_MONO) {
        levels[0] = std::max(l, r);
    } else if ((flags & BASS_LEVEL_STEREO) || ch.chans() >= 2) {
        // Two values are written for the stereo flag or for a stream with two or more channels,
        // otherwise one. The caller's array must have room for that.
        levels[0] = l;
        levels[1] = r;
    } else {
        levels[0] = std::max(l, r);
    }
    setError(BASS_OK);
    return true;
}

// Measures by reading, so the decode position moves on by the measured length: 0.02 s at 44100 Hz
// consumes 882 frames. Two calls in a row measure two successive stretches.
bool levelFromDecode(Channel& ch, float* levels, float length, DWORD flags)
{
    const int chans = ch.chans();
    const int frames = std::max(1, static_cast<int>(std::lround(length * ch.rate())));
    std::vector<float> buf(static_cast<size_t>(frames) * chans);
    const int n = readFrames(ch, buf.data(), frames);
    if (n <= 0)
        return fail(BASS_ERROR_ENDED, false);
    const bool rms = flags & BASS_LEVEL_RMS;
    // One slot per channel, holding the sum of squares for RMS or else the highest absolute sample
    // so far.
    std::vector<double> acc(static_cast<size_t>(chans), 0.0);
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < chans; ++c) {
            const double x = buf[static_cast<size_t>(i) * chans + c];
            if (rms)
                acc[static_cast<size_t>(c)] += x * x;
            else
                acc[static_cast<size_t>(c)] = std::max(acc[static_cast<size_t>(c)], std::fabs(x));
        }
    }
    // Divides by the frames actually read, so a short block at the end of the file is not measured
    // too low. Samples 0.6 and 0.8 give the root of (0.36 + 0.64) / 2, about 0.707.
    if (rms)
        for (auto& a : acc)
            a = std::sqrt(a / n);
    if (flags & BASS_LEVEL_MONO) {
        levels[0] = static_cast<float>(*std::max_element(acc.begin(), acc.end()));
    } else if (flags & BASS_LEVEL_STEREO) {
        double l = 0, r = 0;
        // Even channels count as left and odd ones as right, and the loudest of each side wins. A
        // mono stream has no odd channel, so its left value is copied to the right.
        for (int c = 0; c < chans; ++c)
            (c % 2 == 0 ? l : r) = std::max(c % 2 == 0 ? l : r, acc[static_cast<size_t>(c)]);
        if (chans == 1)
            r = l;
        levels[0] = static_cast<float>(l);
        levels[1] = static_cast<float>(r);
    } else {
        // Without a flag there is one value per channel, so the caller's array needs as many
        // entries as the stream has channels.
        for (int c = 0; c < chans; ++c)
            levels[c] = static_cast<float>(acc[static_cast<size_t>(c)]);
    }
    setError(BASS_OK);
    return true;
}

DWORD activity(const Channel& ch)
{
    if (!onBus(ch))
        return BASS_ACTIVE_STOPPED;
    // A lost output yields stopped together with BASS_ERROR_REINIT, which lets the caller tell it
    // from a stream that came to its end.
    if (ch.bus->lost.load(std::memory_order_acquire))
        return fail(BASS_ERROR_REINIT, DWORD{BASS_ACTIVE_STOPPED});
    const Voice& v = *ch.voice;
    // The output has not yet taken the latest flush, so the ended mark still belongs to the old
    // audio. Without this test, a stream sought back from its end would briefly be reported as
    // stopped.
    if (v.flushGen.load() != v.seenGen.load())
        return v.paused.load() ? BASS_ACTIVE_PAUSED : BASS_ACTIVE_PLAYING;
    if (v.ended.load())
        return v.readFailed.load() ? fail(BASS_ERROR_FILEOPEN, DWORD{BASS_ACTIVE_STOPPED})
                                   : BASS_ACTIVE_STOPPED;
    if (v.paused.load())
        return BASS_ACTIVE_PAUSED;
    return BASS_ACTIVE_PLAYING;
}

// What BASS_ChannelIsActive tells: a playing stream whose audio is not there (its file stalls or
// is retried after a read error) is stalled.
DWORD reportedActivity(const Channel& ch)
{
    const DWORD a = activity(ch);
    if (a == BASS_ACTIVE_PLAYING && ch.voice && ch.voice->starved.load(std::memory_order_relaxed))
        return BASS_ACTIVE_STALLED;
    return a;
}

// Channels made for decoding carry device -1 and get null.
Device* deviceOf(const Channel& ch)
{
    return ch.device >= 0 ? deviceAt(ch.device) : nullptr;
}

} // namespace
} // namespace detail

using namespace detail;

// ---- general ----
DWORD BASS_GetVersion()
{
    return BASSVERSIONFULL;
}

int BASS_ErrorGetCode()
{
    return lastError();
}

HPLUGIN BASS_PluginLoad(const char* file, DWORD flags)
{
    (void)file;
    (void)flags;
    return fail(BASS_ERROR_NOTAVAIL, HPLUGIN{0});
}

HPLUGIN BASS_PluginLoad(const QString& file, DWORD flags)
{
    (void)file;
    return BASS_PluginLoad(static_cast<const char*>(nullptr), flags);
}

BOOL BASS_Free()
{
    return guarded(false, [&]() -> BOOL {
        Device* d = currentDevice();
        if (!d)
            return false;
        // The output is stopped first, then its channels are released, so it no longer mixes while
        // their voices are taken away. Decode streams belong to no device and survive this call.
        stopOutput(*d);
        for (auto& c : allChannels()) {
            if (c->device == d->number && !c->isDecode())
                releaseChannel(c);
        }
        markDeviceClosed(*d);
        setError(BASS_OK);
        return true;
    });
}

// ---- streams ----
HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags)
{
    return guarded(HSTREAM{0}, [&]() -> HSTREAM {
        if (!file)
            return fail(mem ? BASS_ERROR_ILLPARAM : BASS_ERROR_FILEOPEN, HSTREAM{0});
        DecoderInput in;
        if (mem) {
            // A memory block cannot tell its own size, so the length is required. A file is opened
            // whole, and an offset or length for it is refused below.
            if (length == 0)
                return fail(BASS_ERROR_ILLPARAM, HSTREAM{0});
            in.data = static_cast<const unsigned char*>(file) + offset;
            in.size = static_cast<std::int64_t>(length);
        } else {
            if (offset != 0 || length != 0)
                return fail(BASS_ERROR_ILLPARAM, HSTREAM{0});
            in.fileName = QString::fromUtf8(static_cast<const char*>(file));
        }
        Device* dev = nullptr;
        // A stream that will play needs a working device, and this is checked before the decoder
        // is opened so that a missing one costs no file access. Decode streams work without a
        // device.
        if (!(flags & BASS_STREAM_DECODE)) {
            dev = currentDevice();
            if (!dev)
                return HSTREAM{0};
            if (dev->lost.load())
                return fail(BASS_ERROR_REINIT, HSTREAM{0});
        }
        int err = BASS_OK;
        auto src = openDecoder(in, (flags & BASS_STREAM_PRESCAN) != 0, &err);
        if (!src)
            return fail(err, HSTREAM{0});
        auto ch = std::make_shared<Channel>();
        ch->kind = Kind::File;
        // Flags outside this list are dropped without an error, and BASS_ChannelGetInfo reports
        // only those that were kept.
        ch->flags = flags & (BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_LOOP |
                             BASS_STREAM_AUTOFREE);
        ch->device = dev ? dev->number : -1;
        if (!mem)
            ch->fileName = in.fileName.toStdString();
        ch->source = std::move(src);
        if (dev)
            ensurePrefetch(*ch); // it will play: decode ahead from now on
        // Registered last, because from here on other threads can find the channel by its handle.
        const HSTREAM h = registerChannel(ch);
        setError(BASS_OK);
        return h;
    });
}

HSTREAM BASS_StreamCreateFile(const QString& file, DWORD flags)
{
    const QByteArray utf8 = file.toUtf8();
    return BASS_StreamCreateFile(false, utf8.constData(), 0, 0, flags);
}

BOOL BASS_StreamFree(HSTREAM handle)
{
    return guarded(false, [&]() -> BOOL {
        auto ch = findChannel(handle);
        if (!ch)
            return false;
        // A file stream taken over by a tempo stream cannot be freed on its own, as the tempo
        // stream still reads from it. Free the tempo stream first, or let BASS_FX_FREESOURCE free
        // both.
        if (ch->ownerHandle != 0)
            return fail(BASS_ERROR_NOTAVAIL, false);
        releaseChannel(ch);
        setError(BASS_OK);
        return true;
    });
}

// ---- channel facts ----
QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode)
{
    return guarded(static_cast<QWORD>(-1), [&]() -> QWORD {
        auto ch = findChannel(handle);
        if (!ch)
            return static_cast<QWORD>(-1);
        if ((mode & kPosMask) != BASS_POS_BYTE)
            return fail(BASS_ERROR_ILLTYPE, static_cast<QWORD>(-1));
        std::lock_guard lock(ch->mutex);
        const std::int64_t len = ch->source ? ch->source->length() : -1;
        if (len < 0)
            return fail(BASS_ERROR_NOTAVAIL, static_cast<QWORD>(-1));
        setError(BASS_OK);
        return static_cast<QWORD>(len) * static_cast<QWORD>(ch->bytesPerFrame());
    });
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos)
{
    return guarded(-1.0, [&]() -> double {
        auto ch = findChannel(handle);
        if (!ch)
            return -1.0;
        const int bpf = ch->bytesPerFrame();
        const int rate = ch->rate();
        if (bpf <= 0 || rate <= 0)
            return fail(BASS_ERROR_NOTAVAIL, -1.0);
        setError(BASS_OK);
        // The integer division comes first and drops a partial frame. At 44100 Hz with 8 bytes per
        // frame, 352807 bytes are 44100 frames and give exactly 1 second.
        return static_cast<double>(pos / static_cast<QWORD>(bpf)) / rate;
    });
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos)
{
    return guarded(static_cast<QWORD>(-1), [&]() -> QWORD {
        auto ch = findChannel(handle);
        if (!ch)
            return static_cast<QWORD>(-1);
        const int bpf = ch->bytesPerFrame();
        const int rate = ch->rate();
        // Written as a negated comparison so that NaN is refused along with negative times.
        if (bpf <= 0 || rate <= 0 || !(pos >= 0) || !std::isfinite(pos))
            return fail(BASS_ERROR_ILLPARAM, static_cast<QWORD>(-1));
        setError(BASS_OK);
        // The small addition makes up for rounding in the product: 28.9999999999 frames count as
        // 29 and not as 28. The result always falls on a frame boundary.
        const auto frames = static_cast<QWORD>(std::floor(pos * rate + 1e-6));
        return frames * static_cast<QWORD>(bpf);
    });
}

BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info)
{
    return guarded(false, [&]() -> BOOL {
        auto ch = findChannel(handle);
        if (!ch)
            return false;
        if (info) {
            *info = BASS_CHANNELINFO{};
            info->freq = static_cast<DWORD>(ch->rate());
            info->chans = static_cast<DWORD>(ch->chans());
            info->flags = ch->flags;
            info->ctype = ch->kind == Kind::Mixer   ? BASS_CTYPE_STREAM_MIXER
                          : ch->kind == Kind::Tempo ? BASS_CTYPE_STREAM_TEMPO
                                                    : BASS_CTYPE_STREAM_FILE;
            info->origres = ch->source ? static_cast<DWORD>(std::max(0, ch->source->originalBits())) : 0;
            // A tempo stream has no file name of its own and reports that of its source. The
            // pointer leads into the channel's string, so it is valid only as long as that channel
            // exists.
            const Channel& named = ch->kind == Kind::Tempo && ch->owned ? *ch->owned : *ch;
            info->filename = named.fileName.empty() ? nullptr : named.fileName.c_str();
        }
        setError(BASS_OK);
        return true;
    });
}

BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value)
{
    return guarded(false, [&]() -> BOOL {
        auto ch = findChannel(handle);
        if (!ch || !value)
            return ch ? fail(BASS_ERROR_ILLPARAM, false) : false;
        std::lock_guard lock(ch->mutex);
        switch (attrib) {
        case BASS_ATTRIB_VOL:
            *value = ch->volume;
            break;
        case BASS_ATTRIB_GAIN:
            *value = ch->gain;
            break;
        case BASS_ATTRIB_FREQ:
            *value = ch->freq > 0 ? ch->freq : static_cast<float>(ch->rate());
            break;
        case BASS_ATTRIB_BITRATE:
            if (ch->kind == Kind::Mixer || !ch->source)
                return fail(BASS_ERROR_ILLTYPE, false);
            *value = static_cast<float>(ch->source->bitrate());
            break;
        case BASS_ATTRIB_PAN:
            *value = 0;
            break;
        case BASS_ATTRIB_TEMPO:
            if (ch->kind != Kind::Tempo)
                return fail(BASS_ERROR_ILLTYPE, false);
            *value = ch->tempoPercent;
            break;
        default:
            return fail(BASS_ERROR_ILLTYPE, false);
        }
        setError(BASS_OK);
        return true;
    });
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value)
{
    return guarded(false, [&]() -> BOOL {
        auto ch = findChannel(handle);
        if (!ch)
            return false;
        // The clamps below would let NaN through, and it would then reach the mixed audio.
        if (!std::isfinite(value))
            return fail(BASS_ERROR_ILLPARAM, false);
        std::lock_guard lock(ch->mutex);
        switch (attrib) {
        case BASS_ATTRIB_VOL:
            // Out-of-range values are clamped, not refused: 1.5 becomes 1. The voice gets volume
            // times gain as one factor; without a voice the values are kept and startVoice applies
            // them.
            ch->volume = std::clamp(value, 0.0f, 1.0f);
            if (ch->voice)
                ch->voice->volume.store(ch->volume * ch->gain);
            break;
        case BASS_ATTRIB_GAIN:
            ch->gain = std::clamp(value, 0.0f, BASS_GAIN_MAX);
            if (ch->voice)
                ch->voice->volume.store(ch->volume * ch->gain);
            break;
        case BASS_ATTRIB_FREQ:
        case BASS_ATTRIB_TEMPO_FREQ: {
            // 0 returns the stream to its own rate. Other values must lie between 100 and 1000000
            // and are refused outside that, unlike volume and gain.
            if (value != 0 && (value < 100 || value > 1000000))
                return fail(BASS_ERROR_ILLPARAM, false);
            ch->freq = value;
            // The step depends on the bus rate, so it can be set only while the voice is on a bus.
            // Otherwise startVoice works it out from the stored frequency.
            if (ch->voice && ch->bus)
                ch->voice->step.store((value > 0 ? value : static_cast<float>(ch->rate())) /
                                      static_cast<double>(ch->bus->rate()));
            break;
        }
        case BASS_ATTRIB_PAN:
            // Accepted without effect; BASS_ChannelGetAttribute reports 0 for the pan whatever was
            // set.
            break;
        case BASS_ATTRIB_TEMPO:
            if (ch->kind != Kind::Tempo)
                return fail(BASS_ERROR_ILLTYPE, false);
            // Percent of change: -95 plays at a twentieth of the speed and 500 at six times. The
            // lower limit stays clear of -100, where the audio would stand still.
            ch->tempoPercent = std::clamp(value, -95.0f, 500.0f);
            setTempoPercent(*ch->source, ch->tempoPercent);
            if (onBus(*ch))
                wakeFeeders(); // heard within the switch margin, not a feeder pass later
            break;
        case BASS_ATTRIB_TEMPO_PITCH:
            if (ch->kind != Kind::Tempo)
                return fail(BASS_ERROR_ILLTYPE, false);
            setTempoPitch(*ch->source, value);
            if (onBus(*ch))
                wakeFeeders();
            break;
        default:
            return fail(BASS_ERROR_ILLTYPE, false);
        }
        setError(BASS_OK);
        return true;
    });
}

// ---- transport ----
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart)
{
    return guarded(false, [&]() -> BOOL {
        auto ch = findChannel(handle);
        if (!ch)
            return false;
        if (ch->isDecode())
            return fail(BASS_ERROR_DECODE, false);
        Device* dev = deviceOf(*ch);
        if (!dev || !dev->initialized || !dev->bus)
            return fail(BASS_ERROR_INIT, false);
        if (dev->lost.load())
            return fail(BASS_ERROR_REINIT, false);
        std::lock_guard lock(ch->mutex);
        // The order matters: detachVoice notes the position reached as the next one to seek to,
        // and the lines after it replace that with 0.
        if (restart) {
            detachVoice(*ch);
            ch->reseek = true;
            ch->reseekPos = 0;
        }
        // A paused stream goes on with the audio already in its ring, and for a playing one the
        // call simply succeeds. Neither is rebuilt, so there is no gap.
        if (onBus(*ch)) {
            const DWORD a = activity(*ch);
            if (a == BASS_ACTIVE_PAUSED) {
                ch->voice->paused.store(false);
                ch->play = Channel::Play::Playing;
                setError(BASS_OK);
                return true;
            }
            if (a == BASS_ACTIVE_PLAYING) {
                setError(BASS_OK);
                return true;
            }
            detachVoice(*ch); // ended: start again from where it stands
        }
        if (!startVoice(ch, *dev->bus, false))
            return false;
        ch->play = Channel::Play::Playing;
        setError(BASS_OK);
        return true;
    });
}

BOOL BASS_ChannelPause(DWORD handle)
{
    return guarded(false, [&]() -> BOOL {
        auto ch = findChannel(handle);
        if (!ch)
            return false;
        if (ch->isDecode())
            return fail(BASS_ERROR_DECODE, false);
        std::lock_guard lock(ch->mutex);
        // Pausing a stream that is already paused or has ended fails with BASS_ERROR_NOPLAY.
        if (!onBus(*ch) || activity(*ch) != BASS_ACTIVE_PLAYING)
            return fail(BASS_ERROR_NOPLAY, false);
        ch->voice->paused.store(true);
        ch->play = Channel::Play::Paused;
        // A pass that began before it goes on to its end and moves the position once more: the
        // position read after this call is where it really stopped.
        ch->bus->waitQuiescent();
        setError(BASS_OK);
        return true;
    });
}

BOOL BASS_ChannelStop(DWORD handle)
{
    return guarded(false, [&]() -> BOOL {
        auto ch = findChannel(handle);
        if (!ch)
            return false;
        std::lock_guard lock(ch->mutex);
        // A stream in a mixer is controlled through the mixer calls; BASS_Mixer_ChannelRemove
        // takes it off.
        if (ch->mixer)
            return fail(BASS_ERROR_NOTAVAIL, false);
        detachVoice(*ch);
        ch->play = Channel::Play::Stopped;
        setError(BASS_OK);
        return true;
    });
}

DWORD BASS_ChannelIsActive(DWORD handle)
{
    return guarded(DWORD{0}, [&]() -> DWORD {
        auto ch = findChannel(handle);
        if (!ch)
            return DWORD{0};
        std::lock_guard lock(ch->mutex);
        // Set before the state is worked out, because the code below may replace it with the
        // reason for a stop, such as a lost device or a failed file.
        setError(BASS_OK);
        // A decode stream on no bus has no playback state. It counts as playing until a read
        // returns nothing, and then as stopped, with BASS_ERROR_FILEOPEN if the file failed rather
        // than ended.
        if (ch->isDecode() && !onBus(*ch)) {
            if (ch->decodeEnded)
                return ch->source && ch->source->failed()
                           ? fail(BASS_ERROR_FILEOPEN, DWORD{BASS_ACTIVE_STOPPED})
                           : BASS_ACTIVE_STOPPED;
            return BASS_ACTIVE_PLAYING;
        }
        // A stream in a mixer is judged by the bus it is on, not by a device.
        if (!ch->mixer) {
            Device* dev = deviceOf(*ch);
            if (dev && dev->lost.load()) {
                setError(BASS_ERROR_REINIT);
                return BASS_ACTIVE_STOPPED;
            }
        }
        return reportedActivity(*ch);
    });
}

QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode)
{
    return guarded(static_cast<QWORD>(-1), [&]() -> QWORD {
        auto ch = findChannel(handle);
        if (!ch)
            return static_cast<QWORD>(-1);
        const DWORD what = mode & kPosMask;
        if (what != BASS_POS_BYTE && what != BASS_POS_END)
            return fail(BASS_ERROR_ILLTYPE, static_cast<QWORD>(-1));
        std::lock_guard lock(ch->mutex);
        std::int64_t frames = 0;
        if (what == BASS_POS_END) {
            // An end position that was set takes precedence; without one the end is the stream's
            // length.
            frames = ch->endFrame >= 0 ? ch->endFrame : (ch->source ? ch->source->length() : -1);
            if (frames < 0)
                return fail(BASS_ERROR_NOTAVAIL, static_cast<QWORD>(-1));
        } else {
            frames = std::max<std::int64_t>(0, positionFrames(*ch));
        }
        setError(BASS_OK);
        return static_cast<QWORD>(frames) * static_cast<QWORD>(ch->bytesPerFrame());
    });
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode)
{
    return guarded(false, [&]() -> BOOL {
        auto ch = findChannel(handle);
        if (!ch)
            return false;
        const DWORD what = mode & kPosMask;
        if (what != BASS_POS_BYTE && what != BASS_POS_END)
            return fail(BASS_ERROR_ILLTYPE, false);
        if (ch->ownerHandle != 0)
            return fail(BASS_ERROR_NOTAVAIL, false);
        std::lock_guard lock(ch->mutex);
        const int bpf = ch->bytesPerFrame();
        if (bpf <= 0)
            return fail(BASS_ERROR_NOTAVAIL, false);
        if (what == BASS_POS_END) {
            if (ch->kind == Kind::Mixer)
                return fail(BASS_ERROR_NOTAVAIL, false);
            // A position of -1 removes the end. Others are capped at 2^62 frames, because with one
            // byte per frame a huge value would turn negative in the signed conversion, and a
            // negative end means there is none.
            setEndFrame(*ch, pos == static_cast<QWORD>(-1)
                                 ? -1
                                 : static_cast<std::int64_t>(
                                       std::min<QWORD>(pos / static_cast<QWORD>(bpf), QWORD{1} << 62)));
            setError(BASS_OK);
            return true;
        }
        return seekChannel(*ch, static_cast<std::int64_t>(pos / static_cast<QWORD>(bpf)));
    });
}

DWORD BASS_ChannelFlags(DWORD handle, DWORD flags, DWORD mask)
{
    return guarded(static_cast<DWORD>(-1), [&]() -> DWORD {
        auto ch = findChannel(handle);
        if (!ch)
            return static_cast<DWORD>(-1);
        std::lock_guard lock(ch->mutex);
        const DWORD changeable = BASS_SAMPLE_LOOP | BASS_STREAM_AUTOFREE;
        // Bits outside the two changeable flags are ignored without an error. A mask of 0 changes
        // nothing, so the call then just reads the flags.
        mask &= changeable;
        ch->flags = (ch->flags & ~mask) | (flags & mask);
        setError(BASS_OK);
        return ch->flags;
    });
}

// ---- data and levels ----
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length)
{
    return guarded(static_cast<DWORD>(-1), [&]() -> DWORD {
        auto ch = findChannel(handle);
        if (!ch)
            return static_cast<DWORD>(-1);
        if (!checkDecodeReadable(*ch))
            return static_cast<DWORD>(-1);
        // Nothing is buffered for a decode stream, as it is decoded when it is read, so the answer
        // is 0.
        if (length == BASS_DATA_AVAILABLE) {
            setError(BASS_OK);
            return DWORD{0};
        }
        // The top four bits of the length carry flags and the low 28 the byte count. Only
        // BASS_DATA_FLOAT is supported; another flag is refused instead of being read as part of
        // the size.
        if ((length & 0xF0000000) & ~BASS_DATA_FLOAT)
            return fail(BASS_ERROR_ILLPARAM, static_cast<DWORD>(-1));
        if (!buffer)
            return fail(BASS_ERROR_ILLPARAM, static_cast<DWORD>(-1));
        const bool asFloat = (length & BASS_DATA_FLOAT) || (ch->flags & BASS_SAMPLE_FLOAT);
        const DWORD bytes = length & 0x0FFFFFFF;
        std::lock_guard lock(ch->mutex);
        const int chans = ch->chans();
        const int sampleBytes = asFloat ? 4 : 2;
        // Only whole frames are delivered: 1003 bytes of 16-bit stereo make 250 frames, or 1000
        // bytes. A request smaller than one frame succeeds with 0.
        const int frames = static_cast<int>(bytes / static_cast<DWORD>(chans * sampleBytes));
        if (frames <= 0) {
            setError(BASS_OK);
            return DWORD{0};
        }
        int n = 0;
        if (asFloat) {
            n = readFrames(*ch, static_cast<float*>(buffer), frames);
        } else {
            std::vector<float> tmp(static_cast<size_t>(frames) * chans);
            n = readFrames(*ch, tmp.data(), frames);
            auto* out = static_cast<std::int16_t*>(buffer);
            for (size_t i = 0; i < static_cast<size_t>(std::max(n, 0)) * chans; ++i) {
                // A sample of 1.0 scales to 32768, one more than 16 bits can hold, so it is cut to
                // 32767. Decoded peaks beyond full scale are cut the same way and do not wrap
                // round.
                const float s = std::clamp(tmp[i] * 32768.0f, -32768.0f, 32767.0f);
                out[i] = static_cast<std::int16_t>(std::lrint(s));
            }
        }
        if (n <= 0)
            return fail(ch->source->failed() ? BASS_ERROR_FILEOPEN : BASS_ERROR_ENDED,
                        static_cast<DWORD>(-1));
        setError(BASS_OK);
        return static_cast<DWORD>(n) * static_cast<DWORD>(chans * sampleBytes);
    });
}

BOOL BASS_ChannelGetLevelEx(DWORD handle, float* levels, float length, DWORD flags)
{
    return guarded(false, [&]() -> BOOL {
        auto ch = findChannel(handle);
        if (!ch)
            return false;
        if (!levels || !(length > 0) || length > 1.0f)
            return fail(BASS_ERROR_ILLPARAM, false);
        std::lock_guard lock(ch->mutex);
        // On a bus the level comes from audio already played and consumes nothing. A free decode
        // stream is measured by reading it, which moves its position.
        if (onBus(*ch))
            return levelFromHistory(*ch, *ch->bus, levels, length, flags);
        if (!ch->isDecode())
            return fail(BASS_ERROR_NOPLAY, false);
        if (!checkDecodeReadable(*ch))
            return false;
        return levelFromDecode(*ch, levels, length, flags);
    });
}

DWORD BASS_ChannelGetLevel(DWORD handle)
{
    float lv[8] = {};
    if (!BASS_ChannelGetLevelEx(handle, lv, 0.02f, BASS_LEVEL_STEREO))
        return static_cast<DWORD>(-1);
    // Full scale is 32768, with left in the low half and right in the high half: 1.0 and 0.5 give
    // 0x40008000. Neither half can exceed 0x8000, so a level cannot be confused with the -1 of a
    // failure.
    const auto l = static_cast<DWORD>(std::lround(std::clamp(lv[0], 0.0f, 1.0f) * 32768));
    const auto r = static_cast<DWORD>(std::lround(std::clamp(lv[1], 0.0f, 1.0f) * 32768));
    return l | (r << 16);
}

// ---- mixers ----
HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags)
{
    return guarded(HSTREAM{0}, [&]() -> HSTREAM {
        if (chans < 1 || chans > 2)
            return fail(BASS_ERROR_FORMAT, HSTREAM{0});
        if (freq < 1000 || freq > 384000)
            return fail(BASS_ERROR_FREQ, HSTREAM{0});
        Device* dev = nullptr;
        if (!(flags & BASS_STREAM_DECODE)) {
            dev = currentDevice();
            if (!dev)
                return HSTREAM{0};
        }
        auto ch = std::make_shared<Channel>();
        ch->kind = Kind::Mixer;
        ch->flags = (flags & (BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_MIXER_END));
        ch->device = dev ? dev->number : -1;
        ch->mixChans = static_cast<int>(chans);
        ch->mixBus = std::make_unique<Bus>(static_cast<int>(freq));
        ch->mixBus->played.store(dev != nullptr); // it plays on its device
        // The source refers to the bus made just above; both belong to the same channel, so they
        // share its lifetime.
        ch->source = makeMixerSource(*ch->mixBus, static_cast<int>(chans), (flags & BASS_MIXER_NONSTOP) != 0);
        const HSTREAM h = registerChannel(ch);
        setError(BASS_OK);
        return h;
    });
}

BOOL BASS_Mixer_StreamAddChannel(HSTREAM mixer, DWORD handle, DWORD flags)
{
    return guarded(false, [&]() -> BOOL {
        auto m = findChannel(mixer);
        if (!m)
            return false;
        if (m->kind != Kind::Mixer)
            return fail(BASS_ERROR_HANDLE, false);
        auto ch = findChannel(handle);
        if (!ch)
            return false;
        // Only decode streams can be mixed. A mixer inside a mixer is refused, which topUpSources
        // and playBus rely on when they skip mixers.
        if (ch == m || ch->kind == Kind::Mixer || !ch->isDecode())
            return fail(BASS_ERROR_DECODE, false);
        if (m->mixBus->lost.load())
            return fail(BASS_ERROR_REINIT, false);
        if (ch->ownerHandle != 0)
            return fail(BASS_ERROR_NOTAVAIL, false);
        std::lock_guard lock(ch->mutex);
        // A stream has one voice and so can be on one bus at a time. It must be removed before it
        // is added elsewhere.
        if (onBus(*ch))
            return fail(BASS_ERROR_ALREADY, false);
        if (!startVoice(ch, *m->mixBus, (flags & BASS_MIXER_CHAN_PAUSE) != 0))
            return false;
        // Set once the voice has started, so a failed start leaves no link behind. The shared
        // pointer also keeps the mixer and its bus alive as long as the stream is attached;
        // detachVoice clears it.
        ch->mixer = m;
        ch->mixerFlags = flags;
        setError(BASS_OK);
        return true;
    });
}

BOOL BASS_Mixer_ChannelRemove(DWORD handle)
{
    return guarded(false, [&]() -> BOOL {
        auto ch = findChannel(handle);
        if (!ch)
            return false;
        std::lock_guard lock(ch->mutex);
        if (!ch->mixer)
            return fail(BASS_ERROR_NOTAVAIL, false);
        // The stream's handle stays valid, and reading or adding it again goes on from the
        // position last heard.
        detachVoice(*ch);
        setError(BASS_OK);
        return true;
    });
}

DWORD BASS_Mixer_ChannelFlags(DWORD handle, DWORD flags, DWORD mask)
{
    return guarded(static_cast<DWORD>(-1), [&]() -> DWORD {
        auto ch = findChannel(handle);
        if (!ch)
            return static_cast<DWORD>(-1);
        std::lock_guard lock(ch->mutex);
        if (!ch->mixer)
            return fail(BASS_ERROR_NOTAVAIL, static_cast<DWORD>(-1));
        // The masked bits are stored as given, but only the pause flag acts on the voice here.
        ch->mixerFlags = (ch->mixerFlags & ~mask) | (flags & mask);
        if ((mask & BASS_MIXER_CHAN_PAUSE) && ch->voice) {
            const bool pause = (flags & BASS_MIXER_CHAN_PAUSE) != 0;
            ch->voice->paused.store(pause);
            // As BASS_ChannelPause: the position read afterwards is where it stopped.
            if (pause && ch->bus)
                ch->bus->waitQuiescent();
        }
        setError(BASS_OK);
        return ch->mixerFlags;
    });
}

DWORD BASS_Mixer_ChannelGetMixer(DWORD handle)
{
    return guarded(DWORD{0}, [&]() -> DWORD {
        auto ch = findChannel(handle);
        if (!ch)
            return DWORD{0};
        std::lock_guard lock(ch->mutex);
        if (!ch->mixer)
            return fail(BASS_ERROR_NOTAVAIL, DWORD{0});
        setError(BASS_OK);
        return ch->mixer->handle;
    });
}

QWORD BASS_Mixer_ChannelGetPosition(DWORD handle, DWORD mode)
{
    {
        auto ch = findChannel(handle);
        if (!ch)
            return static_cast<QWORD>(-1);
        std::lock_guard lock(ch->mutex);
        if (!ch->mixer)
            return fail(BASS_ERROR_NOTAVAIL, static_cast<QWORD>(-1));
    }
    // The lock ends with the block above, because the forwarded call takes the same mutex again.
    return BASS_ChannelGetPosition(handle, mode);
}

BOOL BASS_Mixer_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode)
{
    {
        auto ch = findChannel(handle);
        if (!ch)
            return false;
        std::lock_guard lock(ch->mutex);
        if (!ch->mixer)
            return fail(BASS_ERROR_NOTAVAIL, false);
    }
    // BASS_POS_MIXER_RESET is removed and has no effect here. As above, the mutex is released
    // before the call is passed on.
    return BASS_ChannelSetPosition(handle, pos, mode & ~BASS_POS_MIXER_RESET);
}

DWORD BASS_Mixer_ChannelIsActive(DWORD handle)
{
    return guarded(DWORD{0}, [&]() -> DWORD {
        auto ch = findChannel(handle);
        if (!ch)
            return DWORD{0};
        std::lock_guard lock(ch->mutex);
        setError(BASS_OK);
        // A stream in no mixer is simply reported as stopped with no error, whereas the other
        // mixer calls fail with BASS_ERROR_NOTAVAIL.
        if (!ch->mixer)
            return BASS_ACTIVE_STOPPED;
        return reportedActivity(*ch);
    });
}

BOOL BASS_Mixer_ChannelGetLevelEx(DWORD handle, float* levels, float length, DWORD flags)
{
    return guarded(false, [&]() -> BOOL {
        auto ch = findChannel(handle);
        if (!ch)
            return false;
        if (!levels || !(length > 0) || length > 1.0f)
            return fail(BASS_ERROR_ILLPARAM, false);
        std::lock_guard lock(ch->mutex);
        if (!ch->mixer || !onBus(*ch))
            return fail(BASS_ERROR_NOTAVAIL, false);
        return levelFromHistory(*ch, *ch->bus, levels, length, flags);
    });
}

// ---- dropouts ----
QWORD BASS_ChannelGetDropouts(DWORD handle)
{
    return guarded(static_cast<QWORD>(-1), [&]() -> QWORD {
        auto ch = findChannel(handle);
        if (!ch)
            return static_cast<QWORD>(-1);
        std::lock_guard lock(ch->mutex);
        setError(BASS_OK);
        // A mixer answers from its own bus and another stream from its voice. The voice stays
        // after a stop, so the count can still be read then; a stream that has not been started
        // has none and gives 0.
        if (ch->kind == Kind::Mixer)
            return ch->mixBus->dropouts();
        return ch->voice ? ch->voice->dropouts.load() : 0;
    });
}

QWORD BASS_ChannelGetOutputGaps(DWORD handle, QWORD* ms)
{
    return guarded(static_cast<QWORD>(-1), [&]() -> QWORD {
        auto ch = findChannel(handle);
        if (!ch)
            return static_cast<QWORD>(-1);
        if (ch->kind != Kind::Mixer)
            return fail(BASS_ERROR_NOTAVAIL, static_cast<QWORD>(-1));
        if (ms)
            *ms = ch->mixBus->outputGapMs();
        setError(BASS_OK);
        return ch->mixBus->outputGaps();
    });
}

// Frames are multiplied by 1000 before the division, so short dropouts are not lost: 480 frames at
// 48000 Hz give 10 ms. A remainder below one millisecond is dropped.
QWORD BASS_ChannelGetDropoutMs(DWORD handle)
{
    return guarded(static_cast<QWORD>(-1), [&]() -> QWORD {
        auto ch = findChannel(handle);
        if (!ch)
            return static_cast<QWORD>(-1);
        std::lock_guard lock(ch->mutex);
        setError(BASS_OK);
        if (ch->kind == Kind::Mixer)
            return ch->mixBus->dropoutMs();
        // Counted in frames of the bus the voice played on last (its rate is kept with it).
        return ch->voice && ch->dropoutRate > 0
                   ? ch->voice->dropoutFrames.load() * 1000 / static_cast<QWORD>(ch->dropoutRate)
                   : 0;
    });
}

// ---- tempo and BPM ----
DWORD BASS_FX_GetVersion()
{
    return 0x02041200;
}

HSTREAM BASS_FX_TempoCreate(DWORD chan, DWORD flags)
{
    return guarded(HSTREAM{0}, [&]() -> HSTREAM {
        auto src = findChannel(chan);
        if (!src)
            return HSTREAM{0};
        if (src->kind != Kind::File || !src->isDecode())
            return fail(BASS_ERROR_DECODE, HSTREAM{0});
        Device* dev = nullptr;
        if (!(flags & BASS_STREAM_DECODE)) {
            dev = currentDevice();
            if (!dev)
                return HSTREAM{0};
        }
        std::lock_guard lock(src->mutex);
        // One file stream can feed only one tempo stream. The source's mutex is held until its
        // owner is set below, so two calls at once cannot both claim it.
        if (src->ownerHandle != 0 || onBus(*src))
            return fail(BASS_ERROR_ALREADY, HSTREAM{0});
        // The tempo source reads this stream directly from here on, so a seek still waiting has to
        // be done now.
        applyReseek(*src);
        if (dev)
            ensurePrefetch(*src); // it will play: decode ahead from now on
        auto ch = std::make_shared<Channel>();
        ch->kind = Kind::Tempo;
        // Looping and freeing are the caller's choice, while the sample format is taken from the
        // source, so that both streams are read as the same kind of samples.
        ch->flags = (flags & (BASS_STREAM_DECODE | BASS_STREAM_AUTOFREE | BASS_SAMPLE_LOOP)) |
                    (src->flags & (BASS_SAMPLE_FLOAT | BASS_STREAM_PRESCAN));
        ch->device = dev ? dev->number : -1;
        ch->source = makeTempoSource(src);
        ch->owned = src;
        ch->freeSource = (flags & BASS_FX_FREESOURCE) != 0;
        const HSTREAM h = registerChannel(ch);
        src->ownerHandle = h;
        setError(BASS_OK);
        return h;
    });
}

DWORD BASS_FX_TempoGetSource(HSTREAM chan)
{
    auto ch = findChannel(chan);
    if (!ch)
        return 0;
    if (ch->kind != Kind::Tempo || !ch->owned)
        return fail(BASS_ERROR_HANDLE, DWORD{0});
    setError(BASS_OK);
    return ch->owned->handle;
}

float BASS_FX_BPM_DecodeGet(DWORD chan, double startSec, double endSec, DWORD minMaxBPM, DWORD flags,
                            void* proc, void* user)
{
    (void)flags;
    (void)proc;
    (void)user;
    return guarded(-1.0f, [&]() -> float {
        auto ch = findChannel(chan);
        if (!ch)
            return -1.0f;
        // A mixer is refused, and so is a stream that is on a bus or owned by a tempo stream,
        // since the detection needs the stream to itself.
        if (!checkDecodeReadable(*ch) || ch->kind == Kind::Mixer)
            return fail(BASS_ERROR_DECODE, -1.0f);
        std::lock_guard lock(ch->mutex);
        applyReseek(*ch);
        return detectBpm(*ch, startSec, endSec, minMaxBPM);
    });
}

BOOL BASS_FX_BPM_Free(DWORD handle)
{
    (void)handle;
    // Detection leaves nothing behind that is tied to a handle here, so this succeeds without
    // looking at it.
    setError(BASS_OK);
    return true;
}

namespace testing {
void setAfterSeekHook(std::function<void()> hook)
{
    std::lock_guard lock(seekHookMutex());
    // Flag and function change under one lock. A seek that sees the flag just before the hook is
    // removed gets an empty function, which runAfterSeekHook checks for.
    seekHookSet.store(static_cast<bool>(hook), std::memory_order_release);
    seekHook() = std::move(hook);
}

std::int64_t firstAudioAtNs(std::uint32_t handle)
{
    auto ch = findChannel(handle);
    if (!ch)
        return 0;
    std::lock_guard lock(ch->mutex);
    return ch->voice ? ch->voice->firstAudioNs.load() : 0;
}

std::int64_t tempoSwitchedAtNs(std::uint32_t handle)
{
    auto ch = findChannel(handle);
    if (!ch)
        return 0;
    std::lock_guard lock(ch->mutex);
    return ch->voice ? ch->voice->switchedNs.load() : 0;
}
} // namespace testing

namespace detail {
std::unique_ptr<Source> makeMixerSource(Bus& bus, int chans, bool nonstop)
{
    return std::make_unique<MixerSource>(bus, chans, nonstop);
}

void playBus(Bus& bus)
{
    // The first call does the work and later ones return at once. The flag is set before the walk:
    // a startVoice running now either reads it and feeds its own channel, or still holds the
    // channel's mutex, so the loop waits and then finds the voice on the bus.
    if (bus.played.exchange(true))
        return;
    for (auto& c : allChannels()) {
        if (c->kind == Kind::Mixer)
            continue;
        std::lock_guard lock(c->mutex);
        if (c->bus != &bus || !c->voice)
            continue;
        // The voice was filled by whoever read the mixer until now. An output must not wait for a
        // disk, so the file gets its decode worker and the voice its feeder.
        decodeAhead(*c);
        feedChannel(c);
    }
}
} // namespace detail

} // namespace vopa::audio
