// From an M3U file to sound in the real main window (offscreen): the file imported in the
// personal playlist editor and saved for today at the current hour, the playlist tab lists its
// steps, Enter on the first step loads it into player 1, F1 starts it, the test sink hears it and
// the step gets its played mark.

#include "AudioCapture.h"
#include "MainTestSupport.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "libraryui/uDataSource.h"
#include "mainwindow/uMain.h"
#include "players/uDeck.h"
#include "playlistsui/uPlaylistWorkspace.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTime>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

class EndToEndPlaylists : public MainWindowTest
{
protected:
    EndToEndPlaylists() : MainWindowTest(true) {}
};

QStringList BrowserTexts(const TUserPlaylistWorkspace& AWorkspace)
{
    QStringList texts;
    const QAbstractItemModel* model = AWorkspace.BrowserList()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, 0).data().toString() + u'|' + model->index(row, 1).data().toString();
    return texts;
}

} // namespace

TEST_F(EndToEndPlaylists, AnImportedM3USavedForThisHourPlaysFromTheBrowserAndIsMarked)
{
    VOPA_REQUIRE_PULSE();
    const QString show = Dir.filePath(QStringLiteral("show"));
    ASSERT_TRUE(QDir().mkpath(show));
    ASSERT_TRUE(makeTone(show + QStringLiteral("/opener.mp3"), 440, 6));
    ASSERT_TRUE(makeTone(show + QStringLiteral("/closer.wav"), 660, 2));
    const QString m3u = show + QStringLiteral("/show.m3u8");
    {
        QFile f(m3u);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#EXTM3U\n#EXTINF:6,Tone - Opener\nopener.mp3\n#EXTINF:2,Tone - Closer\ncloser.wav\n");
    }
    Settings().Database.Use = false;
    Settings().Audio.Api = QStringLiteral("WASAPI");
    Settings().Layout.DeckCount = 3;
    Settings().General.PlaylistFolder = Dir.filePath(QStringLiteral("playlists"));

    TfrmMain::THooks hooks;
    int dialogs = 0;
    hooks.ExecDialog = [&dialogs](QWidget*) {
        ++dialogs;
        return 100; // the first free player: player 1
    };
    TfrmMain& w = ShowRealWindow(std::move(hooks));
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
    TUserPlaylistWorkspace* playlists = w.Playlists();
    ASSERT_NE(playlists, nullptr);
    std::vector<QString> messages;
    playlists->Hooks().ShowMessage = [&messages](TUserPlaylistWorkspace::TMessageKind, const QString& text) {
        messages.push_back(text);
    };
    playlists->Hooks().ChooseM3UFile = [&m3u] { return m3u; };
    // The store answers from a worker.
    const auto settled = [playlists] {
        return QTest::qWaitFor([playlists] { return !playlists->StoreBusy(); }, 60000);
    };
    ASSERT_TRUE(settled());

    // The tab is among the library tabs; the import opens the editor in the data source card.
    w.LibraryTabs()->setCurrentWidget(playlists->PlaylistTab());
    EXPECT_EQ(w.LibraryTabs()->tabText(w.LibraryTabs()->currentIndex()),
              QStringLiteral("   Persoonlijke Playlist   "));
    QTest::mouseClick(playlists->ImportButton(), Qt::LeftButton);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(messages.empty()) << messages.front().toStdString();
    EXPECT_TRUE(playlists->Editor()->isVisible());
    EXPECT_FALSE(w.DataSource()->isVisible()) << "the editor takes the data source panel's place";
    EXPECT_TRUE(w.DataSourceCard()->isAncestorOf(playlists->Editor()));
    ASSERT_EQ(playlists->EditorItems().size(), 2);

    // Saved for today at the current hour.
    const QDate today = QDate::currentDate();
    const int hour = QTime::currentTime().hour();
    playlists->EditorDateEdit()->setDate(today);
    playlists->EditorHourBox()->setCurrentIndex(hour);
    QTest::mouseClick(playlists->SaveButton(), Qt::LeftButton);
    ASSERT_TRUE(settled());
    // The notice is on the status bar; no box takes the F-keys away.
    EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
    EXPECT_EQ(w.StatusMessage(), QStringLiteral("De Persoonlijke Playlist is bewaard."));
    EXPECT_EQ(playlists->DateEdit()->date(), today);
    EXPECT_EQ(playlists->HourBox()->currentIndex(), hour);
    EXPECT_EQ(BrowserTexts(*playlists),
              QStringList({QStringLiteral("1|Tone - Opener"), QStringLiteral("2|Tone - Closer")}));
    EXPECT_EQ(playlists->BrowserStatus()->text(), QStringLiteral("2 playliststappen"));
    QTest::mouseClick(playlists->CloseEditorButton(), Qt::LeftButton);
    EXPECT_TRUE(w.DataSource()->isVisible());

    // Enter on the first step loads it into player 1.
    playlists->BrowserList()->setFocus();
    playlists->BrowserList()->selectRow(0);
    QTest::keyClick(playlists->BrowserList(), Qt::Key_Return);
    EXPECT_EQ(dialogs, 1);
    ASSERT_EQ(QDir::cleanPath(w.Deck(0)->Item().FileName),
              QDir::cleanPath(show + QStringLiteral("/opener.mp3")))
        << w.StatusMessage().toStdString();
    EXPECT_EQ(BrowserTexts(*playlists).value(0), QStringLiteral("1|Tone - Opener")) << "not played yet";

    PulseCapture capture;
    ASSERT_TRUE(capture.start());
    QTest::keyClick(playlists->BrowserList(), Qt::Key_F1);
    // Given while the player may still be opening its stream: it starts as soon as it can.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Deck(0)->State() == dsPlaying; }, 5000));
    QTest::qWait(1500);
    const Signal heard = capture.stop();
    EXPECT_GT(peakOf(heard.samples), 0.05) << "the test sink heard nothing";
    EXPECT_EQ(BrowserTexts(*playlists),
              QStringList({QStringLiteral("1|Tone - Opener  \u2713"), QStringLiteral("2|Tone - Closer")}));
    QTest::keyClick(playlists->BrowserList(), Qt::Key_F3);
}
