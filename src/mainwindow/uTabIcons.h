#pragma once
// The four icons of the library tabs (music, jingles, jingle palette, folders), drawn in code
// in the look's button-text colour on a transparent 24 x 24 image.

#include <QColor>
#include <QImage>
#include <array>

namespace vopa {

enum class TLibraryTab
{
    Music,
    Jingles,
    Palette,
    Folders
};

// One tab icon, drawn without anti-aliasing (crisp at its small size). Main thread (fonts).
QImage TabIconImage(TLibraryTab tab, const QColor& color, int size = 24);

} // namespace vopa
