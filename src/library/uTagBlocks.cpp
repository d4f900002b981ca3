/*
 * Picks the raw tag blocks out of an audio file by walking its container. Both entry points hand
 * readBlocks a QIODevice and a factory for a TagLib stream, which is called only for MP4.
 * readBlocks takes a leading ID3v2 tag, chooses a container reader by the magic bytes behind it,
 * then looks for ID3v1 and APE at the end. The readers fill one shared TTagBlocks, where text
 * becomes zero-terminated lists and a block that was not found stays a null QByteArray.
 */
#include "uTagBlocks.h"

#include "uId3.h"

#include <QBuffer>
#include <QFile>

#include <taglib/mp4file.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/mp4tag.h>

#include <algorithm>
#include <array>
#include <memory>

namespace vopa {

namespace {

// Upper bounds for what is read from one block of an untrusted file.
constexpr qint64 kMaxBlockBytes = 64 * 1024 * 1024;
// Pages of other logical streams count towards this limit too.
constexpr int kMaxOggPages = 4096;
// Binary items beyond this are skipped, while text items after them are still read.
constexpr int kMaxApeBinaryItems = 32;

// There is no bounds check: the caller makes sure that four bytes exist at i. Going through
// unsigned char keeps bytes from 0x80 up from being sign-extended.
quint32 le32(QByteArrayView b, qsizetype i)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + i;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

quint32 be32(QByteArrayView b, qsizetype i)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + i;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// Appends one string to a zero-terminated list (cut at a zero byte inside; empty ones are left
// out because an empty string ends the list).
void appendListString(QByteArray& list, QByteArrayView s)
{
    const qsizetype zero = s.indexOf('\0');
    if (zero >= 0)
        s = s.first(zero);
    if (s.isEmpty())
        return;
    list.append(s.data(), s.size());
    list.append('\0');
}

// An empty list becomes a single zero byte, which is not null, so a block without entries can be
// told from a missing one.
QByteArray closeList(QByteArray list)
{
    list.append('\0');
    return list;
}

// The result can be shorter than asked for, at the end of the file or at the block limit, so
// callers compare its size before they use it.
QByteArray readAt(QIODevice& f, qint64 pos, qint64 length)
{
    if (pos < 0 || length <= 0 || !f.seek(pos))
        return {};
    return f.read(std::min(length, kMaxBlockBytes));
}

// Size of an ID3v2 tag at `pos` (header, tag and footer), 0 when there is none.
qint64 id3v2SizeAt(QIODevice& f, qint64 pos, QByteArray* block)
{
    const QByteArray header = readAt(f, pos, 10);
    if (header.size() < 10 || !header.startsWith("ID3"))
        return 0;
    // The four size bytes carry 7 bits each and do not count the 10-byte header: 00 00 02 01 is 2
    // * 128 + 1 = 257, so the tag takes 267 bytes.
    const qint64 size = 10 + qint64(ReadSynchsafe(reinterpret_cast<const unsigned char*>(header.constData()) + 6));
    if (block)
        *block = readAt(f, pos, size);
    // Flag 0x10 announces a 10-byte footer. It counts for the position of what follows the tag but
    // is not part of *block.
    return size + ((static_cast<unsigned char>(header[5]) & 0x10) ? 10 : 0);
}

// RIFF (WAVE) and IFF (AIFF) keep an ID3v2 tag in an "id3 " or "ID3 " chunk.
void readChunkId3(QIODevice& f, bool littleEndian, TTagBlocks& blocks)
{
    qint64 pos = 12;
    const qint64 end = f.size();
    for (int guard = 0; guard < 4096 && pos + 8 <= end; ++guard) {
        const QByteArray h = readAt(f, pos, 8);
        if (h.size() < 8)
            return;
        const qint64 size = littleEndian ? le32(h, 4) : be32(h, 4);
        if (h.startsWith("id3 ") || h.startsWith("ID3 ")) {
            // The declared size is limited to the bytes left in the file, so a chunk that is cut
            // short still gives what it has.
            blocks.Id3v2 = readAt(f, pos + 8, std::min(size, end - pos - 8));
            if (!blocks.Id3v2.startsWith("ID3"))
                blocks.Id3v2 = QByteArray();
            return;
        }
        // Chunks are padded to an even length and the pad byte is not in the size: size 5 moves
        // pos by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
}

// FLAC metadata blocks: the Vorbis comment block and the first picture block.
void readFlacBlock(quint8 type, QByteArrayView body, TTagBlocks& blocks)
{
    // The null checks make the first block of each kind win; a comment block without entries is
    // not null and so also keeps later ones out.
    if (type == 4 && blocks.Ogg.isNull())
        blocks.Ogg = VorbisCommentList(body);
    else if (type == 6 && blocks.FlacPicture.isNull())
        blocks.FlacPicture = FlacPictureData(body);
}

void readFlac(QIODevice& f, qint64 pos, TTagBlocks& blocks)
{
    pos += 4; // "fLaC"
    for (int guard = 0; guard < 1024; ++guard) {
        const QByteArray h = readAt(f, pos, 4);
        if (h.size() < 4)
            return;
        const auto flags = static_cast<quint8>(h[0]);
        // The header is one byte of flag and type, then a 24-bit big-endian length: 84 00 01 00 is
        // the last block, of type 4, with 256 bytes.
        const qint64 length = be32(h, 0) & 0xFFFFFF;
        const quint8 type = flags & 0x7F;
        if (type == 4 || type == 6) {
            const QByteArray body = readAt(f, pos + 4, length);
            // A 24-bit length stays below the read limit, so a short body means that the file ends
            // inside it.
            if (body.size() < length)
                return;
            readFlacBlock(type, body, blocks);
        }
        pos += 4 + length;
        if (flags & 0x80)
            return; // last metadata block
    }
}

// Collects the first `wanted` packets of the first logical stream of an Ogg file.
std::vector<QByteArray> readOggPackets(QIODevice& f, qint64 pos, int wanted)
{
    std::vector<QByteArray> packets;
    QByteArray current;
    qint64 total = 0;
    bool haveSerial = false;
    quint32 serial = 0;
    for (int page = 0; page < kMaxOggPages && int(packets.size()) < wanted; ++page) {
        const QByteArray h = readAt(f, pos, 27);
        if (h.size() < 27 || !h.startsWith("OggS"))
            break;
        const int segments = static_cast<quint8>(h[26]);
        const QByteArray lacing = readAt(f, pos + 27, segments);
        if (lacing.size() < segments)
            break;
        qint64 bodySize = 0;
        for (char l : lacing)
            bodySize += static_cast<quint8>(l);
        const qint64 bodyPos = pos + 27 + segments;
        // Moved on before the serial check, so that the continue below skips the whole page.
        pos = bodyPos + bodySize;
        if (!haveSerial) {
            serial = le32(h, 14);
            haveSerial = true;
        } else if (le32(h, 14) != serial) {
            continue; // another logical stream
        }
        const QByteArray body = bodySize > 0 ? readAt(f, bodyPos, bodySize) : QByteArray();
        if (body.size() < bodySize)
            break;
        qsizetype at = 0;
        for (char l : lacing) {
            const int n = static_cast<quint8>(l);
            current.append(body.constData() + at, n);
            at += n;
            total += n;
            // A lacing value of 255 means that the packet goes on, a smaller one ends it: 255,
            // 255, 10 is one packet of 520 bytes. If a page ends on 255, current carries the
            // packet into the next page of this stream.
            if (n < 255) {
                packets.push_back(std::move(current));
                current = QByteArray();
                if (int(packets.size()) >= wanted)
                    break;
            }
        }
        if (total > kMaxBlockBytes)
            break;
    }
    // A packet still unfinished in current is left out, so callers must expect fewer than they
    // wanted.
    return packets;
}

void readOgg(QIODevice& f, qint64 pos, TTagBlocks& blocks)
{
    std::vector<QByteArray> packets = readOggPackets(f, pos, 2);
    if (packets.empty())
        return;
    const QByteArray& first = packets[0];
    // The literal is split because \x7F would otherwise take the F of FLAC as another hex digit.
    if (first.startsWith("\x7F" "FLAC") && first.size() >= 9) {
        // Ogg FLAC: every header packet after the first is one metadata block.
        const int headers = (static_cast<quint8>(first[7]) << 8) | static_cast<quint8>(first[8]);
        // The packets are read again from the start with the announced number: 00 03 in bytes 7
        // and 8 gives 1 + 3 = 4 packets. The limit of 64 bounds a count that can reach 65535.
        packets = readOggPackets(f, pos, 1 + std::min(headers, 64));
        for (size_t i = 1; i < packets.size(); ++i) {
            const QByteArray& p = packets[i];
            // Each packet starts with the 4-byte metadata block header. Its length field is not
            // needed, since the packet itself bounds the body.
            if (p.size() >= 4)
                readFlacBlock(static_cast<quint8>(p[0]) & 0x7F, QByteArrayView(p).sliced(4), blocks);
        }
        return;
    }
    if (packets.size() < 2)
        return;
    const QByteArray& second = packets[1];
    // The signature is cut off to reach the comment body: 7 bytes for Vorbis, 8 for Opus. A Speex
    // comment packet has none and is passed whole.
    if (first.startsWith("\x01vorbis") && second.startsWith("\x03vorbis"))
        blocks.Ogg = VorbisCommentList(QByteArrayView(second).sliced(7));
    else if (first.startsWith("OpusHead") && second.startsWith("OpusTags"))
        blocks.Ogg = VorbisCommentList(QByteArrayView(second).sliced(8));
    else if (first.startsWith("Speex   "))
        blocks.Ogg = VorbisCommentList(second);
}

// The APE tag at the end of the file (before an ID3v1 tag when there is one).
void readApe(QIODevice& f, qint64 end, TTagBlocks& blocks)
{
    const QByteArray footer = readAt(f, end - 32, 32);
    if (footer.size() < 32 || !footer.startsWith("APETAGEX"))
        return;
    const qint64 size = le32(footer, 12); // items and footer
    const quint32 count = le32(footer, 16);
    if (size < 32 || size > end || size > kMaxBlockBytes)
        return;
    // The items lie directly before the footer, so with size 132 they are the 100 bytes that start
    // at end - 132.
    const QByteArray items = readAt(f, end - size, size - 32);
    ParseApeItems(items, count, blocks.Ape, blocks.ApeBinary);
    // ParseApeItems only appends strings; the closing empty string is added here.
    blocks.Ape = closeList(blocks.Ape);
}

// Turns an item into text with the accessor that its key calls for. A null result tells readMp4 to
// leave the item out.
QString mp4ItemText(const TagLib::String& key, const TagLib::MP4::Item& item)
{
    const std::string k = key.to8Bit(false);
    if (k == "covr")
        return {};
    if (k == "trkn" || k == "disk") {
        // Number 3 of 12 becomes "3/12"; without a total it is just "3".
        const auto pair = item.toIntPair();
        return pair.second > 0 ? QStringLiteral("%1/%2").arg(pair.first).arg(pair.second)
                               : QString::number(pair.first);
    }
    static const std::array<const char*, 5> kBools{"cpil", "pgap", "pcst", "hdvd", "shwm"};
    static const std::array<const char*, 4> kInts{"tmpo", "\xA9mvi", "\xA9mvc", "gnre"};
    static const std::array<const char*, 3> kBytes{"stik", "rtng", "akID"};
    static const std::array<const char*, 7> kUInts{"tvsn", "tves", "cnID", "sfID", "atID", "geID", "cmID"};
    auto in = [&](const auto& names) { return std::any_of(names.begin(), names.end(), [&](const char* n) { return k == n; }); };
    if (in(kBools))
        return item.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (in(kInts))
        return QString::number(item.toInt());
    if (in(kBytes))
        return QString::number(item.toByte());
    if (in(kUInts))
        return QString::number(item.toUInt());
    if (k == "plID")
        return QString::number(item.toLongLong());
    const TagLib::StringList strings = item.toStringList();
    // Only the first of several strings is kept.
    if (!strings.isEmpty())
        return QString::fromUtf8(strings.front().toCString(true));
    return {};
}

void readMp4(TagLib::IOStream& stream, TTagBlocks& blocks)
{
    // The second argument turns off reading the audio properties, which are not needed for tags.
    TagLib::MP4::File file(&stream, false);
    if (!file.isValid() || !file.hasMP4Tag())
        return;
    QByteArray list;
    const auto& items = file.tag()->itemMap();
    for (auto it = items.begin(); it != items.end(); ++it) {
        // Covers go to their own block and never into the text list; the first picture of the item
        // is taken.
        if (it->first == "covr") {
            const auto covers = it->second.toCoverArtList();
            if (!covers.isEmpty() && blocks.Mp4Cover.isNull())
                blocks.Mp4Cover = QByteArray(covers.front().data().data(), covers.front().data().size());
            continue;
        }
        const QString value = mp4ItemText(it->first, it->second);
        if (value.isNull())
            continue;
        appendListString(list, QString::fromUtf8(it->first.toCString(true)).append(QLatin1Char('=')).append(value).toUtf8());
    }
    blocks.Mp4 = closeList(list);
}

} // namespace

void ForEachListString(QByteArrayView list, const std::function<void(QByteArrayView)>& fn)
{
    qsizetype pos = 0;
    while (pos < list.size()) {
        qsizetype zero = list.indexOf('\0', pos);
        // A last string without a terminator is still passed on, up to the end of the bytes.
        if (zero < 0)
            zero = list.size();
        if (zero == pos)
            return; // the empty string that ends the list
        fn(list.sliced(pos, zero - pos));
        pos = zero + 1;
    }
}

QByteArray VorbisCommentList(QByteArrayView body)
{
    QByteArray list;
    const qint64 n = body.size();
    if (n < 4)
        return closeList(list);
    // The sum is made in 64 bits, so a vendor length near 2^32 cannot wrap round and pass the
    // check below.
    qint64 pos = 4 + qint64(le32(body, 0)); // vendor string
    if (pos + 4 > n)
        return closeList(list);
    const quint32 count = le32(body, pos);
    pos += 4;
    // The count comes from the file, so the loop also ends when no further length field fits.
    for (quint32 i = 0; i < count && pos + 4 <= n; ++i) {
        const qint64 length = le32(body, pos);
        pos += 4;
        // Compared with the bytes that remain: a length of 50 with 20 left ends the list and keeps
        // the earlier comments.
        if (length > n - pos)
            break;
        appendListString(list, body.sliced(pos, length));
        pos += length;
    }
    return closeList(list);
}

void ParseApeItems(QByteArrayView items, quint32 itemCount, QByteArray& textList,
                   std::vector<TApeBinaryItem>& binary)
{
    const qint64 n = items.size();
    qint64 pos = 0;
    for (quint32 i = 0; i < itemCount && pos + 8 < n; ++i) {
        // An item is a 4-byte value size, 4 bytes of flags, the key with a zero byte, then the
        // value without one. Key "Title" with value "Abc" takes 8 + 5 + 1 + 3 = 17 bytes.
        const qint64 valueSize = le32(items, pos);
        const quint32 flags = le32(items, pos + 4);
        const qint64 keyStart = pos + 8;
        const qsizetype keyEnd = items.indexOf('\0', keyStart);
        // Without a key end the start of the value is unknown, so nothing after this point can be
        // located.
        if (keyEnd < 0 || keyEnd == keyStart)
            break;
        const qint64 valueStart = keyEnd + 1;
        if (valueSize > n - valueStart)
            break;
        const QByteArrayView key = items.sliced(keyStart, keyEnd - keyStart);
        const QByteArrayView value = items.sliced(valueStart, valueSize);
        // Bits 1 and 2 of the flags give the kind, so flags 2 means binary and 0 means text. Items
        // of the other two kinds are stepped over.
        const quint32 kind = (flags >> 1) & 3;
        if (kind == 1) {
            if (int(binary.size()) < kMaxApeBinaryItems)
                binary.push_back({QString::fromUtf8(key), value.toByteArray()});
        } else if (kind == 0) {
            // Several values of one item are separated by zero bytes; the first one is shown.
            QByteArray line = key.toByteArray();
            line.append('=');
            const qsizetype zero = value.indexOf('\0');
            line.append(zero >= 0 ? value.first(zero) : value);
            appendListString(textList, line);
        }
        pos = valueStart + valueSize;
    }
}

namespace {

// Reads every block from `f`; `mp4Stream` gives TagLib the same bytes for MP4 files.
TTagBlocks readBlocks(QIODevice& f, const std::function<std::unique_ptr<TagLib::IOStream>()>& mp4Stream)
{
    TTagBlocks blocks;
    const qint64 size = f.size();

    // ID3v2 at the start (MPEG audio, AAC, and sometimes in front of FLAC).
    const qint64 start = id3v2SizeAt(f, 0, &blocks.Id3v2);
    // An empty array that is not null would pass for a tag that is present.
    if (blocks.Id3v2.isEmpty())
        blocks.Id3v2 = QByteArray();

    const QByteArray head = readAt(f, start, 12);
    if (head.startsWith("fLaC")) {
        readFlac(f, start, blocks);
    } else if (head.startsWith("OggS")) {
        readOgg(f, start, blocks);
    } else if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE") {
        readChunkId3(f, true, blocks);
    } else if (head.size() >= 12 && head.startsWith("FORM") && (head.mid(8, 4) == "AIFF" || head.mid(8, 4) == "AIFC")) {
        readChunkId3(f, false, blocks);
    } else if (head.size() >= 8 && head.mid(4, 4) == "ftyp") {
        // The stream is made only here, and a null one leaves the MP4 blocks null.
        if (auto stream = mp4Stream())
            readMp4(*stream, blocks);
    }

    // ID3v1 and APE sit at the end of the file.
    qint64 end = size;
    // ID3v1 is tested first because it moves the end for the APE search: in a file of 1000 bytes
    // that has one, end becomes 872 and the APE footer is looked for at 840.
    if (size >= 128) {
        const QByteArray v1 = readAt(f, size - 128, 128);
        if (v1.size() == 128 && v1.startsWith("TAG")) {
            blocks.Id3v1 = v1;
            end -= 128;
        }
    }
    if (end >= 32)
        readApe(f, end, blocks);
    return blocks;
}

} // namespace

TTagBlocks ReadTagBlocks(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // TagLib opens the file a second time, read-only, next to f. Capturing by reference is fine
    // because readBlocks calls the factory before it returns.
    return readBlocks(f, [&]() -> std::unique_ptr<TagLib::IOStream> {
        const QByteArray path = QFile::encodeName(fileName);
        auto stream = std::make_unique<TagLib::FileStream>(path.constData(), true);
        if (!stream->isOpen())
            return nullptr;
        return stream;
    });
}

TTagBlocks ReadTagBlocksFromBytes(const QByteArray& bytes)
{
    // QBuffer wants a non-const array; the copy shares its data with bytes. The ByteVector below
    // does copy the bytes, but only for MP4.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    return readBlocks(buffer, [&]() -> std::unique_ptr<TagLib::IOStream> {
        return std::make_unique<TagLib::ByteVectorStream>(TagLib::ByteVector(bytes.constData(), unsigned(bytes.size())));
    });
}

} // namespace vopa
