#pragma once
// The studio link client: per Start, one reader job connects to the studio server, greets it
// with HELLO, reads lines, sends PING, drops a silent connection and reconnects until Stop; a
// writer job beside it writes the lines handed to Send (and the PINGs), so no caller ever waits
// for a peer that does not read. Both are resident jobs of the job runner's network pool
// (core/uJobs.h): they live as long as the link and take no place another job needs. Messages and connection
// changes, with the address connected to, reach the main thread first in, first out, as events.

#include "uVopaProtocol.h"
#include "uVopaSocket.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vopa {

class TVopaLinkThread;

// Time constants of the link. The program uses the defaults; tests shorten them.
struct TVopaLinkTimings
{
    int ConnectTimeoutMs = 3000; // one connect attempt
    int ReadTimeoutMs = 1000;    // one line read: the rhythm of the ping and silence checks
    int PingIntervalMs = 5000;   // PING while connected
    int SilenceMs = 15000;       // a connection without any received line for longer is dropped
    int RetryPauseMs = 3000;     // pause between attempts
    int WriteTimeoutMs = 1000;   // longest wait for room in the send buffer (a peer that never reads)
    // Hand-over bound: the worker stops reading while this many messages, or this many bytes of
    // them, wait undelivered in the main thread's queue (TCP then slows the server down).
    int MaxPendingMessages = 512;
    int MaxPendingBytes = 128 * 1024;
};

// Liveness of a link object, shared with every event waiting in the main thread's queue.
class IVopaLinkToken
{
public:
    virtual ~IVopaLinkToken() = default;
    virtual bool GetAlive() const = 0; // main thread
    virtual void Kill() = 0;           // main thread
};

class TVopaLinkToken final : public IVopaLinkToken
{
public:
    bool GetAlive() const override { return FAlive; }
    void Kill() override { FAlive = false; }

private:
    bool FAlive = true;
};

// Bounds of the lines handed to Send and not yet written. A single line above the byte bound is
// still taken when nothing else waits.
inline constexpr int kMaxQueuedSendLines = 4096;
inline constexpr qsizetype kMaxQueuedSendBytes = 16 * 1024 * 1024;

class TVopaIOLink
{
public:
    using TVopaLinkMessageEvent = std::function<void(TVopaIOLink& Sender, const TVopaMessage& AMsg)>;
    using TNotifyEvent = std::function<void(TVopaIOLink& Sender)>;

    // Stores the role and the computer name; does not connect. AResolver turns the host into
    // addresses (the system's resolver when empty; tests put in one that hangs). Main thread:
    // events are queued to the application object, so they run on the application's (main) thread.
    explicit TVopaIOLink(const QString& ARole, const TVopaLinkTimings& ATimings = {},
                         TVopaResolver AResolver = {});
    // Raises no event, not even the disconnect of the implied Stop. Main thread.
    ~TVopaIOLink();
    TVopaIOLink(const TVopaIOLink&) = delete;
    TVopaIOLink& operator=(const TVopaIOLink&) = delete;

    // Stops, then runs a new worker for the trimmed host and the port; an empty host or a port
    // below 1 leaves the link stopped. Main thread.
    void Start(const QString& AHost, int APort);
    // Ends the worker and waits for it; a connected link reports the disconnect once, and no
    // event of the ended worker follows after return. Returns within about 100 ms whatever the
    // worker is doing: reading, pausing, connecting or waiting for a name lookup (a lookup that
    // hangs is abandoned). Safe when stopped. Main thread.
    void Stop();
    // A worker exists (connected or not). Main thread.
    bool Running() const { return FThread != nullptr; }
    // Connected state as delivered to the main thread. Main thread.
    bool Connected() const { return FConnected; }
    // Main thread.
    QString Host() const { return FHost; }
    int Port() const { return FPort; }
    QString Role() const { return FRole; }
    QString Name() const { return FName; }

    // Hands the line to the worker, which writes it plus CR LF on the current connection. Never
    // waits for the network: a peer that does not read holds up the worker, not the caller. Lost
    // silently without a connection, when that connection ends before the line is written, or
    // beyond kMaxQueuedSendLines / kMaxQueuedSendBytes waiting lines. Lines go out in the order
    // they were handed over. Any thread.
    void Send(const QString& ALine);
    void Send(const QString& ACommand, const QStringList& AArgs);
    // The numeric address the connection was made to ("127.0.0.1", "::1"), as delivered with the
    // connected event; empty while not connected. Main thread.
    QString ConnectedAddress() const { return FConnectedAddress; }

    // Events handed to the main thread and not yet run there (the hand-over bound). Any thread.
    int PendingEvents() const { return FPendingCount.load(); }

    // Event handlers, raised on the main thread only. Set them on the main thread.
    TVopaLinkMessageEvent OnMessage;
    TNotifyEvent OnConnectedChange;

private:
    friend class TVopaLinkThread;

    // One line on its way to the writer, for the connection that was current when it was handed over.
    struct TQueuedLine
    {
        QString Line;
        std::uint64_t Connection = 0;
    };

    // Worker side.
    void enqueueLine(const QString& ALine, std::uint64_t AConnection);
    void publishClient(std::shared_ptr<TVopaLineSocket> AClient);
    void queueConnected(bool AValue, int AGen, const QString& AAddress = {});
    void queueMessage(TVopaMessage AMsg, qsizetype ABytes, int AGen);
    bool waitForRoom(const std::atomic<bool>& ATerminated); // false when told to terminate
    // Main-thread side of a delivered event.
    void eventDone(qsizetype ABytes);
    void deliverConnected(bool AValue, const QString& AAddress);
    void deliverMessage(const TVopaMessage& AMsg);

    const QString FRole;
    const QString FName;
    const TVopaLinkTimings FTimings;
    const TVopaResolver FResolver;
    QString FHost;
    int FPort = kVopaDefaultPort;
    std::unique_ptr<TVopaLinkThread> FThread;
    // Guards FClient; held only to publish, take or shut the client down, never during a write.
    std::mutex FLock;
    std::shared_ptr<TVopaLineSocket> FClient; // published by the worker while connected
    // Number of the published connection (0: none). Lines carry the number they were sent for.
    std::atomic<std::uint64_t> FConnection{0};
    std::uint64_t FConnectionCount = 0; // under FLock

    // Lines waiting for the writer (under FSendLock, which is never held during a write).
    std::mutex FSendLock;
    std::condition_variable FSendWake;
    std::deque<TQueuedLine> FSendQueue;
    qsizetype FSendQueueBytes = 0;

    bool FConnected = false;
    QString FConnectedAddress;
    int FGeneration = 0;
    std::shared_ptr<IVopaLinkToken> FToken;

    // Undelivered events in the main thread's queue (hand-over back-pressure).
    std::atomic<int> FPendingCount{0};
    std::atomic<qsizetype> FPendingBytes{0};
    std::mutex FRoomLock;
    std::condition_variable FRoom;
    std::atomic<bool> FWaitingForRoom{false};
};

// The connection test: connect, send HELLO PROBE TEST, wait for WELCOME.
struct TVopaProbeResult
{
    enum class TOutcome
    {
        BadInput,     // host empty or port outside 1..65535
        NoConnection, // could not connect, or an error while talking (ErrorText says what)
        NoAnswer,     // connected, but no WELCOME in time
        Welcome,      // the server answered; Protocol holds its first argument or "?"
    };
    TOutcome Outcome = TOutcome::BadInput;
    QString Protocol;
    QString ErrorText;
};

// Blocking; takes up to the connect time-out plus AWaitMs. Any thread.
TVopaProbeResult ProbeVopaServer(const QString& AHost, int APort, int AConnectTimeoutMs = 3000,
                                 int AWaitMs = 3000, int AReadTimeoutMs = 1000);

} // namespace vopa
