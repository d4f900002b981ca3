/*
 * Checks the key, colour and icon rules as plain functions, then drives the real main window
 * through the MainWindowTest fixture. A window test puts its settings or a prepared settings file
 * in place first, because MakeWindow() builds the window from them. It then shows the window, lets
 * the event loop run with qWait(0) so that pending layout work is done, and reads geometry, texts
 * or palettes. A restart is played by close(), App.reset() and a second MakeWindow() on the same
 * SettingsFile(). Timers, theme and language are worked by hand through App and the static
 * managers.
 */
#include "MainTestSupport.h"
#include "core/uIniFile.h"
#include "core/ui/uLayoutWidgets.h"
#include "mainwindow/uMainRules.h"
#include "mainwindow/uTabIcons.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <cstdlib>

using namespace vopa;
using vopa::test::MainWindowTest;

// Four keys in a row belong to one player, in the order play, pause, stop, cue. F6 is the sixth
// key: index 5 gives player 5 / 4 = 1 and action 5 % 4 = 1, which is Pause. F9 to F12 belong to
// the third player and mean nothing with two.
TEST(MainKeys, FunctionKeysWithTwoAndThreePlayers)
{
    const struct
    {
        int key;
        int decks;
        // Empty when the key is no player key for this number of players, which differs from a key
        // for player 0.
        std::optional<TDeckKey> expected;
    } cases[] = {
        {Qt::Key_F1, 2, TDeckKey{0, TDeckAction::Play}},
        {Qt::Key_F2, 2, TDeckKey{0, TDeckAction::Pause}},
        {Qt::Key_F3, 2, TDeckKey{0, TDeckAction::Stop}},
        {Qt::Key_F4, 2, TDeckKey{0, TDeckAction::Cue}},
        {Qt::Key_F5, 2, TDeckKey{1, TDeckAction::Play}},
        {Qt::Key_F6, 2, TDeckKey{1, TDeckAction::Pause}},
        {Qt::Key_F7, 2, TDeckKey{1, TDeckAction::Stop}},
        {Qt::Key_F8, 2, TDeckKey{1, TDeckAction::Cue}},
        {Qt::Key_F9, 2, std::nullopt},
        {Qt::Key_F12, 2, std::nullopt},
        {Qt::Key_F9, 3, TDeckKey{2, TDeckAction::Play}},
        {Qt::Key_F10, 3, TDeckKey{2, TDeckAction::Pause}},
        {Qt::Key_F11, 3, TDeckKey{2, TDeckAction::Stop}},
        {Qt::Key_F12, 3, TDeckKey{2, TDeckAction::Cue}},
        {Qt::Key_F1, 3, TDeckKey{0, TDeckAction::Play}},
        {Qt::Key_F13, 3, std::nullopt},
        {Qt::Key_Escape, 3, std::nullopt},
        {Qt::Key_Space, 3, std::nullopt},
        {Qt::Key_F9, 5, TDeckKey{2, TDeckAction::Play}}, // the count is clamped into 2..3
        {Qt::Key_F9, 0, std::nullopt},
    };
    // Key and player count are printed on failure, since one key such as F9 appears with several
    // counts and different results.
    for (const auto& c : cases)
        EXPECT_EQ(DeckKeyFor(c.key, Qt::NoModifier, Qt::NoButton, c.decks), c.expected)
            << c.key << " " << c.decks;
}

TEST(MainKeys, ModifiersAndMouseButtonsLeaveThePlayersAlone)
{
    // The single modifiers are wrapped in KeyboardModifiers because a braced list in a range-for
    // needs one common type, and the combined entry already has that type.
    for (const Qt::KeyboardModifiers m :
         {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::AltModifier), Qt::KeyboardModifiers(Qt::MetaModifier),
          Qt::ControlModifier | Qt::ShiftModifier})
        EXPECT_EQ(DeckKeyFor(Qt::Key_F1, m, Qt::NoButton, 3), std::nullopt) << int(m);
    // A bare F5 would play the second player, so the held mouse button alone has to make the
    // result empty.
    EXPECT_EQ(DeckKeyFor(Qt::Key_F5, Qt::NoModifier, Qt::LeftButton, 3), std::nullopt);
    // Where a key sits on the keyboard is no modifier.
    EXPECT_EQ(DeckKeyFor(Qt::Key_F1, Qt::KeypadModifier, Qt::NoButton, 2), (TDeckKey{0, TDeckAction::Play}));
}

TEST(MainRules, PlayerAndOnAirColours)
{
    // QColor::name() gives lower-case #rrggbb, so the expected strings must be lower case too. The
    // first three checks cover the flag switched off, the next three the brighter shade of the
    // same player.
    EXPECT_EQ(DeckColorFor(0, false).name(), "#0a3a66");
    EXPECT_EQ(DeckColorFor(1, false).name(), "#3d82be");
    EXPECT_EQ(DeckColorFor(2, false).name(), "#6b4a00");
    EXPECT_EQ(DeckColorFor(0, true).name(), "#2f7fd0");
    EXPECT_EQ(DeckColorFor(1, true).name(), "#93c6f0");
    EXPECT_EQ(DeckColorFor(2, true).name(), "#b87800");
    // Background and text are a pair chosen by the same flag: white on red when true, dark grey on
    // near black when false.
    EXPECT_EQ(OnAirBackground(true).name(), "#c82020");
    EXPECT_EQ(OnAirText(true).name(), "#ffffff");
    EXPECT_EQ(OnAirBackground(false).name(), "#0e0c0c");
    EXPECT_EQ(OnAirText(false).name(), "#403c3c");
}

TEST(TabIcons, DrawnInTheGivenColourOnTransparency)
{
    // Each tab's icon goes through the same pixel count, so a glyph that is left blank or fills
    // its whole square fails for that tab.
    for (const TLibraryTab tab :
         {TLibraryTab::Music, TLibraryTab::Jingles, TLibraryTab::Palette, TLibraryTab::Folders}) {
        const QImage img = TabIconImage(tab, QColor(10, 200, 30));
        // Stops here on another size, because the loops below read fixed coordinates from 0 to 23
        // and would otherwise leave the image.
        ASSERT_EQ(img.size(), QSize(24, 24));
        int drawn = 0, clear = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.alpha() == 0)
                    ++clear;
                else {
                    ++drawn;
                    // The comparison includes alpha, so a half-transparent pixel of the right
                    // colour fails as well.
                    EXPECT_EQ(c, QColor(10, 200, 30)); // no anti-aliased edge colours
                }
            }
        // Drawn and clear pixels add up to 24 x 24 = 576. Together the two bounds accept 41 to 425
        // drawn pixels, which leaves the glyph's shape free.
        EXPECT_GT(drawn, 40) << int(tab);
        EXPECT_GT(clear, 150) << int(tab);
    }
}

TEST_F(MainWindowTest, TitledVopaLiveAndComesBackForASecondCopy)
{
    // Without a station name the title is the bare program name; with one it is appended, as
    // SettingsShapeTheWindow checks.
    Settings().General.StationName.clear();
    TfrmMain& w = MakeWindow();
    EXPECT_EQ(w.windowTitle(), "VOPA-Live");
    EXPECT_EQ(w.objectName(), "TfrmMain");
    // Minimised from the normal state: back to normal.
    w.show();
    w.showMinimized();
    ASSERT_TRUE(w.isMinimized());
    // Qt keeps the maximised flag next to the minimised one. Restoring must therefore drop the
    // minimised flag alone; a plain showNormal() would pass here but lose the maximised state in
    // the next step.
    w.RestoreAndRaise();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    EXPECT_FALSE(w.isMaximized());
    // Minimised from maximised: back to maximised, not un-maximised.
    w.showMaximized();
    w.showMinimized();
    ASSERT_TRUE(w.isMinimized());
    w.RestoreAndRaise();
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(w.isMaximized());
    // A window that is up and maximised stays as it is.
    w.RestoreAndRaise();
    EXPECT_TRUE(w.isMaximized());
}

TEST_F(MainWindowTest, LayoutRulesAtTheDesignedSize)
{
    Settings().Layout.DeckCount = 3;
    TfrmMain& w = MakeWindow();
    w.resize(1600, 940);
    w.show();
    // Resizing and showing leave layout work queued. One turn of the event loop carries it out
    // before the sizes are read.
    QTest::qWait(0);
    auto* right = w.findChild<QWidget*>("pnlRight");
    ASSERT_TRUE(right);
    // Integer division: 1600 / 3 is 533, and 1300 / 3 further down is 433.
    EXPECT_EQ(right->width(), 1600 / 3);
    EXPECT_EQ(w.PlayerRowHeight(), 310);
    EXPECT_TRUE(w.DeckHost(2)->isVisible());
    EXPECT_EQ(w.DeckHost(2)->height(), w.PlayerRowHeight());
    // An odd width cannot be split evenly over two players, so one pixel of difference is
    // accepted.
    EXPECT_LE(std::abs(w.DeckHost(0)->width() - w.DeckHost(1)->width()), 1);

    w.resize(1300, 800);
    QTest::qWait(0);
    EXPECT_EQ(right->width(), 1300 / 3);

    // Moving the splitter takes player 3 along.
    auto* splitter = w.findChild<QSplitter*>("splDecks");
    const QList<int> sizes = splitter->sizes();
    // Moves 60 px from the library to the players, 310 + 60 = 370. The sum stays the same because
    // QSplitter would otherwise rescale both values.
    splitter->setSizes({sizes[0] + 60, sizes[1] - 60});
    QTest::qWait(0);
    EXPECT_EQ(w.PlayerRowHeight(), 370);
    EXPECT_EQ(w.DeckHost(2)->height(), 370);

    // The splitter keeps 240 px on both sides, however far it is dragged.
    auto* library = splitter->widget(1);
    // The two sizes leave out the splitter's handle, so total is exactly what both sides have to
    // share.
    const int total = splitter->sizes()[0] + splitter->sizes()[1];
    // Asks for a library of 0 px and gets 240, so the player row ends at total - 240. The second
    // call below tries the same from the other side.
    splitter->setSizes({total, 0});
    QTest::qWait(0);
    EXPECT_EQ(library->height(), 240);
    EXPECT_EQ(w.PlayerRowHeight(), total - 240);
    EXPECT_EQ(w.DeckHost(2)->height(), total - 240);
    splitter->setSizes({0, total});
    QTest::qWait(0);
    EXPECT_EQ(w.PlayerRowHeight(), 240);
    EXPECT_EQ(library->height(), total - 240);

    // The library tabs are 36 px high.
    auto* tabs = w.findChild<QTabWidget*>("pcLibrary");
    ASSERT_TRUE(tabs);
    for (int i = 0; i < tabs->count(); ++i) {
        // A hidden tab has an empty rectangle in QTabBar, so its height would be 0 and not 36.
        if (tabs->isTabVisible(i)) {
            EXPECT_EQ(tabs->tabBar()->tabRect(i).height(), 36) << "tab " << i;
        }
    }
}

TEST_F(MainWindowTest, StoredPlayerRowHeight)
{
    // A stored height under the 240 px minimum is dropped in favour of the designed 310, not
    // raised to the minimum: 239 gives 310, while 240 is kept as it is.
    const struct
    {
        int stored;
        int expected;
    } cases[] = {{200, 310}, {239, 310}, {240, 240}, {400, 400}};
    for (const auto& c : cases) {
        {
            TIniFile ini;
            ini.WriteInteger("Venster", "HoogteSpelers", c.stored);
            // Written before MakeWindow(), as the window takes its row height from this file when
            // it starts.
            ini.SaveToFile(SettingsFile());
        }
        // With three players the third host is visible, so its height can be compared with the
        // row.
        Settings().Layout.DeckCount = 3;
        TfrmMain& w = MakeWindow();
        w.resize(1600, 940);
        w.show();
        QTest::qWait(0);
        EXPECT_EQ(w.PlayerRowHeight(), c.expected) << c.stored;
        EXPECT_EQ(w.DeckHost(2)->height(), c.expected) << c.stored;
        // Ends this run so that the next round starts a new window on its own stored value. The
        // reference w must not be used after this.
        App.reset();
    }
}

TEST_F(MainWindowTest, LayoutIsSavedBeforeTheSettingsAndComesBack)
{
    Settings().Layout.DeckCount = 3;
    Settings().General.StationName = "Radio Test";
    {
        TfrmMain& w = MakeWindow();
        w.resize(1500, 900);
        w.move(40, 30);
        w.show();
        QTest::qWait(0);
        auto* splitter = w.findChild<QSplitter*>("splDecks");
        const QList<int> sizes = splitter->sizes();
        // 420 differs from the designed 310, so the value read back later cannot come from a
        // default.
        splitter->setSizes({420, sizes[0] + sizes[1] - 420});
        QTest::qWait(0);
        ASSERT_EQ(w.PlayerRowHeight(), 420);
        // Closing is what writes the layout and then the settings, so the file is read only after
        // this.
        EXPECT_TRUE(w.close()); // nothing plays: no question
        EXPECT_EQ(Asked, 0);
        App.reset();
    }
    TIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(SettingsFile()));
    EXPECT_EQ(ini.ReadInteger("Venster", "HoogteSpelers", 0), 420);
    // The fallback 0 makes a missing key fail the size checks below.
    const int frameW = ini.ReadInteger("Venster", "Breedte", 0);
    const int frameH = ini.ReadInteger("Venster", "Hoogte", 0);
    EXPECT_GE(frameW, 1500); // the outer frame: the window plus its decorations
    EXPECT_GE(frameH, 900);
    // The fallback -1 tells a missing key apart from a stored 0.
    EXPECT_EQ(ini.ReadInteger("Venster", "Gemaximaliseerd", -1), 0);
    // The settings written after the layout did not wipe it, and the layout did not wipe them.
    EXPECT_EQ(ini.ReadString("Algemeen", "Stationsnaam", ""), "Radio Test")
        << ini.Sections().join(",").toStdString();

    TfrmMain& again = MakeWindow();
    again.show();
    QTest::qWait(0);
    QTest::qWait(0);
    // The file holds the outer frame size. If that were applied to the inner window, it would grow
    // by its decorations at every start.
    EXPECT_EQ(again.size(), QSize(1500, 900)); // no growth by the decorations
    EXPECT_EQ(again.frameGeometry().size(), QSize(frameW, frameH));
    EXPECT_EQ(again.PlayerRowHeight(), 420);
}

TEST_F(MainWindowTest, ColumnWidthsOfTheLibraryListsComeBack)
{
    {
        TfrmMain& w = MakeWindow();
        w.show();
        auto* music = w.findChild<QTableView*>("lvMusic");
        ASSERT_TRUE(music);
        // The designed width of this column is 60, so 150 can come back only from the stored
        // value.
        music->horizontalHeader()->resizeSection(2, 150);
        EXPECT_TRUE(w.close());
        App.reset();
    }
    TIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(SettingsFile()));
    // A key is the list's object name, a dot and the column index.
    EXPECT_EQ(ini.ReadInteger("Kolommen", "lvMusic.2", 0), 150);
    // This column was not touched, so widths are stored for fixed columns whether or not they were
    // changed.
    EXPECT_TRUE(ini.ValueExists("Kolommen", "lvJingles.1"));
    // Artist, title, jingle name and description stretch with the list and are never stored.
    for (const char* key : {"lvMusic.0", "lvMusic.1", "lvJingles.0", "lvJingles.4"})
        EXPECT_FALSE(ini.ValueExists("Kolommen", key)) << key;

    TfrmMain& w = MakeWindow();
    w.show();
    EXPECT_EQ(w.findChild<QTableView*>("lvMusic")->horizontalHeader()->sectionSize(2), 150);
}

TEST_F(MainWindowTest, DesignedColumnWidthsAndStretchColumnsFillTheList)
{
    TfrmMain& w = MakeWindow();
    w.resize(1600, 940);
    w.show();
    QTest::qWait(0);
    auto* music = w.findChild<QTableView*>("lvMusic");
    auto* jingles = w.findChild<QTableView*>("lvJingles");
    ASSERT_TRUE(music && jingles);
    // The stretch columns leave room for the vertical scroll bar, so its width in the current
    // style enters the sum below.
    const int scrollBar = music->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, music);
    // Checks one list against its designed widths, where a 0 in fixed marks a stretch column. It
    // returns the share of one stretch column before the 120 px floor, so the caller can tell
    // whether that floor was in play.
    const auto fill = [&](QTableView* list, std::vector<int> stretch, std::vector<int> fixed) {
        QHeaderView* h = list->horizontalHeader();
        int fixedSum = 0;
        for (std::size_t i = 0; i < fixed.size(); ++i) {
            if (fixed[i] == 0)
                continue;
            EXPECT_EQ(h->sectionSize(int(i)), fixed[i]) << i;
            EXPECT_EQ(ColumnMinimumWidth(*h, int(i)), fixed[i]) << i; // never made narrower
            fixedSum += fixed[i];
        }
        // For the music list the fixed columns take 60 + 120 + 60 + 70 + 60 + 140 = 510. A list of
        // 1040 px with a 16 px scroll bar leaves 514, so 257 for each of two columns. A list of
        // 500 px gives -13, and the floor of 120 applies.
        const int each = (list->contentsRect().width() - fixedSum - scrollBar) / int(stretch.size());
        for (int c : stretch)
            EXPECT_EQ(h->sectionSize(c), std::max(120, each)) << c;
        return each;
    };
    // Artist and title share what the fixed columns leave.
    EXPECT_GT(fill(music, {0, 1}, {0, 0, 60, 120, 60, 70, 60, 140}), 120);

    // The jingle list is laid out when its tab comes to the front.
    auto* tabs = w.findChild<QTabWidget*>("pcLibrary");
    ASSERT_TRUE(tabs);
    // setCurrentWidget() needs the page itself, which is the list's parent, not the list.
    tabs->setCurrentWidget(jingles->parentWidget());
    QTest::qWait(0);
    fill(jingles, {0, 4}, {0, 170, 130, 70, 0});

    // A narrow window: the stretch columns keep 120 px each and the list scrolls sideways.
    tabs->setCurrentWidget(music->parentWidget());
    w.setMinimumSize(0, 0); // below the window's own minimum, to leave the list too little room
    w.resize(900, 700);
    QTest::qWait(0);
    // With 510 px fixed and two stretch columns, a share under 120 means the list is narrower than
    // 750 px plus the scroll bar. This proves that the floor was reached and that the next check
    // tests something.
    EXPECT_LT(fill(music, {0, 1}, {0, 0, 60, 120, 60, 70, 60, 140}), 120);
    EXPECT_EQ(music->horizontalHeader()->sectionSize(0), 120);
}

TEST_F(MainWindowTest, NothingRememberedWhenSwitchedOff)
{
    // Set before the window is made, so neither the start nor the close of this window works with
    // a remembered layout.
    Settings().Layout.RememberLayout = false;
    TfrmMain& w = MakeWindow();
    w.show();
    EXPECT_TRUE(w.close());
    TIniFile ini;
    // The file must load, since a missing file would have no Venster section either and the test
    // would pass for the wrong reason.
    ASSERT_TRUE(ini.LoadFromFile(SettingsFile()));
    EXPECT_FALSE(ini.SectionExists("Venster"));
}

TEST_F(MainWindowTest, StoredPlacementIsKeptOnTheScreen)
{
    // The test screen is one monitor with a work area of 1920 x 1040 at 0, 0.
    const struct
    {
        int left, top, width, height;
        QRect expected;
    } cases[] = {
        {-5000, 100, 1400, 800, QRect(0, 100, 1400, 800)},  // a monitor that was removed
        {50, 40, 3000, 2000, QRect(0, 0, 1920, 1040)},      // larger than the work area
        {1000, 600, 1300, 800, QRect(620, 240, 1300, 800)}, // hanging over the bottom-right
    };
    // The size is cut to the work area first, then the position is moved inside it. In the third
    // case 1000 + 1300 = 2300 passes 1920, so left becomes 1920 - 1300 = 620; 600 + 800 = 1400
    // passes 1040, so top becomes 240.
    for (const auto& c : cases) {
        {
            TIniFile ini;
            ini.WriteInteger("Venster", "Links", c.left);
            ini.WriteInteger("Venster", "Boven", c.top);
            ini.WriteInteger("Venster", "Breedte", c.width);
            ini.WriteInteger("Venster", "Hoogte", c.height);
            ini.SaveToFile(SettingsFile());
        }
        TfrmMain& w = MakeWindow();
        w.show();
        QTest::qWait(0);
        EXPECT_EQ(w.frameGeometry(), c.expected) << c.left << "," << c.width;
        // The second case fills the whole work area, yet it must remain a normal window.
        EXPECT_FALSE(w.isMaximized());
        App.reset();
    }
}

TEST_F(MainWindowTest, StoredMaximisedFlag)
{
    {
        TIniFile ini;
        // Only the flag is stored, without a size or position, so the maximised state must not
        // depend on those keys.
        ini.WriteInteger("Venster", "Gemaximaliseerd", 1);
        ini.SaveToFile(SettingsFile());
    }
    TfrmMain& w = MakeWindow();
    w.show();
    QTest::qWait(0);
    EXPECT_TRUE(w.isMaximized());
    // A maximised frame covers exactly the work area of the test screen.
    EXPECT_EQ(w.frameGeometry(), QRect(0, 0, 1920, 1040));
}

TEST_F(MainWindowTest, SettingsShapeTheWindow)
{
    Settings().General.StationName = "Radio Zuid";
    Settings().General.StationSub = "Altijd live";
    Settings().Layout.DeckCount = 2;
    Settings().Database.Use = false;
    Settings().General.Standalone = true;
    TfrmMain& w = MakeWindow();
    w.show();
    QTest::qWait(0);
    EXPECT_EQ(w.windowTitle(), "VOPA-Live - Radio Zuid");
    EXPECT_FALSE(w.DeckHost(2)->isVisible());
    // Standalone hides both the on-air box and the box for the next live programme.
    EXPECT_FALSE(w.findChild<QWidget*>("pnlOnAir")->isVisible());
    EXPECT_FALSE(w.findChild<QWidget*>("pnlNextLive")->isVisible());
    QTabWidget* tabs = w.LibraryTabs();
    EXPECT_EQ(tabs->currentWidget(), w.LibraryTab(TLibraryTab::Folders));
    for (const TLibraryTab t : {TLibraryTab::Music, TLibraryTab::Jingles, TLibraryTab::Palette}) {
        // The tabs are both hidden and disabled. They are looked up by their page, so the check
        // does not depend on the tab order.
        EXPECT_FALSE(tabs->isTabVisible(tabs->indexOf(w.LibraryTab(t))));
        EXPECT_FALSE(tabs->isTabEnabled(tabs->indexOf(w.LibraryTab(t))));
    }
    // Without the database the folder tab cannot be left for the library tabs.
    tabs->setCurrentWidget(w.LibraryTab(TLibraryTab::Music));
    EXPECT_EQ(tabs->currentWidget(), w.LibraryTab(TLibraryTab::Folders));

    Settings().General.StationName.clear();
    Settings().Layout.DeckCount = 3;
    Settings().Database.Use = true;
    Settings().General.Standalone = false;
    // Works on the window that is already open: w and tabs stay valid, and each part hidden above
    // has to come back without a restart.
    App->ApplySettings();
    QTest::qWait(0);
    EXPECT_EQ(w.windowTitle(), "VOPA-Live");
    EXPECT_TRUE(w.DeckHost(2)->isVisible());
    EXPECT_EQ(w.DeckHost(2)->height(), w.PlayerRowHeight());
    EXPECT_TRUE(w.findChild<QWidget*>("pnlOnAir")->isVisible());
    EXPECT_TRUE(w.findChild<QWidget*>("pnlNextLive")->isVisible());
    EXPECT_TRUE(tabs->isTabVisible(tabs->indexOf(w.LibraryTab(TLibraryTab::Music))));
    tabs->setCurrentWidget(w.LibraryTab(TLibraryTab::Music));
    EXPECT_EQ(tabs->currentWidget(), w.LibraryTab(TLibraryTab::Music));
}

TEST_F(MainWindowTest, FixedTextsFollowTheLanguage)
{
    TfrmMain& w = MakeWindow();
    QTabWidget* tabs = w.LibraryTabs();
    // The three spaces on both sides are part of the caption, so the expected texts carry them
    // too.
    const auto tabText = [&](TLibraryTab t) { return tabs->tabText(tabs->indexOf(w.LibraryTab(t))); };
    EXPECT_EQ(tabText(TLibraryTab::Music), "   Muziek (0)   "); // no database: no rows
    EXPECT_EQ(tabText(TLibraryTab::Palette), "   Jinglepalet   ");
    EXPECT_EQ(w.findChild<QLabel*>("lblNextLive")->text(), "STRAKS LIVE");
    // Choosing the language changes nothing on screen yet; ApplyLanguage() then rewrites the texts
    // of the open window.
    SetCurrentLanguage(1);
    App->ApplyLanguage();
    EXPECT_EQ(tabText(TLibraryTab::Music), "   Musique (0)   ");
    EXPECT_EQ(tabText(TLibraryTab::Jingles), "   Jingles (0)   ");
    EXPECT_EQ(tabText(TLibraryTab::Palette), "   Palette de jingles   ");
    EXPECT_EQ(tabText(TLibraryTab::Folders), "   Dossiers   ");
    EXPECT_EQ(w.findChild<QLabel*>("lblNextLive")->text(), QStringLiteral("BIENTÔT EN DIRECT"));
    EXPECT_EQ(w.findChild<QLabel*>("lblNextLiveSub")->text(), "PROCHAINE REPRISE");
    // The date is rewritten by the language change as well, with French day and month names,
    // without this test running the clock timer.
    EXPECT_EQ(w.findChild<QLabel*>("lblDate")->text(), "mardi 15 décembre 2026");
}

TEST_F(MainWindowTest, OnAirBoxIdleAfterTheFirstTick)
{
    Settings().General.Standalone = false;
    TfrmMain& w = MakeWindow();
    w.show();
    auto* box = w.findChild<QLabel*>("pnlOnAir");
    // Until the first playback tick the box still has its designed colour, which shows that the
    // idle colours below come from the tick.
    EXPECT_EQ(box->palette().color(QPalette::WindowText).name(), "#f03c3c"); // designed colour
    App->PlaybackTimer();
    EXPECT_EQ(box->palette().color(QPalette::Window), OnAirBackground(false));
    EXPECT_EQ(box->palette().color(QPalette::WindowText), OnAirText(false));
    // The box keeps its own colours under another look.
    TThemeManager::Apply("Light");
    EXPECT_EQ(box->palette().color(QPalette::Window), OnAirBackground(false));
    // The theme is set by a static call and outlives this window, so the look is put back for the
    // tests that follow.
    TThemeManager::Apply("Carbon");
}

TEST_F(MainWindowTest, MinimiseFreezesDisplaysUntilHalfASecondAfterRestore)
{
    TfrmMain& w = MakeWindow();
    w.show();
    EXPECT_TRUE(w.VisualsActive());
    w.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(w.VisualsActive());
    // A full hour of ticks passes while minimised: elapsed time alone must not wake the displays,
    // only a restore starts the wait.
    Ticks += 3'600'000;
    EXPECT_FALSE(w.VisualsActive());
    w.setWindowState(Qt::WindowNoState);
    EXPECT_FALSE(w.VisualsActive());
    // The wait ends at exactly 500 ms after the restore: 499 is still frozen, one more is not.
    Ticks += 499;
    EXPECT_FALSE(w.VisualsActive());
    Ticks += 1;
    EXPECT_TRUE(w.VisualsActive());
    // Drawing is back on once the restore has been handled.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return w.updatesEnabled(); }, 5000)); // drawing is back on after the restore
}

TEST_F(MainWindowTest, StyleChangeRedrawsTheTabIcons)
{
    TfrmMain& w = MakeWindow();
    QTabWidget* tabs = w.LibraryTabs();
    // Samples one pixel inside the folder glyph. Glyph pixels have a single flat colour, so one
    // pixel stands for the whole icon.
    const auto iconColor = [&] {
        const QImage img =
            tabs->tabIcon(tabs->indexOf(w.LibraryTab(TLibraryTab::Folders))).pixmap(24, 24).toImage();
        return img.pixelColor(12, 14);
    };
    EXPECT_EQ(iconColor(), w.palette().color(QPalette::ButtonText));
    TThemeManager::Apply("Light");
    // Lets queued style-change events reach the window, which is when the icons are drawn again.
    QCoreApplication::processEvents();
    EXPECT_EQ(iconColor(), w.palette().color(QPalette::ButtonText));
    // Lightness runs from 0 to 255, so 128 separates dark glyphs from light ones without fixing a
    // theme's exact colour.
    EXPECT_LT(iconColor().lightness(), 128); // dark glyphs on a light look
    TThemeManager::Apply("Carbon");
    QCoreApplication::processEvents();
    EXPECT_GT(iconColor().lightness(), 128);
}

TEST_F(MainWindowTest, NoPageIsEmptyWithoutSayingWhy)
{
    // Without the database only the folder page can be shown: its list and its status line.
    Settings().Database.Use = false;
    TfrmMain& w = MakeWindow();
    w.show();
    QTest::qWait(0);
    QTabWidget* tabs = w.LibraryTabs();
    // Stops if another page is in front, because the lookups below search inside the current page.
    ASSERT_EQ(tabs->currentWidget(), w.LibraryTab(TLibraryTab::Folders));
    auto* list = tabs->currentWidget()->findChild<QWidget*>("lvFolderFiles");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    auto* status = tabs->currentWidget()->findChild<QLabel*>("lblFolderStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());

    // The palette page names its state when no palette can be chosen.
    Settings().Database.Use = true;
    // The palette page is hidden while the database is off, so the settings must be applied before
    // it can be brought to the front.
    App->ApplySettings();
    tabs->setCurrentWidget(w.LibraryTab(TLibraryTab::Palette));
    auto* name = tabs->currentWidget()->findChild<QLabel*>("lblPaletteName");
    ASSERT_NE(name, nullptr);
    QTest::qWait(0);
    EXPECT_EQ(name->text(), "Geen palet gekozen");
    EXPECT_EQ(tabs->currentWidget()->findChild<QPushButton*>("btnStopAll")->text(), "Alles stoppen");
}
