#pragma once
// Where the program keeps its files, and the one way files are replaced on disk.

#include <QByteArray>
#include <QString>

namespace vopa {

// Folder of the running executable (no trailing slash). Any thread.
QString ExecutableFolder();

// The user's configuration folder: XDG_CONFIG_HOME when set and absolute, else ~/.config. Any thread.
QString UserConfigFolder();

// The program's own folder inside the user's configuration folder ("vopa-live"). Any thread.
QString UserProgramFolder();

// The user's data folder: XDG_DATA_HOME when set and absolute, else ~/.local/share. Any thread.
QString UserDataFolder();

// The program's own folder inside the user's data folder ("vopa-live"): files that stay on this
// computer's own disk whatever the settings point at. Any thread.
QString UserProgramDataFolder();

// The desktop's name for the program: its desktop entry, icon and AppStream data are named
// after it. Any thread.
QString DesktopApplicationId();

// True when `exeFolder` holds an installed copy of the program rather than a build: the
// AppStream data that the installation puts under ../share/metainfo is there. Any thread.
bool IsInstalledProgramFolder(const QString& exeFolder);

// True when files can be created in the folder (it exists and is writable). Any thread.
bool FolderIsWritable(const QString& folder);

// Replaces the file with `data` atomically: a temporary file in the same folder is written,
// flushed to disk and renamed over the old one, so readers see either the old or the new
// content, never a half-written file. A symbolic link is followed (its target is replaced).
// The folder must exist. Raises EVopaError on any failure and leaves the old file as it was.
// Any thread (for different files).
void WriteFileAtomic(const QString& fileName, const QByteArray& data);

} // namespace vopa
