#include "uAsRunWriter.h"

#include "core/uError.h"
#include "core/uLanguage.h"
#include "core/uPaths.h"
#include "uAsRunStore.h"
#include "uReturnMark.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace vopa {

namespace {

QString UnknownFailureText()
{
    return LangText(QStringLiteral("onbekende fout"), QStringLiteral("erreur inconnue"),
                    QStringLiteral("unknown error"), QStringLiteral("unbekannter Fehler"));
}

// Runs AWork and turns whatever it throws into a message; empty when it worked. Job worker.
template <typename Fn> QString Guarded(Fn&& AWork)
{
    try {
        AWork();
        return {};
    } catch (const EVopaError& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return UnknownFailureText();
    }
}

// Keeps the rows in the spool (synced). Job worker.
QString SpoolRows(const QString& ASpoolFolder, const QList<TAsRunRow>& ARows)
{
    return Guarded([&] { TAsRunStore(ASpoolFolder, QString::fromLatin1(kAsRunSpoolName)).WriteRows(ARows); });
}

struct TDelivered
{
    QString Error;
    QList<TAsRunRow> Rows;
};

// Copies what the spool holds into the log folder, then takes it out of the spool. The spool's
// connection is closed before the log folder is touched: a write that hangs there holds no lock
// on the spool, which keeps taking rows. Job worker.
TDelivered DeliverSpool(const QString& ASpoolFolder, const QString& AFolder, const TJobCancel& ACancel)
{
    TDelivered result;
    result.Error = Guarded([&] {
        const TAsRunStore spool(ASpoolFolder, QString::fromLatin1(kAsRunSpoolName));
        // Made here as well: a spool write may be creating the file this very moment, and a file
        // without its table yet is no failure.
        spool.EnsureStore();
        result.Rows = spool.ReadRows(TAsRunFilter{});
        if (result.Rows.isEmpty() || ACancel.Cancelled())
            return;
        TAsRunStore(AFolder).WriteRows(result.Rows);
        // Rows updated in the spool meanwhile have a higher sequence and stay for the next round.
        spool.RemoveRows(result.Rows);
    });
    return result;
}

} // namespace

QString AsRunSpoolFolderFor(const QString& ASettingsFile)
{
    const QByteArray key = QFileInfo(ASettingsFile).absoluteFilePath().toUtf8();
    const QString id =
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16));
    return UserProgramDataFolder() + QStringLiteral("/asrun-spool/") + id;
}

QString AsRunNoAnswerText(const QString& AFolder)
{
    return LangText(QStringLiteral("de map %1 antwoordt niet; de rijen wachten op deze computer."),
                    QStringLiteral("le dossier %1 ne répond pas ; les lignes attendent sur cet ordinateur."),
                    QStringLiteral("the folder %1 does not answer; the rows wait on this computer."),
                    QStringLiteral("der Ordner %1 antwortet nicht; die Zeilen warten auf diesem Computer."))
        .arg(AFolder);
}

TAsRunWriter::TAsRunWriter(QString ASpoolFolder) : FSpoolFolder(std::move(ASpoolFolder)) {}

void TAsRunWriter::Merge(QHash<QString, TAsRunRow>& AInto, const TAsRunRow& ARow)
{
    auto it = AInto.find(ARow.Uid);
    if (it == AInto.end())
        AInto.insert(ARow.Uid, ARow);
    else if (ARow.Sequence > it->Sequence)
        *it = ARow;
}

qsizetype TAsRunWriter::Pending() const
{
    qsizetype n = FSpooled.size();
    for (const QString& uid : FSpooling)
        if (!FSpooled.contains(uid))
            ++n;
    for (auto it = FUnspooled.cbegin(); it != FUnspooled.cend(); ++it)
        if (!FSpooled.contains(it.key()) && !FSpooling.contains(it.key()))
            ++n;
    return n;
}

qsizetype TAsRunWriter::Unspooled() const
{
    qsizetype n = FSpooling.size();
    for (auto it = FUnspooled.cbegin(); it != FUnspooled.cend(); ++it)
        if (!FSpooling.contains(it.key()))
            ++n;
    return n;
}

void TAsRunWriter::SetFolder(const QString& AFolder)
{
    if (AFolder == FFolder)
        return;
    FFolder = AFolder;
    // A write still running goes to the old folder; whatever it does, the spool keeps every row
    // until some folder has it, so the new folder starts at once.
    FLogLane.Cancel();
    FLogStuckSaid = false;
    FLogRetryAt = -1;
    FLogRetryPause = 0;
    FLogDue = true;
    StartLog(FNowMs);
    // Settings are applied between ticks: the write's time starts at the next tick, not at the
    // last one, which may be long gone.
    FLogStartedAt = -1;
}

void TAsRunWriter::Post(const QList<TAsRunRow>& ARows, std::int64_t ANowMs)
{
    for (const TAsRunRow& row : ARows)
        Merge(FUnspooled, row);
    Tick(ANowMs);
}

void TAsRunWriter::Tick(std::int64_t ANowMs)
{
    FNowMs = std::max(FNowMs, ANowMs);
    CheckStuck(FNowMs);
    StartSpool(FNowMs);
    StartLog(FNowMs);
}

void TAsRunWriter::CheckStuck(std::int64_t ANowMs)
{
    // A job that returned but whose answer waits for the main thread is not stuck.
    if (FSpoolLane.Busy() && !FSpoolReturned->load() && !FSpoolStuckSaid &&
        ANowMs - FSpoolStartedAt >= FStuckMs) {
        FSpoolStuckSaid = true;
        FSpoolFailing = true;
        SayFailing(AsRunNoAnswerText(FSpoolFolder));
    }
    if (FLogStartedAt < 0)
        FLogStartedAt = ANowMs;
    if (FLogLane.Busy() && !FLogReturned->load() && !FLogStuckSaid && ANowMs - FLogStartedAt >= FStuckMs) {
        FLogStuckSaid = true;
        FLogFailing = true;
        SayFailing(AsRunNoAnswerText(FFolder));
    }
}

void TAsRunWriter::StartSpool(std::int64_t ANowMs)
{
    if (FSpoolLane.Busy() || FUnspooled.isEmpty())
        return;
    if (FSpoolFailing && FSpoolRetryAt >= 0 && ANowMs < FSpoolRetryAt)
        return;
    const QList<TAsRunRow> rows = FUnspooled.values();
    FUnspooled.clear();
    for (const TAsRunRow& row : rows)
        FSpooling.insert(row.Uid);
    FSpoolStartedAt = ANowMs;
    FSpoolStuckSaid = false;
    FSpoolReturned = std::make_shared<std::atomic<bool>>(false);
    FSpoolLane.Start(
        [spool = FSpoolFolder, rows, returned = FSpoolReturned](const TJobCancel&) {
            const TSetOnReturn mark(*returned);
            return std::make_pair(SpoolRows(spool, rows), rows);
        },
        [this](std::pair<QString, QList<TAsRunRow>>& result) { SpoolDone(result.first, result.second); });
}

void TAsRunWriter::SpoolDone(const QString& AError, const QList<TAsRunRow>& ARows)
{
    FSpoolStuckSaid = false;
    FSpooling.clear();
    if (!AError.isEmpty()) {
        // Back with the rows taken since: a newer version waiting wins.
        for (const TAsRunRow& row : ARows)
            Merge(FUnspooled, row);
        FSpoolRetryPause =
            FSpoolRetryPause == 0 ? kFirstRetryMs : std::min(kLastRetryMs, FSpoolRetryPause * 2);
        FSpoolRetryAt = FNowMs + FSpoolRetryPause;
        FSpoolFailing = true;
        SayFailing(AError);
        return;
    }
    for (const TAsRunRow& row : ARows) {
        std::int64_t& seq = FSpooled[row.Uid];
        seq = std::max(seq, row.Sequence);
    }
    FSpoolFailing = false;
    FSpoolRetryAt = -1;
    FSpoolRetryPause = 0;
    FLogDue = true;
    SayWorking();
    StartLog(FNowMs);
    StartSpool(FNowMs);
}

void TAsRunWriter::StartLog(std::int64_t ANowMs)
{
    // One job at a time per folder: a second one sent after a write that hangs would hang as well.
    if (FLogLane.Busy() || !FLogDue)
        return;
    if (FLogFailing && FLogRetryAt >= 0 && ANowMs < FLogRetryAt)
        return;
    FLogDue = false;
    FLogStartedAt = ANowMs;
    FLogStuckSaid = false;
    FLogLane.Describe(TJobKind::Write, FFolder);
    FLogReturned = std::make_shared<std::atomic<bool>>(false);
    FLogLane.Start(
        [spool = FSpoolFolder, folder = FFolder, returned = FLogReturned](const TJobCancel& cancel) {
            const TSetOnReturn mark(*returned);
            TDelivered delivered = DeliverSpool(spool, folder, cancel);
            return TLogResult{delivered.Error, delivered.Rows};
        },
        [this](TLogResult& result) { LogDone(result); });
}

void TAsRunWriter::LogDone(const TLogResult& AResult)
{
    FLogStuckSaid = false;
    if (!AResult.Error.isEmpty()) {
        // The rows stay in the spool; learn them (those of a run before were not known yet).
        for (const TAsRunRow& row : AResult.Rows) {
            std::int64_t& seq = FSpooled[row.Uid];
            seq = std::max(seq, row.Sequence);
        }
        FLogDue = true;
        FLogRetryPause = FLogRetryPause == 0 ? kFirstRetryMs : std::min(kLastRetryMs, FLogRetryPause * 2);
        FLogRetryAt = FNowMs + FLogRetryPause;
        FLogFailing = true;
        SayFailing(AResult.Error);
        return;
    }
    for (const TAsRunRow& row : AResult.Rows) {
        auto it = FSpooled.find(row.Uid);
        if (it != FSpooled.end() && *it <= row.Sequence)
            FSpooled.erase(it);
    }
    FWritten += std::uint64_t(AResult.Rows.size());
    FLogFailing = false;
    FLogRetryAt = -1;
    FLogRetryPause = 0;
    // Rows whose newer version reached the spool while this job ran go with the next one.
    if (!FSpooled.isEmpty())
        FLogDue = true;
    SayWorking();
    StartLog(FNowMs);
}

void TAsRunWriter::SayFailing(const QString& AReason)
{
    // Said once per reason: the same failure on every retry is not said again.
    if (FSaidFailing && FSaidReason == AReason)
        return;
    FSaidFailing = true;
    FSaidReason = AReason;
    if (OnFailure)
        OnFailure(AReason);
}

void TAsRunWriter::SayWorking()
{
    if (!FSaidFailing || FSpoolFailing || FLogFailing)
        return;
    FSaidFailing = false;
    FSaidReason.clear();
    if (OnFailure)
        OnFailure(QString());
}

bool TAsRunWriter::Flush(const QList<TAsRunRow>& ALast, int AWaitMs)
{
    for (const TAsRunRow& row : ALast)
        Merge(FUnspooled, row);
    const QList<TAsRunRow> rows = FUnspooled.values();
    FUnspooled.clear();
    // A folder that hangs would only hang this job as well: the rows stay in the spool for the
    // next start.
    const bool deliver = !FLogStuckSaid;
    // The close has no turn of the event loop left to take a job's result on the main thread, so
    // it waits for the job's value (the one wait on the main thread: the audio has stopped); jobs
    // already running (an older version of a row) cannot step back over what this one writes, by
    // the sequence numbers.
    struct TFlushed
    {
        bool Delivered = false;
        std::uint64_t Count = 0;
    };
    const std::optional<TFlushed> flushed = RunAndWait<TFlushed>(
        TJobKind::Write, FFolder, std::chrono::milliseconds(std::max(0, AWaitMs)),
        [rows, deliver, spool = FSpoolFolder, folder = FFolder](const TJobCancel& cancel) {
            TFlushed out;
            if (rows.isEmpty() || SpoolRows(spool, rows).isEmpty()) {
                if (deliver && !cancel.Cancelled()) {
                    const TDelivered delivered = DeliverSpool(spool, folder, cancel);
                    out.Count = std::uint64_t(delivered.Rows.size());
                    out.Delivered = delivered.Error.isEmpty();
                }
            }
            return out;
        });
    if (!flushed || !flushed->Delivered)
        return false;
    FWritten += flushed->Count;
    FSpooled.clear();
    return true;
}

} // namespace vopa
