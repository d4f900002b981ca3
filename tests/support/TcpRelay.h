#pragma once
// A TCP relay on loopback in front of a test database server: the program connects to the relay,
// and the test "stops the server" by closing the relay (every connection cut, nothing listens)
// and "restarts" it on the same port, without touching the real server other tests share.
// Start, Stop and the destructor: the test's thread; the relay runs on a thread of its own.

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vopa::test {

class TTcpRelay
{
public:
    explicit TTcpRelay(int ATargetPort) : FTarget(ATargetPort) {}
    ~TTcpRelay() { Stop(); }
    TTcpRelay(const TTcpRelay&) = delete;
    TTcpRelay& operator=(const TTcpRelay&) = delete;

    // Listens (on the same port as before after a Stop); false when the port cannot be had.
    bool Start()
    {
        Stop();
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        if (FListen < 0)
            return false;
        const int yes = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a = Loopback(FPort);
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 16) != 0) {
            ::close(FListen);
            FListen = -1;
            return false;
        }
        socklen_t len = sizeof a;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
        FStop = false;
        FThread = std::thread([this] { Run(); });
        return true;
    }
    // Cuts every connection and stops listening.
    void Stop()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        if (FListen >= 0)
            ::close(FListen);
        FListen = -1;
    }
    int Port() const { return FPort; }

private:
    static sockaddr_in Loopback(int APort)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(APort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void Run()
    {
        std::vector<std::pair<int, int>> pairs; // client, server
        while (!FStop) {
            std::vector<pollfd> fds{{FListen, POLLIN, 0}};
            for (const auto& [c, s] : pairs) {
                fds.push_back({c, POLLIN, 0});
                fds.push_back({s, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            // Only the pairs polled above have entries in fds; one accepted now waits for the next round.
            const std::size_t polled = pairs.size();
            if (fds[0].revents & POLLIN) {
                const int client = ::accept(FListen, nullptr, nullptr);
                if (client >= 0) {
                    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
                    sockaddr_in a = Loopback(FTarget);
                    if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                        pairs.emplace_back(client, server);
                    } else {
                        ::close(client);
                        if (server >= 0)
                            ::close(server);
                    }
                }
            }
            std::vector<std::pair<int, int>> alive;
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                const auto [c, s] = pairs[i];
                const bool open = i >= polled || (Pass(fds[1 + 2 * i], c, s) && Pass(fds[2 + 2 * i], s, c));
                if (open) {
                    alive.emplace_back(c, s);
                } else {
                    ::close(c);
                    ::close(s);
                }
            }
            pairs = std::move(alive);
        }
        for (const auto& [c, s] : pairs) {
            ::close(c);
            ::close(s);
        }
    }

    // Copies what AFrom has to ATo; false when either side closed.
    static bool Pass(const pollfd& AFd, int AFrom, int ATo)
    {
        if (!(AFd.revents & (POLLIN | POLLHUP | POLLERR)))
            return true;
        char buffer[65536];
        const ssize_t n = ::recv(AFrom, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        for (ssize_t sent = 0; sent < n;) {
            const ssize_t w = ::send(ATo, buffer + sent, std::size_t(n - sent), MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            sent += w;
        }
        return true;
    }

    int FTarget;
    int FPort = 0;
    int FListen = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace vopa::test
