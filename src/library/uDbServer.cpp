#include "uDbServer.h"

#include "core/uLanguage.h"
#include "core/uUtils.h"

#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <libpq-fe.h>
#include <mutex>
#include <mysql.h>
#include <sqlite3.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace vopa {

namespace {

// The system's certificate store as Debian keeps it (ca-certificates).
constexpr const char* kSystemCaFile = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kSystemCaPath = "/etc/ssl/certs";
constexpr int kConnectTimeoutSeconds = 5;
// A server that stops answering in the middle of a statement is given up after this long.
constexpr int kDefaultTimeoutMs = 60000;
// PostgreSQL: the error states of a statement ended by the statement or the lock time-out.
constexpr const char* kPgQueryCanceled = "57014";
constexpr const char* kPgLockNotAvailable = "55P03";

// A server message never shows the password, even where a library would echo its input.
QString Scrub(QString AText, const QString& APassword)
{
    AText = AText.trimmed();
    if (APassword.size() >= 3)
        AText.replace(APassword, QStringLiteral("***"));
    return AText;
}

QString ConnectFailedText(const TServerAddress& AAddress)
{
    return LangText(QStringLiteral("Geen verbinding met de databankserver %1: "),
                    QStringLiteral("Pas de connexion au serveur de base de données %1 : "),
                    QStringLiteral("No connection to the database server %1: "),
                    QStringLiteral("Keine Verbindung zum Datenbankserver %1: "))
        .arg(ServerAddressText(AAddress));
}

QString TimedOutText()
{
    const QString seconds = QString::number((ServerTimeoutMs() + 999) / 1000);
    return LangText(QStringLiteral("De databankserver antwoordde niet binnen %1 s: "),
                    QStringLiteral("Le serveur de base de données n'a pas répondu en %1 s : "),
                    QStringLiteral("The database server did not answer within %1 s: "),
                    QStringLiteral("Der Datenbankserver hat nicht innerhalb von %1 s geantwortet: "))
        .arg(seconds);
}

QString CancelledText()
{
    return LangText(QStringLiteral("Afgebroken."), QStringLiteral("Interrompu."),
                    QStringLiteral("Cancelled."), QStringLiteral("Abgebrochen."));
}

// What to do when a server declines the encrypted login: the settings that change it. Added only
// to a failure about encryption or the login method, not to a wrong password or a dead server.
QString PlainHint(const QString& AMessage)
{
    static const char* const kAbout[] = {"ssl", "tls", "channel binding", "certificate", "plugin"};
    const QString lower = AMessage.toLower();
    if (std::none_of(std::begin(kAbout), std::end(kAbout),
                     [&](const char* AWord) { return lower.contains(QLatin1String(AWord)); }))
        return {};
    return LangText(
        QStringLiteral(" (Server zonder TLS: sta een onversleutelde verbinding toe in de "
                       "instellingen of met --allow-plain; eigen certificaatautoriteit: CABestand.)"),
        QStringLiteral(" (Serveur sans TLS : autorisez une connexion non chiffrée dans les "
                       "paramètres ou avec --allow-plain ; autorité de certification propre : "
                       "CABestand.)"),
        QStringLiteral(" (A server without TLS: allow an unencrypted connection in the settings "
                       "or with --allow-plain; a certificate authority of your own: CABestand.)"),
        QStringLiteral(" (Server ohne TLS: unverschlüsselte Verbindung in den Einstellungen oder "
                       "mit --allow-plain erlauben; eigene Zertifizierungsstelle: CABestand.)"));
}

QString CaFileUnreadableText(const QString& AFile)
{
    return LangText(QStringLiteral("het CA-bestand %1 kan niet worden gelezen (CABestand)."),
                    QStringLiteral("le fichier d'autorité (CA) %1 ne peut pas être lu (CABestand)."),
                    QStringLiteral("the CA file %1 cannot be read (CABestand)."),
                    QStringLiteral("die CA-Datei %1 kann nicht gelesen werden (CABestand)."))
        .arg(AFile);
}

QString TlsMissingText()
{
    return LangText(
        QStringLiteral("de server biedt geen versleutelde verbinding (TLS), en die is vereist."),
        QStringLiteral("le serveur n'offre pas de connexion chiffrée (TLS), qui est exigée."),
        QStringLiteral("the server offers no encrypted connection (TLS), which is required."),
        QStringLiteral("der Server bietet keine verschlüsselte Verbindung (TLS), die verlangt ist."));
}

// A session's cancel: the job's cancel callback (TJobCancel::OnCancel, on a network-pool worker)
// calls AInterrupt when it comes while a statement runs, and from then on the session refuses
// every statement before sending it. Begin and End bracket a statement under the same lock as
// the callback, so the interrupt never meets a statement that ended (or a handle that went) and
// a cancel that comes between two statements stops the next one before it is sent.
class TSessionCancel
{
public:
    TSessionCancel(const TSqliteWatch& AWatch, std::function<void()> AInterrupt)
        : FCancelled(AWatch.Cancelled), FJob(AWatch.Job), FInterrupt(std::move(AInterrupt))
    {
        // Registered last: the callback may run at once (a job cancelled already).
        FRegistration = FJob.OnCancel([this] { Fire(); });
    }
    // Waits for a callback that runs, and keeps it from running later. Session thread.
    ~TSessionCancel() { Disarm(); }
    TSessionCancel(const TSessionCancel&) = delete;
    TSessionCancel& operator=(const TSessionCancel&) = delete;

    // No interrupt from now on: the connection is about to go. Session thread.
    void Disarm() { FRegistration = TOnCancel(); }

    // Session thread: brackets a statement; Begin throws when the session was cancelled.
    void Begin()
    {
        std::lock_guard lock(FMutex);
        if (FFired || FJob.Cancelled()) {
            FSeen = true;
            throw ESqliteError(CancelledText(), SQLITE_INTERRUPT);
        }
        FRunning = true;
    }
    void End()
    {
        std::lock_guard lock(FMutex);
        FRunning = false;
    }
    // Session thread: a cancel seen once stays: the session's socket may be shut by then.
    bool Cancelled()
    {
        if (!FSeen && ((FCancelled && FCancelled()) || FJob.Cancelled() || Fired()))
            FSeen = true;
        return FSeen;
    }
    // Session thread, before every statement: a cancelled session sends nothing more.
    void ThrowIfCancelled()
    {
        if (Cancelled())
            throw ESqliteError(CancelledText(), SQLITE_INTERRUPT);
    }

private:
    // Network-pool worker (the job's cancel callback).
    void Fire()
    {
        std::lock_guard lock(FMutex);
        FFired = true;
        if (FRunning)
            FInterrupt(); // under the lock: the statement cannot end (and its handle go) meanwhile
    }
    bool Fired()
    {
        std::lock_guard lock(FMutex);
        return FFired;
    }

    std::function<bool()> FCancelled;
    TJobCancel FJob;
    std::function<void()> FInterrupt;
    std::mutex FMutex;
    bool FRunning = false; // under FMutex
    bool FFired = false;   // under FMutex
    bool FSeen = false;    // session thread only
    TOnCancel FRegistration;
};

class TStatementScope
{
public:
    explicit TStatementScope(TSessionCancel& AWatcher) : FWatcher(AWatcher) { FWatcher.Begin(); }
    ~TStatementScope() { FWatcher.End(); }
    TStatementScope(const TStatementScope&) = delete;
    TStatementScope& operator=(const TStatementScope&) = delete;

private:
    TSessionCancel& FWatcher;
};

// --- PostgreSQL ---

struct TPgResultDeleter
{
    void operator()(PGresult* AResult) const { PQclear(AResult); }
};
using TPgResult = std::unique_ptr<PGresult, TPgResultDeleter>;

// PostgreSQL type numbers (pg_type.oid) of the types read specially.
enum : Oid
{
    kPgBool = 16,
    kPgInt8 = 20,
    kPgInt2 = 21,
    kPgInt4 = 23,
    kPgOid = 26,
    kPgFloat4 = 700,
    kPgFloat8 = 701,
    kPgDate = 1082,
    kPgTime = 1083,
    kPgTimestamp = 1114,
    kPgTimestampTz = 1184,
    kPgNumeric = 1700,
};

// The first column of every row of a catalogue query: the tables of the station's schema.
QStringList CatalogueTables(IDbServerSession& ASession, const QString& ASql)
{
    QStringList names;
    auto q = ASession.Query(ASql, {});
    while (q->Step())
        names << q->Field(0).AsText();
    return names;
}

// The columns of ATable in their order, from a catalogue query of (table, column) rows; the table's
// name is compared as the station file's probe compares it (ASCII letters without regard to case),
// not by the server's own lower().
QStringList CatalogueColumns(IDbServerSession& ASession, const QString& ASql, const QString& ATable)
{
    QStringList names;
    auto q = ASession.Query(ASql, {{QStringLiteral("t"), ATable}});
    while (q->Step()) {
        if (SameTextAscii(q->Field(0).AsText(), ATable))
            names << q->Field(1).AsText();
    }
    return names;
}

class TPgCursor final : public IDbCursor
{
public:
    explicit TPgCursor(TPgResult AResult) : FResult(std::move(AResult))
    {
        FRows = PQntuples(FResult.get());
        const int columns = PQnfields(FResult.get());
        FCells.resize(std::size_t(columns));
        FTypes.resize(std::size_t(columns));
        // What a column's values are stays the same on every row: read its type once.
        for (int c = 0; c < columns; ++c) {
            const Oid type = PQftype(FResult.get(), c);
            FTypes[std::size_t(c)] = type;
            TTextCell& cell = FCells[std::size_t(c)];
            cell.Storage = SQLITE_TEXT;
            switch (type) {
            case kPgBool:
                cell.Storage = SQLITE_INTEGER;
                cell.DeclType = "BOOLEAN";
                break;
            case kPgInt2:
            case kPgInt4:
            case kPgInt8:
            case kPgOid:
                cell.Storage = SQLITE_INTEGER;
                break;
            case kPgFloat4:
            case kPgFloat8:
            case kPgNumeric:
                cell.Storage = SQLITE_FLOAT;
                break;
            case kPgDate:
                cell.DeclType = "DATE";
                break;
            case kPgTime:
                cell.DeclType = "TIME";
                break;
            case kPgTimestamp:
            case kPgTimestampTz:
                cell.DeclType = "TIMESTAMP";
                break;
            default:
                break;
            }
        }
    }

    bool Step() override
    {
        if (FRow + 1 >= FRows) {
            FRow = FRows;
            return false;
        }
        ++FRow;
        PGresult* r = FResult.get();
        for (std::size_t c = 0; c < FCells.size(); ++c) {
            TTextCell& cell = FCells[c];
            const int col = int(c);
            cell.Null = PQgetisnull(r, FRow, col) != 0;
            cell.Data = PQgetvalue(r, FRow, col);
            cell.Size = PQgetlength(r, FRow, col);
            if (FTypes[c] == kPgBool) {
                // "t" / "f" on the wire; read as the integer the flag readers expect.
                cell.Data = (cell.Size > 0 && cell.Data[0] == 't') ? "1" : "0";
                cell.Size = 1;
            } else if (FTypes[c] == kPgTimestampTz && cell.Size > 3 &&
                       std::strncmp(cell.Data + cell.Size - 3, "+00", 3) == 0) {
                cell.Size -= 3; // the session runs in UTC: drop the "+00" the server adds
            }
        }
        return true;
    }
    int ColumnCount() const override { return int(FCells.size()); }
    QString ColumnName(int AIndex) const override
    {
        return AIndex >= 0 && AIndex < ColumnCount() ? QString::fromUtf8(PQfname(FResult.get(), AIndex))
                                                     : QString();
    }
    TSqlField Field(int AIndex) const override
    {
        if (AIndex < 0 || AIndex >= ColumnCount() || FRow < 0 || FRow >= FRows)
            return TSqlField();
        return TSqlField(&FCells[std::size_t(AIndex)]);
    }

private:
    TPgResult FResult;
    int FRows = 0;
    int FRow = -1;
    std::vector<TTextCell> FCells;
    std::vector<Oid> FTypes;
};

class TPgSession final : public IDbServerSession
{
public:
    TPgSession(const TServerAddress& AAddress, const TSqliteWatch& AWatch, bool AReadOnly)
        : FAddress(AAddress), FWatcher(AWatch, [this] { Interrupt(); })
    {
        const QByteArray host = AAddress.Host.toUtf8();
        const QByteArray port = QByteArray::number(AAddress.Port);
        const QByteArray name = AAddress.Name.toUtf8();
        const QByteArray user = AAddress.User.toUtf8();
        const QByteArray password = AAddress.Password.toUtf8();
        const QByteArray timeout = QByteArray::number(kConnectTimeoutSeconds);
        // A read waits neither for ever on a locked table nor on a server that stopped answering.
        const QByteArray waitMs = QByteArray::number(ServerTimeoutMs());
        const QByteArray options = QByteArray(AReadOnly ? "-c default_transaction_read_only=on " : "") +
                                   "-c TimeZone=UTC -c statement_timeout=" + waitMs +
                                   " -c lock_timeout=" + waitMs;
        const bool plain = AAddress.AllowPlain && !AAddress.RequireTls;
        const bool verify = !plain && (AAddress.RequireTls || !AAddress.CaFile.isEmpty());
        const QByteArray caFile =
            AAddress.CaFile.isEmpty() ? QByteArray(kSystemCaFile) : AAddress.CaFile.toUtf8();
        // Without a checked certificate the login is bound to the TLS session (SCRAM channel
        // binding): a server in between cannot pass it on, and a server that asks for the password
        // in clear or as a hash is refused before anything is sent.
        const char* sslMode = verify ? "verify-full" : plain ? "prefer" : "require";
        const char* binding = plain || verify ? "prefer" : "require";
        std::vector<const char*> keys{"host",
                                      "port",
                                      "dbname",
                                      "user",
                                      "password",
                                      "connect_timeout",
                                      "client_encoding",
                                      "application_name",
                                      "options",
                                      "keepalives_idle",
                                      "keepalives_interval",
                                      "keepalives_count",
                                      "tcp_user_timeout",
                                      "gssencmode",
                                      "sslmode",
                                      "channel_binding"};
        std::vector<const char*> values{host.constData(),
                                        port.constData(),
                                        name.constData(),
                                        user.constData(),
                                        password.constData(),
                                        timeout.constData(),
                                        "UTF8",
                                        "VOPA-Live",
                                        options.constData(),
                                        "10",
                                        "5",
                                        "3",
                                        waitMs.constData(),
                                        "disable",
                                        sslMode,
                                        binding};
        if (verify) {
            keys.push_back("sslrootcert");
            values.push_back(caFile.constData());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        // expand_dbname 0: the database name is only a name, never a connection string.
        FConn = PQconnectdbParams(keys.data(), values.data(), 0);
        if (!FConn || PQstatus(FConn) != CONNECTION_OK) {
            const QString message = FConn ? QString::fromUtf8(PQerrorMessage(FConn)) : QString();
            Close();
            throw ESqliteError(ConnectFailedText(FAddress) + Scrub(message, FAddress.Password) +
                               (plain ? QString() : PlainHint(message)));
        }
        // Server notices ("does not exist, skipping") are no concern of the user: nothing is logged.
        PQsetNoticeProcessor(
            FConn, [](void*, const char*) {}, nullptr);
        FSocket = PQsocket(FConn);
        FVersion = QString::fromUtf8(PQparameterStatus(FConn, "server_version"));
    }
    ~TPgSession() override
    {
        FWatcher.Disarm();
        Close();
    }

    TServerKind Kind() const override { return TServerKind::PostgreSQL; }
    QString ServerVersion() const override { return FVersion; }
    bool Encrypted() const override { return FConn && PQsslInUse(FConn) != 0; }

    std::unique_ptr<IDbCursor> Query(const QString& ASql, const QList<TDbParam>& AParams) override
    {
        return std::make_unique<TPgCursor>(Run(ASql, AParams, PGRES_TUPLES_OK));
    }
    void Execute(const QString& ASql, const QList<TDbParam>& AParams) override
    {
        Run(ASql, AParams, PGRES_COMMAND_OK);
    }

    QStringList TableNames() override
    {
        return CatalogueTables(
            *this, QStringLiteral("SELECT table_name FROM information_schema.tables WHERE "
                                  "table_schema = current_schema() AND table_type = 'BASE TABLE'"));
    }
    QStringList ColumnNames(const QString& ATable) override
    {
        return CatalogueColumns(
            *this,
            QStringLiteral("SELECT table_name, column_name FROM information_schema.columns WHERE "
                           "table_schema = current_schema() AND lower(table_name) = lower(:t) "
                           "ORDER BY ordinal_position"),
            ATable);
    }

    void CopyIn(const QString& ASql, const QByteArray& AData) override
    {
        if (!FConn)
            throw ESqliteError(ConnectFailedText(FAddress));
        TPgResult result;
        {
            TStatementScope scope(FWatcher);
            result.reset(PQexec(FConn, ASql.toUtf8().constData()));
            if (result && PQresultStatus(result.get()) == PGRES_COPY_IN) {
                constexpr qsizetype kChunk = 1 << 20;
                bool sent = true;
                for (qsizetype at = 0; sent && at < AData.size(); at += kChunk)
                    sent = PQputCopyData(FConn, AData.constData() + at,
                                         int(std::min(kChunk, AData.size() - at))) == 1;
                // Ending with an error text makes the server abandon what it has.
                PQputCopyEnd(FConn, sent ? nullptr : "the data could not be sent");
                result.reset(PQgetResult(FConn));
                while (PGresult* more = PQgetResult(FConn))
                    PQclear(more);
            }
        }
        if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
            Fail(result);
    }

private:
    [[noreturn]] void Fail(const TPgResult& AResult)
    {
        QString message = AResult ? QString::fromUtf8(PQresultErrorMessage(AResult.get())) : QString();
        if (message.trimmed().isEmpty())
            message = QString::fromUtf8(PQerrorMessage(FConn));
        if (PQstatus(FConn) == CONNECTION_BAD)
            message = ConnectFailedText(FAddress) + Scrub(message, FAddress.Password);
        throw ESqliteError(Scrub(message, FAddress.Password),
                           FWatcher.Cancelled() ? SQLITE_INTERRUPT : SQLITE_ERROR);
    }

    TPgResult Run(const QString& ASql, const QList<TDbParam>& AParams, ExecStatusType AExpected)
    {
        if (!FConn)
            throw ESqliteError(ConnectFailedText(FAddress));
        QList<QString> values;
        const QByteArray sql = ServerStatement(TServerKind::PostgreSQL, ASql, AParams, values).toUtf8();
        std::vector<QByteArray> bytes;
        std::vector<const char*> pointers;
        bytes.reserve(std::size_t(values.size()));
        for (const QString& v : values) {
            bytes.push_back(v.toUtf8());
            pointers.push_back(v.isNull() ? nullptr : bytes.back().constData()); // a null text binds NULL
        }
        FWatcher.ThrowIfCancelled();
        TPgResult result;
        {
            TStatementScope scope(FWatcher);
            result.reset(PQexecParams(FConn, sql.constData(), int(pointers.size()), nullptr, pointers.data(),
                                      nullptr, nullptr, 0));
        }
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != AExpected && !(AExpected == PGRES_COMMAND_OK && status == PGRES_TUPLES_OK)) {
            QString message = result ? QString::fromUtf8(PQresultErrorMessage(result.get())) : QString();
            if (message.trimmed().isEmpty())
                message = QString::fromUtf8(PQerrorMessage(FConn));
            const bool cancelled = FWatcher.Cancelled();
            const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
            if (cancelled)
                message = CancelledText();
            else if (state && (std::strcmp(state, kPgQueryCanceled) == 0 ||
                               std::strcmp(state, kPgLockNotAvailable) == 0))
                message = TimedOutText() + message.trimmed();
            else if (PQstatus(FConn) == CONNECTION_BAD)
                message = ConnectFailedText(FAddress) + Scrub(message, FAddress.Password);
            throw ESqliteError(Scrub(message, FAddress.Password),
                               cancelled ? SQLITE_INTERRUPT : SQLITE_ERROR);
        }
        return result;
    }

    // The job's cancel callback, while a statement runs (the connection cannot close meanwhile):
    // the blocked read ends at once. A cancel request (PQcancel) would open a new connection and can
    // wait for minutes on a server that stopped answering; the server ends the statement itself
    // by its statement and lock time-outs.
    void Interrupt()
    {
        if (FSocket >= 0)
            ::shutdown(FSocket, SHUT_RDWR);
    }

    void Close()
    {
        FSocket = -1;
        if (FConn)
            PQfinish(FConn);
        FConn = nullptr;
    }

    TServerAddress FAddress;
    PGconn* FConn = nullptr;
    int FSocket = -1; // read by the cancel callback only while a statement runs
    QString FVersion;
    TSessionCancel FWatcher; // disarmed before the connection goes
};

// --- MariaDB / MySQL ---

class TMariaCursor final : public IDbCursor
{
public:
    TMariaCursor(MYSQL_STMT* AStmt, QString APassword) : FStmt(AStmt), FPassword(std::move(APassword))
    {
        MYSQL_RES* meta = mysql_stmt_result_metadata(FStmt);
        if (!meta)
            return; // a statement without result columns
        const unsigned columns = mysql_num_fields(meta);
        MYSQL_FIELD* fields = mysql_fetch_fields(meta);
        FBinds.assign(columns, MYSQL_BIND{});
        FBuffers.resize(columns);
        FLengths.assign(columns, 0);
        FNulls.assign(columns, 0);
        FErrors.assign(columns, 0);
        FCells.resize(columns);
        FStorage.resize(columns);
        FDecl.assign(columns, nullptr);
        for (unsigned c = 0; c < columns; ++c) {
            const MYSQL_FIELD& f = fields[c];
            FNames << QString::fromUtf8(f.name, int(f.name_length));
            // max_length is known after the result was stored; small types get room for their text.
            const std::size_t size = std::max<std::size_t>(std::size_t(f.max_length), 64) + 1;
            FBuffers[c].resize(size);
            MYSQL_BIND& b = FBinds[c];
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = FBuffers[c].data();
            b.buffer_length = static_cast<unsigned long>(size);
            b.length = &FLengths[c];
            b.is_null = &FNulls[c];
            b.error = &FErrors[c];
            switch (f.type) {
            case MYSQL_TYPE_TINY:
                FStorage[c] = SQLITE_INTEGER;
                FDecl[c] = f.length == 1 ? "BOOLEAN" : "TINYINT";
                break;
            case MYSQL_TYPE_SHORT:
            case MYSQL_TYPE_LONG:
            case MYSQL_TYPE_LONGLONG:
            case MYSQL_TYPE_INT24:
            case MYSQL_TYPE_YEAR:
                FStorage[c] = SQLITE_INTEGER;
                break;
            case MYSQL_TYPE_FLOAT:
            case MYSQL_TYPE_DOUBLE:
            case MYSQL_TYPE_DECIMAL:
            case MYSQL_TYPE_NEWDECIMAL:
                FStorage[c] = SQLITE_FLOAT;
                break;
            case MYSQL_TYPE_DATE:
            case MYSQL_TYPE_NEWDATE:
                FStorage[c] = SQLITE_TEXT;
                FDecl[c] = "DATE";
                break;
            case MYSQL_TYPE_TIME:
                FStorage[c] = SQLITE_TEXT;
                FDecl[c] = "TIME";
                break;
            case MYSQL_TYPE_DATETIME:
            case MYSQL_TYPE_TIMESTAMP:
                FStorage[c] = SQLITE_TEXT;
                FDecl[c] = "DATETIME";
                break;
            default:
                FStorage[c] = SQLITE_TEXT;
                break;
            }
        }
        mysql_free_result(meta);
        if (mysql_stmt_bind_result(FStmt, FBinds.data()) != 0)
            Fail();
    }
    ~TMariaCursor() override
    {
        mysql_stmt_free_result(FStmt);
        mysql_stmt_close(FStmt);
    }
    TMariaCursor(const TMariaCursor&) = delete;
    TMariaCursor& operator=(const TMariaCursor&) = delete;

    bool Step() override
    {
        FHasRow = false;
        if (FBinds.empty())
            return false;
        const int rc = mysql_stmt_fetch(FStmt);
        if (rc == MYSQL_NO_DATA)
            return false;
        if (rc == 1)
            Fail();
        for (std::size_t c = 0; c < FBinds.size(); ++c) {
            TTextCell& cell = FCells[c];
            cell.Null = FNulls[c] != 0;
            cell.Storage = FStorage[c];
            cell.DeclType = FDecl[c];
            cell.Data = FBuffers[c].data();
            cell.Size = int(std::min<unsigned long>(FLengths[c], FBinds[c].buffer_length - 1));
            if (!cell.Null && FLengths[c] >= FBinds[c].buffer_length) {
                // Longer than the stored maximum said: fetch this value again into a larger buffer.
                FBuffers[c].resize(std::size_t(FLengths[c]) + 1);
                MYSQL_BIND again = FBinds[c];
                again.buffer = FBuffers[c].data();
                again.buffer_length = FLengths[c] + 1;
                if (mysql_stmt_fetch_column(FStmt, &again, unsigned(c), 0) != 0)
                    Fail();
                FBinds[c].buffer = FBuffers[c].data();
                FBinds[c].buffer_length = FLengths[c] + 1;
                if (mysql_stmt_bind_result(FStmt, FBinds.data()) != 0)
                    Fail();
                cell.Data = FBuffers[c].data();
                cell.Size = int(FLengths[c]);
            }
        }
        FHasRow = true;
        return true;
    }
    int ColumnCount() const override { return int(FBinds.size()); }
    QString ColumnName(int AIndex) const override { return FNames.value(AIndex); }
    TSqlField Field(int AIndex) const override
    {
        if (!FHasRow || AIndex < 0 || AIndex >= ColumnCount())
            return TSqlField();
        return TSqlField(&FCells[std::size_t(AIndex)]);
    }

private:
    [[noreturn]] void Fail() const
    {
        throw ESqliteError(Scrub(QString::fromUtf8(mysql_stmt_error(FStmt)), FPassword));
    }

    MYSQL_STMT* FStmt;
    QString FPassword;
    std::vector<MYSQL_BIND> FBinds;
    std::vector<std::vector<char>> FBuffers;
    std::vector<unsigned long> FLengths;
    std::vector<my_bool> FNulls;
    std::vector<my_bool> FErrors;
    std::vector<TTextCell> FCells;
    std::vector<int> FStorage;
    std::vector<const char*> FDecl;
    QStringList FNames;
    bool FHasRow = false;
};

class TMariaSession final : public IDbServerSession
{
public:
    TMariaSession(const TServerAddress& AAddress, const TSqliteWatch& AWatch, bool AReadOnly)
        : FAddress(AAddress), FWatcher(AWatch, [this] { Interrupt(); })
    {
        FMysql = mysql_init(nullptr);
        if (!FMysql)
            throw ESqliteError(ConnectFailedText(FAddress));
        const unsigned int connectTimeout = kConnectTimeoutSeconds;
        const unsigned int readTimeout = unsigned((ServerTimeoutMs() + 999) / 1000);
        mysql_optionsv(FMysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
        mysql_optionsv(FMysql, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
        mysql_optionsv(FMysql, MYSQL_OPT_WRITE_TIMEOUT, &readTimeout);
        mysql_optionsv(FMysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const unsigned int protocol = MYSQL_PROTOCOL_TCP; // "localhost" is a host name, not the socket
        mysql_optionsv(FMysql, MYSQL_OPT_PROTOCOL, &protocol);
        const my_bool no = 0;
        mysql_optionsv(FMysql, MYSQL_OPT_LOCAL_INFILE, &no); // the server never reads our files
        // Any TLS option makes the client use TLS when the server offers it.
        mysql_ssl_set(FMysql, nullptr, nullptr, nullptr, nullptr, nullptr);
        const bool plain = AAddress.AllowPlain && !AAddress.RequireTls;
        const QByteArray caFile = AAddress.CaFile.toUtf8();
        if (!plain) {
            const my_bool yes = 1;
            mysql_optionsv(FMysql, MYSQL_OPT_SSL_ENFORCE, &yes);
            mysql_optionsv(FMysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
            if (caFile.isEmpty()) {
                mysql_optionsv(FMysql, MYSQL_OPT_SSL_CAPATH, kSystemCaPath);
                mysql_optionsv(FMysql, MYSQL_OPT_SSL_CA, kSystemCaFile);
            } else {
                mysql_optionsv(FMysql, MYSQL_OPT_SSL_CA, caFile.constData());
            }
        }
        // The password leaves only as a challenge answer, or inside a checked TLS session; the
        // clear-text plugin (and the RSA exchange, whose key an impostor would send) never.
        mysql_optionsv(FMysql, MARIADB_OPT_RESTRICTED_AUTH,
                       plain ? "mysql_native_password,client_ed25519"
                             : "mysql_native_password,client_ed25519,caching_sha2_password");
        const QByteArray host = AAddress.Host.toUtf8();
        const QByteArray user = AAddress.User.toUtf8();
        const QByteArray password = AAddress.Password.toUtf8();
        const QByteArray name = AAddress.Name.toUtf8();
        if (!mysql_real_connect(FMysql, host.constData(), user.constData(), password.constData(),
                                name.constData(), unsigned(std::max(0, AAddress.Port)), nullptr, 0)) {
            const QString message = QString::fromUtf8(mysql_error(FMysql));
            Close();
            throw ESqliteError(ConnectFailedText(FAddress) + Scrub(message, FAddress.Password) +
                               (plain ? QString() : PlainHint(message)));
        }
        if (!plain && !mysql_get_ssl_cipher(FMysql)) {
            Close();
            throw ESqliteError(ConnectFailedText(FAddress) + TlsMissingText());
        }
        FVersion = QString::fromUtf8(mysql_get_server_info(FMysql));
        // Every transaction of this session is read-only; identifiers and text compare as the
        // station software wrote them.
        if (AReadOnly)
            Execute(QStringLiteral("SET SESSION TRANSACTION READ ONLY"), {});
        Execute(QStringLiteral("SET time_zone = '+00:00'"), {});
        // A locked table (a metadata lock waits a year by default) ends the statement with a
        // message, like PostgreSQL's lock time-out; the read time-out covers a silent server.
        Execute(QStringLiteral("SET SESSION lock_wait_timeout = %1, innodb_lock_wait_timeout = %1")
                    .arg(readTimeout),
                {});
    }
    ~TMariaSession() override
    {
        FWatcher.Disarm();
        Close();
    }

    TServerKind Kind() const override { return TServerKind::MariaDB; }
    QString ServerVersion() const override { return FVersion; }
    bool Encrypted() const override { return FMysql && mysql_get_ssl_cipher(FMysql) != nullptr; }

    std::unique_ptr<IDbCursor> Query(const QString& ASql, const QList<TDbParam>& AParams) override
    {
        MYSQL_STMT* stmt = Run(ASql, AParams);
        return std::make_unique<TMariaCursor>(stmt, FAddress.Password);
    }
    void Execute(const QString& ASql, const QList<TDbParam>& AParams) override
    {
        MYSQL_STMT* stmt = Run(ASql, AParams);
        mysql_stmt_free_result(stmt);
        mysql_stmt_close(stmt);
    }

    QStringList TableNames() override
    {
        return CatalogueTables(*this,
                               QStringLiteral("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                              "TABLE_SCHEMA = DATABASE() AND TABLE_TYPE = 'BASE TABLE'"));
    }
    QStringList ColumnNames(const QString& ATable) override
    {
        return CatalogueColumns(
            *this,
            QStringLiteral("SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE "
                           "TABLE_SCHEMA = DATABASE() AND LOWER(TABLE_NAME) = LOWER(:t) "
                           "ORDER BY ORDINAL_POSITION"),
            ATable);
    }

private:
    // Prepares, binds and runs a statement and stores its rows; the caller owns the statement.
    MYSQL_STMT* Run(const QString& ASql, const QList<TDbParam>& AParams)
    {
        if (!FMysql)
            throw ESqliteError(ConnectFailedText(FAddress));
        FWatcher.ThrowIfCancelled();
        QList<QString> values;
        const QByteArray sql = ServerStatement(TServerKind::MariaDB, ASql, AParams, values).toUtf8();
        MYSQL_STMT* stmt = mysql_stmt_init(FMysql);
        if (!stmt)
            FailConnection();
        auto fail = [&] {
            const QString message = Scrub(QString::fromUtf8(mysql_stmt_error(stmt)), FAddress.Password);
            const unsigned code = mysql_stmt_errno(stmt);
            mysql_stmt_close(stmt);
            if (FWatcher.Cancelled())
                throw ESqliteError(CancelledText(), SQLITE_INTERRUPT);
            // 2006 server gone away, 2013 lost connection: the server is no longer reachable.
            // 1205: a lock waited on longer than the server allows.
            if (code == 1205)
                throw ESqliteError(TimedOutText() + message);
            if (code == 2006 || code == 2013 || code == 2003)
                throw ESqliteError(ConnectFailedText(FAddress) + message);
            throw ESqliteError(message);
        };
        TStatementScope scope(FWatcher);
        if (mysql_stmt_prepare(stmt, sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
            fail();
        std::vector<QByteArray> bytes;
        std::vector<unsigned long> lengths;
        std::vector<MYSQL_BIND> binds(std::size_t(values.size()), MYSQL_BIND{});
        bytes.reserve(std::size_t(values.size()));
        lengths.reserve(std::size_t(values.size()));
        for (std::size_t i = 0; i < std::size_t(values.size()); ++i) {
            bytes.push_back(values[qsizetype(i)].toUtf8());
            lengths.push_back(static_cast<unsigned long>(bytes.back().size()));
            binds[i].buffer_type = values[qsizetype(i)].isNull() ? MYSQL_TYPE_NULL : MYSQL_TYPE_STRING;
            binds[i].buffer = bytes.back().data();
            binds[i].buffer_length = lengths.back();
            binds[i].length = &lengths.back();
        }
        if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0)
            fail();
        const my_bool update = 1;
        mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update);
        if (mysql_stmt_execute(stmt) != 0)
            fail();
        // All rows are fetched at once (as the server's own client does); reading them then
        // needs no further round trips.
        if (mysql_stmt_store_result(stmt) != 0)
            fail();
        return stmt;
    }

    [[noreturn]] void FailConnection()
    {
        throw ESqliteError(ConnectFailedText(FAddress) +
                           Scrub(QString::fromUtf8(mysql_error(FMysql)), FAddress.Password));
    }

    // The job's cancel callback, while a statement runs: the blocked read ends with an error.
    void Interrupt()
    {
        if (FMysql) {
            const my_socket socket = mysql_get_socket(FMysql);
            if (socket != my_socket(-1))
                ::shutdown(socket, SHUT_RDWR);
        }
    }

    void Close()
    {
        if (FMysql)
            mysql_close(FMysql);
        FMysql = nullptr;
    }

    TServerAddress FAddress;
    MYSQL* FMysql = nullptr;
    QString FVersion;
    TSessionCancel FWatcher; // disarmed before the connection goes
};

// The client library sets itself up once per process (not thread-safe on its own).
void EnsureMariaLibrary()
{
    static const bool ready = [] { return mysql_library_init(0, nullptr, nullptr) == 0; }();
    (void)ready;
}

} // namespace

int ServerTimeoutMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("VOPA_DB_TIMEOUT_MS", &ok);
    return ok && ms >= 100 && ms <= 3600000 ? ms : kDefaultTimeoutMs;
}

QString EncryptedConnectionText()
{
    return LangText(QStringLiteral("versleuteld"), QStringLiteral("chiffrée"), QStringLiteral("encrypted"),
                    QStringLiteral("verschlüsselt"));
}

QString PlainConnectionWarningText()
{
    return LangText(
        QStringLiteral("Let op: de verbinding met de databankserver is niet versleuteld; wachtwoord en "
                       "gegevens gaan leesbaar over het netwerk."),
        QStringLiteral(
            "Attention : la connexion au serveur de base de données n'est pas chiffrée ; le mot de "
            "passe et les données circulent en clair sur le réseau."),
        QStringLiteral("Warning: the connection to the database server is not encrypted; the password and "
                       "the data cross the network readable."),
        QStringLiteral("Achtung: Die Verbindung zum Datenbankserver ist nicht verschlüsselt; Passwort und "
                       "Daten gehen lesbar über das Netz."));
}

bool ServerKindOf(const QString& ADbType, TServerKind& AKind)
{
    if (SameTextAscii(ADbType, QStringLiteral("PostgreSQL"))) {
        AKind = TServerKind::PostgreSQL;
        return true;
    }
    if (SameTextAscii(ADbType, QStringLiteral("MariaDB")) ||
        SameTextAscii(ADbType, QStringLiteral("MySQL"))) {
        AKind = TServerKind::MariaDB;
        return true;
    }
    return false;
}

QString ServerKindName(TServerKind AKind)
{
    return AKind == TServerKind::PostgreSQL ? QStringLiteral("PostgreSQL") : QStringLiteral("MariaDB");
}

int DefaultServerPort(TServerKind AKind)
{
    return AKind == TServerKind::PostgreSQL ? 5432 : 3306;
}

QString ServerStatement(TServerKind AKind, const QString& ASql, const QList<TDbParam>& AParams,
                        QList<QString>& AValues)
{
    AValues.clear();
    QString out;
    out.reserve(ASql.size());
    // Looked up by name once each: a copy's INSERT holds tens of thousands of parameters.
    QHash<QStringView, const TDbParam*> byName;
    byName.reserve(AParams.size());
    for (const TDbParam& p : AParams)
        byName.insert(QStringView(p.Name), &p); // the last of a name wins
    QHash<QStringView, int> numbers;            // PostgreSQL: one number per distinct name
    // Text between parameters is appended a run at a time.
    const QStringView sql(ASql);
    qsizetype copied = 0;
    char16_t quote = 0;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const char16_t c = sql[i].unicode();
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == u'\'' || c == u'"' || c == u'`') {
            quote = c;
            continue;
        }
        const bool start = c == u':' && i + 1 < sql.size() && (sql[i + 1].isLetter() || sql[i + 1] == u'_') &&
                           sql[i + 1].unicode() < 128 && !(i > 0 && sql[i - 1] == u':');
        if (!start)
            continue;
        qsizetype j = i + 1;
        while (j < sql.size() && sql[j].unicode() < 128 && (sql[j].isLetterOrNumber() || sql[j] == u'_'))
            ++j;
        const QStringView name = sql.mid(i + 1, j - i - 1);
        const TDbParam* param = byName.value(name, nullptr);
        if (!param)
            throw ESqliteError(QStringLiteral("No value for parameter :%1").arg(name));
        out += sql.mid(copied, i - copied);
        if (AKind == TServerKind::PostgreSQL) {
            auto number = numbers.find(name);
            if (number == numbers.end()) {
                AValues << param->Value;
                number = numbers.insert(name, int(AValues.size()));
            }
            out += u'$';
            out += QString::number(*number);
        } else {
            out += u'?';
            AValues << param->Value;
        }
        copied = j;
        i = j - 1;
    }
    out += sql.mid(copied);
    return out;
}

std::unique_ptr<IDbServerSession> OpenServerSession(const TServerAddress& AAddress,
                                                    const TSqliteWatch& AWatch, bool AReadOnly)
{
    // A certificate authority file that is not there would only surface as a TLS library's
    // message about a failed handshake; say what is wrong instead.
    const bool verifies = !AAddress.AllowPlain || AAddress.RequireTls;
    if (verifies && !AAddress.CaFile.isEmpty() && !QFileInfo(AAddress.CaFile).isReadable())
        throw ESqliteError(ConnectFailedText(AAddress) + CaFileUnreadableText(AAddress.CaFile));
    if (AAddress.Kind == TServerKind::PostgreSQL)
        return std::make_unique<TPgSession>(AAddress, AWatch, AReadOnly);
    EnsureMariaLibrary();
    return std::make_unique<TMariaSession>(AAddress, AWatch, AReadOnly);
}

QString ServerAddressText(const TServerAddress& AAddress)
{
    QString host = AAddress.Host;
    if (host.contains(u':'))
        host = u'[' + host + u']';
    return QStringLiteral("%1 %2:%3/%4 (%5)")
        .arg(ServerKindName(AAddress.Kind), host, QString::number(AAddress.Port), AAddress.Name,
             AAddress.User);
}

} // namespace vopa
