// An output whose mix pass hangs (a callback held up far longer than any period): freeing a
// stream that the pass is mixing gives up waiting after two seconds, and the stream's playback
// state is kept rather than freed under the pass, which reads it when it wakes up (the sanitizer
// build would report the read of freed memory). On the no-sound device (no server needed).
#include "TestSupport.h"
#include "audio/AudioTesting.h"
#include "audio/bass.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

using namespace vopa::audio;
using namespace std::chrono_literals;

TEST(AudioHungPass, AStreamFreedWhileAPassHangsIsNotFreedUnderIt)
{
    if (!BASS_Init(0, 48000, 0)) {
        ASSERT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    }
    ASSERT_TRUE(BASS_SetDevice(0));
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(vopa::test::makeTone(f, 440, 10.0, 0.5, 48000, 2));
    const HSTREAM h = BASS_StreamCreateFile(f, BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    std::this_thread::sleep_for(200ms);

    struct Undelay
    {
        ~Undelay() { vopa::audio::testing::setMixPassDelayUs(0); }
    } undelay;
    vopa::audio::testing::setMixPassDelayUs(2'600'000);
    std::this_thread::sleep_for(100ms); // the output's next pass is held up in this stream
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(BASS_StreamFree(h));
    EXPECT_GE(t.elapsed(), 1500) << "it waited for the pass";
    vopa::audio::testing::setMixPassDelayUs(0);
    // The pass wakes up and finishes with the stream's state, which is still there.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(BASS_ChannelIsActive(h));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);

    // The output goes on with new streams.
    const HSTREAM next = BASS_StreamCreateFile(f, BASS_SAMPLE_FLOAT);
    ASSERT_NE(next, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(next, false));
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(BASS_ChannelBytes2Seconds(next, BASS_ChannelGetPosition(next, BASS_POS_BYTE)), 0.1);
    BASS_StreamFree(next);
}
