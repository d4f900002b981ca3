#pragma once
// A small RAII layer over the SQLite C interface: a connection configured by named
// parameters, prepared statements with bound values, and column values of the current row.
// Errors are thrown as ESqliteError carrying the engine's message.
// A connection and its statements belong to the thread that opened it.

#include "core/uError.h"
#include "core/uJobs.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <functional>

struct sqlite3;
struct sqlite3_stmt;

namespace vopa {

// A database error with a message for the user (the engine's text where there is one).
class ESqliteError : public EVopaError
{
public:
    explicit ESqliteError(const QString& AMessage, int ACode = 1) : EVopaError(AMessage), FCode(ACode) {}
    int Code() const { return FCode; } // SQLite primary result code (5 = busy)

private:
    int FCode;
};

// Named connection parameters in the order they were set (names compare ignoring ASCII case).
class TConnectionParams
{
public:
    void Clear() { FItems.clear(); }
    void Set(const QString& AName, const QString& AValue);
    QString Value(const QString& AName) const; // empty when not set
    bool Has(const QString& AName) const;
    const QList<QPair<QString, QString>>& Items() const { return FItems; }

private:
    QList<QPair<QString, QString>> FItems;
};

class TSqliteStatement;

// One value of a server's result row as the server sent it in text form, with the storage class
// and declared type it is read as (so the value readers treat it as they treat an SQLite column).
// Data stays valid until the cursor steps on.
struct TTextCell
{
    const char* Data = nullptr;
    int Size = 0;
    bool Null = true;
    int Storage = 5;                // an SQLITE_* storage class (5 = SQLITE_NULL)
    const char* DeclType = nullptr; // upper-case type name ("BOOLEAN", "TIMESTAMP" ...), or null
};

// One value of the current row of a statement; Exists is false for a column the row lacks.
class TSqlField
{
public:
    TSqlField() = default;
    TSqlField(sqlite3_stmt* AStmt, int AIndex) : FStmt(AStmt), FIndex(AIndex) {}
    explicit TSqlField(const TTextCell* ACell) : FCell(ACell) {}

    bool Exists() const { return FCell != nullptr || (FStmt != nullptr && FIndex >= 0); }
    bool IsNull() const;         // also true when the column does not exist
    int StorageType() const;     // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    QByteArray DeclType() const; // declared type of the column ("" for expressions)
    // True when the declared type contains AWord (upper-case ASCII), without allocating.
    bool DeclTypeContains(const char* AWord) const;
    // The stored text as UTF-8 bytes, valid until the next step (no copy).
    QByteArrayView AsUtf8() const;
    std::int64_t AsInt64() const; // SQLite's own conversion (non-numeric text gives 0)
    double AsDouble() const;
    QString AsText() const; // NULL gives the empty text

private:
    sqlite3_stmt* FStmt = nullptr;
    int FIndex = -1;
    const TTextCell* FCell = nullptr;
};

class TSqliteStatement
{
public:
    TSqliteStatement() = default;
    TSqliteStatement(sqlite3* ADb, sqlite3_stmt* AStmt) : FDb(ADb), FStmt(AStmt) {}
    ~TSqliteStatement();
    TSqliteStatement(TSqliteStatement&& AOther) noexcept;
    TSqliteStatement& operator=(TSqliteStatement&& AOther) noexcept;
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    // Binding by 1-based index or by parameter name (":name", "?" counted from 1).
    void BindText(int AIndex, const QString& AValue);
    void BindText(const char* AName, const QString& AValue);
    void BindInt64(int AIndex, std::int64_t AValue);
    void BindInt64(const char* AName, std::int64_t AValue);
    void BindDouble(int AIndex, double AValue);
    void BindDouble(const char* AName, double AValue);

    // Next row: true while a row is available; throws on an engine error.
    bool Step();
    // Runs a statement that returns no rows to its end.
    void Execute();
    void Reset();

    int ColumnCount() const;
    QString ColumnName(int AIndex) const;
    int ColumnIndex(const QString& AName) const; // ignoring ASCII case; -1 when the row has no such column
    TSqlField Field(int AIndex) const { return TSqlField(FStmt, AIndex < ColumnCount() ? AIndex : -1); }
    TSqlField FieldByName(const QString& AName) const { return TSqlField(FStmt, ColumnIndex(AName)); }

private:
    int ParamIndex(const char* AName) const;
    [[noreturn]] void Fail(int ARc) const;

    sqlite3* FDb = nullptr;
    sqlite3_stmt* FStmt = nullptr;
};

// A connection whose parameters are set first and applied by Open. Understood parameters:
// DriverID ("SQLite"), Database, OpenMode ("ReadOnly", "ReadWrite", "CreateUTF8"),
// LockingMode ("Normal" | "Exclusive"), SharedCache, BusyTimeout (ms), LockWait,
// Synchronous, JournalMode, Isolation; others (server parameters) are kept but unused.
// What a connection used off the main thread reports and obeys; set before Open. Both functions
// run on the connection's thread, inside the engine's calls.
struct TSqliteWatch
{
    // Asked every few thousand engine steps and while the file is locked: true stops the running
    // statement (it fails with SQLITE_INTERRUPT, resp. SQLITE_BUSY).
    std::function<bool()> Cancelled;
    // Once per statement that finds the file locked by another connection, before the retries
    // (which keep within the busy time-out as without a watch).
    std::function<void()> Busy;
    // The job the connection works for: a server session interrupts its running statement the
    // moment the job is cancelled (TJobCancel::OnCancel) and sends nothing after that. A flag made
    // without the job runner has no such callback: the session then stops before its next
    // statement, or when the server time-out ends the running one.
    TJobCancel Job;
};

class TSqliteConnection
{
public:
    TSqliteConnection() = default;
    ~TSqliteConnection();
    TSqliteConnection(const TSqliteConnection&) = delete;
    TSqliteConnection& operator=(const TSqliteConnection&) = delete;

    TConnectionParams& Params() { return FParams; }
    const TConnectionParams& Params() const { return FParams; }
    bool LoginPrompt = false; // never shown; kept so the parameter set reads as configured

    void Open(); // throws ESqliteError; closes first
    void Close();
    bool IsOpen() const { return FDb != nullptr; }
    bool ReadOnly() const { return FReadOnly; }
    sqlite3* Handle() const { return FDb; }

    TSqliteStatement Prepare(const QString& ASql);
    void Execute(const QString& ASql); // statements without rows
    // Applies to the next Open (and stays for later ones); an empty watch lets the engine wait
    // for a lock on its own.
    void SetWatch(TSqliteWatch AWatch) { FWatch = std::move(AWatch); }

private:
    static int BusyHandler(void* ASelf, int ACount);
    static int ProgressHandler(void* ASelf);

    TConnectionParams FParams;
    TSqliteWatch FWatch;
    int FBusyTimeoutMs = 0;
    std::int64_t FBusySinceMs = 0; // when the current statement first found the file locked
    sqlite3* FDb = nullptr;
    bool FReadOnly = false;
};

// Runs AWork inside one write transaction (taken at once, so the busy time-out applies to the
// whole write); commits, or rolls back and rethrows on any error.
template <typename Fn> void InTransaction(TSqliteConnection& AConnection, Fn&& AWork)
{
    AConnection.Execute(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        AWork();
        AConnection.Execute(QStringLiteral("COMMIT"));
    } catch (...) {
        try {
            AConnection.Execute(QStringLiteral("ROLLBACK"));
        } catch (...) {
            // The engine may already have rolled back; the first error is the one to report.
        }
        throw;
    }
}

} // namespace vopa
