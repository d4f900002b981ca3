/*
 * Resolves a host name, opens a non-blocking TCP connection and moves CR LF text lines over it,
 * each step bounded by a deadline. Connect gets its addresses through BoundedVopaLookup, which
 * runs the resolver as a job and gives up on it when the time is over, then tries them in turn
 * until one answers. From then on ReadLine and WriteLine share the descriptor and the FBroken
 * flag: once either sets it, no more bytes are read or written until the next Connect.
 */
#include "uVopaSocket.h"

#include "core/uJobs.h"
#include "core/uUtils.h"
#include "uVopaProtocol.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace vopa {

namespace {
// Takes the error number as a value, because later calls may overwrite errno before the text is
// built.
QString errnoText(int e)
{
    return QString::fromStdString(std::system_category().message(e));
}

QString numericAddress(const sockaddr* sa, socklen_t len)
{
    char host[NI_MAXHOST] = {};
    // NI_NUMERICHOST only formats the bytes, so no reverse name lookup can block here. A failure
    // gives an empty string.
    if (getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return QString::fromLatin1(host);
}

// Lets a unique_ptr free the whole getaddrinfo list on each way out. unique_ptr skips the deleter
// for null, so a failed lookup frees nothing.
struct AddrInfoDeleter
{
    void operator()(addrinfo* p) const { freeaddrinfo(p); }
};

// One count for the whole process, shared by all sockets, which is why it is atomic.
std::atomic<int> gRunningLookups{0};

} // namespace

TVopaLookup SystemVopaLookup(const QString& AHost, int APort, bool AIPv4Only)
{
    TVopaLookup result;
    addrinfo hints{};
    hints.ai_family = AIPv4Only ? AF_INET : AF_UNSPEC;
    // Without a socket type getaddrinfo would return each address several times, once per type.
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as decimal text, so no service name has to be looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* raw = nullptr;
    const QByteArray hostBytes = AHost.toUtf8();
    const QByteArray portBytes = QByteArray::number(APort);
    const int gai = getaddrinfo(hostBytes.constData(), portBytes.constData(), &hints, &raw);
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
    if (gai != 0) {
        result.ErrorText = QString::fromLocal8Bit(gai_strerror(gai));
        return result;
    }
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        TVopaEndpoint e;
        e.Family = ai->ai_family;
        e.SockType = ai->ai_socktype;
        e.Protocol = ai->ai_protocol;
        // The bytes are copied because the list they belong to is freed when this function
        // returns.
        e.Address = QByteArray(reinterpret_cast<const char*>(ai->ai_addr), qsizetype(ai->ai_addrlen));
        result.Endpoints.push_back(std::move(e));
    }
    if (result.Endpoints.empty())
        result.ErrorText = QStringLiteral("no address");
    return result;
}

QString EndpointAddressText(const TVopaEndpoint& AEndpoint)
{
    // The size is checked first: fewer bytes than a sockaddr would be read past their end, and
    // more than a sockaddr_storage would overflow the copy below. On Linux an IPv4 address has 16
    // bytes and an IPv6 one 28, so both pass.
    if (AEndpoint.Address.size() < qsizetype(sizeof(sockaddr)) ||
        AEndpoint.Address.size() > qsizetype(sizeof(sockaddr_storage)))
        return {};
    // Copied into a sockaddr_storage because the byte array gives no promise of the alignment a
    // sockaddr needs.
    sockaddr_storage storage{};
    std::memcpy(&storage, AEndpoint.Address.constData(), std::size_t(AEndpoint.Address.size()));
    return numericAddress(reinterpret_cast<const sockaddr*>(&storage), socklen_t(AEndpoint.Address.size()));
}

int RunningVopaLookups()
{
    return gRunningLookups.load();
}

TVopaLookup BoundedVopaLookup(const TVopaResolver& AResolver, const QString& AHost, int APort, int ATimeoutMs,
                              const std::function<bool()>& ACancel)
{
    TVopaLookup failed;
    // Adding first and checking the old value makes the test one atomic step: with 7 running, one
    // of two simultaneous callers sees 7 and goes on, the other sees 8, takes its own count back
    // and fails.
    if (gRunningLookups.fetch_add(1) >= kMaxRunningVopaLookups) {
        gRunningLookups.fetch_sub(1);
        failed.ErrorText = QStringLiteral("name lookup still busy");
        return failed;
    }
    // The job owns copies of all it uses: nothing of the caller is touched once the wait ends. A
    // resolver that hangs is left to the runner (reported and abandoned there).
    // Counted until the job is gone, whether it ran or was dropped before it began.
    const std::shared_ptr<void> counted(nullptr, [](void*) { gRunningLookups.fetch_sub(1); });
    // The captured counted pointer holds null, yet shared_ptr still runs its deleter when the last
    // copy goes. That takes the count down exactly once, whatever way the job ends.
    std::function<TVopaLookup(const TJobCancel&)> work = [resolver = AResolver, host = AHost, port = APort,
                                                          counted](const TJobCancel&) {
        TVopaLookup r;
        // An exception from the resolver becomes an ordinary failed lookup with a text, so it does
        // not leave the job.
        try {
            r = resolver ? resolver(host, port) : SystemVopaLookup(host, port);
        } catch (...) {
            r = {};
            r.ErrorText = QStringLiteral("name lookup failed");
        }
        return r;
    };
    const int timeoutMs = std::max(ATimeoutMs, 0);
    std::optional<TVopaLookup> result =
        RunAndWait(TJobKind::Network, AHost, std::chrono::milliseconds(timeoutMs), std::move(work), ACancel);
    if (result)
        return std::move(*result);
    // No result means the wait ended early. ACancel is asked again here to tell a cancel from a
    // time-out, so it should keep answering true once it has done so.
    if ((ACancel && ACancel()) || JobsClosing())
        failed.ErrorText = QStringLiteral("name lookup cancelled");
    else
        failed.ErrorText = QStringLiteral("name lookup timed out after %1 ms").arg(ATimeoutMs);
    return failed;
}

TVopaLineSocket::~TVopaLineSocket()
{
    closeFd();
}

// Sets the descriptor to -1 after closing, so a second call does nothing and cannot close a number
// the system has since given to something else. No other thread may be using the descriptor at
// this moment.
void TVopaLineSocket::closeFd()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    FConnected = false;
}

bool TVopaLineSocket::Connect(const QString& AHost, int APort, int ATimeoutMs,
                              const std::function<bool()>& ACancel, const TVopaResolver& AResolver)
{
    // Everything from an earlier connection goes first, buffered bytes included; otherwise half a
    // line from the old peer would be joined to the first line of the new one.
    closeFd();
    FBroken = false;
    FBuffer.clear();
    FStart = 0;
    FScan = 0;
    FLastError.clear();
    FPeerAddress.clear();

    const QString host = AHost.trimmed();
    if (host.isEmpty() || APort < 1 || APort > 65535) {
        FLastError = QStringLiteral("invalid address or port");
        return false;
    }
    const std::int64_t deadline = TickCount64() + std::max(ATimeoutMs, 0);

    bool cancelled = false;
    // Remembers a yes: the lookup asks more than once, and the error text chosen below must agree
    // with the answer that ended the wait.
    const auto cancel = [&] {
        cancelled = cancelled || (ACancel && ACancel());
        return cancelled;
    };
    // The lookup shares the connect's deadline and cancel: a resolver that hangs holds nobody up.
    const TVopaLookup found = BoundedVopaLookup(AResolver, host, APort, std::max(ATimeoutMs, 0), cancel);
    if (found.Endpoints.empty()) {
        FLastError = cancelled ? QStringLiteral("connect cancelled")
                               : QStringLiteral("%1: %2").arg(host, found.ErrorText);
        return false;
    }

    // Addresses are tried in the resolver's order under the one deadline. A refused address moves
    // on to the next at once; a cancel or a passed deadline ends the loop.
    for (const TVopaEndpoint& ep : found.Endpoints) {
        if (ep.Address.size() < qsizetype(sizeof(sockaddr)) ||
            ep.Address.size() > qsizetype(sizeof(sockaddr_storage)))
            continue;
        sockaddr_storage storage{};
        std::memcpy(&storage, ep.Address.constData(), std::size_t(ep.Address.size()));
        const auto* addr = reinterpret_cast<const sockaddr*>(&storage);
        const auto addrLen = socklen_t(ep.Address.size());
        // The socket stays non-blocking for its whole life. Connect, ReadLine and WriteLine all
        // rely on that and do their waiting in poll, where a time limit can be given.
        const int fd = ::socket(ep.Family, ep.SockType | SOCK_NONBLOCK | SOCK_CLOEXEC, ep.Protocol);
        if (fd < 0) {
            FLastError = errnoText(errno);
            continue;
        }
        int err = 0;
        if (::connect(fd, addr, addrLen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                // Assumed until the socket reports something else, so leaving the loop because no
                // time is left needs no extra code.
                err = ETIMEDOUT;
                // Wait in short steps so a cancel request is seen quickly.
                for (;;) {
                    if (ACancel && ACancel()) {
                        err = ECANCELED;
                        break;
                    }
                    const std::int64_t left = deadline - TickCount64();
                    if (left <= 0)
                        break;
                    pollfd p{fd, POLLOUT, 0};
                    const int r = ::poll(&p, 1, int(std::min<std::int64_t>(left, 100)));
                    if (r < 0 && errno == EINTR)
                        continue;
                    if (r < 0) {
                        err = errno;
                        break;
                    }
                    if (r > 0) {
                        // Writable only means that the attempt is over. SO_ERROR tells how it went
                        // and overwrites the assumed time-out: 0 for connected, otherwise the
                        // reason.
                        socklen_t len = sizeof err;
                        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                            err = errno;
                        break;
                    }
                }
            }
        }
        if (err == 0) {
            // Turns off the delay that collects small packets, so short lines leave at once. The
            // result is ignored because the connection works without it.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            FFd = fd;
            FConnected = true;
            FPeerAddress = numericAddress(addr, addrLen);
            return true;
        }
        ::close(fd);
        if (err == ETIMEDOUT)
            FLastError = QStringLiteral("connect timed out after %1 ms").arg(ATimeoutMs);
        else if (err == ECANCELED)
            FLastError = QStringLiteral("connect cancelled");
        else
            FLastError = errnoText(err);
        if (err == ECANCELED || TickCount64() >= deadline)
            break;
    }
    // Still empty only when each address was skipped for its size, since every failed attempt
    // leaves a text.
    if (FLastError.isEmpty())
        FLastError = QStringLiteral("%1: no address").arg(host);
    return false;
}

// Hands out buffered lines first and touches the socket only when no complete line is left. With
// ATimeoutMs 0 it therefore returns only what is already buffered.
TVopaLineSocket::TReadResult TVopaLineSocket::ReadLine(int ATimeoutMs, QByteArray& ALine)
{
    if (FFd < 0)
        return TReadResult::Error;
    const std::int64_t deadline = TickCount64() + std::max(ATimeoutMs, 0);
    for (;;) {
        // Starts after the bytes already searched. With "AB\nCD" buffered, the first call returns
        // "AB" and sets FStart to 3; the next finds no LF, moves "CD" to the front and sets FScan
        // to 2, so new bytes are searched from there.
        const qsizetype lf = FBuffer.indexOf('\n', FStart + FScan);
        if (lf >= 0) {
            // A CR before the LF counts towards the limit: 16384 bytes pass, 16385 do not. FStart
            // stays put, so further calls give TooLong again.
            if (lf - FStart > kVopaMaxLineBytes) {
                FBroken = true;
                return TReadResult::TooLong;
            }
            ALine = FBuffer.mid(FStart, lf - FStart);
            FStart = lf + 1;
            FScan = 0;
            return TReadResult::Line;
        }
        // No LF in what is left: drop the lines already returned, in one move.
        if (FStart > 0) {
            FBuffer.remove(0, FStart);
            FStart = 0;
        }
        FScan = FBuffer.size();
        // Too long already, whatever follows, so there is no wait for the LF. As this runs before
        // each recv, the buffer can reach at most 16384 + 4096 = 20480 bytes.
        if (FBuffer.size() > kVopaMaxLineBytes) {
            FBroken = true;
            return TReadResult::TooLong;
        }
        // Checked after the buffer search, so complete lines that arrived before the break are
        // still delivered. An unfinished last line is not.
        if (FBroken)
            return TReadResult::Closed;

        const std::int64_t left = deadline - TickCount64();
        if (left <= 0)
            return TReadResult::Timeout;
        pollfd p{FFd, POLLIN, 0};
        // The cap keeps the value within an int; a longer wait simply goes round the loop again.
        const int r = ::poll(&p, 1, int(std::min<std::int64_t>(left, 60000)));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            FLastError = errnoText(errno);
            FBroken = true;
            return TReadResult::Error;
        }
        if (r == 0)
            continue; // the deadline check above ends the wait

        // Never hold more than one line plus one chunk: memory stays bounded whatever the peer sends.
        char chunk[4096];
        const ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
        if (n > 0) {
            FBuffer.append(chunk, n);
            continue;
        }
        if (n == 0) {
            FBroken = true;
            return TReadResult::Closed;
        }
        const int e = errno;
        // Poll may report data that is gone by the time of the recv, so an empty read is no error
        // and the wait goes on.
        if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK)
            continue;
        FLastError = errnoText(e);
        FBroken = true;
        return TReadResult::Error;
    }
}

bool TVopaLineSocket::WriteLine(const QString& ALine, int ATimeoutMs)
{
    if (FFd < 0 || !IsConnected())
        return false;
    // A refusal sends nothing and leaves the connection usable, unlike the failure at the end of
    // the loop.
    if (ALine.contains(QLatin1Char('\n')) || ALine.contains(QLatin1Char('\r')))
        return false;
    QByteArray bytes = ALine.toUtf8();
    bytes.append("\r\n", 2);
    const std::int64_t deadline = TickCount64() + std::max(ATimeoutMs, 0);
    qsizetype done = 0;
    while (done < bytes.size()) {
        // send may take only part of the line, so done counts the bytes gone and the loop sends
        // the rest. MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a
        // signal that would end the process.
        const ssize_t n = ::send(FFd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        const int e = n < 0 ? errno : EPIPE;
        if (e == EINTR)
            continue;
        if (e == EAGAIN || e == EWOULDBLOCK) {
            // The peer does not read: wait for room, but never longer than the time-out.
            const std::int64_t left = deadline - TickCount64();
            if (left > 0) {
                pollfd p{FFd, POLLOUT, 0};
                const int r = ::poll(&p, 1, int(left));
                if (r > 0 || (r < 0 && errno == EINTR))
                    continue;
            }
        }
        // Part of the line may already be out, and a later line would be glued to that fragment.
        // So the connection is given up, and the shutdown also wakes a reader waiting in poll.
        FBroken = true;
        ::shutdown(FFd, SHUT_RDWR);
        return false;
    }
    return true;
}

void TVopaLineSocket::Shutdown()
{
    // Only shuts down and does not close: a closed number could be reused while another thread
    // still polls it.
    FBroken = true;
    if (FFd >= 0)
        ::shutdown(FFd, SHUT_RDWR);
}

} // namespace vopa
