#pragma once
// Small drawing helpers shared by the custom-drawn player controls.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

namespace vopa {

// Rounds half-way cases to the even integer, as the drawing arithmetic expects. Any thread.
int RoundEven(double v);

// QRect from (left, top) - (right, bottom) with right and bottom exclusive. Any thread.
inline QRect RectLTRB(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

// The interface font (the system sans-serif) at a pixel height. Main thread.
QFont UiFont(int pixelSize, bool bold);
// A colour-emoji font for pad icons, falling back to the interface font. Main thread.
QFont EmojiFont(int pixelSize);
// A font that has the loop sign U+21BB (any installed font that carries it). Main thread.
QFont SymbolFont(int pixelSize, bool bold);

// Word-wrapped text from the top-left of `rect`: only whole lines, a long word broken anywhere,
// the last visible line ending in an ellipsis when text is left over. No mnemonic prefixes.
// Main thread.
void DrawWrappedElided(QPainter& painter, const QRect& rect, const QString& text);

// Single line, aligned by `flags`, with an ellipsis at the end when it does not fit. Main thread.
void DrawElidedLine(QPainter& painter, const QRect& rect, int flags, const QString& text);

} // namespace vopa
