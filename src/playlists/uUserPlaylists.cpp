/*
 * Keeps personal playlists in an SQLite database and turns M3U text into playlist items. Each
 * store method opens its own connection and closes it on return, so calls share only the folder
 * setting and the database file. EnsureStore must have created the tables once before the other
 * store methods can use them. Importing is separate: ReadM3U limits and loads the bytes, ParseM3U
 * turns them into items, and these reach the database only when they are passed to SavePlaylist.
 * An import that fails throws EVopaError, so a partly read list is never returned.
 */
#include "uUserPlaylists.h"

#include "core/uError.h"
#include "core/uLanguage.h"
#include "core/uUtils.h"
#include "library/uSqlite.h"
#include "library/uVopaSqlite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace vopa {

namespace {

// Each statement may run again on an existing database, where it changes nothing; a column added
// here therefore does not reach tables that already exist. Two constraints shape the saving code:
// a playlist name is unique regardless of ASCII case, and a step number occurs once per playlist.
// Date and hour are only indexed, so several playlists may share one hour.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS local_playlists (uid TEXT PRIMARY KEY,name TEXT NOT NULL COLLATE NOCASE UNIQUE,"
    "scheduled_date TEXT NOT NULL,scheduled_hour INTEGER NOT NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS local_playlist_items (uid TEXT PRIMARY KEY,playlist_uid TEXT NOT NULL,"
    "step_number INTEGER NOT NULL,kind INTEGER NOT NULL,media_uid TEXT,artist TEXT,title TEXT,year INTEGER,"
    "file_name TEXT NOT NULL,duration_ms INTEGER,cue_in_ms INTEGER,cue_out_ms INTEGER,intro_ms INTEGER,"
    "outro_ms INTEGER,bpm REAL,description TEXT NOT NULL,FOREIGN KEY(playlist_uid) REFERENCES local_playlists(uid) "
    "ON DELETE CASCADE,UNIQUE(playlist_uid,step_number))",
    "CREATE INDEX IF NOT EXISTS idx_local_playlist_schedule ON local_playlists(scheduled_date,scheduled_hour,name)",
};

// One connection for one operation: opened with the playlist parameter set, closed by the destructor.
class TStoreConnection
{
public:
    explicit TStoreConnection(const QString& AFile)
    {
        ConfigureSqliteConnection(FConnection, AFile, QStringLiteral("CreateUTF8"), true);
        FConnection.Open();
        // SQLite keeps this setting per connection and normally starts with it off. Without it the
        // ON DELETE CASCADE of the items would do nothing, and items could be stored for a
        // playlist that does not exist.
        FConnection.Execute(QStringLiteral("PRAGMA foreign_keys=ON"));
    }
    TSqliteConnection& operator*() { return FConnection; }
    TSqliteConnection* operator->() { return &FConnection; }

private:
    TSqliteConnection FConnection;
};

// The last path component without its extension ("\" and "/" both separate folders).
QString BaseNameOf(const QString& APath)
{
    qsizetype start = APath.size();
    while (start > 0 && APath[start - 1] != u'/' && APath[start - 1] != u'\\')
        --start;
    QString name = APath.mid(start);
    // Only the last extension goes: "C:\Music\a.b.mp3" gives "a.b". A dot in first place is no
    // extension, so ".mp3" stays whole instead of becoming an empty title.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0)
        name.truncate(dot);
    return name;
}

// Recognises Windows roots on every platform, which QDir does not: on Linux it would take
// "C:\Music\x.mp3" for a relative name and put the playlist's folder before it. A letter and a
// colon are enough, with or without a slash after them.
bool IsRooted(const QString& APath)
{
    if (APath.startsWith(u'/') || APath.startsWith(u'\\'))
        return true;
    return APath.size() >= 2 && APath[1] == u':' &&
           ((APath[0] >= u'A' && APath[0] <= u'Z') || (APath[0] >= u'a' && APath[0] <= u'z'));
}

// Offset of the first byte that is not valid UTF-8 (overlong forms, surrogates and values
// beyond U+10FFFF included), or -1 when all of it is valid.
qsizetype FirstInvalidUtf8(const QByteArray& AData)
{
    const auto* s = reinterpret_cast<const unsigned char*>(AData.constData());
    const qsizetype n = AData.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // The high bits of the first byte give the length of the sequence, and `min` is the
        // smallest value that needs that length. C3 A9 gives (3 << 6) | 0x29 = U+00E9, which is
        // valid; C0 80 gives 0, below 0x80, and is refused as overlong.
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return i;
        }
        // A sequence cut off by the end of the data is reported at its first byte, and nothing
        // past the end is read. The checks below also return the first byte's offset, not that of
        // the byte that broke the sequence.
        if (i + len > n)
            return i;
        for (int k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += len;
    }
    return -1;
}

[[noreturn]] void FailImport(const QString& AMessage)
{
    throw EVopaError(AMessage);
}

// Refuses control characters, NUL, tab and line breaks among them. A "file:" line passes through
// here twice: as written, and again after decoding, because "%00" or "%0A" turns into a control
// character only then.
void RequirePathCharacters(const QString& APath, int ALine)
{
    for (QChar c : APath) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            FailImport(LangText(QStringLiteral("Regel %1 bevat tekens die niet in een pad horen."),
                                QStringLiteral("La ligne %1 contient des caractères interdits dans un chemin."),
                                QStringLiteral("Line %1 holds characters that are not allowed in a path."),
                                QStringLiteral("Zeile %1 enthält Zeichen, die in einem Pfad nicht erlaubt sind."))
                           .arg(ALine));
    }
}

// "scheme://" of a URL (http, https, rtsp, mms, ...), or empty. The "//" keeps a relative file
// name such as "Artist: Song.mp3" a file name.
QString UrlScheme(const QString& ALine)
{
    qsizetype i = 0;
    while (i < ALine.size() && ALine[i].unicode() < 0x80 &&
           (ALine[i].isLetter() || (i > 0 && (ALine[i].isDigit() || ALine[i] == u'+' || ALine[i] == u'.' ||
                                              ALine[i] == u'-'))))
        ++i;
    if (i < 2 || !QStringView(ALine).mid(i).startsWith(QLatin1String("://")))
        return {};
    return ALine.left(i).toLower();
}

// The local path a "file:" URI names, as media players write them: percent-encoded UTF-8,
// "file:///home/x.mp3", "file://localhost/home/x.mp3", "file://server/share/x.mp3" (a share) and
// "file:///C:/Music/x.mp3" (a drive path, kept as such: the path mappings apply when loading).
QString LocalPathOfFileUri(const QString& ALine, int ALineNumber)
{
    QString rest = ALine.mid(5); // after "file:"
    // Query and fragment are not part of the file's name (a "#" or "?" in a name is encoded).
    if (const qsizetype end = rest.indexOf(QRegularExpression(QStringLiteral("[?#]"))); end >= 0)
        rest.truncate(end);
    QString share;
    if (rest.startsWith(QLatin1String("//"))) {
        // The search starts behind the two slashes. "//server/share/x.mp3" finds the slash at 8,
        // which gives the host "server" and leaves "/share/x.mp3"; "///home/x.mp3" finds it at 2,
        // so the host is empty. With no further slash everything is host, and the empty rest is
        // refused below as an address without a file.
        const qsizetype slash = rest.indexOf(u'/', 2);
        const QString host = rest.mid(2, slash < 0 ? -1 : slash - 2);
        rest = slash < 0 ? QString() : rest.mid(slash);
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            share = QStringLiteral("//") + host;
    }
    // Decoding comes after the query and the host are split off, so an encoded "#", "?" or "/"
    // cannot be mistaken for a separator. The bytes are checked before the conversion because
    // fromUtf8 would quietly put replacement characters in place of bad ones, and the path would
    // name another file.
    const QByteArray bytes = QByteArray::fromPercentEncoding(rest.toUtf8());
    if (FirstInvalidUtf8(bytes) >= 0)
        FailImport(LangText(QStringLiteral("Regel %1 is een bestandsadres dat geen geldige UTF-8-tekst is."),
                            QStringLiteral("La ligne %1 est une adresse de fichier qui n'est pas un texte UTF-8 valide."),
                            QStringLiteral("Line %1 is a file address that is not valid UTF-8 text."),
                            QStringLiteral("Zeile %1 ist eine Dateiadresse, die kein gültiger UTF-8-Text ist."))
                       .arg(ALineNumber));
    QString path = QString::fromUtf8(bytes);
    RequirePathCharacters(path, ALineNumber);
    // "/C:/..." and the old "/C|/..." name a drive.
    if (share.isEmpty() && path.size() >= 3 && path[0] == u'/' && path[1].unicode() < 0x80 && path[1].isLetter() &&
        (path[2] == u':' || path[2] == u'|') && (path.size() == 3 || path[3] == u'/')) {
        // "/C|/Music/x.mp3" loses its first slash and gets its colon: "C:/Music/x.mp3". A bare
        // "/C:" becomes "C:" and is refused just below. Addresses with a share skip this step, as
        // their path must keep its leading slash to follow the host.
        path = path.mid(1);
        path[1] = u':';
    }
    // Catches an address that names only a host, a folder or a drive.
    if (path.isEmpty() || path.endsWith(u'/') || path.endsWith(u':'))
        FailImport(LangText(QStringLiteral("Regel %1 is een bestandsadres zonder bestand."),
                            QStringLiteral("La ligne %1 est une adresse de fichier sans fichier."),
                            QStringLiteral("Line %1 is a file address without a file."),
                            QStringLiteral("Zeile %1 ist eine Dateiadresse ohne Datei."))
                       .arg(ALineNumber));
    return share + path;
}

} // namespace

// Gives 38 characters, braces included. The uid columns compare case-sensitively, so the same
// identifier in lower case would be a different key; upper case keeps one spelling.
QString NewUID()
{
    // QUuid draws version 4 identifiers from the system's random source.
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

// Zero-padded, so 5 March 2024 becomes "2024-03-05" and text order equals date order. Saving and
// finding both go through here; since the lookup compares the text for equality, a change of
// format would hide the playlists already stored.
QString PlaylistDateText(const QDate& ADate)
{
    return QStringLiteral("%1-%2-%3")
        .arg(ADate.year(), 4, 10, QLatin1Char('0'))
        .arg(ADate.month(), 2, 10, QLatin1Char('0'))
        .arg(ADate.day(), 2, 10, QLatin1Char('0'));
}

// Adds the separator only where it is missing. An empty folder yields the bare database name,
// which is why each method that opens the database calls RequireFolder first.
QString TUserPlaylistStore::PlaylistDatabaseFile() const
{
    QString folder = FFolder;
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    return folder + QLatin1String(kPlaylistDatabaseName);
}

void TUserPlaylistStore::RequireFolder() const
{
    // Without a folder the file name would be relative and SQLite would create the database in
    // whatever the working folder happens to be.
    if (FFolder.trimmed().isEmpty())
        throw EVopaError(LangText(QStringLiteral("Er is geen map voor de persoonlijke playlist ingesteld."),
                                  QStringLiteral("Aucun dossier de playlists n'est défini."),
                                  QStringLiteral("No playlist folder has been configured."),
                                  QStringLiteral("Es ist kein Playlist-Ordner festgelegt.")));
}

void TUserPlaylistStore::EnsureStore() const
{
    RequireFolder();
    // mkpath also succeeds when the folder already exists, so EnsureStore can be called again at
    // any time. The folder has to come before the connection: SQLite can create a database file
    // but not the folder around it.
    if (!QDir().mkpath(FFolder))
        throw EVopaError(LangText(QStringLiteral("De map %1 kan niet worden aangemaakt."),
                                  QStringLiteral("Le dossier %1 ne peut pas être créé."),
                                  QStringLiteral("The folder %1 cannot be created."),
                                  QStringLiteral("Der Ordner %1 kann nicht angelegt werden."))
                             .arg(FFolder));
    TStoreConnection db(PlaylistDatabaseFile());
    for (const char* sql : kSchema)
        db->Execute(QString::fromUtf8(sql));
}

// When several playlists share the hour, the one updated last wins. CURRENT_TIMESTAMP counts whole
// seconds, so the order of two saved within the same second is not defined. An empty result means
// none was found; LoadPlaylistItems answers that with an empty list.
QString TUserPlaylistStore::FindPlaylistUID(const QDate& ADate, int AHour) const
{
    RequireFolder();
    TStoreConnection db(PlaylistDatabaseFile());
    auto q = db->Prepare(QStringLiteral("SELECT uid FROM local_playlists WHERE scheduled_date=:d AND scheduled_hour=:h "
                                        "ORDER BY updated_at DESC LIMIT 1"));
    q.BindText(":d", PlaylistDateText(ADate));
    q.BindInt64(":h", AHour);
    return q.Step() ? q.Field(0).AsText() : QString();
}

QList<TLocalPlaylistItem> TUserPlaylistStore::LoadPlaylistItems(const QString& AUID) const
{
    RequireFolder();
    QList<TLocalPlaylistItem> items;
    if (AUID.isEmpty())
        return items;
    TStoreConnection db(PlaylistDatabaseFile());
    auto q = db->Prepare(
        QStringLiteral("SELECT * FROM local_playlist_items WHERE playlist_uid=:p ORDER BY step_number"));
    q.BindText(":p", AUID);
    // The query selects all columns, so the positions are looked up by name, once before the loop,
    // and do not depend on the column order of the table.
    const int cUid = q.ColumnIndex(QStringLiteral("uid"));
    const int cStep = q.ColumnIndex(QStringLiteral("step_number"));
    const int cKind = q.ColumnIndex(QStringLiteral("kind"));
    const int cMedia = q.ColumnIndex(QStringLiteral("media_uid"));
    const int cArtist = q.ColumnIndex(QStringLiteral("artist"));
    const int cTitle = q.ColumnIndex(QStringLiteral("title"));
    const int cYear = q.ColumnIndex(QStringLiteral("year"));
    const int cFile = q.ColumnIndex(QStringLiteral("file_name"));
    const int cDuration = q.ColumnIndex(QStringLiteral("duration_ms"));
    const int cCueIn = q.ColumnIndex(QStringLiteral("cue_in_ms"));
    const int cCueOut = q.ColumnIndex(QStringLiteral("cue_out_ms"));
    const int cIntro = q.ColumnIndex(QStringLiteral("intro_ms"));
    const int cOutro = q.ColumnIndex(QStringLiteral("outro_ms"));
    const int cBpm = q.ColumnIndex(QStringLiteral("bpm"));
    const int cDescription = q.ColumnIndex(QStringLiteral("description"));
    // SQLite integers have 64 bits. A value outside the int range is held at the nearest limit
    // instead of wrapping: 3000000000 reads as 2147483647. The lambda reads whichever row the
    // statement stands on.
    auto int32 = [&](int AColumn) {
        return int(std::clamp<std::int64_t>(q.Field(AColumn).AsInt64(), INT32_MIN, INT32_MAX));
    };
    while (q.Step()) {
        TLocalPlaylistItem& it = items.emplace_back();
        it.UID = q.Field(cUid).AsText();
        it.StepNumber = int32(cStep);
        it.Description = q.Field(cDescription).AsText();
        it.Year = int32(cYear);
        // Any kind of 1 or more reads as a jingle, and zero or a negative number as music;
        // SavePlaylist writes just 1 and 0.
        it.Media.Kind = q.Field(cKind).AsInt64() >= 1 ? mkJingle : mkMusic;
        it.Media.UID = q.Field(cMedia).AsText();
        it.Media.Artist = q.Field(cArtist).AsText();
        it.Media.Title = q.Field(cTitle).AsText();
        it.Media.FileName = q.Field(cFile).AsText();
        it.Media.DurationMs = FieldMilliseconds(q.Field(cDuration));
        it.Media.CueInMs = FieldMilliseconds(q.Field(cCueIn));
        it.Media.CueOutMs = FieldMilliseconds(q.Field(cCueOut));
        it.Media.IntroMs = FieldMilliseconds(q.Field(cIntro));
        it.Media.OutroMs = FieldMilliseconds(q.Field(cOutro));
        it.Media.Bpm = q.Field(cBpm).AsDouble();
    }
    return items;
}

// Replaces a playlist's contents as a whole, never single steps. With AUpdate the uid must already
// be stored: otherwise the UPDATE matches no row and the first item breaks the foreign key.
// Without AUpdate it must be new, or the INSERT hits the primary key; an empty AUID gets a fresh
// one. The returned uid is the one the items were stored under, so a caller that passed an empty
// one must keep it for later updates.
QString TUserPlaylistStore::SavePlaylist(const QString& AUID, const QDate& ADate, int AHour,
                                         const QList<TLocalPlaylistItem>& AItems, bool AUpdate) const
{
    RequireFolder();
    TStoreConnection db(PlaylistDatabaseFile());
    const QString uid = AUID.isEmpty() ? NewUID() : AUID;
    const QString date = PlaylistDateText(ADate);
    // The header and the items are written within one transaction because an update deletes the
    // old items before it inserts the new ones.
    InTransaction(*db, [&] {
        if (AUpdate) {
            auto u = db->Prepare(QStringLiteral("UPDATE local_playlists SET name=?,scheduled_date=?,scheduled_hour=?,"
                                                "updated_at=CURRENT_TIMESTAMP WHERE uid=?"));
            // The uid doubles as the name, which meets the NOT NULL and UNIQUE rules of that
            // column without a name from the user.
            u.BindText(1, uid);
            u.BindText(2, date);
            u.BindInt64(3, AHour);
            u.BindText(4, uid);
            u.Execute();
            // The old rows must go first. Items that kept their UID would otherwise collide with
            // their own earlier rows, and step numbers starting at 1 again would break the rule of
            // one row per step.
            auto d = db->Prepare(QStringLiteral("DELETE FROM local_playlist_items WHERE playlist_uid=?"));
            d.BindText(1, uid);
            d.Execute();
        } else {
            auto i = db->Prepare(
                QStringLiteral("INSERT INTO local_playlists(uid,name,scheduled_date,scheduled_hour) VALUES(?,?,?,?)"));
            i.BindText(1, uid);
            i.BindText(2, uid);
            i.BindText(3, date);
            i.BindInt64(4, AHour);
            i.Execute();
        }
        auto s = db->Prepare(QStringLiteral(
            "INSERT INTO local_playlist_items(uid,playlist_uid,step_number,kind,media_uid,artist,title,year,file_name,"
            "duration_ms,cue_in_ms,cue_out_ms,intro_ms,outro_ms,bpm,description) VALUES(:uid,:playlist,:step,:kind,"
            ":media,:artist,:title,:year,:file,:duration,:cuein,:cueout,:intro,:outro,:bpm,:description)"));
        for (qsizetype n = 0; n < AItems.size(); ++n) {
            const TLocalPlaylistItem& it = AItems[n];
            // The statement is prepared once and run for each item. SQLite refuses new values on a
            // statement that has been run and not reset, so this comes before the binding.
            s.Reset();
            // A UID made here goes only into the database, as the list is const; the caller sees
            // it after loading the items again.
            s.BindText(":uid", it.UID.isEmpty() ? NewUID() : it.UID);
            s.BindText(":playlist", uid);
            // The number comes from the position in the list, and the item's own StepNumber is
            // ignored. After steps were moved or removed, three items are still stored as 1, 2, 3,
            // without gaps or duplicates.
            s.BindInt64(":step", n + 1);
            s.BindInt64(":kind", it.Media.Kind == mkJingle ? 1 : 0);
            s.BindText(":media", it.Media.UID);
            s.BindText(":artist", it.Media.Artist);
            s.BindText(":title", it.Media.Title);
            s.BindInt64(":year", it.Year);
            s.BindText(":file", it.Media.FileName);
            s.BindInt64(":duration", it.Media.DurationMs);
            s.BindInt64(":cuein", it.Media.CueInMs);
            s.BindInt64(":cueout", it.Media.CueOutMs);
            s.BindInt64(":intro", it.Media.IntroMs);
            s.BindInt64(":outro", it.Media.OutroMs);
            s.BindDouble(":bpm", it.Media.Bpm);
            s.BindText(":description", it.Description);
            s.Execute();
        }
    });
    return uid;
}

// Deletes only the playlist row; its items follow through the cascade, which depends on the
// foreign key setting made in TStoreConnection. An unknown uid matches nothing.
void TUserPlaylistStore::DeletePlaylist(const QString& AUID) const
{
    RequireFolder();
    TStoreConnection db(PlaylistDatabaseFile());
    auto q = db->Prepare(QStringLiteral("DELETE FROM local_playlists WHERE uid=?"));
    q.BindText(1, AUID);
    q.Execute();
}

QList<TLocalPlaylistItem> ReadM3U(const QString& AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        FailImport(QStringLiteral("%1: %2").arg(AFileName, file.errorString()));
    // Turns a large file away before any of it is read into memory.
    if (file.size() > kMaxM3USize)
        FailImport(LangText(QStringLiteral("%1 is te groot voor een playlist (%2 MB)."),
                            QStringLiteral("%1 est trop volumineux pour une playlist (%2 Mo)."),
                            QStringLiteral("%1 is too large for a playlist (%2 MB)."),
                            QStringLiteral("%1 ist zu groß für eine Playlist (%2 MB)."))
                       .arg(AFileName)
                       .arg(file.size() / (1024 * 1024)));
    // Asks for one byte more than allowed. The size reported above can be too low, for a file that
    // is still growing or for a device, and receiving that extra byte proves the limit is passed
    // while memory use stays bounded.
    const QByteArray data = file.read(kMaxM3USize + 1);
    // A failed read returns whatever arrived, possibly nothing; without this check that would pass
    // for a short or empty playlist.
    if (file.error() != QFileDevice::NoError)
        FailImport(QStringLiteral("%1: %2").arg(AFileName, file.errorString()));
    if (data.size() > kMaxM3USize)
        FailImport(LangText(QStringLiteral("%1 is te groot voor een playlist."),
                            QStringLiteral("%1 est trop volumineux pour une playlist."),
                            QStringLiteral("%1 is too large for a playlist."),
                            QStringLiteral("%1 ist zu groß für eine Playlist."))
                       .arg(AFileName));
    return ParseM3U(data, QFileInfo(AFileName).absolutePath());
}

// Works on bytes alone and opens none of the named files, so a path that does not exist is still
// accepted. ABaseFolder matters only for relative names. Data without any path line gives an empty
// list, not an error.
QList<TLocalPlaylistItem> ParseM3U(const QByteArray& AData, const QString& ABaseFolder)
{
    // The byte order mark is removed from a copy, so the difference in size, 3 or 0, can be added
    // to the offsets in the messages. A bad byte at 10 behind a mark is reported as 13, its place
    // in the file.
    QByteArray bytes = AData;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    if (const qsizetype bad = FirstInvalidUtf8(bytes); bad >= 0)
        FailImport(LangText(QStringLiteral("Ongeldige UTF-8-tekst (byte %1)."),
                            QStringLiteral("Texte UTF-8 invalide (octet %1)."),
                            QStringLiteral("Invalid UTF-8 text (byte %1)."),
                            QStringLiteral("Ungültiger UTF-8-Text (Byte %1)."))
                       .arg(bad + (AData.size() - bytes.size())));
    // NUL is valid UTF-8 and passes the check above. Testing the whole data here also catches it
    // in comment lines, which the later path check does not see.
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        FailImport(LangText(QStringLiteral("Het bestand bevat een NUL-teken (byte %1); het is geen playlist."),
                            QStringLiteral("Le fichier contient un caractère NUL (octet %1) ; ce n'est pas une playlist."),
                            QStringLiteral("The file contains a NUL character (byte %1); it is not a playlist."),
                            QStringLiteral("Die Datei enthält ein NUL-Zeichen (Byte %1); sie ist keine Playlist."))
                       .arg(nul + (AData.size() - bytes.size())));
    const QString text = QString::fromUtf8(bytes);

    QList<TLocalPlaylistItem> steps;
    // The title of an "#EXTINF:" line waits here for the next path line. Blank lines and other "#"
    // lines in between leave it alone, and a second title replaces it.
    QString pendingTitle;
    const QDir base(ABaseFolder);
    qsizetype pos = 0;
    int lineNumber = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        ++lineNumber;
        // Measured before trimming, in UTF-16 units, so a line made of spaces can be too long as
        // well.
        if (end - pos > kMaxM3ULine)
            FailImport(LangText(QStringLiteral("Regel %1 is te lang (%2 tekens)."),
                                QStringLiteral("La ligne %1 est trop longue (%2 caractères)."),
                                QStringLiteral("Line %1 is too long (%2 characters)."),
                                QStringLiteral("Zeile %1 ist zu lang (%2 Zeichen)."))
                           .arg(lineNumber)
                           .arg(end - pos));
        const QString line = TrimSpaceControl(text.mid(pos, end - pos));
        // A line ends at CR LF, LF or CR.
        pos = end;
        // CR LF is consumed as one end of line. Taken as two, it would add an empty line each time
        // and the line numbers in the messages would run ahead of the file.
        if (pos < text.size() && text[pos] == u'\r' && pos + 1 < text.size() && text[pos + 1] == u'\n')
            pos += 2;
        else if (pos < text.size())
            ++pos;

        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("#EXTINF:"), Qt::CaseInsensitive)) {
            // Cuts at the first comma, so later commas stay in the title: "#EXTINF:215,Smith,
            // Road" gives "Smith, Road". The seconds before the comma are not used, and a line
            // without a comma keeps an earlier title waiting.
            const qsizetype comma = line.indexOf(u',');
            if (comma >= 0)
                pendingTitle = TrimSpaceControl(line.mid(comma + 1));
            continue;
        }
        if (line.startsWith(u'#'))
            continue;
        RequirePathCharacters(line, lineNumber);
        QString path = line;
        if (line.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            path = LocalPathOfFileUri(line, lineNumber);
        } else if (const QString scheme = UrlScheme(line); !scheme.isEmpty()) {
            // A stream or a web address: a step is played from a file.
            FailImport(LangText(QStringLiteral("Regel %1 is een internetadres (%2); een stap moet een bestand zijn."),
                                QStringLiteral("La ligne %1 est une adresse internet (%2) ; une étape doit être un fichier."),
                                QStringLiteral("Line %1 is an internet address (%2); a step must be a file."),
                                QStringLiteral("Zeile %1 ist eine Internetadresse (%2); ein Schritt muss eine Datei sein."))
                           .arg(lineNumber)
                           .arg(scheme));
        } else if (!IsRooted(path)) {
            // A relative name (also one written with "\" on Windows) lies beside the playlist file.
            path.replace(u'\\', u'/');
            // With the base "/music/lists", "..\jingles\a.mp3" becomes "/music/jingles/a.mp3".
            // Rooted paths do not come here and keep their backslashes.
            path = QDir::cleanPath(base.absoluteFilePath(path));
        }
        TLocalPlaylistItem& step = steps.emplace_back();
        step.UID = NewUID();
        // The size already includes the new item, so numbering starts at 1, as SavePlaylist does.
        step.StepNumber = int(steps.size());
        step.Media.Kind = mkMusic;
        step.Media.FileName = path;
        step.Media.Title = BaseNameOf(path);
        // The media title stays the file's base name even when the playlist gave a title; that one
        // goes into the description only.
        step.Description = pendingTitle.isEmpty() ? step.Media.Title : pendingTitle;
        // Without this, a following path that has no "#EXTINF:" line of its own would take over
        // this title.
        pendingTitle.clear();
    }
    return steps;
}

} // namespace vopa
