// The folder tab's rules without widgets: the order of the files, the status line in the four
// languages, the width of the file name column, the media item of a file, cover pictures told by
// their content, and a folder that exists but cannot be listed.

#include "LanguageGuard.h"
#include "TestSupport.h"
#include "core/uError.h"
#include "library/uFolderBrowser.h"
#include "tst_tags_fixtures.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vopa;
using namespace vopa::test;

namespace {

std::vector<TFolderFile> filesOf(std::initializer_list<std::pair<const char*, qint64>> list)
{
    std::vector<TFolderFile> files;
    for (const auto& [name, ms] : list) {
        TFolderFile f;
        f.Name = QString::fromUtf8(name);
        f.FullName = QStringLiteral("/music/") + f.Name;
        f.DurationMs = ms;
        files.push_back(f);
    }
    return files;
}

QStringList namesOf(const std::vector<TFolderFile>& files)
{
    QStringList out;
    for (const auto& f : files)
        out << f.Name;
    return out;
}

// A small GIF made by ffmpeg (Qt reads GIF but cannot write it).
QByteArray gifFile(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("cover.gif");
    if (runProgram("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "color=c=red:s=6x4", "-frames:v", "1", path}) != 0)
        return {};
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(FolderBrowser, SortOrders)
{
    QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
    struct Case
    {
        const char* what;
        int column;
        bool descending;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {"name ascending, case ignored",
         0,
         false,
         {"Alpha.mp3", "beta.mp3", "Écho.mp3", "gamma.mp3", "Zulu.wav"}},
        {"name descending", 0, true, {"Zulu.wav", "gamma.mp3", "Écho.mp3", "beta.mp3", "Alpha.mp3"}},
        {"duration ascending, ties by name",
         1,
         false,
         {"Zulu.wav", "Alpha.mp3", "beta.mp3", "Écho.mp3", "gamma.mp3"}},
        {"duration descending, ties by name reversed",
         1,
         true,
         {"gamma.mp3", "Écho.mp3", "beta.mp3", "Alpha.mp3", "Zulu.wav"}},
        {"an unknown column sorts by name",
         7,
         false,
         {"Alpha.mp3", "beta.mp3", "Écho.mp3", "gamma.mp3", "Zulu.wav"}},
    };
    for (const auto& c : cases) {
        auto files = filesOf({{"gamma.mp3", 200000},
                              {"Écho.mp3", 120000},
                              {"beta.mp3", 120000},
                              {"Zulu.wav", 0},
                              {"Alpha.mp3", 120000}});
        SortFolderFiles(files, c.column, c.descending);
        EXPECT_EQ(namesOf(files), c.expected) << c.what;
    }
    // Two names the collation calls equal still come out in one fixed order, whatever came first.
    auto ab = filesOf({{"a.mp3", 1}, {"A.mp3", 1}});
    auto ba = filesOf({{"A.mp3", 1}, {"a.mp3", 1}});
    SortFolderFiles(ab, 1, false);
    SortFolderFiles(ba, 1, false);
    EXPECT_EQ(namesOf(ab), namesOf(ba));
    QLocale::setDefault(QLocale::c());
}

TEST(FolderBrowser, StatusLineInFourLanguages)
{
    struct Case
    {
        int language;
        int count;
        const char* expected;
    };
    const std::vector<Case> cases{
        {0, 0, "/m  -  0 geluidsbestanden"},   {0, 1, "/m  -  1 geluidsbestand"},
        {0, 12, "/m  -  12 geluidsbestanden"}, {1, 1, "/m  -  1 fichier audio"},
        {1, 2, "/m  -  2 fichiers audio"},     {2, 1, "/m  -  1 audio file"},
        {2, 0, "/m  -  0 audio files"},        {3, 1, "/m  -  1 Audiodatei"},
        {3, 3, "/m  -  3 Audiodateien"},
    };
    for (const auto& c : cases) {
        LanguageGuard guard(c.language);
        EXPECT_EQ(FolderStatusText(QStringLiteral("/m"), c.count), QString::fromUtf8(c.expected));
    }
    EXPECT_EQ(FolderStatusText(QString(), 3), QString());
    EXPECT_EQ(FolderStatusText(QStringLiteral("/a %1 b"), 2),
              QStringLiteral("/a %1 b  -  2 geluidsbestanden"))
        << "a path is never taken for a format";
    LanguageGuard french(1);
    EXPECT_EQ(FolderReadFailedText(), QStringLiteral("Impossible de lire le dossier : "));
    EXPECT_EQ(FolderColumnCaption(1), QStringLiteral("DURÉE"));
    EXPECT_EQ(FolderTabCaption(), QStringLiteral("   Dossiers   "));
}

TEST(FolderBrowser, NameColumnWidth)
{
    EXPECT_EQ(FolderNameColumnWidthFor(1000, 90, 17), 893);
    EXPECT_EQ(FolderNameColumnWidthFor(307, 90, 17), 200);
    EXPECT_EQ(FolderNameColumnWidthFor(306, 90, 17), 200);
    EXPECT_EQ(FolderNameColumnWidthFor(308, 90, 17), 201);
    EXPECT_EQ(FolderNameColumnWidthFor(0, 90, 17), 200);
}

TEST(FolderBrowser, MediaItemOfAFile)
{
    TFolderFile f;
    f.Name = QStringLiteral("Artist - Song.final.flac");
    f.FullName = QStringLiteral("/nowhere/") + f.Name;
    f.DurationMs = 123456;
    const TMediaItem item = FolderFileMediaItem(f);
    EXPECT_EQ(item.Kind, mkMusic);
    EXPECT_EQ(item.Title, QStringLiteral("Artist - Song.final"));
    EXPECT_EQ(item.FileName, f.FullName);
    EXPECT_EQ(item.Bpm, 0.0) << "no BPM read yet";
    f.Bpm = 124.5;
    EXPECT_EQ(FolderFileMediaItem(f).Bpm, 124.5) << "the BPM the measuring read";
    EXPECT_EQ(item.DurationMs, 0) << "the player measures the file itself";
    EXPECT_TRUE(item.UID.isEmpty());
}

TEST(FolderBrowser, CoverPicturesAreToldByTheirContent)
{
    for (const char* format : {"PNG", "JPEG", "BMP"}) {
        const QImage image = CoverImageFromBytes(pictureFile(format, 16));
        EXPECT_EQ(image.size(), QSize(16, 16)) << format;
    }
    QTemporaryDir dir;
    const QByteArray gif = gifFile(dir);
    ASSERT_TRUE(gif.startsWith("GIF8")) << "ffmpeg made no GIF";
    EXPECT_EQ(CoverImageFromBytes(gif).size(), QSize(6, 4)) << "GIF";
    EXPECT_TRUE(CoverImageFromBytes(QByteArray()).isNull());
    EXPECT_TRUE(CoverImageFromBytes(QByteArray("not a picture at all")).isNull());
    EXPECT_TRUE(CoverImageFromBytes(pictureFile("PNG", 16).left(40)).isNull()) << "a cut picture";
}

TEST(FolderBrowser, FolderThatCannotBeListedThrowsWithTheReason)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the super-user can list any folder";
    QTemporaryDir dir;
    const QString locked = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    try {
        ScanFolder(locked);
        ADD_FAILURE() << "no error";
    } catch (const EVopaError& e) {
        EXPECT_EQ(e.Message(), QString::fromLocal8Bit(std::strerror(EACCES)));
    }
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    EXPECT_TRUE(ScanFolder(dir.filePath("missing")).empty()) << "a folder that does not exist is no error";
}
