#pragma once
// Getting media into players: double click, Enter, the context menu and drag and drop from the
// source lists (music, jingles, folder files, playlist browser); which player is free, the
// choose-player dialog, the busy check and its messages, and the played marking of a playlist
// item once its player starts it.
//
// Every member: main thread only.

#include "library/uMediaRecords.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class QAbstractItemView;
class QMenu;
class QMimeData;
class QWidget;

namespace vopa {

class TLibraryView;

// One player as loading sees it.
class ILoadDeck
{
public:
    virtual ~ILoadDeck() = default;
    virtual QWidget* Widget() const = 0;
    virtual bool IsBusy() const = 0;    // playing or paused
    virtual bool IsPlaying() const = 0; // playing
    virtual bool LoadItem(const TMediaItem& AItem) = 0;
    virtual QString BadgeText() const = 0;   // the text of its number badge
    virtual QString LoadFailure() const = 0; // why its last load failed (in the interface language)
    // Loads finish later (the stream is opened off the main thread): AOnLoaded hears whether the
    // stream opened; an empty function stops listening.
    virtual void WatchLoaded(std::function<void(bool ok)> AOnLoaded) { (void)AOnLoaded; }
};

// ILoadDeck over a player frame with State() (dsPlaying, dsPaused), LoadItem, pnlBadge and Player()
// (whose LoadResult says why a load failed).
template <typename TDeck> class TDeckLoadAdapter final : public ILoadDeck
{
public:
    explicit TDeckLoadAdapter(TDeck* ADeck) : FDeck(ADeck) {}
    QWidget* Widget() const override { return FDeck.data(); }
    bool IsBusy() const override
    {
        if (!FDeck)
            return false;
        const auto state = FDeck->State();
        return state == decltype(state)::dsPlaying || state == decltype(state)::dsPaused;
    }
    bool IsPlaying() const override
    {
        if (!FDeck)
            return false;
        const auto state = FDeck->State();
        return state == decltype(state)::dsPlaying;
    }
    bool LoadItem(const TMediaItem& AItem) override { return FDeck && FDeck->LoadItem(AItem); }
    QString BadgeText() const override
    {
        return FDeck && FDeck->pnlBadge ? FDeck->pnlBadge->text() : QString();
    }
    QString LoadFailure() const override { return FDeck ? FDeck->Player().LoadResult().Failure : QString(); }
    void WatchLoaded(std::function<void(bool ok)> AOnLoaded) override
    {
        if (!FDeck)
            return;
        if (AOnLoaded)
            FDeck->OnLoaded = [f = std::move(AOnLoaded)](auto*, bool ok) { f(ok); };
        else
            FDeck->OnLoaded = nullptr;
    }

private:
    QPointer<TDeck> FDeck; // the frame belongs to the window and may go first
};

// The texts of loading in the current interface language.
QString ChoosePlayerCaptionText();
QString ChoosePlayerPromptText(const QString& ATitle);
QString PlayerText(const QString& ABadge);
QString LoadCancelText();
QString NoVisibleFreePlayerText();
QString NoFreePlayerText();
QString StillPlayingText(const QString& ABadge);
QString LoadMenuText(int ANumber);

class TLoading : public QObject
{
public:
    struct THooks
    {
        std::function<void(const QString&)> ShowStatusMessage;
        std::function<int()> DeckCount;                  // 2 or 3; 3 when empty
        std::function<void(const QString&)> MarkPlayed;  // a playlist item UID was started
        std::function<int(QWidget* ADialog)> ExecDialog; // runs the choose-player dialog modally
    };

    // AWindow: owner of the dialog and the menu; ALibrary answers which row a list has selected.
    TLoading(QWidget* AWindow, TLibraryView* ALibrary, THooks AHooks);
    ~TLoading() override;

    // The three players in order (index 0..2); the first DeckCount of them are the active ones.
    // Each player is made a drop target together with every control inside it.
    void SetDecks(std::vector<std::unique_ptr<ILoadDeck>> ADecks);
    std::vector<ILoadDeck*> ActiveDecks() const;
    ILoadDeck* Deck(int AIndex) const;

    // Makes a list a source: double click and Enter load its selected row, the context menu offers
    // the players. (Dragging starts in the list itself, see TMediaListView.)
    void HookList(QAbstractItemView* AList);
    // Makes a control and everything inside it a drop target of its player.
    void HookDeckDragTarget(QWidget* AControl);

    // Double click / Enter on a list.
    void ListDblClick(QWidget* AList);
    // The choose-player dialog over the free players; nullptr when none is free or on cancel.
    ILoadDeck* ChooseFreeDeck(const TMediaItem& AItem);
    // Loads with the busy check and its messages.
    void LoadIntoDeck(ILoadDeck* ADeck, const TMediaItem& AItem, const QString& APlaylistItemUID);
    // 0, 1, 2 for players 1 to 3; -1 for anything else.
    int DeckIndex(const ILoadDeck* ADeck) const;
    // To be called by the player's state-change handler: marks a playlist item played once.
    void DeckStateChange(ILoadDeck* ADeck);
    // A load into ADeck finished opening (ok) or failed: a failure is told on the status bar
    // and the playlist item is no longer the deck's. Main thread.
    void DeckLoaded(ILoadDeck* ADeck, bool ok);
    // Shown, its parent shown (or none), not busy.
    static bool IsFree(const ILoadDeck* ADeck);

    // The player a control belongs to (the control itself or the nearest enclosing player).
    ILoadDeck* DeckOfControl(const QWidget* AControl) const;
    // Whether a drag may be dropped on a control: it came from a source list and the control's
    // player is not busy.
    bool AcceptsDrop(const QMimeData* AData, const QWidget* ATarget) const;
    // The drop: loads the source list's selected row into the control's player.
    void Drop(const QMimeData* AData, const QWidget* ATarget);

    // The context menu of the source lists.
    QMenu* ListMenu() const { return FListMenu; }
    // Prepares the entries for a list (visible per DeckCount, enabled with an item and a free player).
    void ListMenuPopup(QWidget* AList);
    // Entry n (1..3) of the menu opened on AList.
    void ListMenuClick(int ANumber, QWidget* AList);
    // Re-captions the menu entries in the current language.
    void ApplyLanguage();

    // The playlist item UID now loaded into player AIndex (0..2), empty when none.
    QString DeckPlaylistItemUID(int AIndex) const;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    int DeckCount() const;
    void Message(const QString& AText) const;

    QPointer<QWidget> FWindow;
    QPointer<TLibraryView> FLibrary;
    THooks FHooks;
    std::vector<std::unique_ptr<ILoadDeck>> FDecks;
    std::array<QString, 3> FDeckPlaylistItemUID;
    QMenu* FListMenu = nullptr;
    QPointer<QWidget> FMenuList;
};

} // namespace vopa
