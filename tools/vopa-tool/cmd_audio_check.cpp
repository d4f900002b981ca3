// vopa-tool audio-check: starts the audio engine with a settings file, as the program does at
// start-up, and tells what it opened. The settings file is never changed (the engine works on a
// copy). Exit code 0 when the engine started, 1 when it did not, 2 on a usage or file error.
#include "ToolCommand.h"
#include "audio/uAudio.h"
#include "core/uError.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

using namespace vopa;
using namespace vopa::tool;

// Loads a copy of a settings file, starts a TAudioEngine on it and reports what each output slot
// ended up with. The stored names and ids are taken before Start and compared with the settings
// afterwards, which shows what the engine would have written back. One loop fills both the JSON
// array and the text lines, and only the end of the command chooses which is printed. The engine
// has to stay up until that report is done, as the report reads its state.
QString YesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

int RunAudioCheck(const QStringList& args)
{
    const bool json = hasFlag(args, QStringLiteral("--json"));
    const QStringList files = positional(args);
    if (files.size() > 1) {
        printError(QStringLiteral("audio-check: at most one settings file"));
        return 2;
    }
    // With no positional argument, value(0) gives an empty string instead of failing, so
    // findSettings also handles the case without a named file.
    const SettingsSource found = findSettings(args, files.value(0));
    if (!found.error.isEmpty()) {
        printError(QStringLiteral("audio-check: %1").arg(found.error));
        return 2;
    }
    const QString source = found.file;

    // The engine may rewrite output names into the settings; that stays in a private copy.
    QTemporaryDir work;
    // The folder and the copy in it are deleted when this object goes out of scope. It is declared
    // before the settings and the engine, so it outlives both.
    if (!work.isValid()) {
        printError(QStringLiteral("audio-check: cannot create a temporary folder"));
        return 2;
    }
    const QString copy = work.filePath(QStringLiteral("settings.ini"));
    const bool haveFile = found.found;
    // A missing settings file is no error here: nothing is copied, and the settings are loaded
    // from a path that does not exist yet. Only a file that was found and cannot be copied ends
    // the command.
    if (haveFile && !QFile::copy(source, copy)) {
        printError(QStringLiteral("audio-check: cannot read %1").arg(source));
        return 2;
    }
    TSettings settings(copy);
    try {
        settings.Load();
    } catch (const EVopaError& e) {
        printError(QStringLiteral("audio-check: %1").arg(e.Message()));
        return 2;
    }
    // Output names in the messages follow the program's interface language.
    int language = 0;
    if (TryLanguageIndex(settings.Layout.LanguageCode, language))
        SetCurrentLanguage(language);

    // Must be taken before Start, which may change these fields; the loop below compares against
    // them.
    const TAudioOutNames storedOut = settings.Audio.Out;
    const TAudioOutNames storedId = settings.Audio.OutId;
    TAudioEngine engine;
    // A failed start does not return early: the report with Status and LastError is still printed,
    // and the result only decides the exit code.
    const bool started = engine.Start(settings);

    QJsonArray outputs;
    QStringList lines;
    for (int i = 0; i < 4; ++i) {
        const TAudioOutput out = engine.OutputOf(i);
        // Either field is enough: a slot that keeps its name but gets a new id counts as
        // rewritten.
        const bool rewritten = settings.Audio.Out[std::size_t(i)] != storedOut[std::size_t(i)] ||
                               settings.Audio.OutId[std::size_t(i)] != storedId[std::size_t(i)];
        QJsonObject o;
        o.insert(QStringLiteral("slot"), OutputCaption(i));
        o.insert(QStringLiteral("caption"), out.Caption);
        o.insert(QStringLiteral("value"), out.Value);
        o.insert(QStringLiteral("id"), out.ID);
        o.insert(QStringLiteral("device"), engine.DeviceOf(i));
        o.insert(QStringLiteral("mixer"), qint64(engine.MixerOf(i)));
        o.insert(QStringLiteral("stored_value"), storedOut[std::size_t(i)]);
        o.insert(QStringLiteral("stored_id"), storedId[std::size_t(i)]);
        o.insert(QStringLiteral("rewritten"), rewritten);
        outputs.append(o);
        QString line = QStringLiteral("%1: %2").arg(
            OutputCaption(i), out.Caption.isEmpty() ? QStringLiteral("-") : out.Caption);
        // A slot with neither value nor id shows just its caption, or "-" when that is empty too.
        if (!out.Value.isEmpty() || !out.ID.isEmpty())
            line += QStringLiteral("  [value \"%1\", id \"%2\"]").arg(out.Value, out.ID);
        if (rewritten)
            line += QStringLiteral("  (settings would be rewritten: was \"%1\" / \"%2\")")
                        .arg(storedOut[std::size_t(i)], storedId[std::size_t(i)]);
        lines << line;
    }

    if (json) {
        QJsonObject root;
        insertSettings(root, found);
        root.insert(QStringLiteral("available"), engine.Available());
        // The JSON key says asio and the text line says UsesJack, but both report the same engine
        // call.
        root.insert(QStringLiteral("uses_asio"), engine.UsesJack());
        root.insert(QStringLiteral("status"), engine.Status());
        root.insert(QStringLiteral("last_error"), engine.LastError());
        root.insert(QStringLiteral("outputs"), outputs);
        printJson(root);
    } else {
        // Shows the path of the user's file, not of the temporary copy the engine worked on.
        printLine(QStringLiteral("Settings:  %1%2")
                      .arg(QDir::toNativeSeparators(source),
                           haveFile ? QString() : QStringLiteral(" (missing: defaults)")));
        printLine(QStringLiteral("Available: %1").arg(YesNo(engine.Available())));
        printLine(QStringLiteral("UsesJack:  %1").arg(YesNo(engine.UsesJack())));
        printLine(QStringLiteral("Status:    %1").arg(engine.Status()));
        printLine(QStringLiteral("LastError: %1").arg(engine.LastError()));
        for (const QString& line : lines)
            printLine(line);
    }
    // Comes after the last read of the engine's state, and runs for a failed start as well.
    engine.Shutdown();
    return started ? 0 : 1;
}

} // namespace

VOPA_TOOL_COMMAND("audio-check",
                  "audio-check [SETTINGS.ini | --settings FILE] [--json]   start the audio outputs as the "
                  "program would (the file is not changed)",
                  RunAudioCheck);
