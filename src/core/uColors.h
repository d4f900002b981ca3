#pragma once
// Colour helpers shared by every custom-drawn surface (pads, deck display, Stream Deck keys,
// splash): colour texts from the database, readable text on a background, and blending.

#include <QColor>
#include <QString>

namespace vopa {

// "#RRGGBB" (one optional "#", surrounding blanks ignored, any letter case) to a colour;
// anything else gives `defaultColor`. Never fails. Any thread.
QColor HexToColor(const QString& text, const QColor& defaultColor);

// White or black, whichever reads better on `background` (integer luma below 150 -> white).
// Any thread.
QColor ContrastTextColor(const QColor& background);

// Per channel a * weight + b * (1 - weight), weight clamped to 0..1, rounded half to even.
// Weight 1 gives a, weight 0 gives b. The result is opaque. Any thread.
QColor BlendColors(const QColor& a, const QColor& b, double weight);

// Rounds to the nearest integer, half-way cases to the even one. Any thread.
int RoundHalfEven(double v);

} // namespace vopa
