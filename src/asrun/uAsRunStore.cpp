#include "uAsRunStore.h"

#include "core/uError.h"
#include "core/uLanguage.h"
#include "library/uSqlite.h"
#include "library/uVopaSqlite.h"

#include <QDir>
#include <QFile>

namespace vopa {

namespace {

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS asrun (uid TEXT PRIMARY KEY,start_local TEXT NOT NULL,"
    "start_utc_ms INTEGER NOT NULL,start_date TEXT NOT NULL,end_local TEXT,heard_ms INTEGER NOT NULL,"
    "source INTEGER NOT NULL,number INTEGER NOT NULL,palette TEXT,kind INTEGER NOT NULL,media_uid TEXT,"
    "artist TEXT,title TEXT,file_name TEXT,stored_ms INTEGER,on_air INTEGER NOT NULL,studio_mode TEXT,"
    "short INTEGER NOT NULL,seq INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_asrun_date ON asrun(start_date,start_utc_ms)",
};

class TAsRunConnection
{
public:
    TAsRunConnection(const QString& AFile, bool AWrite)
    {
        ConfigureSqliteConnection(FConnection, AFile,
                                  AWrite ? QStringLiteral("CreateUTF8") : QStringLiteral("ReadOnly"), false);
        // The log folder is often a share, and the spool's folder may be a network home. WAL keeps
        // its index in a -shm file that SQLite maps into memory; a share that stops answering then
        // kills the whole program with SIGBUS on a plain memory read. So the file keeps a rollback
        // journal (DELETE), which only reads and writes. The writer takes exclusive locking before
        // it touches the file: a file a WAL-mode version left behind is then opened with its index
        // on the heap, never mapped, and turned into a rollback-journal file for good. (A reader
        // cannot do that - SQLite refuses a read-only WAL file in exclusive mode - so a report
        // that runs before the first write after an update still reads such a file the old way.)
        if (AWrite) {
            FConnection.Params().Set(QStringLiteral("LockingMode"), QStringLiteral("Exclusive"));
            FConnection.Params().Set(QStringLiteral("JournalMode"), QStringLiteral("Delete"));
        }
        FConnection.Open();
        if (AWrite) {
            // A row counts as kept once its commit returned: synced to the disk, not only to the
            // system's cache.
            FConnection.Execute(QStringLiteral("PRAGMA synchronous=FULL"));
            // Normal locking again, so a report can read between two writes (the exclusive lock
            // goes at the next access).
            FConnection.Execute(QStringLiteral("PRAGMA locking_mode=NORMAL"));
        }
    }
    TSqliteConnection* operator->() { return &FConnection; }
    TSqliteConnection& operator*() { return FConnection; }

private:
    TSqliteConnection FConnection;
};

constexpr int kKindMusic = 0;
constexpr int kKindJingle = 1;

} // namespace

QString TAsRunStore::DatabaseFile() const
{
    return QDir(FFolder).filePath(FFileName);
}

void TAsRunStore::RequireFolder() const
{
    // Without a folder the file name would be relative and SQLite would create the log in
    // whatever the working folder happens to be.
    if (FFolder.trimmed().isEmpty())
        throw EVopaError(LangText(QStringLiteral("Er is geen map voor het uitzendlog ingesteld."),
                                  QStringLiteral("Aucun dossier n'est défini pour le journal de diffusion."),
                                  QStringLiteral("No folder has been configured for the as-run log."),
                                  QStringLiteral("Es ist kein Ordner für das Sendeprotokoll festgelegt.")));
}

void TAsRunStore::EnsureStore() const
{
    RequireFolder();
    if (!QDir().mkpath(FFolder))
        throw EVopaError(LangText(QStringLiteral("De map %1 kan niet worden aangemaakt."),
                                  QStringLiteral("Le dossier %1 ne peut pas être créé."),
                                  QStringLiteral("The folder %1 cannot be created."),
                                  QStringLiteral("Der Ordner %1 kann nicht angelegt werden."))
                             .arg(FFolder));
    TAsRunConnection db(DatabaseFile(), true);
    for (const char* sql : kSchema)
        db->Execute(QString::fromUtf8(sql));
}

void TAsRunStore::WriteRows(const QList<TAsRunRow>& ARows) const
{
    EnsureStore();
    if (ARows.isEmpty())
        return;
    TAsRunConnection db(DatabaseFile(), true);
    InTransaction(*db, [&] {
        auto q = db->Prepare(QStringLiteral(
            "INSERT INTO asrun "
            "(uid,start_local,start_utc_ms,start_date,end_local,heard_ms,source,number,palette,"
            "kind,media_uid,artist,title,file_name,stored_ms,on_air,studio_mode,short,seq) VALUES "
            "(:uid,:start,:utc,:date,:end,:heard,:source,:number,:palette,:kind,:media,:artist,:title,:file,"
            ":stored,:onair,:mode,:short,:seq) ON CONFLICT(uid) DO UPDATE SET end_local=excluded.end_local,"
            "heard_ms=excluded.heard_ms,short=excluded.short,seq=excluded.seq WHERE excluded.seq>asrun.seq"));
        for (const TAsRunRow& r : ARows) {
            q.Reset();
            q.BindText(":uid", r.Uid);
            q.BindText(":start", r.Start.toString(Qt::ISODateWithMs));
            q.BindInt64(":utc", r.Start.toMSecsSinceEpoch());
            q.BindText(":date", r.Start.toString(QStringLiteral("yyyy-MM-dd")));
            q.BindText(":end", r.End.isValid() ? r.End.toString(Qt::ISODateWithMs) : QString());
            q.BindInt64(":heard", r.HeardMs);
            q.BindInt64(":source", int(r.Source));
            q.BindInt64(":number", r.Number);
            q.BindText(":palette", r.Palette);
            q.BindInt64(":kind", r.Jingle ? kKindJingle : kKindMusic);
            q.BindText(":media", r.MediaUid);
            q.BindText(":artist", r.Artist);
            q.BindText(":title", r.Title);
            q.BindText(":file", r.FileName);
            q.BindInt64(":stored", r.StoredMs);
            q.BindInt64(":onair", r.OnAir ? 1 : 0);
            q.BindText(":mode", r.StudioMode);
            q.BindInt64(":short", r.Short ? 1 : 0);
            q.BindInt64(":seq", r.Sequence);
            q.Execute();
        }
    });
}

void TAsRunStore::RemoveRows(const QList<TAsRunRow>& ARows) const
{
    RequireFolder();
    if (ARows.isEmpty() || !QFile::exists(DatabaseFile()))
        return;
    TAsRunConnection db(DatabaseFile(), true);
    InTransaction(*db, [&] {
        auto q = db->Prepare(QStringLiteral("DELETE FROM asrun WHERE uid=:uid AND seq<=:seq"));
        for (const TAsRunRow& r : ARows) {
            q.Reset();
            q.BindText(":uid", r.Uid);
            q.BindInt64(":seq", r.Sequence);
            q.Execute();
        }
    });
}

QList<TAsRunRow> TAsRunStore::ReadRows(const TAsRunFilter& AFilter) const
{
    RequireFolder();
    QList<TAsRunRow> rows;
    if (!QFile::exists(DatabaseFile()))
        return rows;
    TAsRunConnection db(DatabaseFile(), false);
    QString sql = QStringLiteral("SELECT * FROM asrun WHERE start_date>=:from AND start_date<=:to");
    if (AFilter.MusicOnly)
        sql += QStringLiteral(" AND kind=0");
    if (AFilter.MinHeardMs >= 0)
        sql += QStringLiteral(" AND heard_ms>=:min");
    if (AFilter.SkipShort)
        sql += QStringLiteral(" AND short=0");
    sql += QStringLiteral(" ORDER BY start_utc_ms,uid");
    auto q = db->Prepare(sql);
    q.BindText(":from",
               AFilter.From.isValid() ? AFilter.From.toString(QStringLiteral("yyyy-MM-dd")) : QString());
    q.BindText(":to", AFilter.To.isValid() ? AFilter.To.toString(QStringLiteral("yyyy-MM-dd"))
                                           : QStringLiteral("9999-12-31"));
    if (AFilter.MinHeardMs >= 0)
        q.BindInt64(":min", AFilter.MinHeardMs);
    while (q.Step()) {
        TAsRunRow r;
        r.Uid = FieldText(q, QStringLiteral("uid"));
        r.Start = QDateTime::fromString(FieldText(q, QStringLiteral("start_local")), Qt::ISODateWithMs);
        const QString end = FieldText(q, QStringLiteral("end_local"));
        if (!end.isEmpty())
            r.End = QDateTime::fromString(end, Qt::ISODateWithMs);
        r.HeardMs = std::max<std::int64_t>(0, q.FieldByName(QStringLiteral("heard_ms")).AsInt64());
        const std::int64_t source = q.FieldByName(QStringLiteral("source")).AsInt64();
        r.Source = source == int(TAsRunSource::Link)  ? TAsRunSource::Link
                   : source == int(TAsRunSource::Pad) ? TAsRunSource::Pad
                                                      : TAsRunSource::Player;
        r.Number = int(q.FieldByName(QStringLiteral("number")).AsInt64());
        r.Palette = FieldText(q, QStringLiteral("palette"));
        r.Jingle = q.FieldByName(QStringLiteral("kind")).AsInt64() == kKindJingle;
        r.MediaUid = FieldText(q, QStringLiteral("media_uid"));
        r.Artist = FieldText(q, QStringLiteral("artist"));
        r.Title = FieldText(q, QStringLiteral("title"));
        r.FileName = FieldText(q, QStringLiteral("file_name"));
        r.StoredMs = q.FieldByName(QStringLiteral("stored_ms")).AsInt64();
        r.OnAir = q.FieldByName(QStringLiteral("on_air")).AsInt64() != 0;
        r.StudioMode = FieldText(q, QStringLiteral("studio_mode"));
        r.Short = q.FieldByName(QStringLiteral("short")).AsInt64() != 0;
        r.Sequence = q.FieldByName(QStringLiteral("seq")).AsInt64();
        rows << r;
    }
    return rows;
}

} // namespace vopa
