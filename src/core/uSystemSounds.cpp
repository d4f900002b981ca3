#include "uSystemSounds.h"

#include "uError.h"
#include "uPaths.h"
#include "uUtils.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <pulse/context.h>
#include <pulse/ext-stream-restore.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <string>

namespace vopa {

namespace {

constexpr const char* kEventEntry = "sink-input-by-media-role:event";
constexpr std::int64_t kTimeoutMs = 3000;

// A blocking connection to the sound server for a few quick requests, with a time-out on
// every wait so that a hung server never hangs the program.
class TPulseConnection
{
public:
    TPulseConnection()
    {
        FLoop = pa_mainloop_new();
        if (!FLoop)
            return;
        FContext = pa_context_new(pa_mainloop_get_api(FLoop), "VOPA-Live");
        if (!FContext)
            return;
        if (pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        const std::int64_t deadline = TickCount64() + kTimeoutMs;
        for (;;) {
            const pa_context_state_t st = pa_context_get_state(FContext);
            if (st == PA_CONTEXT_READY) {
                FReady = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(st) || !Iterate(deadline))
                return;
        }
    }
    ~TPulseConnection()
    {
        if (FContext) {
            pa_context_disconnect(FContext);
            pa_context_unref(FContext);
        }
        if (FLoop)
            pa_mainloop_free(FLoop);
    }
    TPulseConnection(const TPulseConnection&) = delete;
    TPulseConnection& operator=(const TPulseConnection&) = delete;

    bool Ready() const { return FReady; }
    pa_context* Context() const { return FContext; }

    // Runs the loop until `op` is done; false on time-out or a lost connection.
    bool Wait(pa_operation* op)
    {
        if (!op)
            return false;
        const std::int64_t deadline = TickCount64() + kTimeoutMs;
        bool ok = true;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(FContext)) || !Iterate(deadline)) {
                pa_operation_cancel(op);
                ok = false;
                break;
            }
        }
        if (ok && pa_operation_get_state(op) != PA_OPERATION_DONE)
            ok = false;
        pa_operation_unref(op);
        return ok;
    }

private:
    bool Iterate(std::int64_t deadline)
    {
        const std::int64_t left = deadline - TickCount64();
        if (left <= 0)
            return false;
        if (pa_mainloop_prepare(FLoop, static_cast<int>(std::min<std::int64_t>(left, 100) * 1000)) < 0)
            return false;
        if (pa_mainloop_poll(FLoop) < 0)
            return false;
        return pa_mainloop_dispatch(FLoop) >= 0;
    }

    pa_mainloop* FLoop = nullptr;
    pa_context* FContext = nullptr;
    bool FReady = false;
};

struct TEntryCopy
{
    bool Found = false;
    bool Failed = false;
    pa_channel_map Map{};
    pa_cvolume Volume{};
    std::string Device;
    bool HasDevice = false;
    bool Muted = false;
};

// Reads the event entry; false when the request failed (no stream-restore on the server).
bool ReadEntry(TPulseConnection& pa, TEntryCopy& out)
{
    out = TEntryCopy{};
    auto cb = [](pa_context*, const pa_ext_stream_restore_info* info, int eol, void* userdata) {
        auto* e = static_cast<TEntryCopy*>(userdata);
        if (eol < 0) {
            e->Failed = true;
            return;
        }
        if (eol > 0 || !info || !info->name || std::strcmp(info->name, kEventEntry) != 0)
            return;
        e->Found = true;
        e->Map = info->channel_map;
        e->Volume = info->volume;
        e->HasDevice = info->device != nullptr;
        e->Device = info->device ? info->device : "";
        e->Muted = info->mute != 0;
    };
    const bool ok = pa.Wait(pa_ext_stream_restore_read(pa.Context(), cb, &out));
    return ok && !out.Failed;
}

struct TSuccess
{
    bool Ok = false;
};

void SuccessCallback(pa_context*, int success, void* userdata)
{
    static_cast<TSuccess*>(userdata)->Ok = success != 0;
}

bool WriteEntry(TPulseConnection& pa, const TEntryCopy& entry, bool muted)
{
    pa_ext_stream_restore_info info{};
    info.name = kEventEntry;
    if (entry.Found) {
        info.channel_map = entry.Map;
        info.volume = entry.Volume;
        info.device = entry.HasDevice ? entry.Device.c_str() : nullptr;
    } else {
        pa_channel_map_init(&info.channel_map);
        pa_cvolume_init(&info.volume); // no volume of its own: only the mute flag is set
        info.device = nullptr;
    }
    info.mute = muted ? 1 : 0;
    TSuccess result;
    if (!pa.Wait(pa_ext_stream_restore_write(pa.Context(), PA_UPDATE_REPLACE, &info, 1, 1, SuccessCallback,
                                             &result)))
        return false;
    return result.Ok;
}

bool DeleteEntry(TPulseConnection& pa)
{
    const char* names[] = {kEventEntry, nullptr};
    TSuccess result;
    if (!pa.Wait(pa_ext_stream_restore_delete(pa.Context(), names, SuccessCallback, &result)))
        return false;
    return result.Ok;
}

// The record of what this program changed, written before the change and removed after the
// undo. The sound server keeps its entries on disk, so after a crash, a kill or a power cut
// the next start finds this record and undoes the change instead of taking the muted role for
// a mute the user chose.
constexpr const char* kRecordCreated = "created\n"; // the entry did not exist: remove it
constexpr const char* kRecordMuted = "muted\n";     // an existing entry was muted: unmute it

bool WriteRecord(bool created)
{
    try {
        const QString folder = UserProgramFolder();
        if (!QDir().mkpath(folder))
            return false;
        WriteFileAtomic(EventSoundsRecordFile(), created ? kRecordCreated : kRecordMuted);
        return true;
    } catch (const EVopaError&) {
        return false;
    }
}

void RemoveRecord()
{
    QFile::remove(EventSoundsRecordFile());
}

// Undoes a change that an earlier run recorded and never undid. True when nothing is left
// to undo (no record, or the undo succeeded); the record then is gone.
bool UndoStaleRecord(TPulseConnection& pa)
{
    QFile file(EventSoundsRecordFile());
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray record = file.read(64);
    file.close();
    TEntryCopy entry;
    if (!ReadEntry(pa, entry))
        return false;
    if (entry.Found && entry.Muted) {
        const bool undone = record == kRecordCreated ? DeleteEntry(pa) : WriteEntry(pa, entry, false);
        if (!undone)
            return false;
    }
    RemoveRecord();
    return true;
}

// What this program changed, so that exactly that is undone.
struct TGuard
{
    bool Held = false;
    bool Created = false; // the entry did not exist before: remove it again

    void Restore()
    {
        if (!Held)
            return;
        // Any failure keeps the hold: the exit of the program tries once more.
        TPulseConnection pa;
        if (!pa.Ready())
            return;
        TEntryCopy entry;
        if (!ReadEntry(pa, entry))
            return;
        if (entry.Found) {
            // Writing keeps a volume the user set meanwhile.
            const bool undone = Created ? DeleteEntry(pa) : WriteEntry(pa, entry, false);
            if (!undone)
                return;
        }
        Held = false;
        RemoveRecord();
    }

    ~TGuard()
    {
        // The program ends without having restored (an error path): restore now.
        Restore();
    }
};

TGuard& Guard()
{
    static TGuard guard;
    return guard;
}

} // namespace

QString EventSoundsRecordFile()
{
    return UserProgramFolder() + QStringLiteral("/event-sounds-muted");
}

void MuteSystemSounds()
{
    TGuard& g = Guard();
    if (g.Held)
        return;
    TPulseConnection pa;
    if (!pa.Ready())
        return;
    if (!UndoStaleRecord(pa))
        return; // the old change stays recorded; muting now would make it look like the user's
    TEntryCopy entry;
    if (!ReadEntry(pa, entry))
        return;
    if (entry.Found && entry.Muted)
        return; // muted by the user: stays as it is, and is never unmuted by us
    // Recorded first: a crash right after the write still leaves what undoes it.
    if (!WriteRecord(!entry.Found))
        return; // a mute that could not be undone after a crash is not made at all
    if (!WriteEntry(pa, entry, true)) {
        RemoveRecord();
        return;
    }
    g.Held = true;
    g.Created = !entry.Found;
}

void RestoreSystemSounds()
{
    Guard().Restore();
}

bool SystemSoundsHeld()
{
    return Guard().Held;
}

std::optional<TEventSoundsEntry> ReadEventSoundsEntry()
{
    TPulseConnection pa;
    if (!pa.Ready())
        return std::nullopt;
    TEntryCopy entry;
    if (!ReadEntry(pa, entry))
        return std::nullopt;
    return TEventSoundsEntry{entry.Found, entry.Found && entry.Muted};
}

bool WriteEventSoundsEntry(bool muted, bool remove)
{
    TPulseConnection pa;
    if (!pa.Ready())
        return false;
    if (remove)
        return DeleteEntry(pa);
    TEntryCopy entry;
    if (!ReadEntry(pa, entry))
        return false;
    return WriteEntry(pa, entry, muted);
}

} // namespace vopa
