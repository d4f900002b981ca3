// ID3v2 text frames and the ID3v1 tag from arbitrary bytes; also the Vorbis comment and APE item
// lists that share the tag reader.
#include "library/uId3.h"
#include "library/uTags.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    vopa::TTagList list;
    vopa::ParseId3v2TextFrames(bytes, list);
    vopa::ParseId3v1(bytes, list);
    for (const QString& line : list.Lines())
        (void)line.size();

    vopa::TTagBlocks blocks;
    blocks.Ogg = vopa::VorbisCommentList(bytes);
    std::vector<vopa::TApeBinaryItem> binary;
    vopa::ParseApeItems(bytes, 64, blocks.Ape, binary);
    blocks.Mp4 = bytes; // an unterminated list
    vopa::TTagList all;
    vopa::ReadTags(blocks, all);
    return 0;
}
