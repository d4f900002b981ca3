// vopa-tool scan FOLDER [--json]: the playable files of a folder with their sizes and durations,
// as the folder browser lists them.
#include "ToolCommand.h"

#include "core/uError.h"
#include "library/uFiles.h"

#include <QFileInfo>
#include <QJsonArray>

namespace {

// Takes one folder argument, has ScanFolder list it, and prints the rows as one JSON object or as
// tab-separated lines. Exit code 2 means wrong usage, 1 a failed scan or a path that is no folder,
// 0 success.
int runScan(const QStringList& args)
{
    using namespace vopa::tool;
    const QStringList folders = positional(args);
    if (folders.size() != 1) {
        printError(QStringLiteral("usage: vopa-tool scan FOLDER [--json]"));
        return 2;
    }
    const QString folder = folders[0];
    std::vector<vopa::TFolderFile> files;
    try {
        files = vopa::ScanFolder(folder);
    } catch (const vopa::EVopaError& e) {
        printError(QStringLiteral("vopa-tool scan: %1: %2").arg(folder, e.Message()));
        return 1;
    }
    if (hasFlag(args, QStringLiteral("--json"))) {
        // Size and duration stay raw numbers here; only the text branch formats them. No files
        // gives an empty array.
        QJsonArray rows;
        for (const auto& f : files)
            rows.append(QJsonObject{{QStringLiteral("name"), f.Name},
                                    {QStringLiteral("ext"), f.Ext},
                                    {QStringLiteral("size"), f.Size},
                                    {QStringLiteral("duration_ms"), f.DurationMs}});
        printJson(QJsonObject{{QStringLiteral("files"), rows}});
    } else {
        // One arg() call fills all four places in a single pass, so a name such as "100%2.mp3" is
        // not itself substituted.
        for (const auto& f : files)
            printLine(QStringLiteral("%1\t%2\t%3\t%4")
                          .arg(f.Name, f.Ext, vopa::FormatFileSize(f.Size), vopa::FormatFileDuration(f.DurationMs)));
    }
    // Runs after the output, so a --json caller gets a files array even here and must check the
    // exit code.
    if (!QFileInfo(folder).isDir()) {
        printError(QStringLiteral("vopa-tool scan: not a folder: %1").arg(folder));
        return 1;
    }
    return 0;
}

} // namespace

VOPA_TOOL_COMMAND("scan", "scan FOLDER [--json]         playable files of a folder with size and duration", runScan);
