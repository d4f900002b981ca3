// From search to sound in the real main window (offscreen): the demo station loaded, a search
// typed into the data source panel, Enter on the first result, player 1 picked in the dialog, F1,
// and the test sink hears it. And the jingle palette: a palette chosen in the panel fills the
// pads, a click on pad 1 sounds, Stop all silences it. And the studio server on the link: greeted
// by the window, it starts and stops player 1.

#include "../link/LinkTestServer.h"
#include "AudioCapture.h"
#include "DemoStation.h"
#include "MainTestSupport.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uLibraryView.h"
#include "mainwindow/uLinkHandling.h"
#include "mainwindow/uLoading.h"
#include "mainwindow/uMain.h"
#include "mainwindow/uPalette.h"
#include "mainwindow/uStatusPanels.h"
#include "mainwindow/uTabIcons.h"
#include "players/uDeck.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

class EndToEnd : public MainWindowTest
{
protected:
    EndToEnd() : MainWindowTest(true) {}
};

TEST_F(EndToEnd, SearchEnterF1AndTheSinkHearsIt)
{
    VOPA_REQUIRE_PULSE();
    const QString station = demoStation();
    ASSERT_FALSE(station.isEmpty()) << "make-demo-station did not produce the demo station";
    Settings().Database.Use = true;
    Settings().Database.Type = QStringLiteral("SQLite");
    Settings().Database.Folder = station;
    Settings().Audio.Api = QStringLiteral("WASAPI");
    Settings().Layout.DeckCount = 3;

    // The real window with its own clocks and the real choose-player dialog.
    TfrmMain& w = ShowRealWindow();
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
    TLibraryView* library = w.Library();
    TDataSourcePanel* panel = w.DataSource();
    ASSERT_TRUE(library && panel);
    ASSERT_TRUE(library->DbOK()) << library->MusicStatus()->text().toStdString();
    const int total = library->MusicList()->model()->rowCount();
    ASSERT_GT(total, 100);

    // Type a word of the title and of the artist of a listed track, in that order: the first
    // track from the middle of the list on whose two words the keyboard of the test can type
    // (plain ASCII; the list's collation puts accented names among the others).
    QString term;
    for (int row = total / 2; row < total && term.isEmpty(); ++row) {
        const TMusicTrack* wanted = library->Lists().MusicAtRow(row);
        ASSERT_NE(wanted, nullptr);
        const QString words =
            wanted->Item.Title.section(u' ', 0, 0) + u' ' + wanted->Item.Artist.section(u' ', 0, 0);
        if (std::all_of(words.cbegin(), words.cend(), [](QChar c) { return c.unicode() < 0x80; }))
            term = words;
    }
    ASSERT_FALSE(term.trimmed().isEmpty());
    panel->SearchBox()->setFocus();
    QTest::keyClicks(panel->SearchBox(), term);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->MusicList()->model()->rowCount() < total; }, 3000));
    ASSERT_GE(library->MusicList()->model()->rowCount(), 1);
    const TMusicTrack first = *library->Lists().MusicAtRow(0);

    // Enter on the first result; the dialog offers the free players, player 1 is picked.
    library->MusicList()->setFocus();
    library->MusicList()->selectRow(0);
    const QStringList dialogButtons = EnterAndPickPlayer(library->MusicList());
    EXPECT_EQ(dialogButtons.value(0), QStringLiteral("Speler 1"));
    ASSERT_EQ(w.Deck(0)->Item().UID, first.Item.UID) << w.StatusMessage().toStdString();

    // F1 plays player 1 (the focus still in the list); the window's own timer drives it.
    PulseCapture capture;
    ASSERT_TRUE(capture.start());
    QTest::keyClick(library->MusicList(), Qt::Key_F1);
    // Given while the player may still be opening its stream: it starts as soon as it can.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Deck(0)->State() == dsPlaying; }, 5000));
    QTest::qWait(1500);
    const Signal heard = capture.stop();
    EXPECT_GT(peakOf(heard.samples), 0.05) << "the test sink heard nothing";
    QTest::keyClick(library->MusicList(), Qt::Key_F3);
}

TEST_F(EndToEnd, APaletteChosenInThePanelFillsThePadsPad1SoundsAndStopAllSilencesIt)
{
    VOPA_REQUIRE_PULSE();
    const QString station = demoStation();
    ASSERT_FALSE(station.isEmpty()) << "make-demo-station did not produce the demo station";
    Settings().Database.Use = true;
    Settings().Database.Type = QStringLiteral("SQLite");
    Settings().Database.Folder = station;
    Settings().Audio.Api = QStringLiteral("WASAPI");

    TfrmMain& w = ShowRealWindow();
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
    TDataSourcePanel* panel = w.DataSource();
    TPaletteTab* palette = w.PaletteTab();
    ASSERT_TRUE(w.Library()->DbOK());
    ASSERT_GE(panel->PaletteBox()->count(), 2);
    EXPECT_EQ(w.LibraryTabs()->currentWidget(), w.LibraryTab(TLibraryTab::Music));

    // Another palette, chosen with the keyboard in the panel: its pads, its name, its tab in front.
    panel->PaletteBox()->setFocus();
    const int before = panel->PaletteBox()->currentIndex();
    QTest::keyClick(panel->PaletteBox(), Qt::Key_Down);
    ASSERT_NE(panel->PaletteBox()->currentIndex(), before);
    EXPECT_EQ(w.LibraryTabs()->currentWidget(), w.LibraryTab(TLibraryTab::Palette));
    EXPECT_EQ(palette->PaletteName(), panel->PaletteBox()->currentText());
    // The pads are read on a worker.
    ASSERT_TRUE(WaitForStation(w));
    int filled = 0;
    for (int i = 0; i < kPadCount; ++i)
        filled += palette->Pad(i)->Info().HasJingle ? 1 : 0;
    EXPECT_GE(filled, 10);
    TJinglePad* pad1 = palette->Pad(0);
    ASSERT_TRUE(pad1->Info().HasJingle);
    QTest::qWait(50);
    EXPECT_GT(pad1->width(), 100); // laid out once the tab came to the front

    // A click on pad 1: the test sink hears it while the window's own timer drives the pad.
    PulseCapture capture;
    ASSERT_TRUE(capture.start());
    QTest::mouseClick(pad1, Qt::LeftButton, Qt::NoModifier, QPoint(pad1->width() / 4, pad1->height() / 4));
    // Pressed while the new palette's streams may still be opening: it sounds as soon as they are.
    ASSERT_TRUE(QTest::qWaitFor([&] { return App->JinglePlayer()->IsPlaying(0); }, 5000))
        << w.StatusMessage().toStdString();
    QTest::qWait(1200);
    EXPECT_TRUE(pad1->Playing());
    const Signal heard = capture.stop();
    EXPECT_GT(peakOf(heard.samples), 0.02) << "the test sink heard nothing";

    // Stop all: silence.
    QTest::mouseClick(palette->StopAllButton(), Qt::LeftButton);
    EXPECT_FALSE(App->JinglePlayer()->AnyPlaying());
    QTest::qWait(200);
    PulseCapture after;
    ASSERT_TRUE(after.start());
    QTest::qWait(600);
    EXPECT_LT(peakOf(after.stop().samples), 0.005) << "still sounding after Stop all";
    EXPECT_FALSE(pad1->Playing());
}

TEST_F(EndToEnd, StudioServerStartsAndStopsPlayer1)
{
    VOPA_REQUIRE_PULSE();
    const QString station = demoStation();
    ASSERT_FALSE(station.isEmpty()) << "make-demo-station did not produce the demo station";
    const QByteArray savedName = qgetenv("COMPUTERNAME");
    qputenv("COMPUTERNAME", "STUDIO 7");
    LinkTestServer server;
    Settings().Database.Use = true;
    Settings().Database.Type = QStringLiteral("SQLite");
    Settings().Database.Folder = station;
    Settings().Audio.Api = QStringLiteral("WASAPI");
    Settings().Layout.DeckCount = 2;
    Settings().Link.Use = true;
    Settings().Link.Host = QStringLiteral("127.0.0.1");
    Settings().Link.Port = server.port();
    Settings().Link.AllowHardware = true;
    Settings().General.Standalone = false;

    TfrmMain::THooks hooks;
    hooks.ConfirmClose = [] { return true; };
    App = std::make_unique<TApp>(hooks);
    TfrmMain& w = App->Window();
    w.resize(1600, 940);
    w.show();
    ASSERT_TRUE(WaitForStation(w));
    if (savedName.isNull())
        qunsetenv("COMPUTERNAME");
    else
        qputenv("COMPUTERNAME", savedName);
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();

    // The window greets the server as the LIVE desk of this computer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.linesOf(1).empty(); }, 5000));
    EXPECT_EQ(server.linesOf(1).front().text, QByteArray("HELLO LIVE STUDIO_7\r"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return App->LinkHandling()->Link()->Connected(); }, 5000));
    EXPECT_EQ(w.StatusPanels()->PanelText(2), QStringLiteral("  VOPA-IO:  verbonden met 127.0.0.1"));

    // A track into player 1: Enter on the first row of the music list, player 1 in the dialog.
    TLibraryView* library = w.Library();
    ASSERT_TRUE(library && library->DbOK());
    ASSERT_GT(library->MusicList()->model()->rowCount(), 0);
    const TMusicTrack first = *library->Lists().MusicAtRow(0);
    library->MusicList()->setFocus();
    library->MusicList()->selectRow(0);
    EnterAndPickPlayer(library->MusicList());
    ASSERT_EQ(w.Deck(0)->Item().UID, first.Item.UID) << w.StatusMessage().toStdString();
    ASSERT_TRUE(WaitLoaded(w.Deck(0)));

    // A fader on the studio mixer opens: DECK 1 PLAY, and the sink hears player 1.
    PulseCapture capture;
    ASSERT_TRUE(capture.start());
    server.sendAll("DECK 1 PLAY\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Deck(0)->State() == dsPlaying; }, 5000));
    QTest::qWait(1500);
    EXPECT_GT(peakOf(capture.stop().samples), 0.05) << "the test sink heard nothing";

    // The fader closes: DECK 1 STOP, and it is quiet.
    server.sendAll("DECK 1 STOP\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Deck(0)->State() == dsReady; }, 5000));
    QTest::qWait(300);
    PulseCapture after;
    ASSERT_TRUE(after.start());
    QTest::qWait(600);
    EXPECT_LT(peakOf(after.stop().samples), 0.01) << "player 1 is still heard after DECK 1 STOP";
}
