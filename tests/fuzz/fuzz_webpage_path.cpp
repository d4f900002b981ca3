// The request path a browser (or anyone) sends for the second screen's page: any bytes give
// either nothing or one of the page's files, never an empty one, and only for an exact path.
#include "webpage/uWebPage.h"

#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView path(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto file = vopa::web::WebPageFile(path);
    if (!file)
        return 0;
    const bool known = path == QByteArrayView("/") || path == QByteArrayView("/index.html") ||
                       path == QByteArrayView("/app.css") || path == QByteArrayView("/app.js");
    if (!known || file->Bytes.isEmpty() || !file->ContentType.contains("charset=utf-8"))
        std::abort();
    return 0;
}
