#include "uSettingsFlow.h"

#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "settingsdialog/uConfig.h"
#include "uStatusTexts.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>

namespace vopa {

namespace {
constexpr int kRestartPauseMs = 50;
}

QString SettingsButtonHint()
{
    return LangText(QStringLiteral("Instellingen"), QStringLiteral("Paramètres"), QStringLiteral("Settings"),
                    QStringLiteral("Einstellungen"));
}

TSettingsFlow::TSettingsFlow(QWidget* AWindow, QToolButton* AButton, THooks AHooks)
    : QObject(AWindow), FWindow(AWindow), FButton(AButton), FHooks(std::move(AHooks))
{
    if (FButton)
        connect(FButton, &QToolButton::clicked, this, [this] { ShowSettings(); });
    ApplyLanguage();
    StyleChanged();
}

QToolButton* TSettingsFlow::MakeButton(QWidget* AParent)
{
    auto* b = new QToolButton(AParent);
    b->setObjectName(QStringLiteral("btnSettings"));
    b->setAutoRaise(true);
    b->setFixedSize(44, 48);
    b->setIconSize(QSize(20, 20));
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

void TSettingsFlow::ApplyLanguage()
{
    if (!FButton)
        return;
    FButton->setToolTip(SettingsButtonHint());
    FButton->setAccessibleName(SettingsButtonHint());
}

void TSettingsFlow::StyleChanged()
{
    if (FButton)
        FButton->setIcon(QIcon(QPixmap::fromImage(
            ConfigIconImage(TConfigIcon::General, FButton->palette().color(QPalette::ButtonText)))));
}

void TSettingsFlow::ShowSettings()
{
    const auto database = [this] {
        return FHooks.DatabaseSettings ? FHooks.DatabaseSettings() : TDatabaseSettings{};
    };
    const TDatabaseSettings before = database();
    bool restart = false;
    bool accepted = false;
    {
        TfrmConfig dialog(FWindow);
        ++FShown;
        const int result = FHooks.ExecDialog ? FHooks.ExecDialog(&dialog) : dialog.exec();
        accepted = result == QDialog::Accepted;
        restart = dialog.AudioRestartWanted();
    }
    // The dialog is gone before anything else happens; the engine restart, the slowest step,
    // comes last and shows in the status bar until it is done.
    if (accepted) {
        if (FHooks.ApplySettings)
            FHooks.ApplySettings();
        if (FHooks.ApplyLinkSettings)
            FHooks.ApplyLinkSettings();
        if (!(database() == before) && FHooks.LoadDatabase)
            FHooks.LoadDatabase();
    }
    if (restart)
        RestartAudio(accepted);
    if ((accepted || restart) && FHooks.UpdateStatusBar)
        FHooks.UpdateStatusBar();
}

void TSettingsFlow::RestartAudio(bool ASaveAfter)
{
    FRestarting = true;
    if (FHooks.SetAudioText)
        FHooks.SetAudioText(AudioRestartingText());
    // A moment first, so the window repaints without the dialog and shows the text above before
    // the engine's start holds the main thread.
    QTimer::singleShot(kRestartPauseMs, this, [this, ASaveAfter] {
        RestartAudioEngine(this, ASaveAfter,
                           [this](const TAudioRestartResult& AResult) { Restarted(AResult); });
    });
}

void TSettingsFlow::Restarted(const TAudioRestartResult& AResult)
{
    if (!AResult.Message.isEmpty()) {
        if (FHooks.Message)
            FHooks.Message(AResult.Icon, AResult.Message);
        else
            QMessageBox(AResult.Icon, QApplication::applicationDisplayName(), AResult.Message,
                        QMessageBox::Ok, FWindow)
                .exec();
    }
    AfterAudioRestart();
    FRestarting = false;
    ++FRestarts;
    if (FHooks.UpdateStatusBar)
        FHooks.UpdateStatusBar();
}

void TSettingsFlow::AfterAudioRestart()
{
    if (FHooks.StopAllJingles)
        FHooks.StopAllJingles();
    // Every player's item first: the streams on the old outputs are gone.
    TMediaItem items[3];
    bool held[3] = {false, false, false};
    for (int i = 0; i < 3; ++i)
        held[i] = FHooks.DeckItem && FHooks.DeckItem(i, items[i]);
    const TAudioEngine& engine = AudioEngine();
    if (FHooks.SetAudioText)
        FHooks.SetAudioText(engine.Available() ? engine.Status() : NoAudioText() + engine.LastError());
    // Back at the start of their item, stopped, on the outputs the engine now has.
    if (FHooks.ReloadDeck)
        for (int i = 0; i < 3; ++i)
            FHooks.ReloadDeck(i, held[i] ? &items[i] : nullptr);
}

} // namespace vopa
