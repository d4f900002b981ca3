/*
 * Lets one copy run per lock name and lets a later start bring that copy forward. The constructor
 * only derives the lock and socket paths; Acquire takes the flock and, once it holds it, has
 * Listen open the socket. A copy refused by Acquire can call ActivateRunningCopy, which sends one
 * line and waits for the reply that Listen's handlers write after OnActivate.
 */
#include "uSingleInstance.h"

#include "uLanguage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vopa {

namespace {

// Both ends wait for a complete line and compare it whole, so the newline is part of the message.
constexpr char kActivate[] = "ACTIVATE\n";
constexpr char kAnswer[] = "OK\n";

// The runtime folder of the session, or a private folder of this user in /tmp.
QString RuntimeFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir(xdg).exists())
        return xdg;
    const QString folder = QStringLiteral("/tmp/vopa-live-%1").arg(::getuid());
    const QByteArray path = QFile::encodeName(folder);
    ::mkdir(path.constData(), 0700);
    // The mkdir result is ignored because the folder may exist already; this check decides. lstat
    // does not follow a symbolic link, so a link fails S_ISDIR. Mode 0755 & 077 leaves 055 and is
    // refused, 0700 leaves 0.
    struct stat st = {};
    // Only a folder of our own that nobody else can write is trusted.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return QString();
    return folder;
}

// "Local\QDLM.VOPALive.SingleInstance" -> "QDLM.VOPALive.SingleInstance".
QString FileNameOf(const QString& mutexName)
{
    QString name = mutexName.section(u'\\', -1);
    for (QChar& c : name) {
        if (c == u'/' || c.unicode() < 0x20)
            c = u'_';
    }
    return name.isEmpty() ? QStringLiteral("VOPA-Live") : name;
}

} // namespace

TSingleInstance::TSingleInstance(const QString& mutexName, const QString& runtimeFolder, QObject* parent)
    : QObject(parent)
{
    const QString folder = runtimeFolder.isEmpty() ? RuntimeFolder() : runtimeFolder;
    if (!folder.isEmpty()) {
        const QString base = folder + u'/' + FileNameOf(mutexName);
        FLockFile = base + QStringLiteral(".lock");
        FSocket = base + QStringLiteral(".sock");
    }
}

TSingleInstance::~TSingleInstance()
{
    Release();
}

bool TSingleInstance::Acquire()
{
    // A second open would get its own descriptor, and its flock would conflict with the one
    // already held here.
    if (Held())
        return true;
    if (FLockFile.isEmpty())
        return true;
    // O_CLOEXEC keeps a started child program from inheriting the descriptor and holding the lock
    // after this process ends.
    const int fd =
        ::open(QFile::encodeName(FLockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true; // no lock possible: run as the only copy
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which may overwrite errno. Only EWOULDBLOCK means another holder;
        // any other error lets the program run without the lock, with Held() false.
        const int err = errno;
        ::close(fd);
        return err != EWOULDBLOCK;
    }
    FLockFd = fd;
    Listen();
    return true;
}

void TSingleInstance::Listen()
{
    // Holding the lock makes a socket file left by a crashed copy ours to replace.
    QLocalServer::removeServer(FSocket);
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(FSocket)) {
        FListenFailure =
            LangText(QStringLiteral("Een tweede start kan dit venster niet naar voren halen: %1 (%2)"),
                     QStringLiteral("Un second démarrage ne pourra pas ramener cette fenêtre : %1 (%2)"),
                     QStringLiteral("A second start cannot bring this window forward: %1 (%2)"),
                     QStringLiteral("Ein zweiter Start kann dieses Fenster nicht hervorholen: %1 (%2)"))
                .arg(FSocket, FServer->errorString());
        delete FServer;
        FServer = nullptr;
        return;
    }
    FListenFailure.clear();
    connect(FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = FServer->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // A line may arrive in pieces: wait for the rest, up to 64 bytes without a
                // newline.
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > 64)
                        peer->abort(); // not one of ours
                    return;
                }
                const QByteArray line = peer->readLine(64);
                if (line == kActivate) {
                    // The answer follows the callback, so time spent in OnActivate counts against
                    // the other copy's wait.
                    if (OnActivate)
                        OnActivate();
                    peer->write(kAnswer);
                    peer->flush();
                }
                peer->disconnectFromServer();
            });
        }
    });
}

void TSingleInstance::Release()
{
    // The socket goes before the lock: closing removes its file, which a new lock holder might
    // otherwise have just created.
    if (FServer) {
        FServer->close();
        delete FServer;
        FServer = nullptr;
    }
    if (FLockFd >= 0) {
        ::close(FLockFd); // also releases the flock
        FLockFd = -1;
    }
}

bool TSingleInstance::ActivateRunningCopy(int timeoutMs)
{
    if (FSocket.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(FSocket);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // A peer that disconnects without answering also ends the wait, with false.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine(64) == kAnswer;
}

} // namespace vopa
