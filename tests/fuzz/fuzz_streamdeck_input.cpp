// Stream Deck input reports: any bytes, in any lengths, for either family, must decode into
// key changes for keys 0..14 only, consistent with the stored key states.
#include "streamdeck/uStreamDeck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace vopa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // First byte: family. Then reports, each preceded by its length byte.
    const bool isV2 = (data[0] & 1) != 0;
    const TDeckFamily family = DeckFamily(isV2);
    std::array<bool, kDeckKeyCount> states{};
    std::array<TDeckKeyChange, kDeckKeyCount> changes{};
    std::size_t pos = 1;
    while (pos < size) {
        const std::size_t len = std::min<std::size_t>(data[pos], size - pos - 1);
        ++pos;
        const std::span<const std::uint8_t> report(data + pos, len);
        const auto before = states;
        const int count =
            DecodeDeckInputReport(report, family.KeyStateOffset, family.ReverseColumns, states, changes);
        if (count < 0 || count > kDeckKeyCount)
            std::abort();
        int changed = 0;
        for (int i = 0; i < kDeckKeyCount; ++i)
            changed += before[std::size_t(i)] != states[std::size_t(i)] ? 1 : 0;
        if (changed != count)
            std::abort();
        for (int i = 0; i < count; ++i) {
            const TDeckKeyChange& c = changes[std::size_t(i)];
            if (c.Key < 0 || c.Key >= kDeckKeyCount)
                std::abort();
            const int deviceKey = family.ReverseColumns ? MirrorDeckColumn(c.Key) : c.Key;
            if (states[std::size_t(deviceKey)] != c.Pressed)
                std::abort();
        }
        pos += len;
    }
    return 0;
}
