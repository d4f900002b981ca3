#pragma once
// An audio stream owned by one value (players, jingle pads, load results on their way).

#include "audio/bass.h"

namespace vopa {

// An audio stream owned by one value: freed when the value goes, on whatever thread that is (a
// load result dropped on a worker frees its stream there). Move-only; any thread.
class TOwnedStream
{
public:
    TOwnedStream() = default;
    explicit TOwnedStream(audio::HSTREAM handle) : FHandle(handle) {}
    ~TOwnedStream() { Reset(); }
    TOwnedStream(TOwnedStream&& other) noexcept : FHandle(other.Release()) {}
    TOwnedStream& operator=(TOwnedStream&& other) noexcept
    {
        if (this != &other) {
            Reset();
            FHandle = other.Release();
        }
        return *this;
    }
    TOwnedStream(const TOwnedStream&) = delete;
    TOwnedStream& operator=(const TOwnedStream&) = delete;
    audio::HSTREAM Get() const { return FHandle; }
    audio::HSTREAM Release()
    {
        const audio::HSTREAM h = FHandle;
        FHandle = 0;
        return h;
    }
    // Frees the stream (a tempo stream frees its source with it).
    void Reset()
    {
        if (FHandle != 0)
            audio::BASS_StreamFree(FHandle);
        FHandle = 0;
    }

private:
    audio::HSTREAM FHandle = 0;
};

} // namespace vopa
