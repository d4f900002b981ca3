/*
 * Locates the program's own folder and the user's configuration and data folders on Linux, and
 * replaces files as a whole. The folder functions build paths from /proc and the environment at
 * each call and create nothing on disk. WriteFileAtomic fills a temporary file beside the target
 * and renames it into place, so a reader finds either the old content or the new. Its failures
 * before or at the rename raise EVopaError in the current interface language.
 */
#include "uPaths.h"

#include "uError.h"
#include "uLanguage.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vopa {

namespace {

QString ErrnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Takes the error number as an argument because clean-up calls made before it may change errno.
[[noreturn]] void RaiseWriteError(const QString& fileName, int err)
{
    throw EVopaError(LangText(QStringLiteral("Kan het bestand niet schrijven: %1 (%2)"),
                              QStringLiteral("Impossible d'écrire le fichier : %1 (%2)"),
                              QStringLiteral("Cannot write the file: %1 (%2)"),
                              QStringLiteral("Die Datei kann nicht geschrieben werden: %1 (%2)"))
                         .arg(QDir::toNativeSeparators(fileName), ErrnoText(err)));
}

} // namespace

QString ExecutableFolder()
{
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QString target = exe.canonicalFilePath();
    // The canonical path is empty when the link cannot be resolved; the current folder then stands
    // in.
    if (!target.isEmpty())
        return QFileInfo(target).absolutePath();
    return QDir::currentPath();
}

QString DesktopApplicationId()
{
    return QStringLiteral(VOPA_APP_ID);
}

bool IsInstalledProgramFolder(const QString& exeFolder)
{
    // For a program in /usr/bin this looks for the metainfo file in /usr/share/metainfo.
    return QFileInfo(exeFolder + QStringLiteral("/../share/metainfo/") + DesktopApplicationId() +
                     QStringLiteral(".metainfo.xml"))
        .isFile();
}

QString UserConfigFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is ignored, as the XDG base directory rules require; otherwise the result
    // would depend on the current folder.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    // Cleaning folds the double slash that a HOME ending in "/" would give.
    return QDir::cleanPath(home + QStringLiteral("/.config"));
}

QString UserProgramFolder()
{
    return UserConfigFolder() + QStringLiteral("/vopa-live");
}

QString UserDataFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // Same rules as in UserConfigFolder, with the data variable and its own default.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    return QDir::cleanPath(home + QStringLiteral("/.local/share"));
}

QString UserProgramDataFolder()
{
    return UserDataFolder() + QStringLiteral("/vopa-live");
}

bool FolderIsWritable(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // Creating an entry in a folder needs both write and search permission. A missing folder gives
    // false as well.
    return !path.isEmpty() && ::access(path.constData(), W_OK | X_OK) == 0;
}

void WriteFileAtomic(const QString& fileName, const QByteArray& data)
{
    // Replace the target of a link, not the link itself.
    QString target = fileName;
    const QFileInfo info(fileName);
    if (info.isSymLink()) {
        const QString resolved = info.symLinkTarget();
        if (!resolved.isEmpty())
            target = resolved;
    }
    const QString folder = QFileInfo(target).absolutePath();
    // The temporary file sits in the target's folder because rename cannot cross file systems.
    // mkostemp needs the six X's at the end and overwrites them with the name it chose.
    QByteArray tmpl = QFile::encodeName(folder + QStringLiteral("/.") + QFileInfo(target).fileName() +
                                        QStringLiteral(".tmp-XXXXXX"));
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        RaiseWriteError(target, errno);
    // Taken after mkostemp, so it holds the real name for the rename and for clean-up.
    const QByteArray tmpName = tmpl;
    // Does not return. `err` is copied before close and unlink run, so the message shows the first
    // error.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmpName.constData());
        RaiseWriteError(target, err);
    };

    // Keep the permissions of the file being replaced; a new file gets rw-r--r--.
    struct stat st = {};
    const QByteArray targetPath = QFile::encodeName(target);
    const mode_t mode = ::stat(targetPath.constData(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    // mkostemp creates the file as rw-------, so the mode must be set explicitly; fchmod is not
    // reduced by the umask.
    if (::fchmod(fd, mode) != 0)
        fail(errno);

    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // One call may write less than asked, so the loop moves on by `n`; an interrupted call is
        // simply repeated.
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        p += n;
        left -= n;
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(fd) != 0)
        fail(errno);
    // Some file systems report a write error only here. `fail` is not used, because it would close
    // the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpName.constData());
        RaiseWriteError(target, err);
    }
    if (::rename(tmpName.constData(), targetPath.constData()) != 0) {
        const int err = errno;
        ::unlink(tmpName.constData());
        RaiseWriteError(target, err);
    }
    // Make the rename itself durable.
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so a failure from here on is not raised.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace vopa
