#pragma once
// Exact, bounds-checked parsers for the tag and picture formats that arrive inside audio files:
// ID3v2 text frames and picture frames, the ID3v1 tag, the FLAC picture block and Base64.
// Every parser reads only inside the bytes it is given, stops at the first inconsistent length
// and keeps what it had read before. All functions: any thread (no shared state).

#include "uTagList.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace vopa {

// Text of the "system ANSI code page" (ID3v1, ID3v2 encoding 0): Windows-1252, the code page of
// the Windows machines that write these tags (Latin-1 but for the bytes 0x80..0x9F).
QString DecodeAnsi(QByteArrayView bytes);

// Removes leading and trailing spaces and control characters (everything up to U+0020).
QString TrimTagText(const QString& text);

// A 28-bit synchsafe number of four 7-bit groups, most significant first (the high bit of each
// byte is ignored).
std::uint32_t ReadSynchsafe(const unsigned char* p);

// ID3v2 text by its encoding byte: 0 (and unknown values) Windows-1252; 1 UTF-16 with optional
// byte-order mark (little-endian without one); 2 UTF-16 big-endian; 3 UTF-8. Cut at the first
// U+0000 and trimmed. A trailing odd byte of UTF-16 text is ignored.
QString DecodeId3Text(std::uint8_t encoding, QByteArrayView bytes);

// The text frames of an ID3v2.3/2.4 tag block (as stored, starting with "ID3") that the program
// shows: TIT2 TITLE, TPE1 ARTIST, TALB ALBUM, TYER/TDRC DATE, TCON GENRE, TRCK TRACKNUMBER,
// TBPM BPM. A name is added only when the list has no line with it yet and the value is not
// empty. Version 2.2 tags give nothing.
void ParseId3v2TextFrames(QByteArrayView block, TTagList& list);

// Picture bytes of the first APIC (2.3, 2.4) or PIC (2.2) frame of an ID3v2 tag block. That
// first picture frame ends the search even when it holds no picture data. Empty when none.
QByteArray Id3v2PictureData(QByteArrayView block);

// Removes the unsynchronisation of ID3v2: every 0xFF 0x00 pair becomes 0xFF.
QByteArray RemoveUnsynchronisation(QByteArrayView bytes);

// The ID3v1 tag (128 bytes starting with "TAG"): TITLE, ARTIST, ALBUM and DATE, each set only
// when not empty and when the list has no value for that name yet.
void ParseId3v1(QByteArrayView block, TTagList& list);

// Picture data of a FLAC picture block (type, MIME, description, 16 bytes of dimensions, data).
// Empty when any length does not fit inside the block.
QByteArray FlacPictureData(QByteArrayView block);

// Strict Base64: the standard alphabet, optional "=" padding at the end only, white space
// (space, tab, CR, LF) ignored anywhere. Returns false (and empty `out`) for any other character,
// misplaced padding or a dangling single character.
bool DecodeBase64(QByteArrayView text, QByteArray& out);

} // namespace vopa
