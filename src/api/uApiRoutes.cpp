/*
 * Turns what a peer sent, either an HTTP method, path, query and body or a WebSocket message, into
 * a TRoute that holds a checked command, names a read-only resource or carries a 4xx error.
 * RouteRequest and ReadWsCommand pick the command and share the same field checkers, so both ways
 * in keep the same bounds. A checker that refuses a value fills an error route, which the caller
 * hands back at once. No command is carried out and no token is compared here; NeedsControl only
 * tells the caller what the command requires.
 */
#include "uApiRoutes.h"

#include "uHttpRequest.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <cmath>

namespace vopa::api {

namespace {

TRoute Error(int AStatus, TApiText AText, const QString& AArg = {})
{
    TRoute route;
    route.Kind = TRouteKind::Error;
    route.Status = AStatus;
    route.Body = ApiErrorBody(AText, AArg);
    return route;
}

// HTTP wants a 405 to name the methods the path does take, so the list travels with the route.
TRoute NotAllowed(QByteArray AAllow)
{
    TRoute route = Error(405, TApiText::MethodNotAllowed);
    route.Allow = std::move(AAllow);
    return route;
}

// A number in a path: 1..kMaxNumber in plain digits, no sign, no leading zero.
std::optional<int> PathNumber(QByteArrayView AText)
{
    // At most two characters, so the sum below cannot overflow. Refusing a leading zero drops "0"
    // and "07", which leaves one spelling for each number.
    if (AText.isEmpty() || AText.size() > 2 || AText.front() == '0')
        return std::nullopt;
    int value = 0;
    for (char c : AText) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > kMaxNumber)
        return std::nullopt;
    return value;
}

// The body of a command: empty, or a JSON object.
std::optional<QJsonObject> BodyObject(QByteArrayView ABody, TRoute& AError)
{
    // White space alone counts as empty and gives an object without fields, so a command that
    // needs none can be sent without a body, while one with required fields fails later on the
    // missing field.
    if (ABody.trimmed().isEmpty())
        return QJsonObject{};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(ABody.toByteArray(), &error);
    // An array such as [1] is valid JSON but is refused too, because the field checks need an
    // object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        AError = Error(400, TApiText::BadJson);
        return std::nullopt;
    }
    return document.object();
}

// Refuses any field of AObject not in AKnown.
bool OnlyFields(const QJsonObject& AObject, const QStringList& AKnown, TRoute& AError)
{
    for (auto it = AObject.begin(); it != AObject.end(); ++it) {
        if (!AKnown.contains(it.key())) {
            // The name is the peer's own text, so it is cut to 64 characters before it goes into
            // the answer.
            AError = Error(400, TApiText::UnknownField, it.key().left(64));
            return false;
        }
    }
    return true;
}

// Reads a required text. A missing field, another type, an empty text, one over kMaxTextLength or
// one with a NUL inside all give BadField, so a caller that wants to answer MissingField must test
// for the field first. AValue is written only on success.
bool TextField(const QJsonObject& AObject, const QString& AName, QString& AValue, TRoute& AError)
{
    const QJsonValue value = AObject.value(AName);
    if (!value.isString() || value.toString().isEmpty() || value.toString().size() > kMaxTextLength ||
        value.toString().contains(QChar(0))) {
        AError = Error(400, TApiText::BadField, AName);
        return false;
    }
    AValue = value.toString();
    return true;
}

// {"uid"} or {"file"}: exactly one. A file must be an absolute path; whether it is playable is
// the program's to say, as for a file dropped from the folder tab.
bool LoadFields(const QJsonObject& AObject, TCommand& ACommand, TRoute& AError)
{
    // Equal flags mean both or neither: with both, the error points at file as the one too many;
    // with neither, it asks for uid.
    const bool hasUid = AObject.contains(QStringLiteral("uid"));
    const bool hasFile = AObject.contains(QStringLiteral("file"));
    if (hasUid == hasFile) {
        AError = hasUid ? Error(400, TApiText::BadField, QStringLiteral("file"))
                        : Error(400, TApiText::MissingField, QStringLiteral("uid"));
        return false;
    }
    if (hasUid)
        return TextField(AObject, QStringLiteral("uid"), ACommand.Uid, AError);
    // This fills the command before the path itself is checked; on false the caller returns the
    // error route and drops the half-filled one.
    if (!TextField(AObject, QStringLiteral("file"), ACommand.File, AError))
        return false;
    // Qt also calls a path that starts with a colon absolute, since it names a built-in resource;
    // the slash test leaves only paths of the file system.
    if (!QDir::isAbsolutePath(ACommand.File) || !ACommand.File.startsWith(QLatin1Char('/'))) {
        AError = Error(400, TApiText::BadField, QStringLiteral("file"));
        return false;
    }
    return true;
}

bool PercentField(const QJsonObject& AObject, TCommand& ACommand, TRoute& AError)
{
    const QJsonValue value = AObject.value(QStringLiteral("percent"));
    if (value.isUndefined()) {
        AError = Error(400, TApiText::MissingField, QStringLiteral("percent"));
        return false;
    }
    const double percent = value.toDouble(std::nan(""));
    // A text such as "2" is not converted but refused. The bound holds both ways and includes its
    // ends: -50 and 50 pass, 50.1 does not.
    if (!value.isDouble() || !std::isfinite(percent) || std::fabs(percent) > kMaxTempoPercent) {
        AError = Error(400, TApiText::BadField, QStringLiteral("percent"));
        return false;
    }
    ACommand.Percent = percent;
    return true;
}

// Sets NeedsControl for every command built through it, so a new command asks for the control
// token unless its code says otherwise. ANumber is 0 where the command has no number or the caller
// fills it in afterwards.
TRoute CommandRoute(TCommandKind AKind, int ANumber)
{
    TRoute route;
    route.Kind = TRouteKind::Command;
    route.NeedsControl = true;
    route.Command.Kind = AKind;
    route.Command.Number = ANumber;
    return route;
}

// POST /api/v1/players/{n}/<action> with its body.
TRoute PlayerRoute(int ANumber, QByteArrayView AAction, QByteArrayView ABody)
{
    // These four carry no fields, so one loop serves them all, and their body must be empty or {}.
    static const QList<QPair<QByteArrayView, TCommandKind>> plain{{"play", TCommandKind::Play},
                                                                  {"pause", TCommandKind::Pause},
                                                                  {"stop", TCommandKind::Stop},
                                                                  {"cue", TCommandKind::Cue}};
    // A fresh TRoute is already of kind Error but with status 0, so it may be returned only after
    // a checker has filled it.
    TRoute error;
    for (const auto& entry : plain) {
        if (AAction == entry.first) {
            const auto body = BodyObject(ABody, error);
            if (!body || !OnlyFields(*body, {}, error))
                return error;
            return CommandRoute(entry.second, ANumber);
        }
    }
    if (AAction == QByteArrayView("load")) {
        // Built first so that LoadFields can write straight into its command. The chain below
        // stops at the first failure, so the body is read only when there is one and the error
        // keeps the first reason.
        TRoute route = CommandRoute(TCommandKind::Load, ANumber);
        const auto body = BodyObject(ABody, error);
        if (!body || !OnlyFields(*body, {QStringLiteral("uid"), QStringLiteral("file")}, error) ||
            !LoadFields(*body, route.Command, error))
            return error;
        return route;
    }
    if (AAction == QByteArrayView("tempo")) {
        TRoute route = CommandRoute(TCommandKind::Tempo, ANumber);
        const auto body = BodyObject(ABody, error);
        if (!body || !OnlyFields(*body, {QStringLiteral("percent")}, error) ||
            !PercentField(*body, route.Command, error))
            return error;
        return route;
    }
    // RouteRequest lets through only the actions handled above, so its list and these branches
    // must be extended together.
    return Error(404, TApiText::NotFound);
}

TRoute SearchRoute(const QString& AQuery)
{
    // An empty query passes; only its length and an embedded NUL are checked.
    if (AQuery.size() > kMaxTextLength || AQuery.contains(QChar(0)))
        return Error(400, TApiText::BadField, QStringLiteral("q"));
    TRoute route;
    route.Kind = TRouteKind::Command;
    route.NeedsControl = false; // reading the lists is watching
    route.Command.Kind = TCommandKind::Search;
    route.Command.Query = AQuery;
    return route;
}

} // namespace

// Kept by hand: RouteRequest does not read this list, so a route added there must be added here as
// well.
QStringList ApiRoutes()
{
    return {QStringLiteral("GET /api/v1/state"),
            QStringLiteral("GET /api/v1/openapi.json"),
            QStringLiteral("GET /api/v1/events"),
            QStringLiteral("GET /api/v1/search"),
            QStringLiteral("POST /api/v1/players/{n}/play"),
            QStringLiteral("POST /api/v1/players/{n}/pause"),
            QStringLiteral("POST /api/v1/players/{n}/stop"),
            QStringLiteral("POST /api/v1/players/{n}/cue"),
            QStringLiteral("POST /api/v1/players/{n}/load"),
            QStringLiteral("POST /api/v1/players/{n}/tempo"),
            QStringLiteral("POST /api/v1/pads/{n}/fire"),
            QStringLiteral("POST /api/v1/pads/stop-all"),
            QStringLiteral("POST /api/v1/palette")};
}

// Checks the path first (404), then the method (405), then the query or body (400). A wrong method
// on an unknown path is therefore a 404, and no body is parsed for a request that is refused
// earlier.
TRoute RouteRequest(QByteArrayView AMethod, QByteArrayView APath, QByteArrayView AQuery, QByteArrayView ABody)
{
    const bool get = AMethod == QByteArrayView("GET") || AMethod == QByteArrayView("HEAD");
    const bool post = AMethod == QByteArrayView("POST");
    const QByteArrayView prefix("/api/v1/");
    if (!APath.startsWith(prefix))
        return Error(404, TApiText::NotFound);
    const QByteArrayView rest = APath.sliced(prefix.size());

    auto readOnly = [&](TRouteKind AKind) {
        if (!get)
            return NotAllowed("GET, HEAD");
        TRoute route;
        route.Kind = AKind;
        return route;
    };
    if (rest == QByteArrayView("state"))
        return readOnly(TRouteKind::State);
    if (rest == QByteArrayView("openapi.json"))
        return readOnly(TRouteKind::OpenApi);
    // The WebSocket opening handshake is a GET, so HEAD, which readOnly would accept, is turned
    // away before it.
    if (rest == QByteArrayView("events"))
        return AMethod == QByteArrayView("GET") ? readOnly(TRouteKind::Events) : NotAllowed("GET");
    if (rest == QByteArrayView("search")) {
        if (!get)
            return NotAllowed("GET, HEAD");
        bool found = false;
        const QString query = QueryValue(AQuery, "q", &found);
        if (!found)
            return Error(400, TApiText::MissingField, QStringLiteral("q"));
        return SearchRoute(query);
    }

    TRoute error;
    // Has only two parts, so it must be matched before the split below, which answers 404 to
    // anything but three.
    if (rest == QByteArrayView("pads/stop-all")) {
        if (!post)
            return NotAllowed("POST");
        const auto body = BodyObject(ABody, error);
        if (!body || !OnlyFields(*body, {}, error))
            return error;
        return CommandRoute(TCommandKind::StopAllPads, 0);
    }
    if (rest == QByteArrayView("palette")) {
        if (!post)
            return NotAllowed("POST");
        TRoute route = CommandRoute(TCommandKind::ChoosePalette, 0);
        const auto body = BodyObject(ABody, error);
        if (!body || !OnlyFields(*body, {QStringLiteral("uid")}, error))
            return error;
        // TextField would call an absent uid a bad one, so absence is told apart first.
        if (!body->contains(QStringLiteral("uid")))
            return Error(400, TApiText::MissingField, QStringLiteral("uid"));
        if (!TextField(*body, QStringLiteral("uid"), route.Command.Uid, error))
            return error;
        return route;
    }

    // players/{n}/<action> and pads/{n}/fire
    const QList<QByteArrayView> parts = [&] {
        // Stops at four pieces, since a fourth already proves the path too long. "pads/3/fire"
        // gives pads, 3 and fire; "pads/3/fire/" gives a fourth, empty piece and so a 404. The
        // pieces are views into APath, not copies.
        QList<QByteArrayView> list;
        qsizetype pos = 0;
        while (list.size() < 4) {
            const qsizetype slash = rest.indexOf('/', pos);
            list.append(rest.sliced(pos, (slash < 0 ? rest.size() : slash) - pos));
            if (slash < 0)
                break;
            pos = slash + 1;
        }
        return list;
    }();
    if (parts.size() != 3)
        return Error(404, TApiText::NotFound);
    if (parts[0] == QByteArrayView("players")) {
        static const QList<QByteArrayView> actions{"play", "pause", "stop", "cue", "load", "tempo"};
        // Looked at before the method, so an unknown action is a 404 even when it comes with a
        // GET.
        if (!actions.contains(parts[2]))
            return Error(404, TApiText::NotFound);
        // The number is part of the path, so "0", "07" or "100" is a 404 here, while the same
        // fault in a WebSocket field is a 400.
        const auto number = PathNumber(parts[1]);
        if (!number)
            return Error(404, TApiText::NotFound);
        if (!post)
            return NotAllowed("POST");
        return PlayerRoute(*number, parts[2], ABody);
    }
    if (parts[0] == QByteArrayView("pads") && parts[2] == QByteArrayView("fire")) {
        const auto number = PathNumber(parts[1]);
        if (!number)
            return Error(404, TApiText::NotFound);
        if (!post)
            return NotAllowed("POST");
        const auto body = BodyObject(ABody, error);
        if (!body || !OnlyFields(*body, {}, error))
            return error;
        return CommandRoute(TCommandKind::FirePad, *number);
    }
    return Error(404, TApiText::NotFound);
}

// Gives nullopt for every kind of failure alike: bad JSON, no object, or a token that is absent,
// empty, not a text or over 1024 characters. Other fields beside the token are ignored, unlike in
// a command.
std::optional<QString> ReadWsToken(QByteArrayView AMessage)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(AMessage.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue token = document.object().value(QStringLiteral("token"));
    if (!token.isString() || token.toString().isEmpty() || token.toString().size() > 1024)
        return std::nullopt;
    return token.toString();
}

// Works by removal: id, command and the number field are taken out of a copy of the object, so
// OnlyFields then sees just the command's own fields. For {"command": "tempo", "player": 1,
// "percent": 2.5} only percent is left when it runs.
TRoute ReadWsCommand(QByteArrayView AMessage, QJsonValue* AId)
{
    TRoute error;
    const auto body = BodyObject(AMessage, error);
    if (!body)
        return error;
    // BodyObject accepts an empty message as an object without fields; over HTTP the path still
    // names the command, but here nothing would.
    if (body->isEmpty())
        return Error(400, TApiText::MissingField, QStringLiteral("command"));
    QJsonObject fields = *body;
    const QJsonValue id = fields.take(QStringLiteral("id"));
    // Handed out before the command is judged, so the caller has the id even when a later check
    // fails. With no id, or a bad one, *AId keeps what the caller put there.
    if (!id.isUndefined()) {
        if (!(id.isDouble() || (id.isString() && id.toString().size() <= 64)))
            return Error(400, TApiText::BadField, QStringLiteral("id"));
        if (AId)
            *AId = id;
    }
    const QJsonValue command = fields.take(QStringLiteral("command"));
    if (!command.isString())
        return Error(400, TApiText::BadField, QStringLiteral("command"));
    const QString name = command.toString();

    // A number field ("player", "pad") as an integer 1..kMaxNumber.
    auto number = [&](const QString& AName, int& AValue) {
        const QJsonValue value = fields.take(AName);
        const double n = value.toDouble(-1);
        // The range is tested before the cast, which is undefined for a double too large for int.
        // 3 and 3.0 pass; 2.5, 0, 100 and the text "3" are refused.
        if (!value.isDouble() || n != std::floor(n) || n < 1 || n > kMaxNumber) {
            error = value.isUndefined() ? Error(400, TApiText::MissingField, AName)
                                        : Error(400, TApiText::BadField, AName);
            return false;
        }
        AValue = static_cast<int>(n);
        return true;
    };

    static const QList<QPair<QString, TCommandKind>> playerCommands{
        {QStringLiteral("play"), TCommandKind::Play}, {QStringLiteral("pause"), TCommandKind::Pause},
        {QStringLiteral("stop"), TCommandKind::Stop}, {QStringLiteral("cue"), TCommandKind::Cue},
        {QStringLiteral("load"), TCommandKind::Load}, {QStringLiteral("tempo"), TCommandKind::Tempo}};
    for (const auto& entry : playerCommands) {
        if (name != entry.first)
            continue;
        TRoute route = CommandRoute(entry.second, 0);
        // CommandRoute leaves Origin at its default, so each branch here has to set it.
        route.Command.Origin = TCommandOrigin::WebSocket;
        // Must run before OnlyFields: it takes player out of the fields, and left there it would
        // be refused as unknown.
        if (!number(QStringLiteral("player"), route.Command.Number))
            return error;
        if (entry.second == TCommandKind::Load) {
            if (!OnlyFields(fields, {QStringLiteral("uid"), QStringLiteral("file")}, error) ||
                !LoadFields(fields, route.Command, error))
                return error;
        } else if (entry.second == TCommandKind::Tempo) {
            if (!OnlyFields(fields, {QStringLiteral("percent")}, error) ||
                !PercentField(fields, route.Command, error))
                return error;
        } else if (!OnlyFields(fields, {}, error)) {
            return error;
        }
        return route;
    }
    if (name == QStringLiteral("fire")) {
        TRoute route = CommandRoute(TCommandKind::FirePad, 0);
        route.Command.Origin = TCommandOrigin::WebSocket;
        if (!number(QStringLiteral("pad"), route.Command.Number) || !OnlyFields(fields, {}, error))
            return error;
        return route;
    }
    // Spelled with an underscore here, while the HTTP path is pads/stop-all; both end in the same
    // command.
    if (name == QStringLiteral("stop_all")) {
        TRoute route = CommandRoute(TCommandKind::StopAllPads, 0);
        route.Command.Origin = TCommandOrigin::WebSocket;
        if (!OnlyFields(fields, {}, error))
            return error;
        return route;
    }
    if (name == QStringLiteral("palette")) {
        TRoute route = CommandRoute(TCommandKind::ChoosePalette, 0);
        route.Command.Origin = TCommandOrigin::WebSocket;
        // An object without fields passes OnlyFields; it is TextField that makes uid required.
        if (!OnlyFields(fields, {QStringLiteral("uid")}, error) ||
            !TextField(fields, QStringLiteral("uid"), route.Command.Uid, error))
            return error;
        return route;
    }
    if (name == QStringLiteral("search")) {
        const QJsonValue q = fields.take(QStringLiteral("q"));
        if (!q.isString())
            return Error(400, TApiText::BadField, QStringLiteral("q"));
        if (!OnlyFields(fields, {}, error))
            return error;
        // May come back as an Error when the text is too long, and is returned the same way.
        // Unlike the other commands here it leaves NeedsControl false.
        TRoute route = SearchRoute(q.toString());
        route.Command.Origin = TCommandOrigin::WebSocket;
        return route;
    }
    return Error(400, TApiText::BadField, QStringLiteral("command"));
}

} // namespace vopa::api
