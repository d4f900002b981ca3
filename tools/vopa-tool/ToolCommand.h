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
QStringList positional(const QStringList& args, const QStringList& optionsWithValue = {});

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
