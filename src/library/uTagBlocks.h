#pragma once
// The raw tag blocks of an audio file, in the forms the tag reader parses: the ID3v1 tag
// (128 bytes), the ID3v2 tag as stored, Vorbis comments, APE items and MP4 items as lists of
// zero-terminated UTF-8 "key=value" strings closed by an empty string, the MP4 cover, the data
// of the first FLAC picture and the APE binary items. Read from the file bytes (and, for MP4,
// from TagLib's item map). A null QByteArray means the file has no such block.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <vector>

namespace vopa {

struct TApeBinaryItem
{
    QString Key;     // as stored (UTF-8 decoded)
    QByteArray Data; // as stored; a cover starts with its file name and a zero byte
};

struct TTagBlocks
{
    QByteArray Id3v1;       // 128 bytes starting with "TAG"
    QByteArray Id3v2;       // header and tag as stored (may be cut short by the end of the file)
    QByteArray Ogg;         // Vorbis comments (Ogg Vorbis, Opus, FLAC, Ogg FLAC)
    QByteArray Ape;         // APE text items
    QByteArray Mp4;         // MP4 (iTunes) items
    QByteArray Mp4Cover;    // the first "covr" picture
    QByteArray FlacPicture; // picture data of the first FLAC PICTURE metadata block
    std::vector<TApeBinaryItem> ApeBinary; // at most 32, in stored order
};

// Reads every block of the file. Never throws; a file that cannot be read gives no blocks.
// Any thread (no shared state).
TTagBlocks ReadTagBlocks(const QString& fileName);
// The same from the bytes of a whole file in memory. Any thread.
TTagBlocks ReadTagBlocksFromBytes(const QByteArray& bytes);

// Calls `fn` for each string of a zero-terminated string list, up to the empty string that ends
// it (or the end of the bytes). Any thread.
void ForEachListString(QByteArrayView list, const std::function<void(QByteArrayView)>& fn);

// The body of a Vorbis comment header (vendor, count, counted strings; little-endian lengths)
// turned into a zero-terminated list. Stops at the first length that does not fit and keeps the
// comments read before. Any thread.
QByteArray VorbisCommentList(QByteArrayView body);

// The items of an APE tag (from its first item up to its footer) split into a text list and
// binary items. Stops at the first inconsistent item. Any thread.
void ParseApeItems(QByteArrayView items, quint32 itemCount, QByteArray& textList,
                   std::vector<TApeBinaryItem>& binary);

} // namespace vopa
