#pragma once
// A bounded HTTP/1.1 request reader: a pure function over the bytes received so far. It reads
// the request line, the headers and a body of Content-Length bytes, and refuses early (before
// the bytes arrive) anything over the bounds: a peer can make the server hold at most one
// request's worth of bytes. No chunked bodies (a control command is a few bytes): 411.

#include "uApiTexts.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

namespace vopa::api {

struct THttpLimits
{
    qsizetype MaxRequestBytes = 64 * 1024; // request line, headers and body together
    qsizetype MaxHeaderBytes = 16 * 1024;  // request line and headers
    qsizetype MaxTargetBytes = 8 * 1024;   // the request line
    int MaxHeaders = 64;
};

struct THttpRequest
{
    QByteArray Method; // as sent (methods are case-sensitive)
    QByteArray Path;   // the target up to '?', not decoded
    QByteArray Query;  // after '?', not decoded
    int MinorVersion = 1;
    QList<QPair<QByteArray, QByteArray>> Headers; // names in lower case, values trimmed
    QByteArray Body;
    bool KeepAlive = true;

    // The value of the first header of that (lower-case) name; empty when absent. Any thread.
    [[nodiscard]] QByteArray Header(QByteArrayView AName) const;
    [[nodiscard]] bool HasHeader(QByteArrayView AName) const;
};

enum class THttpReadState
{
    NeedMore, // nothing wrong so far; wait for more bytes
    Complete, // Request holds a whole request of Consumed bytes
    Failed,   // Status and Text say why; the connection is answered and closed
};

struct THttpReadResult
{
    THttpReadState State = THttpReadState::NeedMore;
    bool HeadersDone = false; // NeedMore: the headers are in, the body is still coming
    qsizetype Consumed = 0;
    THttpRequest Request;
    int Status = 0;
    TApiText Text = TApiText::BadRequest;
};

// Reads one request from the start of AData. Any thread; pure.
THttpReadResult ReadHttpRequest(QByteArrayView AData, const THttpLimits& ALimits = {});

// Decodes one value of a query string ("q=a+b%20c&x=1", "q") as UTF-8; empty when absent. A
// value that is no valid UTF-8 is replaced characters, never a failure. Any thread; pure.
QString QueryValue(QByteArrayView AQuery, QByteArrayView AName, bool* AFound = nullptr);

} // namespace vopa::api
