// The file functions over real files made with ffmpeg: folder scans, durations, tags and covers
// through the audio layer's decoding streams, the BPM tag, the BPM estimate, and the
// information text with its captions and the locale's separators.
#include "core/uLanguage.h"
#include "library/uFiles.h"
#include "tst_tags_fixtures.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

using namespace vopa;
using namespace vopa::test;

namespace {

// All tests of the suite share one temporary folder, so each picks its own file names; a name used
// twice would overwrite or pick up the other test's file. The default locale and the language
// belong to the whole process, so they are put back after every test.
class Files : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { dir = new QTemporaryDir; }
    static void TearDownTestSuite()
    {
        // Deleting the object also removes the folder with all the files made in it.
        delete dir;
        dir = nullptr;
    }
    void TearDown() override
    {
        // Tests that set no locale or language rely on this state: the C locale and language 0,
        // whose captions are Dutch.
        QLocale::setDefault(QLocale::c());
        SetCurrentLanguage(0);
    }

    static QString path(const QString& name) { return dir->filePath(name); }

    // Makes a 440 Hz tone with ffmpeg; extra holds further ffmpeg arguments. The path is returned
    // even when that fails: the ASSERT macros cannot be used in a function that returns a value,
    // so the failure is recorded and the caller carries on.
    static QString tone(const QString& name, double seconds, const QStringList& extra = {})
    {
        const QString p = path(name);
        EXPECT_TRUE(makeAudio(p, QStringLiteral("sine=f=440:d=%1").arg(seconds), extra)) << name.toStdString();
        return p;
    }

    // The default mode replaces an existing file; pass Append to add bytes at its end. A failed
    // open ends this function but not the test that called it.
    static void write(const QString& p, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
    {
        QFile f(p);
        ASSERT_TRUE(f.open(mode));
        f.write(bytes);
    }

    // An MP3 whose ID3v2.3 tag is built in code (and put in front of an ffmpeg MP3 without tags).
    static QString mp3WithTag(const QString& name, const QByteArray& frames)
    {
        // The plain MP3 is encoded once and its bytes are kept for later calls. Version 0 makes
        // ffmpeg leave out its own ID3v2 tag, so the tag put in front is the only one of that
        // kind.
        static QByteArray bare;
        if (bare.isEmpty()) {
            QFile in(tone("bare.mp3", 1, {"-id3v2_version", "0"}));
            EXPECT_TRUE(in.open(QIODevice::ReadOnly));
            bare = in.readAll();
        }
        const QString p = path(name);
        write(p, id3Tag(3, frames, 0, 16) + bare);
        return p;
    }

    static inline QTemporaryDir* dir = nullptr;
};

} // namespace

TEST_F(Files, ScanFolderListsPlayableFilesOnly)
{
    const QString folder = path("scan");
    // A folder whose name looks like an audio file; the scan must leave it out.
    ASSERT_TRUE(QDir().mkpath(folder + "/d.mp3"));
    ASSERT_TRUE(makeAudio(folder + "/a.MP3", "sine=d=1"));
    ASSERT_TRUE(makeAudio(folder + "/c.flac", "sine=d=2"));
    ASSERT_TRUE(makeAudio(folder + "/B.wav", "sine=d=0.5"));
    write(folder + "/b.txt", "not audio");
    // Listed in spite of the leading dot and its contents: the scan goes by extension, and a file
    // that cannot be decoded stays in the list with duration 0.
    write(folder + "/.hidden.ogg", "not really ogg");

    const std::vector<TFolderFile> files = ScanFolder(folder);
    ASSERT_EQ(files.size(), 4u);
    // The order ignores case: a.MP3, B.wav, c.flac. Sorting by character code would put B.wav
    // before a.MP3.
    EXPECT_EQ(files[0].Name, QStringLiteral(".hidden.ogg"));
    EXPECT_EQ(files[1].Name, QStringLiteral("a.MP3"));
    EXPECT_EQ(files[2].Name, QStringLiteral("B.wav"));
    EXPECT_EQ(files[3].Name, QStringLiteral("c.flac"));
    EXPECT_EQ(files[1].Ext, QStringLiteral("MP3"));
    EXPECT_EQ(files[3].Ext, QStringLiteral("FLAC"));
    EXPECT_EQ(files[1].FullName, folder + QStringLiteral("/a.MP3"));
    EXPECT_EQ(files[3].Size, QFileInfo(folder + "/c.flac").size());
    EXPECT_TRUE(files[3].Modified.isValid());
    EXPECT_EQ(files[0].DurationMs, 0) << "a file that cannot be decoded";
    // MP3 is stored in whole frames of about 26 ms at 44.1 kHz, so its length may be slightly off;
    // WAV and FLAC must match exactly.
    EXPECT_NEAR(double(files[1].DurationMs), 1000, 30);
    EXPECT_EQ(files[2].DurationMs, 500);
    EXPECT_EQ(files[3].DurationMs, 2000);

    // An empty name, a file instead of a folder and a missing folder all give an empty list.
    EXPECT_TRUE(ScanFolder(QString()).empty());
    EXPECT_TRUE(ScanFolder(folder + "/a.MP3").empty());
    EXPECT_TRUE(ScanFolder(path("no such folder")).empty());
    EXPECT_EQ(ScanFolder(folder + "/").size(), 4u);
}

TEST_F(Files, IsAudioFileByExtension)
{
    for (const char* ext : {"mp3", "mp2", "mp1", "wav", "aif", "aiff", "ogg", "opus", "flac", "ape", "wv", "m4a",
                            "mp4", "aac", "webm"}) {
        EXPECT_TRUE(IsAudioFile(QStringLiteral("x.") + ext)) << ext;
        // Upper case counts too, and the dot in the folder name must not be taken for the start of
        // the extension.
        EXPECT_TRUE(IsAudioFile(QStringLiteral("/a.b/X.") + QString::fromLatin1(ext).toUpper())) << ext;
    }
    // Only what follows the last dot counts, and it must match as a whole: x.mp3.txt and x.mp4a
    // are refused, and so is a bare "mp3" without a dot. The last name contains a dotless i, hence
    // the UTF-8 conversion.
    for (const char* name : {"x", "mp3", "x.mp3.txt", "x.mp4a", "x.wma", "x.", "x.mıd"})
        EXPECT_FALSE(IsAudioFile(QString::fromUtf8(name))) << name;
    // A name that is nothing but an extension still counts, in line with .hidden.ogg in the folder
    // scan.
    EXPECT_TRUE(IsAudioFile(".mp3"));
}

TEST_F(Files, FormatFileDurationBoundaries)
{
    // Durations round up to whole seconds: 1001 ms shows as 00:02, and 3599001 ms becomes 3600 s,
    // which is 1:00:00. Hours appear from 3600 s on, without a leading zero, and negative values
    // show as 00:00.
    const std::vector<std::pair<qint64, const char*>> cases{
        {0, "00:00"},        {1, "00:01"},          {1000, "00:01"},      {1001, "00:02"},
        {59999, "01:00"},    {3599000, "59:59"},    {3599001, "1:00:00"}, {3600000, "1:00:00"},
        {36000000, "10:00:00"}, {360000000, "100:00:00"}, {-1, "00:00"},   {-5000, "00:00"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(FormatFileDuration(ms), QString::fromLatin1(text)) << ms;
    // At the limits of the type the exact text for the maximum is left open, while the minimum
    // must behave like any other negative value.
    EXPECT_FALSE(FormatFileDuration(std::numeric_limits<qint64>::max()).isEmpty());
    EXPECT_EQ(FormatFileDuration(std::numeric_limits<qint64>::min()), QStringLiteral("00:00"));
}

TEST_F(Files, FormatFileSizeBoundariesWithTheLocaleSeparator)
{
    // Units are powers of 1024. Below 1048576 bytes the size is in whole kB, so 1536 bytes (1.5
    // kB) gives 2 kB and 1048575 still gives 1024 kB. From there on it is MB with one decimal:
    // 7654321 / 1048576 is about 7.2997, shown as 7.3. There is no larger unit and no thousands
    // separator, as the 5120.0 MB case shows.
    const std::vector<std::tuple<qint64, const char*, const char*>> cases{
        {0, "0 kB", "0 kB"},
        {1536, "2 kB", "2 kB"},
        {1048575, "1024 kB", "1024 kB"},
        {1048576, "1.0 MB", "1,0 MB"},
        {7654321, "7.3 MB", "7,3 MB"},
        {5368709120, "5120.0 MB", "5120,0 MB"},
    };
    for (const auto& [bytes, english, dutch] : cases) {
        // The locale changes between two calls with the same size, so the separator has to be
        // taken from the default locale at each call.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        EXPECT_EQ(FormatFileSize(bytes), QString::fromLatin1(english)) << bytes;
        QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
        EXPECT_EQ(FormatFileSize(bytes), QString::fromLatin1(dutch)) << bytes;
    }
}

TEST_F(Files, BpmTagIsReadWhateverTheDecimalSeparator)
{
    struct Case
    {
        const char* name;
        QByteArray frames;
        double bpm;
    };
    // Comma and dot both work as decimal separator, and blanks around the number are ignored. 400
    // is still accepted and 450 is not; negative numbers, words and a second separator give 0, the
    // same value as no tag.
    const std::vector<Case> cases{
        {"comma.mp3", id3Text(3, "TBPM", 0, "128,5"), 128.5},
        {"dot.mp3", id3Text(3, "TBPM", 0, " 128.5 "), 128.5},
        {"high.mp3", id3Text(3, "TBPM", 0, "450"), 0},
        {"negative.mp3", id3Text(3, "TBPM", 0, "-5"), 0},
        {"text.mp3", id3Text(3, "TBPM", 0, "fast"), 0},
        {"two.mp3", id3Text(3, "TBPM", 0, "1.2.3"), 0},
        {"edge.mp3", id3Text(3, "TBPM", 0, "400"), 400},
        {"none.mp3", id3Text(3, "TIT2", 0, "No BPM"), 0},
    };
    for (const auto& c : cases) {
        const QString file = mp3WithTag(c.name, c.frames);
        // The two locales read comma and dot in opposite ways, yet each file must give the same
        // number under both.
        for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)}) {
            QLocale::setDefault(locale);
            EXPECT_DOUBLE_EQ(ReadTagBpm(file), c.bpm) << c.name << " " << locale.name().toStdString();
        }
    }
    // "TEMPO" when there is no "BPM".
    const QString ogg = path("tempo.ogg");
    ASSERT_TRUE(makeAudio(ogg, "sine=d=1", {"-metadata", "TEMPO=96"}));
    EXPECT_DOUBLE_EQ(ReadTagBpm(ogg), 96);
    EXPECT_EQ(ReadTagBpm(path("missing.mp3")), 0);
    // A tag in front of bytes that do not decode.
    const QString broken = path("broken.mp3");
    // The tag itself is well formed and says 120, but a file that does not decode gives 0.
    write(broken, id3Tag(3, id3Text(3, "TBPM", 0, "120"), 0, 0) + QByteArray(4000, 'x'));
    EXPECT_EQ(ReadTagBpm(broken), 0);
}

TEST_F(Files, AlbumArtThroughTheAudioLayer)
{
    // The picture must come back byte for byte, so each container below is compared with these
    // same bytes.
    const QByteArray cover = pictureFile("PNG", 8, 0xFF123456u);
    const QString mp3 = mp3WithTag("cover.mp3", id3Frame(3, "APIC", apicBody(0, "image/png", QByteArray(1, '\0'), cover)));
    EXPECT_EQ(ReadAlbumArt(mp3), cover);

    const QString png = path("cover.png");
    write(png, cover);
    for (const char* name : {"cover.flac", "cover.m4a"}) {
        const QString p = path(name);
        // Input 0 is the tone and input 1 the picture. Copying the video stream keeps the PNG
        // bytes as they are, which the comparison needs, and attached_pic marks the stream as a
        // cover.
        ASSERT_TRUE(makeAudio(p, "sine=d=1", {"-i", png, "-map", "0", "-map", "1", "-c:v", "copy", "-disposition:v", "attached_pic"}));
        EXPECT_EQ(ReadAlbumArt(p), cover) << name;
    }
    const QString ogg = path("cover.ogg");
    // Ogg carries a cover as a comment holding a FLAC picture block in Base64.
    ASSERT_TRUE(makeAudio(ogg, "sine=d=1", {"-metadata", "METADATA_BLOCK_PICTURE=" + QString::fromLatin1(flacPictureBlock("image/png", "", cover).toBase64())}));
    EXPECT_EQ(ReadAlbumArt(ogg), cover);

    // Without an ID3v2 tag the cover can come only from the APE tag added next.
    const QString ape = tone("apecover.mp3", 1, {"-id3v2_version", "0"});
    // An APE tag goes at the end of the file, hence Append. Its cover value starts with a file
    // name and a NUL, which must be cut off before the picture; the explicit length 6 keeps that
    // NUL in the array.
    write(ape, apeTag({{"Cover Art (Front)", QByteArray("f.png\0", 6) + cover, true}}), QIODevice::Append);
    EXPECT_EQ(ReadAlbumArt(ape), cover);

    EXPECT_TRUE(ReadAlbumArt(path("missing.mp3")).isEmpty());
    EXPECT_TRUE(ReadAlbumArt(tone("plain.wav", 0.2)).isEmpty());
    const QString broken = path("brokencover.mp3");
    write(broken, id3Tag(3, id3Frame(3, "APIC", apicBody(0, "image/png", QByteArray(1, '\0'), cover))) + QByteArray(4000, 'x'));
    EXPECT_TRUE(ReadAlbumArt(broken).isEmpty()) << "a file that cannot be decoded gives no picture";
}

TEST_F(Files, InfoTextInDutchOnADutchLocale)
{
    // Locale and language are separate settings: the locale decides the date and decimal format,
    // the language the captions.
    QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
    SetCurrentLanguage(0);
    // The blanks around the title must be gone in the text, and the date is shown in full after
    // "Jaar", not cut down to the year.
    const QString file = mp3WithTag("song.mp3", id3Text(3, "TIT2", 0, " Het lied ") + id3Text(3, "TPE1", 0, "De zanger") +
                                                     id3Text(3, "TDRC", 0, "2019-05-01") + id3Text(3, "TBPM", 0, "128,5"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // A fixed time makes the "Gewijzigd" line predictable. Qt sets file times only on an open
    // file.
    ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2024, 3, 5), QTime(14, 30)), QFileDevice::FileModificationTime));
    f.close();

    const QString text = FileInfoText(file);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    ASSERT_EQ(lines.size(), 13) << text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Bestand: song.mp3"));
    EXPECT_EQ(lines[1], QStringLiteral("Map: ") + dir->path() + QStringLiteral("/"));
    EXPECT_EQ(lines[2], QStringLiteral("Grootte: ") + FormatFileSize(QFileInfo(file).size()));
    EXPECT_EQ(lines[3], QStringLiteral("Gewijzigd: 05-03-2024 14:30"));
    EXPECT_EQ(lines[4], QStringLiteral("Duur: 00:01"));
    EXPECT_EQ(lines[5], QStringLiteral("Formaat: 44100 Hz, mono"));
    // The encoder decides the bit rate, so only the form of the line is checked.
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("Bitrate: ")) && lines[6].endsWith(QStringLiteral(" kbps"))) << lines[6].toStdString();
    EXPECT_EQ(lines[7], QString());
    EXPECT_EQ(lines[8], QStringLiteral("Titel: Het lied"));
    EXPECT_EQ(lines[9], QStringLiteral("Artiest: De zanger"));
    EXPECT_EQ(lines[10], QStringLiteral("Jaar: 2019-05-01"));
    EXPECT_EQ(lines[11], QStringLiteral("BPM: 128,5"));
    EXPECT_EQ(lines[12], QString());
}

TEST_F(Files, InfoTextCaptionsFollowTheLanguageExceptTheTechnicalOnes)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    // Language 2 is English, as the captions below show. "Duur", "Formaat" and "kanalen" must stay
    // Dutch all the same.
    SetCurrentLanguage(2);
    const QString wav = path("six.wav");
    ASSERT_TRUE(makeAudio(wav, "sine=d=1:sample_rate=48000", {"-ac", "6", "-metadata", "title=x"}));
    QFile f(wav);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2024, 3, 5), QTime(9, 5)), QFileDevice::FileModificationTime));
    f.close();
    const QStringList lines = FileInfoText(wav).split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines[0], QStringLiteral("File: six.wav"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Folder: ")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Size: ")));
    EXPECT_EQ(lines[3], QStringLiteral("Modified: 05/03/2024 09:05"));
    EXPECT_EQ(lines[4], QStringLiteral("Duur: 00:01"));
    EXPECT_EQ(lines[5], QStringLiteral("Formaat: 48000 Hz, 6 kanalen"));

    // One and two channels are written as words (mono, stereo); other layouts such as the six
    // above show the number.
    const QString stereo = tone("stereo.flac", 1, {"-ac", "2"});
    EXPECT_TRUE(FileInfoText(stereo).contains(QStringLiteral("\r\nFormaat: 44100 Hz, stereo\r\n")));
    EXPECT_FALSE(FileInfoText(stereo).contains(QStringLiteral("Titel"))) << "no tags, no tag lines";

    // The languages are 0 Dutch, 1 French, 2 English and 3 German. For a missing file the whole
    // text is the caption, a line break and the full path, with no line break at the end.
    const std::vector<std::pair<int, const char*>> notFound{
        {0, "Bestand niet gevonden:"}, {1, "Fichier introuvable :"}, {2, "File not found:"}, {3, "Datei nicht gefunden:"}};
    for (const auto& [language, caption] : notFound) {
        SetCurrentLanguage(language);
        EXPECT_EQ(FileInfoText(path("gone.mp3")), QString::fromUtf8(caption) + QStringLiteral("\r\n") + path("gone.mp3"));
    }

    const QString broken = path("broken.ogg");
    // The file exists but cannot be decoded, so its name, folder, size and date are still given,
    // followed by a blank line and the error line. With the empty part after the last line break
    // that makes 7.
    write(broken, QByteArray(5000, 'x'));
    const std::vector<std::pair<int, const char*>> errors{{0, "Niet te lezen door BASS (fout "},
                                                          {1, "Illisible par BASS (erreur "},
                                                          {2, "Could not be read by BASS (error "},
                                                          {3, "Von BASS nicht lesbar (Fehler "}};
    for (const auto& [language, caption] : errors) {
        SetCurrentLanguage(language);
        const QStringList l = FileInfoText(broken).split(QStringLiteral("\r\n"));
        ASSERT_EQ(l.size(), 7);
        EXPECT_EQ(l[4], QString());
        EXPECT_TRUE(l[5].startsWith(QString::fromUtf8(caption)) && l[5].endsWith(QStringLiteral(").")))
            << l[5].toStdString();
        // 0 is the BASS code for "no error"; seeing it here would mean that the code of the failed
        // open had been lost.
        EXPECT_NE(l[5], QString::fromUtf8(caption) + QStringLiteral("0)."));
    }
}

TEST_F(Files, BpmWindowRule)
{
    // Length is in seconds, start in milliseconds. The cases fit a 30 s window that begins at the
    // given start or, when that is 0 or negative, at a quarter of the length, moved back where
    // needed to end within the track. So 240 s gives 60, a start of 230 s becomes 240 - 30 = 210,
    // and 31 s gives 1 because 7.75 would run past the end. Tracks of 30 s or less start at 0.
    const std::vector<std::tuple<double, qint64, double>> cases{
        {20, 0, 0}, {20, 15000, 0}, {30, 0, 0}, {240, 0, 60}, {240, 200000, 200}, {240, 230000, 210},
        {240, -5000, 60}, {31, 0, 1}, {0, 0, 0},
    };
    for (const auto& [length, startMs, start] : cases)
        EXPECT_DOUBLE_EQ(BpmWindowStart(length, startMs), start) << length << " " << startMs;
    EXPECT_TRUE(BpmEstimatorAvailable());
}

TEST_F(Files, EstimatesTheBpmOfClickTracks)
{
    for (const double bpm : {90.0, 120.0, 128.0}) {
        const QString p = path(QStringLiteral("click%1.wav").arg(bpm));
        // A 5 ms burst of 1 kHz on every beat, 45 s long (window 11.25 s to 41.25 s).
        const QString beat = QString::number(60.0 / bpm, 'g', 12);
        // The commas inside the expression are escaped because ffmpeg would otherwise read them as
        // the separator between filters.
        ASSERT_TRUE(makeAudio(p, QStringLiteral("aevalsrc=if(lt(mod(t\\,%1)\\,0.005)\\,0.8*sin(2*PI*1000*t)\\,0):s=44100:d=45").arg(beat)));
        // A margin of 1 BPM also rules out half or double the tempo, such as 60 or 240 for 120.
        EXPECT_NEAR(EstimateBpm(p, 0), bpm, 1.0) << bpm;
    }
    EXPECT_EQ(EstimateBpm(path("missing.wav"), 0), 0);
    EXPECT_EQ(EstimateBpm(tone("short.wav", 0.5), 0), 0) << "no beat in half a second of tone";
}

// The JSON line of a tool's output (its error stream is merged in).
static QJsonObject jsonLine(const QByteArray& out)
{
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith('{'))
            return QJsonDocument::fromJson(line).object();
    }
    return {};
}

TEST_F(Files, ToolPrintsInfoAndScanAsJson)
{
    const QString tool = qEnvironmentVariable("VOPA_BUILD_DIR") + QStringLiteral("/tools/vopa-tool");
    if (!QFileInfo(tool).isExecutable())
        GTEST_SKIP() << "vopa-tool is not built";
    // A folder of its own, so that the scan finds one file; the source, tool.mp3, is written in
    // the shared folder above it.
    const QString folder = path("tool");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray cover = pictureFile("PNG", 8);
    const QString mp3 = folder + QStringLiteral("/t.mp3");
    QFile::copy(mp3WithTag("tool.mp3", id3Text(3, "TBPM", 0, "128,5") +
                                           id3Frame(3, "APIC", apicBody(0, "image/png", QByteArray(1, '\0'), cover))),
                mp3);

    QByteArray out;
    ASSERT_EQ(runProgram(tool, {"info", mp3, "--json"}, &out), 0) << out.constData();
    const QJsonObject info = jsonLine(out);
    // The tool is a separate process, so the language set in this one does not reach it; it has to
    // come up with the Dutch captions by itself.
    EXPECT_TRUE(info.value("info_text").toString().startsWith(QStringLiteral("Bestand: t.mp3\r\n")));
    EXPECT_EQ(info.value("cover").toObject().value("bytes").toInteger(), cover.size());
    EXPECT_EQ(info.value("cover").toObject().value("format").toString(), QStringLiteral("png"));
    EXPECT_DOUBLE_EQ(info.value("tag_bpm").toDouble(), 128.5);
    // Just the presence of the key is checked, since a one-second tone has no beat to estimate.
    EXPECT_TRUE(info.contains("estimated_bpm"));

    ASSERT_EQ(runProgram(tool, {"scan", folder, "--json"}, &out), 0) << out.constData();
    const QJsonArray files = jsonLine(out).value("files").toArray();
    ASSERT_EQ(files.size(), 1);
    const QJsonObject row = files[0].toObject();
    EXPECT_EQ(row.value("name").toString(), QStringLiteral("t.mp3"));
    EXPECT_EQ(row.value("ext").toString(), QStringLiteral("MP3"));
    EXPECT_EQ(row.value("size").toInteger(), QFileInfo(mp3).size());
    EXPECT_NEAR(double(row.value("duration_ms").toInteger()), 1000, 30);
}
