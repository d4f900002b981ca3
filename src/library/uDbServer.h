#pragma once
// Station connections to a database server: PostgreSQL through libpq, MariaDB and MySQL through
// MariaDB Connector/C. A session runs statements with bound parameters and gives each result row
// as text cells that the value readers of uVopaSqlite read like SQLite columns, so one set of
// queries and readers serves every engine.
//
// A session belongs to the thread that opened it (a worker: every call waits on the network).
// The cancel of the job it works for (TSqliteWatch::Job) interrupts the running statement from the
// runner's cancel callback by shutting the session's socket (which can never block, unlike a
// cancel request to a server that stopped answering); the statement then fails with an error, and
// every later statement of that session is refused before it is sent.
// A statement that waits on the server (a locked table, a server that stops answering) gives up
// after the server time-out (ServerTimeoutMs).

#include "uSqlite.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace vopa {

enum class TServerKind
{
    PostgreSQL,
    MariaDB, // also MySQL: the same client library and protocol
};

// Where a server database is and how to log in. The password is never part of a message.
struct TServerAddress
{
    TServerKind Kind = TServerKind::PostgreSQL;
    QString Host;
    int Port = 0;
    QString Name;
    QString User;
    QString Password;
    // The password never travels where an impostor could read or replay it: by default the
    // connection is encrypted (TLS) and the server proves who it is. PostgreSQL: its certificate
    // is checked (against CaFile, else the system's store, and its name against Host) when
    // RequireTls is on or CaFile is set; otherwise SCRAM channel binding ties the login to the TLS
    // session, which needs no certificate authority. MariaDB: the certificate is always checked.
    // The clear-text login plugin of MariaDB is never answered.
    bool RequireTls = false;
    // A server without TLS: the connection is encrypted only when the server offers it and the
    // certificate is not checked. RequireTls wins over it. The user is warned (see Encrypted).
    bool AllowPlain = false;
    // A PEM file with the certificate authority that signed the server's certificate; empty: the
    // system's certificate store.
    QString CaFile;
};

// How long a statement may wait on the server (a locked table, a server that stops answering)
// before it is given up: 60 s, or the milliseconds in the environment variable
// VOPA_DB_TIMEOUT_MS (for tests). Any thread.
int ServerTimeoutMs();

// "encrypted" in the interface language, shown after a successful connection test. Any thread.
QString EncryptedConnectionText();
// The warning for a server connection that is not encrypted (the password and the station's data
// cross the network readable). Any thread.
QString PlainConnectionWarningText();

// "PostgreSQL" gives PostgreSQL; "MariaDB" and "MySQL" give MariaDB (ASCII case ignored).
bool ServerKindOf(const QString& ADbType, TServerKind& AKind);
QString ServerKindName(TServerKind AKind);
int DefaultServerPort(TServerKind AKind);

// A statement parameter, written ":Name" in the statement text; a null Value binds NULL.
struct TDbParam
{
    QString Name;
    QString Value;
};

// Rewrites the ":name" parameters of a statement into the server's own form ($1.. or ?) and
// gives the values in the order the server binds them. Quoted text is left alone. Throws
// ESqliteError for a parameter without a value.
QString ServerStatement(TServerKind AKind, const QString& ASql, const QList<TDbParam>& AParams,
                        QList<QString>& AValues);

class IDbCursor
{
public:
    virtual ~IDbCursor() = default;
    // Next row; false at the end. Throws ESqliteError.
    virtual bool Step() = 0;
    virtual int ColumnCount() const = 0;
    virtual QString ColumnName(int AIndex) const = 0;
    // A column of the current row; a column the row lacks reads as missing.
    virtual TSqlField Field(int AIndex) const = 0;
};

class IDbServerSession
{
public:
    virtual ~IDbServerSession() = default;
    virtual TServerKind Kind() const = 0;
    // Runs a statement with its parameters bound (never written into the text). Throws ESqliteError.
    virtual std::unique_ptr<IDbCursor> Query(const QString& ASql, const QList<TDbParam>& AParams = {}) = 0;
    // Runs a statement that returns no rows.
    virtual void Execute(const QString& ASql, const QList<TDbParam>& AParams = {}) = 0;
    // PostgreSQL: runs ASql, a "COPY … FROM STDIN", and sends it AData in the server's text
    // format (a bulk load parses no statement per row). Throws ESqliteError; always on MariaDB,
    // which has no such statement.
    virtual void CopyIn(const QString& ASql, const QByteArray& AData)
    {
        Q_UNUSED(AData);
        throw ESqliteError(QStringLiteral("COPY is not supported here: ") + ASql.left(40));
    }
    // The ordinary tables of the database (no views, no system tables) that the user can see.
    virtual QStringList TableNames() = 0;
    // The columns of the table whose name equals ATable ignoring ASCII case; empty when none.
    virtual QStringList ColumnNames(const QString& ATable) = 0;
    // The server's own version text ("15.18", "10.11.6-MariaDB").
    virtual QString ServerVersion() const = 0;
    // True when the connection is encrypted.
    virtual bool Encrypted() const = 0;
};

// Opens a session. AReadOnly: the session can only read (every transaction is read-only).
// AWatch.Cancelled is asked while a statement runs. Throws ESqliteError with a message for the
// user (the server's own text after a translated first part; never the password).
std::unique_ptr<IDbServerSession> OpenServerSession(const TServerAddress& AAddress,
                                                    const TSqliteWatch& AWatch, bool AReadOnly = true);

// The address as shown to the user: "PostgreSQL 127.0.0.1:5432/vopa (user vopa)", without password.
QString ServerAddressText(const TServerAddress& AAddress);

} // namespace vopa
