#pragma once
// Inner parts of the audio layer shared by its source files (not for other subsystems).
//
// Threads that stay outside the job runner (src/core/uJobs.h), and why. Every other hand-over
// between threads in the program goes through the runner; these cannot, because the runner's
// workers run at lowered priority, may be abandoned, and take locks a stuck job never holds but
// the sound must never even meet:
//  - the feeder workers (Core.cpp): fill the rings of playing streams at raised priority on a
//    fixed cadence; a pool that may queue them behind a load would be heard as a gap.
//  - one prefetch worker per played file (Prefetch.cpp): lives exactly as long as its stream and
//    is left behind, not abandoned and replaced, when its read hangs; the stream's ring is what
//    keeps the sound going meanwhile.
//  - the no-sound clock (Devices.cpp): mixes in real time like a device would; joined on stop.
//  - PulseAudio's threaded main loop and JACK's process and shutdown threads: owned by those
//    libraries, which call us back on them; real-time, lock-free code only.
//
// Threads and data flow:
//  - A Source (file decoder, tempo stretcher) is read only under its Channel's mutex: by the
//    caller of BASS_ChannelGetData for decode streams, or by a feeder worker / a control call for
//    streams that play (on a device or in a mixer).
//  - A file that an output plays is decoded ahead by a worker of its own (Prefetch.cpp); whoever
//    holds a Channel's mutex only takes frames that are already decoded, so no lock that a
//    control call or the UI tick may wait for is ever held across a disk read. A file that no
//    output plays (a decode stream read by its caller, alone or through a mixer that its caller
//    reads) decodes on the caller's thread straight into the caller's buffer: a worker would
//    only add a wake-up and a copy per block to a reader that waits for every frame anyway.
//    "Played" is decided per bus (Bus::played) and is for good once given: a stream that was
//    played keeps its worker.
//  - A playing stream has a Voice: an SPSC ring of float frames filled by the producer side
//    (feeder worker or control call under the Channel mutex) and emptied by one consumer, the
//    output callback of its Bus (a device or a mixer). The consumer never locks, never allocates.
//  - A Bus holds raw Voice pointers in atomic slots; removing a voice waits until the bus's
//    current mix pass (if any) has finished, so the consumer never sees a freed voice.

#include "bass.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vopa::audio::detail {

// ---- errors ----
void setError(int code);
int lastError();

// Runs f and turns every exception into an error code and the failure value.
template <class R, class F> R guarded(R failValue, F&& f) noexcept
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        setError(BASS_ERROR_MEM);
    } catch (...) {
        setError(BASS_ERROR_UNKNOWN);
    }
    return failValue;
}

template <class R> R fail(int code, R value)
{
    setError(code);
    return value;
}

// ---- sources ----
// Producer-side reader of float frames. Not thread-safe: the owning Channel's mutex guards it.
class Source
{
public:
    virtual ~Source() = default;
    virtual int rate() const = 0;
    virtual int channels() const = 0;
    // Reads up to `frames` interleaved float frames; returns the frames read, 0 at the end.
    virtual int read(float* dst, int frames) = 0;
    // Moves to a frame of the source's timeline (for tempo streams: of the underlying file).
    virtual bool seek(std::int64_t frame) = 0;
    virtual std::int64_t position() const = 0; // frame of the source timeline read next
    virtual std::int64_t length() const = 0;   // frames, -1 when unknown
    virtual double bitrate() const { return 0; }
    virtual int originalBits() const { return 0; }
    // Source frames one output frame stands for (tempo streams: the tempo factor).
    virtual double sourcePerFrame() const { return 1.0; }
    // Like read, but never waits for a worker: -1 when no frame is ready yet.
    virtual int readNow(float* dst, int frames) { return read(dst, frames); }
    // Decodes ahead on a worker of its own.
    virtual bool prefetching() const { return false; }
    // A setting changed that the frames already handed out do not have yet (tempo).
    virtual bool pendingChange() const { return false; }
    // The last read that gave no frames stopped at a read error (of the disk or share), not at
    // the end of the source. A seek tries again.
    virtual bool failed() const { return false; }
    // Source frames from `frame` on (-1: none) are never read: a stretcher that looks ahead would
    // otherwise hand out what follows the channel's end position inside frames that stand for
    // positions before it. The caller still cuts the output there (see framesBeforeEnd).
    virtual void setEnd(std::int64_t frame) { (void)frame; }
};

// Wraps a file channel's source in one that decodes ahead on a worker of its own (once; for a
// stream that an output plays). Caller holds ch.mutex.
struct Channel;
void ensurePrefetch(Channel& ch);

// ---- ring buffer: one producer, one consumer ----
class FrameRing
{
public:
    FrameRing(int channels, std::uint64_t capacityFrames);
    int channels() const { return chans_; }
    std::uint64_t capacity() const { return cap_; }
    // Producer.
    std::uint64_t writeIndex() const { return write_.load(std::memory_order_relaxed); }
    std::uint64_t freeFrames() const { return cap_ - (writeIndex() - read_.load(std::memory_order_acquire)); }
    void push(const float* src, std::uint64_t frames); // frames <= freeFrames()
    // Only when no consumer can run (voice not on a bus).
    void reset()
    {
        write_.store(0);
        read_.store(0);
    }
    // Consumer.
    std::uint64_t readIndex() const { return read_.load(std::memory_order_relaxed); }
    std::uint64_t available() const { return write_.load(std::memory_order_acquire) - readIndex(); }
    const float* frameAt(std::uint64_t index) const { return &data_[(index & mask_) * chans_]; }
    void setReadIndex(std::uint64_t index) { read_.store(index, std::memory_order_release); }

private:
    int chans_;
    std::uint64_t cap_;
    std::uint64_t mask_;
    std::vector<float> data_;
    std::atomic<std::uint64_t> write_{0};
    std::atomic<std::uint64_t> read_{0};
};

// Post-volume stereo history of what a voice just output, for level meters.
class LevelHistory
{
public:
    static constexpr int kFrames = 32768; // about 0.7 s at 48 kHz
    LevelHistory();
    void push(float left, float right)
    {
        const auto i = write_.load(std::memory_order_relaxed);
        left_[i & (kFrames - 1)].store(left, std::memory_order_relaxed);
        right_[i & (kFrames - 1)].store(right, std::memory_order_relaxed);
        write_.store(i + 1, std::memory_order_release);
    }
    // Peak (or RMS) of the last `frames` frames; false when nothing was played yet.
    bool level(int frames, bool rms, float* left, float* right) const;
    void clear() { write_.store(0, std::memory_order_release); }

private:
    std::unique_ptr<std::atomic<float>[]> left_;
    std::unique_ptr<std::atomic<float>[]> right_;
    std::atomic<std::uint64_t> write_{0};
};

// Where ring frame `index` and the frames after it come from: source frame `pos`, `spf` source
// frames per ring frame. The producer pushes one for every block it writes.
struct PosMark
{
    std::uint64_t index = 0;
    std::int64_t pos = 0;
    double spf = 1.0;
};

// Playback state of one stream on a bus. Fields marked (C) belong to the consumer.
struct Voice
{
    Voice(int channels, int sourceRate, std::uint64_t ringFrames);

    FrameRing ring;
    const int chans;
    std::atomic<bool> paused{false};
    std::atomic<float> volume{1.0f};            // the channel's volume x gain
    std::atomic<double> step{1.0};              // source frames per bus frame (frequency / bus rate)
    std::atomic<std::uint64_t> eofIndex{~0ULL}; // ring index where the source ended
    std::atomic<bool> ended{false};
    // (C) Counts the ends the output played (for the end syncs: one call per end).
    std::atomic<std::uint32_t> endCount{0};
    // Output periods this voice could not fill although it was neither paused nor at its end
    // (after a start or a seek: once it has been silent longer than kStartGraceSeconds), and the
    // bus frames of silence they left.
    std::atomic<std::uint64_t> dropouts{0};
    std::atomic<std::uint64_t> dropoutFrames{0};
    // The source ended at a read error that persisted (not at its end): the stream stops with
    // BASS_ERROR_FILEOPEN.
    std::atomic<bool> readFailed{false};
    // (C) The last output period found nothing to play although the voice plays and has not
    // ended: reported as BASS_ACTIVE_STALLED.
    std::atomic<bool> starved{false};
    std::atomic<std::int64_t> switchedNs{0};   // when the last tempo switch went out (steady clock)
    std::atomic<std::int64_t> firstAudioNs{0}; // when the first audio since the start went out

    // Flush (seek while on a bus): the producer publishes where the new data starts. With
    // flushAt set, the frames before ring index flushAt still play first (a tempo change keeps
    // what is about to be heard and drops the rest).
    std::atomic<std::uint64_t> flushIndex{0};
    std::atomic<std::int64_t> flushPosition{0};
    std::atomic<std::uint64_t> flushAt{0}; // 0: at once
    std::atomic<std::uint32_t> flushGen{0};
    std::atomic<std::uint32_t> seenGen{0};

    std::atomic<std::int64_t> position{0}; // source frame of the next frame to go out

    // Position marks, one producer, one consumer.
    static constexpr int kMarks = 1024;
    std::array<PosMark, kMarks> marks{};
    std::atomic<std::uint64_t> markWrite{0};

    LevelHistory history;

    // Producer: the first frames stretched at a new tempo fade in over the old frames that follow
    // the switch point, from ring index fadeFrom on (fadeDone of fadeLength done). The old frames
    // are still in the ring: the consumer skips them, and nothing is written over them before
    // the fade ends (the ring holds more than the frames ahead of the consumer).
    std::uint64_t fadeFrom = 0;
    int fadeLength = 0;
    int fadeDone = 0;

    // (C) consumer state.
    PosMark cur; // the mark that maps the read index to the source
    std::uint64_t markRead = 0;
    bool primed = false;         // real audio went out since the start or the last seek
    std::uint64_t dryFrames = 0; // bus frames of silence since the start or the last seek
    double frac = 0;
    std::array<float, 8> prev{};
    float lastVolume = -1;

    // Producer: start anew at `sourcePos` (voice not on a bus).
    void resetUnshared(std::int64_t sourcePos);
    // Producer: new data after a seek (voice on a bus). `at`: see flushAt.
    void publishFlush(std::int64_t sourcePos, std::uint64_t at = 0);
    // Producer: frames buffered after the newest flush point.
    std::uint64_t bufferedForProducer() const;
    // Producer: the mark for the block written next.
    void pushMark(std::int64_t sourcePos, double spf);
    // Producer: the source frame that ring frame `index` stands for (from the marks).
    std::int64_t sourceAt(std::uint64_t index) const;
    bool flushPending() const
    {
        return flushGen.load(std::memory_order_acquire) != seenGen.load(std::memory_order_acquire);
    }

    // Consumer: adds `frames` stereo frames at bus rate (`busRate`) into out. Returns the frames
    // it could not fill although it plays (a dropout), else 0.
    int render(float* out, int frames, int busRate);

private:
    void applyFlush();                                                                            // (C)
    int renderSpan(float* out, int frames, std::uint64_t stopAt, float v0, float dv, int offset); // (C)
    void publishPosition();                                                                       // (C)
};

// A set of voices mixed together (a device output or a mixer stream).
class Bus
{
public:
    static constexpr int kSlots = 96;
    explicit Bus(int rate) : rate_(rate) {}
    int rate() const { return rate_; }
    bool add(Voice* v); // control thread
    // Control thread; waits for a running mix pass. False when that pass did not end within the
    // wait's cap (a callback that hangs): the voice may still be read and must never be freed.
    bool remove(Voice* v);
    bool contains(Voice* v) const; // control thread
    bool anyActive() const;        // control thread
    // Consumer: writes `frames` stereo frames (overwriting out). Never blocks.
    void mix(float* out, int frames);
    // Waits (at most 2 s) until a mix pass that runs now has ended; false when it did not. A
    // change stored before the call (sequentially consistent) is seen by every later pass.
    bool waitQuiescent() const;
    // Output periods in which a playing voice of this bus ran dry, and the frames of silence
    // they left (frames: comparable between outputs with different period sizes).
    std::uint64_t dropouts() const { return dropouts_.load(std::memory_order_relaxed); }
    std::uint64_t dropoutFrames() const { return dropoutFrames_.load(std::memory_order_relaxed); }
    std::uint64_t dropoutMs() const { return toMs(dropoutFrames()); }
    // Gaps of the output itself (a JACK xrun, a PulseAudio underflow): the voices had their audio,
    // the server did not take it in time. Counted apart: a loaded machine without real-time
    // scheduling has them without any fault of the streams.
    std::uint64_t outputGaps() const { return outputGaps_.load(std::memory_order_relaxed); }
    std::uint64_t outputGapMs() const { return toMs(outputGapFrames_.load(std::memory_order_relaxed)); }
    // The most frames one mix pass produced: the output's period (a JACK or PipeWire period, a
    // PulseAudio request), the longest one seen. Any thread.
    int largestPeriod() const { return largestPeriod_.load(std::memory_order_relaxed); }
    // The output that drives this bus missed `frames` (any thread, also a server's callback).
    void outputGap(std::uint64_t frames)
    {
        outputGaps_.fetch_add(1, std::memory_order_relaxed);
        outputGapFrames_.fetch_add(frames, std::memory_order_relaxed);
    }

    // Set by the output that drives this bus when it went away for good (server gone, sink
    // unplugged): the streams on it then report that they stopped.
    std::atomic<bool> lost{false};
    // An output takes this bus's mix in real time (a device, a mixer that plays on one or feeds
    // a JACK pair): its sources decode on workers and the feeders keep them filled. Otherwise
    // whoever reads the mixer fills them on its own thread. Set with playBus.
    std::atomic<bool> played{false};

private:
    int rate_;
    std::array<std::atomic<Voice*>, kSlots> slots_{};
    std::atomic<std::uint64_t> epoch_{0};
    std::uint64_t toMs(std::uint64_t frames) const
    {
        return frames * 1000 / static_cast<std::uint64_t>(std::max(rate_, 1));
    }

    std::atomic<int> largestPeriod_{0};
    std::atomic<std::uint64_t> dropouts_{0};
    std::atomic<std::uint64_t> dropoutFrames_{0};
    std::atomic<std::uint64_t> outputGaps_{0};
    std::atomic<std::uint64_t> outputGapFrames_{0};
};

// A voice that a mix pass that never ended may still read: kept to the end of the process
// instead of being freed under it. Any thread.
void keepForGood(std::unique_ptr<Voice> voice);

// ---- channels ----
enum class Kind
{
    File,
    Tempo,
    Mixer
};

struct Channel
{
    DWORD handle = 0;
    Kind kind = Kind::File;
    DWORD flags = 0;
    int device = -1; // device a playable stream belongs to; -1 for decode streams
    std::string fileName;

    std::recursive_mutex mutex; // guards everything below and the source (producer side)
    std::unique_ptr<Source> source;
    std::shared_ptr<Channel> owned; // tempo: its source channel
    DWORD ownerHandle = 0;          // set on a source owned by a tempo stream
    bool freeSource = false;

    // Mixer streams.
    std::unique_ptr<Bus> mixBus;
    int mixChans = 2;
    std::int64_t mixPosition = 0;

    // Playback (device or mixer source).
    std::unique_ptr<Voice> voice;
    enum class Play
    {
        Stopped,
        Playing,
        Paused
    } play = Play::Stopped;
    Bus* bus = nullptr;             // where the voice is now
    std::shared_ptr<Channel> mixer; // when a mixer source
    DWORD mixerFlags = 0;
    bool producerEof = false;
    int dropoutRate = 0; // rate of the bus the voice's dropout frames were counted at
    bool reseek = false; // the source must move to reseekPos before it is read again
    std::int64_t reseekPos = 0;
    bool decodeEnded = false;
    float volume = 1.0f;
    float gain = 1.0f; // BASS_ATTRIB_GAIN; the voice plays at volume x gain
    float freq = 0;    // 0 = the source rate
    float tempoPercent = 0;
    // BASS_POS_END: the first source frame that is never handed out (-1: the source's end).
    std::int64_t endFrame = -1;
    // The producer stopped at endFrame (not at the source's end).
    bool stoppedAtEnd = false;

    int rate() const;
    int chans() const;
    int bytesPerFrame() const;
    bool isDecode() const { return (flags & BASS_STREAM_DECODE) != 0; }
};

using ChannelPtr = std::shared_ptr<Channel>;

DWORD registerChannel(ChannelPtr ch); // returns the new handle
ChannelPtr findChannel(DWORD handle); // null (and BASS_ERROR_HANDLE) when unknown
void unregisterChannel(DWORD handle);
std::vector<ChannelPtr> allChannels();

// From now on an output takes `bus` in real time: the streams on it get their decode workers
// and the feeders (see Bus::played). Control thread; caller holds no channel lock.
void playBus(Bus& bus);

// Of `n` frames read from source frame `from` on (`spf` source frames per frame), how many come
// before the channel's end position. Caller holds ch.mutex.
int framesBeforeEnd(const Channel& ch, std::int64_t from, double spf, int n);
// The short fade that ends on the end position: scales the `n` frames read from `from` on.
void fadeToEnd(const Channel& ch, std::int64_t from, double spf, float* frames, int n);
// Sets the end position (-1: none) and, when the stream plays, drops what was queued beyond it
// or lets the producer go on past an end it stopped at. Caller holds ch.mutex.
void setEndFrame(Channel& ch, std::int64_t frame);
// How long the fade that ends on an end position lasts.
inline constexpr double kEndFadeSeconds = 0.003;

// Removes every sync of a channel that is being freed (waits for a running proc). Caller holds
// no channel lock.
void forgetSyncs(DWORD handle);

// Producer side of a playing voice: fills the ring from the source. Caller holds ch.mutex.
// wait: for a caller that reads a mixer itself, faster than real time: waits for the decode
// workers instead of leaving a gap (never on an output's behalf).
void fillVoice(Channel& ch, std::uint64_t targetFrames, bool wait = false);
// The calling thread (a feeder, a decode worker, an output's mixing thread) asks the system to
// run it ahead of ordinary work, once per thread: when the machine is busy, a feeder that waits
// for a time slice behind a compile or an analysis lets the ring run dry. Refused (no
// CAP_SYS_NICE and no RLIMIT_NICE), the thread keeps the default priority.
void raiseAudioThreadPriority();
// Feeder workers keep these channels' rings filled.
void feedChannel(const ChannelPtr& ch);
void unfeedChannel(Channel* ch);
void wakeFeeders(); // a change waits to be handled (tempo)
// Ready to play ahead of the output (decoded far further ahead by the prefetch). Short, so a
// tempo change is heard soon; long enough to ride out a feeder that is scheduled late.
inline constexpr double kFillSeconds = 0.2;
inline constexpr double kRingSeconds = 0.5;
inline constexpr double kPrefillSeconds = 0.1;
// What a tempo change lets play out before the new tempo starts: at least this, and at least
// twice the largest period the voice's bus has mixed. The output publishes its read index once
// per pass, so the switch point must lie beyond the pass that may be running now and the next.
inline constexpr double kSwitchMarginSeconds = 0.015;
// How long the audio stretched at the new tempo fades in over the old at a switch (no click).
inline constexpr double kSwitchFadeSeconds = 0.010;
// Silence a start or a seek may take before its first audio without counting as a dropout.
inline constexpr double kStartGraceSeconds = 0.1;

// ---- devices ----
struct DeviceOutput; // backend (no sound / PulseAudio)

struct Device
{
    int number = 0;
    std::string name;
    std::string driver; // sink name; empty = follows the default sink
    bool present = true;
    bool isDefault = false;
    bool initialized = false;
    int rate = 48000;
    std::unique_ptr<Bus> bus;
    std::shared_ptr<DeviceOutput> output;
    std::atomic<bool> lost{false};
};

// The device table; pointers stay valid for the run. Caller must not hold the table lock.
Device* deviceAt(int number); // null when out of range
Device* currentDevice();      // the calling thread's selected open device (or null + BASS_ERROR_INIT)
int threadDevice();
bool startOutput(Device& dev); // opens the backend for an initialised device
void stopOutput(Device& dev);  // closes it (waits for the callbacks to end)

// ---- tempo / BPM ----
std::unique_ptr<Source> makeTempoSource(ChannelPtr sourceChannel);
void setTempoPercent(Source& tempo, float percent);
void setTempoPitch(Source& tempo, float semitones);
float detectBpm(Channel& ch, double startSec, double endSec, DWORD minMax);

// A mixer's own reading (when read as a decode stream or played).
std::unique_ptr<Source> makeMixerSource(Bus& bus, int chans, bool nonstop);

int deviceLatencyMs(const Device& dev);
void markDeviceClosed(Device& dev);

// ---- the "ASIO" side ----
void jackForgetChannel(DWORD handle); // a mixer that is freed leaves every JACK output
bool jackFeeds(DWORD handle);         // the mixer feeds a JACK output now

} // namespace vopa::audio::detail
