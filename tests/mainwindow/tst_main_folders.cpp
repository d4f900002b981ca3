// The folder tab in the main window (without sound): the folder list's designed widths and its
// stretch column under the window's rule, the folder list as a loading source (context menu,
// drop on a player), the panel's folder choice bringing the tab to the front, and its captions
// in the interface language.

#include "FolderTreeWait.h"
#include "MainTestSupport.h"
#include "TestSupport.h"
#include "core/uIniFile.h"
#include "core/ui/uLayoutWidgets.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uFolderView.h"
#include "libraryui/uLibraryView.h"
#include "libraryui/uMediaListView.h"
#include "mainwindow/uLoading.h"
#include "mainwindow/uMain.h"
#include "mainwindow/uTabIcons.h"
#include "players/uDeck.h"

#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

TEST_F(MainWindowTest, FolderListWidthsFollowTheStretchRule)
{
    TfrmMain& w = MakeWindow();
    w.resize(1600, 940);
    w.show();
    QTest::qWait(0);
    TMediaListView* list = w.Folders()->List();
    QHeaderView* header = list->horizontalHeader();
    EXPECT_TRUE(IsStretchColumn(*header, 0));
    EXPECT_FALSE(IsStretchColumn(*header, 1));
    EXPECT_EQ(ColumnMinimumWidth(*header, 1), 90);

    w.LibraryTabs()->setCurrentWidget(w.Folders()->Page());
    QTest::qWait(0);
    const int scrollBar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    EXPECT_EQ(header->sectionSize(1), 90);
    EXPECT_EQ(header->sectionSize(0), list->contentsRect().width() - 90 - scrollBar);

    // The window grows: the file name column follows.
    const int before = header->sectionSize(0);
    w.resize(1800, 940);
    QTest::qWait(0);
    EXPECT_EQ(header->sectionSize(0), list->contentsRect().width() - 90 - scrollBar);
    EXPECT_GT(header->sectionSize(0), before);
    EXPECT_TRUE(w.close());
    TIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(SettingsFile()));
    EXPECT_FALSE(ini.ValueExists("Kolommen", "lvFolderFiles.1"))
        << "the folder list's columns are not stored";
}

TEST_F(MainWindowTest, FolderListLoadsThroughTheMenuAndByDrop)
{
    QTemporaryDir stick;
    ASSERT_TRUE(makeTone(stick.filePath("tone.wav"), 440, 1));
    Settings().Layout.DeckCount = 2;
    TfrmMain& w = MakeWindow();
    w.show();
    QTest::qWait(0);
    w.LibraryTabs()->setCurrentWidget(w.LibraryTab(TLibraryTab::Music));

    // The panel's tree chooses the folder: the folder tab comes to the front with it.
    ASSERT_TRUE(SelectFolderAndWait(*w.DataSource(), stick.path()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Folders()->Busy(); }, 30000));
    EXPECT_EQ(w.LibraryTabs()->currentWidget(), w.Folders()->Page());
    TMediaListView* list = w.Folders()->List();
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_TRUE(w.Library()->IsSourceList(list));

    // The context menu: two players, both enabled once a file is selected.
    TLoading* loading = w.Loading();
    loading->ListMenuPopup(list);
    QList<QAction*> entries = loading->ListMenu()->actions();
    ASSERT_GE(entries.size(), 3);
    EXPECT_FALSE(entries[0]->isEnabled()) << "nothing selected";
    list->selectRow(0);
    loading->ListMenuPopup(list);
    EXPECT_TRUE(entries[0]->isEnabled());
    EXPECT_TRUE(entries[1]->isEnabled());
    EXPECT_FALSE(entries[2]->isVisible());
    loading->ListMenuClick(2, list);
    // Without a sound server the player reports why it could not load; the message names it.
    if (w.Deck(1)->Item().FileName.isEmpty())
        EXPECT_TRUE(w.StatusMessage().startsWith(QStringLiteral("Speler 2: ")))
            << w.StatusMessage().toStdString();
    else
        EXPECT_EQ(w.Deck(1)->Item().Title, QStringLiteral("tone"));

    // A drag from the folder list is accepted by a free player.
    TListDragData data(list);
    EXPECT_TRUE(loading->AcceptsDrop(&data, w.Deck(0)));

    // The tab's texts follow the interface language.
    SetCurrentLanguage(2);
    App->ApplyLanguage();
    EXPECT_EQ(w.LibraryTabs()->tabText(w.LibraryTabs()->indexOf(w.Folders()->Page())),
              QStringLiteral("   Folders   "));
    EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("FILE NAME"));
    EXPECT_EQ(w.Folders()->Status()->text(),
              QDir::cleanPath(stick.path()) + QStringLiteral("  -  1 audio file"));
}
