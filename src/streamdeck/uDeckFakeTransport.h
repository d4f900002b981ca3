#pragma once
// A Stream Deck that exists only in memory: records every report written to it and hands
// out input reports queued by the caller. Used by the tests of the driver, the pad view and
// the main window's wiring.

#include "uDeckTransport.h"

#include <QByteArray>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace vopa {

class TFakeDeck
{
public:
    explicit TFakeDeck(std::uint16_t productId, QString path = QStringLiteral("fake:deck"),
                       std::uint16_t vendorId = 0x0FD9);

    // Control of the fake; any thread.
    void SetPresent(bool present);   // absent: not listed, cannot be opened
    void Unplug();                   // absent, and every open handle fails from now on
    void SetOpenable(bool openable); // listed but cannot be opened
    void SetReportLengths(TDeckReportLengths lengths);
    void FailWritesAfter(int count); // that many more output writes succeed, then all fail (-1: never)
    void FailFeatures(bool fail);
    void ShortWrites(bool shortWrites); // writes report one byte less than asked
    void SetWriteDelay(int ms);         // every output write blocks that long first
    void PushInput(QByteArray report);  // delivered by the next read
    // Waits until every pushed input report has been read and decoded (the reader came back for
    // more); false after timeoutMs.
    bool WaitInputConsumed(int timeoutMs = 5000);

    // What the driver did; any thread.
    std::vector<QByteArray> Writes() const;
    std::vector<QByteArray> Features() const;
    void ClearRecords();
    int OpenCount() const;   // handles opened so far
    int OpenHandles() const; // handles open now

    TDeckDeviceInfo Info() const;
    bool Present() const;

private:
    friend class TFakeDeckHandle;
    friend class TFakeDeckTransport;

    mutable std::mutex FMutex;
    std::condition_variable FCond;
    TDeckDeviceInfo FInfo;
    bool FPresent = true;
    bool FOpenable = true;
    int FGeneration = 0; // bumped by Unplug: handles of an older generation fail
    TDeckReportLengths FLengths;
    int FWritesLeft = -1;
    bool FFailFeatures = false;
    bool FShortWrites = false;
    int FWriteDelayMs = 0;
    std::deque<QByteArray> FInputs;
    std::uint64_t FPushed = 0;
    std::uint64_t FTaken = 0;
    std::uint64_t FConsumed = 0;
    std::vector<QByteArray> FWrites;
    std::vector<QByteArray> FFeatures;
    int FOpenCount = 0;
    int FOpenHandles = 0;
};

class TFakeDeckTransport final : public IDeckTransport
{
public:
    // Devices are listed in the order they were added. Main thread.
    std::shared_ptr<TFakeDeck> AddDevice(std::uint16_t productId, QString path = {},
                                         std::uint16_t vendorId = 0x0FD9);

    std::vector<TDeckDeviceInfo> Enumerate(std::uint16_t vendorId) override;
    std::unique_ptr<IDeckHandle> OpenDevice(const QString& path) override;

private:
    std::mutex FMutex;
    std::vector<std::shared_ptr<TFakeDeck>> FDevices;
};

} // namespace vopa
