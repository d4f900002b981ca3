// vopa-tool devices: the outputs of both kinds, as the settings dialog would offer them.
#include "ToolCommand.h"
#include "audio/bass.h"

#include <QJsonArray>

using namespace vopa::audio;

namespace {

// Lists the BASS devices and then the BASS_ASIO devices, building the JSON arrays and the text
// lines in the same pass and printing one of the two at the end. The first kind is described by
// its device info alone. The second has to be opened for a moment, because its channel names and
// rate can only be asked of an initialised device. Finding no device is a normal result, so the
// exit code is 0 in each case.
int runDevices(const QStringList& args)
{
    const bool json = vopa::tool::hasFlag(args, QStringLiteral("--json"));
    QJsonArray wasapi;
    QStringList lines;
    lines << QStringLiteral("PulseAudio outputs (stored in the settings as \"WASAPI\"):");
    BASS_DEVICEINFO info{};
    // Starts at 1 because device 0 is the silent "no sound" device in BASS. The call fails at the
    // first index past the end, which ends the loop.
    for (DWORD d = 1; BASS_GetDeviceInfo(d, &info); ++d) {
        const QString name = QString::fromUtf8(info.name);
        const QString driver = QString::fromUtf8(info.driver);
        const bool isDefault = info.flags & BASS_DEVICE_DEFAULT;
        const bool enabled = info.flags & BASS_DEVICE_ENABLED;
        wasapi.append(QJsonObject{{QStringLiteral("device"), static_cast<int>(d)},
                                  {QStringLiteral("name"), name},
                                  {QStringLiteral("driver"), driver},
                                  {QStringLiteral("default"), isDefault},
                                  {QStringLiteral("enabled"), enabled}});
        // An entry without a driver is shown as the one that follows the server's default output;
        // the others show their driver in brackets.
        lines << QStringLiteral("  %1  %2%3%4%5")
                     .arg(d)
                     .arg(name)
                     .arg(driver.isEmpty() ? QStringLiteral("  (follows the server's default output)")
                                           : QStringLiteral("  [%1]").arg(driver))
                     .arg(isDefault ? QStringLiteral("  default") : QString())
                     .arg(enabled ? QString() : QStringLiteral("  (not present)"));
    }
    if (wasapi.isEmpty())
        lines << QStringLiteral("  none (no PulseAudio server answers)");

    QJsonArray asio;
    lines << QStringLiteral("JACK outputs (stored in the settings as \"ASIO\"):");
    BASS_ASIO_DEVICEINFO ai{};
    // Unlike the list above, BASS_ASIO numbers its real devices from 0.
    for (DWORD d = 0; BASS_ASIO_GetDeviceInfo(d, &ai); ++d) {
        const QString name = QString::fromUtf8(ai.name);
        const QString driver = QString::fromUtf8(ai.driver);
        const bool opened = BASS_ASIO_Init(static_cast<int>(d), BASS_ASIO_THREAD);
        // BASS_ERROR_ALREADY means the device was initialised before, so it is enough to select
        // it. With any other error the device is left out of both outputs.
        if (!opened && !(BASS_ASIO_ErrorGetCode() == BASS_ERROR_ALREADY && BASS_ASIO_SetDevice(d)))
            continue;
        BASS_ASIO_INFO inf{};
        // This and the following calls take no device number: they work on the current one, which
        // Init or SetDevice has just chosen.
        BASS_ASIO_GetInfo(&inf);
        QJsonArray outputs;
        QStringList names;
        for (DWORD c = 0; c < inf.outputs; ++c) {
            BASS_ASIO_CHANNELINFO ci{};
            // The false asks for output channels; true would ask for inputs.
            if (BASS_ASIO_ChannelGetInfo(false, c, &ci)) {
                outputs.append(QString::fromUtf8(ci.name));
                names << QString::fromUtf8(ci.name);
            }
        }
        const double rate = BASS_ASIO_GetRate();
        asio.append(QJsonObject{{QStringLiteral("device"), static_cast<int>(d)},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("driver"), driver},
                                {QStringLiteral("default"), d == 0},
                                {QStringLiteral("rate"), rate},
                                {QStringLiteral("outputs"), outputs}});
        lines << QStringLiteral("  %1  %2  [%3]  %4 Hz, %5 outputs").arg(d).arg(name, driver).arg(rate).arg(inf.outputs);
        // Outputs are offered in stereo pairs by the number of their first channel. Five names
        // give "--channel 0" and "--channel 2"; the fifth has no partner and gets no line.
        for (int c = 0; c + 1 < names.size(); c += 2)
            lines << QStringLiteral("       --channel %1: %2 / %3").arg(c).arg(names[c], names[c + 1]);
        // Frees only what this loop opened; a device that was already initialised stays as it was.
        if (opened)
            BASS_ASIO_Free();
    }
    if (asio.isEmpty())
        lines << QStringLiteral("  none (no JACK server runs)");

    if (json) {
        vopa::tool::printJson(QJsonObject{{QStringLiteral("wasapi"), wasapi}, {QStringLiteral("asio"), asio}});
    } else {
        for (const auto& l : lines)
            vopa::tool::printLine(l);
    }
    return 0;
}

} // namespace

VOPA_TOOL_COMMAND("devices", "devices [--json]            list the PulseAudio and JACK outputs", runDevices);
