/*
 * Turns the bytes received so far into one parsed HTTP request or a refusal, and picks single
 * values out of a query string. ReadHttpRequest keeps nothing between calls: it starts again at
 * the first byte each time, so the caller passes the same bytes with more appended until State is
 * no longer NeedMore, then drops Consumed bytes. The bounds are checked before the text they cover
 * is parsed, and the small helpers above it decide which characters each part may hold.
 */
#include "uHttpRequest.h"

#include <QByteArrayList>

namespace vopa::api {

namespace {

// The characters HTTP allows in a method or a header name. Separators such as space, ':' and '/'
// are left out, as are control characters and bytes from 0x80.
bool IsTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool IsToken(QByteArrayView AText)
{
    if (AText.isEmpty())
        return false;
    for (char c : AText)
        if (!IsTokenChar(c))
            return false;
    return true;
}

// Header values may hold visible characters, spaces, tabs and bytes from 0x80 (UTF-8); never
// other control characters (a NUL or a bare CR smuggles a second meaning past a reader).
bool IsFieldValue(QByteArrayView AText)
{
    for (char ch : AText) {
        // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative,
        // count as below 0x20 and be refused.
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    }
    return true;
}

bool IsTargetText(QByteArrayView AText)
{
    for (char ch : AText) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7f)
            return false;
    }
    return true;
}

THttpReadResult Fail(int AStatus, TApiText AText)
{
    THttpReadResult result;
    result.State = THttpReadState::Failed;
    result.Status = AStatus;
    result.Text = AText;
    return result;
}

// Narrows the view at both ends and copies nothing, so the result lives no longer than the
// caller's bytes. A value of blanks alone ends up empty.
QByteArrayView Trimmed(QByteArrayView AText)
{
    while (!AText.isEmpty() && (AText.front() == ' ' || AText.front() == '\t'))
        AText = AText.sliced(1);
    while (!AText.isEmpty() && (AText.back() == ' ' || AText.back() == '\t'))
        AText.chop(1);
    return AText;
}

// Content-Length: digits only, no sign, no overflow; -1 when malformed.
qint64 ParseLength(QByteArrayView AText)
{
    // Twelve digits give at most 999999999999, which a qint64 holds easily, so the loop below
    // needs no overflow check. Leading zeros pass: "0042" gives 42.
    if (AText.isEmpty() || AText.size() > 12)
        return -1;
    qint64 value = 0;
    for (char c : AText) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

QByteArray THttpRequest::Header(QByteArrayView AName) const
{
    for (const auto& [name, value] : Headers)
        if (name == AName)
            return value;
    return {};
}

// Tells a header sent with an empty value from one not sent, which Header() returns alike.
bool THttpRequest::HasHeader(QByteArrayView AName) const
{
    for (const auto& header : Headers)
        if (header.first == AName)
            return true;
    return false;
}

THttpReadResult ReadHttpRequest(QByteArrayView AData, const THttpLimits& ALimits)
{
    // Empty lines before a request are allowed (a client's stray CRLF after a previous body).
    qsizetype start = 0;
    while (start + 1 < AData.size() && AData[start] == '\r' && AData[start + 1] == '\n')
        start += 2;
    if (start > 0)
        AData = AData.sliced(start);
    // 64 bytes are 32 empty lines; the 33rd makes start 66 and the request is refused, so a peer
    // cannot send line ends for ever.
    if (start > 64)
        return Fail(400, TApiText::BadRequest);

    const qsizetype lineEnd = AData.indexOf(QByteArrayView("\r\n"));
    if (lineEnd < 0) {
        // Without a line end yet, the size alone can show that the line will be too long; waiting
        // for its end would let it grow without a bound.
        if (AData.size() > ALimits.MaxTargetBytes)
            return Fail(414, TApiText::UriTooLong);
        THttpReadResult more;
        return more;
    }
    if (lineEnd > ALimits.MaxTargetBytes)
        return Fail(414, TApiText::UriTooLong);

    const qsizetype headEnd = AData.indexOf(QByteArrayView("\r\n\r\n"));
    if (headEnd < 0 || headEnd + 4 > ALimits.MaxHeaderBytes) {
        if (AData.size() > ALimits.MaxHeaderBytes || (headEnd >= 0 && headEnd + 4 > ALimits.MaxHeaderBytes))
            return Fail(431, TApiText::HeadersTooLarge);
        // Count the header lines already in: a flood of tiny headers is refused before the end.
        if (AData.count(QByteArrayView("\r\n")) > ALimits.MaxHeaders + 1)
            return Fail(431, TApiText::HeadersTooLarge);
        return {};
    }

    THttpReadResult result;
    THttpRequest& request = result.Request;

    // The request line: METHOD SP target SP HTTP/1.x
    const QByteArrayView line = AData.first(lineEnd);
    const qsizetype sp1 = line.indexOf(' ');
    const qsizetype sp2 = sp1 < 0 ? -1 : line.indexOf(' ', sp1 + 1);
    // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6. A missing second space (-1) and an empty target
    // (two spaces in a row) both fail sp2 <= sp1 + 1, so target.front() below has a character to
    // read. A third space is refused too.
    if (sp1 <= 0 || sp2 <= sp1 + 1 || line.indexOf(' ', sp2 + 1) >= 0)
        return Fail(400, TApiText::BadRequest);
    const QByteArrayView method = line.first(sp1);
    const QByteArrayView target = line.sliced(sp1 + 1, sp2 - sp1 - 1);
    const QByteArrayView version = line.sliced(sp2 + 1);
    if (!IsToken(method) || !IsTargetText(target) || target.front() != '/')
        return Fail(400, TApiText::BadRequest);
    if (version.size() != 8 || !version.startsWith("HTTP/"))
        return Fail(400, TApiText::BadRequest);
    if (version == QByteArrayView("HTTP/1.1"))
        request.MinorVersion = 1;
    else if (version == QByteArrayView("HTTP/1.0"))
        request.MinorVersion = 0;
    else
        return Fail(505, TApiText::VersionNotSupported);
    request.Method = method.toByteArray();
    const qsizetype question = target.indexOf('?');
    request.Path = (question < 0 ? target : target.first(question)).toByteArray();
    if (question >= 0)
        request.Query = target.sliced(question + 1).toByteArray();

    // The headers.
    qsizetype pos = lineEnd + 2;
    qint64 contentLength = -2; // -2: none given
    int hosts = 0;
    while (pos < headEnd + 2) {
        const qsizetype end = AData.indexOf(QByteArrayView("\r\n"), pos);
        const QByteArrayView field = AData.sliced(pos, end - pos);
        pos = end + 2;
        if (request.Headers.size() >= ALimits.MaxHeaders)
            return Fail(431, TApiText::HeadersTooLarge);
        const qsizetype colon = field.indexOf(':');
        // No folded lines (a line starting with a space) and no space before the colon.
        if (colon <= 0 || !IsToken(field.first(colon)))
            return Fail(400, TApiText::BadRequest);
        const QByteArrayView value = Trimmed(field.sliced(colon + 1));
        if (!IsFieldValue(value))
            return Fail(400, TApiText::BadRequest);
        QByteArray name = field.first(colon).toByteArray().toLower();
        if (name == "content-length") {
            const qint64 length = ParseLength(value);
            // The same length given twice is accepted; two different ones are refused, since they
            // would leave the end of the body in doubt.
            if (length < 0 || (contentLength != -2 && contentLength != length))
                return Fail(400, TApiText::BadRequest);
            contentLength = length;
        } else if (name == "transfer-encoding") {
            return Fail(411, TApiText::LengthRequired);
        } else if (name == "host") {
            ++hosts;
        }
        request.Headers.append({std::move(name), value.toByteArray()});
    }
    if (hosts > 1 || (request.MinorVersion == 1 && hosts == 0))
        return Fail(400, TApiText::BadRequest);

    const qsizetype bodyStart = headEnd + 4;
    const qint64 length = contentLength < 0 ? 0 : contentLength;
    // Subtracting from the limit rather than adding to the length keeps the check clear of
    // overflow. It uses the announced length, so a body that is too large is refused before it
    // arrives.
    if (length > ALimits.MaxRequestBytes - bodyStart)
        return Fail(413, TApiText::TooLarge);
    if (AData.size() < bodyStart + length) {
        THttpReadResult more;
        more.HeadersDone = true;
        return more;
    }
    request.Body = AData.sliced(bodyStart, length).toByteArray();

    const QByteArray connection = request.Header("connection").toLower();
    if (request.MinorVersion == 0)
        request.KeepAlive = connection.contains("keep-alive");
    else
        request.KeepAlive = !connection.contains("close");

    result.State = THttpReadState::Complete;
    // Counts from the caller's first byte, so the empty lines skipped at the start are dropped
    // together with the request.
    result.Consumed = start + bodyStart + length;
    return result;
}

QString QueryValue(QByteArrayView AQuery, QByteArrayView AName, bool* AFound)
{
    if (AFound)
        *AFound = false;
    qsizetype pos = 0;
    // pos may equal the size: an empty last pair is still looked at, and sliced() accepts that
    // position. After the last pair pos is size + 1, which ends the loop. In "q=a+b%20c&x=1" the
    // pairs start at 0 and 10.
    while (pos <= AQuery.size()) {
        qsizetype end = AQuery.indexOf('&', pos);
        if (end < 0)
            end = AQuery.size();
        const QByteArrayView pair = AQuery.sliced(pos, end - pos);
        const qsizetype equals = pair.indexOf('=');
        const QByteArrayView name = equals < 0 ? pair : pair.first(equals);
        if (name == AName) {
            if (AFound)
                *AFound = true;
            QByteArray value = (equals < 0 ? QByteArrayView() : pair.sliced(equals + 1)).toByteArray();
            // Done before the percent decoding, so that a plus sent as "%2B" stays a plus.
            value.replace('+', ' ');
            return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
        }
        pos = end + 1;
    }
    return {};
}

} // namespace vopa::api
