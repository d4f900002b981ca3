/*
 * Sets up the bare main window and, on request, brings it back on screen in front of others.
 */
#include "uMain.h"

namespace vopa {

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("TfrmMain"));
    setWindowTitle(QStringLiteral("VOPA-Live"));
    resize(1280, 800);
}

void TfrmMain::RestoreAndRaise()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

} // namespace vopa
