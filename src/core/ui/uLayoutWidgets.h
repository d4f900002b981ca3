#pragma once
// The widget side of the layout memory: saving and restoring a window's placement and the
// widths of a list's columns through a TLayoutStore. Main thread only.

#include "core/uLayout.h"

#include <vector>

class QAbstractItemView;
class QHeaderView;
class QWidget;

namespace vopa {

// "Gemaximaliseerd", and the outer frame while the window is in its normal state. In memory.
void SaveForm(TLayoutStore& store, const QWidget& form);
// Restores the stored frame inside the work area of the nearest screen, then maximises when
// stored so (un-maximising returns to the stored frame). Missing values keep the designed size.
void LoadForm(const TLayoutStore& store, QWidget& form);

// The work area (screen minus panels) of the screen nearest to `point`; invalid without screens.
QRect WorkAreaNear(const QPoint& point);

// Stretch columns follow the list's width (ResizeStretchColumns) and are never stored. A column
// in Qt's own stretch mode counts as one too.
void MarkStretchColumns(QHeaderView& header, const std::vector<int>& columns);
bool IsStretchColumn(const QHeaderView& header, int index);

// A list's designed widths, in column order: each column loses its minimum, gets its width, and
// each fixed column keeps that width as its minimum. Columns beyond `widths` are left alone.
void ApplyColumnWidths(QHeaderView& header, const std::vector<int>& widths);

// Shares what the fixed columns leave of the list's width among the stretch columns, at least
// `minPerColumn` each (see StretchColumnWidth). Hidden columns do not count.
void ResizeStretchColumns(QAbstractItemView& list, QHeaderView& header, int minPerColumn);

// Widths of the fixed columns; stretch columns are never stored.
void SaveColumns(TLayoutStore& store, const QString& listName, const QHeaderView& header);
// Restores each fixed column stored at 20 px or more and makes that width its minimum.
void LoadColumns(const TLayoutStore& store, const QString& listName, QHeaderView& header);

// Keeps a column from being made narrower than `width` by the user (0 removes the limit).
void SetColumnMinimumWidth(QHeaderView& header, int index, int width);
// The minimum set by SetColumnMinimumWidth (0 when none).
int ColumnMinimumWidth(const QHeaderView& header, int index);

} // namespace vopa
