// The ID3v2 picture frame search (APIC/PIC, extended headers, unsynchronisation) on arbitrary bytes.
#include "library/uId3.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray picture = vopa::Id3v2PictureData(bytes);
    if (picture.size() > bytes.size())
        __builtin_trap(); // a picture can never be larger than its tag
    (void)vopa::RemoveUnsynchronisation(bytes);
    return 0;
}
