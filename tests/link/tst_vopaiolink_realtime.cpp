// The studio link with its real time constants against a server that accepts and never answers:
// PING every 5 to 6 s, the connection dropped after 15 s of silence, the next attempt 3 s later.
#include "LinkTestServer.h"
#include "link/uVopaIOLink.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace vopa;
using vopa::test::LinkTestServer;

TEST(VopaIOLinkRealTime, SilentServerIsPingedDroppedAndRetriedWithTheRealConstants)
{
    const TVopaLinkTimings t; // the program's values
    ASSERT_EQ(t.PingIntervalMs, 5000);
    ASSERT_EQ(t.SilenceMs, 15000);
    ASSERT_EQ(t.RetryPauseMs, 3000);
    ASSERT_EQ(t.ReadTimeoutMs, 1000);
    ASSERT_EQ(t.ConnectTimeoutMs, 3000);

    LinkTestServer server(LinkTestServer::silent());
    TVopaIOLink link(QStringLiteral("LIVE"));
    QStringList states;
    link.OnConnectedChange = [&](TVopaIOLink& l) { states << (l.Connected() ? "connected" : "disconnected"); };
    link.Start(QStringLiteral("127.0.0.1"), server.port());

    const auto until = TickCount64() + 30000;
    while (TickCount64() < until && server.linesOf(2).empty()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCoreApplication::processEvents();
    ASSERT_FALSE(server.linesOf(2).empty()) << "no second connection within 30 s";
    EXPECT_EQ(states, (QStringList{"connected", "disconnected", "connected"}));

    const auto lines = server.linesOf(1);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().text.startsWith("HELLO LIVE "));
    std::vector<std::int64_t> ticks{lines.front().tick}; // HELLO, then every PING
    for (const auto& l : lines)
        if (l.text == "PING\r")
            ticks.push_back(l.tick);
    ASSERT_GE(ticks.size(), 3u);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(ticks[i] - ticks[i - 1], 4950); // ticks of the server thread: some scheduling jitter
        EXPECT_LE(ticks[i] - ticks[i - 1], 6000 + 300); // one read rhythm, plus room for a busy machine
    }
    const auto conns = server.connections();
    ASSERT_GE(conns.size(), 2u);
    const auto lifetime = conns[0].closeTick - conns[0].acceptTick;
    EXPECT_GE(lifetime, 15000 - 50);
    EXPECT_LE(lifetime, 16000 + 300);
    const auto pause = conns[1].acceptTick - conns[0].closeTick;
    EXPECT_GE(pause, 3000 - 50);
    EXPECT_LE(pause, 3000 + 500);
    link.Stop();
    EXPECT_EQ(states.last(), QStringLiteral("disconnected"));
}
