#pragma once
// The station library read off the main thread. Each job opens its own read-only connection with
// the settings it was given, reads what it was asked for and closes it again: a connection never
// moves between threads, and a job stuck on a dead share is abandoned together with its
// connection. A locked file is reported while the job retries, and a cancelled job stops inside
// the running statement.
//
// Every function: any thread but the main one (they wait on the disk); the progress functions
// run on the calling thread.

#include "core/uJobs.h"
#include "uDatabase.h"
#include "uLibraryFilter.h"
#include "uLibraryLists.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

namespace vopa {

// How far a station load is; Busy while the file is locked by another connection.
enum class TStationStage
{
    Opening,
    Music,
    Jingles,
    Lookups,
    Sorting,
    Busy,
};
inline constexpr int kStationStageCount = 5; // Opening .. Sorting

struct TStationLoad
{
    enum class TOutcome
    {
        Loaded,
        OpenFailed, // Error: the message for the status lines
        ReadFailed, // opened, then a statement failed: what was read before stays
        Cancelled,
    };
    TOutcome Outcome = TOutcome::OpenFailed;
    QString Error;
    QString Description;                     // "SQLite - <file>" once opened
    bool PlainConnection = false;            // a server connection without encryption
    TLibraryLists Lists;                     // rows read, sorted, sort state reset, AFilter applied
    std::optional<TLookupLists> Lookups;     // when read
    std::optional<QList<TGroupInfo>> Groups; // when read
};

// Everything LoadDatabase shows: music, jingles, lookups and groups, the lists sorted and
// filtered with AFilter. AStage gets every stage as it begins (and Busy while locked).
TStationLoad LoadStation(const TDatabaseSettings& ASettings, const TSearchFilter& AFilter,
                         const TJobCancel& ACancel, const std::function<void(TStationStage)>& AStage = {});

struct TPaletteListLoad
{
    QList<TPaletteInfo> Palettes;
    bool Failed = false;
    QString Error; // the engine's text when Failed
};

// The palettes of a group.
TPaletteListLoad LoadStationPalettes(const TDatabaseSettings& ASettings, const QString& AGroupUID,
                                     const TJobCancel& ACancel);

// The pads of a palette, read pad by pad into APads (those read before an error keep their
// content); throws EVopaError with the message for the user when the database cannot be opened or
// a statement fails.
void LoadStationPads(const TDatabaseSettings& ASettings, const TPaletteInfo& APalette, TPadArray& APads,
                     const TJobCancel& ACancel = {});

} // namespace vopa
