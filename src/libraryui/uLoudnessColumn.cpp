/*
 * Keeps a table of loudness values by file name and formats them for a list column. A refresh
 * builds a new table from the analysis cache on a worker, then swaps it in whole and calls
 * OnChanged. Lookups read only that table, never the cache.
 */
#include "uLoudnessColumn.h"

#include "analysis/uAnalysisCache.h"
#include "core/uLanguage.h"
#include "library/uMediaPaths.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace vopa {

void TLoudnessColumn::Refresh(QStringList AFiles, QList<TPathMapping> AMappings)
{
    // The captures are set up in the calling thread, so the job works on its own copies.
    FLane.Start(
        [files = std::move(AFiles), mappings = std::move(AMappings),
         folder = TAnalysisCache::DefaultFolder()](const TJobCancel& cancel) mutable {
            files.removeDuplicates(); // a whole library's names: not on the main thread
            std::vector<std::optional<TAnalysisKey>> keys;
            keys.reserve(std::size_t(files.size()));
            for (const QString& file : files) {
                if (cancel.Cancelled())
                    break;
                // An empty name still adds an entry, so keys[i] always belongs to files[i].
                keys.push_back(file.isEmpty() ? std::nullopt
                                              : TAnalysisKey::Of(LocalMediaFile(file, mappings)));
            }
            const std::vector<double> lufs = TAnalysisCache(folder).LoudnessOf(keys, cancel);
            QHash<QString, double> values;
            for (std::size_t i = 0; i < lufs.size(); ++i) {
                // Stored under the name as given, not the mapped path; Loudness needs that same
                // spelling.
                if (std::isfinite(lufs[i]))
                    values.insert(files[qsizetype(i)], lufs[i]);
            }
            return values;
        },
        [this](QHash<QString, double>& values) {
            FValues = std::move(values);
            if (OnChanged)
                OnChanged();
        });
}

void TLoudnessColumn::Clear()
{
    // Cancelled before clearing, so a running read does not refill the table.
    FLane.Cancel();
    FValues.clear();
    if (OnChanged)
        OnChanged();
}

double TLoudnessColumn::Loudness(const QString& AFile) const
{
    // NaN marks "no value", which LoudnessCellText turns into an empty cell.
    return FValues.value(AFile, std::numeric_limits<double>::quiet_NaN());
}

QString LoudnessColumnCaption()
{
    return QStringLiteral("LUFS");
}

QString LoudnessColumnHint()
{
    return LangText(
        QStringLiteral("Geïntegreerde luidheid (EBU R128)"), QStringLiteral("Sonie intégrée (EBU R128)"),
        QStringLiteral("Integrated loudness (EBU R128)"), QStringLiteral("Integrierte Lautheit (EBU R128)"));
}

QString LoudnessCellText(double ALufs)
{
    if (!std::isfinite(ALufs))
        return {};
    // One decimal: -23.04 becomes "-23.0".
    return QString::number(ALufs, 'f', 1);
}

} // namespace vopa
