/*
 * Gives the tab widget its own tab bar, which keeps the widths of the size hints and replaces
 * their height.
 */
#include "uLibraryTabs.h"

#include <QTabBar>

namespace vopa {

namespace {

// Tabs keep their natural width; only the height is fixed.
class TFixedHeightTabBar : public QTabBar
{
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override
    {
        QSize size = QTabBar::tabSizeHint(index);
        size.setHeight(kLibraryTabHeight);
        return size;
    }
    // Qt uses this hint when tabs have to shrink, so it needs the same fixed height.
    QSize minimumTabSizeHint(int index) const override
    {
        QSize size = QTabBar::minimumTabSizeHint(index);
        size.setHeight(kLibraryTabHeight);
        return size;
    }
};

} // namespace

TLibraryTabs::TLibraryTabs(QWidget* parent) : QTabWidget(parent)
{
    // Qt requires the tab bar to be set before any tab is added.
    setTabBar(new TFixedHeightTabBar(this));
}

} // namespace vopa
