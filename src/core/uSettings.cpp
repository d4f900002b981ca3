/*
 * Holds the program's settings in memory and carries them to and from an INI file. Constructing a
 * TSettings fixes its file name, copies an earlier file there when none exists and fills in
 * defaults; the values on disk arrive only with Load. ReadFrom lays the file's values over the
 * fields, and Save loads the file again, lets WriteTo overwrite the known keys and writes the
 * result. Passwords and tokens go through UnprotectForUser and ProtectForUser on the way. Settings
 * and InstallSettings share one process-wide instance, without a lock.
 */
#include "uSettings.h"

#include "uError.h"
#include "uIniFile.h"
#include "uLanguage.h"
#include "uPaths.h"
#include "uProtect.h"
#include "uUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <map>

namespace vopa {

namespace {

// These names are the sections as they stand on disk, not display text: changing or translating
// one would cut existing files off from their values.
const QString kDatabase = QStringLiteral("Database");
const QString kAudio = QStringLiteral("Audio");
const QString kLayout = QStringLiteral("Layout");
const QString kGeneral = QStringLiteral("Algemeen");
const QString kAsRun = QStringLiteral("Uitzendlog");
const QString kNowPlaying = QStringLiteral("NuSpeelt");
const QString kLink = QStringLiteral("VOPA-IO");
const QString kStreamDeck = QStringLiteral("StreamDeck");
const QString kDataSource = QStringLiteral("Databron");
const QString kRecent = QStringLiteral("RecenteMappen");
const QString kPathMap = QStringLiteral("Padvertaling");
const QString kControl = QStringLiteral("Bediening");

// The static sits inside a function so that it is constructed at first use, whatever the order in
// which other statics start up.
std::unique_ptr<TSettings>& ProcessSettings()
{
    static std::unique_ptr<TSettings> instance;
    return instance;
}

// A level in dB as the file keeps it: a decimal point whatever the locale, one decimal. A value
// that does not read as a number keeps the default; one out of range is brought within it.
double ReadDecibels(const TIniFile& AIni, const QString& AKey, double ADefault, double AMin, double AMax)
{
    bool ok = false;
    const double value = AIni.ReadString(kAudio, AKey, QString()).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return ADefault;
    // With a range of -40 to -5, "-60" becomes -40 and "3" becomes -5.
    return std::clamp(value, AMin, AMax);
}

QString DecibelText(double AValue)
{
    // QString::number ignores the locale, so ReadDecibels can read the text back. Finer steps are
    // lost on the way: -15.96 is stored as "-16.0".
    return QString::number(AValue, 'f', 1);
}

// A secret as the file keeps it: a value that cannot be unprotected is a clear value typed into
// the file by hand, taken as it stands; the next Save protects it.
QString ReadSecret(const TIniFile& AIni, const QString& ASection, const QString& AKey,
                   const QString& ADefault)
{
    // A missing key and an empty value differ: the first keeps the default, the second gives an
    // empty secret, so a secret that was cleared stays cleared after loading.
    if (!AIni.ValueExists(ASection, AKey))
        return ADefault;
    const QString stored = AIni.ReadString(ASection, AKey, QString());
    return UnprotectForUser(stored).value_or(stored);
}

// Writes a secret protected; the stored text stays while it still holds the value (no churn).
void WriteSecret(TIniFile& AIni, const QString& ASection, const QString& AKey, const QString& AClear)
{
    // `AIni` must already hold the file's present content, as it does in Save; otherwise there is
    // no stored text to compare with and the secret is encrypted anew.
    const QString stored = AIni.ReadString(ASection, AKey, QString());
    const auto storedClear = UnprotectForUser(stored);
    // ProtectForUser gives another text on each call, so the comparison has to be made on the
    // clear values. A clear value typed by hand does not unprotect and is therefore replaced by
    // its protected form. An empty secret goes to ProtectForUser, which returns an empty text.
    AIni.WriteString(ASection, AKey,
                     (storedClear && *storedClear == AClear && !AClear.isEmpty()) ? stored
                                                                                  : ProtectForUser(AClear));
}

// "127.0.0.1, 10.0.0.5": the addresses of a list value, empty entries dropped.
QStringList ReadList(const TIniFile& AIni, const QString& ASection, const QString& AKey,
                     const QStringList& ADefault)
{
    // A key that is present but empty gives an empty list, not the default, so the user can clear
    // the list for good.
    if (!AIni.ValueExists(ASection, AKey))
        return ADefault;
    QStringList list;
    // Blanks around an entry go as well: "a, ,b" gives "a" and "b".
    for (const QString& part : AIni.ReadString(ASection, AKey, QString()).split(u','))
        if (!part.trimmed().isEmpty())
            list << part.trimmed();
    return list;
}

} // namespace

// Key of an output for indexes 0 to 3: 0 gives "Uitgang1", 2 gives "Uitgang3", and 3 is the jingle
// output with a name of its own. ReadFrom and WriteTo both build their keys here, adding "Id" for
// the device id, so the two cannot drift apart.
QString OutputKey(int index)
{
    if (index == 3)
        return QStringLiteral("UitgangJingles");
    return QStringLiteral("Uitgang%1").arg(index + 1);
}

// Display text for the same indexes as OutputKey. It follows the language and must not serve as a
// key in the file.
QString OutputCaption(int index)
{
    if (index == 3)
        return LangText(QStringLiteral("Jinglepalet"), QStringLiteral("palette de jingles"),
                        QStringLiteral("jingle palette"), QStringLiteral("Jingle-Palette"));
    return LangText(QStringLiteral("speler %1"), QStringLiteral("lecteur %1"), QStringLiteral("player %1"),
                    QStringLiteral("Player %1"))
        .arg(index + 1);
}

QString DefaultSettingsFileName()
{
    return SettingsFileNameFor(ExecutableFolder());
}

QString SettingsFileNameFor(const QString& exeFolder)
{
    // An installed copy never writes beside itself, also when it could (run as root, or a
    // prefix owned by the user): its folder is shared by every user and every update.
    if (!IsInstalledProgramFolder(exeFolder) && FolderIsWritable(exeFolder))
        return exeFolder + QStringLiteral("/settings.ini");
    // Reached by an installed copy and by a build whose folder cannot be written. The folder need
    // not exist yet; Save creates it.
    return UserProgramFolder() + QStringLiteral("/settings.ini");
}

// Builds the instance at the first call, with defaults only: the caller still has to call Load to
// get the values from the file. The reference holds until InstallSettings puts another instance in
// place.
TSettings& Settings()
{
    auto& instance = ProcessSettings();
    if (!instance)
        instance = std::make_unique<TSettings>();
    return *instance;
}

// Takes ownership and destroys the previous instance, so references obtained from Settings before
// this call may no longer be used. After a null pointer the next call of Settings builds a new
// instance with defaults.
void InstallSettings(std::unique_ptr<TSettings> settings)
{
    ProcessSettings() = std::move(settings);
}

// Returns a reference to one shared empty list that lives as long as the process, so a caller may
// keep the reference.
const QList<TPathMapping>& NoPathMappings()
{
    static const QList<TPathMapping> none;
    return none;
}

// The values come from the declarations in TLoudnessSettings and do not follow what the user has
// set; the current ones are in the Loudness field of a TSettings.
const TLoudnessSettings& DefaultLoudness()
{
    static const TLoudnessSettings defaults;
    return defaults;
}

TSettings::TSettings() : TSettings(DefaultSettingsFileName()) {}

// The migration needs FFileName and has to come before a Load, which would otherwise find no file
// and leave the defaults. Neither step here reads values into the fields.
TSettings::TSettings(const QString& fileName) : FFileName(fileName)
{
    MigrateOldSettings();
    SetDefaults();
}

void TSettings::SetDefaults()
{
    // The other fields carry their defaults from their declarations.
    Database.Folder = QStringLiteral("D:\\VOPA-DATA");
    Database.Host = QStringLiteral("localhost");
    Database.Port = 3306;
    Database.Name = QStringLiteral("vopa");
    Database.User = QStringLiteral("vopa");
    // Both folders are placed beside the settings file, so FFileName must be set before this runs.
    // For /home/me/.config/vopa-live/settings.ini the playlists go to
    // /home/me/.config/vopa-live/playlists.
    General.PlaylistFolder = QFileInfo(FFileName).absolutePath() + QStringLiteral("/playlists");
    AsRun.Folder = QFileInfo(FFileName).absolutePath() + QStringLiteral("/asrun");
}

void TSettings::MigrateOldSettings()
{
    // An existing file ends the migration at once, so the copy is made at most until the program
    // has a settings file and never touches the user's later changes.
    if (QFileInfo::exists(FFileName))
        return;
    QString candidate = UserConfigFolder() + QStringLiteral("/VOPA Live/settings.ini");
    // The APPDATA folder is tried only when the first place has nothing. Without that variable the
    // candidate stays as it was, and the test below ends the search.
    if (!QFileInfo::exists(candidate)) {
        const QString appData = qEnvironmentVariable("APPDATA");
        if (!appData.isEmpty())
            candidate = appData + QStringLiteral("/VOPA Live/settings.ini");
    }
    // isFile also turns down a folder that happens to carry this name.
    if (!QFileInfo(candidate).isFile())
        return;
    // Every failure here is ignored: the program then starts with its defaults.
    QDir().mkpath(QFileInfo(FFileName).absolutePath());
    // QFile::copy does not overwrite: should the file have appeared in the meantime, it stays as
    // it is.
    QFile::copy(candidate, FFileName);
}

bool TDatabaseSettings::IsSQLite() const
{
    // ReadFrom takes the type as it stands without checking it, so a misspelled or unknown type
    // counts as not SQLite.
    return SameTextAscii(Type, QStringLiteral("SQLite"));
}

// Keeps the list with the latest folder first, without doubles and no longer than
// kMaxRecentFolders. Remembering B in the list A, B, C gives B, A, C. An empty path changes
// nothing.
void TGeneralSettings::RememberFolder(const QString& path)
{
    if (path.isEmpty())
        return;
    // Has to come before the prepend, or the new entry would be removed with the old one.
    RecentFolders.removeIf([&](const QString& f) { return SameTextAscii(f, path); });
    RecentFolders.prepend(path);
    if (RecentFolders.size() > kMaxRecentFolders)
        RecentFolders.resize(kMaxRecentFolders);
}

void TSettings::Load()
{
    TIniFile ini;
    // When nothing can be loaded, the fields keep the values they have, which right after
    // construction are the defaults.
    if (!ini.LoadFromFile(FFileName))
        return;
    ReadFrom(ini);
}

// Each field normally passes its present value as the default, so a missing key leaves it alone.
// The exceptions are the outputs and their ids, the Icecast password and the recent folders: these
// do not keep their old value when their keys are missing. Numbers that need a range are clamped
// here and not in WriteTo.
void TSettings::ReadFrom(const TIniFile& ini)
{
    Database.Use = ini.ReadBool(kDatabase, QStringLiteral("Gebruiken"), Database.Use);
    Database.Type = ini.ReadString(kDatabase, QStringLiteral("Type"), Database.Type);
    Database.Folder = ini.ReadString(kDatabase, QStringLiteral("Map"), Database.Folder);
    Database.Host = ini.ReadString(kDatabase, QStringLiteral("Host"), Database.Host);
    Database.Port = ini.ReadInteger(kDatabase, QStringLiteral("Poort"), Database.Port);
    Database.Name = ini.ReadString(kDatabase, QStringLiteral("Databank"), Database.Name);
    Database.User = ini.ReadString(kDatabase, QStringLiteral("Gebruiker"), Database.User);
    Database.RequireTls = ini.ReadBool(kDatabase, QStringLiteral("TLSVereist"), Database.RequireTls);
    Database.AllowPlain = ini.ReadBool(kDatabase, QStringLiteral("OnversleuteldToegestaan"), Database.AllowPlain);
    Database.CaFile = ini.ReadString(kDatabase, QStringLiteral("CABestand"), Database.CaFile);
    // With the key absent the present password stays; a key with an empty value clears it.
    if (ini.ValueExists(kDatabase, QStringLiteral("Wachtwoord"))) {
        // A value that cannot be unprotected is a clear password of an older version; the next
        // Save protects it.
        const QString stored = ini.ReadString(kDatabase, QStringLiteral("Wachtwoord"), QString());
        Database.Password = UnprotectForUser(stored).value_or(stored);
    }

    Audio.Api = ini.ReadString(kAudio, QStringLiteral("Api"), Audio.Api);
    // Older files have one output for everything.
    const QString mainOut = ini.ReadString(kAudio, QStringLiteral("Hoofduitgang"), QString());
    // A file with only "Hoofduitgang" gives that device to all four outputs, while an output with
    // a key of its own uses that. The ids have no such fallback and become empty, so an id never
    // gets paired with a device name from the shared key.
    for (int i = 0; i < 4; ++i) {
        Audio.Out[i] = ini.ReadString(kAudio, OutputKey(i), mainOut);
        Audio.OutId[i] = ini.ReadString(kAudio, OutputKey(i) + QStringLiteral("Id"), QString());
    }
    Audio.Rate = ini.ReadInteger(kAudio, QStringLiteral("Samplefrequentie"), Audio.Rate);
    Audio.Buffer = ini.ReadInteger(kAudio, QStringLiteral("Buffergrootte"), Audio.Buffer);
    Audio.Profile = ini.ReadString(kAudio, QStringLiteral("Profiel"), Audio.Profile);
    Loudness.EvenOut = ini.ReadBool(kAudio, QStringLiteral("Egaliseren"), Loudness.EvenOut);
    // The targets are held between -40 and -5 and the ceiling between -12 and 0, so a typing error
    // in the file cannot ask for an extreme level.
    Loudness.MusicLufs = ReadDecibels(ini, QStringLiteral("DoelMuziek"), Loudness.MusicLufs, -40.0, -5.0);
    Loudness.JingleLufs = ReadDecibels(ini, QStringLiteral("DoelJingles"), Loudness.JingleLufs, -40.0, -5.0);
    Loudness.CeilingDbtp = ReadDecibels(ini, QStringLiteral("Plafond"), Loudness.CeilingDbtp, -12.0, 0.0);
    Loudness.Column = ini.ReadBool(kAudio, QStringLiteral("LuidheidKolom"), Loudness.Column);

    Layout.LanguageCode = ini.ReadString(kLayout, QStringLiteral("Taal"), Layout.LanguageCode);
    Layout.StyleName = ini.ReadString(kLayout, QStringLiteral("Stijl"), Layout.StyleName);
    // Two or three decks, nothing else: 0 becomes 2 and 5 becomes 3.
    Layout.DeckCount = std::clamp(ini.ReadInteger(kLayout, QStringLiteral("AantalSpelers"), Layout.DeckCount), 2, 3);
    Layout.RememberLayout = ini.ReadBool(kLayout, QStringLiteral("LayoutBewaren"), Layout.RememberLayout);

    General.StationName = ini.ReadString(kGeneral, QStringLiteral("Stationsnaam"), General.StationName);
    General.StationSub = ini.ReadString(kGeneral, QStringLiteral("Ondertitel"), General.StationSub);
    General.ConfirmExit = ini.ReadBool(kGeneral, QStringLiteral("BevestigAfsluiten"), General.ConfirmExit);
    General.PlaylistFolder = ini.ReadString(kGeneral, QStringLiteral("PlaylistMap"), General.PlaylistFolder);
    Countdown.PostLabel = ini.ReadString(kGeneral, QStringLiteral("PostNaam"), Countdown.PostLabel);
    Countdown.PostMinutes = ini.ReadString(kGeneral, QStringLiteral("PostMinuten"), Countdown.PostMinutes);
    Countdown.MarkFittingTracks = ini.ReadBool(kGeneral, QStringLiteral("PassendMarkeren"), Countdown.MarkFittingTracks);
    AsRun.Folder = ini.ReadString(kAsRun, QStringLiteral("Map"), AsRun.Folder);
    // Seconds, from none up to an hour; a negative number becomes 0.
    AsRun.MinMusicSec =
        std::clamp(ini.ReadInteger(kAsRun, QStringLiteral("KortMuziek"), AsRun.MinMusicSec), 0, 3600);
    AsRun.MinJingleSec =
        std::clamp(ini.ReadInteger(kAsRun, QStringLiteral("KortJingle"), AsRun.MinJingleSec), 0, 3600);
    NowPlaying.DelaySec =
        std::clamp(ini.ReadInteger(kNowPlaying, QStringLiteral("Vertraging"), NowPlaying.DelaySec), 0, 600);
    NowPlaying.Jingles = ini.ReadBool(kNowPlaying, QStringLiteral("Jingles"), NowPlaying.Jingles);
    NowPlaying.OnAirOnly = ini.ReadBool(kNowPlaying, QStringLiteral("AlleenOpZender"), NowPlaying.OnAirOnly);
    NowPlaying.SendEnd = ini.ReadBool(kNowPlaying, QStringLiteral("EindeVersturen"), NowPlaying.SendEnd);
    NowPlaying.EndText = ini.ReadString(kNowPlaying, QStringLiteral("EindeTekst"), NowPlaying.EndText);
    NowPlaying.FileUse = ini.ReadBool(kNowPlaying, QStringLiteral("BestandGebruiken"), NowPlaying.FileUse);
    NowPlaying.File = ini.ReadString(kNowPlaying, QStringLiteral("Bestand"), NowPlaying.File);
    NowPlaying.Template = ini.ReadString(kNowPlaying, QStringLiteral("Sjabloon"), NowPlaying.Template);
    NowPlaying.HttpUse = ini.ReadBool(kNowPlaying, QStringLiteral("HttpGebruiken"), NowPlaying.HttpUse);
    NowPlaying.HttpUrl = ini.ReadString(kNowPlaying, QStringLiteral("HttpUrl"), NowPlaying.HttpUrl);
    NowPlaying.IcecastUse = ini.ReadBool(kNowPlaying, QStringLiteral("IcecastGebruiken"), NowPlaying.IcecastUse);
    NowPlaying.IcecastHttps = ini.ReadBool(kNowPlaying, QStringLiteral("IcecastHttps"), NowPlaying.IcecastHttps);
    NowPlaying.IcecastHost = ini.ReadString(kNowPlaying, QStringLiteral("IcecastHost"), NowPlaying.IcecastHost);
    // Stays within the port numbers that TCP can use: 0 becomes 1 and 70000 becomes 65535.
    NowPlaying.IcecastPort =
        std::clamp(ini.ReadInteger(kNowPlaying, QStringLiteral("IcecastPoort"), NowPlaying.IcecastPort), 1, 65535);
    NowPlaying.IcecastMount = ini.ReadString(kNowPlaying, QStringLiteral("IcecastMount"), NowPlaying.IcecastMount);
    NowPlaying.IcecastUser = ini.ReadString(kNowPlaying, QStringLiteral("IcecastGebruiker"), NowPlaying.IcecastUser);
    {
        // Unlike the database password there is no ValueExists test, so a missing key empties this
        // password. A text that does not unprotect is taken as the clear password.
        const QString stored = ini.ReadString(kNowPlaying, QStringLiteral("IcecastWachtwoord"), QString());
        NowPlaying.IcecastPassword = UnprotectForUser(stored).value_or(stored);
    }

    // The loop below appends, so without this a second Load would list the folders twice.
    General.RecentFolders.clear();
    for (int n = 1; n <= kMaxRecentFolders; ++n) {
        const QString folder = ini.ReadString(kRecent, QStringLiteral("Map%1").arg(n), QString());
        // A gap in the numbers or a folder that is not there at this moment is passed over without
        // ending the loop. Since WriteTo rewrites the whole section from this list, a skipped
        // folder also leaves the file at the next Save.
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            General.RecentFolders << folder;
    }

    General.Standalone = ini.ReadBool(kGeneral, QStringLiteral("Standalone"), General.Standalone);
    Link.Use = ini.ReadBool(kLink, QStringLiteral("Gebruiken"), Link.Use);
    Link.Host = ini.ReadString(kLink, QStringLiteral("Adres"), Link.Host);
    Link.Port = ini.ReadInteger(kLink, QStringLiteral("Poort"), Link.Port);
    Link.AllowHardware = ini.ReadBool(kLink, QStringLiteral("HardwareBediening"), Link.AllowHardware);
    StreamDeck.Enabled = ini.ReadBool(kStreamDeck, QStringLiteral("Gebruiken"), StreamDeck.Enabled);
    // Key numbers count from 0, so 15 is the sixteenth; a larger number ends up on 15.
    StreamDeck.CountdownKey = std::clamp(
        ini.ReadInteger(kStreamDeck, QStringLiteral("AftellenToets"), StreamDeck.CountdownKey), 0, 15);
    General.PaletteGroupUID = ini.ReadString(kDataSource, QStringLiteral("PaletGroep"), General.PaletteGroupUID);
    General.PaletteUID = ini.ReadString(kDataSource, QStringLiteral("Palet"), General.PaletteUID);

    Control.Use = ini.ReadBool(kControl, QStringLiteral("Gebruiken"), Control.Use);
    // Blanks around an address typed by hand would otherwise become part of it.
    Control.Address = ini.ReadString(kControl, QStringLiteral("Adres"), Control.Address).trimmed();
    Control.Port = std::clamp(ini.ReadInteger(kControl, QStringLiteral("Poort"), Control.Port), 1, 65535);
    // Unlike the port above, 0 is let through here and kept as 0.
    Control.OscPort =
        std::clamp(ini.ReadInteger(kControl, QStringLiteral("OscPoort"), Control.OscPort), 0, 65535);
    Control.OscAllowed = ReadList(ini, kControl, QStringLiteral("OscToegestaan"), Control.OscAllowed);
    // Both tokens go through ReadSecret, so a token typed into the file in clear works at once and
    // is protected by the next Save.
    Control.TokenWatch = ReadSecret(ini, kControl, QStringLiteral("TokenLezen"), Control.TokenWatch);
    Control.TokenControl = ReadSecret(ini, kControl, QStringLiteral("TokenBedienen"), Control.TokenControl);
    Control.Certificate = ini.ReadString(kControl, QStringLiteral("Certificaat"), Control.Certificate);
    Control.Key = ini.ReadString(kControl, QStringLiteral("Sleutel"), Control.Key);

    // "Van<n>" / "Naar<n>" pairs in the order of their numbers; incomplete pairs are skipped.
    if (ini.SectionExists(kPathMap)) {
        // The map sorts by number, whatever the order of the lines in the file. "Van10" thus comes
        // after "Van2", where sorting the key texts would put it first.
        std::map<int, TPathMapping> byNumber;
        for (const QString& key : ini.Keys(kPathMap)) {
            // Only the "Van" keys drive the loop; each looks up its own "Naar" partner, so a
            // "Naar" without a "Van" is never seen.
            if (!SameTextAscii(key.left(3), QStringLiteral("Van")))
                continue;
            int n = 0;
            const QString digits = key.mid(3);
            // Only plain digits pass, so "Van", "Van-1" and "Van1a" are skipped before
            // ParseIniInteger is asked. A number it refuses is skipped too.
            if (digits.isEmpty() ||
                !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }) ||
                !ParseIniInteger(digits, n))
                continue;
            const QString from = ini.ReadString(kPathMap, key, QString());
            // The partner is sought with the digits as written: "Van01" belongs to "Naar01", not
            // to "Naar1".
            const QString to = ini.ReadString(kPathMap, QStringLiteral("Naar%1").arg(digits), QString());
            // "Van1" and "Van01" are both number 1; the first complete pair that is met stands and
            // the later one is dropped.
            if (!from.isEmpty() && !to.isEmpty() && !byNumber.count(n))
                byNumber[n] = TPathMapping{from, to};
        }
        // Emptied only when the section exists: a file without it leaves the present mappings,
        // while a section without one complete pair clears them.
        General.PathMappings.clear();
        for (const auto& [n, mapping] : byNumber)
            General.PathMappings << mapping;
    }
}

// Raises EVopaError when the folder cannot be made or a secret cannot be protected. Both happen
// before SaveToFile is called, so the file on disk is then still the old one.
void TSettings::Save()
{
    const QString folder = QFileInfo(FFileName).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw EVopaError(LangText(QStringLiteral("Kan de map niet aanmaken: %1"),
                                  QStringLiteral("Impossible de créer le dossier : %1"),
                                  QStringLiteral("Cannot create the folder: %1"),
                                  QStringLiteral("Der Ordner kann nicht angelegt werden: %1"))
                             .arg(QDir::toNativeSeparators(folder)));
    }
    TIniFile ini;
    // Loading first keeps the keys that WriteTo does not know and supplies the stored secrets it
    // compares with. The result is not tested because a first Save has no file to load and starts
    // from an empty one.
    ini.LoadFromFile(FFileName);
    WriteTo(ini);
    ini.SaveToFile(FFileName);
}

// Counterpart of ReadFrom: a field added to one needs the same section and key in the other, or it
// is lost between sessions. `ini` should hold the file's present content, since the secrets are
// compared with what it contains.
void TSettings::WriteTo(TIniFile& ini) const
{
    ini.WriteBool(kDatabase, QStringLiteral("Gebruiken"), Database.Use);
    ini.WriteString(kDatabase, QStringLiteral("Type"), Database.Type);
    ini.WriteString(kDatabase, QStringLiteral("Map"), Database.Folder);
    ini.WriteString(kDatabase, QStringLiteral("Host"), Database.Host);
    ini.WriteInteger(kDatabase, QStringLiteral("Poort"), Database.Port);
    ini.WriteString(kDatabase, QStringLiteral("Databank"), Database.Name);
    ini.WriteString(kDatabase, QStringLiteral("Gebruiker"), Database.User);
    ini.WriteBool(kDatabase, QStringLiteral("TLSVereist"), Database.RequireTls);
    ini.WriteBool(kDatabase, QStringLiteral("OnversleuteldToegestaan"), Database.AllowPlain);
    ini.WriteString(kDatabase, QStringLiteral("CABestand"), Database.CaFile);
    // Keep the stored text when it still holds this password: no churn in the file.
    const QString stored = ini.ReadString(kDatabase, QStringLiteral("Wachtwoord"), QString());
    const auto storedClear = UnprotectForUser(stored);
    // An empty password takes the second branch, where ProtectForUser returns an empty text
    // without needing a key. The stored text is likewise replaced when it is a clear password or
    // was protected with another key.
    const QString protectedText = (storedClear && *storedClear == Database.Password && !Database.Password.isEmpty())
                                      ? stored
                                      : ProtectForUser(Database.Password);
    ini.WriteString(kDatabase, QStringLiteral("Wachtwoord"), protectedText);

    ini.WriteString(kAudio, QStringLiteral("Api"), Audio.Api);
    // Every output gets a key of its own, even when its device is empty, so ReadFrom no longer
    // needs the shared "Hoofduitgang" value.
    for (int i = 0; i < 4; ++i) {
        ini.WriteString(kAudio, OutputKey(i), Audio.Out[i]);
        ini.WriteString(kAudio, OutputKey(i) + QStringLiteral("Id"), Audio.OutId[i]);
    }
    ini.WriteInteger(kAudio, QStringLiteral("Samplefrequentie"), Audio.Rate);
    ini.WriteInteger(kAudio, QStringLiteral("Buffergrootte"), Audio.Buffer);
    ini.WriteString(kAudio, QStringLiteral("Profiel"), Audio.Profile);
    ini.WriteBool(kAudio, QStringLiteral("Egaliseren"), Loudness.EvenOut);
    // Stored as text with a decimal point, the form ReadDecibels expects, and not through a number
    // format that depends on the locale.
    ini.WriteString(kAudio, QStringLiteral("DoelMuziek"), DecibelText(Loudness.MusicLufs));
    ini.WriteString(kAudio, QStringLiteral("DoelJingles"), DecibelText(Loudness.JingleLufs));
    ini.WriteString(kAudio, QStringLiteral("Plafond"), DecibelText(Loudness.CeilingDbtp));
    ini.WriteBool(kAudio, QStringLiteral("LuidheidKolom"), Loudness.Column);

    ini.WriteString(kLayout, QStringLiteral("Taal"), Layout.LanguageCode);
    ini.WriteString(kLayout, QStringLiteral("Stijl"), Layout.StyleName);
    // Written as it is; a count outside 2 to 3 is corrected only when ReadFrom next reads it.
    ini.WriteInteger(kLayout, QStringLiteral("AantalSpelers"), Layout.DeckCount);
    ini.WriteBool(kLayout, QStringLiteral("LayoutBewaren"), Layout.RememberLayout);

    ini.WriteString(kGeneral, QStringLiteral("Stationsnaam"), General.StationName);
    ini.WriteString(kGeneral, QStringLiteral("Ondertitel"), General.StationSub);
    ini.WriteBool(kGeneral, QStringLiteral("BevestigAfsluiten"), General.ConfirmExit);
    ini.WriteBool(kGeneral, QStringLiteral("Standalone"), General.Standalone);
    ini.WriteString(kGeneral, QStringLiteral("PlaylistMap"), General.PlaylistFolder);
    ini.WriteString(kGeneral, QStringLiteral("PostNaam"), Countdown.PostLabel);
    ini.WriteString(kGeneral, QStringLiteral("PostMinuten"), Countdown.PostMinutes);
    ini.WriteBool(kGeneral, QStringLiteral("PassendMarkeren"), Countdown.MarkFittingTracks);
    ini.WriteString(kAsRun, QStringLiteral("Map"), AsRun.Folder);
    ini.WriteInteger(kAsRun, QStringLiteral("KortMuziek"), AsRun.MinMusicSec);
    ini.WriteInteger(kAsRun, QStringLiteral("KortJingle"), AsRun.MinJingleSec);
    ini.WriteInteger(kNowPlaying, QStringLiteral("Vertraging"), NowPlaying.DelaySec);
    ini.WriteBool(kNowPlaying, QStringLiteral("Jingles"), NowPlaying.Jingles);
    ini.WriteBool(kNowPlaying, QStringLiteral("AlleenOpZender"), NowPlaying.OnAirOnly);
    ini.WriteBool(kNowPlaying, QStringLiteral("EindeVersturen"), NowPlaying.SendEnd);
    ini.WriteString(kNowPlaying, QStringLiteral("EindeTekst"), NowPlaying.EndText);
    ini.WriteBool(kNowPlaying, QStringLiteral("BestandGebruiken"), NowPlaying.FileUse);
    ini.WriteString(kNowPlaying, QStringLiteral("Bestand"), NowPlaying.File);
    ini.WriteString(kNowPlaying, QStringLiteral("Sjabloon"), NowPlaying.Template);
    ini.WriteBool(kNowPlaying, QStringLiteral("HttpGebruiken"), NowPlaying.HttpUse);
    ini.WriteString(kNowPlaying, QStringLiteral("HttpUrl"), NowPlaying.HttpUrl);
    ini.WriteBool(kNowPlaying, QStringLiteral("IcecastGebruiken"), NowPlaying.IcecastUse);
    ini.WriteBool(kNowPlaying, QStringLiteral("IcecastHttps"), NowPlaying.IcecastHttps);
    ini.WriteString(kNowPlaying, QStringLiteral("IcecastHost"), NowPlaying.IcecastHost);
    ini.WriteInteger(kNowPlaying, QStringLiteral("IcecastPoort"), NowPlaying.IcecastPort);
    ini.WriteString(kNowPlaying, QStringLiteral("IcecastMount"), NowPlaying.IcecastMount);
    ini.WriteString(kNowPlaying, QStringLiteral("IcecastGebruiker"), NowPlaying.IcecastUser);
    {
        // Like the database password: protected, and the stored text kept while it still holds it.
        const QString stored = ini.ReadString(kNowPlaying, QStringLiteral("IcecastWachtwoord"), QString());
        const auto storedClear = UnprotectForUser(stored);
        // The old text is read from the same key before being overwritten, so the comparison has
        // to precede this write.
        ini.WriteString(kNowPlaying, QStringLiteral("IcecastWachtwoord"),
                        (storedClear && *storedClear == NowPlaying.IcecastPassword && !NowPlaying.IcecastPassword.isEmpty())
                            ? stored
                            : ProtectForUser(NowPlaying.IcecastPassword));
    }

    ini.WriteBool(kLink, QStringLiteral("Gebruiken"), Link.Use);
    ini.WriteString(kLink, QStringLiteral("Adres"), Link.Host);
    ini.WriteInteger(kLink, QStringLiteral("Poort"), Link.Port);
    ini.WriteBool(kLink, QStringLiteral("HardwareBediening"), Link.AllowHardware);

    ini.WriteBool(kStreamDeck, QStringLiteral("Gebruiken"), StreamDeck.Enabled);
    ini.WriteInteger(kStreamDeck, QStringLiteral("AftellenToets"), StreamDeck.CountdownKey);

    ini.WriteString(kDataSource, QStringLiteral("PaletGroep"), General.PaletteGroupUID);
    ini.WriteString(kDataSource, QStringLiteral("Palet"), General.PaletteUID);

    ini.WriteBool(kControl, QStringLiteral("Gebruiken"), Control.Use);
    ini.WriteString(kControl, QStringLiteral("Adres"), Control.Address);
    ini.WriteInteger(kControl, QStringLiteral("Poort"), Control.Port);
    ini.WriteInteger(kControl, QStringLiteral("OscPoort"), Control.OscPort);
    // ReadList splits at the comma and trims the blank, so the list survives the round trip. An
    // empty list writes an empty value, which reads back as an empty list and not as the default.
    ini.WriteString(kControl, QStringLiteral("OscToegestaan"), Control.OscAllowed.join(QStringLiteral(", ")));
    // WriteSecret looks at the text already in `ini` before it overwrites it, so an unchanged
    // token keeps its protected text.
    WriteSecret(ini, kControl, QStringLiteral("TokenLezen"), Control.TokenWatch);
    WriteSecret(ini, kControl, QStringLiteral("TokenBedienen"), Control.TokenControl);
    ini.WriteString(kControl, QStringLiteral("Certificaat"), Control.Certificate);
    ini.WriteString(kControl, QStringLiteral("Sleutel"), Control.Key);

    // Removed only after the four outputs have been written: ReadFrom has already carried the
    // shared device over to them. ReadFrom does not use the second key at all.
    ini.DeleteKey(kAudio, QStringLiteral("Hoofduitgang"));
    ini.DeleteKey(kAudio, QStringLiteral("Voorbeluistering"));

    // Without erasing first, a list that shrinks from five folders to three would leave "Map4" and
    // "Map5" behind, and the next Load would bring them back.
    ini.EraseSection(kRecent);
    for (int i = 0; i < General.RecentFolders.size() && i < kMaxRecentFolders; ++i)
        ini.WriteString(kRecent, QStringLiteral("Map%1").arg(i + 1), General.RecentFolders[i]);

    // Erased for the same reason: pairs with higher numbers than the new list would otherwise
    // return at the next Load.
    ini.EraseSection(kPathMap);
    int n = 0;
    for (const TPathMapping& m : General.PathMappings) {
        if (m.From.isEmpty() || m.To.isEmpty())
            continue;
        // Counts only complete mappings, so the numbers have no gaps: when the second of three is
        // incomplete, the third becomes "Van2" and "Naar2". The rising numbers also preserve the
        // order, because ReadFrom sorts by them.
        ++n;
        ini.WriteString(kPathMap, QStringLiteral("Van%1").arg(n), m.From);
        ini.WriteString(kPathMap, QStringLiteral("Naar%1").arg(n), m.To);
    }
}

} // namespace vopa
