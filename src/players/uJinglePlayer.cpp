#include "uJinglePlayer.h"

#include "analysis/uAnalysisCache.h"
#include "analysis/uBackgroundAnalysis.h"
#include "analysis/uLoudnessGain.h"
#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "library/uMediaPaths.h"
#include "uDeckPlayer.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vopa {

using namespace audio;

namespace {

bool ValidIndex(int AIndex)
{
    return AIndex >= 0 && AIndex < TJinglePlayer::kSlotCount;
}

// Milliseconds of a byte position of `AStream`, rounded; `AFallback` when the layer cannot say.
std::int64_t BytesToMs(HSTREAM AStream, QWORD ABytes, std::int64_t AFallback)
{
    if (ABytes == static_cast<QWORD>(-1))
        return AFallback;
    const double seconds = BASS_ChannelBytes2Seconds(AStream, ABytes);
    if (!(seconds >= 0))
        return AFallback;
    return std::llround(seconds * 1000.0);
}

} // namespace

float JingleLevelFromPeak(float APeak)
{
    if (!(APeak > 0.001f))
        return 0.0f;
    const float level = (20.0f * std::log10(APeak) + 60.0f) / 60.0f;
    return std::clamp(level, 0.0f, 1.0f);
}

TJinglePlayer::TJinglePlayer(TAudioEngine* AEngine) : FEngine(AEngine) {}

TJinglePlayer::~TJinglePlayer()
{
    StopAll();
}

TAudioEngine& TJinglePlayer::Engine() const
{
    return FEngine ? *FEngine : AudioEngine();
}

namespace {

QString JingleOutputUnavailableText()
{
    return LangText(QStringLiteral("De uitgang van het jinglepalet is niet beschikbaar."),
                    QStringLiteral("La sortie de la palette de jingles est indisponible."),
                    QStringLiteral("The jingle palette output is unavailable."),
                    QStringLiteral("Der Ausgang der Jingle-Palette ist nicht verfügbar."));
}

// Opens a pad's stream, not yet playing, on the jingle output's device (or as a decode stream
// for its mixer). Any thread: the device is selected for the calling thread.
TJinglePrepared OpenJingle(const QString& sourceFile, const QList<TPathMapping>& mappings, bool jack,
                           int device)
{
    TJinglePrepared r;
    r.SourceFile = sourceFile;
    r.Jack = jack;
    const QString file = LocalMediaFile(sourceFile, mappings);
    if (!QFileInfo(file).isFile()) {
        r.Error =
            LangText(QStringLiteral("Bestand niet gevonden: "), QStringLiteral("Fichier introuvable : "),
                     QStringLiteral("File not found: "), QStringLiteral("Datei nicht gefunden: ")) +
            file;
        return r;
    }
    DWORD flags = BASS_UNICODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT;
    if (jack) {
        // Decode streams need no open device; the mixer of the jingle output plays them.
        BASS_SetDevice(0);
        flags |= BASS_STREAM_DECODE;
    } else if (device < 0 || !BASS_SetDevice(static_cast<DWORD>(device))) {
        // A stream plays on the calling thread's current device: without the jingle output
        // selected it would go out on whatever device was selected last.
        const int code = device < 0 ? BASS_ERROR_DEVICE : BASS_ErrorGetCode();
        r.Error = QStringLiteral("BASS-fout %1 bij %2").arg(code).arg(file);
        return r;
    }
    r.Stream = TOwnedStream(BASS_StreamCreateFile(file, flags));
    if (r.Stream.Get() == 0) {
        r.Error = QStringLiteral("BASS-fout %1 bij %2").arg(BASS_ErrorGetCode()).arg(file);
        return r;
    }
    r.LengthMs = std::max<std::int64_t>(
        0, BytesToMs(r.Stream.Get(), BASS_ChannelGetLength(r.Stream.Get(), BASS_POS_BYTE), 0));
    return r;
}

} // namespace

bool TJinglePlayer::Start(int AIndex, const TMediaItem& AItem, QString& AError)
{
    AError.clear();
    if (!ValidIndex(AIndex))
        return false;
    Stop(AIndex);
    FReadFailed[static_cast<size_t>(AIndex)] = false;

    TAudioEngine& engine = Engine();
    if (!engine.Available()) {
        AError = JingleOutputUnavailableText();
        return false;
    }

    if (FPrepare.Busy() && !AItem.FileName.isEmpty() &&
        FPreparing[static_cast<size_t>(AIndex)] == AItem.FileName) {
        // Its stream is being opened: it starts when it is there, not from the disk here.
        FPendingStart[static_cast<size_t>(AIndex)] = AItem;
        return true;
    }
    const bool asio = engine.UsesJack();
    TJinglePrepared& kept = FPrepared[static_cast<size_t>(AIndex)];
    const bool keptFits = kept.SourceFile == AItem.FileName && kept.Jack == asio;
    if (keptFits && kept.Stream.Get() == 0 && !kept.Error.isEmpty()) {
        // Known since the palette loaded: no second try on the disk at every press.
        AError = kept.Error;
        return false;
    }
    HSTREAM stream = 0;
    std::int64_t length = 0;
    if (keptFits && kept.Stream.Get() != 0) {
        stream = kept.Stream.Get();
        length = kept.LengthMs;
    } else {
        TJinglePrepared opened =
            OpenJingle(AItem.FileName, *FPathMappings, asio, asio ? 0 : engine.DeviceOf(kOutput));
        if (opened.Stream.Get() == 0) {
            AError = opened.Error;
            return false;
        }
        length = opened.LengthMs;
        stream = opened.Stream.Release(); // the slot owns it: freed when it stops
    }

    TJingleSlot& slot = FPads[static_cast<size_t>(AIndex)];
    slot.Stream = stream;
    slot.OnMixer = false;
    slot.StartMs = std::clamp<std::int64_t>(AItem.CueInMs, 0, length);
    slot.EndMs = length;
    if (slot.StartMs < AItem.CueOutMs)
        slot.EndMs = std::min(length, AItem.CueOutMs);

    // The audio cuts the cue-out on its frame, however late the tick finds the end (a kept
    // stream may carry another item's end from its last start).
    BASS_ChannelSetPosition(stream,
                            slot.EndMs < length
                                ? BASS_ChannelSeconds2Bytes(stream, double(slot.EndMs) / 1000.0)
                                : static_cast<QWORD>(-1),
                            BASS_POS_END);
    // A kept stream that is where it has to start needs no seek: a seek of a stream that is not
    // decoded ahead (the JACK path's mixer sources) reads the file on this thread.
    const QWORD startBytes = BASS_ChannelSeconds2Bytes(stream, double(slot.StartMs) / 1000.0);
    if (BASS_ChannelGetPosition(stream, BASS_POS_BYTE) != startBytes)
        BASS_ChannelSetPosition(stream, startBytes, BASS_POS_BYTE);
    BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, FVolume);
    // Evening out: fixed for as long as the slot plays (a loop keeps it too).
    const TPadLoudness& measured = FLoudness[static_cast<size_t>(AIndex)];
    slot.GainDb = measured.File == AItem.FileName && !AItem.FileName.isEmpty()
                      ? EvenOutGainDb(EvenOutChoiceOf(*FLoudnessSettings), AItem.Kind, measured.IntegratedLufs,
                                      measured.TruePeakDbtp)
                      : 0.0;
    BASS_ChannelSetAttribute(stream, BASS_ATTRIB_GAIN, GainFactor(slot.GainDb));

    bool ok = false;
    if (asio) {
        const HSTREAM mixer = engine.MixerOf(kOutput);
        ok = mixer != 0 &&
             BASS_Mixer_StreamAddChannel(
                 mixer, stream, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_NORAMPIN);
        slot.OnMixer = ok;
    } else {
        ok = BASS_ChannelPlay(stream, false);
    }
    if (ok)
        return true;

    const int code = BASS_ErrorGetCode();
    Stop(AIndex);
    if (stream == kept.Stream.Get()) {
        // A kept stream that no longer plays (its output was opened again since): opened anew.
        kept = TJinglePrepared{};
        return Start(AIndex, AItem, AError);
    }
    AError = LangText(QStringLiteral("Afspelen mislukt (BASS-fout %1)."),
                      QStringLiteral("Échec de la lecture (erreur BASS %1)."),
                      QStringLiteral("Playback failed (BASS error %1)."),
                      QStringLiteral("Wiedergabe fehlgeschlagen (BASS-Fehler %1)."))
                 .arg(code);
    return false;
}

void TJinglePlayer::Stop(int AIndex)
{
    if (!ValidIndex(AIndex))
        return;
    FPendingStart[static_cast<size_t>(AIndex)].reset();
    TJingleSlot& slot = FPads[static_cast<size_t>(AIndex)];
    if (slot.Stream != 0) {
        if (slot.OnMixer)
            BASS_Mixer_ChannelRemove(slot.Stream);
        if (slot.Stream == FPrepared[static_cast<size_t>(AIndex)].Stream.Get()) {
            // Kept for the next press.
            if (!slot.OnMixer)
                BASS_ChannelStop(slot.Stream);
        } else {
            BASS_StreamFree(slot.Stream);
        }
    }
    slot.Stream = 0;
    slot.OnMixer = false;
    slot.GainDb = 0;
}

void TJinglePlayer::Prepare(const std::array<std::optional<TMediaItem>, kSlotCount>& AItems)
{
    Forget();
    std::array<QString, kSlotCount> files;
    for (int i = 0; i < kSlotCount; ++i) {
        if (AItems[static_cast<size_t>(i)])
            files[static_cast<size_t>(i)] = AItems[static_cast<size_t>(i)]->FileName;
    }
    FPreparing = files;
    TAudioEngine& engine = Engine();
    const bool available = engine.Available();
    const bool asio = engine.UsesJack();
    const int device = asio ? 0 : engine.DeviceOf(kOutput);
    const QList<TPathMapping> mappings = *FPathMappings;
    FPrepare.Start(
        [files, available, asio, device, mappings](const TJobCancel& cancel) {
            const TForegroundAnalysis presenterWaits; // the background analysis keeps out of the way
            auto result = std::make_shared<std::array<TJinglePrepared, kSlotCount>>();
            for (int i = 0; i < kSlotCount && !cancel.Cancelled(); ++i) {
                const QString& file = files[static_cast<size_t>(i)];
                if (file.isEmpty() || !available)
                    continue;
                (*result)[static_cast<size_t>(i)] = OpenJingle(file, mappings, asio, device);
            }
            return result;
        },
        [this, files, mappings](std::shared_ptr<std::array<TJinglePrepared, kSlotCount>>& result) {
            for (int i = 0; i < kSlotCount; ++i)
                FPrepared[static_cast<size_t>(i)] = std::move((*result)[static_cast<size_t>(i)]);
            FPreparing = {};
            for (int i = 0; i < kSlotCount; ++i) {
                if (const std::optional<TMediaItem> item =
                        std::exchange(FPendingStart[static_cast<size_t>(i)], {})) {
                    QString error;
                    Start(i, *item, error); // a failure shows with the pad's prepare error
                }
            }
            if (OnPrepared)
                OnPrepared();
            StartAnalysis(files, mappings);
        });
}

void TJinglePlayer::StartAnalysis(const std::array<QString, kSlotCount>& files,
                                  const QList<TPathMapping>& mappings)
{
    FAnalyse.Start(
        [files, mappings, folder = TAnalysisCache::DefaultFolder()](const TJobCancel& cancel) {
            std::array<TPadLoudness, kSlotCount> found;
            const TAnalysisCache cache(folder);
            for (int i = 0; i < kSlotCount && !cancel.Cancelled(); ++i) {
                const QString& file = files[static_cast<size_t>(i)];
                if (file.isEmpty())
                    continue;
                TAnalysisRequest request;
                request.FileName = LocalMediaFile(file, mappings);
                // A player's load is what the presenter waits for: the pads wait before each file
                // and pause within one while a load runs.
                TForegroundAnalysis::WaitWhileHeld(cancel);
                const TFileAnalysis analysis =
                    CachedAnalysis(cache, request, cancel, nullptr,
                                   [&cancel](double) { TForegroundAnalysis::WaitWhileHeld(cancel); });
                TPadLoudness& pad = found[static_cast<size_t>(i)];
                pad.File = file;
                pad.IntegratedLufs = analysis.IntegratedLufs;
                pad.TruePeakDbtp = analysis.TruePeakDbtp;
            }
            return found;
        },
        [this](std::array<TPadLoudness, kSlotCount>& found) {
            FLoudness = found;
            if (OnAnalysed)
                OnAnalysed();
        });
}

double TJinglePlayer::Loudness(int AIndex) const
{
    if (!ValidIndex(AIndex))
        return std::numeric_limits<double>::quiet_NaN();
    return FLoudness[static_cast<size_t>(AIndex)].IntegratedLufs;
}

double TJinglePlayer::TruePeak(int AIndex) const
{
    if (!ValidIndex(AIndex))
        return std::numeric_limits<double>::quiet_NaN();
    return FLoudness[static_cast<size_t>(AIndex)].TruePeakDbtp;
}

void TJinglePlayer::Forget()
{
    FPrepare.Cancel();
    FAnalyse.Cancel();
    FLoudness = {};
    FPreparing = {};
    FPendingStart = {};
    for (int i = 0; i < kSlotCount; ++i) {
        TJinglePrepared& kept = FPrepared[static_cast<size_t>(i)];
        // A slot that plays its kept stream owns it from now on (freed when it stops).
        if (kept.Stream.Get() != 0 && FPads[static_cast<size_t>(i)].Stream == kept.Stream.Get())
            kept.Stream.Release();
        kept = TJinglePrepared{};
    }
}

bool TJinglePlayer::Prepared(int AIndex) const
{
    return ValidIndex(AIndex) && FPrepared[static_cast<size_t>(AIndex)].Stream.Get() != 0;
}

QString TJinglePlayer::PrepareError(int AIndex) const
{
    return ValidIndex(AIndex) ? FPrepared[static_cast<size_t>(AIndex)].Error : QString();
}

void TJinglePlayer::StopAll()
{
    for (int i = 0; i < kSlotCount; ++i)
        Stop(i);
}

bool TJinglePlayer::IsPlaying(int AIndex) const
{
    return ValidIndex(AIndex) && FPads[static_cast<size_t>(AIndex)].Stream != 0;
}

bool TJinglePlayer::AnyPlaying() const
{
    return std::any_of(FPads.begin(), FPads.end(), [](const TJingleSlot& s) { return s.Stream != 0; });
}

void TJinglePlayer::SetLoop(int AIndex, bool AValue)
{
    if (ValidIndex(AIndex))
        FPads[static_cast<size_t>(AIndex)].Loop = AValue;
}

bool TJinglePlayer::GetLoop(int AIndex) const
{
    return ValidIndex(AIndex) && FPads[static_cast<size_t>(AIndex)].Loop;
}

std::int64_t TJinglePlayer::SlotPositionMs(const TJingleSlot& ASlot) const
{
    if (ASlot.Stream == 0)
        return 0;
    const QWORD bytes = ASlot.OnMixer ? BASS_Mixer_ChannelGetPosition(ASlot.Stream, BASS_POS_BYTE)
                                      : BASS_ChannelGetPosition(ASlot.Stream, BASS_POS_BYTE);
    return BytesToMs(ASlot.Stream, bytes, 0);
}

bool TJinglePlayer::Rewind(TJingleSlot& ASlot)
{
    const QWORD bytes = BASS_ChannelSeconds2Bytes(ASlot.Stream, double(ASlot.StartMs) / 1000.0);
    if (bytes == static_cast<QWORD>(-1))
        return false;
    if (ASlot.OnMixer)
        return BASS_Mixer_ChannelSetPosition(ASlot.Stream, bytes, BASS_POS_MIXER_RESET);
    return BASS_ChannelSetPosition(ASlot.Stream, bytes, BASS_POS_BYTE) &&
           BASS_ChannelPlay(ASlot.Stream, false);
}

void TJinglePlayer::Update()
{
    for (int i = 0; i < kSlotCount; ++i) {
        TJingleSlot& slot = FPads[static_cast<size_t>(i)];
        if (slot.Stream == 0)
            continue;
        const DWORD active =
            slot.OnMixer ? BASS_Mixer_ChannelIsActive(slot.Stream) : BASS_ChannelIsActive(slot.Stream);
        const int error = active == BASS_ACTIVE_STOPPED ? BASS_ErrorGetCode() : BASS_OK;
        // Stopped because its output went away (not at its end): nothing can play it any more.
        const bool outputLost = error == BASS_ERROR_REINIT;
        const std::int64_t pos = SlotPositionMs(slot);
        if (active != BASS_ACTIVE_STOPPED && pos < slot.EndMs)
            continue;
        if (error == BASS_ERROR_FILEOPEN && pos < slot.EndMs) {
            // Its file could not be read any more: not its end, so a loop does not go round
            // again on a file that fails; the slot stops and tells why. The next press starts
            // it again, which reads the file anew.
            FReadFailed[static_cast<size_t>(i)] = true;
            Stop(i);
            continue;
        }
        // The end: free the slot, or go round again. A loop whose output is gone, or that the
        // layer refuses to restart, ends the slot instead of retrying on every tick.
        if (outputLost || !slot.Loop || !Rewind(slot))
            Stop(i);
    }
}

QString TJinglePlayer::TakeReadError(int AIndex)
{
    if (!ValidIndex(AIndex) || !std::exchange(FReadFailed[static_cast<size_t>(AIndex)], false))
        return {};
    return FileUnreadableText();
}

void TJinglePlayer::GetState(int AIndex, std::int64_t& ARemainingMs, float& AProgress, float& ALevel) const
{
    ARemainingMs = 0;
    AProgress = 0;
    ALevel = 0;
    if (!ValidIndex(AIndex))
        return;
    const TJingleSlot& slot = FPads[static_cast<size_t>(AIndex)];
    if (slot.Stream == 0)
        return;
    const std::int64_t pos = SlotPositionMs(slot);
    ARemainingMs = std::max<std::int64_t>(0, slot.EndMs - pos);
    if (slot.StartMs < slot.EndMs)
        AProgress =
            std::clamp(float(double(pos - slot.StartMs) / double(slot.EndMs - slot.StartMs)), 0.0f, 1.0f);

    float levels[2] = {0, 0};
    const bool got = slot.OnMixer
                         ? BASS_Mixer_ChannelGetLevelEx(slot.Stream, levels, 0.02f, BASS_LEVEL_STEREO)
                         : BASS_ChannelGetLevelEx(slot.Stream, levels, 0.02f, BASS_LEVEL_STEREO);
    if (got)
        ALevel = JingleLevelFromPeak(std::max(levels[0], levels[1]));
}

void TJinglePlayer::SetVolume(float AValue)
{
    FVolume = AValue > 0.0f ? std::min(AValue, 1.0f) : 0.0f; // NaN counts as silence
    for (const TJingleSlot& slot : FPads) {
        if (slot.Stream != 0)
            BASS_ChannelSetAttribute(slot.Stream, BASS_ATTRIB_VOL, FVolume);
    }
}

} // namespace vopa
