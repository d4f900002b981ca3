#pragma once
// The button glyphs of the playlist tab and editor: one symbol of the installed symbol font
// ("Noto Sans Symbols2", Debian package fonts-noto-core) at 15 px, without anti-aliasing, in the
// look's button-text colour, centred on a transparent 20 x 20 image.
//
// Every function: main thread (fonts).

#include <QColor>
#include <QImage>
#include <QString>

namespace vopa {

enum class TPlaylistGlyph
{
    Import,
    Delete,
    Edit,
    Save,
    New,
    RemoveItem,
    CloseEditor
};

inline constexpr int kPlaylistGlyphSize = 20;

// The font family the glyphs come from.
QString PlaylistGlyphFamily();
// The symbol that stands for a glyph.
char32_t PlaylistGlyphSymbol(TPlaylistGlyph AGlyph);
// Whether the symbol font is installed and holds every glyph's symbol.
bool PlaylistGlyphFontComplete();
// One glyph image.
QImage PlaylistGlyphImage(TPlaylistGlyph AGlyph, const QColor& AColor);

} // namespace vopa
