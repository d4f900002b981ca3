// A presenter keeps picking files on a share that stopped answering: player 1 plays on while 40
// loads into player 2 hang in open() (named pipes with no writer stand in for the dead files)
// and replace one another; the status bar names a file that does not answer; a local track then
// loads into player 2 in its usual time and the test sink hears it; the playback timer never
// stands still long.

#include "AudioCapture.h"
#include "MainTestSupport.h"
#include "MediaJobSupport.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uJobs.h"
#include "core/uSettings.h"
#include "mainwindow/uMain.h"
#include "players/uDeck.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vopa;
using namespace vopa::test;

namespace {

// Generous on a busy two-core machine; a presenter's tick is 40 ms.
constexpr std::int64_t kLongestGapMs = 250 * kSanitizerSlowdown;
constexpr int kDeadLoads = 40;

TMediaItem Song(const QString& file, const QString& title)
{
    TMediaItem item;
    item.Kind = mkMusic;
    item.Title = title;
    item.FileName = file;
    return item;
}

// Wakes every reader stuck in open() of the pipes and removes them: no thread stays stuck past
// the test.
void UnblockAndRemove(const QStringList& APipes)
{
    for (int round = 0; round < 3; ++round) {
        for (const QString& path : APipes) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        QThread::msleep(20);
    }
    for (const QString& path : APipes)
        QFile::remove(path);
}

class HungLoadsEndToEnd : public MainWindowTest
{
protected:
    HungLoadsEndToEnd() : MainWindowTest(true) {}
    void TearDown() override
    {
        UnblockAndRemove(Pipes);
        SetJobLimit(TJobKind::FileOpen, SavedLimit);
        MainWindowTest::TearDown();
    }
    QStringList Pipes;
    std::chrono::milliseconds SavedLimit = JobLimit(TJobKind::FileOpen);
};

} // namespace

TEST_F(HungLoadsEndToEnd, Player1PlaysOnWhile40DeadLoadsReplaceEachOtherThenALocalTrackIsHeard)
{
    VOPA_REQUIRE_PULSE();
    const QString onAir = Dir.filePath(QStringLiteral("on-air.wav"));
    const QString local = Dir.filePath(QStringLiteral("local.wav"));
    ASSERT_TRUE(makeTone(onAir, 440, 60, 0.4));
    ASSERT_TRUE(makeTone(local, 330, 30, 0.4));
    for (int i = 0; i < kDeadLoads; ++i) {
        const QString path = Dir.filePath(QStringLiteral("dead%1.mp3").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        Pipes << path;
    }
    // Reported after two seconds instead of eight, so the test stays short.
    SetJobLimit(TJobKind::FileOpen, std::chrono::milliseconds(2000));
    Settings().Audio.Api = QStringLiteral("WASAPI");
    Settings().Database.Use = false;
    Settings().Layout.DeckCount = 3;
    TfrmMain& w = ShowRealWindow();
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
    TfraDeck* one = w.Deck(0);
    TfraDeck* two = w.Deck(1);

    // How long a local load into player 2 takes when nothing hangs.
    QElapsedTimer clock;
    clock.start();
    two->LoadItem(Song(local, QStringLiteral("Local before")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return two->State() == dsReady; }, 20000))
        << two->lblInfo->text().toStdString();
    const qint64 usualMs = clock.elapsed();

    one->LoadItem(Song(onAir, QStringLiteral("On air")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return one->State() == dsReady; }, 20000))
        << one->lblInfo->text().toStdString();
    QTest::keyClick(&w, Qt::Key_F1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return one->State() == dsPlaying; }, 2000));

    TTickGaps gaps(*App);
    ASSERT_TRUE(gaps.Connected());
    gaps.Start();
    const int abandonedBefore = JobsAbandoned();
    for (const QString& pipe : Pipes) {
        two->LoadItem(Song(pipe, QFileInfo(pipe).fileName()));
        QTest::qWait(40);
    }
    EXPECT_EQ(two->lblTitle->text(), QFileInfo(Pipes.last()).fileName());
    // The load the player still waits for is named on the status bar.
    const QString named = JobNotAnsweringText(QStringLiteral("Speler 2: ") + Pipes.last());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.StatusMessage() == named; }, 10000))
        << "status bar: " << w.StatusMessage().toStdString();
    EXPECT_EQ(one->State(), dsPlaying);

    // A local track now loads in player 2 as promptly as before the dead share.
    clock.restart();
    two->LoadItem(Song(local, QStringLiteral("Local after")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return two->State() == dsReady; }, 20000))
        << "the local load waited behind the dead ones: " << two->lblInfo->text().toStdString();
    const qint64 afterMs = clock.elapsed();
    EXPECT_LT(afterMs, std::max<qint64>(5 * usualMs, 3000)) << "usual " << usualMs << " ms";
    const std::int64_t longest = gaps.LongestMs();
    EXPECT_LT(gaps.StoodStillMs(), kLongestGapMs) << "the window stood still that long";
    EXPECT_GT(JobsAbandoned(), abandonedBefore) << "no stuck load was abandoned";

    QTest::keyClick(&w, Qt::Key_F5); // play player 2
    ASSERT_TRUE(QTest::qWaitFor([&] { return two->State() == dsPlaying; }, 5000));
    QTest::keyClick(&w, Qt::Key_F3); // stop player 1
    PulseCapture capture;
    ASSERT_TRUE(capture.start());
    QTest::qWait(1200);
    const Signal heard = capture.stop();
    EXPECT_GT(peakOf(heard.samples), 0.05) << "the test sink heard nothing of player 2";
    EXPECT_NEAR(toneFrequency(heard.channel(0), heard.rate), 330.0, 5.0);
    QTest::keyClick(&w, Qt::Key_F7); // stop player 2
    std::printf("[ HungLoads ] longest gap between ticks %lld ms over %d ticks; local load %lld ms "
                "(usual %lld ms); %d loads abandoned\n",
                static_cast<long long>(longest), gaps.Ticks(), static_cast<long long>(afterMs),
                static_cast<long long>(usualMs), JobsAbandoned() - abandonedBefore);
}
