/*
 * Decodes tag text and cover pictures from byte blocks that the caller has already loaded. The
 * ID3v2 functions check the header, limit the walk to the smaller of declared and given length,
 * and step from frame to frame by the stored sizes. Text goes through DecodeId3Text or DecodeAnsi
 * into the caller's TTagList, where values already present win, so the order in which sources are
 * parsed decides which one is kept. Pictures are returned as copies of their bytes, and an empty
 * result stands for both a missing and a malformed picture.
 */
#include "uId3.h"

#include <QLatin1StringView>

#include <array>

namespace vopa {

namespace {

using Bytes = QByteArrayView;

// The cast matters where char is signed: 0xFF would otherwise widen to -1 and spoil the shifts and
// comparisons built on it. The caller must have checked the index.
std::uint8_t at(Bytes b, qsizetype i)
{
    return static_cast<std::uint8_t>(b[i]);
}

std::uint32_t readBe32(Bytes b, qsizetype i)
{
    return (std::uint32_t(at(b, i)) << 24) | (std::uint32_t(at(b, i + 1)) << 16) |
           (std::uint32_t(at(b, i + 2)) << 8) | std::uint32_t(at(b, i + 3));
}

std::uint32_t readBe24(Bytes b, qsizetype i)
{
    return (std::uint32_t(at(b, i)) << 16) | (std::uint32_t(at(b, i + 1)) << 8) | std::uint32_t(at(b, i + 2));
}

std::uint32_t readSynchsafe(Bytes b, qsizetype i)
{
    return ReadSynchsafe(reinterpret_cast<const unsigned char*>(b.data()) + i);
}

bool isId3Header(Bytes b)
{
    // The ten bytes required here let the callers read version, flags and size at offsets 3 to 9
    // without a further length check.
    return b.size() >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3';
}

// End of the tag: its declared length, never past the bytes actually given.
qint64 tagEnd(Bytes b)
{
    // The declared length does not count the ten header bytes, so they are added. A tag declaring
    // 500 bytes in a block of 200 ends at 200.
    return std::min<qint64>(10 + qint64(readSynchsafe(b, 6)), b.size());
}

// A frame size read from outside: sizes that would be negative as a signed 32-bit number count as
// "no size", like a zero size.
qint64 frameSize(std::uint32_t raw)
{
    // The -1 fails the "size <= 0" test of the frame loops, which ends the walk there.
    return raw > 0x7FFFFFFFu ? -1 : qint64(raw);
}

QString textFrameName(Bytes id)
{
    struct Entry
    {
        const char* id;
        const char* name;
    };
    static constexpr std::array<Entry, 8> kNames{{{"TIT2", "TITLE"},
                                                   {"TPE1", "ARTIST"},
                                                   {"TALB", "ALBUM"},
                                                   {"TYER", "DATE"},
                                                   {"TDRC", "DATE"},
                                                   {"TCON", "GENRE"},
                                                   {"TRCK", "TRACKNUMBER"},
                                                   {"TBPM", "BPM"}}};
    for (const auto& e : kNames) {
        // The comparison is exact and case-sensitive. TYER and TDRC share the name DATE, so
        // whichever gives a value first is the one that stays in the list.
        if (id == Bytes(e.id, 4))
            return QString::fromLatin1(e.name);
    }
    return {};
}

QString fromUtf16(Bytes b, qsizetype from, bool bigEndian)
{
    // Expects `from` to be no larger than the block; the calls in DecodeId3Text pass 2 only after
    // checking for two bytes.
    const qsizetype count = (b.size() - from) / 2; // a trailing odd byte is ignored
    QString s(count, Qt::Uninitialized);
    QChar* out = s.data();
    for (qsizetype i = 0; i < count; ++i) {
        const std::uint8_t x = at(b, from + 2 * i);
        const std::uint8_t y = at(b, from + 2 * i + 1);
        out[i] = QChar(char16_t(bigEndian ? (x << 8) | y : (y << 8) | x));
    }
    return s;
}

// Fields of an APIC/PIC body: encoding, format or MIME type, picture type, description, data.
QByteArray pictureFromBody(Bytes body, int version)
{
    const qsizetype n = body.size();
    if (n < 5)
        return {};
    const std::uint8_t encoding = at(body, 0);
    qsizetype pos;
    if (version == 2) {
        pos = 5; // three bytes image format, one byte picture type
    } else {
        // The search starts behind the encoding byte, which may itself be zero. With "image/png"
        // the text fills 1 to 9, the terminator is at 10, the picture type at 11, and the
        // description starts at 12.
        const qsizetype mimeEnd = body.indexOf('\0', 1);
        if (mimeEnd < 0)
            return {};
        pos = mimeEnd + 2; // the terminator and the picture type byte
    }
    if (pos > n)
        return {};
    qsizetype dataStart = -1;
    if (encoding == 1 || encoding == 2) {
        // Steps of two stay aligned with the UTF-16 units. In 41 00 00 00, an "A" and its
        // terminator, a bytewise search would already stop at index 1 and leave a stray zero
        // before the picture.
        for (qsizetype i = pos; i + 1 < n; i += 2) {
            if (body[i] == '\0' && body[i + 1] == '\0') {
                dataStart = i + 2;
                break;
            }
        }
    } else {
        const qsizetype z = body.indexOf('\0', pos);
        if (z >= 0)
            dataStart = z + 1;
    }
    // Covers a description without terminator as well as one with nothing behind it.
    if (dataStart < 0 || dataStart >= n)
        return {};
    return body.sliced(dataStart).toByteArray();
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

QString DecodeAnsi(QByteArrayView bytes)
{
    // Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five unassigned bytes there stay
    // the C1 control characters, as Windows itself converts them.
    static constexpr std::array<char16_t, 32> k80To9F{
        u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
        u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
        u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
        u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178'};
    QString s(bytes.size(), Qt::Uninitialized);
    QChar* out = s.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = at(bytes, i);
        out[i] = (b >= 0x80 && b <= 0x9F) ? QChar(k80To9F[b - 0x80]) : QChar(char16_t(b));
    }
    return s;
}

QString TrimTagText(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first].unicode() <= 0x20)
        ++first;
    while (last > first && text[last - 1].unicode() <= 0x20)
        --last;
    // Text made only of blanks leaves first equal to last and gives an empty string.
    return text.mid(first, last - first);
}

std::uint32_t ReadSynchsafe(const unsigned char* p)
{
    // Each byte carries seven bits, so 00 00 02 01 is 2 * 128 + 1 = 257.
    return (std::uint32_t(p[0] & 0x7F) << 21) | (std::uint32_t(p[1] & 0x7F) << 14) |
           (std::uint32_t(p[2] & 0x7F) << 7) | std::uint32_t(p[3] & 0x7F);
}

QString DecodeId3Text(std::uint8_t encoding, QByteArrayView bytes)
{
    QString s;
    switch (encoding) {
    case 1:
        if (bytes.size() >= 2 && at(bytes, 0) == 0xFF && at(bytes, 1) == 0xFE)
            s = fromUtf16(bytes, 2, false);
        else if (bytes.size() >= 2 && at(bytes, 0) == 0xFE && at(bytes, 1) == 0xFF)
            s = fromUtf16(bytes, 2, true);
        else
            s = fromUtf16(bytes, 0, false);
        break;
    case 2:
        s = fromUtf16(bytes, 0, true);
        break;
    case 3:
        s = QString::fromUtf8(bytes.data(), bytes.size());
        break;
    default:
        s = DecodeAnsi(bytes);
        break;
    }
    // Cutting before trimming also removes blanks that stood in front of the zero. Of several
    // values separated by zeros only the first remains.
    const qsizetype zero = s.indexOf(QChar(0));
    if (zero >= 0)
        s.truncate(zero);
    return TrimTagText(s);
}

void ParseId3v2TextFrames(QByteArrayView block, TTagList& list)
{
    if (!isId3Header(block))
        return;
    const int version = at(block, 3);
    // Version 2 frames have six-byte headers and three-letter names, which the ten-byte steps
    // below could not follow.
    if (version < 3)
        return;
    const qint64 end = tagEnd(block);
    qint64 offset = 10; // extended headers and unsynchronisation are left alone for text frames
    while (offset + 10 <= end) {
        if (block[offset] == '\0')
            break; // padding after the last frame
        // Version 3 stores plain 32-bit sizes, later versions synchsafe ones: 00 00 01 00 means
        // 256 in the first case and 128 in the second. The wrong reading would put the next frame
        // header in the wrong place.
        const std::uint32_t raw = version == 3 ? readBe32(block, offset + 4) : readSynchsafe(block, offset + 4);
        const qint64 size = frameSize(raw);
        if (size <= 0 || offset + 10 + size > end)
            break;
        // The first body byte is the encoding, so a body of one byte holds no text.
        if (block[offset] == 'T' && size > 1) {
            const QString name = textFrameName(block.sliced(offset, 4));
            if (!name.isEmpty()) {
                const QString value = DecodeId3Text(at(block, offset + 10), block.sliced(offset + 11, size - 1));
                if (!value.isEmpty() && !list.HasName(name))
                    list.AddPair(name, value);
            }
        }
        // The size is at least 1 here, so every round moves forward and the loop ends.
        offset += 10 + size;
    }
}

QByteArray RemoveUnsynchronisation(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out.append(bytes[i]);
        // Only the zero directly after an 0xFF is dropped: FF 00 00 becomes FF 00. An 0xFF as last
        // byte is kept.
        if (at(bytes, i) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == '\0')
            ++i;
    }
    return out;
}

QByteArray Id3v2PictureData(QByteArrayView block)
{
    if (!isId3Header(block))
        return {};
    const int version = at(block, 3);
    if (version < 2 || version > 4)
        return {};
    if (10 + qint64(readSynchsafe(block, 6)) == 10)
        return {}; // an empty tag
    const qint64 end = tagEnd(block);
    const std::uint8_t flags = at(block, 5);

    qint64 offset = 10;
    if ((flags & 0x40) && version >= 3) {
        if (14 > end)
            return {};
        // The version 3 size leaves out its own four bytes, the version 4 size includes them. A
        // stored 6 thus leads to offset 20 in version 3 and to 16 in version 4.
        offset = version == 3 ? 14 + qint64(readBe32(block, 10)) : 10 + qint64(readSynchsafe(block, 10));
        if (offset > end)
            return {};
    }

    const qint64 headerSize = version == 2 ? 6 : 10;
    const qint64 idSize = version == 2 ? 3 : 4;
    while (offset < end) {
        if (offset + headerSize > end || block[offset] == '\0')
            break;
        qint64 size;
        if (version == 2)
            size = readBe24(block, offset + 3);
        else if (version == 3)
            size = frameSize(readBe32(block, offset + 4));
        else
            size = readSynchsafe(block, offset + 4);
        // A frame that is empty or reaches past the tag ends the search, because no later frame
        // start can be derived from it. Passing this test also keeps both slices below within the
        // block.
        if (size <= 0 || offset + headerSize + size > end)
            break;
        const Bytes id = block.sliced(offset, idSize);
        if (id == Bytes(version == 2 ? "PIC" : "APIC", idSize)) {
            Bytes body = block.sliced(offset + headerSize, size);
            bool unsynchronised = (flags & 0x80) != 0;
            if (version == 4) {
                // Version 4 can mark a single frame as unsynchronised, so either the tag flag or
                // the frame flag is enough. The length indicator is cut off before the zeros are
                // removed, as it is not part of the picture.
                const std::uint8_t formatFlags = at(block, offset + 9);
                unsynchronised = unsynchronised || (formatFlags & 0x02);
                // A data-length indicator (four synchsafe bytes) precedes the body when flagged.
                if (formatFlags & 0x01)
                    body = body.size() >= 4 ? body.sliced(4) : Bytes();
            }
            if (unsynchronised)
                return pictureFromBody(RemoveUnsynchronisation(body), version);
            return pictureFromBody(body, version);
        }
        offset += headerSize + size;
    }
    return {};
}

void ParseId3v1(QByteArrayView block, TTagList& list)
{
    // The 128 bytes cover all the fixed fields below, the last of which ends at 97, so the slices
    // need no checks of their own.
    if (block.size() < 128 || !block.startsWith("TAG"))
        return;
    struct Field
    {
        qsizetype from;
        qsizetype length;
        const char* name;
    };
    static constexpr std::array<Field, 4> kFields{
        {{3, 30, "TITLE"}, {33, 30, "ARTIST"}, {63, 30, "ALBUM"}, {93, 4, "DATE"}}};
    for (const auto& f : kFields) {
        // A field is cut at its first zero before decoding, so leftover bytes behind the
        // terminator do not reach the value. A completely filled field has no terminator and is
        // used whole.
        Bytes raw = block.sliced(f.from, f.length);
        const qsizetype zero = raw.indexOf('\0');
        if (zero >= 0)
            raw = raw.first(zero);
        const QString value = TrimTagText(DecodeAnsi(raw));
        const QString name = QString::fromLatin1(f.name);
        // A line with this name but no value (an empty comment) is filled in.
        if (!value.isEmpty() && list.Value(name).isEmpty())
            list.SetValue(name, value);
    }
}

QByteArray FlacPictureData(QByteArrayView block)
{
    const qint64 n = block.size();
    qint64 pos = 4; // picture type
    // Moves pos past one field that is preceded by its 32-bit length. Comparing that length with
    // the bytes left, in 64 bits, keeps even 0xFFFFFFFF from wrapping around.
    auto skipCounted = [&]() {
        if (pos + 4 > n)
            return false;
        const qint64 length = readBe32(block, pos);
        pos += 4;
        if (length > n - pos)
            return false;
        pos += length;
        return true;
    };
    if (!skipCounted() || !skipCounted()) // MIME type, description
        return {};
    // This may move pos past the end; the next test catches that before anything is read.
    pos += 16; // width, height, colour depth, colour count
    if (pos + 4 > n)
        return {};
    const qint64 length = readBe32(block, pos);
    pos += 4;
    if (length > n - pos)
        return {};
    return block.sliced(pos, length).toByteArray();
}

bool DecodeBase64(QByteArrayView text, QByteArray& out)
{
    // `text` must not be a view of `out`, which is emptied before the first character is read. The
    // decoded bytes are built separately and handed over only on success, so a failure leaves no
    // partial data.
    out.clear();
    QByteArray result;
    result.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t accumulator = 0;
    int bits = 0;
    int pending = 0; // characters of the current group of four
    int padding = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = base64Value(c);
        if (v < 0 || padding > 0)
            return false; // junk, or data after the padding
        // Old bits shifted out at the top do no harm, since at most 12 are waiting at once. "TWFu"
        // has the values 19, 22, 5 and 46 and yields 4D 61 6E, a byte after each character but the
        // first.
        accumulator = (accumulator << 6) | std::uint32_t(v);
        bits += 6;
        pending = (pending + 1) % 4;
        if (bits >= 8) {
            bits -= 8;
            result.append(char((accumulator >> bits) & 0xFF));
        }
    }
    // A lone character cannot hold a byte; padding may only complete the last group.
    if (pending == 1)
        return false;
    // "TQ==" passes with 2 + 2 characters and "TQ" passes without padding, while "TQ=" and "TWFu="
    // are refused.
    if (padding > 0 && (pending == 0 || pending + padding != 4))
        return false;
    out = std::move(result);
    return true;
}

} // namespace vopa
