/*
 * Converts between the link's text lines and TVopaMessage. Received bytes pass through
 * DecodeVopaLine and then ParseLine, which yields a command and its arguments; BuildLine makes the
 * line for the opposite direction. A space is the only separator, so both directions depend on
 * arguments containing none. Arguments stay text until ArgInt converts one through VopaTextToInt.
 */
#include "uVopaProtocol.h"

#include <QSysInfo>

#include <cstdint>

namespace vopa {

QString TVopaMessage::Arg(int AIndex, const QString& ADefault) const
{
    if (AIndex < 0 || AIndex >= Args.size())
        return ADefault;
    return Args[AIndex];
}

// A missing argument is read as an empty string, which VopaTextToInt rejects, so absent and
// malformed numbers both give ADefault.
int TVopaMessage::ArgInt(int AIndex, int ADefault) const
{
    int value = 0;
    return VopaTextToInt(Arg(AIndex, QString()), value) ? value : ADefault;
}

QString VopaTrim(const QString& AText)
{
    qsizetype begin = 0;
    qsizetype end = AText.size();
    // Control characters such as tab, CR and NUL go too, but a no-break space (U+00A0) stays.
    while (begin < end && AText[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && AText[end - 1].unicode() <= 0x20)
        --end;
    if (begin == 0 && end == AText.size())
        return AText;
    return AText.mid(begin, end - begin);
}

namespace {
int digitValue(char16_t c, int base)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (base == 16) {
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
    }
    return -1;
}
} // namespace

// AValue is written only on success. Leading spaces are skipped, trailing ones are not: "-$10"
// gives -16, "0x1F" gives 31, "12 " fails.
bool VopaTextToInt(const QString& AText, int& AValue)
{
    const qsizetype n = AText.size();
    qsizetype i = 0;
    while (i < n && AText[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (AText[i] == u'+' || AText[i] == u'-')) {
        negative = AText[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && (AText[i] == u'$' || AText[i] == u'x' || AText[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && AText[i] == u'0' && (AText[i + 1] == u'x' || AText[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= n)
        return false; // no digits at all
    // The magnitude may reach 2^31 only for a negative number.
    const std::int64_t limit = negative ? std::int64_t(2147483648LL) : std::int64_t(2147483647LL);
    std::int64_t magnitude = 0;
    for (; i < n; ++i) {
        const int d = digitValue(AText[i].unicode(), base);
        if (d < 0)
            return false;
        magnitude = magnitude * base + d;
        // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text
        // is.
        if (magnitude > limit)
            return false;
    }
    // Negated in 64 bits, since 2147483648 does not fit an int before it becomes -2147483648.
    AValue = int(negative ? -magnitude : magnitude);
    return true;
}

TVopaMessage ParseLine(const QString& ALine)
{
    TVopaMessage msg;
    const QString trimmed = VopaTrim(ALine);
    if (trimmed.isEmpty())
        return msg;
    QStringList words = trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return msg;
    QString command = words.takeFirst();
    // Only a to z are raised, independent of locale; arguments keep their case.
    for (QChar& c : command) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            c = QChar(char16_t(u - (u'a' - u'A')));
    }
    msg.Command = std::move(command);
    msg.Args = std::move(words);
    return msg;
}

QString BuildLine(const QString& ACommand, const QStringList& AArgs)
{
    QString line = ACommand;
    for (const QString& arg : AArgs) {
        // Trimmed first, so only inner spaces become underscores: " Studio 1 " is sent as
        // "Studio_1". ParseLine does not turn them back.
        QString word = VopaTrim(arg);
        word.replace(QLatin1Char(' '), QLatin1Char('_'));
        line += QLatin1Char(' ');
        line += word;
    }
    return line;
}

QString DecodeVopaLine(QByteArrayView ABytes)
{
    if (!ABytes.isEmpty() && ABytes.back() == '\r')
        ABytes.chop(1);
    // fromUtf8 keeps NUL bytes and replaces every invalid sequence with U+FFFD.
    return QString::fromUtf8(ABytes);
}

QString VopaComputerName()
{
    QString name = qEnvironmentVariable("COMPUTERNAME").trimmed();
    if (name.isEmpty())
        name = QSysInfo::machineHostName().trimmed();
    // The last resort keeps the name from being empty, so the HELLO built from it has its second
    // argument.
    if (name.isEmpty())
        name = QStringLiteral("PC");
    return name;
}

} // namespace vopa
