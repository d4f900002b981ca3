// The Stream Deck transport over hidapi (hidraw back-end).
#include "uDeckTransport.h"

#include <hidapi/hidapi.h>
#include <mutex>

namespace vopa {

namespace {

QString fromWide(const wchar_t* s)
{
    return s ? QString::fromWCharArray(s) : QString();
}

class THidDeckHandle final : public IDeckHandle
{
public:
    explicit THidDeckHandle(hid_device* device) : FDevice(device) {}
    ~THidDeckHandle() override { hid_close(FDevice); }
    THidDeckHandle(const THidDeckHandle&) = delete;
    THidDeckHandle& operator=(const THidDeckHandle&) = delete;

    int Read(std::uint8_t* data, std::size_t size, int timeoutMs) override
    {
        return hid_read_timeout(FDevice, data, size, timeoutMs);
    }
    int Write(const std::uint8_t* data, std::size_t size) override { return hid_write(FDevice, data, size); }
    bool SendFeature(const std::uint8_t* data, std::size_t size) override
    {
        return hid_send_feature_report(FDevice, data, size) >= 0;
    }
    TDeckReportLengths ReportLengths() override { return {}; }

private:
    hid_device* FDevice;
};

class THidDeckTransport final : public IDeckTransport
{
public:
    THidDeckTransport()
    {
        static std::once_flag once;
        std::call_once(once, [] { hid_init(); });
    }

    std::vector<TDeckDeviceInfo> Enumerate(std::uint16_t vendorId) override
    {
        std::vector<TDeckDeviceInfo> result;
        hid_device_info* list = hid_enumerate(vendorId, 0);
        for (const hid_device_info* d = list; d; d = d->next) {
            TDeckDeviceInfo info;
            info.Path = QString::fromLocal8Bit(d->path ? d->path : "");
            info.VendorId = d->vendor_id;
            info.ProductId = d->product_id;
            info.SerialNumber = fromWide(d->serial_number);
            info.ProductString = fromWide(d->product_string);
            if (!info.Path.isEmpty())
                result.push_back(std::move(info));
        }
        hid_free_enumeration(list);
        return result;
    }

    std::unique_ptr<IDeckHandle> OpenDevice(const QString& path) override
    {
        hid_device* device = hid_open_path(path.toLocal8Bit().constData());
        if (!device)
            return nullptr;
        return std::make_unique<THidDeckHandle>(device);
    }
};

} // namespace

std::shared_ptr<IDeckTransport> MakeHidDeckTransport()
{
    return std::make_shared<THidDeckTransport>();
}

} // namespace vopa
