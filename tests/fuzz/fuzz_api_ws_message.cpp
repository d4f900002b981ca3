// Fuzz target: what a WebSocket client sends the control server: the first message with its
// token and the JSON commands. Checks a token is never empty or huge, and a command carries only
// numbers in range, one thing to load, or is a 4xx answer with a code and a message.
#include "api/uApiRoutes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vopa::api;

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto token = ReadWsToken(bytes);
    check(!token || (!token->isEmpty() && token->size() <= 1024));

    QJsonValue id(QJsonValue::Undefined);
    const TRoute route = ReadWsCommand(bytes, &id);
    check(id.isUndefined() || id.isDouble() || (id.isString() && id.toString().size() <= 64));
    if (route.Kind == TRouteKind::Error) {
        check(route.Status >= 400 && route.Status < 500);
        check(!route.Body.value(QStringLiteral("message")).toString().isEmpty());
        return 0;
    }
    check(route.Kind == TRouteKind::Command);
    const TCommand& c = route.Command;
    check(c.Origin == TCommandOrigin::WebSocket);
    check(c.Number >= 0 && c.Number <= kMaxNumber);
    check(std::isfinite(c.Percent) && std::fabs(c.Percent) <= kMaxTempoPercent);
    check(c.Kind != TCommandKind::Load || (c.Uid.isEmpty() != c.File.isEmpty()));
    check(c.File.isEmpty() || c.File.startsWith(QLatin1Char('/')));
    return 0;
}
