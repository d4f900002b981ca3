// Tag blocks read from real files made with ffmpeg (and bytes appended in code): every container
// the folder browser plays, the tags they carry and the cover picture they hold.
#include "library/uTags.h"
#include "tst_tags_fixtures.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

// Has ffmpeg make short sound files in several containers, appends hand-built tags to some of
// them, and checks what ReadTagBlocks, ReadTags and AlbumArtFromBlocks give. SetUpTestSuite
// creates the temporary folder and the cover image once, before the first test, and the tests
// share them through the static members. Each test therefore writes files under its own names.
// Apart from the last test, which writes broken files itself, they need an ffmpeg that can be run.
class TagFiles : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The folder has to exist before path() is first called, since path() goes through this
        // pointer.
        dir = new QTemporaryDir;
        // Two pictures in different colours let a test tell which of two sources a cover came
        // from.
        cover = pictureFile("PNG", 8, 0xFFAA0000u);
        otherCover = pictureFile("PNG", 8, 0xFF00AA00u);
        QFile f(path("cover.png"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(cover);
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the folder and the files the tests left in it.
        delete dir;
        dir = nullptr;
    }

    static QString path(const QString& name) { return dir->filePath(name); }

    // ffmpeg: one second of tone into `name`, with the cover as attached picture when asked.
    static QString make(const QString& name, const QStringList& metadata, bool withCover = false,
                        const QStringList& extra = {})
    {
        // With -nostdin and -y ffmpeg neither waits for input nor asks before it overwrites a
        // file, so a test cannot hang on a question.
        QStringList args{"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=1"};
        // The tone is input 0 and the picture input 1, and both must be mapped by hand to end up
        // in the file. Copying the stream keeps the PNG bytes as they are, which the comparisons
        // with `cover` rely on.
        if (withCover)
            args << "-i" << path("cover.png") << "-map" << "0" << "-map" << "1" << "-c:v" << "copy"
                 << "-disposition:v" << "attached_pic";
        for (const QString& m : metadata)
            args << "-metadata" << m;
        // Options apply to the file named after them, so the extra ones must stand before the
        // output name.
        args << extra << path(name);
        // EXPECT is used because ASSERT works only in functions that return void; after a failure
        // the path is still returned and the test goes on.
        EXPECT_EQ(runProgram("ffmpeg", args), 0) << name.toStdString();
        return path(name);
    }

    static void append(const QString& file, const QByteArray& bytes)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(bytes);
    }

    static TTagList tagsOf(const QString& file)
    {
        TTagList list;
        ReadTags(ReadTagBlocks(file), list);
        return list;
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline QByteArray cover;
    static inline QByteArray otherCover;
};

} // namespace

TEST_F(TagFiles, Mp3Id3v2WinsOverId3v1AndApe)
{
    const QString f = make("both.mp3", {"title=ID3v2 title", "TBPM=128,5"}, true, {"-id3v2_version", "3"});
    // The APE tag has to be appended before the ID3v1 tag, which must be the last 128 bytes of the
    // file.
    append(f, apeTag({{"Title", "Ape title"}, {"Album", "Ape album"}}));
    append(f, id3v1Tag("ID3v1 title", "ID3v1 artist", "", "1999"));
    const TTagBlocks blocks = ReadTagBlocks(f);
    EXPECT_TRUE(blocks.Id3v2.startsWith("ID3\x03"));
    EXPECT_EQ(blocks.Id3v1.size(), 128);
    TTagList list;
    ReadTags(blocks, list);
    EXPECT_EQ(list.Value("TITLE"), QStringLiteral("ID3v2 title"));
    // The comma is kept: the value comes back as text and is not read as a number.
    EXPECT_EQ(list.Value("BPM"), QStringLiteral("128,5"));
    // The later sources fill only what the earlier ones lack: the album comes from APE, the artist
    // and date from ID3v1.
    EXPECT_EQ(list.Value("ALBUM"), QStringLiteral("Ape album"));
    EXPECT_EQ(list.Value("ARTIST"), QStringLiteral("ID3v1 artist"));
    EXPECT_EQ(list.Value("DATE"), QStringLiteral("1999"));
    EXPECT_EQ(AlbumArtFromBlocks(blocks), cover);
}

TEST_F(TagFiles, Mp3WithId3v1Only)
{
    // Version 0 tells ffmpeg to write no ID3v2 tag, so the appended tag is the only source of
    // these values.
    const QString f = make("v1.mp3", {}, false, {"-id3v2_version", "0"});
    append(f, id3v1Tag("   Only v1 title   ", "Artist", "Album", "2004"));
    const TTagBlocks blocks = ReadTagBlocks(f);
    EXPECT_TRUE(blocks.Id3v2.isNull());
    const TTagList list = tagsOf(f);
    EXPECT_EQ(list.Value("TITLE"), QStringLiteral("Only v1 title"));
    EXPECT_EQ(list.Value("DATE"), QStringLiteral("2004"));
    EXPECT_TRUE(AlbumArtFromBlocks(blocks).isEmpty());
}

TEST_F(TagFiles, ApeItemsAndCoverBinaryItem)
{
    const QString f = make("ape.mp3", {}, false, {"-id3v2_version", "0"});
    append(f, apeTag({{"Title", "Ape title"},
                      {"BPM", "97"},
                      {"Cover Art (Front)", QByteArray("front.png\0", 10) + otherCover, true}}));
    const TTagBlocks blocks = ReadTagBlocks(f);
    ASSERT_EQ(blocks.ApeBinary.size(), 1u);
    const TTagList list = tagsOf(f);
    EXPECT_EQ(list.Value("title"), QStringLiteral("Ape title"));
    EXPECT_EQ(list.Value("BPM"), QStringLiteral("97"));
    EXPECT_EQ(AlbumArtFromBlocks(blocks), otherCover);
}

TEST_F(TagFiles, FlacVorbisCommentsPictureBlockAndMetadataBlockPicture)
{
    // The comment carries the other picture and the FLAC block the usual one, so the result shows
    // which of the two is preferred.
    const QString mbp = QString::fromLatin1(flacPictureBlock("image/png", "", otherCover).toBase64());
    const QString withBlock = make("pic.flac", {"title=Flac title", "artist=Flac artist", "METADATA_BLOCK_PICTURE=" + mbp}, true);
    const TTagBlocks blocks = ReadTagBlocks(withBlock);
    EXPECT_EQ(blocks.FlacPicture, cover);
    EXPECT_EQ(AlbumArtFromBlocks(blocks), cover) << "the FLAC picture block comes first";
    const TTagList list = tagsOf(withBlock);
    EXPECT_EQ(list.Value("TITLE"), QStringLiteral("Flac title"));
    EXPECT_EQ(list.Value("ARTIST"), QStringLiteral("Flac artist"));

    // The same comment without a picture block: now its picture is the one returned.
    const QString commentOnly = make("mbp.flac", {"title=T", "METADATA_BLOCK_PICTURE=" + mbp});
    EXPECT_EQ(AlbumArtFromBlocks(ReadTagBlocks(commentOnly)), otherCover);
}

TEST_F(TagFiles, OggVorbisAndOpusComments)
{
    const QString mbp = QString::fromLatin1(flacPictureBlock("image/png", "d", cover).toBase64());
    // A long comment spreads the header packet over several Ogg pages.
    const QString longComment = "COMMENT=" + QString(70000, QLatin1Char('c'));
    // One Ogg page holds at most 255 * 255 = 65025 bytes, so 70000 characters cannot fit on one
    // and the reader has to join the pieces.
    const QString ogg = make("t.ogg", {"title=Ogg title", "genre=Jazz", longComment, "METADATA_BLOCK_PICTURE=" + mbp});
    EXPECT_EQ(tagsOf(ogg).Value("TITLE"), QStringLiteral("Ogg title"));
    EXPECT_EQ(tagsOf(ogg).Value("GENRE"), QStringLiteral("Jazz"));
    EXPECT_EQ(AlbumArtFromBlocks(ReadTagBlocks(ogg)), cover);

    const QString opus = make("t.opus", {"title=Opus title", "COVERART=" + QString::fromLatin1(otherCover.toBase64())},
                              false, {"-c:a", "libopus"});
    EXPECT_EQ(tagsOf(opus).Value("TITLE"), QStringLiteral("Opus title"));
    EXPECT_EQ(AlbumArtFromBlocks(ReadTagBlocks(opus)), otherCover);
}

TEST_F(TagFiles, Mp4ItemsAndCover)
{
    const QString f = make("t.m4a", {"title=Mp4 title", "artist=Mp4 artist", "track=3/12"}, true);
    const TTagBlocks blocks = ReadTagBlocks(f);
    const TTagList list = tagsOf(f);
    EXPECT_EQ(list.Value(QStringLiteral("©nam")), QStringLiteral("Mp4 title"));
    EXPECT_EQ(list.Value(QStringLiteral("©ART")), QStringLiteral("Mp4 artist"));
    // MP4 stores the track and the total as binary numbers; the list gives them as text.
    EXPECT_EQ(list.Value("trkn"), QStringLiteral("3/12"));
    EXPECT_EQ(blocks.Mp4Cover, cover);
    EXPECT_EQ(AlbumArtFromBlocks(blocks), cover);

    // The same blocks from the bytes in memory.
    QFile in(f);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Reading from memory must give the same blocks as reading from the file, for the items and
    // the cover alike.
    const TTagBlocks fromBytes = ReadTagBlocksFromBytes(in.readAll());
    EXPECT_EQ(fromBytes.Mp4, blocks.Mp4);
    EXPECT_EQ(fromBytes.Mp4Cover, blocks.Mp4Cover);
}

TEST_F(TagFiles, WaveAndAiffCarryId3v2Chunks)
{
    const QString aiff = make("t.aiff", {"title=Aiff title"}, false, {"-write_id3v2", "1"});
    EXPECT_EQ(tagsOf(aiff).Value("TITLE"), QStringLiteral("Aiff title"));

    // A WAVE file with an "id3 " chunk after its audio (odd-sized, so padded).
    const QString wav = make("t.wav", {});
    QByteArray tag = id3Tag(3, id3Text(3, "TIT2", 0, "Wave title") + id3Text(3, "TPE1", 0, "W"));
    // The chunk needs an odd size to bring in the padding byte. The tag here has 10 + 21 + 12 = 43
    // bytes and is odd already; this line keeps it so if the texts change.
    if (tag.size() % 2 == 0)
        tag += '\0';
    // The size leaves out the padding byte at the end. The RIFF size at the start of the file is
    // not raised, so the chunk is found although it lies past the length declared there.
    append(wav, QByteArray("id3 ") + le32Bytes(std::uint32_t(tag.size())) + tag + '\0');
    EXPECT_EQ(tagsOf(wav).Value("TITLE"), QStringLiteral("Wave title"));
    EXPECT_EQ(tagsOf(wav).Value("ARTIST"), QStringLiteral("W"));
}

TEST_F(TagFiles, MissingAndBrokenFilesGiveNoBlocks)
{
    EXPECT_TRUE(tagsOf(path("missing.mp3")).IsEmpty());
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    QByteArray lyingApe = apeTag({{"Title", "x"}});
    // The footer is the last 32 bytes, and its size field starts 12 bytes in, which is 20 from the
    // end.
    lyingApe.replace(lyingApe.size() - 20, 4, le32Bytes(0x7FFFFFF0u)); // footer size larger than the file
    // Most of these files declare more than they hold: the ID3 header claims 268435455 bytes in a
    // file of ten, and the "id3 " chunk 2147483647 with nothing after it. The reader must give up
    // on such a size without tags or a picture.
    const std::vector<Case> cases{
        {"empty.mp3", {}},
        {"id3only.mp3", QByteArray("ID3\x04\0\0\x7F\x7F\x7F\x7F", 10)},
        {"flac.flac", QByteArray("fLaC\x84\xFF\xFF\xFF", 8)},
        {"ogg.ogg", QByteArray("OggS\0\x02", 6) + QByteArray(21, '\0') + char(255) + QByteArray(10, 'x')},
        {"wav.wav", QByteArray("RIFF\0\0\0\0WAVEid3 \xFF\xFF\xFF\x7F", 20)},
        {"m4a.m4a", QByteArray("\0\0\0\x08" "ftyp\xFF\xFF\xFF\xFFmoov", 16)},
        {"ape.mp3", lyingApe},
    };
    for (const auto& c : cases) {
        QFile f(path(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        // The file is still in scope here, so it must be closed by hand for its bytes to be on
        // disk before the read.
        f.close();
        const TTagBlocks blocks = ReadTagBlocks(path(c.name));
        EXPECT_TRUE(AlbumArtFromBlocks(blocks).isEmpty()) << c.name;
        EXPECT_TRUE(tagsOf(path(c.name)).IsEmpty()) << c.name;
    }
}
