#pragma once
// Muting of the desktop's event sounds while the program runs: PulseAudio's stream-restore
// entry for the "event" media role is set muted, and restored at exit. A role the user had
// muted stays muted and is never unmuted here. Without a reachable server nothing happens.
// The server keeps the entry on disk, so the change is also recorded in a small file of the
// program's own (EventSoundsRecordFile) from before the mute until after the undo; a start
// that finds the record left by a crashed or killed run undoes that change first.

#include <QString>
#include <optional>

namespace vopa {

// Mutes the event sounds unless already muted by the user or by an earlier call. Safe to call
// repeatedly; never fails (problems just leave the sounds as they are). Main thread.
void MuteSystemSounds();
// Undoes what MuteSystemSounds did; nothing when it did nothing. Safe to call repeatedly.
// Runs once more when the program ends, in case the entry did not reach its exit steps.
// Main thread.
void RestoreSystemSounds();
// True while this program holds the event sounds muted. Main thread.
bool SystemSoundsHeld();
// The record of a mute made and not yet undone: "event-sounds-muted" in the user's program
// folder, holding "created" (the entry was new) or "muted" (an existing entry was muted).
// Any thread.
QString EventSoundsRecordFile();

// The stored entry of the "event" role as the sound server has it (for checks and tools).
struct TEventSoundsEntry
{
    bool Exists = false;
    bool Muted = false;
};
// Nothing when no server (or no stream-restore module) answers. Main thread.
std::optional<TEventSoundsEntry> ReadEventSoundsEntry();
// Sets the entry's mute flag (creating the entry when missing), or removes the entry when
// `remove`. False when no server answers. Main thread.
bool WriteEventSoundsEntry(bool muted, bool remove = false);

} // namespace vopa
