// Fuzz target: ArgInt against an independent reading of the accepted integer forms
// (leading spaces, a sign, decimal digits or hexadecimal after "$", "x", "X", "0x", "0X").
#include "link/uVopaProtocol.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

using namespace vopa;

namespace {
// Strips leading spaces, one sign and a hexadecimal prefix, then reads the rest as an unsigned
// number; nullopt means ArgInt must give its default. "-$10" becomes negative, base 16, magnitude
// 16, so -16.
std::optional<int> reference(const QString& text)
{
    // Non-ASCII characters never belong to a number; make them a character that fails.
    std::string s;
    for (QChar c : text)
        s += c.unicode() < 0x80 ? char(c.unicode()) : '~';
    std::size_t i = s.find_first_not_of(' ');
    if (i == std::string::npos)
        return std::nullopt;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    // After a lone sign i equals the length, which compare still accepts as an empty piece that
    // matches no prefix.
    if (s.compare(i, 1, "$") == 0 || s.compare(i, 1, "x") == 0 || s.compare(i, 1, "X") == 0) {
        base = 16;
        i += 1;
    } else if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    }
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    if (first == last || *first == '+' || *first == '-')
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto r = std::from_chars(first, last, magnitude, base);
    // Stopping before the end refuses trailing text such as "12a" or "5 "; a number too big for 64
    // bits sets ec.
    if (r.ec != std::errc() || r.ptr != last)
        return std::nullopt;
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    if (negative ? magnitude > 2147483648ULL : magnitude > 2147483647ULL)
        return std::nullopt;
    return int(negative ? -std::int64_t(magnitude) : std::int64_t(magnitude));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    TVopaMessage m;
    m.Command = QStringLiteral("DECK");
    m.Args = {text};
    const std::optional<int> expected = reference(text);
    // Two defaults show that a refused text really gives the default, not a parsed number that
    // happens to equal it.
    for (int def : {7, -1}) {
        const int got = m.ArgInt(0, def);
        if (expected ? got != *expected : got != def)
            std::abort();
    }
    if (m.ArgInt(1, 7) != 7 || m.ArgInt(-1, 7) != 7)
        std::abort();
    return 0;
}
