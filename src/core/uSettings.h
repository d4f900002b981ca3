#pragma once
// Every user setting of VOPA-Live as plain public fields, kept in "settings.ini" (UTF-8 INI,
// Dutch section and key names). Whoever changes a field that must last calls Save.
// Main thread only: the object has no lock.

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>

namespace vopa {

class TIniFile;

// Output slots: 0, 1, 2 the players 1 to 3, 3 the jingle palette.
using TAudioOutNames = std::array<QString, 4>;

// A prefix of stored Windows paths and the folder it stands for here ("D:\" -> "/mnt/d/").
struct TPathMapping
{
    QString From;
    QString To;
    bool operator==(const TPathMapping&) const = default;
};

inline constexpr int kMaxRecentFolders = 10;

class TSettings
{
public:
    // The default settings file: "settings.ini" beside the executable, or in the user's
    // configuration folder "vopa-live" when the executable's folder cannot be written or is
    // an installed copy (SettingsFileNameFor).
    TSettings();
    // Uses the given file (tests, tools). Runs MigrateOldSettings, sets the defaults; no reading.
    explicit TSettings(const QString& fileName);

    const QString& FileName() const { return FFileName; }

    // Reads the file over the current values. Nothing happens when the file does not exist;
    // raises EVopaError when it exists but cannot be read.
    void Load();
    // Writes every field into the file, keeping what else the file holds. Atomic: raises
    // EVopaError on failure and the old file stays as it was; the fields keep their values.
    void Save();

    // Puts a folder at the front of RecentFolders (case of A..Z ignored for duplicates), at most
    // ten entries. Does not save.
    void RememberFolder(const QString& path);
    // DbType is "SQLite" (case of A..Z ignored).
    bool IsSQLite() const;

    // Copies the settings file of an older installation when there is none yet (errors ignored).
    void MigrateOldSettings();

    // Database
    bool UseDatabase = false;
    QString DbType = QStringLiteral("SQLite");
    QString DbFolder = QStringLiteral("D:\\VOPA-DATA");
    QString DbHost = QStringLiteral("localhost");
    int DbPort = 3306;
    QString DbName = QStringLiteral("vopa");
    QString DbUser = QStringLiteral("vopa");
    QString DbPassword; // kept protected in the file
    // Server types: the connection must be encrypted and the server's certificate valid for the
    // system's certificate store (otherwise TLS is used when the server offers it).
    bool DbRequireTls = false;
    // Server types: a server without TLS is accepted (with a warning in the status bar); off, the
    // password never crosses the network where it could be read or replayed.
    bool DbAllowPlain = false;
    // Server types: the certificate authority (PEM file) that signed the server's certificate;
    // empty: the system's certificate store.
    QString DbCaFile;
    // Audio
    QString AudioApi = QStringLiteral("WASAPI");
    TAudioOutNames AudioOut;
    TAudioOutNames AudioOutId;
    int AudioRate = 48000;
    int AudioBuffer = 512;
    QString AudioProfile;
    // Evening out the loudness at playout (off: items play as mastered), the targets of music and
    // jingles (LUFS), the true-peak ceiling (dBTP), and the loudness column of the library lists.
    bool EvenOut = false;
    double EvenOutMusicLufs = -23.0;
    double EvenOutJingleLufs = -23.0;
    double EvenOutCeilingDbtp = -1.0;
    bool LoudnessColumn = false;
    // Layout
    QString LanguageCode; // empty: no language chosen yet
    QString StyleName = QStringLiteral("Carbon");
    int DeckCount = 2; // 2 or 3
    bool RememberLayout = true;
    // General
    QString StationName = QStringLiteral("VOPA-Live");
    QString StationSub = QStringLiteral("LIVE");
    bool ConfirmExit = true;
    QString PlaylistFolder;
    QStringList RecentFolders; // newest first, at most ten
    bool Standalone = true;
    // Countdown to the next post: its label ("nieuws"; empty shows the minute), the minutes past
    // every hour that are posts too besides the top of the hour ("30", "15, 45"), and whether the
    // music list marks the tracks that fill the gap to it.
    QString PostLabel;
    QString PostMinutes;
    bool MarkFittingTracks = false;
    // Studio link
    bool IOUse = false;
    QString IOHost = QStringLiteral("127.0.0.1");
    int IOPort = 5300;
    bool IOAllowHardware = false;
    // As-run log: its folder (a station-wide one may be set; empty: none is kept) and the heard
    // time below which a row is marked short, in seconds.
    QString AsRunFolder;
    int AsRunMinMusicSec = 5;
    int AsRunMinJingleSec = 0;
    // Now playing: a music item heard for the delay is announced (jingles only when chosen, only
    // while on air when chosen); the end text goes out when nothing plays any more (when chosen).
    int NowPlayingDelaySec = 3;
    bool NowPlayingJingles = false;
    bool NowPlayingOnAirOnly = false;
    bool NowPlayingSendEnd = false;
    QString NowPlayingEndText = QStringLiteral("%station%");
    bool NowPlayingFileUse = false;
    QString NowPlayingFile;
    QString NowPlayingTemplate = QStringLiteral("%artist% - %title%");
    bool NowPlayingHttpUse = false;
    QString NowPlayingHttpUrl;
    bool IcecastUse = false;
    bool IcecastHttps = false;
    QString IcecastHost = QStringLiteral("127.0.0.1");
    int IcecastPort = 8000;
    QString IcecastMount = QStringLiteral("/live");
    QString IcecastUser = QStringLiteral("admin");
    QString IcecastPassword; // kept protected in the file
    // Stream Deck
    bool StreamDeckEnabled = true;
    int StreamDeckCountdownKey =
        15; // 1..15: the key that shows the countdown while its pad is empty; 0: none
    // Data source
    QString PaletteGroupUID;
    QString PaletteUID;
    // Windows paths of the station database and the folders they stand for here.
    QList<TPathMapping> PathMappings;

private:
    void SetDefaults();
    void ReadFrom(const TIniFile& ini);
    void WriteTo(TIniFile& ini) const;

    QString FFileName;
};

// "Uitgang1".."Uitgang3" for the players, "UitgangJingles" for slot 3 (any other index is a
// player slot). Any thread.
QString OutputKey(int index);
// "speler 1".. / "Jinglepalet" in the current language. Any thread.
QString OutputCaption(int index);

// Where the settings file lives by default (see TSettings()). Any thread.
QString DefaultSettingsFileName();
// The settings file of a program in `exeFolder`: beside it when that folder can be written and
// is not an installed copy (IsInstalledProgramFolder), else in UserProgramFolder(). Any thread.
QString SettingsFileNameFor(const QString& exeFolder);

// The process-wide settings. The program entry installs the loaded object before anything
// else runs; until one is installed, a default object (default file, not loaded) is created.
// Main thread.
TSettings& Settings();
// Replaces the process-wide object (program entry, tests); nullptr removes it. Main thread.
void InstallSettings(std::unique_ptr<TSettings> settings);

} // namespace vopa
