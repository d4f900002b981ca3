#pragma once
// The Stream Deck's device work on a worker of its own (one resident task of a TSerialWorker of the
// job runner's network pool: the device is a peer on a bus, like a server on a network; the
// task lives as long as this object and takes no place another job needs): listing and opening the device,
// the reset and brightness requests, turning and encoding the key pictures and writing them. A write to a
// stuck device can block for a long time (hid_write has no time-out); here it holds up only this thread,
// never the main thread's 40 ms tick. Only the newest picture of each key waits: a key whose picture was not
// written yet when a newer one came gets the newer one instead.
//
// The object hands requests over and reads back what the worker found; it never waits for the
// worker, not even when it goes: the worker finishes its current call (if ever) and ends on its
// own.
//
// Threads: every method on the main thread, except those marked otherwise.

#include "core/uJobs.h"
#include "uStreamDeck.h"

#include <QImage>
#include <QString>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vopa {

class TDeckIo
{
public:
    // Starts the device's worker; opens nothing yet.
    explicit TDeckIo(std::shared_ptr<IDeckTransport> transport);
    // Asks the thread to reset and close the device and to end; does not wait for it.
    ~TDeckIo();
    TDeckIo(const TDeckIo&) = delete;
    TDeckIo& operator=(const TDeckIo&) = delete;

    // Closes whatever is open, then opens the first supported device, resets it and sets the
    // brightness. Returns the number of this attempt (ConnectedAttempt tells which one
    // succeeded). Pictures still waiting are dropped.
    std::uint64_t Connect(int brightness);
    // Optionally resets the device, then closes it. Connected() is false from now on.
    void Disconnect(bool resetDevice);
    // The newest picture for logical key 0..14; written when connected.
    void SetKeyImage(int key, const QImage& image);

    // A device is open and nothing failed. Any thread.
    bool Connected() const;
    // The attempt (Connect's number) that opened the device now open; 0 when none. Any thread.
    std::uint64_t ConnectedAttempt() const;
    // Model name of the open device, empty when closed. Any thread.
    QString DeviceName() const;
    // A request or a picture waits, or the thread is carrying one out. Any thread.
    bool Busy() const;
    // Pictures replaced by a newer one for the same key before they were written. Any thread.
    std::uint64_t PicturesDropped() const;
    // Takes the oldest key change the device reported; false when none.
    bool NextKeyEvent(int& key, bool& pressed);
    // Waits until every request and picture handed over was carried out; false after
    // timeoutMs. For tests and tools; the program never waits for the device.
    bool WaitIdle(int timeoutMs = 5000) const;

private:
    struct TState;
    // The device's task, on its worker.
    static void Run(const std::shared_ptr<TState>& state, const TJobCancel& ACancel);
    std::shared_ptr<TState> FState;
    TSerialWorker FWorker{TJobKind::Network, QStringLiteral("Stream Deck")}; // last: stopped first
};

} // namespace vopa
