#pragma once
// Read access to the station database "Vopa-Audio.db": opened read-only, checked, and loaded
// into the media records in a few bulk queries. Optional tables and columns are probed in the
// catalogue before each query and missing columns are read as NULL.
//
// One instance belongs to one thread at a time (the connection is never shared between threads):
// the window's library worker opens an instance per job.
// Load operations throw ESqliteError with the engine's message when a statement fails.

#include "uDbServer.h"
#include "uMediaRecords.h"
#include "uSqlite.h"
#include "uSettings.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace vopa {


// The server a server type connects to; false for SQLite and unknown types. Any thread.
bool ServerAddressOf(const TDatabaseSettings& ASettings, TServerAddress& AAddress);

inline constexpr const char* kStationDatabaseName = "Vopa-Audio.db";

class TVopaDatabase
{
public:
    TVopaDatabase() = default;
    ~TVopaDatabase();
    TVopaDatabase(const TVopaDatabase&) = delete;
    TVopaDatabase& operator=(const TVopaDatabase&) = delete;

    // Closes the connection and fills its parameters from the settings (SQLite files read-only).
    static void ConfigureConnection(TSqliteConnection& AConnection, const TDatabaseSettings& ASettings);
    // DbFolder joined with "Vopa-Audio.db"; empty when the folder is empty after trimming.
    static QString DatabaseFile(const TDatabaseSettings& ASettings);
    // Opens and checks the database with a temporary instance; nothing stays open.
    static bool TestConnection(const TDatabaseSettings& ASettings, QString& AError);


    // Opens and checks the station database; AError holds a user message on failure.
    bool Open(const TDatabaseSettings& ASettings, QString& AError);
    void Close();
    // For a connection opened off the main thread: reports a locked file and gives up when asked
    // (see TSqliteWatch). Set before Open.
    void SetWatch(TSqliteWatch AWatch)
    {
        FWatch = AWatch;
        FConnection.SetWatch(std::move(AWatch));
    }
    bool Active() const { return FConnection.IsOpen() || FServer != nullptr; }
    // "SQLite - " and the database path while open (for a server: its type and version, the
    // database, host and port), empty while closed.
    const QString& Description() const { return FDescription; }

    QList<TMusicTrack> LoadMusic();
    QList<TJingleRec> LoadJingles();
    TLookupLists LoadLookups();
    QList<TGroupInfo> LoadGroups();
    QList<TPaletteInfo> LoadPalettes(const QString& AGroupUID);
    TPadArray LoadPads(const TPaletteInfo& APalette);
    // Fills the records in place, pad by pad: when reading fails half-way, the pads read before
    // the error keep their content.
    void LoadPads(const TPaletteInfo& APalette, TPadArray& APads);

    // Catalogue probes (tables only, no views; names compare ignoring ASCII case).
    bool TableExists(const QString& AName);
    bool ColumnExists(const QString& ATable, const QString& AColumn);
    // "alias.column AS result" when the column exists, otherwise "NULL AS result".
    QString ColumnOrNull(const QString& ATable, const QString& AAlias, const QString& AColumn,
                         const QString& AResultName);
    // The non-blank names of a lookup table in name order; empty when the table does not exist.
    QStringList LoadNames(const QString& ATable);

    // The statements as built for the current database (for checks and the benchmark).
    QString MusicQuery();
    QString JingleQuery();

    // The server version while a server database is open, else empty.
    QString ServerVersion() const { return FServer ? FServer->ServerVersion() : QString(); }
    // A server connection that is not encrypted (false for SQLite and when closed).
    bool PlainServerConnection() const { return FServer && !FServer->Encrypted(); }

private:
    enum class TDialect
    {
        Sqlite,
        PostgreSQL,
        MariaDB,
    };
    // A statement of this unit with its ":name" parameters bound, on whichever engine is open.
    std::unique_ptr<IDbCursor> Query(const QString& ASql, const QList<TDbParam>& AParams = {});
    bool OpenServer(const TDatabaseSettings& ASettings, QString& AError);
    // "column = 1" / "column <> 0" for a flag that may be an integer or a boolean column.
    QString FlagTest(const QString& AColumn, const char* AComparison) const;
    // Sort keys ordered as SQLite orders them: NULL first, text by its bytes.
    QString OrderKey(const QString& AColumn, bool AText) const;

    TSqliteConnection FConnection;
    std::unique_ptr<IDbServerSession> FServer;
    TSqliteWatch FWatch;
    TDialect FDialect = TDialect::Sqlite;
    QString FDescription;
};

} // namespace vopa
