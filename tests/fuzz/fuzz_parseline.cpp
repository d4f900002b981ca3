// Fuzz target: a received studio-link line (raw bytes, as the reader hands them over) through
// the decoder and ParseLine, with the invariants every parsed message keeps.
#include "link/uVopaProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vopa;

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
        return 0; // the reader never hands over more than one line of 16384 bytes
    const QString line = DecodeVopaLine(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    const TVopaMessage m = ParseLine(line);

    if (m.Command.isEmpty()) {
        check(m.Args.isEmpty());
        check(VopaTrim(line).isEmpty());
        return 0;
    }
    check(!m.Command.contains(QLatin1Char(' ')));
    for (QChar c : m.Command)
        check(!(c.unicode() >= u'a' && c.unicode() <= u'z'));
    for (const QString& a : m.Args) {
        check(!a.isEmpty());
        check(!a.contains(QLatin1Char(' ')));
    }
    if (!m.Args.isEmpty())
        check(m.Args.back().back().unicode() > 0x20);
    else
        check(m.Command.back().unicode() > 0x20);
    check(m.Command.front().unicode() > 0x20);

    // Accessors never fail, whatever the index.
    for (int i = -2; i <= int(m.Args.size()) + 1; ++i) {
        const QString a = m.Arg(i, QStringLiteral("?"));
        check(i >= 0 && i < m.Args.size() ? a == m.Args[i] : a == QStringLiteral("?"));
        (void)m.ArgInt(i, 7);
    }

    // Building the line again and parsing it keeps the command; arguments only get trimmed,
    // and those that were nothing but control characters disappear.
    const TVopaMessage again = ParseLine(BuildLine(m.Command, m.Args));
    check(again.Command == m.Command);
    check(again.Args.size() <= m.Args.size());
    qsizetype j = 0;
    for (const QString& a : m.Args) {
        const QString t = VopaTrim(a);
        if (t.isEmpty())
            continue;
        check(j < again.Args.size() && again.Args[j] == t);
        ++j;
    }
    check(j == again.Args.size());
    return 0;
}
