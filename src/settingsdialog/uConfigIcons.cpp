// The settings dialog's tab icons, drawn in code (no icon font here).

#include "uConfigIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace vopa {

namespace {

// Draws in a square with sides of s, with all coordinates as fractions of s, so one drawing serves
// every size. The caller passes the colour in the painter's brush; filled shapes use that brush
// and line shapes use the pen made from it.
void DrawIcon(QPainter& p, TConfigIcon icon, double s)
{
    // Read before the switch, because setting Qt::NoBrush in a case replaces the brush and its
    // colour with it.
    const QColor c = p.brush().color();
    // At size 20 the line is 1.8 wide; below about 11 the minimum of 1 keeps it visible.
    QPen pen(c, std::max(1.0, s * 0.09));
    switch (icon) {
    case TConfigIcon::Database: {
        // A cylinder: three stacked discs.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF top(s * 0.18, s * 0.10, s * 0.64, s * 0.22);
        p.drawEllipse(top);
        // The sides run between the middles of the top and bottom ellipses: 0.10 + 0.11 = 0.21 and
        // 0.68 + 0.11 = 0.79.
        p.drawLine(QPointF(s * 0.18, s * 0.21), QPointF(s * 0.18, s * 0.79));
        p.drawLine(QPointF(s * 0.82, s * 0.21), QPointF(s * 0.82, s * 0.79));
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock, so 180
        // plus 180 is the lower half: only the front edge of the disc shows.
        p.drawArc(QRectF(s * 0.18, s * 0.39, s * 0.64, s * 0.22), 180 * 16, 180 * 16);
        p.drawArc(QRectF(s * 0.18, s * 0.68, s * 0.64, s * 0.22), 180 * 16, 180 * 16);
        break;
    }
    case TConfigIcon::Audio: {
        QPainterPath cone;
        cone.moveTo(s * 0.10, s * 0.38);
        cone.lineTo(s * 0.28, s * 0.38);
        cone.lineTo(s * 0.50, s * 0.16);
        cone.lineTo(s * 0.50, s * 0.84);
        cone.lineTo(s * 0.28, s * 0.62);
        cone.lineTo(s * 0.10, s * 0.62);
        cone.closeSubpath();
        p.setPen(Qt::NoPen);
        // The cone must be filled before the brush is switched off for the sound waves.
        p.drawPath(cone);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // From -50 to +50 degrees, so the wave opens to the right, centred on the cone's middle
        // height.
        p.drawArc(QRectF(s * 0.40, s * 0.32, s * 0.30, s * 0.36), -50 * 16, 100 * 16);
        p.drawArc(QRectF(s * 0.36, s * 0.18, s * 0.52, s * 0.64), -50 * 16, 100 * 16);
        break;
    }
    case TConfigIcon::Layout: {
        // A window split into a wide and two small panes.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(s * 0.12, s * 0.16, s * 0.76, s * 0.68));
        p.drawLine(QPointF(s * 0.50, s * 0.16), QPointF(s * 0.50, s * 0.84));
        p.drawLine(QPointF(s * 0.50, s * 0.50), QPointF(s * 0.88, s * 0.50));
        break;
    }
    case TConfigIcon::General: {
        // A gear: eight teeth around a ring.
        p.setPen(Qt::NoPen);
        const QPointF centre(s / 2, s / 2);
        for (int i = 0; i < 8; ++i) {
            // Each tooth turns from the unrotated state; without save and restore the angles would
            // add up.
            p.save();
            p.translate(centre);
            p.rotate(i * 45.0);
            // The tooth reaches from 0.44 in to 0.24, inside the ring's radius of 0.30, so no gap
            // shows between them.
            p.drawRect(QRectF(-s * 0.08, -s * 0.44, s * 0.16, s * 0.20));
            p.restore();
        }
        QPainterPath ring;
        ring.addEllipse(centre, s * 0.30, s * 0.30);
        ring.addEllipse(centre, s * 0.13, s * 0.13);
        // The inner circle is enclosed twice and stays open under this rule, whereas a winding
        // fill would close the hole.
        ring.setFillRule(Qt::OddEvenFill);
        p.drawPath(ring);
        break;
    }
    case TConfigIcon::Interface: {
        // A plug: body, two pins, a cable.
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(s * 0.26, s * 0.30, s * 0.48, s * 0.30), s * 0.06, s * 0.06);
        p.drawRect(QRectF(s * 0.34, s * 0.10, s * 0.08, s * 0.20));
        p.drawRect(QRectF(s * 0.58, s * 0.10, s * 0.08, s * 0.20));
        p.setPen(pen);
        p.drawLine(QPointF(s * 0.50, s * 0.60), QPointF(s * 0.50, s * 0.90));
        break;
    }
    }
}

} // namespace

QImage ConfigIconImage(TConfigIcon icon, const QColor& color, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before the antialiased edges blend into
    // it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    DrawIcon(p, icon, double(size));
    return image;
}

} // namespace vopa
