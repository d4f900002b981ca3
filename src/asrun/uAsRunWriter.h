#pragma once
// The one writer of the as-run log: rows handed in on the main thread are written by one job at a
// time on a job worker (core/uJobs.h), never by the main thread and never by the audio threads.
// Rows wait in a bounded queue that keeps only the newest version of each row, so a log folder
// that hangs (a share that went away) costs memory for at most kMaxPending rows and the window
// nothing; beyond that the oldest rows are dropped and counted. A write that fails is tried again
// with a growing pause (1 s doubling up to 30 s); the failure is reported once until a write
// succeeds again.
//
// Every member: main thread only.

#include "core/uJobs.h"
#include "uAsRunRecords.h"

#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace vopa {

class TAsRunWriter
{
public:
    static constexpr int kMaxPending = 2000;
    static constexpr std::int64_t kFirstRetryMs = 1000;
    static constexpr std::int64_t kLastRetryMs = 30000;

    TAsRunWriter() = default;
    TAsRunWriter(const TAsRunWriter&) = delete;
    TAsRunWriter& operator=(const TAsRunWriter&) = delete;

    // The log folder; rows waiting go to the new folder.
    void SetFolder(const QString& AFolder) { FFolder = AFolder; }
    const QString& Folder() const { return FFolder; }

    // Called once when writing starts to fail (the reason, in the interface language), and once
    // with an empty text when a write succeeds again.
    std::function<void(const QString&)> OnFailure;

    // Queues rows (a newer version replaces a waiting one) and starts a write when none runs.
    void Post(const QList<TAsRunRow>& ARows, std::int64_t ANowMs);
    // On every tick: starts the retry that is due.
    void Tick(std::int64_t ANowMs);
    // The program closes: writes ALast and what waits in one last job and waits for it at most
    // AWaitMs (the audio has stopped by then); true when everything was written.
    bool Flush(const QList<TAsRunRow>& ALast, int AWaitMs);

    bool Busy() const { return FLane.Busy(); }
    qsizetype Pending() const { return FPending.size(); }
    bool Failing() const { return FFailing; }
    std::uint64_t Dropped() const { return FDropped; }
    std::uint64_t Written() const { return FWritten; }

private:
    void Queue(const TAsRunRow& ARow);
    void Start(std::int64_t ANowMs);
    void Finished(const QString& AError, QList<TAsRunRow>& ARows, std::int64_t ANowMs);

    QString FFolder;
    QList<TAsRunRow> FPending;
    TJobLane FLane;
    bool FFailing = false;
    std::int64_t FRetryAt = -1;
    std::int64_t FRetryPause = 0;
    std::int64_t FLastNowMs = 0;
    std::uint64_t FDropped = 0;
    std::uint64_t FWritten = 0;
};

} // namespace vopa
