#pragma once
// One copy per user session: a lock file in the session's runtime folder (XDG_RUNTIME_DIR),
// named after the mutex name, held with flock for the whole run (the system releases it when
// the process ends, also after a crash), plus a local socket beside it through which a second
// copy asks the first to restore and raise its window.

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

namespace vopa {

inline constexpr const char* kSingleInstanceMutexName = "Local\\QDLM.VOPALive.SingleInstance";

class TSingleInstance : public QObject
{
public:
    // `runtimeFolder` empty: XDG_RUNTIME_DIR, else a private folder in /tmp. Main thread.
    explicit TSingleInstance(const QString& mutexName = QString::fromLatin1(kSingleInstanceMutexName),
                             const QString& runtimeFolder = QString(), QObject* parent = nullptr);
    ~TSingleInstance() override;

    // Takes the lock. False when another copy holds it. When the lock cannot be made at all
    // (no usable folder), true: the program runs as if it were the only copy. Main thread.
    bool Acquire();
    // Releases the lock and stops answering. Safe to call repeatedly. Main thread.
    void Release();
    // True while this object holds the lock. Main thread.
    bool Held() const { return FLockFd >= 0; }
    // True while the lock is held and the socket answers later copies. Main thread.
    bool Listening() const { return FServer != nullptr; }
    // When the lock was taken but the socket could not be opened (later copies then cannot
    // bring this one forward): a message in the interface language saying so; else empty.
    // Main thread.
    QString ListenFailure() const { return FListenFailure; }

    // Second copy: asks the running copy to restore and raise its window; true when it
    // answered within `timeoutMs`. Main thread.
    bool ActivateRunningCopy(int timeoutMs = 3000);

    // First copy: called on the main thread when a second copy asks to be shown.
    std::function<void()> OnActivate;

    QString LockFileName() const { return FLockFile; }
    QString SocketName() const { return FSocket; }

private:
    void Listen();

    QString FLockFile;
    QString FSocket;
    int FLockFd = -1;
    QLocalServer* FServer = nullptr;
    QString FListenFailure;
};

} // namespace vopa
