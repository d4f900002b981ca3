#pragma once
// A private settings file and profile store for each main-window test, a Stream Deck view on an
// in-memory transport (no device until a test adds one), and the program with its window whose
// clocks the test drives.

#include "app/uApp.h"
#include "audio/uAudioProfiles.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "core/ui/uTheme.h"
#include "libraryui/uLibraryView.h"
#include "mainwindow/uMain.h"
#include "mainwindow/uPalette.h"
#include "players/uDeck.h"
#include "streamdeck/uDeckFakeTransport.h"
#include "streamdeck/uDeckView.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <array>
#include <gtest/gtest.h>
#include <memory>

namespace vopa::test {

// The station library, the palette list and the pads are read on workers: waits until the
// window has shown what it asked for (a window without a station database is settled at once).
inline bool WaitForStation(TfrmMain& AWindow, int ATimeoutMs = 20000)
{
    return QTest::qWaitFor(
        [&] {
            return !(AWindow.Library() && AWindow.Library()->Loading()) &&
                   !(AWindow.PaletteTab() && AWindow.PaletteTab()->Loading());
        },
        ATimeoutMs);
}

class MainWindowTest : public ::testing::Test
{
protected:
    // Tests without sound keep the audio engine away from any sound server: the window then
    // comes up without audio, as on a machine without outputs.
    explicit MainWindowTest(bool withSound = false) : FWithSound(withSound) {}

    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        if (!FWithSound) {
            FSavedEnv = {qgetenv("PULSE_SERVER"), qgetenv("JACK_DEFAULT_SERVER"),
                         qgetenv("JACK_NO_START_SERVER")};
            qputenv("PULSE_SERVER", "unix:/nonexistent/vopa-no-server");
            qputenv("JACK_DEFAULT_SERVER", "vopa-no-server");
            qputenv("JACK_NO_START_SERVER", "1");
        }
        auto settings = std::make_unique<TSettings>(SettingsFile());
        settings->Database.Use = true;
        InstallSettings(std::move(settings));
        InstallAudioProfileStore(std::make_unique<TAudioProfiles>(Dir.filePath("audioprofielen.ini")));
        DeckTransport = std::make_shared<TFakeDeckTransport>();
        InstallDeckView(std::make_unique<TDeckView>(DeckTransport, [this] { return Ticks; }));
        SetCurrentLanguage(0);
        TThemeManager::LoadStyles();
        TThemeManager::Apply(QStringLiteral("Carbon"));
    }
    void TearDown() override
    {
        App.reset();
        InstallDeckView(nullptr);
        InstallAudioProfileStore(nullptr);
        InstallSettings(nullptr);
        SetCurrentLanguage(0);
        if (!FWithSound) {
            const char* names[] = {"PULSE_SERVER", "JACK_DEFAULT_SERVER", "JACK_NO_START_SERVER"};
            for (int i = 0; i < 3; ++i) {
                if (FSavedEnv[std::size_t(i)].isNull())
                    qunsetenv(names[i]);
                else
                    qputenv(names[i], FSavedEnv[std::size_t(i)]);
            }
        }
    }

    QString SettingsFile() const { return Dir.filePath("settings.ini"); }

    // The program's window with a test clock (Ticks), a fixed wall clock, and a close question that
    // answers `Answer` and counts how often it was asked. Nothing is waited for: the station
    // loads on (WaitForStation).
    TfrmMain& MakeWindow()
    {
        TfrmMain::THooks hooks;
        hooks.Ticks = [this] { return Ticks; };
        hooks.Now = [this] { return WallClock; };
        hooks.ConfirmClose = [this] {
            ++Asked;
            return Answer;
        };
        hooks.ShowError = [this](const QString& text) { Errors << text; };
        hooks.ExecDialog = [this](QWidget*) {
            ++Dialogs;
            return DialogAnswer;
        };
        App = std::make_unique<TApp>(hooks);
        return App->Window();
    }

    // The real program's window at its designed size, shown; the close question answers yes
    // unless the test's hooks say otherwise.
    TfrmMain& ShowRealWindow(TfrmMain::THooks hooks = {})
    {
        if (!hooks.ConfirmClose)
            hooks.ConfirmClose = [] { return true; };
        App = std::make_unique<TApp>(std::move(hooks));
        TfrmMain& window = App->Window();
        window.resize(1600, 940);
        window.show();
        QTest::qWait(0);
        WaitForStation(window);
        return window;
    }

    QTemporaryDir Dir;
    std::shared_ptr<TFakeDeckTransport> DeckTransport;
    std::unique_ptr<TApp> App;
    std::int64_t Ticks = 1'000'000;
    QDateTime WallClock{QDate(2026, 12, 15), QTime(9, 5, 3)};
    int Asked = 0;
    bool Answer = false;
    QStringList Errors;
    int Dialogs = 0;
    int DialogAnswer = 0; // the choose-player dialog: 0 cancels, 100 + n picks free player n

private:
    bool FWithSound = false;
    std::array<QByteArray, 3> FSavedEnv;
};

// Loads an item into a player frame and waits until its stream is open and its waveform came
// (loads run as jobs); true when the player is then ready to play.
inline bool LoadAndWait(TfraDeck* ADeck, const TMediaItem& AItem, int ATimeoutMs = 20000)
{
    if (!ADeck)
        return false;
    ADeck->LoadItem(AItem);
    (void)QTest::qWaitFor([&] { return !ADeck->IsLoading() && !ADeck->Player().Analysing(); }, ATimeoutMs);
    return ADeck->State() == dsReady;
}

// Waits until a load started by the window (Enter, a drop, a reload) is done; true when the
// player is ready to play.
inline bool WaitLoaded(TfraDeck* ADeck, int ATimeoutMs = 20000)
{
    (void)QTest::qWaitFor([&] { return !ADeck->IsLoading() && !ADeck->Player().Analysing(); }, ATimeoutMs);
    return ADeck->State() == dsReady;
}

// Presses Enter in AList while the real choose-player dialog is answered with its button
// AButton ("btnPlayer0" is the first free player); returns the texts of the dialog's buttons
// (empty when no dialog came).
inline QStringList EnterAndPickPlayer(QWidget* AList, const char* AButton = "btnPlayer0")
{
    QStringList buttons;
    QTimer picker;
    QObject::connect(&picker, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            buttons << b->text();
        if (auto* pick = dialog->findChild<QPushButton*>(QString::fromLatin1(AButton)))
            pick->click();
        else
            dialog->reject(); // no such button: the test fails on what was loaded, not by hanging
    });
    picker.start(20);
    QTest::keyClick(AList, Qt::Key_Return);
    picker.stop();
    return buttons;
}

} // namespace vopa::test
