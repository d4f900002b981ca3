#pragma once
// The notice of a start without a station database: where to point the settings at a
// station, and how to make a demo station. Built from values only, so it can be checked
// without a window.

#include <QString>

namespace vopa {

// The status text in the current language; `settingsFileName` is the file to edit. Any thread.
QString DatabaseNotSetText(const QString& settingsFileName);

} // namespace vopa
