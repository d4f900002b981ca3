#pragma once
// The splash shown while the main window is built: name, version and legal notice.

#include <QWidget>
#include <cstdint>

namespace vopa {

class TSplashForm : public QWidget
{
public:
    TSplashForm();
    bool Skipped() const { return FSkipped; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void SplashClick() { FSkipped = true; }
    bool FSkipped = false;
};

// Class operations. Main thread only.
class TSplash
{
public:
    TSplash() = delete;
    // Shows the splash unless it is already shown, and paints it at once.
    static void Show();
    // Closes the splash once it has been visible for at least `minMilliseconds`, or at once
    // after a click on it; meanwhile the application keeps handling its events. Nothing when
    // no splash is shown.
    static void Close(unsigned minMilliseconds);
    // The splash form while shown, else nullptr (tests).
    static TSplashForm* Form();
};

// The application icon drawn in code (no picture files): a rounded square in the accent
// colour with "V". Main thread.
QPixmap ApplicationIconPixmap(int size);

} // namespace vopa
