/*
 * Turns rows of the as-run log into text for people, CSV and JSON. AsRunCsv and AsRunJson share
 * the helpers for source and duration, so both exports word a row alike. The functions keep no
 * state and depend only on their arguments.
 */
#include "uAsRunRecords.h"

#include <QJsonValue>

namespace vopa {

QString AsRunSourceText(const TAsRunRow& ARow)
{
    switch (ARow.Source) {
    case TAsRunSource::Player:
        return QStringLiteral("player %1").arg(ARow.Number);
    case TAsRunSource::Link:
        return QStringLiteral("player %1 (link)").arg(ARow.Number);
    case TAsRunSource::Pad:
        if (ARow.Palette.isEmpty())
            return QStringLiteral("pad %1").arg(ARow.Number);
        // The palette is inserted last, so a name that itself contains a marker such as %1 stays
        // as it is.
        return QStringLiteral("pad %1 (%2)").arg(ARow.Number).arg(ARow.Palette);
    }
    return {};
}

// Rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2. Zero and negative times give
// 0.
std::int64_t AsRunSeconds(std::int64_t AMs)
{
    return AMs <= 0 ? 0 : (AMs + 500) / 1000;
}

// Splits the rounded seconds, so 3725400 ms becomes 3725 s and then 1:02:05. Hours are not padded
// and do not wrap at 24.
QString AsRunDurationText(std::int64_t AMs)
{
    const std::int64_t s = AsRunSeconds(AMs);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The order has to match the fields that AsRunCsv writes for each row.
QStringList AsRunCsvHeader()
{
    return {QStringLiteral("date"),   QStringLiteral("time"),     QStringLiteral("artist"),
            QStringLiteral("title"),  QStringLiteral("duration"), QStringLiteral("seconds"),
            QStringLiteral("source"), QStringLiteral("kind"),     QStringLiteral("file"),
            QStringLiteral("on air")};
}

QString CsvField(const QString& AText, bool AFormulaGuard)
{
    QString text = AText;
    // A spreadsheet may take a field with such a first character for a formula; the apostrophe
    // makes it text. It is added before the quoting test, so "-5, live" is both prefixed and
    // quoted.
    if (AFormulaGuard && !text.isEmpty()) {
        const QChar c = text.front();
        if (c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r')
            text.prepend(u'\'');
    }
    const bool quote = text.contains(u',') || text.contains(u'"') || text.contains(u'\n') ||
                       text.contains(u'\r') || text.startsWith(u' ') || text.endsWith(u' ');
    if (!quote)
        return text;
    // Inner quotes are doubled before the outer pair is added; the other way round, the outer pair
    // would be doubled too.
    text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

// An empty list still gives the header line. Dates, numbers and fixed words skip CsvField because
// they cannot contain a comma or a quote.
QByteArray AsRunCsv(const QList<TAsRunRow>& ARows)
{
    QString out;
    const auto line = [&out](const QStringList& fields) {
        out += fields.join(u',');
        out += QStringLiteral("\r\n");
    };
    line(AsRunCsvHeader());
    for (const TAsRunRow& r : ARows) {
        line({r.Start.toString(QStringLiteral("yyyy-MM-dd")), r.Start.toString(QStringLiteral("HH:mm:ss")),
              CsvField(r.Artist), CsvField(r.Title), AsRunDurationText(r.HeardMs),
              QString::number(AsRunSeconds(r.HeardMs)), CsvField(AsRunSourceText(r)),
              r.Jingle ? QStringLiteral("jingle") : QStringLiteral("music"), CsvField(r.FileName),
              r.OnAir ? QStringLiteral("yes") : QStringLiteral("no")});
    }
    // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding, so accented
    // names stay readable.
    return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

// An invalid end time is written as null, so the key is present in each object. The milliseconds
// stay exact here, while duration is rounded. The qint64 casts pick one QJsonValue constructor
// where std::int64_t is a different integer type.
QJsonObject AsRunJson(const TAsRunRow& r)
{
    return QJsonObject{
        {QStringLiteral("uid"), r.Uid},
        {QStringLiteral("start"), r.Start.toString(Qt::ISODateWithMs)},
        {QStringLiteral("end"),
         r.End.isValid() ? QJsonValue(r.End.toString(Qt::ISODateWithMs)) : QJsonValue()},
        {QStringLiteral("heard_ms"), qint64(r.HeardMs)},
        {QStringLiteral("duration"), AsRunDurationText(r.HeardMs)},
        {QStringLiteral("source"), AsRunSourceText(r)},
        {QStringLiteral("number"), r.Number},
        {QStringLiteral("palette"), r.Palette},
        {QStringLiteral("kind"), r.Jingle ? QStringLiteral("jingle") : QStringLiteral("music")},
        {QStringLiteral("media_uid"), r.MediaUid},
        {QStringLiteral("artist"), r.Artist},
        {QStringLiteral("title"), r.Title},
        {QStringLiteral("file"), r.FileName},
        {QStringLiteral("stored_ms"), qint64(r.StoredMs)},
        {QStringLiteral("on_air"), r.OnAir},
        {QStringLiteral("studio_mode"), r.StudioMode},
        {QStringLiteral("short"), r.Short},
    };
}

} // namespace vopa
