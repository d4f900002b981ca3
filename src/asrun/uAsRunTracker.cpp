/*
 * Keeps at most one open row per slot and turns successive observations into versions of that row.
 * Observe drives it: it closes a row whose item stopped or changed, opens one when sound starts,
 * and otherwise adds the elapsed time. Changed rows pass through Queue, which numbers a copy and
 * leaves it in FWrites until TakeWrites empties the list. Heard time comes from the monotonic Ms;
 * the wall clock only stamps start and end.
 */
#include "uAsRunTracker.h"

#include <QUuid>

namespace vopa {

QDateTime WithUtcOffset(const QDateTime& ALocal)
{
    if (!ALocal.isValid())
        return ALocal;
    return ALocal.toOffsetFromUtc(ALocal.offsetFromUtc());
}

void TAsRunTracker::MarkRemoteStart(int ASlot)
{
    if (ASlot >= 0 && ASlot < kPlayers)
        FRemoteStart[std::size_t(ASlot)] = true;
}

bool TAsRunTracker::IsShort(const TAsRunRow& ARow) const
{
    return ARow.HeardMs < (ARow.Jingle ? FThresholds.MinJingleMs : FThresholds.MinMusicMs);
}

void TAsRunTracker::Queue(TOpen& AOpen, std::int64_t AMs)
{
    // A row just opened has HeardMs 0, so at the default 5000 ms for music its first version is
    // marked short; a later version clears the mark.
    AOpen.Row.Short = IsShort(AOpen.Row);
    AOpen.Row.Sequence = ++FSequence;
    AOpen.LastWriteMs = AMs;
    FWrites << AOpen.Row;
}

void TAsRunTracker::Open(int ASlot, const TAsRunSeen& ASeen, const TAsRunMoment& AMoment)
{
    TOpen open;
    open.Item = ASeen.Item;
    open.Playing = ASeen.Playing;
    open.LastMs = AMoment.Ms;
    TAsRunRow& r = open.Row;
    r.Uid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    r.Start = WithUtcOffset(AMoment.Wall);
    if (ASlot < kPlayers) {
        r.Source = FRemoteStart[std::size_t(ASlot)] ? TAsRunSource::Link : TAsRunSource::Player;
        r.Number = ASlot + 1;
    } else {
        r.Source = TAsRunSource::Pad;
        // Slot 3 is pad 1, slot 17 is pad 15.
        r.Number = ASlot - kPlayers + 1;
        r.Palette = ASeen.Palette;
    }
    r.Jingle = ASeen.Item.Kind == mkJingle;
    r.MediaUid = ASeen.Item.UID;
    r.Artist = ASeen.Item.Artist;
    r.Title = ASeen.Item.Title;
    r.FileName = ASeen.Item.FileName;
    r.StoredMs = ASeen.Item.DurationMs;
    r.OnAir = AMoment.OnAir;
    r.StudioMode = AMoment.StudioMode;
    FOpen[std::size_t(ASlot)] = std::move(open);
    Queue(*FOpen[std::size_t(ASlot)], AMoment.Ms);
}

void TAsRunTracker::Close(int ASlot, const TAsRunMoment& AMoment)
{
    std::optional<TOpen>& open = FOpen[std::size_t(ASlot)];
    if (!open)
        return;
    // Playing still holds the previous observation's state: sounding at 1000 and stopped at 1250
    // adds 250 ms, while a paused row adds nothing.
    if (open->Playing)
        open->Row.HeardMs += std::max<std::int64_t>(0, AMoment.Ms - open->LastMs);
    open->Row.End = WithUtcOffset(AMoment.Wall);
    Queue(*open, AMoment.Ms);
    open.reset();
}

void TAsRunTracker::Observe(int ASlot, const TAsRunSeen& ASeen, const TAsRunMoment& AMoment)
{
    if (ASlot < 0 || ASlot >= kSlots)
        return;
    std::optional<TOpen>& open = FOpen[std::size_t(ASlot)];
    if (open && (!ASeen.Active || !(ASeen.Item == open->Item)))
        Close(ASlot, AMoment);
    // Also reached right after the close above, so a changed item gets its new row in the same
    // call.
    if (!open) {
        // A paused item that was never heard is no row; a row starts with sound.
        if (ASeen.Active && ASeen.Playing) {
            Open(ASlot, ASeen, AMoment);
            FRemoteStart[std::size_t(ASlot)] = false;
        }
        return;
    }
    // Must come before Playing is overwritten, since the time since LastMs belongs to the earlier
    // state.
    if (open->Playing)
        open->Row.HeardMs += std::max<std::int64_t>(0, AMoment.Ms - open->LastMs);
    open->LastMs = AMoment.Ms;
    const bool switched = open->Playing != ASeen.Playing;
    open->Playing = ASeen.Playing;
    // With 2000 ms and a last write at 10000, a tick at 11950 queues nothing and one at 12000
    // does.
    if (switched || (open->Playing && AMoment.Ms - open->LastWriteMs >= FThresholds.UpdateEveryMs))
        Queue(*open, AMoment.Ms);
}

void TAsRunTracker::CloseAll(const TAsRunMoment& AMoment)
{
    for (int slot = 0; slot < kSlots; ++slot)
        Close(slot, AMoment);
}

QList<TAsRunRow> TAsRunTracker::TakeWrites()
{
    QList<TAsRunRow> out;
    out.swap(FWrites);
    return out;
}

std::optional<TAsRunRow> TAsRunTracker::OpenRow(int ASlot, std::int64_t AMs) const
{
    if (ASlot < 0 || ASlot >= kSlots || !FOpen[std::size_t(ASlot)])
        return std::nullopt;
    const TOpen& open = *FOpen[std::size_t(ASlot)];
    // Works on a copy, so asking neither queues a write nor moves LastMs.
    TAsRunRow row = open.Row;
    if (open.Playing)
        row.HeardMs += std::max<std::int64_t>(0, AMs - open.LastMs);
    row.Short = IsShort(row);
    return row;
}

bool TAsRunTracker::AnyOpen() const
{
    for (const auto& open : FOpen)
        if (open)
            return true;
    return false;
}

} // namespace vopa
