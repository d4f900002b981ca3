// Cover picture bytes from a file's tags, decoded by their content as the folder tab does.
#include "library/uFolderBrowser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QImage image = vopa::CoverImageFromBytes(bytes);
    (void)image.size();
    return 0;
}
