#pragma once
// The main window: empty for now, titled "VOPA-Live".

#include <QMainWindow>

namespace vopa {

class TfrmMain : public QMainWindow
{
public:
    explicit TfrmMain(QWidget* parent = nullptr);

    // Brings the window back for a second copy of the program: restored when minimised,
    // shown, raised and activated. Main thread.
    void RestoreAndRaise();
};

} // namespace vopa
