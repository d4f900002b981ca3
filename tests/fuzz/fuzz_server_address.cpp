// Fuzz target: the server address of the command-line tools (TYPE://user@host:port/name). A good
// address gives all its parts and a port in range and never a password; written out again in the
// same form it reads back the same.
#include "library/uDbCopy.h"

#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vopa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    TServerAddress a;
    QString error;
    if (!ParseServerAddress(text, a, error)) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    if (a.Host.isEmpty() || a.User.isEmpty() || a.Name.isEmpty() || a.Port < 1 || a.Port > 65535 ||
        !a.Password.isEmpty())
        std::abort();
    const QString host = a.Host.contains(u':') ? u'[' + a.Host + u']' : a.Host;
    // Joined, not QString::arg: an encoded name holds "%5"-like text that a later arg would fill.
    const QString again = ServerKindName(a.Kind) + QStringLiteral("://") +
                          QString::fromUtf8(QUrl::toPercentEncoding(a.User)) + u'@' + host + u':' +
                          QString::number(a.Port) + u'/' + QString::fromUtf8(QUrl::toPercentEncoding(a.Name));
    TServerAddress b;
    if (!ParseServerAddress(again, b, error))
        std::abort();
    if (b.Kind != a.Kind || b.Host != a.Host || b.Port != a.Port || b.User != a.User || b.Name != a.Name)
        std::abort();
    return 0;
}
