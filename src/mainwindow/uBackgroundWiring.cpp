/*
 * Decides when the background analysis gets a new list of files: those the foreground uses, plus
 * the playlist steps of this hour and the next. Poll may be called on every tick, but works at
 * most once per clock second and sends a request only when the files, the hour or the playlist
 * folder changed. The playlists themselves are read later, inside the request's MoreFiles
 * function.
 */
#include "uBackgroundWiring.h"

#include "core/uSettings.h"
#include "library/uMediaPaths.h"
#include "playlists/uUserPlaylists.h"

#include <QFileInfo>
#include <utility>

namespace vopa {

TBackgroundWiring::TBackgroundWiring(THooks AHooks)
    : FHooks(std::move(AHooks)), FLane(std::make_unique<TBackgroundAnalysis>())
{
    // The file name is dropped: the hook only hears that something was analysed.
    FLane->OnAnalysed = [this](const QString&) {
        if (FHooks.Analysed)
            FHooks.Analysed();
    };
}

void TBackgroundWiring::Poll(const QDateTime& ANow)
{
    const qint64 secs = ANow.toSecsSinceEpoch();
    if (secs == FLastPollSecs)
        return;
    FLastPollSecs = secs;
    const TGeneralSettings general = FHooks.General ? FHooks.General() : TGeneralSettings{};
    const QList<TPathMapping> mappings = general.PathMappings;
    QStringList files;
    if (FHooks.ForegroundFiles) {
        for (const QString& file : FHooks.ForegroundFiles())
            if (!file.isEmpty())
                files << LocalMediaFile(file, mappings);
    }
    const QString folder = general.PlaylistFolder;
    // Cut to the full hour, so 14:05 and 14:59 give the same key and 15:00 a new one.
    const QDateTime hour(ANow.date(), QTime(ANow.time().hour(), 0));
    const QString hourKey = hour.toString(Qt::ISODate) + QLatin1Char('|') + folder;
    if (files == FLastFiles && hourKey == FLastHourKey)
        return;
    FLastFiles = files;
    FLastHourKey = hourKey;
    TBackgroundRequest request;
    request.Files = files;
    if (!folder.trimmed().isEmpty()) {
        // The playlist store is read on the lane's thread (a share may be slow).
        request.MoreFiles = [folder, mappings, hour] {
            QStringList steps;
            const TUserPlaylistStore store(folder);
            if (!QFileInfo::exists(store.PlaylistDatabaseFile()))
                return steps;
            // Date and hour both come from the shifted time, so after 23:00 the second round asks
            // for hour 0 of the next day.
            for (const QDateTime& at : {hour, hour.addSecs(3600)}) {
                const QString uid = store.FindPlaylistUID(at.date(), at.time().hour());
                for (const TLocalPlaylistItem& step : store.LoadPlaylistItems(uid))
                    steps << LocalMediaFile(step.Media.FileName, mappings);
            }
            return steps;
        };
    }
    FLane->Request(std::move(request));
}

} // namespace vopa
