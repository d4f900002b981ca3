/*
 * Builds tag blocks and small pictures as byte arrays in memory, with sizes worked out from the
 * bytes passed in. Three integer writers supply the byte orders, and the larger builders join
 * their output. For ID3v2 the calls nest: a text or picture body goes into a frame, the frames are
 * joined by the caller, and id3Tag puts the header in front. No state is shared between calls.
 */
#pragma once
// Tag blocks and pictures built in code for the tag and file tests.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vopa::test {

inline QByteArray bytesOf(std::initializer_list<char> l)
{
    return QByteArray(l.begin(), qsizetype(l.size()));
}

inline QByteArray be32Bytes(std::uint32_t v)
{
    return bytesOf({char(v >> 24), char(v >> 16), char(v >> 8), char(v)});
}

inline QByteArray le32Bytes(std::uint32_t v)
{
    return bytesOf({char(v), char(v >> 8), char(v >> 16), char(v >> 24)});
}

// Seven bits go into each byte, so the top bit stays clear: 257 becomes 00 00 02 01. Bits above
// the lowest 28 are dropped.
inline QByteArray synchsafeBytes(std::uint32_t v)
{
    return bytesOf({char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)});
}

// One frame of an ID3v2 tag of the given major version (2: 3-byte id, 24-bit size).
inline QByteArray id3Frame(int version, const QByteArray& id, const QByteArray& body, char flags2 = 0)
{
    const auto n = std::uint32_t(body.size());
    if (version == 2)
        return id + bytesOf({char(n >> 16), char(n >> 8), char(n)}) + body;
    // The size counts the body without the frame header. A 200-byte body gives 00 00 00 C8 in
    // version 3 and 00 00 01 48 in version 4.
    const QByteArray size = version == 3 ? be32Bytes(n) : synchsafeBytes(n);
    return id + size + QByteArray(1, '\0') + QByteArray(1, flags2) + body;
}

inline QByteArray id3Text(int version, const QByteArray& id, char encoding, const QByteArray& text)
{
    return id3Frame(version, id, QByteArray(1, encoding) + text);
}

// A whole tag: header, frames and zero padding; `extended` goes right after the header.
inline QByteArray id3Tag(int version, const QByteArray& frames, char flags = 0, int padding = 0,
                         const QByteArray& extended = {})
{
    // The tag size covers the extended header, frames and padding, but not the ten header bytes.
    const QByteArray body = extended + frames + QByteArray(padding, '\0');
    return QByteArray("ID3") + char(version) + char(0) + flags + synchsafeBytes(std::uint32_t(body.size())) + body;
}

// APIC body of versions 3 and 4.
inline QByteArray apicBody(char encoding, const QByteArray& mime, const QByteArray& description,
                           const QByteArray& data)
{
    // No terminator is added after the description, so the caller must include one that fits the
    // encoding.
    return QByteArray(1, encoding) + mime + QByteArray(1, '\0') + char(3) + description + data;
}

// UTF-16LE text with its two-byte terminator.
inline QByteArray utf16le(const QString& s, bool terminate = true)
{
    QByteArray out;
    // Walks UTF-16 code units, so a character beyond U+FFFF is written as its two surrogates. No
    // byte order mark is added.
    for (QChar c : s)
        out += bytesOf({char(c.unicode() & 0xFF), char(c.unicode() >> 8)});
    if (terminate)
        out += QByteArray(2, '\0');
    return out;
}

inline QByteArray utf16be(const QString& s)
{
    QByteArray out;
    for (QChar c : s)
        out += bytesOf({char(c.unicode() >> 8), char(c.unicode() & 0xFF)});
    return out;
}

inline QByteArray flacPictureBlock(const QByteArray& mime, const QByteArray& description, const QByteArray& data)
{
    return be32Bytes(3) + be32Bytes(std::uint32_t(mime.size())) + mime + be32Bytes(std::uint32_t(description.size())) +
           description + be32Bytes(16) + be32Bytes(16) + be32Bytes(24) + be32Bytes(0) +
           be32Bytes(std::uint32_t(data.size())) + data;
}

inline QByteArray id3v1Tag(const QByteArray& title, const QByteArray& artist, const QByteArray& album,
                           const QByteArray& year)
{
    auto field = [](QByteArray v, int n) {
        // Cuts or zero-fills to the exact width, which keeps the tag at 3 + 30 + 30 + 30 + 4 + 30
        // + 1 = 128 bytes.
        v.resize(n, '\0');
        return v;
    };
    return QByteArray("TAG") + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
           QByteArray(30, '\0') + char(255);
}

struct ApeItem
{
    QByteArray key;
    QByteArray value;
    bool binary = false;
};

// An APE v2 tag (header, items, footer) as appended to a file.
inline QByteArray apeTag(const std::vector<ApeItem>& items)
{
    QByteArray body;
    for (const auto& i : items)
        body += le32Bytes(std::uint32_t(i.value.size())) + le32Bytes(i.binary ? 2u : 0u) + i.key + '\0' + i.value;
    // Header and footer differ just in their flags. The stored size is the items plus one 32-byte
    // footer and leaves the header out.
    auto frame = [&](std::uint32_t flags) {
        return QByteArray("APETAGEX") + le32Bytes(2000) + le32Bytes(std::uint32_t(body.size() + 32)) +
               le32Bytes(std::uint32_t(items.size())) + le32Bytes(flags) + QByteArray(8, '\0');
    };
    return frame(0xA0000000u) + body + frame(0x80000000u);
}

// A small real picture file of the given format ("PNG", "JPEG", ...).
inline QByteArray pictureFile(const char* format = "PNG", int size = 8, QRgb colour = 0xFF3366CCu)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace vopa::test
