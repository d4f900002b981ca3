/*
 * Loads the row selected in a source list into a player, whichever way the user asks for it.
 * Events caught in eventFilter and the context menu end in ListDblClick, Drop or ListMenuClick;
 * each asks the library view for the selected item and its playlist UID and hands both to
 * LoadIntoDeck. That method checks that the player is idle, starts the load and notes the UID in a
 * slot per player. The slot is emptied when a load fails or when the player starts, and only the
 * latter reports the item as played. SetDecks must run before any player can be loaded, because
 * the slots and the drop lookup go by position in FDecks.
 */
#include "uLoading.h"

#include "core/uLanguage.h"
#include "libraryui/uLibraryView.h"
#include "libraryui/uMediaListView.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>

namespace vopa {

QString ChoosePlayerCaptionText()
{
    return LangText(QStringLiteral("Speler kiezen"), QStringLiteral("Choisir un lecteur"),
                    QStringLiteral("Choose a player"), QStringLiteral("Player auswählen"));
}

// There is a single arg call, so a title that itself holds "%1" is shown as it stands.
QString ChoosePlayerPromptText(const QString& ATitle)
{
    return LangText(QStringLiteral("Kies de speler waarin \"%1\" geladen moet worden."),
                    QStringLiteral("Choisissez le lecteur dans lequel charger \"%1\"."),
                    QStringLiteral("Choose the player into which \"%1\" should be loaded."),
                    QStringLiteral("Wählen Sie den Player, in den \"%1\" geladen werden soll."))
        .arg(ATitle);
}

// Used both as the caption of a button in the choose-player dialog and as the prefix of failure
// messages, as in "Player 2: ...".
QString PlayerText(const QString& ABadge)
{
    return LangText(QStringLiteral("Speler %1"), QStringLiteral("Lecteur %1"), QStringLiteral("Player %1"),
                    QStringLiteral("Player %1"))
        .arg(ABadge);
}

QString LoadCancelText()
{
    return LangText(QStringLiteral("Annuleren"), QStringLiteral("Annuler"), QStringLiteral("Cancel"),
                    QStringLiteral("Abbrechen"));
}

// Told by ChooseFreeDeck, which skips hidden players; LoadIntoDeck uses NoFreePlayerText when it
// is handed no player at all.
QString NoVisibleFreePlayerText()
{
    return LangText(
        QStringLiteral("Geen vrije speler: alle zichtbare spelers spelen of staan op pauze."),
        QStringLiteral("Aucun lecteur libre : tous les lecteurs visibles jouent ou sont en pause."),
        QStringLiteral("No free player: all visible players are playing or paused."),
        QStringLiteral("Kein freier Player: Alle sichtbaren Player spielen oder sind pausiert."));
}

QString NoFreePlayerText()
{
    return LangText(QStringLiteral("Geen vrije speler: alle spelers spelen of staan op pauze."),
                    QStringLiteral("Aucun lecteur libre : tous jouent ou sont en pause."),
                    QStringLiteral("No free player: all players are playing or paused."),
                    QStringLiteral("Kein freier Player: Alle Player spielen oder sind pausiert."));
}

QString StillPlayingText(const QString& ABadge)
{
    return LangText(QStringLiteral("Speler %1 speelt nog; stop hem eerst."),
                    QStringLiteral("Le lecteur %1 est encore actif ; arrêtez-le d'abord."),
                    QStringLiteral("Player %1 is still playing; stop it first."),
                    QStringLiteral("Player %1 spielt noch; stoppen Sie ihn zuerst."))
        .arg(ABadge);
}

QString LoadMenuText(int ANumber)
{
    return LangText(QStringLiteral("Laden in speler %1"), QStringLiteral("Charger dans le lecteur %1"),
                    QStringLiteral("Load into player %1"), QStringLiteral("In Player %1 laden"))
        .arg(ANumber);
}

namespace {

// The menu is built once with this many entries; ListMenuPopup hides those beyond the active
// players instead of rebuilding it.
constexpr int kDeckMenuEntries = 3;
// Dynamic property that marks a control as part of a player's drop area. eventFilter leaves drag
// events on unmarked controls alone, such as those over the source lists.
const char* const kDropTargetProperty = "vopaDeckDropTarget";

} // namespace

TLoading::TLoading(QWidget* AWindow, TLibraryView* ALibrary, THooks AHooks)
    : QObject(AWindow), FWindow(AWindow), FLibrary(ALibrary), FHooks(std::move(AHooks))
{
    // FMenuList is read when an entry is clicked, not when it is connected, so the one menu serves
    // every hooked list: ListMenuPopup sets the list just before the menu opens.
    FListMenu = new QMenu(AWindow);
    for (int n = 1; n <= kDeckMenuEntries; ++n) {
        QAction* action = FListMenu->addAction(LoadMenuText(n));
        action->setData(n);
        connect(action, &QAction::triggered, this, [this, n] { ListMenuClick(n, FMenuList); });
    }
}

// The players belong to the window and may outlive this object. Their load callbacks hold a
// pointer to it, so they are taken off here.
TLoading::~TLoading()
{
    for (const auto& deck : FDecks) {
        if (deck)
            deck->WatchLoaded({});
    }
}

// Never more than the players actually handed over, so ActiveDecks can index FDecks without a
// check. With a count of 3 but two players set the result is 2, and before SetDecks it is 0.
int TLoading::DeckCount() const
{
    const int count = FHooks.DeckCount ? FHooks.DeckCount() : 3;
    return std::clamp(count, 0, int(FDecks.size()));
}

void TLoading::Message(const QString& AText) const
{
    if (FHooks.ShowStatusMessage)
        FHooks.ShowStatusMessage(AText);
}

void TLoading::SetDecks(std::vector<std::unique_ptr<ILoadDeck>> ADecks)
{
    FDecks = std::move(ADecks);
    // The UID slots are a fixed array of three, so further players are dropped to keep every index
    // into FDecks valid for the slots too.
    if (FDecks.size() > FDeckPlaylistItemUID.size())
        FDecks.resize(FDeckPlaylistItemUID.size());
    for (auto& uid : FDeckPlaylistItemUID)
        uid.clear();
    for (const auto& deck : FDecks) {
        if (deck && deck->Widget())
            HookDeckDragTarget(deck->Widget());
        // A load that fails is told when its result comes back.
        if (ILoadDeck* raw = deck.get())
            raw->WatchLoaded([this, raw](bool ok) { DeckLoaded(raw, ok); });
    }
}

std::vector<ILoadDeck*> TLoading::ActiveDecks() const
{
    std::vector<ILoadDeck*> active;
    const int count = DeckCount();
    for (int i = 0; i < count; ++i)
        active.push_back(FDecks[std::size_t(i)].get());
    return active;
}

// Goes by all players set, not by DeckCount: the third is returned even while only two are active.
// An index out of range gives nullptr.
ILoadDeck* TLoading::Deck(int AIndex) const
{
    if (AIndex < 0 || AIndex >= int(FDecks.size()))
        return nullptr;
    return FDecks[std::size_t(AIndex)].get();
}

void TLoading::HookList(QAbstractItemView* AList)
{
    if (!AList)
        return;
    // Both are needed: key presses arrive at the list itself, while mouse double clicks arrive at
    // its viewport.
    AList->installEventFilter(this);
    AList->viewport()->installEventFilter(this);
    AList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(AList, &QWidget::customContextMenuRequested, this, [this, AList](const QPoint& APos) {
        ListMenuPopup(AList);
        FListMenu->exec(AList->viewport()->mapToGlobal(APos));
    });
}

void TLoading::HookDeckDragTarget(QWidget* AControl)
{
    if (!AControl)
        return;
    QList<QWidget*> controls{AControl};
    // A drag is reported to the control under the cursor, so the labels and buttons inside a
    // player have to take drops as well. Controls added to the player later are covered only after
    // another call.
    controls += AControl->findChildren<QWidget*>();
    for (QWidget* control : controls) {
        // Controls hooked earlier are skipped, so calling this again for the same player only adds
        // what is new.
        if (control->property(kDropTargetProperty).toBool())
            continue;
        control->setProperty(kDropTargetProperty, true);
        control->setAcceptDrops(true);
        control->installEventFilter(this);
    }
}

bool TLoading::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    auto* widget = qobject_cast<QWidget*>(AWatched);
    switch (AEvent->type()) {
    case QEvent::KeyPress: {
        auto* list = qobject_cast<QAbstractItemView*>(AWatched);
        const auto* key = static_cast<QKeyEvent*>(AEvent);
        if (list && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            ListDblClick(list); // Enter acts as a double click and is consumed
            return true;
        }
        break;
    }
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(AEvent);
        if (widget && mouse->button() == Qt::LeftButton) {
            // The double click is seen on the viewport, so the list is its parent. The second test
            // rules out other children of the list, such as its header.
            if (auto* list = qobject_cast<QAbstractItemView*>(widget->parentWidget());
                list && list->viewport() == widget) {
                // Let the view update its selection first, then load.
                QMetaObject::invokeMethod(
                    this,
                    [this, guard = QPointer<QAbstractItemView>(list)] {
                        if (guard)
                            ListDblClick(guard);
                    },
                    Qt::QueuedConnection);
            }
        }
        break;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        if (!widget || !widget->property(kDropTargetProperty).toBool())
            break;
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events. The check
        // is repeated on every move, so a player that starts during the drag stops accepting.
        auto* drag = static_cast<QDragMoveEvent*>(AEvent);
        if (AcceptsDrop(drag->mimeData(), widget)) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        if (!widget || !widget->property(kDropTargetProperty).toBool())
            break;
        auto* drop = static_cast<QDropEvent*>(AEvent);
        if (AcceptsDrop(drop->mimeData(), widget)) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            Drop(drop->mimeData(), widget);
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(AWatched, AEvent);
}

// Shared by Enter and the double click. It ends silently without a selected item or when the user
// cancels; when no player is free, ChooseFreeDeck tells the user.
void TLoading::ListDblClick(QWidget* AList)
{
    if (!FLibrary)
        return;
    TMediaItem item;
    if (!FLibrary->SelectedMedia(AList, item))
        return;
    ILoadDeck* deck = ChooseFreeDeck(item);
    if (!deck)
        return;
    LoadIntoDeck(deck, item, FLibrary->SelectedPlaylistItemUID(AList));
}

bool TLoading::IsFree(const ILoadDeck* ADeck)
{
    if (!ADeck || !ADeck->Widget())
        return false;
    // isHidden looks only at an explicit hide, so a minimised window does not make its players
    // unavailable. The parent is tested as well because the main window hides player 3 through its
    // host panel and not through the frame.
    const QWidget* w = ADeck->Widget();
    if (w->isHidden())
        return false;
    if (w->parentWidget() && w->parentWidget()->isHidden())
        return false;
    return !ADeck->IsBusy();
}

// Asks even when just one player is free. The buttons are numbered by their place in the list of
// free players, not by player: with player 1 busy, button 0 stands for player 2.
ILoadDeck* TLoading::ChooseFreeDeck(const TMediaItem& AItem)
{
    std::vector<ILoadDeck*> free;
    for (ILoadDeck* deck : ActiveDecks()) {
        if (IsFree(deck))
            free.push_back(deck);
    }
    if (free.empty()) {
        Message(NoVisibleFreePlayerText());
        return nullptr;
    }

    QDialog dialog(FWindow, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog.setObjectName(QStringLiteral("dlgChoosePlayer"));
    dialog.setWindowTitle(ChoosePlayerCaptionText());
    if (FWindow)
        dialog.setFont(FWindow->font());
    constexpr int kWidth = 540, kHeight = 198, kGap = 12;
    dialog.setFixedSize(kWidth, kHeight);
    auto* prompt = new QLabel(ChoosePlayerPromptText(AItem.Title), &dialog);
    prompt->setObjectName(QStringLiteral("lblPrompt"));
    prompt->setWordWrap(true);
    prompt->setGeometry(16, 16, kWidth - 32, 42);
    const int n = int(free.size());
    // The free width is shared equally after a margin of 16 on each side and the gaps. Three
    // buttons get (540 - 32 - 24) / 3 = 161 pixels, two get 248 and one gets 508.
    const int w = (kWidth - 32 - (n - 1) * kGap) / n;
    for (int i = 0; i < n; ++i) {
        auto* button = new QPushButton(PlayerText(free[std::size_t(i)]->BadgeText()), &dialog);
        button->setObjectName(QStringLiteral("btnPlayer%1").arg(i));
        button->setGeometry(16 + i * (w + kGap), 62, w, 72);
        button->setAutoDefault(false);
        // Results start at 100 to stay clear of QDialog's own codes: Rejected (0) gives r = -100
        // and Accepted (1) gives -99, so neither picks a player.
        connect(button, &QPushButton::clicked, &dialog, [&dialog, i] { dialog.done(100 + i); });
    }
    auto* cancel = new QPushButton(LoadCancelText(), &dialog);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setGeometry(kWidth - 116, kHeight - 42, 100, 30);
    // Enter cancels unless a player button was chosen on purpose. The double click or Enter that
    // opened the dialog can therefore not load by accident when Enter is pressed once more.
    cancel->setDefault(true);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    cancel->setFocus();
    if (FWindow) {
        const QRect owner = FWindow->frameGeometry();
        dialog.move(owner.center() - QPoint(kWidth / 2, kHeight / 2));
    }

    const int result = FHooks.ExecDialog ? FHooks.ExecDialog(&dialog) : dialog.exec();
    const int r = result - 100;
    if (r >= 0 && r < n)
        return free[std::size_t(r)];
    return nullptr;
}

void TLoading::LoadIntoDeck(ILoadDeck* ADeck, const TMediaItem& AItem, const QString& APlaylistItemUID)
{
    if (!ADeck) {
        Message(NoFreePlayerText());
        return;
    }
    // Checked here although the callers look first: a player that was free when the dialog or the
    // menu opened may have been started since.
    if (ADeck->IsBusy()) {
        Message(StillPlayingText(ADeck->BadgeText()));
        return;
    }
    const int index = DeckIndex(ADeck);
    // The old UID goes before the load is tried. Otherwise, after a failed load, starting the
    // player could mark the previous playlist item as played.
    if (index >= 0)
        FDeckPlaylistItemUID[std::size_t(index)].clear();
    // True only means that the load has begun; DeckLoaded hears later whether the stream opened.
    // Media from outside a playlist may leave the slot empty, and then nothing is marked.
    if (ADeck->LoadItem(AItem)) {
        if (index >= 0)
            FDeckPlaylistItemUID[std::size_t(index)] = APlaylistItemUID;
    } else {
        Message(PlayerText(ADeck->BadgeText()) + QStringLiteral(": ") + ADeck->LoadFailure());
    }
}

int TLoading::DeckIndex(const ILoadDeck* ADeck) const
{
    if (!ADeck)
        return -1;
    for (std::size_t i = 0; i < FDecks.size(); ++i) {
        if (FDecks[i].get() == ADeck)
            return int(i);
    }
    return -1;
}

void TLoading::DeckLoaded(ILoadDeck* ADeck, bool ok)
{
    if (!ADeck || ok)
        return;
    const int index = DeckIndex(ADeck);
    if (index >= 0)
        FDeckPlaylistItemUID[std::size_t(index)].clear();
    Message(PlayerText(ADeck->BadgeText()) + QStringLiteral(": ") + ADeck->LoadFailure());
}

// Runs on every state change but marks an item once. For a player loaded with item A, the first
// start reports A and empties the slot, so a pause and resume finds nothing to report.
void TLoading::DeckStateChange(ILoadDeck* ADeck)
{
    if (!ADeck || !ADeck->IsPlaying())
        return;
    const int index = DeckIndex(ADeck);
    if (index < 0 || FDeckPlaylistItemUID[std::size_t(index)].isEmpty())
        return;
    const QString uid = FDeckPlaylistItemUID[std::size_t(index)];
    // Emptied before the hook runs, so a further state change raised from inside the hook cannot
    // report the same item twice.
    FDeckPlaylistItemUID[std::size_t(index)].clear();
    if (FHooks.MarkPlayed)
        FHooks.MarkPlayed(uid);
}

QString TLoading::DeckPlaylistItemUID(int AIndex) const
{
    if (AIndex < 0 || AIndex >= int(FDeckPlaylistItemUID.size()))
        return {};
    return FDeckPlaylistItemUID[std::size_t(AIndex)];
}

ILoadDeck* TLoading::DeckOfControl(const QWidget* AControl) const
{
    // Walks from the control up through its parents, so a label deep inside a player finds that
    // player. The result is nullptr outside the players.
    for (const QWidget* w = AControl; w; w = w->parentWidget()) {
        for (const auto& deck : FDecks) {
            if (deck && deck->Widget() == w)
                return deck.get();
        }
    }
    return nullptr;
}

bool TLoading::AcceptsDrop(const QMimeData* AData, const QWidget* ATarget) const
{
    const QWidget* list = DragSourceList(AData);
    if (!list || !FLibrary || !FLibrary->IsSourceList(list))
        return false;
    const ILoadDeck* deck = DeckOfControl(ATarget);
    return deck && !deck->IsBusy();
}

void TLoading::Drop(const QMimeData* AData, const QWidget* ATarget)
{
    QWidget* list = DragSourceList(AData);
    if (!list || !FLibrary)
        return;
    TMediaItem item;
    if (!FLibrary->SelectedMedia(list, item))
        return;
    // The selection is read at the moment of the drop, and LoadIntoDeck repeats the busy check and
    // tells the user when it refuses.
    LoadIntoDeck(DeckOfControl(ATarget), item, FLibrary->SelectedPlaylistItemUID(list));
}

void TLoading::ListMenuPopup(QWidget* AList)
{
    FMenuList = AList;
    TMediaItem item;
    const bool hasItem = FLibrary && FLibrary->SelectedMedia(AList, item);
    const std::vector<ILoadDeck*> active = ActiveDecks();
    const QList<QAction*> actions = FListMenu->actions();
    for (int i = 0; i < actions.size(); ++i) {
        const int n = i + 1;
        QAction* action = actions[i];
        action->setVisible(int(active.size()) >= n);
        // The count is tested before the index, because with two active players the third entry
        // has no element in the vector.
        action->setEnabled(hasItem && n <= int(active.size()) && active[std::size_t(i)] &&
                           !active[std::size_t(i)]->IsBusy());
    }
}

void TLoading::ListMenuClick(int ANumber, QWidget* AList)
{
    // The number comes from the menu but is checked again, since the player count may have changed
    // while the menu was open. Number 3 with two active players does nothing.
    if (ANumber < 1 || ANumber - 1 >= DeckCount() || !FLibrary)
        return;
    TMediaItem item;
    if (!FLibrary->SelectedMedia(AList, item))
        return;
    LoadIntoDeck(ActiveDecks()[std::size_t(ANumber - 1)], item, FLibrary->SelectedPlaylistItemUID(AList));
}

void TLoading::ApplyLanguage()
{
    const QList<QAction*> actions = FListMenu->actions();
    for (int i = 0; i < actions.size(); ++i)
        actions[i]->setText(LoadMenuText(i + 1));
}

} // namespace vopa
