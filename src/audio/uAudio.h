#pragma once
// The audio engine: turns the audio settings into open outputs for the four logical outputs
// (0, 1, 2 the players 1 to 3, 3 the jingle palette) and tells the players which device to play
// on (shared-mode path, "WASAPI": PulseAudio) or which mixer to feed ("ASIO" path: JACK).
//
// Nothing thrown leaves the engine for an unavailable device or driver: every failure becomes
// text in LastError and a false result, and the engine can be started again. The engine's status
// and error texts are Dutch in every interface language (the technicians' texts).
//
// Threads: main thread only (the layer runs its own mixing and output threads).

#include "bass.h"

#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vopa {

class TSettings;

// One selectable output.
struct TAudioOutput
{
    QString Caption;        // what the user sees in lists and in the status text
    QString Value;          // stored in AudioOut: the device name, or ASIO driver name + "|" + first channel
    QString ID;             // stored in AudioOutId: the driver identifier (+ "|" + first channel for ASIO)
    int Device = 0;         // layer device number (shared mode) or ASIO device number
    int Channel = 0;        // first ASIO output channel of the stereo pair; 0 in shared mode
    bool IsDefault = false; // the server's default output
    bool IsVirtual = false; // the entry that follows the default output (no driver identifier)

    bool operator==(const TAudioOutput&) const = default;
};

using TAudioOutputs = QList<TAudioOutput>;

// Outputs chosen for the four logical outputs, plus the not-found sentences.
struct TResolvedOutputs
{
    std::array<TAudioOutput, 4> Outputs;
    QString Messages; // each sentence ends in a blank
};

class TAudioEngine
{
public:
    TAudioEngine();
    ~TAudioEngine(); // calls Shutdown
    TAudioEngine(const TAudioEngine&) = delete;
    TAudioEngine& operator=(const TAudioEngine&) = delete;

    // ---- class functions (main thread) ----

    // The layer reports the version this program was written for.
    static bool BassAvailable();
    // The JACK path (stored as "ASIO") was built in.
    static bool JackAvailable();
    // PulseAudio outputs (the stored "WASAPI" path): the entry that follows the default output, then one per
    // output.
    static TAudioOutputs PulseAudioOutputs();
    // One entry per stereo pair of every reachable JACK device (the stored "ASIO" path); empty
    // when none.
    static TAudioOutputs JackOutputs();
    // JackOutputs for "ASIO" (case of A..Z ignored), otherwise PulseAudioOutputs.
    static TAudioOutputs OutputsFor(const QString& api);
    // The entry a stored choice names: by ID, then by Value, then by Value without the duplicate
    // numbers ("2- ") that the operating system adds. Virtual entries never match. -1: none.
    static int IndexOfOutput(const TAudioOutputs& outputs, const QString& value, const QString& id);
    // Removes "<digits>- " at the start and right after every "(".
    static QString StripDeviceNumber(const QString& text);
    // The device part of a JACK output's Value (the text before the first "|").
    static QString JackDeviceOf(const QString& value);
    // Matches the settings' choices against `outputs`; found choices are written back into the
    // settings (the present name and ID), missing ones take `fallback` with a sentence.
    static TResolvedOutputs ResolveOutputs(TSettings& settings, const TAudioOutputs& outputs,
                                           const TAudioOutput& fallback);
    // Add-on formats do not exist here (FFmpeg reads every format); kept for the callers.
    static void LoadPlugins();
    // Opens the JACK device and asks for its control panel. JACK has none, so this fails with the layer's
    // error; `error` receives the Dutch sentence.
    static bool OpenJackControlPanel(const QString& driverName, QString& error);
    // Closes the drivers opened only for a control panel.
    static void CloseJackControlPanels();
    // True once after a control panel was asked for, then false.
    static bool TakeControlPanelUsed();

    // ---- instance (main thread) ----

    // Closes everything, then opens the outputs of the settings. May rewrite AudioOut and
    // AudioOutId in `settings` (the caller saves). False when nothing could be opened.
    bool Start(TSettings& settings);
    // Stops and closes every driver, mixer and device this engine opened. LastError stays.
    void Shutdown();

    // Mixer of a logical output (ASIO mode); 0 outside 0..3 or when none.
    audio::HSTREAM MixerOf(int channel) const;
    // Layer device of a logical output (shared mode); -1 outside 0..3 or when none.
    int DeviceOf(int channel) const;
    // The output a logical output was resolved to by the last start (empty when stopped).
    TAudioOutput OutputOf(int channel) const;
    // Output periods that a logical output had to fill with silence because a playing stream's
    // audio was not decoded in time, counted on its device (shared mode) or mixer (ASIO mode)
    // since the last start; 0 outside 0..3 or when stopped. Outputs that share a device or a
    // mixer share the count.
    std::uint64_t DropoutsOf(int channel) const;
    // The same gaps as milliseconds of silence (also silence longer than 0.1 s after a start or
    // a seek); comparable between outputs.
    std::uint64_t DropoutMsOf(int channel) const;
    // Gaps of the output itself (JACK xruns, PulseAudio underflows) since the last start, and
    // their milliseconds when `ms` is given. Any thread.
    std::uint64_t OutputGapsOf(int channel, std::uint64_t* ms = nullptr) const;
    // Logical outputs whose driver or device went away after the start (server stopped,
    // interface unplugged): what played there has stopped, and only a new Start brings them
    // back. Asks the layer only (no server round trip), so the clock tick may poll it.
    std::array<bool, 4> LostOutputs() const;

    bool Available() const { return FAvailable; }
    bool UsesJack() const { return FUsesJack; }
    const QString& LastError() const { return FLastError; }
    const QString& Status() const { return FStatus; }

    // How often Start ran on this engine (diagnostics, tests).
    int StartCount() const { return FStartCount; }
    // What this engine holds open (diagnostics, tests).
    const std::vector<int>& InitializedDevices() const { return FInitialized; }
    const std::vector<int>& OpenJackDevices() const { return FJackDevices; }
    const std::vector<audio::HSTREAM>& Mixers() const { return FMixers; }

private:
    bool StartJack(TSettings& settings);
    bool StartPulseAudio(TSettings& settings);
    bool OpenBassDevice(int device, int rate);
    bool OpenJackOutput(const TAudioOutput& output, int rate, audio::HSTREAM& mixer);

    bool FAvailable = false;
    int FStartCount = 0;
    bool FUsesJack = false;
    QString FLastError;
    QString FStatus;
    std::vector<int> FInitialized;
    std::vector<int> FJackDevices;
    std::vector<audio::HSTREAM> FMixers;
    std::array<audio::HSTREAM, 4> FChannelMixer{};
    std::array<int, 4> FChannelDevice{-1, -1, -1, -1};
    std::array<TAudioOutput, 4> FResolved;
};

// How the two output paths are named to the user here: "PulseAudio" for the stored "WASAPI",
// "JACK" for "ASIO"; any other text unchanged. The stored values stay as they are, so settings
// and profile files work on either system. Any thread.
QString AudioApiCaption(const QString& api);
// The caption of the entry that follows the system's default output, in the language of the
// index (0 nl, 1 fr, 2 en, 3 de; Dutch for any other). Any thread.
QString DefaultOutputCaption(int language);
// The same in the current interface language. Any thread.
QString DefaultOutputCaption();

// The process-wide engine. The program entry installs it (not started) after the settings;
// until one is installed a stopped engine is created on first use. Main thread.
TAudioEngine& AudioEngine();
// Replaces the process-wide engine (program entry, tests); nullptr shuts it down and removes it,
// and also closes drivers left open for control panels. Main thread.
void InstallAudioEngine(std::unique_ptr<TAudioEngine> engine);

} // namespace vopa
