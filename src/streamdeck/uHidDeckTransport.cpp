// The Stream Deck transport over hidapi (hidraw back-end).
#include "uDeckTransport.h"
#include "uHidDescriptor.h"

#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vopa {

namespace {

// hidapi may give no string at all; null becomes an empty QString, and other text is copied, so it
// outlives the enumeration list.
QString fromWide(const wchar_t* s)
{
    return s ? QString::fromWCharArray(s) : QString();
}

// Owns one open hidapi device. The destructor closes it, and copying is disabled because a second
// copy would close the same device twice.
class THidDeckHandle final : public IDeckHandle
{
public:
    THidDeckHandle(hid_device* device, QByteArray path) : FDevice(device), FPath(std::move(path)) {}
    ~THidDeckHandle() override { hid_close(FDevice); }
    THidDeckHandle(const THidDeckHandle&) = delete;
    THidDeckHandle& operator=(const THidDeckHandle&) = delete;

    int Read(std::uint8_t* data, std::size_t size, int timeoutMs) override
    {
        // hidapi returns the byte count, 0 when the time ran out and -1 on an error; the reader
        // loop in TStreamDeck tells these three cases apart.
        return hid_read_timeout(FDevice, data, size, timeoutMs);
    }
    int Write(const std::uint8_t* data, std::size_t size) override { return hid_write(FDevice, data, size); }
    bool SendFeature(const std::uint8_t* data, std::size_t size) override
    {
        return hid_send_feature_report(FDevice, data, size) >= 0;
    }
    // hidapi of this release cannot tell the report lengths; the hidraw node gives the report
    // descriptor they follow from.
    TDeckReportLengths ReportLengths() override
    {
        // A second, short-lived descriptor on the same node, used for the two ioctls and closed
        // below; when it cannot be opened, the caller gets default lengths.
        const int fd = ::open(FPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return {};
        TDeckReportLengths lengths;
        int size = 0;
        hidraw_report_descriptor desc{};
        // The size is asked for first, because HIDIOCGRDESC reads desc.size to learn how much to
        // copy. The bounds keep the span below within desc.value.
        if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
            desc.size = std::uint32_t(size);
            if (::ioctl(fd, HIDIOCGRDESC, &desc) == 0)
                lengths = HidReportLengths(std::span<const std::uint8_t>(desc.value, desc.size));
        }
        ::close(fd);
        return lengths;
    }

private:
    hid_device* FDevice;
    QByteArray FPath;
};

class THidDeckTransport final : public IDeckTransport
{
public:
    THidDeckTransport()
    {
        static std::once_flag once;
        // hidapi would otherwise initialise itself on first use, which is not thread-safe;
        // call_once covers several transports made at the same time.
        std::call_once(once, [] { hid_init(); });
    }

    std::vector<TDeckDeviceInfo> Enumerate(std::uint16_t vendorId) override
    {
        std::vector<TDeckDeviceInfo> result;
        // Product 0 matches any product of the vendor; picking the supported ones is left to the
        // caller.
        hid_device_info* list = hid_enumerate(vendorId, 0);
        for (const hid_device_info* d = list; d; d = d->next) {
            TDeckDeviceInfo info;
            info.Path = QString::fromLocal8Bit(d->path ? d->path : "");
            info.VendorId = d->vendor_id;
            info.ProductId = d->product_id;
            info.SerialNumber = fromWide(d->serial_number);
            info.ProductString = fromWide(d->product_string);
            // Without a path the device could not be opened later, so such an entry is left out.
            if (!info.Path.isEmpty())
                result.push_back(std::move(info));
        }
        // The strings have been copied into result by now; no pointer into the list may be used
        // after this.
        hid_free_enumeration(list);
        return result;
    }

    std::unique_ptr<IDeckHandle> OpenDevice(const QString& path) override
    {
        const QByteArray local = path.toLocal8Bit();
        hid_device* device = hid_open_path(local.constData());
        if (!device)
            return nullptr;
        // The handle takes over the device and keeps the encoded path, because ReportLengths opens
        // the same node again.
        return std::make_unique<THidDeckHandle>(device, local);
    }
};

} // namespace

std::shared_ptr<IDeckTransport> MakeHidDeckTransport()
{
    return std::make_shared<THidDeckTransport>();
}

} // namespace vopa
