#pragma once
// The texts the control server itself shows to people: the errors of its HTTP and WebSocket
// answers and the reasons it could not start, in the interface language (the program's current
// one at the moment the text is made). Codes are stable and never translated.

#include <QJsonObject>
#include <QString>

namespace vopa::api {

enum class TApiText
{
    Unauthorized,        // 401 no or wrong token
    Forbidden,           // 403 watch token on a command
    TooManyAttempts,     // 429 too many failed tokens from one address
    NotFound,            // 404
    MethodNotAllowed,    // 405
    BadRequest,          // 400 malformed HTTP
    BadJson,             // 400 body is no JSON object
    BadField,            // 400 %1 = field name: wrong type or out of range
    UnknownField,        // 400 %1 = field name
    MissingField,        // 400 %1 = field name(s)
    TooLarge,            // 413
    HeadersTooLarge,     // 431
    UriTooLong,          // 414
    LengthRequired,      // 411
    VersionNotSupported, // 505
    OriginRefused,       // 403 a page of another site
    Timeout,             // 408
    Busy,                // 503 too many connections
    // Reasons Start failed.
    AddressNotLiteral,     // %1 = address
    AddressNeedsTokens,    // %1 = address
    PortBusy,              // %1 = port, %2 = the system's reason
    OscPortBusy,           // %1 = port, %2 = the system's reason
    CertificateUnreadable, // %1 = file, %2 = reason
    KeyUnreadable,         // %1 = file, %2 = reason
};

// The stable code of an answer's "error" field ("unauthorized", "bad_field", ...). Any thread.
QString ApiErrorCode(TApiText AText);
// The text in the interface language, %1 and %2 filled with the arguments. Any thread.
QString ApiMessage(TApiText AText, const QString& AArg1 = {}, const QString& AArg2 = {});
// {"error": code, "message": text}. Any thread.
QJsonObject ApiErrorBody(TApiText AText, const QString& AArg1 = {}, const QString& AArg2 = {});

} // namespace vopa::api
