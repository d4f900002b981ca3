#pragma once
// Visual styles: ten named looks (Qt's Fusion style with a palette each) plus "Windows", the
// plain system look. The drawing code asks here whether the look is dark, which colour an
// element has and what the accent colour is.

#include <QColor>
#include <QString>
#include <QStringList>

namespace vopa {

// Elements whose colour a style defines (the subset the program's drawing code asks for).
enum TStyleColor {
    scWindow,
    scPanel,
    scPanelDisabled,
    scButtonNormal,
    scButtonHot,
    scButtonPressed,
    scButtonFocused,
    scButtonDisabled,
    scEdit,
    scEditDisabled,
    scListView,
    scListBox,
    scTreeView,
    scGrid,
    scComboBox,
    scBorder,
    scSplitter,
    scGenericBackground,
};

// Class operations only. Main thread only (it changes the application's style and palette).
class TThemeManager
{
public:
    TThemeManager() = delete;

    // Name of the plain system look, always available.
    static const QString& SystemStyleName();
    // The default style of a new installation ("Carbon").
    static const QString& DefaultStyleName();

    // Registers the ten built-in styles (once; later calls do nothing). Main thread.
    static void LoadStyles();
    // "Windows" first, then the registered styles in catalogue order. Main thread.
    static QStringList AvailableStyles();
    // Activates the style named (case-insensitive for A..Z), else "Carbon", else "Windows";
    // returns the name now active, as registered. Needs a QApplication. Main thread.
    static QString Apply(const QString& styleName);
    // The name of the active style. Main thread.
    static QString ActiveStyleName();

    // True when the active look's button face has a luminance below 128. Main thread.
    static bool IsDark();
    // The active style's colour for the element; `defaultColor` under the system look. Main thread.
    static QColor StyleColor(TStyleColor element, const QColor& defaultColor);
    // #26A6B2 in a dark look, #00788C in a light one. Main thread.
    static QColor AccentColor();
};

} // namespace vopa
