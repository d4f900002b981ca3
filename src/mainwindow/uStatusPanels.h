#pragma once
// The main window's status bar: six panels side by side. Panels 0 to 4 are sized to their
// texts on every change of text or width; the message panel (5) takes the rest.

#include "uStatusTexts.h"

#include <QWidget>
#include <array>

class QLabel;

namespace vopa {

class TStatusPanels : public QWidget
{
public:
    explicit TStatusPanels(QWidget* parent = nullptr);

    // Sets the six texts, then sizes the panels. Main thread.
    void SetTexts(const std::array<QString, kStatusPanelCount>& texts);
    // Sizes panels 0 to 4 to their texts in the bar's font. Main thread.
    void FitStatusPanels();

    QString PanelText(int index) const;
    // The width given to a panel (0 for an empty one). Main thread.
    int PanelWidth(int index) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::array<QLabel*, kStatusPanelCount> FPanels{};
    std::array<int, kStatusPanelCount - 1> FWidths{};
};

} // namespace vopa
