/*
 * Sets up connection parameters and turns loosely typed SQLite column values into times, flags,
 * texts and icon characters. SQLite lets a column hold a value of nearly any storage class
 * whatever its declared type, so the flag and date readers look at NULL, at the declared and at
 * the stored type, and fall back to strict parsing of the text. The text parsers in the unnamed
 * namespace write their result only on success, which lets the readers leave a caller's value or
 * default alone.
 */
#include "uVopaSqlite.h"

#include "core/uUtils.h"

#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <limits>
#include <sqlite3.h>

namespace vopa {

namespace {

// A 32-bit decimal integer with an optional sign, nothing else (as a strict text-to-integer read).
bool ParseInt32(QByteArrayView s, int& AValue)
{
    qsizetype p = 0;
    bool negative = false;
    if (p < s.size() && (s[p] == '-' || s[p] == '+'))
        negative = s[p++] == '-';
    if (p >= s.size())
        return false;
    std::int64_t v = 0;
    for (; p < s.size(); ++p) {
        if (s[p] < '0' || s[p] > '9')
            return false;
        v = v * 10 + (s[p] - '0');
        // One above the maximum is let through because the sign is applied later: "-2147483648" is
        // valid, "2147483648" fails the test after the loop. Stopping here also keeps v far from
        // overflow, however many digits follow.
        if (v > std::int64_t(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    v = negative ? -v : v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        return false;
    AValue = int(v);
    return true;
}

// Reads exactly ACount decimal digits at APos.
bool ReadDigits(QByteArrayView s, qsizetype& APos, int ACount, int& AValue)
{
    // APos and AValue change only when all digits were read, so a caller can test and go on from
    // the same position.
    if (APos + ACount > s.size())
        return false;
    int v = 0;
    for (int i = 0; i < ACount; ++i) {
        const char c = s[APos + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    AValue = v;
    APos += ACount;
    return true;
}

// UTF-8 text "yyyy-mm-dd", optionally followed by a space and "hh:nn" or "hh:nn:ss"; when
// AFraction, also "T" as separator and a "." with digits after the seconds. Nothing else may follow.
bool ParseDateTimeText(QByteArrayView s, bool AFraction, QDateTime& AOut)
{
    // Missing time parts stay 0, so "2024-05-06" is midnight. Hours need minutes with them:
    // "2024-05-06 07" is refused.
    qsizetype p = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    if (!ReadDigits(s, p, 4, y) || p >= s.size() || s[p] != '-')
        return false;
    ++p;
    if (!ReadDigits(s, p, 2, mo) || p >= s.size() || s[p] != '-')
        return false;
    ++p;
    if (!ReadDigits(s, p, 2, d))
        return false;
    if (p < s.size()) {
        if (!(s[p] == ' ' || (AFraction && s[p] == 'T')))
            return false;
        ++p;
        if (!ReadDigits(s, p, 2, h) || p >= s.size() || s[p] != ':')
            return false;
        ++p;
        if (!ReadDigits(s, p, 2, mi))
            return false;
        if (p < s.size() && s[p] == ':') {
            ++p;
            if (!ReadDigits(s, p, 2, sec))
                return false;
        }
        if (AFraction && p < s.size() && s[p] == '.') {
            ++p;
            // The first three digits count as milliseconds, further ones are read but dropped:
            // ".5" gives 500, ".123456" gives 123.
            int digits = 0;
            int scale = 100;
            while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
                if (digits < 3)
                    ms += (s[p] - '0') * scale;
                scale /= 10;
                ++digits;
                ++p;
            }
            if (digits == 0)
                return false;
        }
        if (p != s.size())
            return false;
    }
    // The digit reads accept any number, so month 13 or hour 25 is caught here.
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec, ms);
    if (!date.isValid() || !time.isValid())
        return false;
    AOut = QDateTime(date, time, Qt::UTC);
    return true;
}

const QDateTime& DateTimeZero()
{
    static const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    return zero;
}

// The read of a column declared as a date or time: Julian day numbers, Unix seconds or
// ISO text. False when the stored value is none of these.
bool ReadTypedDateTime(const TSqlField& AField, QDateTime& AOut)
{
    switch (AField.StorageType()) {
    case SQLITE_FLOAT: {
        const double jd = AField.AsDouble();
        // Written as a negation so that NaN is refused too. The bounds keep the milliseconds below
        // within 64 bits.
        if (!(jd > -1e7 && jd < 1e8))
            return false;
        // 2440587.5 is the Julian day of 1 January 1970, 00:00 UTC. Day 2440588.0 lies 0.5 day
        // later, which gives 43200000 ms, noon of that date.
        const double msSinceEpoch = (jd - 2440587.5) * 86400000.0;
        AOut = QDateTime::fromMSecsSinceEpoch(qint64(msSinceEpoch), Qt::UTC);
        return AOut.isValid();
    }
    case SQLITE_INTEGER: {
        const qint64 secs = AField.AsInt64();
        // The bounds keep the seconds, times 1000, within the 64-bit milliseconds of QDateTime.
        if (secs < -1e12 || secs > 1e12)
            return false;
        AOut = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
        return AOut.isValid();
    }
    case SQLITE_TEXT:
        return ParseDateTimeText(AField.AsUtf8(), true, AOut);
    default:
        return false;
    }
}

} // namespace

QString TrimSpaceControl(const QString& s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    // Text with nothing to trim is returned as it is, which shares its data instead of copying.
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

void ConfigureSqliteConnection(TSqliteConnection& AConnection, const QString& ADatabaseFile,
                               const QString& AOpenMode, bool ASharedCache)
{
    auto& p = AConnection.Params();
    AConnection.LoginPrompt = false;
    p.Set(QStringLiteral("DriverID"), QStringLiteral("SQLite"));
    p.Set(QStringLiteral("Database"), ADatabaseFile);
    p.Set(QStringLiteral("OpenMode"), AOpenMode);
    p.Set(QStringLiteral("LockingMode"), QStringLiteral("Normal"));
    p.Set(QStringLiteral("SharedCache"), ASharedCache ? QStringLiteral("True") : QStringLiteral("False"));
    p.Set(QStringLiteral("BusyTimeout"), QStringLiteral("15000"));
    p.Set(QStringLiteral("LockWait"), QStringLiteral("True"));
    p.Set(QStringLiteral("Synchronous"), QStringLiteral("Normal"));
    p.Set(QStringLiteral("JournalMode"), QStringLiteral("Delete"));
    p.Set(QStringLiteral("Isolation"), QStringLiteral("Snapshot"));
}

void ConfigureServerConnection(TSqliteConnection& AConnection, const QString& ADbType, const QString& AHost,
                               int APort, const QString& AName, const QString& AUser,
                               const QString& APassword)
{
    auto& p = AConnection.Params();
    // Any type other than PostgreSQL, so MariaDB too, takes the MySQL driver.
    const bool pg = SameTextAscii(ADbType, QStringLiteral("PostgreSQL"));
    p.Set(QStringLiteral("DriverID"), pg ? QStringLiteral("PG") : QStringLiteral("MySQL"));
    p.Set(QStringLiteral("Server"), AHost);
    p.Set(QStringLiteral("Port"), QString::number(APort));
    p.Set(QStringLiteral("User_Name"), AUser);
    p.Set(QStringLiteral("Password"), APassword);
    p.Set(QStringLiteral("Database"), AName);
    p.Set(QStringLiteral("LoginTimeout"), QStringLiteral("5"));
    // MySQL's own utf8 stops at three bytes a character; utf8mb4 covers all of Unicode.
    if (!pg)
        p.Set(QStringLiteral("CharacterSet"), QStringLiteral("utf8mb4"));
}

std::int64_t FieldMilliseconds(const TSqlField& AField)
{
    if (AField.IsNull())
        return 0;
    const std::int64_t v = AField.AsInt64();
    return std::clamp<std::int64_t>(v, 0, kMaxMediaMs);
}

QString FieldText(const TSqliteStatement& ARow, const QString& AColumn)
{
    return ARow.FieldByName(AColumn).AsText();
}

bool FieldFlag(const TSqlField& AField, bool ADefault)
{
    if (AField.IsNull())
        return ADefault;
    const int type = AField.StorageType();
    // In a column declared BOOL any number but zero is true, 0.5 too, so this comes before the
    // stricter rules for other columns.
    if ((type == SQLITE_INTEGER || type == SQLITE_FLOAT) && AField.DeclTypeContains("BOOL"))
        return AField.AsDouble() != 0.0;
    if (type == SQLITE_INTEGER) {
        const std::int64_t v = AField.AsInt64();
        if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
            return ADefault; // its text is no 32-bit integer
        return v != 0;
    }
    if (type == SQLITE_FLOAT) {
        // A whole REAL (1.0, as some tools store flags) is that integer; 1.5 is none.
        const double d = AField.AsDouble();
        // The range test also refuses infinity, which equals its own truncation.
        if (d == std::trunc(d) && d >= std::numeric_limits<int>::min() &&
            d <= std::numeric_limits<int>::max())
            return d != 0.0;
        return ADefault;
    }
    if (type == SQLITE_TEXT && AField.DeclTypeContains("BOOL")) {
        // Only the words are trimmed: the digits below must fill the whole text, so "1" is true
        // and " 1" gives the default.
        const QByteArrayView t = AField.AsUtf8().trimmed();
        if (t.compare("true", Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare("false", Qt::CaseInsensitive) == 0)
            return false;
    }
    int v = 0;
    if (!ParseInt32(AField.AsUtf8(), v))
        return ADefault;
    return v != 0;
}

bool FieldFlag(const TSqliteStatement& ARow, const QString& AColumn, bool ADefault)
{
    return FieldFlag(ARow.FieldByName(AColumn), ADefault);
}

bool FieldDateTime(const TSqlField& AField, QDateTime& AValue)
{
    if (AField.IsNull())
        return false;
    if (AField.DeclTypeContains("DATE") || AField.DeclTypeContains("TIME")) {
        // The typed read goes into a local, so a failed one leaves AValue alone and the text rules
        // below get their try. They trim, so " 2024-05-06" in a DATE column is still read.
        QDateTime typed;
        if (ReadTypedDateTime(AField, typed)) {
            AValue = typed;
            // A typed value on or before the zero date is stored in AValue but reported as not
            // read.
            return typed > DateTimeZero();
        }
    }
    // The text rules work on the UTF-8 bytes: every character they look at is ASCII.
    const QByteArrayView raw = AField.AsUtf8();
    QVarLengthArray<char, 64> text(raw.begin(), raw.end());
    // The text is brought to the plain form first: "2024-05-06T07:08:09.250" loses its T and
    // everything from the dot, leaving "2024-05-06 07:08:09".
    for (char& c : text) {
        if (c == 'T') {
            c = ' ';
            break;
        }
    }
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20)
        --e;
    if (b == e)
        return false;
    for (qsizetype i = b; i < e; ++i) {
        if (text[i] == '.') {
            e = i;
            break;
        }
    }
    QDateTime parsed;
    if (!ParseDateTimeText(QByteArrayView(text.data() + b, e - b), false, parsed))
        return false;
    AValue = parsed;
    return true;
}

QString DecodeIconSymbol(const QString& AText)
{
    QString text = TrimSpaceControl(AText);
    if (SameTextAscii(text, QStringLiteral("luidspreker")) || SameTextAscii(text, QStringLiteral("speaker")))
        text = QStringLiteral("U+1F50A");
    if (text.size() >= 2 && (SameTextAscii(text.left(2), QStringLiteral("U+")) ||
                             SameTextAscii(text.left(2), QStringLiteral("0X")))) {
        const QStringView hex = QStringView(text).mid(2);
        // Eight hex digits fill the 32 bits of value, so the shifts below lose nothing.
        if (hex.isEmpty() || hex.size() > 8)
            return text;
        char32_t value = 0;
        for (QChar c : hex) {
            const char16_t u = c.unicode();
            int digit = -1;
            if (u >= u'0' && u <= u'9')
                digit = u - u'0';
            else if (u >= u'a' && u <= u'f')
                digit = u - u'a' + 10;
            else if (u >= u'A' && u <= u'F')
                digit = u - u'A' + 10;
            if (digit < 0)
                return text;
            value = (value << 4) | char32_t(digit);
        }
        // Beyond the end of Unicode, or for a surrogate half, there is no character, and the text
        // itself is returned.
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return text;
        // "U+1F50A" becomes one character that takes two UTF-16 units, so the result can have size
        // 2.
        return QString::fromUcs4(&value, 1);
    }
    return text;
}

} // namespace vopa
