#pragma once
// The jingle player: fifteen playback slots, one per pad of the jingle palette, all on the
// jingle output (logical output 3). Any number of them may sound at once. A slot plays its
// jingle once from the cue-in to the cue-out point, or repeats that stretch while its loop flag
// is set. Nothing here waits on the audio: the layer mixes on its own threads, and the main
// window drives end and loop handling through Update on its playback tick.
//
// Failures never throw: Start returns false and a text for the status bar.
//
// When a palette loads, Prepare opens the streams of its pads on a job worker and keeps them: a
// press then starts sound without touching the disk, and a jingle that ended is started again
// from the same stream. A pad whose file fails has its reason kept (PrepareError) from the
// moment the result is in.
//
// Threads: main thread only (every method; the preparing job runs on a worker of its own).

#include "audio/bass.h"
#include "core/uJobs.h"
#include "core/uSettings.h"
#include "library/uMediaRecords.h"
#include "uOwnedStream.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace vopa {

class TAudioEngine;

// One playback slot. Playing exactly while Stream is non-zero; there is no paused state.
struct TJingleSlot
{
    audio::HSTREAM Stream = 0;
    bool OnMixer = false;     // a source of the jingle output's mixer ("ASIO" mode)
    std::int64_t StartMs = 0; // where the jingle starts and where a loop returns to
    std::int64_t EndMs = 0;   // where the jingle ends
    bool Loop = false;        // belongs to the slot: survives stopping and restarting it
    double GainDb = 0;        // evening out, fixed when the slot started (0: as mastered)
};

// The level meter's 60 dB scale: 0 dBFS -> 1, -30 dB -> 0.5, -60 dB and below -> 0; a peak of
// 0.001 or less reads 0. Any thread.
float JingleLevelFromPeak(float APeak);

// A pad's stream, opened off the main thread and kept while its palette is loaded.
struct TJinglePrepared
{
    QString SourceFile;  // the item's file name as the palette stores it
    TOwnedStream Stream; // 0 when the file failed (Error says why)
    bool Jack = false;   // a decode stream for the jingle output's mixer (JACK)
    std::int64_t LengthMs = 0;
    QString Error;
};

class TJinglePlayer
{
public:
    static constexpr int kSlotCount = 15;
    // The logical output of the jingle palette.
    static constexpr int kOutput = 3;

    // Plays through `AEngine`, or through the process-wide AudioEngine() when null. The engine
    // must outlive the player.
    explicit TJinglePlayer(TAudioEngine* AEngine = nullptr);
    ~TJinglePlayer(); // stops every slot
    TJinglePlayer(const TJinglePlayer&) = delete;
    TJinglePlayer& operator=(const TJinglePlayer&) = delete;

    // The station's path mappings and loudness settings, read at each load and start. Both
    // belong to the program's settings and outlive the player; until given, the defaults (no
    // mappings, evening out off). Main thread.
    void UseSettings(const QList<TPathMapping>& APathMappings, const TLoudnessSettings& ALoudness)
    {
        FPathMappings = &APathMappings;
        FLoudnessSettings = &ALoudness;
    }

    // Starts `AItem` in slot `AIndex` (0..14) from its cue-in, restarting a playing slot. On
    // failure `AError` holds the reason in the interface language (empty for a bad index) and
    // the slot is idle. A stream kept by Prepare for that file is used (no disk); while Prepare
    // is still opening it, the start is remembered (true) and happens when the stream is there;
    // otherwise the file is opened here.
    bool Start(int AIndex, const TMediaItem& AItem, QString& AError);

    // Opens the streams of the items (one per pad; none for an empty pad) on a job worker and
    // keeps them. A newer Prepare (or Forget) drops what an older one still had on its way.
    void Prepare(const std::array<std::optional<TMediaItem>, kSlotCount>& AItems);
    // Frees the kept streams (the playing ones play on until stopped).
    void Forget();
    // A Prepare has not brought its result yet.
    bool Preparing() const { return FPrepare.Busy(); }
    // Slot AIndex has a kept stream ready.
    bool Prepared(int AIndex) const;
    // The reason the kept stream of slot AIndex could not be opened (empty: none).
    QString PrepareError(int AIndex) const;
    // Called when the result of a Prepare is in (after the streams were taken over).
    std::function<void()> OnPrepared;
    // Once the streams are kept, the pads' files are looked up in the analysis cache (and
    // measured there when missing) on a worker; called when their loudness is in.
    std::function<void()> OnAnalysed;
    // Integrated loudness and true peak of the file of slot AIndex from the last Prepare; NaN
    // while not known. A start with evening out on takes its gain from them.
    double Loudness(int AIndex) const;
    double TruePeak(int AIndex) const;
    // Stops and frees the slot's stream; its loop flag stays.
    void Stop(int AIndex);
    void StopAll();

    bool IsPlaying(int AIndex) const;
    bool AnyPlaying() const;

    void SetLoop(int AIndex, bool AValue);
    bool GetLoop(int AIndex) const;

    // End handling of every slot: a slot that reached its end (or whose stream stopped) is
    // stopped, or sent back to its start when it loops. A slot whose file could not be read any
    // more is stopped, looping or not, and its read error kept for TakeReadError. Call it on
    // every playback tick. Allocates nothing.
    void Update();
    // The read error that stopped slot AIndex since the last call, in the interface language
    // (empty: none); taken once. A new Start of the slot forgets it.
    QString TakeReadError(int AIndex);

    // Remaining time to the end point, progress from start to end (0..1) and the level on the
    // 60 dB scale (0..1) of a playing slot; all zero for an idle slot or a bad index.
    // Allocates nothing.
    void GetState(int AIndex, std::int64_t& ARemainingMs, float& AProgress, float& ALevel) const;

    float Volume() const { return FVolume; }
    // Clamped to 0..1 and applied to every playing slot at once.
    void SetVolume(float AValue);

    // The slot record (tests, diagnostics). `AIndex` must be 0..14.
    const TJingleSlot& Slot(int AIndex) const { return FPads[static_cast<size_t>(AIndex)]; }

private:
    // Looks the files up in the analysis cache (measuring the missing ones) on a worker.
    void StartAnalysis(const std::array<QString, kSlotCount>& files, const QList<TPathMapping>& mappings);
    TAudioEngine& Engine() const;
    std::int64_t SlotPositionMs(const TJingleSlot& ASlot) const;
    // Back to the start of a looping slot; false when the layer refused.
    bool Rewind(TJingleSlot& ASlot);

    const QList<TPathMapping>* FPathMappings = &NoPathMappings();
    const TLoudnessSettings* FLoudnessSettings = &DefaultLoudness();
    TAudioEngine* FEngine = nullptr;
    std::array<TJingleSlot, kSlotCount> FPads{};
    std::array<TJinglePrepared, kSlotCount> FPrepared{};
    std::array<QString, kSlotCount> FPreparing{};                      // files a running Prepare opens
    std::array<std::optional<TMediaItem>, kSlotCount> FPendingStart{}; // pressed while preparing
    std::array<bool, kSlotCount> FReadFailed{}; // stopped by a read error, not yet taken
    TJobLane FPrepare;
    // What the analysis of the last Prepare found, per slot, and the file it measured.
    struct TPadLoudness
    {
        QString File;
        double IntegratedLufs = std::numeric_limits<double>::quiet_NaN();
        double TruePeakDbtp = std::numeric_limits<double>::quiet_NaN();
    };
    std::array<TPadLoudness, kSlotCount> FLoudness{};
    TJobLane FAnalyse; // the pads' analysis after a Prepare
    float FVolume = 1.0f;
};

} // namespace vopa
