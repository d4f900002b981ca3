/*
 * Opens the station database, either as an SQLite file or through a server session, and reads its
 * rows into the media records. Open checks the settings, connects and requires the two main
 * tables; on failure it closes again and leaves a message in AError. The loaders then probe the
 * catalogue, build a SELECT that fits the tables found, run it through Query and walk the cursor.
 * Query, FlagTest and OrderKey hide the engine differences, steered by FServer and FDialect, which
 * OpenServer sets and Close resets. The loaders read columns by position, so a change to a
 * statement's column list must be matched in the loader's enum or field numbers.
 */
#include "uDatabase.h"

#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "core/uUtils.h"
#include "uMediaPaths.h"
#include "uVopaSqlite.h"

#include <QFileInfo>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vopa {

namespace {

const QString kMusic = QStringLiteral("music_tracks");
const QString kJingles = QStringLiteral("jingles");

// Identifiers are only ever built into statements from the fixed names of this unit; this
// guard keeps any other text out of the SQL.
bool IsPlainIdentifier(const QString& AName)
{
    // An empty name would pass the loop below untested, so it is refused first.
    if (AName.isEmpty())
        return false;
    for (qsizetype i = 0; i < AName.size(); ++i) {
        const char16_t c = AName[i].unicode();
        // ASCII letters only: an accented letter, a space, a quote or a dot fails. "intro1_ms"
        // passes, "1st" fails on its leading digit and "m.active" on its dot.
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        if (!(letter || (digit && i > 0)))
            return false;
    }
    return true;
}

// Throws the same exception type as a failed statement, so callers of the loaders need one handler
// for both.
void RequireIdentifier(const QString& AName)
{
    if (!IsPlainIdentifier(AName))
        throw ESqliteError(QStringLiteral("Invalid identifier: %1").arg(AName));
}

// Saturates instead of wrapping, so an oversized database value keeps its sign: 3000000000 becomes
// 2147483647, where a plain cast would give a negative number.
std::int32_t ClampInt32(std::int64_t AValue)
{
    if (AValue > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (AValue < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(AValue);
}

// Lookup names, versions and colours repeat across thousands of rows: equal texts share one
// string (implicit sharing), which saves an allocation per field and memory per row.
class TTextInterner
{
public:
    // Returns the shared string for the field's text, adding it on first sight. The lookup works
    // on the raw UTF-8 bytes, so a repeated value costs neither a conversion nor an allocation.
    // Empty text gives a null QString and takes no entry.
    QString Get(const TSqlField& AField)
    {
        const QByteArrayView raw = AField.AsUtf8();
        if (raw.isEmpty())
            return {};
        // The key is a view into the field's own bytes; the map stores a std::string copy because
        // those bytes need not outlive the row.
        const std::string_view key(raw.data(), std::size_t(raw.size()));
        if (const auto it = FMap.find(key); it != FMap.end())
            return it->second;
        QString text = QString::fromUtf8(raw);
        // Once the map is full, texts already in it are still shared, while new ones are returned
        // as separate strings. This bounds the map for a column with many distinct values.
        if (FMap.size() < kMaxEntries)
            FMap.emplace(std::string(key), text);
        return text;
    }

private:
    // is_transparent, together with std::equal_to<>, lets find take a string_view. Without both,
    // the lookup would have to build a std::string for each field.
    struct Hash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    static constexpr std::size_t kMaxEntries = 8192;
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> FMap;
};

// The %1 is filled in after the language is chosen, so each translation must keep its placeholder.
QString UnknownTypeText(const QString& AType)
{
    return LangText(
               QStringLiteral("Onbekend databanktype \"%1\"; kies SQLite, MySQL, MariaDB of PostgreSQL."),
               QStringLiteral("Type de base de données inconnu « %1 » ; choisissez SQLite, MySQL, MariaDB ou "
                              "PostgreSQL."),
               QStringLiteral("Unknown database type \"%1\"; choose SQLite, MySQL, MariaDB or PostgreSQL."),
               QStringLiteral("Unbekannter Datenbanktyp \"%1\"; wählen Sie SQLite, MySQL, MariaDB oder "
                              "PostgreSQL."))
        .arg(AType);
}

QString NoServerText()
{
    return LangText(
        QStringLiteral("Er is nog geen databankserver ingesteld (host, poort en databank)."),
        QStringLiteral("Aucun serveur de base de données n'est encore défini (hôte, port et base)."),
        QStringLiteral("No database server has been configured yet (host, port and database)."),
        QStringLiteral("Es wurde noch kein Datenbankserver festgelegt (Host, Port und Datenbank)."));
}

// A cursor over an SQLite statement, so the loaders read every engine alike.
class TSqliteCursor final : public IDbCursor
{
public:
    // Takes over the statement, which then lives as long as the cursor; the methods below forward
    // to it unchanged.
    explicit TSqliteCursor(TSqliteStatement AStatement) : FStatement(std::move(AStatement)) {}
    bool Step() override { return FStatement.Step(); }
    int ColumnCount() const override { return FStatement.ColumnCount(); }
    QString ColumnName(int AIndex) const override { return FStatement.ColumnName(AIndex); }
    TSqlField Field(int AIndex) const override { return FStatement.Field(AIndex); }

private:
    TSqliteStatement FStatement;
};

QString NoFolderText()
{
    return LangText(QStringLiteral("Er is nog geen databankmap ingesteld."),
                    QStringLiteral("Aucun dossier de base de données n'est encore défini."),
                    QStringLiteral("No database folder has been configured yet."),
                    QStringLiteral("Es wurde noch kein Datenbankordner festgelegt."));
}

// The spaces at both ends matter: Open puts the file name before this text and the folder after
// it, as in "Vopa-Audio.db not found in D:/radio".
QString NotFoundInText()
{
    return LangText(QStringLiteral(" niet gevonden in "), QStringLiteral(" introuvable dans "),
                    QStringLiteral(" not found in "), QStringLiteral(" nicht gefunden in "));
}

} // namespace

bool ServerAddressOf(const TDatabaseSettings& ASettings, TServerAddress& AAddress)
{
    // On false the other fields of AAddress keep whatever the caller had in them, so the address
    // may be used only after a true result.
    if (!ServerKindOf(ASettings.Type, AAddress.Kind))
        return false;
    AAddress.Host = ASettings.Host.trimmed();
    // A port outside 1 to 65535 counts as not set: both 0 and 70000 give the default port of the
    // server kind.
    AAddress.Port = ASettings.Port > 0 && ASettings.Port <= 65535 ? ASettings.Port : DefaultServerPort(AAddress.Kind);
    AAddress.Name = ASettings.Name.trimmed();
    AAddress.User = ASettings.User.trimmed();
    // Not trimmed, unlike the other texts, because a space at either end can be part of a
    // password.
    AAddress.Password = ASettings.Password;
    AAddress.RequireTls = ASettings.RequireTls;
    AAddress.AllowPlain = ASettings.AllowPlain;
    AAddress.CaFile = ASettings.CaFile.trimmed();
    return true;
}

TVopaDatabase::~TVopaDatabase()
{
    Close();
}

// Closes and clears first, so no parameter of an earlier configuration survives in the new one.
// Open comes here for SQLite alone; its server route goes through OpenServer and does not use this
// connection.
void TVopaDatabase::ConfigureConnection(TSqliteConnection& AConnection, const TDatabaseSettings& ASettings)
{
    AConnection.Close();
    AConnection.LoginPrompt = false;
    AConnection.Params().Clear();
    if (ASettings.IsSQLite()) {
        ConfigureSqliteConnection(AConnection, DatabaseFile(ASettings), QStringLiteral("ReadOnly"), false);
        return;
    }
    ConfigureServerConnection(AConnection, ASettings.Type, ASettings.Host, ASettings.Port,
                              ASettings.Name, ASettings.User, ASettings.Password);
}

QString TVopaDatabase::DatabaseFile(const TDatabaseSettings& ASettings)
{
    // Trimming serves the emptiness test only; the path below is built from the folder as it was
    // entered.
    if (ASettings.Folder.trimmed().isEmpty())
        return {};
    QString path = ASettings.Folder;
    // Either slash counts as a separator, so "D:\radio\" gets no second one, while "D:/radio"
    // becomes "D:/radio/Vopa-Audio.db".
    if (!path.endsWith(u'/') && !path.endsWith(u'\\'))
        path += u'/';
    return path + QLatin1String(kStationDatabaseName);
}

bool TVopaDatabase::TestConnection(const TDatabaseSettings& ASettings, QString& AError)
{
    // A local instance runs the same checks as a real opening, and its destructor closes the
    // connection on return, whatever the outcome.
    TVopaDatabase db;
    return db.Open(ASettings, AError);
}

// Drops the database that was open before looking at the new settings, so a failed call leaves the
// instance closed and not on the old database. Failures handled here come back as false with
// AError filled, not as exceptions.
bool TVopaDatabase::Open(const TDatabaseSettings& ASettings, QString& AError)
{
    AError.clear();
    Close();
    if (!ASettings.IsSQLite())
        return OpenServer(ASettings, AError);
    const QString file = DatabaseFile(ASettings);
    if (file.isEmpty()) {
        AError = NoFolderText();
        return false;
    }
    // Checked before connecting, so that a missing file gives a message naming the folder instead
    // of the engine's own error.
    if (!QFileInfo::exists(file)) {
        AError = QLatin1String(kStationDatabaseName) + NotFoundInText() + ASettings.Folder;
        return false;
    }
    try {
        ConfigureConnection(FConnection, ASettings);
        FConnection.Open();
        // Connecting is not enough: both main tables must be there, since the music and jingle
        // statements select from them without a probe. The probes can throw too, hence their place
        // inside the try block.
        if (TableExists(kMusic) && TableExists(kJingles)) {
            FDescription = QStringLiteral("SQLite - ") + file;
            return true;
        }
        AError = file + QStringLiteral(": tabellen music_tracks / jingles ontbreken.");
    } catch (const ESqliteError& e) {
        AError = e.Message();
    } catch (const std::exception& e) {
        AError = QString::fromUtf8(e.what());
    }
    // Reached after an exception and also when the file opened but lacks a table. Without it
    // Active() could stay true for a database that Open has just refused.
    Close();
    return false;
}

// Server half of Open, which has already cleared AError and closed the earlier connection. The
// address is checked before any network access, so incomplete settings fail at once with their own
// message.
bool TVopaDatabase::OpenServer(const TDatabaseSettings& ASettings, QString& AError)
{
    TServerAddress address;
    if (!ServerAddressOf(ASettings, address)) {
        AError = UnknownTypeText(ASettings.Type);
        return false;
    }
    if (address.Host.isEmpty() || address.Name.isEmpty()) {
        AError = NoServerText();
        return false;
    }
    try {
        // When this throws, FServer stays null and the instance remains closed. FWatch is the copy
        // kept by SetWatch, which is why the watch has to be set before Open.
        FServer = OpenServerSession(address, FWatch, true);
        // Must be set before the first statement that uses FlagTest or OrderKey. Every server kind
        // other than PostgreSQL is read with the MariaDB forms.
        FDialect = address.Kind == TServerKind::PostgreSQL ? TDialect::PostgreSQL : TDialect::MariaDB;
        if (TableExists(kMusic) && TableExists(kJingles)) {
            // The five values go into one arg call, which replaces the places in a single pass.
            // With chained calls, a database name containing "%4" would itself be filled in.
            FDescription = QStringLiteral("%1 %2 - %3 @ %4:%5")
                               .arg(ServerKindName(address.Kind), FServer->ServerVersion(), address.Name,
                                    address.Host, QString::number(address.Port));
            return true;
        }
        AError = ServerAddressText(address) + QStringLiteral(": tabellen music_tracks / jingles ontbreken.");
    } catch (const ESqliteError& e) {
        AError = e.Message();
    } catch (const std::exception& e) {
        AError = QString::fromUtf8(e.what());
    }
    Close();
    return false;
}

// Puts the members back to the SQLite defaults, so that after a server session the next SQLite
// file is not queried in a server's dialect. FWatch is kept and applies to the next opening as
// well. Cursors must be finished with before this runs.
void TVopaDatabase::Close()
{
    FServer.reset();
    FDialect = TDialect::Sqlite;
    FConnection.Close();
    FDescription.clear();
}

// FServer decides the route: a server session gets the SQL and parameters as they are, otherwise
// the statement is prepared on the SQLite connection. The cursor reads from the open connection,
// so it has to go before Close.
std::unique_ptr<IDbCursor> TVopaDatabase::Query(const QString& ASql, const QList<TDbParam>& AParams)
{
    if (FServer)
        return FServer->Query(ASql, AParams);
    auto q = FConnection.Prepare(ASql);
    // Parameter names are given without the colon: "grp" binds to ":grp" in the statement. Values
    // are bound as text, which keeps them out of the SQL itself.
    for (const TDbParam& p : AParams)
        q.BindText((QByteArray(":") + p.Name.toLatin1()).constData(), p.Value);
    return std::make_unique<TSqliteCursor>(std::move(q));
}

// For m.active and "= 1" this gives "CAST(m.active AS INTEGER) = 1" on PostgreSQL and "m.active =
// 1" elsewhere. A NULL flag satisfies neither "= 1" nor "<> 0", so such rows drop out in both
// uses. The column goes in as given and may carry an alias, so pass fixed names only.
QString TVopaDatabase::FlagTest(const QString& AColumn, const char* AComparison) const
{
    // PostgreSQL compares a boolean column with no integer; as integer both forms read alike.
    if (FDialect == TDialect::PostgreSQL)
        return QStringLiteral("CAST(%1 AS INTEGER) %2").arg(AColumn, QLatin1String(AComparison));
    return AColumn + u' ' + QLatin1String(AComparison);
}

// Gives the same list order on each engine. By bytes "Zulu" comes before "alpha", because capitals
// have lower codes; a server's own collation could turn that round.
QString TVopaDatabase::OrderKey(const QString& AColumn, bool AText) const
{
    switch (FDialect) {
    case TDialect::PostgreSQL:
        // PostgreSQL puts NULL last in an ascending sort unless told otherwise, so the numeric key
        // needs NULLS FIRST as well.
        return AText ? AColumn + QStringLiteral(" COLLATE \"C\" NULLS FIRST")
                     : AColumn + QStringLiteral(" NULLS FIRST");
    case TDialect::MariaDB:
        // The cast makes the comparison bytewise instead of following the column's collation. NULL
        // already sorts first here, so a numeric key needs no addition.
        return AText ? QStringLiteral("CAST(%1 AS BINARY)").arg(AColumn) : AColumn;
    case TDialect::Sqlite:
        break;
    }
    return AColumn;
}

// Compares the names in code, so a table matches whatever its ASCII case. The answer is not kept
// here: each call asks again, so probe before a row loop and not inside it.
bool TVopaDatabase::TableExists(const QString& AName)
{
    if (FServer) {
        const QStringList names = FServer->TableNames();
        for (const QString& name : names) {
            if (SameTextAscii(name, AName))
                return true;
        }
        return false;
    }
    auto q = FConnection.Prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
    while (q.Step()) {
        const QString name = q.Field(0).AsText();
        if (name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
            continue; // the engine's own tables
        if (SameTextAscii(name, AName))
            return true;
    }
    return false;
}

bool TVopaDatabase::ColumnExists(const QString& ATable, const QString& AColumn)
{
    if (FServer) {
        const QStringList names = FServer->ColumnNames(ATable);
        for (const QString& name : names) {
            if (SameTextAscii(name, AColumn))
                return true;
        }
        return false;
    }
    auto q = FConnection.Prepare(QStringLiteral("SELECT name FROM pragma_table_info(?1)"));
    q.BindText(1, ATable);
    while (q.Step()) {
        if (SameTextAscii(q.Field(0).AsText(), AColumn))
            return true;
    }
    return false;
}

// Keeps the number and order of result columns the same whether or not the column exists, which is
// what lets the loaders read by position. For "m", "intro1_ms" and "intro_ms" it gives
// "m.intro1_ms AS intro_ms" or "NULL AS intro_ms". The table name serves the probe and does not
// enter the returned text.
QString TVopaDatabase::ColumnOrNull(const QString& ATable, const QString& AAlias, const QString& AColumn,
                                    const QString& AResultName)
{
    RequireIdentifier(AAlias);
    RequireIdentifier(AColumn);
    RequireIdentifier(AResultName);
    if (ColumnExists(ATable, AColumn))
        return QStringLiteral("%1.%2 AS %3").arg(AAlias, AColumn, AResultName);
    return QStringLiteral("NULL AS ") + AResultName;
}

QStringList TVopaDatabase::LoadNames(const QString& ATable)
{
    QStringList names;
    // The table name goes into the SQL as text and cannot be bound, so it is checked before
    // anything is sent.
    RequireIdentifier(ATable);
    if (!TableExists(ATable))
        return names;
    auto q = Query(QStringLiteral("SELECT name FROM ") + ATable + QStringLiteral(" ORDER BY ") +
                   OrderKey(QStringLiteral("name"), true));
    while (q->Step()) {
        QString name = q->Field(0).AsText();
        // Trimming is only the test for blank: " Pop " is kept with its spaces, while a name of
        // spaces or control characters is skipped.
        if (!TrimSpaceControl(name).isEmpty())
            names.append(std::move(name));
    }
    return names;
}

// Builds the SELECT from what the catalogue offers. Five fixed columns come first, then thirteen
// optional ones, then five lookup names, so the genre name is at position 18, as in LoadMusic's
// enum. Nothing sorts the rows.
QString TVopaDatabase::MusicQuery()
{
    // A lookup is joined only when both its table and the linking column in music_tracks exist;
    // with either one absent the join would make the whole statement fail. The name is then
    // selected as NULL.
    auto joined = [this](const char* ATable, const char* AColumn) {
        return TableExists(QLatin1String(ATable)) && ColumnExists(kMusic, QLatin1String(AColumn));
    };
    const bool genre = joined("genres", "genre_uid");
    const bool language = joined("languages", "language_uid");
    const bool nationality = joined("nationalities", "nationality_uid");
    const bool tempo = joined("tempos", "tempo_uid");
    const bool voice = joined("music_voices", "music_voice_uid");

    static const char* const optional[] = {
        "version",   "album",      "notes",     "year_released", "score",          "bpm", "duration_ms",
        "cue_in_ms", "cue_out_ms", "intro1_ms", "outro_ms",      "last_played_at", "live"};
    QStringList expressions;
    for (const char* column : optional) {
        const QString c = QLatin1String(column);
        // The music table calls this column intro1_ms, the jingle table intro_ms; the alias gives
        // both statements the same result name.
        const QString as = c == QLatin1String("intro1_ms") ? QStringLiteral("intro_ms") : c;
        expressions << ColumnOrNull(kMusic, QStringLiteral("m"), c, as);
    }
    QString sql = QStringLiteral("SELECT m.uid, m.artist, m.title, m.file_path, m.file_name, ") +
                  expressions.join(QStringLiteral(", "));
    sql += genre ? QStringLiteral(", g.name AS genre_name") : QStringLiteral(", NULL AS genre_name");
    sql += language ? QStringLiteral(", l.name AS language_name") : QStringLiteral(", NULL AS language_name");
    sql += nationality ? QStringLiteral(", n.name AS nationality_name")
                       : QStringLiteral(", NULL AS nationality_name");
    sql += tempo ? QStringLiteral(", t.name AS tempo_name") : QStringLiteral(", NULL AS tempo_name");
    sql += voice ? QStringLiteral(", v.name AS voice_name") : QStringLiteral(", NULL AS voice_name");
    sql += QStringLiteral(" FROM music_tracks m");
    // LEFT JOIN keeps tracks that have no genre or point to one that no longer exists; an inner
    // join would drop them from the library.
    if (genre)
        sql += QStringLiteral(" LEFT JOIN genres g ON g.uid = m.genre_uid");
    if (language)
        sql += QStringLiteral(" LEFT JOIN languages l ON l.uid = m.language_uid");
    if (nationality)
        sql += QStringLiteral(" LEFT JOIN nationalities n ON n.uid = m.nationality_uid");
    if (tempo)
        sql += QStringLiteral(" LEFT JOIN tempos t ON t.uid = m.tempo_uid");
    if (voice)
        sql += QStringLiteral(" LEFT JOIN music_voices v ON v.uid = m.music_voice_uid");
    // Without an active column there is nothing to filter on, so all tracks are returned.
    if (ColumnExists(kMusic, QStringLiteral("active")))
        sql += QStringLiteral(" WHERE ") + FlagTest(QStringLiteral("m.active"), "= 1");
    return sql;
}

// A closed database gives an empty list, whereas a failing statement throws and the tracks read so
// far are lost with the local list.
QList<TMusicTrack> TVopaDatabase::LoadMusic()
{
    QList<TMusicTrack> result;
    if (!Active())
        return result;
    auto q = Query(MusicQuery());
    // Lives for one load. The strings handed out stay valid afterwards, because each record holds
    // its own reference to the shared data.
    TTextInterner shared;
    // Columns by position, in the order the statement names them.
    enum
    {
        cUid,
        cArtist,
        cTitle,
        cPath,
        cName,
        cVersion,
        cAlbum,
        cNotes,
        cYear,
        cScore,
        cBpm,
        cDuration,
        cCueIn,
        cCueOut,
        cIntro,
        cOutro,
        cLastPlayed,
        cLive,
        cGenre,
        cLanguage,
        cNationality,
        cTempo,
        cVoice
    };
    while (q->Step()) {
        // The record is filled in place. The reference holds for this round only, since the next
        // emplace_back may move the list's storage.
        TMusicTrack& t = result.emplace_back();
        t.Item.Kind = mkMusic;
        t.Item.UID = q->Field(cUid).AsText();
        t.Item.Artist = q->Field(cArtist).AsText();
        t.Item.Title = q->Field(cTitle).AsText();
        t.Item.FileName = JoinMediaPathUtf8(q->Field(cPath).AsUtf8(), q->Field(cName).AsUtf8());
        t.Item.DurationMs = FieldMilliseconds(q->Field(cDuration));
        t.Item.CueInMs = FieldMilliseconds(q->Field(cCueIn));
        t.Item.CueOutMs = FieldMilliseconds(q->Field(cCueOut));
        t.Item.IntroMs = FieldMilliseconds(q->Field(cIntro));
        t.Item.OutroMs = FieldMilliseconds(q->Field(cOutro));
        t.Version = shared.Get(q->Field(cVersion));
        t.Album = q->Field(cAlbum).AsText();
        t.Notes = q->Field(cNotes).AsText();
        t.Genre = shared.Get(q->Field(cGenre));
        t.Language = shared.Get(q->Field(cLanguage));
        t.Nationality = shared.Get(q->Field(cNationality));
        t.Tempo = shared.Get(q->Field(cTempo));
        t.Voice = shared.Get(q->Field(cVoice));
        // Zero or a negative year counts as unknown, as does a BPM of zero or less further down. A
        // score of 0 is a real score, so there only NULL means absent.
        if (const auto year = q->Field(cYear); !year.IsNull() && year.AsInt64() > 0) {
            t.HasYear = true;
            t.Year = ClampInt32(year.AsInt64());
        }
        if (const auto score = q->Field(cScore); !score.IsNull()) {
            t.HasScore = true;
            t.Score = ClampInt32(score.AsInt64());
        }
        if (const auto bpm = q->Field(cBpm); !bpm.IsNull() && bpm.AsDouble() > 0) {
            t.HasBpm = true;
            t.Bpm = bpm.AsDouble();
            t.Item.Bpm = t.Bpm;
        }
        // Fills t.LastPlayed through the reference and returns whether it did, so flag and value
        // are set together.
        t.HasLastPlayed = FieldDateTime(q->Field(cLastPlayed), t.LastPlayed);
        t.Live = FieldFlag(q->Field(cLive), true);
        // Comes after all fields are filled, because the keys are built from the record as it
        // stands at this call.
        BuildSearchKeys(t);
    }
    return result;
}

// Same scheme as MusicQuery: four fixed columns, nine optional ones, then category name, category
// colour and voice name. The category name is therefore at position 13, as in LoadJingles' enum.
QString TVopaDatabase::JingleQuery()
{
    const bool category = TableExists(QStringLiteral("jingle_categories")) &&
                          ColumnExists(kJingles, QStringLiteral("jingle_category_uid"));
    // Depends on category because the colour is read through the alias c, which exists only when
    // that join is made.
    const bool categoryColor =
        category && ColumnExists(QStringLiteral("jingle_categories"), QStringLiteral("color_hex"));
    // Stays empty when the voices table or both linking columns are absent, and the voice name is
    // then selected as NULL. If both columns exist, jingle_voice_uid wins.
    QString voiceColumn;
    if (TableExists(QStringLiteral("jingles_voices"))) {
        if (ColumnExists(kJingles, QStringLiteral("jingle_voice_uid")))
            voiceColumn = QStringLiteral("jingle_voice_uid");
        else if (ColumnExists(kJingles, QStringLiteral("voice_type_uid")))
            voiceColumn = QStringLiteral("voice_type_uid");
    }
    static const char* const optional[] = {"description", "notes",    "energy",   "duration_ms", "cue_in_ms",
                                           "cue_out_ms",  "intro_ms", "outro_ms", "live"};
    QStringList expressions;
    for (const char* column : optional)
        expressions << ColumnOrNull(kJingles, QStringLiteral("j"), QLatin1String(column),
                                    QLatin1String(column));
    QString sql = QStringLiteral("SELECT j.uid, j.name, j.file_path, j.file_name, ") +
                  expressions.join(QStringLiteral(", "));
    sql += category ? QStringLiteral(", c.name AS category_name") : QStringLiteral(", NULL AS category_name");
    sql += categoryColor ? QStringLiteral(", c.color_hex AS category_color")
                         : QStringLiteral(", NULL AS category_color");
    sql += voiceColumn.isEmpty() ? QStringLiteral(", NULL AS voice_name")
                                 : QStringLiteral(", v.name AS voice_name");
    sql += QStringLiteral(" FROM jingles j");
    if (category)
        sql += QStringLiteral(" LEFT JOIN jingle_categories c ON c.uid = j.jingle_category_uid");
    if (!voiceColumn.isEmpty())
        sql += QStringLiteral(" LEFT JOIN jingles_voices v ON v.uid = j.") + voiceColumn;
    if (ColumnExists(kJingles, QStringLiteral("active")))
        sql += QStringLiteral(" WHERE ") + FlagTest(QStringLiteral("j.active"), "= 1");
    return sql;
}

// Follows LoadMusic, with the jingle's name stored as the item's title. An energy of 0 is kept as
// a value; only NULL leaves HasEnergy unset.
QList<TJingleRec> TVopaDatabase::LoadJingles()
{
    QList<TJingleRec> result;
    if (!Active())
        return result;
    auto q = Query(JingleQuery());
    TTextInterner shared;
    enum
    {
        cUid,
        cName,
        cPath,
        cFile,
        cDescription,
        cNotes,
        cEnergy,
        cDuration,
        cCueIn,
        cCueOut,
        cIntro,
        cOutro,
        cLive,
        cCategory,
        cColor,
        cVoice
    };
    while (q->Step()) {
        TJingleRec& j = result.emplace_back();
        j.Item.Kind = mkJingle;
        j.Item.UID = q->Field(cUid).AsText();
        j.Item.Title = q->Field(cName).AsText();
        j.Item.FileName = JoinMediaPathUtf8(q->Field(cPath).AsUtf8(), q->Field(cFile).AsUtf8());
        j.Item.DurationMs = FieldMilliseconds(q->Field(cDuration));
        j.Item.CueInMs = FieldMilliseconds(q->Field(cCueIn));
        j.Item.CueOutMs = FieldMilliseconds(q->Field(cCueOut));
        j.Item.IntroMs = FieldMilliseconds(q->Field(cIntro));
        j.Item.OutroMs = FieldMilliseconds(q->Field(cOutro));
        j.Description = q->Field(cDescription).AsText();
        j.Notes = q->Field(cNotes).AsText();
        if (const auto energy = q->Field(cEnergy); !energy.IsNull()) {
            j.HasEnergy = true;
            j.Energy = ClampInt32(energy.AsInt64());
        }
        j.Category = shared.Get(q->Field(cCategory));
        j.ColorHex = shared.Get(q->Field(cColor));
        j.Voice = shared.Get(q->Field(cVoice));
        j.Live = FieldFlag(q->Field(cLive), true);
        BuildSearchKeys(j);
    }
    return result;
}

// Runs one query per lookup table. A table that does not exist leaves its list empty and does not
// stop the others.
TLookupLists TVopaDatabase::LoadLookups()
{
    TLookupLists lists;
    if (!Active())
        return lists;
    lists.Genres = LoadNames(QStringLiteral("genres"));
    lists.Languages = LoadNames(QStringLiteral("languages"));
    lists.Nationalities = LoadNames(QStringLiteral("nationalities"));
    lists.Tempos = LoadNames(QStringLiteral("tempos"));
    lists.MusicVoices = LoadNames(QStringLiteral("music_voices"));
    lists.JingleCategories = LoadNames(QStringLiteral("jingle_categories"));
    lists.JingleVoices = LoadNames(QStringLiteral("jingles_voices"));
    return lists;
}

QList<TGroupInfo> TVopaDatabase::LoadGroups()
{
    QList<TGroupInfo> groups;
    // Groups are of use only when palettes can refer to them, so without the group_uid column in
    // jingle_palettes the list stays empty even if the group table has rows.
    if (!Active() || !TableExists(QStringLiteral("jinglepalette_groups")) ||
        !ColumnExists(QStringLiteral("jingle_palettes"), QStringLiteral("group_uid")))
        return groups;
    auto q = Query(QStringLiteral("SELECT uid, name FROM jinglepalette_groups WHERE ") +
                   FlagTest(QStringLiteral("enabled"), "<> 0") + QStringLiteral(" ORDER BY ") +
                   OrderKey(QStringLiteral("sort_order"), false) + QStringLiteral(", ") +
                   OrderKey(QStringLiteral("name"), true));
    while (q->Step())
        groups.append(TGroupInfo{q->Field(0).AsText(), q->Field(1).AsText()});
    return groups;
}

QList<TPaletteInfo> TVopaDatabase::LoadPalettes(const QString& AGroupUID)
{
    QList<TPaletteInfo> palettes;
    const QString table = QStringLiteral("jingle_palettes");
    if (!Active() || !TableExists(table))
        return palettes;
    const bool hasGroup = ColumnExists(table, QStringLiteral("group_uid"));
    const bool hasType = ColumnExists(table, QStringLiteral("pallettype"));
    // An empty AGroupUID, or a table without group_uid, means no group filter: the palettes of all
    // groups are returned.
    const bool byGroup = hasGroup && !AGroupUID.isEmpty();
    QString sql = QStringLiteral("SELECT uid, name, rows_count, columns_count");
    // Added after the four fixed columns so that their positions do not shift; field 4 exists only
    // when hasGroup is true and is read under the same condition.
    if (hasGroup)
        sql += QStringLiteral(", group_uid");
    sql += QStringLiteral(" FROM jingle_palettes WHERE ") + FlagTest(QStringLiteral("enabled"), "<> 0");
    // UPPER makes the comparison ignore case, so the bound value must itself be in capitals.
    // Without the column, palettes of any type are returned.
    if (hasType)
        sql += QStringLiteral(" AND UPPER(pallettype) = :ptype");
    if (byGroup)
        sql += QStringLiteral(" AND group_uid = :grp");
    sql += QStringLiteral(" ORDER BY ") + OrderKey(QStringLiteral("sort_order"), false) +
           QStringLiteral(", ") + OrderKey(QStringLiteral("name"), true);
    // Filled under the same conditions that put :ptype and :grp into the SQL; a parameter and its
    // placeholder must be added or removed together.
    QList<TDbParam> params;
    if (hasType)
        params.append({QStringLiteral("ptype"), QStringLiteral("VOPA-15")});
    if (byGroup)
        params.append({QStringLiteral("grp"), AGroupUID});
    auto q = Query(sql, params);
    while (q->Step()) {
        TPaletteInfo p;
        p.UID = q->Field(0).AsText();
        p.Name = q->Field(1).AsText();
        const std::int64_t rows = q->Field(2).AsInt64();
        const std::int64_t columns = q->Field(3).AsInt64();
        // Zero or a negative size becomes 1, so a palette has at least one row and one column, and
        // LoadPads can divide by the column count.
        p.Rows = rows > 0 ? ClampInt32(rows) : 1;
        p.Columns = columns > 0 ? ClampInt32(columns) : 1;
        if (hasGroup)
            p.GroupUID = q->Field(4).AsText();
        palettes.append(std::move(p));
    }
    return palettes;
}

// If reading throws, the caller gets no array at all; the overload below is the one to use when
// the pads read so far should be kept.
TPadArray TVopaDatabase::LoadPads(const TPaletteInfo& APalette)
{
    TPadArray pads{};
    LoadPads(APalette, pads);
    return pads;
}

// Writes only the pads it finds and does not clear the array first, so slots without an item keep
// what the caller had there. Pass a fresh array when switching to another palette.
void TVopaDatabase::LoadPads(const TPaletteInfo& APalette, TPadArray& pads)
{
    const QString items = QStringLiteral("jingle_palette_items");
    if (!Active() || APalette.UID.isEmpty() || !TableExists(items))
        return;
    const bool colorJoin = TableExists(QStringLiteral("jingle_categories")) &&
                           ColumnExists(QStringLiteral("jingle_categories"), QStringLiteral("color_hex"));
    const QString i = QStringLiteral("i");
    QString sql = QStringLiteral("SELECT i.pad_position, i.jingle_uid, j.name, j.file_path, j.file_name, "
                                 "j.duration_ms, j.cue_in_ms, j.cue_out_ms, ") +
                  ColumnOrNull(items, i, QStringLiteral("pad_label"), QStringLiteral("pad_label")) +
                  QStringLiteral(", ") +
                  ColumnOrNull(items, i, QStringLiteral("color_hex"), QStringLiteral("color_hex")) +
                  QStringLiteral(", ") +
                  ColumnOrNull(items, i, QStringLiteral("icon_symbol"), QStringLiteral("icon_symbol"));
    sql += colorJoin ? QStringLiteral(", c.color_hex AS category_color")
                     : QStringLiteral(", NULL AS category_color");
    // The LEFT JOIN keeps items whose jingle row is gone; the jingle's own columns are then NULL.
    sql += QStringLiteral(" FROM jingle_palette_items i LEFT JOIN jingles j ON j.uid = i.jingle_uid");
    if (colorJoin)
        sql += QStringLiteral(" LEFT JOIN jingle_categories c ON c.uid = j.jingle_category_uid");
    // The order matters below: the lowest position decides whether counting starts at 0 or 1, and
    // a palette that does not fit the grid is filled in this order.
    sql += QStringLiteral(" WHERE i.palette_uid = :pal ORDER BY ") +
           OrderKey(QStringLiteral("i.pad_position"), false);
    auto q = Query(sql, {{QStringLiteral("pal"), APalette.UID}});

    enum
    {
        cPos,
        cJingle,
        cName,
        cPath,
        cFile,
        cDuration,
        cCueIn,
        cCueOut,
        cLabel,
        cColor,
        cIcon,
        cCategoryColor
    };
    // A palette that fits within the pad grid keeps its rows and columns; a larger one gives up
    // its layout and fills the pads one after another.
    const bool grid = APalette.Columns <= kPadColumns && APalette.Rows <= kPadRows;
    // Guards the division and remainder below against a record whose column count is zero or
    // negative.
    const std::int64_t columns = APalette.Columns > 0 ? APalette.Columns : 1;
    std::int64_t base = -1; // decided by the first placed row: stations number pads from 0 or from 1
    int packed = 0;
    while (q->Step()) {
        const auto pos = q->Field(cPos);
        if (pos.IsNull())
            continue; // an item without a position has no place on the palette
        // Decided once, before the jingle is looked at, so an item without one counts too. A first
        // position of 0 gives base 0; a first position of 1 or 3 gives base 1, so position 3 still
        // lands on the third place.
        if (base < 0)
            base = pos.AsInt64() == 0 ? 0 : 1;
        const std::int64_t rel = pos.AsInt64() - base;
        const QString jingleUid = q->Field(cJingle).AsText();
        std::int64_t index = -1;
        // An item without a jingle leaves its place empty in the grid, and in a packed palette it
        // uses up no slot.
        if (rel >= 0 && !jingleUid.isEmpty()) {
            if (grid)
                index = (rel / columns) * kPadColumns + (rel % columns);
            else
                index = packed++;
        }
        // Drops items before the first pad or beyond the last, which also protects the array
        // access below.
        if (index < 0 || index >= kPadCount)
            continue;
        TPadInfo pad;
        pad.HasJingle = true;
        pad.Item.Kind = mkJingle;
        pad.Item.UID = jingleUid;
        pad.Item.Title = q->Field(cName).AsText();
        pad.Item.FileName = JoinMediaPathUtf8(q->Field(cPath).AsUtf8(), q->Field(cFile).AsUtf8());
        pad.Item.DurationMs = FieldMilliseconds(q->Field(cDuration));
        pad.Item.CueInMs = FieldMilliseconds(q->Field(cCueIn));
        pad.Item.CueOutMs = FieldMilliseconds(q->Field(cCueOut));
        pad.Caption = TrimSpaceControl(q->Field(cLabel).AsText());
        // A blank label falls back to the jingle's title. The colour works likewise: the item's
        // own first, then that of the jingle's category.
        if (pad.Caption.isEmpty())
            pad.Caption = pad.Item.Title;
        pad.ColorHex = TrimSpaceControl(q->Field(cColor).AsText());
        if (pad.ColorHex.isEmpty())
            pad.ColorHex = TrimSpaceControl(q->Field(cCategoryColor).AsText());
        pad.IconSymbol = DecodeIconSymbol(q->Field(cIcon).AsText());
        // Stored only once the pad is complete, so an error while reading a row leaves its slot
        // untouched. When two items share a grid position, the later row replaces the earlier one.
        pads[std::size_t(index)] = std::move(pad);
    }
}

} // namespace vopa
