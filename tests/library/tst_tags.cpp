// The tag and picture parsers over blocks built in code: ID3v2 text and picture frames, ID3v1,
// FLAC picture blocks, Base64, APE items, Vorbis comments, and the order of sources.
#include "library/uId3.h"
#include "library/uTags.h"
#include "tst_tags_fixtures.h"

#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

// Builds tag blocks byte by byte with the fixture helpers and checks what the parsers make of
// them, then which source ReadTags and AlbumArtFromBlocks prefer when several blocks are filled.
// The ID3 text parsers add to a list the caller passes in, so what is already there affects what
// they add. The picture functions return the image bytes, and an empty array stands for no
// picture. Many tests are tables of cases whose label is printed when a check fails.
TTagList textTags(const QByteArray& block)
{
    TTagList list;
    ParseId3v2TextFrames(block, list);
    return list;
}

QByteArray png()
{
    // The static builds the picture once, so the bytes put into a frame and those expected back
    // are the same for the whole run.
    static const QByteArray p = pictureFile("PNG");
    return p;
}

} // namespace

TEST(Id3v2Text, Version23WithTyer)
{
    const QByteArray tag = id3Tag(3,
                                  id3Text(3, "TIT2", 0, "Caf\xE9 del Mar") + id3Text(3, "TPE1", 3, "Bj\xC3\xB6rk") +
                                      id3Text(3, "TALB", 0, "Album") + id3Text(3, "TYER", 0, "1999") +
                                      id3Text(3, "TCON", 0, "Pop") + id3Text(3, "TRCK", 0, "3/12") +
                                      id3Text(3, "TBPM", 0, "128") + id3Text(3, "TXXX", 0, "skipped"),
                                  0, 64);
    const TTagList list = textTags(tag);
    EXPECT_EQ(list.Value("TITLE"), QStringLiteral("Café del Mar"));
    EXPECT_EQ(list.Value("ARTIST"), QStringLiteral("Björk"));
    EXPECT_EQ(list.Value("ALBUM"), QStringLiteral("Album"));
    EXPECT_EQ(list.Value("DATE"), QStringLiteral("1999"));
    EXPECT_EQ(list.Value("GENRE"), QStringLiteral("Pop"));
    EXPECT_EQ(list.Value("TRACKNUMBER"), QStringLiteral("3/12"));
    EXPECT_EQ(list.Value("BPM"), QStringLiteral("128"));
    // Eight frames go in and seven names come out: TXXX gives none, and neither do the 64 bytes of
    // padding.
    EXPECT_EQ(list.Count(), 7);
}

TEST(Id3v2Text, Version24WithTdrcAndSynchsafeFrameSizes)
{
    // A 300-byte frame: its synchsafe size (0x00 0x00 0x02 0x2C) differs from the plain number.
    const QByteArray longTitle(299, 'x');
    // The size 0x02 0x2C means 2 * 128 + 44 = 300. Read as a plain number it would be 556, past
    // the end of the tag, and neither frame could be read whole.
    const QByteArray tag = id3Tag(4, id3Text(4, "TIT2", 3, longTitle) + id3Text(4, "TDRC", 3, "2019-05-01"));
    const TTagList list = textTags(tag);
    EXPECT_EQ(list.Value("TITLE"), QString::fromLatin1(longTitle));
    EXPECT_EQ(list.Value("DATE"), QStringLiteral("2019-05-01"));
}

TEST(Id3v2Text, Version22GivesNoTextTags)
{
    // The frame is well formed, but in 2.2 the names have three letters and the frame headers six
    // bytes. The text parser leaves that version out, while Id3v2PictureData reads it.
    const QByteArray tag = id3Tag(2, id3Frame(2, "TT2", QByteArray("\0Title", 6)));
    EXPECT_TRUE(textTags(tag).IsEmpty());
}

TEST(Id3v2Text, Encodings)
{
    struct Case
    {
        const char* what;
        char encoding;
        QByteArray bytes;
        QString expected;
    };
    // The euro sign lies outside Latin-1 and the accented letters outside ASCII, so a wrong
    // character set or byte order changes the result.
    const QString title = QStringLiteral("Ünïcode €");
    // A value ends at its first zero character and is trimmed after decoding. In the odd-length
    // case the bytes after the mark are 41 00 42 00 43; the last one has no partner and is
    // dropped, which leaves "AB".
    const std::vector<Case> cases{
        {"UTF-16 with FF FE", 1, QByteArray("\xFF\xFE", 2) + utf16le(title), title},
        {"UTF-16 with FE FF", 1, QByteArray("\xFE\xFF", 2) + utf16be(title), title},
        {"UTF-16 without mark is little-endian", 1, utf16le(title, false), title},
        {"UTF-16BE", 2, utf16be(title), title},
        {"UTF-8", 3, title.toUtf8(), title},
        {"Windows-1252 above 0x9F as Latin-1", 0, QByteArray("Gar\xE7on"), QStringLiteral("Garçon")},
        {"Windows-1252 quote, euro and dash", 0, QByteArray("Don\x92t \x80 5 \x96 \x93ok\x94"),
         QStringLiteral("Don’t € 5 – “ok”")},
        {"unknown encoding is Windows-1252", 9, QByteArray("\xE9t\xE9 \x85"), QStringLiteral("été …")},
        {"odd UTF-16 length drops the last byte", 1, QByteArray("\xFF\xFE", 2) + utf16le("AB", false) + 'C',
         QStringLiteral("AB")},
        {"only the first of several values", 3, QByteArray("One\0Two", 7), QStringLiteral("One")},
        {"trimmed", 0, QByteArray("  padded \t "), QStringLiteral("padded")},
    };
    for (const auto& c : cases) {
        // All cases sit in a version 2.3 tag, even encodings 2 and 3, which the standard brings in
        // with 2.4: the encoding byte decides how the text is read, not the version of the tag.
        const TTagList list = textTags(id3Tag(3, id3Text(3, "TIT2", c.encoding, c.bytes)));
        EXPECT_EQ(list.Value("TITLE"), c.expected) << c.what;
    }
}

TEST(Id3v2Text, FirstValueWinsAndEmptyValuesAreLeftOut)
{
    TTagList list;
    // A pair that is in the list before the parse stands for an earlier source; TPE1 must not
    // replace it.
    list.AddPair("ARTIST", "Earlier source");
    ParseId3v2TextFrames(id3Tag(3, id3Text(3, "TIT2", 0, "  ") + id3Text(3, "TIT2", 0, "First") +
                                       id3Text(3, "TIT2", 0, "Second") + id3Text(3, "TPE1", 0, "Later")),
                         list);
    // The first TIT2 trims to nothing and so does not take the name, which leaves it to "First".
    // The lower-case name shows that lookup ignores case.
    EXPECT_EQ(list.Value("title"), QStringLiteral("First"));
    EXPECT_EQ(list.Value("ARTIST"), QStringLiteral("Earlier source"));
    EXPECT_EQ(list.Count(), 2);
}

TEST(Id3v2Text, MalformedBlocksEndTheParseAndKeepWhatWasRead)
{
    // This frame comes first in most cases, so its title shows that what was read before the
    // damage stays in the list.
    const QByteArray good = id3Text(3, "TIT2", 0, "Kept");
    struct Case
    {
        const char* what;
        QByteArray block;
        bool titleKept;
    };
    QByteArray pastEnd = id3Text(3, "TPE1", 0, "Artist");
    // Bytes 4 to 7 of a 2.3 frame hold its size as a plain big-endian number. Changing the last
    // one turns 7 into 127, more than the tag has left.
    pastEnd[7] = char(0x7F); // size far beyond the tag
    QByteArray declaredTooLong = id3Tag(3, good + id3Text(3, "TPE1", 0, "Artist"));
    // Byte 9 is the lowest part of the tag size. The two frames take 15 + 17 = 32 bytes, and the
    // header now claims 127.
    declaredTooLong[9] = char(0x7F); // the tag claims more bytes than there are
    QByteArray highBits = id3Tag(3, good + id3Text(3, "TPE1", 0, "Artist"));
    highBits[6] = char(0xFF); // synchsafe bytes with their high bit set
    QByteArray negative = id3Text(3, "TPE1", 0, "Artist");
    // The top bit makes the size 0x80000007, which is negative when held in a signed 32-bit
    // number. A check for "too large" alone would let that value through.
    negative[4] = char(0x80);
    // A frame of length zero ends the parse, so the TALB after it is not read. A frame of one byte
    // holds just its encoding, gives no value and is stepped over, so the title after it is still
    // found. The "header only" block has nine bytes, one fewer than an ID3v2 header needs.
    const std::vector<Case> cases{
        {"frame past the tag end", id3Tag(3, good + pastEnd), true},
        {"zero-length frame", id3Tag(3, good + id3Frame(3, "TPE1", {}) + id3Text(3, "TALB", 0, "x")), true},
        {"frame size with the high bit set", id3Tag(3, good + negative), true},
        {"declared tag size beyond the block", declaredTooLong, true},
        {"synchsafe size with high bits set", highBits, true},
        {"header only", QByteArray("ID3\x03\0\0\0\0\0", 9), false},
        {"frame header cut short", id3Tag(3, good).append("TPE1\0\0"), true},
        {"padding ends the frames", id3Tag(3, good + QByteArray(20, '\0') + id3Text(3, "TPE1", 0, "x")), true},
        {"not an ID3 block", QByteArray("ID4\x03\0\0\0\0\0\x10", 10) + good, false},
        {"frame of one byte", id3Tag(3, id3Frame(3, "TIT2", QByteArray(1, '\0')) + good), true},
    };
    for (const auto& c : cases) {
        const TTagList list = textTags(c.block);
        EXPECT_EQ(list.Value("TITLE"), c.titleKept ? QStringLiteral("Kept") : QString()) << c.what;
        EXPECT_FALSE(list.HasName("ALBUM")) << c.what;
        // In these two cases the frames are whole and only the size of the tag is wrong, so the
        // artist may be read and is not checked. The cases are picked by the text of their label:
        // whoever rewords a label in the table must change it here too.
        if (QByteArrayView(c.what) != "declared tag size beyond the block" &&
            QByteArrayView(c.what) != "synchsafe size with high bits set") {
            EXPECT_FALSE(list.HasName("ARTIST")) << c.what;
        }
    }
}

TEST(Id3v2Picture, EveryVersionAndLayout)
{
    const QByteArray data = png();
    struct Case
    {
        const char* what;
        QByteArray block;
        QByteArray expected;
    };
    // A 2.2 picture frame has a three-letter format where later versions have a terminated MIME
    // type. The order is encoding, format, picture type, description, zero byte and data.
    const QByteArray pic22 = QByteArray(1, '\0') + "PNG" + char(3) + "desc" + '\0' + data;
    const QByteArray desc16 = QByteArray("\xFF\xFE", 2) + utf16le("Cover"); // "\0\0" after an even count
    // The bytes are 61 00 00 62 00 00. Read in pairs they are 61 00, 00 62 and 00 00, so the
    // description ends at offset 4; a search byte by byte would stop at offset 1 and hand back a
    // picture with stray bytes in front.
    const QByteArray oddDesc = QByteArray("a\0\0b", 4) + QByteArray(2, '\0'); // a zero pair at an odd offset is not the end
    // Frames of other kinds before the picture are stepped over, but the first picture frame
    // settles the result: if it has no data, a later one that does is not tried.
    const std::vector<Case> cases{
        {"2.2 PIC", id3Tag(2, id3Frame(2, "TT2", QByteArray("\0T", 2)) + id3Frame(2, "PIC", pic22)), data},
        {"2.3 APIC Latin-1", id3Tag(3, id3Text(3, "TIT2", 0, "T") + id3Frame(3, "APIC", apicBody(0, "image/png", QByteArray("d\0", 2), data))),
         data},
        {"2.4 APIC UTF-16 description", id3Tag(4, id3Frame(4, "APIC", apicBody(1, "image/png", desc16, data))), data},
        {"UTF-16 terminator searched in steps of two", id3Tag(3, id3Frame(3, "APIC", apicBody(2, "image/png", oddDesc, data))),
         data},
        {"first APIC without data ends the search",
         id3Tag(3, id3Frame(3, "APIC", apicBody(0, "image/png", QByteArray(1, '\0'), {})) +
                       id3Frame(3, "APIC", apicBody(0, "image/png", QByteArray(1, '\0'), data))),
         {}},
        {"empty tag", id3Tag(3, {}), {}},
        {"version 5", id3Tag(5, id3Frame(4, "APIC", apicBody(0, "image/png", QByteArray(1, '\0'), data))), {}},
        {"MIME type without terminator", id3Tag(3, id3Frame(3, "APIC", QByteArray("\0image/png", 10))), {}},
        {"body shorter than 5 bytes", id3Tag(3, id3Frame(3, "APIC", QByteArray("\0a\0", 3))), {}},
        {"description without terminator", id3Tag(3, id3Frame(3, "APIC", apicBody(0, "image/png", "desc", {}))), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Id3v2PictureData(c.block), c.expected) << c.what;
}

TEST(Id3v2Picture, UnsynchronisationAndExtendedHeaders)
{
    // Picture bytes that need unsynchronisation: FF E0 and FF 00 both become FF 00 xx.
    const QByteArray data("\xFF\xD8\xFF\xE0pic\xFF\x00tail\xFF", 14);
    QByteArray stored;
    for (char c : data) {
        stored += c;
        // The zero goes in after each FF, the last one included, so 14 bytes become 18. The reader
        // has to drop just one zero after an FF: the real pair FF 00 is stored as FF 00 00 and
        // must come back with its own zero.
        if (static_cast<unsigned char>(c) == 0xFF)
            stored += '\0';
    }
    const QByteArray storedBody = apicBody(0, "image/jpeg", QByteArray(1, '\0'), stored);
    // In 2.3 one flag in the tag header, 0x80, covers the whole tag. In 2.4 a frame can carry its
    // own flag, 0x02, and bit 0x01 announces four more bytes of length before the body, which must
    // be skipped or they would be read as encoding and MIME type.
    EXPECT_EQ(Id3v2PictureData(id3Tag(3, id3Frame(3, "APIC", storedBody), char(0x80))), data) << "tag flag";
    EXPECT_EQ(Id3v2PictureData(id3Tag(4, id3Frame(4, "APIC", storedBody, 0x02))), data) << "2.4 frame flag";
    EXPECT_EQ(Id3v2PictureData(id3Tag(4, id3Frame(4, "APIC", synchsafeBytes(std::uint32_t(storedBody.size())) + storedBody,
                                                    0x03))),
              data)
        << "2.4 frame flag with data-length indicator";
    // Without a flag the added zeros must stay, since an FF 00 may be part of the picture itself.
    EXPECT_EQ(Id3v2PictureData(id3Tag(3, id3Frame(3, "APIC", storedBody))), stored) << "no flag: as stored";

    const QByteArray body = apicBody(0, "image/png", QByteArray(1, '\0'), png());
    // The 2.3 size is a plain number that leaves out its own four bytes, so 6 means ten bytes in
    // all.
    const QByteArray ext3 = be32Bytes(6) + QByteArray(6, '\0');
    EXPECT_EQ(Id3v2PictureData(id3Tag(3, id3Frame(3, "APIC", body), char(0x40), 0, ext3)), png()) << "2.3 extended";
    // The 2.4 size is synchsafe and counts itself, so the same 6 means four bytes of size and two
    // more. Mixing up the two rules would start the frame search four bytes off.
    const QByteArray ext4 = synchsafeBytes(6) + QByteArray("\x01\0", 2);
    EXPECT_EQ(Id3v2PictureData(id3Tag(4, id3Frame(4, "APIC", body), char(0x40), 0, ext4)), png()) << "2.4 extended";
    // An extended header that claims to reach far past the tag leaves no place for frames, so the
    // result is empty although the picture frame is there.
    const QByteArray outside = be32Bytes(0x7FFFFFF0) + QByteArray(6, '\0');
    EXPECT_TRUE(Id3v2PictureData(id3Tag(3, id3Frame(3, "APIC", body), char(0x40), 0, outside)).isEmpty());
    // Version 2.2 ignores the flag.
    const QByteArray pic22 = QByteArray(1, '\0') + "PNG" + char(3) + '\0' + png();
    EXPECT_EQ(Id3v2PictureData(id3Tag(2, id3Frame(2, "PIC", pic22), char(0x40))), png());
}

// Every byte of the range where Windows-1252 and Latin-1 differ, including the five bytes the code
// page leaves unassigned (they stay the control characters Windows gives them).
TEST(Id3v1, Windows1252Range)
{
    // The table is indexed by the byte less 0x80: for 0x92 that is entry 18, U+2019, the right
    // single quote.
    const char16_t expected[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (int b = 0x80; b <= 0x9F; ++b) {
        TTagList list;
        // The letters on both sides keep the tested character away from the ends, where values are
        // trimmed.
        ParseId3v1(id3v1Tag(QByteArray("x") + char(b) + "y", "", "", ""), list);
        EXPECT_EQ(list.Value("TITLE"), QStringLiteral("x") + QChar(expected[b - 0x80]) + QStringLiteral("y"))
            << "byte 0x" << std::hex << b;
    }
    TTagList list;
    ParseId3v1(id3v1Tag("Don\x92t Stop \x96 Live", "Beyonc\xE9", "\x80uro Hits", "1999"), list);
    EXPECT_EQ(list.Value("TITLE"), QStringLiteral("Don’t Stop – Live"));
    EXPECT_EQ(list.Value("ARTIST"), QStringLiteral("Beyoncé"));
    EXPECT_EQ(list.Value("ALBUM"), QStringLiteral("€uro Hits"));
}

TEST(Id3v1, FieldsAreCutTrimmedAndLatin1)
{
    TTagList list;
    ParseId3v1(id3v1Tag("  Title  ", "Art\xEEste\0junk", "", "2001"), list);
    EXPECT_EQ(list.Value("TITLE"), QStringLiteral("Title"));
    EXPECT_EQ(list.Value("ARTIST"), QStringLiteral("Artîste"));
    EXPECT_FALSE(list.HasName("ALBUM"));
    EXPECT_EQ(list.Value("DATE"), QStringLiteral("2001"));

    TTagList withEmpty;
    // The name is there with an empty value. ID3v1 fills that line, and the single line checked
    // below shows that no second TITLE is added.
    withEmpty.Add("TITLE=");
    ParseId3v1(id3v1Tag("Filled", "", "", ""), withEmpty);
    EXPECT_EQ(withEmpty.Lines(), QStringList{"TITLE=Filled"}) << "an empty value counts as no value";

    TTagList none;
    // The block must have its full 128 bytes, and 127 give nothing; on the next line the length is
    // right but the "TAG" at the start is missing.
    ParseId3v1(id3v1Tag("T", "A", "B", "2001").left(127), none);
    ParseId3v1(QByteArray(128, 'x'), none);
    EXPECT_TRUE(none.IsEmpty());
}

TEST(FlacPicture, LengthsMustFitTheBlock)
{
    const QByteArray data = png();
    const QByteArray block = flacPictureBlock("image/png", "front", data);
    EXPECT_EQ(FlacPictureData(block), data);
    // The data length inside the block decides where the picture ends, not the end of the block.
    EXPECT_EQ(FlacPictureData(block + "trailing"), data) << "exactly data-length bytes";

    QByteArray mimeOverflow = block;
    // The MIME length is at offset 4, after the picture type. Added up in 32 bits, 8 + 0xFFFFFFFF
    // wraps to 7 and would seem to fit, so a length has to be compared with the bytes that are
    // left.
    mimeOverflow.replace(4, 4, be32Bytes(0xFFFFFFFFu));
    QByteArray descOverflow = block;
    // The description length comes after the nine characters of "image/png": 8 + 9 = 17.
    descOverflow.replace(17, 4, be32Bytes(0xFFFFFFF0u));
    QByteArray dataOverflow = block;
    // The data length is the four bytes right before the picture; one more than there is must
    // already be refused.
    dataOverflow.replace(block.size() - data.size() - 4, 4, be32Bytes(std::uint32_t(data.size() + 1)));
    for (const QByteArray& bad : {mimeOverflow, descOverflow, dataOverflow, block.left(20), QByteArray()})
        EXPECT_TRUE(FlacPictureData(bad).isEmpty());
}

TEST(Base64, StrictDecoding)
{
    struct Case
    {
        QByteArray text;
        bool ok;
        QByteArray expected;
    };
    // Line breaks and spaces are skipped, and padding may be left out altogether, but padding that
    // is there must be complete: "TQ" needs two signs, so "TQ=" fails. A single character left
    // over, as in "TWFuT", carries six bits, too few for a byte. The URL variant with - and _ is
    // refused.
    const std::vector<Case> cases{
        {"", true, ""},
        {"TWFu", true, "Man"},
        {"TWE=", true, "Ma"},
        {"TQ==", true, "M"},
        {"TWE", true, "Ma"},
        {"TW Fu\r\nTQ==", true, "ManM"},
        {"+/+/", true, QByteArray("\xFB\xFF\xBF", 3)},
        {"TWFu!", false, {}},
        {"TW=Fu", false, {}},
        {"T", false, {}},
        {"TWFuT", false, {}},
        {"TWFu=", false, {}},
        {"TQ=", false, {}},
        {"TWFu-_", false, {}},
    };
    for (const auto& c : cases) {
        // The old content shows that the output is replaced in each case, and left empty when
        // decoding fails.
        QByteArray out("stale");
        EXPECT_EQ(DecodeBase64(c.text, out), c.ok) << c.text.constData();
        EXPECT_EQ(out, c.expected) << c.text.constData();
    }
    const QByteArray big = pictureFile("PNG", 64);
    QByteArray out;
    ASSERT_TRUE(DecodeBase64(big.toBase64(), out));
    EXPECT_EQ(out, big);
}

TEST(TagLists, VorbisCommentsAndApeItems)
{
    // A comment body is the length and text of the vendor, the number of comments, and then each
    // comment after its own length, with all numbers little-endian.
    QByteArray body = le32Bytes(6) + "vendor" + le32Bytes(4);
    for (const QByteArray& c : {QByteArray("TITLE=Song"), QByteArray("=no name"), QByteArray("ARTIST=A=B"),
                               QByteArray("TITLE=Second")})
        body += le32Bytes(std::uint32_t(c.size())) + c;
    const QByteArray list = VorbisCommentList(body);
    // The list keeps order, duplicates and even the comment without a name; ReadTags is what drops
    // that one later. The 45 bytes are 11 + 9 + 11 + 13 for the strings with their zeros, and one
    // closing zero.
    EXPECT_EQ(list, QByteArray("TITLE=Song\0=no name\0ARTIST=A=B\0TITLE=Second\0\0", 45));

    QByteArray cut = body;
    cut.chop(3); // the last comment's length now points past the end
    EXPECT_EQ(VorbisCommentList(cut), QByteArray("TITLE=Song\0=no name\0ARTIST=A=B\0\0", 32));
    // A vendor length that does not fit still gives a closed list with nothing in it, not a null
    // one.
    EXPECT_EQ(VorbisCommentList(le32Bytes(0xFFFFFFFFu) + "x"), QByteArray(1, '\0'));

    const QByteArray ape = apeTag({{"Title", "Ape title"},
                                   {"Artist", QByteArray("First\0Second", 12)},
                                   {"Cover Art (Front)", QByteArray("c.png\0", 6) + png(), true}});
    QByteArray text;
    std::vector<TApeBinaryItem> binary;
    // The slice takes off the 32-byte header and the 32-byte footer, so that the parser gets just
    // the items.
    ParseApeItems(QByteArrayView(ape).sliced(32, ape.size() - 64), 3, text, binary);
    // Only the first of the two artists is kept. Unlike VorbisCommentList, the result has no
    // closing empty string: 16 + 13 = 29 bytes.
    EXPECT_EQ(text, QByteArray("Title=Ape title\0Artist=First\0", 29));
    ASSERT_EQ(binary.size(), 1u);
    EXPECT_EQ(binary[0].Key, QStringLiteral("Cover Art (Front)"));

    text.clear();
    binary.clear();
    // The first item takes 8 + 6 + 9 = 23 bytes and the second would end at 50, so 40 bytes cut
    // through its value. The count of 3 does not make the parser read on.
    ParseApeItems(QByteArrayView(ape).sliced(32, 40), 3, text, binary); // cut inside the second item
    EXPECT_EQ(text, QByteArray("Title=Ape title\0", 16));
    EXPECT_TRUE(binary.empty());
}

TEST(ReadTags, SourcesInOrderFirstWins)
{
    // The blocks share some names on purpose, so that each check shows which source came first.
    TTagBlocks blocks;
    blocks.Id3v2 = id3Tag(3, id3Text(3, "TIT2", 0, "ID3v2 title"));
    blocks.Ogg = QByteArray("TITLE=Vorbis title\0ALBUM=Vorbis album\0=skipped\0GENRE=Jazz\0\0", 58);
    blocks.Ape = QByteArray("ALBUM=Ape album\0Year=1970\0\0", 27);
    blocks.Mp4 = QByteArray("\xC2\xA9nam=Mp4 title\0trkn=3/12\0\0", 27);
    blocks.Id3v1 = id3v1Tag("v1 title", "v1 artist", "", "1980");
    TTagList list;
    ReadTags(blocks, list);
    EXPECT_EQ(list.Value("TITLE"), QStringLiteral("ID3v2 title"));
    EXPECT_EQ(list.Value("ALBUM"), QStringLiteral("Vorbis album"));
    EXPECT_EQ(list.Value("year"), QStringLiteral("1970"));
    // Names from MP4 items stay as the file has them and are not turned into TITLE.
    EXPECT_EQ(list.Value(QStringLiteral("©nam")), QStringLiteral("Mp4 title"));
    EXPECT_EQ(list.Value("trkn"), QStringLiteral("3/12"));
    EXPECT_EQ(list.Value("ARTIST"), QStringLiteral("v1 artist")) << "ID3v1 fills names nobody gave";
    EXPECT_FALSE(list.Lines().contains(QStringLiteral("TITLE=v1 title")));
    // The list can hold a name twice, and Value gives the first one. ID3v1 is different: it adds a
    // line only for a name that has no value yet.
    EXPECT_TRUE(list.Lines().contains(QStringLiteral("TITLE=Vorbis title"))) << "list lines are added unchanged";
    EXPECT_FALSE(list.Lines().contains(QStringLiteral("=skipped")));
}

TEST(AlbumArt, FirstSourceThatGivesBytesWins)
{
    // The colour makes the two pictures differ, so the result tells which source was used.
    const QByteArray a = pictureFile("PNG", 4, 0xFF000001u);
    const QByteArray b = pictureFile("PNG", 4, 0xFF000002u);
    // This comment wraps the picture in a FLAC picture block before the Base64, while COVERART
    // holds the Base64 of the picture itself.
    const QByteArray mbp = "METADATA_BLOCK_PICTURE=" + flacPictureBlock("image/png", "", b).toBase64();

    TTagBlocks blocks;
    EXPECT_TRUE(AlbumArtFromBlocks(blocks).isEmpty());

    blocks.Ogg = "COVERART=" + a.toBase64() + '\0' + '\0';
    EXPECT_EQ(AlbumArtFromBlocks(blocks), a) << "COVERART";
    // The first picture comment decodes but holds no picture, and its name in lower case still
    // counts. The second one is not tried, and the search goes on to COVERART.
    blocks.Ogg = "metadata_block_picture=" + flacPictureBlock("image/png", "", {}).toBase64() + '\0' + mbp + '\0' +
                 "COVERART=" + a.toBase64() + '\0' + '\0';
    EXPECT_EQ(AlbumArtFromBlocks(blocks), a) << "only the first METADATA_BLOCK_PICTURE counts";
    blocks.Ogg = mbp + '\0' + "COVERART=" + a.toBase64() + '\0' + '\0';
    EXPECT_EQ(AlbumArtFromBlocks(blocks), b) << "METADATA_BLOCK_PICTURE before COVERART";
    blocks.Ogg = QByteArray("METADATA_BLOCK_PICTURE=***\0COVERART=%%%\0\0", 42);
    EXPECT_TRUE(AlbumArtFromBlocks(blocks).isEmpty()) << "Base64 that does not decode";

    // From here on each block added holds the picture that the step before did not return, so a
    // changed result shows that the new source goes first.
    blocks.Ogg = mbp + '\0' + '\0';
    blocks.Id3v2 = id3Tag(3, id3Frame(3, "APIC", apicBody(0, "image/png", QByteArray(1, '\0'), a)));
    EXPECT_EQ(AlbumArtFromBlocks(blocks), a) << "ID3v2 before Vorbis comments";
    // An APE cover is a file name, a zero byte and then the picture. The back cover has nothing
    // after its zero and so gives no bytes.
    blocks.ApeBinary = {{"Cover Art (Back)", QByteArray("nodata.png\0", 11)}, {"Other", b}, {"cover art (front)", "f.png" + QByteArray(1, '\0') + b}};
    EXPECT_EQ(AlbumArtFromBlocks(blocks), b) << "APE cover before ID3v2";
    blocks.FlacPicture = a;
    EXPECT_EQ(AlbumArtFromBlocks(blocks), a) << "FLAC picture before APE";
    blocks.Mp4Cover = b;
    EXPECT_EQ(AlbumArtFromBlocks(blocks), b) << "MP4 cover first";
}
