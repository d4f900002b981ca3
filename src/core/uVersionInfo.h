#pragma once
// The program's own version values, compiled in from the build.

#include <QString>

namespace vopa {

// "ProductName", "FileVersion", "ProductVersion", "LegalCopyright", "CompanyName",
// "FileDescription", "InternalName", "OriginalFilename": the value, trimmed; empty for any
// other name. Any thread.
QString VersionInfoValue(const QString& name);

} // namespace vopa
