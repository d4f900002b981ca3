// The loudness column of the music and jingle lists over a real station file and a real analysis
// cache: hidden until chosen, filled from the cache on a worker (empty where a file is not
// measured), no sort column, and a file measured later shows after the next read.

#include "SqliteFile.h"
#include "TestSupport.h"
#include "analysis/uAnalysisCache.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uLibraryView.h"

#include <QHeaderView>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vopa;

using vopa::test::WriteDb;

namespace {

void Measure(const QString& AFile)
{
    TAnalysisRequest request;
    request.FileName = AFile;
    request.WantBpm = false;
    ASSERT_TRUE(CachedAnalysis(TAnalysisCache(), request).HasLoudness()) << AFile.toStdString();
}

// Row of the music (or jingle) list whose first column reads AText; -1 when none.
int RowOf(QAbstractItemModel* AModel, const QString& AText, int AColumn = 0)
{
    for (int r = 0; r < AModel->rowCount(); ++r)
        if (AModel->index(r, AColumn).data().toString() == AText)
            return r;
    return -1;
}

} // namespace

TEST(LoudnessColumn, ShowsTheCachedLoudnessOfEachRowOnceReadOnAWorker)
{
    SetCurrentLanguage(0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A stereo 997 Hz sine of amplitude 0.1 measures -20.0 LUFS, of amplitude 0.3 -10.5 LUFS.
    ASSERT_TRUE(test::makeAudio(dir.filePath(QStringLiteral("gold.wav")),
                                QStringLiteral("aevalsrc=0.1*sin(2*PI*997*t)|0.1*sin(2*PI*997*t):s=48000:d=2")));
    ASSERT_TRUE(test::makeAudio(dir.filePath(QStringLiteral("waterloo.wav")),
                                QStringLiteral("aevalsrc=0.3*sin(2*PI*997*t)|0.3*sin(2*PI*997*t):s=48000:d=2")));
    ASSERT_TRUE(test::makeAudio(dir.filePath(QStringLiteral("id.wav")),
                                QStringLiteral("aevalsrc=0.3*sin(2*PI*997*t)|0.3*sin(2*PI*997*t):s=48000:d=1")));
    Measure(dir.filePath(QStringLiteral("gold.wav")));
    Measure(dir.filePath(QStringLiteral("id.wav")));
    const QString folder = dir.path();
    WriteDb(dir.filePath(QStringLiteral("Vopa-Audio.db")),
            QStringLiteral(R"(
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT, year_released INTEGER,
  bpm REAL, duration_ms INTEGER, live INTEGER, genre_uid TEXT);
CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT, duration_ms INTEGER);
INSERT INTO music_tracks VALUES
  ('m1', 'ABBA', 'Gold', '%1', 'gold.wav', 1992, 120, 2000, 1, NULL),
  ('m2', 'ABBA', 'Waterloo', '%1', 'waterloo.wav', 1974, 120, 2000, 1, NULL),
  ('m3', 'Nobody', 'Missing', '%1', 'missing.wav', 1974, 120, 2000, 1, NULL);
INSERT INTO jingles VALUES ('j1', 'Station ID', '%1', 'id.wav', 1000);
)")
                .arg(folder));
    Settings().Database.Use = true;
    Settings().Database.Type = QStringLiteral("SQLite");
    Settings().Database.Folder = folder;

    QWidget host;
    QTabWidget tabs;
    TDataSourcePanel panel;
    auto* view = new TLibraryView(&panel, &host);
    view->UseSettings(Settings().Database, Settings().General);
    tabs.addTab(view->MusicPage(), QStringLiteral("m"));
    tabs.addTab(view->JinglePage(), QStringLiteral("j"));
    view->LoadDatabase();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->Loading(); }, 20000));
    ASSERT_TRUE(view->DbOK());

    auto* music = view->MusicList()->model();
    auto* jingles = view->JingleList()->model();
    const int musicColumn = music->columnCount() - 1;
    const int jingleColumn = jingles->columnCount() - 1;
    auto* musicHeader = view->MusicList()->horizontalHeader();
    auto* jingleHeader = view->JingleList()->horizontalHeader();
    EXPECT_EQ(music->headerData(musicColumn, Qt::Horizontal).toString(), QStringLiteral("LUFS"));
    EXPECT_FALSE(music->headerData(musicColumn, Qt::Horizontal, Qt::ToolTipRole).toString().isEmpty());
    EXPECT_TRUE(musicHeader->isSectionHidden(musicColumn)) << "hidden until chosen";
    EXPECT_TRUE(jingleHeader->isSectionHidden(jingleColumn));

    const int gold = RowOf(music, QStringLiteral("Gold"), 1);
    const int waterloo = RowOf(music, QStringLiteral("Waterloo"), 1);
    const int missing = RowOf(music, QStringLiteral("Missing"), 1);
    ASSERT_GE(gold, 0);
    ASSERT_GE(waterloo, 0);
    ASSERT_GE(missing, 0);

    view->SetLoudnessColumnShown(true);
    EXPECT_FALSE(musicHeader->isSectionHidden(musicColumn));
    EXPECT_FALSE(jingleHeader->isSectionHidden(jingleColumn));
    // Not read on the main thread: nothing is there before the worker answered.
    EXPECT_TRUE(view->Loudness().Busy());
    EXPECT_EQ(music->index(gold, musicColumn).data().toString(), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->Loudness().Busy(); }, 20000));
    EXPECT_EQ(music->index(gold, musicColumn).data().toString(), QStringLiteral("-20.0"));
    EXPECT_EQ(music->index(waterloo, musicColumn).data().toString(), QString()) << "not measured yet";
    EXPECT_EQ(music->index(missing, musicColumn).data().toString(), QString()) << "no file";
    EXPECT_EQ(jingles->index(0, jingleColumn).data().toString(), QStringLiteral("-10.5"));

    // No sort column: a click leaves the order as it was.
    musicHeader->sectionClicked(musicColumn);
    EXPECT_EQ(RowOf(music, QStringLiteral("Gold"), 1), gold);
    jingleHeader->sectionClicked(jingleColumn);
    EXPECT_EQ(jingles->index(0, 0).data().toString(), QStringLiteral("Station ID"));

    // Measured later (a player, a pad): shown after the next read.
    Measure(dir.filePath(QStringLiteral("waterloo.wav")));
    view->NoteAnalysed();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return music->index(waterloo, musicColumn).data().toString() == QStringLiteral("-10.5"); }, 20000));

    view->SetLoudnessColumnShown(false);
    EXPECT_TRUE(musicHeader->isSectionHidden(musicColumn));
    EXPECT_EQ(music->index(gold, musicColumn).data().toString(), QString());
}
