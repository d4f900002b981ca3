// Whole files of any kind through the tag block reader (ID3v2 and chunk walks, FLAC metadata,
// Ogg page reassembly, APE footers, MP4 through TagLib), then the tag reader and the picture
// search over what it found, both as read and in the form the library hands the parsers.
#include "library/uTagReader.h"
#include "library/uTags.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const vopa::TTagBlocks blocks = vopa::ReadTagBlocksFromBytes(bytes);
    vopa::TTagList list;
    vopa::ReadTags(blocks, list);
    (void)vopa::AlbumArtFromBlocks(blocks);
    for (const bool withPictures : {false, true}) {
        const vopa::TTagBlocks parsed = vopa::TagBlocksForParsing(blocks, withPictures);
        vopa::TTagList parsedList;
        vopa::ReadTags(parsed, parsedList);
        (void)vopa::AlbumArtFromBlocks(parsed);
    }
    return 0;
}
