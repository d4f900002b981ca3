/*
 * Runs the personal playlist tab (the browser) and the playlist editor that takes the place of the
 * data source control. The browser shows the stored playlist of the chosen date and hour; the
 * editor works on its own copy of the steps, and only Save hands that copy to the store. Store and
 * M3U work is started on job lanes with copied input, and a second function puts each answer into
 * the members and widgets. Configure has to finish before the browser reads, and a save or delete
 * ends by reloading it. FUpdating marks changes made by code, so that they do not count as user
 * input.
 */
#include "uPlaylistWorkspace.h"

#include "core/uError.h"
#include "core/uErrorText.h"
#include "core/uSettings.h"
#include "uPlaylistGlyphs.h"
#include "uPlaylistTexts.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDateEdit>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabWidget>
#include <QTime>
#include <QToolButton>
#include <algorithm>

namespace vopa {

namespace {

constexpr int kToolbarHeight = 46;
constexpr int kBrowserStatusHeight = 26;
// The editor header is laid out by hand: the button row ends at 88 + 29 = 117, and the total time
// takes the bottom 28 pixels, from 152 - 28 = 124.
constexpr int kEditorHeaderHeight = 152;
constexpr int kSourceBarHeight = 38;
constexpr int kEditorStatusHeight = 24;
constexpr int kTotalTimeHeight = 28;
// Holds the 144 pixel close button with 8 pixels on either side.
constexpr int kCloseHolderWidth = 160;

QFont BoldFont(const QFont& ABase)
{
    QFont font = ABase;
    font.setBold(true);
    return font;
}

// Entries are added in order from 0, so the index of an entry is its hour; BrowserHour and
// EditorHour rely on that. The list starts at the current hour.
void FillHours(QComboBox* ACombo)
{
    for (int hour = 0; hour < 24; ++hour)
        ACombo->addItem(HourText(hour));
    ACombo->setCurrentIndex(QTime::currentTime().hour());
}

QDateEdit* MakeDateEdit(QWidget* AParent, const char* AName)
{
    auto* edit = new QDateEdit(QDate::currentDate(), AParent);
    edit->setObjectName(QLatin1String(AName));
    edit->setCalendarPopup(true);
    return edit;
}

QPushButton* MakeButton(QWidget* AParent, const char* AName)
{
    auto* button = new QPushButton(AParent);
    button->setObjectName(QLatin1String(AName));
    button->setIconSize(QSize(kPlaylistGlyphSize, kPlaylistGlyphSize));
    // Keeps Enter in a dialog from pressing the button.
    button->setAutoDefault(false);
    return button;
}

QStandardItem* ReadOnlyItem(const QString& AText)
{
    auto* item = new QStandardItem(AText);
    // A new QStandardItem is editable and accepts drops by default. Leaving those flags out keeps
    // the shown text from being changed apart from the step list behind it.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
    return item;
}

// A magnifier for the quick search box's search button.
QIcon SearchIcon(const QColor& AColor)
{
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(AColor, 2));
    p.drawEllipse(QRectF(2, 2, 8, 8));
    p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
    p.end();
    return QIcon(QPixmap::fromImage(image));
}

// Asks the style for the width, so the answer is the same whether or not the scroll bar is showing
// and the columns do not jump when it appears.
int ScrollBarWidth(const QWidget* AList)
{
    return AList->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, AList);
}

int ClientWidth(const QAbstractScrollArea* AList)
{
    // This is the area inside the frame, with the scroll bar still included; callers subtract
    // ScrollBarWidth themselves.
    return AList->contentsRect().width();
}

} // namespace

// ---- editor list --------------------------------------------------------------------------------

TPlaylistEditorList::TPlaylistEditorList(QWidget* AParent) : TMediaListView(AParent)
{
    setDragDropMode(QAbstractItemView::DragDrop);
    setAcceptDrops(true);
    // Drag and drop events of a scroll area arrive at its viewport, so the viewport has to accept
    // drops as well.
    viewport()->setAcceptDrops(true);
    setFrameShape(QFrame::StyledPanel);
}

void TPlaylistEditorList::startDrag(Qt::DropActions ASupportedActions)
{
    // Has to come before the base call: a Qt drag normally runs until the drop is over, and the
    // drop already needs the row this callback records.
    if (OnStartDrag)
        OnStartDrag();
    TMediaListView::startDrag(ASupportedActions);
}

// ---- construction -------------------------------------------------------------------------------

TUserPlaylistWorkspace::TUserPlaylistWorkspace(QWidget* AOwner, QTabWidget* APages, QWidget* ARightParent,
                                               QWidget* ADataSourceControl,
                                               TResolvePlaylistSource ASourceResolver,
                                               const TGeneralSettings& AGeneral, THooks AHooks)
    : QObject(AOwner), FHooks(std::move(AHooks)), FSourceResolver(std::move(ASourceResolver)),
      FDataSourceControl(ADataSourceControl), FGeneral(AGeneral)
{
    QWidget* dialogParent = AOwner;
    // Each dialog hook left empty gets a real dialog here, so Delete, ImportM3U and BrowseFolder
    // can call theirs without a check. ShowStatus has no default and is tested where it is used.
    if (!FHooks.ShowMessage)
        FHooks.ShowMessage = [dialogParent](TMessageKind AKind, const QString& AText) {
            const QMessageBox::Icon icon = AKind == TMessageKind::Information ? QMessageBox::Information
                                           : AKind == TMessageKind::Warning   ? QMessageBox::Warning
                                                                              : QMessageBox::Critical;
            QMessageBox box(icon, QStringLiteral("VOPA-Live"), AText, QMessageBox::Ok, dialogParent);
            box.exec();
        };
    if (!FHooks.Ask)
        FHooks.Ask = [dialogParent](const QString& AText) {
            return QMessageBox::question(dialogParent, QStringLiteral("VOPA-Live"), AText,
                                         QMessageBox::Yes | QMessageBox::No,
                                         QMessageBox::No) == QMessageBox::Yes;
        };
    if (!FHooks.ChooseM3UFile)
        FHooks.ChooseM3UFile = [dialogParent] {
            QFileDialog dialog(dialogParent, QString(), QString(), PlaylistM3UFilter());
            dialog.setFileMode(QFileDialog::ExistingFile);
            dialog.setSizeGripEnabled(true);
            // An empty string stands for a cancelled dialog; ImportM3U then stops without a
            // message.
            return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                       ? dialog.selectedFiles().constFirst()
                       : QString();
        };
    if (!FHooks.ChooseFolder)
        FHooks.ChooseFolder = [dialogParent](const QString& AStart) {
            return QFileDialog::getExistingDirectory(dialogParent, PlaylistFolderDialogTitle(), AStart);
        };

    // The order matters. BuildGlyphs and ApplyLanguage touch buttons of both the tab and the
    // editor, so both must exist first, and Configure comes last because its answer fills the
    // widgets.
    BuildTab(APages);
    BuildEditor(ARightParent);
    BuildGlyphs();
    ApplyLanguage();
    RefreshEditor();
    Configure();
}

TUserPlaylistWorkspace::~TUserPlaylistWorkspace() = default;

// Builds the toolbar, the step list and the status line, and connects the signals only at the end,
// so that filling the hour box does not start a read.
void TUserPlaylistWorkspace::BuildTab(QTabWidget* APages)
{
    auto* tab = new QWidget(APages);
    tab->setObjectName(QStringLiteral("tsPlaylist"));
    FTab = tab;
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    FToolbar = new QWidget(tab);
    FToolbar->setObjectName(QStringLiteral("pnlPlaylistToolbar"));
    FToolbar->setFixedHeight(kToolbarHeight);
    // A narrow window cuts the bar off at the right rather than widening the library tabs.
    FToolbar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* bar = new QHBoxLayout(FToolbar);
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(0);
    FDate = MakeDateEdit(FToolbar, "dtpPlaylistDate");
    FDate->setFixedSize(130, 27);
    FHour = new QComboBox(FToolbar);
    FHour->setObjectName(QStringLiteral("cbPlaylistHour"));
    FHour->setFixedSize(72, 27);
    FillHours(FHour);
    FImport = MakeButton(FToolbar, "btnPlaylistImport");
    FEdit = MakeButton(FToolbar, "btnPlaylistEdit");
    FDelete = MakeButton(FToolbar, "btnPlaylistDelete");
    bar->addWidget(FDate);
    bar->addSpacing(6);
    bar->addWidget(FHour);
    bar->addStretch(1);
    bar->addWidget(FImport);
    bar->addSpacing(4);
    bar->addWidget(FEdit);
    bar->addSpacing(4);
    bar->addWidget(FDelete);
    column->addWidget(FToolbar);

    FBrowser = new TMediaListView(tab);
    FBrowser->setObjectName(QStringLiteral("lvPlaylist"));
    FBrowserModel = new QStandardItemModel(0, 2, FBrowser);
    FBrowser->setModel(FBrowserModel);
    // FitBrowserColumns sets both widths itself; a stretched last section would prevent a long
    // description from being scrolled sideways.
    FBrowser->horizontalHeader()->setStretchLastSection(false);
    // The filter sees the list's resize events and refits the columns.
    FBrowser->installEventFilter(this);
    column->addWidget(FBrowser, 1);

    FBrowserStatus = new QLabel(tab);
    FBrowserStatus->setObjectName(QStringLiteral("lblPlaylistStatus"));
    FBrowserStatus->setFixedHeight(kBrowserStatusHeight);
    FBrowserStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The label can hold an error text, and automatic detection could take characters in it for
    // markup.
    FBrowserStatus->setTextFormat(Qt::PlainText);
    FBrowserStatus->setContentsMargins(8, 0, 8, 0);
    column->addWidget(FBrowserStatus);

    FPages = APages;
    APages->addTab(tab, PlaylistTabCaption());
    // Lets eventFilter notice a palette change on the tab and redraw the icons.
    tab->installEventFilter(this);

    // These signals fire for changes from code too. The FUpdating test lets SetBrowserDateHour
    // change both controls and then reload just once.
    connect(FDate, &QDateEdit::dateChanged, this, [this] {
        if (!FUpdating)
            ReloadBrowser();
    });
    connect(FHour, &QComboBox::currentIndexChanged, this, [this] {
        if (!FUpdating)
            ReloadBrowser();
    });
    connect(FImport, &QPushButton::clicked, this, [this] { ImportM3U(); });
    connect(FEdit, &QPushButton::clicked, this, [this] { OpenEditor(); });
    connect(FDelete, &QPushButton::clicked, this, [this] { Delete(); });
}

void TUserPlaylistWorkspace::BuildEditor(QWidget* ARightParent)
{
    auto* editor = new QWidget(ARightParent);
    editor->setObjectName(QStringLiteral("pnlPlaylistEditor"));
    FEditor = editor;
    // The editor stays hidden until SetActive shows it.
    editor->hide();
    // Without a box layout on the parent, the editor is only a child widget and something else has
    // to give it its place and size.
    if (auto* box = qobject_cast<QBoxLayout*>(ARightParent ? ARightParent->layout() : nullptr))
        box->addWidget(editor);
    auto* column = new QVBoxLayout(editor);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    FEditorHeader = new QWidget(editor);
    FEditorHeader->setObjectName(QStringLiteral("pnlPlaylistEditorHeader"));
    FEditorHeader->setFixedHeight(kEditorHeaderHeight);
    // The header has no layout object, so its children are placed again on each resize that the
    // filter sees.
    FEditorHeader->installEventFilter(this);
    FEditorTitle = new QLabel(FEditorHeader);
    FEditorTitle->setObjectName(QStringLiteral("lblPlaylistEditorTitle"));
    FEditorTitle->setFont(BoldFont(FEditorTitle->font()));
    FEditorDateLabel = new QLabel(FEditorHeader);
    FEditorDateLabel->setObjectName(QStringLiteral("lblPlaylistEditorDate"));
    FEditorHourLabel = new QLabel(FEditorHeader);
    FEditorHourLabel->setObjectName(QStringLiteral("lblPlaylistEditorHour"));
    FEditorDate = MakeDateEdit(FEditorHeader, "dtpPlaylistEditorDate");
    FEditorHour = new QComboBox(FEditorHeader);
    FEditorHour->setObjectName(QStringLiteral("cbPlaylistEditorHour"));
    FillHours(FEditorHour);
    FSave = MakeButton(FEditorHeader, "btnPlaylistSave");
    FClear = MakeButton(FEditorHeader, "btnPlaylistNew");
    FRemoveItem = MakeButton(FEditorHeader, "btnPlaylistRemoveItem");
    FEditorButtons = new QWidget(FEditorHeader);
    FEditorButtons->setObjectName(QStringLiteral("pnlPlaylistEditorButtons"));
    FCloseEditor = MakeButton(FEditorButtons, "btnPlaylistCloseEditor");
    // Fits the 160 x 38 holder with equal margins: 8 + 144 + 8 across and 4 + 30 + 4 down.
    FCloseEditor->setGeometry(8, 4, 144, 30);
    FEditorTotalTime = new QLabel(FEditorHeader);
    FEditorTotalTime->setObjectName(QStringLiteral("lblPlaylistTotalTime"));
    FEditorTotalTime->setFont(BoldFont(FEditorTotalTime->font()));
    FEditorTotalTime->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LayoutEditorHeader();
    column->addWidget(FEditorHeader);

    FSourceBar = new QWidget(editor);
    FSourceBar->setObjectName(QStringLiteral("pnlPlaylistSourceBar"));
    FSourceBar->setFixedHeight(kSourceBarHeight);
    auto* bar = new QHBoxLayout(FSourceBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    FQuickSearch = new QLineEdit(FSourceBar);
    FQuickSearch->setObjectName(QStringLiteral("edPlaylistQuickSearch"));
    FQuickSearch->setClearButtonEnabled(true);
    FQuickSearch->setFixedWidth(186);
    FFolderHolder = new QWidget(FSourceBar);
    FFolderHolder->setObjectName(QStringLiteral("pnlPlaylistFolderHolder"));
    auto* holder = new QHBoxLayout(FFolderHolder);
    holder->setContentsMargins(0, 6, 0, 6);
    FQuickFolders = new QComboBox(FFolderHolder);
    FQuickFolders->setObjectName(QStringLiteral("cbPlaylistQuickFolders"));
    FQuickFolders->setFixedHeight(26);
    FQuickFolders->setMaxVisibleItems(10);
    // The box is sized for eight characters, not for its longest entry, so a long folder path does
    // not widen the source bar.
    FQuickFolders->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    FQuickFolders->setMinimumContentsLength(8);
    // Stays off until SetFolders brings at least one path.
    FQuickFolders->setEnabled(false);
    holder->addWidget(FQuickFolders);
    FQuickBrowse = new QPushButton(FSourceBar);
    FQuickBrowse->setObjectName(QStringLiteral("btnPlaylistBrowse"));
    FQuickBrowse->setFixedWidth(122);
    FQuickBrowse->setAutoDefault(false);
    bar->addSpacing(8);
    bar->addWidget(FQuickSearch);
    bar->addSpacing(6);
    bar->addWidget(FFolderHolder, 1);
    bar->addSpacing(6);
    bar->addWidget(FQuickBrowse);
    bar->addSpacing(8);
    column->addWidget(FSourceBar);

    FEditorList = new TPlaylistEditorList(editor);
    FEditorList->setObjectName(QStringLiteral("lvPlaylistEditor"));
    FEditorModel = new QStandardItemModel(0, 1, FEditorList);
    FEditorList->setModel(FEditorModel);
    FEditorList->horizontalHeader()->setStretchLastSection(false);
    FEditorList->installEventFilter(this);
    FEditorViewport = FEditorList->viewport();
    FEditorViewport->installEventFilter(this);
    // A mouse press has normally recorded the row already; the selected row is only the fallback
    // when none was recorded.
    FEditorList->OnStartDrag = [this] {
        if (FDragIndex < 0)
            FDragIndex = FEditorList->SelectedRow();
    };
    column->addWidget(FEditorList, 1);

    FEditorStatus = new QLabel(editor);
    FEditorStatus->setObjectName(QStringLiteral("lblPlaylistEditorStatus"));
    FEditorStatus->setFixedHeight(kEditorStatusHeight);
    FEditorStatus->setTextFormat(Qt::PlainText);
    FEditorStatus->setContentsMargins(8, 0, 8, 0);
    column->addWidget(FEditorStatus);

    connect(FSave, &QPushButton::clicked, this, [this] { Save(); });
    connect(FClear, &QPushButton::clicked, this, [this] { NewPlaylist(); });
    connect(FRemoveItem, &QPushButton::clicked, this, [this] { RemoveItem(); });
    connect(FCloseEditor, &QPushButton::clicked, this, [this] { CloseEditor(); });
    connect(FQuickBrowse, &QPushButton::clicked, this, [this] { BrowseFolder(); });
    // Searches on every change the user makes, the clear button included. SetSearchText and
    // SetDatabaseEnabled raise FUpdating so that their own changes do not start a search.
    connect(FQuickSearch, &QLineEdit::textChanged, this, [this] {
        if (!FUpdating)
            QuickSearchChanged();
    });
    // Enter and the magnifier search again even when the text has not changed.
    connect(FQuickSearch, &QLineEdit::returnPressed, this, [this] { QuickSearchChanged(); });
    QAction* search = FQuickSearch->addAction(SearchIcon(FQuickSearch->palette().color(QPalette::Text)),
                                              QLineEdit::TrailingPosition);
    search->setObjectName(QStringLiteral("actPlaylistQuickSearch"));
    connect(search, &QAction::triggered, this, [this] { QuickSearchChanged(); });
    FSearchAction = search;
    // The activated signal comes only from a choice by the user, and also when the same folder is
    // chosen again, so SetFolders does not trigger it. The index is checked because the paths are
    // kept in a separate list.
    connect(FQuickFolders, &QComboBox::activated, this, [this](int AIndex) {
        if (AIndex >= 0 && AIndex < FFolderPaths.size() && OnQuickFolder)
            OnQuickFolder(FFolderPaths[AIndex]);
    });
}

void TUserPlaylistWorkspace::LayoutEditorHeader()
{
    // With a header 600 wide the title gets 600 - 160 - 8 = 432 and ends at 440, just where the
    // close button's holder begins. The max calls keep sizes from going negative in a narrow
    // window.
    FEditorTitle->setGeometry(8, 4, std::max(0, FEditorHeader->width() - kCloseHolderWidth - 8), 24);
    FEditorDateLabel->setGeometry(8, 34, 138, 18);
    FEditorDate->setGeometry(8, 54, 138, 27);
    FEditorHourLabel->setGeometry(8 + 138 + 8, 34, 78, 18);
    FEditorHour->setGeometry(8 + 138 + 8, 54, 78, 27);
    FSave->setGeometry(8, 88, 104, 29);
    FClear->setGeometry(8 + 104 + 6, 88, 104, 29);
    // Two buttons of 104 with gaps of 6 come first, so this one starts at 8 + 220 = 228.
    FRemoveItem->setGeometry(8 + 2 * (104 + 6), 88, 144, 29);
    FEditorButtons->setGeometry(std::max(0, FEditorHeader->width() - kCloseHolderWidth), 0, kCloseHolderWidth,
                                38);
    FEditorTotalTime->setGeometry(8, FEditorHeader->height() - kTotalTimeHeight,
                                  std::max(0, FEditorHeader->width() - 16), kTotalTimeHeight);
}

// The colour is painted into the images, so they have to be made again whenever the palette
// changes. The toolbar's button-text colour serves for the editor's buttons as well.
void TUserPlaylistWorkspace::BuildGlyphs()
{
    const QColor color = FToolbar->palette().color(QPalette::ButtonText);
    const auto icon = [&](TPlaylistGlyph AGlyph) {
        return QIcon(QPixmap::fromImage(PlaylistGlyphImage(AGlyph, color)));
    };
    FImport->setIcon(icon(TPlaylistGlyph::Import));
    FDelete->setIcon(icon(TPlaylistGlyph::Delete));
    FEdit->setIcon(icon(TPlaylistGlyph::Edit));
    FSave->setIcon(icon(TPlaylistGlyph::Save));
    FClear->setIcon(icon(TPlaylistGlyph::New));
    FRemoveItem->setIcon(icon(TPlaylistGlyph::RemoveItem));
    FCloseEditor->setIcon(icon(TPlaylistGlyph::CloseEditor));
}

// ---- configuration and language -----------------------------------------------------------------

TUserPlaylistStore TUserPlaylistWorkspace::Store() const
{
    // Built anew from the current folder setting on each call. The store holds its own copy of the
    // folder, so a job that is already running keeps the folder it started with.
    return TUserPlaylistStore(FGeneral.PlaylistFolder);
}

namespace {

// Whether the store could be prepared, and why not.
struct TStoreAnswer
{
    bool OK = false;
    QString Error;
};

// The playlist of one date and hour, or why it could not be read.
struct TBrowseAnswer
{
    QString UID;
    QList<TLocalPlaylistItem> Items;
    QString Error;
};

// Runs a store operation on the calling worker; an error comes back as its text (empty: none).
template <typename Operation> QString Attempt(Operation AOperation)
{
    // Stays empty for an exception that is not a std::exception; the last line then turns it into
    // "?".
    QString text;
    try {
        AOperation();
        return {};
    } catch (const std::exception& e) {
        text = ErrorMessage(e);
    } catch (...) {
    }
    return text.isEmpty() ? QStringLiteral("?") : text; // never empty: empty means success
}

} // namespace

// The import lane counts too, although it reads an M3U file and not the store.
bool TUserPlaylistWorkspace::StoreBusy() const
{
    return FConfigureLane.Busy() || FBrowserLane.Busy() || FSaveLane.Busy() || FDeleteLane.Busy() ||
           FImportLane.Busy();
}

// Prepares the store for the folder now set. Call it again after that setting changes; until the
// answer arrives FStoreOK and FStoreError still describe the previous attempt.
void TUserPlaylistWorkspace::Configure()
{
    FBrowserLane.Cancel(); // a read of the store as it was; the answer below reloads
    const TUserPlaylistStore store = Store();
    FConfigureLane.Start(
        [store](const TJobCancel&) {
            TStoreAnswer answer;
            answer.Error = Attempt([&] { store.EnsureStore(); });
            answer.OK = answer.Error.isEmpty();
            return answer;
        },
        [this](TStoreAnswer& AAnswer) {
            FStoreOK = AAnswer.OK;
            FStoreError = AAnswer.Error;
            // Without a usable store the editor is disabled, but the tab stays enabled so that its
            // status line can give the reason.
            if (FEditor)
                FEditor->setEnabled(FStoreOK);
            if (FTab)
                FTab->setEnabled(true);
            // ReloadBrowser returns at once while the configure lane is busy, so this works only
            // if the lane already counts as idle when the answer runs.
            ReloadBrowser();
        });
}

// Sets every text again and then whatever depends on text: accessible names, button widths, column
// widths and status lines. It is part of construction as well as of a later language change, and
// both halves of the interface must exist.
void TUserPlaylistWorkspace::ApplyLanguage()
{
    if (FPages && FTab) {
        const int index = FPages->indexOf(FTab);
        if (index >= 0)
            FPages->setTabText(index, PlaylistTabCaption());
    }
    FImport->setText(PlaylistImportCaption());
    FDelete->setText(PlaylistDeleteCaption());
    FEdit->setText(PlaylistEditCaption());
    FCloseEditor->setText(PlaylistCloseEditorCaption());
    FEditorTitle->setText(PlaylistEditorTitleCaption());
    FEditorDateLabel->setText(PlaylistEditorDateCaption());
    FEditorHourLabel->setText(PlaylistEditorHourCaption());
    FSave->setText(PlaylistSaveCaption());
    FClear->setText(PlaylistNewCaption());
    FRemoveItem->setText(PlaylistRemoveItemCaption());
    FQuickSearch->setPlaceholderText(PlaylistSearchHint());
    FQuickSearch->setToolTip(PlaylistSearchTip());
    FQuickFolders->setToolTip(PlaylistFoldersTip());
    FQuickBrowse->setText(PlaylistBrowseCaption());
    FBrowserModel->setHorizontalHeaderLabels(
        {PlaylistStepColumnCaption(), PlaylistDescriptionColumnCaption()});
    FEditorModel->setHorizontalHeaderLabels({PlaylistDescriptionColumnCaption()});

    // Every control a presenter uses is named in the interface language.
    FDate->setAccessibleName(PlaylistEditorDateCaption());
    FHour->setAccessibleName(PlaylistEditorHourCaption());
    FEditorDate->setAccessibleName(PlaylistEditorDateCaption());
    FEditorHour->setAccessibleName(PlaylistEditorHourCaption());
    // Copies the captions, so it has to stay after the setText calls above.
    for (QPushButton* button :
         {FImport, FDelete, FEdit, FSave, FClear, FRemoveItem, FCloseEditor, FQuickBrowse})
        button->setAccessibleName(button->text());
    FQuickSearch->setAccessibleName(PlaylistSearchHint());
    FQuickSearch->setAccessibleDescription(PlaylistSearchTip());
    // The box's own buttons (search, and clear while it holds text) are named too.
    FSearchAction->setText(PlaylistSearchHint());
    FSearchAction->setToolTip(PlaylistSearchTip());
    // The line edit creates its clear action itself as a child object; whatever is not our own
    // search action gets the clear caption.
    for (QAction* action : FQuickSearch->findChildren<QAction*>()) {
        if (action != FSearchAction.data())
            action->setText(PlaylistClearSearchCaption());
    }
    // Takes the names from the actions, which therefore have to be named first.
    for (QToolButton* button : FQuickSearch->findChildren<QToolButton*>()) {
        if (button->defaultAction())
            button->setAccessibleName(button->defaultAction()->text());
    }
    FQuickFolders->setAccessibleName(PlaylistFoldersTip());
    FBrowser->setAccessibleName(PlaylistTabCaption().trimmed());
    FEditorList->setAccessibleName(PlaylistEditorTitleCaption());

    // The toolbar buttons fit their captions, glyph included.
    const auto fit = [](QPushButton* AButton, int AMinimum) {
        // A caption 100 pixels wide needs 100 + 40 + 20 = 160: Delete becomes 160 wide, while
        // Import stays at its minimum of 170.
        const int width = AButton->fontMetrics().horizontalAdvance(AButton->text()) + 40 + kPlaylistGlyphSize;
        AButton->setFixedSize(std::max(AMinimum, width), 30);
    };
    fit(FImport, 170);
    fit(FDelete, 130);
    fit(FEdit, 170);

    FitBrowserColumns();
    // Rewrites the total and the status text in the new language. It also raises the editor
    // revision, so a save still running then finishes through the branch for changed steps.
    RefreshEditor();
    WriteBrowserStatus();
}

void TUserPlaylistWorkspace::SetActive(bool AActive)
{
    if (!FEditor)
        return;
    // The editor and the data source control take turns in the same place: showing one hides the
    // other. Hiding the editor discards nothing; its steps stay in FEditorItems.
    if (AActive) {
        if (FDataSourceControl)
            FDataSourceControl->hide();
        FEditor->show();
        FEditor->raise();
        if (OnEditorShown)
            OnEditorShown();
    } else {
        FEditor->hide();
        if (FDataSourceControl)
            FDataSourceControl->show();
    }
}

bool TUserPlaylistWorkspace::Active() const
{
    // Uses isHidden because isVisible would also be false while a parent window is not showing,
    // although the editor is the chosen view.
    return FEditor && !FEditor->isHidden();
}

// ---- browser ------------------------------------------------------------------------------------

int TUserPlaylistWorkspace::BrowserHour() const
{
    // The index is the hour; -1 (nothing selected) counts as hour 0.
    return std::max(0, FHour->currentIndex());
}

int TUserPlaylistWorkspace::EditorHour() const
{
    return std::max(0, FEditorHour->currentIndex());
}

// Moves the browser to another date and hour with a single read. It reloads even when both are
// unchanged, which SaveAnswered needs to show the steps just written.
void TUserPlaylistWorkspace::SetBrowserDateHour(const QDate& ADate, int AHour)
{
    FUpdating = true;
    FDate->setDate(ADate);
    FHour->setCurrentIndex(std::clamp(AHour, 0, 23));
    FUpdating = false;
    ReloadBrowser();
}

void TUserPlaylistWorkspace::ReloadBrowser()
{
    if (FConfigureLane.Busy())
        return; // the store's answer reloads, for the date and hour chosen by then
    // Puts an answer on screen, for a finished read as well as for a store that could not be
    // prepared. The UID and steps are replaced together, so the buttons, the rows and the status
    // text describe the same playlist.
    const auto show = [this](TBrowseAnswer& AAnswer) {
        FCurrentPlaylistUID = AAnswer.UID;
        FBrowserItems = std::move(AAnswer.Items);
        FillBrowser();
        FDelete->setEnabled(!FCurrentPlaylistUID.isEmpty());
        // Stays enabled without a playlist, because OpenEditor then starts a new one.
        FEdit->setEnabled(true);
        FBrowserError = AAnswer.Error;
        WriteBrowserStatus();
    };
    // There is nothing to read from, so the preparation error is shown directly, and an earlier
    // read is cancelled so that it does not replace it.
    if (!FStoreOK) {
        FBrowserLane.Cancel();
        TBrowseAnswer answer;
        answer.Error = FStoreError;
        show(answer);
        return;
    }
    // Store, date and hour are copied here; the worker must not touch the widgets, and the user
    // may already have chosen another hour when the answer comes.
    const TUserPlaylistStore store = Store();
    const QDate date = FDate->date();
    const int hour = BrowserHour();
    FBrowserLane.Start(
        [store, date, hour](const TJobCancel&) {
            TBrowseAnswer answer;
            // The file went away or is locked: the tab says so instead of the program failing.
            answer.Error = Attempt([&] {
                const QString uid = store.FindPlaylistUID(date, hour);
                // An empty UID is fine here: it loads no steps, and the status line then says that
                // there is no playlist.
                answer.Items = store.LoadPlaylistItems(uid);
                answer.UID = uid;
            });
            // The UID may have been found before loading the steps failed. Dropping both keeps
            // Delete from being enabled for a playlist whose steps are not on screen.
            if (!answer.Error.isEmpty()) {
                answer.UID.clear();
                answer.Items.clear();
            }
            return answer;
        },
        show);
}

void TUserPlaylistWorkspace::WriteBrowserStatus()
{
    // An error goes before everything else. A stored playlist without steps reports 0 steps, not
    // that there is no playlist.
    if (!FBrowserError.isEmpty())
        FBrowserStatus->setText(PlaylistUnavailablePrefix() + FBrowserError);
    else if (!FCurrentPlaylistUID.isEmpty())
        FBrowserStatus->setText(PlaylistStepsText(int(FBrowserItems.size())));
    else
        FBrowserStatus->setText(PlaylistNoPlaylistText());
}

void TUserPlaylistWorkspace::FillBrowser()
{
    // Removes only the rows; the model's clear() would take the header captions with it. Row i
    // always shows FBrowserItems[i], which the selection methods and MarkPlayed depend on.
    FBrowserModel->removeRows(0, FBrowserModel->rowCount());
    for (const TLocalPlaylistItem& step : FBrowserItems) {
        const QString text =
            step.Played ? step.Description + QString::fromUtf16(kPlayedMark) : step.Description;
        FBrowserModel->appendRow({ReadOnlyItem(QString::number(step.StepNumber)), ReadOnlyItem(text)});
    }
    FitBrowserColumns();
}

void TUserPlaylistWorkspace::FitBrowserColumns()
{
    if (!FBrowser)
        return;
    const QFontMetrics metrics(FBrowser->font());
    QHeaderView* header = FBrowser->horizontalHeader();
    // The number column fits its caption in any language but is at least 58 wide.
    const int first = std::max(58, metrics.horizontalAdvance(PlaylistStepColumnCaption()) + 20);
    int widest = metrics.horizontalAdvance(PlaylistDescriptionColumnCaption());
    for (int row = 0; row < FBrowserModel->rowCount(); ++row)
        widest = std::max(widest, metrics.horizontalAdvance(FBrowserModel->item(row, 1)->text()));
    // In a list 600 wide with a 16 pixel scroll bar and a first column of 58, the description gets
    // 526. A text 700 wide makes it 732, and the list scrolls sideways instead of cutting the
    // text.
    const int second = std::max(ClientWidth(FBrowser) - first - ScrollBarWidth(FBrowser), widest + 32);
    header->resizeSection(0, first);
    header->resizeSection(1, second);
}

bool TUserPlaylistWorkspace::SelectedBrowserItem(TMediaItem& AItem) const
{
    const int row = FBrowser ? FBrowser->SelectedRow() : -1;
    // Guards both "nothing selected" and a row beyond the list. The caller's item is emptied in
    // that case, so it cannot go on with an earlier one.
    if (row < 0 || row >= FBrowserItems.size()) {
        AItem = TMediaItem{};
        return false;
    }
    AItem = FBrowserItems[row].Media;
    return true;
}

QString TUserPlaylistWorkspace::SelectedBrowserItemUID() const
{
    const int row = FBrowser ? FBrowser->SelectedRow() : -1;
    return row >= 0 && row < FBrowserItems.size() ? FBrowserItems[row].UID : QString();
}

void TUserPlaylistWorkspace::MarkPlayed(const QString& AItemUID)
{
    // An empty identifier would match a step that has none itself.
    if (AItemUID.isEmpty())
        return;
    // Marks the first matching step in the list and in its row only. Nothing is written to the
    // store here, so after a reload the mark depends on what the store returns.
    for (int i = 0; i < FBrowserItems.size(); ++i) {
        TLocalPlaylistItem& step = FBrowserItems[i];
        if (step.UID.compare(AItemUID, Qt::CaseInsensitive) != 0)
            continue;
        if (step.Played)
            return;
        step.Played = true;
        // The text is built from the description and not from the row, so the mark cannot appear
        // twice.
        if (QStandardItem* item = FBrowserModel->item(i, 1))
            item->setText(step.Description + QString::fromUtf16(kPlayedMark));
        FitBrowserColumns();
        return;
    }
}

// ---- editor -------------------------------------------------------------------------------------

void TUserPlaylistWorkspace::RefreshEditor()
{
    // Save remembers this number and SaveAnswered compares it, which shows whether the editor
    // changed in between. Code that changes the steps or their order has to call this method
    // afterwards.
    ++FEditorRevision;
    // Numbers follow the list order from 1: with step 2 of 4 removed, the old steps 3 and 4 become
    // 2 and 3.
    for (int i = 0; i < FEditorItems.size(); ++i)
        FEditorItems[i].StepNumber = i + 1;
    FEditorModel->removeRows(0, FEditorModel->rowCount());
    for (const TLocalPlaylistItem& step : FEditorItems)
        FEditorModel->appendRow(ReadOnlyItem(step.Description));
    FitEditorColumn();
    FEditorTotalTime->setText(PlaylistTotalTimePrefix() + PlaylistTotalTime(FEditorItems));
    FEditorStatus->setText(PlaylistEditorStatusText(int(FEditorItems.size())));
}

void TUserPlaylistWorkspace::FitEditorColumn()
{
    if (!FEditorList)
        return;
    const QFontMetrics metrics(FEditorList->font());
    int widest = metrics.horizontalAdvance(PlaylistDescriptionColumnCaption());
    for (int row = 0; row < FEditorModel->rowCount(); ++row)
        widest = std::max(widest, metrics.horizontalAdvance(FEditorModel->item(row)->text()));
    // The same rule as in the browser, with a single column: fill the list, or grow to the longest
    // description plus 32 and let it scroll.
    FEditorList->horizontalHeader()->resizeSection(
        0, std::max(ClientWidth(FEditorList) - ScrollBarWidth(FEditorList), widest + 32));
}

void TUserPlaylistWorkspace::OpenEditor()
{
    // Two empty UIDs are equal as well, so new or imported steps that were never saved also stay
    // when the chosen date and hour has no playlist.
    if (FEditingUID.compare(FCurrentPlaylistUID, Qt::CaseInsensitive) == 0 && !FEditorItems.isEmpty()) {
        SetActive(true); // unsaved work stays
        return;
    }
    SetActive(true);
    if (FCurrentPlaylistUID.isEmpty()) {
        NewPlaylist();
        return;
    }
    FEditingUID = FCurrentPlaylistUID;
    FEditorDate->setDate(FDate->date());
    FEditorHour->setCurrentIndex(BrowserHour());
    // From here on the editor has its own copy; edits do not show in the browser until they are
    // saved and read again.
    FEditorItems = FBrowserItems;
    // The played marks belong to the list in the browser; the copy starts as unplayed.
    for (TLocalPlaylistItem& step : FEditorItems)
        step.Played = false;
    RefreshEditor();
}

void TUserPlaylistWorkspace::NewPlaylist()
{
    // Empties the editor and cuts its link to a stored playlist, taking the date and hour from the
    // browser. Saving can still replace a stored playlist, because Save first looks for one at the
    // editor's date and hour.
    FEditorItems.clear();
    FEditingUID.clear();
    FEditorDate->setDate(FDate->date());
    FEditorHour->setCurrentIndex(BrowserHour());
    RefreshEditor();
    FEditorDate->setFocus();
}

void TUserPlaylistWorkspace::RemoveItem()
{
    const int row = FEditorList->SelectedRow();
    if (row < 0 || row >= FEditorItems.size())
        return;
    // Changes only the editor's copy; the stored playlist keeps the step until the next save.
    FEditorItems.removeAt(row);
    RefreshEditor();
}

void TUserPlaylistWorkspace::CloseEditor()
{
    SetActive(false);
}

// Makes the whole trip of a save: filled from the editor, copied into the job, completed there and
// returned. It keeps the state at the start next to the result, so that SaveAnswered can tell what
// changed in the meantime.
struct TUserPlaylistWorkspace::TSaveAnswer
{
    QString Error;
    QString Written;                  // the UID written
    QString EditingUID;               // the editor's playlist when the save started
    std::uint64_t EditorRevision = 0; // the editor's steps when the save started
    QList<TLocalPlaylistItem> Sent;   // as they were handed over
    QList<TLocalPlaylistItem> Items;  // as they were written (step identifiers renewed or not)
    QDate Date;
    int Hour = 0;
};

void TUserPlaylistWorkspace::Save()
{
    // An empty playlist is never written; to get rid of a stored one the user has to delete it.
    if (FEditorItems.isEmpty()) {
        ShowMessage(TMessageKind::Warning, PlaylistNothingToSaveText());
        return;
    }
    TSaveAnswer request;
    request.Date = FEditorDate->date();
    request.Hour = EditorHour();
    request.EditingUID = FEditingUID;
    request.EditorRevision = FEditorRevision;
    request.Sent = FEditorItems;
    const TUserPlaylistStore store = Store();
    // The job works on copies of the store and the request, so the editor stays usable while it
    // runs.
    FSaveLane.Start(
        [store, request](const TJobCancel&) {
            TSaveAnswer answer = request;
            answer.Error = Attempt([&] {
                // An existing playlist of that date and hour takes the steps; otherwise the one
                // the editor came from moves there; a new one only when neither exists.
                QString target = store.FindPlaylistUID(answer.Date, answer.Hour);
                // Say the editor holds playlist A and its hour is changed from 10 to 11. If B is
                // stored at 11, B takes the steps and A stays at 10; if nothing is stored there, A
                // itself is updated to 11.
                if (target.isEmpty())
                    target = answer.EditingUID;
                // Steps copied from a stored playlist keep its step identifiers, which are unique
                // in the file: written into any other playlist they need new ones.
                answer.Items = answer.Sent;
                // In the example above, writing into B renews the identifiers and moving A keeps
                // them. A new playlist, with no target at all, gets new ones too.
                if (target.isEmpty() || target.compare(answer.EditingUID, Qt::CaseInsensitive) != 0) {
                    for (TLocalPlaylistItem& step : answer.Items)
                        step.UID = NewUID();
                }
                answer.Written =
                    store.SavePlaylist(target, answer.Date, answer.Hour, answer.Items, !target.isEmpty());
            });
            return answer;
        },
        [this](TSaveAnswer& AAnswer) { SaveAnswered(AAnswer); });
}

void TUserPlaylistWorkspace::SaveAnswered(TSaveAnswer& AAnswer)
{
    if (!AAnswer.Error.isEmpty()) {
        ShowMessage(TMessageKind::Error, PlaylistNotSavedText() + QStringLiteral("\r\n") + AAnswer.Error);
        return;
    }
    // An equal revision means the editor was not refreshed since the save started, so the written
    // list can replace its own. Only identifiers can differ from what is shown, so the rows need
    // no rebuilding. If the editor has meanwhile gone to another playlist, neither branch applies
    // and it is left alone.
    if (FEditorRevision == AAnswer.EditorRevision) {
        FEditingUID = AAnswer.Written;
        FEditorItems = std::move(AAnswer.Items);
    } else if (FEditingUID.compare(AAnswer.EditingUID, Qt::CaseInsensitive) == 0) {
        // The steps were changed while the save ran: they stay, but belong to the playlist
        // written now, with the step identifiers it was written with.
        FEditingUID = AAnswer.Written;
        QHash<QString, QString> renewed;
        // Both lists have the same order, so the index pairs each old identifier with the one
        // written for it.
        for (qsizetype i = 0; i < AAnswer.Sent.size() && i < AAnswer.Items.size(); ++i)
            if (!AAnswer.Sent[i].UID.isEmpty())
                renewed.insert(AAnswer.Sent[i].UID, AAnswer.Items[i].UID);
        // A step added during the save is not in the table and keeps its own identifier.
        for (TLocalPlaylistItem& step : FEditorItems)
            step.UID = renewed.value(step.UID, step.UID);
    }
    // Shows the saved playlist in the browser even if the user had moved to another date or hour
    // meanwhile.
    SetBrowserDateHour(AAnswer.Date, AAnswer.Hour);
    if (FHooks.ShowStatus)
        FHooks.ShowStatus(PlaylistSavedText());
}

void TUserPlaylistWorkspace::Delete()
{
    // The button is disabled without a playlist, but the method checks for itself as well.
    if (FCurrentPlaylistUID.isEmpty())
        return;
    if (!FHooks.Ask(PlaylistDeleteQuestion(FDate->date(), BrowserHour())))
        return;
    // Copied because the browser may show another playlist by the time the job answers.
    const QString uid = FCurrentPlaylistUID;
    const TUserPlaylistStore store = Store();
    FDeleteLane.Start([store, uid](const TJobCancel&) { return Attempt([&] { store.DeletePlaylist(uid); }); },
                      [this, uid](QString& AError) {
                          // No exception may cross the event loop: the error is reported here.
                          if (!AError.isEmpty())
                              ShowMessage(TMessageKind::Error, AError);
                          // The editor's steps no longer belong to a stored playlist: saving them
                          // makes a new one instead of failing on the vanished row.
                          if (FEditingUID.compare(uid, Qt::CaseInsensitive) == 0)
                              FEditingUID.clear();
                          // Reads again after a failed delete too, so the list shows what the
                          // store actually holds.
                          ReloadBrowser();
                      });
}

void TUserPlaylistWorkspace::ImportM3U()
{
    const QString file = FHooks.ChooseM3UFile();
    if (file.isEmpty())
        return;
    struct TImportAnswer
    {
        QList<TLocalPlaylistItem> Items;
        QString Error;
    };
    FImportLane.Start(
        [file](const TJobCancel&) {
            TImportAnswer answer;
            answer.Error = Attempt([&] {
                answer.Items = ReadM3U(file);
                // A readable file without steps counts as a failure: the throw ends up in Attempt,
                // and its text is reported like any read error.
                if (answer.Items.isEmpty())
                    throw EVopaError(PlaylistEmptyM3UText());
            });
            return answer;
        },
        [this](TImportAnswer& AAnswer) {
            // A failed import leaves the editor's steps as they were; they are replaced only
            // below.
            if (!AAnswer.Error.isEmpty()) {
                ShowMessage(TMessageKind::Error,
                            PlaylistImportFailedText() + QStringLiteral("\r\n") + AAnswer.Error);
                return;
            }
            // Imported steps belong to no stored playlist yet. The date and hour are those the
            // browser shows when the answer arrives, not when the file was chosen.
            FEditingUID.clear();
            FEditorDate->setDate(FDate->date());
            FEditorHour->setCurrentIndex(BrowserHour());
            FEditorItems = std::move(AAnswer.Items);
            RefreshEditor();
            SetActive(true);
            FEditorDate->setFocus();
        });
}

void TUserPlaylistWorkspace::ShowMessage(TMessageKind AKind, const QString& AText)
{
    if (FHooks.ShowMessage)
        FHooks.ShowMessage(AKind, AText);
}

// ---- dragging into the editor -------------------------------------------------------------------

bool TUserPlaylistWorkspace::AcceptsEditorDrop(QWidget* ASource) const
{
    // Without a source list there is nothing to take a step from, so the drag is refused.
    if (!ASource)
        return false;
    // The editor's own rows are always accepted: that is how steps are reordered.
    if (ASource == FEditorList)
        return true;
    if (!qobject_cast<QAbstractItemView*>(ASource) || !FSourceResolver)
        return false;
    TMediaItem item;
    QString description;
    int year = 0;
    // A trial run whose results are thrown away. It is repeated for every move of the mouse during
    // a drag, so the resolver should be quick and change nothing; EditorDrop asks it again for the
    // real step.
    return FSourceResolver(ASource, item, description, year);
}

void TUserPlaylistWorkspace::EditorDrop(QWidget* ASource, const QPoint& APos)
{
    if (!ASource)
        return;
    const QModelIndex under = FEditorList->indexAt(APos);
    // Below the last row there is no index, and the step goes to the end.
    int position = FEditorItems.size();
    if (under.isValid()) {
        const QRect rect = FEditorList->visualRect(under);
        // For a row whose top is at 60 and which is 30 high, the lower half starts at y = 75; from
        // there the step lands after that row.
        position = DropInsertPosition(under.row(), APos.y() >= rect.top() + rect.height() / 2,
                                      int(FEditorItems.size()));
    }
    int inserted = -1;
    if (ASource == FEditorList) {
        // Position was counted with the dragged step still in the list, as MovePlaylistStep
        // expects. With no recorded row it returns -1 and nothing changes.
        inserted = MovePlaylistStep(FEditorItems, FDragIndex, position);
        if (inserted < 0) {
            FDragIndex = -1;
            return;
        }
    } else {
        TMediaItem item;
        QString description;
        int year = 0;
        if (!FSourceResolver || !FSourceResolver(ASource, item, description, year))
            return;
        TLocalPlaylistItem step;
        // A new identifier each time, so the same track can be dropped twice as two separate
        // steps. RefreshEditor fills in the step number.
        step.UID = NewUID();
        step.Description = description;
        step.Year = year;
        step.Media = item;
        inserted = std::clamp(position, 0, int(FEditorItems.size()));
        FEditorItems.insert(inserted, step);
    }
    // Rebuilds the rows, so the selection can only be set after it.
    RefreshEditor();
    FEditorList->selectRow(inserted);
    FEditorList->setFocus();
    // A leftover row would otherwise be used by the next drag, because OnStartDrag fills in only a
    // negative index.
    FDragIndex = -1;
}

// ---- quick search and folders -------------------------------------------------------------------

void TUserPlaylistWorkspace::QuickSearchChanged()
{
    if (OnQuickSearch)
        OnQuickSearch(FQuickSearch->text().trimmed());
}

void TUserPlaylistWorkspace::SetFolders(const QStringList& AFolders, const QString& ACurrent)
{
    // The box gets its entries from this list in the same order; the activated handler and
    // BrowseFolder turn its index back into a path.
    FFolderPaths = AFolders;
    FUpdating = true;
    {
        const QSignalBlocker blocker(FQuickFolders);
        FQuickFolders->clear();
        FQuickFolders->addItems(FFolderPaths);
        int selected = -1;
        for (int i = 0; i < FFolderPaths.size(); ++i) {
            if (!ACurrent.isEmpty() && FFolderPaths[i].compare(ACurrent, Qt::CaseInsensitive) == 0) {
                selected = i;
                break;
            }
        }
        // With no match this is -1: the box shows no folder as chosen, instead of the first entry
        // that addItems would select.
        FQuickFolders->setCurrentIndex(selected);
    }
    FUpdating = false;
    FQuickFolders->setEnabled(!FFolderPaths.isEmpty());
}

void TUserPlaylistWorkspace::SetDatabaseEnabled(bool AEnabled)
{
    FQuickSearch->setEnabled(AEnabled);
    // The old search text goes too, without starting a search in a database that is switched off.
    if (!AEnabled) {
        FUpdating = true;
        FQuickSearch->clear();
        FUpdating = false;
    }
}

void TUserPlaylistWorkspace::SetSearchText(const QString& ATerm)
{
    // Setting the same text again would move the cursor to the end while the user is typing.
    if (FQuickSearch->text() == ATerm)
        return;
    FUpdating = true;
    FQuickSearch->setText(ATerm);
    FUpdating = false;
}

void TUserPlaylistWorkspace::BrowseFolder()
{
    const int index = FQuickFolders->currentIndex();
    // With no folder chosen the start is empty, and where the dialog opens is left to it.
    const QString start = index >= 0 && index < FFolderPaths.size() ? FFolderPaths[index] : QString();
    const QString folder = FHooks.ChooseFolder(start);
    if (!folder.isEmpty() && OnQuickFolder)
        OnQuickFolder(folder);
}

// ---- events -------------------------------------------------------------------------------------

bool TUserPlaylistWorkspace::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // The editor list's viewport comes first. Returning true for drag and drop events keeps the
    // view from handling them itself, while a mouse press is only noted and passed on, so that
    // selecting still works.
    if (FEditorViewport && AWatched == FEditorViewport) {
        switch (AEvent->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(AEvent);
            const QModelIndex index = FEditorList->indexAt(mouse->position().toPoint());
            if (mouse->button() == Qt::LeftButton && index.isValid()) {
                FDragIndex = index.row();
                FDragStart = mouse->position().toPoint();
            } else {
                // A press beside the rows or with another button clears the row, so an earlier one
                // is not dragged by mistake.
                FDragIndex = -1;
            }
            break;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
            auto* drag = static_cast<QDragMoveEvent*>(AEvent);
            if (AcceptsEditorDrop(DragSourceList(drag->mimeData()))) {
                drag->setDropAction(drag->source() == FEditorList ? Qt::MoveAction : Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(AEvent);
            QWidget* source = DragSourceList(drop->mimeData());
            if (AcceptsEditorDrop(source)) {
                // Reported as a copy even for the list's own rows: Qt's item views delete the
                // dragged rows themselves when a drag ends as a move, and EditorDrop has already
                // moved the step and rebuilt the list.
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
                EditorDrop(source, drop->position().toPoint());
            } else {
                drop->ignore();
            }
            return true;
        }
        default:
            break;
        }
        return false;
    }
    // Column widths and the header's fixed positions depend on the width, so they are worked out
    // again after each resize.
    if (AEvent->type() == QEvent::Resize) {
        if (AWatched == FBrowser)
            FitBrowserColumns();
        else if (AWatched == FEditorList)
            FitEditorColumn();
        else if (AWatched == FEditorHeader)
            LayoutEditorHeader();
    } else if (AEvent->type() == QEvent::PaletteChange && AWatched == FTab) {
        // Redraws the icons of the editor's buttons too, although only the tab is watched for
        // this.
        BuildGlyphs();
    }
    return QObject::eventFilter(AWatched, AEvent);
}

} // namespace vopa
