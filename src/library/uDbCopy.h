#pragma once
// Moving a station's SQLite file onto a database server, and the server address form the
// command-line tools take. Both run off the main thread (they wait on the disk and the network).

#include "uDbServer.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace vopa {

// Parses "TYPE://user@host:port/name" (TYPE: postgresql, mariadb, mysql; ASCII case ignored; the
// port may be left out; a host in [brackets] may hold ":"; user and name may be %-encoded). A
// password in the address is refused: it would be seen in the process list and shell history.
// False with AError (English, for the tool's user) for anything else.
bool ParseServerAddress(const QString& AText, TServerAddress& AAddress, QString& AError);

// The tables the program reads from a station, in the order they are copied.
const QStringList& StationTables();

struct TDbCopyResult
{
    QStringList Tables; // copied, as named on the server
    qint64 Rows = 0;
    bool Plain = false; // the connection to the server was not encrypted
};

// Copies the station tables of ASqliteFile (with every column and row) into the server database,
// which must be empty of them unless AReplace. Every value of the file is checked first, so a
// value the copy cannot carry over fails it before the server is touched. The old station stays
// as it was until the new one is complete: on PostgreSQL the copy runs in one transaction; on
// MariaDB, which commits table definitions at once, it fills tables of its own and swaps them
// in with one RENAME TABLE (and drops them again after a failure).
// Column types: declared dates and times become the server's timestamp type holding the date the
// program reads from the file; otherwise the type the stored values allow (REAL values keep every
// bit). AProgress gets each table's name as it begins; AWatch.Cancelled stops the copy (also
// inside a statement when AWatch.Job is the runner's) with the old station left in place.
// APlainConnection is called (on the calling thread) as soon as the connection to the server is
// made, when it is not encrypted (the user allowed that), so the user can be warned at once.
// Throws EVopaError with the message. Any thread but the main thread (it waits on the disk and
// the network).
TDbCopyResult CopyStationToServer(const QString& ASqliteFile, const TServerAddress& ATarget, bool AReplace,
                                  const std::function<void(const QString&)>& AProgress = {},
                                  const TSqliteWatch& AWatch = {},
                                  const std::function<void()>& APlainConnection = {});

// While it lives, the calling thread's floating-point unit keeps denormals: no flush to zero, and
// denormal inputs not read as zero (a fast-math library may have switched both on for the whole
// process). Any thread; the state before is restored by the destructor on the same thread.
class TExactFloatScope
{
public:
    TExactFloatScope();
    ~TExactFloatScope();
    TExactFloatScope(const TExactFloatScope&) = delete;
    TExactFloatScope& operator=(const TExactFloatScope&) = delete;

private:
    unsigned FSaved = 0;
};

// The text of a REAL value that reads back as the same double, bit for bit (the shortest such
// text; "Infinity" / "-Infinity" for the infinities). Any thread.
QString ExactRealText(double AValue);

} // namespace vopa
