// The background analysis lane: files it is given end up in the analysis cache (those the cache
// knows cost a look-up and are not reported), it keeps out of the way while a job the presenter
// waits for runs, it reads the extra list on its own thread, and it lets the program close
// without waiting for a file it is measuring.
#include "TestSupport.h"
#include "analysis/uBackgroundAnalysis.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

using namespace vopa;

namespace {

struct Fixture
{
    QTemporaryDir dir;
    QString cache;
    QString a, b, c, longFile;
    bool ok = false;

    Fixture()
    {
        cache = dir.filePath(QStringLiteral("cache"));
        a = dir.filePath(QStringLiteral("a.wav"));
        b = dir.filePath(QStringLiteral("b.flac"));
        c = dir.filePath(QStringLiteral("c.wav"));
        longFile = dir.filePath(QStringLiteral("long.wav"));
        ok = test::makeTone(a, 440, 2, 0.3) && test::makeTone(b, 660, 2, 0.2) &&
             test::makeTone(c, 550, 2, 0.1) && test::makeTone(longFile, 440, 240, 0.3, 8000, 1);
    }

    bool Cached(const QString& file) const
    {
        const auto key = TAnalysisKey::Of(file);
        return key && TAnalysisCache(cache).Lookup(*key).has_value();
    }
};

Fixture& Files()
{
    static Fixture f;
    return f;
}

} // namespace

TEST(BackgroundAnalysis, MeasuresTheFilesItIsGivenAndOnlyReportsNewMeasures)
{
    Fixture& f = Files();
    ASSERT_TRUE(f.ok);
    TBackgroundAnalysis lane(f.cache);
    QStringList reported;
    lane.OnAnalysed = [&](const QString& file) { reported << file; };
    std::atomic<bool> moreOnLaneThread{false};
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    TBackgroundRequest request;
    request.Files = {f.a, f.dir.filePath(QStringLiteral("missing.wav")), f.b};
    request.MoreFiles = [&, mainThread] {
        moreOnLaneThread = QThread::currentThreadId() != mainThread;
        return QStringList{f.c};
    };
    lane.Request(std::move(request));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported.size() == 3 && lane.Idle(); }, 60000))
        << reported.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(reported, (QStringList{f.a, f.b, f.c})) << "in the order asked, the missing file passed by";
    EXPECT_TRUE(moreOnLaneThread) << "the extra list is read off the main thread";
    EXPECT_TRUE(f.Cached(f.a));
    EXPECT_TRUE(f.Cached(f.b));
    EXPECT_TRUE(f.Cached(f.c));

    // Asked again: all known, nothing measured, nothing reported.
    TBackgroundRequest again;
    again.Files = {f.c, f.a, f.b};
    lane.Request(std::move(again));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lane.Idle(); }, 30000));
    QTest::qWait(100);
    EXPECT_EQ(lane.Measured(), 3);
}

TEST(BackgroundAnalysis, WaitsWhileThePresenterWaitsForALoad)
{
    Fixture& f = Files();
    ASSERT_TRUE(f.ok);
    QTemporaryDir cache;
    TBackgroundAnalysis lane(cache.path());
    int reported = 0;
    lane.OnAnalysed = [&](const QString&) { ++reported; };
    {
        const TForegroundAnalysis load;
        TBackgroundRequest request;
        request.Files = {f.a};
        lane.Request(std::move(request));
        // A 2 s file is measured in a few tens of milliseconds when nothing holds the lane back.
        QTest::qWait(1500);
        EXPECT_EQ(reported, 0);
        const auto key = TAnalysisKey::Of(f.a);
        ASSERT_TRUE(key);
        EXPECT_FALSE(TAnalysisCache(cache.path()).Lookup(*key).has_value());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return reported == 1; }, 30000));
}

TEST(BackgroundAnalysis, ANewerRequestGoesFirstAndClosingDoesNotWaitForAFile)
{
    Fixture& f = Files();
    ASSERT_TRUE(f.ok);
    QTemporaryDir cache;
    QStringList reported;
    QElapsedTimer closing;
    {
        TBackgroundAnalysis lane(cache.path());
        lane.OnAnalysed = [&](const QString& file) { reported << file; };
        {
            // Held back, so the first request is still before its files when the second comes.
            const TForegroundAnalysis load;
            TBackgroundRequest first;
            first.Files = {f.longFile, f.a};
            lane.Request(std::move(first));
            QTest::qWait(100);
            TBackgroundRequest second;
            second.Files = {f.b};
            lane.Request(std::move(second));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return reported.contains(f.b); }, 60000));
        EXPECT_FALSE(reported.contains(f.a)) << "the replaced request is not worked on";

        // Held back in the middle of a long file, then closed.
        const TForegroundAnalysis load;
        TBackgroundRequest third;
        third.Files = {f.longFile};
        lane.Request(std::move(third));
        QTest::qWait(200);
        closing.start();
    }
    // Well under the time the long file would take; the lane's own cap is half a second.
    EXPECT_LT(closing.elapsed(), 5000);
}
