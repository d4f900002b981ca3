/*
 * Shows the station's music and jingle lists with their counts, and feeds the palette choices of
 * the data source panel. LoadDatabase reads the station on a worker and FinishLoad swaps the
 * answer in on the main thread, then refreshes rows, counts, loudness and palettes. Filter, sort
 * and language changes go through ChangeLists, which applies them at once to small lists and
 * otherwise replays them on a copy in a worker. Both ways work on the one FLists that the two
 * models read, so FListsGeneration is raised at each load or clearing to recognise a job made from
 * older rows. The panel's hooks drive the view, and its own On... hooks tell the window what
 * changed.
 */
#include "uLibraryView.h"

#include "core/uError.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "core/uUtils.h"
#include "core/ui/uLayoutWidgets.h"
#include "uDataSource.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <utility>

namespace vopa {

// Ends in a space because FinishLoad appends the error of the failed open directly behind it.
QString ServerLostText()
{
    return LangText(
        QStringLiteral("Databankserver niet bereikbaar; de geladen lijsten en pads blijven bruikbaar. "
                       "Vernieuw om opnieuw te verbinden. "),
        QStringLiteral("Serveur de base de données injoignable ; les listes et pads chargés restent "
                       "utilisables. Actualisez pour vous reconnecter. "),
        QStringLiteral("Database server unreachable; the loaded lists and pads stay usable. Refresh to "
                       "connect again. "),
        QStringLiteral("Datenbankserver nicht erreichbar; die geladenen Listen und Pads bleiben "
                       "nutzbar. Aktualisieren verbindet neu. "));
}

namespace {

// Named on the status bar when a query of the station database stops answering.
QString StationDatabaseJobText()
{
    return LangText(QStringLiteral("De stationsdatabase"), QStringLiteral("La base de données de la station"),
                    QStringLiteral("The station database"), QStringLiteral("Die Stationsdatenbank"));
}

// The same server station (a changed address or login is another station).
bool SameServerStation(const TDatabaseSettings& A, const TDatabaseSettings& B)
{
    // Never true for SQLite, so a file station that fails to open is cleared like any other failed
    // load. Every other part must match: the same host with another port or user is another
    // station, whose failure may not leave the old rows on show.
    return !A.IsSQLite() && SameTextAscii(A.Type, B.Type) && A.Host == B.Host &&
           A.Port == B.Port && A.Name == B.Name && A.User == B.User;
}

} // namespace

// Ends in a space: LoadPaletteList puts the reason of the failure behind it.
QString PaletteListFailedText()
{
    return LangText(QStringLiteral("Paletten laden mislukt: "),
                    QStringLiteral("Impossible de charger les palettes : "),
                    QStringLiteral("Failed to load the palettes: "),
                    QStringLiteral("Paletten konnten nicht geladen werden: "));
}

// ---- model ------------------------------------------------------------------------------------

TLibraryListModel::TLibraryListModel(const TLibraryLists& ALists, TKind AKind, QObject* AParent)
    : QAbstractTableModel(AParent), FLists(ALists), FKind(AKind)
{
}

int TLibraryListModel::rowCount(const QModelIndex& AParent) const
{
    // A row has no children; only the invalid root index has rows, as Qt expects of a table.
    if (AParent.isValid())
        return 0;
    return int(FKind == TKind::Music ? FLists.MusicVisible().size() : FLists.JinglesVisible().size());
}

int TLibraryListModel::columnCount(const QModelIndex& AParent) const
{
    if (AParent.isValid())
        return 0;
    // The loudness column is the last one, so its index plus one is the column count: at index 7
    // there are 8 columns.
    return LoudnessColumn() + 1;
}

// Both kinds come here before any of their own column handling, because the loudness text comes
// from a table keyed by file name and not from the lists' column texts.
QVariant TLibraryListModel::LoudnessData(int ARow, int ARole) const
{
    if (ARole == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    if (ARole != Qt::DisplayRole)
        return {};
    const TMediaItem* item = nullptr;
    if (FKind == TKind::Music) {
        if (const TMusicTrack* track = FLists.MusicAtRow(ARow))
            item = &track->Item;
    } else if (const TJingleRec* jingle = FLists.JingleAtRow(ARow)) {
        item = &jingle->Item;
    }
    // An empty text, not an error: the row may no longer exist, or SetLoudness may not have been
    // called yet.
    if (!item || !FLoudness)
        return QString();
    return LoudnessCellText(FLoudness->Loudness(item->FileName));
}

void TLibraryListModel::LoudnessChanged()
{
    const int rows = rowCount();
    // An empty list has no last row: index(rows - 1, ...) would be invalid, so nothing is
    // signalled.
    if (rows > 0)
        emit dataChanged(index(0, LoudnessColumn()), index(rows - 1, LoudnessColumn()), {Qt::DisplayRole});
}

QVariant TLibraryListModel::data(const QModelIndex& AIndex, int ARole) const
{
    if (!AIndex.isValid())
        return {};
    const int column = AIndex.column();
    // The two special columns are handled first; what is left is a column the lists have a text
    // for.
    if (column == LoudnessColumn())
        return LoudnessData(AIndex.row(), ARole);
    if (FKind == TKind::Music && column == kMusicFitColumn) {
        if (ARole == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        // The mark itself is drawn for the display role; tooltip and accessible text carry the
        // words that explain it, so these three roles go on and the others stop here.
        if (ARole != Qt::DisplayRole && ARole != Qt::ToolTipRole && ARole != Qt::AccessibleTextRole)
            return {};
        const TMusicTrack* track = FLists.MusicAtRow(AIndex.row());
        // No gap set, no such row or a track that does not fit: the cell is blank. The other two
        // roles get an invalid value instead of an empty text, so no tooltip is offered.
        if (!FFitGap || !track || !FitsGap(ItemPlayingMs(track->Item), *FFitGap))
            return ARole == Qt::DisplayRole ? QVariant(QString()) : QVariant();
        return ARole == Qt::DisplayRole ? FitMark() : FitMarkText();
    }
    if (ARole == Qt::DisplayRole)
        return FKind == TKind::Music ? FLists.MusicText(AIndex.row(), column)
                                     : FLists.JingleText(AIndex.row(), column);
    if (ARole == Qt::TextAlignmentRole) {
        const bool right =
            FKind == TKind::Music ? MusicColumnRightAligned(column) : JingleColumnRightAligned(column);
        return QVariant::fromValue(
            Qt::Alignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    return {};
}

QVariant TLibraryListModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation != Qt::Horizontal)
        return {};
    // Same order of cases as in data(): the special columns must be caught before the general
    // caption functions are asked about them.
    if (ASection == LoudnessColumn()) {
        if (ARole == Qt::DisplayRole)
            return LoudnessColumnCaption();
        if (ARole == Qt::ToolTipRole)
            return LoudnessColumnHint();
        if (ARole == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return {};
    }
    if (FKind == TKind::Music && ASection == kMusicFitColumn) {
        if (ARole == Qt::DisplayRole)
            return FitColumnCaption();
        if (ARole == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return {};
    }
    if (ARole == Qt::DisplayRole)
        return FKind == TKind::Music ? MusicColumnCaption(ASection) : JingleColumnCaption(ASection);
    if (ARole == Qt::TextAlignmentRole) {
        const bool right =
            FKind == TKind::Music ? MusicColumnRightAligned(ASection) : JingleColumnRightAligned(ASection);
        return QVariant::fromValue(
            Qt::Alignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    return {};
}

Qt::ItemFlags TLibraryListModel::flags(const QModelIndex& AIndex) const
{
    if (!AIndex.isValid())
        return Qt::NoItemFlags;
    // Drag is enabled per item; without that flag Qt would not start a drag from a row.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

// A full reset rather than dataChanged, because a filter or a load can change the number of rows,
// which dataChanged cannot express.
void TLibraryListModel::Refresh()
{
    beginResetModel();
    endResetModel();
}

void TLibraryListModel::RefreshHeaders()
{
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

// Does nothing for jingles or for a gap equal to the current one, so a caller may repeat it often
// without repainting. Otherwise only the fit column is announced as changed; rows and selection
// stay. An empty value blanks the marks.
void TLibraryListModel::SetFitGap(std::optional<std::int64_t> AGapMs)
{
    if (FKind != TKind::Music || FFitGap == AGapMs)
        return;
    FFitGap = AGapMs;
    const int rows = rowCount();
    if (rows > 0)
        emit dataChanged(index(0, kMusicFitColumn), index(rows - 1, kMusicFitColumn),
                         {Qt::DisplayRole, Qt::ToolTipRole, Qt::AccessibleTextRole});
}

// ---- view -------------------------------------------------------------------------------------

TLibraryView::TLibraryView(TDataSourcePanel* APanel, QWidget* AParentWidget)
    : QObject(AParentWidget), FPanel(APanel)
{
    // While a load runs its stage is shown in the status bar.
    FStageTimer.setInterval(200);
    // Polls instead of being signalled: the worker only stores a number, and the main thread looks
    // at it five times a second.
    connect(&FStageTimer, &QTimer::timeout, this, [this] { ShowLoadStage(); });
    // The models must exist before MakePage, which sets them on the lists; the header work below
    // relies on the sections that this creates.
    FMusicModel = new TLibraryListModel(FLists, TLibraryListModel::TKind::Music, this);
    FJingleModel = new TLibraryListModel(FLists, TLibraryListModel::TKind::Jingles, this);
    FMusicPage = MakePage(AParentWidget, FMusicList, FMusicStatus, FMusicModel);
    FJinglePage = MakePage(AParentWidget, FJingleList, FJingleStatus, FJingleModel);
    FMusicPage->setObjectName(QStringLiteral("tsMusic"));
    FJinglePage->setObjectName(QStringLiteral("tsJingles"));
    FMusicList->setObjectName(QStringLiteral("lvMusic"));
    FJingleList->setObjectName(QStringLiteral("lvJingles"));
    // Stretch columns: artist and title; jingle name and description. The window shares the
    // list's width among them; the fixed columns keep their widths.
    MarkStretchColumns(*FMusicList->horizontalHeader(), {0, 1});
    // The fit and loudness columns start hidden; SetFitColumnShown and SetLoudnessColumnShown
    // bring them up.
    FMusicList->horizontalHeader()->setSectionHidden(kMusicFitColumn, true);
    MarkStretchColumns(*FJingleList->horizontalHeader(), {0, 4});
    FMusicModel->SetLoudness(&FLoudness);
    FJingleModel->SetLoudness(&FLoudness);
    FMusicList->horizontalHeader()->setSectionHidden(FMusicModel->LoudnessColumn(), true);
    FJingleList->horizontalHeader()->setSectionHidden(FJingleModel->LoudnessColumn(), true);
    // One loudness table serves both lists, so a change in it repaints the column in both.
    FLoudness.OnChanged = [this] {
        FMusicModel->LoudnessChanged();
        FJingleModel->LoudnessChanged();
    };
    // Single shot: NoteAnalysed starts it, and it gathers the analyses finished within three
    // seconds into one refresh.
    FLoudnessTimer.setSingleShot(true);
    FLoudnessTimer.setInterval(3000);
    connect(&FLoudnessTimer, &QTimer::timeout, this, [this] { RefreshLoudness(); });
    // The loudness column is no sort column: a click on it leaves the order alone.
    connect(FMusicList->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) {
        if (c == FMusicModel->LoudnessColumn())
            LoudnessColumnClick();
        else
            MusicColumnClick(c);
    });
    connect(FJingleList->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) {
        if (c == FJingleModel->LoudnessColumn())
            LoudnessColumnClick();
        else
            JingleColumnClick(c);
    });
    ShowSortIndicators();

    // The panel is optional. Without it there is no filter, group or palette choice, and loading
    // works with an empty filter.
    if (FPanel) {
        FPanel->OnFilterChange = [this](TDataSourcePanel*) { ApplyFilter(); };
        FPanel->OnGroupChange = [this](TDataSourcePanel*) {
            // Kept in memory; the window writes the choice to the settings file when it closes.
            FGeneral->PaletteGroupUID = FPanel->SelectedGroupUID();
            // The group is stored first, since FinishLoad passes the stored one to SetGroups: a
            // later reload then selects this group again.
            LoadPaletteList();
            if (OnShowPalettePage)
                OnShowPalettePage();
        };
        FPanel->OnPaletteChange = [this](TDataSourcePanel*) {
            if (OnLoadPalette)
                OnLoadPalette();
            if (OnShowPalettePage)
                OnShowPalettePage();
        };
        FPanel->OnRefresh = [this](TDataSourcePanel*) { LoadDatabase(); };
    }
}

// The hooks capture this view. The panel may outlive it, and a hook left in place would then call
// into a destroyed object.
TLibraryView::~TLibraryView()
{
    if (FPanel) {
        FPanel->OnFilterChange = nullptr;
        FPanel->OnGroupChange = nullptr;
        FPanel->OnPaletteChange = nullptr;
        FPanel->OnRefresh = nullptr;
    }
}

// Hands the new list and label back through AList and AStatus. They are children of the page, so
// they are destroyed with it; the model belongs to the view.
QWidget* TLibraryView::MakePage(QWidget* AParent, TMediaListView*& AList, QLabel*& AStatus,
                                TLibraryListModel* AModel)
{
    auto* page = new QWidget(AParent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    AList = new TMediaListView(page);
    AList->setModel(AModel);
    layout->addWidget(AList, 1);
    AStatus = new QLabel(page);
    AStatus->setStyleSheet(QStringLiteral("QLabel { color: grey; }"));
    AStatus->setContentsMargins(6, 0, 6, 2);
    layout->addWidget(AStatus);
    return page;
}

TDataSourcePanel* TLibraryView::Panel() const
{
    return FPanel.data();
}

void TLibraryView::SetBothStatus(const QString& AText)
{
    FMusicStatus->setText(AText);
    FJingleStatus->setText(AText);
}

// Disconnected and without lookups, groups or palettes. The server-lost case in FinishLoad leaves
// this out on purpose, because the choices in memory stay usable there.
void TLibraryView::EmptyPanel()
{
    if (!FPanel)
        return;
    FPanel->SetConnection(QString(), false);
    FPanel->SetLookups(TLookupLists{});
    FPanel->SetGroups({}, QString());
    FPanel->SetPalettes({}, QString());
}

void TLibraryView::RefreshLists()
{
    FMusicModel->Refresh();
    FJingleModel->Refresh();
}

// Starts a load and returns; the lists shown stay until FinishLoad has the answer. With the
// database switched off, everything is emptied right here instead.
void TLibraryView::LoadDatabase()
{
    if (!FDatabase->Use) {
        // Both lanes are cancelled before the clearing; an answer that came in later would fill
        // the emptied lists or palettes again.
        CancelLoad();
        FPaletteLane.Cancel();
        FLists.Clear();
        // Raises the generation, so a sort or filter job still under way cannot put the old rows
        // back, and starts the waiting changes again on the empty lists.
        ListsReplaced();
        RefreshLists();
        FDbOK = false;
        FServerLost = false;
        FStation = TDatabaseSettings{};
        EmptyPanel();
        SetBothStatus(DatabaseNotUsedText());
        if (OnLoadPalette)
            OnLoadPalette();
        if (OnUpdateStatusBar)
            OnUpdateStatusBar();
        return;
    }
    // Copies, because the settings and the panel belong to the main thread and may change while
    // the worker reads. FinishLoad gets the same copies, to know what the answer was made for.
    const TDatabaseSettings db = *FDatabase;
    const TSearchFilter filter = FPanel ? FPanel->Filter() : TSearchFilter{};
    // Shared by the view and the worker, so the worker can go on writing after CancelLoad has let
    // go of it. Each load has its own, which keeps a late write of an older load out of the new
    // one's display.
    auto stage = std::make_shared<std::atomic<int>>(int(TStationStage::Opening));
    FLoadStage = stage;
    FShownStage = -1;
    FLoadLane.Describe(TJobKind::Query, StationDatabaseJobText());
    FLoadLane.Start(
        [db, filter, stage](const TJobCancel& cancel) {
            return LoadStation(db, filter, cancel, [stage](TStationStage value) {
                // Busy stays shown until the next stage begins.
                stage->store(int(value), std::memory_order_relaxed);
            });
        },
        [this, db, filter](TStationLoad& load) { FinishLoad(load, db, filter); });
    FStageTimer.start();
    // The timer fires only after 200 ms; this shows the first stage at once.
    ShowLoadStage();
}

void TLibraryView::CancelLoad()
{
    // Must be read before Cancel. The status bar is redrawn only when there was a load text to
    // remove.
    const bool wasLoading = FLoadLane.Busy();
    FLoadLane.Cancel();
    FStageTimer.stop();
    FLoadStage.reset();
    FShownStage = -1;
    if (wasLoading && OnUpdateStatusBar)
        OnUpdateStatusBar();
}

// Empty when no load runs. Otherwise the stage counted from one, so stage value 1 of 4 reads
// "(2/4)"; a busy database has its own text without a number.
QString TLibraryView::LoadStateText() const
{
    if (!FLoadLane.Busy() || !FLoadStage)
        return {};
    // Relaxed is enough: the number stands alone, and no other data is read on the strength of it.
    const int stage = FLoadStage->load(std::memory_order_relaxed);
    if (stage == int(TStationStage::Busy))
        return LangText(QStringLiteral("bezet, opnieuw proberen…"), QStringLiteral("occupée, nouvel essai…"),
                        QStringLiteral("busy, retrying…"), QStringLiteral("belegt, neuer Versuch…"));
    return LangText(QStringLiteral("laden"), QStringLiteral("chargement"), QStringLiteral("loading"),
                    QStringLiteral("wird geladen")) +
           QStringLiteral(" (%1/%2)…").arg(stage + 1).arg(kStationStageCount);
}

void TLibraryView::ShowLoadStage()
{
    const int stage = FLoadStage ? FLoadStage->load(std::memory_order_relaxed) : -1;
    // Most ticks find the stage unchanged and end here, which spares the window a status bar
    // update every 200 ms. The value -1 stands for no load.
    if (stage == FShownStage)
        return;
    FShownStage = stage;
    if (OnUpdateStatusBar)
        OnUpdateStatusBar();
}

// Main thread, at the end of a load. There are four ways out: cancelled leaves the lists alone, a
// lost server keeps them, another failed open clears them, and any other outcome swaps the new
// ones in.
void TLibraryView::FinishLoad(TStationLoad& ALoad, const TDatabaseSettings& ADb, const TSearchFilter& AFilter)
{
    FStageTimer.stop();
    FLoadStage.reset();
    FShownStage = -1;
    if (ALoad.Outcome == TStationLoad::TOutcome::Cancelled)
        return;
    // FServerLost counts as well as FDbOK, so a second failed refresh keeps the rows too: the
    // first one set FDbOK to false. When the settings now name another host, SameServerStation
    // fails and the old station's rows are cleared below.
    if (ALoad.Outcome == TStationLoad::TOutcome::OpenFailed && (FDbOK || FServerLost) &&
        SameServerStation(FStation, ADb)) {
        // The server went away during the show: the rows, lookups and pads are in memory and stay
        // usable; palette reads wait for the next reload that reaches the server.
        FPaletteLane.Cancel();
        FDbOK = false;
        FServerLost = true;
        if (FPanel)
            FPanel->SetConnection(QString(), false);
        if (OnShowStatusMessage)
            OnShowStatusMessage(ServerLostText() + ALoad.Error);
        if (OnUpdateStatusBar)
            OnUpdateStatusBar();
        return;
    }
    FServerLost = false;
    if (ALoad.Outcome == TStationLoad::TOutcome::OpenFailed) {
        // As with the database switched off: cancel, clear, raise the generation, then refresh the
        // models. The status labels give the reason.
        FPaletteLane.Cancel();
        FLists.Clear();
        ListsReplaced();
        RefreshLists();
        FDbOK = false;
        FStation = TDatabaseSettings{};
        EmptyPanel();
        SetBothStatus(NoDatabaseConnectionText() + ALoad.Error);
        if (OnLoadPalette)
            OnLoadPalette();
        if (OnUpdateStatusBar)
            OnUpdateStatusBar();
        return;
    }
    // Swapped in one step: the rows, their order and the visible arrays came made.
    ReleaseOnWorker(std::exchange(FLists, std::move(ALoad.Lists)));
    // A lists job started before the swap holds a copy of the old rows. Its answer sees another
    // number and is made again, instead of overwriting what was just loaded.
    ++FListsGeneration;
    // An outcome that is neither cancelled, a failed open nor loaded still gets this far: its
    // lists are shown, but the station counts as not connected.
    FDbOK = ALoad.Outcome == TStationLoad::TOutcome::Loaded;
    FStation = ADb;
    if (FPanel) {
        // Lookups and groups are optional in the answer; when one is absent the panel keeps what
        // it had.
        if (ALoad.Lookups)
            FPanel->SetLookups(*ALoad.Lookups);
        if (ALoad.Groups)
            FPanel->SetGroups(*ALoad.Groups, FGeneral->PaletteGroupUID);
        FPanel->SetConnection(FDbOK ? ALoad.Description : QString(), FDbOK);
    }
    // The filter or the interface language may have changed while the worker read.
    const TSearchFilter now = FPanel ? FPanel->Filter() : TSearchFilter{};
    // The rows came filtered by AFilter. A newer filter joins the end of the queue, behind the
    // changes already waiting, so it has the last word.
    if (!(now == AFilter))
        FListChanges.push_back([now](TLibraryLists& ALists) { ALists.ApplyFilter(now); });
    else
        (void)FLists.Recollate();
    // Filter and sort changes asked for while the station was read apply to the new lists.
    if (!FListChanges.empty())
        StartListsJob();
    ShowSortIndicators();
    RefreshLists();
    UpdateLibraryCounts();
    RefreshLoudness();
    // Only now, because it reads FDbOK, FStation and the group selected in the panel, all set
    // above.
    LoadPaletteList();
    // Allowed in the settings, but the technician must know the password crosses the network readable.
    if (FDbOK && ALoad.PlainConnection && OnShowStatusMessage)
        OnShowStatusMessage(PlainConnectionWarningText());
    if (OnUpdateStatusBar)
        OnUpdateStatusBar();
}

// Asks for the palettes of the selected group. The palette to select afterwards is the one
// selected now or, when there is none, the one from the settings.
void TLibraryView::LoadPaletteList()
{
    if (!FPanel)
        return;
    QString wish = FGeneral->PaletteUID;
    TPaletteInfo selected;
    if (FPanel->SelectedPalette(selected))
        wish = selected.UID;
    // No connection: the choice is emptied and OnLoadPalette is still called, so the window can
    // follow.
    if (!FDbOK) {
        FPaletteLane.Cancel();
        FPanel->SetPalettes({}, QString());
        if (OnLoadPalette)
            OnLoadPalette();
        return;
    }
    // The station that was loaded, not the current settings: these may have been edited since, and
    // the palettes must come from the same database as the lists.
    const TDatabaseSettings db = FStation;
    const QString group = FPanel->SelectedGroupUID();
    FPaletteLane.Describe(TJobKind::Query, StationDatabaseJobText());
    FPaletteLane.Start(
        [db, group](const TJobCancel& cancel) { return LoadStationPalettes(db, group, cancel); },
        [this, wish](TPaletteListLoad& answer) {
            // Checked again, since the panel can be destroyed while the worker reads.
            if (!FPanel)
                return;
            // A choice that stays empty says why in the status bar.
            if (answer.Failed && OnShowStatusMessage)
                OnShowStatusMessage(PaletteListFailedText() + answer.Error);
            FPanel->SetPalettes(answer.Palettes, wish);
            if (OnLoadPalette)
                OnLoadPalette();
        });
}

void TLibraryView::ApplyFilter()
{
    const TSearchFilter filter = FPanel ? FPanel->Filter() : TSearchFilter{};
    ChangeLists([filter](TLibraryLists& ALists) { ALists.ApplyFilter(filter); });
}

// The one way by which filter, sort and language changes reach the lists. A change is queued
// first, so that it survives until some result has taken it in.
void TLibraryView::ChangeLists(std::function<void(TLibraryLists&)> AChange)
{
    FListChanges.push_back(std::move(AChange));
    const qsizetype rows = FLists.Music().size() + FLists.Jingles().size();
    // The size counts the unfiltered rows, as a filter has to go through them all. While a job
    // runs even a small list takes the worker's way: a change made directly would be lost when
    // that job's lists replace these.
    if (!FListsLane.Busy() && rows <= kListsOnMainRows) {
        for (const auto& change : FListChanges)
            change(FLists);
        FListChanges.clear();
        ShowChangedLists();
        return;
    }
    StartListsJob();
}

// Replays the whole queue, in order, on a copy of the lists shown. With a sort still running and a
// filter added, the new job does both, because FLists has neither yet; the queue is emptied only
// when a result is accepted.
void TLibraryView::StartListsJob()
{
    // The copy shares the rows with the lists shown; the worker's changes leave those alone.
    FListsLane.Start(
        [lists = FLists, changes = FListChanges](const TJobCancel&) mutable {
            for (const auto& change : changes)
                change(lists);
            return std::move(lists);
        },
        [this, generation = FListsGeneration](TLibraryLists& ALists) {
            if (generation != FListsGeneration) {
                StartListsJob(); // made from lists that are gone: again on the ones shown
                return;
            }
            // The newest job carried every waiting change.
            FListChanges.clear();
            ReleaseOnWorker(std::exchange(FLists, std::move(ALists)));
            ShowChangedLists();
        });
}

// Call it after FLists was cleared. The waiting changes are run again, so the sort order and
// filter asked for also hold for the lists that replace the old ones.
void TLibraryView::ListsReplaced()
{
    ++FListsGeneration;
    if (!FListChanges.empty())
        StartListsJob();
}

// The last step of a change on either way, direct or by worker. FLists must already hold the
// result, since the indicators, rows and counts are read from it.
void TLibraryView::ShowChangedLists()
{
    ShowSortIndicators();
    RefreshLists();
    UpdateLibraryCounts();
}

void TLibraryView::UpdateLibraryCounts()
{
    const int musicVisible = int(FLists.MusicVisible().size());
    const int jinglesVisible = int(FLists.JinglesVisible().size());
    // The captions show the filtered counts. indexOf gives -1 for a page that is not in the tab
    // widget, and that caption is skipped.
    if (FTabs) {
        const int musicTab = FTabs->indexOf(FMusicTab);
        if (musicTab >= 0)
            FTabs->setTabText(musicTab, MusicTabCaption(musicVisible));
        const int jingleTab = FTabs->indexOf(FJingleTab);
        if (jingleTab >= 0)
            FTabs->setTabText(jingleTab, JingleTabCaption(jinglesVisible));
    }
    // Without a connection the labels may hold the reason of a failed load; a lists job that ends
    // later must not write counts over it.
    if (FDbOK) {
        FMusicStatus->setText(MusicStatusText(musicVisible, int(FLists.Music().size())));
        FJingleStatus->setText(JingleStatusText(jinglesVisible, int(FLists.Jingles().size())));
    }
}

// The captions are only announced as changed; the rows need a real change, because their order
// depends on the language.
void TLibraryView::ApplyLanguage()
{
    FMusicModel->RefreshHeaders();
    FJingleModel->RefreshHeaders();
    // Names sort in the interface language's collation (a large library on a worker, like a
    // filter).
    ChangeLists([](TLibraryLists& ALists) { (void)ALists.Recollate(); });
}

void TLibraryView::ShowSortIndicators()
{
    FMusicList->horizontalHeader()->setSortIndicatorShown(true);
    FMusicList->horizontalHeader()->setSortIndicator(
        FLists.MusicSortColumn(), FLists.MusicSortDesc() ? Qt::DescendingOrder : Qt::AscendingOrder);
    FJingleList->horizontalHeader()->setSortIndicatorShown(true);
    FJingleList->horizontalHeader()->setSortIndicator(
        FLists.JingleSortColumn(), FLists.JingleSortDesc() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TLibraryView::LoudnessColumnClick()
{
    ShowSortIndicators(); // no sort column: the header moved its indicator on the click; the order stays
}

// Hiding also stops the waiting refresh and drops the values, so showing the column again starts
// with a new read. Showing it when it is already shown reads nothing.
void TLibraryView::SetLoudnessColumnShown(bool AShown)
{
    const bool was = FLoudnessShown;
    FLoudnessShown = AShown;
    FMusicList->horizontalHeader()->setSectionHidden(FMusicModel->LoudnessColumn(), !AShown);
    FJingleList->horizontalHeader()->setSectionHidden(FJingleModel->LoudnessColumn(), !AShown);
    if (AShown && !was)
        RefreshLoudness();
    else if (!AShown) {
        FLoudnessTimer.stop();
        FLoudness.Clear();
    }
}

// A running timer is not restarted: analyses at 0, 1 and 2 seconds give one refresh at 3 seconds,
// and a steady stream of them cannot put it off forever.
void TLibraryView::NoteAnalysed()
{
    if (FLoudnessShown && !FLoudnessTimer.isActive())
        FLoudnessTimer.start();
}

// Asks for the files of the whole library, not just the filtered rows, so a filter change needs no
// new read. Does nothing while the column is hidden.
void TLibraryView::RefreshLoudness()
{
    if (!FLoudnessShown)
        return;
    QStringList files;
    files.reserve(FLists.Music().size() + FLists.Jingles().size());
    for (const TMusicTrack& track : FLists.Music())
        files << track.Item.FileName;
    for (const TJingleRec& jingle : FLists.Jingles())
        files << jingle.Item.FileName;
    FLoudness.Refresh(std::move(files), FGeneral->PathMappings);
}

void TLibraryView::MusicColumnClick(int AColumn)
{
    if (AColumn == kMusicFitColumn) {
        ShowSortIndicators(); // the header moved its indicator on the click; the order stays
        return;
    }
    ChangeLists([AColumn](TLibraryLists& ALists) { ALists.MusicColumnClick(AColumn); });
}

// Hiding drops the gap too. After showing the column again the marks stay blank until SetFitGap is
// called.
void TLibraryView::SetFitColumnShown(bool AShown)
{
    FMusicList->horizontalHeader()->setSectionHidden(kMusicFitColumn, !AShown);
    if (!AShown)
        FMusicModel->SetFitGap(std::nullopt);
}

void TLibraryView::SetFitGap(std::optional<std::int64_t> AGapMs)
{
    // A gap given while the column is hidden is discarded, not kept for later: show the column
    // first, then give the gap.
    if (FMusicList->horizontalHeader()->isSectionHidden(kMusicFitColumn))
        AGapMs.reset();
    FMusicModel->SetFitGap(AGapMs);
}

void TLibraryView::JingleColumnClick(int AColumn)
{
    ChangeLists([AColumn](TLibraryLists& ALists) { ALists.JingleColumnClick(AColumn); });
}

// Registers another list whose selection counts as a media source. ASelected is required because
// SelectedMedia calls it without a test; AItemUID may be empty for a list without playlist items.
void TLibraryView::AddMediaSource(QWidget* AList, std::function<bool(TMediaItem&)> ASelected,
                                  std::function<QString()> AItemUID)
{
    if (!AList || !ASelected)
        return;
    FSources.append(TSource{AList, std::move(ASelected), std::move(AItemUID)});
}

bool TLibraryView::IsSourceList(const QWidget* AList) const
{
    if (!AList)
        return false;
    if (AList == FMusicList || AList == FJingleList)
        return true;
    for (const TSource& source : FSources) {
        if (source.List == AList)
            return true;
    }
    return false;
}

// AItem is emptied first and again when a source declines, so false always comes with an empty
// item, even if the source had filled part of it.
bool TLibraryView::SelectedMedia(const QWidget* AList, TMediaItem& AItem) const
{
    AItem = TMediaItem{};
    if (!AList)
        return false;
    if (AList == FMusicList) {
        const TMusicTrack* track = FLists.MusicAtRow(FMusicList->SelectedRow());
        if (!track)
            return false;
        AItem = track->Item;
        return true;
    }
    if (AList == FJingleList) {
        const TJingleRec* jingle = FLists.JingleAtRow(FJingleList->SelectedRow());
        if (!jingle)
            return false;
        AItem = jingle->Item;
        return true;
    }
    for (const TSource& source : FSources) {
        if (source.List == AList) {
            if (source.Selected(AItem))
                return true;
            AItem = TMediaItem{};
            return false;
        }
    }
    return false;
}

// Empty for the music and jingle lists, which are not in FSources, and for a source registered
// without AItemUID.
QString TLibraryView::SelectedPlaylistItemUID(const QWidget* AList) const
{
    if (!AList)
        return {};
    for (const TSource& source : FSources) {
        if (source.List == AList)
            return source.ItemUID ? source.ItemUID() : QString();
    }
    return {};
}

// Resolves the selected item and describes it. A music track with a year gives "Artist - Title -
// 1984" and AYear 1984; one without gives "Artist - Title - ?" and 0. Other lists use the item's
// display text and leave the year at 0. On false the description is empty.
bool TLibraryView::ResolvePlaylistSource(const QWidget* AList, TMediaItem& AItem, QString& ADescription,
                                         int& AYear) const
{
    ADescription.clear();
    AYear = 0;
    if (!SelectedMedia(AList, AItem))
        return false;
    if (AList == FMusicList) {
        const TMusicTrack* track = FLists.MusicAtRow(FMusicList->SelectedRow());
        AYear = track && track->HasYear ? track->Year : 0;
        ADescription = AItem.Artist + QStringLiteral(" - ") + AItem.Title + QStringLiteral(" - ") +
                       (track && track->HasYear ? QString::number(track->Year) : QStringLiteral("?"));
    } else {
        ADescription = AItem.DisplayText();
    }
    return true;
}

} // namespace vopa
