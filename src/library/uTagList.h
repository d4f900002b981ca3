#pragma once
// The tag list of a file: lines "NAME=value" in the order they were read. Name lookups ignore
// case and give the value of the first line with that name, so the first source wins.

#include <QString>
#include <QStringList>

namespace vopa {

class TTagList
{
public:
    // All methods: any thread (a plain value; one thread at a time per object).
    void Add(const QString& line) { FLines.append(line); }
    void AddPair(const QString& name, const QString& value) { FLines.append(name + QLatin1Char('=') + value); }

    // Sets the value of the first line with that name, or appends a line when there is none.
    void SetValue(const QString& name, const QString& value);

    // Index of the first line whose name (the text before its first "=") equals `name`, or -1.
    qsizetype IndexOfName(const QString& name) const;
    bool HasName(const QString& name) const { return IndexOfName(name) >= 0; }
    // Value of the first line with that name; empty when there is none.
    QString Value(const QString& name) const;

    qsizetype Count() const { return FLines.size(); }
    bool IsEmpty() const { return FLines.isEmpty(); }
    const QStringList& Lines() const { return FLines; }

private:
    QStringList FLines;
};

} // namespace vopa
