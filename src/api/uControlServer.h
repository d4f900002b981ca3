#pragma once
// The control server: HTTP, WebSocket and OSC on one I/O thread of its own, so a slow or hostile
// peer never costs the main thread a tick. The I/O thread reads and checks every request (size,
// time, token, origin) and turns it into a TCommand; the command is queued to the main thread,
// run there by the backend exactly as the window runs the same key, and the reply queued back.
// State is never computed on the I/O thread: the main thread publishes changes as they happen
// and the server only passes them on (positions at most every 250 ms).

#include "uControlBackend.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <memory>

namespace vopa::api {

class TServerIo;

// Time and size bounds of the server. The program keeps the defaults; tests shorten the times.
struct TControlServerLimits
{
    int HeaderTimeMs = 10000; // from a request's first byte to the end of its headers
    int BodyTimeMs = 10000;   // from the end of the headers to the end of the body
    int IdleTimeMs = 15000;   // a kept-alive connection without a request
    int RequestsPerConnection = 100;
    int WsTokenTimeMs = 2000; // a WebSocket without a header token must send one this fast
    int WsFrameTimeMs = 5000; // a WebSocket frame begun must be complete this fast
    qint64 WsMaxMessage = 64 * 1024;
    qint64 WsMaxBacklog = 1024 * 1024; // bytes a client has not read yet before it is dropped
    int PositionsIntervalMs = 250;
    int OscSilenceMs = 60000; // an OSC subscriber that sent nothing this long is forgotten
    int AuthFailures = 5;     // failed token attempts from one address before a pause
    int AuthPauseMs = 10000;  // the first pause; each next one doubles (at most 10 minutes)
};

class TControlServer : public QObject
{
    Q_OBJECT
public:
    explicit TControlServer(TControlBackend& ABackend, QObject* AParent = nullptr); // main thread
    // Main thread: closes every connection and ends the I/O thread (bounded wait).
    ~TControlServer() override;
    TControlServer(const TControlServer&) = delete;
    TControlServer& operator=(const TControlServer&) = delete;

    // Main thread. Binds on the I/O thread and answers with Started(error) (queued; empty error =
    // listening). Port 0 picks a free port; HttpPort()/OscPort() then say which. Calling Start
    // again restarts with the new config. The address must be an IP literal (no name lookup).
    // Refuses anything but loopback unless both tokens are set. Errors (port busy, address
    // refused, certificate unreadable) come as a clear text in the interface language.
    void Start(const TControlServerConfig& AConfig);
    void Stop();                                          // main thread
    [[nodiscard]] bool IsListening() const;               // main thread
    [[nodiscard]] quint16 HttpPort() const;               // main thread, valid after Started("")
    [[nodiscard]] quint16 OscPort() const;                // main thread, 0 without OSC
    void Publish(const QJsonObject& AChange);             // main thread: a change (see uControlBackend.h)
    void PublishPositions(const QJsonObject& APositions); // main thread; passed on at most every 250 ms

    // Bounds used by the next Start. Main thread.
    void SetLimits(const TControlServerLimits& ALimits);
    // OSC messages from addresses outside the allowed list, ignored since the start. Any thread.
    [[nodiscard]] quint64 OscRefusedCount() const;

signals:
    void Started(const QString& AError);

private:
    struct TPrivate;
    std::unique_ptr<TPrivate> D;
};

} // namespace vopa::api
