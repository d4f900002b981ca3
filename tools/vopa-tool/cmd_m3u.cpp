// vopa-tool m3u: what an import of an M3U / M3U8 file would read, without saving anything.
#include "ToolCommand.h"

#include "core/uError.h"
#include "playlists/uUserPlaylists.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace vopa;
using namespace vopa::tool;

namespace {

// Reads one playlist file with ReadM3U and prints the steps it returned, as tab-separated lines or
// as one JSON object, with exit code 0 for a list, 1 for an EVopaError and 2 for wrong arguments.
int RunM3U(const QStringList& args)
{
    const QStringList pos = positional(args);
    const bool json = hasFlag(args, QStringLiteral("--json"));
    if (pos.size() != 1) {
        printError(QStringLiteral("usage: vopa-tool m3u FILE [--json]"));
        return 2;
    }
    try {
        // The whole list is read before the first line is printed, so an error thrown while
        // reading leaves no half list on the output.
        const auto steps = ReadM3U(pos[0]);
        if (json) {
            QJsonArray list;
            for (const auto& it : steps)
                list.append(QJsonObject{{QStringLiteral("step"), it.StepNumber},
                                        {QStringLiteral("description"), it.Description},
                                        {QStringLiteral("title"), it.Media.Title},
                                        {QStringLiteral("file"), it.Media.FileName}});
            // Success and failure carry the same three keys, so a script can read ok, error and
            // steps without testing which exist.
            printJson(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("error"), QString()},
                                  {QStringLiteral("steps"), list}});
        } else {
            for (const auto& it : steps)
                printLine(QStringLiteral("%1\t%2\t%3").arg(it.StepNumber).arg(it.Description, it.Media.FileName));
            // An empty list is no error: it prints "0 steps" and returns 0.
            printLine(QStringLiteral("%1 steps").arg(steps.size()));
        }
        return 0;
    } catch (const EVopaError& e) {
        if (json)
            printJson(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), e.Message()},
                                  {QStringLiteral("steps"), QJsonArray()}});
        else
            printError(e.Message());
        return 1;
    }
}

} // namespace

VOPA_TOOL_COMMAND("m3u", "m3u FILE [--json]   what an M3U / M3U8 import would read", RunM3U);
