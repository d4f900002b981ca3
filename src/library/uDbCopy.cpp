#include "uDbCopy.h"

#include "core/uUtils.h"
#include "uVopaSqlite.h"

#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <sqlite3.h>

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

struct TColumn
{
    QString Name;
    QString Type; // on the server
};

// The server type of a column: what its stored values allow, so that every value copies as it is
// (an INTEGER column holding a text stays text); declared booleans holding 0/1 stay booleans.
QString ColumnType(TServerKind AKind, TSqliteConnection& ASource, const QString& ATable,
                   const QString& AColumn, const QString& ADeclared)
{
    // COUNT of the column counts its values (NULLs left out); one scan of the table per column.
    auto q =
        ASource.Prepare(QStringLiteral("SELECT COUNT(\"%1\"), SUM(typeof(\"%1\") = 'integer'), "
                                       "SUM(typeof(\"%1\") IN ('integer', 'real')), "
                                       "SUM(typeof(\"%1\") = 'integer' AND \"%1\" IN (0, 1)) FROM \"%2\"")
                            .arg(AColumn, ATable));
    q.Step();
    const qint64 values = q.Field(0).AsInt64();
    const qint64 integers = q.Field(1).AsInt64();
    const qint64 numbers = q.Field(2).AsInt64();
    const qint64 flags = q.Field(3).AsInt64();
    const bool declaredBool = ADeclared.contains(QLatin1String("BOOL"), Qt::CaseInsensitive);
    if (declaredBool && flags == values)
        return QStringLiteral("BOOLEAN");
    if (integers == values && (values > 0 || ADeclared.contains(QLatin1String("INT"), Qt::CaseInsensitive)))
        return QStringLiteral("BIGINT");
    if (numbers == values && values > 0)
        return AKind == TServerKind::PostgreSQL ? QStringLiteral("DOUBLE PRECISION")
                                                : QStringLiteral("DOUBLE");
    return AKind == TServerKind::PostgreSQL ? QStringLiteral("TEXT") : QStringLiteral("LONGTEXT");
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

TDbCopyResult CopyStationToServer(const QString& ASqliteFile, const TServerAddress& ATarget, bool AReplace,
                                  const std::function<void(const QString&)>& AProgress)
{
    if (!QFileInfo::exists(ASqliteFile))
        throw EVopaError(ASqliteFile + QStringLiteral(": file not found"));
    TSqliteConnection source;
    ConfigureSqliteConnection(source, ASqliteFile, QStringLiteral("ReadOnly"), false);
    source.Open();

    // The source's tables, matched to the station's names without regard to case.
    QList<QPair<QString, QString>> tables; // station name, name in the file
    {
        QStringList present;
        auto q = source.Prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
        while (q.Step())
            present << q.Field(0).AsText();
        for (const QString& wanted : StationTables()) {
            for (const QString& name : present) {
                if (SameTextAscii(name, wanted) && IsPlainName(name)) {
                    tables.append({wanted, name});
                    break;
                }
            }
        }
    }
    if (tables.isEmpty() || !SameTextAscii(tables.first().first, QStringLiteral("music_tracks")))
        throw EVopaError(ASqliteFile + QStringLiteral(": no station tables (music_tracks, jingles)"));

    auto server = OpenServerSession(ATarget, {}, false);
    const TServerKind kind = ATarget.Kind;
    const QStringList existing = server->TableNames();
    QStringList clash;
    for (const QString& name : existing) {
        for (const QString& wanted : StationTables()) {
            if (SameTextAscii(name, wanted) && IsPlainName(name))
                clash << name;
        }
    }
    if (!clash.isEmpty() && !AReplace)
        throw EVopaError(
            QStringLiteral("%1 already holds station tables (%2); use --replace to overwrite them")
                .arg(ServerAddressText(ATarget), clash.join(QStringLiteral(", "))));

    TDbCopyResult result;
    QStringList made;
    const bool transactional = kind == TServerKind::PostgreSQL;
    try {
        if (transactional)
            server->Execute(QStringLiteral("BEGIN"));
        for (const QString& name : clash)
            server->Execute(QStringLiteral("DROP TABLE ") +
                            (kind == TServerKind::PostgreSQL ? u'"' + name + u'"' : u'`' + name + u'`'));
        for (const auto& table : tables) {
            // Plain names, not a structured binding: the lambdas below capture them.
            const QString& station = table.first;
            const QString& fileName = table.second;
            if (AProgress)
                AProgress(station);
            QList<TColumn> columns;
            {
                auto q = source.Prepare(QStringLiteral("SELECT name, type FROM pragma_table_info(?1)"));
                q.BindText(1, fileName);
                while (q.Step()) {
                    const QString column = q.Field(0).AsText();
                    if (!IsPlainName(column))
                        throw EVopaError(QStringLiteral("%1: column name \"%2\" cannot be copied")
                                             .arg(fileName, column.left(64)));
                    columns.append({column, q.Field(1).AsText()});
                }
            }
            for (TColumn& c : columns)
                c.Type = ColumnType(kind, source, fileName, c.Name, c.Type);
            QStringList defs;
            QStringList names;
            for (const TColumn& c : columns) {
                defs << QuotedColumn(kind, c.Name) + u' ' + c.Type;
                names << QuotedColumn(kind, c.Name);
            }
            server->Execute(
                QStringLiteral("CREATE TABLE %1 (%2)").arg(station, defs.join(QStringLiteral(", "))) +
                (kind == TServerKind::MariaDB ? QStringLiteral(" CHARACTER SET utf8mb4") : QString()));
            made << station;
            result.Tables << station;

            // Rows go over in batches of one INSERT each, all values bound.
            const int perBatch =
                std::max(1, std::min(500, 30000 / int(std::max<qsizetype>(1, columns.size()))));
            auto rows = source.Prepare(QStringLiteral("SELECT %1 FROM \"%2\"")
                                           .arg(
                                               [&] {
                                                   QStringList plain;
                                                   for (const TColumn& c : columns)
                                                       plain << u'"' + c.Name + u'"';
                                                   return plain.join(QStringLiteral(", "));
                                               }(),
                                               fileName));
            QList<TDbParam> params;
            QStringList tuples;
            auto flush = [&] {
                if (tuples.isEmpty())
                    return;
                server->Execute(
                    QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                        .arg(station, names.join(QStringLiteral(", ")), tuples.join(QStringLiteral(", "))),
                    params);
                params.clear();
                tuples.clear();
            };
            while (rows.Step()) {
                QStringList marks;
                for (int c = 0; c < columns.size(); ++c) {
                    const TSqlField f = rows.Field(c);
                    const QString mark = QStringLiteral("p%1").arg(params.size());
                    QString value = f.IsNull() ? QString() : f.AsText();
                    if (!f.IsNull() && value.isNull())
                        value = QLatin1String(""); // an empty text stays a text, not NULL
                    if (!f.IsNull() && columns[c].Type == QLatin1String("BOOLEAN"))
                        value = f.AsInt64() != 0 ? QStringLiteral("1") : QStringLiteral("0");
                    params.append({mark, value});
                    marks << u':' + mark;
                }
                tuples << u'(' + marks.join(QStringLiteral(", ")) + u')';
                ++result.Rows;
                if (tuples.size() >= perBatch)
                    flush();
            }
            flush();
        }
        if (transactional)
            server->Execute(QStringLiteral("COMMIT"));
    } catch (const std::exception& e) {
        const QString message = e.what() ? QString::fromUtf8(e.what()) : QString();
        QString text = message;
        if (const auto* v = dynamic_cast<const EVopaError*>(&e))
            text = v->Message();
        try {
            if (transactional) {
                server->Execute(QStringLiteral("ROLLBACK"));
            } else {
                for (const QString& name : made)
                    server->Execute(QStringLiteral("DROP TABLE IF EXISTS `%1`").arg(name));
            }
        } catch (...) {
            // The first error is the one to report.
        }
        throw EVopaError(text);
    }
    return result;
}

} // namespace vopa
