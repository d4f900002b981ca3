#pragma once
// Every user setting of VOPA-Live, one plain value per section of "settings.ini" (UTF-8 INI,
// Dutch section and key names). Each subsystem is given its section by the program's assembly;
// whoever changes a value that must last calls Save. Main thread only: the object has no lock.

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

// The settings that identify a station connection ("[Database]"); a change of any of them
// loads the station again. A value built by hand names nothing but what is set (port 0: the
// type's default port); the settings file's defaults are set by TSettings.
struct TDatabaseSettings
{
    bool Use = false;
    QString Type = QStringLiteral("SQLite");
    QString Folder;
    QString Host;
    int Port = 0;
    QString Name;
    QString User;
    QString Password; // kept protected in the file
    // Server types: the connection must be encrypted and the server's certificate valid for the
    // system's certificate store (otherwise TLS is used when the server offers it).
    bool RequireTls = false;
    // Server types: a server without TLS is accepted (with a warning in the status bar); off, the
    // password never crosses the network where it could be read or replayed.
    bool AllowPlain = false;
    // Server types: the certificate authority (PEM file) that signed the server's certificate;
    // empty: the system's certificate store.
    QString CaFile;

    bool IsSQLite() const; // Type is "SQLite", case of A..Z ignored
    bool operator==(const TDatabaseSettings&) const = default;
};

// Sound output ("[Audio]").
struct TAudioSettings
{
    QString Api = QStringLiteral("WASAPI");
    TAudioOutNames Out;
    TAudioOutNames OutId;
    int Rate = 48000;
    int Buffer = 512;
    QString Profile;
    bool operator==(const TAudioSettings&) const = default;
};

// Evening out the loudness at playout (off: items play as mastered), the targets of music and
// jingles (LUFS), the true-peak ceiling (dBTP), and the loudness column of the library lists.
struct TLoudnessSettings
{
    bool EvenOut = false;
    double MusicLufs = -23.0;
    double JingleLufs = -23.0;
    double CeilingDbtp = -1.0;
    bool Column = false;
    bool operator==(const TLoudnessSettings&) const = default;
};

struct TLayoutSettings
{
    QString LanguageCode; // empty: no language chosen yet
    QString StyleName = QStringLiteral("Carbon");
    int DeckCount = 2; // 2 or 3
    bool RememberLayout = true;
    bool operator==(const TLayoutSettings&) const = default;
};

struct TGeneralSettings
{
    QString StationName = QStringLiteral("VOPA-Live");
    QString StationSub = QStringLiteral("LIVE");
    bool ConfirmExit = true;
    QString PlaylistFolder;
    QStringList RecentFolders; // newest first, at most ten
    bool Standalone = true;
    // The palette group and palette last chosen.
    QString PaletteGroupUID;
    QString PaletteUID;
    // Windows paths of the station database and the folders they stand for here.
    QList<TPathMapping> PathMappings;

    // Puts a folder at the front of RecentFolders (case of A..Z ignored for duplicates), at most
    // ten entries.
    void RememberFolder(const QString& path);
    bool operator==(const TGeneralSettings&) const = default;
};

// Countdown to the next post: its label ("nieuws"; empty shows the minute), the minutes past
// every hour that are posts too besides the top of the hour ("30", "15, 45"), and whether the
// music list marks the tracks that fill the gap to it.
struct TCountdownSettings
{
    QString PostLabel;
    QString PostMinutes;
    bool MarkFittingTracks = false;
    bool operator==(const TCountdownSettings&) const = default;
};

// The line link to the studio server.
struct TLinkSettings
{
    bool Use = false;
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 5300;
    bool AllowHardware = false;
    bool operator==(const TLinkSettings&) const = default;
};

// As-run log: its folder (a station-wide one may be set; empty: none is kept) and the heard
// time below which a row is marked short, in seconds.
struct TAsRunSettings
{
    QString Folder;
    int MinMusicSec = 5;
    int MinJingleSec = 0;
    bool operator==(const TAsRunSettings&) const = default;
};

// Now playing: a music item heard for the delay is announced (jingles only when chosen, only
// while on air when chosen); the end text goes out when nothing plays any more (when chosen).
struct TNowPlayingSettings
{
    int DelaySec = 3;
    bool Jingles = false;
    bool OnAirOnly = false;
    bool SendEnd = false;
    QString EndText = QStringLiteral("%station%");
    bool FileUse = false;
    QString File;
    QString Template = QStringLiteral("%artist% - %title%");
    bool HttpUse = false;
    QString HttpUrl;
    bool IcecastUse = false;
    bool IcecastHttps = false;
    QString IcecastHost = QStringLiteral("127.0.0.1");
    int IcecastPort = 8000;
    QString IcecastMount = QStringLiteral("/live");
    QString IcecastUser = QStringLiteral("admin");
    QString IcecastPassword; // kept protected in the file
    bool operator==(const TNowPlayingSettings&) const = default;
};

struct TStreamDeckSettings
{
    bool Enabled = true;
    // 1..15: the key that shows the countdown while its pad is empty; 0: none.
    int CountdownKey = 15;
    bool operator==(const TStreamDeckSettings&) const = default;
};

// The control API ("[Bediening]"): off by default; where it listens (HTTP and WebSocket, and OSC
// when OscPort is not 0), who may send OSC, the two bearer tokens (watch only; watch and
// control; kept protected in the file) and the optional PEM certificate and key for HTTPS/WSS.
struct TControlSettings
{
    bool Use = false;
    QString Address = QStringLiteral("127.0.0.1");
    int Port = 8765;
    int OscPort = 0;
    QStringList OscAllowed{QStringLiteral("127.0.0.1")};
    QString TokenWatch;   // kept protected in the file
    QString TokenControl; // kept protected in the file
    QString Certificate;
    QString Key;
    bool operator==(const TControlSettings&) const = default;
};

// Every user setting of the program, one value per section, kept in "settings.ini".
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
    // Writes every section into the file, keeping what else the file holds. Atomic: raises
    // EVopaError on failure and the old file stays as it was; the values stay as they are.
    void Save();

    // General.RememberFolder. Does not save.
    void RememberFolder(const QString& path) { General.RememberFolder(path); }

    // Copies the settings file of an older installation when there is none yet (errors ignored).
    void MigrateOldSettings();

    TLayoutSettings Layout;
    TDatabaseSettings Database;
    TAudioSettings Audio;
    TLoudnessSettings Loudness;
    TLinkSettings Link;
    TGeneralSettings General;
    TCountdownSettings Countdown;
    TAsRunSettings AsRun;
    TNowPlayingSettings NowPlaying;
    TStreamDeckSettings StreamDeck;
    TControlSettings Control;

private:
    void SetDefaults();
    void ReadFrom(const TIniFile& ini);
    void WriteTo(TIniFile& ini) const;

    QString FFileName;
};

// Shared defaults for a part given no settings of its own yet (tests, tools). Any thread.
const QList<TPathMapping>& NoPathMappings();
const TLoudnessSettings& DefaultLoudness();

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
