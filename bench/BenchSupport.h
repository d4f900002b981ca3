#pragma once
// What the benchmarks share: ffmpeg, the maker of their fixtures and the peer some of them time
// beside us in the same run.

#include <QProcess>
#include <QStringList>

namespace vopa::bench {

// Runs `ffmpeg -nostdin -hide_banner -loglevel error -y ARGS`; true when it ran to a good end
// within ATimeoutMs.
inline bool Ffmpeg(const QStringList& AArgs, int ATimeoutMs = 600000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                  QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                  QStringLiteral("-y")} +
                                          AArgs);
    return p.waitForStarted(10000) && p.waitForFinished(ATimeoutMs) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

} // namespace vopa::bench
