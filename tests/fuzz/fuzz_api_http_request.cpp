// Fuzz target: the control server's HTTP request reader and router over any bytes. Checks the
// reader never claims more bytes than it was given, never hands over a request above the bounds,
// fails only with a 4xx/505, and that whatever it reads the router turns into a command with
// numbers in range or a 4xx answer with a code and a message.
#include "api/uApiRoutes.h"
#include "api/uHttpRequest.h"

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
    if (size > 256 * 1024)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    THttpLimits limits;
    const THttpReadResult read = ReadHttpRequest(bytes, limits);
    switch (read.State) {
    case THttpReadState::NeedMore:
        check(bytes.size() <= limits.MaxRequestBytes + 64);
        return 0;
    case THttpReadState::Failed:
        check((read.Status >= 400 && read.Status < 500) || read.Status == 505);
        return 0;
    case THttpReadState::Complete:
        break;
    }
    check(read.Consumed > 0 && read.Consumed <= bytes.size());
    const THttpRequest& request = read.Request;
    check(request.Headers.size() <= limits.MaxHeaders);
    check(request.Body.size() <= limits.MaxRequestBytes);
    check(request.Path.startsWith('/'));

    const TRoute route = RouteRequest(request.Method, request.Path, request.Query, request.Body);
    if (route.Kind == TRouteKind::Error) {
        check(route.Status >= 400 && route.Status < 500);
        check(!route.Body.value(QStringLiteral("error")).toString().isEmpty());
        check(!route.Body.value(QStringLiteral("message")).toString().isEmpty());
        check(route.Status != 405 || !route.Allow.isEmpty());
        return 0;
    }
    if (route.Kind == TRouteKind::Command) {
        const TCommand& c = route.Command;
        check(c.Kind == TCommandKind::Search || route.NeedsControl);
        check(c.Number >= 0 && c.Number <= kMaxNumber);
        check(std::isfinite(c.Percent) && std::fabs(c.Percent) <= kMaxTempoPercent);
        check(c.Uid.size() <= kMaxTextLength && c.File.size() <= kMaxTextLength);
        check(c.File.isEmpty() || c.File.startsWith(QLatin1Char('/')));
        check(c.Kind != TCommandKind::Load || (c.Uid.isEmpty() != c.File.isEmpty()));
    }
    return 0;
}
