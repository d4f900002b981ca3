// The player and the analysis cache: a second load of a file draws its waveform, BPM and loudness
// from the cache - the file is read once, for the stream - and a file changed on disk is measured
// again.
#include "TestSupport.h"
#include "analysis/uAnalysisCache.h"
#include "audio/AudioTesting.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "players/uDeckPlayer.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using namespace vopa;
using namespace std::chrono_literals;

namespace {

bool StartPulseEngine()
{
    static QTemporaryDir settingsDir;
    static bool started = false;
    if (started && AudioEngine().Available())
        return true;
    TSettings settings(settingsDir.filePath(QStringLiteral("settings.ini")));
    settings.Audio.Api = QStringLiteral("WASAPI");
    InstallAudioEngine(nullptr);
    auto engine = std::make_unique<TAudioEngine>();
    started = engine->Start(settings);
    InstallAudioEngine(std::move(engine));
    return started;
}

// Every read of one file's bytes through the audio layer, as (offset, size).
class TReadLog
{
public:
    explicit TReadLog(const QString& file) : FState(std::make_shared<TState>())
    {
        FState->Path = QFileInfo(file).absoluteFilePath().toStdString();
        audio::testing::setFileReadHook(
            [state = FState](const std::string& path, std::int64_t offset, int size) {
                if (path != state->Path)
                    return;
                const std::lock_guard lock(state->Mutex);
                state->Reads.emplace_back(offset, size);
            });
    }
    ~TReadLog() { audio::testing::setFileReadHook({}); }
    TReadLog(const TReadLog&) = delete;
    TReadLog& operator=(const TReadLog&) = delete;

    std::vector<std::pair<std::int64_t, int>> Take()
    {
        const std::lock_guard lock(FState->Mutex);
        return std::exchange(FState->Reads, {});
    }

private:
    struct TState
    {
        std::string Path;
        std::mutex Mutex;
        std::vector<std::pair<std::int64_t, int>> Reads;
    };
    std::shared_ptr<TState> FState;
};

// How many times the reads went through the whole file: a pass is counted each time the reads
// reach the last byte.
int WholeFilePasses(const std::vector<std::pair<std::int64_t, int>>& reads, std::int64_t fileSize)
{
    int passes = 0;
    for (const auto& [offset, size] : reads) {
        if (size > 0 && offset + size >= fileSize)
            ++passes;
    }
    return passes;
}

TMediaItem Music(const QString& file)
{
    TMediaItem item;
    item.Kind = mkMusic;
    item.Title = QStringLiteral("Tone");
    item.FileName = file;
    item.Bpm = 0; // the estimate is wanted, and comes from the analysis
    return item;
}

} // namespace

TEST(DeckAnalysisCache, ASecondLoadReadsTheFileOnlyForTheStream)
{
    VOPA_REQUIRE_PULSE();
    ASSERT_TRUE(StartPulseEngine());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("clicks.wav"));
    ASSERT_TRUE(test::makeAudio(
        file,
        QStringLiteral("aevalsrc=if(lt(mod(t\\,0.5)\\,0.005)\\,0.8*sin(2*PI*1000*t)\\,0):s=44100:d=40")));
    const std::int64_t size = QFileInfo(file).size();
    TReadLog log(file);

    TDeckPlayer first;
    ASSERT_TRUE(first.LoadItem(Music(file)));
    const auto firstReads = log.Take();
    // A miss: one pass through the whole file measured everything.
    EXPECT_EQ(WholeFilePasses(firstReads, size), 1);
    ASSERT_FALSE(first.LoudnessText().isEmpty());
    EXPECT_NEAR(first.Item().Bpm, 120.0, 1.5);

    TDeckPlayer second;
    ASSERT_TRUE(second.LoadItem(Music(file)));
    const auto secondReads = log.Take();
    // A hit: only the head of the file is read (the stream's header, the tags for the cover);
    // the playing stream reads the rest when it plays.
    EXPECT_EQ(WholeFilePasses(secondReads, size), 0);
    for (const auto& [offset, bytes] : secondReads)
        EXPECT_LT(offset, 256 * 1024) << bytes;
    EXPECT_EQ(second.Waveform(), first.Waveform());
    EXPECT_DOUBLE_EQ(second.Item().Bpm, first.Item().Bpm);
    EXPECT_TRUE(second.BpmEstimated());
    EXPECT_EQ(second.LoudnessText(), first.LoudnessText());
    EXPECT_DOUBLE_EQ(second.TruePeakDbtp(), first.TruePeakDbtp());

    // Rewritten on disk (quieter by 20 dB): measured again on the next load.
    ASSERT_TRUE(test::makeAudio(
        file,
        QStringLiteral("aevalsrc=if(lt(mod(t\\,0.5)\\,0.005)\\,0.08*sin(2*PI*1000*t)\\,0):s=44100:d=40")));
    QFile touched(file);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        touched.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    touched.close();
    log.Take();
    TDeckPlayer third;
    ASSERT_TRUE(third.LoadItem(Music(file)));
    EXPECT_EQ(WholeFilePasses(log.Take(), size), 1);
    EXPECT_NEAR(first.IntegratedLufs() - third.IntegratedLufs(), 20.0, 0.2);
}

TEST(DeckAnalysisCache, TheLoadOnAWorkerShowsTheLoudnessWhenTheAnalysisArrives)
{
    VOPA_REQUIRE_PULSE();
    ASSERT_TRUE(StartPulseEngine());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tone.wav"));
    // A 997 Hz sine at -20 dBFS on both channels measures -20.0 LUFS.
    ASSERT_TRUE(test::makeTone(file, 997, 6, 0.1, 48000, 2));
    for (int round = 0; round < 2; ++round) { // a miss, then a hit
        SCOPED_TRACE(round);
        TDeckPlayer deck;
        bool analysed = false;
        deck.OnAnalysed = [&](TDeckPlayer&) { analysed = true; };
        deck.StartLoad(Music(file));
        EXPECT_TRUE(deck.LoudnessText().isEmpty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return analysed; }, 20000));
        EXPECT_EQ(deck.LoudnessText(), QStringLiteral("-20.0 LUFS"));
        EXPECT_TRUE(deck.TakeChanges() & dcLabels);
        deck.Clear();
        EXPECT_TRUE(deck.LoudnessText().isEmpty());
    }
}
