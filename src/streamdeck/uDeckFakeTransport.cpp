/*
 * Simulates a deck in memory so driver code can run its usual enumerate, open, read and write path
 * without hardware. The transport hands out handles that share ownership of a deck, and the test
 * steers that same deck from outside. All state of a deck sits behind its own mutex, and one
 * condition variable wakes both blocked readers and a test waiting for its input to be handled.
 * Each handle remembers the generation it was opened in, which is how an unplug invalidates it for
 * good.
 */
#include "uDeckFakeTransport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace vopa {

TFakeDeck::TFakeDeck(std::uint16_t productId, QString path, std::uint16_t vendorId)
{
    FInfo.Path = std::move(path);
    FInfo.VendorId = vendorId;
    FInfo.ProductId = productId;
    FInfo.SerialNumber = QStringLiteral("FAKE0001");
    FInfo.ProductString = QStringLiteral("Fake Stream Deck");
}

// Leaves the generation alone, so handles already open keep working. After Unplug, passing true
// allows new opens while the old handles still fail.
void TFakeDeck::SetPresent(bool present)
{
    std::lock_guard lock(FMutex);
    FPresent = present;
}

void TFakeDeck::Unplug()
{
    {
        std::lock_guard lock(FMutex);
        FPresent = false;
        ++FGeneration;
    }
    // Wakes a Read blocked in its wait, so it returns -1 at once instead of running out its
    // timeout.
    FCond.notify_all();
}

void TFakeDeck::SetOpenable(bool openable)
{
    std::lock_guard lock(FMutex);
    FOpenable = openable;
}

void TFakeDeck::SetReportLengths(TDeckReportLengths lengths)
{
    std::lock_guard lock(FMutex);
    FLengths = lengths;
}

void TFakeDeck::FailWritesAfter(int count)
{
    std::lock_guard lock(FMutex);
    FWritesLeft = count;
}

void TFakeDeck::FailFeatures(bool fail)
{
    std::lock_guard lock(FMutex);
    FFailFeatures = fail;
}

void TFakeDeck::SetWriteDelay(int ms)
{
    std::lock_guard lock(FMutex);
    FWriteDelayMs = ms;
}

void TFakeDeck::ShortWrites(bool shortWrites)
{
    std::lock_guard lock(FMutex);
    FShortWrites = shortWrites;
}

void TFakeDeck::PushInput(QByteArray report)
{
    {
        std::lock_guard lock(FMutex);
        FInputs.push_back(std::move(report));
        ++FPushed;
    }
    FCond.notify_all();
}

// Taking a report is not enough. With two pushed, the second Read raises FConsumed to 1 and only a
// third Read raises it to 2, which ends the wait.
bool TFakeDeck::WaitInputConsumed(int timeoutMs)
{
    std::unique_lock lock(FMutex);
    return FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return FConsumed >= FPushed; });
}

std::vector<QByteArray> TFakeDeck::Writes() const
{
    std::lock_guard lock(FMutex);
    return FWrites;
}

std::vector<QByteArray> TFakeDeck::Features() const
{
    std::lock_guard lock(FMutex);
    return FFeatures;
}

void TFakeDeck::ClearRecords()
{
    std::lock_guard lock(FMutex);
    FWrites.clear();
    FFeatures.clear();
}

int TFakeDeck::OpenCount() const
{
    std::lock_guard lock(FMutex);
    return FOpenCount;
}

int TFakeDeck::OpenHandles() const
{
    std::lock_guard lock(FMutex);
    return FOpenHandles;
}

TDeckDeviceInfo TFakeDeck::Info() const
{
    std::lock_guard lock(FMutex);
    return FInfo;
}

bool TFakeDeck::Present() const
{
    std::lock_guard lock(FMutex);
    return FPresent;
}

class TFakeDeckHandle final : public IDeckHandle
{
public:
    TFakeDeckHandle(std::shared_ptr<TFakeDeck> deck, int generation)
        : FDeck(std::move(deck)), FGeneration(generation)
    {
    }
    ~TFakeDeckHandle() override
    {
        // The guard is released before the FDeck member is destroyed, so the mutex outlives its
        // lock even when this handle is the deck's last owner.
        std::lock_guard lock(FDeck->FMutex);
        --FDeck->FOpenHandles;
    }
    TFakeDeckHandle(const TFakeDeckHandle&) = delete;
    TFakeDeckHandle& operator=(const TFakeDeckHandle&) = delete;

    int Read(std::uint8_t* data, std::size_t size, int timeoutMs) override
    {
        TFakeDeck& d = *FDeck;
        std::unique_lock lock(d.FMutex);
        // Coming back for more means everything taken before has been handled.
        d.FConsumed = d.FTaken;
        d.FCond.notify_all();
        d.FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return !d.FInputs.empty() || d.FGeneration != FGeneration; });
        // Tested before the queue, so a stale handle takes no report; those still queued stay for
        // a handle of the current generation.
        if (d.FGeneration != FGeneration)
            return -1;
        if (d.FInputs.empty())
            return 0;
        const QByteArray report = std::move(d.FInputs.front());
        d.FInputs.pop_front();
        ++d.FTaken;
        // A report longer than the buffer is cut to size and its remainder is lost, since it has
        // already left the queue.
        const std::size_t n = std::min(size, std::size_t(report.size()));
        if (n > 0)
            std::memcpy(data, report.constData(), n);
        return int(n);
    }

    int Write(const std::uint8_t* data, std::size_t size) override
    {
        TFakeDeck& d = *FDeck;
        int delayMs = 0;
        {
            // The delay is copied out so the sleep runs without the lock. Reads and test calls go
            // on meanwhile, and an Unplug during the sleep makes this write fail below.
            std::lock_guard lock(d.FMutex);
            delayMs = d.FWriteDelayMs;
        }
        // A device that takes its time: hid_write blocks that long.
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        std::lock_guard lock(d.FMutex);
        if (d.FGeneration != FGeneration || d.FWritesLeft == 0)
            return -1;
        // With a count of 2, two writes bring it to 0 and the third fails. The -1 is never
        // decremented, so it stays unlimited.
        if (d.FWritesLeft > 0)
            --d.FWritesLeft;
        d.FWrites.emplace_back(reinterpret_cast<const char*>(data), qsizetype(size));
        // The report is recorded in full even when a short count is returned: 1024 bytes are
        // stored but 1023 reported.
        return d.FShortWrites ? int(size) - 1 : int(size);
    }

    bool SendFeature(const std::uint8_t* data, std::size_t size) override
    {
        TFakeDeck& d = *FDeck;
        std::lock_guard lock(d.FMutex);
        if (d.FGeneration != FGeneration || d.FFailFeatures)
            return false;
        d.FFeatures.emplace_back(reinterpret_cast<const char*>(data), qsizetype(size));
        return true;
    }

    TDeckReportLengths ReportLengths() override
    {
        std::lock_guard lock(FDeck->FMutex);
        return FDeck->FLengths;
    }

private:
    std::shared_ptr<TFakeDeck> FDeck;
    int FGeneration;
};

std::shared_ptr<TFakeDeck> TFakeDeckTransport::AddDevice(std::uint16_t productId, QString path,
                                                         std::uint16_t vendorId)
{
    std::lock_guard lock(FMutex);
    // Numbered by the devices already present: the first becomes fake:deck0, the second
    // fake:deck1.
    if (path.isEmpty())
        path = QStringLiteral("fake:deck%1").arg(FDevices.size());
    FDevices.push_back(std::make_shared<TFakeDeck>(productId, path, vendorId));
    return FDevices.back();
}

std::vector<TDeckDeviceInfo> TFakeDeckTransport::Enumerate(std::uint16_t vendorId)
{
    std::lock_guard lock(FMutex);
    std::vector<TDeckDeviceInfo> result;
    for (const auto& d : FDevices) {
        const TDeckDeviceInfo info = d->Info();
        if (d->Present() && info.VendorId == vendorId)
            result.push_back(info);
    }
    return result;
}

std::unique_ptr<IDeckHandle> TFakeDeckTransport::OpenDevice(const QString& path)
{
    std::lock_guard lock(FMutex);
    for (const auto& d : FDevices) {
        // Lock order is transport, then deck. Holding the deck's lock from the checks to the
        // generation copy keeps an Unplug from slipping in between.
        std::lock_guard dl(d->FMutex);
        if (d->FInfo.Path != path || !d->FPresent || !d->FOpenable)
            continue;
        ++d->FOpenCount;
        ++d->FOpenHandles;
        return std::make_unique<TFakeDeckHandle>(d, d->FGeneration);
    }
    return nullptr;
}

} // namespace vopa
