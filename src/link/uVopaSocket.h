#pragma once
// A TCP line socket on POSIX sockets for the studio link: connect with a time-out, line reads
// with a time-out and the line-length limit, whole-line writes with CR LF. Never raises SIGPIPE.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

namespace vopa {

// One address a host name stands for, ready for connect().
struct TVopaEndpoint
{
    int Family = 0;
    int SockType = 0;
    int Protocol = 0;
    QByteArray Address; // the raw socket address (sockaddr_in or sockaddr_in6)
};

// The outcome of a name lookup: the addresses in the resolver's order, or why there are none.
struct TVopaLookup
{
    std::vector<TVopaEndpoint> Endpoints;
    QString ErrorText;
};

// Turns a host and a port into addresses; may block as long as the system's resolver does. It
// may outlive the wait for it (see BoundedVopaLookup), so it must not refer to anything of its
// caller that may go away meanwhile. Any thread.
using TVopaResolver = std::function<TVopaLookup(const QString& AHost, int APort)>;

// The system's resolver (getaddrinfo), for stream sockets; IPv4 and IPv6, or IPv4 only.
// Blocking. Any thread.
TVopaLookup SystemVopaLookup(const QString& AHost, int APort, bool AIPv4Only = false);

// The numeric text of an address ("127.0.0.1", "::1"); empty when it is not one. Any thread.
QString EndpointAddressText(const TVopaEndpoint& AEndpoint);

// Lookups that may run at once; a resolver that hangs leaves its lookups running, and beyond this
// number a new lookup fails at once instead of queueing yet another one.
inline constexpr int kMaxRunningVopaLookups = 8;

// Runs AResolver (the system's when empty) on a worker of the job runner's network pool (a
// run-and-wait with a deadline) and waits for it at most
// ATimeoutMs, asking ACancel (may be empty) about every 50 ms. A lookup still running when the
// wait ends is abandoned: it finishes on its own and its result is dropped, so no caller ever
// waits on a resolver longer than it asked to. Any thread.
TVopaLookup BoundedVopaLookup(const TVopaResolver& AResolver, const QString& AHost, int APort, int ATimeoutMs,
                              const std::function<bool()>& ACancel = {});

// Lookups started by BoundedVopaLookup that have not finished yet, abandoned ones included.
// Any thread.
int RunningVopaLookups();

class TVopaLineSocket
{
public:
    enum class TReadResult
    {
        Line,    // a line arrived (ALine holds it without the LF)
        Timeout, // no complete line within the time-out; the connection is fine
        Closed,  // the peer closed the connection, or Shutdown was called
        TooLong, // more than kVopaMaxLineBytes before the LF
        Error,   // a socket error
    };

    TVopaLineSocket() = default;
    ~TVopaLineSocket();
    TVopaLineSocket(const TVopaLineSocket&) = delete;
    TVopaLineSocket& operator=(const TVopaLineSocket&) = delete;

    // Resolves AHost (with AResolver, the system's when empty) and connects to APort within
    // ATimeoutMs in total, the name lookup included. ACancel (may be empty) is asked about every
    // 100 ms while waiting, also during the lookup, so a stopping owner is held up neither by the
    // time-out nor by a resolver that hangs. False with LastError() on failure. Owner thread.
    bool Connect(const QString& AHost, int APort, int ATimeoutMs, const std::function<bool()>& ACancel = {},
                 const TVopaResolver& AResolver = {});

    // Reads one line (LF terminator, the bytes before it; a CR is left for DecodeVopaLine).
    // Reading happens on one thread only; a write from another thread may run at the same time.
    TReadResult ReadLine(int ATimeoutMs, QByteArray& ALine);

    // Writes ALine as UTF-8 plus CR LF, waiting at most ATimeoutMs for room in the send buffer.
    // A line holding CR or LF is refused (it would become several lines on the wire). A failure
    // marks the socket broken and shuts it down. Callers serialise writes. Any thread.
    bool WriteLine(const QString& ALine, int ATimeoutMs);

    // Shuts the connection down in both directions: a blocked ReadLine returns Closed at once.
    // The descriptor stays open until destruction, so this is safe from any thread while the
    // object lives. Any thread.
    void Shutdown();

    // Connected and no error seen since. Any thread.
    bool IsConnected() const { return FConnected.load() && !FBroken.load(); }

    // Text of the last connect or socket error (English, from the system). Owner thread.
    QString LastError() const { return FLastError; }

    // The numeric address of the peer ("127.0.0.1", "::1"), empty when not connected. Owner thread.
    QString PeerAddress() const { return FPeerAddress; }

private:
    void closeFd();

    int FFd = -1;
    std::atomic<bool> FConnected{false};
    std::atomic<bool> FBroken{false};
    QByteArray FBuffer;   // received bytes; bounded by the line limit plus one chunk
    qsizetype FStart = 0; // start of the bytes not yet returned as lines
    qsizetype FScan = 0;  // bytes after FStart already known to hold no LF
    QString FLastError;
    QString FPeerAddress;
};

} // namespace vopa
