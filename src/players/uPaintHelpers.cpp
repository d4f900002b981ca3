/*
 * Builds fonts at pixel sizes and paints text cut to fit a rectangle. The interface and emoji
 * fonts take the application font's family anew on each call, while the symbol font chooses its
 * family once and keeps it for the rest of the process. The two drawing functions measure and
 * paint with the font already set on the painter, so the caller sets font and pen first.
 */
#include "uPaintHelpers.h"

#include "core/uColors.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace vopa {

int RoundEven(double v)
{
    return RoundHalfEven(v);
}

namespace {

QString InterfaceFamily()
{
    return QGuiApplication::font().family();
}

bool FamilyHasLoopSign(const QString& family)
{
    const QFont f(family);
    return QFontMetrics(f).inFontUcs4(0x21BB);
}

} // namespace

QFont UiFont(int pixelSize, bool bold)
{
    QFont f(InterfaceFamily());
    // A size of zero or less, as a very small control may compute, becomes 1: Qt refuses such
    // pixel sizes.
    f.setPixelSize(std::max(1, pixelSize));
    f.setBold(bold);
    return f;
}

QFont EmojiFont(int pixelSize)
{
    QFont f = UiFont(pixelSize, false);
    f.setFamilies({QStringLiteral("Noto Color Emoji"), InterfaceFamily()});
    return f;
}

QFont SymbolFont(int pixelSize, bool bold)
{
    // The interface font usually has the sign; otherwise the first installed family that does.
    static const QString family = [] {
        // Runs on the first call only, so a later change of the interface font does not alter the
        // choice.
        const QString ui = InterfaceFamily();
        if (FamilyHasLoopSign(ui))
            return ui;
        // hasFamily comes first: Qt silently substitutes a missing family, and the glyph test
        // would then describe the substitute.
        for (const QString& fam : {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans Symbols"),
                                   QStringLiteral("Noto Sans Math"), QStringLiteral("FreeSans")})
            if (QFontDatabase::hasFamily(fam) && FamilyHasLoopSign(fam))
                return fam;
        return ui; // Qt's own font fallback still finds a glyph if any font has one
    }();
    QFont f(family);
    f.setPixelSize(std::max(1, pixelSize));
    f.setBold(bold);
    return f;
}

void DrawWrappedElided(QPainter& painter, const QRect& rect, const QString& text)
{
    if (rect.width() <= 0 || rect.height() <= 0 || text.isEmpty())
        return;
    QString t = text;
    // CR LF goes first, or it would become two breaks. QTextLayout breaks at the line separator,
    // not at "\n".
    t.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    t.replace(QLatin1Char('\r'), QChar::LineSeparator);
    const QFontMetrics fm(painter.font());
    const int lineHeight = std::max(1, fm.height());
    // Height 50 with 16-pixel lines gives 3. A rectangle lower than one line still gets one, cut
    // by the clip below.
    const int maxLines = std::max(1, rect.height() / lineHeight);

    QTextLayout layout(t, painter.font());
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    struct Span
    {
        int Start, Length;
    };
    QVarLengthArray<Span, 8> spans;
    bool leftOver = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        // One line beyond the limit is laid out, only to learn that text is left over.
        if (spans.size() == maxLines) {
            leftOver = true;
            break;
        }
        spans.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();

    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    int y = rect.top();
    for (int i = 0; i < spans.size(); ++i) {
        QString part = t.mid(spans[i].Start, spans[i].Length);
        const bool last = i == spans.size() - 1;
        // Elides everything from this line's start, not just its wrapped part, so the ellipsis
        // lands at the right edge.
        if (last && leftOver)
            part = fm.elidedText(t.mid(spans[i].Start).simplified(), Qt::ElideRight, rect.width());
        while (!part.isEmpty() && (part.back().isSpace() || part.back() == QChar::LineSeparator))
            part.chop(1);
        painter.drawText(QRect(rect.left(), y, rect.width(), lineHeight),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, part);
        y += lineHeight;
    }
    painter.restore();
}

void DrawElidedLine(QPainter& painter, const QRect& rect, int flags, const QString& text)
{
    if (rect.width() <= 0 || rect.height() <= 0 || text.isEmpty())
        return;
    const QFontMetrics fm(painter.font());
    painter.drawText(rect, flags | Qt::TextSingleLine, fm.elidedText(text, Qt::ElideRight, rect.width()));
}

} // namespace vopa
