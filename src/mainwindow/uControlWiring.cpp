/*
 * Joins the control bridge and its server, and turns the settings section into a running or
 * stopped server. The bridge calls back into this class, which passes changes on to the server if
 * there is one. ApplySettings prepares the server and asks for a start, and Started later receives
 * the outcome. The bridge is reset before a start, at its answer and on closing.
 */
#include "uControlWiring.h"

#include "api/uControlServer.h"
#include "core/uLanguage.h"

namespace vopa {

QString ControlStartFailedText(const QString& AReason)
{
    return LangText(QStringLiteral("Bediening op afstand: %1"), QStringLiteral("Pilotage à distance : %1"),
                    QStringLiteral("Remote control: %1"), QStringLiteral("Fernsteuerung: %1"))
        .arg(AReason);
}

TControlWiring::TControlWiring(THooks AHooks) : FHooks(std::move(AHooks))
{
    // A copy of the caller's hooks gets the three that need the server. They capture this object
    // and look up FServer at each call, so they hold before the first start and after Close.
    TControlBridge::THooks bridge = FHooks.Bridge;
    bridge.Listening = [this] { return Listening(); };
    bridge.Publish = [this](const QJsonObject& AChange) {
        if (FServer)
            FServer->Publish(AChange);
    };
    bridge.PublishPositions = [this](const QJsonObject& APositions) {
        if (FServer)
            FServer->PublishPositions(APositions);
    };
    FBridge = std::make_unique<TControlBridge>(std::move(bridge));
}

TControlWiring::~TControlWiring()
{
    Close();
}

void TControlWiring::SetLimits(const api::TControlServerLimits& ALimits)
{
    FLimits = std::make_unique<api::TControlServerLimits>(ALimits);
}

bool TControlWiring::Listening() const
{
    return FServer && FServer->IsListening();
}

// A section equal to the last one is skipped only while its server is starting or listening. After
// a failed start neither holds, so applying the same section tries again.
void TControlWiring::ApplySettings(const TControlSettings& ASettings)
{
    if (!ASettings.Use) {
        Close();
        return;
    }
    // The same section and a server that listens or is about to: nothing to do.
    if (FApplying && FApplied == ASettings && FServer && (FStarting || FServer->IsListening()))
        return;
    FApplied = ASettings;
    FApplying = true;
    if (!FServer) {
        // The server gets a reference to the bridge, so the bridge has to outlive it.
        FServer = std::make_unique<api::TControlServer>(*FBridge);
        // With the server itself as context, the connection ends when the server is destroyed.
        QObject::connect(FServer.get(), &api::TControlServer::Started, FServer.get(),
                         [this](const QString& AError) { Started(AError); });
    }
    if (FLimits)
        FServer->SetLimits(*FLimits);
    api::TControlServerConfig config;
    config.Address = ASettings.Address;
    config.Port = ASettings.Port;
    config.OscPort = ASettings.OscPort;
    config.OscAllowed = ASettings.OscAllowed;
    config.TokenWatch = ASettings.TokenWatch;
    config.TokenControl = ASettings.TokenControl;
    config.CertificateFile = ASettings.Certificate;
    config.KeyFile = ASettings.Key;
    // Set before Start, so that an answer arriving during that call would still clear it.
    FStarting = true;
    FLastError.clear();
    FBridge->Reset();
    FServer->Start(config);
}

// An empty AError means that the start succeeded; otherwise the text is kept for LastError and
// shown.
void TControlWiring::Started(const QString& AError)
{
    FStarting = false;
    FLastError = AError;
    FBridge->Reset();
    if (!AError.isEmpty() && FHooks.ShowStatusMessage)
        FHooks.ShowStatusMessage(ControlStartFailedText(AError));
}

void TControlWiring::Close()
{
    FApplying = false;
    FStarting = false;
    if (FServer) {
        FServer->Stop();
        FServer.reset();
    }
    FBridge->Reset();
}

void TControlWiring::Tick()
{
    FBridge->Tick();
}

void TControlWiring::Changed()
{
    FBridge->Changed();
}

} // namespace vopa
