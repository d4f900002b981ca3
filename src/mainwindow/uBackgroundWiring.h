#pragma once
// What the background analysis works on: the files of the players and of the loaded palette's
// pads (given by the window), then the steps of the personal playlists of this hour and the next
// (read on the lane's own thread). Polled by the window's clock; the lane gets a new request only
// when that list or the hour changed, so a file being measured is not given up for nothing.
//
// Every member: main thread only.

#include "analysis/uBackgroundAnalysis.h"
#include "core/uSettings.h"

#include <QDateTime>
#include <QStringList>
#include <functional>
#include <memory>

namespace vopa {

class TBackgroundWiring
{
public:
    struct THooks
    {
        // The files of the players' items and of the pads, as the items store them.
        std::function<QStringList()> ForegroundFiles;
        // A file was measured (the loudness column reads the cache again).
        std::function<void()> Analysed;
        // The general settings as they are now (path mappings, playlist folder); the defaults
        // when empty.
        std::function<TGeneralSettings()> General;
    };
    explicit TBackgroundWiring(THooks AHooks);

    // From the clock timer; looks at most once a second.
    void Poll(const QDateTime& ANow);
    const TBackgroundAnalysis& Lane() const { return *FLane; }

private:
    THooks FHooks;
    std::unique_ptr<TBackgroundAnalysis> FLane;
    QStringList FLastFiles;
    QString FLastHourKey; // the hour and the playlist folder the last request was for
    qint64 FLastPollSecs = -1;
};

} // namespace vopa
