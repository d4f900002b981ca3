// vopa-tool asrun: the as-run report of a date range for the rights organisations, as CSV (the
// columns the README lists) or JSON, read from the log while the program may be writing it.
#include "ToolCommand.h"
#include "asrun/uAsRunStore.h"
#include "core/uError.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>

using namespace vopa;
using namespace vopa::tool;

namespace {

const QString kUsage =
    QStringLiteral("asrun --from YYYY-MM-DD --to YYYY-MM-DD [--music-only] [--min-seconds N] [--folder DIR]\n"
                   "        [--settings FILE] [--csv|--json]");

int RunAsRun(const QStringList& args)
{
    const QStringList valueOptions{QStringLiteral("--from"), QStringLiteral("--to"),
                                   QStringLiteral("--min-seconds"), QStringLiteral("--folder")};
    const bool json = hasFlag(args, QStringLiteral("--json"));
    const bool csv = hasFlag(args, QStringLiteral("--csv"));
    if (!positional(args, valueOptions).isEmpty() || (json && csv))
        return failReport(json, QStringLiteral("usage: vopa-tool %1").arg(kUsage), 2);
    const auto date = [&](const QString& option) {
        return QDate::fromString(optionValue(args, option).value_or(QString()), QStringLiteral("yyyy-MM-dd"));
    };
    TAsRunFilter filter;
    filter.From = date(QStringLiteral("--from"));
    filter.To = date(QStringLiteral("--to"));
    if (!filter.From.isValid() || !filter.To.isValid())
        return failReport(json, QStringLiteral("--from and --to YYYY-MM-DD are missing or not dates"), 2);
    if (filter.To < filter.From)
        return failReport(json, QStringLiteral("--to is before --from"), 2);
    filter.MusicOnly = hasFlag(args, QStringLiteral("--music-only"));
    if (const auto min = optionValue(args, QStringLiteral("--min-seconds"))) {
        bool ok = false;
        const int seconds = min->toInt(&ok);
        if (!ok || seconds < 0 || seconds > 24 * 3600)
            return failReport(json, QStringLiteral("--min-seconds must be a number from 0 to 86400"), 2);
        filter.MinHeardMs = std::int64_t(seconds) * 1000;
    }

    // The folder and the language of the messages come from the program's settings; --folder
    // names another log.
    const SettingsSource source = findSettings(args);
    if (!source.error.isEmpty())
        return failReport(json, source.error, 2);
    QList<TAsRunRow> rows;
    try {
        TSettings settings(source.file);
        settings.Load();
        SetLanguage(settings.Layout.LanguageCode);
        const TAsRunStore store(optionValue(args, QStringLiteral("--folder")).value_or(settings.AsRun.Folder));
        rows = store.ReadRows(filter);
    } catch (const EVopaError& e) {
        return failReport(json, e.Message(), 1, &source);
    }
    if (json) {
        QJsonArray items;
        for (const TAsRunRow& r : rows)
            items.append(AsRunJson(r));
        QJsonObject answer{{QStringLiteral("ok"), true}, {QStringLiteral("error"), QString()}};
        insertSettings(answer, source);
        answer.insert(QStringLiteral("rows"), items);
        printJson(answer);
        return 0;
    }
    // CSV is the default: what a spreadsheet or the rights organisation's form takes. The settings
    // file is said on the error channel, so the standard output stays one CSV file.
    printError(settingsLine(source));
    const QByteArray data = AsRunCsv(rows);
    std::fwrite(data.constData(), 1, std::size_t(data.size()), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

VOPA_TOOL_COMMAND("asrun",
                  "asrun --from YYYY-MM-DD --to YYYY-MM-DD [--music-only] [--min-seconds N] [--folder DIR]\n"
                  "        [--settings FILE] [--csv|--json]",
                  RunAsRun);
