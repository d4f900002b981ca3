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
    return std::clamp(value, AMin, AMax);
}

QString DecibelText(double AValue)
{
    return QString::number(AValue, 'f', 1);
}

} // namespace

QString OutputKey(int index)
{
    if (index == 3)
        return QStringLiteral("UitgangJingles");
    return QStringLiteral("Uitgang%1").arg(index + 1);
}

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
    return UserProgramFolder() + QStringLiteral("/settings.ini");
}

TSettings& Settings()
{
    auto& instance = ProcessSettings();
    if (!instance)
        instance = std::make_unique<TSettings>();
    return *instance;
}

void InstallSettings(std::unique_ptr<TSettings> settings)
{
    ProcessSettings() = std::move(settings);
}

TSettings::TSettings() : TSettings(DefaultSettingsFileName()) {}

TSettings::TSettings(const QString& fileName) : FFileName(fileName)
{
    MigrateOldSettings();
    SetDefaults();
}

void TSettings::SetDefaults()
{
    // The other fields carry their defaults from their declarations.
    PlaylistFolder = QFileInfo(FFileName).absolutePath() + QStringLiteral("/playlists");
    AsRunFolder = QFileInfo(FFileName).absolutePath() + QStringLiteral("/asrun");
}

void TSettings::MigrateOldSettings()
{
    if (QFileInfo::exists(FFileName))
        return;
    QString candidate = UserConfigFolder() + QStringLiteral("/VOPA Live/settings.ini");
    if (!QFileInfo::exists(candidate)) {
        const QString appData = qEnvironmentVariable("APPDATA");
        if (!appData.isEmpty())
            candidate = appData + QStringLiteral("/VOPA Live/settings.ini");
    }
    if (!QFileInfo(candidate).isFile())
        return;
    // Every failure here is ignored: the program then starts with its defaults.
    QDir().mkpath(QFileInfo(FFileName).absolutePath());
    QFile::copy(candidate, FFileName);
}

bool TSettings::IsSQLite() const
{
    return SameTextAscii(DbType, QStringLiteral("SQLite"));
}

void TSettings::RememberFolder(const QString& path)
{
    if (path.isEmpty())
        return;
    RecentFolders.removeIf([&](const QString& f) { return SameTextAscii(f, path); });
    RecentFolders.prepend(path);
    if (RecentFolders.size() > kMaxRecentFolders)
        RecentFolders.resize(kMaxRecentFolders);
}

void TSettings::Load()
{
    TIniFile ini;
    if (!ini.LoadFromFile(FFileName))
        return;
    ReadFrom(ini);
}

void TSettings::ReadFrom(const TIniFile& ini)
{
    UseDatabase = ini.ReadBool(kDatabase, QStringLiteral("Gebruiken"), UseDatabase);
    DbType = ini.ReadString(kDatabase, QStringLiteral("Type"), DbType);
    DbFolder = ini.ReadString(kDatabase, QStringLiteral("Map"), DbFolder);
    DbHost = ini.ReadString(kDatabase, QStringLiteral("Host"), DbHost);
    DbPort = ini.ReadInteger(kDatabase, QStringLiteral("Poort"), DbPort);
    DbName = ini.ReadString(kDatabase, QStringLiteral("Databank"), DbName);
    DbUser = ini.ReadString(kDatabase, QStringLiteral("Gebruiker"), DbUser);
    DbRequireTls = ini.ReadBool(kDatabase, QStringLiteral("TLSVereist"), DbRequireTls);
    DbAllowPlain = ini.ReadBool(kDatabase, QStringLiteral("OnversleuteldToegestaan"), DbAllowPlain);
    DbCaFile = ini.ReadString(kDatabase, QStringLiteral("CABestand"), DbCaFile);
    if (ini.ValueExists(kDatabase, QStringLiteral("Wachtwoord"))) {
        // A value that cannot be unprotected is a clear password of an older version; the next
        // Save protects it.
        const QString stored = ini.ReadString(kDatabase, QStringLiteral("Wachtwoord"), QString());
        DbPassword = UnprotectForUser(stored).value_or(stored);
    }

    AudioApi = ini.ReadString(kAudio, QStringLiteral("Api"), AudioApi);
    // Older files have one output for everything.
    const QString mainOut = ini.ReadString(kAudio, QStringLiteral("Hoofduitgang"), QString());
    for (int i = 0; i < 4; ++i) {
        AudioOut[i] = ini.ReadString(kAudio, OutputKey(i), mainOut);
        AudioOutId[i] = ini.ReadString(kAudio, OutputKey(i) + QStringLiteral("Id"), QString());
    }
    AudioRate = ini.ReadInteger(kAudio, QStringLiteral("Samplefrequentie"), AudioRate);
    AudioBuffer = ini.ReadInteger(kAudio, QStringLiteral("Buffergrootte"), AudioBuffer);
    AudioProfile = ini.ReadString(kAudio, QStringLiteral("Profiel"), AudioProfile);
    EvenOut = ini.ReadBool(kAudio, QStringLiteral("Egaliseren"), EvenOut);
    EvenOutMusicLufs = ReadDecibels(ini, QStringLiteral("DoelMuziek"), EvenOutMusicLufs, -40.0, -5.0);
    EvenOutJingleLufs = ReadDecibels(ini, QStringLiteral("DoelJingles"), EvenOutJingleLufs, -40.0, -5.0);
    EvenOutCeilingDbtp = ReadDecibels(ini, QStringLiteral("Plafond"), EvenOutCeilingDbtp, -12.0, 0.0);
    LoudnessColumn = ini.ReadBool(kAudio, QStringLiteral("LuidheidKolom"), LoudnessColumn);

    LanguageCode = ini.ReadString(kLayout, QStringLiteral("Taal"), LanguageCode);
    StyleName = ini.ReadString(kLayout, QStringLiteral("Stijl"), StyleName);
    DeckCount = std::clamp(ini.ReadInteger(kLayout, QStringLiteral("AantalSpelers"), DeckCount), 2, 3);
    RememberLayout = ini.ReadBool(kLayout, QStringLiteral("LayoutBewaren"), RememberLayout);

    StationName = ini.ReadString(kGeneral, QStringLiteral("Stationsnaam"), StationName);
    StationSub = ini.ReadString(kGeneral, QStringLiteral("Ondertitel"), StationSub);
    ConfirmExit = ini.ReadBool(kGeneral, QStringLiteral("BevestigAfsluiten"), ConfirmExit);
    PlaylistFolder = ini.ReadString(kGeneral, QStringLiteral("PlaylistMap"), PlaylistFolder);
    PostLabel = ini.ReadString(kGeneral, QStringLiteral("PostNaam"), PostLabel);
    PostMinutes = ini.ReadString(kGeneral, QStringLiteral("PostMinuten"), PostMinutes);
    MarkFittingTracks = ini.ReadBool(kGeneral, QStringLiteral("PassendMarkeren"), MarkFittingTracks);
    AsRunFolder = ini.ReadString(kAsRun, QStringLiteral("Map"), AsRunFolder);
    AsRunMinMusicSec =
        std::clamp(ini.ReadInteger(kAsRun, QStringLiteral("KortMuziek"), AsRunMinMusicSec), 0, 3600);
    AsRunMinJingleSec =
        std::clamp(ini.ReadInteger(kAsRun, QStringLiteral("KortJingle"), AsRunMinJingleSec), 0, 3600);
    NowPlayingDelaySec =
        std::clamp(ini.ReadInteger(kNowPlaying, QStringLiteral("Vertraging"), NowPlayingDelaySec), 0, 600);
    NowPlayingJingles = ini.ReadBool(kNowPlaying, QStringLiteral("Jingles"), NowPlayingJingles);
    NowPlayingOnAirOnly = ini.ReadBool(kNowPlaying, QStringLiteral("AlleenOpZender"), NowPlayingOnAirOnly);
    NowPlayingSendEnd = ini.ReadBool(kNowPlaying, QStringLiteral("EindeVersturen"), NowPlayingSendEnd);
    NowPlayingEndText = ini.ReadString(kNowPlaying, QStringLiteral("EindeTekst"), NowPlayingEndText);
    NowPlayingFileUse = ini.ReadBool(kNowPlaying, QStringLiteral("BestandGebruiken"), NowPlayingFileUse);
    NowPlayingFile = ini.ReadString(kNowPlaying, QStringLiteral("Bestand"), NowPlayingFile);
    NowPlayingTemplate = ini.ReadString(kNowPlaying, QStringLiteral("Sjabloon"), NowPlayingTemplate);
    NowPlayingHttpUse = ini.ReadBool(kNowPlaying, QStringLiteral("HttpGebruiken"), NowPlayingHttpUse);
    NowPlayingHttpUrl = ini.ReadString(kNowPlaying, QStringLiteral("HttpUrl"), NowPlayingHttpUrl);
    IcecastUse = ini.ReadBool(kNowPlaying, QStringLiteral("IcecastGebruiken"), IcecastUse);
    IcecastHttps = ini.ReadBool(kNowPlaying, QStringLiteral("IcecastHttps"), IcecastHttps);
    IcecastHost = ini.ReadString(kNowPlaying, QStringLiteral("IcecastHost"), IcecastHost);
    IcecastPort =
        std::clamp(ini.ReadInteger(kNowPlaying, QStringLiteral("IcecastPoort"), IcecastPort), 1, 65535);
    IcecastMount = ini.ReadString(kNowPlaying, QStringLiteral("IcecastMount"), IcecastMount);
    IcecastUser = ini.ReadString(kNowPlaying, QStringLiteral("IcecastGebruiker"), IcecastUser);
    {
        const QString stored = ini.ReadString(kNowPlaying, QStringLiteral("IcecastWachtwoord"), QString());
        IcecastPassword = UnprotectForUser(stored).value_or(stored);
    }

    RecentFolders.clear();
    for (int n = 1; n <= kMaxRecentFolders; ++n) {
        const QString folder = ini.ReadString(kRecent, QStringLiteral("Map%1").arg(n), QString());
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            RecentFolders << folder;
    }

    Standalone = ini.ReadBool(kGeneral, QStringLiteral("Standalone"), Standalone);
    IOUse = ini.ReadBool(kLink, QStringLiteral("Gebruiken"), IOUse);
    IOHost = ini.ReadString(kLink, QStringLiteral("Adres"), IOHost);
    IOPort = ini.ReadInteger(kLink, QStringLiteral("Poort"), IOPort);
    IOAllowHardware = ini.ReadBool(kLink, QStringLiteral("HardwareBediening"), IOAllowHardware);
    StreamDeckEnabled = ini.ReadBool(kStreamDeck, QStringLiteral("Gebruiken"), StreamDeckEnabled);
    StreamDeckCountdownKey = std::clamp(
        ini.ReadInteger(kStreamDeck, QStringLiteral("AftellenToets"), StreamDeckCountdownKey), 0, 15);
    PaletteGroupUID = ini.ReadString(kDataSource, QStringLiteral("PaletGroep"), PaletteGroupUID);
    PaletteUID = ini.ReadString(kDataSource, QStringLiteral("Palet"), PaletteUID);

    // "Van<n>" / "Naar<n>" pairs in the order of their numbers; incomplete pairs are skipped.
    if (ini.SectionExists(kPathMap)) {
        std::map<int, TPathMapping> byNumber;
        for (const QString& key : ini.Keys(kPathMap)) {
            if (!SameTextAscii(key.left(3), QStringLiteral("Van")))
                continue;
            int n = 0;
            const QString digits = key.mid(3);
            if (digits.isEmpty() ||
                !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }) ||
                !ParseIniInteger(digits, n))
                continue;
            const QString from = ini.ReadString(kPathMap, key, QString());
            const QString to = ini.ReadString(kPathMap, QStringLiteral("Naar%1").arg(digits), QString());
            if (!from.isEmpty() && !to.isEmpty() && !byNumber.count(n))
                byNumber[n] = TPathMapping{from, to};
        }
        PathMappings.clear();
        for (const auto& [n, mapping] : byNumber)
            PathMappings << mapping;
    }
}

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
    ini.LoadFromFile(FFileName);
    WriteTo(ini);
    ini.SaveToFile(FFileName);
}

void TSettings::WriteTo(TIniFile& ini) const
{
    ini.WriteBool(kDatabase, QStringLiteral("Gebruiken"), UseDatabase);
    ini.WriteString(kDatabase, QStringLiteral("Type"), DbType);
    ini.WriteString(kDatabase, QStringLiteral("Map"), DbFolder);
    ini.WriteString(kDatabase, QStringLiteral("Host"), DbHost);
    ini.WriteInteger(kDatabase, QStringLiteral("Poort"), DbPort);
    ini.WriteString(kDatabase, QStringLiteral("Databank"), DbName);
    ini.WriteString(kDatabase, QStringLiteral("Gebruiker"), DbUser);
    ini.WriteBool(kDatabase, QStringLiteral("TLSVereist"), DbRequireTls);
    ini.WriteBool(kDatabase, QStringLiteral("OnversleuteldToegestaan"), DbAllowPlain);
    ini.WriteString(kDatabase, QStringLiteral("CABestand"), DbCaFile);
    // Keep the stored text when it still holds this password: no churn in the file.
    const QString stored = ini.ReadString(kDatabase, QStringLiteral("Wachtwoord"), QString());
    const auto storedClear = UnprotectForUser(stored);
    const QString protectedText = (storedClear && *storedClear == DbPassword && !DbPassword.isEmpty())
                                      ? stored
                                      : ProtectForUser(DbPassword);
    ini.WriteString(kDatabase, QStringLiteral("Wachtwoord"), protectedText);

    ini.WriteString(kAudio, QStringLiteral("Api"), AudioApi);
    for (int i = 0; i < 4; ++i) {
        ini.WriteString(kAudio, OutputKey(i), AudioOut[i]);
        ini.WriteString(kAudio, OutputKey(i) + QStringLiteral("Id"), AudioOutId[i]);
    }
    ini.WriteInteger(kAudio, QStringLiteral("Samplefrequentie"), AudioRate);
    ini.WriteInteger(kAudio, QStringLiteral("Buffergrootte"), AudioBuffer);
    ini.WriteString(kAudio, QStringLiteral("Profiel"), AudioProfile);
    ini.WriteBool(kAudio, QStringLiteral("Egaliseren"), EvenOut);
    ini.WriteString(kAudio, QStringLiteral("DoelMuziek"), DecibelText(EvenOutMusicLufs));
    ini.WriteString(kAudio, QStringLiteral("DoelJingles"), DecibelText(EvenOutJingleLufs));
    ini.WriteString(kAudio, QStringLiteral("Plafond"), DecibelText(EvenOutCeilingDbtp));
    ini.WriteBool(kAudio, QStringLiteral("LuidheidKolom"), LoudnessColumn);

    ini.WriteString(kLayout, QStringLiteral("Taal"), LanguageCode);
    ini.WriteString(kLayout, QStringLiteral("Stijl"), StyleName);
    ini.WriteInteger(kLayout, QStringLiteral("AantalSpelers"), DeckCount);
    ini.WriteBool(kLayout, QStringLiteral("LayoutBewaren"), RememberLayout);

    ini.WriteString(kGeneral, QStringLiteral("Stationsnaam"), StationName);
    ini.WriteString(kGeneral, QStringLiteral("Ondertitel"), StationSub);
    ini.WriteBool(kGeneral, QStringLiteral("BevestigAfsluiten"), ConfirmExit);
    ini.WriteBool(kGeneral, QStringLiteral("Standalone"), Standalone);
    ini.WriteString(kGeneral, QStringLiteral("PlaylistMap"), PlaylistFolder);
    ini.WriteString(kGeneral, QStringLiteral("PostNaam"), PostLabel);
    ini.WriteString(kGeneral, QStringLiteral("PostMinuten"), PostMinutes);
    ini.WriteBool(kGeneral, QStringLiteral("PassendMarkeren"), MarkFittingTracks);
    ini.WriteString(kAsRun, QStringLiteral("Map"), AsRunFolder);
    ini.WriteInteger(kAsRun, QStringLiteral("KortMuziek"), AsRunMinMusicSec);
    ini.WriteInteger(kAsRun, QStringLiteral("KortJingle"), AsRunMinJingleSec);
    ini.WriteInteger(kNowPlaying, QStringLiteral("Vertraging"), NowPlayingDelaySec);
    ini.WriteBool(kNowPlaying, QStringLiteral("Jingles"), NowPlayingJingles);
    ini.WriteBool(kNowPlaying, QStringLiteral("AlleenOpZender"), NowPlayingOnAirOnly);
    ini.WriteBool(kNowPlaying, QStringLiteral("EindeVersturen"), NowPlayingSendEnd);
    ini.WriteString(kNowPlaying, QStringLiteral("EindeTekst"), NowPlayingEndText);
    ini.WriteBool(kNowPlaying, QStringLiteral("BestandGebruiken"), NowPlayingFileUse);
    ini.WriteString(kNowPlaying, QStringLiteral("Bestand"), NowPlayingFile);
    ini.WriteString(kNowPlaying, QStringLiteral("Sjabloon"), NowPlayingTemplate);
    ini.WriteBool(kNowPlaying, QStringLiteral("HttpGebruiken"), NowPlayingHttpUse);
    ini.WriteString(kNowPlaying, QStringLiteral("HttpUrl"), NowPlayingHttpUrl);
    ini.WriteBool(kNowPlaying, QStringLiteral("IcecastGebruiken"), IcecastUse);
    ini.WriteBool(kNowPlaying, QStringLiteral("IcecastHttps"), IcecastHttps);
    ini.WriteString(kNowPlaying, QStringLiteral("IcecastHost"), IcecastHost);
    ini.WriteInteger(kNowPlaying, QStringLiteral("IcecastPoort"), IcecastPort);
    ini.WriteString(kNowPlaying, QStringLiteral("IcecastMount"), IcecastMount);
    ini.WriteString(kNowPlaying, QStringLiteral("IcecastGebruiker"), IcecastUser);
    {
        // Like the database password: protected, and the stored text kept while it still holds it.
        const QString stored = ini.ReadString(kNowPlaying, QStringLiteral("IcecastWachtwoord"), QString());
        const auto storedClear = UnprotectForUser(stored);
        ini.WriteString(kNowPlaying, QStringLiteral("IcecastWachtwoord"),
                        (storedClear && *storedClear == IcecastPassword && !IcecastPassword.isEmpty())
                            ? stored
                            : ProtectForUser(IcecastPassword));
    }

    ini.WriteBool(kLink, QStringLiteral("Gebruiken"), IOUse);
    ini.WriteString(kLink, QStringLiteral("Adres"), IOHost);
    ini.WriteInteger(kLink, QStringLiteral("Poort"), IOPort);
    ini.WriteBool(kLink, QStringLiteral("HardwareBediening"), IOAllowHardware);

    ini.WriteBool(kStreamDeck, QStringLiteral("Gebruiken"), StreamDeckEnabled);
    ini.WriteInteger(kStreamDeck, QStringLiteral("AftellenToets"), StreamDeckCountdownKey);

    ini.WriteString(kDataSource, QStringLiteral("PaletGroep"), PaletteGroupUID);
    ini.WriteString(kDataSource, QStringLiteral("Palet"), PaletteUID);

    ini.DeleteKey(kAudio, QStringLiteral("Hoofduitgang"));
    ini.DeleteKey(kAudio, QStringLiteral("Voorbeluistering"));

    ini.EraseSection(kRecent);
    for (int i = 0; i < RecentFolders.size() && i < kMaxRecentFolders; ++i)
        ini.WriteString(kRecent, QStringLiteral("Map%1").arg(i + 1), RecentFolders[i]);

    ini.EraseSection(kPathMap);
    int n = 0;
    for (const TPathMapping& m : PathMappings) {
        if (m.From.isEmpty() || m.To.isEmpty())
            continue;
        ++n;
        ini.WriteString(kPathMap, QStringLiteral("Van%1").arg(n), m.From);
        ini.WriteString(kPathMap, QStringLiteral("Naar%1").arg(n), m.To);
    }
}

} // namespace vopa
