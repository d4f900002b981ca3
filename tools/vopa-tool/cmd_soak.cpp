// vopa-tool soak: proves that the audio keeps going while the program is at its busiest. It
// starts the audio engine on the configured outputs (as the program does at start-up), plays
// three players (one at +8 % tempo, one that seeks now and then, one that runs into its cue-out
// point and is loaded again) and fifteen jingles (five of them looping), and meanwhile the main
// thread does in turns the heaviest things the program does: loading a 100,000-track station
// database, scanning a folder of 500 files, switching the jingle palette, filtering and sorting
// the music list and loading a 10-minute MP3 into a player (waveform and BPM estimate). A 40 ms
// tick timer drives the players and the jingles as the program's playback timer does.
//
// At the end it prints, per logical output, the dropouts the audio layer counted (output periods
// filled with silence because the audio was not decoded in time) with their milliseconds, the
// gaps of the output itself (JACK xruns, PulseAudio underflows; reported, they do not fail the
// soak: a server without real-time scheduling has them under load), the longest stall of the main
// thread, and the ticks that came late; and per job what the presenter sees while it runs: the
// gaps between two real ticks of the playback timer (99th percentile and longest), from the
// job's start until its result is in. Exit code 0 without a dropout, 1 with any dropout or (with
// --max-stall-ms N) with any gap between ticks longer than N ms, 2 on a usage error or when the
// engine or the fixtures could not be made.
//
// --slow-reads-ms N delays every read of the soak's media files (players, the long file, the
// jingles) by N ms on whatever thread reads, the main thread included: a network share as a
// presenter has it. --jobs names the jobs to run (all by default).
//
// The fixtures (audio files made with ffmpeg, the station database) go into a temporary folder,
// or into --fixtures DIR where they are kept and reused by the next run.
//
// Threads: main thread only (the audio layer runs its own threads).
#include "ToolCommand.h"
#include "audio/AudioTesting.h"
#include "audio/uAudio.h"
#include "core/uError.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "core/uUtils.h"
#include "library/uDatabase.h"
#include "library/uFiles.h"
#include "library/uFolderBrowser.h"
#include "library/uLibraryLists.h"
#include "library/uSqlite.h"
#include "library/uStationLoad.h"
#include "library/uVopaSqlite.h"
#include "libraryui/uFolderView.h"
#include "players/uDeckPlayer.h"
#include "players/uJinglePlayer.h"
#include "playlists/uUserPlaylists.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

using namespace vopa;
using namespace vopa::tool;

constexpr int kTickMs = 40;          // the program's playback timer
constexpr int kLateMs = 2 * kTickMs; // a tick is late when a whole period went by without one
constexpr int kJobGapMs = 250;       // the main thread rests this long between two heavy jobs
constexpr int kStationTracks = 100000;
constexpr int kFolderFiles = 500;
constexpr int kLoopingJingles = 5;
constexpr double kDeckOneTempo = 8.0; // percent
constexpr std::int64_t kDeckThreeCueOutMs = 8000;
constexpr int kSeekEveryMs = 3000;
constexpr int kJobCount = 8;      // the heavy jobs the main thread does in turns
constexpr int kLockHeldMs = 2000; // reload_locked, save_locked: how long another program holds a file

struct TFixtures
{
    QString Folder;
    std::array<QString, 3> DeckFiles;
    std::array<std::int64_t, 3> DeckMs{};
    QString LongMp3;
    QStringList Jingles;
    QString ScanFolder;
    TDatabaseSettings Db;
};

// ---- fixtures ----

QStringList LavfiArgs(const QString& source, const QString& file, const QStringList& codec)
{
    return QStringList{
               QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
               QStringLiteral("error"),    QStringLiteral("-y"),           QStringLiteral("-f"),
               QStringLiteral("lavfi"),    QStringLiteral("-i"),           source} +
           codec + QStringList{file};
}

// Runs the ffmpeg jobs, two at a time (they are CPU-bound). False with the first failure.
bool RunFfmpeg(const QList<QStringList>& jobs, QString& error)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        error = QStringLiteral("ffmpeg was not found (it makes the test audio)");
        return false;
    }
    qsizetype next = 0;
    std::vector<std::unique_ptr<QProcess>> running;
    while (next < jobs.size() || !running.empty()) {
        while (running.size() < 2 && next < jobs.size()) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->start(ffmpeg, jobs[next++]);
            running.push_back(std::move(p));
        }
        auto& first = running.front();
        if (!first->waitForFinished(300000) || first->exitStatus() != QProcess::NormalExit ||
            first->exitCode() != 0) {
            error = QStringLiteral("ffmpeg failed: %1").arg(QString::fromUtf8(first->readAll()).trimmed());
            for (auto& p : running) {
                p->kill();
                p->waitForFinished();
            }
            return false;
        }
        running.erase(running.begin());
    }
    return true;
}

// The station database: 100,000 tracks as a real station has them (every optional column, the
// lookups joined), the fifteen jingles and two palettes of fifteen pads each.
bool MakeStation(const QString& file, const QStringList& jingles, QString& error)
{
    if (QFileInfo::exists(file))
        return true;
    const QString partial = file + QStringLiteral(".part");
    QFile::remove(partial);
    try {
        TSqliteConnection db;
        ConfigureSqliteConnection(db, partial, QStringLiteral("CreateUTF8"), false);
        db.Open();
        InTransaction(db, [&] {
            static const char* const kSchema[] = {
                "CREATE TABLE genres (uid TEXT PRIMARY KEY, name TEXT)",
                "CREATE TABLE languages (uid TEXT PRIMARY KEY, name TEXT)",
                "CREATE TABLE nationalities (uid TEXT PRIMARY KEY, name TEXT)",
                "CREATE TABLE tempos (uid TEXT PRIMARY KEY, name TEXT)",
                "CREATE TABLE music_voices (uid TEXT PRIMARY KEY, name TEXT)",
                "CREATE TABLE jingle_categories (uid TEXT PRIMARY KEY, name TEXT, color_hex TEXT)",
                "CREATE TABLE jingles (uid TEXT PRIMARY KEY, name TEXT, file_path TEXT, file_name TEXT, "
                "description TEXT, duration_ms INTEGER, cue_in_ms INTEGER, cue_out_ms INTEGER, "
                "jingle_category_uid TEXT, active INTEGER)",
                "CREATE TABLE jingle_palettes (uid TEXT PRIMARY KEY, name TEXT, rows_count INTEGER, "
                "columns_count INTEGER, enabled INTEGER, sort_order INTEGER)",
                "CREATE TABLE jingle_palette_items (palette_uid TEXT, pad_position INTEGER, jingle_uid TEXT, "
                "pad_label TEXT, color_hex TEXT)",
                "CREATE TABLE music_tracks (uid TEXT PRIMARY KEY, artist TEXT, title TEXT, version TEXT, "
                "album TEXT, notes TEXT, year_released INTEGER, score INTEGER, bpm REAL, duration_ms "
                "INTEGER, "
                "cue_in_ms INTEGER, cue_out_ms INTEGER, intro1_ms INTEGER, outro_ms INTEGER, "
                "last_played_at TEXT, live INTEGER, active INTEGER, genre_uid TEXT, language_uid TEXT, "
                "nationality_uid TEXT, tempo_uid TEXT, music_voice_uid TEXT, file_path TEXT, file_name TEXT)",
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
                "INSERT INTO genres SELECT 'g' || i, 'Genre ' || i FROM n",
                "INSERT INTO languages VALUES ('l1', 'Nederlands'), ('l2', 'Français'), ('l3', 'English'), "
                "('l4', 'Deutsch')",
                "INSERT INTO nationalities VALUES ('n1', 'België'), ('n2', 'Nederland'), ('n3', 'France')",
                "INSERT INTO tempos VALUES ('t1', 'Traag'), ('t2', 'Medium'), ('t3', 'Snel')",
                "INSERT INTO music_voices VALUES ('v1', 'Man'), ('v2', 'Vrouw'), ('v3', 'Duet')",
                "INSERT INTO jingle_categories VALUES ('c1', 'Station ID', '#C0392B'), ('c2', 'Bed', "
                "'#2E86C1')",
                "INSERT INTO jingle_palettes VALUES ('p1', 'Ochtend', 3, 5, 1, 1), ('p2', 'Avond', 3, 5, 1, "
                "2)",
            };
            for (const char* sql : kSchema)
                db.Execute(QString::fromUtf8(sql));
            db.Execute(
                QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                    "INSERT INTO music_tracks SELECT "
                    "'{' || upper(hex(randomblob(16))) || '}', 'Artist Ëlan ' || (i % 7919), "
                    "'Title of the song number ' || i, CASE WHEN i % 4 = 0 THEN 'Radio Edit' END, "
                    "'Album ' || (i % 5003), CASE WHEN i % 9 = 0 THEN 'Publieksfavoriet' END, "
                    "1950 + i % 75, i % 11, 80 + (i % 90) * 0.5, 180000 + i % 60000, 250, 175000, 12000, "
                    "170000, '2025-0' || (1 + i % 9) || '-1' || (i % 10) || ' 12:34:56', 1, 1, "
                    "'g' || (1 + i % 20), 'l' || (1 + i % 4), 'n' || (1 + i % 3), 't' || (1 + i % 3), "
                    "'v' || (1 + i % 3), 'D:\\Muziek\\Archief\\' || (i % 100), "
                    "printf('%06d Artist - Title.mp3', i) FROM n")
                    .arg(kStationTracks));
            auto jingle = db.Prepare(QStringLiteral(
                "INSERT INTO jingles VALUES (:uid, :name, '', :file, 'Soak', NULL, 0, 0, :cat, 1)"));
            auto pad = db.Prepare(
                QStringLiteral("INSERT INTO jingle_palette_items VALUES (:pal, :pos, :uid, :label, NULL)"));
            for (int i = 0; i < jingles.size(); ++i) {
                const QString uid = QStringLiteral("j%1").arg(i + 1);
                jingle.BindText(":uid", uid);
                jingle.BindText(":name", QStringLiteral("Jingle %1").arg(i + 1));
                jingle.BindText(":file", jingles[i]);
                jingle.BindText(":cat", i % 2 ? QStringLiteral("c2") : QStringLiteral("c1"));
                jingle.Execute();
                jingle.Reset();
                // The second palette holds the same jingles the other way round.
                for (int p = 0; p < 2; ++p) {
                    pad.BindText(":pal", p == 0 ? QStringLiteral("p1") : QStringLiteral("p2"));
                    pad.BindInt64(":pos", p == 0 ? i + 1 : jingles.size() - i);
                    pad.BindText(":uid", uid);
                    pad.BindText(":label", QStringLiteral("Pad %1").arg(i + 1));
                    pad.Execute();
                    pad.Reset();
                }
            }
        });
        db.Close();
    } catch (const EVopaError& e) {
        error = QStringLiteral("the station database could not be written: %1").arg(e.Message());
        return false;
    }
    if (!QFile::rename(partial, file)) {
        error = QStringLiteral("the station database could not be written: %1").arg(file);
        return false;
    }
    return true;
}

// Copies `source` to every name of `targets` that does not exist yet.
bool CopyMissing(const QString& source, const QStringList& targets, QString& error)
{
    for (const QString& t : targets) {
        if (!QFileInfo::exists(t) && !QFile::copy(source, t)) {
            error = QStringLiteral("cannot write %1").arg(t);
            return false;
        }
    }
    return true;
}

bool MakeFixtures(const QString& folder, TFixtures& fx, QString& error)
{
    QDir dir(folder);
    fx.Folder = dir.absolutePath();
    fx.ScanFolder = dir.filePath(QStringLiteral("folder"));
    if (!dir.mkpath(QStringLiteral("folder"))) {
        error = QStringLiteral("cannot create %1").arg(fx.ScanFolder);
        return false;
    }
    const QStringList mp3{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                          QStringLiteral("192k")};
    // Music with a beat: a chord whose loudness pulses at 120 BPM (the estimate has something to find).
    auto music = [](int seconds, int root) {
        return QStringLiteral("aevalsrc=(0.25*sin(2*PI*%1*t)+0.2*sin(2*PI*%2*t)+0.15*sin(2*PI*%3*t))"
                              "*(0.4+0.6*exp(-12*mod(t\\,0.5))):s=44100:c=stereo:d=%4")
            .arg(root)
            .arg(root * 5 / 4)
            .arg(root * 3 / 2)
            .arg(seconds);
    };
    fx.DeckMs = {40000, 60000, 20000};
    QList<QStringList> jobs;
    auto want = [&](const QString& file, const QString& source, const QStringList& codec) {
        if (!QFileInfo::exists(file))
            jobs << LavfiArgs(source, file, codec);
    };
    for (int d = 0; d < 3; ++d) {
        fx.DeckFiles[std::size_t(d)] = dir.filePath(QStringLiteral("deck%1.mp3").arg(d + 1));
        want(fx.DeckFiles[std::size_t(d)], music(int(fx.DeckMs[std::size_t(d)] / 1000), 220 + 55 * d), mp3);
    }
    fx.LongMp3 = dir.filePath(QStringLiteral("ten-minutes.mp3"));
    // A plain source for the long file: an expression per sample over ten minutes costs seconds.
    want(fx.LongMp3, QStringLiteral("sine=f=330:r=44100:d=600"),
         QStringList{QStringLiteral("-af"),
                     QStringLiteral("volume='0.3+0.7*lt(mod(t,0.5),0.06)':eval=frame")} +
             QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                         QStringLiteral("128k"), QStringLiteral("-compression_level"), QStringLiteral("9"),
                         QStringLiteral("-ac"), QStringLiteral("2")});
    const QString jingleMp3 = dir.filePath(QStringLiteral("jingle-a.mp3"));
    const QString jingleWav = dir.filePath(QStringLiteral("jingle-b.wav"));
    const QString shortMp3 = dir.filePath(QStringLiteral("short.mp3"));
    want(jingleMp3, music(5, 440), mp3);
    want(jingleWav, music(7, 392), {});
    want(shortMp3, music(2, 262), mp3);
    if (!RunFfmpeg(jobs, error))
        return false;

    QStringList jingleMp3s;
    QStringList jingleWavs;
    QStringList jingles;
    for (int i = 0; i < TJinglePlayer::kSlotCount; ++i) {
        const bool wav = i % 3 == 2;
        const QString f = dir.filePath(QStringLiteral("jingle%1.%2")
                                           .arg(i + 1, 2, 10, QLatin1Char('0'))
                                           .arg(wav ? QStringLiteral("wav") : QStringLiteral("mp3")));
        (wav ? jingleWavs : jingleMp3s) << f;
        jingles << f;
    }
    QStringList folderFiles;
    for (int i = 0; i < kFolderFiles; ++i)
        folderFiles << QDir(fx.ScanFolder)
                           .filePath(QStringLiteral("Track %1.mp3").arg(i + 1, 3, 10, QLatin1Char('0')));
    if (!CopyMissing(jingleMp3, jingleMp3s, error) || !CopyMissing(jingleWav, jingleWavs, error) ||
        !CopyMissing(shortMp3, folderFiles, error))
        return false;
    fx.Jingles = jingles;
    fx.Db.Folder = fx.Folder;
    return MakeStation(dir.filePath(QLatin1String(kStationDatabaseName)), jingles, error);
}

// ---- the soak ----

// The jobs the main thread gives out in turns, by the names the report uses.
const QStringList& KnownJobs()
{
    static const QStringList names{QStringLiteral("load_database"), QStringLiteral("palette_switch"),
                                   QStringLiteral("scan_folder"),   QStringLiteral("filter_sort"),
                                   QStringLiteral("load_long_mp3"), QStringLiteral("reload_locked"),
                                   QStringLiteral("save_locked"),   QStringLiteral("engine_restart")};
    return names;
}

// Jobs run only when named: an engine restart stops the sound on purpose.
bool OnlyWhenNamed(const QString& name)
{
    return name == QLatin1String("engine_restart");
}

// A starved output on purpose: the file reads of one player's stream hang (on the layer's own
// threads only) from `armed` on until `released`.
struct TStarve
{
    std::mutex Mutex;
    std::condition_variable Cv;
    std::string Path;
    std::atomic<bool> Armed{false};
    bool Released = false;

    void Release()
    {
        {
            std::lock_guard lock(Mutex);
            Released = true;
        }
        Cv.notify_all();
    }
};

struct TJobStats
{
    int Runs = 0;
    int Failures = 0;
    std::int64_t LongestMs = 0;         // start to result, per run
    std::vector<std::int64_t> TickGaps; // every gap between two ticks that overlapped a run
    QString LastError;

    std::int64_t GapMax() const
    {
        return TickGaps.empty() ? 0 : *std::max_element(TickGaps.begin(), TickGaps.end());
    }
    // Nearest-rank 99th percentile.
    std::int64_t GapP99() const
    {
        if (TickGaps.empty())
            return 0;
        std::vector<std::int64_t> sorted = TickGaps;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t rank = (sorted.size() * 99 + 99) / 100;
        return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
    }
};

// The time a job ran, from its start until its result was in (-1: still running).
struct TJobSpan
{
    QString Name;
    std::int64_t StartMs = 0;
    std::int64_t EndMs = -1;
};

class TSoak
{
public:
    TSoak(const TFixtures& fx, TSettings& settings, std::int64_t seconds, QStringList jobs)
        : FFx(fx), FSettings(settings), FSeconds(seconds), FJobNames(std::move(jobs))
    {
    }

    void Run(int starveDeck, int slowReadsMs);
    std::int64_t LongestGapMs() const { return FLongestGapMs; }
    QJsonObject Report() const;
    QString Text() const;
    bool AnyDropout() const;

private:
    TMediaItem DeckItem(int deck) const;
    void StartDecks();
    void Tick();
    void NextJob();
    void LoadDatabase();
    void ScanFolderJob();
    void PaletteSwitch();
    void FilterAndSort();
    void LoadLongMp3();
    void ReloadLocked();
    void SaveLocked();
    void EngineRestart();
    // Every job of the selection ran at least once.
    bool EveryJobRan() const;
    void StartPad(int index);
    void BeginSpan(const QString& name);
    void EndSpan(const QString& name);
    // Notes a job's failure; an empty text is none.
    void Fail(const QString& name, const QString& error);
    // A job that ran off the main thread is done: its span ends and the next job may start.
    void JobDone(const QString& name);
    // Another program's connection that holds ADatabase locked (BEGIN EXCLUSIVE) for
    // kLockHeldMs. The lock ends on a precise timer: a coarse one may end it up to 5 % early.
    static void HoldLocked(const QString& ADatabase);
    void AttributeGap(std::int64_t lastTick, std::int64_t now);

    const TFixtures& FFx;
    TSettings& FSettings; // what the engine is started with
    std::int64_t FSeconds;
    QStringList FJobNames;
    std::vector<TJobSpan> FSpans;
    bool FJobPending = false; // a job runs off the main thread; the next waits for its result
    std::function<void()> FAfterJob;

    std::array<TDeckPlayer, 3> FDecks;
    TDeckPlayer FLoader; // the player a long file is loaded into (it does not play)
    TJinglePlayer FJingles;
    TPadArray FPads{};
    std::unique_ptr<QWidget> FFolderHost;
    TFolderView* FFolderView = nullptr; // a child of FFolderHost
    QTimer FFolderPoll;
    TVopaDatabase FDb;
    TJobLane FLoadLane;
    TJobLane FListsLane;
    TJobLane FSaveLane;
    bool FPlaylistStoreMade = false;
    TLibraryLists FLists;
    QString FPaletteUID;

    QElapsedTimer FClock;
    std::int64_t FLastTickMs = -1;
    std::int64_t FLongestGapMs = 0;
    int FTicks = 0;
    int FLateTicks = 0;
    std::int64_t FNextSeekMs = kSeekEveryMs;
    std::uint32_t FRandom = 12345;
    int FSeeks = 0;
    int FDeckRestarts = 0;
    int FReloads = 0;
    int FJingleStarts = 0;
    int FJingleFailures = 0;
    int FDeckFailures = 0;
    QString FLastDeckError;
    int FNextJob = 0;
    std::int64_t FPlayedMs = 0;
    int FFilterRound = 0;
    std::map<QString, TJobStats> FJobs;
    // What the outputs of an engine that was restarted had counted.
    std::array<std::uint64_t, 4> FCarriedDropouts{};
    std::array<std::uint64_t, 4> FCarriedDropoutMs{};
    std::array<std::uint64_t, 4> FDropouts{};
    std::array<std::uint64_t, 4> FDropoutMs{};
    std::array<std::uint64_t, 4> FOutputGaps{}; // JACK xruns, PulseAudio underflows
    std::array<std::uint64_t, 4> FOutputGapMs{};
    std::array<QString, 4> FOutputs;
};

TMediaItem TSoak::DeckItem(int deck) const
{
    TMediaItem item;
    item.Kind = mkMusic;
    item.Title = QStringLiteral("Soak %1").arg(deck + 1);
    item.Artist = QStringLiteral("VOPA-Live");
    item.FileName = FFx.DeckFiles[std::size_t(deck)];
    item.DurationMs = FFx.DeckMs[std::size_t(deck)];
    item.Bpm = 120; // the station knows it: no estimate on every reload
    if (deck == 2)
        item.CueOutMs = kDeckThreeCueOutMs;
    return item;
}

void TSoak::StartDecks()
{
    for (int d = 0; d < 3; ++d) {
        TDeckPlayer& deck = FDecks[std::size_t(d)];
        deck.SetChannel(d);
        const bool loaded = deck.LoadItem(DeckItem(d));
        if (loaded && d == 0)
            deck.SetTempoPercent(kDeckOneTempo);
        if (!loaded || !deck.Play()) {
            ++FDeckFailures;
            FLastDeckError = deck.InfoText();
        }
    }
    FLoader.SetChannel(2);
}

void TSoak::StartPad(int index)
{
    const TPadInfo& pad = FPads[std::size_t(index)];
    if (!pad.HasJingle)
        return;
    QString error;
    if (FJingles.Start(index, pad.Item, error)) {
        ++FJingleStarts;
    } else {
        ++FJingleFailures;
        FLastDeckError = error;
    }
}

// The playback timer's work: every player's position, times, meters and end detection; the
// jingle slots and their pads; and what the presenter does by hand in the meantime.
void TSoak::Tick()
{
    const std::int64_t now = FClock.elapsed();
    if (FLastTickMs >= 0) {
        const std::int64_t gap = now - FLastTickMs;
        FLongestGapMs = std::max(FLongestGapMs, gap);
        if (gap >= kLateMs)
            ++FLateTicks;
    }
    if (FLastTickMs >= 0)
        AttributeGap(FLastTickMs, now);
    FLastTickMs = now;
    ++FTicks;

    for (auto& deck : FDecks) {
        deck.UpdatePlayback(true);
        (void)deck.TakeChanges();
    }
    // Player 1 plays at +8 % and starts again when it ended.
    if (FDecks[0].State() == dsReady) {
        FDecks[0].Play();
        ++FDeckRestarts;
    }
    // Player 2 jumps somewhere else now and then.
    if (now >= FNextSeekMs) {
        FNextSeekMs = now + kSeekEveryMs;
        FRandom = FRandom * 1664525u + 1013904223u;
        const std::int64_t span = std::max<std::int64_t>(1000, FDecks[1].DurationMS() - 5000);
        FDecks[1].SeekTo(static_cast<std::int64_t>((FRandom >> 8) % static_cast<std::uint32_t>(span)));
        ++FSeeks;
        if (FDecks[1].State() != dsPlaying)
            FDecks[1].Play();
    }
    // Player 3 stops at its cue-out point and is loaded again.
    // As the window does it: the load runs off the main thread, the Play given at once starts
    // the player as soon as the stream is open.
    if (FDecks[2].State() == dsReady && !FDecks[2].Loading()) {
        const QString reload = QStringLiteral("reload_at_cue_out");
        BeginSpan(reload);
        ++FJobs[reload].Runs;
        FDecks[2].OnLoaded = [this, reload](TDeckPlayer& deck, bool ok) {
            if (ok && deck.IsPlaying()) {
                ++FReloads;
            } else {
                ++FDeckFailures;
                ++FJobs[reload].Failures;
                FLastDeckError = deck.InfoText();
            }
            EndSpan(reload);
        };
        FDecks[2].StartLoad(DeckItem(2));
        FDecks[2].Play();
    }
    // Jingles: end handling, the pads' state, and a pad that ended is pressed again.
    FJingles.Update();
    for (int i = 0; i < TJinglePlayer::kSlotCount; ++i) {
        std::int64_t remaining = 0;
        float progress = 0;
        float level = 0;
        FJingles.GetState(i, remaining, progress, level);
        if (!FJingles.IsPlaying(i) && !FJingles.Preparing())
            StartPad(i);
    }
}

void TSoak::BeginSpan(const QString& name)
{
    FSpans.push_back(TJobSpan{name, FClock.elapsed(), -1});
}

void TSoak::EndSpan(const QString& name)
{
    const std::int64_t now = FClock.elapsed();
    for (TJobSpan& span : FSpans) {
        if (span.Name == name && span.EndMs < 0) {
            span.EndMs = now;
            FJobs[name].LongestMs = std::max(FJobs[name].LongestMs, now - span.StartMs);
            return;
        }
    }
}

// The gap between the ticks at `lastTick` and `now` counts for every job that ran during it; a
// job that ended before `now` has seen its last gap.
void TSoak::AttributeGap(std::int64_t lastTick, std::int64_t now)
{
    const std::int64_t gap = now - lastTick;
    for (const TJobSpan& span : FSpans) {
        if (span.StartMs <= now && (span.EndMs < 0 || span.EndMs >= lastTick))
            FJobs[span.Name].TickGaps.push_back(gap);
    }
    std::erase_if(FSpans, [now](const TJobSpan& span) { return span.EndMs >= 0 && span.EndMs <= now; });
}

void TSoak::NextJob()
{
    struct TJob
    {
        const char* Name;
        void (TSoak::*Run)();
    };
    static const TJob kJobs[] = {
        {"load_database", &TSoak::LoadDatabase}, {"palette_switch", &TSoak::PaletteSwitch},
        {"scan_folder", &TSoak::ScanFolderJob},  {"filter_sort", &TSoak::FilterAndSort},
        {"load_long_mp3", &TSoak::LoadLongMp3},  {"reload_locked", &TSoak::ReloadLocked},
        {"save_locked", &TSoak::SaveLocked},     {"engine_restart", &TSoak::EngineRestart},
    };
    static_assert(std::size(kJobs) == kJobCount);
    // The next job of the selection (every job when none was named).
    const TJob* pick = nullptr;
    for (int tries = 0; tries < kJobCount && !pick; ++tries) {
        const TJob& candidate = kJobs[FNextJob];
        FNextJob = (FNextJob + 1) % kJobCount;
        const QString candidateName = QLatin1String(candidate.Name);
        if (FJobNames.isEmpty() ? !OnlyWhenNamed(candidateName) : FJobNames.contains(candidateName))
            pick = &candidate;
    }
    if (!pick)
        return;
    const TJob& job = *pick;
    const QString name = QString::fromLatin1(job.Name);
    TJobStats& stats = FJobs[name];
    BeginSpan(name);
    try {
        (this->*job.Run)();
    } catch (const EVopaError& e) {
        ++stats.Failures;
        stats.LastError = e.Message();
    } catch (const std::exception& e) {
        ++stats.Failures;
        stats.LastError = QString::fromUtf8(e.what());
    }
    ++stats.Runs;
    if (!FJobPending)
        EndSpan(name);
}

void TSoak::Fail(const QString& name, const QString& error)
{
    if (error.isEmpty())
        return;
    ++FJobs[name].Failures;
    FJobs[name].LastError = error;
}

void TSoak::JobDone(const QString& name)
{
    EndSpan(name);
    FJobPending = false;
    if (FAfterJob)
        FAfterJob();
}

void TSoak::HoldLocked(const QString& ADatabase)
{
    auto other = std::make_shared<TSqliteConnection>();
    other->Params().Set(QStringLiteral("DriverID"), QStringLiteral("SQLite"));
    other->Params().Set(QStringLiteral("Database"), ADatabase);
    other->Params().Set(QStringLiteral("OpenMode"), QStringLiteral("ReadWrite"));
    other->Open();
    other->Execute(QStringLiteral("BEGIN EXCLUSIVE"));
    QTimer::singleShot(kLockHeldMs, Qt::PreciseTimer, [other] { other->Execute(QStringLiteral("COMMIT")); });
}

bool TSoak::EveryJobRan() const
{
    for (const QString& name : KnownJobs()) {
        const bool selected = FJobNames.isEmpty() ? !OnlyWhenNamed(name) : FJobNames.contains(name);
        const auto found = FJobs.find(name);
        if (selected && (found == FJobs.end() || found->second.Runs < 1))
            return false;
    }
    return true;
}

// As the library does when the database is (re)loaded: every row, the lookups and the groups
// read, the lists filled and filtered on a worker, then swapped in.
void TSoak::LoadDatabase()
{
    const QString name = QStringLiteral("load_database");
    const bool inLoop = bool(FAfterJob);
    FJobPending = inLoop;
    auto done = [this, name, inLoop](TStationLoad& load) {
        QString error;
        if (load.Outcome != TStationLoad::TOutcome::Loaded)
            error = load.Error;
        else if (load.Lists.Music().size() != kStationTracks)
            error = QStringLiteral("%1 tracks loaded instead of %2")
                        .arg(load.Lists.Music().size())
                        .arg(kStationTracks);
        else
            ReleaseOnWorker(std::exchange(FLists, std::move(load.Lists)));
        Fail(name, error);
        if (!inLoop)
            return;
        JobDone(name);
    };
    if (!inLoop) { // filling the lists before the soak's loop
        TStationLoad load = LoadStation(FFx.Db, TSearchFilter{}, TJobCancel{});
        done(load);
        return;
    }
    FLoadLane.Start(
        [db = FFx.Db](const TJobCancel& cancel) { return LoadStation(db, TSearchFilter{}, cancel); }, done);
}

// The station read again while another program holds its file locked for a while (it writes):
// the worker waits and says so, the main thread ticks on, and the rows come once the lock goes.
void TSoak::ReloadLocked()
{
    const QString name = QStringLiteral("reload_locked");
    HoldLocked(QDir(FFx.Folder).filePath(QLatin1String(kStationDatabaseName)));
    auto busySeen = std::make_shared<std::atomic<bool>>(false);
    FJobPending = true;
    FLoadLane.Start(
        [db = FFx.Db, busySeen](const TJobCancel& cancel) {
            return LoadStation(db, TSearchFilter{}, cancel, [busySeen](TStationStage stage) {
                if (stage == TStationStage::Busy)
                    busySeen->store(true);
            });
        },
        [this, name, busySeen](TStationLoad& load) {
            QString error;
            if (load.Outcome != TStationLoad::TOutcome::Loaded)
                error = load.Error;
            else if (!busySeen->load())
                error = QStringLiteral("the reload never found the file locked");
            else
                ReleaseOnWorker(std::exchange(FLists, std::move(load.Lists)));
            Fail(name, error);
            JobDone(name);
        });
}

// Another palette: every jingle stops and every loop is cleared, the new pads are loaded; then
// the presenter starts all fifteen, five of them looping.
void TSoak::PaletteSwitch()
{
    if (!FDb.Active()) {
        QString error;
        if (!FDb.Open(FFx.Db, error))
            throw EVopaError(error);
    }
    const QList<TPaletteInfo> palettes = FDb.LoadPalettes(QString());
    if (palettes.isEmpty())
        throw EVopaError(QStringLiteral("the station has no palette"));
    qsizetype pick = 0;
    for (qsizetype i = 0; i < palettes.size(); ++i) {
        if (palettes[i].UID == FPaletteUID)
            pick = (i + 1) % palettes.size();
    }
    FJingles.StopAll();
    for (int i = 0; i < TJinglePlayer::kSlotCount; ++i)
        FJingles.SetLoop(i, false);
    FPads = FDb.LoadPads(palettes[pick]);
    FPaletteUID = palettes[pick].UID;
    // As the window does: the pads' streams are opened off the main thread; the presses come
    // when they are in.
    std::array<std::optional<TMediaItem>, TJinglePlayer::kSlotCount> items;
    for (int i = 0; i < TJinglePlayer::kSlotCount; ++i) {
        if (FPads[std::size_t(i)].HasJingle)
            items[std::size_t(i)] = FPads[std::size_t(i)].Item;
    }
    const QString name = QStringLiteral("palette_switch");
    const bool inLoop = bool(FAfterJob);
    FJingles.OnPrepared = [this, name, inLoop] {
        for (int i = 0; i < TJinglePlayer::kSlotCount; ++i) {
            FJingles.SetLoop(i, i < kLoopingJingles);
            StartPad(i);
        }
        if (!inLoop)
            return; // the first palette, before the soak's loop
        JobDone(name);
    };
    FJobPending = inLoop;
    FJingles.Prepare(items);
}

// As the folder tab reads a folder: the names come from a worker, then the durations in batches;
// the job ends when every duration is in, with a click on the duration column.
void TSoak::ScanFolderJob()
{
    if (!FFolderView) {
        FFolderHost = std::make_unique<QWidget>();
        FFolderView = new TFolderView(nullptr, FFolderHost.get()); // owned by the host
        FFolderPoll.setInterval(20);
        QObject::connect(&FFolderPoll, &QTimer::timeout, [this] {
            if (FFolderView->Busy())
                return;
            FFolderPoll.stop();
            const QString name = QStringLiteral("scan_folder");
            if (FFolderView->Files().size() != std::size_t(kFolderFiles)) {
                ++FJobs[name].Failures;
                FJobs[name].LastError = QStringLiteral("%1 files found instead of %2")
                                            .arg(FFolderView->Files().size())
                                            .arg(kFolderFiles);
            }
            FFolderView->ColumnClick(kFolderColumnDuration);
            JobDone(name);
        });
    }
    FJobPending = true;
    FFolderView->ReadFolder(FFx.ScanFolder);
    FFolderPoll.start();
}

void TSoak::FilterAndSort()
{
    if (FLists.Music().isEmpty()) // only this job was chosen: the rows are read here first
        FLists = std::move(LoadStation(FFx.Db, TSearchFilter{}, TJobCancel{}).Lists);
    static const char* const kTerms[] = {"artist 12", "song number 7", "élan", "radio", ""};
    TSearchFilter filter;
    filter.Term = QString::fromUtf8(kTerms[FFilterRound % int(std::size(kTerms))]);
    filter.IncludeText = FFilterRound % 2 == 1;
    filter.YearFrom = FFilterRound % 3 == 0 ? 1970 : 0;
    const int column = 1 + FFilterRound % (kMusicColumnCount - 1);
    ++FFilterRound;
    // As the library view does with that many rows: on a copy that shares the rows, on a worker,
    // swapped in when done.
    const QString name = QStringLiteral("filter_sort");
    FJobPending = true;
    FListsLane.Start(
        [lists = FLists, filter, column](const TJobCancel&) mutable {
            lists.ApplyFilter(filter);
            lists.MusicColumnClick(column);
            return std::move(lists);
        },
        [this, name](TLibraryLists& lists) {
            ReleaseOnWorker(std::exchange(FLists, std::move(lists)));
            JobDone(name);
        });
}

// A personal playlist saved while another program holds the playlist store locked for a while:
// the worker waits for the lock, the main thread ticks on, and the save lands once it goes.
void TSoak::SaveLocked()
{
    const QString name = QStringLiteral("save_locked");
    const TUserPlaylistStore store(QDir(FFx.Folder).filePath(QStringLiteral("playlists")));
    if (!FPlaylistStoreMade) { // as the playlist tab prepares it once
        store.EnsureStore();
        FPlaylistStoreMade = true;
    }
    HoldLocked(store.PlaylistDatabaseFile());
    QElapsedTimer held;
    held.start();
    QList<TLocalPlaylistItem> steps;
    for (int i = 0; i < 20; ++i) {
        TLocalPlaylistItem step;
        step.UID = NewUID();
        step.StepNumber = i + 1;
        step.Description = QStringLiteral("Step %1").arg(i + 1);
        step.Media.Kind = mkMusic;
        step.Media.Title = step.Description;
        step.Media.FileName = FFx.DeckFiles[std::size_t(i % 3)];
        steps << step;
    }
    const int hour = FJobs[name].Runs % 24;
    FJobPending = true;
    FSaveLane.Start(
        [store, steps, hour](const TJobCancel&) {
            QString error;
            try {
                const QString target = store.FindPlaylistUID(QDate(2026, 1, 1), hour);
                store.SavePlaylist(target, QDate(2026, 1, 1), hour, steps, !target.isEmpty());
            } catch (const EVopaError& e) {
                error = e.Message();
            }
            return error;
        },
        [this, name, held](QString& error) {
            if (error.isEmpty() && held.elapsed() < kLockHeldMs)
                error = QStringLiteral("the save did not wait for the lock");
            Fail(name, error);
            JobDone(name);
        });
}

// The audio engine started again, as after OK in the settings dialog: the jingles stop, the
// engine opens its outputs anew (on the main thread, where the engine lives), and every player is
// loaded again off the main thread; here they play on. The job ends when all three are back.
void TSoak::EngineRestart()
{
    const QString name = QStringLiteral("engine_restart");
    for (int i = 0; i < 4; ++i) {
        FCarriedDropouts[std::size_t(i)] += AudioEngine().DropoutsOf(i);
        FCarriedDropoutMs[std::size_t(i)] += AudioEngine().DropoutMsOf(i);
    }
    FJingles.StopAll();
    for (auto& deck : FDecks)
        deck.Clear();
    FLoader.Clear();
    if (!AudioEngine().Start(FSettings))
        throw EVopaError(QStringLiteral("the audio engine did not start again: ") +
                         AudioEngine().LastError());
    auto waiting = std::make_shared<int>(3);
    FJobPending = true;
    for (int d = 0; d < 3; ++d) {
        TDeckPlayer& deck = FDecks[std::size_t(d)];
        deck.OnLoaded = [this, name, waiting, d](TDeckPlayer& loaded, bool ok) {
            if (!ok || !loaded.IsPlaying()) {
                ++FJobs[name].Failures;
                FJobs[name].LastError = loaded.InfoText();
            } else if (d == 0) {
                loaded.SetTempoPercent(kDeckOneTempo);
            }
            if (--*waiting > 0)
                return;
            JobDone(name);
        };
        deck.StartLoad(DeckItem(d));
        deck.Play();
    }
}

// As the window loads a player: the stream is opened, then the waveform, the BPM estimate and
// the cover are made, off the main thread; the job ends when all of it is in.
void TSoak::LoadLongMp3()
{
    TMediaItem item;
    item.Kind = mkMusic;
    item.Title = QStringLiteral("Ten minutes");
    item.FileName = FFx.LongMp3;
    item.Bpm = 0; // estimated on loading
    const QString name = QStringLiteral("load_long_mp3");
    auto finish = [this, name](const QString& error) {
        Fail(name, error);
        FLoader.Clear();
        JobDone(name);
    };
    FLoader.OnLoaded = [this, finish](TDeckPlayer&, bool ok) {
        if (!ok)
            finish(QStringLiteral("the long file did not load: %1").arg(FLoader.InfoText()));
    };
    FLoader.OnAnalysed = [this, finish](TDeckPlayer&) {
        const std::vector<float>& wave = FLoader.Waveform();
        const bool drawn = !wave.empty() && *std::max_element(wave.begin(), wave.end()) > 0.0f;
        finish(drawn ? QString() : QStringLiteral("the long file has no waveform"));
    };
    FJobPending = true;
    FLoader.StartLoad(item);
}

void TSoak::Run(int starveDeck, int slowReadsMs)
{
    // Shared with the hook: a reader may still be on its way out of it when the soak ends.
    const auto starve = std::make_shared<TStarve>();
    const std::thread::id mainThread = std::this_thread::get_id();
    if (starveDeck >= 0)
        starve->Path = FFx.DeckFiles[std::size_t(starveDeck)].toStdString();
    // The files whose reads go slow: every media file of the soak but the scanned folder.
    auto slowPaths = std::make_shared<std::set<std::string>>();
    if (slowReadsMs > 0) {
        for (const QString& f : FFx.DeckFiles)
            slowPaths->insert(f.toStdString());
        slowPaths->insert(FFx.LongMp3.toStdString());
        for (const QString& f : FFx.Jingles)
            slowPaths->insert(f.toStdString());
    }
    if (starveDeck >= 0 || slowReadsMs > 0) {
        audio::testing::setFileReadHook(
            [starve, mainThread, slowPaths, slowReadsMs](const std::string& path, std::int64_t, int) {
                if (slowReadsMs > 0 && slowPaths->count(path) > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(slowReadsMs));
                // The starved player's own readers hang, never the main thread (which must go on
                // ticking).
                if (!starve->Armed.load() || path != starve->Path || std::this_thread::get_id() == mainThread)
                    return;
                std::unique_lock lock(starve->Mutex);
                starve->Cv.wait(lock, [&] { return starve->Released; });
            });
    }

    FClock.start();
    StartDecks();
    PaletteSwitch();
    {
        QEventLoop wait;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            if (!FJingles.Preparing())
                wait.quit();
        });
        poll.start(10);
        wait.exec();
    }
    for (int i = 0; i < 4; ++i)
        FOutputs[std::size_t(i)] = AudioEngine().OutputOf(i).Caption;

    QEventLoop loop;
    QTimer ticker;
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [this] { Tick(); });
    QTimer jobs;
    jobs.setSingleShot(true);
    jobs.setInterval(kJobGapMs);
    // The soak lasts its seconds, and at least until every job ran once (a slow machine).
    bool timeUp = false;
    // After a job (at once, or when a job run off the main thread brought its result): the next
    // one after the pause, or the end.
    FAfterJob = [&] {
        const bool roundDone = EveryJobRan();
        if (timeUp && roundDone)
            loop.quit();
        else if (FClock.elapsed() < FSeconds * 1000 || !roundDone)
            jobs.start();
    };
    QObject::connect(&jobs, &QTimer::timeout, &loop, [&] {
        NextJob();
        if (!FJobPending)
            FAfterJob();
    });
    QTimer arm;
    arm.setSingleShot(true);
    QObject::connect(&arm, &QTimer::timeout, &loop, [&] { starve->Armed.store(true); });
    QTimer end;
    end.setSingleShot(true);
    end.setTimerType(Qt::PreciseTimer); // a coarse timer may end a long soak seconds early
    QObject::connect(&end, &QTimer::timeout, &loop, [&] {
        timeUp = true;
        if (EveryJobRan() && !FJobPending)
            loop.quit();
    });
    ticker.start();
    jobs.start();
    if (starveDeck >= 0)
        arm.start(2000);
    end.start(static_cast<int>(std::max<std::int64_t>(1, FSeconds * 1000 - FClock.elapsed())));
    loop.exec();
    // The stretch since the last tick counts too: a job that held the main thread up to the end
    // saw no tick after it.
    if (FLastTickMs >= 0) {
        const std::int64_t endMs = FClock.elapsed();
        FLongestGapMs = std::max(FLongestGapMs, endMs - FLastTickMs);
        AttributeGap(FLastTickMs, endMs);
    }
    FAfterJob = nullptr;
    FPlayedMs = FClock.elapsed();
    ticker.stop();
    jobs.stop();

    for (int i = 0; i < 4; ++i) {
        FDropouts[std::size_t(i)] = FCarriedDropouts[std::size_t(i)] + AudioEngine().DropoutsOf(i);
        FDropoutMs[std::size_t(i)] = FCarriedDropoutMs[std::size_t(i)] + AudioEngine().DropoutMsOf(i);
        FOutputGaps[std::size_t(i)] = AudioEngine().OutputGapsOf(i, &FOutputGapMs[std::size_t(i)]);
    }
    starve->Release();
    FJingles.StopAll();
    for (auto& deck : FDecks)
        deck.Clear();
    FDb.Close();
    if (starveDeck >= 0 || slowReadsMs > 0)
        audio::testing::setFileReadHook({});
}

bool TSoak::AnyDropout() const
{
    return std::any_of(FDropouts.begin(), FDropouts.end(), [](std::uint64_t d) { return d > 0; });
}

QJsonObject TSoak::Report() const
{
    QJsonArray outputs;
    for (int i = 0; i < 4; ++i) {
        outputs.append(QJsonObject{{QStringLiteral("output"), i},
                                   {QStringLiteral("slot"), OutputCaption(i)},
                                   {QStringLiteral("caption"), FOutputs[std::size_t(i)]},
                                   {QStringLiteral("dropouts"), qint64(FDropouts[std::size_t(i)])},
                                   {QStringLiteral("dropout_ms"), qint64(FDropoutMs[std::size_t(i)])},
                                   {QStringLiteral("output_gaps"), qint64(FOutputGaps[std::size_t(i)])},
                                   {QStringLiteral("output_gap_ms"), qint64(FOutputGapMs[std::size_t(i)])}});
    }
    QJsonObject jobs;
    for (const auto& [name, s] : FJobs) {
        QJsonObject o{{QStringLiteral("runs"), s.Runs},
                      {QStringLiteral("failures"), s.Failures},
                      {QStringLiteral("longest_ms"), qint64(s.LongestMs)},
                      {QStringLiteral("tick_gap_p99_ms"), qint64(s.GapP99())},
                      {QStringLiteral("tick_gap_max_ms"), qint64(s.GapMax())}};
        if (!s.LastError.isEmpty())
            o.insert(QStringLiteral("error"), s.LastError);
        jobs.insert(name, o);
    }
    QJsonObject r{{QStringLiteral("seconds"), qint64(FSeconds)},
                  {QStringLiteral("played_ms"), qint64(FPlayedMs)},
                  {QStringLiteral("outputs"), outputs},
                  {QStringLiteral("longest_stall_ms"), qint64(FLongestGapMs)},
                  {QStringLiteral("ticks"), FTicks},
                  {QStringLiteral("late_ticks"), FLateTicks},
                  {QStringLiteral("jobs"), jobs},
                  {QStringLiteral("seeks"), FSeeks},
                  {QStringLiteral("deck_restarts"), FDeckRestarts},
                  {QStringLiteral("reloads"), FReloads},
                  {QStringLiteral("jingle_starts"), FJingleStarts},
                  {QStringLiteral("jingle_failures"), FJingleFailures},
                  {QStringLiteral("deck_failures"), FDeckFailures}};
    if (!FLastDeckError.isEmpty())
        r.insert(QStringLiteral("last_player_error"), FLastDeckError);
    return r;
}

QString TSoak::Text() const
{
    QStringList lines;
    for (int i = 0; i < 4; ++i)
        lines << QStringLiteral("%1 (%2): %3 dropouts (%4 ms); output gaps: %5 (%6 ms)")
                     .arg(OutputCaption(i), FOutputs[std::size_t(i)])
                     .arg(FDropouts[std::size_t(i)])
                     .arg(FDropoutMs[std::size_t(i)])
                     .arg(FOutputGaps[std::size_t(i)])
                     .arg(FOutputGapMs[std::size_t(i)]);
    lines << QStringLiteral("longest main-thread stall: %1 ms").arg(FLongestGapMs);
    lines << QStringLiteral("late ticks: %1 of %2 (a tick is late after %3 ms without one)")
                 .arg(FLateTicks)
                 .arg(FTicks)
                 .arg(kLateMs);
    for (const auto& [name, s] : FJobs) {
        QString line =
            QStringLiteral("  %1: %2 runs, longest %3 ms; gaps between ticks meanwhile: p99 %4 ms, "
                           "max %5 ms")
                .arg(name)
                .arg(s.Runs)
                .arg(s.LongestMs)
                .arg(s.GapP99())
                .arg(s.GapMax());
        if (s.Failures > 0)
            line += QStringLiteral(", %1 failed: %2").arg(s.Failures).arg(s.LastError);
        lines << line;
    }
    lines << QStringLiteral(
                 "  players: %1 seeks, %2 restarts, %3 reloads at the cue-out point; jingles: %4 starts")
                 .arg(FSeeks)
                 .arg(FDeckRestarts)
                 .arg(FReloads)
                 .arg(FJingleStarts);
    if (FDeckFailures + FJingleFailures > 0)
        lines << QStringLiteral("  %1 player and %2 jingle failures, the last: %3")
                     .arg(FDeckFailures)
                     .arg(FJingleFailures)
                     .arg(FLastDeckError);
    lines << (AnyDropout() ? QStringLiteral("RESULT: dropouts were counted")
                           : QStringLiteral("RESULT: no dropout"));
    return lines.join(QLatin1Char('\n'));
}

int RunSoak(const QStringList& args)
{
    const QStringList withValue{QStringLiteral("--seconds"),      QStringLiteral("--api"),
                                QStringLiteral("--outputs"),      QStringLiteral("--fixtures"),
                                QStringLiteral("--starve"),       QStringLiteral("--slow-reads-ms"),
                                QStringLiteral("--max-stall-ms"), QStringLiteral("--jobs")};
    const bool json = hasFlag(args, QStringLiteral("--json"));
    const QStringList files = positional(args, withValue);
    auto usage = [](const QString& why) {
        printError(QStringLiteral("soak: ") + why);
        printError(QStringLiteral(
            "usage: vopa-tool soak [SETTINGS.ini | --settings FILE] [--seconds S] [--api WASAPI|ASIO] "
            "[--outputs A,B,C,D] [--fixtures DIR] [--starve P] [--slow-reads-ms N] "
            "[--max-stall-ms N] [--jobs NAME,...] [--json]"));
        return 2;
    };
    if (files.size() > 1)
        return usage(QStringLiteral("at most one settings file"));
    bool ok = true;
    std::int64_t seconds = 60;
    if (const auto v = optionValue(args, QStringLiteral("--seconds")))
        seconds = v->toLongLong(&ok);
    if (!ok || seconds < 1 || seconds > 24 * 3600)
        return usage(QStringLiteral("--seconds takes a whole number from 1 to 86400"));
    int starveDeck = -1;
    if (const auto v = optionValue(args, QStringLiteral("--starve"))) {
        starveDeck = v->toInt(&ok) - 1;
        if (!ok || starveDeck < 0 || starveDeck > 2)
            return usage(QStringLiteral("--starve takes a player number from 1 to 3"));
    }
    int slowReadsMs = 0;
    if (const auto v = optionValue(args, QStringLiteral("--slow-reads-ms"))) {
        slowReadsMs = v->toInt(&ok);
        if (!ok || slowReadsMs < 0 || slowReadsMs > 1000)
            return usage(QStringLiteral("--slow-reads-ms takes a whole number from 0 to 1000"));
    }
    std::int64_t maxStallMs = -1;
    if (const auto v = optionValue(args, QStringLiteral("--max-stall-ms"))) {
        maxStallMs = v->toLongLong(&ok);
        if (!ok || maxStallMs < 1)
            return usage(QStringLiteral("--max-stall-ms takes a whole number of at least 1"));
    }
    QStringList jobNames;
    if (const auto v = optionValue(args, QStringLiteral("--jobs"))) {
        jobNames = v->split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (jobNames.isEmpty())
            return usage(QStringLiteral("--jobs takes at least one job name"));
        for (const QString& name : jobNames) {
            if (!KnownJobs().contains(name))
                return usage(QStringLiteral("--jobs: no job %1; the jobs are %2")
                                 .arg(name, KnownJobs().join(QLatin1Char(','))));
        }
    }

    // The settings as the program would read them; the engine works on a private copy.
    const SettingsSource found = findSettings(args, files.value(0));
    if (!found.error.isEmpty())
        return usage(found.error);
    const QString source = found.file;
    QTemporaryDir work;
    if (!work.isValid())
        return usage(QStringLiteral("cannot create a temporary folder"));
    const QString copy = work.filePath(QStringLiteral("settings.ini"));
    if (found.found && !QFile::copy(source, copy))
        return usage(QStringLiteral("cannot read %1").arg(source));
    TSettings settings(copy);
    try {
        settings.Load();
    } catch (const EVopaError& e) {
        return usage(e.Message());
    }
    int language = 0;
    if (TryLanguageIndex(settings.Layout.LanguageCode, language))
        SetCurrentLanguage(language);
    if (const auto v = optionValue(args, QStringLiteral("--api")))
        settings.Audio.Api = *v;
    if (const auto v = optionValue(args, QStringLiteral("--outputs"))) {
        const TAudioOutputs outputs = TAudioEngine::OutputsFor(settings.Audio.Api);
        const QStringList picks = v->split(QLatin1Char(','));
        if (picks.size() != 4)
            return usage(QStringLiteral("--outputs takes four numbers, one per logical output"));
        for (int i = 0; i < 4; ++i) {
            const int n = picks[i].toInt(&ok);
            if (!ok || n < 0 || n >= outputs.size()) {
                QStringList list;
                for (int k = 0; k < outputs.size(); ++k)
                    list << QStringLiteral("  %1: %2").arg(k).arg(outputs[k].Caption);
                return usage(QStringLiteral("--outputs: no output %1; the outputs are:\n%2")
                                 .arg(picks[i], list.join(QLatin1Char('\n'))));
            }
            settings.Audio.Out[std::size_t(i)] = outputs[n].Value;
            settings.Audio.OutId[std::size_t(i)] = outputs[n].ID;
        }
    }

    // Fixtures first: making them takes the machine's time, the soak must not see that.
    std::unique_ptr<QTemporaryDir> tempFixtures;
    QString fixtureFolder;
    if (const auto v = optionValue(args, QStringLiteral("--fixtures"))) {
        fixtureFolder = *v;
    } else {
        tempFixtures = std::make_unique<QTemporaryDir>();
        if (!tempFixtures->isValid())
            return usage(QStringLiteral("cannot create a temporary folder"));
        fixtureFolder = tempFixtures->path();
    }
    if (!json)
        printLine(QStringLiteral("making the test material in %1 ...").arg(fixtureFolder));
    TFixtures fx;
    QString error;
    if (!MakeFixtures(fixtureFolder, fx, error)) {
        printError(QStringLiteral("soak: ") + error);
        return 2;
    }

    // The engine opens the outputs as the program does at start-up.
    InstallAudioEngine(std::make_unique<TAudioEngine>());
    if (!AudioEngine().Start(settings)) {
        const QString why = AudioEngine().LastError();
        InstallAudioEngine(nullptr);
        if (json)
            printJson(QJsonObject{{QStringLiteral("error"), why}});
        else
            printError(QStringLiteral("soak: the audio engine did not start: %1").arg(why));
        return 2;
    }
    const QString status = AudioEngine().Status();
    const QString warning = AudioEngine().LastError();
    if (!json) {
        printLine(settingsLine(found));
        printLine(status);
        if (!warning.isEmpty())
            printLine(warning);
        printLine(
            QStringLiteral("soak of %1 s: 3 players, 15 jingles, and the busiest work of the program ...")
                .arg(seconds));
    }
    int result = 0;
    {
        TSoak soak(fx, settings, seconds, jobNames);
        soak.Run(starveDeck, slowReadsMs);
        QJsonObject report = soak.Report();
        insertSettings(report, found);
        report.insert(QStringLiteral("status"), status);
        report.insert(QStringLiteral("asio"), AudioEngine().UsesJack());
        const bool tooLong = maxStallMs > 0 && soak.LongestGapMs() > maxStallMs;
        if (maxStallMs > 0)
            report.insert(QStringLiteral("max_stall_ms"), qint64(maxStallMs));
        if (json) {
            printJson(report);
        } else {
            printLine(soak.Text());
            if (tooLong)
                printLine(QStringLiteral("RESULT: a gap between ticks of %1 ms, longer than %2 ms")
                              .arg(soak.LongestGapMs())
                              .arg(maxStallMs));
        }
        result = soak.AnyDropout() || tooLong ? 1 : 0;
    }
    InstallAudioEngine(nullptr);
    return result;
}

} // namespace

VOPA_TOOL_COMMAND(
    "soak",
    "soak [SETTINGS.ini | --settings FILE] [--seconds S] [--api WASAPI|ASIO] [--outputs A,B,C,D] [--fixtures "
    "DIR] "
    "[--starve P] [--slow-reads-ms N] [--max-stall-ms N] [--jobs NAME,...]   (exit 1 on any dropout or a "
    "longer stall)",
    RunSoak);
