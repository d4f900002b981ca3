#pragma once
// A read-only list of media rows (music, jingles, folder files, playlist browser): row select,
// and a drag that carries the list itself with the disc picture, so a drop target asks the list
// for its selected item. Double click, Enter and the context menu are wired by the main window's
// loading (TLoading::HookList).
//
// Every member: main thread only.

#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QTableView>

namespace vopa {

// The MIME type of a drag that started on a media list.
inline constexpr const char* kMediaListMimeType = "application/x-vopa-media-list";

// The data of such a drag: which list it started on (the item is that list's selected row).
class TListDragData : public QMimeData
{
    Q_OBJECT

public:
    explicit TListDragData(QWidget* ASourceControl);
    QWidget* SourceControl() const { return FSourceControl.data(); }

private:
    QPointer<QWidget> FSourceControl;
};

// The source list of a drag, or nullptr when the data did not come from a media list drag (or the
// list is gone).
QWidget* DragSourceList(const QMimeData* AData);

// The disc picture that follows the mouse during a drag: 72 x 72 logical pixels scaled by
// ADevicePixelRatio, transparent background, hot spot at its centre.
QPixmap DiscDragPixmap(qreal ADevicePixelRatio = 1.0);

class TMediaListView : public QTableView
{
public:
    explicit TMediaListView(QWidget* AParent = nullptr);

    // The selected (current) row, -1 when none.
    int SelectedRow() const;

protected:
    void startDrag(Qt::DropActions ASupportedActions) override;
};

} // namespace vopa
