/*
 * Answers a lookup by name with one of the program's version values, built from string constants
 * fixed at compile time. Both version entries derive from VOPA_VERSION, so they cannot disagree;
 * FileVersion only reshapes it to four parts.
 */
#include "uVersionInfo.h"

#include "uUtils.h"

#include <QStringList>

#ifndef VOPA_VERSION
// Used only when the build does not define the macro; FileVersion then reads 0.0.0.0.
#define VOPA_VERSION "0.0.0"
#endif

namespace vopa {

namespace {

// The file version has four parts, as version resources do: 2026.1.0 -> 2026.1.0.0.
QString FourPartVersion(const QString& v)
{
    QStringList parts = v.split(u'.');
    while (parts.size() < 4)
        parts << QStringLiteral("0");
    // Extra parts are dropped: 1.2.3.4.5 gives 1.2.3.4.
    return parts.mid(0, 4).join(u'.');
}

} // namespace

QString VersionInfoValue(const QString& name)
{
    const QString version = QStringLiteral(VOPA_VERSION);
    QString value;
    if (SameTextAscii(name, QStringLiteral("ProductName")))
        value = QStringLiteral("VOPA-Live");
    else if (SameTextAscii(name, QStringLiteral("FileVersion")))
        value = FourPartVersion(version);
    else if (SameTextAscii(name, QStringLiteral("ProductVersion")))
        value = version;
    else if (SameTextAscii(name, QStringLiteral("LegalCopyright")))
        value = QStringLiteral("2026 VOPA-Live developers");
    else if (SameTextAscii(name, QStringLiteral("CompanyName")))
        value = QStringLiteral("VOPA-Live developers");
    else if (SameTextAscii(name, QStringLiteral("FileDescription")))
        value = QStringLiteral("VOPA-Live live radio presentation");
    else if (SameTextAscii(name, QStringLiteral("InternalName")))
        value = QStringLiteral("vopa-live");
    else if (SameTextAscii(name, QStringLiteral("OriginalFilename")))
        value = QStringLiteral("vopa-live");
    // A name that matched no branch still has its null string here, which trimming leaves empty.
    return value.trimmed();
}

} // namespace vopa
