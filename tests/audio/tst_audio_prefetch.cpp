// The decode-ahead ring of a played file, over a stand-in decoder whose every sample is its own
// frame number: whatever frame a seek lands on, the frames read from there are that frame's,
// also when the seek goes back into the ring while the worker is decoding its next chunk (which
// it writes over the oldest frames the ring holds).
#include "audio/AudioCore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace vopa::audio::detail;
using namespace std::chrono_literals;

namespace {

// What the test and the stand-in decoder share: the decoder stops in the first read that starts
// at or past `holdAt` until it is let go.
struct Gate
{
    std::mutex m;
    std::condition_variable cv;
    std::int64_t holdAt = -1; // -1: never
    bool held = false;        // a read waits at the gate
    bool open = false;

    void waitHeld()
    {
        std::unique_lock lock(m);
        cv.wait_for(lock, 10s, [&] { return held; });
    }
    void release()
    {
        {
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
    }
};

// Mono, 48 kHz, ten minutes; sample = frame number (exact in a float below 2^24).
class FrameNumberSource final : public Source
{
public:
    explicit FrameNumberSource(std::shared_ptr<Gate> gate) : FGate(std::move(gate)) {}
    int rate() const override { return 48000; }
    int channels() const override { return 1; }
    std::int64_t length() const override { return kLength; }
    std::int64_t position() const override { return FPos; }
    bool seek(std::int64_t frame) override
    {
        FPos = frame;
        return true;
    }
    int read(float* dst, int frames) override
    {
        {
            std::unique_lock lock(FGate->m);
            if (FGate->holdAt >= 0 && FPos >= FGate->holdAt && !FGate->open) {
                FGate->held = true;
                FGate->cv.notify_all();
                FGate->cv.wait_for(lock, 10s, [&] { return FGate->open; });
            }
        }
        const auto n = static_cast<int>(std::min<std::int64_t>(frames, kLength - FPos));
        for (int i = 0; i < n; ++i)
            dst[i] = static_cast<float>(FPos + i);
        FPos += n;
        return n;
    }

    static constexpr std::int64_t kLength = 48000 * 600;

private:
    std::shared_ptr<Gate> FGate;
    std::int64_t FPos = 0;
};

// Reads `frames` frames and returns the first one that is not its frame number (-1: none).
std::int64_t firstWrongFrame(Source& s, std::int64_t from, int frames)
{
    std::vector<float> buf(static_cast<size_t>(frames));
    const int n = s.read(buf.data(), frames);
    if (n != frames)
        return from + n;
    for (int i = 0; i < n; ++i)
        if (buf[static_cast<size_t>(i)] != static_cast<float>(from + i))
            return from + i;
    return -1;
}

} // namespace

// Far enough ahead that the ring holds more than its size behind the decoder: the worker is held
// in the read of a chunk, the test seeks back to one frame after another (each on a new stream,
// every step of 997 frames from the read position back to the start), lets the worker go, and
// reads on from the seek.
TEST(AudioPrefetch, ABackwardSeekIntoTheRingReadsTheFramesItLandsOn)
{
    constexpr std::int64_t kHoldAt = 160000; // beyond any ring: about 3.3 s
    std::int64_t readTo = 0;
    for (std::int64_t back = 0;; back += 997) {
        auto gate = std::make_shared<Gate>();
        gate->holdAt = kHoldAt;
        Channel ch;
        ch.kind = Kind::File;
        ch.source = std::make_unique<FrameNumberSource>(gate);
        ensurePrefetch(ch);
        ASSERT_TRUE(ch.source->prefetching());
        Source& s = *ch.source;

        // Read on until the worker, keeping its distance ahead, waits at the gate.
        std::int64_t pos = 0;
        while (pos < kHoldAt) {
            ASSERT_EQ(firstWrongFrame(s, pos, 1000), -1) << "at " << pos;
            pos += 1000;
            std::lock_guard lock(gate->m);
            if (gate->held)
                break;
        }
        gate->waitHeld();
        ASSERT_TRUE(gate->held);
        if (readTo == 0)
            readTo = pos;
        const std::int64_t target = readTo - back;
        if (target < 0) {
            gate->release();
            break;
        }
        SCOPED_TRACE(target);
        ASSERT_TRUE(s.seek(target));
        EXPECT_EQ(s.position(), target);
        gate->release();
        // The held chunk is written while the frames after the seek are read.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(firstWrongFrame(s, target, 8192), -1);
        if (::testing::Test::HasFailure())
            break;
    }
}
