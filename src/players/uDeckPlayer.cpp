/*
 * Loads one media item into a player, runs its stream through BASS directly or through a mixer,
 * and keeps the values its display needs. StartLoad works in two background steps, opening the
 * stream and then analysing the file, and each result is taken over by FinishOpen or
 * FinishAnalysis; LoadItem runs the same steps and waits. Play, Pause, Stop and Cue move between
 * the states ready, playing and paused, and SetState reports the changes. Display changes are
 * collected as bits in FChanges. The end and the marks arrive as queued calls from stream syncs,
 * beside the regular UpdatePlayback.
 */
#include "uDeckPlayer.h"

#include "analysis/uAnalysisCache.h"
#include "analysis/uBackgroundAnalysis.h"
#include "analysis/uLoudnessGain.h"
#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "library/uFiles.h"
#include "library/uMediaPaths.h"
#include "library/uTagReader.h"
#include "library/uTags.h"

#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace vopa {

using namespace vopa::audio;

namespace {

// Round half to even, as the time arithmetic of the player expects.
std::int64_t RoundMs(double v)
{
    return std::llrint(v);
}

void AppendNumber(TDeckText& out, std::int64_t value, int minDigits)
{
    // Digits come out lowest first and are copied in reverse: 7 with minDigits 2 is stored as "7",
    // "0" and written as "07". The value must not be negative, and what does not fit in the text
    // is dropped.
    char16_t digits[20];
    int n = 0;
    do {
        digits[n++] = char16_t(u'0' + int(value % 10));
        value /= 10;
    } while (value > 0 && n < 20);
    while (n < minDigits)
        digits[n++] = u'0';
    while (n > 0 && out.Length < TDeckText::kCapacity)
        out.Chars[std::size_t(out.Length++)] = digits[--n];
}

void AppendAscii(TDeckText& out, const char* text)
{
    // Each byte becomes one UTF-16 unit, which is right for ASCII text and nothing else.
    for (; *text && out.Length < TDeckText::kCapacity; ++text)
        out.Chars[std::size_t(out.Length++)] = char16_t(*text);
}

} // namespace

void FormatDeckTime(std::int64_t ms, TDeckText& out)
{
    out.Length = 0;
    // Cap far below the 64-bit limit so that "+ 999" cannot overflow.
    constexpr std::int64_t kMax = std::int64_t(1) << 60;
    ms = std::min(ms, kMax);
    // Started seconds count as whole ones, so 1 ms reads 00:01 and 59001 ms reads 01:00. Minutes
    // run on past the hour: 3600000 ms is 60:00.
    const std::int64_t seconds = ms < 0 ? 0 : (ms + 999) / 1000;
    AppendNumber(out, seconds / 60, 2);
    AppendAscii(out, ":");
    AppendNumber(out, seconds % 60, 2);
}

void FormatIntroCaption(int seconds, TDeckText& out)
{
    out.Length = 0;
    AppendAscii(out, "INTRO ");
    AppendNumber(out, std::max(0, seconds), 1);
}

QString FormatDeckTime(std::int64_t ms)
{
    TDeckText text;
    FormatDeckTime(ms, text);
    return text.ToString();
}

TDeckPlayer::TDeckPlayer()
{
    // Both texts start as 00:00, so ShowTimes has something valid to compare its first result
    // with.
    FormatDeckTime(0, FElapsedText);
    FormatDeckTime(0, FRemainingText);
    UpdateTempoLabels();
}

TDeckPlayer::~TDeckPlayer()
{
    // The body runs before the members are destroyed, so the syncs are gone while FEndNews, which
    // they post to, still exists.
    FreeStream();
}

void TDeckPlayer::SetChannel(int channel)
{
    // The channel selects the engine's device or mixer, so it is kept within 0..2 here once for
    // all later uses.
    FChannel = std::clamp(channel, 0, 2);
}

QString TDeckPlayer::ElapsedCaptionText()
{
    return LangText(QStringLiteral("VERSTREKEN"), QStringLiteral("ÉCOULÉ"), QStringLiteral("ELAPSED"),
                    QStringLiteral("VERSTRICHEN"));
}

QString TDeckPlayer::RemainingCaptionText()
{
    return LangText(QStringLiteral("RESTEREND"), QStringLiteral("RESTANT"), QStringLiteral("REMAINING"),
                    QStringLiteral("VERBLEIBEND"));
}

QString TDeckPlayer::ElapsedCaption() const
{
    // During the intro the countdown takes the place of the caption; ShowTimes raises dcCaption
    // whenever the number changes.
    if (FIntroCountdown > 0) {
        TDeckText text;
        FormatIntroCaption(FIntroCountdown, text);
        return text.ToString();
    }
    return ElapsedCaptionText();
}

QString TDeckPlayer::CueHint() const
{
    // The hint has to match what Cue does in the same state.
    if (FState == dsPlaying)
        return LangText(QStringLiteral("Terug naar het cue-punt en daar pauzeren"),
                        QStringLiteral("Revenir au point cue et mettre en pause"),
                        QStringLiteral("Return to the cue point and pause there"),
                        QStringLiteral("Zum Cue-Punkt zurückkehren und dort pausieren"));
    return LangText(QStringLiteral("Het cue-punt hier leggen"), QStringLiteral("Placer le point cue ici"),
                    QStringLiteral("Set the cue point here"), QStringLiteral("Cue-Punkt hier setzen"));
}

void TDeckPlayer::SetState(TDeckState state)
{
    if (state == FState)
        return;
    // The state is stored before ShowTimes runs, because the intro bar and the warning depend on
    // it. For the same reason callers set FLastPositionMS before they leave the playing state.
    FState = state;
    if (state != dsPlaying)
        ShowTimes(FLastPositionMS);
    FChanges |= dcState;
    // The callback comes last, when the state, times and change bits agree with each other.
    if (OnStateChange)
        OnStateChange(*this);
}

void TDeckPlayer::FreeStream()
{
    if (FStream == 0)
        return;
    // The mixer lets go of the stream before it is freed, and the flag is cleared so that later
    // position calls do not go through the mixer.
    if (FAttachedToMixer)
        BASS_Mixer_ChannelRemove(FStream);
    FAttachedToMixer = false;
    BASS_StreamFree(FStream); // a tempo stream frees its source with it, and its syncs
    FStream = 0;
    FIntroSync = FWarningSync = 0;
}

void TDeckPlayer::WatchEnd()
{
    // The cue-out is cut by the audio itself on its frame: a tick that comes late (the main
    // thread busy) must not let what follows it be heard.
    if (FEndMS < FDurationMS)
        BASS_ChannelSetPosition(FStream, BASS_ChannelSeconds2Bytes(FStream, FEndMS / 1000.0), BASS_POS_END);
    // The sync remembers the stream it belongs to. A call still queued when another item is loaded
    // then fails the comparison in EndReached and does nothing.
    QObject* news = FEndNews.get();
    const HSTREAM stream = FStream;
    // Runs on the layer's notifier thread and only posts. Freeing the stream removes the sync
    // (waiting for a call that runs) before FEndNews goes.
    BASS_ChannelSetSync(FStream, BASS_SYNC_END, 0, [this, news, stream](HSYNC, DWORD, DWORD) {
        QMetaObject::invokeMethod(
            news, [this, stream] { EndReached(stream); }, Qt::QueuedConnection);
    });
    // These handles belong to the new stream, which has no marks yet, so there is nothing to
    // remove before WatchMarks sets them.
    FIntroSync = FWarningSync = 0;
    WatchMarks();
}

void TDeckPlayer::WatchMarks()
{
    if (FStream == 0)
        return;
    QObject* news = FEndNews.get();
    const HSTREAM stream = FStream;
    const auto watch = [&](std::int64_t ms, HSYNC& sync) {
        // The old sync goes first; otherwise a tempo change would leave the earlier mark firing as
        // well.
        if (sync != 0)
            BASS_ChannelRemoveSync(FStream, sync);
        sync = 0;
        // A mark on or outside the edges is not set. An item with less than ten seconds to play
        // therefore has no warning sync and gets its warning from the display updates.
        if (ms <= FCueInMS || ms >= FEndMS)
            return;
        sync =
            BASS_ChannelSetSync(FStream, BASS_SYNC_POS, BASS_ChannelSeconds2Bytes(FStream, ms / 1000.0),
                                [this, news, stream](HSYNC, DWORD, DWORD) {
                                    QMetaObject::invokeMethod(
                                        news, [this, stream] { MarkReached(stream); }, Qt::QueuedConnection);
                                });
    };
    // Set once per stream; the intro's end does not move with the tempo.
    if (FIntroSync == 0 && FItem.IntroMs > 0)
        watch(FItem.IntroMs, FIntroSync);
    // Where ten seconds of listening time are left (a millisecond later, so the rounded
    // remaining time reads ten seconds there).
    if (FItem.Kind != mkJingle) {
        // With the end at 200000 ms the mark is 190001 at normal tempo. At +10 % ten seconds of
        // listening take 11000 ms of file, so it moves to 189001.
        const double f = 1.0 + FTempoPercent / 100.0;
        watch(std::int64_t(std::ceil(double(FEndMS) - 10000.0 * f)) + 1, FWarningSync);
    }
}

void TDeckPlayer::MarkReached(HSTREAM stream)
{
    // The call was queued, so the item may have been replaced or stopped meanwhile.
    if (stream != FStream || FState != dsPlaying)
        return;
    // The times are computed from the real position, not from the mark, so one handler serves both
    // marks.
    ShowTimes(PositionMS());
    if (OnMarkReached)
        OnMarkReached(*this);
}

void TDeckPlayer::EndReached(HSTREAM stream)
{
    // The tick's end handling, now instead of at its next turn.
    if (stream == FStream && FState == dsPlaying)
        UpdatePlayback(false);
}

void TDeckPlayer::ZeroMeters()
{
    // The meters drop to zero at once, since without playback UpdateMeters no longer runs to let
    // them fall step by step.
    if (FMeterLeft != 0 || FMeterRight != 0)
        FChanges |= dcMeters;
    FMeterLeft = 0;
    FMeterRight = 0;
}

void TDeckPlayer::Clear()
{
    // Cancelled before the fields are reset, as the load's completion writes into those same
    // fields.
    FLoad.Cancel();
    FLoading = FAnalysing = FPlayPending = false;
    if (!FCover.isNull())
        FChanges |= dcCover;
    FCover = QImage();
    FreeStream();
    FItem = TMediaItem{};
    FWaveform.clear();
    FDurationMS = FCueInMS = FCuePointMS = FEndMS = FLastPositionMS = 0;
    FUsesJack = FUsesFx = FBpmEstimated = FReadError = false;
    FLoudnessText.clear();
    // NaN stands for loudness not known yet, until FinishAnalysis fills it in.
    FIntegratedLufs = FTruePeakDbtp = std::numeric_limits<double>::quiet_NaN();
    FGainDb = 0;
    FInfoBeforeError.clear();
    FLoadResult = TDeckLoadResult{};
    FBaseFreq = 0;
    // The tempo setting outlives loads.

    FInfoText.clear();
    FormatDeckTime(0, FElapsedText);
    FormatDeckTime(0, FRemainingText);
    FIntroCountdown = 0;
    FWarning = false;
    // The maximum stays at least 1, so the progress bar has a range even when empty.
    FProgressMax = 1;
    FProgressPosition = 0;
    FMeterLeft = FMeterRight = 0;
    FIntroBar = TIntroBarState{};
    FLastWaveProgressX = -1;
    UpdateTempoLabels();
    FChanges |= dcTimes | dcCaption | dcProgress | dcWaveform | dcMeters | dcIntroBar | dcWarning | dcLabels;

    // Always reported, even when the player was empty already.
    FState = dsPlaying;
    SetState(dsEmpty);
}

namespace {

QString NotFoundText()
{
    return LangText(QStringLiteral("Bestand niet gevonden: "), QStringLiteral("Fichier introuvable : "),
                    QStringLiteral("File not found: "), QStringLiteral("Datei nicht gefunden: "));
}

QString OutputUnavailableText()
{
    return LangText(
        QStringLiteral("hoofduitgang niet beschikbaar"), QStringLiteral("sortie principale indisponible"),
        QStringLiteral("main output unavailable"), QStringLiteral("Hauptausgang nicht verfügbar"));
}

QString AudioErrorText(int error)
{
    return QStringLiteral("  |  BASS-fout %1").arg(error);
}

} // namespace

// Works from the request alone and touches no player, so it can run on a worker thread. On failure
// the stream stays 0 and Info holds the reason, which FinishOpen shows and reports.
TDeckOpened OpenDeckStream(const TDeckOpenRequest& request)
{
    const TForegroundAnalysis presenterWaits; // the background analysis keeps out of the way
    TDeckOpened r;
    r.FileName = LocalMediaFile(request.FileName, request.PathMappings);
    // Info begins with the file type, such as MP3, and later messages are appended; a missing file
    // replaces it.
    r.Info = QFileInfo(r.FileName).suffix().toUpper();
    if (r.FileName.isEmpty() || !QFileInfo::exists(r.FileName)) {
        r.Info = NotFoundText() + r.FileName;
        return r;
    }
    if (!request.EngineAvailable) {
        r.Info += QStringLiteral("  |  ") + OutputUnavailableText();
        return r;
    }
    // The device is chosen per thread: never let the stream land on whatever device this worker
    // had selected before.
    if (!request.UsesJack && request.Device < 0) {
        r.Info += AudioErrorText(BASS_ERROR_DEVICE);
        return r;
    }
    // With JACK the stream is decoded for the mixer and goes on BASS device 0, which makes no
    // sound.
    if (!BASS_SetDevice(DWORD(request.UsesJack ? 0 : request.Device))) {
        const int error = BASS_ErrorGetCode();
        r.Info += AudioErrorText(error != BASS_OK ? error : BASS_ERROR_DEVICE);
        return r;
    }
    r.UsesFx = request.TempoStreams && BpmEstimatorAvailable();
    // Prescan makes length and seeking exact for files with a variable bit rate, at the cost of a
    // slower open. A decoding source is needed both by the tempo stream and by the mixer, since
    // these pull the audio themselves.
    DWORD flags = BASS_UNICODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT;
    if (request.UsesJack || r.UsesFx)
        flags |= BASS_STREAM_DECODE;
    const HSTREAM source = BASS_StreamCreateFile(r.FileName, flags);
    // The code is read right away, because a later BASS call overwrites it.
    int error = source == 0 ? BASS_ErrorGetCode() : BASS_OK;
    if (source != 0 && r.UsesFx) {
        // On success the tempo stream owns the source and frees it. If it cannot be made, the
        // source still belongs to this function and is freed by hand, after the error has been
        // read.
        r.Stream = TOwnedStream(
            BASS_FX_TempoCreate(source, BASS_FX_FREESOURCE | (request.UsesJack ? BASS_STREAM_DECODE : 0)));
        if (r.Stream.Get() == 0) {
            error = BASS_ErrorGetCode();
            BASS_StreamFree(source);
            r.UsesFx = false;
        }
    } else {
        r.Stream = TOwnedStream(source);
    }
    if (r.Stream.Get() == 0) {
        r.Info += AudioErrorText(error);
        return r;
    }
    const QWORD bytes = BASS_ChannelGetLength(r.Stream.Get(), BASS_POS_BYTE);
    // A length of -1 is an error. DurationMs is then not assigned here, and FinishOpen takes over
    // a duration that is not negative.
    const double seconds = bytes == QWORD(-1) ? -1.0 : BASS_ChannelBytes2Seconds(r.Stream.Get(), bytes);
    if (seconds >= 0)
        r.DurationMs = RoundMs(seconds * 1000.0);
    BASS_CHANNELINFO channelInfo{};
    // The file's own sample rate is the base from which ApplyTempo changes the speed when there is
    // no tempo stream.
    if (BASS_ChannelGetInfo(r.Stream.Get(), &channelInfo))
        r.BaseFreq = float(channelInfo.freq);
    return r;
}

TDeckAnalysis AnalyseDeckFile(const TDeckAnalysisRequest& request, const TJobCancel& cancel)
{
    const TForegroundAnalysis presenterWaits;
    TDeckAnalysis r;
    // The cover is fetched before the analysis, so it is returned even when the analysis is
    // cancelled or fails.
    if (request.WantCover) {
        // The cover comes from the tags of the file, not from the analysis: only the tag blocks
        // are read for it, and only from a file that decodes (as every picture of the library).
        const TOwnedStream stream(
            BASS_StreamCreateFile(request.FileName, BASS_UNICODE | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT));
        if (stream.Get() != 0)
            r.Cover = AlbumArtFromBytes(AlbumArtFromBlocks(ReadFileTagBlocks(request.FileName, true)));
    }
    if (cancel.Cancelled())
        return r;
    TAnalysisRequest analysisRequest;
    analysisRequest.FileName = request.FileName;
    analysisRequest.WantBpm = request.WantBpm;
    analysisRequest.DurationMs = request.DurationMs;
    analysisRequest.BpmFromMs = request.CueInMs;
    // A cached analysis answers at once; a miss decodes the whole file once and remembers it.
    const TFileAnalysis analysis =
        CachedAnalysis(TAnalysisCache(request.CacheFolder), analysisRequest, cancel, &r.CacheHit);
    if (!analysis.Ok)
        return r;
    // The points are cut from the peaks of the file by the item's own cue-in and end, so the
    // waveform columns match the range WaveformX uses.
    r.Waveform = WaveformFromPeaks(analysis, request.CueInMs, request.EndMs, kWaveformPoints);
    r.Bpm = analysis.Bpm;
    r.IntegratedLufs = analysis.IntegratedLufs;
    r.TruePeakDbtp = analysis.TruePeakDbtp;
    return r;
}

QString TDeckPlayer::LoadingText()
{
    return LangText(QStringLiteral("Laden..."), QStringLiteral("Chargement..."), QStringLiteral("Loading..."),
                    QStringLiteral("Wird geladen..."));
}

void TDeckPlayer::BeginLoad(const TMediaItem& AItem)
{
    Clear();
    FItem = AItem;
    // The item's own duration serves until the opened stream reports one.
    FDurationMS = std::max<std::int64_t>(0, FItem.DurationMs);
    // Asked once per load, so that opening the stream and StartOutput go by the same answer.
    FUsesJack = AudioEngine().UsesJack();
    FLoading = true;
    FInfoText = LoadingText();
    FChanges |= dcLabels;
}

TDeckOpenRequest TDeckPlayer::OpenRequest() const
{
    // Copies what the worker needs, as the player may change while the file opens. FPathMappings
    // must be set before this is called.
    TDeckOpenRequest r;
    r.FileName = FItem.FileName;
    r.PathMappings = *FPathMappings;
    r.EngineAvailable = AudioEngine().Available();
    r.UsesJack = FUsesJack;
    r.TempoStreams = FTempoStreamsWanted;
    r.Device = FUsesJack ? 0 : AudioEngine().DeviceOf(FChannel);
    return r;
}

// Takes over the opened stream and returns whether there is something to play. The order matters:
// duration, cue-in, end, position, syncs, then the state.
bool TDeckPlayer::FinishOpen(TDeckOpened& opened)
{
    FLoading = false;
    // From here the item carries the resolved local path, which the analysis request uses too.
    FItem.FileName = opened.FileName;
    QString info = opened.Info;
    FreeStream();
    // Release hands the stream to the player, and from then on FreeStream is responsible for it.
    FStream = opened.Stream.Release();
    FUsesFx = opened.UsesFx;
    FBaseFreq = opened.BaseFreq;
    if (opened.DurationMs >= 0 && FStream != 0)
        FDurationMS = opened.DurationMs;
    bool result = FStream != 0;
    if (result)
        ApplyTempo();

    FCueInMS = std::clamp<std::int64_t>(FItem.CueInMs, 0, FDurationMS);
    FEndMS = FDurationMS;
    // A cue-out at or before the cue-in is ignored. With a duration of 200000 and a cue-in of
    // 5000, a cue-out of 190000 sets the end, 4000 leaves it at 200000, and 250000 is cut to
    // 200000.
    if (FItem.CueOutMs > 0 && FCueInMS < FItem.CueOutMs)
        FEndMS = std::min(FEndMS, FItem.CueOutMs);
    // A cue-in at the end of the file leaves nothing to play and counts as a failed load, even
    // with a working stream.
    result = result && FCueInMS < FEndMS;
    FCuePointMS = FCueInMS;

    if (result) {
        if (FItem.IntroMs > 0)
            info += QStringLiteral("  |  intro %1s").arg(FItem.IntroMs / 1000);
        const QWORD bytes = BASS_ChannelSeconds2Bytes(FStream, FCueInMS / 1000.0);
        BASS_ChannelSetPosition(FStream, bytes, BASS_POS_BYTE);
        FLastPositionMS = FCueInMS;
        WatchEnd();
        // Whole seconds of file time: 185000 ms gives 185, and an item of 400 ms still gets 1.
        FProgressMax = int(std::clamp<std::int64_t>((FEndMS - FCueInMS) / 1000, 1, INT32_MAX));
        FChanges |= dcProgress;
        // The waveform (flat until the analysis comes) gets its markers now.
        FWaveform.assign(kWaveformPoints, 0.0f);
        FAnalysing = true;
    } else {
        // A stream that leaves nothing to play is of no use: the player stays empty.
        FreeStream();
        FPlayPending = false;
    }
    FInfoText = info;
    FLoadResult.Ok = result;
    FLoadResult.Failure = result ? QString() : info;
    UpdateTempoLabels();
    ShowTimes(FCueInMS);
    FLastWaveProgressX = -1;
    FChanges |= dcLabels | dcWaveform;
    // ShowTimes above ran while the state was still empty, which hides the intro bar. SetState
    // shows the times again as ready, so the bar appears now.
    if (result)
        SetState(dsReady);
    return result;
}

TDeckAnalysisRequest TDeckPlayer::AnalysisRequest() const
{
    // Must follow FinishOpen, which sets the local path and the corrected cue-in, end and
    // duration. A tempo already stored with the item is not estimated again.
    TDeckAnalysisRequest r;
    r.FileName = FItem.FileName;
    r.CueInMs = FCueInMS;
    r.EndMs = FEndMS;
    r.DurationMs = FDurationMS;
    r.WantBpm = FItem.Bpm <= 0;
    r.WantCover = AlbumArtWanted(FItem.Kind == mkMusic, FItem.FileName);
    r.CacheFolder = TAnalysisCache::DefaultFolder();
    return r;
}

void TDeckPlayer::FinishAnalysis(TDeckAnalysis& analysis)
{
    FAnalysing = false;
    // A failed or cancelled analysis gives no points, and the flat waveform then stays.
    if (!analysis.Waveform.empty())
        FWaveform = std::move(analysis.Waveform);
    if (FItem.Bpm <= 0) {
        // An estimated value is marked, so that UpdateTempoLabels puts "~" before it.
        FItem.Bpm = analysis.Bpm > 0 ? analysis.Bpm : 0;
        FBpmEstimated = FItem.Bpm > 0;
    }
    FCover = std::move(analysis.Cover);
    // Stored for the next start; the gain of an item already playing is not touched here.
    FIntegratedLufs = analysis.IntegratedLufs;
    FTruePeakDbtp = analysis.TruePeakDbtp;
    FLoudnessText = FormatLoudness(FIntegratedLufs);
    UpdateTempoLabels();
    FLastWaveProgressX = -1;
    FChanges |= dcLabels | dcWaveform | dcCover;
}

// What the status bar names when this player's load stops answering: "Speler 2: /x/y.mp3".
QString TDeckPlayer::LoadJobText() const
{
    return LangText(QStringLiteral("Speler %1"), QStringLiteral("Lecteur %1"), QStringLiteral("Player %1"),
                    QStringLiteral("Player %1"))
               .arg(FChannel + 1) +
           QStringLiteral(": ") + FItem.FileName;
}

void TDeckPlayer::StartAnalysis()
{
    FLoad.Describe(TJobKind::FileOpen, LoadJobText());
    // The request is built on the calling thread when the lambda is created. The analysis goes
    // through the same FLoad as the opening, so Clear cancels whichever of the two is running.
    FLoad.Start(
        [request = AnalysisRequest()](const TJobCancel& cancel) { return AnalyseDeckFile(request, cancel); },
        [this](TDeckAnalysis& analysis) {
            FinishAnalysis(analysis);
            if (OnAnalysed)
                OnAnalysed(*this);
        });
}

void TDeckPlayer::StartLoad(const TMediaItem& AItem)
{
    BeginLoad(AItem);
    FLoad.Describe(TJobKind::FileOpen, LoadJobText());
    // The completion takes over the stream, starts the analysis and then carries out a Play asked
    // for during loading. That Play does not wait for the analysis. OnLoaded comes last and also
    // reports failures.
    FLoad.Start([request = OpenRequest()](const TJobCancel&) { return OpenDeckStream(request); },
                [this](TDeckOpened& opened) {
                    const bool ok = FinishOpen(opened);
                    if (ok)
                        StartAnalysis();
                    // The wish is copied and cleared first, so it cannot carry over to another
                    // load.
                    const bool play = ok && FPlayPending;
                    FPlayPending = false;
                    if (play)
                        Play();
                    if (OnLoaded)
                        OnLoaded(*this, ok);
                });
}

bool TDeckPlayer::LoadItem(const TMediaItem& AItem)
{
    // The caller's thread is held until both steps are done. OnLoaded and OnAnalysed are not
    // called; the return value tells the result.
    BeginLoad(AItem);
    TDeckOpened opened = OpenDeckStream(OpenRequest());
    const bool result = FinishOpen(opened);
    if (result) {
        TDeckAnalysis analysis = AnalyseDeckFile(AnalysisRequest());
        FinishAnalysis(analysis);
    }
    return result;
}

bool TDeckPlayer::StartOutput()
{
    // The mixer pulls the audio from the decoding stream, so starting means adding it to the
    // mixer. Its buffer flag is what lets position and level be read back, and no ramp-in keeps
    // the first samples at full strength.
    if (FUsesJack) {
        const HSTREAM mixer = AudioEngine().MixerOf(FChannel);
        if (mixer == 0)
            return false;
        BASS_SetDevice(0);
        FAttachedToMixer = BASS_Mixer_StreamAddChannel(
            mixer, FStream, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_NORAMPIN);
        return FAttachedToMixer;
    }
    const int device = AudioEngine().DeviceOf(FChannel);
    if (device >= 0)
        BASS_SetDevice(DWORD(device));
    // False means no restart: playback continues from the position that loading, Stop or SeekTo
    // left.
    return BASS_ChannelPlay(FStream, false);
}

void TDeckPlayer::ApplyEvenOut()
{
    // Taken now and kept while it plays: an analysis that arrives later changes the next start,
    // never the sound that is on air.
    FGainDb = EvenOutGainDb(EvenOutChoiceOf(*FLoudnessSettings), FItem.Kind, FIntegratedLufs, FTruePeakDbtp);
    BASS_ChannelSetAttribute(FStream, BASS_ATTRIB_GAIN, GainFactor(FGainDb));
}

bool TDeckPlayer::Play()
{
    // True here means the wish was accepted, not that sound has started; StartLoad acts on it
    // later, and Pause or Stop withdraws it.
    if (FLoading) {
        FPlayPending = true;
        return true;
    }
    if (FStream == 0 || !AudioEngine().Available())
        return false;
    bool result = false;
    switch (FState) {
    case dsReady:
        ApplyEvenOut();
        result = StartOutput();
        break;
    case dsPlaying:
        // Play while playing starts the item over from its cue-in, not from the cue point.
        SeekTo(FCueInMS);
        return true;
    case dsPaused:
        if (FAttachedToMixer) {
            // The second number is the mask of flags to change, so value 0 with the pause mask
            // lifts the pause and leaves the other flags alone.
            BASS_Mixer_ChannelFlags(FStream, 0, BASS_MIXER_CHAN_PAUSE);
            result = true;
        } else {
            // Also after a read error: the stream was taken off its output where it stopped, and
            // starting it again reads the file from there anew.
            result = StartOutput();
        }
        break;
    case dsEmpty:
        return false;
    }
    if (result) {
        // The error text goes before the state is reported, so a listener already sees the normal
        // information.
        ClearReadError();
        SetState(dsPlaying);
    }
    return result;
}

void TDeckPlayer::Pause()
{
    // Works as a toggle, and a paused player resumes. While an item is still loading, this just
    // withdraws the waiting Play.
    FPlayPending = false;
    if (FState == dsPlaying) {
        if (FAttachedToMixer)
            BASS_Mixer_ChannelFlags(FStream, BASS_MIXER_CHAN_PAUSE, BASS_MIXER_CHAN_PAUSE);
        else
            BASS_ChannelPause(FStream);
        // Where it really stopped: Cue while paused puts the cue point here.
        PositionMS();
        ZeroMeters();
        SetState(dsPaused);
    } else if (FState == dsPaused) {
        Play();
    }
}

void TDeckPlayer::Stop()
{
    FPlayPending = false;
    if (FState != dsPlaying && FState != dsPaused)
        return;
    if (FAttachedToMixer)
        BASS_Mixer_ChannelRemove(FStream);
    else
        BASS_ChannelStop(FStream);
    // Off the mixer the stream is positioned with the plain BASS call, and the next Play has to
    // attach it again.
    FAttachedToMixer = false;
    // Stop returns to the cue point, which is the cue-in until someone moves it.
    BASS_ChannelSetPosition(FStream, BASS_ChannelSeconds2Bytes(FStream, FCuePointMS / 1000.0), BASS_POS_BYTE);
    FLastPositionMS = FCuePointMS;
    ZeroMeters();
    SetState(dsReady);
    ShowTimes(FCuePointMS);
    ResetWaveformProgress();
}

void TDeckPlayer::Cue()
{
    switch (FState) {
    case dsReady:
    case dsPaused:
        // When ready or paused, the last known position becomes the cue point; a click in the
        // waveform can have set it.
        SetCuePoint(FLastPositionMS);
        break;
    case dsPlaying:
        // Paused before the seek: the audio at the cue point is never mixed, and the position
        // is the cue point itself, not where the output got to meanwhile.
        Pause();
        SeekTo(FCuePointMS);
        break;
    case dsEmpty:
        break;
    }
}

std::int64_t TDeckPlayer::ClampCue(std::int64_t ms) const
{
    // Leaves at least 100 ms to play: from 5000 to 190000 the range is 5000 to 189900. For shorter
    // items the inner max raises the upper bound to the cue-in, as std::clamp needs its bounds in
    // order.
    return std::clamp(ms, FCueInMS, std::max(FCueInMS, FEndMS - 100));
}

void TDeckPlayer::SetCuePoint(std::int64_t ms)
{
    if (FStream == 0)
        return;
    // Moves the marker without touching the audio.
    FCuePointMS = ClampCue(ms);
    FChanges |= dcWaveform;
}

void TDeckPlayer::SeekTo(std::int64_t ms)
{
    if (FStream == 0)
        return;
    const std::int64_t p = ClampCue(ms);
    const QWORD bytes = BASS_ChannelSeconds2Bytes(FStream, p / 1000.0);
    // The reset flag drops audio the mixer had already prepared, which would otherwise still be
    // heard after the jump.
    if (FAttachedToMixer)
        BASS_Mixer_ChannelSetPosition(FStream, bytes, BASS_POS_MIXER_RESET);
    else
        BASS_ChannelSetPosition(FStream, bytes, BASS_POS_BYTE);
    // The target is stored instead of being read back, so display and cue point use the exact time
    // asked for.
    FLastPositionMS = p;
    ShowTimes(p);
    ResetWaveformProgress();
}

void TDeckPlayer::SeekToWaveformX(int x, int width)
{
    if (FStream == 0 || width <= 0)
        return;
    // The reverse of WaveformX: from 1000 to 5000 ms on 400 pixels, column 100 gives 2000 ms.
    // Columns outside the control are corrected by the clamp in SeekTo.
    SeekTo(FCueInMS + RoundMs(double(FEndMS - FCueInMS) * x / width));
}

std::int64_t TDeckPlayer::PositionMS()
{
    if (FStream == 0)
        return FLastPositionMS;
    // Reading also updates FLastPositionMS, and Pause relies on that. When BASS gives no position,
    // the last known one is returned and stays stored.
    const QWORD bytes = FAttachedToMixer ? BASS_Mixer_ChannelGetPosition(FStream, BASS_POS_BYTE)
                                         : BASS_ChannelGetPosition(FStream, BASS_POS_BYTE);
    if (bytes == QWORD(-1))
        return FLastPositionMS;
    const double seconds = BASS_ChannelBytes2Seconds(FStream, bytes);
    if (seconds < 0)
        return FLastPositionMS;
    FLastPositionMS = RoundMs(seconds * 1000.0);
    return FLastPositionMS;
}

void TDeckPlayer::SetTempoPercent(double percent)
{
    if (!std::isfinite(percent))
        percent = 0;
    // The value is kept without a stream too; FinishOpen applies it to the next one.
    FTempoPercent = std::clamp(percent, -12.0, 12.0) + 0.0; // never -0
    UpdateTempoLabels();
    ApplyTempo();
    WatchMarks(); // the last ten seconds of listening time start elsewhere now
    ShowTimes(FLastPositionMS);
}

void TDeckPlayer::ApplyTempo()
{
    if (FStream == 0)
        return;
    // A tempo stream changes the speed and keeps the pitch. Otherwise the sample rate is scaled,
    // which moves the pitch as well: 44100 at +5 % plays at 46305.
    if (FUsesFx)
        BASS_ChannelSetAttribute(FStream, BASS_ATTRIB_TEMPO, float(FTempoPercent));
    else if (FBaseFreq > 0)
        BASS_ChannelSetAttribute(FStream, BASS_ATTRIB_FREQ, float(FBaseFreq * (1.0 + FTempoPercent / 100.0)));
}

void TDeckPlayer::UpdateTempoLabels()
{
    QString tempo = QString::asprintf("%.1f", FTempoPercent + 0.0);
    // asprintf writes a point in every locale, so the user's decimal sign is put in afterwards.
    tempo.replace(QLatin1Char('.'), QLocale().decimalPoint());
    if (FTempoPercent > 0)
        tempo.prepend(QLatin1Char('+'));
    FTempoText = tempo + QLatin1Char('%');
    // Shows the tempo as heard: 120 BPM at +5 % reads 126.
    if (FItem.Bpm > 0)
        FBpmText = QString::asprintf("%s%.0f BPM", FBpmEstimated ? "~" : "",
                                     FItem.Bpm * (1.0 + FTempoPercent / 100.0));
    else
        FBpmText.clear();
    FChanges |= dcLabels;
}

TDeckPlayer::TTimes TDeckPlayer::TimesAt(std::int64_t pos) const
{
    // File time divided by this factor is listening time: 105000 ms left at +5 % takes 100000 ms.
    // Times before the cue-in or past the end count as 0.
    const double f = 1.0 + FTempoPercent / 100.0;
    TTimes times;
    times.RemainingMs = RoundMs(double(std::max<std::int64_t>(0, FEndMS - pos)) / f);
    times.ElapsedMs = RoundMs(double(std::max<std::int64_t>(0, pos - FCueInMS)) / f);
    const std::int64_t h = RoundMs(double(FItem.IntroMs - pos) / f);
    times.IntroLeftMs = FItem.IntroMs > 0 && h > 0 ? h : 0;
    return times;
}

void TDeckPlayer::ShowTimes(std::int64_t pos)
{
    // Compares each value with what was shown last and raises a bit for real changes alone, so
    // frequent calls cause no needless repainting.
    const TTimes times = TimesAt(pos);
    const std::int64_t remaining = times.RemainingMs;
    const std::int64_t elapsed = times.ElapsedMs;
    TDeckText text;
    FormatDeckTime(elapsed, text);
    if (!(text == FElapsedText)) {
        FElapsedText = text;
        FChanges |= dcTimes;
    }
    FormatDeckTime(remaining, text);
    if (!(text == FRemainingText)) {
        FRemainingText = text;
        FChanges |= dcTimes;
    }

    // Progress counts file seconds, unlike the texts, so its maximum does not depend on the tempo.
    const int progress =
        int(std::min<std::int64_t>(FProgressMax, std::max<std::int64_t>(0, pos - FCueInMS) / 1000));
    if (progress != FProgressPosition) {
        FProgressPosition = progress;
        FChanges |= dcProgress;
    }

    const std::int64_t h = times.IntroLeftMs;
    // Rounded up like the time texts: 12001 ms left shows 13.
    const int countdown = h > 0 ? int(std::min<std::int64_t>((h + 999) / 1000, INT32_MAX)) : 0;
    if (countdown != FIntroCountdown) {
        FIntroCountdown = countdown;
        FChanges |= dcCaption;
    }

    const TIntroBarState bar = ComputeIntroBar(FState != dsEmpty, FCueInMS, FEndMS, FItem.IntroMs,
                                               FItem.OutroMs, pos, FTempoPercent);
    // The colour follows from the mode, so it needs no comparison of its own.
    if (bar.Mode != FIntroBar.Mode || bar.TotalMs != FIntroBar.TotalMs ||
        bar.RemainingMs != FIntroBar.RemainingMs) {
        FIntroBar = bar;
        FChanges |= dcIntroBar;
    }

    const bool warning = RemainingWarning(FState == dsPlaying, FItem.Kind == mkJingle, remaining);
    if (warning != FWarning) {
        FWarning = warning;
        // The played part of the waveform changes colour with the warning and has to be repainted
        // too.
        FChanges |= dcWarning | dcWaveform;
    }
}

void TDeckPlayer::UpdateMeters()
{
    float levels[2] = {0.0f, 0.0f};
    const bool ok = FAttachedToMixer ? BASS_Mixer_ChannelGetLevelEx(FStream, levels, 0.02f, BASS_LEVEL_STEREO)
                                     : BASS_ChannelGetLevelEx(FStream, levels, 0.02f, BASS_LEVEL_STEREO);
    // If the level cannot be read it counts as silence, and the meters sink by their normal steps.
    if (!ok)
        levels[0] = levels[1] = 0.0f;
    const int left = NextMeterPosition(FMeterLeft, LevelToPercent(levels[0]));
    const int right = NextMeterPosition(FMeterRight, LevelToPercent(levels[1]));
    if (left != FMeterLeft || right != FMeterRight) {
        FMeterLeft = left;
        FMeterRight = right;
        FChanges |= dcMeters;
    }
}

void TDeckPlayer::SetWaveformWidth(int width)
{
    width = std::max(0, width);
    if (width == FWaveWidth)
        return;
    FWaveWidth = width;
    ResetWaveformProgress();
}

void TDeckPlayer::UpdateWaveformProgress(std::int64_t pos)
{
    // A repaint is asked for when the line reaches another column: with 200 s on 400 pixels, about
    // every 500 ms at normal tempo.
    const int x = WaveformX(pos, FCueInMS, FEndMS, FWaveWidth);
    if (x != FLastWaveProgressX) {
        FLastWaveProgressX = x;
        FChanges |= dcWaveform;
    }
}

void TDeckPlayer::ResetWaveformProgress()
{
    // WaveformX gives no negative column, so -1 makes the next progress update count as a change.
    FLastWaveProgressX = -1;
    FChanges |= dcWaveform;
}

void TDeckPlayer::UpdatePlayback(bool AUpdateDisplay)
{
    if (FState != dsPlaying)
        return;
    // Read even without a display update, so FLastPositionMS is fresh if the stream turns out to
    // have stopped.
    const std::int64_t pos = PositionMS();
    if (AUpdateDisplay) {
        ShowTimes(pos);
        UpdateMeters();
        UpdateWaveformProgress(pos);
    }
    // The error code tested below belongs to this call, so no other BASS call on this thread may
    // come between them.
    const DWORD active =
        FAttachedToMixer ? BASS_Mixer_ChannelIsActive(FStream) : BASS_ChannelIsActive(FStream);
    // The audio ends the stream on the end point's frame (WatchEnd): a stop here at a position
    // read a moment before would cut the last milliseconds without the fade.
    if (active == BASS_ACTIVE_STOPPED) {
        // A file that could not be read any more is not at its end: the item stays where it
        // stopped, so that Play reads it from there again.
        if (BASS_ErrorGetCode() == BASS_ERROR_FILEOPEN)
            StopAtReadError();
        else
            Stop();
    }
}

QString FileUnreadableText()
{
    return LangText(QStringLiteral("Bestand kon niet worden gelezen"),
                    QStringLiteral("Le fichier n'a pas pu être lu"),
                    QStringLiteral("The file could not be read"),
                    QStringLiteral("Die Datei konnte nicht gelesen werden"));
}

void TDeckPlayer::StopAtReadError()
{
    // The position is taken before the stream leaves its output, since Play has to continue from
    // there.
    const std::int64_t pos = PositionMS();
    if (FAttachedToMixer)
        BASS_Mixer_ChannelRemove(FStream);
    else
        BASS_ChannelStop(FStream);
    // Sends the next Play to StartOutput, as there is no paused mixer channel left to release.
    FAttachedToMixer = false;
    FLastPositionMS = pos;
    // The normal text is saved once; a second error before a successful Play would otherwise save
    // the message itself and append it again.
    if (!FReadError) {
        FReadError = true;
        FInfoBeforeError = FInfoText;
        FInfoText = FInfoText.isEmpty() ? FileUnreadableText()
                                        : FInfoText + QStringLiteral("  |  ") + FileUnreadableText();
        FChanges |= dcLabels;
    }
    ZeroMeters();
    SetState(dsPaused);
    ShowTimes(pos);
}

void TDeckPlayer::ClearReadError()
{
    if (!FReadError)
        return;
    // Called when Play succeeds, this brings back the text from before the error.
    FReadError = false;
    FInfoText = FInfoBeforeError;
    FInfoBeforeError.clear();
    FChanges |= dcLabels;
}

} // namespace vopa
