// The data source panel offscreen: the filter delay, keeping choices across refills, groups and
// palettes, reset, search term, the database switch, languages and the folder tree (whose
// listings never hold the main thread, even on a mount that does not answer).

#include "FolderTreeWait.h"
#include "TestSupport.h"
#include "TickWatch.h"
#include "core/uLanguage.h"
#include "libraryui/uDataSource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

// Counts the notifications of one panel event and notes when the last one came, in milliseconds
// since the counter was made. Tests read the same clock, so both times can be subtracted directly.
struct Counter
{
    int count = 0;
    qint64 lastAt = -1;
    QElapsedTimer clock;
    Counter() { clock.start(); }
    TDataSourcePanel::TNotify Hook()
    {
        // The lambda holds this counter's address, so a counter must not be moved or copied once
        // its hook has been handed out.
        return [this](TDataSourcePanel*) {
            ++count;
            lastAt = clock.elapsed();
        };
    }
};

// Just the genres vary between tests; the languages are fixed and other lists stay empty.
TLookupLists Lookups(const QStringList& AGenres)
{
    TLookupLists l;
    l.Genres = AGenres;
    l.Languages = {QStringLiteral("Nederlands"), QStringLiteral("Frans")};
    return l;
}

class DataSourcePanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Many checks compare Dutch texts, which belong to language 0.
        SetCurrentLanguage(0);
        panel.resize(400, 700);
        panel.SetConnection(QString(), true);
        // The lists are filled before the hooks are attached, so the counters start at zero
        // whatever the first fill does.
        panel.SetLookups(Lookups({QStringLiteral("Pop"), QStringLiteral("Rock")}));
        panel.OnFilterChange = filter.Hook();
        panel.OnFolderSelect = folder.Hook();
        panel.OnGroupChange = group.Hook();
        // The panel must be shown, because isVisible() is false for any child of a hidden window.
        panel.show();
    }
    // The language is shared by the whole program, so a test that switches it would otherwise
    // affect the next one.
    void TearDown() override { SetCurrentLanguage(0); }
    TDataSourcePanel panel;
    Counter filter, folder, group;
};

} // namespace

TEST(DataSourcePanelUnbuilt, EmptyFilterBeforeTheControlsExist)
{
    TDataSourcePanel panel;
    EXPECT_FALSE(panel.Built());
    // Before the controls exist the filter reads as a default one and SearchBox gives a null
    // pointer, so callers have to check Built first.
    EXPECT_EQ(panel.Filter(), TSearchFilter{});
    panel.ApplyLanguage(); // nothing to translate yet
    EXPECT_EQ(panel.SearchBox(), nullptr);
}

TEST_F(DataSourcePanel, BurstOfTypingGivesOneChangeAfterTheDelay)
{
    panel.SearchBox()->setFocus();
    // Five keys, 10 ms apart, each come well within the delay, so they must merge into one change.
    // The final space is typed on purpose: the term read below has it trimmed.
    QTest::keyClicks(panel.SearchBox(), QStringLiteral("abba "), Qt::NoModifier, 10);
    const qint64 lastKey = filter.clock.elapsed();
    EXPECT_EQ(filter.count, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return filter.count == 1; }, 2000));
    // The delay runs from the last key (the timer started just before lastKey was read).
    EXPECT_GE(filter.lastAt - lastKey, 200);
    // Waits past another full delay to catch a second, late notification.
    QTest::qWait(400);
    EXPECT_EQ(filter.count, 1);
    EXPECT_EQ(panel.Filter().Term, QStringLiteral("abba"));
}

TEST_F(DataSourcePanel, RefillKeepsAnExistingChoiceAndDropsAVanishedOne)
{
    // Item 0 is the "Alle" entry, so "Pop" is 1 and "Rock" is 2.
    panel.GenreBox()->setCurrentIndex(2); // "Rock"
    ASSERT_TRUE(QTest::qWaitFor([&] { return filter.count == 1; }, 2000));
    EXPECT_EQ(panel.Filter().Genre, QStringLiteral("Rock"));

    // The choice is found again by text without regard to case, not by position, and takes over
    // the new spelling.
    panel.SetLookups(Lookups({QStringLiteral("Jazz"), QStringLiteral("ROCK"), QStringLiteral("Pop")}));
    EXPECT_EQ(panel.GenreBox()->currentText(), QStringLiteral("ROCK"));
    EXPECT_EQ(panel.Filter().Genre, QStringLiteral("ROCK"));
    panel.SetLookups(Lookups({QStringLiteral("Jazz")}));
    // The chosen genre is gone, so the box falls back to "Alle", which the filter reports as an
    // empty genre.
    EXPECT_EQ(panel.GenreBox()->currentIndex(), 0);
    EXPECT_EQ(panel.GenreBox()->itemText(0), QStringLiteral("Alle"));
    EXPECT_EQ(panel.Filter().Genre, QString());
    QTest::qWait(400);
    EXPECT_EQ(filter.count, 1); // filling from code raises nothing
}

TEST_F(DataSourcePanel, GroupsAndPalettes)
{
    const QList<TGroupInfo> groups{{QStringLiteral("g1"), QStringLiteral("Ochtend")},
                                   {QStringLiteral("G2"), QStringLiteral("Avond")}};
    // Ids match without regard to case: "g2" selects the group stored as "G2", and the stored
    // spelling is returned. An unknown id falls back to the entry for all groups.
    panel.SetGroups(groups, QStringLiteral("g2"));
    EXPECT_EQ(panel.GroupBox()->currentIndex(), 2);
    EXPECT_EQ(panel.SelectedGroupUID(), QStringLiteral("G2"));
    panel.SetGroups(groups, QStringLiteral("nope"));
    EXPECT_EQ(panel.GroupBox()->currentText(), QStringLiteral("Alle groepen"));
    EXPECT_EQ(panel.SelectedGroupUID(), QString());
    EXPECT_TRUE(panel.GroupBox()->isEnabled());
    panel.SetGroups({}, QString());
    EXPECT_FALSE(panel.GroupBox()->isEnabled());
    // Filling the box from code, even when that changes the selection, must not notify.
    EXPECT_EQ(group.count, 0);

    TPaletteInfo a{QStringLiteral("p1"), QStringLiteral("Eén"), {}, 3, 5};
    TPaletteInfo b{QStringLiteral("p2"), QStringLiteral("Twee"), {}, 3, 5};
    TPaletteInfo out;
    panel.SetPalettes({a, b}, QStringLiteral("P2"));
    ASSERT_TRUE(panel.SelectedPalette(out));
    EXPECT_EQ(out.UID, QStringLiteral("p2"));
    // Palettes have no entry for "all", so an unknown id selects the first palette instead.
    panel.SetPalettes({a, b}, QStringLiteral("zzz"));
    ASSERT_TRUE(panel.SelectedPalette(out));
    EXPECT_EQ(out.UID, QStringLiteral("p1"));
    panel.SetPalettes({}, QStringLiteral("p1"));
    // With no palettes the call returns false and also clears the output, which still held "p1"
    // from the call before.
    EXPECT_FALSE(panel.SelectedPalette(out));
    EXPECT_EQ(out.UID, QString());

    panel.SetGroups(groups, QString());
    panel.GroupBox()->setCurrentIndex(1); // as the user would
    EXPECT_EQ(group.count, 1);
}

TEST_F(DataSourcePanel, ResetClearsFiltersOnceAndKeepsThePalette)
{
    panel.SetGroups({{QStringLiteral("g1"), QStringLiteral("Ochtend")}}, QStringLiteral("g1"));
    panel.SetPalettes({{QStringLiteral("p1"), QStringLiteral("Eén"), {}, 3, 5}}, QString());
    // Four controls change within one delay and must give a single notification.
    panel.SearchBox()->setText(QStringLiteral("x"));
    panel.ExactBox()->setChecked(true);
    panel.GenreBox()->setCurrentIndex(1);
    panel.YearFromEdit()->setText(QStringLiteral("1980"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return filter.count == 1; }, 2000));
    // The reset changes several controls as well and must also end in one notification, hence a
    // count of 2 and not 5.
    panel.ResetFilters();
    ASSERT_TRUE(QTest::qWaitFor([&] { return filter.count == 2; }, 2000));
    QTest::qWait(350);
    EXPECT_EQ(filter.count, 2);
    EXPECT_EQ(panel.Filter(), TSearchFilter{});
    // Group and palette are not part of the search filter, so a reset leaves them selected.
    EXPECT_EQ(panel.SelectedGroupUID(), QStringLiteral("g1"));
    TPaletteInfo out;
    EXPECT_TRUE(panel.SelectedPalette(out));
}

TEST_F(DataSourcePanel, FilterReadsEveryControl)
{
    // The filter is read straight from the controls, so these checks need not wait for the
    // notification delay.
    panel.YearFromEdit()->setText(QStringLiteral("0"));
    EXPECT_EQ(panel.Filter().YearFrom, 0);
    panel.YearFromEdit()->setText(QStringLiteral("1975"));
    panel.IntroEdit()->setText(QStringLiteral("12"));
    // Item 0 stands for no choice, which makes the index equal to the score.
    panel.ScoreBox()->setCurrentIndex(7); // "7"
    panel.SearchBox()->setText(QStringLiteral("  gold  "));
    panel.IncludeTextBox()->setChecked(true);
    const TSearchFilter f = panel.Filter();
    EXPECT_EQ(f.YearFrom, 1975);
    EXPECT_EQ(f.IntroMinSec, 12);
    EXPECT_EQ(f.Score, 7);
    EXPECT_EQ(f.Term, QStringLiteral("gold"));
    EXPECT_TRUE(f.IncludeText);
    // Digits only, at most four (three for the intro).
    panel.YearFromEdit()->clear();
    // The letters are refused and the digits 1, 9, 7, 5 fill the field, so the last 1 no longer
    // fits.
    QTest::keyClicks(panel.YearFromEdit(), QStringLiteral("19a7x51"));
    EXPECT_EQ(panel.YearFromEdit()->text(), QStringLiteral("1975"));
    panel.IntroEdit()->clear();
    QTest::keyClicks(panel.IntroEdit(), QStringLiteral("12345"));
    EXPECT_EQ(panel.IntroEdit()->text(), QStringLiteral("123"));
}

TEST_F(DataSourcePanel, SearchTermAndSourceModes)
{
    panel.SearchBox()->setText(QStringLiteral("abba"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return filter.count == 1; }, 2000));
    panel.FoldersButton()->click();
    EXPECT_TRUE(panel.FolderMode());
    EXPECT_FALSE(panel.SearchArea()->isVisible());
    EXPECT_TRUE(panel.FolderTree()->isVisible());
    // The tree is filled in the background, so its items can be counted only after this wait.
    ASSERT_TRUE(WaitForFolderTree(panel));
    EXPECT_GT(panel.FolderTree()->topLevelItemCount(), 0);
    panel.SetSearchTerm(QStringLiteral("abba")); // same text: nothing, but back to the database
    EXPECT_FALSE(panel.FolderMode());
    QTest::qWait(350);
    EXPECT_EQ(filter.count, 1);
    panel.FoldersButton()->click();
    // A different term also leaves folder mode, but this time the filter has changed and a
    // notification follows after the delay.
    panel.SetSearchTerm(QStringLiteral("gold"));
    EXPECT_FALSE(panel.FolderMode());
    EXPECT_TRUE(panel.SearchArea()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return filter.count == 2; }, 2000));

    // Without a database the folders are the one source left, so the panel switches to them by
    // itself and hides the button that leads back.
    panel.SetDatabaseEnabled(false);
    EXPECT_TRUE(panel.FolderMode());
    EXPECT_FALSE(panel.DatabaseButton()->isVisible());
    EXPECT_FALSE(panel.SearchArea()->isVisible());
    EXPECT_TRUE(panel.FoldersButton()->isVisible());
    panel.SetDatabaseEnabled(true);
    EXPECT_TRUE(panel.DatabaseButton()->isVisible());
}

TEST_F(DataSourcePanel, RefreshHintFollowsTheMode)
{
    // The same button re-reads the database or the folders depending on the mode, so its hint has
    // to change with it.
    EXPECT_EQ(panel.RefreshButton()->toolTip(),
              QStringLiteral("Muziek, jingles en paletten opnieuw uit de databank lezen"));
    panel.FoldersButton()->click();
    EXPECT_EQ(panel.RefreshButton()->toolTip(),
              QStringLiteral("Stations, mappen en de gekozen map opnieuw inlezen"));
}

TEST_F(DataSourcePanel, LanguageSwitchedTwiceGivesTheLastLanguage)
{
    // Two switches in a row catch a translation that starts from the text on screen: the second
    // pass would then meet French words and could leave "Langue" standing.
    SetCurrentLanguage(1);
    panel.ApplyLanguage();
    SetCurrentLanguage(3);
    panel.ApplyLanguage();
    QStringList labels;
    for (QLabel* l : panel.findChildren<QLabel*>())
        labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("DATENQUELLE")));
    EXPECT_TRUE(labels.contains(QStringLiteral("JINGLE-PALETTE")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Sprache")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Genre")));
    EXPECT_FALSE(labels.contains(QStringLiteral("Langue")));
    EXPECT_EQ(panel.ClearButton()->text(), QStringLiteral("Leeren"));
    EXPECT_EQ(panel.FoldersButton()->text(), QStringLiteral("ORDNER"));
    EXPECT_EQ(panel.ExactBox()->text(), QStringLiteral("Übereinstimmung exakt"));
    EXPECT_EQ(panel.SearchBox()->placeholderText(),
              QStringLiteral("Suche (Künstler, Titel, Jingle-Name)..."));
    EXPECT_EQ(panel.YearFromEdit()->placeholderText(), QStringLiteral("Von"));
    EXPECT_EQ(panel.GenreBox()->itemText(0), QStringLiteral("Alle"));
    EXPECT_EQ(panel.GroupBox()->itemText(0), QStringLiteral("Alle Gruppen"));
    EXPECT_EQ(panel.RefreshButton()->text(), QStringLiteral("Aktualisieren"));
    SetCurrentLanguage(2);
    panel.ApplyLanguage();
    // "Alle" is the same in Dutch and German, so the earlier check on this item cannot show that
    // it was translated; the English text does.
    EXPECT_EQ(panel.GenreBox()->itemText(0), QStringLiteral("All"));
    EXPECT_EQ(panel.ClearButton()->text(), QStringLiteral("Clear"));
}

TEST_F(DataSourcePanel, SelectFolderPathNestedAndHidden)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString nested = dir.path() + QStringLiteral("/Music/Rock");
    const QString hidden = dir.path() + QStringLiteral("/.cache/inner");
    ASSERT_TRUE(QDir().mkpath(nested));
    ASSERT_TRUE(QDir().mkpath(hidden));

    EXPECT_TRUE(SelectFolderAndWait(panel, nested));
    EXPECT_TRUE(panel.FolderMode());
    EXPECT_EQ(panel.SelectedFolder(), QDir::cleanPath(nested));
    EXPECT_EQ(folder.count, 1);
    // The parent must be open, or the selected folder would not be visible in the tree.
    EXPECT_TRUE(panel.FolderTree()->currentItem()->parent()->isExpanded());
    // The same folder again: re-read, the selection stays.
    EXPECT_TRUE(SelectFolderAndWait(panel, nested + u'/'));
    EXPECT_EQ(folder.count, 2);

    // Hidden, missing and empty paths are refused; the earlier selection stays and no notification
    // is sent.
    EXPECT_FALSE(SelectFolderAndWait(panel, hidden));
    EXPECT_FALSE(SelectFolderAndWait(panel, dir.path() + QStringLiteral("/missing")));
    EXPECT_FALSE(SelectFolderAndWait(panel, QString()));
    EXPECT_EQ(panel.SelectedFolder(), QDir::cleanPath(nested));
    // The hidden folder is not among the listed children.
    const QTreeWidgetItem* music = panel.FolderTree()->currentItem()->parent();
    // Climbs from the selected "Rock" through "Music" to the temporary folder, whose children are
    // then checked.
    const QTreeWidgetItem* base = music->parent();
    for (int i = 0; i < base->childCount(); ++i)
        EXPECT_NE(base->child(i)->text(0), QStringLiteral(".cache"));
    EXPECT_EQ(folder.count, 2);
}

TEST_F(DataSourcePanel, AMountThatDoesNotAnswerHoldsNeitherTheDriveListNorAnExpandedNode)
{
    // A network mount that takes 1.5 s to answer whether it is ready and to list a folder.
    TDataSourcePanel::SetFolderListers(
        [](const QString&) {
            QThread::msleep(1500);
            return QStringList{QStringLiteral("Archief"), QStringLiteral("Jingles")};
        },
        [] {
            QThread::msleep(1500);
            return QStringList{QStringLiteral("/mnt/share")};
        });
    // The listers are static and so shared by all panels. A destructor resets them even when a
    // failed ASSERT leaves the test early.
    struct Restore
    {
        ~Restore() { TDataSourcePanel::SetFolderListers({}, {}); }
    } restore;
    // One listing on the main thread would hold it for 1500 ms, far above 100 ms, so the limit
    // separates the two cases clearly. The factor widens it for slower sanitizer builds.
    const qint64 ceiling = 100 * kSanitizerSlowdown;

    // Started before the click, so that a stall inside the click handler is measured too.
    TTickWatch ticks;
    panel.FoldersButton()->click();
    // The click returns while the list of drives is still being read.
    EXPECT_TRUE(panel.FolderWorkPending());
    ASSERT_TRUE(WaitForFolderTree(panel));
    ASSERT_EQ(panel.FolderTree()->topLevelItemCount(), 1);
    QTreeWidgetItem* share = panel.FolderTree()->topLevelItem(0);
    EXPECT_EQ(share->text(0), QStringLiteral("/mnt/share"));

    share->setExpanded(true);
    EXPECT_EQ(share->childCount(), 0); // the names come from the worker
    // The second slow listing, now for the contents of the expanded node.
    ASSERT_TRUE(WaitForFolderTree(panel));
    ASSERT_EQ(share->childCount(), 2);
    EXPECT_EQ(share->child(0)->text(0), QStringLiteral("Archief"));
    EXPECT_EQ(share->child(1)->text(0), QStringLiteral("Jingles"));
    EXPECT_LT(ticks.LongestMs(), ceiling);
    EXPECT_EQ(folder.count, 0); // expanding is not choosing
}
