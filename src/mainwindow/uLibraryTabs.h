#pragma once
// The library tab control of the main window: a tab widget whose tabs are all exactly
// kLibraryTabHeight pixels high, whatever the style or the font would choose. Main thread.

#include <QTabWidget>

namespace vopa {

inline constexpr int kLibraryTabHeight = 36;

class TLibraryTabs : public QTabWidget
{
public:
    explicit TLibraryTabs(QWidget* parent = nullptr);
};

} // namespace vopa
