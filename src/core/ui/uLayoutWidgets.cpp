#include "uLayoutWidgets.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace vopa {

namespace {

// Per-header column minimums; a child of the header, so it lives exactly as long.
class TColumnMinimums : public QObject
{
public:
    explicit TColumnMinimums(QHeaderView* header) : QObject(header), FHeader(header)
    {
        setObjectName(QStringLiteral("vopaColumnMinimums"));
        QObject::connect(header, &QHeaderView::sectionResized, this, [this](int index, int, int newSize) {
            const int min = FMinimums.value(index, 0);
            if (FHeader && newSize < min)
                FHeader->resizeSection(index, min); // re-enters once with newSize == min
        });
    }

    static TColumnMinimums* Of(const QHeaderView& header)
    {
        return header.findChild<TColumnMinimums*>(QStringLiteral("vopaColumnMinimums"),
                                                  Qt::FindDirectChildrenOnly);
    }

    QHash<int, int> FMinimums;

private:
    QPointer<QHeaderView> FHeader;
};

} // namespace

QRect WorkAreaNear(const QPoint& point)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<QRect> rects;
    rects.reserve(std::size_t(screens.size()));
    for (QScreen* s : screens)
        rects.push_back(s->geometry());
    const int i = NearestScreenIndex(point, rects);
    return i < 0 ? QRect() : screens[i]->availableGeometry();
}

void SaveForm(TLayoutStore& store, const QWidget& form)
{
    TWindowPlacement p;
    // A window minimised from maximised counts as maximised: it comes back maximised
    // (RestoreAndRaise), so the next start opens it maximised too.
    p.Maximized = (form.windowState() & Qt::WindowMaximized) != 0;
    p.Minimized = form.isMinimized();
    p.Frame = form.frameGeometry();
    store.SavePlacement(p);
}

namespace {

// The decorations of a window are known only once the window system has framed it, which is
// after the layout is loaded. Until then the stored outer frame was taken for the client size;
// this corrects the size once, when the decorations become known, so that a window does not
// grow by its title bar on every run.
class TFrameCorrection : public QObject
{
public:
    TFrameCorrection(QWidget& form, const QRect& frame, const QSize& assumed)
        : QObject(&form), FForm(&form), FFrame(frame), FAssumed(assumed)
    {
        setObjectName(QStringLiteral("vopaFrameCorrection"));
        form.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != FForm)
            return false;
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            break;
        default:
            return false;
        }
        QWidget& form = *FForm;
        if (!form.isVisible() || form.windowState() != Qt::WindowNoState) {
            // A maximised window returns to the stored frame when un-maximised: correct then.
            return false;
        }
        const QSize decorations = form.frameGeometry().size() - form.size();
        if (decorations == FAssumed)
            return false;
        form.removeEventFilter(this);
        form.resize(std::max(1, FFrame.width() - decorations.width()),
                    std::max(1, FFrame.height() - decorations.height()));
        form.move(FFrame.topLeft());
        deleteLater();
        return false;
    }

private:
    QPointer<QWidget> FForm;
    QRect FFrame;
    QSize FAssumed;
};

} // namespace

void LoadForm(const TLayoutStore& store, QWidget& form)
{
    const TPlacementRestore r = store.LoadPlacement(&WorkAreaNear);
    if (r.Frame) {
        // Sizes are of the outer frame; the client area is smaller by the decorations.
        const QSize decorations = form.frameGeometry().size() - form.size();
        form.resize(std::max(1, r.Frame->width() - decorations.width()),
                    std::max(1, r.Frame->height() - decorations.height()));
        form.move(r.Frame->topLeft());
        delete form.findChild<TFrameCorrection*>(QStringLiteral("vopaFrameCorrection"),
                                                 Qt::FindDirectChildrenOnly);
        if (!form.isVisible())
            new TFrameCorrection(form, *r.Frame, decorations);
    }
    if (r.Maximize)
        form.setWindowState(form.windowState() | Qt::WindowMaximized);
}

namespace {
const char* const kStretchProperty = "vopaStretchColumns";
}

void MarkStretchColumns(QHeaderView& header, const std::vector<int>& columns)
{
    QList<int> list(columns.begin(), columns.end());
    header.setProperty(kStretchProperty, QVariant::fromValue(list));
}

bool IsStretchColumn(const QHeaderView& header, int index)
{
    if (header.sectionResizeMode(index) == QHeaderView::Stretch)
        return true;
    return header.property(kStretchProperty).value<QList<int>>().contains(index);
}

void ApplyColumnWidths(QHeaderView& header, const std::vector<int>& widths)
{
    const int n = std::min(header.count(), int(widths.size()));
    for (int i = 0; i < n; ++i) {
        SetColumnMinimumWidth(header, i, 0);
        header.resizeSection(i, widths[std::size_t(i)]);
        if (!IsStretchColumn(header, i))
            SetColumnMinimumWidth(header, i, widths[std::size_t(i)]);
    }
}

void ResizeStretchColumns(QAbstractItemView& list, QHeaderView& header, int minPerColumn)
{
    int fixed = 0;
    std::vector<int> stretch;
    for (int i = 0; i < header.count(); ++i) {
        if (header.isSectionHidden(i))
            continue;
        if (IsStretchColumn(header, i))
            stretch.push_back(i);
        else
            fixed += std::max(header.sectionSize(i), ColumnMinimumWidth(header, i));
    }
    if (stretch.empty())
        return;
    // The inner width includes the scroll bar's place; the rule keeps that place free.
    const int scrollBar = list.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &list);
    const int width =
        StretchColumnWidth(list.contentsRect().width(), fixed, scrollBar, int(stretch.size()), minPerColumn);
    // One repaint for all the columns. Only a viewport that paints is switched off and on again:
    // when an ancestor has updates off (a tab page being switched in), updatesEnabled() reads false,
    // and writing that false back would switch the viewport off for good (Qt then keeps it off when
    // the ancestor turns updates on again), leaving the previous page's pixels on screen.
    QWidget* viewport = list.viewport();
    const bool pause = viewport->updatesEnabled();
    if (pause)
        viewport->setUpdatesEnabled(false);
    for (int i : stretch)
        if (header.sectionSize(i) != width)
            header.resizeSection(i, width);
    if (pause)
        viewport->setUpdatesEnabled(true);
}

void SaveColumns(TLayoutStore& store, const QString& listName, const QHeaderView& header)
{
    std::vector<TColumnWidth> columns;
    for (int i = 0; i < header.count(); ++i)
        columns.push_back({i, header.sectionSize(i), IsStretchColumn(header, i)});
    store.SaveColumns(listName, columns);
}

void LoadColumns(const TLayoutStore& store, const QString& listName, QHeaderView& header)
{
    for (int i = 0; i < header.count(); ++i) {
        if (IsStretchColumn(header, i))
            continue;
        if (const auto w = store.StoredColumnWidth(listName, i)) {
            SetColumnMinimumWidth(header, i, *w);
            header.resizeSection(i, *w);
        }
    }
}

void SetColumnMinimumWidth(QHeaderView& header, int index, int width)
{
    TColumnMinimums* m = TColumnMinimums::Of(header);
    if (!m)
        m = new TColumnMinimums(&header); // owned by the header
    if (width > 0)
        m->FMinimums.insert(index, width);
    else
        m->FMinimums.remove(index);
}

int ColumnMinimumWidth(const QHeaderView& header, int index)
{
    const TColumnMinimums* m = TColumnMinimums::Of(header);
    return m ? m->FMinimums.value(index, 0) : 0;
}

} // namespace vopa
