// vopa-tool link HOST PORT [--json]: the connection test of the settings dialog, from a shell.
#include "ToolCommand.h"

#include "link/uVopaIOLink.h"

namespace {

// Passes the address and port to one probe call and turns its outcome into a sentence and an exit
// code: 0 for a welcome, 1 for the other outcomes, 2 for a wrong count of arguments.
int runLink(const QStringList& args)
{
    using namespace vopa;
    using namespace vopa::tool;
    const bool json = hasFlag(args, QStringLiteral("--json"));
    const QStringList pos = positional(args);
    if (pos.size() != 2) {
        printError(QStringLiteral("usage: vopa-tool link HOST PORT [--json]"));
        return 2;
    }
    // Text that is not a whole number becomes port 0 and still goes to the probe: "abc" is passed
    // as 0, and no range is checked here.
    bool numeric = false;
    int port = pos[1].trimmed().toInt(&numeric);
    if (!numeric)
        port = 0;

    const TVopaProbeResult r = ProbeVopaServer(pos[0], port);
    QString text;
    switch (r.Outcome) {
    case TVopaProbeResult::TOutcome::BadInput:
        text = QStringLiteral("Enter an address and a port first.");
        break;
    case TVopaProbeResult::TOutcome::NoConnection:
        text = QStringLiteral("No connection: ") + r.ErrorText;
        break;
    case TVopaProbeResult::TOutcome::NoAnswer:
        text = QStringLiteral("Connected, but no answer from VOPA-IO.");
        break;
    case TVopaProbeResult::TOutcome::Welcome:
        text = QStringLiteral("VOPA-IO responds (protocol %1).").arg(r.Protocol);
        break;
    }
    // A server that accepts the connection but stays silent is no success: ok is false and the
    // exit code 1.
    const bool ok = r.Outcome == TVopaProbeResult::TOutcome::Welcome;
    if (json)
        printJson(QJsonObject{{QStringLiteral("ok"), ok}, {QStringLiteral("text"), text}});
    else
        printLine(text);
    return ok ? 0 : 1;
}

} // namespace

VOPA_TOOL_COMMAND("link", "link HOST PORT [--json]      test the studio link: HELLO PROBE TEST, wait 3 s for WELCOME",
                  runLink);
