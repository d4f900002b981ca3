#pragma once
// The analysis cache: one SQLite file per user (WAL) that remembers the analysis of each file,
// keyed by its full path, size and modification time and by the analysis version. A file changed
// on disk no longer matches and is analysed again. It is only a cache: a file that cannot be read
// as one, or one written by another schema, is replaced by an empty cache; losing it loses
// nothing.
//
// Every call opens its own connection and closes it again, so callers on any number of workers
// (the players, the pads, vopa-tool) never share one. A cache another process holds locked
// answers as a miss (and a store is skipped) rather than making the caller wait.
//
// Threads: any thread, but the calls touch the disk: the program makes them on job workers.

#include "uAnalysis.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace vopa {

// What identifies one version of a file. Any thread (reads the file's metadata).
struct TAnalysisKey
{
    QString Path; // absolute, symbolic links resolved
    std::int64_t Size = 0;
    std::int64_t ModifiedMs = 0;

    // Empty when the file does not exist (or is not a file).
    static std::optional<TAnalysisKey> Of(const QString& fileName);
};

class TAnalysisCache
{
public:
    // The cache file in `folder` (created when missing).
    explicit TAnalysisCache(QString folder = DefaultFolder());

    // $VOPA_ANALYSIS_CACHE_DIR when set, else "vopa-live" in the user's cache folder
    // (~/.cache/vopa-live). Any thread.
    static QString DefaultFolder();
    QString FilePath() const;

    // The stored analysis of this version of the file; empty on a miss (also when the cache is
    // locked or unusable).
    std::optional<TFileAnalysis> Lookup(const TAnalysisKey& key) const;
    // The integrated loudness of each file as the cache knows it (NaN where it does not, or the
    // file gave none), over one connection: a list of thousands of rows asks in one go. Stops
    // early (the rest NaN) once `cancel` is set.
    std::vector<double> LoudnessOf(const std::vector<std::optional<TAnalysisKey>>& keys,
                                   const TJobCancel& cancel = {}) const;
    // Stores (replaces) the analysis of the file; false when the cache could not take it.
    bool Store(const TAnalysisKey& key, const TFileAnalysis& analysis) const;

    // Times a cache file was found unusable and replaced by an empty one since the program
    // started (the status bar mentions it). Any thread.
    static std::uint64_t Rebuilds();

private:
    QString FFolder;
};

// "The analysis cache could not be read and was started anew" in the interface language, for
// the status bar. Any thread.
QString AnalysisCacheRebuiltText();

// Looks the file up in the cache and analyses it on a miss (storing the result). Any thread;
// blocks while it analyses. `hit` (optional) tells whether the cache answered.
TFileAnalysis CachedAnalysis(const TAnalysisCache& cache, const TAnalysisRequest& request,
                             const TJobCancel& cancel = {}, bool* hit = nullptr,
                             const std::function<void(double)>& progress = {});

} // namespace vopa
