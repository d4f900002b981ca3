// vopa-tool playlist: shows and imports the personal playlists of a date and hour, so a station
// can prepare them by script.
#include "ToolCommand.h"
#include "core/uError.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "playlists/uUserPlaylists.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

using namespace vopa;
using namespace vopa::tool;

namespace {

// Shows the playlist stored for a date and hour, or fills that hour from an M3U file. RunPlaylist
// checks the arguments first, then loads the settings, which give the language and the store's
// folder, and after that touches the store. Errors thrown by the store or the M3U reader end in
// one report with exit code 1. In JSON mode an answer names the settings file inside the object;
// in text mode a line printed beforehand does so.
const QString kUsageShow =
    QStringLiteral("playlist show --date YYYY-MM-DD --hour H [--folder DIR] [--settings FILE] [--json]");
const QString kUsageImport = QStringLiteral(
    "playlist import FILE.m3u --date YYYY-MM-DD --hour H [--folder DIR] [--settings FILE] [--json]");

// A JSON answer with the settings file it came from.
void PrintAnswer(QJsonObject answer, const SettingsSource& settings)
{
    insertSettings(answer, settings);
    printJson(answer);
}

// Whatever is not mkJingle is reported as "music". The cast picks the 64-bit constructor of
// QJsonValue for the duration.
QJsonObject StepJson(const TLocalPlaylistItem& it)
{
    return QJsonObject{{QStringLiteral("step"), it.StepNumber},
                       {QStringLiteral("uid"), it.UID},
                       {QStringLiteral("description"), it.Description},
                       {QStringLiteral("kind"),
                        it.Media.Kind == mkJingle ? QStringLiteral("jingle") : QStringLiteral("music")},
                       {QStringLiteral("media_uid"), it.Media.UID},
                       {QStringLiteral("artist"), it.Media.Artist},
                       {QStringLiteral("title"), it.Media.Title},
                       {QStringLiteral("year"), it.Year},
                       {QStringLiteral("file"), it.Media.FileName},
                       {QStringLiteral("duration_ms"), qint64(it.Media.DurationMs)}};
}

// Returns 2 for wrong arguments or when no settings can be determined, 1 when loading, reading or
// saving fails, and 0 otherwise, also when the hour has no playlist.
int RunPlaylist(const QStringList& args)
{
    const QStringList valueOptions{QStringLiteral("--date"), QStringLiteral("--hour"),
                                   QStringLiteral("--folder")};
    const QStringList pos = positional(args, valueOptions);
    const bool json = hasFlag(args, QStringLiteral("--json"));
    // value(0) gives an empty string for an empty list, so a call without arguments ends in the
    // usage text.
    const QString sub = pos.value(0);
    // The count belongs to the test: show takes nothing more and import exactly one file, so "show
    // x" gets the usage text.
    const bool show = sub == QLatin1String("show") && pos.size() == 1;
    const bool import = sub == QLatin1String("import") && pos.size() == 2;
    if (!show && !import)
        return failReport(
            json, QStringLiteral("usage: vopa-tool %1\n       vopa-tool %2").arg(kUsageShow, kUsageImport),
            2);

    // A missing option becomes an empty string and so an invalid date, which lets one message
    // cover both cases. A day that does not exist, such as 2023-02-30, is refused too.
    const QDate date = QDate::fromString(optionValue(args, QStringLiteral("--date")).value_or(QString()),
                                         QStringLiteral("yyyy-MM-dd"));
    bool hourOk = false;
    // Empty text is no number, so a missing --hour leaves hourOk false, and hour 0 is never
    // assumed.
    const int hour = optionValue(args, QStringLiteral("--hour")).value_or(QString()).toInt(&hourOk);
    if (!date.isValid())
        return failReport(json, QStringLiteral("--date YYYY-MM-DD is missing or not a date"), 2);
    if (!hourOk || hour < 0 || hour > 23)
        return failReport(json, QStringLiteral("--hour must be a number from 0 to 23"), 2);

    // The folder and the language of the messages come from the program's settings; --folder
    // names another store.
    const SettingsSource source = findSettings(args);
    if (!source.error.isEmpty())
        return failReport(json, source.error, 2);
    TSettings settings(source.file);
    try {
        settings.Load();
    } catch (const EVopaError& e) {
        // The source goes along in both modes, because the settings line has not been printed yet
        // at this point.
        return failReport(json, e.Message(), 1, &source);
    }
    // Set before the store and the reader are used, so that messages from here on come in the
    // station's language.
    SetLanguage(settings.Layout.LanguageCode);
    // The folder option wins over the folder from the settings.
    const TUserPlaylistStore store(
        optionValue(args, QStringLiteral("--folder")).value_or(settings.General.PlaylistFolder));
    // Left out in JSON mode, where extra text would spoil the output for a parser.
    if (!json)
        printLine(settingsLine(source));

    try {
        if (show) {
            // Both stay empty when the file does not exist, so a missing store is reported in the
            // same way as an hour without a playlist.
            QString uid;
            QList<TLocalPlaylistItem> items;
            // Showing never creates the playlist file.
            if (QFile::exists(store.PlaylistDatabaseFile())) {
                uid = store.FindPlaylistUID(date, hour);
                items = store.LoadPlaylistItems(uid);
            }
            if (json) {
                QJsonArray steps;
                for (const auto& it : items)
                    steps.append(StepJson(it));
                // An hour without a playlist is also "ok": a script recognises it by the empty
                // uid.
                PrintAnswer(QJsonObject{{QStringLiteral("ok"), true},
                                        {QStringLiteral("error"), QString()},
                                        {QStringLiteral("uid"), uid},
                                        {QStringLiteral("steps"), steps}},
                            source);
                return 0;
            }
            if (uid.isEmpty()) {
                printLine(QStringLiteral("no playlist for %1 %2:00 in %3")
                              .arg(PlaylistDateText(date))
                              .arg(hour, 2, 10, QLatin1Char('0'))
                              .arg(store.PlaylistDatabaseFile()));
                return 0;
            }
            printLine(QStringLiteral("playlist %1 for %2 %3:00, %4 steps")
                          .arg(uid, PlaylistDateText(date))
                          .arg(hour, 2, 10, QLatin1Char('0'))
                          .arg(items.size()));
            for (const auto& it : items)
                printLine(QStringLiteral("%1\t%2\t%3\t%4")
                              .arg(it.StepNumber)
                              .arg(it.Description, it.Media.Title, it.Media.FileName));
            return 0;
        }

        // Read and tested for content before the store is touched, so a bad or empty file leaves
        // the existing playlist of that hour as it was.
        const auto items = ReadM3U(pos[1]);
        if (items.isEmpty())
            return failReport(json,
                              LangText(QStringLiteral("Het M3U-bestand bevat geen items."),
                                       QStringLiteral("Le fichier M3U ne contient aucun élément."),
                                       QStringLiteral("The M3U file contains no items."),
                                       QStringLiteral("Die M3U-Datei enthält keine Elemente.")),
                              1, json ? &source : nullptr);
        // Comes before the search, as an import may be the first use of this folder.
        store.EnsureStore();
        // As the Save command of the workspace: the playlist of that hour is replaced when there is one.
        const QString target = store.FindPlaylistUID(date, hour);
        // An empty target means that the hour has no playlist yet, and the last argument then asks
        // for a new one instead of a replacement. The report uses the uid returned here, because
        // target is empty for a new playlist.
        const QString uid = store.SavePlaylist(target, date, hour, items, !target.isEmpty());
        if (json)
            PrintAnswer(QJsonObject{{QStringLiteral("ok"), true},
                                    {QStringLiteral("error"), QString()},
                                    {QStringLiteral("uid"), uid},
                                    {QStringLiteral("replaced"), !target.isEmpty()},
                                    {QStringLiteral("steps"), int(items.size())}},
                        source);
        else
            printLine(QStringLiteral("%1 steps saved as playlist %2 for %3 %4:00%5")
                          .arg(items.size())
                          .arg(uid, PlaylistDateText(date))
                          .arg(hour, 2, 10, QLatin1Char('0'))
                          .arg(target.isEmpty() ? QString() : QStringLiteral(" (replaced)")));
        return 0;
    } catch (const EVopaError& e) {
        // In text mode the settings line is already on the output, so the source is passed along
        // just for JSON.
        return failReport(json, e.Message(), 1, json ? &source : nullptr);
    }
}

} // namespace

// The help text holds a line break, so that show and import get a line each.
VOPA_TOOL_COMMAND(
    "playlist",
    "playlist show --date YYYY-MM-DD --hour H [--folder DIR] [--settings FILE] [--json]\n"
    "  playlist import FILE.m3u --date YYYY-MM-DD --hour H [--folder DIR] [--settings FILE] [--json]",
    RunPlaylist);
