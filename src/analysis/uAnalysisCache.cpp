/*
 * Keeps the measures of audio files in one SQLite table and gives them back as long as path, size,
 * modification time and analysis version still match. Lookup, LoudnessOf and Store each go through
 * Open, which makes the folder, opens a connection, checks the layout number and, for an unusable
 * file, deletes it and starts once more. The connection lives only for that call, so the calls
 * share no database handle, just the process-wide rebuild counter. CachedAnalysis ties it
 * together: key, lookup, measurement on a miss, store. A failure in the cache shows up as a miss
 * or a false, never as an exception of its own.
 */
#include "uAnalysisCache.h"

#include "core/uLanguage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstring>
#include <limits>
#include <memory>
#include <sqlite3.h>

namespace vopa {

namespace {

// The layout of the cache file; another value (older or newer program) means a fresh file.
constexpr int kSchemaVersion = 1;
// How long SQLite keeps retrying a lock before it reports SQLITE_BUSY, which the callers here turn
// into a miss or a skipped store.
constexpr int kBusyTimeoutMs = 250;

// Shared by all cache objects and threads of the process. Relaxed order is enough because no other
// data is published through it.
std::atomic<std::uint64_t> gRebuilds{0};

struct TDbCloser
{
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using TDb = std::unique_ptr<sqlite3, TDbCloser>;

struct TStmtCloser
{
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using TStmt = std::unique_ptr<sqlite3_stmt, TStmtCloser>;

// Null when the SQL does not compile, for instance because the table is missing or the database is
// locked; the error code stays readable on the connection.
TStmt Prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return nullptr;
    }
    return TStmt(s);
}

bool Exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The side files go too: a write-ahead log left behind belongs to the deleted database and must
// not meet the new one.
void RemoveCacheFiles(const QString& path)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
}

enum class TOpenResult
{
    Ready,
    Busy,    // held by another connection, or out of reach (rights, disk): leave it alone this time
    Unusable // not a database, damaged, or of another layout: start again
};

// Only a file that is not (or no longer) a database of ours is replaced; any other failure
// leaves it for the next call.
TOpenResult ResultOf(int code)
{
    // The low byte of an extended code is its primary code: 779 (SQLITE_CORRUPT_INDEX) & 0xff
    // gives 11, SQLITE_CORRUPT. Without the mask such a damaged file would count as Busy and never
    // be replaced.
    code &= 0xff;
    return (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) ? TOpenResult::Unusable : TOpenResult::Busy;
}

// Brings a fresh connection to the point where the table can be used. The layout number in
// user_version decides: 1 is ready, 0 is a file still to be laid out, anything else is unusable.
TOpenResult Prepare(sqlite3* db)
{
    // Comes first so that the reads and the layout below already wait for a lock instead of
    // failing at once.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    int found = 0;
    {
        // Finalised before the layout is touched: an open read would keep WAL mode from being set.
        const TStmt version = Prepare(db, "PRAGMA user_version");
        if (!version)
            return ResultOf(sqlite3_extended_errcode(db));
        const int step = sqlite3_step(version.get());
        if (step != SQLITE_ROW)
            return ResultOf(step);
        found = sqlite3_column_int(version.get(), 0);
    }
    if (found == kSchemaVersion)
        return TOpenResult::Ready;
    if (found != 0)
        return TOpenResult::Unusable;
    // A new (empty) file: lay it out. Another connection may be doing the same: IF NOT EXISTS.
    if (!Exec(db, "PRAGMA journal_mode=WAL"))
        return TOpenResult::Busy;
    // Table and user_version are written in one transaction, so no other connection can see
    // version 1 without the table. BEGIN IMMEDIATE takes the write lock up front; a second
    // connection that also found 0 waits for it, then finds the table present and writes the same
    // number again.
    const bool made = Exec(db, "BEGIN IMMEDIATE") &&
                      Exec(db, "CREATE TABLE IF NOT EXISTS analysis ("
                               " path TEXT PRIMARY KEY NOT NULL, size INTEGER NOT NULL,"
                               " modified INTEGER NOT NULL, version INTEGER NOT NULL,"
                               " rate INTEGER NOT NULL, channels INTEGER NOT NULL, frames INTEGER NOT NULL,"
                               " block_frames INTEGER NOT NULL, peaks BLOB, bpm REAL,"
                               " lufs REAL, lra REAL, true_peak REAL, analysed INTEGER NOT NULL)") &&
                      Exec(db, "PRAGMA user_version=1") && Exec(db, "COMMIT");
    if (!made) {
        // Read before the ROLLBACK, which would overwrite the connection's error code.
        const int code = sqlite3_extended_errcode(db);
        Exec(db, "ROLLBACK");
        return ResultOf(code);
    }
    static_assert(kSchemaVersion == 1, "the CREATE above writes user_version 1");
    return TOpenResult::Ready;
}

TDb OpenOnce(const QString& path, TOpenResult& result)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before rc is checked, since SQLite usually hands out a handle even when opening fails
    // and that handle must be closed as well.
    TDb db(raw);
    if (rc != SQLITE_OK) {
        result = ResultOf(rc);
        return nullptr;
    }
    result = Prepare(db.get());
    return result == TOpenResult::Ready ? std::move(db) : nullptr;
}

// An open connection to a usable cache, or null (busy, or the folder cannot be written).
TDb Open(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return nullptr;
    const QString path = QDir(folder).filePath(QStringLiteral("analysis.sqlite"));
    TOpenResult result = TOpenResult::Ready;
    TDb db = OpenOnce(path, result);
    // Ready returns the connection; Busy returns null and leaves the file untouched for a later
    // call.
    if (result != TOpenResult::Unusable)
        return db;
    // Unreadable, damaged or of another layout: it only ever held what can be measured again.
    db.reset();
    RemoveCacheFiles(path);
    // Counted before the second attempt, so the count rises even when that one fails. There is no
    // third attempt.
    gRebuilds.fetch_add(1, std::memory_order_relaxed);
    return OpenOnce(path, result);
}

double ColumnOrNan(sqlite3_stmt* s, int column)
{
    return sqlite3_column_type(s, column) == SQLITE_NULL ? std::numeric_limits<double>::quiet_NaN()
                                                         : sqlite3_column_double(s, column);
}

// Infinite values are stored as NULL as well, so they come back from ColumnOrNan as NaN.
void BindOrNull(sqlite3_stmt* s, int index, double value)
{
    if (std::isfinite(value))
        sqlite3_bind_double(s, index, value);
    else
        sqlite3_bind_null(s, index);
}

} // namespace

QString AnalysisCacheRebuiltText()
{
    return LangText(QStringLiteral("De analysecache was onleesbaar en is opnieuw aangelegd"),
                    QStringLiteral("Le cache d'analyse était illisible et a été recréé"),
                    QStringLiteral("The analysis cache could not be read and was started anew"),
                    QStringLiteral("Der Analyse-Cache war nicht lesbar und wurde neu angelegt"));
}

std::optional<TAnalysisKey> TAnalysisKey::Of(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!info.isFile())
        return std::nullopt;
    TAnalysisKey key;
    // Two names that reach one file through symbolic links get the same path and thus share one
    // row. The path is empty when the file vanished after the check above.
    key.Path = info.canonicalFilePath();
    if (key.Path.isEmpty())
        return std::nullopt;
    key.Size = info.size();
    key.ModifiedMs = info.lastModified().toMSecsSinceEpoch();
    return key;
}

TAnalysisCache::TAnalysisCache(QString folder) : FFolder(std::move(folder)) {}

QString TAnalysisCache::DefaultFolder()
{
    // A variable that is set but empty counts as not set.
    const QString overridden = qEnvironmentVariable("VOPA_ANALYSIS_CACHE_DIR");
    if (!overridden.isEmpty())
        return overridden;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("vopa-live"));
}

QString TAnalysisCache::FilePath() const
{
    // Open spells the same file name itself; the two must stay equal.
    return QDir(FFolder).filePath(QStringLiteral("analysis.sqlite"));
}

std::uint64_t TAnalysisCache::Rebuilds()
{
    return gRebuilds.load(std::memory_order_relaxed);
}

std::optional<TFileAnalysis> TAnalysisCache::Lookup(const TAnalysisKey& key) const
{
    const TDb db = Open(FFolder);
    if (!db)
        return std::nullopt;
    // Declared after the connection, so it is finalised before the connection closes.
    const TStmt s =
        Prepare(db.get(), "SELECT rate, channels, frames, block_frames, peaks, bpm, lufs, lra, true_peak"
                          " FROM analysis WHERE path=?1 AND size=?2 AND modified=?3 AND version=?4");
    if (!s)
        return std::nullopt;
    const QByteArray path = key.Path.toUtf8();
    sqlite3_bind_text(s.get(), 1, path.constData(), int(path.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s.get(), 2, key.Size);
    sqlite3_bind_int64(s.get(), 3, key.ModifiedMs);
    sqlite3_bind_int(s.get(), 4, kAnalysisVersion);
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        return std::nullopt;
    TFileAnalysis a;
    a.Rate = sqlite3_column_int(s.get(), 0);
    a.Channels = sqlite3_column_int(s.get(), 1);
    a.Frames = sqlite3_column_int64(s.get(), 2);
    a.BlockFrames = sqlite3_column_int(s.get(), 3);
    const int bytes = sqlite3_column_bytes(s.get(), 4);
    const void* blob = sqlite3_column_blob(s.get(), 4);
    // A row that no pass could have written (a damaged or foreign file) is measured again and
    // replaced: the rest of the program may rely on these bounds.
    const std::int64_t blocks = bytes / 2;
    // The block count must be the frame count divided by the block size, rounded up: 1000 frames
    // in blocks of 441 need (1000 + 440) / 441 = 3 blocks, 6 bytes. As Frames is above 0 at least
    // one block is required, so a NULL or empty blob is refused here and the loop below never
    // reads through a null pointer.
    if (a.Rate <= 0 || a.Rate > kMaxAnalysisRate || a.Channels <= 0 || a.Channels > kMaxAnalysisChannels ||
        a.Frames <= 0 || a.Frames > kMaxAnalysisFrames || a.BlockFrames <= 0 || bytes < 0 || bytes % 2 != 0 ||
        blocks > kMaxPeakBlocks + 1 || blocks != (a.Frames + a.BlockFrames - 1) / a.BlockFrames)
        return std::nullopt;
    a.Peaks.resize(std::size_t(bytes / 2));
    const auto* p = static_cast<const unsigned char*>(blob);
    for (std::size_t i = 0; i < a.Peaks.size(); ++i)
        a.Peaks[i] = std::uint16_t(p[2 * i] | (p[2 * i + 1] << 8));
    // NULL means the BPM was not asked for, while a stored 0 means it was measured without an
    // estimate. CachedAnalysis relies on the difference.
    a.BpmMeasured = sqlite3_column_type(s.get(), 5) != SQLITE_NULL;
    a.Bpm = a.BpmMeasured ? sqlite3_column_double(s.get(), 5) : 0.0;
    a.IntegratedLufs = ColumnOrNan(s.get(), 6);
    a.RangeLu = ColumnOrNan(s.get(), 7);
    a.TruePeakDbtp = ColumnOrNan(s.get(), 8);
    a.Ok = true;
    return a;
}

std::vector<double> TAnalysisCache::LoudnessOf(const std::vector<std::optional<TAnalysisKey>>& keys,
                                               const TJobCancel& cancel) const
{
    // Filled with NaN beforehand, so each early return, skipped key and missing row already has
    // its answer.
    std::vector<double> result(keys.size(), std::numeric_limits<double>::quiet_NaN());
    if (keys.empty())
        return result;
    const TDb db = Open(FFolder);
    if (!db)
        return result;
    const TStmt s = Prepare(db.get(), "SELECT lufs FROM analysis WHERE path=?1 AND size=?2 AND modified=?3"
                                      " AND version=?4");
    if (!s)
        return result;
    for (std::size_t i = 0; i < keys.size() && !cancel.Cancelled(); ++i) {
        if (!keys[i])
            continue;
        const QByteArray path = keys[i]->Path.toUtf8();
        // A statement that has been stepped refuses new bindings until it is reset; on the first
        // round this does nothing.
        sqlite3_reset(s.get());
        // SQLite takes its own copy here because the path dies at the end of each round while the
        // statement lives on. Lookup and Store step once with the path still alive and can do
        // without the copy.
        sqlite3_bind_text(s.get(), 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s.get(), 2, keys[i]->Size);
        sqlite3_bind_int64(s.get(), 3, keys[i]->ModifiedMs);
        sqlite3_bind_int(s.get(), 4, kAnalysisVersion);
        if (sqlite3_step(s.get()) == SQLITE_ROW)
            result[i] = ColumnOrNan(s.get(), 0);
    }
    return result;
}

// The path is the primary key, so a file has at most one row and a new result replaces that of an
// older version of the file as a whole.
bool TAnalysisCache::Store(const TAnalysisKey& key, const TFileAnalysis& analysis) const
{
    if (!analysis.Ok)
        return false;
    const TDb db = Open(FFolder);
    if (!db)
        return false;
    const TStmt s =
        Prepare(db.get(), "INSERT OR REPLACE INTO analysis (path, size, modified, version, rate,"
                          " channels, frames, block_frames, peaks, bpm, lufs, lra, true_peak, analysed)"
                          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    if (!s)
        return false;
    const QByteArray path = key.Path.toUtf8();
    QByteArray peaks;
    peaks.reserve(qsizetype(analysis.Peaks.size() * 2));
    // Low byte first, whatever the byte order of the machine: 0x1234 is written as 0x34, 0x12.
    // Lookup puts them together in the same order.
    for (const std::uint16_t v : analysis.Peaks) {
        peaks.append(char(v & 0xff));
        peaks.append(char(v >> 8));
    }
    sqlite3_bind_text(s.get(), 1, path.constData(), int(path.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s.get(), 2, key.Size);
    sqlite3_bind_int64(s.get(), 3, key.ModifiedMs);
    sqlite3_bind_int(s.get(), 4, kAnalysisVersion);
    sqlite3_bind_int(s.get(), 5, analysis.Rate);
    sqlite3_bind_int(s.get(), 6, analysis.Channels);
    sqlite3_bind_int64(s.get(), 7, analysis.Frames);
    sqlite3_bind_int(s.get(), 8, analysis.BlockFrames);
    sqlite3_bind_blob(s.get(), 9, peaks.constData(), int(peaks.size()), SQLITE_STATIC);
    if (analysis.BpmMeasured)
        sqlite3_bind_double(s.get(), 10, analysis.Bpm);
    else
        sqlite3_bind_null(s.get(), 10);
    BindOrNull(s.get(), 11, analysis.IntegratedLufs);
    BindOrNull(s.get(), 12, analysis.RangeLu);
    BindOrNull(s.get(), 13, analysis.TruePeakDbtp);
    sqlite3_bind_int64(s.get(), 14, QDateTime::currentSecsSinceEpoch());
    return sqlite3_step(s.get()) == SQLITE_DONE;
}

TFileAnalysis CachedAnalysis(const TAnalysisCache& cache, const TAnalysisRequest& request,
                             const TJobCancel& cancel, bool* hit, const std::function<void(double)>& progress)
{
    if (hit)
        *hit = false;
    // Taken before the decode: if the file changes meanwhile, the result is filed under the old
    // size and time and does not match the new version. Without a key the file is still analysed,
    // but nothing is stored.
    const std::optional<TAnalysisKey> key = TAnalysisKey::Of(request.FileName);
    if (key) {
        if (std::optional<TFileAnalysis> cached = cache.Lookup(*key)) {
            // A result measured without the BPM does not serve a request that wants it.
            if (!request.WantBpm || cached->BpmMeasured) {
                if (hit)
                    *hit = true;
                return std::move(*cached);
            }
        }
    }
    TFileAnalysis analysis = AnalyseAudioFile(request, cancel, progress);
    // The outcome of the store is ignored, as the caller gets the fresh analysis either way.
    if (key && analysis.Ok && !cancel.Cancelled())
        cache.Store(*key, analysis);
    return analysis;
}

} // namespace vopa
