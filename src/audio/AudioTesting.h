#pragma once
// Seams of the audio layer for tests and benchmarks only.

#include <cstdint>
#include <functional>
#include <string>

namespace vopa::audio::testing {

// Called before every read of an audio file's bytes, on the thread that reads (the stream's
// decode worker, or whoever reads a decode stream). A test stands in a slow or stalled disk
// with it. An empty function removes it. Any thread.
using FileReadHook = std::function<void(const std::string& path, std::int64_t offset, int size)>;
void setFileReadHook(FileReadHook hook);

// Makes reads of an audio file's bytes fail as a disk or share error would (true: this read at
// `offset` fails). An empty function removes it. Any thread.
void setFileReadFailure(std::function<bool(const std::string& path, std::int64_t offset)> fails);

// How long the decode worker of a played stream retries a read that fails before the stream
// ends with BASS_ERROR_FILEOPEN (normally 8 s). Any thread.
void setReadErrorPatienceMs(int ms);

// Called right after a seek of a stream that is on an output handed it the new audio (the
// caller's thread). A test stands in a busy machine, which delays the caller's next call, with
// it. An empty function removes it. Any thread.
void setAfterSeekHook(std::function<void()> hook);

// Makes every playing voice of every output's mix pass wait `us` microseconds after it checked
// whether it is paused (0: never, the default): a pass that takes long, as on a busy machine.
// Any thread.
void setMixPassDelayUs(int us);

// Steady-clock time (ns) at which the output last mixed the first frame stretched at a new
// tempo on this stream; 0 when that never happened. Any thread.
std::int64_t tempoSwitchedAtNs(std::uint32_t handle);

// Steady-clock time (ns) at which the output mixed this stream's first audio since it was last
// started; 0 when not yet. Any thread.
std::int64_t firstAudioAtNs(std::uint32_t handle);

} // namespace vopa::audio::testing
