/*
 * Walks the items of a HID report descriptor and adds up how many bits each report carries, per
 * kind and report ID. Global items change the current size, count and ID; an Input, Output or
 * Feature item then adds size times count to the report those values select. At the end the
 * longest report of each kind is turned into bytes. Items cut off by the end of the data stop the
 * walk, and what was summed so far still counts.
 */
#include "uHidDescriptor.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace vopa {

namespace {

// Far above any real report; keeps the sums small whatever a descriptor claims.
constexpr std::uint64_t kMaxBits = std::uint64_t(1) << 24;

struct Globals
{
    // These values stay in force from item to item until changed, and Push and Pop save and
    // restore them as one set.
    std::uint64_t ReportSize = 0;
    std::uint64_t ReportCount = 0;
    std::uint32_t ReportId = 0;
};

} // namespace

TDeckReportLengths HidReportLengths(std::span<const std::uint8_t> d)
{
    enum Kind
    {
        Input,
        Output,
        Feature
    };
    std::array<std::map<std::uint32_t, std::uint64_t>, 3> bits; // per kind: report ID -> bits
    Globals globals;
    std::vector<Globals> stack;
    std::size_t pos = 0;
    while (pos < d.size()) {
        const std::uint8_t prefix = d[pos];
        if (prefix == 0xFE) { // long item: size byte, tag byte, data
            if (pos + 1 >= d.size())
                break;
            // Three bytes for prefix, size and tag, plus the data. This may step past the end,
            // which simply ends the loop.
            pos += 3 + std::size_t(d[pos + 1]);
            continue;
        }
        // The two low bits of the prefix give the data size, where 3 means four bytes, not three.
        static constexpr std::size_t kSizes[] = {0, 1, 2, 4};
        const std::size_t size = kSizes[prefix & 3];
        if (pos + 1 + size > d.size())
            break;
        // Data bytes are little-endian; an item without data has the value 0.
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= std::uint32_t(d[pos + 1 + i]) << (8 * i);
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        pos += 1 + size;
        if (type == 1) { // global
            switch (tag) {
            case 7:
                globals.ReportSize = std::min<std::uint64_t>(value, kMaxBits);
                break;
            case 8:
                globals.ReportId = value;
                break;
            case 9:
                globals.ReportCount = std::min<std::uint64_t>(value, kMaxBits);
                break;
            case 10:
                // The depth limit keeps a descriptor made of pushes from growing the stack without
                // end; a pop on an empty stack is ignored.
                if (stack.size() < 64)
                    stack.push_back(globals);
                break;
            case 11:
                if (!stack.empty()) {
                    globals = stack.back();
                    stack.pop_back();
                }
                break;
            default:
                break;
            }
        } else if (type == 0) { // main
            // Main items such as collections describe no data and leave kind at -1.
            int kind = -1;
            if (tag == 8)
                kind = Input;
            else if (tag == 9)
                kind = Output;
            else if (tag == 11)
                kind = Feature;
            if (kind >= 0) {
                auto& total = bits[std::size_t(kind)][globals.ReportId];
                // Both factors are at most 2^24, so the product fits easily in 64 bits before the
                // sum is capped.
                total = std::min(kMaxBits, total + globals.ReportSize * globals.ReportCount);
            }
        }
    }
    auto longest = [&](int kind) {
        std::uint64_t maxBits = 0;
        bool any = false;
        for (const auto& [id, b] : bits[std::size_t(kind)]) {
            any = true;
            maxBits = std::max(maxBits, b);
        }
        // Rounds up to whole bytes and adds the ID byte: 1023 fields of 8 bits are 8184 bits,
        // giving 1023 + 1 = 1024. A declared report with no bits gives 1, which keeps it apart
        // from 0 for no report.
        return any ? int((maxBits + 7) / 8 + 1) : 0;
    };
    return {longest(Input), longest(Output), longest(Feature)};
}

} // namespace vopa
