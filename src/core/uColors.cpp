#include "uColors.h"

#include <algorithm>
#include <cmath>

namespace vopa {

namespace {

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

// Half-way cases go to the even integer (127.5 -> 128, 126.5 -> 126), independent of the
// floating-point rounding mode in force.
int RoundHalfEven(double v)
{
    const double f = std::floor(v);
    const double diff = v - f;
    if (diff > 0.5)
        return int(f) + 1;
    if (diff < 0.5)
        return int(f);
    const int i = int(f);
    return (i % 2 == 0) ? i : i + 1;
}

QColor HexToColor(const QString& text, const QColor& defaultColor)
{
    // A view, not a copy: the pads ask for their colour on every playback tick.
    QStringView s = QStringView(text).trimmed();
    if (s.startsWith(QLatin1Char('#')))
        s = s.mid(1);
    if (s.size() != 6)
        return defaultColor;
    int v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = HexDigit(s.at(i));
        if (v[i] < 0)
            return defaultColor;
    }
    return QColor(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]);
}

QColor ContrastTextColor(const QColor& background)
{
    const QColor c = background.toRgb();
    const int y = (299 * c.red() + 587 * c.green() + 114 * c.blue()) / 1000;
    return y < 150 ? QColor(255, 255, 255) : QColor(0, 0, 0);
}

QColor BlendColors(const QColor& a, const QColor& b, double weight)
{
    if (!(weight >= 0.0)) // also catches NaN
        weight = 0.0;
    weight = std::min(weight, 1.0);
    const QColor ca = a.toRgb();
    const QColor cb = b.toRgb();
    const auto mix = [weight](int x, int y) {
        return std::clamp(RoundHalfEven(x * weight + y * (1.0 - weight)), 0, 255);
    };
    return QColor(mix(ca.red(), cb.red()), mix(ca.green(), cb.green()), mix(ca.blue(), cb.blue()));
}

} // namespace vopa
