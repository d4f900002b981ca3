#pragma once
// The folder browser tab ("Mappen"): the playable files of one folder with their durations
// (lvFolderFiles), the information area at the right (pnlFolderInfo: title, cover picture,
// information text) and the status line. Reading a folder scans, sorts and fills the list;
// selecting a file shows its information text and cover. The view reads the folder the data
// source panel selects; the main window puts Page() on its folder tab, makes the list a loading
// source and gives the hooks.
//
// A folder on a share may take seconds to list and minutes to measure, so nothing of it runs on
// the main thread: reading a folder lists its files on a worker and shows their names as soon as
// the listing comes; the durations follow in batches from a worker. The selected file's
// information and cover are read on a worker once the selection rested for 150 ms, and the
// tree's cursor reads a folder only once it rested on it for 300 ms. A newer folder or selection
// drops what is still on its way for the older one.
//
// Every member: main thread only.

#include "core/uSettings.h"
#include "core/uJobs.h"
#include "library/uFiles.h"
#include "library/uMediaRecords.h"
#include "uMediaListView.h"

#include <QAbstractTableModel>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

class QLabel;
class QPlainTextEdit;

namespace vopa {

class TDataSourcePanel;

// The rows of lvFolderFiles: one per file, in the order of the view's file array.
class TFolderListModel : public QAbstractTableModel
{
public:
    TFolderListModel(const std::vector<TFolderFile>& AFiles, QObject* AParent);

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

    // The file array was replaced or reordered: every row is read again.
    void Refresh();
    // Durations of the file array changed in place: the duration column is read again.
    void DurationsChanged();
    // The column captions changed language.
    void RefreshHeaders();

private:
    const std::vector<TFolderFile>& FFiles;
};

// The cover picture: centred, proportional, scaled to the box (up as well as down).
class TPictureBox : public QWidget
{
public:
    explicit TPictureBox(QWidget* AParent = nullptr);
    void SetPicture(const QImage& AImage);
    const QImage& Picture() const { return FPicture; }

protected:
    void paintEvent(QPaintEvent* AEvent) override;

private:
    QImage FPicture;
};

class TFolderView : public QObject
{
public:
    // APanel: the data source panel whose folder tree chooses the folder (not owned; may be null).
    TFolderView(TDataSourcePanel* APanel, QWidget* AParentWidget);
    ~TFolderView() override;

    // The general settings whose recent folders this view keeps, and how they are written to
    // the settings file (raises EVopaError when they cannot be). The section outlives the view;
    // until given, the view keeps its own and writes nothing. Main thread.
    void UseSettings(TGeneralSettings& AGeneral, std::function<void()> ASave)
    {
        FGeneral = &AGeneral;
        FSaveSettings = std::move(ASave);
    }

    // The content of the folder tab (tsFolders); owned by whoever adds it to a tab widget.
    QWidget* Page() const { return FPage; }
    TMediaListView* List() const { return lvFolderFiles; }
    QWidget* InfoPanel() const { return pnlFolderInfo; }
    QLabel* InfoTitle() const { return lblFolderInfoTitle; }
    TPictureBox* AlbumArt() const { return FFolderAlbumArt; }
    QPlainTextEdit* InfoText() const { return mmFolderInfo; }
    QLabel* Status() const { return lblFolderStatus; }

    const std::vector<TFolderFile>& Files() const { return FFolderFiles; }
    const QString& FolderPath() const { return FFolderPath; }
    int SortColumn() const { return FFolderSortColumn; }
    bool SortDescending() const { return FFolderSortDesc; }

    // Reads a folder: the list empties and the status line says it is being read; when the
    // listing comes, the files show sorted by the last chosen order, information area empty,
    // column widths set, the folder remembered among the recent folders when it holds files (once
    // per folder chosen), the playlist folders updated, the status line written; then the
    // durations fill in.
    void ReadFolder(const QString& APath);
    // A listing, a batch of durations, a file's information, a rest timer or the folder tree's
    // own work is still on its way.
    bool Busy() const;
    // Sorts the file array by the current column and direction.
    void SortFolderFiles();
    // Rebuilds the list's rows from the file array.
    void FillFolderList();
    // A cover picture in the information area; a null picture hides it.
    void ShowFolderAlbumArt(const QImage& APicture);
    // A click on a column header: the same column flips the direction, another one sorts
    // ascending by it; the information area is cleared.
    void ColumnClick(int AColumn);
    // Row ARow became selected (ASelected) or unselected.
    void SelectItem(int ARow, bool ASelected);
    // The panel chose a folder (or asks to read it again): the folder tab comes to the front and
    // the panel's selected folder is read.
    void DataSourceFolderSelect();
    // A folder picked among the playlists' recent folders: selected in the panel's tree, or read
    // directly when the tree cannot reach it.
    void PlaylistQuickFolder(const QString& APath);
    // Hands the recent folders and the current folder to OnUpdatePlaylistFolders (when set).
    void UpdatePlaylistFolders();
    // Captions and the status line in the current interface language.
    void ApplyLanguage();

    // The item of the selected file: music, titled with the file name without extension, the
    // BPM from its tags; false (and an empty item) when no file is selected.
    bool SelectedMedia(TMediaItem& AItem) const;

    // Hooks of the main window (any may be empty).
    std::function<void(const QString&)> ShowStatusMessage;
    std::function<void()> ShowFolderPage; // make the folder tab the active page
    // The playlist workspace's SetFolders(recent folders, current folder); empty while there is
    // no workspace.
    std::function<void(const QStringList&, const QString&)> OnUpdatePlaylistFolders;
    // The folder listing (durations 0, run on a worker): ScanFolder without measuring unless a
    // test replaces it. Files it lists with a duration are not measured again.
    std::function<std::vector<TFolderFile>(const QString&)> Scan;
    // A file's duration (run on a worker): FileDurationMs unless a test replaces it. The file's
    // BPM tag is read beside it.
    std::function<qint64(const QString&)> Measure;

private:
    // What the measuring worker found for one file.
    struct TMeasured
    {
        QString FullName;
        qint64 DurationMs = 0;
        double Bpm = 0;
    };

    void ShowListing(const QString& APath, std::vector<TFolderFile> AFiles, const QString& AError);
    void MeasureNext();
    void ShowDurations(const std::vector<TMeasured>& AMeasured);
    void ReadSelectedInfo();
    void ClearInfo();
    void SetColumnWidths();
    void ShowSortIndicator();

    QPointer<TDataSourcePanel> FPanel;
    std::vector<TFolderFile> FFolderFiles;
    QString FFolderPath;
    int FFolderSortColumn = 0;
    bool FFolderSortDesc = false;
    TFolderListModel* FModel = nullptr;
    QPointer<QWidget> FPage;
    TMediaListView* lvFolderFiles = nullptr;
    QWidget* pnlFolderInfo = nullptr;
    QLabel* lblFolderInfoTitle = nullptr;
    TPictureBox* FFolderAlbumArt = nullptr;
    QPlainTextEdit* mmFolderInfo = nullptr;
    QLabel* lblFolderStatus = nullptr;

    TJobLane FListJob;
    TJobLane FMeasureJob;
    TJobLane FInfoJob;
    QTimer FFolderRest;   // the tree's cursor rests on a folder
    QTimer FInfoRest;     // the selection rests on a file
    QString FInfoName;    // the file whose information is asked for
    QSet<QString> FTried; // files measured (or tried) in this folder
    QString FRemembered;  // the folder last remembered among the recent folders
    TGeneralSettings FOwnGeneral;
    TGeneralSettings* FGeneral = &FOwnGeneral;
    std::function<void()> FSaveSettings;
};

} // namespace vopa
