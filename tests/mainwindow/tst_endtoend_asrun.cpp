// The as-run log in the real main window (offscreen) with sound on the test sink: a track played on
// player 1, paused, played on and stopped, and a pad fired, end up as rows whose heard time is what
// the sink heard; vopa-tool asrun prints them as CSV. And a program killed while a track plays
// leaves its row with the start and the time heard up to its last write. Now playing reaches a
// loopback HTTP server, the text file and a real Icecast 2 server's status page, and targets that
// are down or refuse cost the window's playback timer nothing. A log folder and a now-playing file
// on a share that stops answering are said in the status bar, another folder gets the rows at
// once, and the file gets the newest title when the share answers again.

#include "../asrun/AsRunCsvReader.h"
#include "../asrun/FuseShare.h"
#include "../asrun/IcecastServer.h"
#include "../asrun/LoopbackHttp.h"
#include "AudioCapture.h"
#include "DemoStation.h"
#include "MainTestSupport.h"
#include "MediaJobSupport.h"
#include "TestSupport.h"
#include "TickWatch.h"
#include "asrun/uAsRunStore.h"
#include "audio/uAudio.h"
#include "core/uError.h"
#include "core/uSettings.h"
#include "libraryui/uDataSource.h"
#include "mainwindow/uAsRunWiring.h"
#include "mainwindow/uMain.h"
#include "mainwindow/uPalette.h"
#include "players/uDeck.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

constexpr const char* kChildFolder = "VOPA_ASRUN_CHILD_FOLDER";

class EndToEndAsRun : public MainWindowTest
{
protected:
    EndToEndAsRun() : MainWindowTest(true) {}

    // A 30 s tone with a name a report must keep whole.
    TMediaItem ToneItem(const QString& AFolder)
    {
        TMediaItem item;
        item.Kind = mkMusic;
        item.UID = QStringLiteral("{ASRUN-TONE}");
        item.Artist = QStringLiteral("Céline \"La Voix\", Dion");
        item.Title = QStringLiteral("Pour que tu m'aimes\nencore");
        item.FileName = QDir(AFolder).filePath(QStringLiteral("tone à l'écoute.wav"));
        item.DurationMs = 30000;
        EXPECT_TRUE(makeTone(item.FileName, 440, 30, 0.5, 48000, 2));
        return item;
    }

    static TAsRunFilter Around(const QDate& ADay)
    {
        TAsRunFilter f;
        f.From = ADay.addDays(-1);
        f.To = ADay.addDays(1);
        return f;
    }
};

// Seconds during which the sink heard sound: 10 ms blocks whose peak is above the noise.
double SecondsHeard(const Signal& ASignal)
{
    const long block = ASignal.rate / 100;
    long active = 0;
    const long frames = ASignal.frames();
    for (long start = 0; start + block <= frames; start += block) {
        float peak = 0;
        for (long f = start; f < start + block; ++f)
            for (int c = 0; c < ASignal.chans; ++c)
                peak = std::max(peak, std::abs(ASignal.samples[std::size_t(f * ASignal.chans + c)]));
        if (peak > 0.02f)
            ++active;
    }
    return double(active) / 100.0;
}

bool WaitWritten(TApp& AProgram)
{
    TAsRunWriter& writer = AProgram.AsRun()->Writer();
    return QTest::qWaitFor([&] { return !writer.Busy() && writer.Pending() == 0; }, 20000);
}

} // namespace

TEST_F(EndToEndAsRun, PlayPausePlayStopAndAPadAreLoggedWithTheTimeTheSinkHeard)
{
    VOPA_REQUIRE_PULSE();
    const QString station = demoStation();
    ASSERT_FALSE(station.isEmpty()) << "make-demo-station did not produce the demo station";
    Settings().Database.Use = true;
    Settings().Database.Type = QStringLiteral("SQLite");
    Settings().Database.Folder = station;
    Settings().Audio.Api = QStringLiteral("WASAPI");
    Settings().AsRun.Folder = Dir.filePath(QStringLiteral("station log"));
    const TMediaItem tone = ToneItem(Dir.path());

    TfrmMain& w = ShowRealWindow();
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
    ASSERT_NE(App->AsRun(), nullptr);
    TfraDeck* deck = w.Deck(0);
    ASSERT_TRUE(LoadAndWait(deck, tone)) << deck->Player().InfoText().toStdString();

    // Play 2.5 s, pause 1.5 s, play on 2 s, stop; the sink records it all.
    PulseCapture capture;
    ASSERT_TRUE(capture.start());
    QTest::qWait(300);
    QElapsedTimer played;
    qint64 measuredMs = 0;
    ASSERT_TRUE(deck->Play());
    played.start();
    QTest::qWait(2500);
    deck->Pause();
    measuredMs += played.elapsed();
    ASSERT_EQ(deck->State(), dsPaused);
    QTest::qWait(1500);
    ASSERT_TRUE(deck->Play());
    played.restart();
    QTest::qWait(2000);
    deck->Stop();
    measuredMs += played.elapsed();
    QTest::qWait(400);
    const Signal heard = capture.stop();
    const double sinkSeconds = SecondsHeard(heard);
    ASSERT_GT(sinkSeconds, 3.0) << "the test sink heard too little";

    // A pad of the palette the panel chose, fired and stopped by clicks.
    TPaletteTab* palette = w.PaletteTab();
    if (!palette->Pad(0)->Info().HasJingle) {
        w.DataSource()->PaletteBox()->setFocus();
        QTest::keyClick(w.DataSource()->PaletteBox(), Qt::Key_Down);
    }
    ASSERT_TRUE(palette->Pad(0)->Info().HasJingle);
    palette->PadTrigger(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return App->JinglePlayer()->IsPlaying(0); }, 5000))
        << w.StatusMessage().toStdString();
    QElapsedTimer padTimer;
    padTimer.start();
    QTest::qWait(1200);
    if (App->JinglePlayer()->IsPlaying(0))
        palette->PadTrigger(0);
    const qint64 padMs = padTimer.elapsed();
    EXPECT_FALSE(App->JinglePlayer()->IsPlaying(0));
    QTest::qWait(100);
    ASSERT_TRUE(WaitWritten(*App));
    EXPECT_FALSE(App->AsRun()->Writer().Failing()) << w.StatusMessage().toStdString();

    const QList<TAsRunRow> rows = TAsRunStore(Settings().AsRun.Folder).ReadRows(Around(QDate::currentDate()));
    ASSERT_EQ(rows.size(), 2);
    const TAsRunRow& track = rows[0];
    EXPECT_EQ(track.Artist, tone.Artist);
    EXPECT_EQ(track.Title, tone.Title);
    EXPECT_EQ(track.FileName, tone.FileName);
    EXPECT_EQ(track.Source, TAsRunSource::Player);
    EXPECT_EQ(track.Number, 1);
    EXPECT_FALSE(track.Jingle);
    EXPECT_TRUE(track.End.isValid());
    EXPECT_EQ(track.StoredMs, 30000);
    EXPECT_NEAR(track.HeardMs / 1000.0, sinkSeconds, 0.2)
        << "measured between the calls: " << measuredMs << " ms";
    EXPECT_TRUE(track.Short) << "4.5 s of music is under the default 5 s";
    std::cout << "heard " << track.HeardMs << " ms, sink " << sinkSeconds * 1000 << " ms, measured "
              << measuredMs << " ms\n";

    const TAsRunRow& pad = rows[1];
    EXPECT_EQ(pad.Source, TAsRunSource::Pad);
    EXPECT_EQ(pad.Number, 1);
    EXPECT_EQ(pad.Palette, palette->PaletteName());
    EXPECT_TRUE(pad.Jingle);
    EXPECT_EQ(pad.MediaUid, palette->Pad(0)->Info().Item.UID);
    EXPECT_TRUE(pad.End.isValid());
    // The pad is looked at on the playback tick: its start and end are seen within a tick or two.
    EXPECT_NEAR(double(pad.HeardMs), double(padMs), 200.0 * kSanitizerSlowdown);
    // The start is local time with its UTC offset, as stored and read back.
    EXPECT_EQ(track.Start.offsetFromUtc(), QDateTime::currentDateTime().offsetFromUtc());

    // vopa-tool prints both rows in the documented columns.
    const QString tool = qEnvironmentVariable("VOPA_BUILD_DIR") + QStringLiteral("/tools/vopa-tool");
    ASSERT_TRUE(QFile::exists(tool));
    QByteArray out;
    ASSERT_EQ(RunToolStdout({"asrun", "--from", QDate::currentDate().addDays(-1).toString(Qt::ISODate),
                             "--to", QDate::currentDate().addDays(1).toString(Qt::ISODate), "--folder",
                             Settings().AsRun.Folder, "--csv"},
                            out),
              0)
        << out.constData();
    const QList<QStringList> csv = ReadCsv(out);
    ASSERT_EQ(csv.size(), 3);
    EXPECT_EQ(csv[0], AsRunCsvHeader());
    const QStringList expectedTrack{track.Start.toString(QStringLiteral("yyyy-MM-dd")),
                                    track.Start.toString(QStringLiteral("HH:mm:ss")),
                                    tone.Artist,
                                    tone.Title,
                                    AsRunDurationText(track.HeardMs),
                                    QString::number(AsRunSeconds(track.HeardMs)),
                                    QStringLiteral("player 1"),
                                    QStringLiteral("music"),
                                    tone.FileName,
                                    QStringLiteral("yes")};
    EXPECT_EQ(csv[1], expectedTrack);
    EXPECT_EQ(csv[2].value(6), QStringLiteral("pad 1 (%1)").arg(palette->PaletteName()));
    EXPECT_EQ(csv[2].value(7), QStringLiteral("jingle"));
}

// Run by the next test as a program of its own (with kChildFolder set): plays a track until killed.
TEST_F(EndToEndAsRun, ChildPlaysUntilKilled)
{
    const QString folder = qEnvironmentVariable(kChildFolder);
    if (folder.isEmpty())
        GTEST_SKIP() << "only run as the program the kill test starts";
    Settings().Database.Use = false;
    Settings().Audio.Api = QStringLiteral("WASAPI");
    Settings().AsRun.Folder = folder;
    const TMediaItem tone = ToneItem(Dir.path());
    TfrmMain& w = ShowRealWindow();
    ASSERT_TRUE(AudioEngine().Available());
    ASSERT_TRUE(LoadAndWait(w.Deck(0), tone));
    ASSERT_TRUE(w.Deck(0)->Play());
    std::printf("PLAYING\n");
    std::fflush(stdout);
    QTest::qWait(60000);
}

TEST_F(EndToEndAsRun, AProgramKilledWhileATrackPlaysLeavesItsRowWithTheTimeHeardUpToTheLastWrite)
{
    VOPA_REQUIRE_PULSE();
    const QString folder = Dir.filePath(QStringLiteral("killed"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildFolder), folder);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=EndToEndAsRun.ChildPlaysUntilKilled")});
    ASSERT_TRUE(child.waitForStarted(10000));
    struct TKillGuard
    {
        QProcess& Child;
        ~TKillGuard()
        {
            Child.kill();
            Child.waitForFinished(5000);
        }
    } guard{child};
    QByteArray out;
    ASSERT_TRUE(readUntil(child, out, "PLAYING", 60000)) << out.constData();
    QElapsedTimer sincePlay;
    sincePlay.start();

    // Wait until the row was written at least twice while playing, then kill it.
    const TAsRunStore store(folder);
    std::int64_t lastSeen = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            try {
                const QList<TAsRunRow> rows = store.ReadRows(Around(QDate::currentDate()));
                lastSeen = rows.isEmpty() ? -1 : rows[0].HeardMs;
            } catch (const EVopaError&) {
                // the file may be in the middle of being made
            }
            return lastSeen >= 4000;
        },
        30000))
        << out.constData();
    child.kill(); // SIGKILL: no close order, no last write
    ASSERT_TRUE(child.waitForFinished(10000));
    const qint64 killedAfter = sincePlay.elapsed();

    const QList<TAsRunRow> rows = store.ReadRows(Around(QDate::currentDate()));
    ASSERT_EQ(rows.size(), 1);
    const TAsRunRow& row = rows[0];
    EXPECT_TRUE(row.Start.isValid());
    EXPECT_FALSE(row.End.isValid()) << "nobody closed the row";
    EXPECT_EQ(row.Title, QStringLiteral("Pour que tu m'aimes\nencore"));
    EXPECT_GE(row.HeardMs, lastSeen);
    EXPECT_LE(row.HeardMs, killedAfter + 1000);
    // At most one update period (plus the write's own time) was lost.
    EXPECT_LE(killedAfter - row.HeardMs, 2000 + 1500 * kSanitizerSlowdown);
    std::cout << "killed after " << killedAfter << " ms, row holds " << row.HeardMs << " ms\n";
}

TEST_F(EndToEndAsRun, NowPlayingReachesTheFileAndTheHttpServerWhileADownIcecastCostsTheWindowNothing)
{
    VOPA_REQUIRE_PULSE();
    TLoopbackHttp web("200 OK");
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 downPort = closed.serverPort();
    closed.close();
    const QString textFile = Dir.filePath(QStringLiteral("nowplaying.txt"));
    TSettings& s = Settings();
    s.Database.Use = false;
    s.Audio.Api = QStringLiteral("WASAPI");
    s.General.StationName = QStringLiteral("Radio Één");
    s.AsRun.Folder = Dir.filePath(QStringLiteral("log"));
    s.NowPlaying.DelaySec = 1;
    s.NowPlaying.SendEnd = true;
    s.NowPlaying.FileUse = true;
    s.NowPlaying.File = textFile;
    s.NowPlaying.HttpUse = true;
    s.NowPlaying.HttpUrl = QStringLiteral("http://127.0.0.1:%1/nowplaying").arg(web.Port());
    s.NowPlaying.IcecastUse = true;
    s.NowPlaying.IcecastPort = downPort;
    s.NowPlaying.IcecastPassword = QStringLiteral("pw-not-in-any-message");
    const TMediaItem tone = ToneItem(Dir.path());

    TfrmMain& w = ShowRealWindow();
    ASSERT_TRUE(AudioEngine().Available());
    ASSERT_TRUE(LoadAndWait(w.Deck(0), tone));
    TTickWatch watch;
    QElapsedTimer played;
    ASSERT_TRUE(w.Deck(0)->Play());
    played.start();

    // Announced once it has been heard for the delay, not before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !web.Requests.isEmpty(); }, 15000));
    EXPECT_GE(played.elapsed(), 1000 - 50);
    const QJsonObject json = QJsonDocument::fromJson(BodyOf(web.Requests[0])).object();
    EXPECT_EQ(json.value(QStringLiteral("artist")).toString(), tone.Artist);
    EXPECT_EQ(json.value(QStringLiteral("title")).toString(), tone.Title);
    EXPECT_EQ(json.value(QStringLiteral("station")).toString(), s.General.StationName);
    EXPECT_TRUE(json.value(QStringLiteral("playing")).toBool());
    const auto fileText = [&] {
        QFile f(textFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fileText().isEmpty(); }, 10000));
    EXPECT_EQ(fileText(), QStringLiteral("Céline \"La Voix\", Dion - Pour que tu m'aimes encore"));
    // The Icecast server is down: said once in the status bar, without its password.
    ASSERT_TRUE(QTest::qWaitFor([&] { return App->AsRun()->NowPlaying().IcecastTarget().Failing(); }, 15000));
    EXPECT_TRUE(w.StatusMessage().contains(QStringLiteral("Icecast"))) << w.StatusMessage().toStdString();
    EXPECT_FALSE(w.StatusMessage().contains(QStringLiteral("pw-not-in-any-message")));
    QTest::qWait(3000); // retries run meanwhile

    // Stopped, nothing else plays: the end text (the station's name) goes out.
    w.Deck(0)->Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return web.Requests.size() >= 2; }, 15000));
    const QJsonObject end = QJsonDocument::fromJson(BodyOf(web.Requests.last())).object();
    EXPECT_FALSE(end.value(QStringLiteral("playing")).toBool());
    EXPECT_EQ(end.value(QStringLiteral("station")).toString(), s.General.StationName);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileText() == s.General.StationName; }, 10000));
    watch.Stop();
    EXPECT_EQ(web.Requests.size(), 2) << "the same title is sent once";
    // The window's thread was never held by a target (the ceiling is the loaded machine's, not a speed goal).
    EXPECT_LT(watch.LongestMs(), 500 * kSanitizerSlowdown);
    std::cout << "longest tick gap with Icecast down: " << watch.LongestMs() << " ms\n";
}

TEST_F(EndToEndAsRun,
       NowPlayingShowsOnARealIcecastServerAndItsRefusalIsSaidOnceWhileThePlaybackTimerKeepsTicking)
{
    VOPA_REQUIRE_PULSE();
    VOPA_REQUIRE_ICECAST(server);
    TSettings& s = Settings();
    s.Database.Use = false;
    s.Audio.Api = QStringLiteral("WASAPI");
    s.General.StationName = QStringLiteral("Radio Één");
    s.AsRun.Folder = Dir.filePath(QStringLiteral("log"));
    s.NowPlaying.DelaySec = 1;
    server.UseIn(s);
    TMediaItem tone = ToneItem(Dir.path());
    // Accents, an ampersand and a mark of this run (a title an earlier run left cannot pass).
    tone.Artist = QStringLiteral("Céline & Garou");
    tone.Title = QStringLiteral("Sous le vent n°%1").arg(QDateTime::currentMSecsSinceEpoch());
    const QString expected = tone.Artist + QStringLiteral(" - ") + tone.Title;

    TfrmMain& w = ShowRealWindow();
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
    ASSERT_TRUE(LoadAndWait(w.Deck(0), tone));
    // Every status text the window shows, as it changes.
    QStringList shown;
    QTimer watchStatus;
    QObject::connect(&watchStatus, &QTimer::timeout, [&] {
        if (!w.StatusMessage().isEmpty() && (shown.isEmpty() || shown.last() != w.StatusMessage()))
            shown << w.StatusMessage();
    });
    watchStatus.start(10);
    TTickGaps gaps(*App);
    ASSERT_TRUE(gaps.Connected());
    gaps.Start();
    QElapsedTimer played;
    ASSERT_TRUE(w.Deck(0)->Play());
    played.start();

    // Shown on the server's status page once heard for the delay.
    QString seen;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            seen = server.StatusTitle().value_or(QString());
            return seen == expected;
        },
        15000))
        << seen.toStdString();
    EXPECT_GE(played.elapsed(), 1000 - 50);
    EXPECT_FALSE(App->AsRun()->NowPlaying().IcecastTarget().Failing());

    // A wrong password set while the title is on air: the server refuses (401), the status bar
    // says it once and without the password, the title on the server stays, the player plays on.
    const QString wrong = QStringLiteral("not-the-password-%1").arg(server.Port);
    s.NowPlaying.IcecastPassword = wrong;
    App->ApplySettings();
    TNowPlayingTarget& ice = App->AsRun()->NowPlaying().IcecastTarget();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ice.Failing(); }, 15000));
    QTest::qWait(3500); // the retries after 1 s and 2 s run meanwhile
    const auto icecastTexts = [&] {
        QStringList t;
        for (const QString& text : shown)
            if (text.contains(QStringLiteral("Icecast")))
                t << text;
        return t;
    };
    ASSERT_EQ(icecastTexts().size(), 1) << shown.join(u'\n').toStdString();
    EXPECT_TRUE(icecastTexts()[0].contains(QStringLiteral("401"))) << icecastTexts()[0].toStdString();
    EXPECT_FALSE(icecastTexts()[0].contains(wrong));
    EXPECT_FALSE(icecastTexts()[0].contains(server.AdminPassword));
    EXPECT_EQ(server.StatusTitle().value_or(QString()), expected);
    EXPECT_EQ(w.Deck(0)->State(), dsPlaying);

    // Corrected: the title on air goes out again at once and nothing more is said against it.
    s.NowPlaying.IcecastPassword = server.AdminPassword;
    App->ApplySettings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ice.Busy() && !ice.Failing(); }, 15000));
    EXPECT_EQ(server.StatusTitle().value_or(QString()), expected);
    // Up to here: the stop's own time is not the sends'.
    const std::int64_t longest = gaps.LongestMs();
    w.Deck(0)->Stop();
    watchStatus.stop();
    EXPECT_EQ(icecastTexts().size(), 1) << shown.join(u'\n').toStdString();
    // The playback timer (40 ms) was never held by the sends; the ceiling is the loaded machine's.
    EXPECT_LT(longest, 500 * kSanitizerSlowdown);
    std::cout << "longest playback tick gap with a real Icecast server: " << longest << " ms over "
              << gaps.Ticks() << " ticks\n";
}

TEST_F(EndToEndAsRun, AShareThatStopsAnsweringIsSaidAnotherFolderGetsTheRowsAndTheFileTheNewestTitle)
{
    VOPA_REQUIRE_PULSE();
    TFuseShare share(Dir.filePath(QStringLiteral("share")));
    if (!share.Mounted())
        GTEST_SKIP() << "no FUSE mount here: " << share.Why().toStdString();
    const QString stuckLog = share.Path() + QStringLiteral("/log");
    const QString textFile = share.Path() + QStringLiteral("/nowplaying.txt");
    TSettings& s = Settings();
    s.Database.Use = false;
    s.Audio.Api = QStringLiteral("WASAPI");
    s.AsRun.Folder = stuckLog;
    s.NowPlaying.DelaySec = 0;
    s.NowPlaying.FileUse = true;
    s.NowPlaying.File = textFile;
    const TMediaItem tone = ToneItem(Dir.path());

    TfrmMain& w = ShowRealWindow();
    ASSERT_TRUE(AudioEngine().Available());
    ASSERT_TRUE(LoadAndWait(w.Deck(0), tone));
    QStringList shown;
    QTimer watchStatus;
    QObject::connect(&watchStatus, &QTimer::timeout, [&] {
        if (!w.StatusMessage().isEmpty() && (shown.isEmpty() || shown.last() != w.StatusMessage()))
            shown << w.StatusMessage();
    });
    watchStatus.start(10);
    const auto said = [&](const QString& AText) {
        return std::any_of(shown.begin(), shown.end(), [&](const QString& t) { return t.contains(AText); });
    };

    share.Stop();
    QElapsedTimer sinceStop;
    sinceStop.start();
    ASSERT_TRUE(w.Deck(0)->Play());
    ASSERT_TRUE(QTest::qWaitFor([&] { return said(stuckLog) && said(QStringLiteral("(file)")); }, 15000))
        << shown.join(u'\n').toStdString();
    EXPECT_LE(sinceStop.elapsed(), 10000) << "a share that does not answer is said within 10 s";

    // Another folder, chosen while the write to the share hangs, gets the row at once.
    const QString local = Dir.filePath(QStringLiteral("local log"));
    s.AsRun.Folder = local;
    App->ApplySettings();
    QList<TAsRunRow> rows;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            try {
                rows = TAsRunStore(local).ReadRows(Around(QDate::currentDate()));
            } catch (const EVopaError&) {
                // the file may be in the middle of being made
            }
            return !rows.isEmpty();
        },
        10000));
    EXPECT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].Title, tone.Title);
    w.Deck(0)->Stop();

    EXPECT_TRUE(App->AsRun()->NowPlaying().FileTarget().Stuck());

    // The share answers again: the file gets the title on air, not an older one.
    share.Answer();
    TNowPlayingTarget& file = App->AsRun()->NowPlaying().FileTarget();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !file.Busy() && !file.Failing(); }, 15000));
    QFile f(textFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()),
              QStringLiteral("Céline \"La Voix\", Dion - Pour que tu m'aimes encore"));
}
