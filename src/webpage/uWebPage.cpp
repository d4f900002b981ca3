#include "uWebPage.h"

#include <QFile>
#include <QString>
#include <array>

// Resources of a static library are registered by hand: nothing else in the program refers to
// them, so the linker would leave them out. Outside the namespace, as the macro asks.
static void InitWebPageResources()
{
    Q_INIT_RESOURCE(webpage);
}

namespace vopa::web {

namespace {

struct TEntry
{
    const char* Path;
    const char* Resource;
    const char* ContentType;
};

constexpr std::array<TEntry, 4> kFiles{{
    {"/", ":/webpage/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/webpage/index.html", "text/html; charset=utf-8"},
    {"/app.css", ":/webpage/app.css", "text/css; charset=utf-8"},
    {"/app.js", ":/webpage/app.js", "text/javascript; charset=utf-8"},
}};

// Read once: the files never change while the program runs, and every later request only
// copies a shared buffer.
struct TFiles
{
    std::array<QByteArray, kFiles.size()> Bytes;

    TFiles()
    {
        InitWebPageResources();
        for (std::size_t i = 0; i < kFiles.size(); ++i) {
            QFile file(QString::fromLatin1(kFiles[i].Resource));
            if (file.open(QIODevice::ReadOnly))
                Bytes[i] = file.readAll();
        }
    }
};

const TFiles& Files()
{
    static const TFiles files; // thread-safe first use
    return files;
}

} // namespace

std::optional<TWebFile> WebPageFile(QByteArrayView APath)
{
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        if (APath != QByteArrayView(kFiles[i].Path))
            continue;
        const QByteArray& bytes = Files().Bytes[i];
        if (bytes.isEmpty())
            return std::nullopt; // a build without the page: the server says 404, not an empty page
        return TWebFile{bytes, QByteArray(kFiles[i].ContentType)};
    }
    return std::nullopt;
}

QByteArray WebPageHeaders()
{
    return QByteArrayLiteral("Content-Security-Policy: default-src 'self'; connect-src 'self' ws: wss:; "
                             "img-src 'self' data:; style-src 'self'; script-src 'self'; object-src 'none'; "
                             "base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
                             "X-Frame-Options: DENY\r\n"
                             "Referrer-Policy: no-referrer\r\n");
}

} // namespace vopa::web
