// vopa-tool version [--json] (also --version): the version compiled into the program and its
// tools, and the settings file an installed VOPA-Live beside this tool uses.
#include "ToolCommand.h"
#include "core/uPaths.h"
#include "core/uSettings.h"
#include "core/uVersionInfo.h"

namespace {

int runVersion(const QStringList& args)
{
    using namespace vopa;
    using namespace vopa::tool;
    const QString product = VersionInfoValue(QStringLiteral("ProductName"));
    const QString version = VersionInfoValue(QStringLiteral("ProductVersion"));
    const QString exeFolder = ExecutableFolder();
    const bool installed = IsInstalledProgramFolder(exeFolder);
    // In a build folder the program does not sit beside this tool, so no settings file is named.
    const QString settings = installed ? SettingsFileNameFor(exeFolder) : QString();
    if (hasFlag(args, QStringLiteral("--json"))) {
        printJson(
            QJsonObject{{QStringLiteral("product"), product},
                        {QStringLiteral("version"), version},
                        {QStringLiteral("file_version"), VersionInfoValue(QStringLiteral("FileVersion"))},
                        {QStringLiteral("installed"), installed},
                        {QStringLiteral("settings"), settings}});
        return 0;
    }
    printLine(QStringLiteral("%1 %2").arg(product, version));
    if (installed)
        printLine(QStringLiteral("settings: %1").arg(settings));
    return 0;
}

} // namespace

VOPA_TOOL_COMMAND("version",
                  "version [--json]             the version; where an installed copy keeps its settings",
                  runVersion);
