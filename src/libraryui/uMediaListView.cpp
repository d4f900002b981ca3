/*
 * Makes a media list a drag source that hands over the view itself instead of row data. startDrag
 * wraps the view in a TListDragData under the picture from DiscDragPixmap; a drop target gives the
 * mime data to DragSourceList and gets the view or nullptr back. No row is stored in the drag, so
 * whoever asks the view reads the selection as it is at that moment.
 */
#include "uMediaListView.h"

#include <QDrag>
#include <QHeaderView>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace vopa {

TListDragData::TListDragData(QWidget* ASourceControl) : FSourceControl(ASourceControl)
{
    setData(QString::fromLatin1(kMediaListMimeType), QByteArray());
}

QWidget* DragSourceList(const QMimeData* AData)
{
    // Succeeds only when the target receives the very object startDrag created, as within one
    // application; the MIME type alone is not enough.
    const auto* data = qobject_cast<const TListDragData*>(AData);
    if (!data)
        return nullptr;
    return qobject_cast<QAbstractItemView*>(data->SourceControl()) ? data->SourceControl() : nullptr;
}

QPixmap DiscDragPixmap(qreal ADevicePixelRatio)
{
    const qreal ratio = ADevicePixelRatio > 0 ? ADevicePixelRatio : 1.0;
    auto scaled = [&](double v) { return v * ratio; };
    // Everything is drawn in device pixels: at ratio 2 the side is 144, which the ratio set at the
    // end turns back into 72 logical pixels.
    const double s = scaled(72), m = scaled(4), r = scaled(8), h = scaled(10);
    auto penWidth = [&](double w, double minimum) { return std::max(std::round(scaled(w)), minimum); };

    const int side = int(std::lround(s));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // An invalid fill colour leaves the inside unpainted, so the rings keep the disc below them
    // visible.
    auto circle = [&](double from, double to, const QColor& pen, double width, const QColor& fill) {
        p.setPen(width > 0 ? QPen(pen, width) : QPen(Qt::NoPen));
        p.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
        p.drawEllipse(QRectF(QPointF(from, from), QPointF(to, to)));
    };
    circle(m, s - m, QColor(0x0F, 0x37, 0x64), penWidth(2, 1), QColor(0x2D, 0xA5, 0xEB));
    circle(m + r, s - m - r, QColor(0xA0, 0x46, 0xE1), penWidth(5, 2), QColor());
    circle(m + 2 * r, s - m - 2 * r, QColor(0xFF, 0xCD, 0x2D), penWidth(3, 1), QColor());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xB9, 0xEB, 0xFF));
    p.drawPolygon(
        QPolygonF({QPointF(s / 2, m + r), QPointF(s - m - r, s / 2), QPointF(s / 2 + r, s / 2 - r / 2)}));
    circle((s - h) / 2, (s + h) / 2, Qt::white, penWidth(2, 1), QColor(0x23, 0x41, 0x5F));
    p.end();
    // Set only after painting, otherwise the painter would scale the already scaled coordinates
    // again.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

TMediaListView::TMediaListView(QWidget* AParent) : QTableView(AParent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setShowGrid(false);
    setWordWrap(false);
    setAlternatingRowColors(true);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalHeader()->hide();
    // Fixed row heights: a list of 100,000 rows never measures its rows.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

int TMediaListView::SelectedRow() const
{
    // The current index can outlive its selection, so a current row that is not selected counts as
    // none.
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !selectionModel() ||
        !selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return -1;
    return current.row();
}

void TMediaListView::startDrag(Qt::DropActions /*ASupportedActions*/)
{
    if (SelectedRow() < 0)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(new TListDragData(this));
    const QPixmap disc = DiscDragPixmap(devicePixelRatioF());
    drag->setPixmap(disc);
    // In logical pixels, so half of 72 is right at every ratio.
    drag->setHotSpot(QPoint(36, 36));
    drag->exec(Qt::CopyAction);
}

} // namespace vopa
