#include "TestSupport.h"
#include "core/uSystemSounds.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace vopa;

namespace {

// The event entry as the server has it: "absent", "muted" or "unmuted".
std::string EntryState()
{
    const auto e = ReadEventSoundsEntry();
    if (!e)
        return "no server";
    if (!e->Exists)
        return "absent";
    return e->Muted ? "muted" : "unmuted";
}

// "Mute: yes" / "Mute: no" of the sink input whose media role is "event", or empty.
QString EventStreamMute()
{
    QByteArray out;
    test::runProgram("pactl", {"list", "sink-inputs"}, &out, 5000);
    for (const QString& block : QString::fromUtf8(out).split("Sink Input #")) {
        if (!block.contains("media.role = \"event\""))
            continue;
        for (const QString& line : block.split('\n')) {
            if (line.trimmed().startsWith("Mute:"))
                return line.trimmed();
        }
    }
    return QString();
}

class SystemSounds : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VOPA_REQUIRE_PULSE();
        RestoreSystemSounds();
        ASSERT_TRUE(ReadEventSoundsEntry().has_value()) << "module-stream-restore is not loaded";
        WriteEventSoundsEntry(false, true); // start without an entry
    }
    void TearDown() override
    {
        RestoreSystemSounds();
        WriteEventSoundsEntry(false, true);
    }
};

} // namespace

TEST_F(SystemSounds, MutedWhileRunningAndRemovedAfterWhenThereWasNoEntry)
{
    ASSERT_EQ(EntryState(), "absent");
    MuteSystemSounds();
    EXPECT_TRUE(SystemSoundsHeld());
    EXPECT_EQ(EntryState(), "muted");
    MuteSystemSounds(); // again: nothing changes
    EXPECT_EQ(EntryState(), "muted");
    RestoreSystemSounds();
    EXPECT_FALSE(SystemSoundsHeld());
    EXPECT_EQ(EntryState(), "absent");
    RestoreSystemSounds(); // again: nothing happens
    EXPECT_EQ(EntryState(), "absent");
}

TEST_F(SystemSounds, AnUnmutedEntryIsMutedAndUnmutedAgain)
{
    ASSERT_TRUE(WriteEventSoundsEntry(false));
    ASSERT_EQ(EntryState(), "unmuted");
    MuteSystemSounds();
    EXPECT_EQ(EntryState(), "muted");
    RestoreSystemSounds();
    EXPECT_EQ(EntryState(), "unmuted");
}

TEST_F(SystemSounds, ARoleTheUserMutedStaysMuted)
{
    ASSERT_TRUE(WriteEventSoundsEntry(true));
    MuteSystemSounds();
    EXPECT_FALSE(SystemSoundsHeld());
    RestoreSystemSounds();
    EXPECT_EQ(EntryState(), "muted");
}

TEST_F(SystemSounds, APlayingEventSoundIsSilencedAndComesBack)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath("ding.wav");
    ASSERT_TRUE(test::makeTone(wav, 880, 20, 0.2));
    QProcess player;
    player.start("paplay", {"--property=media.role=event", "-d", test::kTestSink, wav});
    ASSERT_TRUE(player.waitForStarted(5000));
    QString mute;
    for (int i = 0; i < 250 && mute.isEmpty(); ++i) {
        QThread::msleep(20);
        mute = EventStreamMute();
    }
    EXPECT_EQ(mute, "Mute: no");
    MuteSystemSounds();
    EXPECT_EQ(EventStreamMute(), "Mute: yes");
    RestoreSystemSounds();
    EXPECT_EQ(EventStreamMute(), "Mute: no");
    player.kill();
    player.waitForFinished(5000);
}

TEST(SystemSoundsWithoutServer, NothingHappens)
{
    const QByteArray old = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/vopa-no-server");
    MuteSystemSounds();
    EXPECT_FALSE(SystemSoundsHeld());
    RestoreSystemSounds();
    EXPECT_FALSE(ReadEventSoundsEntry().has_value());
    if (old.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", old);
}
