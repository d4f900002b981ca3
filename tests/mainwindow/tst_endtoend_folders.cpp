// From a folder to sound in the real main window (offscreen): a folder made by the test chosen in
// the data source panel's tree, the folder tab filled, Enter on the file, player 1 picked in the
// dialog, F1, and the test sink hears the file.

#include "AudioCapture.h"
#include "FolderTreeWait.h"
#include "MainTestSupport.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uFolderView.h"
#include "mainwindow/uMain.h"
#include "players/uDeck.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

class EndToEndFolders : public MainWindowTest
{
protected:
    EndToEndFolders() : MainWindowTest(true) {}
};

} // namespace

TEST_F(EndToEndFolders, FolderFileByEnterIntoAFreePlayerAndTheSinkHearsIt)
{
    VOPA_REQUIRE_PULSE();
    const QString folder = Dir.filePath(QStringLiteral("stick"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(makeTone(folder + QStringLiteral("/tone.mp3"), 440, 6));
    ASSERT_TRUE(makeTone(folder + QStringLiteral("/another.wav"), 660, 2));
    Settings().Database.Use = false; // a presenter with music on a stick only
    Settings().Audio.Api = QStringLiteral("WASAPI");
    Settings().Layout.DeckCount = 3;

    TfrmMain& w = ShowRealWindow();
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
    TFolderView* folders = w.Folders();
    ASSERT_NE(folders, nullptr);
    EXPECT_EQ(w.LibraryTabs()->currentWidget(), folders->Page())
        << "without the database the folder tab shows";

    // The folder chosen in the panel's tree is read onto the folder tab.
    ASSERT_TRUE(SelectFolderAndWait(*w.DataSource(), folder));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Folders()->Busy(); }, 30000));
    ASSERT_EQ(folders->List()->model()->rowCount(), 2);
    EXPECT_EQ(folders->Status()->text(), QDir::cleanPath(folder) + QStringLiteral("  -  2 geluidsbestanden"));
    EXPECT_EQ(folders->List()->model()->index(1, 0).data().toString(), QStringLiteral("tone.mp3"));

    // Enter on the file; the dialog offers the three free players, player 1 is picked.
    folders->List()->setFocus();
    folders->List()->selectRow(1);
    const QStringList dialogButtons = EnterAndPickPlayer(folders->List());
    EXPECT_EQ(dialogButtons.value(0), QStringLiteral("Speler 1"));
    EXPECT_EQ(dialogButtons.value(2), QStringLiteral("Speler 3"));
    ASSERT_EQ(QDir::cleanPath(w.Deck(0)->Item().FileName),
              QDir::cleanPath(folder + QStringLiteral("/tone.mp3")))
        << w.StatusMessage().toStdString();
    EXPECT_EQ(w.Deck(0)->Item().Title, QStringLiteral("tone"));

    PulseCapture capture;
    ASSERT_TRUE(capture.start());
    QTest::keyClick(folders->List(), Qt::Key_F1);
    // Given while the player may still be opening its stream: it starts as soon as it can.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Deck(0)->State() == dsPlaying; }, 5000));
    QTest::qWait(1500);
    const Signal heard = capture.stop();
    EXPECT_GT(peakOf(heard.samples), 0.05) << "the test sink heard nothing";
    QTest::keyClick(folders->List(), Qt::Key_F3);
}
