#include "uDeckIo.h"

#include <chrono>
#include <pthread.h>
#include <utility>

namespace vopa {

// Shared by the object and its thread: whichever goes last frees it.
struct TDeckIo::TState
{
    explicit TState(std::shared_ptr<IDeckTransport> transport) : Deck(std::move(transport)) {}

    // Touched by the thread only (its key queue also by NextKeyEvent, under its own lock).
    TStreamDeck Deck;

    mutable std::mutex Mutex;
    mutable std::condition_variable Cv;   // work for the thread
    mutable std::condition_variable Idle; // the thread ran out of work
    // Requests, in the order they matter: a disconnect, then a connect, then the pictures.
    bool DisconnectWanted = false;
    bool ResetOnDisconnect = false;
    bool ConnectWanted = false;
    std::uint64_t ConnectAttempt = 0;
    int Brightness = 80;
    std::array<std::optional<QImage>, kDeckKeyCount> Pictures;
    std::uint64_t PicturesDropped = 0;
    bool Working = false;
    bool End = false;
    // What the thread found.
    bool Connected = false;
    std::uint64_t ConnectedAttempt = 0;
    QString DeviceName;

    bool HasWork() const
    {
        if (DisconnectWanted || ConnectWanted || End)
            return true;
        for (const auto& p : Pictures) {
            if (p)
                return true;
        }
        return false;
    }
};

TDeckIo::TDeckIo(std::shared_ptr<IDeckTransport> transport)
    : FState(std::make_shared<TState>(std::move(transport)))
{
    // One long task on the device's own worker, resident (it takes no place another job needs).
    // A task stuck in a device call is never waited for; it owns a share of the state.
    FWorker.Post([state = FState](const TJobCancel& ACancel) {
        ACancel.Resident();
        Run(state, ACancel);
    });
}

TDeckIo::~TDeckIo()
{
    {
        std::lock_guard lock(FState->Mutex);
        FState->DisconnectWanted = true;
        FState->ResetOnDisconnect = FState->Connected;
        FState->ConnectWanted = false;
        FState->Pictures = {};
        FState->Connected = false;
        FState->End = true;
    }
    FState->Cv.notify_all();
    // FWorker goes next: it cancels the task without waiting; the task still closes the device.
}

std::uint64_t TDeckIo::Connect(int brightness)
{
    std::uint64_t attempt = 0;
    {
        std::lock_guard lock(FState->Mutex);
        FState->DisconnectWanted = true;
        FState->ResetOnDisconnect = false;
        FState->ConnectWanted = true;
        FState->Brightness = brightness;
        FState->Pictures = {};
        FState->Connected = false;
        attempt = ++FState->ConnectAttempt;
    }
    FState->Cv.notify_all();
    return attempt;
}

void TDeckIo::Disconnect(bool resetDevice)
{
    {
        std::lock_guard lock(FState->Mutex);
        FState->DisconnectWanted = true;
        FState->ResetOnDisconnect = resetDevice && FState->Connected;
        FState->ConnectWanted = false;
        FState->Pictures = {};
        FState->Connected = false;
        FState->DeviceName.clear();
    }
    FState->Cv.notify_all();
}

void TDeckIo::SetKeyImage(int key, const QImage& image)
{
    if (key < 0 || key >= kDeckKeyCount)
        return;
    {
        std::lock_guard lock(FState->Mutex);
        if (!FState->Connected && !FState->ConnectWanted)
            return;
        std::optional<QImage>& slot = FState->Pictures[std::size_t(key)];
        if (slot)
            ++FState->PicturesDropped; // never written: the newer one goes instead
        slot = image;                  // shared, copied on the next write to it
    }
    FState->Cv.notify_all();
}

bool TDeckIo::Connected() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->Connected;
}

std::uint64_t TDeckIo::ConnectedAttempt() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->Connected ? FState->ConnectedAttempt : 0;
}

QString TDeckIo::DeviceName() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->Connected ? FState->DeviceName : QString();
}

bool TDeckIo::Busy() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->Working || FState->HasWork();
}

std::uint64_t TDeckIo::PicturesDropped() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->PicturesDropped;
}

bool TDeckIo::NextKeyEvent(int& key, bool& pressed)
{
    return FState->Deck.NextKeyEvent(key, pressed);
}

bool TDeckIo::WaitIdle(int timeoutMs) const
{
    std::unique_lock lock(FState->Mutex);
    return FState->Idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return !FState->Working && !FState->HasWork(); });
}

void TDeckIo::Run(const std::shared_ptr<TState>& state, const TJobCancel& ACancel)
{
    pthread_setname_np(pthread_self(), "StreamDeckIO");
    TStreamDeck& deck = state->Deck;
    std::unique_lock lock(state->Mutex);
    for (;;) {
        // A reader that found the device gone is noticed within this wait.
        state->Cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return state->HasWork(); });
        // The program ends (the runner closes) without this object going first: nothing more
        // is asked of the device. (A cancel by the object's own end comes with End, and the
        // device is still closed below.)
        if (JobsClosing() && ACancel.Cancelled()) {
            state->Working = false;
            state->Idle.notify_all();
            return;
        }
        if (state->Connected && !deck.Connected()) {
            state->Connected = false;
            state->DeviceName.clear();
        }
        if (!state->HasWork()) {
            state->Idle.notify_all();
            continue;
        }
        state->Working = true;
        if (state->DisconnectWanted) {
            const bool reset = state->ResetOnDisconnect;
            state->DisconnectWanted = false;
            lock.unlock();
            deck.Close(reset);
            lock.lock();
        } else if (state->ConnectWanted) {
            const std::uint64_t attempt = state->ConnectAttempt;
            const int brightness = state->Brightness;
            state->ConnectWanted = false;
            lock.unlock();
            bool open = deck.Open();
            if (open) {
                deck.Reset();
                deck.SetBrightness(brightness);
                open = deck.Connected();
            }
            const QString name = deck.DeviceName();
            lock.lock();
            // A newer request came meanwhile: it decides.
            if (!state->DisconnectWanted && !state->ConnectWanted) {
                state->Connected = open;
                state->ConnectedAttempt = open ? attempt : 0;
                state->DeviceName = open ? name : QString();
            }
        } else if (state->End) {
            state->Working = false;
            state->Idle.notify_all();
            return; // the state goes with the last of us
        } else {
            // The pictures: each key's newest, taken one by one so a newer one can still replace
            // those not yet written.
            for (int key = 0; key < kDeckKeyCount; ++key) {
                std::optional<QImage> picture =
                    std::exchange(state->Pictures[std::size_t(key)], std::nullopt);
                if (!picture || !state->Connected || state->DisconnectWanted || state->ConnectWanted)
                    continue;
                lock.unlock();
                deck.SetKeyImage(key, *picture);
                const bool still = deck.Connected();
                lock.lock();
                if (!still && !state->DisconnectWanted && !state->ConnectWanted) {
                    state->Connected = false;
                    state->DeviceName.clear();
                }
            }
        }
        state->Working = false;
        if (!state->HasWork())
            state->Idle.notify_all();
    }
}

} // namespace vopa
