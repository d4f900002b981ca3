#pragma once
// A folder behind a small FUSE file system (a pass-through to a real folder, served by python3 with
// fusepy) that a test can make stop answering and answer again: its server is stopped with
// SIGSTOP, so every call into the folder waits - as on a hard-mounted share whose server went
// away - until SIGCONT. Needs /dev/fuse, the right to mount and python3-fusepy; a test skips
// when Mounted() is false.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>
#include <csignal>
#include <sys/mount.h>

namespace vopa::test {

class TFuseShare
{
public:
    // The real files go to ADir/back, the mount is ADir/mnt.
    explicit TFuseShare(const QString& ADir)
        : FBack(ADir + QStringLiteral("/back")), FMount(ADir + QStringLiteral("/mnt"))
    {
        QDir().mkpath(FBack);
        QDir().mkpath(FMount);
        const QString script = ADir + QStringLiteral("/share.py");
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly) || file.write(kScript) < 0)
            return;
        file.close();
        if (!QFile::exists(QStringLiteral("/dev/fuse")))
            return;
        FServer.setProcessChannelMode(QProcess::MergedChannels);
        FServer.start(QStringLiteral("/usr/bin/python3"), {script, FBack, FMount});
        if (!FServer.waitForStarted(5000))
            return;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && FServer.state() == QProcess::Running && !IsMountPoint())
            QTest::qWait(50);
        FMounted = IsMountPoint();
    }

    ~TFuseShare()
    {
        Answer();
        if (FMounted)
            ::umount2(QFile::encodeName(FMount).constData(), MNT_DETACH);
        if (FServer.state() != QProcess::NotRunning) {
            FServer.terminate();
            if (!FServer.waitForFinished(3000)) {
                FServer.kill();
                FServer.waitForFinished(3000);
            }
        }
    }

    TFuseShare(const TFuseShare&) = delete;
    TFuseShare& operator=(const TFuseShare&) = delete;

    bool Mounted() const { return FMounted; }
    // Why there is no mount (the server's output).
    QString Why() { return QString::fromLocal8Bit(FServer.readAll()); }
    const QString& Path() const { return FMount; }
    const QString& Back() const { return FBack; }

    // Every call into the folder waits from now on.
    void Stop()
    {
        if (FServer.state() == QProcess::Running && !FStopped) {
            ::kill(pid_t(FServer.processId()), SIGSTOP);
            FStopped = true;
        }
    }
    // The folder answers again (calls that waited go on).
    void Answer()
    {
        if (FStopped) {
            ::kill(pid_t(FServer.processId()), SIGCONT);
            FStopped = false;
        }
    }

private:
    bool IsMountPoint() const
    {
        QFile mounts(QStringLiteral("/proc/self/mountinfo"));
        if (!mounts.open(QIODevice::ReadOnly))
            return false;
        const QByteArray needle = ' ' + QFile::encodeName(FMount) + ' ';
        return mounts.readAll().contains(needle);
    }

    static constexpr const char* kScript = R"PY(import os, sys
from fusepy import FUSE, FuseOSError, Operations

class Share(Operations):
    def __init__(self, root):
        self.root = root
    def _p(self, p):
        return os.path.join(self.root, p.lstrip('/'))
    def getattr(self, p, fh=None):
        try:
            st = os.lstat(self._p(p))
        except OSError as e:
            raise FuseOSError(e.errno)
        return {k: getattr(st, k) for k in ('st_mode', 'st_nlink', 'st_size', 'st_uid', 'st_gid',
                                            'st_atime', 'st_mtime', 'st_ctime')}
    def readdir(self, p, fh):
        return ['.', '..'] + os.listdir(self._p(p))
    def access(self, p, mode):
        if not os.access(self._p(p), mode):
            raise FuseOSError(13)
    def mkdir(self, p, mode):
        os.mkdir(self._p(p), mode)
    def rmdir(self, p):
        os.rmdir(self._p(p))
    def unlink(self, p):
        os.unlink(self._p(p))
    def rename(self, a, b):
        os.rename(self._p(a), self._p(b))
    def chmod(self, p, mode):
        os.chmod(self._p(p), mode)
    def chown(self, p, uid, gid):
        pass
    def truncate(self, p, length, fh=None):
        os.truncate(self._p(p), length)
    def utimens(self, p, times=None):
        os.utime(self._p(p), times)
    def open(self, p, flags):
        return os.open(self._p(p), flags)
    def create(self, p, mode, fi=None):
        return os.open(self._p(p), os.O_RDWR | os.O_CREAT, mode)
    def read(self, p, size, offset, fh):
        return os.pread(fh, size, offset)
    def write(self, p, data, offset, fh):
        return os.pwrite(fh, data, offset)
    def flush(self, p, fh):
        return 0
    def release(self, p, fh):
        os.close(fh)
    def fsync(self, p, datasync, fh):
        os.fsync(fh)
    def statfs(self, p):
        v = os.statvfs(self._p(p))
        return {k: getattr(v, k) for k in ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail',
                                           'f_ffree', 'f_files', 'f_flag', 'f_frsize', 'f_namemax')}

FUSE(Share(sys.argv[1]), sys.argv[2], foreground=True, nothreads=True)
)PY";

    QString FBack;
    QString FMount;
    QProcess FServer;
    bool FMounted = false;
    bool FStopped = false;
};

} // namespace vopa::test
