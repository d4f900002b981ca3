#include "uSqlite.h"

#include "core/uUtils.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <sqlite3.h>
#include <system_error>
#include <thread>
#include <utility>

namespace vopa {

// --- parameters ---

void TConnectionParams::Set(const QString& AName, const QString& AValue)
{
    // Replacing in place keeps a name unique and at its first position, so Value and Has can stop
    // at the first match.
    for (auto& item : FItems) {
        if (SameTextAscii(item.first, AName)) {
            item.second = AValue;
            return;
        }
    }
    FItems.append({AName, AValue});
}

QString TConnectionParams::Value(const QString& AName) const
{
    for (const auto& item : FItems) {
        if (SameTextAscii(item.first, AName))
            return item.second;
    }
    // An unset name and one set to empty text look alike here; Has tells them apart.
    return {};
}

bool TConnectionParams::Has(const QString& AName) const
{
    for (const auto& item : FItems) {
        if (SameTextAscii(item.first, AName))
            return true;
    }
    return false;
}

// --- field ---

namespace {

// A real as an integer the way SQLite casts it: cut towards zero, held within the 64-bit range;
// NaN gives 0.
std::int64_t RealToInt64(double AValue)
{
    if (std::isnan(AValue))
        return 0;
    // The bound lies slightly below 2^63 (about 9.223e18), so the cast at the end cannot leave the
    // integer range, which would be undefined behaviour.
    if (AValue >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (AValue <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(AValue);
}

// SQLite's reading of text as an integer: leading spaces, a sign and the leading digits (a
// fraction is cut off, a number in exponent form is read as a real); anything else gives 0.
std::int64_t TextToInt64(const char* AData, int ASize)
{
    const char* p = AData;
    const char* end = AData + ASize;
    while (p < end && static_cast<unsigned char>(*p) <= 0x20)
        ++p;
    std::int64_t value = 0;
    // std::from_chars takes a minus sign but no plus sign, so a plus is stepped over by hand.
    const char* digits = (p < end && *p == '+') ? p + 1 : p;
    // Parsing stops at the first character that does not fit: "12.7" gives 12. Text without
    // leading digits reports an error and ends as 0.
    const auto [stop, ec] = std::from_chars(digits, end, value);
    if (ec == std::errc::result_out_of_range)
        return (p < end && *p == '-') ? std::numeric_limits<std::int64_t>::min()
                                      : std::numeric_limits<std::int64_t>::max();
    if (ec != std::errc())
        return 0;
    // For "1e3" the integer parse stops at the "e" with 1; reading the text again as a real gives
    // 1000.
    if (stop < end && (*stop == 'e' || *stop == 'E')) {
        double d = 0;
        std::from_chars(digits, end, d);
        return RealToInt64(d);
    }
    return value;
}

double TextToDouble(const char* AData, int ASize)
{
    const char* p = AData;
    const char* end = AData + ASize;
    while (p < end && static_cast<unsigned char>(*p) <= 0x20)
        ++p;
    if (p < end && *p == '+')
        ++p;
    double value = 0;
    // Only the leading number counts, so "3.5 s" gives 3.5. The parse ignores the locale: the
    // decimal sign is a point on every system.
    const auto [stop, ec] = std::from_chars(p, end, value);
    (void)stop;
    // A "nan" is no number a column could mean; read as 0 like any other text that is none.
    return ec == std::errc() && !std::isnan(value) ? value : 0.0;
}

bool ContainsWordAscii(const char* AText, const char* AWord)
{
    if (!AText)
        return false;
    const std::size_t n = std::strlen(AWord);
    for (const char* t = AText; *t; ++t) {
        std::size_t i = 0;
        // Lower-case letters of the text are raised by 32 before comparing ("t" is 116, "T" is
        // 84), but the word is taken as it is and must be upper case. The test for the closing
        // zero keeps the loop from reading past the text.
        while (i < n && t[i] && (t[i] == AWord[i] || (t[i] >= 'a' && t[i] <= 'z' && t[i] - 32 == AWord[i])))
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

} // namespace

bool TSqlField::IsNull() const
{
    // A field reads from either a cell or a statement column. Each reader asks the cell first and
    // turns to the engine only without one.
    if (FCell)
        return FCell->Null;
    return !Exists() || sqlite3_column_type(FStmt, FIndex) == SQLITE_NULL;
}

int TSqlField::StorageType() const
{
    // The Null flag outranks the storage class in the cell, so a cell marked null reads as
    // SQLITE_NULL whatever class it carries.
    if (FCell)
        return FCell->Null ? SQLITE_NULL : FCell->Storage;
    return Exists() ? sqlite3_column_type(FStmt, FIndex) : SQLITE_NULL;
}

QByteArray TSqlField::DeclType() const
{
    if (FCell)
        return FCell->DeclType ? QByteArray(FCell->DeclType) : QByteArray();
    if (!Exists())
        return {};
    const char* t = sqlite3_column_decltype(FStmt, FIndex);
    return t ? QByteArray(t) : QByteArray();
}

bool TSqlField::DeclTypeContains(const char* AWord) const
{
    if (FCell)
        return ContainsWordAscii(FCell->DeclType, AWord);
    if (!Exists())
        return false;
    return ContainsWordAscii(sqlite3_column_decltype(FStmt, FIndex), AWord);
}

QByteArrayView TSqlField::AsUtf8() const
{
    if (FCell)
        return FCell->Null || !FCell->Data ? QByteArrayView() : QByteArrayView(FCell->Data, FCell->Size);
    if (!Exists())
        return {};
    // The text has to be fetched before the byte count, since this call may convert the value and
    // the count must be that of the converted text. Ask for the storage type earlier still: after
    // a conversion SQLite no longer defines it.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, FIndex));
    if (!text)
        return {};
    return QByteArrayView(text, sqlite3_column_bytes(FStmt, FIndex));
}

std::int64_t TSqlField::AsInt64() const
{
    if (FCell) {
        if (FCell->Null || !FCell->Data)
            return 0;
        // Cells of real storage are parsed as a real first: "1.5e3" gives 1500, whereas the
        // integer reading would stop at the point and give 1.
        if (FCell->Storage == SQLITE_FLOAT)
            return RealToInt64(TextToDouble(FCell->Data, FCell->Size));
        return TextToInt64(FCell->Data, FCell->Size);
    }
    return Exists() ? sqlite3_column_int64(FStmt, FIndex) : 0;
}

double TSqlField::AsDouble() const
{
    if (FCell)
        return FCell->Null || !FCell->Data ? 0.0 : TextToDouble(FCell->Data, FCell->Size);
    return Exists() ? sqlite3_column_double(FStmt, FIndex) : 0.0;
}

QString TSqlField::AsText() const
{
    if (FCell)
        return FCell->Null || !FCell->Data ? QString() : QString::fromUtf8(FCell->Data, FCell->Size);
    if (!Exists())
        return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, FIndex));
    if (!text)
        return {};
    // Copies the text, so unlike the view from AsUtf8 the result outlives the next step.
    return QString::fromUtf8(text, sqlite3_column_bytes(FStmt, FIndex));
}

// --- statement ---

TSqliteStatement::~TSqliteStatement()
{
    if (FStmt)
        sqlite3_finalize(FStmt);
}

TSqliteStatement::TSqliteStatement(TSqliteStatement&& AOther) noexcept
    : FDb(std::exchange(AOther.FDb, nullptr)), FStmt(std::exchange(AOther.FStmt, nullptr))
{
}

TSqliteStatement& TSqliteStatement::operator=(TSqliteStatement&& AOther) noexcept
{
    // Without this test a self-assignment would finalise the statement it is meant to keep.
    if (this != &AOther) {
        if (FStmt)
            sqlite3_finalize(FStmt);
        FDb = std::exchange(AOther.FDb, nullptr);
        FStmt = std::exchange(AOther.FStmt, nullptr);
    }
    return *this;
}

void TSqliteStatement::Fail(int ARc) const
{
    // The connection holds only the message of its latest call, so Fail must run before anything
    // else uses the connection.
    const QString msg = FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QString::fromUtf8(sqlite3_errstr(ARc));
    // The low byte is the primary code: an extended code such as 261 (5 + 256) is reported as 5,
    // busy.
    throw ESqliteError(msg, ARc & 0xFF);
}

int TSqliteStatement::ParamIndex(const char* AName) const
{
    // SQLite numbers parameters from 1 and returns 0 for an unknown name. The name includes its
    // prefix, as in ":name".
    const int idx = sqlite3_bind_parameter_index(FStmt, AName);
    if (idx <= 0)
        throw ESqliteError(QStringLiteral("unknown parameter %1").arg(QString::fromUtf8(AName)),
                           SQLITE_RANGE);
    return idx;
}

void TSqliteStatement::BindText(int AIndex, const QString& AValue)
{
    const QByteArray utf8 = AValue.toUtf8();
    // SQLITE_TRANSIENT makes the engine take its own copy, which it needs because the local bytes
    // are gone when this method returns.
    const int rc = sqlite3_bind_text64(FStmt, AIndex, utf8.constData(), sqlite3_uint64(utf8.size()),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        Fail(rc);
}

void TSqliteStatement::BindText(const char* AName, const QString& AValue)
{
    BindText(ParamIndex(AName), AValue);
}

void TSqliteStatement::BindInt64(int AIndex, std::int64_t AValue)
{
    const int rc = sqlite3_bind_int64(FStmt, AIndex, sqlite3_int64(AValue));
    if (rc != SQLITE_OK)
        Fail(rc);
}

void TSqliteStatement::BindInt64(const char* AName, std::int64_t AValue)
{
    BindInt64(ParamIndex(AName), AValue);
}

void TSqliteStatement::BindDouble(int AIndex, double AValue)
{
    const int rc = sqlite3_bind_double(FStmt, AIndex, AValue);
    if (rc != SQLITE_OK)
        Fail(rc);
}

void TSqliteStatement::BindDouble(const char* AName, double AValue)
{
    BindDouble(ParamIndex(AName), AValue);
}

bool TSqliteStatement::Step()
{
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // A cancelled watch also ends up here, as SQLITE_INTERRUPT from a running statement or
    // SQLITE_BUSY from a lock wait. Fail does not return, so no value is needed after it.
    Fail(rc);
}

void TSqliteStatement::Execute()
{
    // Rows the statement does produce are stepped over and dropped.
    while (Step()) {
    }
}

void TSqliteStatement::Reset()
{
    // The result is ignored because it only repeats an error that the last step already threw.
    sqlite3_reset(FStmt);
    // A reset alone would keep the bound values; after this each parameter is NULL until bound
    // again.
    sqlite3_clear_bindings(FStmt);
}

int TSqliteStatement::ColumnCount() const
{
    // An empty or moved-from statement counts as having no columns, so name lookups on it give -1
    // and fields that do not exist.
    return FStmt ? sqlite3_column_count(FStmt) : 0;
}

QString TSqliteStatement::ColumnName(int AIndex) const
{
    const char* name = FStmt ? sqlite3_column_name(FStmt, AIndex) : nullptr;
    return name ? QString::fromUtf8(name) : QString();
}

int TSqliteStatement::ColumnIndex(const QString& AName) const
{
    const int n = ColumnCount();
    for (int i = 0; i < n; ++i) {
        // The first match wins when a query returns a name twice. Each comparison builds a string,
        // so a loop over many rows does better to look the index up once.
        if (SameTextAscii(ColumnName(i), AName))
            return i;
    }
    return -1;
}

// --- connection ---

TSqliteConnection::~TSqliteConnection()
{
    Close();
}

void TSqliteConnection::Close()
{
    // A second call does nothing here, so Open and the destructor can call it in any state.
    // Parameters and watch are kept, which lets the connection be opened again.
    if (FDb) {
        // Statements are owned by their callers and finalised before; close_v2 copes otherwise.
        sqlite3_close_v2(FDb);
        FDb = nullptr;
    }
    FReadOnly = false;
}

void TSqliteConnection::Open()
{
    Close();
    const QString driver = FParams.Value(QStringLiteral("DriverID"));
    if (!SameTextAscii(driver, QStringLiteral("SQLite")))
        throw ESqliteError(QStringLiteral("Driver %1 is not available").arg(driver), SQLITE_MISUSE);
    const QString path = FParams.Value(QStringLiteral("Database"));
    if (path.trimmed().isEmpty())
        throw ESqliteError(QStringLiteral("No database file given"), SQLITE_MISUSE);

    const QString mode = FParams.Value(QStringLiteral("OpenMode"));
    int flags = 0;
    bool create = false;
    // No mode at all means read-only, so a connection has to ask for write access.
    if (SameTextAscii(mode, QStringLiteral("ReadOnly")) || mode.isEmpty()) {
        flags = SQLITE_OPEN_READONLY;
        FReadOnly = true;
    } else if (SameTextAscii(mode, QStringLiteral("ReadWrite"))) {
        flags = SQLITE_OPEN_READWRITE;
    } else {
        // Any other text, "CreateUTF8" among them, lands here and creates the file if it is
        // absent.
        flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        create = true;
    }
    // Every connection keeps its own page cache: a shared cache would turn lock waits into
    // immediate SQLITE_LOCKED errors that the busy time-out does not cover, and each
    // operation opens its own short-lived connection anyway, so there is nothing to share.
    flags |= SQLITE_OPEN_PRIVATECACHE;
    // A connection belongs to the thread that opened it: no per-call locking inside the engine.
    flags |= SQLITE_OPEN_NOMUTEX;

    sqlite3* db = nullptr;
    const QByteArray file = path.toUtf8();
    const int rc = sqlite3_open_v2(file.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The engine may hand out a handle even when opening fails. Its message has to be copied
        // before the handle is closed, and closing a null handle does nothing.
        const QString msg =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        // Set before the open was tried, so it is taken back here.
        FReadOnly = false;
        throw ESqliteError(msg, rc & 0xFF);
    }
    FDb = db;
    sqlite3_extended_result_codes(FDb, 0);

    // An error in any setting closes the connection again, so the caller never keeps one that is
    // half configured.
    try {
        bool ok = false;
        const int busy = FParams.Value(QStringLiteral("BusyTimeout")).toInt(&ok);
        const bool lockWait =
            !SameTextAscii(FParams.Value(QStringLiteral("LockWait")), QStringLiteral("False"));
        // A missing or non-numeric time-out counts as 0, as does LockWait "False": a locked file
        // then fails at once instead of being waited for.
        FBusyTimeoutMs = (ok && lockWait) ? busy : 0;
        if (FWatch.Cancelled || FWatch.Busy) {
            // Our own wait, so that a lock can be reported and the wait given up on request.
            sqlite3_busy_handler(FDb, &TSqliteConnection::BusyHandler, this);
            if (FWatch.Cancelled)
                sqlite3_progress_handler(FDb, 4000, &TSqliteConnection::ProgressHandler, this);
        } else {
            sqlite3_busy_timeout(FDb, FBusyTimeoutMs);
        }
        if (SameTextAscii(FParams.Value(QStringLiteral("LockingMode")), QStringLiteral("Exclusive")))
            Execute(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
        if (create)
            Execute(QStringLiteral("PRAGMA encoding='UTF-8'")); // takes effect only on a new file
        // When this is unset or holds another text, the engine's default stays in force.
        const QString sync = FParams.Value(QStringLiteral("Synchronous"));
        if (SameTextAscii(sync, QStringLiteral("Normal")))
            Execute(QStringLiteral("PRAGMA synchronous=NORMAL"));
        else if (SameTextAscii(sync, QStringLiteral("Full")))
            Execute(QStringLiteral("PRAGMA synchronous=FULL"));
        else if (SameTextAscii(sync, QStringLiteral("Off")))
            Execute(QStringLiteral("PRAGMA synchronous=OFF"));
        // Changing the journal mode writes to the file; a read-only connection leaves it alone.
        if (!FReadOnly &&
            SameTextAscii(FParams.Value(QStringLiteral("JournalMode")), QStringLiteral("Delete")))
            Execute(QStringLiteral("PRAGMA journal_mode=DELETE"));
    } catch (...) {
        Close();
        throw;
    }
}

int TSqliteConnection::BusyHandler(void* ASelf, int ACount)
{
    auto* self = static_cast<TSqliteConnection*>(ASelf);
    // The steady clock is not moved by changes to the system time, which could otherwise cut a
    // wait short or stretch it.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    // The engine counts its calls for one lock from 0, so 0 marks a new wait: the start time is
    // taken and Busy is told once.
    if (ACount == 0) {
        self->FBusySinceMs = now;
        if (self->FWatch.Busy)
            self->FWatch.Busy();
    }
    // Asked before the time check and again after each sleep, so a cancel is normally noticed
    // within about 20 ms. Returning 0 makes the engine give up with SQLITE_BUSY.
    if (self->FWatch.Cancelled && self->FWatch.Cancelled())
        return 0;
    // With a time-out of 0 the first call already has 0 >= 0 and gives up, though Busy has been
    // told by then. With 5000 the calls go on until five seconds have passed.
    if (now - self->FBusySinceMs >= self->FBusyTimeoutMs)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 1;
}

int TSqliteConnection::ProgressHandler(void* ASelf)
{
    const auto* self = static_cast<const TSqliteConnection*>(ASelf);
    // Any value but 0 makes the engine interrupt the running statement.
    return self->FWatch.Cancelled && self->FWatch.Cancelled() ? 1 : 0;
}

TSqliteStatement TSqliteConnection::Prepare(const QString& ASql)
{
    if (!FDb)
        throw ESqliteError(QStringLiteral("The database is not open"), SQLITE_MISUSE);
    const QByteArray sql = ASql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement of the text is compiled; with no pointer given for the remainder,
    // whatever follows it is ignored. Several statements therefore need several calls.
    const int rc = sqlite3_prepare_v2(FDb, sql.constData(), int(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw ESqliteError(QString::fromUtf8(sqlite3_errmsg(FDb)), rc & 0xFF);
    }
    // Blank text or a lone comment compiles without an error but yields no statement.
    if (!stmt)
        throw ESqliteError(QStringLiteral("Empty statement"), SQLITE_MISUSE);
    // The returned object owns the statement and finalises it. It should not outlive the
    // connection, whose handle it uses for error messages.
    return TSqliteStatement(FDb, stmt);
}

void TSqliteConnection::Execute(const QString& ASql)
{
    // The temporary statement is finalised before this method returns, on an exception too, so it
    // leaves no open statement behind to get in the way of a following COMMIT or ROLLBACK.
    Prepare(ASql).Execute();
}

} // namespace vopa
