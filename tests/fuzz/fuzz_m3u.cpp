// The M3U reader on arbitrary bytes: it returns steps or throws its error, never anything else.
#include "core/uError.h"
#include "playlists/uUserPlaylists.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const auto steps = vopa::ParseM3U(bytes, QStringLiteral("/tmp/m3u-base"));
        for (const auto& s : steps) {
            if (s.Media.FileName.isEmpty() || s.UID.size() != 38)
                __builtin_trap();
        }
    } catch (const vopa::EVopaError&) {
    }
    return 0;
}
