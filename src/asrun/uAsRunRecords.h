#pragma once
// One row of the as-run log (one item heard, from its start to its end) and the reports made of
// rows: RFC 4180 CSV (UTF-8 with a byte order mark, so spreadsheet programs read accents right)
// and JSON.
//
// Every function here: any thread.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <cstdint>

namespace vopa {

// Where a row's sound came from.
enum class TAsRunSource : std::uint8_t
{
    Player, // player 1..3, started in the window
    Link,   // player 1..3, started by the studio server (its DECK command, the fader start)
    Pad     // pad 1..15 of the jingle palette
};

struct TAsRunRow
{
    QString Uid;              // the row's own identifier
    QDateTime Start;          // local time with its UTC offset
    QDateTime End;            // invalid while the item still plays
    std::int64_t HeardMs = 0; // time it sounded: pauses left out, seeks and tempo counted as heard
    TAsRunSource Source = TAsRunSource::Player;
    int Number = 0;  // player 1..3 or pad 1..15
    QString Palette; // the palette of a pad
    bool Jingle = false;
    QString MediaUid;
    QString Artist;
    QString Title;
    QString FileName;
    std::int64_t StoredMs = 0; // the item's stored duration
    bool OnAir = false;        // the ON AIR box was lit when it started
    QString StudioMode;        // the studio server's mode then ("LIVE", ...), empty without a link
    bool Short = false;        // heard for less than the threshold of its kind
    std::int64_t Sequence = 0; // a later write of the same row has a higher number

    friend bool operator==(const TAsRunRow&, const TAsRunRow&) = default;
};

// "player 2", "player 1 (link)", "pad 3 (Morning jingles)": fixed English words, as a report
// reader's script expects them whatever the interface language.
QString AsRunSourceText(const TAsRunRow& ARow);
// "h:mm:ss" of whole seconds (rounded to the nearest).
QString AsRunDurationText(std::int64_t AMs);
// Whole seconds, rounded to the nearest.
std::int64_t AsRunSeconds(std::int64_t AMs);

// The report's columns, in order.
QStringList AsRunCsvHeader();
// One CSV field: quoted when it holds a comma, a quote, a line break or leading/trailing space;
// quotes doubled. A text that a spreadsheet would run as a formula (starting with = + - @ or a
// tab) gets a leading apostrophe.
QString CsvField(const QString& AText, bool AFormulaGuard = true);
// The whole report: byte order mark, header, one line per row, CRLF line ends.
QByteArray AsRunCsv(const QList<TAsRunRow>& ARows);
// One row as a JSON object (every stored field).
QJsonObject AsRunJson(const TAsRunRow& ARow);

// Which rows a report holds.
struct TAsRunFilter
{
    QDate From; // start date (local), inclusive
    QDate To;   // inclusive
    bool MusicOnly = false;
    std::int64_t MinHeardMs = -1; // < 0: the stored short mark decides nothing; else heard >= this
    bool SkipShort = false;       // leave out rows marked short
};

} // namespace vopa
