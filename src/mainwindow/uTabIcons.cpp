/*
 * Draws the icons of the library tabs in code as flat shapes in one colour. TabIconImage prepares
 * a transparent square image and a painter with a solid brush and no pen, then hands over to one
 * drawing function per tab. Coordinates are fractions of the side length, so an icon scales with
 * the requested size.
 */
#include "uTabIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace vopa {

namespace {

void DrawMusic(QPainter& p, double s)
{
    // Two beamed eighth notes.
    const double stemW = s * 0.09;
    p.drawRect(QRectF(s * 0.36, s * 0.18, stemW, s * 0.56));
    p.drawRect(QRectF(s * 0.78, s * 0.10, stemW, s * 0.56));
    QPainterPath beam;
    beam.moveTo(s * 0.36, s * 0.18);
    beam.lineTo(s * 0.78 + stemW, s * 0.10);
    beam.lineTo(s * 0.78 + stemW, s * 0.24);
    beam.lineTo(s * 0.36, s * 0.32);
    beam.closeSubpath();
    p.drawPath(beam);
    p.drawEllipse(QRectF(s * 0.12, s * 0.64, s * 0.32, s * 0.24));
    p.drawEllipse(QRectF(s * 0.54, s * 0.56, s * 0.32, s * 0.24));
}

void DrawJingles(QPainter& p, double s)
{
    // A loudspeaker with two sound arcs.
    QPainterPath cone;
    cone.moveTo(s * 0.10, s * 0.38);
    cone.lineTo(s * 0.28, s * 0.38);
    cone.lineTo(s * 0.50, s * 0.16);
    cone.lineTo(s * 0.50, s * 0.84);
    cone.lineTo(s * 0.28, s * 0.62);
    cone.lineTo(s * 0.10, s * 0.62);
    cone.closeSubpath();
    p.drawPath(cone);
    // The arcs are stroked, not filled, so the brush colour goes into a pen before the brush is
    // cleared. At size 24 the pen is 1.92 wide; the floor of 1 keeps the arcs from thinning out at
    // small sizes.
    QPen pen(p.brush().color(), std::max(1.0, s * 0.08));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree: both arcs start at -50 degrees and span 100,
    // centred on three o'clock.
    p.drawArc(QRectF(s * 0.40, s * 0.32, s * 0.30, s * 0.36), -50 * 16, 100 * 16);
    p.drawArc(QRectF(s * 0.36, s * 0.18, s * 0.52, s * 0.64), -50 * 16, 100 * 16);
}

void DrawPalette(QPainter& p, double s)
{
    // Three by two pads.
    const double cell = s * 0.26, gap = s * 0.06, x0 = s * 0.04, y0 = s * 0.20;
    // At size 24 a pad is 6.24 wide and a gap 1.44, so the three columns run from 0.96 to 22.56.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            p.drawRect(QRectF(x0 + c * (cell + gap), y0 + r * (cell + gap), cell, cell));
}

void DrawFolders(QPainter& p, double s)
{
    QPainterPath folder;
    folder.moveTo(s * 0.08, s * 0.22);
    folder.lineTo(s * 0.40, s * 0.22);
    folder.lineTo(s * 0.48, s * 0.30);
    folder.lineTo(s * 0.92, s * 0.30);
    folder.lineTo(s * 0.92, s * 0.80);
    folder.lineTo(s * 0.08, s * 0.80);
    folder.closeSubpath();
    p.drawPath(folder);
}

} // namespace

QImage TabIconImage(TLibraryTab tab, const QColor& color, int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const double s = size;
    switch (tab) {
    case TLibraryTab::Music:
        DrawMusic(p, s);
        break;
    case TLibraryTab::Jingles:
        DrawJingles(p, s);
        break;
    case TLibraryTab::Palette:
        DrawPalette(p, s);
        break;
    case TLibraryTab::Folders:
        DrawFolders(p, s);
        break;
    }
    return img;
}

} // namespace vopa
