#pragma once
// Subcommands of vopa-tool. Each cmd_*.cpp registers one or more commands with
// VOPA_TOOL_COMMAND; main.cpp dispatches on the first argument.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vopa::tool {

struct Command
{
    QString name;
    QString usage; // one or more lines shown by "vopa-tool help"
    std::function<int(const QStringList& args)> run; // args without the command name
};

bool registerCommand(Command command);

// Argument helpers shared by the subcommands.
bool hasFlag(const QStringList& args, const QString& flag);
std::optional<QString> optionValue(const QStringList& args, const QString& option);
// The arguments that are neither options nor option values. "--settings" always takes a value.
QStringList positional(const QStringList& args, const QStringList& optionsWithValue = {});

// The program's settings file a command reads, and whether it is there.
struct SettingsSource
{
    QString file;       // absolute path
    bool found = false; // false: the command goes on with the defaults
    QString error;      // not empty: the named file does not exist, or two files were named
};

// The file named with "--settings FILE" (or as `positionalFile`, the older way of audio-check and
// soak); else the one an installed VOPA-Live reads for this user, ~/.config/vopa-live/settings.ini
// (XDG_CONFIG_HOME moves it). A program run from its build folder keeps its settings beside
// itself: a technician names that file with --settings.
SettingsSource findSettings(const QStringList& args, const QString& positionalFile = {});
// "settings: FILE", with "(not found: defaults)" when it is not there.
QString settingsLine(const SettingsSource& source);
// Adds "settings" (the file) and "settings_found" to a JSON report.
void insertSettings(QJsonObject& object, const SettingsSource& source);
// Reports a failure (JSON {"ok": false, "error": ...} or the text on stderr), naming the settings
// file once it is known, and returns `code`.
int failReport(bool json, const QString& message, int code = 1, const SettingsSource* settings = nullptr);

// Output helpers: plain text to stdout, JSON as one compact object per line.
void printLine(const QString& text);
void printError(const QString& text);
void printJson(const QJsonObject& object);

} // namespace vopa::tool

#define VOPA_TOOL_CONCAT_(a, b) a##b
#define VOPA_TOOL_CONCAT(a, b) VOPA_TOOL_CONCAT_(a, b)
#define VOPA_TOOL_COMMAND(name, usage, fn)                                                                   \
    static const bool VOPA_TOOL_CONCAT(vopaToolRegistered_, __LINE__) =                                       \
        ::vopa::tool::registerCommand({QStringLiteral(name), QStringLiteral(usage), fn})
