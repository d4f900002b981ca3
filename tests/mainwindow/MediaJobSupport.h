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
class TTickGaps
{
public:
    explicit TTickGaps(TApp& program)
    {
        FConnection = QObject::connect(&program.PlaybackTicker(), &QTimer::timeout, [this] { Tick(); });
        FClock.start();
    }
    ~TTickGaps() { QObject::disconnect(FConnection); }
    TTickGaps(const TTickGaps&) = delete;
    TTickGaps& operator=(const TTickGaps&) = delete;

    bool Connected() const { return bool(FConnection); }
    void Start()
    {
        FClock.restart();
        FLast = 0;
        FLongest = 0;
        FTicks = 0;
    }
    std::int64_t LongestMs() const { return std::max<std::int64_t>(FLongest, FClock.elapsed() - FLast); }
    int Ticks() const { return FTicks; }

private:
    void Tick()
    {
        const std::int64_t now = FClock.elapsed();
        FLongest = std::max(FLongest, now - FLast);
        FLast = now;
        ++FTicks;
    }
    QMetaObject::Connection FConnection;
    QElapsedTimer FClock;
    std::int64_t FLast = 0;
    std::int64_t FLongest = 0;
    int FTicks = 0;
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
