#include "uFolderView.h"

#include "core/uError.h"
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
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace vopa {

namespace {

constexpr int kInfoPanelWidth = 420;
constexpr int kAlbumArtHeight = 180;

// Restores the normal cursor on every way out.
class TWaitCursor
{
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

QString ErrorText(const std::exception& AError)
{
    if (const auto* vopaError = dynamic_cast<const EVopaError*>(&AError))
        return vopaError->Message();
    return QString::fromUtf8(AError.what());
}

// The memo shows line breaks; the texts are written with CR LF.
QString MemoText(QString AText)
{
    return AText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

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
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

void TFolderListModel::Refresh()
{
    beginResetModel();
    endResetModel();
}

void TFolderListModel::RefreshHeaders()
{
    emit headerDataChanged(Qt::Horizontal, 0, kFolderColumnCount - 1);
}

// ---- picture ----------------------------------------------------------------------------------

TPictureBox::TPictureBox(QWidget* AParent) : QWidget(AParent) {}

void TPictureBox::SetPicture(const QImage& AImage)
{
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
    const QSize size = FPicture.size().scaled(box.size(), Qt::KeepAspectRatio);
    const QRect target(box.left() + (box.width() - size.width()) / 2,
                       box.top() + (box.height() - size.height()) / 2, size.width(), size.height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, FPicture);
}

// ---- view -------------------------------------------------------------------------------------

TFolderView::TFolderView(TDataSourcePanel* APanel, QWidget* AParentWidget)
    : QObject(AParentWidget), Scan([](const QString& APath) { return ScanFolder(APath); }), FPanel(APanel)
{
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
    lblFolderStatus->setTextFormat(Qt::PlainText);
    column->addWidget(lblFolderStatus);

    connect(lvFolderFiles->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int AColumn) { ColumnClick(AColumn); });
    connect(lvFolderFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& ASelected, const QItemSelection& ADeselected) {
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
    if (FPanel)
        FPanel->OnFolderSelect = nullptr;
    // The model reads the file array, which goes before the children of this object do; the
    // list (owned by its tab) falls back to an empty model.
    delete FModel;
    FModel = nullptr;
}

void TFolderView::ReadFolder(const QString& APath)
{
    FFolderPath = APath;
    {
        TWaitCursor wait;
        try {
            FFolderFiles = Scan ? Scan(APath) : ScanFolder(APath);
        } catch (const std::exception& error) {
            FFolderFiles.clear();
            if (ShowStatusMessage)
                ShowStatusMessage(FolderReadFailedText() + ErrorText(error));
        }
    }
    SortFolderFiles();
    FillFolderList();
    ClearInfo();
    SetColumnWidths();
    lvFolderFiles->viewport()->repaint();
    if (!FFolderFiles.empty()) {
        Settings().RememberFolder(APath);
        try {
            Settings().Save();
        } catch (const EVopaError& error) {
            // The folder is listed all the same; the presenter learns why it is not kept.
            if (ShowStatusMessage)
                ShowStatusMessage(error.Message());
        }
    }
    UpdatePlaylistFolders();
    lblFolderStatus->setText(FolderStatusText(FFolderPath, int(FFolderFiles.size())));
}

void TFolderView::SortFolderFiles()
{
    vopa::SortFolderFiles(FFolderFiles, FFolderSortColumn, FFolderSortDesc);
}

void TFolderView::FillFolderList()
{
    FModel->Refresh();
}

void TFolderView::ShowFolderAlbumArt(const QString& AFileName)
{
    FFolderAlbumArt->hide();
    FFolderAlbumArt->SetPicture(QImage());
    if (AFileName.isEmpty())
        return;
    QByteArray bytes;
    try {
        bytes = ReadAlbumArt(AFileName);
    } catch (const std::exception&) {
        bytes.clear(); // counts as no picture
    }
    const QImage picture = CoverImageFromBytes(bytes);
    if (picture.isNull())
        return;
    FFolderAlbumArt->SetPicture(picture);
    FFolderAlbumArt->show();
}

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
        const QString name = FFolderFiles[std::size_t(ARow)].FullName;
        TWaitCursor wait;
        try {
            mmFolderInfo->setPlainText(MemoText(FileInfoText(name)));
            ShowFolderAlbumArt(name);
        } catch (const std::exception& error) {
            ShowFolderAlbumArt(QString());
            mmFolderInfo->setPlainText(
                MemoText(FolderInfoFailedText() + QStringLiteral("\r\n") + ErrorText(error)));
        }
        return;
    }
    if (!lvFolderFiles->selectionModel()->hasSelection())
        ClearInfo();
}

void TFolderView::DataSourceFolderSelect()
{
    if (ShowFolderPage)
        ShowFolderPage();
    ReadFolder(FPanel ? FPanel->SelectedFolder() : QString());
}

void TFolderView::PlaylistQuickFolder(const QString& APath)
{
    if (APath.isEmpty())
        return;
    // On success the tree's selection change reads the folder through DataSourceFolderSelect.
    if (FPanel && FPanel->SelectFolderPath(APath))
        return;
    if (ShowFolderPage)
        ShowFolderPage();
    ReadFolder(APath);
}

void TFolderView::UpdatePlaylistFolders()
{
    if (OnUpdatePlaylistFolders)
        OnUpdatePlaylistFolders(Settings().RecentFolders, FFolderPath);
}

void TFolderView::ApplyLanguage()
{
    FModel->RefreshHeaders();
    lblFolderInfoTitle->setText(FolderInfoTitleText());
    lblFolderStatus->setText(FolderStatusText(FFolderPath, int(FFolderFiles.size())));
    lvFolderFiles->setAccessibleName(FolderTabCaption().trimmed());
    mmFolderInfo->setAccessibleName(FolderInfoTitleText());
    FFolderAlbumArt->setAccessibleName(FolderInfoTitleText());
}

bool TFolderView::SelectedMedia(TMediaItem& AItem) const
{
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
    ShowFolderAlbumArt(QString());
}

void TFolderView::SetColumnWidths()
{
    QHeaderView* header = lvFolderFiles->horizontalHeader();
    const int scrollBar =
        lvFolderFiles->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, lvFolderFiles);
    header->resizeSection(kFolderColumnDuration, kFolderDurationColumnWidth);
    header->resizeSection(kFolderColumnName, FolderNameColumnWidthFor(lvFolderFiles->contentsRect().width(),
                                                                      kFolderDurationColumnWidth, scrollBar));
}

void TFolderView::ShowSortIndicator()
{
    QHeaderView* header = lvFolderFiles->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(FFolderSortColumn, FFolderSortDesc ? Qt::DescendingOrder : Qt::AscendingOrder);
}

} // namespace vopa
