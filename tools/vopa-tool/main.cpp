// vopa-tool: a command-line companion for station technicians.
#include "ToolCommand.h"
#include "core/uPaths.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace vopa::tool {
namespace {
// The vector is a function-local static, built on the first call, so a registerCommand call made
// during static initialisation finds it ready, whatever order the source files are initialised in.
std::vector<Command>& registry()
{
    static std::vector<Command> commands;
    return commands;
}
} // namespace

// The result is constant so that a registration can serve as the initialiser of a variable. Names
// are not compared here; main runs the first entry that matches.
bool registerCommand(Command command)
{
    registry().push_back(std::move(command));
    return true;
}

bool hasFlag(const QStringList& args, const QString& flag)
{
    return args.contains(flag);
}

// The loop stops one short of the end so that args[i + 1] exists. An option standing last
// therefore gives nullopt, just like an absent one. The first occurrence wins, and its value is
// returned even if it begins with dashes.
std::optional<QString> optionValue(const QStringList& args, const QString& option)
{
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == option)
            return args[i + 1];
    }
    return std::nullopt;
}

// Each option that takes a value must be listed, or its value is kept as a positional word;
// --settings is built in. With nothing listed, "--settings a.ini --json b.txt" gives just "b.txt".
// Words with a single dash are kept.
QStringList positional(const QStringList& args, const QStringList& optionsWithValue)
{
    QStringList result;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (optionsWithValue.contains(args[i]) || args[i] == QLatin1String("--settings")) {
            ++i;
            continue;
        }
        if (args[i].startsWith(QLatin1String("--")))
            continue;
        result << args[i];
    }
    return result;
}

// Callers need to test error before using file, which stays empty on the two early returns. A
// missing default file is no error: found is false and error stays empty.
SettingsSource findSettings(const QStringList& args, const QString& positionalFile)
{
    SettingsSource source;
    const auto named = optionValue(args, QStringLiteral("--settings"));
    // hasFlag is needed because optionValue cannot tell a trailing --settings from none at all.
    // The dash test catches "--settings --json", where the next flag would be taken for the file
    // name.
    if (hasFlag(args, QStringLiteral("--settings")) &&
        (!named || named->isEmpty() || named->startsWith(u'-'))) {
        source.error = QStringLiteral("--settings takes the settings file");
        return source;
    }
    if (named && !positionalFile.isEmpty()) {
        source.error =
            QStringLiteral("give the settings file once: %1 or --settings %2").arg(positionalFile, *named);
        return source;
    }
    const QString given = named ? *named : positionalFile;
    source.file = QFileInfo(given.isEmpty() ? UserProgramFolder() + QStringLiteral("/settings.ini") : given)
                      .absoluteFilePath();
    source.found = QFileInfo(source.file).isFile();
    // A file the technician named must be there: reading the defaults instead would report
    // another station than the one asked for.
    if (!given.isEmpty() && !source.found)
        source.error = QStringLiteral("no such settings file: %1").arg(source.file);
    return source;
}

QString settingsLine(const SettingsSource& source)
{
    return QStringLiteral("settings: %1%2")
        .arg(source.file, source.found ? QString() : QStringLiteral(" (not found: defaults)"));
}

void insertSettings(QJsonObject& object, const SettingsSource& source)
{
    object.insert(QStringLiteral("settings"), source.file);
    object.insert(QStringLiteral("settings_found"), source.found);
}

// Returns code unchanged, so a command can report and end in one statement. The JSON answer goes
// to stdout, the plain text to stderr; settings may be null.
int failReport(bool json, const QString& message, int code, const SettingsSource* settings)
{
    if (json) {
        QJsonObject answer{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
        if (settings)
            insertSettings(answer, *settings);
        printJson(answer);
    } else {
        if (settings)
            printError(settingsLine(*settings));
        printError(message);
    }
    return code;
}

void printLine(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is normally buffered in blocks; flushing lets a reader see each line at
    // once and keeps it in order with stderr.
    std::fflush(stdout);
}

void printError(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

void printJson(const QJsonObject& object)
{
    printLine(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

} // namespace vopa::tool

namespace {
void printUsage()
{
    using namespace vopa::tool;
    // This is a copy, so sorting leaves the registry itself in registration order.
    auto commands = registry();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    printLine(QStringLiteral("usage: vopa-tool COMMAND [ARGS...]   (every command takes --json)"));
    printLine(QStringLiteral(
        "The commands that read the program's settings take --settings FILE; without it they read\n"
        "~/.config/vopa-live/settings.ini, where an installed VOPA-Live keeps them.\n"));
    for (const auto& c : commands)
        printLine(QStringLiteral("  ") + c.usage);
}
} // namespace

int main(int argc, char** argv)
{
    // Pictures (key images, covers) are drawn without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only the pictures of the windows and the soak (which reads a folder as the folder tab does)
    // need widgets.
    const bool widgets =
        argc > 1 && (std::strcmp(argv[1], "pictures") == 0 || std::strcmp(argv[1], "soak") == 0);
    std::unique_ptr<QGuiApplication> app;
    if (widgets)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QGuiApplication>(argc, argv);
    // Qt has already removed the options it handles itself, and mid(1) drops the program name.
    QStringList args = app->arguments().mid(1);
    if (args.isEmpty() || args[0] == QLatin1String("help") || args[0] == QLatin1String("--help")) {
        printUsage();
        // A bare call counts as a usage error, while asking for help succeeds.
        return args.isEmpty() ? 2 : 0;
    }
    QString name = args.takeFirst();
    if (name == QLatin1String("--version"))
        name = QStringLiteral("version");
    for (const auto& c : vopa::tool::registry()) {
        if (c.name == name)
            return c.run(args);
    }
    vopa::tool::printError(QStringLiteral("vopa-tool: unknown command '%1'").arg(name));
    printUsage();
    return 2;
}
