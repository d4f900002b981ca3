// Fuzz target: a UDP datagram read as an OSC message of the control API (liblo's reader behind
// ours). Checks a command names a player or pad in range and a finite tempo; then hands the
// bytes, read as JSON, to the subscribers' mirror, which must make well-formed messages.
#include "api/uOscPacket.h"

#include <QJsonDocument>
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
    const TOscRequest request = ReadOscPacket(bytes);
    if (request.Kind == TOscKind::Command) {
        const TCommand& c = request.Command;
        check(c.Origin == TCommandOrigin::Osc);
        check(c.Kind == TCommandKind::StopAllPads || (c.Number >= 1 && c.Number <= 99));
        check(std::isfinite(c.Percent) && std::fabs(c.Percent) <= 50.0);
    }
    // The same bytes as published JSON: the mirror's messages read back as OSC, never ours.
    TOscMirror mirror;
    const QJsonObject change = QJsonDocument::fromJson(bytes.toByteArray()).object();
    for (const QByteArray& message : mirror.Apply(change)) {
        check(message.size() % 4 == 0 && message.startsWith("/vopa/"));
        check(ReadOscPacket(message).Kind == TOscKind::Ignored);
    }
    return 0;
}
