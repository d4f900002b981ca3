// The window goes on ticking while media loads. One row per job, each in the real window
// (offscreen, the real engine on the test sink), with file reads slowed down as a network share
// slows them: the longest gap between two real ticks of the playback timer while the job runs
// stays under 100 ms, the result arrives, and the result of a request that a newer one replaced
// is dropped.

#include "AudioCapture.h"
#include "MainTestSupport.h"
#include "MediaJobSupport.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uJobs.h"
#include "core/uSettings.h"
#include "mainwindow/uMain.h"
#include "mainwindow/uPalette.h"
#include "mainwindow/uSettingsFlow.h"
#include "players/uDeck.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"
#include "streamdeck/uDeckView.h"

#include <QFile>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace vopa;
using namespace vopa::test;

class MediaJobs;

namespace {

// A sanitizer build runs the main thread several times slower than the program a presenter
// runs: there the ceiling is scaled; the optimised build checks the real 100 ms.
// The longest gap between two ticks a presenter accepts.
constexpr std::int64_t kCeilingMs = 100 * test::kSanitizerSlowdown;
constexpr int kSlowReadMs = 5; // one 64 KB read from a 100 Mbit share
constexpr int kJobTimeoutMs = 60000;

// The files of every row, made once per test program.
struct TFiles
{
    QTemporaryDir Dir;
    QString TenMinutes;
    std::array<QString, 3> Songs;
    std::array<QString, 15> Jingles;
    bool Ok = false;
    TFiles()
    {
        TenMinutes = Dir.filePath(QStringLiteral("ten-minutes.mp3"));
        Ok = MakeTenMinuteMp3(TenMinutes);
        for (int i = 0; i < 3; ++i) {
            Songs[std::size_t(i)] = Dir.filePath(QStringLiteral("song%1.mp3").arg(i + 1));
            Ok = Ok && makeTone(Songs[std::size_t(i)], 330 + 110 * i, 180, 0.4);
        }
        // Fifteen jingles, each a file of its own (a share reads each one).
        const QString first = Dir.filePath(QStringLiteral("jingle01.mp3"));
        Ok = Ok && makeTone(first, 880, 4, 0.3);
        for (int i = 0; i < 15; ++i) {
            Jingles[std::size_t(i)] =
                Dir.filePath(QStringLiteral("jingle%1.mp3").arg(i + 1, 2, 10, QLatin1Char('0')));
            if (i > 0)
                Ok = Ok && QFile::copy(first, Jingles[std::size_t(i)]);
        }
    }
    std::set<std::string> All() const
    {
        std::set<std::string> all{TenMinutes.toStdString()};
        for (const QString& s : Songs)
            all.insert(s.toStdString());
        for (const QString& s : Jingles)
            all.insert(s.toStdString());
        return all;
    }
};

TFiles& Files();

// A station whose two palettes hold the fifteen jingles (the second the other way round).
bool WriteStation(const QString& folder)
{
    QString sql = QStringLiteral(
        "CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT);"
        "CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT, duration_ms INTEGER,"
        "  cue_in_ms INTEGER, cue_out_ms INTEGER);"
        "CREATE TABLE jingle_palettes (uid TEXT, name TEXT, rows_count INTEGER, columns_count INTEGER,"
        "  enabled INTEGER, sort_order INTEGER);"
        "CREATE TABLE jingle_palette_items (palette_uid TEXT, pad_position INTEGER, jingle_uid TEXT);"
        "INSERT INTO jingle_palettes VALUES ('p1', 'Ochtend', 3, 5, 1, 1), ('p2', 'Avond', 3, 5, 1, 2);");
    for (int i = 0; i < 15; ++i) {
        const QFileInfo file(Files().Jingles[std::size_t(i)]);
        sql += QStringLiteral("INSERT INTO jingles VALUES ('j%1', 'Jingle %1', '%2', '%3', 4000, 0, 0);"
                              "INSERT INTO jingle_palette_items VALUES ('p1', %1, 'j%1'), ('p2', %4, 'j%1');")
                   .arg(i + 1)
                   .arg(file.absolutePath() + QLatin1Char('/'), file.fileName())
                   .arg(15 - i);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(QDir(folder).filePath(QStringLiteral("Vopa-Audio.db")).toUtf8().constData(), &db) !=
        SQLITE_OK)
        return false;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

TFiles& Files()
{
    static TFiles files;
    return files;
}

TMediaItem Song(const QString& file, const QString& title)
{
    TMediaItem item;
    item.Kind = mkMusic;
    item.Title = title;
    item.FileName = file;
    return item;
}

// One job of the table: Start begins it (and replaces a first request by a second one), Arrived
// says when its result is in, Check looks at the result.
struct TJobRow
{
    const char* Name;
    std::function<void(MediaJobs&)> Configure; // the settings, before the window is made
    std::function<void(MediaJobs&)> Prepare;   // before the measurement (may wait)
    std::function<void(MediaJobs&)> Start;
    std::function<bool(MediaJobs&)> Arrived;
    std::function<void(MediaJobs&)> Check;
    // Results replaced by newer ones and dropped so far (jobs, or Stream Deck pictures).
    std::function<std::uint64_t(MediaJobs&)> Dropped = [](MediaJobs&) { return JobsDropped(); };
};

} // namespace

class MediaJobs : public MainWindowTest, public ::testing::WithParamInterface<TJobRow>
{
protected:
    MediaJobs() : MainWindowTest(true) {}

public:
    TfrmMain& W() { return App->Window(); }
    TApp& A() { return *App; }
    QString DirPath() const { return Dir.path(); }
    std::shared_ptr<TFakeDeckTransport> Transport() const { return DeckTransport; }
    // The clock of the window and the Stream Deck view moves on.
    void AdvanceTicks(std::int64_t ms) { Ticks += ms; }
    TfrmMain& Build(const TJobRow& row)
    {
        Settings().Audio.Api = QStringLiteral("WASAPI");
        Settings().Database.Use = false;
        Settings().Layout.DeckCount = 3;
        Settings().StreamDeck.Enabled = false;
        if (row.Configure)
            row.Configure(*this);
        return ShowRealWindow();
    }
    std::shared_ptr<TFakeDeck> Device;
    bool AllLoaded(TfrmMain& w) const
    {
        for (int i = 0; i < 3; ++i) {
            if (w.Deck(i)->IsLoading() || w.Deck(i)->State() != dsReady || w.Deck(i)->Player().Analysing())
                return false;
        }
        return true;
    }
    std::uint64_t DroppedBefore = 0;
    bool Pressed = false;
};

TEST_P(MediaJobs, TheTickGoesOnTheResultArrivesAndAReplacedResultIsDropped)
{
    VOPA_REQUIRE_PULSE();
    ASSERT_TRUE(Files().Ok) << "ffmpeg could not make the test files";
    const TJobRow& row = GetParam();
    Build(row);
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
    TTickGaps gaps(*App);
    ASSERT_TRUE(gaps.Connected());
    if (row.Prepare)
        row.Prepare(*this);

    TSlowReads slow(Files().All(), kSlowReadMs);
    DroppedBefore = row.Dropped(*this);
    gaps.Start();
    row.Start(*this);
    const bool arrived = QTest::qWaitFor([&] { return row.Arrived(*this); }, kJobTimeoutMs);
    const std::int64_t longest = gaps.LongestMs();
    const std::int64_t stoodStill = gaps.StoodStillMs();
    EXPECT_TRUE(arrived) << row.Name;
    EXPECT_LT(stoodStill, kCeilingMs) << row.Name << ": the window stood still that long";
    EXPECT_GT(gaps.Ticks(), 0);
    if (!Device) {
        EXPECT_GT(slow.Reads(), 0) << "the job read nothing through the audio layer";
    }
    if (arrived)
        row.Check(*this);
    // The first request's result was replaced by the second's: dropped, not shown.
    QTest::qWait(100);
    EXPECT_GT(row.Dropped(*this), DroppedBefore) << row.Name;
    std::printf("[ %s ] longest gap between ticks %lld ms (machine stalls %lld ms) over %d ticks, %lld "
                "slowed reads\n",
                row.Name, static_cast<long long>(longest), static_cast<long long>(gaps.MachineStallMs()),
                gaps.Ticks(), static_cast<long long>(slow.Reads()));
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, MediaJobs,
    ::testing::Values(
        // A ten-minute MP3 into player 2, replacing a song asked for just before.
        TJobRow{"TenMinuteMp3IntoAPlayer", nullptr, nullptr,
                [](MediaJobs& t) {
                    TfraDeck* deck = t.W().Deck(1);
                    deck->LoadItem(Song(Files().Songs[0], QStringLiteral("First ask")));
                    deck->LoadItem(Song(Files().TenMinutes, QStringLiteral("Ten minutes")));
                    // The title and the loading state show at once.
                    EXPECT_EQ(deck->lblTitle->text(), QStringLiteral("Ten minutes"));
                    EXPECT_EQ(deck->lblInfo->text(), TDeckPlayer::LoadingText());
                },
                [](MediaJobs& t) {
                    TfraDeck* deck = t.W().Deck(1);
                    return deck->State() == dsReady && !deck->Player().Analysing();
                },
                [](MediaJobs& t) {
                    TfraDeck* deck = t.W().Deck(1);
                    EXPECT_EQ(deck->Item().FileName, Files().TenMinutes);
                    EXPECT_NEAR(double(deck->Player().DurationMS()), 600000.0, 100.0);
                    const std::vector<float>& wave = deck->Player().Waveform();
                    ASSERT_EQ(wave.size(), std::size_t(kWaveformPoints));
                    EXPECT_GT(*std::max_element(wave.begin(), wave.end()), 0.05f);
                    EXPECT_FALSE(deck->Player().BpmText().isEmpty()) << "no BPM estimate arrived";
                    EXPECT_EQ(deck->lblInfo->text(), QStringLiteral("MP3"));
                }},
        // The engine restarted: the three players are loaded again; a second restart comes
        // before the first reloads are done and replaces them.
        TJobRow{"AudioRestartReloadsThreePlayers", nullptr,
                [](MediaJobs& t) {
                    for (int i = 0; i < 3; ++i)
                        t.W().Deck(i)->LoadItem(
                            Song(Files().Songs[std::size_t(i)], QStringLiteral("Song %1").arg(i + 1)));
                    ASSERT_TRUE(QTest::qWaitFor([&] { return t.AllLoaded(t.W()); }, kJobTimeoutMs));
                    ASSERT_TRUE(AudioEngine().Start(Settings())) << AudioEngine().LastError().toStdString();
                },
                [](MediaJobs& t) {
                    t.A().SettingsFlow()->AfterAudioRestart();
                    t.A().SettingsFlow()->AfterAudioRestart();
                },
                [](MediaJobs& t) { return t.AllLoaded(t.W()); },
                [](MediaJobs& t) {
                    for (int i = 0; i < 3; ++i) {
                        TfraDeck* deck = t.W().Deck(i);
                        EXPECT_EQ(deck->Item().FileName, Files().Songs[std::size_t(i)]) << i;
                        EXPECT_EQ(deck->State(), dsReady) << i;
                        EXPECT_EQ(deck->Player().CuePointMS(), 0) << i;
                    }
                    // Three reloads replaced by three newer ones (a replaced job counts once its
                    // worker came back, which a slowed read may hold past the newer loads).
                    EXPECT_TRUE(
                        QTest::qWaitFor([&] { return JobsDropped() >= t.DroppedBefore + 3; }, kJobTimeoutMs))
                        << JobsDropped() - t.DroppedBefore;
                }},
        // A palette of fifteen jingles from the share, asked for twice in a row (the first
        // load is replaced), and every pad pressed at once when they show, as a presenter
        // starts a bed.
        TJobRow{"PaletteOfFifteenSlowJingles",
                [](MediaJobs& t) {
                    ASSERT_TRUE(WriteStation(t.DirPath()));
                    Settings().Database.Use = true;
                    Settings().Database.Type = QStringLiteral("SQLite");
                    Settings().Database.Folder = t.DirPath();
                    Settings().Audio.Out[3] = QLatin1String(kTestSinkDescription);
                    Settings().Audio.OutId[3] = QLatin1String(kTestSink);
                },
                [](MediaJobs& t) {
                    ASSERT_TRUE(t.W().PaletteTab()->Pad(0)->Info().HasJingle)
                        << t.W().StatusMessage().toStdString();
                    ASSERT_TRUE(
                        QTest::qWaitFor([&] { return !t.A().JinglePlayer()->Preparing(); }, kJobTimeoutMs));
                },
                [](MediaJobs& t) {
                    t.W().PaletteTab()->LoadPalette();
                    t.W().PaletteTab()->LoadPalette();
                },
                [](MediaJobs& t) {
                    // The pads are read off the main thread; the presenter presses all fifteen
                    // as soon as they show.
                    TPaletteTab* tab = t.W().PaletteTab();
                    if (tab->Loading() || !tab->Pad(0)->Info().HasJingle)
                        return false;
                    if (!t.Pressed) {
                        t.Pressed = true;
                        for (int i = 0; i < 15; ++i)
                            tab->PadTrigger(i);
                    }
                    for (int i = 0; i < 15; ++i) {
                        if (!t.A().JinglePlayer()->IsPlaying(i))
                            return false;
                    }
                    return true;
                },
                [](MediaJobs& t) {
                    for (int i = 0; i < 15; ++i) {
                        EXPECT_TRUE(t.A().JinglePlayer()->Prepared(i)) << i;
                        EXPECT_TRUE(t.A().JinglePlayer()->PrepareError(i).isEmpty()) << i;
                    }
                    t.A().JinglePlayer()->StopAll();
                }},
        // The Stream Deck comes back after it was unplugged; its writes take 30 ms each (15
        // pictures of two reports: most of a second). Pad 1 plays meanwhile, so its key's
        // picture changes faster than the device takes them: the older ones are dropped.
        TJobRow{"StreamDeckReconnectsOnASlowDevice",
                [](MediaJobs& t) {
                    ASSERT_TRUE(WriteStation(t.DirPath()));
                    Settings().Database.Use = true;
                    Settings().Database.Type = QStringLiteral("SQLite");
                    Settings().Database.Folder = t.DirPath();
                    Settings().StreamDeck.Enabled = true;
                    t.Device = t.Transport()->AddDevice(0x0060);
                },
                [](MediaJobs& t) {
                    ASSERT_TRUE(QTest::qWaitFor([&] { return DeckView().Connected(); }, 10000));
                    t.AdvanceTicks(4500); // past the intro
                    QTest::qWait(200);
                    ASSERT_TRUE(
                        QTest::qWaitFor([&] { return !t.A().JinglePlayer()->Preparing(); }, kJobTimeoutMs));
                    t.W().PaletteTab()->PadTrigger(0);
                    t.W().PaletteTab()->PadToggleLoop(0); // it plays on through the reconnect
                    t.Device->Unplug();
                    ASSERT_TRUE(QTest::qWaitFor([&] { return !DeckView().Connected(); }, 5000));
                    t.Device->SetWriteDelay(30);
                    t.Device->ClearRecords();
                },
                [](MediaJobs& t) {
                    t.Device->SetPresent(true);
                    t.AdvanceTicks(2000); // the next attempt is due
                },
                [](MediaJobs& t) { return DeckView().Connected() && t.Device->Writes().size() >= 30; },
                [](MediaJobs& t) {
                    EXPECT_EQ(DeckView().DeviceName(), QStringLiteral("Stream Deck"));
                    t.A().JinglePlayer()->StopAll();
                },
                [](MediaJobs&) { return DeckView().PicturesDropped(); }}),
    [](const ::testing::TestParamInfo<TJobRow>& info) { return std::string(info.param.Name); });
