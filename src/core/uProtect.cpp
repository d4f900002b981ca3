/*
 * Turns a clear secret into printable text and back with a secretbox key that is kept in one file
 * per user. ProtectForUser gets the key from ReadKey, lets CreateKey make one when the file is
 * absent, and packs nonce, tag and cipher text into one buffer before encoding it.
 * UnprotectForUser takes the same layout apart and answers with an empty optional where the
 * protecting side raises. The key is read from disk for each operation, not cached between calls.
 */
#include "uProtect.h"

#include "uError.h"
#include "uLanguage.h"
#include "uPaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vopa {

namespace {

constexpr char kPrefix[] = "vopa1:";

[[noreturn]] void RaiseKeyError(const QString& detail)
{
    throw EVopaError(LangText(QStringLiteral("Kan de sleutel voor het wachtwoord niet gebruiken: %1 (%2)"),
                              QStringLiteral("Impossible d'utiliser la clé du mot de passe : %1 (%2)"),
                              QStringLiteral("Cannot use the key for the password: %1 (%2)"),
                              QStringLiteral("Der Schlüssel für das Passwort ist nicht verwendbar: %1 (%2)"))
                         .arg(QDir::toNativeSeparators(ProtectionKeyFileName()), detail));
}

bool SodiumReady()
{
    // sodium_init gives 0 the first time and 1 when the library was already set up, so both count
    // as ready. The static keeps the outcome for the whole process; a failure is not tried again.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Reads the key; false when the file does not exist. Raises when it exists but is unusable.
bool ReadKey(unsigned char (&key)[crypto_secretbox_KEYBYTES])
{
    const QByteArray path = QFile::encodeName(ProtectionKeyFileName());
    // With O_NOFOLLOW a symbolic link at this name makes open fail, which raises below instead of
    // counting as a missing key.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Only a missing file may return false, since that answer makes ProtectForUser create a
        // key.
        if (errno == ENOENT)
            return false;
        RaiseKeyError(QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat st = {};
    // The checks use the open descriptor, so they concern the same file that is read below. A file
    // of another length is refused, not padded or cut.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(sizeof key)) {
        ::close(fd);
        RaiseKeyError(QStringLiteral("size"));
    }
    // Only the owner may read the key.
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    std::size_t got = 0;
    while (got < sizeof key) {
        // One read may deliver fewer bytes than asked, so the loop goes on at `got`. An end of
        // file here is an error too: the file shrank after the size check.
        const ssize_t n = ::read(fd, key + got, sizeof key - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            RaiseKeyError(QStringLiteral("read"));
        }
        got += std::size_t(n);
    }
    ::close(fd);
    return true;
}

// Publishes a new key under its final name only when it is complete. On return `key` holds what
// the key file holds, which may be a key another process made.
void CreateKey(unsigned char (&key)[crypto_secretbox_KEYBYTES])
{
    const QString folder = UserProgramFolder();
    if (!QDir().mkpath(folder))
        RaiseKeyError(QStringLiteral("mkdir"));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    crypto_secretbox_keygen(key);
    const QByteArray path = QFile::encodeName(ProtectionKeyFileName());
    const QByteArray tmp = path + ".tmp";
    ::unlink(tmp.constData());
    // O_EXCL insists on creating the file itself, hence the unlink of a leftover just before.
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        RaiseKeyError(QString::fromLocal8Bit(std::strerror(errno)));
    // The fsync comes before the link, so the name never points at key bytes that were not
    // flushed.
    const bool written = ::write(fd, key, sizeof key) == ssize_t(sizeof key) && ::fsync(fd) == 0;
    ::close(fd);
    // link() refuses to replace a key that appeared in the meantime: the first key wins.
    if (!written || ::link(tmp.constData(), path.constData()) != 0) {
        // Saved first, because unlink may change errno.
        const int err = errno;
        ::unlink(tmp.constData());
        // Another process linked its key first: ReadKey overwrites the generated one, so the
        // coming text fits the key on disk.
        if (written && err == EEXIST && ReadKey(key))
            return;
        RaiseKeyError(QString::fromLocal8Bit(std::strerror(err)));
    }
    ::unlink(tmp.constData());
}

} // namespace

QString ProtectionKeyFileName()
{
    return UserProgramFolder() + QStringLiteral("/secret.key");
}

bool LooksProtected(const QString& text)
{
    return text.startsWith(QLatin1String(kPrefix));
}

QString ProtectForUser(const QString& clear)
{
    // Returning before the key is touched means that an empty secret never creates a key file.
    if (clear.isEmpty())
        return QString();
    if (!SodiumReady())
        RaiseKeyError(QStringLiteral("libsodium"));
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!ReadKey(key))
        CreateKey(key);
    const QByteArray plain = clear.toUtf8();
    // Nonce (24 bytes), tag (16), then as many bytes as the UTF-8 text: "hallo" gives 45 bytes, 60
    // Base64 characters and 66 with the prefix.
    QByteArray box(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    // A fresh nonce for each call, as secretbox requires under one key; the same clear text
    // therefore gives a different result every time.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), nonce, key);
    sodium_memzero(key, sizeof key);
    return QLatin1String(kPrefix) + QString::fromLatin1(box.toBase64());
}

std::optional<QString> UnprotectForUser(const QString& text)
{
    if (!LooksProtected(text) || !SodiumReady())
        return std::nullopt;
    // Without the abort option the decoder would skip invalid characters; here a damaged text is
    // refused.
    const auto decoded = QByteArray::fromBase64Encoding(text.mid(qsizetype(std::strlen(kPrefix))).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray& box = *decoded;
    // Keeps the lengths below from going negative. Exactly 40 bytes passes and leaves an empty
    // clear text.
    if (box.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return std::nullopt;
    unsigned char key[crypto_secretbox_KEYBYTES];
    try {
        if (!ReadKey(key))
            return std::nullopt;
    } catch (const EVopaError&) {
        // An unusable key file gives the same answer as a wrong key, so reading settings does not
        // raise over it.
        return std::nullopt;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    const qsizetype cipherLen = box.size() - qsizetype(crypto_secretbox_NONCEBYTES);
    QByteArray plain(cipherLen - qsizetype(crypto_secretbox_MACBYTES), '\0');
    // The tag is verified along with the decryption: another key or one changed byte gives a
    // nonzero result and no text.
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                              nonce + crypto_secretbox_NONCEBYTES,
                                              static_cast<unsigned long long>(cipherLen), nonce, key);
    sodium_memzero(key, sizeof key);
    if (rc != 0)
        return std::nullopt;
    return QString::fromUtf8(plain);
}

} // namespace vopa
