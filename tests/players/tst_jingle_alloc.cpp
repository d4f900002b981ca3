// The playback tick of the jingle player (Update plus GetState of all fifteen slots) allocates
// no memory: every heap allocation of this program is counted while the tick runs on the main
// thread (the audio layer's own threads are not counted).
#include "AllocationCounter.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "players/uJinglePlayer.h"

#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <gtest/gtest.h>

using namespace vopa;

namespace {

using Counting = test::TAllocationCount;

struct ModeCase
{
    // Becomes the suffix of the test's name in INSTANTIATE_TEST_SUITE_P, so it may hold only
    // letters, digits and underscores and must be unique.
    const char* name;
    bool asio;
};

class JingleTickAllocations : public ::testing::TestWithParam<ModeCase>
{
};

} // namespace

// Control for the test below: a count of zero proves something only if the counter does notice
// allocations on its own thread.
TEST(AllocationCounter, SeesAllocationsOfTheCountingThread)
{
    if (!test::TAllocationCount::Works())
        GTEST_SKIP() << "the sanitizer owns the allocator in this build";
    long seen = 0;
    {
        Counting counting;
        // QString has no inline buffer, and 200 characters exceed the one in std::string, so these
        // two lines make at least two heap allocations.
        QString text = QStringLiteral("x").repeated(100);
        std::string s(200, 'y');
        seen = counting.Count();
    }
    EXPECT_GE(seen, 2);
}

TEST_P(JingleTickAllocations, UpdateAndGetStateOfFifteenPlayingSlotsAllocateNothing)
{
    if (!test::TAllocationCount::Works())
        GTEST_SKIP() << "the sanitizer owns the allocator in this build";
    QTemporaryDir dir;
    TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    if (GetParam().asio) {
        VOPA_REQUIRE_JACK();
        settings.Audio.Api = QStringLiteral("ASIO");
    } else {
        VOPA_REQUIRE_PULSE();
        settings.Audio.Out[3] = QLatin1String(test::kTestSinkDescription);
        settings.Audio.OutId[3] = QLatin1String(test::kTestSink);
    }
    TAudioEngine engine;
    ASSERT_TRUE(engine.Start(settings)) << engine.LastError().toStdString();
    const QString file = dir.filePath(QStringLiteral("soft.wav"));
    // Three seconds leave ample room for the first loop, whose 60 waits take at least 600 ms. At
    // amplitude 0.02 fifteen slots add up to 0.3 at most, below full scale.
    ASSERT_TRUE(test::makeTone(file, 700, 3.0, 0.02));
    {
        // The block destroys the player before engine.Shutdown() below, while the engine it points
        // to still runs.
        TJinglePlayer player(&engine);
        TMediaItem item;
        item.FileName = file;
        QString error;
        for (int i = 0; i < TJinglePlayer::kSlotCount; ++i)
            ASSERT_TRUE(player.Start(i, item, error)) << error.toStdString();
        long allocations = 0;
        long levelSeen = 0;
        for (int tick = 0; tick < 60; ++tick) {
            QThread::msleep(10);
            // Opened after the sleep and closed with each tick, so that only Update and the
            // GetState calls are counted.
            Counting counting;
            player.Update();
            for (int i = 0; i < TJinglePlayer::kSlotCount; ++i) {
                std::int64_t remaining = 0;
                float progress = 0, level = 0;
                player.GetState(i, remaining, progress, level);
                // Guards against an empty pass: idle slots could also get through without
                // allocating, so some slot must have shown a level.
                levelSeen += level > 0 ? 1 : 0;
            }
            allocations += counting.Count();
        }
        EXPECT_EQ(allocations, 0);
        EXPECT_GT(levelSeen, 0) << "the slots really played";

        // A looping slot going round: the rewind is the layer's seek (it decodes ahead from the
        // new place at once). Reported, not held to zero: it happens once per round, not per tick.
        item.CueInMs = 100;
        // A round lasts 200 - 100 = 100 ms, so 600 ms of ticks hold about six; the check below
        // asks for three.
        item.CueOutMs = 200;
        player.SetLoop(3, true);
        ASSERT_TRUE(player.Start(3, item, error));
        long rewindAllocations = 0;
        int rewinds = 0;
        float lastProgress = 0;
        for (int tick = 0; tick < 60; ++tick) {
            QThread::msleep(10);
            long count = 0;
            {
                Counting counting;
                player.Update();
                count = counting.Count();
            }
            std::int64_t remaining = 0;
            float progress = 0, level = 0;
            player.GetState(3, remaining, progress, level);
            // Progress rises by about 0.1 per tick here, so a fall of more than 0.3 marks a
            // rewind: 0.95 followed by 0.05 counts, since 0.35 < 0.95.
            if (progress + 0.3f < lastProgress) {
                ++rewinds;
                rewindAllocations += count;
            } else {
                EXPECT_EQ(count, 0) << "tick " << tick;
            }
            lastProgress = progress;
        }
        EXPECT_GE(rewinds, 3);
        // EXPECT_GE does not end the test when it fails, so rewinds can be zero here and the
        // division needs its guard.
        RecordProperty("allocations_per_loop_rewind", int(rewinds ? rewindAllocations / rewinds : 0));
        std::printf("allocations per loop rewind (in the layer's seek): %ld\n",
                    rewinds ? rewindAllocations / rewinds : 0L);
        EXPECT_EQ(player.AnyPlaying(), true);
    }
    engine.Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Outputs, JingleTickAllocations,
                         ::testing::Values(ModeCase{"PulseAudio", false}, ModeCase{"Jack", true}),
                         [](const auto& info) { return std::string(info.param.name); });
