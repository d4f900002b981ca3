#pragma once
// Tags and the cover picture of a file, taken from its raw tag blocks.

#include "uTagBlocks.h"
#include "uTagList.h"

#include <QByteArray>

namespace vopa {

// Appends the tags of the blocks to `list`, in this order of sources: ID3v2 text frames; the
// Vorbis comments, APE items and MP4 items (every "key=value" string whose "=" is not the first
// character, duplicates included); the ID3v1 fields. The first source that gives a name wins on
// lookup. Any thread.
void ReadTags(const TTagBlocks& blocks, TTagList& list);

// Bytes of the embedded picture file (JPEG, PNG, ...), empty when none. The first source that
// gives bytes wins: the MP4 cover, the first FLAC picture, an APE "Cover Art" binary item, the
// first ID3v2 APIC/PIC frame, the Vorbis comment METADATA_BLOCK_PICTURE, the Vorbis comment
// COVERART. Any thread.
QByteArray AlbumArtFromBlocks(const TTagBlocks& blocks);

} // namespace vopa
