// Loading media into players: free-player rules, the choose-player dialog, the busy check and
// messages, the played marking, the drag accept rules, the context menu, Enter on a list.
// Players are stand-ins with the same observable state; the lists are the real library tabs.

#include "SqliteFile.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uLibraryView.h"
#include "libraryui/uMediaListView.h"
#include "mainwindow/uLoading.h"
#include "players/uDeck.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vopa;

using vopa::test::WriteDb;

namespace {

// The station is read on a worker: starts a load and waits for its answer.
void ReloadStation(TLibraryView& AView)
{
    // The wait gives up after 20 seconds and its result is dropped, so a timeout is not reported
    // here; the caller has to check DbOK() afterwards, as SetUp does.
    AView.LoadDatabase();
    (void)QTest::qWaitFor([&] { return !AView.Loading(); }, 20000);
}

// Tests address these rows by position as well as by uid: music row 0 must be m1 and row 1 must be
// m2. Reordering or adding rows changes what selectRow picks.
const char* kStation = R"(
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT);
CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT);
INSERT INTO music_tracks VALUES ('m1', 'ABBA', 'Gold', '/srv/music', 'gold.mp3'), ('m2', 'Queen', 'Rush', '/srv', 'r.mp3');
INSERT INTO jingles VALUES ('j1', 'Station ID', '/srv/jingles', 'id.wav');
)";

// A player stand-in: a frame with a child control, a state and a load result.
class FakeDeck : public ILoadDeck
{
public:
    // The frame is parented to AParent and belongs to the Qt widget tree, so destroying the
    // FakeDeck does not delete it.
    FakeDeck(QWidget* AParent, const QString& ABadge) : FBadge(ABadge)
    {
        Frame = new QFrame(AParent);
        auto* layout = new QVBoxLayout(Frame);
        Wave = new QLabel(QStringLiteral("wave"), Frame);
        layout->addWidget(Wave);
    }
    QWidget* Widget() const override { return Frame; }
    // Busy is wider than playing: a paused player also refuses a load, while IsPlaying stays false
    // for it. The busy check and the played marking depend on this difference.
    bool IsBusy() const override { return Playing || Paused; }
    bool IsPlaying() const override { return Playing; }
    // A refused item leaves no trace in Loaded, so the size of that list counts successful loads
    // only.
    bool LoadItem(const TMediaItem& AItem) override
    {
        if (!LoadOK)
            return false;
        Loaded.append(AItem);
        return true;
    }
    QString BadgeText() const override { return FBadge; }
    // A fixed reason, which the failing-load test expects to find behind the player's name in the
    // status message.
    QString LoadFailure() const override { return QStringLiteral("Bestand niet gevonden"); }

    QFrame* Frame = nullptr;
    QLabel* Wave = nullptr;
    bool Playing = false;
    bool Paused = false;
    bool LoadOK = true;
    QList<TMediaItem> Loaded;

private:
    QString FBadge;
};

// Builds a window with the two library lists, three idle players and a TLoading whose hooks write
// into the fixture. Tests steer it by changing the fakes, deckCount or dialogAnswer, and read the
// outcome from messages, marked, dialogs and each fake's Loaded.
class Loading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The language is shared by the whole process and the expected texts are Dutch, so it is
        // set before anything builds a text.
        SetCurrentLanguage(0);
        ASSERT_TRUE(dir.isValid());
        WriteDb(dir.filePath(QStringLiteral("Vopa-Audio.db")), kStation);
        // Settings() is shared too; it must point at this test's own folder before UseSettings and
        // the station load below.
        Settings().Database.Use = true;
        Settings().Database.Type = QStringLiteral("SQLite");
        Settings().Database.Folder = dir.path();
        window.resize(900, 600);
        auto* layout = new QVBoxLayout(&window);
        view = new TLibraryView(&panel, &window);
        view->UseSettings(Settings().Database, Settings().General);
        layout->addWidget(view->MusicPage());
        layout->addWidget(view->JinglePage());
        ReloadStation(*view);
        ASSERT_TRUE(view->DbOK());

        TLoading::THooks hooks;
        hooks.ShowStatusMessage = [this](const QString& AText) { messages << AText; };
        // Captures the fixture rather than a value, so a test can change deckCount halfway and the
        // next call sees it.
        hooks.DeckCount = [this] { return deckCount; };
        hooks.MarkPlayed = [this](const QString& AUid) { marked << AUid; };
        // Stands in for running the dialog modally. Without a dialogAnswer it returns 0, the value
        // of QDialog::Rejected, so a test that expects no dialog can't hang on one.
        hooks.ExecDialog = [this](QWidget* ADialog) {
            ++dialogs;
            lastDialog = ADialog;
            return dialogAnswer ? dialogAnswer(ADialog) : 0;
        };
        loading = new TLoading(&window, view, hooks);
        std::vector<std::unique_ptr<ILoadDeck>> decks;
        for (int i = 0; i < 3; ++i) {
            auto deck = std::make_unique<FakeDeck>(&window, QString::number(i + 1));
            layout->addWidget(deck->Frame);
            // The raw pointer is taken before the move below empties deck. Ownership goes to
            // TLoading with SetDecks; fakes only borrows.
            fakes[i] = deck.get();
            decks.push_back(std::move(deck));
        }
        loading->SetDecks(std::move(decks));
        loading->HookList(view->MusicList());
        loading->HookList(view->JingleList());
        window.show();
    }

    QTemporaryDir dir;
    // Declared after dir and therefore destroyed before it, so the window and its child widgets
    // are gone when the temporary folder is removed.
    QWidget window;
    TDataSourcePanel panel;
    TLibraryView* view = nullptr;
    TLoading* loading = nullptr;
    FakeDeck* fakes[3] = {};
    int deckCount = 3;
    QStringList messages;
    QStringList marked;
    int dialogs = 0;
    QWidget* lastDialog = nullptr;
    std::function<int(QWidget*)> dialogAnswer;
};

// The title doubles as the uid, which keeps items apart without a database row behind them.
TMediaItem Item(const QString& ATitle)
{
    TMediaItem item;
    item.Title = ATitle;
    item.UID = ATitle;
    return item;
}

} // namespace

TEST_F(Loading, NoFreePlayerShowsTheMessageAndNoDialog)
{
    // Mixes playing and paused players, because both states must count as not free.
    fakes[0]->Playing = true;
    fakes[1]->Paused = true;
    fakes[2]->Playing = true;
    EXPECT_EQ(loading->ChooseFreeDeck(Item(QStringLiteral("x"))), nullptr);
    EXPECT_EQ(dialogs, 0);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0],
              QStringLiteral("Geen vrije speler: alle zichtbare spelers spelen of staan op pauze."));

    // Player 3 free but hidden with two players: still none.
    messages.clear();
    // The player count and the frame's visibility are changed together, as in a layout with two
    // players.
    fakes[2]->Playing = false;
    deckCount = 2;
    fakes[2]->Frame->hide();
    EXPECT_EQ(loading->ChooseFreeDeck(Item(QStringLiteral("x"))), nullptr);
    EXPECT_EQ(messages.size(), 1);
}

// With player 1 playing and player 3 paused, player 2 is the sole candidate, yet it must not be
// picked without asking.
TEST_F(Loading, OnlyOneFreePlayerStillAsksAndEnterCancels)
{
    fakes[0]->Playing = true;
    fakes[2]->Paused = true;
    QStringList buttons;
    QString prompt, focused, title;
    // Reads the buttons and texts before exec(), since exec() blocks until the dialog closes.
    dialogAnswer = [&](QWidget* ADialog) {
        auto* dialog = static_cast<QDialog*>(ADialog);
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            buttons << b->text();
        prompt = dialog->findChild<QLabel*>(QStringLiteral("lblPrompt"))->text();
        title = dialog->windowTitle();
        // Queued before exec() so that it runs inside the dialog's own event loop. By then the
        // focus has been assigned, and the key press ends the otherwise endless exec().
        QTimer::singleShot(0, dialog, [dialog, &focused] {
            focused = dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString();
            QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Return);
        });
        return dialog->exec();
    };
    // Null is the answer for a cancelled dialog as well as for no free player; only the latter
    // leaves a message.
    EXPECT_EQ(loading->ChooseFreeDeck(Item(QStringLiteral("Gold"))), nullptr);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Speler 2"), QStringLiteral("Annuleren")}));
    EXPECT_EQ(prompt, QStringLiteral("Kies de speler waarin \"Gold\" geladen moet worden."));
    EXPECT_EQ(title, QStringLiteral("Speler kiezen"));
    EXPECT_EQ(focused, QStringLiteral("btnCancel"));
    EXPECT_TRUE(messages.isEmpty()); // a cancel says nothing

    // Clicking the player's button picks it.
    dialogAnswer = [](QWidget* ADialog) {
        auto* dialog = static_cast<QDialog*>(ADialog);
        // The number in btnPlayer0 counts free players, not all players: with 1 playing and 3
        // paused, index 0 is player 2, hence fakes[1] below.
        QTimer::singleShot(
            0, dialog, [dialog] { dialog->findChild<QPushButton*>(QStringLiteral("btnPlayer0"))->click(); });
        return dialog->exec();
    };
    EXPECT_EQ(loading->ChooseFreeDeck(Item(QStringLiteral("Gold"))), fakes[1]);
}

// Three refusals in a row, each adding exactly one message: a busy player, no player at all, and a
// player whose LoadItem returns false.
TEST_F(Loading, LoadIntoDeckBusyMissingAndFailing)
{
    fakes[0]->Playing = true;
    loading->LoadIntoDeck(fakes[0], Item(QStringLiteral("a")), QString());
    EXPECT_TRUE(fakes[0]->Loaded.isEmpty());
    // A null player is a valid argument and gives its own text, without the word "zichtbare" that
    // ChooseFreeDeck uses.
    loading->LoadIntoDeck(nullptr, Item(QStringLiteral("a")), QString());
    fakes[1]->LoadOK = false;
    loading->LoadIntoDeck(fakes[1], Item(QStringLiteral("a")), QStringLiteral("uid-1"));
    EXPECT_EQ(messages,
              (QStringList{QStringLiteral("Speler 1 speelt nog; stop hem eerst."),
                           QStringLiteral("Geen vrije speler: alle spelers spelen of staan op pauze."),
                           QStringLiteral("Speler 2: Bestand niet gevonden")}));
    // The index is zero-based, so 1 is player 2. The failed load must not leave uid-1 attached, or
    // a later start would mark an item that never got loaded.
    EXPECT_EQ(loading->DeckPlaylistItemUID(1), QString());
    // The same refusal is repeated in another language to show that the text is looked up when the
    // message is made.
    SetCurrentLanguage(2);
    messages.clear();
    loading->LoadIntoDeck(fakes[0], Item(QStringLiteral("a")), QString());
    EXPECT_EQ(messages, QStringList{QStringLiteral("Player 1 is still playing; stop it first.")});
    SetCurrentLanguage(0);
}

TEST_F(Loading, PlaylistItemMarkedPlayedOnceWhenItsPlayerStarts)
{
    loading->LoadIntoDeck(fakes[1], Item(QStringLiteral("a")), QStringLiteral("step-1"));
    EXPECT_EQ(loading->DeckPlaylistItemUID(1), QStringLiteral("step-1"));
    // The fakes send no signals, so each state change is reported by hand after setting the flags.
    loading->DeckStateChange(fakes[1]); // ready, not playing: nothing
    EXPECT_TRUE(marked.isEmpty());
    fakes[1]->Playing = true;
    loading->DeckStateChange(fakes[1]);
    fakes[1]->Playing = false;
    fakes[1]->Paused = true;
    loading->DeckStateChange(fakes[1]);
    fakes[1]->Paused = false;
    fakes[1]->Playing = true;
    // Resuming after a pause reports playing a second time; the uid must not be marked again.
    loading->DeckStateChange(fakes[1]);
    EXPECT_EQ(marked, QStringList{QStringLiteral("step-1")});

    // Another item before playing forgets the first.
    fakes[2]->Playing = false;
    loading->LoadIntoDeck(fakes[2], Item(QStringLiteral("b")), QStringLiteral("step-2"));
    // An empty uid means the item does not come from a playlist. It replaces step-2, so the start
    // below marks nothing.
    loading->LoadIntoDeck(fakes[2], Item(QStringLiteral("c")), QString());
    fakes[2]->Playing = true;
    loading->DeckStateChange(fakes[2]);
    EXPECT_EQ(marked, QStringList{QStringLiteral("step-1")});
}

TEST_F(Loading, DragAcceptRules)
{
    // Drop below loads the selected row, so row 0 has to be selected for m1 to arrive.
    view->MusicList()->selectRow(0);
    TListDragData fromMusic(view->MusicList());
    TListDragData fromJingles(view->JingleList());
    QListWidget stranger;
    TListDragData fromStranger(&stranger);
    TListDragData fromNonList(&window);
    QMimeData plain;
    plain.setText(QStringLiteral("/tmp/a.mp3"));
    QLabel outside(&window);

    // Each row pairs drag data with a target and the busy state of player 1. The name is printed
    // on failure, as the loop has no other way to tell the rows apart.
    struct Case
    {
        const char* name;
        const QMimeData* data;
        const QWidget* target;
        bool busy;
        bool expected;
    } cases[] = {
        {"music onto the player", &fromMusic, fakes[0]->Frame, false, true},
        {"music onto a control inside it", &fromMusic, fakes[0]->Wave, false, true},
        {"jingle onto the waveform", &fromJingles, fakes[0]->Wave, false, true},
        {"onto a playing player", &fromMusic, fakes[0]->Wave, true, false},
        {"from a list that is no source", &fromStranger, fakes[0]->Wave, false, false},
        {"from a widget that is no list", &fromNonList, fakes[0]->Wave, false, false},
        {"plain text", &plain, fakes[0]->Wave, false, false},
        {"onto something outside the players", &fromMusic, &outside, false, false},
    };
    for (const Case& c : cases) {
        fakes[0]->Playing = c.busy;
        EXPECT_EQ(loading->AcceptsDrop(c.data, c.target), c.expected) << c.name;
    }
    // A QLabel does not accept drops by default and the fixture never turns it on, so this shows
    // that TLoading prepares the controls inside a player too.
    EXPECT_TRUE(fakes[0]->Wave->acceptDrops());

    fakes[0]->Playing = false;
    loading->Drop(&fromMusic, fakes[0]->Wave);
    ASSERT_EQ(fakes[0]->Loaded.size(), 1);
    EXPECT_EQ(fakes[0]->Loaded[0].UID, QStringLiteral("m1"));
    EXPECT_EQ(dialogs, 0); // the player under the mouse is the choice
    // A list that lost its selection drops nothing.
    view->JingleList()->clearSelection();
    // The drag data was made before the selection was cleared; the drop goes by the selection at
    // the moment of dropping.
    loading->Drop(&fromJingles, fakes[1]->Wave);
    EXPECT_TRUE(fakes[1]->Loaded.isEmpty());
}

TEST_F(Loading, ContextMenuEntries)
{
    QMenu* menu = loading->ListMenu();
    ASSERT_EQ(menu->actions().size(), 3);
    // Changed after the menu was built: ListMenuPopup has to work out visible and enabled entries
    // anew each time. With two players the third entry is hidden, not removed.
    deckCount = 2;
    loading->ListMenuPopup(view->MusicList()); // nothing selected
    EXPECT_TRUE(menu->actions()[0]->isVisible());
    EXPECT_FALSE(menu->actions()[2]->isVisible());
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Laden in speler 2"));

    view->MusicList()->selectRow(1);
    fakes[1]->Paused = true;
    loading->ListMenuPopup(view->MusicList());
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    EXPECT_FALSE(menu->actions()[1]->isEnabled()); // paused player
    // Row 1 is selected, so the first entry puts m2 into player 1.
    menu->actions()[0]->trigger();
    ASSERT_EQ(fakes[0]->Loaded.size(), 1);
    EXPECT_EQ(fakes[0]->Loaded[0].UID, QStringLiteral("m2"));
    // The number is one-based here, unlike DeckPlaylistItemUID: 3 is above the deckCount of 2 and
    // is ignored without a message.
    loading->ListMenuClick(3, view->MusicList()); // beyond DeckCount: nothing
    EXPECT_TRUE(fakes[2]->Loaded.isEmpty());
    // Player 2 is only paused, yet it gets the same text as a playing one.
    loading->ListMenuClick(2, view->MusicList()); // raced a state change: the busy message
    EXPECT_EQ(messages, QStringList{QStringLiteral("Speler 2 speelt nog; stop hem eerst.")});

    SetCurrentLanguage(3);
    // Existing entries keep their old text until this call.
    loading->ApplyLanguage();
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("In Player 1 laden"));
    SetCurrentLanguage(0);
}

TEST_F(Loading, EnterOnAListLoadsTheSelectedRowThroughTheDialog)
{
    // All three fakes are idle, so the second free player is player 2, fakes[1].
    dialogAnswer = [](QWidget*) { return 101; };         // the second free player
    QTest::keyClick(view->JingleList(), Qt::Key_Return); // nothing selected: consumed, nothing
    EXPECT_EQ(dialogs, 0);
    view->JingleList()->setFocus();
    view->JingleList()->selectRow(0);
    QTest::keyClick(view->JingleList(), Qt::Key_Return);
    EXPECT_EQ(dialogs, 1);
    ASSERT_EQ(fakes[1]->Loaded.size(), 1);
    EXPECT_EQ(fakes[1]->Loaded[0].Kind, mkJingle);
    EXPECT_EQ(fakes[1]->Loaded[0].Title, QStringLiteral("Station ID"));

    // A double click does the same.
    view->MusicList()->selectRow(0);
    // visualRect gives viewport coordinates, so the double click must go to the viewport and not
    // to the list itself.
    const QRect cell = view->MusicList()->visualRect(view->MusicList()->model()->index(0, 0));
    QTest::mouseDClick(view->MusicList()->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs == 2; }, 2000));
    // Player 2 already holds the jingle, so the music item is its second load; a loaded but idle
    // player remains free.
    ASSERT_TRUE(QTest::qWaitFor([&] { return int(fakes[1]->Loaded.size()) == 2; }, 2000));
    EXPECT_EQ(fakes[1]->Loaded[1].UID, QStringLiteral("m1"));
}

// Runs without the fixture, as these functions need only the current language: 1 gives French, 3
// German. It is put back to 0 for the tests that follow.
TEST(LoadingTexts, FourLanguages)
{
    SetCurrentLanguage(1);
    EXPECT_EQ(NoFreePlayerText(), QStringLiteral("Aucun lecteur libre : tous jouent ou sont en pause."));
    EXPECT_EQ(PlayerText(QStringLiteral("3")), QStringLiteral("Lecteur 3"));
    SetCurrentLanguage(3);
    EXPECT_EQ(ChoosePlayerPromptText(QStringLiteral("X")),
              QStringLiteral("Wählen Sie den Player, in den \"X\" geladen werden soll."));
    EXPECT_EQ(LoadCancelText(), QStringLiteral("Abbrechen"));
    SetCurrentLanguage(0);
}

TEST(DiscDragPixmap, SizeTransparencyAndColours)
{
    // The argument scales the pixel size: 72 by 72 at 1.0 and 144 by 144 at 2.0. The sampled
    // points assume the centre at 36,36.
    const QImage image = DiscDragPixmap(1.0).toImage();
    ASSERT_EQ(image.size(), QSize(72, 72));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);                       // corners are transparent
    EXPECT_EQ(image.pixelColor(36, 36), QColor(0x23, 0x41, 0x5F)); // the hub
    // 28 pixels left of the centre, at the same height.
    EXPECT_EQ(image.pixelColor(8, 36), QColor(0x2D, 0xA5, 0xEB));  // the disc between the rings
    EXPECT_EQ(DiscDragPixmap(2.0).toImage().size(), QSize(144, 144));
}

// Uses a real TfraDeck behind TDeckLoadAdapter, so the reason text and the late answer come from
// the player itself and not from a fake.
TEST(LoadingRealDeck, MissingFileNamesThePlayerAndItsReason)
{
    SetCurrentLanguage(0);
    QWidget window;
    auto* deck = new TfraDeck(&window);
    deck->SetNumber(1);
    QStringList messages;
    TLoading::THooks hooks;
    // Only this hook is set and no library view is passed; loading into a given player has to work
    // without them.
    hooks.ShowStatusMessage = [&](const QString& AText) { messages << AText; };
    TLoading loading(&window, nullptr, hooks);
    std::vector<std::unique_ptr<ILoadDeck>> decks;
    decks.push_back(std::make_unique<TDeckLoadAdapter<TfraDeck>>(deck));
    loading.SetDecks(std::move(decks));
    ILoadDeck* adapter = loading.Deck(0);
    ASSERT_NE(adapter, nullptr);
    EXPECT_FALSE(adapter->IsBusy());
    EXPECT_EQ(adapter->BadgeText(), QStringLiteral("1"));
    EXPECT_EQ(loading.DeckOfControl(deck->lblTitle), adapter); // controls inside the frame belong to it

    QTemporaryDir dir;
    TMediaItem item;
    item.Title = QStringLiteral("Deleted after listing");
    // The folder is new and empty, so the path is valid but no such file exists.
    item.FileName = dir.filePath(QStringLiteral("gone.mp3"));
    loading.LoadIntoDeck(adapter, item, QStringLiteral("step-9"));
    // Told when the load's result comes back (the file is looked for off the main thread).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 5000));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("Speler 1: Bestand niet gevonden: ") + item.FileName);
    // The uid given with the load must be dropped once the failure is known, even though that
    // comes after LoadIntoDeck has returned.
    EXPECT_EQ(loading.DeckPlaylistItemUID(0), QString());
}
