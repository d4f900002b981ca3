#pragma once
// Window layout memory: the main window's placement, list column widths and a few layout
// numbers, kept in the settings file in the sections "Venster" and "Kolommen".
//
// The store holds its own copy of the whole settings file, so it must be created right before
// its use and dropped right after, and Flush must come before any later settings save.
// Main thread only. The widget side (forms, list headers) is in core/ui/uLayoutWidgets.h.

#include "uIniFile.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace vopa {

// A window's state and outer frame as saved.
struct TWindowPlacement
{
    bool Maximized = false;
    bool Minimized = false;
    QRect Frame; // outer frame in screen pixels
};

// What LoadPlacement asks the window to do.
struct TPlacementRestore
{
    std::optional<QRect> Frame; // outer frame to set; none: keep the designed size and centring
    bool Maximize = false;
};

// One list column as the layout store sees it.
struct TColumnWidth
{
    int Index = 0;
    int Width = 0;
    bool Stretch = false; // stretch columns follow the list's width and are never stored
};

class TLayoutStore
{
public:
    static constexpr int kUnset = std::numeric_limits<int>::max();
    static constexpr int kMinColumnWidth = 20;

    // Reads `fileName`; a missing file gives an empty store. Main thread.
    explicit TLayoutStore(const QString& fileName);

    const QString& FileName() const { return FFileName; }

    // Writes the whole file (creating its folder). Raises EVopaError when it cannot be written,
    // and also when the file could not be read at creation: writing then would wipe the
    // settings that live in the same file. Main thread.
    void Flush();

    // Section "Venster". Main thread.
    int ReadInt(const QString& key, int defaultValue) const;
    void WriteInt(const QString& key, int value);

    // "Gemaximaliseerd", and the frame only in the normal state. In memory. Main thread.
    void SavePlacement(const TWindowPlacement& placement);
    // The placement to restore, kept inside the work area of the monitor nearest to the stored
    // window's centre (`workAreaNear` gives that area for a point). Main thread.
    TPlacementRestore LoadPlacement(const std::function<QRect(QPoint)>& workAreaNear) const;

    // Section "Kolommen", keys "<list>.<index>". In memory. Main thread.
    void SaveColumns(const QString& listName, const std::vector<TColumnWidth>& columns);
    // The stored width of a column when it is at least 20 px, else none. Main thread.
    std::optional<int> StoredColumnWidth(const QString& listName, int index) const;

    // Section and key names of the file.
    static const QString& WindowSection();  // "Venster"
    static const QString& ColumnsSection(); // "Kolommen"

private:
    QString FFileName;
    TIniFile FIni;
    bool FReadFailed = false;
    QString FReadError;
};

// Width of each stretch column of a list: the list's inner width less the fixed columns and a
// vertical scroll bar (kept free whether it shows or not, so the columns do not jump when it
// comes and goes), shared equally, and never less than `minPerColumn` each (the list then
// scrolls sideways). 0 when there are no stretch columns. Any thread.
int StretchColumnWidth(int innerWidth, int fixedColumnsWidth, int scrollBarWidth, int stretchCount,
                       int minPerColumn);

// The placement arithmetic on its own: clamp a stored frame into a work area (shrink to fit,
// then pull it inside from the right/bottom and finally from the left/top). Width and height
// must be positive. Any thread.
QRect ClampToWorkArea(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height,
                      const QRect& workArea);

// Index of the screen nearest to `point` (the one containing it, else the smallest distance to
// its rectangle); -1 when there are none. Any thread.
int NearestScreenIndex(const QPoint& point, const std::vector<QRect>& screens);

} // namespace vopa

namespace vopa {

// Status bar panel arithmetic. `naturalWidths` holds, for each sized panel (the message panel
// excluded), 26 px (scaled) plus its text width, or 0 when its trimmed text is empty. Returns
// the widths to set, or none when every panel is empty (nothing changes). The message panel
// keeps 150 px (scaled) plus whatever is left. Any thread.
std::optional<std::vector<int>> FitStatusPanels(const std::vector<int>& naturalWidths, int clientWidth,
                                                double scale = 1.0);
// 26 px (scaled) plus the text width, or 0 for an empty text. Any thread.
int StatusPanelNaturalWidth(bool textEmpty, int textWidth, double scale = 1.0);

} // namespace vopa
