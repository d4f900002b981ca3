/*
 * Finds and replaces values by name; Value and SetValue both go through IndexOfName, so they agree
 * on the line.
 */
#include "uTagList.h"

namespace vopa {

qsizetype TTagList::IndexOfName(const QString& name) const
{
    for (qsizetype i = 0; i < FLines.size(); ++i) {
        const QString& line = FLines[i];
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line without "=" gives -1, which no name length equals, so it never matches.
        if (eq == name.size() && QStringView(line).first(eq).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void TTagList::SetValue(const QString& name, const QString& value)
{
    const qsizetype i = IndexOfName(name);
    if (i < 0)
        AddPair(name, value);
    else
        FLines[i] = name + QLatin1Char('=') + value;
}

QString TTagList::Value(const QString& name) const
{
    const qsizetype i = IndexOfName(name);
    if (i < 0)
        return {};
    const QString& line = FLines[i];
    // Cuts at the first "=", so "A=b=c" gives "b=c".
    return line.mid(line.indexOf(QLatin1Char('=')) + 1);
}

} // namespace vopa
