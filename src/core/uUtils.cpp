/*
 * A millisecond clock for measuring spans, and text helpers that build on AsciiLower, so their
 * result does not depend on the system's language.
 */
#include "uUtils.h"

#include <chrono>

namespace vopa {

std::int64_t TickCount64()
{
    using namespace std::chrono;
    // The clock's starting point is unspecified; only differences between readings mean something.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QChar AsciiLower(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? QChar(char16_t(u + (u'a' - u'A'))) : c;
}

QString AsciiLowerString(const QString& s)
{
    QString r = s;
    for (QChar& c : r)
        c = AsciiLower(c);
    return r;
}

int CompareTextAscii(const QString& a, const QString& b)
{
    // Compares folded UTF-16 units; with an equal start the shorter text comes first: "ab" against
    // "ABC" gives -1.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = AsciiLower(a[i]).unicode();
        const char16_t y = AsciiLower(b[i]).unicode();
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameTextAscii(const QString& a, const QString& b)
{
    // Folding never changes the length, so unequal sizes settle it without the loop.
    return a.size() == b.size() && CompareTextAscii(a, b) == 0;
}

QString LowerSearchKey(const QString& s)
{
    // QString::toLower applies the full Unicode case mapping (also outside the BMP).
    return s.toLower();
}

} // namespace vopa
