// The form in which the library hands tag blocks to the parsers: ID3v2 as its header declares,
// item lists closed, pictures only when asked for; and the same read straight from a file.
#include "library/uTagReader.h"
#include "library/uTags.h"
#include "tst_tags_fixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

// Passes hand-built tag blocks through TagBlocksForParsing and compares the bytes that come out,
// then does the same for a file on disk with ReadFileTagBlocks. The expected ID3v2 block is
// sometimes the stored one with a smaller size in its header, which withDeclaredSize writes. Null
// and empty results are told apart throughout, because null means that a source has no tag at all.
QByteArray withDeclaredSize(QByteArray tag, std::uint32_t size)
{
    // An ID3v2 header keeps its size in bytes 6 to 9, seven bits to a byte, and does not count its
    // own ten bytes. The tag is a copy and must hold at least those ten bytes.
    const QByteArray s = synchsafeBytes(size);
    for (int i = 0; i < 4; ++i)
        tag[6 + i] = s[i];
    return tag;
}

} // namespace

TEST(TagReader, Id3v2IsCutToWhatItsHeaderDeclaresAndExists)
{
    const QByteArray tag = id3Tag(3, id3Text(3, "TBPM", 0, "120"));
    // The 100 bytes of padding make room for a cut: the first 30 bytes hold the whole frame, and
    // 30 - 10 gives the 20 that the corrected header must declare.
    const QByteArray padded = id3Tag(3, id3Text(3, "TBPM", 0, "120"), 0, 100);
    const struct
    {
        const char* name;
        QByteArray stored;
        QByteArray expected;
    } cases[] = {
        {"as declared", tag, tag},
        {"footer and more after it", tag + QByteArray("3DI\x04\x00\x00\x00\x00\x00\x00xyz", 13), tag},
        // Cut short by the end of the file: the header declares the 30 bytes that exist.
        {"cut short", padded.left(30), withDeclaredSize(padded.left(30), 20)},
        {"shorter than a header", tag.left(9), QByteArray()},
        {"not ID3", QByteArray("XYZ") + tag.mid(3), QByteArray()},
        {"none", QByteArray(), QByteArray()},
    };
    for (const auto& c : cases) {
        TTagBlocks blocks;
        blocks.Id3v2 = c.stored;
        const TTagBlocks parsed = TagBlocksForParsing(blocks, false);
        EXPECT_EQ(parsed.Id3v2, c.expected) << c.name;
        // QByteArray compares null and empty as equal, so the line above cannot tell them apart.
        EXPECT_EQ(parsed.Id3v2.isNull(), c.expected.isNull()) << c.name;
    }
}

TEST(TagReader, ItemListsEndAtTheEmptyStringThatClosesThem)
{
    // A list is cut after its first empty string; where there is none, one zero byte is added. So
    // the 4 bytes of "A=1\0" become 5, and the 7 bytes of the unterminated list become 8. An empty
    // block that is not null also gets its zero, while a null one stays null.
    const struct
    {
        const char* name;
        QByteArray stored;
        QByteArray expected;
    } cases[] = {
        {"closed", QByteArray("A=1\0B=2\0\0", 9), QByteArray("A=1\0B=2\0\0", 9)},
        {"bytes after the end", QByteArray("A=1\0\0junk", 9), QByteArray("A=1\0\0", 5)},
        {"not closed", QByteArray("A=1\0", 4), QByteArray("A=1\0\0", 5)},
        {"last string unterminated", QByteArray("A=1\0B=2", 7), QByteArray("A=1\0B=2\0", 8)},
        {"empty", QByteArray("", 0), QByteArray("\0", 1)},
        {"none", QByteArray(), QByteArray()},
    };
    for (const auto& c : cases) {
        TTagBlocks blocks;
        blocks.Ogg = blocks.Ape = blocks.Mp4 = c.stored;
        const TTagBlocks parsed = TagBlocksForParsing(blocks, false);
        for (const QByteArray* list : {&parsed.Ogg, &parsed.Ape, &parsed.Mp4}) {
            EXPECT_EQ(*list, c.expected) << c.name;
            EXPECT_EQ(list->isNull(), c.expected.isNull()) << c.name;
        }
    }
}

TEST(TagReader, PicturesOnlyWhenAskedFor)
{
    TTagBlocks blocks;
    blocks.Id3v1 = QByteArray("TAG") + QByteArray(125, 'x');
    blocks.Mp4Cover = QByteArray("mp4 cover");
    blocks.FlacPicture = QByteArray("", 0); // an empty picture is none
    // Forty items go past the limit of 32 checked below, and their null data shows that null turns
    // into empty on the way.
    for (int i = 0; i < 40; ++i)
        blocks.ApeBinary.push_back(TApeBinaryItem{QStringLiteral("Item %1").arg(i), QByteArray()});
    blocks.ApeBinary[1].Data = QByteArray("f.png\0data", 10);

    const TTagBlocks without = TagBlocksForParsing(blocks, false);
    EXPECT_EQ(without.Id3v1, blocks.Id3v1);
    EXPECT_TRUE(without.Mp4Cover.isNull());
    EXPECT_TRUE(without.FlacPicture.isNull());
    EXPECT_TRUE(without.ApeBinary.empty());

    const TTagBlocks with = TagBlocksForParsing(blocks, true);
    EXPECT_EQ(with.Mp4Cover, blocks.Mp4Cover);
    EXPECT_TRUE(with.FlacPicture.isNull());
    // ASSERT stops the test here on a wrong size, before index 31 is used.
    ASSERT_EQ(with.ApeBinary.size(), 32u); // at most 32, in stored order
    EXPECT_EQ(with.ApeBinary[31].Key, QStringLiteral("Item 31"));
    EXPECT_EQ(with.ApeBinary[1].Data, blocks.ApeBinary[1].Data);
    EXPECT_FALSE(with.ApeBinary[0].Data.isNull()); // an item without data is still an item
    EXPECT_TRUE(with.ApeBinary[0].Data.isEmpty());
}

TEST(TagReader, FromAFileWhoseTagIsCutShort)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("short.mp3"));
    // The frame stands whole in the bytes that exist; the padding the header declares does not.
    const QByteArray tag = id3Tag(3, id3Text(3, "TBPM", 0, "120"), 0, 4000);
    {
        // The inner scope destroys the QFile, which writes out and closes the file before it is
        // read back.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(tag.left(40));
    }
    const TTagBlocks blocks = ReadFileTagBlocks(file, true);
    // 40 bytes exist and 10 are the header, so the size declared must drop to 30.
    EXPECT_EQ(blocks.Id3v2, withDeclaredSize(tag.left(40), 30));
    TTagList list;
    ReadTags(blocks, list);
    EXPECT_EQ(list.Value(QStringLiteral("BPM")), QStringLiteral("120"));
    EXPECT_TRUE(ReadFileTagBlocks(dir.filePath(QStringLiteral("missing.mp3")), true).Id3v2.isNull());
}
