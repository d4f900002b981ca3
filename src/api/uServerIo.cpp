/*
 * Runs the network side of the control API: HTTP and WebSocket on one TCP port, OSC on a UDP port.
 * A connection begins as HTTP and may be handed over to the WebSocket server, while OSC peers are
 * known by address and port. Work for the program leaves through FLink under an id stored in
 * FPending; StateReady and CommandDone bring the answer back and look the connection up again, as
 * it may be gone by then. The maps are keyed by ids rather than pointers, so a late signal or
 * answer finds no entry and does nothing. Sweep enforces the time bounds, and CloseAll ends
 * everything before a new Listen.
 */
#include "uServerIo.h"

#include "uApiRoutes.h"
#include "webpage/uWebPage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <sys/socket.h>

// Resources live in a static library: they are linked in only when named once.
static void InitApiResources()
{
    // Q_INIT_RESOURCE has to be expanded outside any namespace, which is why this function stands
    // in the global one.
    Q_INIT_RESOURCE(api);
}

namespace vopa::api {

namespace {

// How often Sweep runs, so a time bound takes effect up to about this much late.
constexpr int kSweepMs = 100;
// How long a connection whose answer has been written stays open so that the peer can read it.
constexpr int kLingerMs = 2000;
// How long an HTTP request may wait for the program's answer before Sweep replies 503 in its
// place.
constexpr int kBusyMs = 30000;
// Bound on unread request bytes of one HTTP connection, including requests sent ahead while an
// earlier one is being answered.
constexpr qint64 kMaxBufferedBytes = 1024 * 1024;
constexpr int kMaxOscSubscribers = 64;
// Bound on FPending, shared by HTTP, WebSocket and OSC requests.
constexpr qint64 kMaxPendingRequests = 1024;

// The phrase for the status line. Clients act on the number, so a status not listed here still
// gets a usable line with a neutral word.
QByteArray Reason(int AStatus)
{
    switch (AStatus) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

QString AddressText(const QHostAddress& AAddress)
{
    bool isV4 = false;
    const quint32 v4 = AAddress.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : AAddress.toString();
}

QByteArray Json(const QJsonObject& AObject)
{
    return QJsonDocument(AObject).toJson(QJsonDocument::Compact);
}

} // namespace

TServerIo::TServerIo(TMainLink ALink, std::shared_ptr<std::atomic<int>> AListeners,
                     std::shared_ptr<std::atomic<quint64>> AOscRefused)
    : FLink(std::move(ALink)), FListeners(std::move(AListeners)), FOscRefused(std::move(AOscRefused))
{
    InitApiResources();
    FClock.start();
    // As a child the timer follows this object when it is moved to another thread; a timer must be
    // started and stopped in the thread it lives in.
    FSweep.setParent(this);
    FSweep.setInterval(kSweepMs);
    connect(&FSweep, &QTimer::timeout, this, [this] { Sweep(); });
}

TServerIo::~TServerIo()
{
    CloseAll();
}

// Counts a connection in whichever of the three maps holds it. HTTP connections that are closing
// but still linger are included, so they take up a place under MaxConnections.
int TServerIo::ConnectionCount() const
{
    return static_cast<int>(FHttp.size() + FWs.size() + FHandOvers.size());
}

// Has to be called after each change to FWs or FOscSubscribers. The count is atomic because it is
// shared outside this object. WebSockets that have not signed in yet are included, plain HTTP
// connections are not.
void TServerIo::UpdateListeners()
{
    FListeners->store(static_cast<int>(FWs.size() + FOscSubscribers.size()));
}

// Ends all connections and servers and leaves the object ready for another Listen. Dropping
// FPending makes answers still under way find no entry. FNextId keeps counting, so such an answer
// cannot match a later request either.
void TServerIo::CloseAll()
{
    FSweep.stop();
    for (auto& [id, conn] : FHttp)
        if (conn.Socket) {
            // Disconnected first: abort() emits disconnected, and that handler would erase from
            // the map this loop is walking. The two loops below keep the same order.
            conn.Socket->disconnect(this);
            conn.Socket->abort();
            conn.Socket->deleteLater();
        }
    FHttp.clear();
    for (auto& [id, client] : FWs)
        if (client.Socket) {
            client.Socket->disconnect(this);
            client.Socket->abort();
            client.Socket->deleteLater();
        }
    FWs.clear();
    for (auto& [id, handOver] : FHandOvers)
        if (handOver.Raw) {
            handOver.Raw->disconnect(this);
            handOver.Raw->abort();
            handOver.Raw->deleteLater();
        }
    FHandOvers.clear();
    FPending.clear();
    FOscSubscribers.clear();
    if (FServer)
        FServer->close();
    FServer.reset();
    FWsServer.reset();
    FOsc.reset();
    UpdateListeners();
}

// Replaces whatever was running with the given setup. The outcome is reported once through
// FLink.Listened, with the Generation of the setup: an error text and two zero ports, or an empty
// text and the ports really in use. HTTP and OSC stand or fall together.
void TServerIo::Listen(const TListenSetup& ASetup)
{
    CloseAll();
    FConfig = ASetup.Config;
    FLimits = ASetup.Limits;
    FTokens.SetTokens(FConfig.TokenWatch, FConfig.TokenControl);
    FFailures = TFailureLimiter(FLimits.AuthFailures, FLimits.AuthPauseMs);
    const QHostAddress address(FConfig.Address);

    const bool secure = !ASetup.Certificate.isNull();
    if (secure) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setLocalCertificate(ASetup.Certificate);
        ssl.setPrivateKey(ASetup.Key);
        // Clients are not asked for a certificate; who may do what is decided by the tokens.
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(ssl);
        server->setHandshakeTimeout(FLimits.HeaderTimeMs);
        FServer = std::move(server);
    } else {
        FServer = std::make_unique<QTcpServer>();
    }
    FServer->setMaxPendingConnections(std::max(1, FConfig.MaxConnections));
    // This signal and not newConnection: a QSslServer announces newConnection before the TLS
    // handshake is finished, when there is no socket to take yet.
    connect(FServer.get(), &QTcpServer::pendingConnectionAvailable, this, [this] { TakeConnections(); });
    if (!FServer->listen(address, static_cast<quint16>(std::clamp(FConfig.Port, 0, 65535)))) {
        const QString error =
            ApiMessage(TApiText::PortBusy, QString::number(FConfig.Port), FServer->errorString());
        FServer.reset();
        FLink.Listened(ASetup.Generation, error, 0, 0);
        return;
    }
    // Read back from the server, since a configured port of 0 lets the system choose one. The
    // origins below need the real number.
    const quint16 httpPort = FServer->serverPort();

    // This server does not listen by itself; it gets sockets through handleConnection. Non-secure
    // mode fits TLS connections as well, because their QSslSocket has already decrypted the bytes.
    FWsServer =
        std::make_unique<QWebSocketServer>(QStringLiteral("VOPA-Live"), QWebSocketServer::NonSecureMode);
    FWsServer->setHandshakeTimeout(std::chrono::milliseconds(FLimits.HeaderTimeMs));
    connect(FWsServer.get(), &QWebSocketServer::newConnection, this, [this] { TakeWebSockets(); });

    // The page of this server (and tools on this computer) may send; no other site's page.
    FOwnOrigins.clear();
    FOwnScheme = secure ? "https://" : "http://";
    FOwnPort = httpPort;
    const QByteArray scheme = secure ? "https://" : "http://";
    const QByteArray port = ':' + QByteArray::number(httpPort);
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        FOwnOrigins.append(scheme + '[' + address.toString().toLatin1() + ']' + port);
    else
        FOwnOrigins.append(scheme + address.toString().toLatin1() + port);
    // A page opened on this computer may name it in any of these three ways, whichever loopback
    // address is configured.
    if (address.isLoopback()) {
        FOwnOrigins.append(scheme + "localhost" + port);
        FOwnOrigins.append(scheme + "127.0.0.1" + port);
        FOwnOrigins.append(scheme + "[::1]" + port);
    }

    quint16 oscPort = 0;
    if (FConfig.OscPort != 0) {
        FOscAllowed.clear();
        // Builds the list OscAllowed() checks. An entry with '/' is a subnet, another one a single
        // address, marked by the prefix -1. Entries that cannot be read are left out, and with an
        // empty list no sender is accepted.
        for (const QString& entry : FConfig.OscAllowed) {
            const QString text = entry.trimmed();
            if (text.contains(QLatin1Char('/'))) {
                const auto subnet = QHostAddress::parseSubnet(text);
                if (!subnet.first.isNull())
                    FOscAllowed.append(subnet);
            } else if (QHostAddress host; host.setAddress(text)) {
                FOscAllowed.append({host, -1});
            }
        }
        FOsc = std::make_unique<QUdpSocket>();
        // 0 in the configuration means OSC is off, so a negative number is the way to let the
        // system choose: -1 becomes 0 for bind. Values above 65535 are cut to it.
        const quint16 wanted =
            FConfig.OscPort < 0 ? 0 : static_cast<quint16>(std::min(FConfig.OscPort, 65535));
        if (!FOsc->bind(address, wanted)) {
            const QString error =
                ApiMessage(TApiText::OscPortBusy, QString::number(FConfig.OscPort), FOsc->errorString());
            // The HTTP server is already listening at this point, so everything is taken down
            // again before the error is reported.
            CloseAll();
            FLink.Listened(ASetup.Generation, error, 0, 0);
            return;
        }
        oscPort = FOsc->localPort();
        connect(FOsc.get(), &QUdpSocket::readyRead, this, [this] { OnOscReadable(); });
    }
    FSweep.start();
    FLink.Listened(ASetup.Generation, QString(), httpPort, oscPort);
}

// Compares the whole origin: scheme, host and port must all match. First come the names collected
// by Listen, then the address this connection arrived at.
bool TServerIo::OriginAllowed(const QByteArray& AOrigin, const QHostAddress& ALocal) const
{
    const QByteArray origin = AOrigin.toLower();
    if (FOwnOrigins.contains(origin))
        return true;
    // Listening on every address: the page was loaded from the address this connection reached
    // (an IP address, never a name, so another site cannot pass for it by its DNS).
    bool isV4 = false;
    const quint32 v4 = ALocal.toIPv4Address(&isV4);
    const QHostAddress local = isV4 ? QHostAddress(v4) : ALocal;
    const QByteArray host = local.protocol() == QAbstractSocket::IPv6Protocol
                                ? '[' + local.toString().toLatin1().toLower() + ']'
                                : local.toString().toLatin1();
    return origin == FOwnScheme + host + ':' + QByteArray::number(FOwnPort);
}

// Stores where an answer belongs and returns the id that travels with the request. Connections
// take their ids from the same counter. OSC requests pass 0 as the connection, since their answers
// do not go back to one.
quint64 TServerIo::NewRequest(TPendingKind AKind, quint64 AConnection, const QJsonValue& AWsId)
{
    const quint64 id = FNextId++;
    FPending.emplace(id, TPending{AKind, AConnection, AWsId});
    return id;
}

// ---- HTTP -------------------------------------------------------------------------------------

void TServerIo::TakeConnections()
{
    while (FServer && FServer->hasPendingConnections()) {
        QTcpSocket* socket = FServer->nextPendingConnection();
        if (!socket)
            break;
        // The server is the socket's parent and would delete it along with itself. From here this
        // object owns it and has to call deleteLater.
        socket->setParent(nullptr);
        const quint64 id = FNextId++;
        THttpConn conn;
        conn.Socket = socket;
        conn.Address = AddressText(socket->peerAddress());
        conn.LastMs = Now();
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { OnHttpReadable(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { CloseHttp(id); });
        const auto it = FHttp.emplace(id, std::move(conn)).first;
        // The new connection is already in the map and counts: with a maximum of 32 the 33rd gets
        // the 503. It has to be in the map first, as the answer is written through its entry and
        // Sweep closes it afterwards.
        if (ConnectionCount() > std::max(1, FConfig.MaxConnections)) {
            it->second.KeepAlive = false;
            RespondError(it->second, 503, TApiText::Busy, "Retry-After: 5\r\n");
            continue;
        }
        // Bytes that came before readyRead was connected raise no further signal, so they are
        // looked at here.
        if (socket->bytesAvailable() > 0)
            OnHttpReadable(id);
    }
}

// Also runs as the handler of disconnected, hence the disconnect before abort(), which keeps it
// from being entered again. The socket may be in the middle of emitting that signal, so it is
// deleted later.
void TServerIo::CloseHttp(quint64 AId)
{
    const auto it = FHttp.find(AId);
    if (it == FHttp.end())
        return;
    if (it->second.Socket) {
        it->second.Socket->disconnect(this);
        it->second.Socket->abort();
        it->second.Socket->deleteLater();
    }
    FHttp.erase(it);
}

// Reads at most one request per call, from readyRead or from the queued call in RespondBytes. The
// order of the checks matters: a closing connection only has its bytes thrown away, the size bound
// holds even while a request is being answered, and parsing starts only when no answer is
// outstanding.
void TServerIo::OnHttpReadable(quint64 AId)
{
    const auto it = FHttp.find(AId);
    if (it == FHttp.end() || !it->second.Socket)
        return;
    THttpConn& conn = it->second;
    if (conn.Closing) {
        conn.Socket->readAll(); // thrown away: the answer said the connection ends
        return;
    }
    QTcpSocket* socket = conn.Socket;
    // Requests sent ahead are kept up to a bound; past it the peer is dropped. (A bounded read
    // buffer in the socket would do it too, but skipping a request does not wake its reading.)
    if (socket->bytesAvailable() > kMaxBufferedBytes) {
        CloseHttp(AId);
        return;
    }
    if (conn.Busy)
        return; // the next request waits in the buffer until this one is answered
    // A peer that sends requests and does not read the answers is dropped, never waited for.
    if (socket->bytesToWrite() > FLimits.WsMaxBacklog) {
        CloseHttp(AId);
        return;
    }
    const qint64 now = Now();
    conn.LastMs = now;
    // A body arriving in many small pieces is not read again for each of them.
    if (conn.Needed > 0 && socket->bytesAvailable() < conn.Needed)
        return;
    // Peeked, not read: an unfinished request stays in the socket and is parsed from its start
    // again next time, and the bytes of an upgrade must still be there for the WebSocket
    // handshake.
    const QByteArray data = socket->peek(socket->bytesAvailable());
    if (data.isEmpty())
        return;
    // Set once per request, at its first bytes. Later pieces must not move it, or a peer sending a
    // byte now and then would never reach the header time limit in Sweep.
    if (conn.RequestStartMs == 0)
        conn.RequestStartMs = now;

    const THttpReadResult read = ReadHttpRequest(data, FHttpLimits);
    if (read.State == THttpReadState::NeedMore) {
        if (read.HeadersDone && conn.HeadersDoneMs == 0)
            conn.HeadersDoneMs = now;
        conn.Needed = read.Needed;
        return;
    }
    if (read.State == THttpReadState::Failed) {
        // After a malformed request nobody can tell where the next one begins, so the connection
        // ends with this answer.
        conn.KeepAlive = false;
        RespondError(conn, read.Status, read.Text);
        return;
    }
    // Back to "no request under way" for Sweep. A Needed left over from this request would keep a
    // shorter next one waiting.
    conn.RequestStartMs = 0;
    conn.HeadersDoneMs = 0;
    conn.Needed = 0;
    ++conn.Requests;
    const THttpRequest& request = read.Request;
    const bool upgrade = request.Header("upgrade").toLower() == "websocket";
    // An upgrade is left in the buffer, because QWebSocketServer reads the handshake itself.
    if (!upgrade)
        socket->skip(read.Consumed);
    // With a limit of 100, the 100th request is still answered, but with "Connection: close".
    conn.KeepAlive = request.KeepAlive && conn.Requests < FLimits.RequestsPerConnection;
    conn.HeadOnly = request.Method == "HEAD";
    HandleRequest(AId, conn, request);
}

// Decides one complete request. Each path ends in exactly one of three ways: an answer written
// here, the connection marked Busy with a request sent to the program, or a hand-over to the
// WebSocket server. The checks run from the cheapest and most public to those that need a token,
// and the program is asked last.
void TServerIo::HandleRequest(quint64 AId, THttpConn& AConn, const THttpRequest& ARequest)
{
    const bool upgrade = ARequest.Header("upgrade").toLower() == "websocket";
    if (upgrade)
        AConn.KeepAlive = false; // refused upgrades close: the handshake bytes are still unread

    // The second screen's own files need no token: the page signs in by itself.
    if (!upgrade && (ARequest.Method == "GET" || ARequest.Method == "HEAD")) {
        if (const auto file = vopa::web::WebPageFile(ARequest.Path)) {
            RespondBytes(AConn, 200, file->ContentType, file->Bytes, vopa::web::WebPageHeaders());
            return;
        }
    }
    // Before the token is looked at, so a paused address learns nothing about further guesses, not
    // even a right one. Retry-After is in seconds: 30000 ms gives 30, and anything below 1000 ms
    // is raised to 1.
    if (FFailures.Paused(AConn.Address, Now())) {
        RespondError(AConn, 429, TApiText::TooManyAttempts,
                     "Retry-After: " + QByteArray::number(std::max(1, FLimits.AuthPauseMs / 1000)) + "\r\n");
        return;
    }
    const TRoute route = RouteRequest(ARequest.Method, ARequest.Path, ARequest.Query, ARequest.Body);
    // Unknown paths and wrong methods are answered without a token. Other errors, such as a bad
    // command body, wait until access has been checked.
    if (route.Kind == TRouteKind::Error && (route.Status == 404 || route.Status == 405)) {
        Respond(AConn, route.Status, route.Body,
                route.Allow.isEmpty() ? QByteArray() : "Allow: " + route.Allow + "\r\n");
        return;
    }
    if (route.Kind == TRouteKind::OpenApi) {
        QFile file(QStringLiteral(":/api/openapi.json"));
        const QByteArray document = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("{}");
        RespondBytes(AConn, 200, "application/json; charset=utf-8", document, {});
        return;
    }
    // A page of another site may neither command nor listen in (its user's browser would carry
    // the request); tools send no Origin at all.
    const bool hasOrigin = ARequest.HasHeader("origin");
    if (hasOrigin && (ARequest.Method == "POST" || route.Kind == TRouteKind::Events) &&
        !OriginAllowed(ARequest.Header("origin"), AConn.Socket->localAddress())) {
        RespondError(AConn, 403, TApiText::OriginRefused);
        return;
    }

    const QByteArray token = BearerToken(ARequest.Header("authorization"));
    const TAccess access = FTokens.Check(token);
    // A request without a token does not count as a failed attempt, only one with a wrong token; a
    // right one is reported as a success.
    if (!token.isEmpty() && access == TAccess::None)
        FFailures.Failed(AConn.Address, Now());
    else if (access != TAccess::None)
        FFailures.Succeeded(AConn.Address);

    if (route.Kind == TRouteKind::Events && upgrade) {
        // An upgrade without any token is let through with no access, because a browser's
        // WebSocket cannot set an Authorization header. Such a client must send the token as its
        // first message, see OnWsText. A wrong token is refused right here.
        if (!token.isEmpty() && access == TAccess::None) {
            RespondError(AConn, 401, TApiText::Unauthorized, "WWW-Authenticate: Bearer\r\n");
            return;
        }
        // The hand-over erases this connection from FHttp, so AConn must not be touched after the
        // call.
        HandOverWebSocket(AId, AConn, ARequest, access);
        return;
    }
    if (access == TAccess::None) {
        RespondError(AConn, 401, TApiText::Unauthorized, "WWW-Authenticate: Bearer\r\n");
        return;
    }
    // The events path has nothing to give to a plain request; it works only as a WebSocket.
    if (route.Kind == TRouteKind::Events) {
        RespondError(AConn, 400, TApiText::BadRequest);
        return;
    }
    if (route.Kind == TRouteKind::Command && route.NeedsControl && access != TAccess::Control) {
        RespondError(AConn, 403, TApiText::Forbidden);
        return;
    }
    if (route.Kind == TRouteKind::Error) {
        Respond(AConn, route.Status, route.Body);
        return;
    }
    if (FPending.size() >= kMaxPendingRequests) {
        RespondError(AConn, 503, TApiText::Busy, "Retry-After: 1\r\n");
        return;
    }
    // Set before the request leaves: StateReady and CommandDone drop an answer for a connection
    // that is not Busy. While it is set, OnHttpReadable leaves further requests in the buffer.
    AConn.Busy = true;
    AConn.BusySinceMs = Now();
    if (route.Kind == TRouteKind::State) {
        FLink.WantState(NewRequest(TPendingKind::HttpState, AId));
        return;
    }
    TCommand command = route.Command;
    command.Origin = TCommandOrigin::Http;
    FLink.WantCommand(NewRequest(TPendingKind::HttpCommand, AId), command);
}

// Writes the complete answer and puts the connection into its next state: closing, or ready for
// another request. KeepAlive has to be decided before the call. Each line in AExtraHeaders must
// bring its own CRLF, as the empty line that ends the headers follows directly.
void TServerIo::RespondBytes(THttpConn& AConn, int AStatus, const QByteArray& AContentType,
                             const QByteArray& ABody, const QByteArray& AExtraHeaders)
{
    if (!AConn.Socket)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(AStatus) + ' ' + Reason(AStatus) + "\r\n";
    head += "Content-Type: " + AContentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(ABody.size()) + "\r\n";
    head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    head += AConn.KeepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += AExtraHeaders;
    head += "\r\n";
    AConn.Socket->write(head);
    // An answer to HEAD keeps the Content-Length of the body it leaves out.
    if (!AConn.HeadOnly)
        AConn.Socket->write(ABody);
    AConn.Busy = false;
    AConn.HeadOnly = false;
    // Starts the clock for the idle limit, or for the lingering close.
    AConn.LastMs = Now();
    if (!AConn.KeepAlive) {
        BeginClose(AConn);
        return;
    }
    // A request that came in while this one was answered.
    if (AConn.Socket->bytesAvailable() > 0) {
        const QPointer<QTcpSocket> socket = AConn.Socket;
        // readyRead comes for new bytes, so a request already in the buffer would lie there
        // unnoticed. The call is queued because a direct one would nest deeper with every request
        // sent ahead, and could remove the connection while the caller still uses AConn.
        QMetaObject::invokeMethod(
            this,
            [this, socket] {
                for (auto& [id, conn] : FHttp)
                    if (conn.Socket == socket) {
                        OnHttpReadable(id);
                        return;
                    }
            },
            Qt::QueuedConnection);
    }
}

void TServerIo::BeginClose(THttpConn& AConn)
{
    // A lingering close: the answer goes out, then our side ends (FIN) while what the peer still
    // sends is read and thrown away. Closing at once with unread bytes would make the kernel send
    // a reset, and a reset may destroy the answer before the peer read it.
    AConn.Closing = true;
    QTcpSocket* socket = AConn.Socket;
    if (qobject_cast<QSslSocket*>(socket)) {
        socket->disconnectFromHost(); // the TLS close, after the answer
        return;
    }
    // Ends our side once nothing is left to write; an earlier shutdown would cut the answer short.
    // If flush() cannot get rid of everything, bytesWritten calls this again until the buffer is
    // empty. Sweep removes the connection after kLingerMs.
    auto shutWrite = [socket] {
        if (socket->bytesToWrite() == 0 && socket->socketDescriptor() >= 0)
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    };
    socket->flush();
    if (socket->bytesToWrite() == 0)
        shutWrite();
    else
        connect(socket, &QTcpSocket::bytesWritten, this, shutWrite);
}

void TServerIo::Respond(THttpConn& AConn, int AStatus, const QJsonObject& ABody,
                        const QByteArray& AExtraHeaders)
{
    RespondBytes(AConn, AStatus, "application/json; charset=utf-8", Json(ABody), AExtraHeaders);
}

void TServerIo::RespondError(THttpConn& AConn, int AStatus, TApiText AText, const QByteArray& AExtraHeaders)
{
    Respond(AConn, AStatus, ApiErrorBody(AText), AExtraHeaders);
}

// ---- WebSocket --------------------------------------------------------------------------------

void TServerIo::HandOverWebSocket(quint64 AId, THttpConn& AConn, const THttpRequest& ARequest,
                                  TAccess AAccess)
{
    Q_UNUSED(ARequest);
    QTcpSocket* raw = AConn.Socket;
    const QString address = AConn.Address;
    // The HTTP handlers must go, or the next bytes and the end of the connection would still be
    // reported under the old id.
    raw->disconnect(this);
    FHttp.erase(AId);
    const quint64 id = FNextId++;
    FHandOvers.emplace(id, THandOver{raw, address, AAccess, Now()});
    // A frame begun and not finished: the WebSocket reads from the socket first (it connected
    // before us); what it leaves in the buffer is a frame still coming.
    connect(raw, &QTcpSocket::disconnected, this, [this, id] { FHandOvers.erase(id); });
    // Last, because the handshake bytes are already in the socket and newConnection may follow at
    // once: TakeWebSockets has to find the entry by then.
    FWsServer->handleConnection(raw);
}

void TServerIo::TakeWebSockets()
{
    while (FWsServer && FWsServer->hasPendingConnections()) {
        QWebSocket* socket = FWsServer->nextPendingConnection();
        if (!socket)
            break;
        socket->setParent(nullptr);
        // Which hand-over it came from: the peer's address and port name the TCP connection.
        auto handOver = FHandOvers.end();
        for (auto it = FHandOvers.begin(); it != FHandOvers.end(); ++it)
            if (it->second.Raw && it->second.Raw->peerAddress() == socket->peerAddress() &&
                it->second.Raw->peerPort() == socket->peerPort()) {
                handOver = it;
                break;
            }
        // Without its hand-over the access of this client is unknown, so it is not taken in.
        if (handOver == FHandOvers.end()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The client keeps the id of its hand-over. The old handler for disconnected, which erases
        // from FHandOvers, is removed below and replaced by one that drops the WebSocket.
        const quint64 id = handOver->first;
        TWsClient client;
        client.Socket = socket;
        client.Raw = handOver->second.Raw;
        client.Address = handOver->second.Address;
        client.Access = handOver->second.Access;
        client.OpenedMs = Now();
        if (client.Raw)
            client.Raw->disconnect(this);
        FHandOvers.erase(handOver);
        // Larger frames and messages are refused by the WebSocket itself while they arrive, before
        // OnWsText would hold them in memory.
        socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(FLimits.WsMaxMessage));
        socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(FLimits.WsMaxMessage));
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, id](const QString& AText) { OnWsText(id, AText); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, id](const QByteArray&) { DropWs(id, "binary"); });
        connect(socket, &QWebSocket::disconnected, this, [this, id] { DropWs(id, nullptr); });
        if (client.Raw) {
            // Connected after the WebSocket's own reader: runs once it took what it could.
            connect(client.Raw, &QTcpSocket::readyRead, this, [this, id] {
                const auto it = FWs.find(id);
                if (it == FWs.end() || !it->second.Raw)
                    return;
                // Bytes left over mean a frame has begun. The time is noted only once, so a peer
                // that sends the rest in tiny pieces cannot push the limit in Sweep further away.
                if (it->second.Raw->bytesAvailable() > 0) {
                    if (it->second.FrameStartMs == 0)
                        it->second.FrameStartMs = Now();
                } else {
                    it->second.FrameStartMs = 0;
                }
            });
        }
        const auto it = FWs.emplace(id, std::move(client)).first;
        UpdateListeners();
        // A token in the upgrade request was already accepted, so the state is asked for now;
        // other clients get it after their first message.
        if (it->second.Access != TAccess::None)
            SendState(id, it->second);
    }
}

// Only asks for the state. StateReady sends it and sets StateSent, and until then Broadcast passes
// this client over, so no change arrives before the state it applies to.
void TServerIo::SendState(quint64 AId, TWsClient& AClient)
{
    Q_UNUSED(AClient);
    FLink.WantState(NewRequest(TPendingKind::WsState, AId));
}

// False means the message was not sent and, if the backlog was too long, that the client has been
// erased: AClient and any iterator to it are then invalid. The check comes before sending, so the
// backlog can exceed the limit by one message.
bool TServerIo::SendWs(quint64 AId, TWsClient& AClient, const QByteArray& AText)
{
    if (!AClient.Socket)
        return false;
    // A client that does not read is dropped, never waited for: its backlog is bounded.
    if (AClient.Socket->bytesToWrite() > FLimits.WsMaxBacklog) {
        DropWs(AId, "backlog");
        return false;
    }
    AClient.Socket->sendTextMessage(QString::fromUtf8(AText));
    // Into the kernel now: a burst of changes must not count against a client that reads.
    AClient.Socket->flush();
    return true;
}

// Erases the client first and deals with its socket afterwards, so a nested call for the same id
// finds nothing. AWhy is sent to the peer as the close reason. With nullptr the connection is
// already gone, and with "backlog" the peer is not reading, so both end in abort() without a
// closing handshake.
void TServerIo::DropWs(quint64 AId, const char* AWhy)
{
    const auto it = FWs.find(AId);
    if (it == FWs.end())
        return;
    QPointer<QWebSocket> socket = it->second.Socket;
    FWs.erase(it);
    UpdateListeners();
    if (socket) {
        socket->disconnect(this);
        if (AWhy && socket->state() == QAbstractSocket::ConnectedState && qstrcmp(AWhy, "backlog") != 0)
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QString::fromLatin1(AWhy));
        else
            socket->abort();
        socket->deleteLater();
    }
}

// Handles one complete text message: the token as long as the client has no access, a command
// after that. DropWs and a failed SendWs destroy the client, so each such call is followed by a
// return.
void TServerIo::OnWsText(quint64 AId, const QString& AText)
{
    const auto it = FWs.find(AId);
    if (it == FWs.end())
        return;
    TWsClient& client = it->second;
    client.FrameStartMs = 0;
    const QByteArray message = AText.toUtf8();
    if (client.Access == TAccess::None) {
        // The first message must carry the token; anything else ends the connection.
        if (FFailures.Paused(client.Address, Now())) {
            DropWs(AId, "paused");
            return;
        }
        const auto token = ReadWsToken(message);
        const TAccess access = token ? FTokens.Check(token->toUtf8()) : TAccess::None;
        if (access == TAccess::None) {
            // A message that holds no token at all ends the connection but is not counted as a
            // failed attempt.
            if (token)
                FFailures.Failed(client.Address, Now());
            DropWs(AId, "token");
            return;
        }
        FFailures.Succeeded(client.Address);
        client.Access = access;
        SendState(AId, client);
        return;
    }
    // Undefined stands for "no id sent", which differs from an id of null. A given id goes back
    // with the reply so that the client can match the two.
    QJsonValue wsId(QJsonValue::Undefined);
    const TRoute route = ReadWsCommand(message, &wsId);
    auto reply = [&](int AStatus, const QJsonObject& ABody) {
        QJsonObject answer{{QStringLiteral("event"), QStringLiteral("reply")},
                           {QStringLiteral("status"), AStatus},
                           {QStringLiteral("body"), ABody}};
        if (!wsId.isUndefined())
            answer.insert(QStringLiteral("id"), wsId);
        SendWs(AId, client, Json(answer));
    };
    if (route.Kind == TRouteKind::Error) {
        reply(route.Status, route.Body);
        return;
    }
    if (route.NeedsControl && client.Access != TAccess::Control) {
        reply(403, ApiErrorBody(TApiText::Forbidden));
        return;
    }
    if (FPending.size() >= kMaxPendingRequests) {
        reply(503, ApiErrorBody(TApiText::Busy));
        return;
    }
    FLink.WantCommand(NewRequest(TPendingKind::WsCommand, AId, wsId), route.Command);
}

// ---- answers from the main thread -------------------------------------------------------------

void TServerIo::StateReady(quint64 ARequest, const QJsonObject& AState)
{
    const auto pending = FPending.find(ARequest);
    if (pending == FPending.end())
        return;
    const TPending request = pending->second;
    FPending.erase(pending);
    switch (request.Kind) {
    case TPendingKind::HttpState: {
        const auto it = FHttp.find(request.Connection);
        // Sweep may have answered 503 in the meantime; the connection is then no longer Busy, and
        // a second answer would break the order of the stream.
        if (it != FHttp.end() && it->second.Busy && !it->second.Closing)
            Respond(it->second, 200, AState);
        return;
    }
    case TPendingKind::WsState: {
        const auto it = FWs.find(request.Connection);
        if (it == FWs.end())
            return;
        // The access is read now and not when the state was asked for. If SendWs fails the client
        // is gone, so StateSent may be set only on success.
        if (SendWs(request.Connection, it->second,
                   Json({{QStringLiteral("event"), QStringLiteral("state")},
                         {QStringLiteral("access"), it->second.Access == TAccess::Control
                                                        ? QStringLiteral("control")
                                                        : QStringLiteral("watch")},
                         {QStringLiteral("state"), AState}})))
            it->second.StateSent = true;
        return;
    }
    case TPendingKind::OscState: {
        // Whatever changed since is sent to those who follow already; the new one gets it all.
        const QList<QByteArray> changed = FOscMirror.Apply(AState);
        for (TOscSubscriber& subscriber : FOscSubscribers) {
            if (subscriber.Primed) {
                SendOsc(subscriber, changed);
            } else {
                subscriber.Primed = true;
                SendOsc(subscriber, FOscMirror.All());
            }
        }
        return;
    }
    default:
        return;
    }
}

// Passes on the reply to a command. For an OSC command only the pending entry is removed, as OSC
// senders get no reply.
void TServerIo::CommandDone(quint64 ARequest, const TReply& AReply)
{
    const auto pending = FPending.find(ARequest);
    if (pending == FPending.end())
        return;
    const TPending request = pending->second;
    FPending.erase(pending);
    if (request.Kind == TPendingKind::HttpCommand) {
        const auto it = FHttp.find(request.Connection);
        if (it != FHttp.end() && it->second.Busy && !it->second.Closing)
            Respond(it->second, AReply.Status, AReply.Body);
    } else if (request.Kind == TPendingKind::WsCommand) {
        const auto it = FWs.find(request.Connection);
        if (it == FWs.end())
            return;
        QJsonObject answer{{QStringLiteral("event"), QStringLiteral("reply")},
                           {QStringLiteral("status"), AReply.Status},
                           {QStringLiteral("body"), AReply.Body}};
        if (!request.WsId.isUndefined())
            answer.insert(QStringLiteral("id"), request.WsId);
        SendWs(request.Connection, it->second, Json(answer));
    }
}

void TServerIo::Broadcast(const QJsonObject& AChange)
{
    if (!FWs.empty()) {
        const QByteArray text = Json(AChange);
        // The ids are collected first: SendWs may drop a client, and erasing from FWs inside a
        // loop over it would break the loop.
        QList<quint64> ids;
        for (const auto& [id, client] : FWs)
            if (client.StateSent)
                ids.append(id);
        for (quint64 id : ids) {
            const auto it = FWs.find(id);
            if (it != FWs.end())
                SendWs(id, it->second, text);
        }
    }
    // Runs even without subscribers, so that the mirror stays current for the next one.
    const QList<QByteArray> messages = FOscMirror.Apply(AChange);
    if (!messages.isEmpty())
        for (const TOscSubscriber& subscriber : FOscSubscribers)
            if (subscriber.Primed)
                SendOsc(subscriber, messages);
}

// ---- OSC --------------------------------------------------------------------------------------

bool TServerIo::OscAllowed(const QHostAddress& AAddress) const
{
    bool isV4 = false;
    const quint32 v4 = AAddress.toIPv4Address(&isV4);
    const QHostAddress address = isV4 ? QHostAddress(v4) : AAddress;
    for (const auto& [allowed, prefix] : FOscAllowed) {
        if (prefix < 0 ? allowed.isEqual(address, QHostAddress::ConvertV4MappedToIPv4)
                       : address.isInSubnet(allowed, prefix))
            return true;
    }
    return false;
}

void TServerIo::SendOsc(const TOscSubscriber& ASubscriber, const QList<QByteArray>& AMessages)
{
    if (!FOsc)
        return;
    for (const QByteArray& message : AMessages)
        FOsc->writeDatagram(message, ASubscriber.Address, ASubscriber.Port);
}

// Takes datagrams from allowed senders, keeps the list of subscribers and passes commands on. A
// refused datagram is counted and not parsed.
void TServerIo::OnOscReadable()
{
    // A bounded number per turn: a flood must not keep the thread from its other sockets.
    for (int n = 0; n < 256 && FOsc && FOsc->hasPendingDatagrams(); ++n) {
        const QNetworkDatagram datagram = FOsc->receiveDatagram(65536);
        const QHostAddress sender = datagram.senderAddress();
        if (!OscAllowed(sender)) {
            FOscRefused->fetch_add(1);
            continue;
        }
        const quint16 port = static_cast<quint16>(datagram.senderPort());
        const qint64 now = Now();
        // The same host may run several programs, so a subscriber is the pair of address and port.
        // The iterator holds for this datagram only, as the cases below may change the list.
        auto subscriber =
            std::find_if(FOscSubscribers.begin(), FOscSubscribers.end(), [&](const TOscSubscriber& S) {
                return S.Port == port && S.Address.isEqual(sender, QHostAddress::ConvertV4MappedToIPv4);
            });
        if (subscriber != FOscSubscribers.end())
            subscriber->LastMs = now; // any message keeps a subscriber alive

        const TOscRequest request = ReadOscPacket(datagram.data());
        switch (request.Kind) {
        case TOscKind::Ignored:
            break;
        case TOscKind::Subscribe:
            if (subscriber == FOscSubscribers.end()) {
                // When the list is full a new subscriber is ignored without an answer; those
                // already in it can still ask again.
                if (FOscSubscribers.size() >= kMaxOscSubscribers)
                    break;
                FOscSubscribers.append(TOscSubscriber{sender, port, now, false});
                UpdateListeners();
            } else {
                subscriber->Primed = false; // asked again: the whole state again
            }
            if (FPending.size() < kMaxPendingRequests)
                FLink.WantState(NewRequest(TPendingKind::OscState, 0));
            break;
        case TOscKind::Unsubscribe:
            if (subscriber != FOscSubscribers.end()) {
                FOscSubscribers.erase(subscriber);
                UpdateListeners();
            }
            break;
        case TOscKind::Command:
            if (FPending.size() < kMaxPendingRequests)
                FLink.WantCommand(NewRequest(TPendingKind::OscCommand, 0), request.Command);
            break;
        }
    }
    if (FOsc && FOsc->hasPendingDatagrams())
        QMetaObject::invokeMethod(
            this, [this] { OnOscReadable(); }, Qt::QueuedConnection);
}

// ---- time bounds ------------------------------------------------------------------------------

void TServerIo::Sweep()
{
    const qint64 now = Now();
    QList<quint64> closeHttp;
    for (auto& [id, conn] : FHttp) {
        if (!conn.Socket) {
            closeHttp.append(id);
            continue;
        }
        if (conn.Closing) {
            // Gone for good once the peer had time to read the answer.
            if (now - conn.LastMs > kLingerMs)
                closeHttp.append(id);
            continue;
        }
        if (conn.Busy) {
            // The program answers every command; should one never come, the peer is told so
            // rather than holding a connection for good.
            if (now - conn.BusySinceMs > kBusyMs) {
                conn.KeepAlive = false;
                // This clears Busy and starts the lingering close, so an answer that still arrives
                // later is dropped.
                RespondError(conn, 503, TApiText::Busy);
            }
            continue;
        }
        // Two clocks follow each other: the header time runs from the first byte of the request,
        // the body time from the moment the headers were complete. A slow body therefore does not
        // use up the header time.
        const bool headersLate = conn.RequestStartMs != 0 && conn.HeadersDoneMs == 0 &&
                                 now - conn.RequestStartMs > FLimits.HeaderTimeMs;
        const bool bodyLate = conn.HeadersDoneMs != 0 && now - conn.HeadersDoneMs > FLimits.BodyTimeMs;
        if (headersLate || bodyLate) {
            conn.KeepAlive = false;
            RespondError(conn, 408, TApiText::Timeout);
            continue;
        }
        // The idle limit applies between requests; one that has begun is covered by the two limits
        // above.
        if (conn.RequestStartMs == 0 && now - conn.LastMs > FLimits.IdleTimeMs)
            closeHttp.append(id);
    }
    for (quint64 id : closeHttp)
        CloseHttp(id);

    // A hand-over that has not become a WebSocket in time is given up. The handshake is bound by
    // the same limit as the headers of a request.
    QList<quint64> handOversLate;
    for (const auto& [id, handOver] : FHandOvers)
        if (!handOver.Raw || now - handOver.SinceMs > FLimits.HeaderTimeMs)
            handOversLate.append(id);
    for (quint64 id : handOversLate) {
        const auto it = FHandOvers.find(id);
        if (it->second.Raw) {
            it->second.Raw->abort();
            it->second.Raw->deleteLater();
        }
        FHandOvers.erase(id);
    }

    // The first reason that fits is kept for each client. The reasons are string literals, so
    // their pointers stay valid until DropWs uses them.
    QList<QPair<quint64, const char*>> dropWs;
    for (const auto& [id, client] : FWs) {
        if (!client.Socket)
            dropWs.append({id, nullptr});
        else if (client.Access == TAccess::None && now - client.OpenedMs > FLimits.WsTokenTimeMs)
            dropWs.append({id, "token"});
        else if (client.FrameStartMs != 0 && now - client.FrameStartMs > FLimits.WsFrameTimeMs)
            dropWs.append({id, "frame"});
        else if (client.Socket->bytesToWrite() > FLimits.WsMaxBacklog)
            dropWs.append({id, "backlog"});
    }
    for (const auto& [id, why] : dropWs)
        DropWs(id, why);

    const qsizetype subscribers = FOscSubscribers.size();
    // UDP has no end of connection, so silence is the only sign that a subscriber has gone. It has
    // to send something, for instance subscribe again, within OscSilenceMs.
    FOscSubscribers.removeIf([&](const TOscSubscriber& S) { return now - S.LastMs > FLimits.OscSilenceMs; });
    if (subscribers != FOscSubscribers.size())
        UpdateListeners();
}

} // namespace vopa::api
