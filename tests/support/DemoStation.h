#pragma once
// The demo station made by the project's own tool, once per build folder (tests that use it run
// one at a time: they also hold the sound lock).

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace vopa::test {

// The folder holding Vopa-Audio.db and its media; empty when the tool is missing or failed.
inline QString demoStation()
{
    const QString build = qEnvironmentVariable("VOPA_BUILD_DIR");
    if (build.isEmpty())
        return {};
    const QString folder = build + QStringLiteral("/test-demo-station");
    const QString done = folder + QStringLiteral("/.complete");
    if (QFileInfo::exists(done))
        return folder;
    QDir(folder).removeRecursively();
    const QString tool = build + QStringLiteral("/tools/make-demo-station");
    if (!QFileInfo(tool).isExecutable())
        return {};
    if (runProgram(tool, {folder}, nullptr, 240000) != 0)
        return {};
    QFile marker(done);
    if (!marker.open(QIODevice::WriteOnly))
        return {};
    return folder;
}

} // namespace vopa::test
