// The studio-link client against real servers on 127.0.0.1, with shortened time constants.
#include "LinkTestServer.h"
#include "link/uVopaIOLink.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

using namespace vopa;
using vopa::test::LinkTestServer;

namespace {

const QString kHost = QStringLiteral("127.0.0.1");

TVopaLinkTimings fastTimings()
{
    TVopaLinkTimings t;
    t.ConnectTimeoutMs = 2000;
    t.ReadTimeoutMs = 50;
    t.PingIntervalMs = 300;
    t.SilenceMs = 900;
    t.RetryPauseMs = 400;
    return t;
}

// Records the events of one link in the order they were raised.
struct Events
{
    QStringList log;    // "connected", "disconnected", "message CMD ARG..."
    QStringList states; // "connected", "disconnected"
    std::vector<TVopaMessage> messages;
    int changes = 0;

    void attach(TVopaIOLink& link)
    {
        link.OnConnectedChange = [this](TVopaIOLink& l) {
            ++changes;
            log << (l.Connected() ? QStringLiteral("connected") : QStringLiteral("disconnected"));
            states << log.last();
        };
        link.OnMessage = [this](TVopaIOLink&, const TVopaMessage& m) {
            messages.push_back(m);
            log << QStringLiteral("message ") + BuildLine(m.Command, m.Args);
        };
    }
};

// Runs the event loop like the program's main thread does (woken by every queued event), with a
// short timer so that conditions on other threads are looked at often.
void pump(int ms)
{
    QTimer tick;
    tick.start(5);
    const auto until = TickCount64() + ms;
    while (TickCount64() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

template <typename F> bool waitUntil(F cond, int timeoutMs = 5000)
{
    QTimer tick;
    tick.start(5);
    const auto until = TickCount64() + timeoutMs;
    while (!cond()) {
        if (TickCount64() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

class VopaIOLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = qgetenv("COMPUTERNAME");
        qputenv("COMPUTERNAME", "STUDIO 1");
    }
    void TearDown() override
    {
        if (saved.isNull())
            qunsetenv("COMPUTERNAME");
        else
            qputenv("COMPUTERNAME", saved);
        QCoreApplication::processEvents(); // leftovers of the test must not reach the next one
    }
    QByteArray saved;
};

} // namespace

TEST_F(VopaIOLinkTest, GreetsFirstOnEveryConnectAndPingsInRhythm)
{
    LinkTestServer server(LinkTestServer::silent());
    const auto t = fastTimings();
    TVopaIOLink link(QStringLiteral("LIVE"), t);
    Events ev;
    ev.attach(link);
    link.Start(QStringLiteral("  127.0.0.1 "), server.port());
    EXPECT_EQ(link.Host(), kHost);
    EXPECT_TRUE(link.Running());
    // A silent server is dropped after the silence time and connected again: two connections.
    ASSERT_TRUE(
        waitUntil([&] { return server.connections().size() >= 2 && server.linesOf(2).size() >= 1; }, 8000));
    ASSERT_TRUE(waitUntil([&] { return ev.log.size() >= 3; }));
    EXPECT_EQ(ev.log.mid(0, 3), (QStringList{"connected", "disconnected", "connected"}));

    for (int conn : {1, 2}) {
        SCOPED_TRACE(conn);
        const auto lines = server.linesOf(conn);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().text, QByteArray("HELLO LIVE STUDIO_1\r")); // CR LF on the wire
    }
    // Connection 1: PINGs every interval (at least the interval, at most interval + one read
    // rhythm, with room for a busy machine), then dropped after the silence time.
    const auto lines1 = server.linesOf(1);
    std::vector<std::int64_t> pings;
    for (const auto& l : lines1)
        if (l.text == "PING\r")
            pings.push_back(l.tick);
    ASSERT_GE(pings.size(), 2u);
    // Ticks are taken by the server thread: allow for its scheduling on a busy machine.
    for (std::size_t i = 1; i < pings.size(); ++i) {
        EXPECT_GE(pings[i] - pings[i - 1], t.PingIntervalMs - 30);
        EXPECT_LE(pings[i] - pings[i - 1], t.PingIntervalMs + t.ReadTimeoutMs + 400);
    }
    const auto conns = server.connections();
    EXPECT_GE(conns[0].closeTick - conns[0].acceptTick, t.SilenceMs - 50);
    // The pause between the drop and the next attempt.
    EXPECT_GE(conns[1].acceptTick - conns[0].closeTick, t.RetryPauseMs - 50);
    EXPECT_TRUE(ev.messages.empty());
}

TEST_F(VopaIOLinkTest, PongOnlyServerKeepsTheConnectionAndRaisesNoMessage)
{
    LinkTestServer server(LinkTestServer::pongOnly());
    const auto t = fastTimings();
    TVopaIOLink link(QStringLiteral("LIVE"), t);
    Events ev;
    ev.attach(link);
    link.Start(kHost, server.port());
    ASSERT_TRUE(waitUntil([&] { return link.Connected(); }));
    pump(3 * t.SilenceMs);
    EXPECT_TRUE(link.Connected());
    EXPECT_EQ(server.connections().size(), 1u);
    EXPECT_EQ(ev.log, QStringList{"connected"});
    EXPECT_TRUE(ev.messages.empty());
    int pongs = 0;
    for (const auto& l : server.linesOf(1))
        pongs += l.text == "PING\r";
    EXPECT_GE(pongs, 4);
}

TEST_F(VopaIOLinkTest, PongInAnyFormBlankLinesAreSwallowedOthersArriveInOrder)
{
    LinkTestServer server(LinkTestServer::studio());
    TVopaIOLink link(QStringLiteral("LIVE"), fastTimings());
    Events ev;
    ev.attach(link);
    link.Start(kHost, server.port());
    // WELCOME has arrived: the server has the connection, so what it sends now reaches the link.
    ASSERT_TRUE(waitUntil([&] { return link.Connected() && !ev.messages.empty(); }));
    server.sendAll("pong\r\nPONG 1 2\n  Pong  \r\n\r\n \t \n\nSTATE live 1\nPEER SERVER ONLINE\r\n"
                   "deck 2 play\n");
    ASSERT_TRUE(waitUntil([&] { return ev.messages.size() >= 4; }));
    pump(100);
    EXPECT_EQ(ev.log, (QStringList{"connected", "message WELCOME 3", "message STATE live 1",
                                   "message PEER SERVER ONLINE", "message DECK 2 play"}));
    EXPECT_EQ(ev.messages[3].ArgInt(0, 0), 2);
    EXPECT_EQ(ev.messages[3].Arg(1).toUpper(), QStringLiteral("PLAY"));
}

TEST_F(VopaIOLinkTest, RefusedConnectionRaisesNoEventAndKeepsTrying)
{
    const int port = vopa::test::refusedPort();
    auto t = fastTimings();
    t.RetryPauseMs = 100;
    TVopaIOLink link(QStringLiteral("LIVE"), t);
    Events ev;
    ev.attach(link);
    link.Start(kHost, port);
    EXPECT_TRUE(link.Running());
    pump(800);
    EXPECT_TRUE(ev.log.isEmpty());
    EXPECT_FALSE(link.Connected());
    link.Stop();
    EXPECT_TRUE(ev.log.isEmpty());
    EXPECT_FALSE(link.Running());
}

TEST_F(VopaIOLinkTest, UnusableHostOrPortLeavesTheLinkStopped)
{
    TVopaIOLink link(QStringLiteral("LIVE"));
    EXPECT_EQ(link.Port(), 5300);
    struct Case
    {
        QString host;
        int port;
    };
    for (const Case& c :
         {Case{QStringLiteral("   "), 5300}, Case{QString(), 5300}, Case{kHost, 0}, Case{kHost, -1}}) {
        link.Start(c.host, c.port);
        EXPECT_FALSE(link.Running());
        EXPECT_FALSE(link.Connected());
    }
    link.Stop(); // stopping a stopped link is harmless
    EXPECT_FALSE(link.Running());
}

TEST_F(VopaIOLinkTest, StopWhileConnectedReportsOneDisconnectAndNothingAfter)
{
    LinkTestServer server(LinkTestServer::studio());
    TVopaIOLink link(QStringLiteral("LIVE"), fastTimings());
    Events ev;
    ev.attach(link);
    link.Start(kHost, server.port());
    ASSERT_TRUE(waitUntil([&] { return link.Connected() && !ev.messages.empty(); }));
    // Messages that reach the worker but are still waiting in the main thread's queue at Stop.
    server.sendAll("STATE LIVE 1\nDECK 1 PLAY\n");
    ASSERT_TRUE(waitUntil([&] { return server.unsentBytes() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // no event processing meanwhile
    EXPECT_GE(link.PendingEvents(), 2);
    const int before = ev.changes;
    const auto messagesBefore = ev.messages.size();
    link.Stop();
    EXPECT_EQ(ev.changes, before + 1);
    EXPECT_EQ(ev.log.last(), QStringLiteral("disconnected"));
    EXPECT_FALSE(link.Connected());
    EXPECT_FALSE(link.Running());
    pump(300);
    EXPECT_EQ(ev.changes, before + 1);
    EXPECT_EQ(ev.messages.size(), messagesBefore);
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
}

TEST_F(VopaIOLinkTest, DestroyingAConnectedLinkRaisesNothing)
{
    LinkTestServer server(LinkTestServer::studio());
    int raised = 0;
    {
        auto link = std::make_unique<TVopaIOLink>(QStringLiteral("LIVE"), fastTimings());
        link->OnConnectedChange = [&](TVopaIOLink&) { ++raised; };
        link->Start(kHost, server.port());
        link->OnMessage = [&](TVopaIOLink&, const TVopaMessage&) { ++raised; };
        ASSERT_TRUE(waitUntil([&] { return link->Connected() && raised >= 2; })); // connected, WELCOME
        raised = 0;
        server.sendAll("STATE LIVE 1\nDECK 1 PLAY\nPEER SERVER OFFLINE\n");
        ASSERT_TRUE(waitUntil([&] { return server.unsentBytes() == 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // queued, not yet delivered
        EXPECT_GE(link->PendingEvents(), 3);
        link.reset();
    }
    pump(300); // the closures still in the queue run now and must do nothing
    EXPECT_EQ(raised, 0);
}

TEST_F(VopaIOLinkTest, EventHandlerMayFreeTheLink)
{
    LinkTestServer server(LinkTestServer::studio());
    auto link = std::make_unique<TVopaIOLink>(QStringLiteral("LIVE"), fastTimings());
    int messages = 0;
    link->OnMessage = [&](TVopaIOLink&, const TVopaMessage&) {
        ++messages;
        link.reset(); // the owner closes the link from inside its own event
    };
    link->Start(kHost, server.port());
    ASSERT_TRUE(waitUntil([&] { return !link; }));
    server.sendAll("A\nB\nC\n");
    pump(300);
    EXPECT_EQ(messages, 1);
}

TEST_F(VopaIOLinkTest, StartWithTheSameAddressReconnectsAndGreetsAgain)
{
    LinkTestServer server(LinkTestServer::studio());
    TVopaIOLink link(QStringLiteral("LIVE"), fastTimings());
    Events ev;
    ev.attach(link);
    link.Start(kHost, server.port());
    ASSERT_TRUE(waitUntil([&] { return link.Connected(); }));
    link.Start(kHost, server.port());
    EXPECT_EQ(ev.states, (QStringList{"connected", "disconnected"}));
    ASSERT_TRUE(waitUntil([&] { return link.Connected(); }));
    EXPECT_EQ(ev.states, (QStringList{"connected", "disconnected", "connected"}));
    ASSERT_TRUE(waitUntil([&] { return !server.linesOf(2).empty(); }));
    EXPECT_EQ(server.linesOf(2).front().text, QByteArray("HELLO LIVE STUDIO_1\r"));
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 1; }));
}

TEST_F(VopaIOLinkTest, SendFromOtherThreadsWritesWholeLines)
{
    LinkTestServer server(LinkTestServer::studio());
    auto t = fastTimings();
    t.PingIntervalMs = 20; // the worker writes PINGs in between
    TVopaIOLink link(QStringLiteral("LIVE"), t);
    link.Start(kHost, server.port());
    ASSERT_TRUE(waitUntil([&] { return link.Connected(); }));
    constexpr int kPerThread = 300;
    auto sender = [&](const QString& word) {
        for (int i = 0; i < kPerThread; ++i)
            link.Send(QStringLiteral("NEXTLIVE"), {word, QString::number(i)});
    };
    std::thread a(sender, QStringLiteral("ON"));
    std::thread b(sender, QStringLiteral("OFF"));
    link.Send(QStringLiteral("NEXTLIVE ON main"));
    a.join();
    b.join();
    ASSERT_TRUE(waitUntil([&] { return server.linesOf(1).size() >= 2 * kPerThread + 2; }));
    int on = 0, off = 0, fromMain = 0;
    int nextOn = 0, nextOff = 0;
    for (const auto& l : server.linesOf(1)) {
        const TVopaMessage m = ParseLine(DecodeVopaLine(l.text));
        ASSERT_TRUE(l.text.endsWith('\r')) << l.text.toStdString();
        if (m.Command == QStringLiteral("NEXTLIVE") && m.Arg(1) == QStringLiteral("main")) {
            ++fromMain;
        } else if (m.Command == QStringLiteral("NEXTLIVE")) {
            ASSERT_EQ(m.Args.size(), 2) << l.text.toStdString();
            // Each thread's lines arrive whole and in its own order.
            if (m.Arg(0) == QStringLiteral("ON")) {
                EXPECT_EQ(m.ArgInt(1, -1), nextOn++);
                ++on;
            } else {
                EXPECT_EQ(m.ArgInt(1, -1), nextOff++);
                ++off;
            }
        } else {
            EXPECT_TRUE(m.Command == QStringLiteral("HELLO") || m.Command == QStringLiteral("PING"))
                << l.text.toStdString();
        }
    }
    EXPECT_EQ(on, kPerThread);
    EXPECT_EQ(off, kPerThread);
    EXPECT_EQ(fromMain, 1);
}

TEST_F(VopaIOLinkTest, SendWithoutConnectionIsLostAndLineBreaksAreNeverWritten)
{
    LinkTestServer server(LinkTestServer::studio());
    TVopaIOLink link(QStringLiteral("LIVE"), fastTimings());
    link.Send(QStringLiteral("NEXTLIVE ON")); // not started: dropped
    link.Start(kHost, server.port());
    ASSERT_TRUE(waitUntil([&] { return link.Connected(); }));
    link.Send(QStringLiteral("NEXTLIVE"), {QStringLiteral("ON\r\nDECK 1 PLAY")});
    link.Send(QStringLiteral("NEXTLIVE"), {QStringLiteral("OFF")});
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& l : server.linesOf(1))
            if (l.text == "NEXTLIVE OFF\r")
                return true;
        return false;
    }));
    for (const auto& l : server.linesOf(1)) {
        EXPECT_FALSE(l.text.startsWith("DECK")) << "a line break inside an argument split the line";
        EXPECT_NE(l.text, QByteArray("NEXTLIVE ON\r"));
    }
}

struct HostileCase
{
    const char* name;
    QByteArray bytes;
    bool dropsConnection;
};

TEST_F(VopaIOLinkTest, HostilePeersAreSurvived)
{
    const QByteArray atLimit = "X " + QByteArray(kVopaMaxLineBytes - 2, 'a');
    const HostileCase cases[] = {
        {"line of exactly the limit", atLimit + "\nMARK\n", false},
        {"line one byte over the limit", atLimit + "b\nMARK\n", true},
        {"a megabyte without a line end", QByteArray(1024 * 1024, 'z'), true},
        {"invalid UTF-8 and NUL bytes",
         QByteArray("DE\xff\xfe"
                    "CK 1\0PLAY \xc3\n",
                    16) +
             "MARK\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkTestServer server(LinkTestServer::studio());
        TVopaIOLink link(QStringLiteral("LIVE"), fastTimings());
        Events ev;
        ev.attach(link);
        link.Start(kHost, server.port());
        ASSERT_TRUE(waitUntil([&] { return link.Connected() && !ev.messages.empty(); }));
        server.sendAll(c.bytes);
        if (c.dropsConnection) {
            // Dropped, then connected and greeted again after the pause.
            ASSERT_TRUE(waitUntil([&] { return server.linesOf(2).size() >= 1; }));
            EXPECT_EQ(server.linesOf(2).front().text, QByteArray("HELLO LIVE STUDIO_1\r"));
            ASSERT_TRUE(waitUntil([&] { return ev.log.size() >= 4; }));
            EXPECT_EQ(ev.log.mid(0, 4),
                      (QStringList{"connected", "message WELCOME 3", "disconnected", "connected"}));
            for (const auto& m : ev.messages)
                EXPECT_NE(m.Command, QStringLiteral("MARK"));
        } else {
            ASSERT_TRUE(
                waitUntil([&] { return !ev.messages.empty() && ev.messages.back().Command == "MARK"; }));
            ASSERT_EQ(ev.messages.size(), 3u);
            EXPECT_EQ(server.connections().size(), 1u);
            const TVopaMessage& m = ev.messages[1];
            EXPECT_FALSE(m.Command.isEmpty());
            EXPECT_LE(m.Command.size() + m.Args.join(' ').size(), kVopaMaxLineBytes);
        }
    }
}

TEST_F(VopaIOLinkTest, FloodIsDeliveredCompleteAndInOrderWithABoundedQueue)
{
    LinkTestServer server(LinkTestServer::studio());
    auto t = fastTimings();
    t.MaxPendingMessages = 200;
    TVopaIOLink link(QStringLiteral("LIVE"), t);
    std::vector<int> seen;
    link.OnMessage = [&](TVopaIOLink&, const TVopaMessage& m) {
        if (m.Command == QStringLiteral("N"))
            seen.push_back(m.ArgInt(0, -1));
    };
    link.Start(kHost, server.port());
    ASSERT_TRUE(waitUntil([&] { return link.Connected(); }));

    // Larger than what the kernel buffers on both ends can hold together.
    constexpr int kLines = 30000;
    const QByteArray padding(400, 'p');
    QByteArray flood;
    for (int i = 0; i < kLines; ++i)
        flood += "N " + QByteArray::number(i) + " " + padding + "\n";
    server.sendAll(flood);
    // The main thread is busy elsewhere: the worker stops at the bound instead of queueing all.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(link.PendingEvents(), t.MaxPendingMessages + 1);
    // What the worker does not read stays in the kernel's buffers (how much they take depends on
    // the system's TCP settings) and then holds the server back.

    ASSERT_TRUE(waitUntil([&] { return seen.size() >= std::size_t(kLines); }, 30000));
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(seen[std::size_t(i)], i);
    // A busy main thread does not count as silence of the server: still the first connection.
    EXPECT_TRUE(link.Connected());
    EXPECT_EQ(server.connections().size(), 1u);
}

namespace {

// A resolver that hangs until released (or for 10 s at most, so a caller that waits for it fails
// instead of hanging), then answers for 127.0.0.1. It counts its calls; its state is shared with
// the lookups it serves, so a lookup that outlives the test is harmless.
class HangingResolver
{
public:
    ~HangingResolver() { release(); }

    TVopaResolver resolver() const
    {
        return [s = FState](const QString&, int port) {
            {
                std::unique_lock lk(s->lock);
                ++s->calls;
                s->released.wait_for(lk, std::chrono::seconds(10), [&] { return s->open; });
            }
            return SystemVopaLookup(QStringLiteral("127.0.0.1"), port);
        };
    }
    int callCount() const
    {
        std::lock_guard lk(FState->lock);
        return FState->calls;
    }
    void release()
    {
        {
            std::lock_guard lk(FState->lock);
            FState->open = true;
        }
        FState->released.notify_all();
    }

private:
    struct State
    {
        std::mutex lock;
        std::condition_variable released;
        bool open = false;
        int calls = 0;
    };
    std::shared_ptr<State> FState = std::make_shared<State>();
};

} // namespace

TEST_F(VopaIOLinkTest, StopReturnsWithinItsBoundWhileANameLookupHangs)
{
    LinkTestServer server(LinkTestServer::studio());
    HangingResolver hanging;
    auto t = fastTimings();
    t.ConnectTimeoutMs = 60000; // only Stop can end the wait for the lookup
    {
        TVopaIOLink link(QStringLiteral("LIVE"), t, hanging.resolver());
        Events ev;
        ev.attach(link);
        link.Start(QStringLiteral("studio.example"), server.port());
        ASSERT_TRUE(waitUntil([&] { return hanging.callCount() == 1; }));
        pump(200); // the worker is inside the lookup, and stays there

        const auto before = std::chrono::steady_clock::now();
        link.Stop();
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
                .count();
        // The bound of Stop (about 100 ms) with room for a busy machine; far below the lookup.
        EXPECT_LT(tookMs, 2000);
        EXPECT_FALSE(link.Running());
        EXPECT_TRUE(ev.log.isEmpty());

        // Destroying a link whose lookup hangs is just as quick.
        link.Start(QStringLiteral("studio.example"), server.port());
        ASSERT_TRUE(waitUntil([&] { return hanging.callCount() == 2; }));
    }
    EXPECT_TRUE(server.connections().empty());
    // The abandoned lookups end on their own once the resolver answers.
    hanging.release();
    EXPECT_TRUE(waitUntil([] { return RunningVopaLookups() == 0; }));
}

TEST_F(VopaIOLinkTest, HangingLookupIsGivenUpAtTheConnectDeadlineAndTheLinkConnectsOnceItAnswers)
{
    LinkTestServer server(LinkTestServer::studio());
    HangingResolver hanging;
    auto t = fastTimings();
    t.ConnectTimeoutMs = 150;
    t.RetryPauseMs = 50;
    TVopaIOLink link(QStringLiteral("LIVE"), t, hanging.resolver());
    Events ev;
    ev.attach(link);
    link.Start(QStringLiteral("studio.example"), server.port());
    // Every attempt gives its lookup up at the deadline and tries again; lookups left hanging
    // are bounded, so a resolver that never answers cannot pile up threads.
    ASSERT_TRUE(waitUntil([&] { return hanging.callCount() >= kMaxRunningVopaLookups; }));
    pump(1000);
    EXPECT_EQ(hanging.callCount(), kMaxRunningVopaLookups);
    EXPECT_LE(RunningVopaLookups(), kMaxRunningVopaLookups);
    EXPECT_TRUE(ev.log.isEmpty());

    // Once the resolver answers, the abandoned lookups end and the next attempt connects.
    hanging.release();
    ASSERT_TRUE(waitUntil([&] { return link.Connected(); }));
    ASSERT_TRUE(waitUntil([&] { return !server.linesOf(1).empty(); }));
    EXPECT_EQ(server.linesOf(1).front().text, QByteArray("HELLO LIVE STUDIO_1\r"));
    link.Stop();
    EXPECT_TRUE(waitUntil([] { return RunningVopaLookups() == 0; }));
}

// A server that never reads: Send returns at once however much waits, the writer gives up after
// its time-out and the link drops the connection and comes back; Stop stays quick meanwhile. The
// connected event carries the address the socket connected to.
TEST_F(VopaIOLinkTest, SendNeverWaitsForAPeerThatDoesNotRead)
{
    vopa::test::NeverReadingServer server;
    auto t = fastTimings();
    t.WriteTimeoutMs = 800;
    t.SilenceMs = 5000;
    TVopaIOLink link(QStringLiteral("LIVE"), t);
    Events events;
    events.attach(link);
    EXPECT_TRUE(link.ConnectedAddress().isEmpty());
    link.Start(kHost, server.port());
    ASSERT_TRUE(waitUntil([&] { return link.Connected(); }));
    EXPECT_EQ(link.ConnectedAddress(), kHost);

    const QString filler(8 * 1024 * 1024, QLatin1Char('x')); // more than any send buffer holds
    const auto started = TickCount64();
    link.Send(filler);
    for (int i = 0; i < 100; ++i)
        link.Send(QStringLiteral("NEXTLIVE"), {QStringLiteral("ON")});
    // The writer waits up to its time-out for room: a caller that waited would take that long.
    EXPECT_LT(TickCount64() - started, t.WriteTimeoutMs / 2) << "Send waited for the network";

    ASSERT_TRUE(waitUntil([&] { return events.states.contains(QStringLiteral("disconnected")); }));
    EXPECT_TRUE(link.ConnectedAddress().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return link.Connected() && server.accepted() >= 2; }));
    EXPECT_EQ(link.ConnectedAddress(), kHost);

    // A writer stuck again on the new connection does not hold Stop up.
    link.Send(filler);
    pump(100);
    const auto stopping = TickCount64();
    link.Stop();
    EXPECT_LT(TickCount64() - stopping, t.WriteTimeoutMs / 2) << "Stop waited for the writer's time-out";
    EXPECT_TRUE(link.ConnectedAddress().isEmpty());
}
