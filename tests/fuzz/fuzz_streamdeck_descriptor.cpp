// HID report descriptors as read from a Stream Deck's hidraw node: any bytes must give
// report lengths without crashing, each either 0 or a sane positive length.
#include "streamdeck/uHidDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const vopa::TDeckReportLengths l = vopa::HidReportLengths(std::span<const std::uint8_t>(data, size));
    for (int v : {l.Input, l.Output, l.Feature}) {
        if (v < 0 || v > (1 << 21) + 1)
            std::abort();
    }
    return 0;
}
