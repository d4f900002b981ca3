#pragma once
// The station library on screen: the music and jingle tab pages (virtual lists over the visible
// index arrays, with their status lines), the station database they are loaded from, and the
// wiring to the data source panel. The main window creates one, puts MusicPage and JinglePage on
// its library tabs, and asks it for the selected media of any source list.
//
// Every member: main thread only.

#include "core/uSettings.h"
#include "core/uJobs.h"
#include "library/uDatabase.h"
#include "library/uLibraryLists.h"
#include "library/uStationLoad.h"
#include "uLoudnessColumn.h"
#include "uMediaListView.h"

#include <QAbstractTableModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QTabWidget;

namespace vopa {

class TDataSourcePanel;

// Lists of up to this many rows (music and jingles together) are filtered and sorted on the main
// thread: measured well under 30 ms on a 2-core machine, and the answer is there at once.
inline constexpr int kListsOnMainRows = 20000;

// "Loading the palettes failed: " in the current interface language (the error's message follows).
QString PaletteListFailedText();
// The status message when a reload finds the station's server gone (the lists stay).
QString ServerLostText();

// The model of one virtual list: row count = visible array length, texts made on demand.
class TLibraryListModel : public QAbstractTableModel
{
public:
    enum class TKind
    {
        Music,
        Jingles
    };
    TLibraryListModel(const TLibraryLists& ALists, TKind AKind, QObject* AParent);

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

    // The visible array changed (length or order): the view re-reads everything it shows.
    void Refresh();
    // The column captions changed language.
    void RefreshHeaders();
    // The gap to the next post that the music list's fits column marks tracks against (none: no
    // marks). Only the fits column is redrawn; rows keep their order.
    void SetFitGap(std::optional<std::int64_t> AGapMs);
    std::optional<std::int64_t> FitGap() const { return FFitGap; }
    // The optional loudness column, last of the list (after the fits column of the music list):
    // its values come from ALoudness (may be null: the column stays empty).
    int LoudnessColumn() const { return FKind == TKind::Music ? kMusicColumnCount + 1 : kJingleColumnCount; }
    void SetLoudness(const TLoudnessColumn* ALoudness) { FLoudness = ALoudness; }
    // The loudness values changed: only that column is redrawn.
    void LoudnessChanged();

private:
    QVariant LoudnessData(int ARow, int ARole) const;

    const TLibraryLists& FLists;
    TKind FKind;
    std::optional<std::int64_t> FFitGap;
    const TLoudnessColumn* FLoudness = nullptr;
};

class TLibraryView : public QObject
{
public:
    // APanel: the data source panel whose filter and events this view uses (not owned).
    TLibraryView(TDataSourcePanel* APanel, QWidget* AParentWidget);
    ~TLibraryView() override;

    // The station connection this view loads, and the general settings it reads the path
    // mappings and the last palette from and keeps the chosen palette group in. Both outlive the
    // view; until given, no station is used. Main thread.
    void UseSettings(const TDatabaseSettings& ADatabase, TGeneralSettings& AGeneral)
    {
        FDatabase = &ADatabase;
        FGeneral = &AGeneral;
    }

    // The pages for the music tab (tsMusic) and the jingle tab (tsJingles); owned by whoever
    // adds them to a tab widget (until then by the parent widget given at creation).
    QWidget* MusicPage() const { return FMusicPage; }
    QWidget* JinglePage() const { return FJinglePage; }
    TMediaListView* MusicList() const { return FMusicList; }
    TMediaListView* JingleList() const { return FJingleList; }
    QLabel* MusicStatus() const { return FMusicStatus; }
    QLabel* JingleStatus() const { return FJingleStatus; }
    // The tab widget whose captions carry the counts (may be null), and its music and jingle tab
    // pages (the pages of this view when not given, i.e. when they were added as tabs themselves).
    void SetTabWidget(QTabWidget* ATabs, QWidget* AMusicTab = nullptr, QWidget* AJingleTab = nullptr)
    {
        FTabs = ATabs;
        FMusicTab = AMusicTab ? AMusicTab : FMusicPage.data();
        FJingleTab = AJingleTab ? AJingleTab : FJinglePage.data();
    }

    const TLibraryLists& Lists() const { return FLists; }
    bool DbOK() const { return FDbOK; }
    // The station's server could not be reached on the last reload: the lists shown are those of
    // the load before, still in memory and usable. Main thread.
    bool ServerLost() const { return FServerLost; }
    // The database settings of the last load that opened the station: what palette and pad
    // reads connect to.
    const TDatabaseSettings& Station() const { return FStation; }
    TDataSourcePanel* Panel() const;

    // Reads the station database of the settings again on a worker. The lists, the panel and the
    // pads keep what they show until the new library is swapped in, in one step; a newer request
    // replaces a running one. Without a database in use, or when it cannot be opened, the lists
    // empty at once resp. when the answer comes.
    void LoadDatabase();
    // A station load or a palette list is on its way.
    bool Loading() const { return FLoadLane.Busy() || FPaletteLane.Busy(); }
    // What the status bar says of a running load ("loading (2/5)", "busy, retrying"); empty when
    // none runs.
    QString LoadStateText() const;
    // Stops a running load; what is shown stays.
    void CancelLoad();
    // Refills the panel's palette choice for the selected group (read on a worker), then
    // OnLoadPalette.
    void LoadPaletteList();
    // Rebuilds both lists from the panel's filter. Up to kListsOnMainRows rows this happens at
    // once; a larger library is filtered and sorted on a worker from a copy of the lists (the
    // rows are shared, not copied) while the lists show what they had, and the newest request
    // wins. The same holds for the column clicks below.
    void ApplyFilter();
    // A filter or sort of the lists is on its way.
    bool ListsPending() const { return FListsLane.Busy(); }
    // Writes the tab captions and, with a database, the status lines.
    void UpdateLibraryCounts();
    // Column captions and counts in the current interface language.
    void ApplyLanguage();
    // The music list's fits column: shown or hidden, and the gap it marks against.
    void SetFitColumnShown(bool AShown);
    void SetFitGap(std::optional<std::int64_t> AGapMs);
    // The loudness column of both lists: shown (its values read from the analysis cache on a
    // worker) or hidden.
    void SetLoudnessColumnShown(bool AShown);
    bool LoudnessColumnShown() const { return FLoudnessShown; }
    // A file was measured somewhere (a player, a pad, the background analysis): the shown column
    // reads the cache again a little later (many measures in a row cause one read).
    void NoteAnalysed();
    const TLoudnessColumn& Loudness() const { return FLoudness; }
    // A click on a column header of the music or jingle list.
    void MusicColumnClick(int AColumn);
    void JingleColumnClick(int AColumn);

    // Registers another source list (folder files, playlist browser) for SelectedMedia and
    // SelectedPlaylistItemUID. AItemUID may be empty (the list's rows are no playlist items).
    void AddMediaSource(QWidget* AList, std::function<bool(TMediaItem&)> ASelected,
                        std::function<QString()> AItemUID = {});
    // Whether AList is one of the source lists (music, jingles or a registered one).
    bool IsSourceList(const QWidget* AList) const;
    // The item of the selected row of a source list; false (and an empty item) otherwise.
    bool SelectedMedia(const QWidget* AList, TMediaItem& AItem) const;
    // The playlist item UID of the selected row of a registered playlist list, else empty.
    QString SelectedPlaylistItemUID(const QWidget* AList) const;
    // A library row as a playlist line: the item, a description and the year (0 when unknown).
    bool ResolvePlaylistSource(const QWidget* AList, TMediaItem& AItem, QString& ADescription,
                               int& AYear) const;

    // Hooks of the main window (any may be empty).
    std::function<void()> OnLoadPalette; // load the pads of the palette selected in the panel
    std::function<void()> OnUpdateStatusBar;
    std::function<void()> OnShowPalettePage;                 // make the palette tab the active page
    std::function<void(const QString&)> OnShowStatusMessage; // a notice for the status bar

private:
    struct TSource
    {
        QPointer<QWidget> List;
        std::function<bool(TMediaItem&)> Selected;
        std::function<QString()> ItemUID;
    };
    QWidget* MakePage(QWidget* AParent, TMediaListView*& AList, QLabel*& AStatus, TLibraryListModel* AModel);
    void SetBothStatus(const QString& AText);
    void EmptyPanel();
    void RefreshLists();
    void ShowSortIndicators();
    // Applies AChange to the lists: at once when they are small and nothing waits, else after
    // the changes still waiting, on a worker (StartListsJob).
    void ChangeLists(std::function<void(TLibraryLists&)> AChange);
    // Runs every waiting change on a copy of the lists on a worker; the answer replaces the lists
    // unless they were replaced meanwhile (then the changes run again on the new ones).
    void StartListsJob();
    // The lists were replaced or reordered here: a copy on its way is stale.
    void ListsReplaced();
    // Sort indicators, rows and counts after the lists changed.
    void ShowChangedLists();
    void FinishLoad(TStationLoad& ALoad, const TDatabaseSettings& ADb, const TSearchFilter& AFilter);
    void ShowLoadStage();

    QPointer<TDataSourcePanel> FPanel; // may go before this view (another parent)
    TDatabaseSettings FStation;
    TDatabaseSettings FNoDatabase;
    TGeneralSettings FOwnGeneral;
    const TDatabaseSettings* FDatabase = &FNoDatabase;
    TGeneralSettings* FGeneral = &FOwnGeneral;
    TJobLane FLoadLane;
    TJobLane FPaletteLane;
    // The running load's stage (TStationStage), written by its worker; polled while it runs.
    std::shared_ptr<std::atomic<int>> FLoadStage;
    int FShownStage = -1;
    QTimer FStageTimer;
    TLibraryLists FLists;
    // Filter and sort changes not yet in FLists, in the order they were asked for; the lane runs
    // them all on a copy.
    std::vector<std::function<void(TLibraryLists&)>> FListChanges;
    TJobLane FListsLane;
    std::uint64_t FListsGeneration = 0;
    bool FDbOK = false;
    bool FServerLost = false;
    TLibraryListModel* FMusicModel = nullptr;
    TLibraryListModel* FJingleModel = nullptr;
    QPointer<QWidget> FMusicPage;
    QPointer<QWidget> FJinglePage;
    TMediaListView* FMusicList = nullptr;
    TMediaListView* FJingleList = nullptr;
    QLabel* FMusicStatus = nullptr;
    QLabel* FJingleStatus = nullptr;
    QPointer<QTabWidget> FTabs;
    QPointer<QWidget> FMusicTab;
    QPointer<QWidget> FJingleTab;
    QList<TSource> FSources;
    TLoudnessColumn FLoudness;
    bool FLoudnessShown = false;
    QTimer FLoudnessTimer;
    void RefreshLoudness();
    void LoudnessColumnClick();
};

} // namespace vopa
