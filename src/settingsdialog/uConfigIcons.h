#pragma once
// The settings dialog's tab icons (also the gear of the main window's settings button), drawn in
// code in a given colour on a transparent background.

#include <QColor>
#include <QImage>

namespace vopa {

enum class TConfigIcon
{
    Database,
    Audio,
    Layout,
    General,
    Interface
};

// One icon of `size` logical pixels in `color`. Main thread (painting).
QImage ConfigIconImage(TConfigIcon icon, const QColor& color, int size = 20);

} // namespace vopa
