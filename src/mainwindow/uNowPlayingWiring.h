#pragma once
// Which title the station is heard with, and the targets it goes to (text file, HTTP POST,
// Icecast) as the settings configure them. The item that started last among those that sound
// (music; jingles only when chosen) is announced once it has been heard for the delay; when nothing
// sounds any more the end text goes out (when chosen). A failing target is said once in the status
// bar; nothing here waits on a target.
//
// Every member: main thread only.

#include "asrun/uAsRunRecords.h"
#include "asrun/uNowPlaying.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace vopa {

class TSettings;

// "Now playing (HTTP): ..." in the interface language. Any thread.
QString NowPlayingFailedText(const QString& ATarget, const QString& AReason);
QString NowPlayingWorksAgainText(const QString& ATarget);

class TNowPlayingWiring
{
public:
    explicit TNowPlayingWiring(std::function<void(const QString&)> AShowStatusMessage);

    // A target whose place changed (address, password, file...) gets the title on air now at once.
    void ApplySettings(const TSettings& ASettings);
    // Every poll: the rows that sound now (heard time up to now), whether the station is on air.
    void Update(const QList<TAsRunRow>& ASounding, bool AOnAir, std::int64_t ANowMs);

    // What was announced last (tests).
    const std::optional<TNowPlaying>& Announced() const { return FAnnounced; }
    TNowPlayingTarget& FileTarget() { return *FTargets[0]; }
    TNowPlayingTarget& HttpTarget() { return *FTargets[1]; }
    TNowPlayingTarget& IcecastTarget() { return *FTargets[2]; }

private:
    // Gives target AIndex its send when AConfig (everything the send depends on; empty: off)
    // differs from what it has.
    void Configure(std::size_t AIndex, const QStringList& AConfig, TNowPlayingTarget::TSend ASend);

    std::function<void(const QString&)> FShowStatusMessage;
    std::array<std::unique_ptr<TNowPlayingTarget>, 3> FTargets;
    std::array<QStringList, 3> FConfigs;
    std::int64_t FNowMs = 0;
    std::int64_t FDelayMs = 3000;
    bool FJingles = false;
    bool FOnAirOnly = false;
    bool FSendEnd = false;
    QString FStation;
    std::optional<TNowPlaying> FAnnounced;
};

} // namespace vopa
