#pragma once
// The main window's side of the personal playlists: creates the playlist workspace (its tab among
// the library tabs, its editor in the data source card in place of the data source panel), makes
// its browser a loading source like the library lists, and answers its events: a quick search
// searches the music database and shows the music tab, a quick folder opens on the folder tab,
// the editor coming up copies the library's search term and refreshes the recent folders.
//
// Every function: main thread only.

#include <QString>
#include <functional>

class QTabWidget;
class QWidget;

namespace vopa {

class TDataSourcePanel;
struct TGeneralSettings;
class TFolderView;
class TLibraryView;
class TLoading;
class TUserPlaylistWorkspace;

struct TPlaylistWiringParts
{
    QWidget* Window = nullptr;         // owns the workspace; parent of its dialogs
    QTabWidget* Pages = nullptr;       // the library tabs
    QWidget* DataSourceCard = nullptr; // holds the data source panel and, while open, the editor
    TDataSourcePanel* DataSource = nullptr;
    TLibraryView* Library = nullptr;    // answers the resolver; the browser becomes its source
    TFolderView* Folders = nullptr;     // recent folders and quick folders
    TLoading* Loading = nullptr;        // double click, Enter, menu and drag of the browser
    std::function<void()> ShowMusicTab; // brings the music tab to the front
    std::function<void(const QString&)> ShowStatusMessage; // notices (a saved playlist) on the status bar
    // The station database is in use; false when empty.
    std::function<bool()> DatabaseUsed;
    // Holds the playlist folder; outlives the workspace.
    const TGeneralSettings* General = nullptr;
};

// The workspace, wired; owned by AParts.Window.
TUserPlaylistWorkspace* CreatePlaylistWorkspace(const TPlaylistWiringParts& AParts);

// The quick search's term into the library search (only when the database is used), then the
// music tab.
void PlaylistQuickSearch(const TPlaylistWiringParts& AParts, const QString& ATerm);
// The editor came up: the library's search term into the quick search, the folders refreshed.
void PlaylistEditorShown(const TPlaylistWiringParts& AParts, TUserPlaylistWorkspace& AWorkspace);

} // namespace vopa
