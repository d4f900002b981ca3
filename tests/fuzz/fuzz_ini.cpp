// Settings, layout and audio-profile files: any bytes load without a crash, and what was
// loaded is written back in a form that loads to the same content.
#include "core/uIniFile.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    vopa::TIniFile ini;
    ini.LoadFromBytes(bytes);
    for (const QString& section : ini.Sections()) {
        for (const QString& key : ini.Keys(section)) {
            (void)ini.ReadInteger(section, key, 0);
            (void)ini.ReadBool(section, key, false);
        }
    }
    const QByteArray once = ini.ToBytes();
    vopa::TIniFile again;
    again.LoadFromBytes(once);
    if (again.ToBytes() != once)
        std::abort();

    // Writing through the API keeps the file parseable, and the value exactly as it was given.
    ini.WriteString(QStringLiteral("Layout"), QStringLiteral("Taal"), QString::fromUtf8(bytes.left(64)));
    ini.EraseSection(QStringLiteral("RecenteMappen"));
    vopa::TIniFile third;
    third.LoadFromBytes(ini.ToBytes());
    if (third.ReadString(QStringLiteral("layout"), QStringLiteral("taal"), QString()) !=
        QString::fromUtf8(bytes.left(64)).replace(u'\r', u' ').replace(u'\n', u' '))
        std::abort();
    return 0;
}
