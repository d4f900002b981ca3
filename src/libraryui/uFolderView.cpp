/*
 * Shows the files of one folder in a sortable list, with the text and cover picture of the
 * selected file beside it. A folder choice starts a rest timer, which leads to a scan on a worker;
 * the result is sorted and shown, and the missing durations are then measured in batches until
 * none is left. The view owns the file array and the model only refers to it, so a change to the
 * array must be followed by a model signal. Workers get copies of what they need and touch neither
 * the array nor the controls; their result handlers do that.
 */
#include "uFolderView.h"

#include "core/uError.h"
#include "core/uErrorText.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "core/ui/uLayoutWidgets.h"
#include "library/uFolderBrowser.h"
#include "library/uLibraryLists.h"
#include "uDataSource.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace vopa {

namespace {

constexpr int kInfoPanelWidth = 420;
constexpr int kAlbumArtHeight = 180;
constexpr int kFolderRestMs = 300;
// Counted again from each newly selected row, so running down the list with the arrow keys does
// not open every file passed.
constexpr int kInfoRestMs = 150;
// Files measured per job: small enough that a newer folder is not kept waiting long on a share.
constexpr std::size_t kMeasureBatch = 16;

// "<path>  -  Map lezen…" while a folder is being listed.
QString ReadingStatusText(const QString& APath)
{
    return APath + QStringLiteral("  -  ") +
           LangText(QStringLiteral("Map lezen…"), QStringLiteral("Lecture du dossier…"),
                    QStringLiteral("Reading the folder…"), QStringLiteral("Ordner wird gelesen…"));
}

// The memo shows line breaks; the texts are written with CR LF.
QString MemoText(QString AText)
{
    return AText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Shared by cells and captions, so a caption lines up with its column. The value is wrapped as
// Qt::Alignment because joining two flags alone does not give a type QVariant takes as an
// alignment.
QVariant Alignment(int AColumn)
{
    const Qt::Alignment horizontal = AColumn == kFolderColumnDuration ? Qt::AlignRight : Qt::AlignLeft;
    return QVariant::fromValue(Qt::Alignment(horizontal | Qt::AlignVCenter));
}

} // namespace

// ---- model ------------------------------------------------------------------------------------

TFolderListModel::TFolderListModel(const std::vector<TFolderFile>& AFiles, QObject* AParent)
    : QAbstractTableModel(AParent), FFiles(AFiles)
{
}

// A table's rows have no children, so a valid parent must give 0; otherwise Qt would take every
// file for a node with the whole list below it.
int TFolderListModel::rowCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : int(FFiles.size());
}

int TFolderListModel::columnCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : kFolderColumnCount;
}

QVariant TFolderListModel::data(const QModelIndex& AIndex, int ARole) const
{
    // The array belongs to the view and can shrink before the model is told, so the row is checked
    // against its present size. The negative test comes first because a negative row cast to
    // size_t would become a huge number.
    if (!AIndex.isValid() || AIndex.row() < 0 || std::size_t(AIndex.row()) >= FFiles.size())
        return {};
    const TFolderFile& file = FFiles[std::size_t(AIndex.row())];
    if (ARole == Qt::DisplayRole) {
        if (AIndex.column() == kFolderColumnName)
            return file.Name;
        if (AIndex.column() == kFolderColumnDuration)
            return DurationText(file.DurationMs);
        return {};
    }
    if (ARole == Qt::TextAlignmentRole)
        return Alignment(AIndex.column());
    return {};
}

QVariant TFolderListModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation != Qt::Horizontal)
        return {};
    if (ARole == Qt::DisplayRole)
        return FolderColumnCaption(ASection);
    if (ARole == Qt::TextAlignmentRole)
        return Alignment(ASection);
    return {};
}

Qt::ItemFlags TFolderListModel::flags(const QModelIndex& AIndex) const
{
    if (!AIndex.isValid())
        return Qt::NoItemFlags;
    // Rows can be dragged out, but nothing can be dropped on them: Qt::ItemIsDropEnabled is left
    // out.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

// Called after the array has been replaced or sorted. The reset makes the list read everything
// again and also drops the selection, without a selectionChanged signal; callers that need the
// info panel emptied or the selection back must do so themselves.
void TFolderListModel::Refresh()
{
    beginResetModel();
    endResetModel();
}

void TFolderListModel::DurationsChanged()
{
    // Only the text of the duration column is announced, so selection and scroll position survive,
    // unlike with Refresh. With 40 files the range is rows 0 to 39; with none the last row would
    // be -1, hence the test.
    if (!FFiles.empty())
        emit dataChanged(index(0, kFolderColumnDuration),
                         index(int(FFiles.size()) - 1, kFolderColumnDuration), {Qt::DisplayRole});
}

// The captions are looked up on every request, so asking the header to read them again is enough
// after a language change.
void TFolderListModel::RefreshHeaders()
{
    emit headerDataChanged(Qt::Horizontal, 0, kFolderColumnCount - 1);
}

// ---- picture ----------------------------------------------------------------------------------

TPictureBox::TPictureBox(QWidget* AParent) : QWidget(AParent) {}

void TPictureBox::SetPicture(const QImage& AImage)
{
    // A null image is allowed and leaves the box blank.
    FPicture = AImage;
    update();
}

void TPictureBox::paintEvent(QPaintEvent* /*AEvent*/)
{
    if (FPicture.isNull())
        return;
    const QRect box = contentsRect();
    if (box.isEmpty())
        return;
    // The picture is scaled up or down to fit, keeping its proportions, and centred. In the info
    // panel the box is 400 by 180 inside its margins: a 600 by 600 cover becomes 180 by 180, drawn
    // at left 12 + (400 - 180) / 2 = 122 and top 4.
    const QSize size = FPicture.size().scaled(box.size(), Qt::KeepAspectRatio);
    const QRect target(box.left() + (box.width() - size.width()) / 2,
                       box.top() + (box.height() - size.height()) / 2, size.width(), size.height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, FPicture);
}

// ---- view -------------------------------------------------------------------------------------

TFolderView::TFolderView(TDataSourcePanel* APanel, QWidget* AParentWidget)
    : QObject(AParentWidget), Scan([](const QString& APath) { return ScanFolder(APath, false); }),
      Measure([](const QString& AName) { return FileDurationMs(AName); }), FPanel(APanel)
{
    FFolderRest.setSingleShot(true);
    FFolderRest.setInterval(kFolderRestMs);
    // The folder is asked for when the timer fires, not when it starts, so the read uses the
    // panel's latest choice. Without a panel the path is empty.
    connect(&FFolderRest, &QTimer::timeout, this,
            [this] { ReadFolder(FPanel ? FPanel->SelectedFolder() : QString()); });
    FInfoRest.setSingleShot(true);
    FInfoRest.setInterval(kInfoRestMs);
    connect(&FInfoRest, &QTimer::timeout, this, [this] { ReadSelectedInfo(); });
    // The model gets the array itself, not a copy, and goes on reading it for as long as it lives.
    FModel = new TFolderListModel(FFolderFiles, this);

    auto* page = new QWidget(AParentWidget);
    page->setObjectName(QStringLiteral("tsFolders"));
    FPage = page;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    column->addLayout(row, 1);

    lvFolderFiles = new TMediaListView(page);
    lvFolderFiles->setObjectName(QStringLiteral("lvFolderFiles"));
    lvFolderFiles->setModel(FModel);
    // The file name shares the list's width (the window's stretch rule); the duration is fixed.
    MarkStretchColumns(*lvFolderFiles->horizontalHeader(), {kFolderColumnName});
    row->addWidget(lvFolderFiles, 1);

    pnlFolderInfo = new QWidget(page);
    pnlFolderInfo->setObjectName(QStringLiteral("pnlFolderInfo"));
    pnlFolderInfo->setFixedWidth(kInfoPanelWidth);
    auto* info = new QVBoxLayout(pnlFolderInfo);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(0);
    lblFolderInfoTitle = new QLabel(pnlFolderInfo);
    lblFolderInfoTitle->setObjectName(QStringLiteral("lblFolderInfoTitle"));
    QFont bold = lblFolderInfoTitle->font();
    bold.setBold(true);
    lblFolderInfoTitle->setFont(bold);
    lblFolderInfoTitle->setContentsMargins(12, 8, 8, 4);
    info->addWidget(lblFolderInfoTitle);
    FFolderAlbumArt = new TPictureBox(pnlFolderInfo);
    FFolderAlbumArt->setObjectName(QStringLiteral("FFolderAlbumArt"));
    // The margins are inside the box: the picture itself is 180 px high.
    FFolderAlbumArt->setContentsMargins(12, 4, 8, 4);
    FFolderAlbumArt->setFixedHeight(kAlbumArtHeight + 8);
    FFolderAlbumArt->hide();
    info->addWidget(FFolderAlbumArt);
    mmFolderInfo = new QPlainTextEdit(pnlFolderInfo);
    mmFolderInfo->setObjectName(QStringLiteral("mmFolderInfo"));
    mmFolderInfo->setReadOnly(true);
    mmFolderInfo->setFrameShape(QFrame::NoFrame);
    mmFolderInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmFolderInfo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    info->addWidget(mmFolderInfo, 1);
    row->addWidget(pnlFolderInfo);

    lblFolderStatus = new QLabel(page);
    lblFolderStatus->setObjectName(QStringLiteral("lblFolderStatus"));
    lblFolderStatus->setStyleSheet(QStringLiteral("QLabel { color: grey; }"));
    lblFolderStatus->setContentsMargins(6, 0, 6, 2);
    // Folder names may contain characters such as < or &; as plain text they appear as they are
    // instead of being taken for markup.
    lblFolderStatus->setTextFormat(Qt::PlainText);
    column->addWidget(lblFolderStatus);

    connect(lvFolderFiles->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int AColumn) { ColumnClick(AColumn); });
    // Connected after setModel, which gives the list a new selection model; a connection made
    // earlier would stay with the old one.
    connect(lvFolderFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& ASelected, const QItemSelection& ADeselected) {
                // The signal brings one index per cell, so only column 0 is used to count a row
                // once. Going from row 3 to row 7 first calls SelectItem(3, false), which finds
                // row 7 already selected and does nothing, then SelectItem(7, true), which starts
                // the reading.
                for (const QModelIndex& index : ADeselected.indexes())
                    if (index.column() == 0)
                        SelectItem(index.row(), false);
                for (const QModelIndex& index : ASelected.indexes())
                    if (index.column() == 0)
                        SelectItem(index.row(), true);
            });
    ShowSortIndicator();

    if (FPanel)
        FPanel->OnFolderSelect = [this](TDataSourcePanel*) { DataSourceFolderSelect(); };
    ApplyLanguage();
}

TFolderView::~TFolderView()
{
    // The handler holds a bare pointer to this view, and the panel could still raise the event
    // after the view is gone.
    if (FPanel)
        FPanel->OnFolderSelect = nullptr;
    // The model reads the file array, which goes before the children of this object do; the
    // list (owned by its tab) falls back to an empty model.
    delete FModel;
    FModel = nullptr;
}

void TFolderView::ReadFolder(const QString& APath)
{
    // This is also called directly, not just by the timer. A rest still running would read a
    // folder a second time, or ask for the info of a file that is no longer listed.
    FFolderRest.stop();
    FInfoRest.stop();
    FInfoJob.Cancel();
    FMeasureJob.Cancel();
    FFolderPath = APath;
    // The old folder's files go at once: nothing of it may be loaded as if it were the new one.
    FFolderFiles.clear();
    // Forgetting the earlier attempts lets a repeated read measure files again that gave no
    // duration last time.
    FTried.clear();
    FillFolderList();
    ClearInfo();
    lblFolderStatus->setText(ReadingStatusText(APath));
    struct TListing
    {
        std::vector<TFolderFile> Files;
        QString Error;
    };
    FListJob.Describe(TJobKind::Listing, APath);
    // The scan function and the path are copied into the job, so the worker does not depend on
    // members that may change meanwhile. Exceptions are turned into text there and travel back
    // with the result.
    FListJob.Start(
        [scan = Scan, APath](const TJobCancel&) {
            TListing listing;
            try {
                listing.Files = scan(APath);
            } catch (const std::exception& error) {
                listing.Files.clear();
                listing.Error = ErrorMessage(error);
                // ShowListing recognises a failure only by a non-empty error text, so an exception
                // without a message still needs one.
                if (listing.Error.isEmpty())
                    listing.Error = QStringLiteral("?");
            }
            return listing;
        },
        [this, APath](TListing& listing) { ShowListing(APath, std::move(listing.Files), listing.Error); });
}

// The rest timers count as work too: between a click and the start of its job no lane is busy yet,
// though a read is certain to follow. The panel's own listings count as well.
bool TFolderView::Busy() const
{
    return FListJob.Busy() || FMeasureJob.Busy() || FInfoJob.Busy() || FFolderRest.isActive() ||
           FInfoRest.isActive() || (FPanel && FPanel->FolderWorkPending());
}

// Takes over a finished scan. A failed one arrives with no files, so it empties the list, reports
// the error, is not remembered and leaves nothing to measure. FGeneral must be set before the
// first listing comes in.
void TFolderView::ShowListing(const QString& APath, std::vector<TFolderFile> AFiles, const QString& AError)
{
    if (!AError.isEmpty() && ShowStatusMessage)
        ShowStatusMessage(FolderReadFailedText() + AError);
    FFolderFiles = std::move(AFiles);
    SortFolderFiles();
    FillFolderList();
    ClearInfo();
    SetColumnWidths();
    lvFolderFiles->viewport()->update();
    // Remembered once per folder chosen: reading the same folder again writes nothing.
    if (!FFolderFiles.empty() && APath != FRemembered) {
        // Set before saving, so a failed save is not tried again each time the same folder is
        // read. Only the last folder is held here: choosing A, B and then A again remembers A
        // twice.
        FRemembered = APath;
        FGeneral->RememberFolder(APath);
        try {
            if (FSaveSettings)
                FSaveSettings();
        } catch (const EVopaError& error) {
            // The folder is listed all the same; the presenter learns why it is not kept.
            if (ShowStatusMessage)
                ShowStatusMessage(error.Message());
        }
    }
    // Comes after RememberFolder so that the list passed on already holds this folder. It runs for
    // an empty folder too, because the current path has changed all the same.
    UpdatePlaylistFolders();
    lblFolderStatus->setText(FolderStatusText(FFolderPath, int(FFolderFiles.size())));
    MeasureNext();
}

// Measures the next batch and is called again by its own result handler until no file qualifies.
// Forty files of unknown length go as 16, 16 and 8; the fourth call finds none and ends the chain.
void TFolderView::MeasureNext()
{
    QStringList names;
    for (const TFolderFile& file : FFolderFiles) {
        if (names.size() >= qsizetype(kMeasureBatch))
            break;
        // A file that cannot be measured keeps duration 0. Without FTried it would be picked again
        // in every round and the chain would never end.
        if (file.DurationMs == 0 && !FTried.contains(file.FullName))
            names << file.FullName;
    }
    if (names.isEmpty()) {
        // Every duration is in: an order by duration is made again, the selection kept.
        if (FFolderSortColumn == kFolderColumnDuration && !FFolderFiles.empty()) {
            const int row = lvFolderFiles->SelectedRow();
            // Sorting moves the rows, so the selected file is remembered by its full name and
            // looked up again afterwards.
            const QString selected = row >= 0 && std::size_t(row) < FFolderFiles.size()
                                         ? FFolderFiles[std::size_t(row)].FullName
                                         : QString();
            SortFolderFiles();
            FillFolderList();
            for (std::size_t i = 0; i < FFolderFiles.size() && !selected.isEmpty(); ++i)
                if (FFolderFiles[i].FullName == selected) {
                    // The same file stays selected, so its info is still right; with the signal
                    // let through, SelectItem would read it all over again.
                    const QSignalBlocker quiet(lvFolderFiles->selectionModel());
                    lvFolderFiles->selectRow(int(i));
                    break;
                }
        }
        return;
    }
    for (const QString& name : names)
        FTried.insert(name);
    FMeasureJob.Describe(TJobKind::Listing, FFolderPath);
    FMeasureJob.Start(
        [measure = Measure, names](const TJobCancel& cancel) {
            std::vector<TMeasured> measured;
            for (const QString& name : names) {
                // Cancelling takes effect between two files; a measurement already running is not
                // interrupted. The files done so far are still returned.
                if (cancel.Cancelled())
                    break;
                cancel.Doing(name); // the file named if its open never returns
                const qint64 ms = measure(name);
                // The tag is read here too, so taking the file into a player reads nothing.
                measured.push_back(TMeasured{name, ms, ms > 0 ? ReadTagBpm(name) : 0.0});
            }
            return measured;
        },
        [this](std::vector<TMeasured>& measured) {
            ShowDurations(measured);
            MeasureNext();
        });
}

// Results are matched by full name, not by row, because a click on a header may have reordered the
// list while the batch ran. The hash points into AMeasured, which stays unchanged during the call.
// Files without a result keep their values.
void TFolderView::ShowDurations(const std::vector<TMeasured>& AMeasured)
{
    QHash<QString, const TMeasured*> byName;
    for (const TMeasured& m : AMeasured)
        byName.insert(m.FullName, &m);
    for (TFolderFile& file : FFolderFiles) {
        const auto found = byName.constFind(file.FullName);
        if (found != byName.constEnd()) {
            file.DurationMs = found.value()->DurationMs;
            file.Bpm = found.value()->Bpm;
        }
    }
    FModel->DurationsChanged();
}

void TFolderView::SortFolderFiles()
{
    // The vopa:: is needed: inside the class the plain name finds this method, which takes no
    // arguments and hides the free function.
    vopa::SortFolderFiles(FFolderFiles, FFolderSortColumn, FFolderSortDesc);
}

void TFolderView::FillFolderList()
{
    FModel->Refresh();
}

void TFolderView::ShowFolderAlbumArt(const QImage& APicture)
{
    FFolderAlbumArt->SetPicture(APicture);
    // Hidden without a picture, so the text below takes over its space.
    FFolderAlbumArt->setHidden(APicture.isNull());
}

// A click on the current sort column turns the order round; another column starts ascending.
// Clicking duration twice and then the name gives duration ascending, duration descending, name
// ascending. The selection is lost in the refill without a signal, so the info is cleared here.
void TFolderView::ColumnClick(int AColumn)
{
    if (AColumn < 0 || AColumn >= kFolderColumnCount)
        return;
    if (AColumn == FFolderSortColumn) {
        FFolderSortDesc = !FFolderSortDesc;
    } else {
        FFolderSortColumn = AColumn;
        FFolderSortDesc = false;
    }
    ShowSortIndicator();
    SortFolderFiles();
    FillFolderList();
    ClearInfo();
}

void TFolderView::SelectItem(int ARow, bool ASelected)
{
    if (ASelected) {
        if (ARow < 0 || std::size_t(ARow) >= FFolderFiles.size())
            return;
        // The name is kept rather than the row, since the order may change before the rest time is
        // over. The info of the previous file stays visible until the new one arrives.
        FInfoName = FFolderFiles[std::size_t(ARow)].FullName;
        FInfoJob.Cancel();
        FInfoRest.start();
        return;
    }
    // A deselected row matters only when nothing else is selected; otherwise the info of the row
    // just chosen would be cleared.
    if (!lvFolderFiles->selectionModel()->hasSelection()) {
        FInfoRest.stop();
        FInfoJob.Cancel();
        ClearInfo();
    }
}

// Reads text and cover on a worker and shows both in one step. If the text fails, the cover is not
// tried and the error takes the text's place; if only the cover fails, the text is shown without a
// picture.
void TFolderView::ReadSelectedInfo()
{
    struct TInfo
    {
        QString Text;
        QImage Picture;
        QString Error;
    };
    FInfoJob.Describe(TJobKind::Listing, FInfoName);
    FInfoJob.Start(
        [name = FInfoName](const TJobCancel&) {
            TInfo info;
            try {
                info.Text = FileInfoText(name);
            } catch (const std::exception& error) {
                info.Error = ErrorMessage(error);
                return info;
            }
            QByteArray bytes;
            try {
                bytes = ReadAlbumArt(name);
            } catch (const std::exception&) {
                bytes.clear(); // counts as no picture
            }
            // The cover is decoded on the worker as well; that works with QImage, whereas QPixmap
            // belongs to the GUI thread.
            info.Picture = CoverImageFromBytes(bytes);
            return info;
        },
        [this](TInfo& info) {
            ShowFolderAlbumArt(info.Picture);
            mmFolderInfo->setPlainText(MemoText(
                info.Error.isEmpty() ? info.Text
                                     : FolderInfoFailedText() + QStringLiteral("\r\n") + info.Error));
        });
}

void TFolderView::DataSourceFolderSelect()
{
    if (ShowFolderPage)
        ShowFolderPage();
    // Read once the tree's cursor rests: arrowing over ten folders reads only the last.
    FFolderRest.start();
}

void TFolderView::PlaylistQuickFolder(const QString& APath)
{
    if (APath.isEmpty())
        return;
    // Found, the tree's selection change reads the folder through DataSourceFolderSelect;
    // otherwise it is read directly (and says what is wrong with it).
    const auto readDirectly = [this, APath] {
        if (ShowFolderPage)
            ShowFolderPage();
        ReadFolder(APath);
    };
    if (!FPanel) {
        readDirectly();
        return;
    }
    // The answer comes after the folders have been checked on a worker, when this view may be
    // gone. The guard is therefore tested before readDirectly, which uses this.
    FPanel->SelectFolderPath(APath, [guard = QPointer<TFolderView>(this), readDirectly](bool AFound) {
        if (guard && !AFound)
            readDirectly();
    });
}

void TFolderView::UpdatePlaylistFolders()
{
    if (OnUpdatePlaylistFolders)
        OnUpdatePlaylistFolders(FGeneral->RecentFolders, FFolderPath);
}

void TFolderView::ApplyLanguage()
{
    // The header keeps no texts of its own, so the model has to announce the change. The
    // constructor calls this method last because it needs every control to exist.
    FModel->RefreshHeaders();
    lblFolderInfoTitle->setText(FolderInfoTitleText());
    lblFolderStatus->setText(FolderStatusText(FFolderPath, int(FFolderFiles.size())));
    lvFolderFiles->setAccessibleName(FolderTabCaption().trimmed());
    mmFolderInfo->setAccessibleName(FolderInfoTitleText());
    FFolderAlbumArt->setAccessibleName(FolderInfoTitleText());
}

bool TFolderView::SelectedMedia(TMediaItem& AItem) const
{
    // Emptied first, so a caller that gets false is not left with the media of an earlier
    // selection.
    AItem = TMediaItem{};
    const int row = lvFolderFiles->SelectedRow();
    if (row < 0 || std::size_t(row) >= FFolderFiles.size())
        return false;
    AItem = FolderFileMediaItem(FFolderFiles[std::size_t(row)]);
    return true;
}

void TFolderView::ClearInfo()
{
    mmFolderInfo->clear();
    ShowFolderAlbumArt(QImage());
}

void TFolderView::SetColumnWidths()
{
    QHeaderView* header = lvFolderFiles->horizontalHeader();
    // The scroll bar's width is taken from the style and counted whether or not the bar is visible
    // at the moment.
    const int scrollBar =
        lvFolderFiles->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, lvFolderFiles);
    header->resizeSection(kFolderColumnDuration, kFolderDurationColumnWidth);
    header->resizeSection(kFolderColumnName, FolderNameColumnWidthFor(lvFolderFiles->contentsRect().width(),
                                                                      kFolderDurationColumnWidth, scrollBar));
}

// The arrow only reflects the sort fields, so they must be set before this is called; the sorting
// itself is done on the array.
void TFolderView::ShowSortIndicator()
{
    QHeaderView* header = lvFolderFiles->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(FFolderSortColumn, FFolderSortDesc ? Qt::DescendingOrder : Qt::AscendingOrder);
}

} // namespace vopa
