// A report field from arbitrary text (names come from the files' tags): read back by an RFC 4180
// reader it is the text again (behind the apostrophe that keeps a formula from running).
#include "../asrun/AsRunCsvReader.h"
#include "asrun/uAsRunRecords.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString field = vopa::CsvField(text, false);
    // Not the first field of the file: a report begins with its byte order mark and its header.
    const QList<QStringList> rows =
        vopa::test::ReadCsv((QStringLiteral("a,") + field + QStringLiteral(",x\r\n")).toUtf8());
    if (rows.size() != 1 || rows[0].size() != 3 || rows[0][1] != text || rows[0][2] != QStringLiteral("x"))
        __builtin_trap();
    return 0;
}
