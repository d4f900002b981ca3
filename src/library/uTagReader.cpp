#include "uTagReader.h"

#include "uId3.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vopa {

namespace {

// An ID3v2 tag as its header declares it: the footer and anything after it are not part of it,
// and a tag cut short by the end of the file declares only the bytes that exist, so no parser
// reads past them.
QByteArray DeclaredId3v2(QByteArray tag)
{
    if (tag.size() < 10 || !tag.startsWith("ID3"))
        return {};
    const auto declared = [&tag] {
        return 10 + qint64(ReadSynchsafe(reinterpret_cast<const unsigned char*>(tag.constData()) + 6));
    };
    if (declared() > tag.size()) {
        const auto n = std::uint32_t(tag.size() - 10);
        tag[6] = char((n >> 21) & 0x7F);
        tag[7] = char((n >> 14) & 0x7F);
        tag[8] = char((n >> 7) & 0x7F);
        tag[9] = char(n & 0x7F);
    }
    tag.truncate(qsizetype(declared()));
    return tag;
}

// A zero-terminated string list up to and including the empty string that closes it (a list
// that lacks one is closed by the terminator every QByteArray carries past its end).
QByteArray ClosedList(const QByteArray& list)
{
    if (list.isNull())
        return {};
    const char* p = list.constData();
    const qsizetype size = list.size();
    qsizetype n = 0;
    while (n < size && p[n] != '\0')
        n += qsizetype(::strnlen(p + n, std::size_t(size - n))) + 1;
    return QByteArray(p, std::min(n, size) + 1);
}

} // namespace

TTagBlocks TagBlocksForParsing(TTagBlocks blocks, bool withPictures)
{
    TTagBlocks b;
    if (blocks.Id3v1.size() >= 128)
        b.Id3v1 = blocks.Id3v1.left(128);
    b.Id3v2 = DeclaredId3v2(std::move(blocks.Id3v2));
    b.Ogg = ClosedList(blocks.Ogg);
    b.Ape = ClosedList(blocks.Ape);
    b.Mp4 = ClosedList(blocks.Mp4);
    if (!withPictures)
        return b;
    if (!blocks.Mp4Cover.isEmpty())
        b.Mp4Cover = std::move(blocks.Mp4Cover);
    if (!blocks.FlacPicture.isEmpty())
        b.FlacPicture = std::move(blocks.FlacPicture);
    for (TApeBinaryItem& item : blocks.ApeBinary) {
        if (b.ApeBinary.size() == 32)
            break;
        if (item.Data.isNull())
            item.Data = QByteArray("", 0); // an item without data is still an item
        b.ApeBinary.push_back(std::move(item));
    }
    return b;
}

TTagBlocks ReadFileTagBlocks(const QString& fileName, bool withPictures)
{
    return TagBlocksForParsing(ReadTagBlocks(fileName), withPictures);
}

} // namespace vopa
