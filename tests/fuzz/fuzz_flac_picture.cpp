// The FLAC picture block (as in METADATA_BLOCK_PICTURE and FLAC PICTURE metadata) on arbitrary bytes.
#include "library/uId3.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray picture = vopa::FlacPictureData(bytes);
    if (picture.size() + 32 > bytes.size() && !picture.isEmpty())
        __builtin_trap(); // the fixed fields alone take 32 bytes
    return 0;
}
