// vopa-tool db: opens a station database the way the program does and reports what it loads.
#include "ToolCommand.h"

#include "library/uDatabase.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace vopa;
using namespace vopa::tool;

namespace {

int Listed(const auto& rows)
{
    int n = 0;
    for (const auto& r : rows)
        n += r.Live ? 1 : 0;
    return n;
}

QJsonObject PadJson(const TPadInfo& pad)
{
    return QJsonObject{{QStringLiteral("has_jingle"), pad.HasJingle}, {QStringLiteral("uid"), pad.Item.UID},
                       {QStringLiteral("title"), pad.Item.Title},     {QStringLiteral("caption"), pad.Caption},
                       {QStringLiteral("color"), pad.ColorHex},       {QStringLiteral("icon"), pad.IconSymbol},
                       {QStringLiteral("file"), pad.Item.FileName}};
}

QJsonObject ItemJson(const TMediaItem& item)
{
    return QJsonObject{{QStringLiteral("uid"), item.UID},
                       {QStringLiteral("title"), item.Title},
                       {QStringLiteral("artist"), item.Artist},
                       {QStringLiteral("file"), item.FileName},
                       {QStringLiteral("duration_ms"), qint64(item.DurationMs)},
                       {QStringLiteral("cue_in_ms"), qint64(item.CueInMs)},
                       {QStringLiteral("cue_out_ms"), qint64(item.CueOutMs)},
                       {QStringLiteral("intro_ms"), qint64(item.IntroMs)},
                       {QStringLiteral("outro_ms"), qint64(item.OutroMs)},
                       {QStringLiteral("bpm"), item.Bpm}};
}

QString ItemLine(const TMediaItem& item, bool live)
{
    return QStringLiteral("%1\t%2\t%3\t%4 ms\tcue %5-%6\tintro %7\toutro %8%9")
        .arg(item.UID, item.DisplayText(), item.FileName)
        .arg(item.DurationMs)
        .arg(item.CueInMs)
        .arg(item.CueOutMs)
        .arg(item.IntroMs)
        .arg(item.OutroMs)
        .arg(live ? QString() : QStringLiteral("\t(not live)"));
}

int RunDb(const QStringList& args)
{
    const QStringList pos = positional(args, {QStringLiteral("--pads")});
    const bool json = hasFlag(args, QStringLiteral("--json"));
    if (pos.size() != 1) {
        printError(QStringLiteral("usage: vopa-tool db FOLDER [--json] [--music] [--jingles] [--pads PALETTE_UID]"));
        return 2;
    }
    TDbSettings settings;
    settings.DbFolder = pos[0];
    TVopaDatabase db;
    QString error;
    QJsonObject out;
    if (!db.Open(settings, error)) {
        if (json)
            printJson(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}});
        else
            printError(error);
        return 1;
    }
    try {
        const auto music = db.LoadMusic();
        const auto jingles = db.LoadJingles();
        const auto lookups = db.LoadLookups();
        const auto groups = db.LoadGroups();
        const auto palettes = db.LoadPalettes(QString());
        const std::pair<const char*, const QStringList*> lists[] = {
            {"genres", &lookups.Genres},           {"languages", &lookups.Languages},
            {"nationalities", &lookups.Nationalities}, {"tempos", &lookups.Tempos},
            {"music_voices", &lookups.MusicVoices}, {"jingle_categories", &lookups.JingleCategories},
            {"jingles_voices", &lookups.JingleVoices}};

        std::optional<TPadArray> pads;
        if (const auto uid = optionValue(args, QStringLiteral("--pads"))) {
            for (const auto& p : palettes) {
                if (p.UID.compare(*uid, Qt::CaseInsensitive) == 0)
                    pads = db.LoadPads(p);
            }
            if (!pads) {
                error = QStringLiteral("palette %1 not found (only enabled palettes of type VOPA-15 are listed)").arg(*uid);
                if (json)
                    printJson(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}});
                else
                    printError(error);
                return 1;
            }
        }

        if (json) {
            out[QStringLiteral("ok")] = true;
            out[QStringLiteral("error")] = QString();
            out[QStringLiteral("description")] = db.Description();
            out[QStringLiteral("music")] = QJsonObject{{QStringLiteral("listed"), Listed(music)},
                                                      {QStringLiteral("total"), int(music.size())}};
            out[QStringLiteral("jingles")] = QJsonObject{{QStringLiteral("listed"), Listed(jingles)},
                                                        {QStringLiteral("total"), int(jingles.size())}};
            QJsonObject lk;
            for (const auto& [name, list] : lists)
                lk[QLatin1String(name)] = int(list->size());
            out[QStringLiteral("lookups")] = lk;
            QJsonArray ga;
            for (const auto& g : groups)
                ga.append(QJsonObject{{QStringLiteral("uid"), g.UID}, {QStringLiteral("name"), g.Name}});
            out[QStringLiteral("groups")] = ga;
            QJsonArray pa;
            for (const auto& p : palettes)
                pa.append(QJsonObject{{QStringLiteral("uid"), p.UID},
                                      {QStringLiteral("name"), p.Name},
                                      {QStringLiteral("group_uid"), p.GroupUID},
                                      {QStringLiteral("rows"), p.Rows},
                                      {QStringLiteral("columns"), p.Columns}});
            out[QStringLiteral("palettes")] = pa;
            if (hasFlag(args, QStringLiteral("--music"))) {
                QJsonArray rows;
                for (const auto& t : music) {
                    QJsonObject o = ItemJson(t.Item);
                    o[QStringLiteral("live")] = t.Live;
                    o[QStringLiteral("genre")] = t.Genre;
                    o[QStringLiteral("year")] = t.HasYear ? QJsonValue(t.Year) : QJsonValue();
                    rows.append(o);
                }
                out[QStringLiteral("music_rows")] = rows;
            }
            if (hasFlag(args, QStringLiteral("--jingles"))) {
                QJsonArray rows;
                for (const auto& j : jingles) {
                    QJsonObject o = ItemJson(j.Item);
                    o[QStringLiteral("live")] = j.Live;
                    o[QStringLiteral("category")] = j.Category;
                    o[QStringLiteral("color")] = j.ColorHex;
                    rows.append(o);
                }
                out[QStringLiteral("jingle_rows")] = rows;
            }
            if (pads) {
                QJsonArray pa2;
                for (const auto& pad : *pads)
                    pa2.append(PadJson(pad));
                out[QStringLiteral("pads")] = pa2;
            }
            printJson(out);
            return 0;
        }

        printLine(db.Description());
        printLine(QStringLiteral("music:    %1 listed, %2 total").arg(Listed(music)).arg(music.size()));
        printLine(QStringLiteral("jingles:  %1 listed, %2 total").arg(Listed(jingles)).arg(jingles.size()));
        for (const auto& [name, list] : lists)
            printLine(QStringLiteral("%1: %2").arg(QLatin1String(name), -18).arg(list->size()));
        printLine(QStringLiteral("groups:   %1").arg(groups.size()));
        for (const auto& g : groups)
            printLine(QStringLiteral("  %1  %2").arg(g.UID, g.Name));
        printLine(QStringLiteral("palettes: %1").arg(palettes.size()));
        for (const auto& p : palettes)
            printLine(QStringLiteral("  %1  %2 (%3 x %4)").arg(p.UID, p.Name).arg(p.Rows).arg(p.Columns));
        if (hasFlag(args, QStringLiteral("--music"))) {
            for (const auto& t : music)
                printLine(ItemLine(t.Item, t.Live));
        }
        if (hasFlag(args, QStringLiteral("--jingles"))) {
            for (const auto& j : jingles)
                printLine(ItemLine(j.Item, j.Live));
        }
        if (pads) {
            for (int i = 0; i < kPadCount; ++i) {
                const auto& pad = (*pads)[std::size_t(i)];
                if (!pad.HasJingle)
                    printLine(QStringLiteral("pad %1: (empty)").arg(i + 1, 2));
                else
                    printLine(QStringLiteral("pad %1: %2\t%3\t%4\t%5\t%6")
                                  .arg(i + 1, 2)
                                  .arg(pad.Caption, pad.ColorHex, pad.IconSymbol, pad.Item.UID, pad.Item.FileName));
            }
        }
        return 0;
    } catch (const ESqliteError& e) {
        if (json)
            printJson(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), e.Message()}});
        else
            printError(e.Message());
        return 1;
    }
}

} // namespace

VOPA_TOOL_COMMAND("db", "db FOLDER [--json] [--music] [--jingles] [--pads PALETTE_UID]   check a station database", RunDb);
