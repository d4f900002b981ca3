#pragma once
// The few HID operations the Stream Deck driver needs, behind an interface so that tests
// (and the tool's self-checks) can drive a fake device instead of a USB one.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vopa {

// One HID interface as the operating system lists it.
struct TDeckDeviceInfo
{
    QString Path; // what OpenDevice takes
    std::uint16_t VendorId = 0;
    std::uint16_t ProductId = 0;
    QString SerialNumber;  // may be empty
    QString ProductString; // as the device names itself; may be empty
};

// Report byte lengths (report ID byte included) as the device describes them; 0 = unknown.
struct TDeckReportLengths
{
    int Input = 0;
    int Output = 0;
    int Feature = 0;
};

// One opened handle on a device. Each handle is used by one thread at a time: the driver
// opens one for reading (reader job) and one for writing (the device worker of TDeckIo).
class IDeckHandle
{
public:
    virtual ~IDeckHandle() = default;
    // Waits at most timeoutMs for one input report. Returns its length (at most `size`),
    // 0 when none arrived in time, -1 when the device failed or went away.
    virtual int Read(std::uint8_t* data, std::size_t size, int timeoutMs) = 0;
    // Writes one output report (first byte = report ID). Returns the bytes written, -1 on error.
    virtual int Write(const std::uint8_t* data, std::size_t size) = 0;
    // Sends one feature report (first byte = report ID). False on error.
    virtual bool SendFeature(const std::uint8_t* data, std::size_t size) = 0;
    // The device's own report lengths where they can be learnt; zeros otherwise.
    virtual TDeckReportLengths ReportLengths() = 0;
};

class IDeckTransport
{
public:
    virtual ~IDeckTransport() = default;
    // Present HID interfaces of the given USB vendor, in the system's order. The thread that
    // drives the device (TDeckIo's own; tools and tests their main thread).
    virtual std::vector<TDeckDeviceInfo> Enumerate(std::uint16_t vendorId) = 0;
    // Opens one handle; nullptr when the device cannot be opened (absent, no permission). The
    // thread that drives the device.
    virtual std::unique_ptr<IDeckHandle> OpenDevice(const QString& path) = 0;
};

// The real transport over hidapi (hidraw back-end). Any thread may create it.
std::shared_ptr<IDeckTransport> MakeHidDeckTransport();

} // namespace vopa
