#include "uVopaIOLink.h"

#include "core/uJobs.h"
#include "core/uUtils.h"
#include "uVopaSocket.h"

#include <algorithm>
#include <chrono>

namespace vopa {

// The worker of one Start: connects, greets, reads, pings and reconnects until terminated. Its
// reader and its writer are two resident jobs of the runner's network pool (they live as long
// as the link and take no place another job needs); the owner waits for both to return.
class TVopaLinkThread
{
public:
    TVopaLinkThread(TVopaIOLink& AOwner, QString AHost, int APort, int AGen)
        : FOwner(AOwner), FHost(std::move(AHost)), FPort(APort), FGen(AGen)
    {
        const QString what = QStringLiteral("%1:%2").arg(FHost).arg(FPort);
        FWriter.Start(TJobKind::Network, what, [this](const TJobCancel& ACancel) { WriteLines(ACancel); });
        FReader.Start(TJobKind::Network, what, [this](const TJobCancel& ACancel) { Execute(ACancel); });
    }
    ~TVopaLinkThread()
    {
        Terminate();
        Join();
    }
    TVopaLinkThread(const TVopaLinkThread&) = delete;
    TVopaLinkThread& operator=(const TVopaLinkThread&) = delete;

    // Main thread.
    void Terminate()
    {
        FTerminated = true;
        FReader.Cancel();
        FWriter.Cancel();
        {
            std::lock_guard lk(FOwner.FRoomLock);
        }
        FOwner.FRoom.notify_all();
        {
            std::lock_guard lk(FOwner.FSendLock);
        }
        FOwner.FSendWake.notify_all();
    }
    // Waits until both jobs returned (one that never began, queued behind a pool full of stuck
    // jobs, is dropped instead). Main thread.
    void Join()
    {
        FReader.Wait();
        FWriter.Wait();
    }

private:
    // The runner is closing (the program ends) or the link is stopped. Reader and writer jobs.
    bool Ending(const TJobCancel& ACancel) const { return FTerminated.load() || ACancel.Cancelled(); }

    // The reader job.
    void Execute(const TJobCancel& ACancel);
    // The writer job: writes the queued lines one by one on the connection they were sent for.
    void WriteLines(const TJobCancel& ACancel);
    void RunConnection(const std::shared_ptr<TVopaLineSocket>& AClient, bool& AGreeted,
                       const TJobCancel& ACancel);
    void Pause(int AMs, const TJobCancel& ACancel);

    TVopaIOLink& FOwner;
    const QString FHost;
    const int FPort;
    const int FGen;
    std::atomic<bool> FTerminated{false};
    TResidentJob FWriter;
    TResidentJob FReader;

    friend class TVopaIOLink;
};

void TVopaLinkThread::Execute(const TJobCancel& ACancel)
{
    const TVopaLinkTimings& t = FOwner.FTimings;
    while (!Ending(ACancel)) {
        bool greeted = false;
        std::shared_ptr<TVopaLineSocket> client;
        try {
            client = std::make_shared<TVopaLineSocket>();
            RunConnection(client, greeted, ACancel);
        } catch (...) {
            // Any failure ends this attempt; the loop tries again after the pause.
        }
        FOwner.publishClient(nullptr);
        if (client) {
            client->Shutdown();
            client.reset();
        }
        if (greeted) {
            try {
                FOwner.queueConnected(false, FGen);
            } catch (...) {
            }
        }
        Pause(t.RetryPauseMs, ACancel);
    }
}

void TVopaLinkThread::RunConnection(const std::shared_ptr<TVopaLineSocket>& AClient, bool& AGreeted,
                                    const TJobCancel& ACancel)
{
    const TVopaLinkTimings& t = FOwner.FTimings;
    const auto terminated = [this, &ACancel] { return Ending(ACancel); };
    if (!AClient->Connect(FHost, FPort, t.ConnectTimeoutMs, terminated, FOwner.FResolver))
        return;
    // HELLO goes out before the client is published, so no line handed to Send can precede it.
    // The send buffer of a new connection is empty: this write does not wait.
    if (!AClient->WriteLine(BuildLine(QLatin1String(kVopaCmdHello), {FOwner.FRole, FOwner.FName}),
                            t.WriteTimeoutMs))
        return;
    FOwner.publishClient(AClient);
    const std::uint64_t connection = FOwner.FConnection.load();
    AGreeted = true;
    FOwner.queueConnected(true, FGen, AClient->PeerAddress());

    std::int64_t lastReceived = TickCount64();
    std::int64_t lastPing = lastReceived;
    QByteArray raw;
    while (!Ending(ACancel) && AClient->IsConnected()) {
        const auto r = AClient->ReadLine(t.ReadTimeoutMs, raw);
        if (r == TVopaLineSocket::TReadResult::Line) {
            lastReceived = TickCount64();
            TVopaMessage msg = ParseLine(DecodeVopaLine(raw));
            if (!msg.IsEmpty() && msg.Command != QLatin1String(kVopaCmdPong)) {
                if (!FOwner.waitForRoom(FTerminated))
                    break;
                // Time spent waiting for the main thread is not silence of the server.
                lastReceived = TickCount64();
                FOwner.queueMessage(std::move(msg), raw.size(), FGen);
            }
        } else if (r != TVopaLineSocket::TReadResult::Timeout) {
            break; // closed, too long or a socket error
        }
        const std::int64_t now = TickCount64();
        if (now - lastPing >= t.PingIntervalMs) {
            lastPing = now;
            FOwner.enqueueLine(QLatin1String(kVopaCmdPing), connection);
        }
        if (now - lastReceived > t.SilenceMs)
            break; // the server is considered gone
    }
}

void TVopaLinkThread::WriteLines(const TJobCancel& ACancel)
{
    const int timeoutMs = FOwner.FTimings.WriteTimeoutMs;
    for (;;) {
        TVopaIOLink::TQueuedLine line;
        {
            std::unique_lock lk(FOwner.FSendLock);
            // In slices: the runner's close (which wakes nobody) is seen as well.
            while (!Ending(ACancel) && FOwner.FSendQueue.empty())
                FOwner.FSendWake.wait_for(lk, std::chrono::milliseconds(100));
            if (Ending(ACancel))
                return;
            line = std::move(FOwner.FSendQueue.front());
            FOwner.FSendQueue.pop_front();
            FOwner.FSendQueueBytes -= line.Line.size();
        }
        std::shared_ptr<TVopaLineSocket> client;
        {
            std::lock_guard lk(FOwner.FLock);
            if (line.Connection != 0 && line.Connection == FOwner.FConnection.load())
                client = FOwner.FClient;
        }
        // A line for a connection that has ended is lost, as it would have been on that connection.
        // A failed write (time-out, peer gone) breaks the connection; the reader then ends it.
        if (client && client->IsConnected())
            client->WriteLine(line.Line, timeoutMs);
    }
}

void TVopaLinkThread::Pause(int AMs, const TJobCancel& ACancel)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
    std::unique_lock lk(FOwner.FRoomLock);
    while (!Ending(ACancel)) {
        const auto slice = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        if (FOwner.FRoom.wait_until(lk, slice) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= until)
            break;
    }
}

// ---------------------------------------------------------------------------------------------

TVopaIOLink::TVopaIOLink(const QString& ARole, const TVopaLinkTimings& ATimings, TVopaResolver AResolver)
    : FRole(ARole), FName(VopaComputerName()), FTimings(ATimings), FResolver(std::move(AResolver)),
      FToken(std::make_shared<TVopaLinkToken>())
{
}

TVopaIOLink::~TVopaIOLink()
{
    FToken->Kill();
    Stop();
}

void TVopaIOLink::Start(const QString& AHost, int APort)
{
    Stop();
    FHost = AHost.trimmed();
    FPort = APort;
    if (!FHost.isEmpty() && FPort > 0)
        FThread = std::make_unique<TVopaLinkThread>(*this, FHost, FPort, FGeneration);
}

void TVopaIOLink::Stop()
{
    if (FThread) {
        FThread->Terminate();
        {
            // Wakes a worker blocked in a read and a writer waiting for room; held only for this,
            // never while waiting for either.
            std::lock_guard lk(FLock);
            if (FClient)
                FClient->Shutdown();
        }
        FThread->Join();
        FThread.reset();
    }
    {
        std::lock_guard lk(FSendLock);
        FSendQueue.clear(); // lines of a connection that is gone
        FSendQueueBytes = 0;
    }
    ++FGeneration;
    FConnectedAddress.clear();
    if (FConnected) {
        FConnected = false;
        if (FToken->GetAlive() && OnConnectedChange) {
            const TNotifyEvent handler = OnConnectedChange; // the handler may free the link
            handler(*this);
        }
    }
}

void TVopaIOLink::Send(const QString& ALine)
{
    enqueueLine(ALine, FConnection.load());
}

void TVopaIOLink::Send(const QString& ACommand, const QStringList& AArgs)
{
    Send(BuildLine(ACommand, AArgs));
}

void TVopaIOLink::enqueueLine(const QString& ALine, std::uint64_t AConnection)
{
    if (AConnection == 0)
        return; // not connected: the line is lost
    {
        std::lock_guard lk(FSendLock);
        const bool full = int(FSendQueue.size()) >= kMaxQueuedSendLines ||
                          (!FSendQueue.empty() && FSendQueueBytes + ALine.size() > kMaxQueuedSendBytes);
        if (full)
            return; // the writer is held up by a peer that does not read: the line is lost
        FSendQueue.push_back(TQueuedLine{ALine, AConnection});
        FSendQueueBytes += ALine.size();
    }
    FSendWake.notify_one();
}

void TVopaIOLink::publishClient(std::shared_ptr<TVopaLineSocket> AClient)
{
    std::lock_guard lk(FLock);
    FClient = std::move(AClient);
    FConnection = FClient ? ++FConnectionCount : 0;
}

bool TVopaIOLink::waitForRoom(const std::atomic<bool>& ATerminated)
{
    const int maxCount = std::max(FTimings.MaxPendingMessages, 1);
    const qsizetype maxBytes = std::max(FTimings.MaxPendingBytes, 1);
    auto full = [&] {
        const int n = FPendingCount.load();
        return n > 0 && (n >= maxCount || FPendingBytes.load() >= maxBytes);
    };
    if (!full())
        return !ATerminated;
    // Resume only when the queue has drained to half: the worker then reads in batches.
    auto roomAgain = [&] {
        const int n = FPendingCount.load();
        return n == 0 || (n <= maxCount / 2 && FPendingBytes.load() <= maxBytes / 2);
    };
    std::unique_lock lk(FRoomLock);
    FWaitingForRoom = true;
    while (!ATerminated && !roomAgain())
        FRoom.wait_for(lk, std::chrono::milliseconds(100));
    FWaitingForRoom = false;
    return !ATerminated;
}

void TVopaIOLink::eventDone(qsizetype ABytes)
{
    FPendingCount.fetch_sub(1);
    FPendingBytes.fetch_sub(ABytes);
    if (FWaitingForRoom.load()) {
        {
            std::lock_guard lk(FRoomLock);
        }
        FRoom.notify_all();
    }
}

void TVopaIOLink::queueConnected(bool AValue, int AGen, const QString& AAddress)
{
    // The runner's one way to the main thread: nothing is posted once the application goes.
    FPendingCount.fetch_add(1);
    const bool posted = PostToMainIfCurrent(
        [link = this, AGen, token = FToken] {
            if (!token->GetAlive())
                return false; // the link is gone
            link->eventDone(0);
            return AGen == link->FGeneration; // not from a worker that was stopped
        },
        [link = this, AValue, address = AAddress] { link->deliverConnected(AValue, address); });
    if (!posted)
        FPendingCount.fetch_sub(1);
}

void TVopaIOLink::queueMessage(TVopaMessage AMsg, qsizetype ABytes, int AGen)
{
    FPendingCount.fetch_add(1);
    FPendingBytes.fetch_add(ABytes);
    const bool posted = PostToMainIfCurrent(
        [link = this, ABytes, AGen, token = FToken] {
            if (!token->GetAlive())
                return false;
            link->eventDone(ABytes);
            return AGen == link->FGeneration;
        },
        [link = this, msg = std::move(AMsg)] { link->deliverMessage(msg); });
    if (!posted) {
        FPendingCount.fetch_sub(1);
        FPendingBytes.fetch_sub(ABytes);
    }
}

void TVopaIOLink::deliverConnected(bool AValue, const QString& AAddress)
{
    if (AValue == FConnected)
        return;
    FConnected = AValue;
    FConnectedAddress = AValue ? AAddress : QString();
    if (OnConnectedChange) {
        const TNotifyEvent handler = OnConnectedChange; // the handler may free the link
        handler(*this);
    }
}

void TVopaIOLink::deliverMessage(const TVopaMessage& AMsg)
{
    if (OnMessage) {
        const TVopaLinkMessageEvent handler = OnMessage;
        handler(*this, AMsg);
    }
}

// ---------------------------------------------------------------------------------------------

TVopaProbeResult ProbeVopaServer(const QString& AHost, int APort, int AConnectTimeoutMs, int AWaitMs,
                                 int AReadTimeoutMs)
{
    TVopaProbeResult result;
    if (AHost.trimmed().isEmpty() || APort < 1 || APort > 65535)
        return result;
    TVopaLineSocket socket;
    if (!socket.Connect(AHost.trimmed(), APort, AConnectTimeoutMs)) {
        result.Outcome = TVopaProbeResult::TOutcome::NoConnection;
        result.ErrorText = socket.LastError();
        return result;
    }
    if (!socket.WriteLine(
            BuildLine(QLatin1String(kVopaCmdHello), {QStringLiteral("PROBE"), QStringLiteral("TEST")}),
            AReadTimeoutMs)) {
        result.Outcome = TVopaProbeResult::TOutcome::NoConnection;
        result.ErrorText = QStringLiteral("could not send to the server");
        return result;
    }
    const std::int64_t deadline = TickCount64() + AWaitMs;
    QByteArray raw;
    for (;;) {
        const std::int64_t left = deadline - TickCount64();
        if (left <= 0)
            break;
        const auto r = socket.ReadLine(int(std::min<std::int64_t>(left, AReadTimeoutMs)), raw);
        if (r == TVopaLineSocket::TReadResult::Line) {
            const TVopaMessage msg = ParseLine(DecodeVopaLine(raw));
            if (msg.Command == QLatin1String(kVopaCmdWelcome)) {
                result.Outcome = TVopaProbeResult::TOutcome::Welcome;
                result.Protocol = msg.Arg(0, QStringLiteral("?"));
                return result;
            }
        } else if (r != TVopaLineSocket::TReadResult::Timeout) {
            result.Outcome = TVopaProbeResult::TOutcome::NoConnection;
            if (r == TVopaLineSocket::TReadResult::Closed)
                result.ErrorText = QStringLiteral("connection closed by the server");
            else if (r == TVopaLineSocket::TReadResult::TooLong)
                result.ErrorText = QStringLiteral("line longer than %1 bytes").arg(kVopaMaxLineBytes);
            else
                result.ErrorText = socket.LastError();
            return result;
        }
    }
    result.Outcome = TVopaProbeResult::TOutcome::NoAnswer;
    return result;
}

} // namespace vopa
