#include "uTagReader.h"

#include "core/uUtils.h"
#include "uId3.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstring>
#include <mutex>

namespace vopa {

using namespace vopa::audio;

namespace {

// One tag block handed to the audio layer, with everything it points into.
struct TBlockHolder
{
    std::shared_ptr<const TTagBlocks> Blocks;
    QByteArray Bytes;
    QByteArray Key;
    TAG_BINARY Binary{};
    TAG_APE_BINARY ApeBinary{};
    TAG_FLAC_PICTURE Picture{};
};

// The layer asks once per tag type; the file is read once for a burst of questions.
class TBlockCache
{
public:
    std::shared_ptr<const TTagBlocks> Get(const QString& fileName)
    {
        const QFileInfo info(fileName);
        const QString path = info.absoluteFilePath();
        const qint64 size = info.size();
        const qint64 modified = info.lastModified().toMSecsSinceEpoch();
        const std::int64_t now = TickCount64();
        {
            std::lock_guard lock(FMutex);
            if (FBlocks && path == FPath && size == FSize && modified == FModified && now - FReadAt < 2000)
                return FBlocks;
        }
        auto blocks = std::make_shared<const TTagBlocks>(ReadTagBlocks(fileName));
        std::lock_guard lock(FMutex);
        FPath = path;
        FSize = size;
        FModified = modified;
        FReadAt = now;
        FBlocks = blocks;
        return blocks;
    }

private:
    std::mutex FMutex;
    QString FPath;
    qint64 FSize = -1;
    qint64 FModified = 0;
    std::int64_t FReadAt = 0;
    std::shared_ptr<const TTagBlocks> FBlocks;
};

TBlockCache& cache()
{
    static TBlockCache c;
    return c;
}

std::shared_ptr<const void> bytesBlock(std::shared_ptr<TBlockHolder> h, QByteArray bytes)
{
    if (bytes.isNull())
        return {};
    h->Bytes = std::move(bytes);
    const char* p = h->Bytes.constData();
    return std::shared_ptr<const void>(std::move(h), p);
}

std::shared_ptr<const void> readBlock(const QString& fileName, DWORD tags)
{
    auto h = std::make_shared<TBlockHolder>();
    h->Blocks = cache().Get(fileName);
    const TTagBlocks& b = *h->Blocks;
    switch (tags) {
    case BASS_TAG_ID3:
        return bytesBlock(std::move(h), b.Id3v1);
    case BASS_TAG_ID3V2: {
        if (b.Id3v2.size() < 10)
            return {};
        // The reader of the block takes its length from the header: when the file ended early,
        // the copy declares only the bytes that exist.
        QByteArray block = b.Id3v2;
        const qint64 declared = 10 + qint64(ReadSynchsafe(reinterpret_cast<const unsigned char*>(block.constData()) + 6));
        if (declared > block.size()) {
            const auto n = std::uint32_t(block.size() - 10);
            block[6] = char((n >> 21) & 0x7F);
            block[7] = char((n >> 14) & 0x7F);
            block[8] = char((n >> 7) & 0x7F);
            block[9] = char(n & 0x7F);
        }
        return bytesBlock(std::move(h), std::move(block));
    }
    case BASS_TAG_OGG:
        return bytesBlock(std::move(h), b.Ogg);
    case BASS_TAG_APE:
        return bytesBlock(std::move(h), b.Ape);
    case BASS_TAG_MP4:
        return bytesBlock(std::move(h), b.Mp4);
    case BASS_TAG_MP4_COVERART:
        if (b.Mp4Cover.isEmpty())
            return {};
        h->Binary = {b.Mp4Cover.constData(), DWORD(b.Mp4Cover.size())};
        return std::shared_ptr<const void>(h, &h->Binary);
    case BASS_TAG_FLAC_PICTURE:
        if (b.FlacPicture.isNull())
            return {};
        h->Picture.apic = 3;
        h->Picture.mime = "";
        h->Picture.desc = "";
        h->Picture.length = DWORD(b.FlacPicture.size());
        h->Picture.data = b.FlacPicture.constData();
        return std::shared_ptr<const void>(h, &h->Picture);
    default:
        break;
    }
    if (tags >= BASS_TAG_APE_BINARY && tags < BASS_TAG_APE_BINARY + 32) {
        const size_t index = tags - BASS_TAG_APE_BINARY;
        if (index >= b.ApeBinary.size())
            return {};
        const TApeBinaryItem& item = b.ApeBinary[index];
        h->Key = item.Key.toUtf8();
        h->ApeBinary = {h->Key.constData(), item.Data.constData(), DWORD(item.Data.size())};
        return std::shared_ptr<const void>(h, &h->ApeBinary);
    }
    return {};
}

// Length of a zero-terminated string list including the empty string that ends it.
qsizetype listLength(const char* p)
{
    qsizetype n = 0;
    while (p[n] != '\0')
        n += qsizetype(std::strlen(p + n)) + 1;
    return n + 1;
}

QByteArray listOf(HSTREAM stream, DWORD tags)
{
    const char* p = BASS_ChannelGetTags(stream, tags);
    return p ? QByteArray(p, listLength(p)) : QByteArray();
}

} // namespace

void InstallTagReader()
{
    static std::once_flag once;
    std::call_once(once, [] { BASS_SetTagReader(readBlock); });
}

TTagBlocks TagBlocksOfStream(HSTREAM stream, bool withPictures)
{
    InstallTagReader();
    TTagBlocks b;
    if (const char* p = BASS_ChannelGetTags(stream, BASS_TAG_ID3))
        b.Id3v1 = QByteArray(p, 128);
    if (const char* p = BASS_ChannelGetTags(stream, BASS_TAG_ID3V2)) {
        // The block holds its header and as many bytes as the header declares.
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        if (std::memcmp(p, "ID3", 3) == 0)
            b.Id3v2 = QByteArray(p, 10 + qsizetype(ReadSynchsafe(u + 6)));
    }
    b.Ogg = listOf(stream, BASS_TAG_OGG);
    b.Ape = listOf(stream, BASS_TAG_APE);
    b.Mp4 = listOf(stream, BASS_TAG_MP4);
    if (!withPictures)
        return b;
    if (const auto* cover = reinterpret_cast<const TAG_BINARY*>(BASS_ChannelGetTags(stream, BASS_TAG_MP4_COVERART));
        cover && cover->data && cover->length)
        b.Mp4Cover = QByteArray(static_cast<const char*>(cover->data), qsizetype(cover->length));
    if (const auto* pic = reinterpret_cast<const TAG_FLAC_PICTURE*>(BASS_ChannelGetTags(stream, BASS_TAG_FLAC_PICTURE));
        pic && pic->data && pic->length)
        b.FlacPicture = QByteArray(static_cast<const char*>(pic->data), qsizetype(pic->length));
    for (DWORD i = 0; i < 32; ++i) {
        const auto* item = reinterpret_cast<const TAG_APE_BINARY*>(BASS_ChannelGetTags(stream, BASS_TAG_APE_BINARY + i));
        if (!item)
            break;
        TApeBinaryItem copy;
        copy.Key = QString::fromUtf8(item->key ? item->key : "");
        if (item->data)
            copy.Data = QByteArray(static_cast<const char*>(item->data), qsizetype(item->length));
        b.ApeBinary.push_back(std::move(copy));
    }
    return b;
}

} // namespace vopa
