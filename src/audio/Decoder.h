#pragma once
// Decoding of audio files (and memory blocks) with FFmpeg into interleaved float frames.

#include "AudioCore.h"

#include <QString>

#include <memory>

namespace vopa::audio::detail {

struct DecoderInput
{
    QString fileName;            // used when data is null
    const unsigned char* data = nullptr; // memory block (not owned)
    std::int64_t size = 0;
};

// Opens the input. prescan: an exact length and sample-accurate seeking (scans the whole file).
// Returns null and sets *error to a BASS_ERROR_* code on failure. Any thread.
std::unique_ptr<Source> openDecoder(const DecoderInput& input, bool prescan, int* error);

} // namespace vopa::audio::detail
