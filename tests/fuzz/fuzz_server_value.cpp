// Fuzz target: a value as a database server sends it (text with a storage class and a declared
// type) read by the value readers the station load uses: none may crash or give a duration
// outside 0..kMaxMediaMs, and a NULL reads as NULL everywhere. The first byte picks the declared
// type and the storage class, the second's lowest bit NULL; the seeds use printable bytes for both.
#include "library/uVopaSqlite.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vopa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    static const char* const types[] = {nullptr, "BOOLEAN", "TIMESTAMP", "DATE", "TIME", "DATETIME", "TINYINT"};
    static const int storages[] = {SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_NULL};
    TTextCell cell;
    cell.DeclType = types[data[0] % std::size(types)];
    cell.Storage = storages[(data[0] / std::size(types)) % std::size(storages)];
    cell.Null = (data[1] & 1) != 0;
    cell.Data = reinterpret_cast<const char*>(data + 2);
    cell.Size = int(size - 2);
    const TSqlField field(&cell);
    const std::int64_t ms = FieldMilliseconds(field);
    if (ms < 0 || ms > kMaxMediaMs)
        std::abort();
    (void)field.AsInt64();
    (void)field.AsDouble();
    (void)field.AsText();
    const bool flag = FieldFlag(field, true);
    QDateTime when;
    const bool dated = FieldDateTime(field, when);
    if (cell.Null && (ms != 0 || !flag || dated || !field.AsText().isEmpty()))
        std::abort();
    return 0;
}
