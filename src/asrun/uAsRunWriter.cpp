#include "uAsRunWriter.h"

#include "core/uError.h"
#include "uAsRunStore.h"

#include <chrono>
#include <future>

namespace vopa {

namespace {

// Writes the rows; the error's message, or empty. Job worker.
QString WriteRows(const QString& AFolder, const QList<TAsRunRow>& ARows)
{
    try {
        TAsRunStore(AFolder).WriteRows(ARows);
        return {};
    } catch (const EVopaError& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
}

} // namespace

void TAsRunWriter::Queue(const TAsRunRow& ARow)
{
    for (TAsRunRow& waiting : FPending) {
        if (waiting.Uid == ARow.Uid) {
            if (ARow.Sequence > waiting.Sequence)
                waiting = ARow;
            return;
        }
    }
    FPending << ARow;
    if (FPending.size() > kMaxPending) {
        FPending.removeFirst();
        ++FDropped;
    }
}

void TAsRunWriter::Post(const QList<TAsRunRow>& ARows, std::int64_t ANowMs)
{
    FLastNowMs = ANowMs;
    for (const TAsRunRow& row : ARows)
        Queue(row);
    if (!FFailing || (FRetryAt >= 0 && ANowMs >= FRetryAt))
        Start(ANowMs);
}

void TAsRunWriter::Tick(std::int64_t ANowMs)
{
    FLastNowMs = ANowMs;
    if (FFailing && FRetryAt >= 0 && ANowMs >= FRetryAt)
        Start(ANowMs);
}

void TAsRunWriter::Start(std::int64_t ANowMs)
{
    if (FLane.Busy() || FPending.isEmpty())
        return;
    QList<TAsRunRow> rows;
    rows.swap(FPending);
    const QString folder = FFolder;
    FLane.Start([folder, rows](const TJobCancel&) { return std::make_pair(WriteRows(folder, rows), rows); },
                [this, ANowMs](std::pair<QString, QList<TAsRunRow>>& result) {
                    Finished(result.first, result.second, std::max(ANowMs, FLastNowMs));
                });
}

void TAsRunWriter::Finished(const QString& AError, QList<TAsRunRow>& ARows, std::int64_t ANowMs)
{
    if (AError.isEmpty()) {
        FWritten += std::uint64_t(ARows.size());
        FRetryPause = 0;
        FRetryAt = -1;
        if (FFailing) {
            FFailing = false;
            if (OnFailure)
                OnFailure(QString());
        }
        Start(ANowMs);
        return;
    }
    // Back in the queue, behind nothing newer: a waiting version of the same row wins.
    QList<TAsRunRow> newer;
    newer.swap(FPending);
    for (const TAsRunRow& row : ARows)
        Queue(row);
    for (const TAsRunRow& row : newer)
        Queue(row);
    FRetryPause = FRetryPause == 0 ? kFirstRetryMs : std::min(kLastRetryMs, FRetryPause * 2);
    FRetryAt = ANowMs + FRetryPause;
    if (!FFailing) {
        FFailing = true;
        if (OnFailure)
            OnFailure(AError);
    }
}

bool TAsRunWriter::Flush(const QList<TAsRunRow>& ALast, int AWaitMs)
{
    for (const TAsRunRow& row : ALast)
        Queue(row);
    // Not through the lane: a write that still runs keeps running (a newer version of a row
    // overwrites an older one whatever the order, by its sequence number).
    if (FPending.isEmpty())
        return !FLane.Busy();
    QList<TAsRunRow> rows;
    rows.swap(FPending);
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> finished = done->get_future();
    const QString folder = FFolder;
    JobPool().start(
        std::function<void()>([folder, rows, done] { done->set_value(WriteRows(folder, rows).isEmpty()); }));
    if (finished.wait_for(std::chrono::milliseconds(AWaitMs)) != std::future_status::ready)
        return false;
    const bool ok = finished.get();
    if (ok)
        FWritten += std::uint64_t(rows.size());
    return ok;
}

} // namespace vopa
