/*
 * Shows six status texts in labels that are placed by hand in a bar of fixed height. New texts and
 * resizes both end in the member FitStatusPanels, which measures the first five labels, asks the
 * free function of the same name for their widths and gives the last label what is left. The
 * widths of the last successful fit stay in FWidths and serve again when a fit yields none.
 */
#include "uStatusPanels.h"

#include "core/uLayout.h"

#include <QLabel>

namespace vopa {

TStatusPanels::TStatusPanels(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("stbMain"));
    setFixedHeight(26);
    // The bar takes the width it is given; the panels are placed by hand so that their widths
    // never push back on the window's minimum size.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    for (int i = 0; i < kStatusPanelCount; ++i) {
        auto* l = new QLabel(this);
        l->setObjectName(QStringLiteral("stbPanel%1").arg(i));
        l->setFrameShape(QFrame::StyledPanel);
        l->setFrameShadow(QFrame::Sunken);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        FPanels[std::size_t(i)] = l;
    }
}

void TStatusPanels::SetTexts(const std::array<QString, kStatusPanelCount>& texts)
{
    for (int i = 0; i < kStatusPanelCount; ++i)
        FPanels[std::size_t(i)]->setText(texts[std::size_t(i)]);
    FitStatusPanels();
}

void TStatusPanels::FitStatusPanels()
{
    const QFontMetrics fm(font());
    std::vector<int> natural;
    natural.reserve(kStatusPanelCount - 1);
    for (int i = 0; i < kStatusPanelCount - 1; ++i) {
        const QString text = FPanels[std::size_t(i)]->text();
        // Trimmed, because a text made only of spaces must count as empty.
        natural.push_back(StatusPanelNaturalWidth(text.trimmed().isEmpty(), fm.horizontalAdvance(text)));
    }
    // The qualifier is needed: inside the class the plain name means this member. Without a result
    // the previous widths, at first all 0, are placed again.
    if (const auto widths = vopa::FitStatusPanels(natural, width()))
        for (int i = 0; i < kStatusPanelCount - 1; ++i)
            FWidths[std::size_t(i)] = (*widths)[std::size_t(i)];
    int x = 0;
    for (int i = 0; i < kStatusPanelCount - 1; ++i) {
        const int w = FWidths[std::size_t(i)];
        QLabel* l = FPanels[std::size_t(i)];
        l->setGeometry(x, 0, w, height());
        l->setVisible(w > 0);
        x += w;
    }
    // When the five panels reach past the edge, say x = 320 in a bar of 300, the width is clamped
    // to 0.
    FPanels.back()->setGeometry(x, 0, std::max(0, width() - x), height());
}

QString TStatusPanels::PanelText(int index) const
{
    return index >= 0 && index < kStatusPanelCount ? FPanels[std::size_t(index)]->text() : QString();
}

int TStatusPanels::PanelWidth(int index) const
{
    if (index >= 0 && index < kStatusPanelCount - 1)
        return FWidths[std::size_t(index)];
    if (index == kStatusPanelCount - 1)
        return FPanels[std::size_t(index)]->width();
    return 0;
}

void TStatusPanels::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FitStatusPanels();
}

} // namespace vopa
