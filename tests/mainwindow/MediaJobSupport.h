#pragma once
// What the tests of the window's media jobs share: the gaps between the real ticks of the
// program's playback timer, media files whose reads the audio layer slows down as a network share
// would, and a ten-minute MP3.

#include "TestSupport.h"
#include "app/uApp.h"
#include "audio/AudioTesting.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace vopa::test {

// The longest gap between two ticks of the program's own 40 ms playback timer since Start (the
// first gap runs from Start, the last one up to the moment asked).
//
// On a busy test machine every thread of the process now and then waits 100 ms or more for a core,
// whatever the program does. A probe thread that only sleeps 5 ms at a time measures those stalls
// alongside; StoodStillMs is how much longer the window stood still than the machine did, which
// is what the program can be blamed for.
class TTickGaps
{
public:
    explicit TTickGaps(TApp& program)
    {
        FConnection = QObject::connect(&program.PlaybackTicker(), &QTimer::timeout, [this] { Tick(); });
        FClock.start();
        FProbe = std::thread([this] { Probe(); });
    }
    ~TTickGaps()
    {
        QObject::disconnect(FConnection);
        FStopProbe.store(true);
        FProbe.join();
    }
    TTickGaps(const TTickGaps&) = delete;
    TTickGaps& operator=(const TTickGaps&) = delete;

    bool Connected() const { return bool(FConnection); }
    void Start()
    {
        FClock.restart();
        FLast = 0;
        FLongest = 0;
        FTicks = 0;
        FProbeRestart.store(true);
    }
    std::int64_t LongestMs() const { return std::max<std::int64_t>(FLongest, FClock.elapsed() - FLast); }
    // The longest time the probe thread overslept its 5 ms since Start.
    std::int64_t MachineStallMs() const { return FProbeLongest.load(); }
    std::int64_t StoodStillMs() const { return std::max<std::int64_t>(0, LongestMs() - MachineStallMs()); }
    int Ticks() const { return FTicks; }

private:
    void Tick()
    {
        const std::int64_t now = FClock.elapsed();
        FLongest = std::max(FLongest, now - FLast);
        FLast = now;
        ++FTicks;
    }
    void Probe()
    {
        using Clock = std::chrono::steady_clock;
        auto last = Clock::now();
        while (!FStopProbe.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto now = Clock::now();
            if (FProbeRestart.exchange(false))
                FProbeLongest.store(0);
            const auto over =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count() - std::int64_t(5);
            if (over > FProbeLongest.load())
                FProbeLongest.store(over);
            last = now;
        }
    }
    QMetaObject::Connection FConnection;
    QElapsedTimer FClock;
    std::int64_t FLast = 0;
    std::int64_t FLongest = 0;
    int FTicks = 0;
    std::atomic<bool> FStopProbe{false};
    std::atomic<bool> FProbeRestart{false};
    std::atomic<std::int64_t> FProbeLongest{0};
    std::thread FProbe; // last: started once everything above is there
};

// Every read of the named files waits `ms` first, on whatever thread reads (the main thread
// included), while this object lives. Files are told by their names (the last part of the
// path, so a path the program composed differently still counts); reads are counted.
class TSlowReads
{
public:
    TSlowReads(const std::set<std::string>& files, int ms) : FState(std::make_shared<TState>())
    {
        for (const std::string& f : files)
            FState->Files.insert(NameOf(f));
        FState->Ms = ms;
        audio::testing::setFileReadHook([state = FState](const std::string& path, std::int64_t, int size) {
            if (state->Files.count(NameOf(path)) == 0)
                return;
            state->Reads.fetch_add(1);
            state->Bytes.fetch_add(size);
            if (state->Ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(state->Ms));
        });
    }
    ~TSlowReads() { audio::testing::setFileReadHook({}); }
    TSlowReads(const TSlowReads&) = delete;
    TSlowReads& operator=(const TSlowReads&) = delete;
    std::int64_t Reads() const { return FState->Reads.load(); }
    std::int64_t Bytes() const { return FState->Bytes.load(); }

private:
    static std::string NameOf(const std::string& path)
    {
        const std::size_t slash = path.find_last_of("/\\");
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    struct TState
    {
        std::set<std::string> Files;
        int Ms = 0;
        std::atomic<std::int64_t> Reads{0};
        std::atomic<std::int64_t> Bytes{0};
    };
    std::shared_ptr<TState> FState;
};

// A ten-minute stereo MP3 with a beat (made once per test program in `dir`).
inline bool MakeTenMinuteMp3(const QString& path)
{
    return makeAudio(path, QStringLiteral("sine=f=330:r=44100:d=600"),
                     {QStringLiteral("-af"),
                      QStringLiteral("volume='0.3+0.7*lt(mod(t,0.5),0.06)':eval=frame"),
                      QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                      QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")});
}

} // namespace vopa::test
