#pragma once
// A TCP line socket on POSIX sockets for the studio link: connect with a time-out, line reads
// with a time-out and the line-length limit, whole-line writes with CR LF. Never raises SIGPIPE.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

namespace vopa {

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

    // Resolves AHost and connects to APort within ATimeoutMs in total. ACancel (may be empty) is
    // asked about every 100 ms while waiting, so a stopping owner is not held up by the time-out.
    // False with LastError() on failure. Owner thread.
    bool Connect(const QString& AHost, int APort, int ATimeoutMs, const std::function<bool()>& ACancel = {});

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
