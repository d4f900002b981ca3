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
};

// Copies the station tables of ASqliteFile (with every column and row) into the server database,
// which must be empty of them unless AReplace (then they are dropped first). The tables and rows
// are written in one transaction where the server allows it (PostgreSQL); on MariaDB, which
// commits table definitions at once, the tables made are dropped again after a failure.
// AProgress gets each table's name as it begins. Throws EVopaError with the message.
TDbCopyResult CopyStationToServer(const QString& ASqliteFile, const TServerAddress& ATarget, bool AReplace,
                                  const std::function<void(const QString&)>& AProgress = {});

} // namespace vopa
