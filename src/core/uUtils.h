#pragma once
// Small helpers every subsystem uses: the millisecond tick and the text comparisons.

#include <QString>

#include <cstdint>

namespace vopa {

// Monotonic milliseconds (never the wall clock). Any thread.
std::int64_t TickCount64();

// Comparisons of codes and names ignore case for the letters A to Z only. Any thread.
QChar AsciiLower(QChar c);
QString AsciiLowerString(const QString& s);
bool SameTextAscii(const QString& a, const QString& b);
int CompareTextAscii(const QString& a, const QString& b);

// Search keys: full Unicode lower-casing, no accent folding. Any thread.
QString LowerSearchKey(const QString& s);

} // namespace vopa
