// The control server against a fake program, over real loopback TCP and UDP: tokens, bounds on
// malformed and slow requests (after each the server still answers), the WebSocket's order and
// its dropping of a client that does not read, OSC from allowed and other addresses, HTTPS.
#include "TestSupport.h"
#include "api/uApiRoutes.h"
#include "api/uControlServer.h"
#include "core/uLanguage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QWebSocket>
#include <arpa/inet.h>
#include <future>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vopa::api;
using namespace std::chrono_literals;

namespace {

// The two tokens differ from the first letter, so no answer can come from mistaking one for the
// other.
const QString kWatch = QStringLiteral("watch-token-1234");
const QString kControl = QStringLiteral("control-token-5678");

// Stands in for the program behind the server: it hands out a fixed state, records each command
// and answers it at once, inside Run. No lock guards its members, and the tests read them on the
// main thread, so State and Run have to be called there too.
class TFakeBackend : public TControlBackend
{
public:
    // The tests rely on these exact values: the subscriber test waits for ready, empty, 5000 and
    // the pad's 0. Player 2 has no remaining_ms on purpose of the same comparison: a field may be
    // absent.
    QJsonObject Current{
        {"on_air", false},
        {"players", QJsonArray{QJsonObject{{"number", 1}, {"state", "ready"}, {"remaining_ms", 5000}},
                               QJsonObject{{"number", 2}, {"state", "empty"}}}},
        {"pads", QJsonArray{QJsonObject{{"number", 1}, {"playing", false}}}}};
    QList<TCommand> Commands;
    // Mutable because State is const. The test with the client that never reads watches this count
    // to see whether the server still works on its requests.
    mutable int StateCalls = 0;

    QJsonObject State() const override
    {
        ++StateCalls;
        return Current;
    }
    void Run(const TCommand& ACommand, std::function<void(TReply)> ADone) override
    {
        // Recorded before the number is judged, so a refused command counts as having reached the
        // program as well.
        Commands.append(ACommand);
        // Pads go up to 15, everything else up to 2. Player 7 is thus a valid route that only the
        // program refuses, which lets a test tell the two 404 answers apart.
        if ((ACommand.Kind != TCommandKind::FirePad && ACommand.Number > 2) ||
            (ACommand.Kind == TCommandKind::FirePad && ACommand.Number > 15)) {
            ADone(TReply{404, QJsonObject{{"error", "unknown_player"}, {"message", "Speler bestaat niet"}}});
            return;
        }
        // The same player object answers pads and searches too; for accepted commands the tests
        // look only at the status.
        ADone(TReply{
            200, QJsonObject{{"player", QJsonObject{{"number", ACommand.Number}, {"state", "playing"}}}}});
    }
};

// Spins the main thread's events (the server's main side runs there) until AReady or the time.
template <typename F> bool WaitFor(F AReady, int AMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // running any event. A condition that is always false turns this into a pause that keeps the
    // server going, and the tests use it that way.
    while (!AReady()) {
        if (clock.elapsed() > AMs)
            return false;
        // Returns as soon as no event is pending, so the loop polls the condition instead of
        // sleeping through a change made on another thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs a blocking client on a thread of its own while the main thread keeps serving.
template <typename F> auto OffMain(F AFunction)
{
    // The async policy is required. A deferred call would start only at get(), and the loop below
    // would wait for it forever.
    auto future = std::async(std::launch::async, std::move(AFunction));
    // The server calls the backend on this thread. If it just blocked on the future, the client's
    // request would never be answered.
    while (future.wait_for(1ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return future.get();
}

struct TAnswer
{
    int Status = 0; // 0: no answer (closed or timed out)
    QByteArray Head;
    QByteArray Body;
    bool Closed = false;
    // A body that is not a JSON object gives an empty object, so a missing error code reads as an
    // empty text in the comparisons.
    [[nodiscard]] QJsonObject Json() const { return QJsonDocument::fromJson(Body).object(); }
};

// Reads one answer from a connected socket (blocking; not the main thread).
TAnswer ReadAnswer(QTcpSocket& ASocket, int AMs = 4000)
{
    TAnswer answer;
    QByteArray data;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < AMs) {
        data += ASocket.readAll();
        const qsizetype end = data.indexOf("\r\n\r\n");
        // Until the blank line is there, nothing is parsed. Afterwards the head is parsed again in
        // each round until the body is complete, which keeps the loop free of state.
        if (end >= 0) {
            answer.Head = data.left(end);
            // In "HTTP/1.1 200 OK" the second word is the status. A word that is not a number
            // gives 0, the same as no answer.
            const QList<QByteArray> first = answer.Head.split(' ');
            answer.Status = first.size() > 1 ? first[1].toInt() : 0;
            // Without a Content-Length line the body counts as empty and the answer is complete at
            // the blank line.
            qsizetype length = 0;
            for (const QByteArray& line : answer.Head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            // The 4 is the blank line's own length. With the blank line found at 100 and a length
            // of 20, the answer is complete at 124 bytes.
            if (data.size() >= end + 4 + length) {
                answer.Body = data.mid(end + 4, length);
                return answer;
            }
        }
        // Checked after the parsing, so an answer that the server follows with a close is still
        // returned as an answer.
        if (ASocket.state() != QAbstractSocket::ConnectedState && ASocket.bytesAvailable() == 0) {
            answer.Closed = true;
            return answer;
        }
        // Waits in short slices, so the time limit is looked at again at least about every 100 ms.
        ASocket.waitForReadyRead(100);
    }
    // The time is up. If the head had arrived but not all of the body, Status is set and Body is
    // empty.
    return answer;
}

// One request on a connection of its own, run off the main thread. A failed connect gives Status
// 0, which the restart test uses to show that nothing listens any more. ARaw may be captured by
// reference because OffMain returns only after the client is done.
TAnswer Exchange(quint16 APort, const QByteArray& ARaw)
{
    return OffMain([APort, ARaw] {
        // Created inside the worker, since a Qt socket belongs to the thread that makes it.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, APort);
        if (!socket.waitForConnected(3000))
            return TAnswer{};
        socket.write(ARaw);
        socket.waitForBytesWritten(3000);
        return ReadAnswer(socket);
    });
}

// Builds a request that asks for the connection to be closed; tests that want to keep it open cut
// that line out again. AExtra has to be whole header lines, each with its own line end, because
// the blank line follows it directly.
QByteArray Request(const QByteArray& AMethod, const QByteArray& APath, const QString& AToken = {},
                   const QByteArray& ABody = {}, const QByteArray& AExtra = {})
{
    QByteArray raw = AMethod + ' ' + APath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!AToken.isEmpty())
        raw += "Authorization: Bearer " + AToken.toUtf8() + "\r\n";
    // A POST states its length even when it is 0. The test for slow bodies depends on that text,
    // which it replaces with a larger number.
    if (!ABody.isEmpty() || AMethod == "POST")
        raw += "Content-Length: " + QByteArray::number(ABody.size()) + "\r\n";
    raw += AExtra + "\r\n" + ABody;
    return raw;
}

// SetUp only fills Limits and Config. A test changes what it needs and then calls Start, which
// builds the server from them, so a change made later has no effect until the next start.
class ApiServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Short enough for slow peers to be closed within a test, long enough for a busy machine.
        Limits.HeaderTimeMs = 1000;
        Limits.BodyTimeMs = 1000;
        Limits.WsTokenTimeMs = 1500;
        Limits.WsFrameTimeMs = 800;
        Limits.WsMaxBacklog = 256 * 1024;
        // With port 0 the system picks a free one. Tests must ask HttpPort() for it after the
        // start.
        Config.Port = 0;
        Config.TokenWatch = kWatch;
        Config.TokenControl = kControl;
    }
    // Starts and waits for the answer; returns the error (empty: listening).
    QString Start()
    {
        // A second call replaces the server. The new object is built first and the assignment then
        // destroys the old one, all before the new one begins to listen.
        Server = std::make_unique<TControlServer>(Backend);
        Server->SetLimits(Limits);
        QString error;
        bool answered = false;
        // Connected before Start is called, so that the answer cannot be missed. The result comes
        // as a signal, not as a return value, hence the wait below.
        QObject::connect(Server.get(), &TControlServer::Started, [&](const QString& AError) {
            error = AError;
            answered = true;
        });
        Server->Start(Config);
        EXPECT_TRUE(WaitFor([&] { return answered; }));
        // The lambda refers to local variables of this function. Left connected, a later Started
        // signal, as in the restart test, would write to variables that no longer exist.
        QObject::disconnect(Server.get(), &TControlServer::Started, nullptr, nullptr);
        // Silence gives a text as well, so a test that expects the empty string cannot take a
        // timeout for success.
        return answered ? error : QStringLiteral("no answer");
    }
    // Shows that the trouble a test has just made stayed with its own connection: a new one still
    // gets the state.
    void StillAnswers()
    {
        const TAnswer answer = Exchange(Server->HttpPort(), Request("GET", "/api/v1/state", kWatch));
        EXPECT_EQ(answer.Status, 200) << "the server no longer answers";
    }

    // Declared before Server and therefore destroyed after it, as the server works with this
    // object by reference.
    TFakeBackend Backend;
    TControlServerConfig Config;
    TControlServerLimits Limits;
    std::unique_ptr<TControlServer> Server;
};

// Runs requests with no, wrong, watch and control tokens through the whole server. An unknown
// token gives 401, a known one with too few rights 403.
TEST_F(ApiServer, TokensDecideWhoMayWatchAndWhoMayControl)
{
    ASSERT_EQ(Start(), QString());
    struct TCase
    {
        const char* Name;
        QByteArray Method, Path;
        QString Token;
        int Status;
        QByteArray Error;
    };
    // The prefix row sends "watch", the first five letters of a real token, which must count as a
    // wrong one.
    const TCase cases[] = {
        {"no token", "GET", "/api/v1/state", {}, 401, "unauthorized"},
        {"wrong token", "GET", "/api/v1/state", QStringLiteral("nope"), 401, "unauthorized"},
        {"a token's prefix", "GET", "/api/v1/state", kWatch.left(5), 401, "unauthorized"},
        {"watch reads", "GET", "/api/v1/state", kWatch, 200, {}},
        {"control reads", "GET", "/api/v1/state", kControl, 200, {}},
        {"watch may not play", "POST", "/api/v1/players/1/play", kWatch, 403, "forbidden"},
        {"control plays", "POST", "/api/v1/players/1/play", kControl, 200, {}},
        {"watch searches", "GET", "/api/v1/search?q=abba+gold", kWatch, 200, {}},
        {"no token may not play", "POST", "/api/v1/players/1/play", {}, 401, "unauthorized"},
        {"the document is public", "GET", "/api/v1/openapi.json", {}, 200, {}},
    };
    for (const TCase& c : cases) {
        const TAnswer answer = Exchange(Server->HttpPort(), Request(c.Method, c.Path, c.Token));
        EXPECT_EQ(answer.Status, c.Status) << c.Name;
        // The code is fixed and can be compared. The message depends on the interface language, so
        // it only has to be there.
        if (!c.Error.isEmpty()) {
            EXPECT_EQ(answer.Json().value("error").toString().toUtf8(), c.Error) << c.Name;
            EXPECT_FALSE(answer.Json().value("message").toString().isEmpty()) << c.Name;
        }
        EXPECT_TRUE(answer.Head.contains("Cache-Control: no-store")) << c.Name;
        EXPECT_FALSE(answer.Head.toLower().contains("access-control-allow")) << c.Name;
        // A token is never echoed.
        EXPECT_FALSE(answer.Head.contains(kControl.toUtf8()) || answer.Body.contains(kControl.toUtf8()))
            << c.Name;
    }
    // Exactly the commands with the control token reached the program, with what they asked.
    ASSERT_EQ(Backend.Commands.size(), 2);
    EXPECT_EQ(Backend.Commands[0].Kind, TCommandKind::Play);
    EXPECT_EQ(Backend.Commands[0].Number, 1);
    EXPECT_EQ(Backend.Commands[0].Origin, TCommandOrigin::Http);
    // This is the search sent with the watch token: it reaches the program as a command, yet needs
    // no control token. Its plus sign has become a space.
    EXPECT_EQ(Backend.Commands[1].Kind, TCommandKind::Search);
    EXPECT_EQ(Backend.Commands[1].Query, QStringLiteral("abba gold"));
}

TEST_F(ApiServer, FiveWrongTokensPauseTheAddress)
{
    ASSERT_EQ(Start(), QString());
    // Each guess is another text, so the count has to go by the address and not by the token that
    // was tried.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(
            Exchange(Server->HttpPort(), Request("GET", "/api/v1/state", QStringLiteral("guess%1").arg(i)))
                .Status,
            401);
    // Paused: even the right token waits now.
    const TAnswer paused = Exchange(Server->HttpPort(), Request("GET", "/api/v1/state", kControl));
    // The pause is decided before the token is looked at; otherwise the right token would have
    // given 200.
    EXPECT_EQ(paused.Status, 429);
    EXPECT_EQ(paused.Json().value("error").toString(), QStringLiteral("too_many_attempts"));
    EXPECT_TRUE(paused.Head.contains("Retry-After:"));
}

TEST_F(ApiServer, MessagesComeInTheInterfaceLanguage)
{
    ASSERT_EQ(Start(), QString());
    // The language holds for the whole process, so it is put back afterwards. There is no ASSERT
    // in between that could leave the test before that.
    const int saved = vopa::CurrentLanguage();
    QStringList messages;
    for (int language = 0; language < 4; ++language) {
        vopa::SetCurrentLanguage(language);
        // Without a token the answer is a refusal, which carries a message for people.
        messages << Exchange(Server->HttpPort(), Request("GET", "/api/v1/state"))
                        .Json()
                        .value("message")
                        .toString();
    }
    vopa::SetCurrentLanguage(saved);
    messages.removeDuplicates();
    // Equal texts were merged, so four left means that each language has a text of its own.
    EXPECT_EQ(messages.size(), 4) << messages.join(QLatin1String(" | ")).toStdString();
}

TEST_F(ApiServer, MalformedRequestsAreRefusedAndTheServerAnswersOn)
{
    ASSERT_EQ(Start(), QString());
    struct TCase
    {
        const char* Name;
        QByteArray Raw;
        int Status; // 0: the connection is closed without an answer being needed
        QByteArray Error;
    };
    // The 100 short lines come to 10 × 9 + 90 × 10 = 990 bytes, so it is their number and not
    // their size that must be refused.
    QByteArray manyHeaders = "GET /api/v1/state HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 100; ++i)
        manyHeaders += "X-H" + QByteArray::number(i) + ": v\r\n";
    manyHeaders += "\r\n";
    // 71680 bytes, more than the 65536 that the reader's table already shows as too large.
    const QByteArray huge(70 * 1024, 'x');
    // Rows with the same status are told apart by their error code. Player 7 passes the router and
    // gets the backend's unknown_player, while player 0 is no route and gets not_found. The huge
    // declared body sends no body at all, so it has to be refused on the header alone. The garbage
    // row gives its length because it holds zero bytes.
    const TCase cases[] = {
        {"bad JSON", Request("POST", "/api/v1/players/1/load", kControl, "{\"uid\": "), 400, "bad_json"},
        {"JSON not an object", Request("POST", "/api/v1/players/1/tempo", kControl, "[1,2]"), 400,
         "bad_json"},
        {"wrong type", Request("POST", "/api/v1/players/1/tempo", kControl, "{\"percent\": \"fast\"}"), 400,
         "bad_field"},
        {"out of range", Request("POST", "/api/v1/players/1/tempo", kControl, "{\"percent\": 1e300}"), 400,
         "bad_field"},
        {"unknown field", Request("POST", "/api/v1/players/1/play", kControl, "{\"force\": true}"), 400,
         "unknown_field"},
        {"relative file",
         Request("POST", "/api/v1/players/1/load", kControl, "{\"file\": \"../etc/passwd\"}"), 400,
         "bad_field"},
        {"unknown player: the program's answer", Request("POST", "/api/v1/players/7/play", kControl), 404,
         "unknown_player"},
        {"player 0", Request("POST", "/api/v1/players/0/play", kControl), 404, "not_found"},
        {"unknown route", Request("GET", "/api/v1/nothing", kControl), 404, "not_found"},
        {"wrong method", Request("GET", "/api/v1/players/1/play", kControl), 405, "method_not_allowed"},
        {"huge body", Request("POST", "/api/v1/players/1/load", kControl, huge), 413, "too_large"},
        {"huge declared body",
         "POST /api/v1/players/1/play HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n", 413,
         "too_large"},
        {"too many headers", manyHeaders, 431, "headers_too_large"},
        {"chunked body",
         "POST /api/v1/players/1/play HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         411, "length_required"},
        {"garbage", QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 \r\n\r\n", 16), 400,
         "bad_request"},
        {"HTTP/2", "GET /api/v1/state HTTP/2.0\r\nHost: x\r\n\r\n", 505, "version_not_supported"},
        {"another site's page",
         Request("POST", "/api/v1/players/1/play", kControl, {}, "Origin: http://evil.example\r\n"), 403,
         "origin_refused"},
    };
    for (const TCase& c : cases) {
        const TAnswer answer = Exchange(Server->HttpPort(), c.Raw);
        EXPECT_EQ(answer.Status, c.Status) << c.Name;
        EXPECT_EQ(answer.Json().value("error").toString().toUtf8(), c.Error) << c.Name;
        // Asked after every row, so a failure points at the request that caused it.
        StillAnswers();
    }
    // Only the well-formed command reached the program (and was refused there).
    ASSERT_EQ(Backend.Commands.size(), 1);
    // Number 7 shows that the one recorded command is the row that the backend itself refused.
    EXPECT_EQ(Backend.Commands[0].Number, 7);
    // The page of this server itself may command.
    const QByteArray own = "Origin: http://127.0.0.1:" + QByteArray::number(Server->HttpPort()) + "\r\n";
    EXPECT_EQ(Exchange(Server->HttpPort(), Request("POST", "/api/v1/pads/3/fire", kControl, {}, own)).Status,
              200);
}

TEST_F(ApiServer, SlowRequestsAreClosed)
{
    ASSERT_EQ(Start(), QString());
    const quint16 port = Server->HttpPort();
    // Slowloris: a header line now and then, never the end of the headers.
    const TAnswer slow = OffMain([port] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(3000);
        // The header lines end here without the blank line that would complete the request.
        socket.write("GET /api/v1/state HTTP/1.1\r\nHost: x\r\n");
        QElapsedTimer clock;
        clock.start();
        // A line goes out at least about every 300 ms, well within the 1000 ms allowed. The server
        // must therefore count from the start of the headers; a limit that began again with each
        // line would never end this.
        while (clock.elapsed() < 8000 && socket.state() == QAbstractSocket::ConnectedState) {
            socket.write("X-Slow: 1\r\n");
            socket.waitForBytesWritten(100);
            // Something to read means the refusal has come. It stays in the socket's buffer, where
            // ReadAnswer picks it up.
            if (socket.waitForReadyRead(200))
                break;
        }
        return ReadAnswer(socket, 2000);
    });
    EXPECT_EQ(slow.Status, 408);
    StillAnswers();
    // A body that never comes in full.
    const TAnswer body = OffMain([port] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(3000);
        // The header now promises 50 bytes and only 4 follow, so the server waits for 46 that
        // never come, until BodyTimeMs ends it.
        socket.write(Request("POST", "/api/v1/players/1/load", kControl, {}, {})
                         .replace("Content-Length: 0", "Content-Length: 50") +
                     "{\"ui");
        return ReadAnswer(socket, 8000);
    });
    EXPECT_EQ(body.Status, 408);
    StillAnswers();
}

TEST_F(ApiServer, KeptAliveConnectionAnswersRequestsInTurn)
{
    ASSERT_EQ(Start(), QString());
    const quint16 port = Server->HttpPort();
    // Both requests go out in one write, each with another token. Access has to be judged for each
    // request and not once for the connection.
    const QList<int> statuses = OffMain([port] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(3000);
        QByteArray two =
            Request("GET", "/api/v1/state", kWatch) + Request("POST", "/api/v1/players/2/stop", kControl);
        // Removes the line from both requests, since replace changes every occurrence.
        two.replace("Connection: close\r\n", "");
        socket.write(two);
        QList<int> result;
        // The operands of << are evaluated from left to right since C++17, so the first status
        // belongs to the first request.
        result << ReadAnswer(socket).Status << ReadAnswer(socket).Status;
        return result;
    });
    EXPECT_EQ(statuses, (QList<int>{200, 200}));
}

TEST_F(ApiServer, ManyPipelinedRequestsAreAllAnswered)
{
    // Raised far above the 1000 requests sent, so that the limit per connection does not end the
    // test early.
    Limits.RequestsPerConnection = 100000;
    ASSERT_EQ(Start(), QString());
    const quint16 port = Server->HttpPort();
    QByteArray one = Request("GET", "/api/v1/state", kWatch);
    one.replace("Connection: close\r\n", "");
    constexpr int kCount = 1000; // 87 KB: more than arrives in one read
    const int answered = OffMain([port, one] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(3000);
        socket.write(one.repeated(kCount));
        QByteArray in;
        QElapsedTimer clock;
        clock.start();
        // Counts status lines in all that has come in so far, because one answer may be split over
        // two reads.
        while (in.count("HTTP/1.1 200 OK\r\n") < kCount && clock.elapsed() < 8000) {
            // Also sends on what is still queued for writing, so requests and answers move in the
            // same loop.
            socket.waitForReadyRead(100);
            in += socket.readAll();
        }
        return static_cast<int>(in.count("HTTP/1.1 200 OK\r\n"));
    });
    EXPECT_EQ(answered, kCount);
}

TEST_F(ApiServer, TooManyConnectionsAreTurnedAway)
{
    Config.MaxConnections = 3;
    ASSERT_EQ(Start(), QString());
    const quint16 port = Server->HttpPort();
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3; ++i) {
        // These sockets live on the main thread, so WaitFor drives them together with the server.
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(WaitFor([&] { return held.back()->state() == QAbstractSocket::ConnectedState; }));
    }
    // A client counts as connected once the kernel has taken the connection. The pause gives the
    // server time to accept and count all three.
    WaitFor([] { return false; }, 200);
    const TAnswer turnedAway = Exchange(port, Request("GET", "/api/v1/state", kWatch));
    EXPECT_EQ(turnedAway.Status, 503);
    // Destroying the sockets closes them. The server notices that a little later, so the next
    // request is repeated until a place is free.
    held.clear();
    EXPECT_TRUE(
        WaitFor([&] { return Exchange(port, Request("GET", "/api/v1/state", kWatch)).Status == 200; }));
}

TEST_F(ApiServer, OpenApiDocumentListsEveryRoute)
{
    ASSERT_EQ(Start(), QString());
    const TAnswer answer = Exchange(Server->HttpPort(), Request("GET", "/api/v1/openapi.json"));
    ASSERT_EQ(answer.Status, 200);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(answer.Body, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(document.object().value("openapi").toString().startsWith("3."));
    const QJsonObject paths = document.object().value("paths").toObject();
    for (const QString& route : ApiRoutes()) {
        // A route is written as "GET /path". The document has the path as key and, below it, the
        // method in lower case.
        const QString method = route.section(QLatin1Char(' '), 0, 0).toLower();
        const QString path = route.section(QLatin1Char(' '), 1);
        EXPECT_TRUE(paths.value(path).toObject().contains(method)) << route.toStdString();
    }
    // And nothing the router does not know.
    int operations = 0;
    for (auto it = paths.begin(); it != paths.end(); ++it)
        for (const QString& method : {QStringLiteral("get"), QStringLiteral("post")})
            operations += it.value().toObject().contains(method) ? 1 : 0;
    // Every route was found above, so an equal number of get and post operations leaves no room
    // for one that the router lacks.
    EXPECT_EQ(operations, ApiRoutes().size());
}

// ---- WebSocket ---------------------------------------------------------------------------------

struct TWsProbe
{
    QWebSocket Socket;
    QList<QJsonObject> Messages;
    bool Closed = false;
    // The lambdas keep the address of this object, so a probe has to stay where it was made for as
    // long as its socket lives.
    TWsProbe()
    {
        QObject::connect(&Socket, &QWebSocket::textMessageReceived, [this](const QString& AText) {
            Messages.append(QJsonDocument::fromJson(AText.toUtf8()).object());
        });
        QObject::connect(&Socket, &QWebSocket::disconnected, [this] { Closed = true; });
    }
    // Returns at once; the tests wait for messages or Closed. Without a header token, the client
    // has to send the token as its first message after connecting.
    void Open(quint16 APort, const QString& AHeaderToken = {})
    {
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/events").arg(APort)));
        if (!AHeaderToken.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + AHeaderToken.toUtf8());
        Socket.open(request);
    }
    // Messages that are not JSON objects are stored as empty ones and match no event name, so they
    // are not counted here.
    int Count(const QString& AEvent) const
    {
        return static_cast<int>(std::count_if(Messages.begin(), Messages.end(), [&](const QJsonObject& M) {
            return M.value("event").toString() == AEvent;
        }));
    }
};

TEST_F(ApiServer, WebSocketGetsTheStateFirstThenEveryChange)
{
    ASSERT_EQ(Start(), QString());
    TWsProbe byHeader;
    byHeader.Open(Server->HttpPort(), kWatch);
    TWsProbe byMessage;
    // Set up before Open, because the token can be sent only once the handshake is done.
    QObject::connect(&byMessage.Socket, &QWebSocket::connected, [&] {
        byMessage.Socket.sendTextMessage(QStringLiteral("{\"token\": \"%1\"}").arg(kWatch));
    });
    byMessage.Open(Server->HttpPort());
    ASSERT_TRUE(WaitFor([&] { return byHeader.Messages.size() >= 1 && byMessage.Messages.size() >= 1; }));
    for (TWsProbe* probe : {&byHeader, &byMessage}) {
        EXPECT_EQ(probe->Messages.first().value("event").toString(), QStringLiteral("state"));
        // The whole state is compared, so both ways of giving the token lead to the same complete
        // first message.
        EXPECT_EQ(probe->Messages.first().value("state").toObject(), Backend.Current);
    }
    const QJsonObject change{{"event", "player"},
                             {"player", QJsonObject{{"number", 1}, {"state", "playing"}}}};
    Server->Publish(change);
    ASSERT_TRUE(WaitFor([&] { return byHeader.Messages.size() >= 2 && byMessage.Messages.size() >= 2; }));
    // Index 1 directly after the state: nothing else may come in between.
    EXPECT_EQ(byHeader.Messages[1], change);
    EXPECT_EQ(byMessage.Messages[1], change);

    // A message over the bound ends the connection; the others go on.
    TWsProbe greedy;
    greedy.Open(Server->HttpPort(), kWatch);
    ASSERT_TRUE(WaitFor([&] { return greedy.Count("state") == 1; }));
    // 102400 characters in one message, sent with a valid token, so only the size can be the
    // reason for closing.
    greedy.Socket.sendTextMessage(QString(100 * 1024, QLatin1Char('x')));
    EXPECT_TRUE(WaitFor([&] { return greedy.Closed; }));

    // A command over the socket needs the control token.
    byHeader.Socket.sendTextMessage(QStringLiteral("{\"command\": \"play\", \"player\": 1, \"id\": 9}"));
    ASSERT_TRUE(WaitFor([&] { return byHeader.Count("reply") == 1; }));
    // The probe holds the watch token, so the command is refused, but with a reply that repeats
    // its id and on a connection that stays open.
    EXPECT_EQ(byHeader.Messages.last().value("status").toInt(), 403);
    EXPECT_EQ(byHeader.Messages.last().value("id").toInt(), 9);
    EXPECT_TRUE(Backend.Commands.isEmpty());

    TWsProbe controller;
    controller.Open(Server->HttpPort(), kControl);
    ASSERT_TRUE(WaitFor([&] { return controller.Count("state") == 1; }));
    controller.Socket.sendTextMessage(QStringLiteral("{\"command\": \"fire\", \"pad\": 3}"));
    ASSERT_TRUE(WaitFor([&] { return controller.Count("reply") == 1; }));
    EXPECT_EQ(controller.Messages.last().value("status").toInt(), 200);
    ASSERT_EQ(Backend.Commands.size(), 1);
    EXPECT_EQ(Backend.Commands[0].Kind, TCommandKind::FirePad);
    EXPECT_EQ(Backend.Commands[0].Origin, TCommandOrigin::WebSocket);
}

TEST_F(ApiServer, WebSocketWithoutTokenOrWithWrongOneIsClosed)
{
    ASSERT_EQ(Start(), QString());
    // Sends nothing at all, so only WsTokenTimeMs, 1500 ms here, can end it. The wait of 5000 ms
    // leaves ample room.
    TWsProbe silent;
    silent.Open(Server->HttpPort());
    TWsProbe wrong;
    QObject::connect(&wrong.Socket, &QWebSocket::connected,
                     [&] { wrong.Socket.sendTextMessage(QStringLiteral("{\"token\": \"nope\"}")); });
    wrong.Open(Server->HttpPort());
    EXPECT_TRUE(WaitFor([&] { return silent.Closed && wrong.Closed; }, 5000));
    // Not even a first state may go out before the token has been checked.
    EXPECT_TRUE(silent.Messages.isEmpty());
    EXPECT_TRUE(wrong.Messages.isEmpty());
    // Another site's page may not listen in either.
    TWsProbe foreign;
    // Made by hand because TWsProbe::Open sets no Origin. The token is a valid one, so the origin
    // alone must cause the refusal.
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/events").arg(Server->HttpPort())));
    request.setRawHeader("Authorization", "Bearer " + kWatch.toUtf8());
    request.setRawHeader("Origin", "http://evil.example");
    foreign.Socket.open(request);
    EXPECT_TRUE(WaitFor([&] { return foreign.Closed; }));
    EXPECT_TRUE(foreign.Messages.isEmpty());
    StillAnswers();
}

TEST_F(ApiServer, PositionsAreThrottledAndTheLastOneArrives)
{
    ASSERT_EQ(Start(), QString());
    TWsProbe probe;
    probe.Open(Server->HttpPort(), kWatch);
    ASSERT_TRUE(WaitFor([&] { return probe.Count("state") == 1; }));
    QElapsedTimer clock;
    clock.start();
    int published = 0;
    while (clock.elapsed() < 1000) {
        // The rising number tells which position arrived last. With a pause of about 10 ms, far
        // more are published than may be sent on.
        Server->PublishPositions(QJsonObject{{"event", "positions"}, {"seq", ++published}});
        WaitFor([] { return false; }, 10);
    }
    const qint64 spent = clock.elapsed();
    // The last position falls within an interval and is held back. It has to follow by itself,
    // with no further call to push it out.
    ASSERT_TRUE(WaitFor([&] {
        return !probe.Messages.isEmpty() && probe.Messages.last().value("seq").toInt() == published;
    })) << "the newest position must not be lost";
    const int got = probe.Count("positions");
    EXPECT_GE(got, 2);
    // At most one per interval, plus the first and the held-back last.
    EXPECT_LE(got, spent / 250 + 2);
    EXPECT_LT(got, published / 4);
}

// A raw WebSocket: the handshake by hand, so the test can stop reading or send half a frame.
int RawWebSocket(quint16 APort, int AReceiveBuffer)
{
    // The caller owns the returned descriptor and has to close it; a failure gives -1. The
    // server's reply to the handshake is left unread in the socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, so that the small receive buffer holds from the start and the
    // server's data soon has nowhere to go.
    if (AReceiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &AReceiveBuffer, sizeof AReceiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(APort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const QByteArray handshake = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                 "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer " +
                                 kWatch.toUtf8() + "\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the peer into an error code; otherwise the signal
    // would end the test program.
    if (::send(fd, handshake.constData(), static_cast<size_t>(handshake.size()), MSG_NOSIGNAL) !=
        handshake.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer closes (true) or the time is up (false). Blocking with a short timeout.
bool ReadsUntilClosed(int AFd, int AMs)
{
    // Each recv gives up after 100 ms, so the loop can look at the clock even when nothing
    // arrives.
    timeval timeout{0, 100 * 1000};
    ::setsockopt(AFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    QElapsedTimer clock;
    clock.start();
    char buffer[65536];
    while (clock.elapsed() < AMs) {
        const ssize_t n = ::recv(AFd, buffer, sizeof buffer, 0);
        // 0 is an orderly close, and an error such as a reset counts as closed too. A timeout or
        // an interrupted call only means trying again. Data is thrown away, because a close
        // becomes visible only after all that was waiting has been read.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return true;
    }
    return false;
}

TEST_F(ApiServer, ClientThatDoesNotReadIsDroppedWhileOthersGoOn)
{
    ASSERT_EQ(Start(), QString());
    // Connects with a valid token but reads nothing until the end of the test, so what is
    // published to it piles up on the server's side.
    const int sleeper = RawWebSocket(Server->HttpPort(), 4096);
    ASSERT_GE(sleeper, 0);
    TWsProbe reader;
    reader.Open(Server->HttpPort(), kWatch);
    ASSERT_TRUE(WaitFor([&] { return reader.Count("state") == 1; }));
    WaitFor([] { return false; }, 200); // the sleeper's state went out too
    const QString filler(60000, QLatin1Char('x'));
    const int changes = 200; // 12 MB: more than the kernel holds for a peer that does not read
    for (int i = 1; i <= changes; ++i) {
        Server->Publish(QJsonObject{{"event", "post"}, {"seq", i}, {"filler", filler}});
        // The reader's socket lives on this thread and takes in messages only while events run, so
        // the burst is broken up now and then.
        if (i % 20 == 0)
            WaitFor([] { return false; }, 20);
    }
    // Not one of the 200 may be missing: what is done to the slow client must not cost the others
    // a message.
    EXPECT_TRUE(WaitFor([&] { return reader.Count("post") == changes; }, 15000)) << reader.Count("post");
    EXPECT_FALSE(reader.Closed);
    // Run on another thread because the reads block while the server still needs the main thread.
    EXPECT_TRUE(OffMain([sleeper] { return ReadsUntilClosed(sleeper, 5000); }))
        << "the sleeper was not dropped";
    ::close(sleeper);
    StillAnswers();
}

TEST_F(ApiServer, HttpClientThatDoesNotReadIsDropped)
{
    // Makes every answer longer than 4000 bytes, so 3000 of them come to over 12 MB.
    Backend.Current.insert("filler", QString(4000, QLatin1Char('x')));
    Limits.RequestsPerConnection = 100000; // not the bound that ends this connection
    ASSERT_EQ(Start(), QString());
    const int reader = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Server->HttpPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(reader, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QByteArray one = Request("GET", "/api/v1/state", kWatch);
    one.replace("Connection: close\r\n", "");
    // Thousands of requests, never an answer read: 12 MB of answers would wait.
    const QByteArray many = one.repeated(3000);
    qsizetype sent = 0;
    // No real count is -1, so the first round always sees a change and starts the quiet time
    // afresh.
    int lastCalls = -1;
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer clock;
    clock.start();
    // Send what the socket takes while the server works; stop once it asks for no more states.
    while (clock.elapsed() < 10000 && quiet.elapsed() < 1000) {
        if (sent < many.size()) {
            // MSG_DONTWAIT matters: a blocking send on a full socket would stop the main thread,
            // which the server needs for its answers. What was not taken is tried again in the
            // next round, from the same place.
            const ssize_t n = ::send(reader, many.constData() + sent, static_cast<size_t>(many.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += n;
        }
        WaitFor([] { return false; }, 20);
        if (Backend.StateCalls != lastCalls) {
            lastCalls = Backend.StateCalls;
            quiet.restart();
        }
    }
    // Dropped long before all of them were answered.
    const bool dropped = Backend.StateCalls < 3000;
    EXPECT_TRUE(dropped);
    ::close(reader);
    StillAnswers();
}

TEST_F(ApiServer, HalfAWebSocketFrameIsClosed)
{
    ASSERT_EQ(Start(), QString());
    const int fd = RawWebSocket(Server->HttpPort(), 0);
    ASSERT_GE(fd, 0);
    // The frame has to arrive on a connection that is fully open, so that the limit for frames is
    // at work and not the one for the handshake.
    WaitFor([] { return false; }, 300); // handshake and state
    // A masked text frame of 100 bytes, of which 10 arrive.
    QByteArray half("\x81\xE4", 2);
    // First the 4 bytes of the mask, then 10 bytes of content. The other 90 never come, and
    // WsFrameTimeMs, 800 ms here, has to end the wait.
    half += QByteArray("\x01\x02\x03\x04", 4) + QByteArray(10, 'a');
    ASSERT_EQ(::send(fd, half.constData(), static_cast<size_t>(half.size()), MSG_NOSIGNAL), half.size());
    EXPECT_TRUE(OffMain([fd] { return ReadsUntilClosed(fd, 5000); }));
    ::close(fd);
    StillAnswers();
}

// ---- OSC ---------------------------------------------------------------------------------------

QByteArray OscMessage(const char* APath)
{
    // Builds a message without arguments. The buffer belongs to the caller, so it is copied and
    // then freed.
    lo_message message = lo_message_new();
    size_t size = 0;
    void* data = lo_message_serialise(message, APath, nullptr, &size);
    QByteArray bytes(static_cast<const char*>(data), static_cast<qsizetype>(size));
    free(data);
    lo_message_free(message);
    return bytes;
}

// One received OSC message in plain values. Text or Int is filled when it has exactly one argument
// of that type; otherwise they keep their defaults.
struct TOscIn
{
    QByteArray Path;
    QByteArray Types;
    QString Text;
    int Int = 0;
};

TOscIn ReadOsc(const QByteArray& ADatagram)
{
    TOscIn in;
    // liblo takes a pointer to writable data, so it gets a copy and the caller's bytes stay
    // untouched.
    QByteArray copy = ADatagram;
    int result = 0;
    lo_message message = lo_message_deserialise(copy.data(), static_cast<size_t>(copy.size()), &result);
    // Bytes that are no OSC message give an empty path, which matches nothing the tests look for.
    if (!message)
        return in;
    // A message begins with its path, ended by a zero byte, and this constructor stops there.
    in.Path = QByteArray(copy.constData());
    in.Types = lo_message_get_types(message);
    // The arguments belong to the message, so they are copied out before it is freed.
    lo_arg** argv = lo_message_get_argv(message);
    if (in.Types == "s")
        in.Text = QString::fromUtf8(&argv[0]->s);
    else if (in.Types == "i")
        in.Int = argv[0]->i;
    lo_message_free(message);
    return in;
}

TEST_F(ApiServer, OscCommandsFromAllowedAddressesOnly)
{
    Config.OscPort = -1; // a free port
    Config.OscAllowed = {QStringLiteral("127.0.0.1")};
    ASSERT_EQ(Start(), QString());
    ASSERT_NE(Server->OscPort(), 0);
    const QString port = QString::number(Server->OscPort());

    // Debian's oscsend as the client.
    QByteArray output;
    ASSERT_EQ(vopa::test::runProgram(QStringLiteral("oscsend"),
                                     {QStringLiteral("127.0.0.1"), port, QStringLiteral("/vopa/pad/4/fire")},
                                     &output, 5000),
              0)
        << output.toStdString();
    // The exit code only says that the datagram was sent. UDP confirms nothing, so the test has to
    // wait for the command itself.
    ASSERT_TRUE(WaitFor([&] { return Backend.Commands.size() == 1; }));
    EXPECT_EQ(Backend.Commands[0].Kind, TCommandKind::FirePad);
    EXPECT_EQ(Backend.Commands[0].Number, 4);
    EXPECT_EQ(Backend.Commands[0].Origin, TCommandOrigin::Osc);
    ASSERT_EQ(
        vopa::test::runProgram(QStringLiteral("oscsend"),
                               {QStringLiteral("127.0.0.1"), port, QStringLiteral("/vopa/player/2/tempo"),
                                QStringLiteral("f"), QStringLiteral("-3.5")},
                               &output, 5000),
        0);
    ASSERT_TRUE(WaitFor([&] { return Backend.Commands.size() == 2; }));
    EXPECT_EQ(Backend.Commands[1].Kind, TCommandKind::Tempo);
    // -3.5 is exact as a 32-bit float and so can be compared as a double.
    EXPECT_DOUBLE_EQ(Backend.Commands[1].Percent, -3.5);

    // Garbage and a sender outside the list are ignored; the server goes on.
    QUdpSocket stranger;
    // The whole 127 network is loopback on Linux, so this gives a second sender address on the
    // same machine, one that is not in OscAllowed.
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    stranger.writeDatagram(OscMessage("/vopa/pads/stop"), QHostAddress::LocalHost, Server->OscPort());
    QUdpSocket friendly;
    ASSERT_TRUE(friendly.bind(QHostAddress::LocalHost, 0));
    // Well padded, 16 bytes of path and 4 of type tags, but with tags that are no known types. The
    // length is given because of the zero bytes inside.
    friendly.writeDatagram(QByteArray("/vopa/pads/stop\0,zz\0", 20), QHostAddress::LocalHost,
                           Server->OscPort());
    friendly.writeDatagram(QByteArray(7, '\xff'), QHostAddress::LocalHost, Server->OscPort());
    // Waiting for the count shows that the stranger's datagram has really been handled, not merely
    // that its command has not come yet.
    EXPECT_TRUE(WaitFor([&] { return Server->OscRefusedCount() == 1; }));
    friendly.writeDatagram(OscMessage("/vopa/pads/stop"), QHostAddress::LocalHost, Server->OscPort());
    // The same path from the allowed address does work, so it was the sender and not the message
    // that was refused before.
    ASSERT_TRUE(WaitFor([&] { return Backend.Commands.size() == 3; }));
    EXPECT_EQ(Backend.Commands[2].Kind, TCommandKind::StopAllPads);
}

TEST_F(ApiServer, OscSubscriberGetsStateAndChangesUntilItLeaves)
{
    Config.OscPort = -1;
    ASSERT_EQ(Start(), QString());
    QUdpSocket client;
    // Bound first, because the server sends its messages back to the address and port that the
    // subscription came from.
    ASSERT_TRUE(client.bind(QHostAddress::LocalHost, 0));
    QList<TOscIn> received;
    QObject::connect(&client, &QUdpSocket::readyRead, [&] {
        // Reads all that is waiting, since Qt does not announce further datagrams while some are
        // left unread.
        while (client.hasPendingDatagrams())
            received.append(ReadOsc(client.receiveDatagram().data()));
    });
    // Compares the text for a string message and the number for others, so each call fills in the
    // one that counts and leaves the other at its default.
    auto has = [&](const QByteArray& APath, const QString& AText, int AInt) {
        return std::any_of(received.begin(), received.end(), [&](const TOscIn& M) {
            return M.Path == APath && (M.Types == "s" ? M.Text == AText : M.Int == AInt);
        });
    };
    client.writeDatagram(OscMessage("/vopa/subscribe"), QHostAddress::LocalHost, Server->OscPort());
    ASSERT_TRUE(WaitFor([&] { return has("/vopa/player/1/state", "ready", 0); }));
    EXPECT_TRUE(has("/vopa/player/2/state", "empty", 0));
    EXPECT_TRUE(has("/vopa/player/1/remaining", {}, 5000));
    EXPECT_TRUE(has("/vopa/pad/1/playing", {}, 0));

    // Forgets the first full state, so what follows can come only from the changes published
    // below.
    received.clear();
    Server->Publish(
        QJsonObject{{"event", "player"}, {"player", QJsonObject{{"number", 1}, {"state", "playing"}}}});
    Server->Publish(QJsonObject{{"event", "pad"}, {"pad", QJsonObject{{"number", 1}, {"playing", true}}}});
    // Positions reach OSC clients as the remaining time of each player, on the same path as in the
    // first state.
    Server->PublishPositions(QJsonObject{
        {"event", "positions"}, {"players", QJsonArray{QJsonObject{{"number", 1}, {"remaining_ms", 4200}}}}});
    ASSERT_TRUE(WaitFor([&] {
        return has("/vopa/player/1/state", "playing", 0) && has("/vopa/pad/1/playing", {}, 1) &&
               has("/vopa/player/1/remaining", {}, 4200);
    }));
    // Player 2 did not change: nothing about it.
    EXPECT_FALSE(std::any_of(received.begin(), received.end(),
                             [](const TOscIn& M) { return M.Path.contains("/2/"); }));

    client.writeDatagram(OscMessage("/vopa/unsubscribe"), QHostAddress::LocalHost, Server->OscPort());
    // Leaving is not confirmed either, so the server gets time to handle it. The list is cleared
    // afterwards, to drop what was still on its way.
    WaitFor([] { return false; }, 200);
    received.clear();
    Server->Publish(
        QJsonObject{{"event", "player"}, {"player", QJsonObject{{"number", 1}, {"state", "paused"}}}});
    // That nothing comes can only be shown by waiting for a while.
    WaitFor([] { return false; }, 300);
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(ApiServer, SilentOscSubscriberIsForgotten)
{
    Config.OscPort = -1;
    // Shortened so that the test can outlast it.
    Limits.OscSilenceMs = 400;
    ASSERT_EQ(Start(), QString());
    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress::LocalHost, 0));
    int received = 0;
    QObject::connect(&client, &QUdpSocket::readyRead, [&] {
        while (client.hasPendingDatagrams()) {
            client.receiveDatagram();
            ++received;
        }
    });
    client.writeDatagram(OscMessage("/vopa/subscribe"), QHostAddress::LocalHost, Server->OscPort());
    ASSERT_TRUE(WaitFor([&] { return received > 0; }));
    // Any message counts as alive: a command now and then keeps it subscribed.
    for (int i = 0; i < 3; ++i) {
        // Each gap of 250 ms is below the 400 ms bound, but three of them make 750 ms. Without
        // renewal by the messages the client would be forgotten by the end.
        WaitFor([] { return false; }, 250);
        client.writeDatagram(OscMessage("/vopa/nothing"), QHostAddress::LocalHost, Server->OscPort());
    }
    WaitFor([] { return false; }, 100);
    received = 0;
    Server->Publish(QJsonObject{{"event", "pad"}, {"pad", QJsonObject{{"number", 1}, {"playing", true}}}});
    // Exactly one: the pad's flag is the only value that differs from the state sent at the start.
    ASSERT_TRUE(WaitFor([&] { return received == 1; }));
    WaitFor([] { return false; }, 1200); // silent past the bound
    received = 0;
    // The flag changes back, so a client that was still subscribed would get a message. The
    // silence cannot come from an unchanged value.
    Server->Publish(QJsonObject{{"event", "pad"}, {"pad", QJsonObject{{"number", 1}, {"playing", false}}}});
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(received, 0);
}

// ---- starting -----------------------------------------------------------------------------------

TEST_F(ApiServer, StartRefusesWithAClearMessage)
{
    // Keeps a port taken for the whole test, so that the server's own attempt to listen on it has
    // to fail.
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    Config.Port = occupant.serverPort();
    const QString busy = Start();
    EXPECT_FALSE(busy.isEmpty());
    // The message has to name the port, so that the user can see which setting is meant.
    EXPECT_TRUE(busy.contains(QString::number(occupant.serverPort()))) << busy.toStdString();
    EXPECT_FALSE(Server->IsListening());

    struct TCase
    {
        const char* Name;
        QString Address, Watch, Control;
        bool Refused;
    };
    // Listening on all addresses needs both tokens, while loopback may start without any. The
    // address must be a number, so even localhost is refused. The last row has to be one that
    // starts: its server, without tokens, is the one asked after the loop.
    const TCase cases[] = {
        {"a name is not looked up", QStringLiteral("localhost"), kWatch, kControl, true},
        {"all addresses without tokens", QStringLiteral("0.0.0.0"), {}, {}, true},
        {"all addresses with one token", QStringLiteral("0.0.0.0"), kWatch, {}, true},
        {"IPv6 loopback without tokens", QStringLiteral("::1"), {}, {}, false},
        {"loopback without tokens", QStringLiteral("127.0.0.1"), {}, {}, false},
    };
    for (const TCase& c : cases) {
        Config.Port = 0;
        Config.Address = c.Address;
        Config.TokenWatch = c.Watch;
        Config.TokenControl = c.Control;
        const QString error = Start();
        // Start returns an empty text on success, so any text at all means refused.
        EXPECT_EQ(!error.isEmpty(), c.Refused) << c.Name << ": " << error.toStdString();
        EXPECT_EQ(Server->IsListening(), !c.Refused) << c.Name;
    }
    // Without tokens, nobody gets in.
    EXPECT_EQ(Exchange(Server->HttpPort(), Request("GET", "/api/v1/state")).Status, 401);
}

TEST_F(ApiServer, RestartMovesToTheNewConfig)
{
    ASSERT_EQ(Start(), QString());
    const quint16 first = Server->HttpPort();
    // Begins with some text so that only a new Started signal without an error can make it empty;
    // an empty start value would end the wait at once.
    QString error = QStringLiteral("none");
    QObject::connect(Server.get(), &TControlServer::Started, [&](const QString& AError) { error = AError; });
    Config.TokenWatch = QStringLiteral("another-watch-token");
    // Called on the running server, not through the fixture's Start, so the same object has to
    // take over the new settings.
    Server->Start(Config);
    ASSERT_TRUE(WaitFor([&] { return error.isEmpty(); }));
    // The old token must stop working as soon as the new settings are in force.
    EXPECT_EQ(Exchange(Server->HttpPort(), Request("GET", "/api/v1/state", kWatch)).Status, 401);
    EXPECT_EQ(
        Exchange(Server->HttpPort(), Request("GET", "/api/v1/state", QStringLiteral("another-watch-token")))
            .Status,
        200);
    // After this, Exchange cannot connect and returns Status 0.
    Server->Stop();
    EXPECT_FALSE(Server->IsListening());
    EXPECT_EQ(Exchange(first == Server->HttpPort() ? first : Server->HttpPort(),
                       Request("GET", "/api/v1/state", kWatch))
                  .Status,
              0);
}

TEST_F(ApiServer, HttpsWithACertificateMadeHere)
{
    // Qt may come without TLS support, and the test would then say nothing about the server.
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend";
    // Removes the directory with the certificate and key when the test ends.
    QTemporaryDir dir;
    const QString certificate = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QByteArray output;
    // Makes a self-signed certificate, valid for one day, and a key without a password, as nobody
    // is there to type one. No authority has signed it, so both clients below have to be told to
    // accept it.
    ASSERT_EQ(
        vopa::test::runProgram(QStringLiteral("openssl"),
                               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate,
                                QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                                QStringLiteral("/CN=127.0.0.1")},
                               &output, 20000),
        0)
        << output.toStdString();
    Config.CertificateFile = certificate;
    Config.KeyFile = key;
    Limits.HeaderTimeMs = 20000; // the TLS handshake is bounded by it: a sanitizer build is slow
    ASSERT_EQ(Start(), QString());
    const quint16 port = Server->HttpPort();
    const TAnswer answer = OffMain([port] {
        QSslSocket socket;
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        // Nothing may be written as a request before the handshake is done; a failure here gives
        // Status 0.
        if (!socket.waitForEncrypted(5000))
            return TAnswer{};
        socket.write(Request("GET", "/api/v1/state", kWatch));
        // An SSL socket is also a TCP socket that hands out the decrypted bytes, so the same
        // reader serves for HTTPS.
        return ReadAnswer(socket);
    });
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Json(), Backend.Current);
    // WSS: the same WebSocket inside TLS.
    TWsProbe secure;
    // Errors have to be waved through while the signal is being handled, so this is connected
    // before the socket opens.
    QObject::connect(&secure.Socket, &QWebSocket::sslErrors, [&] { secure.Socket.ignoreSslErrors(); });
    QNetworkRequest request(QUrl(QStringLiteral("wss://127.0.0.1:%1/api/v1/events").arg(port)));
    request.setRawHeader("Authorization", "Bearer " + kWatch.toUtf8());
    secure.Socket.open(request);
    ASSERT_TRUE(WaitFor([&] { return secure.Count("state") == 1; }));
    EXPECT_EQ(secure.Messages.first().value("state").toObject(), Backend.Current);
    // Plain HTTP on the HTTPS port gets nothing.
    EXPECT_NE(Exchange(port, Request("GET", "/api/v1/state", kWatch)).Status, 200);

    // The certificate is still good and only the key is missing. Start then has to fail with a
    // message that names the file.
    Config.KeyFile = dir.filePath(QStringLiteral("missing.pem"));
    const QString error = Start();
    EXPECT_TRUE(error.contains(QStringLiteral("missing.pem"))) << error.toStdString();
}

} // namespace
