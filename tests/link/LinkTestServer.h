/*
 * Gives link tests three kinds of peer on the loopback address: a server that records and answers,
 * one that greets and then leaves its input unread, and a port that refuses. Both servers let the
 * kernel pick a port and start their thread last, so port() is settled before the thread runs. In
 * LinkTestServer other threads do not touch the client sockets: they leave a request in a guarded
 * or atomic field and write to a pipe that wakes poll. The server thread carries the request out
 * and publishes lines and connections, which callers get as copies. The destructors end and join
 * the thread before closing the descriptors it uses.
 */
#pragma once
// A small TCP server on 127.0.0.1 for the studio-link tests. It runs on its own thread, records
// every line it receives (with the connection number and the arrival tick) and answers through a
// responder function. Tests drive the link on the main thread and look at what arrived here.

#include "core/uUtils.h"

#include <QByteArray>
#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vopa::test {

class LinkTestServer
{
public:
    struct Line
    {
        int conn = 0;          // 1 for the first accepted connection, 2 for the next, ...
        std::int64_t tick = 0; // arrival (TickCount64)
        QByteArray text;       // without LF (a CR is kept)
    };
    // Entries stay in the list after the connection closes, so a test can look back at reconnects
    // and their times.
    struct Conn
    {
        int id = 0;
        std::int64_t acceptTick = 0;
        std::int64_t closeTick = 0; // 0 while open
    };
    // Bytes to send back for one received line (without LF); runs on the server thread.
    using Responder = std::function<QByteArray(int conn, const QByteArray& line)>;

    static Responder silent()
    {
        return [](int, const QByteArray&) { return QByteArray(); };
    }
    // Trimming drops the kept CR, so "PING\r" matches. A HELLO gets no answer, which leaves the
    // greeting unanswered while pings still work.
    static Responder pongOnly()
    {
        return [](int, const QByteArray& line) {
            return line.trimmed() == "PING" ? QByteArray("PONG\r\n") : QByteArray();
        };
    }
    static Responder studio()
    {
        return [](int, const QByteArray& line) {
            const QByteArray t = line.trimmed();
            // The line is already trimmed, so a HELLO with nothing after the space has lost that
            // space and gets no answer.
            if (t.startsWith("HELLO "))
                return QByteArray("WELCOME 3\r\n");
            if (t == "PING")
                return QByteArray("PONG\r\n");
            return QByteArray();
        };
    }

    explicit LinkTestServer(Responder responder = studio()) : FResponder(std::move(responder))
    {
        // Non-blocking, so accept4 cannot stall the loop when a connection vanishes between poll
        // and accept.
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port, so servers can run side by side; getsockname
        // reads the choice back. If bind or listen fails, port() stays 0.
        a.sin_port = 0;
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(FListen, 16) == 0) {
            socklen_t len = sizeof a;
            ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
            FPort = ntohs(a.sin_port);
        }
        // Both ends are non-blocking: draining stops when the pipe is empty, and wake() does not
        // hang when it is full. Without a pipe the descriptors stay -1, which poll ignores, and
        // requests wait for its timeout.
        if (::pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0)
            FWake[0] = FWake[1] = -1;
        FThread = std::thread([this] { run(); });
    }
    ~LinkTestServer()
    {
        // The flag is set before the wake-up, so the woken loop sees it. After the join nothing
        // else uses FClients or the descriptors, and they can be closed without a lock.
        FStop = true;
        wake();
        FThread.join();
        for (auto& c : FClients)
            ::close(c.fd);
        ::close(FListen);
        ::close(FWake[0]);
        ::close(FWake[1]);
    }
    LinkTestServer(const LinkTestServer&) = delete;
    LinkTestServer& operator=(const LinkTestServer&) = delete;

    int port() const { return FPort; }

    std::vector<Line> lines() const
    {
        std::lock_guard lk(FMutex);
        return FLines;
    }
    std::vector<Line> linesOf(int conn) const
    {
        // Filters a copy, so the mutex is not held during the loop.
        std::vector<Line> r;
        for (auto& l : lines())
            if (l.conn == conn)
                r.push_back(l);
        return r;
    }
    std::vector<Conn> connections() const
    {
        std::lock_guard lk(FMutex);
        return FConns;
    }
    int openConnections() const
    {
        int n = 0;
        for (auto& c : connections())
            n += c.closeTick == 0;
        return n;
    }

    // Sends bytes to every connection the server has accepted by the time it handles the request
    // (queued; written as the peer reads). Any thread.
    void sendAll(const QByteArray& bytes)
    {
        {
            std::lock_guard lk(FMutex);
            FOutgoing.push_back(bytes);
        }
        wake();
    }
    // Closes every open connection. Any thread.
    void closeAll()
    {
        // Only a request: the connections are closed in the server thread's next pass, so
        // openConnections() may still count them right after this call.
        FCloseAll = true;
        wake();
    }
    // Bytes still queued for the clients (for flood tests). Any thread.
    std::size_t unsentBytes() const { return FUnsent.load(); }

private:
    // An fd of -1 marks a closed client, which stays in FClients until the end of the pass.
    struct Client
    {
        int fd = -1;
        int id = 0;
        // Received bytes up to the next LF; an incomplete line waits here for the following recv.
        std::string in;
        std::string out;
        std::size_t outPos = 0; // bytes of out already sent (erased in large steps only)
    };

    void wake()
    {
        const char b = 1;
        // The result can be ignored: if the pipe is full, the bytes already in it wake the thread.
        [[maybe_unused]] auto r = ::write(FWake[1], &b, 1);
    }

    // Closes and marks the client but leaves it in FClients, because run() is looping over that
    // vector. It takes FMutex, so calling it with the mutex held would deadlock.
    void closeClient(Client& c)
    {
        ::close(c.fd);
        c.fd = -1;
        std::lock_guard lk(FMutex);
        for (auto& k : FConns)
            if (k.id == c.id)
                k.closeTick = TickCount64();
    }

    void run()
    {
        while (!FStop) {
            // Rebuilt in each pass: entry 0 is the listener, entry 1 the pipe, and entry i + 2
            // belongs to FClients[i].
            std::vector<pollfd> fds;
            fds.push_back({FListen, POLLIN, 0});
            fds.push_back({FWake[0], POLLIN, 0});
            // POLLOUT is asked for only while bytes are waiting; an idle socket is nearly always
            // writable and would make poll return at once, over and over.
            for (auto& c : FClients)
                fds.push_back({c.fd, short(POLLIN | (c.outPos < c.out.size() ? POLLOUT : 0)), 0});
            ::poll(fds.data(), fds.size(), 50);
            if (fds[1].revents) {
                char buf[64];
                // The pipe is emptied completely, otherwise the next poll would return immediately
                // for the same wake-up.
                while (::read(FWake[0], buf, sizeof buf) > 0) {
                }
            }
            {
                // Runs before the accept below, so a connection accepted in this same pass does
                // not get these bytes.
                std::lock_guard lk(FMutex);
                for (auto& bytes : FOutgoing)
                    for (auto& c : FClients)
                        c.out.append(bytes.constData(), bytes.size());
                FOutgoing.clear();
            }
            // exchange takes the request and clears it in one step, so a closeAll() arriving
            // meanwhile is kept for the next pass.
            if (FCloseAll.exchange(false)) {
                for (auto& c : FClients)
                    closeClient(c);
            }
            if (fds[0].revents & POLLIN) {
                // Takes one connection per pass; others stay in the backlog and make the next poll
                // return at once.
                const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    Client c;
                    c.fd = fd;
                    c.id = ++FNextId;
                    {
                        std::lock_guard lk(FMutex);
                        FConns.push_back({c.id, TickCount64(), 0});
                    }
                    FClients.push_back(std::move(c));
                }
            }
            // The first bound leaves out a client accepted in this pass, which has no poll entry
            // yet.
            for (std::size_t i = 0; i + 2 < fds.size() && i < FClients.size(); ++i) {
                Client& c = FClients[i];
                if (c.fd < 0 || c.fd != fds[i + 2].fd)
                    continue;
                const short ev = fds[i + 2].revents;
                // Hang-ups and errors also go through recv, whose result of 0 or less then closes
                // the client.
                if (ev & (POLLIN | POLLHUP | POLLERR)) {
                    char buf[65536];
                    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                    if (n <= 0) {
                        closeClient(c);
                        continue;
                    }
                    c.in.append(buf, std::size_t(n));
                    std::size_t lf;
                    // One recv may hold several lines or part of one: "PING\r\nHEL" gives the line
                    // "PING\r" and leaves "HEL" in the buffer.
                    while ((lf = c.in.find('\n')) != std::string::npos) {
                        QByteArray line(c.in.data(), qsizetype(lf));
                        c.in.erase(0, lf + 1);
                        {
                            // The line is recorded before its reply is made, so a test that has
                            // seen the reply also finds the line. The lock ends before the
                            // responder runs, which may therefore call lines() itself.
                            std::lock_guard lk(FMutex);
                            FLines.push_back({c.id, TickCount64(), line});
                        }
                        const QByteArray reply = FResponder(c.id, line);
                        c.out.append(reply.constData(), std::size_t(reply.size()));
                    }
                }
                // Sends without waiting for POLLOUT, so a fresh reply leaves in the same pass.
                // What the socket does not take stays queued.
                if (c.fd >= 0 && c.outPos < c.out.size()) {
                    const ssize_t n =
                        ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
                    if (n > 0)
                        c.outPos += std::size_t(n);
                    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                        closeClient(c);
                    // Erasing moves the remaining bytes, so with a large backlog it waits until
                    // more than 1048576 bytes have been sent.
                    if (c.outPos == c.out.size() || c.outPos > (1u << 20)) {
                        c.out.erase(0, c.outPos);
                        c.outPos = 0;
                    }
                }
            }
            std::size_t unsent = 0;
            // Closed clients are dropped only here, after the loops that rely on the matching
            // positions in FClients and fds.
            std::vector<Client> open;
            for (auto& c : FClients) {
                if (c.fd >= 0) {
                    unsent += c.out.size() - c.outPos;
                    open.push_back(std::move(c));
                }
            }
            FClients = std::move(open);
            FUnsent = unsent;
        }
    }

    Responder FResponder;
    int FListen = -1;
    int FWake[2] = {-1, -1};
    int FPort = 0;
    int FNextId = 0;
    std::vector<Client> FClients; // server thread only
    // Guards FLines, FConns and FOutgoing; mutable because the const readers lock it too.
    mutable std::mutex FMutex;
    std::vector<Line> FLines;
    std::vector<Conn> FConns;
    std::vector<QByteArray> FOutgoing;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FCloseAll{false};
    std::atomic<std::size_t> FUnsent{0};
    std::thread FThread;
};

// A studio server on 127.0.0.1 that greets every connection (WELCOME, PEER SERVER ONLINE) and
// then never reads: the link's send buffer fills up and stays full.
class NeverReadingServer
{
public:
    NeverReadingServer()
    {
        // Blocking, unlike the listener above: the thread simply sleeps in accept4 until the
        // destructor shuts the socket down.
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096; // inherited by the accepted connections: little room on this side
        ::setsockopt(FListen, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(FListen, 8) == 0) {
            socklen_t len = sizeof a;
            ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
            FPort = ntohs(a.sin_port);
        }
        FThread = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return; // the listening socket was shut down
                // The array ends in a NUL, which sizeof - 1 keeps out of the bytes sent.
                static const char greeting[] = "WELCOME 3\r\nPEER SERVER ONLINE\r\n";
                (void)!::send(fd, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
                std::lock_guard lk(FLock);
                // The descriptor stays open so that the peer meets a full buffer and not a closed
                // connection. A connection counted by accepted() has already had its greeting
                // attempt.
                FAccepted.push_back(fd);
            }
        });
    }
    // The shutdown makes the blocked accept4 return with an error, so the join can finish; the
    // listener is closed after that.
    ~NeverReadingServer()
    {
        ::shutdown(FListen, SHUT_RDWR);
        FThread.join();
        ::close(FListen);
        for (const int fd : FAccepted)
            ::close(fd);
    }
    NeverReadingServer(const NeverReadingServer&) = delete;
    NeverReadingServer& operator=(const NeverReadingServer&) = delete;
    int port() const { return FPort; }
    int accepted()
    {
        std::lock_guard lk(FLock);
        return int(FAccepted.size());
    }

private:
    int FListen = -1;
    int FPort = 0;
    std::thread FThread;
    std::mutex FLock;
    std::vector<int> FAccepted;
};

// A loopback port on which nothing listens (connections are refused).
inline int refusedPort()
{
    // The socket is bound to get a free port number but never listens, and is closed again. The
    // number is not reserved afterwards, so use it soon.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace vopa::test
