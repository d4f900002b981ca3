#pragma once
// Connects the raw tag blocks of files to the audio layer's tag call (BASS_ChannelGetTags), and
// reads them back from an open stream.

#include "audio/bass.h"
#include "uTagBlocks.h"

namespace vopa {

// Installs the reader of raw tag blocks into the audio layer. Done once; later calls do nothing.
// Any thread (the first call wins; the files functions call it before they read tags).
void InstallTagReader();

// The blocks of an open stream as the audio layer hands them out. With `withPictures` also the
// MP4 cover, the first FLAC picture and the APE binary items. Thread: that of the stream's user.
TTagBlocks TagBlocksOfStream(audio::HSTREAM stream, bool withPictures);

} // namespace vopa
