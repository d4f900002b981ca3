/*
 * Runs the station library's database reads as self-contained jobs. Each function makes its own
 * database object, attaches a watch built from the cancel token before opening it, and moves the
 * rows into a result or the caller's array. They differ in how a failure comes back: as an outcome
 * in the result, as a Failed flag, or as an exception left to the caller.
 */
#include "uStationLoad.h"

#include "core/uErrorText.h"

#include <exception>

namespace vopa {

namespace {

// The lambdas hold copies, so the watch does not need the arguments to outlive this call. Busy
// stays unset without a progress function, because calling an empty std::function throws.
TSqliteWatch WatchOf(const TJobCancel& ACancel, const std::function<void(TStationStage)>& AStage)
{
    TSqliteWatch watch;
    watch.Cancelled = [ACancel] { return ACancel.Cancelled(); };
    watch.Job = ACancel; // a server statement that runs is interrupted at the cancel
    if (AStage)
        watch.Busy = [AStage] { AStage(TStationStage::Busy); };
    return watch;
}

// Opens ADb for a job; throws EVopaError with the open's message for the user.
void OpenFor(TVopaDatabase& ADb, const TDatabaseSettings& ASettings, const TJobCancel& ACancel)
{
    ADb.SetWatch(WatchOf(ACancel, {}));
    QString error;
    if (!ADb.Open(ASettings, error))
        throw EVopaError(error);
}

} // namespace

TStationLoad LoadStation(const TDatabaseSettings& ASettings, const TSearchFilter& AFilter,
                         const TJobCancel& ACancel, const std::function<void(TStationStage)>& AStage)
{
    const auto stage = [&](TStationStage AValue) {
        if (AStage)
            AStage(AValue);
    };
    TStationLoad load;
    TVopaDatabase db;
    db.SetWatch(WatchOf(ACancel, AStage));
    stage(TStationStage::Opening);
    if (!db.Open(ASettings, load.Error)) {
        load.Outcome =
            ACancel.Cancelled() ? TStationLoad::TOutcome::Cancelled : TStationLoad::TOutcome::OpenFailed;
        return load;
    }
    load.Description = db.Description();
    load.PlainConnection = db.PlainServerConnection();
    // Only the catch below changes this, so a cancel that arrives after the last read still ends
    // as Loaded.
    load.Outcome = TStationLoad::TOutcome::Loaded;
    try {
        stage(TStationStage::Music);
        load.Lists.SetMusic(db.LoadMusic());
        stage(TStationStage::Jingles);
        load.Lists.SetJingles(db.LoadJingles());
        stage(TStationStage::Lookups);
        load.Lookups = db.LoadLookups();
        load.Groups = db.LoadGroups();
    } catch (const std::exception& e) {
        load.Outcome =
            ACancel.Cancelled() ? TStationLoad::TOutcome::Cancelled : TStationLoad::TOutcome::ReadFailed;
        load.Error = ErrorMessage(e);
    }
    db.Close();
    // A failed read does not return here: the lists read before it still go through ResetSort and
    // ApplyFilter.
    if (load.Outcome == TStationLoad::TOutcome::Cancelled)
        return load;
    // The rows were put in the interface language's order as they came; what remains is the
    // visible arrays.
    stage(TStationStage::Sorting);
    load.Lists.ResetSort();
    load.Lists.ApplyFilter(AFilter);
    return load;
}

TPaletteListLoad LoadStationPalettes(const TDatabaseSettings& ASettings, const QString& AGroupUID,
                                     const TJobCancel& ACancel)
{
    // A read that a cancel stops ends as Failed too; this result has no separate state for it.
    TPaletteListLoad out;
    try {
        TVopaDatabase db;
        OpenFor(db, ASettings, ACancel);
        out.Palettes = db.LoadPalettes(AGroupUID);
    } catch (const std::exception& e) {
        out.Palettes.clear();
        out.Failed = true;
        out.Error = ErrorMessage(e);
    }
    return out;
}

void LoadStationPads(const TDatabaseSettings& ASettings, const TPaletteInfo& APalette, TPadArray& APads,
                     const TJobCancel& ACancel)
{
    TVopaDatabase db;
    OpenFor(db, ASettings, ACancel);
    db.LoadPads(APalette, APads);
}

} // namespace vopa
