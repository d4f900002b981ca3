#pragma once
// The playback side of a player ("deck"): one media item on one logical output, its states,
// loading, Play/Pause/Stop/Cue, the cue point, seeking, tempo, the elapsed and remaining times,
// the meters and the end detection. It holds no widget: the frame (TfraDeck) owns one player
// and shows what it holds, so every rule here is tested without a window.
//
// The periodic tick (UpdatePlayback) keeps its display values in fixed buffers and plain
// numbers, so it does not touch the heap; what changed is collected in a set of change bits the
// frame takes after each call.
//
// Loading: StartLoad shows the item's title and a loading state at once and opens the stream on
// a job worker (core/uJobs.h); the player is ready to play when the stream is open and its
// length known. The waveform, the BPM estimate and the cover come from a second job that reads
// the file once from its start, and are shown when they arrive. A newer load, Clear or the
// player's end drop whatever an older load still had on its way.
//
// Threads: main thread, except the functions marked otherwise (the jobs' work functions); the
// audio layer runs its own mixing and output threads.

#include "audio/bass.h"
#include "core/uJobs.h"
#include "core/uSettings.h"
#include "library/uMediaRecords.h"
#include "uDeckDisplay.h"
#include "uOwnedStream.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace vopa {

enum TDeckState : std::uint8_t
{
    dsEmpty = 0,
    dsReady = 1,
    dsPlaying = 2,
    dsPaused = 3
};

// A short text in a fixed buffer (times, "INTRO 12"): set and compared without the heap.
struct TDeckText
{
    static constexpr int kCapacity = 24;
    std::array<char16_t, kCapacity> Chars{};
    int Length = 0;

    QStringView View() const { return QStringView(Chars.data(), Length); }
    QString ToString() const { return View().toString(); }
    bool operator==(const TDeckText& other) const { return Length == other.Length && View() == other.View(); }
};

// Player time: seconds rounded up, "mm:ss", minutes not limited to two digits; negative -> 0.
// Any thread.
QString FormatDeckTime(std::int64_t ms);
void FormatDeckTime(std::int64_t ms, TDeckText& out);
// "INTRO n" (n whole seconds of intro left). Any thread.
void FormatIntroCaption(int seconds, TDeckText& out);

// What changed since the frame last looked (TDeckPlayer::TakeChanges).
enum TDeckChange : unsigned
{
    dcState = 1u << 0,    // state: buttons, faces, cue hint
    dcTimes = 1u << 1,    // elapsed or remaining text
    dcCaption = 1u << 2,  // the elapsed caption (INTRO countdown or ELAPSED)
    dcProgress = 1u << 3, // position bar maximum or position
    dcWaveform = 1u << 4, // waveform points, progress pixel, markers or warning colour
    dcMeters = 1u << 5,   // level meters
    dcIntroBar = 1u << 6, // intro/outro bar
    dcWarning = 1u << 7,  // the last-ten-seconds warning switched
    dcLabels = 1u << 8,   // title, info, icon, tempo and BPM labels
    dcCover = 1u << 9,    // the cover picture arrived or went
};

// What opening a player's stream needs: copied from the player and the settings on the main
// thread, so the worker touches nothing that the main thread owns.
struct TDeckOpenRequest
{
    QString FileName; // as the item stores it (mapped and resolved by the worker)
    QList<TPathMapping> PathMappings;
    bool EngineAvailable = false;
    bool UsesJack = false;
    bool TempoStreams = true;
    int Device = -1; // the channel's output device (-1: none)
};

// The opened stream (0 on failure) and what the player learns from it.
struct TDeckOpened
{
    QString FileName; // mapped and resolved
    QString Info;     // the information line: the file type, or the reason of the failure
    TOwnedStream Stream;
    bool UsesFx = false;
    std::int64_t DurationMs = -1; // -1: the stream does not know
    float BaseFreq = 0;
};

// How the last load of a player ended: the window tells the presenter why a load failed from
// here, not from what a label happens to show.
struct TDeckLoadResult
{
    bool Ok = false;
    QString Failure; // the reason, in the interface language; empty when Ok or still loading
};

// "The file could not be read" in the interface language. Any thread.
QString FileUnreadableText();

// Opens a player's stream as LoadItem always did (exact length, sample-accurate seeking, a
// tempo stream when wanted). Any thread; blocks on the disk.
TDeckOpened OpenDeckStream(const TDeckOpenRequest& request);

// What the second job needs and brings: the waveform between cue-in and end, the BPM estimate
// (when the item has none) and the cover, from one decode stream read once from the start.
struct TDeckAnalysisRequest
{
    QString FileName; // resolved
    std::int64_t CueInMs = 0;
    std::int64_t EndMs = 0;
    std::int64_t DurationMs = 0;
    bool WantBpm = false;
    bool WantCover = false;
    QString CacheFolder; // of the analysis cache
};

struct TDeckAnalysis
{
    std::vector<float> Waveform; // kWaveformPoints points; empty when the file could not be read
    double Bpm = 0;              // 0: no estimate
    QImage Cover;
    double IntegratedLufs = std::numeric_limits<double>::quiet_NaN(); // NaN: not measured
    double TruePeakDbtp = std::numeric_limits<double>::quiet_NaN();
    bool CacheHit = false; // the analysis came from the cache
};

// The analysis comes from the analysis cache, or from one pass over the whole file that is then
// remembered there. Any thread; blocks while it decodes the file; stops early (with what it has)
// once `cancel` is set.
TDeckAnalysis AnalyseDeckFile(const TDeckAnalysisRequest& request, const TJobCancel& cancel = {});

class TDeckPlayer
{
public:
    TDeckPlayer();
    ~TDeckPlayer(); // frees the stream
    TDeckPlayer(const TDeckPlayer&) = delete;
    TDeckPlayer& operator=(const TDeckPlayer&) = delete;

    // Tempo streams keep the pitch when the tempo changes; without them the playback rate is
    // changed (pitch follows). On by default (the estimator is built in). Main thread.
    void SetUseTempoStreams(bool on) { FTempoStreamsWanted = on; }

    // The station's path mappings and loudness settings, read at each load and start. Both
    // belong to the program's settings and outlive the player; until given, the defaults (no
    // mappings, evening out off). Main thread.
    void UseSettings(const QList<TPathMapping>& APathMappings, const TLoudnessSettings& ALoudness)
    {
        FPathMappings = &APathMappings;
        FLoudnessSettings = &ALoudness;
    }

    // Logical output 0..2 (clamped). Main thread.
    void SetChannel(int channel);
    int Channel() const { return FChannel; }

    // ---- transport (main thread) ----

    // Starts loading an item and returns at once: the title and the loading state show now
    // (dsEmpty, Loading()), the stream is opened on a worker; OnLoaded reports when it is ready
    // (dsReady) or failed (the reason in InfoText, dsEmpty). Any load still on its way is
    // dropped.
    void StartLoad(const TMediaItem& AItem);
    // Loads an item and waits for all of it, waveform and BPM included, on the calling thread:
    // true when the player is dsReady afterwards. For tools and tests of the playback rules;
    // the window uses StartLoad. Never throws; a failure leaves the reason in InfoText and the
    // player dsEmpty.
    bool LoadItem(const TMediaItem& AItem);
    // Empties the player (and drops a load on its way); always reports the state change.
    void Clear();
    // dsReady/dsPaused: starts or resumes (after a read error: reads the file again from where
    // it stopped); dsPlaying: back to the cue-in point. While the stream is being opened:
    // remembered, true; it starts as soon as the stream is open (Stop, Pause or another load
    // forget it). False without a stream, without an engine, or when the output refused.
    bool Play();
    // dsPlaying: pauses; dsPaused: resumes; while opening: forgets a remembered Play.
    void Pause();
    // dsPlaying/dsPaused: stops and returns to the cue point (dsReady); while opening: forgets a
    // remembered Play.
    void Stop();
    // dsReady/dsPaused: the cue point moves here; dsPlaying: back to the cue point, paused.
    void Cue();
    // Moves the play position (clamped like the cue point) in any state with a stream.
    void SeekTo(std::int64_t ms);
    // A click on the waveform at column x of a waveform `width` pixels wide.
    void SeekToWaveformX(int x, int width);
    // The periodic tick: position, times, meters, waveform progress (when AUpdateDisplay) and
    // the end detection (always; the audio layer itself ends the stream on the end point's frame
    // and tells the player sooner than the tick through a posted call). A stream that stopped because its
    // file could not be read any more (a share that went away) is not at its end: the player pauses where it
    // stopped and shows why (ReadError, InfoText). Allocates nothing while it plays on.
    void UpdatePlayback(bool AUpdateDisplay);
    // -12..+12 percent (clamped).
    void SetTempoPercent(double percent);
    // The times shown at play position `pos`, in listening time (they move with the tempo):
    // elapsed since the cue-in, remaining to the end point, and the intro still to come (0 when
    // the item has no intro or it has passed). The display and the control API read these.
    struct TTimes
    {
        std::int64_t ElapsedMs = 0;
        std::int64_t RemainingMs = 0;
        std::int64_t IntroLeftMs = 0;
    };
    TTimes TimesAt(std::int64_t pos) const;

    // Play position in file milliseconds (also stored as the last known position).
    std::int64_t PositionMS();

    // ---- state (main thread) ----

    TDeckState State() const { return FState; }
    bool IsPlaying() const { return FState == dsPlaying; }
    bool IsEmpty() const { return FState == dsEmpty; }
    const TMediaItem& Item() const { return FItem; }

    // Called on every real state change, and always by Clear.
    std::function<void(TDeckPlayer&)> OnStateChange;
    // Called when the stream of a StartLoad is open (true) or could not be opened (false, the
    // reason in LoadResult), after the state change.
    std::function<void(TDeckPlayer&, bool)> OnLoaded;
    // Called when the waveform, BPM and cover of a load arrived (TakeChanges tells what to draw).
    std::function<void(TDeckPlayer&)> OnAnalysed;
    // Called when the audio reached the end of the intro or the last ten seconds, as soon as the
    // main thread gets to it (not at the next tick): the display values are updated already
    // (TakeChanges tells what to draw).
    std::function<void(TDeckPlayer&)> OnMarkReached;

    // The file could not be read any more while it played: paused where it stopped, InfoText
    // says so until Play starts it again (or another load or Clear).
    bool ReadError() const { return FReadError; }

    // How the last finished load ended (Ok false and no Failure while loading, after Clear).
    const TDeckLoadResult& LoadResult() const { return FLoadResult; }

    // The stream is being opened (the player shows the title and the loading text).
    bool Loading() const { return FLoading; }
    // The waveform, BPM and cover of the loaded item are still to come.
    bool Analysing() const { return FAnalysing; }
    // A Play came while the stream was being opened.
    bool PlayPending() const { return FPlayPending; }
    // The cover picture of the loaded item (null when none or not yet there).
    const QImage& Cover() const { return FCover; }
    // The information line while a stream is being opened, in the current language.
    static QString LoadingText();

    std::int64_t DurationMS() const { return FDurationMS; }
    std::int64_t CueInMS() const { return FCueInMS; }
    std::int64_t EndMS() const { return FEndMS; }
    std::int64_t CuePointMS() const { return FCuePointMS; }
    std::int64_t LastPositionMS() const { return FLastPositionMS; }
    double TempoPercent() const { return FTempoPercent; }
    bool BpmEstimated() const { return FBpmEstimated; }
    bool UsesJack() const { return FUsesJack; }
    bool UsesFx() const { return FUsesFx; }
    bool AttachedToMixer() const { return FAttachedToMixer; }
    float BaseFreq() const { return FBaseFreq; }
    audio::HSTREAM Stream() const { return FStream; }

    // ---- display values (main thread) ----

    // Change bits (TDeckChange) gathered since the last call; clears them.
    unsigned TakeChanges()
    {
        const unsigned c = FChanges;
        FChanges = 0;
        return c;
    }

    const QString& InfoText() const { return FInfoText; }
    QString TitleText() const { return FItem.DisplayText(); }
    const TDeckText& ElapsedText() const { return FElapsedText; }
    const TDeckText& RemainingText() const { return FRemainingText; }
    // Whole seconds of intro left (listening time); 0 when the caption reads ELAPSED.
    int IntroCountdown() const { return FIntroCountdown; }
    // "INTRO n", or ELAPSED in the current language.
    QString ElapsedCaption() const;
    static QString ElapsedCaptionText();
    static QString RemainingCaptionText();
    const QString& TempoText() const { return FTempoText; }
    const QString& BpmText() const { return FBpmText; } // empty: the BPM label is hidden
    // "-14.2 LUFS" once the analysis came; empty (label hidden) before or without one.
    const QString& LoudnessText() const { return FLoudnessText; }
    double IntegratedLufs() const { return FIntegratedLufs; } // NaN: not measured (yet)
    double TruePeakDbtp() const { return FTruePeakDbtp; }     // NaN: not measured (yet)
    // The gain (dB) evening out gave the item when play last started from the cue point (0: as
    // mastered); it stays while the item plays, pauses and resumes.
    double GainDb() const { return FGainDb; }
    int ProgressMax() const { return FProgressMax; }
    int ProgressPosition() const { return FProgressPosition; }
    const TIntroBarState& IntroBar() const { return FIntroBar; }
    // The remaining-time warning (last ten seconds of music while playing).
    bool Warning() const { return FWarning; }
    int MeterLeft() const { return FMeterLeft; }
    int MeterRight() const { return FMeterRight; }
    const std::vector<float>& Waveform() const { return FWaveform; }
    // Width of the waveform in pixels, for the progress pixel (the frame tells it on resize).
    void SetWaveformWidth(int width);
    int WaveformProgressX() const { return FLastWaveProgressX; }
    // The texts of the cue button's hint for the current state.
    QString CueHint() const;

private:
    void SetState(TDeckState state);
    void FreeStream();
    // The layer ends the stream on the end point's frame and tells the main thread when the
    // output played it (EndReached); the tick finds the stopped stream too, later.
    void WatchEnd();
    void EndReached(audio::HSTREAM stream);
    // Position syncs at the end of the intro and at the start of the last ten seconds (listening
    // time: it moves with the tempo); MarkReached shows them.
    void WatchMarks();
    void MarkReached(audio::HSTREAM stream);
    bool StartOutput();
    void StopAtReadError();
    void ClearReadError();
    void SetCuePoint(std::int64_t ms);
    std::int64_t ClampCue(std::int64_t ms) const;
    void ApplyTempo();
    void ApplyEvenOut();
    void UpdateTempoLabels();
    void ShowTimes(std::int64_t pos);
    void UpdateMeters();
    void UpdateWaveformProgress(std::int64_t pos);
    void ResetWaveformProgress();
    void ZeroMeters();
    void BeginLoad(const TMediaItem& AItem);
    TDeckOpenRequest OpenRequest() const;
    bool FinishOpen(TDeckOpened& opened);
    TDeckAnalysisRequest AnalysisRequest() const;
    void FinishAnalysis(TDeckAnalysis& analysis);
    void StartAnalysis();

    // Playback
    audio::HSTREAM FStream = 0;
    TMediaItem FItem;
    TDeckState FState = dsEmpty;
    int FChannel = 0;
    std::int64_t FDurationMS = 0;
    std::int64_t FCueInMS = 0;
    std::int64_t FEndMS = 0;
    std::int64_t FCuePointMS = 0;
    std::int64_t FLastPositionMS = 0;
    const QList<TPathMapping>* FPathMappings = &NoPathMappings();
    const TLoudnessSettings* FLoudnessSettings = &DefaultLoudness();
    bool FUsesJack = false;
    bool FUsesFx = false;
    bool FAttachedToMixer = false;
    bool FTempoStreamsWanted = true;
    float FBaseFreq = 0;
    double FTempoPercent = 0;
    bool FBpmEstimated = false;
    bool FLoading = false;
    bool FAnalysing = false;
    bool FPlayPending = false;
    bool FReadError = false;
    TDeckLoadResult FLoadResult;
    QString FInfoBeforeError; // the information line before the read error was added to it
    QImage FCover;
    TJobLane FLoad;              // the open and analysis jobs of the current load
    QString LoadJobText() const; // main thread
    // Receives the layer's end news on the main thread (what was posted for an older stream is
    // dropped there); lives as long as the player.
    std::unique_ptr<QObject> FEndNews = std::make_unique<QObject>();
    audio::HSYNC FIntroSync = 0;
    audio::HSYNC FWarningSync = 0;

    // Display
    unsigned FChanges = 0;
    QString FInfoText;
    TDeckText FElapsedText;
    TDeckText FRemainingText;
    int FIntroCountdown = 0;
    QString FTempoText;
    QString FBpmText;
    QString FLoudnessText;
    double FIntegratedLufs = std::numeric_limits<double>::quiet_NaN();
    double FTruePeakDbtp = std::numeric_limits<double>::quiet_NaN();
    double FGainDb = 0;
    int FProgressMax = 1;
    int FProgressPosition = 0;
    TIntroBarState FIntroBar;
    bool FWarning = false;
    int FMeterLeft = 0;
    int FMeterRight = 0;
    std::vector<float> FWaveform;
    int FWaveWidth = kWaveformPoints;
    int FLastWaveProgressX = -1;
};

} // namespace vopa
