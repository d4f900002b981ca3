#pragma once
// The presenter's personal playlists: one list of steps per broadcast date and hour, kept in
// "VOPA-Live-Playlists.db" in the playlist folder, and the reader of M3U / M3U8 files.
//
// Every operation refuses an empty folder, then opens its own connection (created when missing, 15 s busy
// time-out, foreign keys on) and closes it again; nothing stays open. Errors are thrown as EVopaError
// (database errors as ESqliteError with the engine's message). All members: any thread (the playlist tab runs
// them on workers); a connection never leaves the thread that opened it.

#include "library/uMediaRecords.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

namespace vopa {

inline constexpr const char* kPlaylistDatabaseName = "VOPA-Live-Playlists.db";

class TUserPlaylistStore
{
public:
    explicit TUserPlaylistStore(QString AFolder) : FFolder(std::move(AFolder)) {}

    const QString& Folder() const { return FFolder; }
    // The folder joined with "VOPA-Live-Playlists.db".
    QString PlaylistDatabaseFile() const;

    // Creates the folder (with its parents) and the file when missing and runs the schema.
    void EnsureStore() const;
    // The playlist scheduled for that date and hour (the most recently updated one), or empty.
    QString FindPlaylistUID(const QDate& ADate, int AHour) const;
    // All steps of a playlist in step order; none for an empty UID.
    QList<TLocalPlaylistItem> LoadPlaylistItems(const QString& AUID) const;
    // Writes a whole playlist in one transaction (all or nothing); returns the UID written.
    // AUpdate: replace the steps of the existing playlist AUID; otherwise insert a new one.
    QString SavePlaylist(const QString& AUID, const QDate& ADate, int AHour,
                         const QList<TLocalPlaylistItem>& AItems, bool AUpdate) const;
    // Removes a playlist; its steps go with it (foreign key).
    void DeletePlaylist(const QString& AUID) const;

private:
    // Throws EVopaError when no folder is set; every operation starts with it.
    void RequireFolder() const;

    QString FFolder;
};

// A new random identifier "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case). Any thread.
QString NewUID();

// The date as stored: "yyyy-mm-dd". Any thread.
QString PlaylistDateText(const QDate& ADate);

// Reads an M3U or M3U8 file into unsaved steps. A "file:" URI line becomes the local path it names
// (percent-encoded UTF-8, as media players write them). Throws EVopaError for an unreadable, too
// large or invalid file (invalid UTF-8, NUL bytes, control characters in a path, a URL of any
// other scheme, since a step must be a file); nothing partial.
QList<TLocalPlaylistItem> ReadM3U(const QString& AFileName);
// The same on bytes already read; relative paths are made absolute against ABaseFolder.
QList<TLocalPlaylistItem> ParseM3U(const QByteArray& AData, const QString& ABaseFolder);

inline constexpr qint64 kMaxM3USize = 32 * 1024 * 1024; // far beyond any real playlist
inline constexpr qsizetype kMaxM3ULine = 32 * 1024;     // a path or title line

} // namespace vopa
