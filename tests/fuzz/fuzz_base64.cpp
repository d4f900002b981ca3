// The strict Base64 decoder on arbitrary text; what it accepts must encode back to the same data.
#include "library/uId3.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray decoded;
    if (vopa::DecodeBase64(text, decoded)) {
        QByteArray again;
        if (!vopa::DecodeBase64(decoded.toBase64(), again) || again != decoded)
            __builtin_trap();
    } else if (!decoded.isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
