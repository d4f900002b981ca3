// The settings button of the real main window (offscreen) and what follows the dialog: a new
// output for player 2 restarts the engine once, after the dialog has gone, and player 2 plays on
// the new sink (captured from a second null sink); a new studio-link port makes the running program reconnect
// there, OK without changes leaves the connection alone; database, language, players and style apply.

#include "../link/LinkTestServer.h"
#include "AudioCapture.h"
#include "DemoStation.h"
#include "MainTestSupport.h"
#include "TestSupport.h"
#include "TickWatch.h"
#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "core/ui/uTheme.h"
#include "libraryui/uLibraryView.h"
#include "mainwindow/uLinkHandling.h"
#include "mainwindow/uMain.h"
#include "mainwindow/uSettingsFlow.h"
#include "players/uDeck.h"
#include "players/uJinglePlayer.h"
#include "settingsdialog/uConfig.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

// A second null sink on the test server for as long as the object lives.
class SecondSink
{
public:
    SecondSink()
    {
        QByteArray out;
        if (runProgram(QStringLiteral("pactl"),
                       {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                        QStringLiteral("sink_name=vopa_test2"),
                        QStringLiteral("sink_properties=device.description=Second_Output")},
                       &out) == 0)
            FModule = out.trimmed();
    }
    ~SecondSink()
    {
        if (!FModule.isEmpty())
            runProgram(QStringLiteral("pactl"),
                       {QStringLiteral("unload-module"), QString::fromLatin1(FModule)});
    }
    SecondSink(const SecondSink&) = delete;
    SecondSink& operator=(const SecondSink&) = delete;
    bool Loaded() const { return !FModule.isEmpty(); }

private:
    QByteArray FModule;
};

} // namespace

class SettingsEndToEnd : public MainWindowTest
{
protected:
    explicit SettingsEndToEnd(bool withSound = true) : MainWindowTest(withSound) {}

    // The real window; the settings dialog runs through `Change`, which edits it and presses a
    // button. Boxes the dialog shows are noted and answered No.
    TfrmMain& Build()
    {
        TfrmMain::THooks hooks;
        hooks.ExecSettingsDialog = [this](QDialog* dialog) {
            auto* config = dynamic_cast<TfrmConfig*>(dialog);
            if (!config)
                return int(QDialog::Rejected);
            TfrmConfig::THooks h;
            h.Message = [this](QMessageBox::Icon, const QString& text, QMessageBox::StandardButtons) {
                Boxes << text;
                return QMessageBox::No;
            };
            config->SetHooks(h);
            config->show();
            ++Shown;
            // The outputs are listed by a job: a presenter sees them once they came.
            EXPECT_TRUE(QTest::qWaitFor([config] { return !config->OutputsPending(); }, 20000));
            if (Change)
                Change(*config);
            EXPECT_TRUE(
                QTest::qWaitFor([config] { return config->Closed() || !config->isVisible(); }, 20000));
            return config->result();
        };
        hooks.AudioRestartMessage = [this](QMessageBox::Icon, const QString& text) { Boxes << text; };
        return ShowRealWindow(std::move(hooks));
    }

    // A real click on the settings button of the top bar.
    void ClickSettings()
    {
        auto* button = App->Window().findChild<QToolButton*>(QStringLiteral("btnSettings"));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    }

    TMediaItem Tone(const QString& name)
    {
        TMediaItem item;
        item.Title = name;
        item.FileName = Dir.filePath(name + QStringLiteral(".wav"));
        EXPECT_TRUE(makeTone(item.FileName, 440, 20, 0.4));
        item.DurationMs = 20000;
        return item;
    }

    std::function<void(TfrmConfig&)> Change;
    QStringList Boxes;
    int Shown = 0;
};

class SettingsEndToEndQuiet : public SettingsEndToEnd
{
protected:
    SettingsEndToEndQuiet() : SettingsEndToEnd(false) {}
};

TEST_F(SettingsEndToEnd, ANewOutputForPlayer2RestartsOnceAndPlayer2PlaysOnTheNewSink)
{
    VOPA_REQUIRE_PULSE();
    SecondSink second;
    ASSERT_TRUE(second.Loaded()) << "pactl could not add a second null sink";
    Settings().Audio.Api = QStringLiteral("WASAPI");
    Settings().Audio.Out = {};
    Settings().Audio.OutId = {};
    Settings().Layout.DeckCount = 2;
    Settings().Database.Use = false;
    TfrmMain& w = Build();
    TAudioEngine& engine = AudioEngine();
    ASSERT_TRUE(engine.Available()) << engine.LastError().toStdString();
    const TMediaItem item = Tone(QStringLiteral("two"));
    ASSERT_TRUE(LoadAndWait(w.Deck(1), item));
    ASSERT_TRUE(w.Deck(1)->Play());
    QTest::qWait(300);
    const int starts = engine.StartCount();

    Change = [](TfrmConfig& d) {
        const int i = d.FOutCombos[1]->findText(QStringLiteral("Second_Output"));
        ASSERT_GE(i, 0);
        d.FOutCombos[1]->setCurrentIndex(i);
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
    };
    TTickWatch ticks;
    ClickSettings();
    ASSERT_EQ(Shown, 1);
    // OK closed the dialog before the engine restarted; the status bar says it is restarting.
    EXPECT_EQ(engine.StartCount(), starts);
    EXPECT_EQ(w.AudioText(), AudioRestartingText());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !App->SettingsFlow()->AudioRestarting(); }, 20000));
    // What the engine's start (main thread, bounded by the layer) and the reloads still hold.
    RecordProperty("restart_tick_gap_ms", int(ticks.LongestMs()));
    std::printf("[ measured ] longest tick gap across the audio restart: %lld ms\n",
                static_cast<long long>(ticks.LongestMs()));
    EXPECT_TRUE(Boxes.isEmpty()) << Boxes.join(u'\n').toStdString();
    EXPECT_EQ(engine.StartCount(), starts + 1);
    EXPECT_EQ(engine.OutputOf(1).ID, QStringLiteral("vopa_test2"));
    EXPECT_EQ(Settings().Audio.Out[1], QStringLiteral("Second_Output"));
    // Reloaded: the same item, back at its start, stopped; the empty player stays empty.
    EXPECT_TRUE(WaitLoaded(w.Deck(1)));
    EXPECT_EQ(w.Deck(1)->Item().FileName, item.FileName);
    EXPECT_TRUE(w.Deck(0)->IsEmpty());
    EXPECT_EQ(w.AudioText(), engine.Status());

    // Player 2 now sounds on the second sink and no longer on the first.
    PulseCapture onSecond(QStringLiteral("vopa_test2.monitor"));
    PulseCapture onFirst;
    ASSERT_TRUE(onSecond.start());
    ASSERT_TRUE(onFirst.start());
    ASSERT_TRUE(w.Deck(1)->Play());
    QTest::qWait(1500);
    const Signal heard = onSecond.stop();
    const Signal elsewhere = onFirst.stop();
    EXPECT_GT(peakOf(heard.samples), 0.05) << "the second sink heard nothing";
    EXPECT_LT(peakOf(elsewhere.samples), 0.005) << "player 2 still sounds on the first sink";
    w.Deck(1)->Stop();
}

TEST_F(SettingsEndToEnd, CancelLeavesThePlayingAudioAlone)
{
    VOPA_REQUIRE_PULSE();
    Settings().Audio.Api = QStringLiteral("WASAPI");
    TfrmMain& w = Build();
    ASSERT_TRUE(AudioEngine().Available());
    ASSERT_TRUE(LoadAndWait(w.Deck(0), Tone(QStringLiteral("one"))));
    ASSERT_TRUE(w.Deck(0)->Play());
    const int starts = AudioEngine().StartCount();
    Change = [](TfrmConfig& d) {
        d.FOutCombos[0]->setCurrentIndex(d.FOutCombos[0]->count() - 1);
        QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    };
    ClickSettings();
    EXPECT_EQ(AudioEngine().StartCount(), starts);
    EXPECT_EQ(w.Deck(0)->State(), dsPlaying);
    w.Deck(0)->Stop();
}

TEST_F(SettingsEndToEndQuiet, ANewLinkPortReconnectsThereAndOkWithoutChangesKeepsTheConnection)
{
    LinkTestServer first;
    LinkTestServer second;
    Settings().Link.Use = true;
    Settings().Link.Host = QStringLiteral("127.0.0.1");
    Settings().Link.Port = first.port();
    Settings().General.Standalone = false;
    Build();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.openConnections() == 1; }, 5000));
    const int starts = AudioEngine().StartCount();

    Change = [&](TfrmConfig& d) {
        d.FIOPort->setText(QString::number(second.port()));
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
    };
    ClickSettings();
    EXPECT_EQ(Settings().Link.Port, second.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.openConnections() == 1; }, 5000))
        << "the program did not connect to the new port";
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.openConnections() == 0; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return App->LinkHandling()->Link()->Connected(); }, 5000));
    EXPECT_EQ(AudioEngine().StartCount(), starts); // no audio choice changed

    // OK without changes: the connection stays as it is.
    Change = [](TfrmConfig& d) { QTest::mouseClick(d.btnOK, Qt::LeftButton); };
    ClickSettings();
    QTest::qWait(300);
    ASSERT_EQ(second.connections().size(), 1u);
    EXPECT_EQ(second.connections()[0].closeTick, 0);
    EXPECT_EQ(first.connections().size(), 1u);
    EXPECT_EQ(Shown, 2);
}

TEST_F(SettingsEndToEndQuiet, OkAppliesDatabaseLanguagePlayersAndStyleToTheWindow)
{
    // No sound here; the file holds the sound lock (VOPA_TEST_LOCK_SOUND), so the demo station is
    // made by one test at a time.
    const QString station = demoStation();
    ASSERT_FALSE(station.isEmpty()) << "make-demo-station did not produce the demo station";
    QTemporaryDir empty;
    Settings().Database.Use = true;
    Settings().Database.Type = QStringLiteral("SQLite");
    Settings().Database.Folder = empty.path();
    Settings().Layout.DeckCount = 2;
    TfrmMain& w = Build();
    ASSERT_FALSE(w.Library()->DbOK());
    EXPECT_FALSE(w.DeckHost(2)->isVisible());
    const QString style = TThemeManager::AvailableStyles().constLast();

    Change = [&](TfrmConfig& d) {
        d.edDbFolder->setText(station);
        d.cbLayoutDecks->setCurrentIndex(1);
        d.FLanguageCombo->setCurrentIndex(2);
        d.cbLayoutStyle->setCurrentIndex(d.cbLayoutStyle->findText(style));
        d.edGenStation->setText(QStringLiteral("Radio Settings"));
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
    };
    ClickSettings();
    ASSERT_TRUE(WaitForStation(w));
    EXPECT_TRUE(w.Library()->DbOK()) << "the database was not reloaded";
    EXPECT_GT(w.Library()->MusicList()->model()->rowCount(), 0);
    EXPECT_TRUE(w.DeckHost(2)->isVisible());
    EXPECT_EQ(CurrentLanguage(), 2);
    EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("lblNextLive"))->text(), QStringLiteral("LIVE NEXT"));
    EXPECT_EQ(w.findChild<QToolButton*>(QStringLiteral("btnSettings"))->toolTip(),
              QStringLiteral("Settings"));
    EXPECT_EQ(TThemeManager::ActiveStyleName(), style);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("VOPA-Live - Radio Settings"));
    TSettings saved(SettingsFile());
    saved.Load();
    EXPECT_EQ(saved.Layout.StyleName, style);
    EXPECT_EQ(saved.Database.Folder, station);
}
