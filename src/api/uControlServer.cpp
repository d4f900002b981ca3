/*
 * Steers the control server from the main thread while a TServerIo does its work on a thread of
 * its own. Calls go out through TPrivate::OnIo and answers come back through the TMainLink
 * functions, both queued, so neither side waits for the other. Start checks address and tokens,
 * has a worker read the PEM files if any are configured, then queues Listen; Started reports the
 * outcome. A generation number, raised by Start and Stop, exposes late answers. Publish and
 * PublishPositions hand something over only while the server listens and the listener count is not
 * zero.
 */
#include "uControlServer.h"

#include "core/uJobs.h"
#include "uApiTexts.h"
#include "uServerIo.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace vopa::api {

namespace {

constexpr qint64 kMaxPemBytes = 1024 * 1024;

struct TPemRead
{
    QSslCertificate Certificate;
    QSslKey Key;
    QString Error;
};

// Reads and parses the certificate and its key on a worker: the files may sit on a share.
TPemRead ReadPem(const QString& ACertificateFile, const QString& AKeyFile)
{
    TPemRead result;
    auto read = [](const QString& AFile, QByteArray& AData, QString& AReason) {
        QFile file(AFile);
        if (!file.open(QIODevice::ReadOnly)) {
            AReason = file.errorString();
            return false;
        }
        // Asks for one byte more than the limit: a file of exactly 1048576 bytes passes, while a
        // longer one yields 1048577 bytes and is refused without being loaded whole.
        AData = file.read(kMaxPemBytes + 1);
        if (AData.size() > kMaxPemBytes) {
            AReason = QStringLiteral("> 1 MiB");
            return false;
        }
        return true;
    };
    QByteArray data;
    QString reason;
    if (!read(ACertificateFile, data, reason)) {
        result.Error = ApiMessage(TApiText::CertificateUnreadable, ACertificateFile, reason);
        return result;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(data, QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull()) {
        result.Error = ApiMessage(TApiText::CertificateUnreadable, ACertificateFile, QStringLiteral("PEM"));
        return result;
    }
    result.Certificate = chain.first();
    if (!read(AKeyFile, data, reason)) {
        result.Error = ApiMessage(TApiText::KeyUnreadable, AKeyFile, reason);
        return result;
    }
    // The key's algorithm is not known beforehand. QSslKey stays null when the data does not parse
    // as the algorithm named, so each is tried in turn and the first that fits is kept.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(data, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull()) {
            result.Key = key;
            break;
        }
    }
    if (result.Key.isNull())
        result.Error = ApiMessage(TApiText::KeyUnreadable, AKeyFile, QStringLiteral("PEM"));
    return result;
}

} // namespace

struct TControlServer::TPrivate
{
    explicit TPrivate(TControlBackend& ABackend) : Backend(ABackend) {}
    // A reference, not owned: the backend has to outlive this server.
    TControlBackend& Backend;
    TControlServerLimits Limits;
    std::unique_ptr<QThread> Thread;
    TServerIo* Io = nullptr; // lives on Thread; deleted there
    // Shared with TServerIo, so the main thread can read the count directly instead of asking the
    // I/O thread and waiting.
    std::shared_ptr<std::atomic<int>> Listeners = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<quint64>> OscRefused = std::make_shared<std::atomic<quint64>>(0);
    TJobLane PemLane{TJobKind::FileOpen};
    quint64 Generation = 0; // each Start and Stop; an answer of an older one is dropped
    bool Listening = false;
    quint16 HttpPort = 0;
    quint16 OscPort = 0;
    // Positions: the latest waits while the last one went out less than the interval ago.
    QElapsedTimer PositionsClock;
    QTimer PositionsTimer;
    QJsonObject PendingPositions;
    bool HasPendingPositions = false;

    // Runs AFunction on the I/O thread. Main thread.
    template <typename F> void OnIo(F AFunction)
    {
        // Io is null once the destructor has started, which turns a later call into nothing. Calls
        // queued to one object run in the order they were posted; Start relies on that to have
        // CloseAll run before Listen.
        if (Io)
            QMetaObject::invokeMethod(Io, std::move(AFunction), Qt::QueuedConnection);
    }
};

TControlServer::TControlServer(TControlBackend& ABackend, QObject* AParent)
    : QObject(AParent), D(std::make_unique<TPrivate>(ABackend))
{
    // Every hand-over to the main thread is queued on this object: when it is gone, so are they.
    const QPointer<TControlServer> self(this);
    TMainLink link;
    link.WantState = [self](quint64 ARequest) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, ARequest] {
                if (!self)
                    return;
                const QJsonObject state = self->D->Backend.State();
                // Copied to a local because the inner lambda runs on the I/O thread, where D must
                // not be touched.
                TServerIo* io = self->D->Io;
                self->D->OnIo([io, ARequest, state] { io->StateReady(ARequest, state); });
            },
            Qt::QueuedConnection);
    };
    link.WantCommand = [self](quint64 ARequest, const TCommand& ACommand) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, ARequest, ACommand] {
                if (!self)
                    return;
                // The reply may come well after this lambda has returned, so self is checked again
                // inside. ARequest travels along to tell TServerIo which request the reply belongs
                // to.
                self->D->Backend.Run(ACommand, [self, ARequest](TReply AReply) {
                    if (!self)
                        return; // the server went away while the command ran
                    TServerIo* io = self->D->Io;
                    self->D->OnIo([io, ARequest, AReply] { io->CommandDone(ARequest, AReply); });
                });
            },
            Qt::QueuedConnection);
    };
    link.Listened = [self](quint64 AGeneration, const QString& AError, quint16 AHttp, quint16 AOsc) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, AGeneration, AError, AHttp, AOsc] {
                if (!self || AGeneration != self->D->Generation)
                    return; // an answer to a Start that a newer Start or Stop replaced
                self->D->Listening = AError.isEmpty();
                self->D->HttpPort = self->D->Listening ? AHttp : 0;
                self->D->OscPort = self->D->Listening ? AOsc : 0;
                emit self->Started(AError);
            },
            Qt::QueuedConnection);
    };
    D->Thread = std::make_unique<QThread>();
    D->Thread->setObjectName(QStringLiteral("vopa-api"));
    D->Io = new TServerIo(std::move(link), D->Listeners, D->OscRefused);
    D->Io->moveToThread(D->Thread.get());
    D->Thread->start();

    D->PositionsTimer.setSingleShot(true);
    connect(&D->PositionsTimer, &QTimer::timeout, this, [this] {
        // A direct send in PublishPositions clears the flag but leaves the timer running, so it
        // can fire with nothing left to send.
        if (!D->HasPendingPositions)
            return;
        D->HasPendingPositions = false;
        D->PositionsClock.restart();
        const QJsonObject positions = std::exchange(D->PendingPositions, {});
        TServerIo* io = D->Io;
        D->OnIo([io, positions] { io->Broadcast(positions); });
    });
}

TControlServer::~TControlServer()
{
    D->PositionsTimer.stop();
    D->PemLane.Cancel();
    TServerIo* io = D->Io;
    // The raw pointer serves both the lambda and the wait below. If the wait runs out, release()
    // gives up ownership, because destroying a QThread that is still running aborts the program.
    QThread* thread = D->Thread.get();
    D->Io = nullptr;
    // Closed and deleted on its own thread, which then ends.
    QMetaObject::invokeMethod(
        io,
        [io, thread] {
            delete io;
            thread->quit();
        },
        Qt::QueuedConnection);
    // Nothing on that thread waits on anything, so it ends at once; should it not, it is left
    // behind rather than holding up the window.
    if (!thread->wait(3000))
        static_cast<void>(D->Thread.release());
}

void TControlServer::Start(const TControlServerConfig& AConfig)
{
    // A bind answer to the previous Start still carries the old number, say 1 when this makes it
    // 2, and the comparison in Listened drops it.
    ++D->Generation;
    D->Listening = false;
    D->HttpPort = 0;
    D->OscPort = 0;
    D->PemLane.Cancel();
    TServerIo* io = D->Io;
    D->OnIo([io] { io->CloseAll(); });

    // The refusal is queued, so Started arrives after Start has returned, just as it does for an
    // answer from the I/O thread. A Start or Stop in between changes Generation and silences it.
    auto refuse = [this](const QString& AError) {
        const quint64 generation = D->Generation;
        QMetaObject::invokeMethod(
            this,
            [this, generation, AError] {
                if (generation == D->Generation)
                    emit Started(AError);
            },
            Qt::QueuedConnection);
    };
    QHostAddress address;
    if (!address.setAddress(AConfig.Address.trimmed())) {
        refuse(ApiMessage(TApiText::AddressNotLiteral, AConfig.Address));
        return;
    }
    if (!address.isLoopback() && (AConfig.TokenWatch.isEmpty() || AConfig.TokenControl.isEmpty())) {
        refuse(ApiMessage(TApiText::AddressNeedsTokens, AConfig.Address));
        return;
    }

    TListenSetup setup;
    setup.Config = AConfig;
    setup.Config.Address = address.toString();
    setup.Limits = D->Limits;
    const quint64 generation = D->Generation;
    setup.Generation = generation;
    auto listen = [this, generation](const TListenSetup& ASetup) {
        if (generation != D->Generation)
            return;
        TServerIo* io = D->Io;
        D->OnIo([io, ASetup] { io->Listen(ASetup); });
    };
    // Plain HTTP is chosen only when both names are empty. With just one set, ReadPem fails on the
    // empty name and Started carries an error, so a half-filled configuration does not end up
    // unencrypted.
    if (AConfig.CertificateFile.isEmpty() && AConfig.KeyFile.isEmpty()) {
        listen(setup);
        return;
    }
    const QString certificateFile = AConfig.CertificateFile;
    const QString keyFile = AConfig.KeyFile;
    D->PemLane.Describe(TJobKind::FileOpen, certificateFile);
    D->PemLane.Start(
        [certificateFile, keyFile](const TJobCancel&) { return ReadPem(certificateFile, keyFile); },
        [setup, listen, refuse](TPemRead& ARead) mutable {
            if (!ARead.Error.isEmpty()) {
                refuse(ARead.Error);
                return;
            }
            setup.Certificate = ARead.Certificate;
            setup.Key = ARead.Key;
            listen(setup);
        });
}

void TControlServer::Stop()
{
    ++D->Generation;
    D->PemLane.Cancel();
    D->Listening = false;
    D->HttpPort = 0;
    D->OscPort = 0;
    TServerIo* io = D->Io;
    D->OnIo([io] { io->CloseAll(); });
}

bool TControlServer::IsListening() const
{
    return D->Listening;
}

quint16 TControlServer::HttpPort() const
{
    return D->HttpPort;
}

quint16 TControlServer::OscPort() const
{
    return D->OscPort;
}

void TControlServer::Publish(const QJsonObject& AChange)
{
    if (!D->Listening || D->Listeners->load() == 0)
        return; // nobody follows: nothing to hand over
    TServerIo* io = D->Io;
    D->OnIo([io, AChange] { io->Broadcast(AChange); });
}

void TControlServer::PublishPositions(const QJsonObject& APositions)
{
    if (!D->Listening || D->Listeners->load() == 0)
        return;
    // A limit of zero or less is raised to 1 ms. Before the first send the clock is not valid, so
    // that first position goes out at once.
    const int interval = std::max(1, D->Limits.PositionsIntervalMs);
    if (!D->PositionsClock.isValid() || D->PositionsClock.elapsed() >= interval) {
        D->PositionsClock.restart();
        D->HasPendingPositions = false;
        TServerIo* io = D->Io;
        D->OnIo([io, APositions] { io->Broadcast(APositions); });
        return;
    }
    // The newest waits for the end of the interval, so the last position is never lost.
    D->PendingPositions = APositions;
    D->HasPendingPositions = true;
    // Only the first held-back position starts the timer; later ones replace the pending object
    // without moving the deadline. With an interval of 250 ms and 100 ms elapsed, the timer runs
    // for 150 ms.
    if (!D->PositionsTimer.isActive())
        D->PositionsTimer.start(static_cast<int>(interval - D->PositionsClock.elapsed()));
}

// Start copies the limits into its setup, so TServerIo sees a change at the next Start.
// PublishPositions reads PositionsIntervalMs from here on each call and follows it at once.
void TControlServer::SetLimits(const TControlServerLimits& ALimits)
{
    D->Limits = ALimits;
}

quint64 TControlServer::OscRefusedCount() const
{
    return D->OscRefused->load();
}

} // namespace vopa::api
