#pragma once
// Report lengths from a HID report descriptor, counted the way the HID class drivers report
// them: for each kind (input, output, feature) the longest report in bytes plus the report ID
// byte, which is counted even when the device uses no report IDs; 0 when the device has no
// report of that kind.

#include "uDeckTransport.h"

#include <cstdint>
#include <span>

namespace vopa {

// Never fails: a malformed descriptor gives the lengths of what could be read. Any thread.
TDeckReportLengths HidReportLengths(std::span<const std::uint8_t> descriptor);

} // namespace vopa
