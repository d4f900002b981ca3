#pragma once
// The routes of the control API and the JSON of its commands: pure functions from what a peer
// sent (a method and path with a body, or a WebSocket message) to a checked TCommand, or to the
// 4xx answer that says what is wrong. Nothing here trusts its input: bad JSON, unknown fields,
// wrong types and out-of-range numbers are refused with a message in the interface language.

#include "uApiTexts.h"
#include "uControlBackend.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace vopa::api {

// Bounds of the values a command may carry. Which players and pads exist is the program's to
// say (it answers 404 for one it does not have); these only keep nonsense out.
constexpr int kMaxNumber = 99;
constexpr double kMaxTempoPercent = 50.0;
constexpr int kMaxTextLength = 4096; // uid, file, search text

enum class TRouteKind
{
    Error,   // Status and Body hold the answer
    State,   // GET /api/v1/state
    OpenApi, // GET /api/v1/openapi.json
    Events,  // GET /api/v1/events (a WebSocket)
    Command, // Command holds it; NeedsControl says which token
};

struct TRoute
{
    TRouteKind Kind = TRouteKind::Error;
    TCommand Command;
    bool NeedsControl = false;
    int Status = 0;
    QJsonObject Body; // the answer of an Error
    QByteArray Allow; // 405: the methods the path takes
};

// Routes one HTTP request. HEAD is taken where GET is. Any thread; pure.
TRoute RouteRequest(QByteArrayView AMethod, QByteArrayView APath, QByteArrayView AQuery,
                    QByteArrayView ABody);

// Every route the router knows, as "METHOD /path" with {n} for a number ("POST
// /api/v1/players/{n}/play"): the OpenAPI document lists the same. Any thread.
QStringList ApiRoutes();

// The first message of a WebSocket client without a header token: {"token": "..."}. Any thread; pure.
std::optional<QString> ReadWsToken(QByteArrayView AMessage);

// A command sent over the WebSocket: {"command": "play", "player": 1}, {"command": "tempo",
// "player": 1, "percent": 2.5}, {"command": "load", "player": 1, "uid"|"file": ...},
// {"command": "fire", "pad": 3}, {"command": "stop_all"}, {"command": "palette", "uid": ...},
// {"command": "search", "q": ...}; an optional "id" (a number or a short text) comes back in
// the reply. Kind Command or Error, as RouteRequest. Any thread; pure.
TRoute ReadWsCommand(QByteArrayView AMessage, QJsonValue* AId = nullptr);

} // namespace vopa::api
