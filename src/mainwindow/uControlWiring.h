#pragma once
// The control API put into the program: the bridge over the window and the server that listens
// for it, started from the settings' "[Bediening]" section (off by default), started again when
// the settings dialog changed the section, stopped first when the program closes. A server that
// cannot listen (a second copy of the program, a busy port, an address that is not this
// computer's) says why on the status bar; the window runs on without the API.
//
// Every member: main thread only.

#include "core/uSettings.h"
#include "uControlBridge.h"

#include <QString>
#include <functional>
#include <memory>

namespace vopa {

namespace api {
class TControlServer;
struct TControlServerLimits;
} // namespace api

// "Bediening op afstand: <reason>" in the current interface language. Any thread.
QString ControlStartFailedText(const QString& AReason);

class TControlWiring
{
public:
    struct THooks
    {
        // What the bridge reads of the window; its Publish, PublishPositions and Listening are
        // filled here.
        TControlBridge::THooks Bridge;
        std::function<void(const QString&)> ShowStatusMessage;
    };

    explicit TControlWiring(THooks AHooks);
    // Stops the server before the bridge goes.
    ~TControlWiring();
    TControlWiring(const TControlWiring&) = delete;
    TControlWiring& operator=(const TControlWiring&) = delete;

    // Starts, restarts or stops the server when the section differs from the one applied last
    // (or the server is not running as the section wants). The answer comes later (Started).
    void ApplySettings(const TControlSettings& ASettings);
    // Stops the server and forgets the section; later ApplySettings start it again. Safe twice.
    void Close();

    // The playback tick and a change the window reacted to: passed on to the bridge.
    void Tick();
    void Changed();

    // The server listens now.
    bool Listening() const;
    // Why the last start failed (empty: it did not, or none was tried).
    const QString& LastError() const { return FLastError; }
    // A start has been asked for and not answered yet.
    bool Starting() const { return FStarting; }
    // The server (null while the API is off) and the bridge (tests, benchmarks).
    api::TControlServer* Server() const { return FServer.get(); }
    TControlBridge& Bridge() { return *FBridge; }
    // Time bounds for the servers started from now on (tests shorten them).
    void SetLimits(const api::TControlServerLimits& ALimits);

private:
    void Started(const QString& AError);

    THooks FHooks;
    std::unique_ptr<TControlBridge> FBridge;
    std::unique_ptr<api::TControlServer> FServer; // after the bridge: goes first
    std::unique_ptr<api::TControlServerLimits> FLimits;
    TControlSettings FApplied;
    bool FApplying = false; // FApplied holds a section that was applied
    bool FStarting = false;
    QString FLastError;
};

} // namespace vopa
