// vopa-tool play: plays a file through the audio layer, printing position and levels each second,
// and at the end the dropouts counted on its output (periods filled with silence because the
// decoded audio was not there in time).
#include "ToolCommand.h"
#include "audio/bass.h"
#include "core/uUtils.h"

#include <QJsonArray>
#include <QThread>
#include <cmath>

using namespace vopa::audio;

namespace {

// Plays one file and reports each second where playback stands and how loud it is, with the
// dropouts and gaps of the output at the end. runPlay checks the options, opens the output, builds
// the stream, starts it and watches it until the file ends or the time is up. The output is either
// a device that plays the stream itself or a JACK channel pair fed by a mixer, which is why many
// steps have two calls. fail() adds the latest BASS error code to a text, so it has to run before
// another BASS call replaces that code.
QString fail(const QString& what)
{
    return QStringLiteral("%1 (error %2)").arg(what).arg(BASS_ErrorGetCode());
}

// Returns 2 for wrong arguments, 1 when the audio layer refuses a step and 0 after playing, also
// when dropouts were counted.
int runPlay(const QStringList& args)
{
    using namespace vopa::tool;
    const QStringList withValue{QStringLiteral("--device"),  QStringLiteral("--asio"),
                                QStringLiteral("--channel"), QStringLiteral("--tempo"),
                                QStringLiteral("--start"),   QStringLiteral("--seconds"),
                                QStringLiteral("--tempo-at")};
    const QStringList files = positional(args, withValue);
    const bool json = hasFlag(args, QStringLiteral("--json"));
    if (files.size() != 1) {
        printError(
            QStringLiteral("usage: vopa-tool play FILE [--device N | --asio N --channel C] [--tempo P] "
                           "[--tempo-at S:P] [--start S] [--seconds S] [--json]"));
        return 2;
    }
    // Each bad number clears this flag and none sets it again, so one test after the last option
    // covers them together. A missing option returns its default and leaves the flag alone.
    bool ok = true;
    auto number = [&](const QString& opt, double def) {
        const auto v = optionValue(args, opt);
        if (!v)
            return def;
        bool good = false;
        const double d = v->toDouble(&good);
        ok = ok && good && std::isfinite(d);
        return d;
    };
    // Giving --asio selects the JACK path, and --device is then not read. Without either, -1 asks
    // BASS for the default device.
    const bool useJack = optionValue(args, QStringLiteral("--asio")).has_value();
    const int device = static_cast<int>(
        number(useJack ? QStringLiteral("--asio") : QStringLiteral("--device"), useJack ? 0 : -1));
    const int channel = static_cast<int>(number(QStringLiteral("--channel"), 0));
    const double tempo = number(QStringLiteral("--tempo"), 0);
    const double start = number(QStringLiteral("--start"), 0);
    const double seconds = number(QStringLiteral("--seconds"), 0);
    // --tempo-at S:P sets the tempo to P % once S seconds have played (to hear and time a change).
    double changeAt = -1;
    double changeTo = 0;
    if (const auto v = optionValue(args, QStringLiteral("--tempo-at"))) {
        const QStringList parts = v->split(QLatin1Char(':'));
        bool goodAt = false;
        bool goodTo = false;
        // "12:-5" gives second 12 and -5 %. "12" alone has one part, so both flags stay false and
        // the option is refused.
        if (parts.size() == 2) {
            changeAt = parts[0].toDouble(&goodAt);
            changeTo = parts[1].toDouble(&goodTo);
        }
        ok = ok && goodAt && goodTo && std::isfinite(changeAt) && std::isfinite(changeTo) && changeAt >= 0 &&
             changeTo >= -50 && changeTo <= 50;
    }
    if (!ok || channel < 0 || tempo < -50 || tempo > 50 || start < 0 || seconds < 0) {
        printError(QStringLiteral("play: bad number in the options"));
        return 2;
    }
    const QString file = files.first();
    // Returns 1 so that a failing step can report and leave in one statement. "code" is the BASS
    // code; the JACK messages carry the code of BASS_ASIO_ErrorGetCode in their text.
    auto error = [&](const QString& text) {
        if (json)
            printJson(QJsonObject{{QStringLiteral("file"), file},
                                  {QStringLiteral("error"), text},
                                  {QStringLiteral("code"), BASS_ErrorGetCode()}});
        else
            printError(QStringLiteral("play: ") + text);
        return 1;
    };

    HSTREAM mixer = 0;
    if (useJack) {
        // Device 0 makes no sound, but BASS must be initialised before it can create streams, even
        // when JACK carries the audio. A device that is already open is accepted.
        if (!BASS_Init(0, 48000, 0) && BASS_ErrorGetCode() != BASS_ERROR_ALREADY)
            return error(fail(QStringLiteral("the no-sound device could not be opened")));
        if (!BASS_ASIO_Init(device, BASS_ASIO_THREAD))
            return error(QStringLiteral("JACK output %1 could not be opened (error %2)")
                             .arg(device)
                             .arg(BASS_ASIO_ErrorGetCode()));
        // The mixer runs at the rate of the output. It is a decoding channel because the output
        // pulls the data from it, and NONSTOP lets it deliver silence until the file is added.
        mixer = BASS_Mixer_StreamCreate(static_cast<DWORD>(std::lround(BASS_ASIO_GetRate())), 2,
                                        BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
        if (!mixer || !BASS_ASIO_ChannelEnableBASS(false, static_cast<DWORD>(channel), mixer, true) ||
            !BASS_ASIO_Start(512, 0))
            return error(QStringLiteral("JACK channel pair %1 could not be started (error %2)")
                             .arg(channel)
                             .arg(BASS_ASIO_ErrorGetCode()));
    } else {
        if (!BASS_Init(device, 48000, 0) && BASS_ErrorGetCode() != BASS_ERROR_ALREADY)
            return error(fail(QStringLiteral("output %1 could not be opened").arg(device)));
    }
    // A tempo stream is also built when just a later change is asked for, because the attribute is
    // set on that stream while it plays.
    const bool fx = tempo != 0 || changeAt >= 0;
    DWORD flags = BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT;
    // A mixer or a tempo stream needs a decoding channel as its source. Plain playing on a device
    // is the one case without this flag.
    if (useJack || fx)
        flags |= BASS_STREAM_DECODE;
    HSTREAM stream = BASS_StreamCreateFile(file, flags);
    if (!stream)
        return error(fail(QStringLiteral("the file could not be opened")));
    if (fx) {
        // With FREESOURCE the tempo stream owns the file stream, so freeing the one at the end
        // frees both.
        const HSTREAM t =
            BASS_FX_TempoCreate(stream, BASS_FX_FREESOURCE | (useJack ? BASS_STREAM_DECODE : 0));
        if (!t) {
            // The text is made first, because freeing the stream can replace the error code. No
            // tempo stream took over the source, so it is freed by hand.
            const QString e = fail(QStringLiteral("no tempo stream"));
            BASS_StreamFree(stream);
            return error(e);
        }
        stream = t;
        BASS_ChannelSetAttribute(stream, BASS_ATTRIB_TEMPO, static_cast<float>(tempo));
    }
    // The number of the device really in use, where the option may have been -1. The counters at
    // the end are asked for by this number.
    const DWORD outputDevice = BASS_GetDevice();
    const double length = BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetLength(stream, BASS_POS_BYTE));
    // Done before playback starts, so nothing of the beginning is heard.
    if (start > 0 &&
        !BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, start), BASS_POS_BYTE))
        return error(fail(QStringLiteral("cannot start at %1 s").arg(start)));
    // The mixer is already running, so adding the stream is what starts it. CHAN_BUFFER keeps
    // recent data of the stream, which the level reading in the loop needs.
    const bool started =
        useJack
            ? BASS_Mixer_StreamAddChannel(
                  mixer, stream, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_NORAMPIN)
            : BASS_ChannelPlay(stream, false);
    if (!started)
        return error(fail(QStringLiteral("playback failed")));

    QJsonArray ticks;
    const qint64 t0 = vopa::TickCount64();
    double played = 0;
    for (int tick = 1;; ++tick) {
        // Reckoned from the start and not from the last tick, so delays do not add up: tick 3 is
        // due at 3000 ms even if tick 2 came at 2150.
        const qint64 due = t0 + tick * 1000LL;
        bool active = true;
        // Looks about every 20 ms, so that the end of the file, the time limit and the tempo
        // change are noticed well within the second.
        while (vopa::TickCount64() < due) {
            QThread::msleep(20);
            active = (useJack ? BASS_Mixer_ChannelIsActive(stream) : BASS_ChannelIsActive(stream)) !=
                     BASS_ACTIVE_STOPPED;
            // Clock time since the start, not the position in the file.
            played = (vopa::TickCount64() - t0) / 1000.0;
            if (changeAt >= 0 && played >= changeAt) {
                BASS_ChannelSetAttribute(stream, BASS_ATTRIB_TEMPO, static_cast<float>(changeTo));
                changeAt = -1;
            }
            if (!active || (seconds > 0 && played >= seconds))
                break;
        }
        const QWORD posBytes = useJack ? BASS_Mixer_ChannelGetPosition(stream, BASS_POS_BYTE)
                                       : BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
        const double pos = BASS_ChannelBytes2Seconds(stream, posBytes);
        // One value for each side, measured over 0.02 s.
        float lv[2] = {};
        if (useJack)
            BASS_Mixer_ChannelGetLevelEx(stream, lv, 0.02f, BASS_LEVEL_STEREO);
        else
            BASS_ChannelGetLevelEx(stream, lv, 0.02f, BASS_LEVEL_STEREO);
        // "at": when the position was read, in seconds since the start; on a busy machine a tick
        // comes late, and the position is only comparable with the time it was read.
        ticks.append(QJsonObject{{QStringLiteral("at"), (vopa::TickCount64() - t0) / 1000.0},
                                 {QStringLiteral("position"), pos},
                                 {QStringLiteral("left"), lv[0]},
                                 {QStringLiteral("right"), lv[1]}});
        if (!json)
            printLine(QStringLiteral("%1 / %2 s   L %3  R %4")
                          .arg(pos, 0, 'f', 2)
                          .arg(length, 0, 'f', 2)
                          .arg(lv[0], 0, 'f', 3)
                          .arg(lv[1], 0, 'f', 3));
        // Tested after the tick is stored, so the last one can be shorter than a second: --seconds
        // 2.5 gives ticks at about 1, 2 and 2.5 s.
        if (!active || (seconds > 0 && played >= seconds))
            break;
    }
    const QWORD outputDropouts =
        useJack ? BASS_ChannelGetDropouts(mixer) : BASS_GetDeviceDropouts(outputDevice);
    // -1 as a QWORD marks a count that could not be read; printed as it is, it would be
    // 18446744073709551615. A 0 in the report can therefore also mean unknown.
    const QWORD dropouts = outputDropouts == QWORD(-1) ? 0 : outputDropouts;
    const QWORD outputMs = useJack ? BASS_ChannelGetDropoutMs(mixer) : BASS_GetDeviceDropoutMs(outputDevice);
    const QWORD dropoutMs = outputMs == QWORD(-1) ? 0 : outputMs;
    QWORD gapMs = 0;
    const QWORD outputGaps =
        useJack ? BASS_ChannelGetOutputGaps(mixer, &gapMs) : BASS_GetDeviceOutputGaps(outputDevice, &gapMs);
    const QWORD gaps = outputGaps == QWORD(-1) ? 0 : outputGaps;
    // The counters were read above, while the mixer and the output still existed. The stream
    // leaves the mixer before the output is stopped and released.
    if (useJack) {
        BASS_Mixer_ChannelRemove(stream);
        BASS_ASIO_Stop();
        BASS_ASIO_Free();
    }
    BASS_StreamFree(stream);
    if (json)
        printJson(QJsonObject{{QStringLiteral("file"), file},
                              {QStringLiteral("length"), length},
                              {QStringLiteral("played"), played},
                              {QStringLiteral("ticks"), ticks},
                              {QStringLiteral("dropouts"), static_cast<qint64>(dropouts)},
                              {QStringLiteral("dropout_ms"), static_cast<qint64>(dropoutMs)},
                              {QStringLiteral("output_gaps"), static_cast<qint64>(gaps)},
                              {QStringLiteral("output_gap_ms"), static_cast<qint64>(gapMs)}});
    else
        printLine(QStringLiteral("dropouts: %1 (%2 ms), output gaps: %3 (%4 ms)")
                      .arg(dropouts)
                      .arg(dropoutMs)
                      .arg(gaps)
                      .arg(gapMs));
    return 0;
}

} // namespace

VOPA_TOOL_COMMAND("play",
                  "play FILE [--device N | --asio N --channel C] [--tempo P] [--start S] [--seconds S]",
                  runPlay);
