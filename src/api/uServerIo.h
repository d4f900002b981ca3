#pragma once
// The control server's I/O side: lives on the server's own thread and owns every socket there
// (HTTP or HTTPS, the WebSockets, the OSC socket). It checks and routes what arrives and asks the
// main thread (through the functions it was given, which queue) for the state or a command; it
// never calls the backend and never waits for the main thread. Internal to the server.

#include "uApiAuth.h"
#include "uControlServer.h"
#include "uHttpRequest.h"
#include "uOscPacket.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTimer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;
class QWebSocket;
class QWebSocketServer;

namespace vopa::api {

// What Listen needs besides the config: the certificate read by a job, and the bounds.
struct TListenSetup
{
    TControlServerConfig Config;
    TControlServerLimits Limits;
    QSslCertificate Certificate; // null: plain HTTP
    QSslKey Key;
    quint64 Generation = 0; // given back with the answer
};

// The main thread's side of the hand-over. Each function is called on the I/O thread and must
// only queue work to the main thread.
struct TMainLink
{
    std::function<void(quint64 ARequest)> WantState;
    std::function<void(quint64 ARequest, const TCommand& ACommand)> WantCommand;
    std::function<void(quint64 AGeneration, const QString& AError, quint16 AHttp, quint16 AOsc)> Listened;
};

class TServerIo : public QObject
{
    Q_OBJECT
public:
    // Made on the main thread, then moved to the I/O thread; every other method runs there.
    TServerIo(TMainLink ALink, std::shared_ptr<std::atomic<int>> AListeners,
              std::shared_ptr<std::atomic<quint64>> AOscRefused);
    ~TServerIo() override;

    void Listen(const TListenSetup& ASetup); // closes what was open, binds, answers Listened
    void CloseAll();
    void StateReady(quint64 ARequest, const QJsonObject& AState);
    void CommandDone(quint64 ARequest, const TReply& AReply);
    void Broadcast(const QJsonObject& AChange); // a change or positions

private:
    struct THttpConn
    {
        QPointer<QTcpSocket> Socket;
        QString Address;
        qint64 RequestStartMs = 0; // first byte of the request being read; 0: none yet
        qint64 HeadersDoneMs = 0;
        qint64 LastMs = 0;
        int Requests = 0;
        bool Busy = false;     // waiting for the main thread's answer
        bool HeadOnly = false; // the request being answered is a HEAD
        bool KeepAlive = true;
        bool Closing = false;
    };
    struct TWsClient
    {
        QPointer<QWebSocket> Socket;
        QPointer<QTcpSocket> Raw;
        QString Address;
        TAccess Access = TAccess::None;
        qint64 OpenedMs = 0;
        qint64 FrameStartMs = 0; // a frame begun and not finished; 0: none
        bool StateSent = false;
    };
    struct THandOver // a socket handed to the WebSocket handshake, not yet a client
    {
        QPointer<QTcpSocket> Raw;
        QString Address;
        TAccess Access = TAccess::None;
        qint64 SinceMs = 0;
    };
    struct TOscSubscriber
    {
        QHostAddress Address;
        quint16 Port = 0;
        qint64 LastMs = 0;
        bool Primed = false; // has had the whole state
    };
    enum class TPendingKind
    {
        HttpState,
        HttpCommand,
        WsState,
        WsCommand,
        OscState,
        OscCommand,
    };
    struct TPending
    {
        TPendingKind Kind;
        quint64 Connection = 0;
        QJsonValue WsId{QJsonValue::Undefined};
    };

    qint64 Now() const { return FClock.elapsed(); }
    int ConnectionCount() const;
    void UpdateListeners();
    void TakeConnections();
    void OnHttpReadable(quint64 AId);
    void HandleRequest(quint64 AId, THttpConn& AConn, const THttpRequest& ARequest);
    void HandOverWebSocket(quint64 AId, THttpConn& AConn, const THttpRequest& ARequest, TAccess AAccess);
    void TakeWebSockets();
    void OnWsText(quint64 AId, const QString& AText);
    void SendState(quint64 AId, TWsClient& AClient);
    bool SendWs(quint64 AId, TWsClient& AClient, const QByteArray& AText);
    void DropWs(quint64 AId, const char* AWhy);
    void Respond(THttpConn& AConn, int AStatus, const QJsonObject& ABody,
                 const QByteArray& AExtraHeaders = {});
    void RespondError(THttpConn& AConn, int AStatus, TApiText AText, const QByteArray& AExtraHeaders = {});
    void RespondBytes(THttpConn& AConn, int AStatus, const QByteArray& AContentType, const QByteArray& ABody,
                      const QByteArray& AExtraHeaders);
    void CloseHttp(quint64 AId);
    void BeginClose(THttpConn& AConn);
    bool OriginAllowed(const QByteArray& AOrigin) const;
    quint64 NewRequest(TPendingKind AKind, quint64 AConnection,
                       const QJsonValue& AWsId = QJsonValue(QJsonValue::Undefined));
    void Sweep();
    void OnOscReadable();
    bool OscAllowed(const QHostAddress& AAddress) const;
    void SendOsc(const TOscSubscriber& ASubscriber, const QList<QByteArray>& AMessages);

    TMainLink FLink;
    std::shared_ptr<std::atomic<int>> FListeners;
    std::shared_ptr<std::atomic<quint64>> FOscRefused;
    TControlServerLimits FLimits;
    THttpLimits FHttpLimits;
    TControlServerConfig FConfig;
    TTokenCheck FTokens;
    TFailureLimiter FFailures{5, 10000};
    QElapsedTimer FClock;
    QTimer FSweep;
    std::unique_ptr<QTcpServer> FServer;
    std::unique_ptr<QWebSocketServer> FWsServer;
    std::unique_ptr<QUdpSocket> FOsc;
    QList<QByteArray> FOwnOrigins;
    QList<QPair<QHostAddress, int>> FOscAllowed;
    std::map<quint64, THttpConn> FHttp;
    std::map<quint64, TWsClient> FWs;
    std::map<quint64, THandOver> FHandOvers;
    std::map<quint64, TPending> FPending;
    QList<TOscSubscriber> FOscSubscribers;
    TOscMirror FOscMirror;
    quint64 FNextId = 1;
};

} // namespace vopa::api
