// The control server's own costs: reading and routing one request (beside parsing its JSON body
// alone), and a whole HTTP command over loopback through the I/O thread, the main thread and back
// (beside a bare TCP round trip to a thread that answers at once, the floor any server has).
#include "api/uApiRoutes.h"
#include "api/uControlServer.h"
#include "api/uHttpRequest.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vopa::api;

namespace {

const QByteArray kBody = "{\"percent\": 2.5}";
const QByteArray kRequest = "POST /api/v1/players/1/tempo HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n"
                            "Authorization: Bearer control-token\r\nContent-Type: application/json\r\n"
                            "Content-Length: 16\r\n\r\n" +
                            kBody;

void BM_ReadAndRoute(benchmark::State& AState)
{
    for (auto _ : AState) {
        const THttpReadResult read = ReadHttpRequest(kRequest);
        benchmark::DoNotOptimize(
            RouteRequest(read.Request.Method, read.Request.Path, read.Request.Query, read.Request.Body));
    }
}
BENCHMARK(BM_ReadAndRoute)->Unit(benchmark::kMicrosecond);

void BM_PeerParseJsonBodyOnly(benchmark::State& AState)
{
    for (auto _ : AState)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(kBody));
}
BENCHMARK(BM_PeerParseJsonBodyOnly)->Unit(benchmark::kMicrosecond);

class TFastBackend : public TControlBackend
{
public:
    QJsonObject State() const override { return {}; }
    void Run(const TCommand& ACommand, std::function<void(TReply)> ADone) override
    {
        ADone(TReply{200, QJsonObject{{"player", QJsonObject{{"number", ACommand.Number}}}}});
    }
};

int Connect(quint16 APort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(APort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends ARequest and reads until an answer with its body is in, serving the main thread's
// events meanwhile (the server's main side runs there).
bool RoundTrip(int AFd, const QByteArray& ARequest, bool AHttp)
{
    if (::send(AFd, ARequest.constData(), static_cast<size_t>(ARequest.size()), MSG_NOSIGNAL) !=
        ARequest.size())
        return false;
    QByteArray in;
    char buffer[4096];
    for (int spins = 0; spins < 1000000; ++spins) {
        QCoreApplication::processEvents();
        const ssize_t n = ::recv(AFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            in.append(buffer, n);
        else if (n == 0)
            return false;
        if (!AHttp && !in.isEmpty())
            return true;
        const qsizetype end = in.indexOf("\r\n\r\n");
        if (end >= 0) {
            const qsizetype at = in.indexOf("Content-Length: ");
            const qsizetype length = in.mid(at + 16, in.indexOf('\r', at) - at - 16).toLongLong();
            if (in.size() >= end + 4 + length)
                return true;
        }
    }
    return false;
}

void BM_HttpCommandRoundTrip(benchmark::State& AState)
{
    TFastBackend backend;
    TControlServer server(backend);
    TControlServerConfig config;
    config.Port = 0;
    config.TokenWatch = QStringLiteral("watch-token");
    config.TokenControl = QStringLiteral("control-token");
    bool started = false;
    QObject::connect(&server, &TControlServer::Started, [&](const QString&) { started = true; });
    server.Start(config);
    while (!started)
        QCoreApplication::processEvents();
    int fd = Connect(server.HttpPort());
    TControlServerLimits limits;
    int sent = 0;
    for (auto _ : AState) {
        // A kept-alive connection ends after its bound of requests: a new one then.
        if (++sent % (limits.RequestsPerConnection - 1) == 0) {
            AState.PauseTiming();
            ::close(fd);
            fd = Connect(server.HttpPort());
            AState.ResumeTiming();
        }
        if (!RoundTrip(fd, kRequest, true)) {
            AState.SkipWithError("no answer");
            break;
        }
    }
    ::close(fd);
}
BENCHMARK(BM_HttpCommandRoundTrip)->Unit(benchmark::kMicrosecond);

// The floor: one byte to a thread that answers at once with one byte.
void BM_PeerTcpRoundTrip(benchmark::State& AState)
{
    QThread thread;
    auto* echo = new QTcpServer; // deleted on its thread below
    echo->listen(QHostAddress::LocalHost, 0);
    const quint16 port = echo->serverPort();
    echo->moveToThread(&thread);
    QObject::connect(echo, &QTcpServer::pendingConnectionAvailable, echo, [echo] {
        QTcpSocket* socket = echo->nextPendingConnection();
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [socket] { socket->write(socket->readAll()); });
    });
    thread.start();
    const int fd = Connect(port);
    for (auto _ : AState) {
        if (!RoundTrip(fd, "x", false)) {
            AState.SkipWithError("no answer");
            break;
        }
    }
    ::close(fd);
    QMetaObject::invokeMethod(
        echo, [echo] { delete echo; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}
BENCHMARK(BM_PeerTcpRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
