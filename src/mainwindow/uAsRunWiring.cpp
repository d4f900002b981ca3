/*
 * Looks at the players and jingle pads on each poll, turns what sounds into as-run rows and passes
 * them on. PollOnce fills one entry per slot, gives them all to the tracker with one common
 * moment, posts the rows the tracker wants written, and tells the now-playing targets what is
 * sounding. Messages from the writer and those targets meet in Say, which gathers them during a
 * poll so that they reach the status bar as one text. Close ends the open rows and flushes them;
 * after that Poll does nothing.
 */
#include "uAsRunWiring.h"

#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "players/uDeck.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"
#include "uPalette.h"

#include <array>

namespace vopa {

QString AsRunFailedText(const QString& AReason)
{
    // All four texts need the %1, since the reason is filled in after the language is chosen.
    return LangText(QStringLiteral("Het uitzendlog kan niet worden geschreven: %1"),
                    QStringLiteral("Le journal de diffusion ne peut pas être écrit : %1"),
                    QStringLiteral("The as-run log cannot be written: %1"),
                    QStringLiteral("Das Sendeprotokoll kann nicht geschrieben werden: %1"))
        .arg(AReason);
}

QString AsRunWritesAgainText()
{
    return LangText(QStringLiteral("Het uitzendlog wordt weer geschreven."),
                    QStringLiteral("Le journal de diffusion est de nouveau écrit."),
                    QStringLiteral("The as-run log is written again."),
                    QStringLiteral("Das Sendeprotokoll wird wieder geschrieben."));
}

// FWriter takes its folder from FHooks, so FHooks must stay declared before it. Both callbacks
// hold this, which is one reason the object cannot be copied.
TAsRunWiring::TAsRunWiring(THooks AHooks)
    : FHooks(std::move(AHooks)),
      FWriter(FHooks.SpoolFolder ? FHooks.SpoolFolder() : AsRunSpoolFolderFor(FHooks.SettingsFileName)),
      FNowPlaying([this](const QString& text) { Say(text); })
{
    FWriter.OnFailure = [this](const QString& reason) {
        // The writer uses one callback for both reports: an empty reason means that writing works
        // again.
        Say(reason.isEmpty() ? AsRunWritesAgainText() : AsRunFailedText(reason));
    };
}

void TAsRunWiring::Say(const QString& AText)
{
    // Held back during a poll and shown by Poll at its end; a text that comes at another time is
    // shown at once.
    if (FInPoll) {
        FPollTexts << AText;
        return;
    }
    if (FHooks.ShowStatusMessage)
        FHooks.ShowStatusMessage(AText);
}

void TAsRunWiring::ApplySettings(const TSettings& ASettings)
{
    FWriter.SetFolder(ASettings.AsRun.Folder);
    // Starts from the current thresholds, so fields not set here keep their values. Settings are
    // in seconds and the tracker counts milliseconds: 5 becomes 5000, a negative value 0. Widening
    // before the multiplication avoids int overflow.
    TAsRunThresholds t = FTracker.Thresholds();
    t.MinMusicMs = std::int64_t(std::max(0, ASettings.AsRun.MinMusicSec)) * 1000;
    t.MinJingleMs = std::int64_t(std::max(0, ASettings.AsRun.MinJingleSec)) * 1000;
    FTracker.SetThresholds(t);
    FNowPlaying.ApplySettings(ASettings);
}

// Ticks and Now are called without a check, so they must be set; StudioMode may be left out and
// then counts as no known mode.
TAsRunMoment TAsRunWiring::Moment(bool AAnyPlaying) const
{
    TAsRunMoment m;
    m.Ms = FHooks.Ticks();
    m.Wall = FHooks.Now();
    m.StudioMode = FHooks.StudioMode ? FHooks.StudioMode() : QString();
    // The ON AIR box lights while anything sounds; a studio server that says another mode than
    // LIVE has the station's air elsewhere.
    m.OnAir = AAnyPlaying && (m.StudioMode.isEmpty() || m.StudioMode == QLatin1String("LIVE"));
    return m;
}

void TAsRunWiring::Poll()
{
    if (FClosed)
        return;
    // The status bar shows one text: what the log and the now-playing targets say on the same
    // tick (one share gone for both) is shown together, not the one over the other.
    FInPoll = true;
    FPollTexts.clear();
    PollOnce();
    FInPoll = false;
    // FInPoll is already off here, so a Say caused by showing the text is not caught in the list
    // cleared below.
    if (!FPollTexts.isEmpty() && FHooks.ShowStatusMessage)
        FHooks.ShowStatusMessage(FPollTexts.join(QStringLiteral("  |  ")));
    FPollTexts.clear();
}

void TAsRunWiring::PollOnce()
{
    std::array<TAsRunSeen, TAsRunTracker::kSlots> seen{};
    bool anyPlaying = false;
    // Hooks count players from 0 and slots are asked for by number from 1, hence i + 1. A missing
    // player keeps its blank entry.
    for (int i = 0; i < TAsRunTracker::kPlayers; ++i) {
        TfraDeck* deck = FHooks.Deck ? FHooks.Deck(i) : nullptr;
        if (!deck)
            continue;
        TAsRunSeen& s = seen[std::size_t(TAsRunTracker::PlayerSlot(i + 1))];
        const TDeckState state = deck->State();
        s.Playing = state == dsPlaying;
        // A paused player stays active and keeps its item, but does not count as playing: it
        // neither puts the station on air nor appears among the sounding rows.
        s.Active = state == dsPlaying || state == dsPaused;
        if (s.Active)
            s.Item = deck->Item();
        anyPlaying = anyPlaying || s.Playing;
    }
    TJinglePlayer* jingles = FHooks.Jingles ? FHooks.Jingles() : nullptr;
    TPaletteTab* palette = FHooks.Palette ? FHooks.Palette() : nullptr;
    if (jingles) {
        for (int i = 0; i < TAsRunTracker::kPads; ++i) {
            TAsRunSeen& s = seen[std::size_t(TAsRunTracker::PadSlot(i + 1))];
            // Pads have no paused state here, so playing and active are the same.
            s.Playing = s.Active = jingles->IsPlaying(i);
            if (!s.Active)
                continue;
            // Without a palette or pad the slot still counts as playing, only with no item. The
            // kind is set on the entry's own item, so the row is a jingle whatever the pad's item
            // says.
            if (TJinglePad* pad = palette ? palette->Pad(i) : nullptr) {
                s.Item = pad->Info().Item;
                s.Item.Kind = mkJingle;
                s.Palette = palette->PaletteName();
            }
            anyPlaying = true;
        }
    }
    // Taken after all slots are read, because on air depends on whether any of them plays. Sharing
    // it gives all rows of this poll the same time.
    const TAsRunMoment moment = Moment(anyPlaying);
    // Silent slots are passed too; that is how the tracker learns that something has stopped.
    for (int slot = 0; slot < TAsRunTracker::kSlots; ++slot)
        FTracker.Observe(slot, seen[std::size_t(slot)], moment);
    const QList<TAsRunRow> writes = FTracker.TakeWrites();
    if (!writes.isEmpty())
        FWriter.Post(writes, moment.Ms);
    else
        FWriter.Tick(moment.Ms);
    QList<TAsRunRow> sounding;
    for (int slot = 0; slot < TAsRunTracker::kSlots; ++slot)
        if (seen[std::size_t(slot)].Playing)
            if (auto row = FTracker.OpenRow(slot, moment.Ms))
                sounding << *row;
    // Called with an empty list too, so the targets also hear when nothing sounds any more.
    FNowPlaying.Update(sounding, moment.OnAir, moment.Ms);
}

void TAsRunWiring::RemotePlay(int ANumber)
{
    // Only marks the slot as started remotely; starting the player is up to the caller. ANumber is
    // already counted from 1, so nothing is added.
    FTracker.MarkRemoteStart(TAsRunTracker::PlayerSlot(ANumber));
}

void TAsRunWiring::Close(int AWaitMs)
{
    if (FClosed)
        return;
    // Set before the work, so a Poll or second Close from here on returns at once. CloseAll must
    // come before TakeWrites, or the rows it ends would miss the flush.
    FClosed = true;
    FTracker.CloseAll(Moment(false));
    // What a running job took is written by it; the rest goes in one last job.
    FWriter.Flush(FTracker.TakeWrites(), AWaitMs);
}

} // namespace vopa
