// The analysis cache: results found again by path, size, modification time and analysis version;
// a file changed on disk is measured again; a damaged cache file or one of another layout is
// replaced by a working one without an error; a cache held locked by another connection answers
// as a miss at once.
#include "TestSupport.h"
#include "analysis/uAnalysisCache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <sqlite3.h>

using namespace vopa;
using namespace vopa::test;

namespace {

class AnalysisCache : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString folder() const { return dir.filePath(QStringLiteral("cache")); }
    QString path(const QString& name) const { return dir.filePath(name); }

    static TAnalysisRequest Request(const QString& file)
    {
        TAnalysisRequest r;
        r.FileName = file;
        r.WantBpm = false;
        return r;
    }

    // Runs SQL on the cache file through a connection of its own.
    bool Sql(const char* sql) const
    {
        sqlite3* db = nullptr;
        const QByteArray file = TAnalysisCache(folder()).FilePath().toUtf8();
        if (sqlite3_open(file.constData(), &db) != SQLITE_OK) {
            sqlite3_close(db);
            return false;
        }
        const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }
};

} // namespace

TEST_F(AnalysisCache, ASecondLookFindsTheResultOnlyForTheSameVersionOfTheFile)
{
    const QString file = path(QStringLiteral("tone.wav"));
    ASSERT_TRUE(makeTone(file, 440, 3, 0.25, 44100, 2));
    const TAnalysisCache cache(folder());

    bool hit = true;
    const TFileAnalysis first = CachedAnalysis(cache, Request(file), {}, &hit);
    ASSERT_TRUE(first.Ok);
    EXPECT_FALSE(hit);
    EXPECT_TRUE(QFile::exists(cache.FilePath()));

    const TFileAnalysis second = CachedAnalysis(cache, Request(file), {}, &hit);
    EXPECT_TRUE(hit);
    ASSERT_TRUE(second.Ok);
    EXPECT_EQ(second.Frames, first.Frames);
    EXPECT_EQ(second.Rate, first.Rate);
    EXPECT_EQ(second.Channels, first.Channels);
    EXPECT_EQ(second.BlockFrames, first.BlockFrames);
    EXPECT_EQ(second.Peaks, first.Peaks);
    EXPECT_DOUBLE_EQ(second.IntegratedLufs, first.IntegratedLufs);
    EXPECT_DOUBLE_EQ(second.RangeLu, first.RangeLu);
    EXPECT_DOUBLE_EQ(second.TruePeakDbtp, first.TruePeakDbtp);
    EXPECT_FALSE(second.BpmMeasured);

    // A request that wants the BPM is not served by a result measured without it; the new
    // result (with the BPM) replaces it.
    TAnalysisRequest withBpm = Request(file);
    withBpm.WantBpm = true;
    TFileAnalysis measured = CachedAnalysis(cache, withBpm, {}, &hit);
    EXPECT_FALSE(hit);
    EXPECT_TRUE(measured.BpmMeasured);
    measured = CachedAnalysis(cache, withBpm, {}, &hit);
    EXPECT_TRUE(hit);
    EXPECT_TRUE(measured.BpmMeasured);

    // Another size, another time or a row of another analysis version: a miss.
    const std::optional<TAnalysisKey> key = TAnalysisKey::Of(file);
    ASSERT_TRUE(key);
    EXPECT_TRUE(cache.Lookup(*key));
    TAnalysisKey other = *key;
    other.Size += 1;
    EXPECT_FALSE(cache.Lookup(other));
    other = *key;
    other.ModifiedMs += 1000;
    EXPECT_FALSE(cache.Lookup(other));
    ASSERT_TRUE(Sql("UPDATE analysis SET version = version + 1"));
    EXPECT_FALSE(cache.Lookup(*key));
    CachedAnalysis(cache, Request(file), {}, &hit);
    EXPECT_FALSE(hit);
    EXPECT_TRUE(cache.Lookup(*key));
}

TEST_F(AnalysisCache, AFileChangedOnDiskIsMeasuredAgain)
{
    const QString file = path(QStringLiteral("item.wav"));
    ASSERT_TRUE(makeTone(file, 440, 3, 0.5, 44100, 2));
    const TAnalysisCache cache(folder());
    bool hit = true;
    const TFileAnalysis loud = CachedAnalysis(cache, Request(file), {}, &hit);
    ASSERT_TRUE(loud.Ok);
    EXPECT_FALSE(hit);

    // Same size, new content (a re-encode in place), a later modification time.
    ASSERT_TRUE(makeTone(file, 440, 3, 0.05, 44100, 2));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    f.close();
    const TFileAnalysis quiet = CachedAnalysis(cache, Request(file), {}, &hit);
    EXPECT_FALSE(hit);
    ASSERT_TRUE(quiet.Ok);
    EXPECT_NEAR(loud.IntegratedLufs - quiet.IntegratedLufs, 20.0, 0.2);
    // And that new measure is what the cache holds now.
    const TFileAnalysis again = CachedAnalysis(cache, Request(file), {}, &hit);
    EXPECT_TRUE(hit);
    EXPECT_DOUBLE_EQ(again.IntegratedLufs, quiet.IntegratedLufs);
}

TEST_F(AnalysisCache, ADamagedOrForeignCacheFileIsRebuiltQuietly)
{
    const QString file = path(QStringLiteral("tone.wav"));
    ASSERT_TRUE(makeTone(file, 440, 2, 0.25, 44100, 2));
    const TAnalysisCache cache(folder());
    bool hit = false;
    ASSERT_TRUE(CachedAnalysis(cache, Request(file), {}, &hit).Ok);

    const struct
    {
        const char* Name;
        std::function<bool()> Spoil;
    } cases[] = {
        {"garbage bytes",
         [&] {
             QFile::remove(cache.FilePath() + QStringLiteral("-wal"));
             QFile::remove(cache.FilePath() + QStringLiteral("-shm"));
             QFile f(cache.FilePath());
             return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    f.write(QByteArray(8192, '\x5a')) == 8192;
         }},
        {"a damaged page header",
         [&] {
             Sql("PRAGMA wal_checkpoint(TRUNCATE)");
             QFile f(cache.FilePath());
             if (!f.open(QIODevice::ReadWrite) || !f.seek(0))
                 return false;
             return f.write("not a database file") > 0;
         }},
        {"another layout", [&] { return Sql("PRAGMA user_version = 99"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(c.Spoil());
        const std::uint64_t rebuildsBefore = TAnalysisCache::Rebuilds();
        const TFileAnalysis a = CachedAnalysis(cache, Request(file), {}, &hit);
        ASSERT_TRUE(a.Ok); // measured again, nothing failed
        EXPECT_FALSE(hit);
        EXPECT_EQ(TAnalysisCache::Rebuilds(), rebuildsBefore + 1);
        // The rebuilt cache works.
        CachedAnalysis(cache, Request(file), {}, &hit);
        EXPECT_TRUE(hit);
    }
}

TEST_F(AnalysisCache, ALockedCacheAnswersAsAMissWithoutWaiting)
{
    const QString file = path(QStringLiteral("tone.wav"));
    ASSERT_TRUE(makeTone(file, 440, 2, 0.25, 44100, 2));
    const TAnalysisCache cache(folder());
    bool hit = false;
    ASSERT_TRUE(CachedAnalysis(cache, Request(file), {}, &hit).Ok);

    // Another program holds the file with an exclusive lock.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(cache.FilePath().toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::uint64_t rebuildsBefore = TAnalysisCache::Rebuilds();
    const TFileAnalysis a = CachedAnalysis(cache, Request(file), {}, &hit);
    EXPECT_TRUE(a.Ok);
    EXPECT_FALSE(hit);
    EXPECT_EQ(TAnalysisCache::Rebuilds(), rebuildsBefore); // left alone: it is in use
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    CachedAnalysis(cache, Request(file), {}, &hit);
    EXPECT_TRUE(hit);
}

TEST_F(AnalysisCache, AnUnreachableCacheIsPassedByAndNeverReplaced)
{
    const QString file = path(QStringLiteral("tone.wav"));
    ASSERT_TRUE(makeTone(file, 440, 1, 0.25, 44100, 2));
    // The cache folder's place is taken by a file; and a cache whose "file" is a folder.
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly) && blocker.write("x") == 1);
    blocker.close();
    const QString other = path(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other + QStringLiteral("/analysis.sqlite")));
    const std::uint64_t rebuildsBefore = TAnalysisCache::Rebuilds();
    for (const QString& where : {folder(), other}) {
        SCOPED_TRACE(where.toStdString());
        const TAnalysisCache cache(where);
        bool hit = true;
        EXPECT_TRUE(CachedAnalysis(cache, Request(file), {}, &hit).Ok);
        EXPECT_FALSE(hit);
        EXPECT_FALSE(CachedAnalysis(cache, Request(file), {}, &hit).Ok && hit);
    }
    EXPECT_EQ(TAnalysisCache::Rebuilds(), rebuildsBefore);
    EXPECT_TRUE(QFileInfo(other + QStringLiteral("/analysis.sqlite")).isDir());
}

TEST_F(AnalysisCache, TheFolderComesFromTheEnvironmentWhenSet)
{
    const QByteArray saved = qgetenv("VOPA_ANALYSIS_CACHE_DIR");
    qputenv("VOPA_ANALYSIS_CACHE_DIR", folder().toUtf8());
    EXPECT_EQ(TAnalysisCache::DefaultFolder(), folder());
    qunsetenv("VOPA_ANALYSIS_CACHE_DIR");
    EXPECT_TRUE(TAnalysisCache::DefaultFolder().endsWith(QStringLiteral("/vopa-live")));
    qputenv("VOPA_ANALYSIS_CACHE_DIR", saved);
}
