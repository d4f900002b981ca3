/*
 * Draws the playlist buttons' symbols as small images. A glyph is mapped to one Unicode code
 * point, and that code point is drawn as text with the font GlyphFont builds. The completeness
 * check runs through the same font and the same mapping as the drawing, so a glyph added to the
 * enum needs both a case in the switch and an entry in the check's list.
 */
#include "uPlaylistGlyphs.h"

#include <QFont>
#include <QPainter>
#include <QRawFont>

namespace vopa {

namespace {

QFont GlyphFont()
{
    QFont font(PlaylistGlyphFamily());
    font.setPixelSize(15);
    // Without merging, Qt does not borrow a missing symbol from another font.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoFontMerging));
    return font;
}

} // namespace

QString PlaylistGlyphFamily()
{
    return QStringLiteral("Noto Sans Symbols2");
}

char32_t PlaylistGlyphSymbol(TPlaylistGlyph AGlyph)
{
    switch (AGlyph) {
    case TPlaylistGlyph::Import:
        return U'\u2B73'; // downwards arrow to bar
    case TPlaylistGlyph::Delete:
    case TPlaylistGlyph::RemoveItem:
        return U'\U0001F5D1'; // waste basket
    case TPlaylistGlyph::Edit:
        return U'\u270E'; // pencil
    case TPlaylistGlyph::Save:
        return U'\U0001F5AB'; // floppy disk
    case TPlaylistGlyph::New:
        return U'\U0001F7A3'; // plus
    case TPlaylistGlyph::CloseEditor:
        return U'\u2715'; // cross
    }
    return U'?';
}

bool PlaylistGlyphFontComplete()
{
    const QRawFont raw = QRawFont::fromFont(GlyphFont());
    // Font matching silently substitutes another family when the wanted one is missing, so a valid
    // raw font is not enough: its name has to match too.
    if (!raw.isValid() || raw.familyName().compare(PlaylistGlyphFamily(), Qt::CaseInsensitive) != 0)
        return false;
    for (auto glyph :
         {TPlaylistGlyph::Import, TPlaylistGlyph::Delete, TPlaylistGlyph::Edit, TPlaylistGlyph::Save,
          TPlaylistGlyph::New, TPlaylistGlyph::RemoveItem, TPlaylistGlyph::CloseEditor}) {
        if (!raw.supportsCharacter(uint(PlaylistGlyphSymbol(glyph))))
            return false;
    }
    return true;
}

QImage PlaylistGlyphImage(TPlaylistGlyph AGlyph, const QColor& AColor)
{
    QImage image(kPlaylistGlyphSize, kPlaylistGlyphSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setFont(GlyphFont());
    p.setPen(AColor);
    const char32_t symbol = PlaylistGlyphSymbol(AGlyph);
    // U+1F5D1, for example, lies outside the 16-bit range and becomes two QChars, hence the UCS-4
    // conversion.
    p.drawText(QRect(0, 0, kPlaylistGlyphSize, kPlaylistGlyphSize), Qt::AlignCenter,
               QString::fromUcs4(&symbol, 1));
    p.end();
    return image;
}

} // namespace vopa
