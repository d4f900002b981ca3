// The status line of an HTTP answer (a now-playing server's, an Icecast server's) on arbitrary
// bytes: a code of three digits from 100 to 999 after "HTTP/", or nothing; never a crash.
#include "asrun/uNowPlaying.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<int> code = vopa::ParseHttpStatus(bytes);
    if (code && (*code < 100 || *code > 999 || !bytes.startsWith("HTTP/")))
        __builtin_trap();
    return 0;
}
