// vopa-tool streamdeck: which Stream Decks are attached and whether they can be opened;
// --test shows the pad numbers on the first one and prints its key presses until Ctrl+C.
#include "ToolCommand.h"
#include "streamdeck/uDeckView.h"
#include "streamdeck/uStreamDeck.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTimer>
#include <csignal>

namespace vopa::tool {
namespace {

// Links the signal handler to the timer callback in testDevice, which is the one place that acts
// on it. A handler may portably write to a volatile sig_atomic_t.
volatile std::sig_atomic_t gInterrupted = 0;

// Only stores the flag, because calling into Qt from a signal handler is not async-signal-safe.
// The timer sees the flag on its next tick and quits the event loop there.
void onInterrupt(int)
{
    gInterrupted = 1;
}

// Pads with zeros to four lowercase hex digits, so 0x6d becomes "006d".
QString hex4(std::uint16_t v)
{
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0'));
}

const QString kUdevHint = QStringLiteral(
    "no access to the device: install packaging/udev/70-vopa-streamdeck.rules (see README), then replug it");

int listDevices(bool json)
{
    auto transport = MakeHidDeckTransport();
    const auto devices = transport->Enumerate(kElgatoVendorId);
    QJsonArray list;
    int supported = 0;
    for (const auto& d : devices) {
        const TDeckModel* model = FindDeckModel(d.ProductId);
        // Unsupported devices get a line in text mode but are left out of the JSON list, and they
        // don't count towards supported.
        if (!model) {
            if (!json)
                printLine(QStringLiteral("%1  %2:%3  (not supported: %4)")
                              .arg(d.Path, hex4(d.VendorId), hex4(d.ProductId), d.ProductString));
            continue;
        }
        ++supported;
        // Access is found out by really opening the device; the result is only compared with null
        // and not kept.
        const bool access = transport->OpenDevice(d.Path) != nullptr;
        if (json) {
            QJsonObject o;
            o[QStringLiteral("path")] = d.Path;
            o[QStringLiteral("vendorId")] = hex4(d.VendorId);
            o[QStringLiteral("productId")] = hex4(d.ProductId);
            o[QStringLiteral("model")] = QString::fromLatin1(model->DeviceName);
            o[QStringLiteral("family")] =
                model->IsV2 ? QStringLiteral("v2") : QStringLiteral("first generation");
            o[QStringLiteral("serial")] = d.SerialNumber;
            o[QStringLiteral("product")] = d.ProductString;
            o[QStringLiteral("access")] = access;
            list.append(o);
        } else {
            // The multi-argument arg() fills all places in one pass, so a percent sign in a path
            // or serial is not taken for a placeholder. The last place stays empty when the device
            // could be opened.
            printLine(QStringLiteral("%1  %2:%3  %4  serial %5%6")
                          .arg(d.Path, hex4(d.VendorId), hex4(d.ProductId),
                               QString::fromLatin1(model->DeviceName),
                               d.SerialNumber.isEmpty() ? QStringLiteral("-") : d.SerialNumber,
                               access ? QString() : QStringLiteral("  (") + kUdevHint + QLatin1Char(')')));
        }
    }
    // JSON mode prints one object even when nothing was found; "devices" is then an empty array.
    if (json) {
        QJsonObject o;
        o[QStringLiteral("devices")] = list;
        printJson(o);
    } else if (supported == 0) {
        printLine(QStringLiteral("no supported Stream Deck attached"));
    }
    // The exit code is 0 even if no device is found or none can be opened, so scripts have to read
    // the output.
    return 0;
}

int testDevice(bool json)
{
    auto transport = MakeHidDeckTransport();
    bool found = false;
    // Looking for a supported model first lets "none attached" and "cannot open" give different
    // messages, though both return 1.
    for (const auto& d : transport->Enumerate(kElgatoVendorId))
        found = found || FindDeckModel(d.ProductId) != nullptr;
    if (!found) {
        printError(QStringLiteral("vopa-tool streamdeck: no supported Stream Deck attached"));
        return 1;
    }
    TDeckView view(transport);
    // Pads are counted from 0 in the code and from 1 in the output: pad 0 prints as "pad 1
    // pressed". A negative pad leaves the number out.
    auto report = [json](const char* event, int pad) {
        if (json) {
            QJsonObject o;
            o[QStringLiteral("event")] = QString::fromLatin1(event);
            if (pad >= 0)
                o[QStringLiteral("pad")] = pad + 1;
            printJson(o);
        } else {
            printLine(pad >= 0 ? QStringLiteral("pad %1 %2").arg(pad + 1).arg(QString::fromLatin1(event))
                               : QString::fromLatin1(event));
        }
    };
    // The callbacks are set before SetEnabled so that they are in place when the connection comes
    // up.
    view.OnPadPress = [&](TDeckView&, int pad) { report("pressed", pad); };
    view.OnPadHold = [&](TDeckView&, int pad) { report("held", pad); };
    view.OnConnectionChange = [&](TDeckView& v) {
        if (!json) {
            printLine(v.Connected()
                          ? QStringLiteral("connected: %1 (press keys; Ctrl+C ends)").arg(v.DeviceName())
                          : QStringLiteral("disconnected; waiting for the device"));
        } else {
            QJsonObject o;
            o[QStringLiteral("event")] =
                v.Connected() ? QStringLiteral("connected") : QStringLiteral("disconnected");
            o[QStringLiteral("model")] = v.DeviceName();
            printJson(o);
        }
    };
    view.SetEnabled(true);
    // The device is opened on its own thread: wait for that here (a tool may wait).
    view.WaitIdle(5000);
    view.Poll();
    if (!view.Connected()) {
        printError(QStringLiteral("vopa-tool streamdeck: cannot open the Stream Deck; ") + kUdevHint);
        return 1;
    }

    // Until here Ctrl+C has its default effect and ends the process, even during the wait above.
    gInterrupted = 0;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (gInterrupted) {
            QCoreApplication::quit();
            return;
        }
        view.Poll();
        // Goes through all kDeckKeyCount pads on every tick, with a default TPadInfo for each.
        for (int i = 0; i < kDeckKeyCount; ++i)
            view.UpdatePad(i, TPadInfo{}, false, false, false, 0, 0);
    });
    // 40 ms gives about 25 polls per second and is also roughly the longest delay before Ctrl+C is
    // noticed.
    timer.start(40);
    QCoreApplication::exec();
    // Comes before the default signal actions are restored, so a second Ctrl+C during the reset
    // only sets the flag again instead of killing the process halfway.
    view.SetEnabled(false); // resets the keys
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return 0;
}

int run(const QStringList& args)
{
    const bool json = hasFlag(args, QStringLiteral("--json"));
    // --test wins over listing; --json only changes the output format of either mode.
    if (hasFlag(args, QStringLiteral("--test")))
        return testDevice(json);
    return listDevices(json);
}

} // namespace

VOPA_TOOL_COMMAND(
    "streamdeck",
    "streamdeck [--json]          list attached Stream Decks and whether they can be opened\n"
    "  streamdeck --test [--json]   show pad numbers on the first one, print key presses until Ctrl+C",
    run);

} // namespace vopa::tool
