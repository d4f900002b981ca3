/*
 * Joins a new playlist workspace to the library, folder view, loader and data source panel by
 * handing callbacks to each side. CreatePlaylistWorkspace runs once to build and wire it; later
 * events go through PlaylistQuickSearch and PlaylistEditorShown, which carry the search term in
 * opposite directions. Library, Folders and Loading are tested for null, and the wiring of a
 * missing one is skipped.
 */
#include "uPlaylistWiring.h"

#include "core/uSettings.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uFolderView.h"
#include "libraryui/uLibraryView.h"
#include "playlistsui/uPlaylistWorkspace.h"
#include "uLoading.h"

#include <QPointer>
#include <QTabWidget>

namespace vopa {

TUserPlaylistWorkspace* CreatePlaylistWorkspace(const TPlaylistWiringParts& AParts)
{
    QPointer<TLibraryView> library = AParts.Library;
    // Captures a QPointer, so once the library view is deleted the resolver answers false instead
    // of calling into it.
    auto resolver = [library](QWidget* AList, TMediaItem& AItem, QString& ADescription, int& AYear) {
        return library && library->ResolvePlaylistSource(AList, AItem, ADescription, AYear);
    };
    TUserPlaylistWorkspace::THooks hooks;
    // A notice that takes no key away from the presenter: the F-keys keep working the players.
    hooks.ShowStatus = AParts.ShowStatusMessage;
    auto* workspace = new TUserPlaylistWorkspace(AParts.Window, AParts.Pages, AParts.DataSourceCard,
                                                 AParts.DataSource, resolver, Settings().General, hooks);
    workspace->setObjectName(QStringLiteral("FPlaylists"));
    // The lambdas below are stored in the library and folder views, which may outlive the
    // workspace; the guard turns null when it is deleted.
    QPointer<TUserPlaylistWorkspace> guard = workspace;

    // The browser loads into players like the library lists.
    if (AParts.Library)
        AParts.Library->AddMediaSource(
            workspace->BrowserList(),
            [guard](TMediaItem& AItem) { return guard && guard->SelectedBrowserItem(AItem); },
            [guard] { return guard ? guard->SelectedBrowserItemUID() : QString(); });
    if (AParts.Loading)
        AParts.Loading->HookList(workspace->BrowserList());

    // AParts is captured by value because the caller's reference may be gone when the event comes.
    // The copy holds plain pointers, so DataSource must still exist then.
    workspace->OnQuickSearch = [AParts](const QString& ATerm) { PlaylistQuickSearch(AParts, ATerm); };
    QPointer<TFolderView> folders = AParts.Folders;
    workspace->OnQuickFolder = [folders](const QString& APath) {
        if (folders)
            folders->PlaylistQuickFolder(APath);
    };
    workspace->OnEditorShown = [AParts, guard] {
        if (guard)
            PlaylistEditorShown(AParts, *guard);
    };
    if (AParts.Folders) {
        AParts.Folders->OnUpdatePlaylistFolders = [guard](const QStringList& AFolders,
                                                          const QString& ACurrent) {
            if (guard)
                guard->SetFolders(AFolders, ACurrent);
        };
        // Called after the callback is set, so that this first refresh can already reach the
        // workspace.
        AParts.Folders->UpdatePlaylistFolders();
    }
    return workspace;
}

void PlaylistQuickSearch(const TPlaylistWiringParts& AParts, const QString& ATerm)
{
    // Without the database the tab in front stays as it is, too.
    if (!Settings().Database.Use)
        return;
    if (AParts.DataSource)
        AParts.DataSource->SetSearchTerm(ATerm);
    if (AParts.ShowMusicTab)
        AParts.ShowMusicTab();
}

void PlaylistEditorShown(const TPlaylistWiringParts& AParts, TUserPlaylistWorkspace& AWorkspace)
{
    if (AParts.DataSource)
        AWorkspace.SetSearchText(AParts.DataSource->Filter().Term);
    if (AParts.Folders)
        AParts.Folders->UpdatePlaylistFolders();
}

} // namespace vopa
