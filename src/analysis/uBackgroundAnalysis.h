#pragma once
// Background analysis: files the presenter is likely to play soon (the items of the players, the
// pads of the loaded palette, the steps of the personal playlists of this hour and the next) are
// measured into the analysis cache before they are loaded, so a load then only reads the cache.
//
// One job of the runner's analysis pool at a time (lowest CPU and disk priority: SCHED_IDLE,
// nice 19, idle I/O class), one file at a time, and only while there is work. A newer request replaces the
// older (the file being measured is given up unless the new request names it too); while a player loads or a
// palette is prepared (TForegroundAnalysis) the lane waits between files and pauses within one. Files the
// cache knows cost one look-up. At program close the lane is asked to stop and waited for only briefly: a
// read stuck on a share that went away is left to the runner, never waited for; the runner's
// close at exit stops the lane as well, so nothing decodes while the process ends.
//
// Threads: the object belongs to the main thread (construction, destruction, Request);
// OnAnalysed is called there. TForegroundAnalysis: any thread.

#include "uAnalysisCache.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace vopa {

// Held by a job that the presenter waits for (a player's load, a palette's pads) while it runs:
// the background lane keeps out of its way. Any thread.
class TForegroundAnalysis
{
public:
    TForegroundAnalysis();
    ~TForegroundAnalysis();
    TForegroundAnalysis(const TForegroundAnalysis&) = delete;
    TForegroundAnalysis& operator=(const TForegroundAnalysis&) = delete;
    // How many are held now. Any thread.
    static int Count();
    // Waits while any is held, or until the job is cancelled: work the presenter does not wait
    // for keeps out of the way of work they do. Any thread that holds none (it would wait for
    // itself).
    static void WaitWhileHeld(const TJobCancel& ACancel);
};

struct TBackgroundRequest
{
    QStringList Files; // local paths, most wanted first
    // Run on the lane's thread before Files is worked (may be empty): more files, read from the
    // disk there (the personal playlists), worked after Files.
    std::function<QStringList()> MoreFiles;
};

class TBackgroundAnalysis
{
public:
    explicit TBackgroundAnalysis(QString ACacheFolder = TAnalysisCache::DefaultFolder());
    // Asks the lane to stop and waits at most kStopWaitMs for it.
    ~TBackgroundAnalysis();
    TBackgroundAnalysis(const TBackgroundAnalysis&) = delete;
    TBackgroundAnalysis& operator=(const TBackgroundAnalysis&) = delete;

    static constexpr int kStopWaitMs = 500;

    // Replaces what the lane works on. Main thread.
    void Request(TBackgroundRequest ARequest);
    // Called on the main thread for every file the lane measured (not for cache hits).
    std::function<void(const QString& AFile)> OnAnalysed;
    // Files measured (not found in the cache) since construction. Main thread.
    int Measured() const { return FMeasured; }
    // The lane has nothing left to do. Any thread.
    bool Idle() const;

    struct TState;
    // Counts a measured file and tells OnAnalysed, if the object still lives. Main thread.
    static void Deliver(const std::weak_ptr<TBackgroundAnalysis*>& ASelf, const QString& AFile);

private:
    std::shared_ptr<TState> FState;
    TJobHandle FJob;
    std::shared_ptr<TBackgroundAnalysis*> FSelf; // the lane's results find the object through it
    int FMeasured = 0;
};

} // namespace vopa
