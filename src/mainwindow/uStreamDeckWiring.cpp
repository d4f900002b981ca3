/*
 * Connects a Stream Deck view that outlives the window to the window's hooks. The constructor
 * installs three callbacks on the view, which pass pad presses and holds on and turn connection
 * changes into notices; the destructor takes them off again. Settings, polling and theme changes
 * go the other way, straight into the view.
 */
#include "uStreamDeckWiring.h"

#include "core/uLanguage.h"
#include "core/ui/uTheme.h"
#include "streamdeck/uDeckView.h"

#include <QApplication>
#include <QPalette>

namespace vopa {

QString DeckConnectedText(const QString& ADeviceName)
{
    return LangText(QStringLiteral("Elgato %1 verbonden"), QStringLiteral("Elgato %1 connecté"),
                    QStringLiteral("Elgato %1 connected"), QStringLiteral("Elgato %1 verbunden"))
        .arg(ADeviceName);
}

QString DeckDisconnectedText()
{
    return LangText(
        QStringLiteral("Elgato Stream Deck losgekoppeld"), QStringLiteral("Elgato Stream Deck déconnecté"),
        QStringLiteral("Elgato Stream Deck disconnected"), QStringLiteral("Elgato Stream Deck getrennt"));
}

TStreamDeckWiring::TStreamDeckWiring(TDeckView& AView, THooks AHooks)
    : FView(AView), FHooks(std::move(AHooks))
{
    FView.OnPadPress = [this](TDeckView&, int index) {
        if (FHooks.PadPress)
            FHooks.PadPress(index);
    };
    FView.OnPadHold = [this](TDeckView&, int index) {
        if (FHooks.PadHold)
            FHooks.PadHold(index);
    };
    FView.OnConnectionChange = [this](TDeckView&) { ConnectionChange(); };
    StyleChanged();
}

TStreamDeckWiring::~TStreamDeckWiring()
{
    // The lambdas capture this, so a view that kept them would call into a destroyed object.
    FView.OnPadPress = nullptr;
    FView.OnPadHold = nullptr;
    FView.OnConnectionChange = nullptr;
}

void TStreamDeckWiring::ApplySettings(bool AStreamDeckEnabled)
{
    FView.SetEnabled(AStreamDeckEnabled);
}

void TStreamDeckWiring::Close()
{
    FView.SetEnabled(false);
}

void TStreamDeckWiring::Poll()
{
    FView.Poll();
}

void TStreamDeckWiring::StyleChanged()
{
    TDeckTheme theme;
    theme.Dark = TThemeManager::IsDark();
    theme.Window = TThemeManager::StyleColor(scWindow, QApplication::palette().color(QPalette::Button));
    theme.Accent = TThemeManager::AccentColor();
    // The theme has to be in place before the keys are invalidated, or they could be redrawn in
    // the old colours.
    FView.SetTheme(theme);
    FView.InvalidateAll();
}

void TStreamDeckWiring::ConnectionChange()
{
    if (!FHooks.ShowStatusMessage)
        return;
    // The new state is read from the view, not passed in, so Connected() must be up to date when
    // OnConnectionChange fires.
    if (FView.Connected())
        FHooks.ShowStatusMessage(DeckConnectedText(FView.DeviceName()));
    else
        FHooks.ShowStatusMessage(DeckDisconnectedText());
}

} // namespace vopa
