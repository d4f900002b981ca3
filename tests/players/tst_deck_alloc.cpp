// The deck's periodic tick with display updates does not touch the heap: every allocation made
// on the main thread (malloc, calloc, realloc and so operator new and Qt's containers) is counted
// while the player ticks through times, intro countdown, intro and outro bar, meters, waveform
// progress and the last-ten-seconds warning.
#include "AllocationCounter.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "players/uDeck.h"
#include "players/uDeckPlayer.h"

#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace vopa;
using namespace std::chrono_literals;
using vopa::test::CountAllocations;

TEST(DeckAllocations, TheCounterSeesAllocations)
{
    if (!test::TAllocationCount::Works())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    const long n = CountAllocations([] {
        QString text = QStringLiteral("x").repeated(100);
        auto* p = new int(5);
        delete p;
        (void)text;
    });
    EXPECT_GE(n, 1);
}

TEST(DeckAllocations, UpdatePlaybackWithDisplayAllocatesNothing)
{
    if (!test::TAllocationCount::Works())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    VOPA_REQUIRE_PULSE();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tone.wav"));
    // A tone that swells and fades twice a second: the meters keep moving.
    ASSERT_TRUE(test::makeAudio(
        file, QStringLiteral("aevalsrc=0.5*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*2*t)):s=44100:d=30")));
    TSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    auto engine = std::make_unique<TAudioEngine>();
    ASSERT_TRUE(engine->Start(settings));
    InstallAudioEngine(std::move(engine));

    TDeckPlayer deck;
    TMediaItem item;
    item.Title = QStringLiteral("Tone");
    item.FileName = file;
    item.IntroMs = 9000;
    item.OutroMs = 22000;
    item.Bpm = 120;
    ASSERT_TRUE(deck.LoadItem(item));
    deck.SetWaveformWidth(480);
    deck.SeekTo(5000);
    ASSERT_TRUE(deck.Play());

    unsigned seen = 0;
    auto tick = [&] {
        deck.UpdatePlayback(true);
        seen |= deck.TakeChanges();
    };
    for (int i = 0; i < 10; ++i) { // warm up: the audio layer's first level reads
        tick();
        std::this_thread::sleep_for(40ms);
    }
    seen = 0;
    // Through the intro countdown and its bar (5 s .. 8 s).
    long allocations = 0;
    for (int i = 0; i < 75; ++i) {
        allocations += CountAllocations(tick);
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(seen & dcTimes);
    EXPECT_TRUE(seen & dcCaption);
    EXPECT_TRUE(seen & dcIntroBar);
    EXPECT_TRUE(seen & dcMeters);
    EXPECT_TRUE(seen & dcWaveform);
    EXPECT_TRUE(seen & dcProgress);

    // Into the outro and the last ten seconds.
    deck.SeekTo(19500);
    tick();
    seen = 0;
    allocations = 0;
    for (int i = 0; i < 75; ++i) {
        allocations += CountAllocations(tick);
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(deck.Warning());
    EXPECT_TRUE(seen & dcWarning);
    EXPECT_TRUE(seen & dcIntroBar);
    EXPECT_EQ(deck.State(), dsPlaying);
    deck.Stop();

    // The frame on top: what it adds per tick comes from Qt's repaint requests (QWidget::update)
    // for the values that changed. Measured for the record, not held to zero.
    TfraDeck frame;
    frame.resize(560, 330);
    frame.show();
    ASSERT_TRUE(frame.LoadItem(item));
    frame.Player().SeekTo(17000);
    ASSERT_TRUE(frame.Play());
    bool flash = false;
    auto frameTick = [&] {
        frame.UpdatePlayback(true);
        frame.UpdateRemainingFlash(flash = !flash);
    };
    for (int i = 0; i < 10; ++i) {
        frameTick();
        QApplication::processEvents();
        std::this_thread::sleep_for(40ms);
    }
    allocations = 0;
    for (int i = 0; i < 75; ++i) {
        allocations += CountAllocations(frameTick);
        QApplication::processEvents();
        std::this_thread::sleep_for(40ms);
    }
    std::printf("frame: %ld allocations in 75 ticks (Qt repaint requests)\n", allocations);
    RecordProperty("frame_allocations_per_75_ticks", int(allocations));
    frame.Stop();
    InstallAudioEngine(nullptr);
}
