#pragma once
// The as-run log's file: "VOPA-Live-AsRun.db" in the log folder, a SQLite database with a rollback
// journal (never WAL: its memory-mapped index would let a share that stops answering kill the
// program), so a report can read between two writes, and a write that was committed survives the
// program being killed (and, synced on every commit, the machine losing power). The writer's local spool
// is a file of the same shape under another name.
//
// Like the playlist store, every operation refuses an empty folder, then opens its own connection
// (created when missing, 15 s busy time-out) and closes it again; nothing stays open. Errors are
// thrown as EVopaError (database errors as ESqliteError with the engine's message).
//
// All members: any thread (the window writes from one job lane, the tool reads); a connection
// never leaves the thread that opened it.

#include "uAsRunRecords.h"

#include <QList>
#include <QString>

namespace vopa {

inline constexpr const char* kAsRunDatabaseName = "VOPA-Live-AsRun.db";

class TAsRunStore
{
public:
    explicit TAsRunStore(QString AFolder, QString AFileName = QString::fromLatin1(kAsRunDatabaseName))
        : FFolder(std::move(AFolder)), FFileName(std::move(AFileName))
    {
    }

    const QString& Folder() const { return FFolder; }
    // The folder joined with the file name ("VOPA-Live-AsRun.db" unless another was given).
    QString DatabaseFile() const;

    // Creates the folder (with its parents) and the file when missing and runs the schema.
    void EnsureStore() const;
    // Writes the rows in one transaction (all or nothing). A row already stored is replaced only by
    // a later version of it (a higher Sequence), so writes that arrive out of order never step
    // back. Creates the folder and file when missing.
    void WriteRows(const QList<TAsRunRow>& ARows) const;
    // Removes each row whose stored version is not newer than the one given (a row updated since
    // it was read stays). A missing file is nothing to remove.
    void RemoveRows(const QList<TAsRunRow>& ARows) const;
    // The rows the filter selects, oldest start first. A missing file gives none (and is not
    // created).
    QList<TAsRunRow> ReadRows(const TAsRunFilter& AFilter) const;

private:
    void RequireFolder() const;

    QString FFolder;
    QString FFileName;
};

} // namespace vopa
