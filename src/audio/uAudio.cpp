/*
 * Maps the four logical player channels onto real outputs, either PulseAudio devices or JACK port
 * pairs, and opens, watches and closes them. Start first shuts down what is open, then lists the
 * outputs, matches the saved choices against that list and opens what it found; a JACK start that
 * fails falls back to PulseAudio. With JACK a channel ends up with a mixer handle, with PulseAudio
 * with a device number, and the counters and LostOutputs look at whichever is filled in. The audio
 * layer keeps a selected device per calling thread, so much of the code selects a device right
 * before it acts on it.
 */
#include "uAudio.h"

#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "core/uUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vopa {

using namespace vopa::audio;

namespace {

// Upper bound of device numbers asked for: the layer ends its lists long before; this only
// guards against a list that never ends.
constexpr DWORD kMaxDeviceNumber = 4096;

// Drivers opened only to show a control panel, and whether a panel was asked for.
std::vector<int>& ControlPanelDevices()
{
    static std::vector<int> devices;
    return devices;
}
bool gControlPanelUsed = false;
bool gPluginsLoaded = false;

std::unique_ptr<TAudioEngine>& ProcessEngine()
{
    // Built on first use, so it does not depend on the order in which static objects of other
    // source files are constructed.
    static std::unique_ptr<TAudioEngine> engine;
    return engine;
}

bool Contains(const std::vector<int>& list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

QString FromUtf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Driver texts are in the system code page (UTF-8 here).
QString FromSystem(const char* text)
{
    return text ? QString::fromLocal8Bit(text) : QString();
}

// For the fixed name fields of the layer's structs: the length is bounded by the array size, so a
// 32-byte port name that fills its field without a closing zero is not read past its end.
template <std::size_t N> QString FromSystem(const char (&text)[N])
{
    return QString::fromLocal8Bit(text, qsizetype(qstrnlen(text, N)));
}

QString DefaultSuffix()
{
    return LangText(QStringLiteral(" (standaard)"), QStringLiteral(" (par défaut)"),
                    QStringLiteral(" (default)"), QStringLiteral(" (Standard)"));
}

bool IsAsioApi(const QString& api)
{
    return SameTextAscii(api, QStringLiteral("ASIO"));
}

// Frees an ASIO device at the end of a scope when this scope's init opened it.
class TJackEnumerationGuard
{
public:
    TJackEnumerationGuard(DWORD device, bool opened) : FDevice(device), FOpened(opened) {}
    ~TJackEnumerationGuard()
    {
        // BASS_ASIO_Free acts on the calling thread's current device, so the device is selected
        // first. When that fails nothing is freed, as the call would hit whatever device is
        // selected instead.
        if (FOpened && BASS_ASIO_SetDevice(FDevice))
            BASS_ASIO_Free();
    }
    // A copy would free the same device a second time.
    TJackEnumerationGuard(const TJackEnumerationGuard&) = delete;
    TJackEnumerationGuard& operator=(const TJackEnumerationGuard&) = delete;

private:
    DWORD FDevice;
    bool FOpened;
};

} // namespace

// ---- class functions ---------------------------------------------------------------------------

bool TAudioEngine::BassAvailable()
{
    // The upper 16 bits hold the main version: 0x02041100 shifted right by 16 gives 0x0204, which
    // matches. The lower 16 bits may differ.
    return (BASS_GetVersion() >> 16) == BASSVERSION;
}

bool TAudioEngine::JackAvailable()
{
    // The JACK path is part of every build of the layer unless it was explicitly left out.
#ifdef VOPA_WITHOUT_JACK
    return false;
#else
    return true;
#endif
}

TAudioOutputs TAudioEngine::PulseAudioOutputs()
{
    TAudioOutputs result;
    // Starts at 1 because device 0 is the no-sound device, which is not offered as an output. The
    // first number the layer refuses ends the list.
    for (DWORD n = 1; n < kMaxDeviceNumber; ++n) {
        BASS_DEVICEINFO info{};
        if (!BASS_GetDeviceInfo(n, &info))
            break;
        if (!(info.flags & BASS_DEVICE_ENABLED))
            continue;
        TAudioOutput out;
        out.Value = FromUtf8(info.name);
        out.ID = FromSystem(info.driver);
        // The layer's own number, not the index in this list: the two differ, as numbering starts
        // at 1 and disabled entries are skipped.
        out.Device = int(n);
        out.Channel = 0;
        out.IsDefault = (info.flags & BASS_DEVICE_DEFAULT) != 0;
        // The entry that follows the server's default sink is the default one with an empty driver
        // text. A named sink that is marked default keeps its own name with a suffix, and can be
        // matched by IndexOfOutput, which skips virtual entries.
        out.IsVirtual = out.IsDefault && out.ID.isEmpty();
        if (out.IsVirtual)
            out.Caption = DefaultOutputCaption();
        else if (out.IsDefault)
            out.Caption = out.Value + DefaultSuffix();
        else
            out.Caption = out.Value;
        result.append(out);
    }
    return result;
}

// The port names can be read only from an open server, so each one is opened for the duration of
// its loop pass. This changes the calling thread's selected ASIO device; StartJack selects again
// afterwards.
TAudioOutputs TAudioEngine::JackOutputs()
{
    TAudioOutputs result;
    if (!JackAvailable())
        return result;
    for (DWORD n = 0; n < kMaxDeviceNumber; ++n) {
        BASS_ASIO_DEVICEINFO device{};
        if (!BASS_ASIO_GetDeviceInfo(n, &device))
            break;
        // Copied at once: opening a driver may renew the texts the info pointed to.
        const QString deviceName = FromSystem(device.name);
        const QString driver = FromSystem(device.driver);
        bool opened = false;
        // A server that is open already (by the engine or for a control panel) is merely selected
        // and stays open. For any other error, or when selecting fails, the server is left out of
        // the list.
        if (BASS_ASIO_Init(int(n), BASS_ASIO_THREAD))
            opened = true;
        else if (BASS_ASIO_ErrorGetCode() != BASS_ERROR_ALREADY || !BASS_ASIO_SetDevice(n))
            continue;
        // Runs at the end of this pass, also when a continue leaves it early, and closes the
        // server only if the init above opened it.
        const TJackEnumerationGuard guard(n, opened);

        BASS_ASIO_INFO info{};
        if (!BASS_ASIO_GetInfo(&info))
            continue;
        // Ports are offered in stereo pairs: 5 outputs give 0/1 and 2/3, and the fifth is left
        // out. Adding to ch instead of subtracting from the unsigned count keeps 0 outputs from
        // wrapping round to a huge number.
        for (DWORD ch = 0; ch + 1 < info.outputs; ch += 2) {
            BASS_ASIO_CHANNELINFO left{};
            BASS_ASIO_CHANNELINFO right{};
            BASS_ASIO_ChannelGetInfo(false, ch, &left);
            BASS_ASIO_ChannelGetInfo(false, ch + 1, &right);
            TAudioOutput out;
            out.Caption =
                QStringLiteral("%1 - %2 / %3").arg(deviceName, FromSystem(left.name), FromSystem(right.name));
            // Value and ID carry the first port of the pair after a bar, so pairs of one server
            // stay distinct. For port 2 of "JACK (x)" the value is "JACK (x)|2"; JackDeviceOf
            // takes the part before the bar.
            out.Value = deviceName + u'|' + QString::number(ch);
            out.ID = driver + u'|' + QString::number(ch);
            out.Device = int(n);
            out.Channel = int(ch);
            result.append(out);
        }
    }
    return result;
}

TAudioOutputs TAudioEngine::OutputsFor(const QString& api)
{
    return IsAsioApi(api) ? JackOutputs() : PulseAudioOutputs();
}

// Drops the numbers in front of a device name, at the start of the text and after each opening
// bracket: "3- Speakers (2- USB)" becomes "Speakers (USB)". IndexOfOutput uses it to recognise a
// device whose number has changed.
QString TAudioEngine::StripDeviceNumber(const QString& text)
{
    QString s = text;
    // Removes every "<digits>- " that starts at `pos`.
    const auto stripAt = [&s](qsizetype pos) {
        for (;;) {
            qsizetype i = pos;
            while (i < s.size() && s[i] >= u'0' && s[i] <= u'9')
                ++i;
            // Needs at least one digit, then a dash and a space: "2-Channel" stays as it is. The
            // size test comes before both characters are read, so text that ends in digits or in a
            // dash is not read past its end.
            if (i == pos || i + 1 >= s.size() || s[i] != u'-' || s[i + 1] != u' ')
                return;
            s.remove(pos, i + 2 - pos);
        }
    };
    stripAt(0);
    // The size is read anew in each round because stripAt shortens the text. It removes only
    // characters after p, so p stays valid.
    for (qsizetype p = 0; p < s.size(); ++p) {
        if (s[p] == u'(')
            stripAt(p + 1);
    }
    return s;
}

// Tries the ID first, then the exact name, then the name without device numbers, and within each
// pass the first hit wins. An ID that matches nothing does not end the search: the name still gets
// its turn. Virtual entries are skipped, so the one that follows the system default is reached
// only as a fallback. Returns -1 when nothing matches or both texts are empty.
int TAudioEngine::IndexOfOutput(const TAudioOutputs& outputs, const QString& value, const QString& id)
{
    if (value.isEmpty() && id.isEmpty())
        return -1;
    if (!id.isEmpty()) {
        for (qsizetype i = 0; i < outputs.size(); ++i) {
            if (!outputs[i].IsVirtual && SameTextAscii(outputs[i].ID, id))
                return int(i);
        }
    }
    if (!value.isEmpty()) {
        for (qsizetype i = 0; i < outputs.size(); ++i) {
            if (!outputs[i].IsVirtual && SameTextAscii(outputs[i].Value, value))
                return int(i);
        }
        const QString stripped = StripDeviceNumber(value);
        for (qsizetype i = 0; i < outputs.size(); ++i) {
            if (!outputs[i].IsVirtual && SameTextAscii(StripDeviceNumber(outputs[i].Value), stripped))
                return int(i);
        }
    }
    return -1;
}

QString TAudioEngine::JackDeviceOf(const QString& value)
{
    const qsizetype bar = value.indexOf(u'|');
    return bar < 0 ? value : value.left(bar);
}

TResolvedOutputs TAudioEngine::ResolveOutputs(TSettings& settings, const TAudioOutputs& outputs,
                                              const TAudioOutput& fallback)
{
    TResolvedOutputs result;
    for (int i = 0; i < 4; ++i) {
        const int idx = IndexOfOutput(outputs, settings.Audio.Out[i], settings.Audio.OutId[i]);
        if (idx >= 0) {
            result.Outputs[i] = outputs[idx];
            // Name and ID are both refreshed in the settings, so a match on one of them also
            // updates the other, for instance after a renumbering.
            settings.Audio.Out[i] = outputs[idx].Value;
            settings.Audio.OutId[i] = outputs[idx].ID;
            continue;
        }
        // The saved choice is left alone here: when the missing output is back at a later start,
        // it is found again. An empty choice takes the fallback without a message.
        result.Outputs[i] = fallback;
        if (!settings.Audio.Out[i].isEmpty() || !settings.Audio.OutId[i].isEmpty()) {
            result.Messages +=
                QStringLiteral("De uitgang van %1 (\"%2\") is niet gevonden; nu speelt die op %3. ")
                    .arg(OutputCaption(i), settings.Audio.Out[i], fallback.Caption);
        }
    }
    return result;
}

void TAudioEngine::LoadPlugins()
{
    // FFmpeg reads every format, so there are no add-ons to load; once per run like the callers expect.
    if (gPluginsLoaded)
        return;
    gPluginsLoaded = true;
}

bool TAudioEngine::OpenJackControlPanel(const QString& driverName, QString& error)
{
    error.clear();
    if (!JackAvailable()) {
        error = QStringLiteral("Dit programma is zonder JACK gebouwd.");
        return false;
    }
    int found = -1;
    for (DWORD n = 0; n < kMaxDeviceNumber; ++n) {
        BASS_ASIO_DEVICEINFO device{};
        if (!BASS_ASIO_GetDeviceInfo(n, &device))
            break;
        // There is no break, so with equal names the last server in the list is taken.
        if (SameTextAscii(FromSystem(device.name), driverName))
            found = int(n);
    }
    if (found < 0) {
        error = QStringLiteral("De JACK-server \"%1\" is niet gevonden.").arg(driverName);
        return false;
    }
    if (BASS_ASIO_Init(found, BASS_ASIO_THREAD)) {
        // Records only a server that this call opened. One that was open already belongs to
        // someone else, and CloseJackControlPanels must not close it on their behalf.
        ControlPanelDevices().push_back(found);
    } else {
        const int code = BASS_ASIO_ErrorGetCode();
        if (code != BASS_ERROR_ALREADY || !BASS_ASIO_SetDevice(DWORD(found))) {
            error = QStringLiteral("De JACK-server \"%1\" kon niet worden geopend (JACK-fout %2).")
                        .arg(driverName, QString::number(code));
            return false;
        }
    }
    // Set before the panel call, so a request counts even when no panel appears. The server opened
    // above also stays open then, until CloseJackControlPanels.
    gControlPanelUsed = true;
    if (!BASS_ASIO_ControlPanel()) {
        error = QStringLiteral("Het configuratiescherm van \"%1\" kon niet worden geopend (JACK-fout %2).")
                    .arg(driverName, QString::number(BASS_ASIO_ErrorGetCode()));
        return false;
    }
    return true;
}

void TAudioEngine::CloseJackControlPanels()
{
    for (const int device : ControlPanelDevices()) {
        if (BASS_ASIO_SetDevice(DWORD(device)))
            BASS_ASIO_Free();
    }
    ControlPanelDevices().clear();
}

// Reading clears the flag, so a request is reported once, however many panels were asked for in
// between.
bool TAudioEngine::TakeControlPanelUsed()
{
    const bool used = gControlPanelUsed;
    gControlPanelUsed = false;
    return used;
}

// ---- instance ----------------------------------------------------------------------------------

TAudioEngine::TAudioEngine() = default;

TAudioEngine::~TAudioEngine()
{
    Shutdown();
}

// Gives 0 for a channel number outside 0..3, and also while PulseAudio is in use, since only
// StartJack fills in mixers.
HSTREAM TAudioEngine::MixerOf(int channel) const
{
    return channel >= 0 && channel < 4 ? FChannelMixer[std::size_t(channel)] : 0;
}

// Gives -1 for a channel number outside 0..3, and also while JACK is in use: the devices then
// stand in FResolved and FJackDevices.
int TAudioEngine::DeviceOf(int channel) const
{
    return channel >= 0 && channel < 4 ? FChannelDevice[std::size_t(channel)] : -1;
}

TAudioOutput TAudioEngine::OutputOf(int channel) const
{
    return channel >= 0 && channel < 4 ? FResolved[std::size_t(channel)] : TAudioOutput();
}

// The count belongs to the whole output, not to the logical channel: channels that share a mixer
// or device return the same number, so adding them up counts a dropout more than once. An error
// from the layer (-1) becomes 0.
std::uint64_t TAudioEngine::DropoutsOf(int channel) const
{
    if (channel < 0 || channel > 3 || !FAvailable)
        return 0;
    QWORD count = QWORD(-1);
    if (FChannelMixer[static_cast<size_t>(channel)] != 0)
        count = BASS_ChannelGetDropouts(FChannelMixer[static_cast<size_t>(channel)]);
    else if (FChannelDevice[static_cast<size_t>(channel)] >= 0)
        count = BASS_GetDeviceDropouts(DWORD(FChannelDevice[static_cast<size_t>(channel)]));
    return count == QWORD(-1) ? 0 : count;
}

std::uint64_t TAudioEngine::DropoutMsOf(int channel) const
{
    if (channel < 0 || channel > 3 || !FAvailable)
        return 0;
    QWORD ms = QWORD(-1);
    if (FChannelMixer[static_cast<size_t>(channel)] != 0)
        ms = BASS_ChannelGetDropoutMs(FChannelMixer[static_cast<size_t>(channel)]);
    else if (FChannelDevice[static_cast<size_t>(channel)] >= 0)
        ms = BASS_GetDeviceDropoutMs(DWORD(FChannelDevice[static_cast<size_t>(channel)]));
    return ms == QWORD(-1) ? 0 : ms;
}

std::uint64_t TAudioEngine::OutputGapsOf(int channel, std::uint64_t* ms) const
{
    // Cleared first, so each early return below leaves 0 in it. The measured value goes out only
    // when the count is valid too.
    if (ms)
        *ms = 0;
    if (channel < 0 || channel > 3 || !FAvailable)
        return 0;
    QWORD count = QWORD(-1);
    QWORD gapMs = 0;
    if (FChannelMixer[static_cast<size_t>(channel)] != 0)
        count = BASS_ChannelGetOutputGaps(FChannelMixer[static_cast<size_t>(channel)], &gapMs);
    else if (FChannelDevice[static_cast<size_t>(channel)] >= 0)
        count = BASS_GetDeviceOutputGaps(DWORD(FChannelDevice[static_cast<size_t>(channel)]), &gapMs);
    if (count == QWORD(-1))
        return 0;
    if (ms)
        *ms = gapMs;
    return count;
}

// Tells for each logical channel whether its output went away since the start. Although const, it
// changes the thread's selected device while it asks.
std::array<bool, 4> TAudioEngine::LostOutputs() const
{
    std::array<bool, 4> lost{};
    if (!FAvailable)
        return lost;
    if (FUsesJack) {
        for (const int device : FJackDevices) {
            // Lost means selectable, not running, and failing with BASS_ERROR_REINIT; a device
            // that is merely stopped does not count. The error code is that of the last call, so
            // it has to be read directly after BASS_ASIO_IsStarted, with no other call in between.
            if (!BASS_ASIO_SetDevice(DWORD(device)) || BASS_ASIO_IsStarted() ||
                BASS_ASIO_ErrorGetCode() != BASS_ERROR_REINIT)
                continue;
            for (std::size_t i = 0; i < lost.size(); ++i)
                lost[i] = lost[i] || (FChannelMixer[i] != 0 && FResolved[i].Device == device);
        }
        BASS_ASIO_SetDevice(DWORD(FResolved[0].Device)); // the selection Start leaves
        return lost;
    }
    // Asking selects each device in turn; the caller's selection is put back.
    const DWORD selected = BASS_GetDevice();
    for (const int device : FInitialized) {
        if (!BASS_SetDevice(DWORD(device)) || BASS_IsStarted() || BASS_ErrorGetCode() != BASS_ERROR_REINIT)
            continue;
        // FChannelDevice holds the device a channel really plays on, fill-ins included, so one
        // lost device can mark several channels.
        for (std::size_t i = 0; i < lost.size(); ++i)
            lost[i] = lost[i] || FChannelDevice[i] == device;
    }
    // (DWORD)-1 means that no device was selected beforehand, so there is nothing to put back.
    if (selected != DWORD(-1))
        BASS_SetDevice(selected);
    return lost;
}

// Opens a device once, however many channels use it; a second entry in FInitialized would make
// Shutdown free it twice. A device that turns out to be open already counts as opened, and
// Shutdown then closes it as well.
bool TAudioEngine::OpenBassDevice(int device, int rate)
{
    if (Contains(FInitialized, device))
        return true;
    if (!BASS_Init(device, DWORD(rate > 0 ? rate : 48000), 0, nullptr, nullptr) &&
        BASS_ErrorGetCode() != BASS_ERROR_ALREADY)
        return false;
    FInitialized.push_back(device);
    return true;
}

// Opens the server if needed and hangs a new stereo mixer on the port pair. On failure `mixer` is
// 0, which StartJack takes as "no output of its own".
bool TAudioEngine::OpenJackOutput(const TAudioOutput& output, int rate, HSTREAM& mixer)
{
    mixer = 0;
    if (!Contains(FJackDevices, output.Device)) {
        if (!BASS_ASIO_Init(output.Device, BASS_ASIO_THREAD) &&
            BASS_ASIO_ErrorGetCode() != BASS_ERROR_ALREADY)
            return false;
        FJackDevices.push_back(output.Device);
    }
    // Also needed when the server was opened for an earlier channel: another one may have been
    // selected since, and the rate and channel calls below act on the selected device.
    if (!BASS_ASIO_SetDevice(DWORD(output.Device)))
        return false;
    if (rate > 0)
        BASS_ASIO_SetRate(double(rate)); // a driver that keeps its own rate is fine: the mixer follows it
    // The rate is read back after the attempt to set it, so the mixer runs at what the server
    // really uses. It is a decode stream because the JACK output pulls the data from it, and
    // non-stop so that it gives silence while no player is connected.
    const HSTREAM created =
        BASS_Mixer_StreamCreate(DWORD(std::lround(BASS_ASIO_GetRate())), 2,
                                BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
    // The last argument joins the next port as the right channel, which fits the pairs made by
    // JackOutputs. Only a mixer that is connected goes into FMixers; otherwise it is freed right
    // here, as Shutdown would not know of it.
    if (created && BASS_ASIO_ChannelEnableBASS(false, DWORD(output.Channel), created, true)) {
        FMixers.push_back(created);
        mixer = created;
        return true;
    }
    if (created)
        BASS_StreamFree(created);
    return false;
}

// Opens the no-sound device, finds the port pairs, gives each channel a mixer and then starts the
// servers. On failure it returns with whatever is open by then; Start calls Shutdown to close
// that.
bool TAudioEngine::StartJack(TSettings& settings)
{
    FUsesJack = true;
    QString messages;

    // The mixers are decode streams, and device 0 is the one that hosts those, so it has to be
    // open before the first mixer is made.
    if (!OpenBassDevice(0, settings.Audio.Rate)) {
        FLastError =
            QStringLiteral("Het \"geen geluid\"-apparaat van BASS kon niet worden geopend (BASS-fout %1).")
                .arg(BASS_ErrorGetCode());
        return false;
    }
    const TAudioOutputs outputs = JackOutputs();
    if (outputs.isEmpty()) {
        FLastError = QStringLiteral("Geen JACK-server antwoordt.");
        return false;
    }
    const TResolvedOutputs resolved = ResolveOutputs(settings, outputs, outputs.first());
    messages += resolved.Messages;
    FResolved = resolved.Outputs;

    for (int i = 0; i < 4; ++i) {
        const TAudioOutput& out = resolved.Outputs[std::size_t(i)];
        // Channels on the same port pair use one mixer: with channels 0 and 2 both on "JACK
        // (x)|0", channel 2 takes the handle of channel 0. If channel 0 failed, channel 2 copies
        // its 0, without a second attempt or message, and gets the fill-in below.
        int shareWith = -1;
        for (int j = 0; j < i; ++j) {
            if (SameTextAscii(resolved.Outputs[std::size_t(j)].Value, out.Value))
                shareWith = j;
        }
        HSTREAM mixer = 0;
        if (shareWith >= 0) {
            mixer = FChannelMixer[std::size_t(shareWith)];
        } else if (!OpenJackOutput(out, settings.Audio.Rate, mixer)) {
            // A mixer that could not be made is the layer's error; everything else the driver's.
            const int code =
                BASS_ASIO_ErrorGetCode() != BASS_OK ? BASS_ASIO_ErrorGetCode() : BASS_ErrorGetCode();
            messages +=
                QStringLiteral("De JACK-uitgang van %1 (\"%2\") kon niet worden geopend (JACK-fout %3). ")
                    .arg(OutputCaption(i), out.Caption, QString::number(code));
        }
        FChannelMixer[std::size_t(i)] = mixer;
    }

    const auto firstMixer =
        std::find_if(FChannelMixer.begin(), FChannelMixer.end(), [](HSTREAM m) { return m != 0; });
    if (firstMixer == FChannelMixer.end()) {
        FLastError = messages.trimmed();
        return false;
    }
    // Channels without an output of their own play along on the first mixer that works, so after
    // this loop no channel is left at 0.
    const HSTREAM fillIn = *firstMixer;
    for (auto& mixer : FChannelMixer) {
        if (mixer == 0)
            mixer = fillIn;
    }

    // Servers are started once each, after all pairs have their mixers. One that runs is enough to
    // go on; the others leave a message.
    int running = 0;
    for (const int device : FJackDevices) {
        if (BASS_ASIO_SetDevice(DWORD(device)) &&
            (BASS_ASIO_IsStarted() || BASS_ASIO_Start(DWORD(std::max(settings.Audio.Buffer, 0)), 0))) {
            ++running;
        } else {
            messages += QStringLiteral("De JACK-uitvoer kon niet worden gestart (JACK-fout %1). ")
                            .arg(BASS_ASIO_ErrorGetCode());
        }
    }
    if (running == 0) {
        FLastError = messages.trimmed();
        return false;
    }
    BASS_ASIO_SetDevice(DWORD(resolved.Outputs[0].Device));
    FStatus = (AudioApiCaption(QStringLiteral("ASIO")) + QStringLiteral(" - %1 - %2 Hz - buffer %3 samples"))
                  .arg(resolved.Outputs[0].Caption, QString::number(BASS_ASIO_GetRate(), 'f', 0),
                       QString::number(settings.Audio.Buffer));
    // Holds warnings here, not a failure: after a successful start the text may still name outputs
    // that were replaced.
    FLastError = messages.trimmed();
    return true;
}

// Opens a device for each channel; players use the device directly, so there are no mixers. It
// adds to FLastError instead of replacing it, which keeps the reason for an earlier fallback from
// JACK in the text.
bool TAudioEngine::StartPulseAudio(TSettings& settings)
{
    FUsesJack = false;
    QString messages;
    const TAudioOutputs outputs = PulseAudioOutputs();
    if (outputs.isEmpty()) {
        FLastError = (FLastError + QStringLiteral(" Geen enkel audio-apparaat gevonden.")).trimmed();
        return false;
    }
    // The entry that follows the system default is the best fallback, then the default itself.
    TAudioOutput fallback = outputs.first();
    // Each later loop overrules the earlier choice: first entry, then a default one, then the one
    // that follows the system.
    for (const auto& out : outputs) {
        if (out.IsDefault)
            fallback = out;
    }
    for (const auto& out : outputs) {
        if (out.IsVirtual)
            fallback = out;
    }
    const TResolvedOutputs resolved = ResolveOutputs(settings, outputs, fallback);
    messages += resolved.Messages;
    FResolved = resolved.Outputs;

    // A device whose server did not answer in time is not asked again for the next logical
    // output: a wedged server would otherwise hold the start up once per output.
    std::vector<int> timedOut;
    for (int i = 0; i < 4; ++i) {
        const TAudioOutput& out = resolved.Outputs[std::size_t(i)];
        // The preset code is for a device that timed out for an earlier channel. If channels 0 and
        // 1 both use device 3 and it times out, it is asked once and both messages show 40. Other
        // errors are not remembered, so such a device is tried again for the next channel.
        int error = BASS_ERROR_TIMEOUT;
        if (!Contains(timedOut, out.Device) && OpenBassDevice(out.Device, settings.Audio.Rate)) {
            FChannelDevice[std::size_t(i)] = out.Device;
        } else {
            if (!Contains(timedOut, out.Device)) {
                error = BASS_ErrorGetCode();
                if (error == BASS_ERROR_TIMEOUT)
                    timedOut.push_back(out.Device);
            }
            FChannelDevice[std::size_t(i)] = -1;
            messages += QStringLiteral("De uitgang van %1 (%2) kon niet worden geopend (BASS-fout %3). ")
                            .arg(OutputCaption(i), out.Caption, QString::number(error));
        }
    }

    const auto firstDevice =
        std::find_if(FChannelDevice.begin(), FChannelDevice.end(), [](int d) { return d >= 0; });
    if (firstDevice == FChannelDevice.end()) {
        FLastError = (FLastError + u' ' + messages).trimmed();
        return false;
    }
    // As with JACK, a channel whose device failed moves to the first one that opened, so no
    // channel keeps -1.
    const int fillIn = *firstDevice;
    for (auto& device : FChannelDevice) {
        if (device < 0)
            device = fillIn;
    }
    // The rate the devices were opened with (48000 when the settings leave it open).
    const int rate = settings.Audio.Rate > 0 ? settings.Audio.Rate : 48000;
    FStatus = (AudioApiCaption(QStringLiteral("WASAPI")) + QStringLiteral(" - %1 - %2 Hz"))
                  .arg(resolved.Outputs[0].Caption, QString::number(rate));
    FLastError = (FLastError + u' ' + messages).trimmed();
    return true;
}

// Closes everything and opens it again from the settings, in which ResolveOutputs may update names
// and IDs. A return value of true does not mean that the chosen API runs: after a failed JACK
// start it can be PulseAudio.
bool TAudioEngine::Start(TSettings& settings)
{
    // Counts attempts, including those that fail below.
    ++FStartCount;
    Shutdown();
    // Shutdown empties the status but leaves the last error, so that is cleared here.
    FLastError.clear();
    FStatus.clear();

    if (!BassAvailable()) {
        FLastError = QStringLiteral("bass.dll ontbreekt of is een andere versie.");
        return false;
    }
    LoadPlugins();

    if (IsAsioApi(settings.Audio.Api)) {
        if (JackAvailable()) {
            if (StartJack(settings)) {
                FAvailable = true;
                return true;
            }
            const QString error = FLastError;
            // A failed JACK start may leave the no-sound device, servers and mixers open; they are
            // closed before PulseAudio fills the same lists.
            Shutdown();
            FLastError = error;
        } else {
            FLastError = QStringLiteral("Dit programma is zonder JACK gebouwd.");
        }
        FLastError = FLastError.trimmed() + QStringLiteral(" Teruggevallen op ") +
                     AudioApiCaption(QStringLiteral("WASAPI")) + u'.';
    }
    FAvailable = StartPulseAudio(settings);
    return FAvailable;
}

// Works from the consumer back: JACK is stopped first because it reads from the mixers, then the
// mixers are freed, then the devices. With nothing open the loops do nothing, so it may be called
// repeatedly. The last error and the start count stay.
void TAudioEngine::Shutdown()
{
    // A device that cannot be selected any more is gone already; freeing "the current device"
    // then would close someone else's.
    for (const int device : FJackDevices) {
        if (BASS_ASIO_SetDevice(DWORD(device))) {
            BASS_ASIO_Stop();
            BASS_ASIO_Free();
        }
    }
    FJackDevices.clear();
    // Goes through FMixers, where each handle stands once; in FChannelMixer a shared or filled-in
    // mixer appears several times and would be freed more than once.
    for (const HSTREAM mixer : FMixers)
        BASS_StreamFree(mixer);
    FMixers.clear();
    FChannelMixer.fill(0);
    for (const int device : FInitialized) {
        if (BASS_SetDevice(DWORD(device)))
            BASS_Free();
    }
    FInitialized.clear();
    FChannelDevice.fill(-1);
    FResolved.fill(TAudioOutput());
    FAvailable = false;
    FUsesJack = false;
    FStatus.clear();
}

// ---- process-wide instance ---------------------------------------------------------------------

TAudioEngine& AudioEngine()
{
    // Makes an engine when there is none, also after InstallAudioEngine was given null. A
    // reference obtained here is valid only until the next InstallAudioEngine, which destroys the
    // engine behind it.
    auto& engine = ProcessEngine();
    if (!engine)
        engine = std::make_unique<TAudioEngine>();
    return *engine;
}

void InstallAudioEngine(std::unique_ptr<TAudioEngine> engine)
{
    // The assignment destroys the previous engine, whose destructor runs Shutdown, so its outputs
    // are closed before the control panel servers below.
    ProcessEngine() = std::move(engine);
    if (!ProcessEngine())
        TAudioEngine::CloseJackControlPanels();
}

// ---- names shown to the user -------------------------------------------------------------------

QString AudioApiCaption(const QString& api)
{
    // The settings keep the API names "WASAPI" and "ASIO"; only the text shown to the user is
    // translated. An unknown name is returned unchanged.
    if (SameTextAscii(api, QStringLiteral("WASAPI")))
        return QStringLiteral("PulseAudio");
    if (IsAsioApi(api))
        return QStringLiteral("JACK");
    return api;
}

// 1 is French, 2 English and 3 German; any other number gives Dutch.
QString DefaultOutputCaption(int language)
{
    switch (language) {
    case 1:
        return QStringLiteral("Sortie par défaut du système");
    case 2:
        return QStringLiteral("System default output");
    case 3:
        return QStringLiteral("Standardausgabe des Systems");
    default:
        return QStringLiteral("Standaarduitvoer van het systeem");
    }
}

QString DefaultOutputCaption()
{
    return DefaultOutputCaption(CurrentLanguage());
}

} // namespace vopa
