// What the presenter sees on the library tabs of the real window (offscreen, station database on):
// after a switch, each tab's list area on screen (the window's backing store) shows that tab's own
// rows, drawn afresh, never the pixels of the tab shown before it. The folder tab is checked for an
// empty folder and a folder with two files, chosen through the data source panel.
//
// No sound here; the file holds the sound lock (VOPA_TEST_LOCK_SOUND) because the demo station is
// made once per build folder by the tests that use it.

#include "DemoStation.h"
#include "FolderTreeWait.h"
#include "MainTestSupport.h"
#include "TestSupport.h"
#include "core/uSettings.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uFolderView.h"
#include "libraryui/uLibraryView.h"
#include "libraryui/uMediaListView.h"
#include "mainwindow/uMain.h"
#include "mainwindow/uPalette.h"
#include "mainwindow/uTabIcons.h"
#include "playlistsui/uPlaylistWorkspace.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

enum class TTab
{
    Music,
    Jingles,
    Palette,
    Folders,
    Playlist
};

const char* TabName(TTab tab)
{
    switch (tab) {
    case TTab::Music:
        return "music";
    case TTab::Jingles:
        return "jingles";
    case TTab::Palette:
        return "palette";
    case TTab::Folders:
        return "folders";
    case TTab::Playlist:
        return "playlist";
    }
    return "?";
}

constexpr TTab kTabs[] = {TTab::Music, TTab::Jingles, TTab::Palette, TTab::Folders, TTab::Playlist};

class TabsDrawing : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        Station = demoStation();
        ASSERT_FALSE(Station.isEmpty()) << "make-demo-station did not produce the demo station";
        Settings().Database.Use = true;
        Settings().Database.Type = QStringLiteral("SQLite");
        Settings().Database.Folder = Station;
        EmptyFolder = Dir.filePath(QStringLiteral("empty"));
        TwoFiles = Dir.filePath(QStringLiteral("two"));
        ASSERT_TRUE(QDir().mkpath(EmptyFolder));
        ASSERT_TRUE(QDir().mkpath(TwoFiles));
        ASSERT_TRUE(makeTone(TwoFiles + QStringLiteral("/alpha.wav"), 440, 1));
        ASSERT_TRUE(makeTone(TwoFiles + QStringLiteral("/beta.wav"), 660, 1));
    }

    TfrmMain& OpenWindow()
    {
        TfrmMain& w = ShowRealWindow();
        EXPECT_TRUE(w.Library()->DbOK()) << w.Library()->MusicStatus()->text().toStdString();
        EXPECT_EQ(w.LibraryTabs()->currentWidget(), w.LibraryTab(TLibraryTab::Music))
            << "with the database the music tab shows first";
        return w;
    }

    static QWidget* Page(TfrmMain& w, TTab tab)
    {
        switch (tab) {
        case TTab::Music:
            return w.LibraryTab(TLibraryTab::Music);
        case TTab::Jingles:
            return w.LibraryTab(TLibraryTab::Jingles);
        case TTab::Palette:
            return w.LibraryTab(TLibraryTab::Palette);
        case TTab::Folders:
            return w.LibraryTab(TLibraryTab::Folders);
        case TTab::Playlist:
            return w.Playlists()->PlaylistTab();
        }
        return nullptr;
    }

    // The widget that holds a tab's rows (or pads).
    static QWidget* Content(TfrmMain& w, TTab tab)
    {
        switch (tab) {
        case TTab::Music:
            return w.Library()->MusicList()->viewport();
        case TTab::Jingles:
            return w.Library()->JingleList()->viewport();
        case TTab::Palette:
            return w.PaletteTab()->PadArea();
        case TTab::Folders:
            return w.Folders()->List()->viewport();
        case TTab::Playlist:
            return w.Playlists()->BrowserList()->viewport();
        }
        return nullptr;
    }

    // What the screen shows of AWidget's rectangle: the window's backing store, as it was last
    // flushed.
    static QImage OnScreen(TfrmMain& w, const QWidget* AWidget)
    {
        const QPoint at = AWidget->mapTo(&w, QPoint(0, 0));
        const QPixmap shot = w.screen()->grabWindow(w.windowHandle()->winId(), at.x(), at.y(),
                                                    AWidget->width(), AWidget->height());
        return shot.toImage().convertToFormat(QImage::Format_RGB32);
    }

    // AWidget's rectangle of the window drawn afresh, as it should look.
    static QImage Fresh(TfrmMain& w, const QWidget* AWidget)
    {
        const QRect area(AWidget->mapTo(&w, QPoint(0, 0)), AWidget->size());
        return w.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    }

    static bool OneColour(const QImage& AImage)
    {
        if (AImage.isNull())
            return false;
        const QRgb first = AImage.pixel(0, 0);
        for (int y = 0; y < AImage.height(); ++y)
            for (int x = 0; x < AImage.width(); ++x)
                if (AImage.pixel(x, y) != first)
                    return false;
        return true;
    }

    // Shows ATab and waits until the screen shows what the tab draws afresh (at most a second);
    // returns whether it does.
    bool ShowTab(TfrmMain& w, TTab tab)
    {
        w.LibraryTabs()->setCurrentWidget(Page(w, tab));
        return ScreenShowsContent(w, tab);
    }

    bool ScreenShowsContent(TfrmMain& w, TTab tab)
    {
        QWidget* content = Content(w, tab);
        return QTest::qWaitFor([&] { return OnScreen(w, content) == Fresh(w, content); }, 1000);
    }

    QString Station;
    QString EmptyFolder;
    QString TwoFiles;
};

} // namespace

// The presenter's steps: music tab first, the palette tab last shown, then the data source switched
// to folders and a folder picked; the folder list shows its own files, not the pads or the music.
TEST_F(TabsDrawing, APickedFolderShowsItsOwnFilesAfterTheMusicOrPaletteTab)
{
    for (const TTab before : {TTab::Music, TTab::Palette}) {
        SCOPED_TRACE(TabName(before));
        TfrmMain& w = OpenWindow();
        QWidget* folderArea = Content(w, TTab::Folders);
        if (before != TTab::Music) {
            ASSERT_TRUE(ShowTab(w, before));
        }
        const QImage previous = OnScreen(w, folderArea); // the same area, as the earlier tab drew it

        w.DataSource()->FoldersButton()->click();
        ASSERT_TRUE(w.DataSource()->FolderMode());
        ASSERT_TRUE(SelectFolderAndWait(*w.DataSource(), EmptyFolder));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Folders()->Busy(); }, 30000));
        ASSERT_EQ(w.LibraryTabs()->currentWidget(), Page(w, TTab::Folders));
        EXPECT_EQ(w.Folders()->Status()->text(),
                  QDir::cleanPath(EmptyFolder) + QStringLiteral("  -  0 geluidsbestanden"));
        EXPECT_TRUE(ScreenShowsContent(w, TTab::Folders)) << "the empty folder's list is not drawn";
        const QImage empty = OnScreen(w, folderArea);
        EXPECT_TRUE(OneColour(empty)) << "an empty folder's list area holds more than its background";
        EXPECT_NE(empty, previous);

        ASSERT_TRUE(SelectFolderAndWait(*w.DataSource(), TwoFiles));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Folders()->Busy(); }, 30000));
        EXPECT_EQ(w.Folders()->Status()->text(),
                  QDir::cleanPath(TwoFiles) + QStringLiteral("  -  2 geluidsbestanden"));
        EXPECT_TRUE(ScreenShowsContent(w, TTab::Folders)) << "the two files are not drawn";
        const QImage two = OnScreen(w, folderArea);
        EXPECT_FALSE(OneColour(two)) << "the rows of the two files are not drawn";
        EXPECT_NE(two, empty);
        EXPECT_NE(two, previous) << "the screen still shows the earlier tab's rows";
        // The rows lie at the top: the area below them is the empty list's background.
        const int rowsBottom =
            w.Folders()->List()->visualRect(w.Folders()->List()->model()->index(1, 0)).bottom();
        ASSERT_GT(rowsBottom, 0);
        EXPECT_NE(two.copy(0, 0, two.width(), rowsBottom + 1), empty.copy(0, 0, two.width(), rowsBottom + 1));
        EXPECT_TRUE(OneColour(two.copy(0, rowsBottom + 2, two.width(), two.height() - rowsBottom - 2)));
        App.reset();
    }
}

// Every tab after a switch from every other tab, each tab's first showing included: a fresh window
// per starting tab, which then visits every other tab and comes back.
TEST_F(TabsDrawing, EveryTabDrawsItsOwnContentAfterEveryOtherTab)
{
    for (const TTab from : kTabs) {
        SCOPED_TRACE(std::string("from ") + TabName(from));
        TfrmMain& w = OpenWindow();
        // The folder tab shows a folder with two files; the data source stays on the database.
        w.Folders()->ReadFolder(TwoFiles);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Folders()->Busy(); }, 30000));
        ASSERT_EQ(w.Folders()->List()->model()->rowCount(), 2);
        ASSERT_TRUE(ShowTab(w, from)) << "the starting tab is not drawn";
        for (const TTab to : kTabs) {
            if (to == from)
                continue;
            SCOPED_TRACE(std::string("to ") + TabName(to));
            const QImage before = OnScreen(w, Content(w, to));
            EXPECT_TRUE(ShowTab(w, to)) << "the screen does not show the tab's own content";
            const QImage after = OnScreen(w, Content(w, to));
            if (Fresh(w, Content(w, to)) != before) {
                EXPECT_NE(after, before) << "the screen still shows the earlier tab";
            }
            EXPECT_TRUE(ShowTab(w, from)) << "the starting tab is not drawn again";
        }
        App.reset();
    }
}
