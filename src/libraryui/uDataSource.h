#pragma once
// The data source panel: where media come from (the station database or the folders of the
// computer), the search box and filters of the library lists, the palette group and palette, and
// the folder tree. It holds no media: it exposes the filter, the chosen group, palette and folder,
// and raises events; the main window does the work.
//
// Every member: main thread only.

#include "core/uJobs.h"
#include "library/uLibraryFilter.h"
#include "library/uMediaRecords.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace vopa {

class TDataSourcePanel : public QWidget
{
public:
    using TNotify = std::function<void(TDataSourcePanel*)>;

    // The empty panel with its 250 ms delay timer; the controls are built on the first call of
    // SetConnection, SetDatabaseEnabled, SetLookups, SetGroups or SetPalettes.
    explicit TDataSourcePanel(QWidget* AParent = nullptr);
    ~TDataSourcePanel() override;

    // Builds the controls when needed; the text and flag are not shown.
    void SetConnection(const QString& AText, bool AOK);
    // Shows or hides the database source; without it the panel stays in folder mode.
    void SetDatabaseEnabled(bool AEnabled);
    // Translates every text of the panel into the current interface language.
    void ApplyLanguage();
    void SetLookups(const TLookupLists& ALookups);
    void SetGroups(const QList<TGroupInfo>& AGroups, const QString& ASelectUID);
    void SetPalettes(const QList<TPaletteInfo>& APalettes, const QString& ASelectUID);

    TSearchFilter Filter() const;
    QString SelectedGroupUID() const;
    bool SelectedPalette(TPaletteInfo& APalette) const;
    // The palettes of the chosen group, in the order of the palette choice (empty before built).
    const QList<TPaletteInfo>& Palettes() const { return FPalettes; }

    // The "Wissen" button: every filter control empty (group and palette untouched), one change.
    void ResetFilters();
    // Puts a text into the search box (database mode); a change raises OnFilterChange after the delay.
    void SetSearchTerm(const QString& ATerm);

    bool FolderMode() const { return FFolderMode; }
    bool Built() const { return FBuilt; }
    // Path of the selected folder node, empty when none.
    QString SelectedFolder() const;
    // Expands the tree down to an existing, non-hidden folder and selects it (raising
    // OnFolderSelect). The folders along the way are checked and listed on a worker; ADone (may
    // be empty) gets true once the folder is selected, false when it is not a folder one can
    // select (missing, hidden, not under a top-level folder) or a newer request replaced this one.
    void SelectFolderPath(const QString& APath, std::function<void(bool)> ADone = {});
    // Re-reads the top-level folders ("/", the home folder and the mounted volumes) on a worker:
    // asking a dead network mount whether it is ready may never return.
    void FillDrives();
    // A folder listing or the drive list is still on its way (tests).
    bool FolderWorkPending() const;

    // What lists a folder's subfolders (hidden ones left out) and the top-level folders; tests
    // replace them to stand in for a slow or dead mount. Called on workers; any thread may set
    // them while no listing runs.
    static void SetFolderListers(std::function<QStringList(const QString&)> ASubfolders,
                                 std::function<QStringList()> ADrives);

    // Controls, for the main window and tests (nullptr before the panel is built).
    QLineEdit* SearchBox() const { return FSearch; }
    QCheckBox* ExactBox() const { return FExact; }
    QCheckBox* IncludeTextBox() const { return FIncludeText; }
    QComboBox* GenreBox() const { return FGenre; }
    QComboBox* ScoreBox() const { return FScore; }
    QComboBox* GroupBox() const { return FGroup; }
    QComboBox* PaletteBox() const { return FPalette; }
    QLineEdit* YearFromEdit() const { return FYearFrom; }
    QLineEdit* IntroEdit() const { return FIntroMin; }
    QPushButton* RefreshButton() const { return FRefresh; }
    QPushButton* DatabaseButton() const { return FSourceDb; }
    QPushButton* FoldersButton() const { return FSourceFolders; }
    QPushButton* ClearButton() const { return FClear; }
    QScrollArea* SearchArea() const { return FScroll; }
    QTreeWidget* FolderTree() const { return FFolders; }

    // Events (sender = the panel), raised on the main thread.
    TNotify OnFilterChange; // the filter changed (250 ms after the last change)
    TNotify OnGroupChange;  // the user picked another palette group
    TNotify OnPaletteChange;
    TNotify OnRefresh;      // refresh in database mode
    TNotify OnFolderSelect; // a folder was chosen or must be re-read

private:
    // Accessible names and descriptions of the controls in the current language. Main thread.
    void ApplyAccessibleTexts();
    void Build();
    void SetFolderMode(bool AFolderMode);
    void UpdateRefreshHint();
    void Changed();
    void FillCombo(QComboBox* ACombo, const QStringList& AValues);
    static QString ComboValue(const QComboBox* ACombo);
    QString NodePath(const QTreeWidgetItem* ANode) const;
    // The node of a full path among the nodes made so far; nullptr when there is none.
    QTreeWidgetItem* NodeOfPath(const QString& APath) const;
    // A node was expanded: its subfolders are listed on a worker and added when they come.
    void FolderExpanding(QTreeWidgetItem* ANode);
    // Adds the listed subfolders under ANode (once).
    void AddSubfolders(QTreeWidgetItem* ANode, const QStringList& ANames);
    // The top-level nodes made to match ADrives, in the interface's order.
    void ApplyDrives(const QStringList& ADrives);
    void Raise(const TNotify& AEvent);

    bool FBuilt = false;
    bool FUpdating = false;
    bool FFolderMode = false;
    bool FDatabaseEnabled = true;
    QTimer* FDelay = nullptr;
    QWidget* FSourceBar = nullptr;
    QPushButton* FSourceDb = nullptr;
    QPushButton* FSourceFolders = nullptr;
    QLabel* FSourceDbFace = nullptr;
    QLabel* FSourceFoldersFace = nullptr;
    QPushButton* FRefresh = nullptr;
    QScrollArea* FScroll = nullptr;
    QTreeWidget* FFolders = nullptr;
    QLineEdit* FSearch = nullptr;
    QPushButton* FClear = nullptr;
    QCheckBox* FExact = nullptr;
    QCheckBox* FIncludeText = nullptr;
    QComboBox* FGenre = nullptr;
    QComboBox* FLanguage = nullptr;
    QComboBox* FNationality = nullptr;
    QComboBox* FTempo = nullptr;
    QComboBox* FMusicVoice = nullptr;
    QComboBox* FScore = nullptr;
    QLineEdit* FYearFrom = nullptr;
    QLineEdit* FYearTo = nullptr;
    QLineEdit* FBpmFrom = nullptr;
    QLineEdit* FBpmTo = nullptr;
    QLineEdit* FIntroMin = nullptr;
    QComboBox* FJingleCategory = nullptr;
    QComboBox* FJingleVoice = nullptr;
    QComboBox* FJingleEnergy = nullptr;
    QWidget* FPaletteSection = nullptr;
    QWidget* FPaletteRow = nullptr;
    QComboBox* FGroup = nullptr;
    QComboBox* FPalette = nullptr;
    QList<TGroupInfo> FGroups;
    QList<TPaletteInfo> FPalettes;
    TJobLane FDrivesJob;
    TJobLane FSelectJob;
    // One listing per expanded node, by path: expanding two nodes lists both.
    std::map<QString, std::unique_ptr<TJobLane>> FListings;
};

// The four-language texts of the panel (also used by tests).
QString AllEntryText();
QString AllGroupsText();

} // namespace vopa
