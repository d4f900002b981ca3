#pragma once
// Turns what the players and pads do into as-run rows. The window shows it each source as it
// stands (on every playback tick and at once on a player's state change); a row opens when a
// source starts to sound, its heard time grows while it sounds (a pause adds nothing; a seek or
// another tempo changes nothing, since heard time is time that sounded), and it is closed when the
// source stops, reaches its end, gets another item, or the program closes. Rows to write come out
// of TakeWrites: at once on a start, pause, resume or end, and every UpdateEveryMs while an item
// plays, so a program that is killed loses at most that much of the time heard.
//
// Every member: main thread only (the tracker holds no lock and runs no job).

#include "library/uMediaRecords.h"
#include "uAsRunRecords.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace vopa {

// One source as the window sees it now.
struct TAsRunSeen
{
    bool Active = false;  // an item is under way: playing or paused (a pad: playing)
    bool Playing = false; // it sounds
    TMediaItem Item;
    QString Palette; // a pad's palette
};

// The moment of an observation.
struct TAsRunMoment
{
    std::int64_t Ms = 0; // monotonic milliseconds
    QDateTime Wall;      // local wall clock
    bool OnAir = false;  // the ON AIR box is lit
    QString StudioMode;  // the studio server's mode, empty without one
};

struct TAsRunThresholds
{
    std::int64_t MinMusicMs = 5000; // music heard for less is marked short
    std::int64_t MinJingleMs = 0;   // the same for jingles
    std::int64_t UpdateEveryMs = 2000;
};

class TAsRunTracker
{
public:
    static constexpr int kPlayers = 3;
    static constexpr int kPads = 15;
    static constexpr int kSlots = kPlayers + kPads;
    // Slot of player 1..3 and of pad 1..15.
    static constexpr int PlayerSlot(int ANumber) { return ANumber - 1; }
    static constexpr int PadSlot(int ANumber) { return kPlayers + ANumber - 1; }

    void SetThresholds(const TAsRunThresholds& AValues) { FThresholds = AValues; }
    const TAsRunThresholds& Thresholds() const { return FThresholds; }

    // The next start of this player comes from the studio server (a DECK command, a fader start).
    void MarkRemoteStart(int ASlot);
    // Takes the state of one source.
    void Observe(int ASlot, const TAsRunSeen& ASeen, const TAsRunMoment& AMoment);
    // Closes every open row (the program closes).
    void CloseAll(const TAsRunMoment& AMoment);
    // The rows that changed and are due to be written; each once.
    QList<TAsRunRow> TakeWrites();

    // The open row of a slot as it stands now, heard time included up to AMs.
    std::optional<TAsRunRow> OpenRow(int ASlot, std::int64_t AMs) const;
    // Some row is open.
    bool AnyOpen() const;

private:
    struct TOpen
    {
        TAsRunRow Row;
        TMediaItem Item;
        bool Playing = false;
        std::int64_t LastMs = 0;      // the observation heard time was counted up to
        std::int64_t LastWriteMs = 0; // when the row was last handed out
    };

    void Open(int ASlot, const TAsRunSeen& ASeen, const TAsRunMoment& AMoment);
    void Close(int ASlot, const TAsRunMoment& AMoment);
    void Queue(TOpen& AOpen, std::int64_t AMs);
    bool IsShort(const TAsRunRow& ARow) const;

    TAsRunThresholds FThresholds;
    std::array<std::optional<TOpen>, kSlots> FOpen{};
    std::array<bool, kSlots> FRemoteStart{};
    QList<TAsRunRow> FWrites;
    std::int64_t FSequence = 0;
};

// The wall clock with its UTC offset fixed in (so the text of a time shows its offset). Any thread.
QDateTime WithUtcOffset(const QDateTime& ALocal);

} // namespace vopa
