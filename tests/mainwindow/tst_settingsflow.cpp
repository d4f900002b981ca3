// What follows the settings dialog, without a window: which of the window's steps run after OK,
// after Cancel and after an audio restart (which comes after the dialog has gone), and in which
// order.

#include "TestSupport.h"
#include "audio/uAudio.h"
#include "audio/uAudioProfiles.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "core/ui/uTheme.h"
#include "mainwindow/uSettingsFlow.h"
#include "mainwindow/uStatusTexts.h"
#include "settingsdialog/uConfig.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

// One run through the dialog: what the user changes, how it is closed, and the steps expected from
// the window. An empty list of steps means that nothing at all may be called.
struct FlowCase
{
    const char* name;
    bool ok;           // OK, else Cancel
    bool changeAudio;  // a new sample rate
    bool changeDb;     // a new database folder
    const char* calls; // the window's steps, in order
};

class SettingsFlowTest : public ::testing::TestWithParam<FlowCase>
{
protected:
    // The flow works on the installed settings, profiles and engine, so each run gets fresh ones
    // in its own folder. The server address is set before the engine is made.
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        // Kept away from any sound server: an audio restart then fails, which is all the flow needs.
        qputenv("PULSE_SERVER", "unix:/nonexistent/vopa-no-server");
        InstallSettings(std::make_unique<TSettings>(Dir.filePath("settings.ini")));
        InstallAudioProfileStore(std::make_unique<TAudioProfiles>(Dir.filePath("audioprofielen.ini")));
        InstallAudioEngine(std::make_unique<TAudioEngine>());
        SetCurrentLanguage(0);
        // The styles have to be loaded before one can be applied by name.
        TThemeManager::LoadStyles();
        TThemeManager::Apply(QStringLiteral("Carbon"));
    }
    void TearDown() override
    {
        InstallAudioEngine(nullptr);
        InstallAudioProfileStore(nullptr);
        InstallSettings(nullptr);
        // The environment belongs to the whole process, so a test that runs later would otherwise
        // look for this server too.
        qunsetenv("PULSE_SERVER");
    }

    QTemporaryDir Dir;
};

} // namespace

// The hooks write each step into one list, so a single comparison covers which steps ran, how
// often and in what order.
TEST_P(SettingsFlowTest, TheWindowsStepsRunInOrder)
{
    const FlowCase c = GetParam();
    QWidget window;
    QToolButton* button = TSettingsFlow::MakeButton(&window);
    QStringList calls;
    QString audioText;
    TSettingsFlow::THooks hooks;
    // Takes the place of the modal dialog: it plays the user on the real dialog and returns its
    // result, all within the click on the settings button.
    hooks.ExecDialog = [&](QDialog* dialog) {
        auto& d = dynamic_cast<TfrmConfig&>(*dialog);
        TfrmConfig::THooks h;
        // Answers OK, so nothing blocks, and records the call, so a box that was not expected
        // breaks the comparison of steps.
        h.Message = [&](QMessageBox::Icon, const QString&, QMessageBox::StandardButtons) {
            calls << QStringLiteral("dialog box");
            return QMessageBox::Ok;
        };
        d.SetHooks(h);
        // The dialog is still collecting its outputs after it opens; it is filled in and closed
        // only when that is done.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.OutputsPending(); }, 20000));
        if (c.changeAudio)
            d.cbAudioRate->setCurrentIndex(d.cbAudioRate->findText(QStringLiteral("96000")));
        if (c.changeDb)
            d.edDbFolder->setText(Dir.path());
        QTest::mouseClick(c.ok ? d.btnOK : d.btnCancel, Qt::LeftButton);
        // Closing may take longer than the click itself, so the result is read only once the
        // dialog says it has closed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.Closed(); }, 20000));
        return d.result();
    };
    hooks.StopAllJingles = [&] { calls << QStringLiteral("jingles"); };
    // One player is empty on purpose: after an audio restart it has to be cleared, while the other
    // two get back the item they had.
    hooks.DeckItem = [&](int i, TMediaItem& item) {
        if (i == 1)
            return false; // player 2 is empty
        item.Title = QStringLiteral("item %1").arg(i + 1);
        return true;
    };
    hooks.ReloadDeck = [&](int i, const TMediaItem* item) {
        calls << (item ? QStringLiteral("load %1 %2").arg(i + 1).arg(item->Title)
                       : QStringLiteral("clear %1").arg(i + 1));
    };
    hooks.SetAudioText = [&](const QString& text) {
        calls << QStringLiteral("audio text");
        audioText = text;
    };
    hooks.ApplySettings = [&] { calls << QStringLiteral("apply"); };
    hooks.ApplyLinkSettings = [&] { calls << QStringLiteral("link"); };
    hooks.LoadDatabase = [&] { calls << QStringLiteral("database"); };
    // Returns a copy, so the database settings asked for before the dialog do not change along
    // with those after it.
    hooks.DatabaseSettings = [] { return Settings().Database; };
    hooks.UpdateStatusBar = [&] { calls << QStringLiteral("status"); };
    hooks.Message = [&](QMessageBox::Icon, const QString&) { calls << QStringLiteral("box"); };
    TSettingsFlow flow(&window, button, hooks);

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(flow.Shown(), 1);
    // The dialog is gone before the engine restarts, which the status bar says meanwhile.
    EXPECT_EQ(flow.AudioRestarting(), c.ok && c.changeAudio);
    if (flow.AudioRestarting()) {
        EXPECT_EQ(audioText, AudioRestartingText());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !flow.AudioRestarting(); }, 20000));
    // For the audio case this also proves that the window's settings are applied first, and that
    // jingles and players follow only after the restart has ended.
    EXPECT_EQ(calls.join(QStringLiteral(", ")), QString::fromLatin1(c.calls)) << c.name;
    if (c.ok && c.changeAudio) {
        // No server can be reached, so the restart ends without audio; the text may go on with the
        // reason, hence only its start is compared.
        EXPECT_TRUE(audioText.startsWith(NoAudioText())) << audioText.toStdString();
    }
}

// The cancel row changes both fields and still expects no steps, which shows that the result of
// the dialog decides and not its contents.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFlowTest,
    ::testing::Values(FlowCase{"cancel", false, true, true, ""},
                      FlowCase{"ok, nothing changed", true, false, false, "apply, link, status"},
                      FlowCase{"ok, database folder", true, false, true, "apply, link, database, status"},
                      FlowCase{"ok, audio", true, true, false,
                               "apply, link, audio text, status, box, jingles, audio text, load 1 "
                               "item 1, clear 2, load 3 item 3, status"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "ok, audio" becomes
        // "ok__audio". The cast keeps a negative char out of isalnum, which is undefined for it.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(SettingsFlowDatabaseKey, AnySettingThatNamesTheDatabaseOrItsLoginCounts)
{
    TSettings a(QStringLiteral("/nonexistent/settings.ini"));
    const TDatabaseSettings base = a.Database;
    // One change for each field, so a field that the comparison passes over fails at its own
    // index. A new database field needs a line here as well.
    const std::vector<std::function<void(TSettings&)>> changes = {
        [](TSettings& s) { s.Database.Use = !s.Database.Use; },
        [](TSettings& s) { s.Database.Type = QStringLiteral("MySQL"); },
        [](TSettings& s) { s.Database.Folder = QStringLiteral("/elsewhere"); },
        [](TSettings& s) { s.Database.Host = QStringLiteral("db"); },
        [](TSettings& s) { s.Database.Port = 1; },
        [](TSettings& s) { s.Database.Name = QStringLiteral("other"); },
        [](TSettings& s) { s.Database.User = QStringLiteral("someone else"); },
        [](TSettings& s) { s.Database.Password = QStringLiteral("x"); },
        [](TSettings& s) { s.Database.RequireTls = !s.Database.RequireTls; },
        [](TSettings& s) { s.Database.AllowPlain = !s.Database.AllowPlain; },
        [](TSettings& s) { s.Database.CaFile = QStringLiteral("/etc/vopa/ca.pem"); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Fresh settings every time: a change left over from an earlier round would hide a field
        // that is not compared.
        TSettings s(QStringLiteral("/nonexistent/settings.ini"));
        changes[i](s);
        EXPECT_FALSE(s.Database == base) << i;
    }
    TSettings same(QStringLiteral("/nonexistent/settings.ini"));
    // The other direction: a setting outside the database group must not make the database count
    // as changed.
    same.General.StationName = QStringLiteral("another station");
    EXPECT_TRUE(same.Database == base);
}
