#include "uDbCopy.h"

#include "core/uUtils.h"
#include "uVopaSqlite.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <exception>
#include <sqlite3.h>
#include <vector>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace vopa {

namespace {

bool IsPlainName(const QString& AName)
{
    if (AName.isEmpty() || AName.size() > 63)
        return false;
    for (qsizetype i = 0; i < AName.size(); ++i) {
        const char16_t c = AName[i].unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        if (!(letter || (c >= u'0' && c <= u'9' && i > 0)))
            return false;
    }
    return true;
}

// A column name as the server should keep it: PostgreSQL keeps quoted names as written, so they
// are made lower-case (what an unquoted name in the program's statements means there); MariaDB
// compares column names without regard to case and keeps the station's spelling.
QString QuotedColumn(TServerKind AKind, const QString& AName)
{
    if (AKind == TServerKind::PostgreSQL)
        return u'"' + AName.toLower() + u'"';
    return u'`' + AName + u'`';
}

// What a column holds on the server; chosen from the declared type and every stored value.
enum class TValueKind
{
    Boolean,
    Integer,
    Real,
    Text,
    Timestamp,
};

struct TColumn
{
    QString Name; // in the file
    QString Declared;
    TValueKind Kind = TValueKind::Text;
};

struct TTablePlan
{
    QString Station;  // the program's name, which the server gets
    QString FileName; // as named in the file
    QList<TColumn> Columns;
    qint64 Rows = 0;
};

// The program reads a column as a date when its declared type names a date or a time.
bool IsDateColumn(const QString& ADeclared)
{
    return ADeclared.contains(QLatin1String("DATE"), Qt::CaseInsensitive) ||
           ADeclared.contains(QLatin1String("TIME"), Qt::CaseInsensitive);
}

QString ServerType(TServerKind AKind, TValueKind AValue)
{
    const bool pg = AKind == TServerKind::PostgreSQL;
    switch (AValue) {
    case TValueKind::Boolean:
        return QStringLiteral("BOOLEAN");
    case TValueKind::Integer:
        return QStringLiteral("BIGINT");
    case TValueKind::Real:
        return pg ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("DOUBLE");
    case TValueKind::Timestamp:
        // Milliseconds: what the program keeps of a date it reads.
        return pg ? QStringLiteral("TIMESTAMP(3)") : QStringLiteral("DATETIME(3)");
    case TValueKind::Text:
        break;
    }
    return pg ? QStringLiteral("TEXT") : QStringLiteral("LONGTEXT");
}

bool IsBlank(QByteArrayView AText)
{
    return std::all_of(AText.begin(), AText.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

// The date-time the program reads from a value of a date column, invalid for NULL and blank text
// (which it reads as no date either). False with AWhy for a value it cannot read as a date, or
// one outside the years both servers keep.
bool CopiedDate(const TSqlField& AField, QDateTime& AOut, QString& AWhy)
{
    AOut = QDateTime();
    if (AField.IsNull() || (AField.StorageType() == SQLITE_TEXT && IsBlank(AField.AsUtf8())))
        return true;
    QDateTime read;
    FieldDateTime(AField, read);
    if (!read.isValid()) {
        AWhy = QStringLiteral("\"%1\" is no date the program can read").arg(AField.AsText().left(40));
        return false;
    }
    if (read.date().year() < 1000 || read.date().year() > 9999) {
        AWhy = QStringLiteral("the date %1 lies outside the years 1000 to 9999")
                   .arg(read.toString(QStringLiteral("yyyy-MM-dd")));
        return false;
    }
    AOut = read;
    return true;
}

QString DateText(const QDateTime& AWhen)
{
    return AWhen.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Reads every row of a table once: refuses what the server could not keep as the program reads
// it, and chooses each column's type from its values (an INTEGER column holding a text stays
// text; declared booleans holding 0/1 stay booleans; a REAL column with an integer beyond 2^53
// becomes text, which keeps both exactly).
void PlanTable(TServerKind AKind, TSqliteConnection& ASource, TTablePlan& ATable, const TSqliteWatch& AWatch)
{
    {
        auto q = ASource.Prepare(QStringLiteral("SELECT name, type FROM pragma_table_info(?1)"));
        q.BindText(1, ATable.FileName);
        while (q.Step()) {
            const QString column = q.Field(0).AsText();
            if (!IsPlainName(column))
                throw EVopaError(QStringLiteral("%1: column name \"%2\" cannot be copied")
                                     .arg(ATable.FileName, column.left(64)));
            ATable.Columns.append({column, q.Field(1).AsText(), TValueKind::Text});
        }
    }
    struct TStats
    {
        qint64 Values = 0, Integers = 0, Reals = 0, Flags = 0, WideIntegers = 0, Infinities = 0;
    };
    std::vector<TStats> stats(std::size_t(ATable.Columns.size()));
    std::vector<char> dates(std::size_t(ATable.Columns.size()));
    QStringList plain;
    for (qsizetype c = 0; c < ATable.Columns.size(); ++c) {
        plain << u'"' + ATable.Columns[c].Name + u'"';
        dates[std::size_t(c)] = IsDateColumn(ATable.Columns[c].Declared);
    }
    auto rows = ASource.Prepare(
        QStringLiteral("SELECT %1 FROM \"%2\"").arg(plain.join(QStringLiteral(", ")), ATable.FileName));
    constexpr qint64 kExactInteger = qint64(1) << 53;
    qint64 row = 0;
    while (rows.Step()) {
        ++row;
        if ((row & 1023) == 0 && AWatch.Cancelled && AWatch.Cancelled())
            throw EVopaError(QStringLiteral("the copy was cancelled"));
        for (qsizetype c = 0; c < ATable.Columns.size(); ++c) {
            const TSqlField f = rows.Field(int(c));
            const auto refuse = [&](const QString& AWhy) {
                throw EVopaError(QStringLiteral("%1, row %2, column %3: %4")
                                     .arg(ATable.FileName)
                                     .arg(row)
                                     .arg(ATable.Columns[c].Name, AWhy));
            };
            TStats& st = stats[std::size_t(c)];
            switch (f.StorageType()) {
            case SQLITE_NULL:
                continue;
            case SQLITE_BLOB:
                refuse(QStringLiteral("binary data cannot be copied"));
                break;
            case SQLITE_TEXT: {
                const QByteArrayView text = f.AsUtf8();
                if (text.contains('\0'))
                    refuse(QStringLiteral("a text with a NUL character cannot be stored on the server"));
                if (!text.isValidUtf8())
                    refuse(QStringLiteral("the text is not valid UTF-8"));
                break;
            }
            case SQLITE_INTEGER: {
                ++st.Integers;
                const qint64 v = f.AsInt64();
                if (v == 0 || v == 1)
                    ++st.Flags;
                if (v > kExactInteger || v < -kExactInteger)
                    ++st.WideIntegers;
                break;
            }
            case SQLITE_FLOAT:
                ++st.Reals;
                if (std::isinf(f.AsDouble()))
                    ++st.Infinities;
                break;
            default:
                break;
            }
            ++st.Values;
            if (dates[std::size_t(c)]) {
                QDateTime when;
                QString why;
                if (!CopiedDate(f, when, why))
                    refuse(why);
            }
        }
    }
    ATable.Rows = row;
    for (qsizetype c = 0; c < ATable.Columns.size(); ++c) {
        TColumn& column = ATable.Columns[c];
        const TStats& st = stats[std::size_t(c)];
        const bool declaredBool = column.Declared.contains(QLatin1String("BOOL"), Qt::CaseInsensitive);
        const bool declaredInt = column.Declared.contains(QLatin1String("INT"), Qt::CaseInsensitive);
        if (dates[std::size_t(c)])
            column.Kind = TValueKind::Timestamp;
        else if (declaredBool && st.Flags == st.Values)
            column.Kind = TValueKind::Boolean;
        else if (st.Integers == st.Values && (st.Values > 0 || declaredInt))
            column.Kind = TValueKind::Integer;
        else if (st.Integers + st.Reals == st.Values && st.Values > 0 &&
                 !(st.WideIntegers > 0 && st.Reals > 0) &&
                 !(AKind == TServerKind::MariaDB && st.Infinities > 0)) // MariaDB keeps no infinity
            column.Kind = TValueKind::Real;
        else
            column.Kind = TValueKind::Text;
    }
}

// One file value as the server gets it (a null text binds NULL); the plan has checked it.
QString ValueText(const TSqlField& AField, TValueKind AKind)
{
    const int storage = AField.StorageType();
    if (storage == SQLITE_NULL)
        return QString();
    switch (AKind) {
    case TValueKind::Boolean:
        return AField.AsInt64() != 0 ? QStringLiteral("1") : QStringLiteral("0");
    case TValueKind::Timestamp: {
        QDateTime when;
        QString why;
        CopiedDate(AField, when, why);
        return when.isValid() ? DateText(when) : QString();
    }
    case TValueKind::Integer:
    case TValueKind::Real:
    case TValueKind::Text:
        break;
    }
    if (storage == SQLITE_INTEGER)
        return QString::number(AField.AsInt64());
    if (storage == SQLITE_FLOAT)
        return ExactRealText(AField.AsDouble());
    const QByteArrayView text = AField.AsUtf8();
    if (text.isEmpty())
        return QString(QLatin1String("")); // an empty text stays a text, not NULL
    return QString::fromUtf8(text);
}

// UTF-8 bytes in COPY's text format: backslash, tab, newline and carriage return escaped.
void AppendCopyBytes(QByteArray& AOut, QByteArrayView AUtf8)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < AUtf8.size(); ++i) {
        const char c = AUtf8[i];
        const char* escaped = c == '\\'   ? "\\\\"
                              : c == '\t' ? "\\t"
                              : c == '\n' ? "\\n"
                              : c == '\r' ? "\\r"
                                          : nullptr;
        if (!escaped)
            continue;
        AOut.append(AUtf8.data() + from, i - from);
        AOut += escaped;
        from = i + 1;
    }
    AOut.append(AUtf8.data() + from, AUtf8.size() - from);
}

// A value in COPY's text format: \N for NULL, else its text escaped.
void AppendCopyValue(QByteArray& AOut, const QString& AValue)
{
    if (AValue.isNull()) {
        AOut += "\\N";
        return;
    }
    AppendCopyBytes(AOut, AValue.toUtf8());
}

// A field of the file in COPY's text format, as ValueText gives it. Most values are text or
// whole numbers stored as such: their bytes go over as they are, without the round trip through
// UTF-16 (the plan has refused a text that is not valid UTF-8).
void AppendCopyField(QByteArray& AOut, const TSqlField& AField, TValueKind AKind)
{
    if (AKind == TValueKind::Integer || AKind == TValueKind::Real || AKind == TValueKind::Text) {
        const int storage = AField.StorageType();
        if (storage == SQLITE_INTEGER) {
            AOut += QByteArray::number(AField.AsInt64());
            return;
        }
        if (storage == SQLITE_TEXT) {
            AppendCopyBytes(AOut, AField.AsUtf8());
            return;
        }
    }
    AppendCopyValue(AOut, ValueText(AField, AKind));
}

// A value as a JSON string: ", \ and control characters escaped.
void AppendJsonString(QString& AOut, QStringView AValue)
{
    AOut += u'"';
    qsizetype from = 0;
    for (qsizetype i = 0; i < AValue.size(); ++i) {
        const char16_t c = AValue[i].unicode();
        if (c != u'"' && c != u'\\' && c >= 0x20)
            continue;
        AOut += AValue.mid(from, i - from);
        if (c == u'"' || c == u'\\') {
            AOut += u'\\';
            AOut += QChar(c);
        } else {
            AOut += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
        }
        from = i + 1;
    }
    AOut += AValue.mid(from);
    AOut += u'"';
}

// MariaDB: the names a copy's own tables have while it runs ("music_tracks__vopa_new") and the
// old tables between the swap and their drop ("music_tracks__vopa_old", a number after it when
// the server holds the station's name in two letter cases).
const QLatin1String kNewSuffix("__vopa_new");
const QLatin1String kOldSuffix("__vopa_old");

// A table a copy that did not finish left behind (killed, or its server went away).
bool IsLeftover(const QString& AName)
{
    for (const QString& station : StationTables()) {
        if (AName.size() <= station.size() || !SameTextAscii(AName.left(station.size()), station))
            continue;
        const QString rest = AName.mid(station.size());
        if (!rest.startsWith(kNewSuffix) && !rest.startsWith(kOldSuffix))
            continue;
        const QString tail = rest.mid(kNewSuffix.size());
        if (std::all_of(tail.begin(), tail.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return true;
    }
    return false;
}

QString Quoted(TServerKind AKind, const QString& ATable)
{
    return AKind == TServerKind::PostgreSQL ? u'"' + ATable + u'"' : u'`' + ATable + u'`';
}

[[noreturn]] void Cancelled()
{
    throw EVopaError(QStringLiteral("the copy was cancelled"));
}

} // namespace

bool ParseServerAddress(const QString& AText, TServerAddress& AAddress, QString& AError)
{
    const qsizetype scheme = AText.indexOf(QLatin1String("://"));
    if (scheme <= 0) {
        AError = QStringLiteral("expected TYPE://user@host:port/name");
        return false;
    }
    TServerAddress a;
    const QString type = AText.left(scheme);
    if (SameTextAscii(type, QStringLiteral("postgresql")) || SameTextAscii(type, QStringLiteral("postgres")))
        a.Kind = TServerKind::PostgreSQL;
    else if (!ServerKindOf(type, a.Kind)) {
        AError =
            QStringLiteral("unknown server type \"%1\" (postgresql, mariadb or mysql)").arg(type.left(40));
        return false;
    }
    QString rest = AText.mid(scheme + 3);
    const qsizetype slash = rest.indexOf(u'/');
    if (slash < 0) {
        AError = QStringLiteral("the address names no database (…/name)");
        return false;
    }
    a.Name = QUrl::fromPercentEncoding(rest.mid(slash + 1).toUtf8());
    rest = rest.left(slash);
    const qsizetype at = rest.lastIndexOf(u'@');
    if (at < 0) {
        AError = QStringLiteral("the address names no user (user@host)");
        return false;
    }
    const QString userPart = rest.left(at);
    if (userPart.contains(u':')) {
        AError = QStringLiteral("give the password in VOPA_DB_PASSWORD or at the prompt, not in the address");
        return false;
    }
    a.User = QUrl::fromPercentEncoding(userPart.toUtf8());
    QString hostPort = rest.mid(at + 1);
    QString port;
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0) {
            AError = QStringLiteral("unclosed [ in the host");
            return false;
        }
        a.Host = hostPort.mid(1, close - 1);
        // Only an IPv6 address goes in brackets.
        const bool ipv6 = a.Host.contains(u':') && std::all_of(a.Host.begin(), a.Host.end(), [](QChar c) {
                              const char16_t u = c.unicode();
                              return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') ||
                                     (u >= u'A' && u <= u'F') || u == u':' || u == u'.';
                          });
        if (!ipv6) {
            AError = QStringLiteral("only an IPv6 address goes in [brackets]");
            return false;
        }
        const QString after = hostPort.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':')) {
                AError = QStringLiteral("unexpected text after the host");
                return false;
            }
            port = after.mid(1);
        }
    } else {
        const qsizetype colon = hostPort.indexOf(u':');
        a.Host = colon < 0 ? hostPort : hostPort.left(colon);
        if (colon >= 0)
            port = hostPort.mid(colon + 1);
        if (a.Host.contains(u':')) {
            AError = QStringLiteral("put an IPv6 host in [brackets]");
            return false;
        }
    }
    if (a.Host.isEmpty() || a.User.isEmpty() || a.Name.isEmpty()) {
        AError = QStringLiteral("user, host and database name are all needed");
        return false;
    }
    for (const QChar c : a.Host) {
        if (c.unicode() <= 0x20 || c == u'/' || c == u'@' || c == u'?' || c == u'#' || c == u'[' ||
            c == u']') {
            AError = QStringLiteral("invalid character in the host");
            return false;
        }
    }
    // The client libraries take C strings: a NUL would cut the name short, and another user or
    // database would be used than the one shown. No control character is a real name's.
    const auto hasControl = [](const QString& AText) {
        return std::any_of(AText.begin(), AText.end(),
                           [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    };
    if (hasControl(a.User) || hasControl(a.Name)) {
        AError = QStringLiteral("control character in the user or database name");
        return false;
    }
    if (port.isEmpty()) {
        a.Port = DefaultServerPort(a.Kind);
    } else {
        bool ok = false;
        const int p = port.toInt(&ok);
        if (!ok || p < 1 || p > 65535 || port.size() > 5 || port.startsWith(u'+')) {
            AError = QStringLiteral("the port must be a number from 1 to 65535");
            return false;
        }
        a.Port = p;
    }
    AAddress = a;
    return true;
}

const QStringList& StationTables()
{
    static const QStringList tables{
        QStringLiteral("music_tracks"),    QStringLiteral("jingles"),
        QStringLiteral("genres"),          QStringLiteral("languages"),
        QStringLiteral("nationalities"),   QStringLiteral("tempos"),
        QStringLiteral("music_voices"),    QStringLiteral("jingle_categories"),
        QStringLiteral("jingles_voices"),  QStringLiteral("jinglepalette_groups"),
        QStringLiteral("jingle_palettes"), QStringLiteral("jingle_palette_items"),
    };
    return tables;
}

#if defined(__SSE2__)
// Bit 15: flush results to zero; bit 6: read denormal inputs as zero.
constexpr unsigned kFlushDenormals = 0x8040;
TExactFloatScope::TExactFloatScope() : FSaved(_mm_getcsr())
{
    _mm_setcsr(FSaved & ~kFlushDenormals);
}
TExactFloatScope::~TExactFloatScope()
{
    _mm_setcsr(FSaved);
}
#else
TExactFloatScope::TExactFloatScope() = default;
TExactFloatScope::~TExactFloatScope() = default;
#endif

QString ExactRealText(double AValue)
{
    if (std::isinf(AValue))
        return AValue > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // The time-stretch library, built with fast math, switches the process's floating-point unit
    // to flush denormals to zero when it is loaded: formatting would then write the smallest
    // values as 0. They are formatted with that switched off.
    const TExactFloatScope exact;
    if (AValue == 0)
        return std::signbit(AValue) ? QStringLiteral("-0") : QStringLiteral("0"); // Qt drops the sign
    return QString::number(AValue, 'g', QLocale::FloatingPointShortest);
}

TDbCopyResult CopyStationToServer(const QString& ASqliteFile, const TServerAddress& ATarget, bool AReplace,
                                  const std::function<void(const QString&)>& AProgress,
                                  const TSqliteWatch& AWatch, const std::function<void()>& APlainConnection)
{
    if (!QFileInfo::exists(ASqliteFile))
        throw EVopaError(ASqliteFile + QStringLiteral(": file not found"));
    TSqliteConnection source;
    ConfigureSqliteConnection(source, ASqliteFile, QStringLiteral("ReadOnly"), false);
    source.SetWatch(AWatch);
    source.Open();
    // One read transaction: the rows copied are the rows checked, whatever writes the file meanwhile.
    source.Execute(QStringLiteral("BEGIN"));
    const TServerKind kind = ATarget.Kind;
    const auto cancelled = [&AWatch] { return AWatch.Cancelled && AWatch.Cancelled(); };

    // The source's tables, matched to the station's names without regard to case.
    QList<TTablePlan> tables;
    {
        QStringList present;
        auto q = source.Prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
        while (q.Step())
            present << q.Field(0).AsText();
        for (const QString& wanted : StationTables()) {
            for (const QString& name : present) {
                if (SameTextAscii(name, wanted) && IsPlainName(name)) {
                    tables.append({wanted, name, {}, 0});
                    break;
                }
            }
        }
    }
    if (tables.isEmpty() || !SameTextAscii(tables.first().Station, QStringLiteral("music_tracks")))
        throw EVopaError(ASqliteFile + QStringLiteral(": no station tables (music_tracks, jingles)"));
    // Everything is read and checked before the server is touched: a value that cannot be copied
    // leaves the server as it is.
    for (TTablePlan& table : tables)
        PlanTable(kind, source, table, AWatch);

    auto server = OpenServerSession(ATarget, AWatch, false);
    const bool plain = !server->Encrypted();
    if (plain && APlainConnection)
        APlainConnection();
    const QStringList existing = server->TableNames();
    QStringList clash;
    QStringList leftovers;
    for (const QString& name : existing) {
        if (!IsPlainName(name))
            continue;
        if (IsLeftover(name))
            leftovers << name;
        for (const QString& wanted : StationTables()) {
            if (SameTextAscii(name, wanted))
                clash << name;
        }
    }
    if (!clash.isEmpty() && !AReplace)
        throw EVopaError(
            QStringLiteral("%1 already holds station tables (%2); use --replace to overwrite them")
                .arg(ServerAddressText(ATarget), clash.join(QStringLiteral(", "))));

    // A batch's text stays well below what the server takes in one packet (UTF-8 takes at most
    // three bytes per UTF-16 unit) and what the tool should hold in memory.
    qsizetype batchChars = 4 * 1024 * 1024;
    if (kind == TServerKind::MariaDB) {
        auto q = server->Query(QStringLiteral("SELECT @@max_allowed_packet"));
        if (q->Step() && q->Field(0).AsInt64() > 0)
            batchChars = std::clamp<qsizetype>(q->Field(0).AsInt64() / 4, 64 * 1024, batchChars);
    }

    TDbCopyResult result;
    result.Plain = plain;
    const bool transactional = kind == TServerKind::PostgreSQL;
    QStringList made; // MariaDB: the copy's own tables, until they are swapped in
    try {
        if (cancelled())
            Cancelled();
        if (transactional) {
            server->Execute(QStringLiteral("BEGIN"));
            for (const QString& name : clash)
                server->Execute(QStringLiteral("DROP TABLE ") + Quoted(kind, name));
        } else {
            for (const QString& name : leftovers)
                server->Execute(QStringLiteral("DROP TABLE IF EXISTS ") + Quoted(kind, name));
        }
        for (const TTablePlan& table : tables) {
            if (AProgress)
                AProgress(table.Station);
            const QString target = transactional ? table.Station : table.Station + kNewSuffix;
            QStringList defs;
            QString names;
            for (const TColumn& c : table.Columns) {
                defs << QuotedColumn(kind, c.Name) + u' ' + ServerType(kind, c.Kind);
                if (!names.isEmpty())
                    names += QLatin1String(", ");
                names += QuotedColumn(kind, c.Name);
            }
            if (!transactional)
                made << target;
            server->Execute(
                QStringLiteral("CREATE TABLE %1 (%2)")
                    .arg(Quoted(kind, target), defs.join(QStringLiteral(", "))) +
                (kind == TServerKind::MariaDB ? QStringLiteral(" CHARACTER SET utf8mb4") : QString()));
            result.Tables << table.Station;
            if (!transactional)
                server->Execute(QStringLiteral("START TRANSACTION"));

            // Rows go over in batches: on PostgreSQL through COPY (the server's bulk load); on
            // MariaDB as one statement whose one parameter is a JSON array of rows, read by
            // JSON_TABLE, so the server parses one long value instead of a statement of thousands
            // of parameters. Every value is bound or sent as data, never written into SQL.
            constexpr int kPerBatch = 5000;
            QString plain;
            for (const TColumn& c : table.Columns)
                plain += (plain.isEmpty() ? QString() : QStringLiteral(", ")) + u'"' + c.Name + u'"';
            auto rows = source.Prepare(QStringLiteral("SELECT %1 FROM \"%2\"").arg(plain, table.FileName));
            QString sql;
            QList<TDbParam> params;
            QString json;    // MariaDB
            QByteArray copy; // PostgreSQL
            if (transactional) {
                sql = QStringLiteral("COPY %1 (%2) FROM STDIN").arg(Quoted(kind, target), names);
            } else {
                // A value the column's type cannot take fails the statement (JSON_TABLE would
                // give NULL); the plan has made sure there is none.
                sql = QStringLiteral("INSERT INTO %1 (%2) SELECT * FROM JSON_TABLE(:rows, '$[*]' COLUMNS (")
                          .arg(Quoted(kind, target), names);
                for (qsizetype c = 0; c < table.Columns.size(); ++c) {
                    sql += QStringLiteral("%1c%2 %3 PATH '$[%2]' ERROR ON ERROR")
                               .arg(c > 0 ? QStringLiteral(", ") : QString())
                               .arg(c)
                               .arg(ServerType(kind, table.Columns[c].Kind));
                }
                sql += QLatin1String(")) AS j");
                params.append({QStringLiteral("rows"), QString()});
            }
            int inBatch = 0;
            const auto flush = [&] {
                if (inBatch == 0)
                    return;
                if (cancelled())
                    Cancelled();
                if (transactional) {
                    server->CopyIn(sql, copy);
                    copy.clear();
                } else {
                    json += u']';
                    params[0].Value = std::move(json);
                    json = QString();
                    server->Execute(sql, params);
                }
                inBatch = 0;
            };
            while (rows.Step()) {
                if (!transactional)
                    json += inBatch == 0 ? QLatin1String("[[") : QLatin1String(",[");
                for (qsizetype c = 0; c < table.Columns.size(); ++c) {
                    if (transactional) {
                        if (c > 0)
                            copy += '\t';
                        AppendCopyField(copy, rows.Field(int(c)), table.Columns[c].Kind);
                    } else {
                        const QString value = ValueText(rows.Field(int(c)), table.Columns[c].Kind);
                        if (c > 0)
                            json += u',';
                        if (value.isNull())
                            json += QLatin1String("null");
                        else
                            AppendJsonString(json, value);
                    }
                }
                if (transactional)
                    copy += '\n';
                else
                    json += u']';
                ++result.Rows;
                if (++inBatch >= kPerBatch || json.size() >= batchChars || copy.size() >= batchChars)
                    flush();
            }
            flush();
            if (!transactional)
                server->Execute(QStringLiteral("COMMIT"));
        }
        if (cancelled())
            Cancelled();
        if (transactional) {
            server->Execute(QStringLiteral("COMMIT"));
        } else {
            // One RENAME swaps every table at once: a reader sees the old station or the new.
            QStringList renames;
            QStringList old;
            for (const QString& name : clash) {
                const QString parked =
                    name.toLower() + kOldSuffix + (old.isEmpty() ? QString() : QString::number(old.size()));
                renames << Quoted(kind, name) + QStringLiteral(" TO ") + Quoted(kind, parked);
                old << parked;
            }
            for (const TTablePlan& table : tables)
                renames << Quoted(kind, table.Station + kNewSuffix) + QStringLiteral(" TO ") +
                               Quoted(kind, table.Station);
            server->Execute(QStringLiteral("RENAME TABLE ") + renames.join(QStringLiteral(", ")));
            made.clear();
            try {
                for (const QString& name : old)
                    server->Execute(QStringLiteral("DROP TABLE IF EXISTS ") + Quoted(kind, name));
            } catch (...) {
                // The new station is in place; the next copy removes what is left of the old.
            }
        }
    } catch (const std::exception& e) {
        QString text = e.what() ? QString::fromUtf8(e.what()) : QString();
        if (const auto* v = dynamic_cast<const EVopaError*>(&e))
            text = v->Message();
        if (cancelled())
            text = QStringLiteral("the copy was cancelled; the server keeps the station it had");
        if (transactional) {
            try {
                server->Execute(QStringLiteral("ROLLBACK"));
            } catch (...) {
                // A connection that is gone rolls back on the server by itself.
            }
        } else if (!made.isEmpty()) {
            // A session of its own: the copy's may be cut (cancelled, or its server went away).
            try {
                server.reset();
                auto cleaner = OpenServerSession(ATarget, {}, false);
                for (const QString& name : made)
                    cleaner->Execute(QStringLiteral("DROP TABLE IF EXISTS ") + Quoted(kind, name));
            } catch (...) {
                text += QStringLiteral(" (the unfinished tables %1 are removed by the next copy)")
                            .arg(made.join(QStringLiteral(", ")));
            }
        }
        throw EVopaError(text);
    }
    return result;
}

} // namespace vopa
