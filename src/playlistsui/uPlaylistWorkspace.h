#pragma once
// The personal playlist tab and its editor. The tab browses the playlist scheduled for a date and
// hour (numbered steps that load into players like any library list); the editor takes the data
// source panel's place on the right while it is open and builds or changes a playlist: rows
// dragged in from the library lists, the folder list or the browser, an imported M3U file, rows
// moved or removed, and a save for a date and hour. All storage goes through TUserPlaylistStore
// in the playlist folder of the settings.
//
// The main window creates one workspace, gives it the resolver that turns a selected row of one
// of its lists into a step, and wires its events; it calls Configure after the settings change.
// Dialogs (message boxes, the delete question, the file and folder dialogs) and notices for the
// status bar go through hooks so tests answer them.
//
// The store's operations (preparing it, reading the browsed playlist, saving, deleting) and the
// reading of an M3U file run on workers: a locked file or a slow share never holds up the window.
// Until an answer comes the tab shows what it had; the answer then updates it, and its message
// (an error, or the "saved" notice on the status bar) comes with it. A newer request of the same
// kind replaces one still running (its answer is dropped).
//
// Every member: main thread only.

#include "core/uSettings.h"
#include "core/uJobs.h"
#include "library/uMediaRecords.h"
#include "libraryui/uMediaListView.h"
#include "playlists/uUserPlaylists.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <functional>

class QAction;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTabWidget;

namespace vopa {

// What the selected row of one of the main window's lists would become as a step; false when
// that list has nothing usable selected.
using TResolvePlaylistSource =
    std::function<bool(QWidget* AList, TMediaItem& AItem, QString& ADescription, int& AYear)>;
using TPlaylistSearchEvent = std::function<void(const QString& ATerm)>;
using TPlaylistFolderEvent = std::function<void(const QString& APath)>;

// The editor's list: a media list that also takes drops and says when one of its own drags starts.
class TPlaylistEditorList : public TMediaListView
{
public:
    explicit TPlaylistEditorList(QWidget* AParent = nullptr);
    std::function<void()> OnStartDrag;

protected:
    void startDrag(Qt::DropActions ASupportedActions) override;
};

class TUserPlaylistWorkspace : public QObject
{
public:
    enum class TMessageKind
    {
        Information,
        Warning,
        Error
    };
    struct THooks
    {
        std::function<void(TMessageKind, const QString&)> ShowMessage; // a box with an OK button
        std::function<bool(const QString&)> Ask;                       // Yes / No; true = Yes
        std::function<QString()> ChooseM3UFile;                        // empty = cancelled
        std::function<QString(const QString& AStart)> ChooseFolder;    // empty = cancelled
        std::function<void(const QString&)> ShowStatus;                // a notice on the status bar
    };

    // Builds the tab in APages, the editor (hidden) in ARightParent next to ADataSourceControl,
    // the glyphs; applies the language and calls Configure. AOwner owns the workspace.
    // AGeneral holds the playlist folder (read at each Configure) and outlives the workspace.
    TUserPlaylistWorkspace(QWidget* AOwner, QTabWidget* APages, QWidget* ARightParent,
                           QWidget* ADataSourceControl, TResolvePlaylistSource ASourceResolver,
                           const TGeneralSettings& AGeneral, THooks AHooks = {});
    ~TUserPlaylistWorkspace() override;

    // Prepares the store of the playlist folder setting (on a worker); its answer enables the
    // editor and reloads the browser, or disables the editor and shows why in the browser's status
    // line.
    void Configure();
    // A store operation or an import was started and has not answered yet.
    bool StoreBusy() const;
    // Every caption, hint and column title in the current language; button widths, columns and
    // the editor totals follow.
    void ApplyLanguage();
    // Shows the editor (hiding the data source control, raising OnEditorShown) or hides it.
    void SetActive(bool AActive);
    bool Active() const;

    // The step of the selected browser row (cleared and false when none).
    bool SelectedBrowserItem(TMediaItem& AItem) const;
    QString SelectedBrowserItemUID() const;
    // Marks the browsed step with that UID as played (once; unknown UIDs change nothing).
    void MarkPlayed(const QString& AItemUID);
    // The folder combo: the paths, the entry equal to ACurrent selected; no event.
    void SetFolders(const QStringList& AFolders, const QString& ACurrent);
    // Enables the quick search box; disabling also empties it (no event).
    void SetDatabaseEnabled(bool AEnabled);
    // Puts a term into the quick search box without raising OnQuickSearch.
    void SetSearchText(const QString& ATerm);

    // The commands of the buttons (tests and the buttons call them).
    void OpenEditor();
    void NewPlaylist();
    void RemoveItem();
    void CloseEditor();
    void Save();
    void Delete();
    void ImportM3U();
    void BrowseFolder();
    // Reloads the browsed playlist for the browser's date and hour (the answer fills the browser).
    void ReloadBrowser();

    // The drop on the editor list at APos (viewport coordinates) of a drag from ASource.
    bool AcceptsEditorDrop(QWidget* ASource) const;
    void EditorDrop(QWidget* ASource, const QPoint& APos);

    // State, for the window and tests.
    QWidget* PlaylistTab() const { return FTab; }
    TMediaListView* BrowserList() const { return FBrowser; }
    TPlaylistEditorList* EditorList() const { return FEditorList; }
    QWidget* Editor() const { return FEditor; }
    QDateEdit* DateEdit() const { return FDate; }
    QComboBox* HourBox() const { return FHour; }
    QDateEdit* EditorDateEdit() const { return FEditorDate; }
    QComboBox* EditorHourBox() const { return FEditorHour; }
    QPushButton* ImportButton() const { return FImport; }
    QPushButton* DeleteButton() const { return FDelete; }
    QPushButton* EditButton() const { return FEdit; }
    QPushButton* SaveButton() const { return FSave; }
    QPushButton* NewButton() const { return FClear; }
    QPushButton* RemoveItemButton() const { return FRemoveItem; }
    QPushButton* CloseEditorButton() const { return FCloseEditor; }
    QPushButton* BrowseButton() const { return FQuickBrowse; }
    QLineEdit* QuickSearch() const { return FQuickSearch; }
    QComboBox* QuickFolders() const { return FQuickFolders; }
    QLabel* BrowserStatus() const { return FBrowserStatus; }
    QLabel* EditorStatus() const { return FEditorStatus; }
    QLabel* EditorTotalTime() const { return FEditorTotalTime; }
    const QList<TLocalPlaylistItem>& BrowserItems() const { return FBrowserItems; }
    const QList<TLocalPlaylistItem>& EditorItems() const { return FEditorItems; }
    const QString& CurrentPlaylistUID() const { return FCurrentPlaylistUID; }
    const QString& EditingUID() const { return FEditingUID; }
    const QStringList& FolderPaths() const { return FFolderPaths; }
    int DragIndex() const { return FDragIndex; }
    // Selects a browser date and hour (reloads once; the answer fills the browser).
    void SetBrowserDateHour(const QDate& ADate, int AHour);
    int BrowserHour() const;
    int EditorHour() const;

    THooks& Hooks() { return FHooks; }
    TPlaylistSearchEvent OnQuickSearch;
    TPlaylistFolderEvent OnQuickFolder;
    std::function<void()> OnEditorShown;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void BuildTab(QTabWidget* APages);
    void BuildEditor(QWidget* ARightParent);
    void BuildGlyphs();
    void LayoutEditorHeader();
    void RefreshEditor();
    void FillBrowser();
    void WriteBrowserStatus();
    void FitBrowserColumns();
    void FitEditorColumn();
    void ShowMessage(TMessageKind AKind, const QString& AText);
    void QuickSearchChanged();
    TUserPlaylistStore Store() const;
    struct TSaveAnswer;
    void SaveAnswered(TSaveAnswer& AAnswer);

    THooks FHooks;
    TResolvePlaylistSource FSourceResolver;
    QPointer<QWidget> FDataSourceControl;
    bool FUpdating = false;

    QPointer<QTabWidget> FPages;
    QPointer<QWidget> FTab;
    QWidget* FToolbar = nullptr;
    QDateEdit* FDate = nullptr;
    QComboBox* FHour = nullptr;
    QPushButton* FImport = nullptr;
    QPushButton* FDelete = nullptr;
    QPushButton* FEdit = nullptr;
    TMediaListView* FBrowser = nullptr;
    QStandardItemModel* FBrowserModel = nullptr;
    QLabel* FBrowserStatus = nullptr;

    QPointer<QWidget> FEditor;
    QWidget* FEditorHeader = nullptr;
    QLabel* FEditorTitle = nullptr;
    QLabel* FEditorDateLabel = nullptr;
    QLabel* FEditorHourLabel = nullptr;
    QDateEdit* FEditorDate = nullptr;
    QComboBox* FEditorHour = nullptr;
    QPushButton* FSave = nullptr;
    QPushButton* FClear = nullptr;
    QPushButton* FRemoveItem = nullptr;
    QPushButton* FCloseEditor = nullptr;
    QWidget* FEditorButtons = nullptr;
    QWidget* FSourceBar = nullptr;
    QWidget* FFolderHolder = nullptr;
    QLineEdit* FQuickSearch = nullptr;
    QPointer<QAction> FSearchAction;
    QComboBox* FQuickFolders = nullptr;
    QPushButton* FQuickBrowse = nullptr;
    QStringList FFolderPaths;
    TPlaylistEditorList* FEditorList = nullptr;
    QStandardItemModel* FEditorModel = nullptr;
    QPointer<QWidget> FEditorViewport; // compared in the event filter, also while the tree goes down
    QLabel* FEditorStatus = nullptr;
    QLabel* FEditorTotalTime = nullptr;

    QString FCurrentPlaylistUID;
    QList<TLocalPlaylistItem> FBrowserItems;
    QList<TLocalPlaylistItem> FEditorItems;
    QString FEditingUID;
    bool FStoreOK = false;
    QString FStoreError;   // why the store could not be prepared
    QString FBrowserError; // why the browsed playlist could not be read
    int FDragIndex = -1;
    QPoint FDragStart;
    // Counts the changes of the editor's steps, so a save's answer knows whether they changed since.
    std::uint64_t FEditorRevision = 0;

    // One lane per kind of request; declared last so they go first and drop their answers.
    const TGeneralSettings& FGeneral;
    TJobLane FConfigureLane;
    TJobLane FBrowserLane;
    TJobLane FSaveLane;
    TJobLane FDeleteLane;
    TJobLane FImportLane;
};

} // namespace vopa
