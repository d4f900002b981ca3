#pragma once
// The one writer of the as-run log. A row goes two ways, each on a job worker (core/uJobs.h),
// never on the main thread and never on the audio threads:
//  1. into the spool, a file of the same shape on this computer's own disk, synced before the row
//     counts as kept - a program killed after that loses nothing;
//  2. from the spool into the log folder, after which it leaves the spool.
// Each row has its identity and a sequence number, so a row written twice (a write that came back
// late, a spool read again after a restart) changes nothing and a newer version is never replaced
// by an older one.
//
// A log folder that fails is tried again with a growing pause (1 s doubling up to 30 s); one that
// does not answer at all (a share that went away) is said after kStuckMs and left alone: no second
// job is sent after the one that hangs, the rows keep going into the spool, and they reach the log
// as soon as that job comes back or another folder is chosen (which starts at once). A spool
// that fails keeps its rows in memory and is tried again the same way; nothing is dropped. Each
// failure is said once (OnFailure) until writing works again.
//
// Every member: main thread only.

#include "core/uJobs.h"
#include "uAsRunRecords.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

namespace vopa {

// The spool's file name inside its folder.
inline constexpr const char* kAsRunSpoolName = "VOPA-Live-AsRun-Spool.db";

// The spool folder of the program whose settings are in ASettingsFile: on the user's own disk
// (UserProgramDataFolder), one per settings file, so two stations on one computer never mix their
// rows and a restart finds the rows of the run before. Any thread.
QString AsRunSpoolFolderFor(const QString& ASettingsFile);

// "the folder %1 does not answer", in the interface language. Any thread.
QString AsRunNoAnswerText(const QString& AFolder);

class TAsRunWriter
{
public:
    static constexpr std::int64_t kFirstRetryMs = 1000;
    static constexpr std::int64_t kLastRetryMs = 30000;
    // A write running this long is said not to answer (unless SetStuckAfterMs says otherwise).
    static constexpr std::int64_t kStuckMs = 5000;

    explicit TAsRunWriter(QString ASpoolFolder);
    TAsRunWriter(const TAsRunWriter&) = delete;
    TAsRunWriter& operator=(const TAsRunWriter&) = delete;

    // The log folder. Another folder gets what waits at once, also while a write to the old one
    // hangs (that write is abandoned).
    void SetFolder(const QString& AFolder);
    const QString& Folder() const { return FFolder; }
    const QString& SpoolFolder() const { return FSpoolFolder; }
    // How long a write may run before it is said not to answer (tests shorten it).
    void SetStuckAfterMs(std::int64_t AMs) { FStuckMs = AMs; }

    // Called once when writing starts to fail or stops answering (the reason, in the interface
    // language), and once with an empty text when everything is written again.
    std::function<void(const QString&)> OnFailure;

    // Takes rows (a newer version replaces a waiting one) and starts what can start.
    void Post(const QList<TAsRunRow>& ARows, std::int64_t ANowMs);
    // On every tick: a write that hangs is said, a retry that is due starts; the first tick after
    // the start hands the spool's rows of a run before to the log.
    void Tick(std::int64_t ANowMs);
    // The program closes: ALast and whatever is not yet in the spool go into it, then (unless the
    // log folder hangs) the spool into the log, in one job waited for at most AWaitMs (the audio
    // has stopped by then). True when everything reached the log; what did not stays in the spool
    // for the next start.
    bool Flush(const QList<TAsRunRow>& ALast, int AWaitMs);

    // A job runs.
    bool Busy() const { return FSpoolLane.Busy() || FLogLane.Busy(); }
    // Rows not yet in the log (each row counted once, whatever its versions).
    qsizetype Pending() const;
    // Rows not yet kept in the spool (waiting, or in the spool write that runs).
    qsizetype Unspooled() const;
    bool Failing() const { return FSpoolFailing || FLogFailing; }
    // A write to the log folder runs for longer than kStuckMs.
    bool Stuck() const { return FLogStuckSaid; }
    std::uint64_t Written() const { return FWritten; }

private:
    struct TLogResult
    {
        QString Error;
        QList<TAsRunRow> Rows; // what the job read from the spool
    };

    void Merge(QHash<QString, TAsRunRow>& AInto, const TAsRunRow& ARow);
    void StartSpool(std::int64_t ANowMs);
    void StartLog(std::int64_t ANowMs);
    void SpoolDone(const QString& AError, const QList<TAsRunRow>& ARows);
    void LogDone(const TLogResult& AResult);
    void CheckStuck(std::int64_t ANowMs);
    void SayFailing(const QString& AReason);
    void SayWorking();

    QString FSpoolFolder;
    QString FFolder;
    QHash<QString, TAsRunRow> FUnspooled;  // taken, not yet kept in the spool
    QSet<QString> FSpooling;               // in the spool write that runs
    QHash<QString, std::int64_t> FSpooled; // in the spool, not yet in the log: uid -> sequence
    TJobLane FSpoolLane{TJobKind::Write};
    TJobLane FLogLane{TJobKind::Write};
    bool FLogDue = true; // the spool may hold rows the log lacks (at start: those of a run before)
    bool FSpoolFailing = false;
    bool FLogFailing = false;
    bool FLogStuckSaid = false;
    bool FSpoolStuckSaid = false;
    bool FSaidFailing = false;
    QString FSaidReason;
    std::int64_t FSpoolStartedAt = 0;
    // Set by the running job when its work returns (worker thread); read on the main thread.
    std::shared_ptr<std::atomic<bool>> FSpoolReturned = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> FLogReturned = std::make_shared<std::atomic<bool>>(false);
    std::int64_t FLogStartedAt = 0;
    std::int64_t FSpoolRetryAt = -1;
    std::int64_t FSpoolRetryPause = 0;
    std::int64_t FLogRetryAt = -1;
    std::int64_t FLogRetryPause = 0;
    std::int64_t FNowMs = 0;
    std::int64_t FStuckMs = kStuckMs;
    std::uint64_t FWritten = 0;
};

} // namespace vopa
