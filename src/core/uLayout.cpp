/*
 * Remembers window placement and column widths, and does the pixel arithmetic for restoring them
 * and for sizing list columns and status panels. TLayoutStore loads the file in its constructor,
 * answers reads and takes writes in memory, and puts the whole file back in Flush. A load error is
 * held until Flush, which raises it again instead of writing. LoadPlacement passes the stored
 * frame through ClampToWorkArea; the other functions work on their arguments alone.
 */
#include "uLayout.h"

#include "uError.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vopa {

namespace {

const QString kMaximized = QStringLiteral("Gemaximaliseerd");
const QString kLeft = QStringLiteral("Links");
const QString kTop = QStringLiteral("Boven");
const QString kWidth = QStringLiteral("Breedte");
const QString kHeight = QStringLiteral("Hoogte");

QString ColumnKey(const QString& listName, int index)
{
    return QStringLiteral("%1.%2").arg(listName).arg(index);
}

} // namespace

const QString& TLayoutStore::WindowSection()
{
    static const QString s = QStringLiteral("Venster");
    return s;
}

const QString& TLayoutStore::ColumnsSection()
{
    static const QString s = QStringLiteral("Kolommen");
    return s;
}

TLayoutStore::TLayoutStore(const QString& fileName) : FFileName(fileName)
{
    try {
        FIni.LoadFromFile(FFileName);
    } catch (const EVopaError& e) {
        // The window opens with its designed layout; the file is left alone on Flush.
        FReadFailed = true;
        FReadError = e.Message();
        // Drops whatever the failed load left behind, so that reads fall back to their defaults.
        FIni.Clear();
    }
}

void TLayoutStore::Flush()
{
    // Checked before the folder is made, so a refused Flush leaves the disk untouched.
    if (FReadFailed)
        throw EVopaError(FReadError);
    const QString folder = QFileInfo(FFileName).absolutePath();
    if (!QDir().mkpath(folder))
        throw EVopaError(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    FIni.SaveToFile(FFileName);
}

int TLayoutStore::ReadInt(const QString& key, int defaultValue) const
{
    return FIni.ReadInteger(WindowSection(), key, defaultValue);
}

void TLayoutStore::WriteInt(const QString& key, int value)
{
    FIni.WriteInteger(WindowSection(), key, value);
}

void TLayoutStore::SavePlacement(const TWindowPlacement& placement)
{
    // Written before the early return, so a minimized window still records whether it is
    // maximized.
    WriteInt(kMaximized, placement.Maximized ? 1 : 0);
    if (placement.Maximized || placement.Minimized)
        return; // the last normal placement stays in the file
    WriteInt(kLeft, placement.Frame.left());
    WriteInt(kTop, placement.Frame.top());
    WriteInt(kWidth, placement.Frame.width());
    WriteInt(kHeight, placement.Frame.height());
}

QRect ClampToWorkArea(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height, const QRect& area)
{
    // 64-bit sums: stored values are arbitrary integers from a text file.
    width = std::min<std::int64_t>(width, area.width());
    // Shrinking comes first: once the size fits, moving the frame to one edge cannot push it out
    // over the opposite one.
    height = std::min<std::int64_t>(height, area.height());
    // Summed from the width because QRect::right() is one pixel less than left plus width.
    const std::int64_t areaRight = std::int64_t(area.left()) + area.width();
    const std::int64_t areaBottom = std::int64_t(area.top()) + area.height();
    // In an area from 0 to 1920, a frame at 1800 that is 400 wide ends at 2200 and moves to 1520.
    if (left + width > areaRight)
        left = areaRight - width;
    if (top + height > areaBottom)
        top = areaBottom - height;
    left = std::max<std::int64_t>(left, area.left());
    top = std::max<std::int64_t>(top, area.top());
    return QRect(int(left), int(top), int(width), int(height));
}

int NearestScreenIndex(const QPoint& point, const std::vector<QRect>& screens)
{
    int best = -1;
    std::int64_t bestDistance = 0;
    for (int i = 0; i < int(screens.size()); ++i) {
        const QRect& r = screens[std::size_t(i)];
        const std::int64_t x = point.x(), y = point.y();
        // Zero when the point lies within the screen on this axis. For a screen with pixels 0 to
        // 1919, x = 2000 gives 81. Squared distances are enough for comparing.
        const std::int64_t dx = x < r.left() ? r.left() - x : (x > r.right() ? x - r.right() : 0);
        const std::int64_t dy = y < r.top() ? r.top() - y : (y > r.bottom() ? y - r.bottom() : 0);
        const std::int64_t d = dx * dx + dy * dy;
        // The strict comparison keeps the first screen on a tie, for example when two rectangles
        // overlap at the point.
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

TPlacementRestore TLayoutStore::LoadPlacement(const std::function<QRect(QPoint)>& workAreaNear) const
{
    TPlacementRestore r;
    const int width = ReadInt(kWidth, 0);
    const int height = ReadInt(kHeight, 0);
    // Zero and negative positions are real ones on a desktop with several screens, so a missing
    // position needs kUnset as its mark; for a size, 0 will do.
    const int left = ReadInt(kLeft, kUnset);
    const int top = ReadInt(kTop, kUnset);
    if (width > 0 && height > 0 && left != kUnset && top != kUnset) {
        // The centre can leave the int range: left 2147483000 with width 2000 gives 2147484000,
        // which is held at 2147483647.
        const auto toInt = [](std::int64_t v) { return int(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
        const QPoint centre(toInt(std::int64_t(left) + width / 2), toInt(std::int64_t(top) + height / 2));
        // Without a callback or a valid area, Frame stays unset and the window keeps its designed
        // size.
        const QRect area = workAreaNear ? workAreaNear(centre) : QRect();
        if (area.isValid())
            r.Frame = ClampToWorkArea(left, top, width, height, area);
    }
    // Independent of the frame: a window can be maximized when no usable frame is stored.
    r.Maximize = ReadInt(kMaximized, 0) == 1;
    return r;
}

void TLayoutStore::SaveColumns(const QString& listName, const std::vector<TColumnWidth>& columns)
{
    // Widths are written as they are; the minimum is applied on reading, in StoredColumnWidth.
    for (const TColumnWidth& c : columns)
        if (!c.Stretch)
            FIni.WriteInteger(ColumnsSection(), ColumnKey(listName, c.Index), c.Width);
}

int StretchColumnWidth(int innerWidth, int fixedColumnsWidth, int scrollBarWidth, int stretchCount,
                       int minPerColumn)
{
    if (stretchCount <= 0)
        return 0;
    // Inner width 800, fixed 300, scroll bar 16 and two columns leave 484, so 242 each; with a
    // minimum of 300 the total becomes 600, so 300 each. A negative minimum counts as 0, which
    // keeps the result from going below zero.
    const std::int64_t available = std::max(std::int64_t(innerWidth) - fixedColumnsWidth - scrollBarWidth,
                                            std::int64_t(std::max(0, minPerColumn)) * stretchCount);
    return int(std::min<std::int64_t>(available / stretchCount, std::numeric_limits<int>::max()));
}

std::optional<int> TLayoutStore::StoredColumnWidth(const QString& listName, int index) const
{
    // A missing key reads as 0, which is below the minimum and so gives none.
    const int w = FIni.ReadInteger(ColumnsSection(), ColumnKey(listName, index), 0);
    if (w >= kMinColumnWidth)
        return w;
    return std::nullopt;
}

} // namespace vopa

namespace vopa {

namespace {

// An exact half goes to the even neighbour: 32.5 (26 at scale 1.25) gives 32, and 33.5 gives 34.
int RoundHalfEven(double v)
{
    const double f = std::floor(v);
    const double d = v - f;
    const int i = int(f);
    if (d > 0.5)
        return i + 1;
    if (d < 0.5)
        return i;
    return i % 2 == 0 ? i : i + 1;
}

} // namespace

int StatusPanelNaturalWidth(bool textEmpty, int textWidth, double scale)
{
    return textEmpty ? 0 : RoundHalfEven(26 * scale) + textWidth;
}

std::optional<std::vector<int>> FitStatusPanels(const std::vector<int>& naturalWidths, int clientWidth, double scale)
{
    std::int64_t total = 0;
    int n = 0;
    for (const int w : naturalWidths) {
        if (w > 0) {
            total += w;
            ++n;
        }
    }
    // Also keeps the divisions by `n` and `total` below from dividing by zero.
    if (n == 0)
        return std::nullopt;
    // Negative when the panels and the 150 px for the message do not fit. Naturals 100 and 200 in
    // a client width of 400 give 400 - 300 - 150 = -50.
    const std::int64_t spare = std::int64_t(clientWidth) - total - RoundHalfEven(150 * scale);
    const int floorWidth = RoundHalfEven(40 * scale);
    std::vector<int> widths(naturalWidths.size(), 0);
    for (std::size_t i = 0; i < naturalWidths.size(); ++i) {
        const int natural = naturalWidths[i];
        if (natural <= 0)
            continue;
        // The shortage is shared by natural width: with -50, the panels of 100 and 200 lose 17 and
        // 33 and become 83 and 167. The floor wins over this, so many small panels can cut into
        // the message panel's 150 px.
        if (spare < 0)
            widths[i] = std::max(floorWidth, natural - RoundHalfEven(double(-spare) * natural / double(total)));
        else
            widths[i] = int(natural + spare / n);
    }
    return widths;
}

} // namespace vopa
