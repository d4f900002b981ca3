#pragma once
// The tag blocks of an audio file as the tag parsers take them (uTags.h): read straight from the
// file (TagLib underneath for MP4), then brought to the one form every block has for them: an
// ID3v2 tag as long as its header declares (one cut short by the end of the file declares the
// bytes that exist), each item list up to the empty string that closes it, and pictures only
// when asked for.

#include "uTagBlocks.h"

#include <QString>

namespace vopa {

// The blocks of `fileName`; with `withPictures` also the MP4 cover, the first FLAC picture and
// the APE binary items. A file that cannot be read gives no blocks. Any thread; blocks on the
// disk.
TTagBlocks ReadFileTagBlocks(const QString& fileName, bool withPictures);

// The same rules on blocks read before (e.g. from bytes in memory). Any thread.
TTagBlocks TagBlocksForParsing(TTagBlocks blocks, bool withPictures);

} // namespace vopa
