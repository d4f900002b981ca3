#include "uDeckPlayer.h"

#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "library/uFiles.h"
#include "library/uVopaSqlite.h"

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
    FormatDeckTime(0, FElapsedText);
    FormatDeckTime(0, FRemainingText);
    UpdateTempoLabels();
}

TDeckPlayer::~TDeckPlayer()
{
    FreeStream();
}

void TDeckPlayer::SetChannel(int channel)
{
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
    if (FIntroCountdown > 0) {
        TDeckText text;
        FormatIntroCaption(FIntroCountdown, text);
        return text.ToString();
    }
    return ElapsedCaptionText();
}

QString TDeckPlayer::CueHint() const
{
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
    FState = state;
    if (state != dsPlaying)
        ShowTimes(FLastPositionMS);
    FChanges |= dcState;
    if (OnStateChange)
        OnStateChange(*this);
}

void TDeckPlayer::FreeStream()
{
    if (FStream == 0)
        return;
    if (FAttachedToMixer)
        BASS_Mixer_ChannelRemove(FStream);
    FAttachedToMixer = false;
    BASS_StreamFree(FStream); // a tempo stream frees its source with it
    FStream = 0;
}

void TDeckPlayer::ZeroMeters()
{
    if (FMeterLeft != 0 || FMeterRight != 0)
        FChanges |= dcMeters;
    FMeterLeft = 0;
    FMeterRight = 0;
}

void TDeckPlayer::Clear()
{
    FreeStream();
    FItem = TMediaItem{};
    FWaveform.clear();
    FDurationMS = FCueInMS = FCuePointMS = FEndMS = FLastPositionMS = 0;
    FUsesAsio = FUsesFx = FBpmEstimated = false;
    FBaseFreq = 0;
    // The tempo setting outlives loads.

    FInfoText.clear();
    FormatDeckTime(0, FElapsedText);
    FormatDeckTime(0, FRemainingText);
    FIntroCountdown = 0;
    FWarning = false;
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

bool TDeckPlayer::SelectOutputDevice()
{
    if (FUsesAsio)
        return BASS_SetDevice(0);
    const int device = AudioEngine().DeviceOf(FChannel);
    if (device < 0)
        return false;
    return BASS_SetDevice(DWORD(device));
}

bool TDeckPlayer::LoadItem(const TMediaItem& AItem)
{
    Clear();
    FItem = AItem;
    FItem.FileName = LocalMediaFile(AItem.FileName, Settings().PathMappings);
    FChanges |= dcLabels;

    QString info = QFileInfo(FItem.FileName).suffix().toUpper();
    FDurationMS = std::max<std::int64_t>(0, FItem.DurationMs);
    FUsesAsio = AudioEngine().UsesAsio();
    bool result = false;

    if (FItem.FileName.isEmpty() || !QFileInfo::exists(FItem.FileName)) {
        info = LangText(QStringLiteral("Bestand niet gevonden: "), QStringLiteral("Fichier introuvable : "),
                        QStringLiteral("File not found: "), QStringLiteral("Datei nicht gefunden: ")) +
               FItem.FileName;
    } else if (!AudioEngine().Available()) {
        info += QStringLiteral("  |  ") + LangText(QStringLiteral("hoofduitgang niet beschikbaar"),
                                                   QStringLiteral("sortie principale indisponible"),
                                                   QStringLiteral("main output unavailable"),
                                                   QStringLiteral("Hauptausgang nicht verfügbar"));
    } else if (!SelectOutputDevice()) {
        // Never let the stream land on whatever device happens to be selected.
        info += QStringLiteral("  |  BASS-fout %1")
                    .arg(BASS_ErrorGetCode() != BASS_OK ? BASS_ErrorGetCode() : BASS_ERROR_DEVICE);
    } else {
        FUsesFx = FTempoStreamsWanted && BpmEstimatorAvailable();
        DWORD flags = BASS_UNICODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT;
        if (FUsesAsio || FUsesFx)
            flags |= BASS_STREAM_DECODE;
        const HSTREAM source = BASS_StreamCreateFile(FItem.FileName, flags);
        int error = source == 0 ? BASS_ErrorGetCode() : BASS_OK;
        if (source != 0 && FUsesFx) {
            FStream = BASS_FX_TempoCreate(source, BASS_FX_FREESOURCE | (FUsesAsio ? BASS_STREAM_DECODE : 0));
            if (FStream == 0) {
                error = BASS_ErrorGetCode();
                BASS_StreamFree(source);
                FUsesFx = false;
            }
        } else {
            FStream = source;
        }
        if (FStream != 0) {
            const QWORD bytes = BASS_ChannelGetLength(FStream, BASS_POS_BYTE);
            const double seconds = bytes == QWORD(-1) ? -1.0 : BASS_ChannelBytes2Seconds(FStream, bytes);
            if (seconds >= 0)
                FDurationMS = RoundMs(seconds * 1000.0);
            BASS_CHANNELINFO channelInfo{};
            if (BASS_ChannelGetInfo(FStream, &channelInfo))
                FBaseFreq = float(channelInfo.freq);
            ApplyTempo();
            result = true;
        } else {
            info += QStringLiteral("  |  BASS-fout %1").arg(error);
        }
    }

    FCueInMS = std::clamp<std::int64_t>(FItem.CueInMs, 0, FDurationMS);
    FEndMS = FDurationMS;
    if (FItem.CueOutMs > 0 && FCueInMS < FItem.CueOutMs)
        FEndMS = std::min(FEndMS, FItem.CueOutMs);
    result = result && FCueInMS < FEndMS;
    FCuePointMS = FCueInMS;

    if (result) {
        if (FItem.IntroMs > 0)
            info += QStringLiteral("  |  intro %1s").arg(FItem.IntroMs / 1000);
        BuildWaveform();
        if (FItem.Bpm <= 0) {
            const double bpm = EstimateBpm(FItem.FileName, FCueInMS);
            FItem.Bpm = bpm > 0 ? bpm : 0;
            FBpmEstimated = FItem.Bpm > 0;
        }
        const QWORD bytes = BASS_ChannelSeconds2Bytes(FStream, FCueInMS / 1000.0);
        BASS_ChannelSetPosition(FStream, bytes, BASS_POS_BYTE);
        FLastPositionMS = FCueInMS;
        FProgressMax = int(std::clamp<std::int64_t>((FEndMS - FCueInMS) / 1000, 1, INT32_MAX));
        FChanges |= dcProgress;
        SetState(dsReady);
    } else {
        // A stream that leaves nothing to play is of no use: the player stays empty.
        FreeStream();
    }

    FInfoText = info;
    UpdateTempoLabels();
    ShowTimes(FCueInMS);
    FChanges |= dcLabels | dcWaveform;
    return result;
}

void TDeckPlayer::BuildWaveform()
{
    FWaveform.assign(kWaveformPoints, 0.0f);
    const HSTREAM scan = BASS_StreamCreateFile(FItem.FileName, BASS_UNICODE | BASS_STREAM_DECODE |
                                                                   BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    if (scan == 0)
        return;
    FWaveform = BuildWaveformPoints(
        TWaveformScan::For(FCueInMS, FEndMS), [scan](double posSec, double windowSec, float& level) {
            const QWORD bytes = BASS_ChannelSeconds2Bytes(scan, posSec);
            if (!BASS_ChannelSetPosition(scan, bytes, BASS_POS_BYTE))
                return false;
            float levels[1] = {0.0f};
            if (!BASS_ChannelGetLevelEx(scan, levels, float(windowSec), BASS_LEVEL_MONO))
                return false;
            level = levels[0];
            return true;
        });
    BASS_StreamFree(scan);
    FLastWaveProgressX = -1;
    FChanges |= dcWaveform;
}

bool TDeckPlayer::Play()
{
    if (FStream == 0 || !AudioEngine().Available())
        return false;
    bool result = false;
    switch (FState) {
    case dsReady:
        if (FUsesAsio) {
            const HSTREAM mixer = AudioEngine().MixerOf(FChannel);
            if (mixer == 0)
                return false;
            BASS_SetDevice(0);
            FAttachedToMixer = BASS_Mixer_StreamAddChannel(
                mixer, FStream, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_NORAMPIN);
            result = FAttachedToMixer;
        } else {
            const int device = AudioEngine().DeviceOf(FChannel);
            if (device >= 0)
                BASS_SetDevice(DWORD(device));
            result = BASS_ChannelPlay(FStream, false);
        }
        break;
    case dsPlaying:
        SeekTo(FCueInMS);
        return true;
    case dsPaused:
        if (FAttachedToMixer) {
            BASS_Mixer_ChannelFlags(FStream, 0, BASS_MIXER_CHAN_PAUSE);
            result = true;
        } else {
            const int device = AudioEngine().DeviceOf(FChannel);
            if (device >= 0)
                BASS_SetDevice(DWORD(device));
            result = BASS_ChannelPlay(FStream, false);
        }
        break;
    case dsEmpty:
        return false;
    }
    if (result)
        SetState(dsPlaying);
    return result;
}

void TDeckPlayer::Pause()
{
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
    if (FState != dsPlaying && FState != dsPaused)
        return;
    if (FAttachedToMixer)
        BASS_Mixer_ChannelRemove(FStream);
    else
        BASS_ChannelStop(FStream);
    FAttachedToMixer = false;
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
    return std::clamp(ms, FCueInMS, std::max(FCueInMS, FEndMS - 100));
}

void TDeckPlayer::SetCuePoint(std::int64_t ms)
{
    if (FStream == 0)
        return;
    FCuePointMS = ClampCue(ms);
    FChanges |= dcWaveform;
}

void TDeckPlayer::SeekTo(std::int64_t ms)
{
    if (FStream == 0)
        return;
    const std::int64_t p = ClampCue(ms);
    const QWORD bytes = BASS_ChannelSeconds2Bytes(FStream, p / 1000.0);
    if (FAttachedToMixer)
        BASS_Mixer_ChannelSetPosition(FStream, bytes, BASS_POS_MIXER_RESET);
    else
        BASS_ChannelSetPosition(FStream, bytes, BASS_POS_BYTE);
    FLastPositionMS = p;
    ShowTimes(p);
    ResetWaveformProgress();
}

void TDeckPlayer::SeekToWaveformX(int x, int width)
{
    if (FStream == 0 || width <= 0)
        return;
    SeekTo(FCueInMS + RoundMs(double(FEndMS - FCueInMS) * x / width));
}

std::int64_t TDeckPlayer::PositionMS()
{
    if (FStream == 0)
        return FLastPositionMS;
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
    FTempoPercent = std::clamp(percent, -12.0, 12.0) + 0.0; // never -0
    UpdateTempoLabels();
    ApplyTempo();
    ShowTimes(FLastPositionMS);
}

void TDeckPlayer::ApplyTempo()
{
    if (FStream == 0)
        return;
    if (FUsesFx)
        BASS_ChannelSetAttribute(FStream, BASS_ATTRIB_TEMPO, float(FTempoPercent));
    else if (FBaseFreq > 0)
        BASS_ChannelSetAttribute(FStream, BASS_ATTRIB_FREQ, float(FBaseFreq * (1.0 + FTempoPercent / 100.0)));
}

void TDeckPlayer::UpdateTempoLabels()
{
    QString tempo = QString::asprintf("%.1f", FTempoPercent + 0.0);
    tempo.replace(QLatin1Char('.'), QLocale().decimalPoint());
    if (FTempoPercent > 0)
        tempo.prepend(QLatin1Char('+'));
    FTempoText = tempo + QLatin1Char('%');
    if (FItem.Bpm > 0)
        FBpmText = QString::asprintf("%s%.0f BPM", FBpmEstimated ? "~" : "",
                                     FItem.Bpm * (1.0 + FTempoPercent / 100.0));
    else
        FBpmText.clear();
    FChanges |= dcLabels;
}

void TDeckPlayer::ShowTimes(std::int64_t pos)
{
    const double f = 1.0 + FTempoPercent / 100.0;
    const std::int64_t remaining = RoundMs(double(std::max<std::int64_t>(0, FEndMS - pos)) / f);
    const std::int64_t elapsed = RoundMs(double(std::max<std::int64_t>(0, pos - FCueInMS)) / f);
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

    const int progress =
        int(std::min<std::int64_t>(FProgressMax, std::max<std::int64_t>(0, pos - FCueInMS) / 1000));
    if (progress != FProgressPosition) {
        FProgressPosition = progress;
        FChanges |= dcProgress;
    }

    const std::int64_t h = RoundMs(double(FItem.IntroMs - pos) / f);
    const int countdown =
        FItem.IntroMs > 0 && h > 0 ? int(std::min<std::int64_t>((h + 999) / 1000, INT32_MAX)) : 0;
    if (countdown != FIntroCountdown) {
        FIntroCountdown = countdown;
        FChanges |= dcCaption;
    }

    const TIntroBarState bar = ComputeIntroBar(FState != dsEmpty, FCueInMS, FEndMS, FItem.IntroMs,
                                               FItem.OutroMs, pos, FTempoPercent);
    if (bar.Mode != FIntroBar.Mode || bar.TotalMs != FIntroBar.TotalMs ||
        bar.RemainingMs != FIntroBar.RemainingMs) {
        FIntroBar = bar;
        FChanges |= dcIntroBar;
    }

    const bool warning = RemainingWarning(FState == dsPlaying, FItem.Kind == mkJingle, remaining);
    if (warning != FWarning) {
        FWarning = warning;
        FChanges |= dcWarning | dcWaveform;
    }
}

void TDeckPlayer::UpdateMeters()
{
    float levels[2] = {0.0f, 0.0f};
    const bool ok = FAttachedToMixer ? BASS_Mixer_ChannelGetLevelEx(FStream, levels, 0.02f, BASS_LEVEL_STEREO)
                                     : BASS_ChannelGetLevelEx(FStream, levels, 0.02f, BASS_LEVEL_STEREO);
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
    const int x = WaveformX(pos, FCueInMS, FEndMS, FWaveWidth);
    if (x != FLastWaveProgressX) {
        FLastWaveProgressX = x;
        FChanges |= dcWaveform;
    }
}

void TDeckPlayer::ResetWaveformProgress()
{
    FLastWaveProgressX = -1;
    FChanges |= dcWaveform;
}

void TDeckPlayer::UpdatePlayback(bool AUpdateDisplay)
{
    if (FState != dsPlaying)
        return;
    const std::int64_t pos = PositionMS();
    if (AUpdateDisplay) {
        ShowTimes(pos);
        UpdateMeters();
        UpdateWaveformProgress(pos);
    }
    const DWORD active =
        FAttachedToMixer ? BASS_Mixer_ChannelIsActive(FStream) : BASS_ChannelIsActive(FStream);
    if (pos >= FEndMS || active == BASS_ACTIVE_STOPPED)
        Stop();
}

} // namespace vopa
