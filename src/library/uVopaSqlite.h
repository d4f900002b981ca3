#pragma once
// Stateless rules for database connections and values: the SQLite parameter set, the server
// parameter set, the readers that turn a column value into a field and the icon text of a
// jingle pad (turning a stored path into a file on disk: uMediaPaths.h). All functions: main
// thread (they hold no state, so any thread is safe as long as the connection or statement is
// that thread's own).

#include "uMediaRecords.h"
#include "uSqlite.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace vopa {

// Trims spaces and control characters (everything up to U+0020) at both ends.
QString TrimSpaceControl(const QString& AText);

// Fills a closed connection's parameters for an SQLite file. AOpenMode: "ReadOnly" (station
// database, never written) or "CreateUTF8" (playlist store). Opens nothing.
void ConfigureSqliteConnection(TSqliteConnection& AConnection, const QString& ADatabaseFile,
                               const QString& AOpenMode, bool ASharedCache);

// Fills a closed connection's parameters for a server database type ("MySQL", "MariaDB",
// "PostgreSQL"). Only built: this version opens no server connection.
void ConfigureServerConnection(TSqliteConnection& AConnection, const QString& ADbType, const QString& AHost,
                               int APort, const QString& AName, const QString& AUser,
                               const QString& APassword);

// NULL gives 0; otherwise the value as a signed 64-bit integer, negative values give 0 and
// values above kMaxMediaMs give kMaxMediaMs.
std::int64_t FieldMilliseconds(const TSqlField& AField);

// The text of the named column of the current row (ASCII case ignored); empty for NULL or no such column.
QString FieldText(const TSqliteStatement& ARow, const QString& AColumn);

// A flag column: the default when missing, NULL or not an integer; otherwise non-zero = true.
// A column of boolean type also reads the texts "true" and "false" (ASCII case ignored), and
// a whole REAL value (0.0, 1.0) counts as that integer in any column.
bool FieldFlag(const TSqliteStatement& ARow, const QString& AColumn, bool ADefault);
bool FieldFlag(const TSqlField& AField, bool ADefault);

// A date-time column: true when a date-time was read (typed values only when after
// 30 December 1899). AValue is untouched for a missing column, NULL or unreadable text.
// The date-time is the wall time as stored (no time zone), expressed in UTC.
bool FieldDateTime(const TSqlField& AField, QDateTime& AValue);

// The icon text of a pad: "speaker", "U+1F50A" or "0x266B" forms become that one character,
// anything else is returned trimmed.
QString DecodeIconSymbol(const QString& AText);

} // namespace vopa
