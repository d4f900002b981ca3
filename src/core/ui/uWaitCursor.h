#pragma once
// The hourglass while the main thread is busy with something the user asked for (a database
// load, a test of a connection); the normal cursor comes back on every way out. Main thread.

#include <QApplication>

namespace vopa {

class TWaitCursor
{
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

} // namespace vopa
