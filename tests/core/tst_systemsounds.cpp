#include "TestSupport.h"
#include "core/uSystemSounds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
        // The record of a mute lives in the program's folder of the user's configuration.
        ASSERT_TRUE(FConfig.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig.path()));
        RestoreSystemSounds();
        ASSERT_TRUE(ReadEventSoundsEntry().has_value()) << "module-stream-restore is not loaded";
        WriteEventSoundsEntry(false, true); // start without an entry
    }
    void TearDown() override
    {
        RestoreSystemSounds();
        WriteEventSoundsEntry(false, true);
        QFile::remove(EventSoundsRecordFile());
    }

    static void WriteRecord(const QByteArray& text)
    {
        QDir().mkpath(QFileInfo(EventSoundsRecordFile()).absolutePath());
        QFile f(EventSoundsRecordFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    static QByteArray Record()
    {
        QFile f(EventSoundsRecordFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("none");
    }

    QTemporaryDir FConfig;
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

TEST_F(SystemSounds, TheMuteIsRecordedWhileHeldAndTheRecordGoesWithTheUndo)
{
    struct Case { const char* name; bool entryBefore; const char* record; const char* after; };
    for (const Case c : {Case{"no entry", false, "created\n", "absent"}, Case{"unmuted entry", true, "muted\n", "unmuted"}}) {
        WriteEventSoundsEntry(false, !c.entryBefore);
        MuteSystemSounds();
        ASSERT_TRUE(SystemSoundsHeld()) << c.name;
        EXPECT_EQ(Record(), QByteArray(c.record)) << c.name;
        RestoreSystemSounds();
        EXPECT_EQ(EntryState(), c.after) << c.name;
        EXPECT_EQ(Record(), QByteArray("none")) << c.name;
    }
    // A role the user muted is not ours: nothing is recorded.
    WriteEventSoundsEntry(true);
    MuteSystemSounds();
    EXPECT_EQ(Record(), QByteArray("none"));
}

// A run that crashed (or was killed, or lost power) left the role muted and its record behind:
// the next start undoes that change instead of taking the mute for the user's.
TEST_F(SystemSounds, AStaleRecordIsUndoneAtTheNextStart)
{
    struct Case { const char* name; const char* record; const char* undone; };
    for (const Case c : {Case{"entry was created", "created\n", "absent"}, Case{"entry was muted", "muted\n", "unmuted"}}) {
        ASSERT_TRUE(WriteEventSoundsEntry(true)); // as the crashed run left it
        WriteRecord(c.record);
        MuteSystemSounds();
        EXPECT_TRUE(SystemSoundsHeld()) << c.name; // muted again, now by this run
        EXPECT_EQ(EntryState(), "muted") << c.name;
        RestoreSystemSounds();
        EXPECT_EQ(EntryState(), c.undone) << c.name;
        EXPECT_EQ(Record(), QByteArray("none")) << c.name;
    }
}

// The undo at exit cannot read the entry (the server's stream-restore is gone for a moment):
// the hold stays, so the last try at process end can still undo it.
TEST_F(SystemSounds, AFailedReadAtExitKeepsTheHoldForTheRetry)
{
    MuteSystemSounds();
    ASSERT_TRUE(SystemSoundsHeld());
    ASSERT_EQ(test::runProgram("pactl", {"unload-module", "module-stream-restore"}, nullptr, 5000), 0);
    RestoreSystemSounds();
    EXPECT_TRUE(SystemSoundsHeld());
    EXPECT_EQ(Record(), QByteArray("created\n"));
    QByteArray index;
    ASSERT_EQ(test::runProgram("pactl", {"load-module", "module-stream-restore"}, &index, 5000), 0);
    ASSERT_EQ(EntryState(), "muted");
    RestoreSystemSounds();
    EXPECT_FALSE(SystemSoundsHeld());
    EXPECT_EQ(EntryState(), "absent");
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

// The real program: muted from start-up until it ends (here on SIGTERM), then as before.
TEST_F(SystemSounds, TheProgramMutesWhileItRunsAndRestoresAtExit)
{
    if (qEnvironmentVariableIsEmpty("VOPA_BUILD_DIR"))
        GTEST_SKIP() << "run through ctest (VOPA_BUILD_DIR names the build)";
    const QString built = qEnvironmentVariable("VOPA_BUILD_DIR") + "/src/vopa-live";
    ASSERT_TRUE(QFileInfo(built).isExecutable()) << built.toStdString();
    QTemporaryDir dir;
    const QString program = dir.filePath("vopa-live");
    ASSERT_TRUE(QFile::copy(built, program));
    QFile settings(dir.filePath("settings.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("\xEF\xBB\xBF[Layout]\nTaal=nl\n");
    settings.close();
    QDir(dir.path()).mkdir("run");
    ASSERT_TRUE(WriteEventSoundsEntry(false));

    const QProcessEnvironment env = test::programEnvironment(dir.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray out;
    test::readUntil(p, out, "main window shown");
    ASSERT_TRUE(out.contains("main window shown")) << out.toStdString();
    EXPECT_EQ(EntryState(), "muted");
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(EntryState(), "unmuted");

    // Killed while muted: the role stays muted and the record stays; the next start undoes it,
    // mutes anew, and its orderly end leaves the role as the user had it.
    const QString record = dir.filePath("config/vopa-live/event-sounds-muted");
    auto startAndWait = [&](QProcess& proc) {
        proc.setProcessEnvironment(env);
        proc.start(program, {});
        if (!proc.waitForStarted(10000))
            return false;
        QByteArray text;
        return test::readUntil(proc, text, "main window shown");
    };
    QProcess killed;
    ASSERT_TRUE(startAndWait(killed));
    EXPECT_EQ(EntryState(), "muted");
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(30000));
    EXPECT_EQ(EntryState(), "muted");
    EXPECT_TRUE(QFileInfo::exists(record));
    QProcess next;
    ASSERT_TRUE(startAndWait(next));
    EXPECT_EQ(EntryState(), "muted");
    next.terminate();
    ASSERT_TRUE(next.waitForFinished(30000));
    EXPECT_EQ(next.exitCode(), 0);
    EXPECT_EQ(EntryState(), "unmuted");
    EXPECT_FALSE(QFileInfo::exists(record));
}
