// vopa-tool analyse PATH... [--json]: measures files (and the audio files of folders, with their
// subfolders) once and fills the player's analysis cache, so a station can prepare it overnight.
// Progress goes to the terminal (standard error) when there is one.
#include "ToolCommand.h"
#include "analysis/uAnalysisCache.h"
#include "library/uFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonValue>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

using namespace vopa;

// Turns the paths given into a flat list of files, has each one analysed through the cache and
// reports it before the next begins. Results go to standard output, as JSON rows or tab-separated
// text, while progress and text-mode errors go to standard error, so the results can be piped. One
// counter takes both the paths not found and the files that could not be decoded; it does not stop
// the run but decides the exit code.
QJsonValue NumberOrNull(double v, int decimals)
{
    // JSON has no way to write infinity or NaN, so such a measurement is given as null.
    if (!std::isfinite(v))
        return QJsonValue(QJsonValue::Null);
    const double scale = std::pow(10.0, decimals);
    // Scales, rounds and scales back: -23.456 with 2 decimals becomes -2345.6, then -2346, then
    // -23.46.
    return std::round(v * scale) / scale;
}

// The text counterpart of NumberOrNull: one decimal with the unit, or "-" for a value that is not
// finite.
QString Decibels(double v, const char* unit)
{
    return std::isfinite(v) ? QString::asprintf("%.1f %s", v, unit) : QStringLiteral("-");
}

// The files named, and the audio files under the folders named, in a stable order; missing
// paths are reported and counted.
QStringList CollectFiles(const QStringList& paths, int& missing)
{
    QStringList files;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // A file named directly is taken whatever its type; only the contents of folders are
        // filtered with IsAudioFile.
        if (info.isFile()) {
            files << info.absoluteFilePath();
        } else if (info.isDir()) {
            QStringList found;
            QDirIterator it(info.absoluteFilePath(), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                if (IsAudioFile(file))
                    found << file;
            }
            // The iterator promises no order, so each folder is sorted by itself. The folders and
            // files still follow the order in which they were named.
            found.sort();
            files << found;
        } else {
            tool::printError(QStringLiteral("vopa-tool analyse: not found: %1").arg(path));
            ++missing;
        }
    }
    return files;
}

// Returns 2 when no path is given, 1 when anything failed and 0 otherwise; a folder without audio
// files is not a failure.
int runAnalyse(const QStringList& args)
{
    using namespace vopa::tool;
    const QStringList paths = positional(args);
    if (paths.isEmpty()) {
        printError(QStringLiteral("usage: vopa-tool analyse PATH... [--json]"));
        return 2;
    }
    const bool json = hasFlag(args, QStringLiteral("--json"));
    const bool terminal = isatty(fileno(stderr)) != 0;
    int failed = 0;
    // Missing paths go straight into failed. With one path missing and one of three files
    // undecodable it ends at 2, the other two are still reported, and the exit code is 1.
    const QStringList files = CollectFiles(paths, failed);
    const TAnalysisCache cache;
    // Kept to compare after the loop: if the count has changed by then, the cache was started anew
    // during this run and the user is told.
    const std::uint64_t rebuildsBefore = TAnalysisCache::Rebuilds();

    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString& file = files[i];
        const QString name = QFileInfo(file).fileName();
        // Returns to the start of the line and clears it before writing, so each call replaces the
        // last. Without a terminal it prints nothing, which keeps the control codes out of log
        // files.
        auto progress = [&](double seconds) {
            if (terminal)
                std::fprintf(stderr, "\r\033[K[%lld/%lld] %s  %.0f s", static_cast<long long>(i + 1),
                             static_cast<long long>(files.size()), name.toUtf8().constData(), seconds);
        };
        // Shows the file's name at once, before the analysis first reports its progress.
        progress(0);
        TAnalysisRequest request;
        request.FileName = file;
        request.WantBpm = true;
        bool hit = false;
        const TFileAnalysis a = CachedAnalysis(cache, request, {}, &hit, progress);
        // Wipes the progress line, or the result printed next would be mixed with it on the same
        // screen.
        if (terminal)
            std::fprintf(stderr, "\r\033[K");
        if (!a.Ok)
            ++failed;
        if (json) {
            QJsonObject row{{QStringLiteral("file"), file}, {QStringLiteral("ok"), a.Ok}};
            if (a.Ok) {
                row.insert(QStringLiteral("cached"), hit);
                row.insert(QStringLiteral("length_ms"), double(a.LengthMs()));
                row.insert(QStringLiteral("rate"), a.Rate);
                row.insert(QStringLiteral("channels"), a.Channels);
                // A tempo of 0 or less is treated as not found and written as null, so a reader
                // does not take it for a measured value.
                row.insert(QStringLiteral("bpm"),
                           a.Bpm > 0 ? NumberOrNull(a.Bpm, 1) : QJsonValue(QJsonValue::Null));
                row.insert(QStringLiteral("integrated_lufs"), NumberOrNull(a.IntegratedLufs, 2));
                row.insert(QStringLiteral("loudness_range_lu"), NumberOrNull(a.RangeLu, 2));
                row.insert(QStringLiteral("true_peak_dbtp"), NumberOrNull(a.TruePeakDbtp, 2));
            } else {
                row.insert(QStringLiteral("error"), QStringLiteral("the file could not be decoded"));
            }
            // Printed as each file is finished, one object per line, so a reader can follow a long
            // run and keeps the rows already written if it is stopped.
            printJson(row);
        } else if (a.Ok) {
            printLine(QStringLiteral("%1\t%2\tLRA %3\t%4\t%5\t%6%7")
                          .arg(file, Decibels(a.IntegratedLufs, "LUFS"), Decibels(a.RangeLu, "LU"),
                               Decibels(a.TruePeakDbtp, "dBTP"),
                               a.Bpm > 0 ? QString::asprintf("%.0f BPM", a.Bpm) : QStringLiteral("- BPM"),
                               FormatFileDuration(a.LengthMs()),
                               hit ? QStringLiteral("\t(cached)") : QString()));
        } else {
            printError(QStringLiteral("vopa-tool analyse: %1: the file could not be decoded").arg(file));
        }
    }
    if (TAnalysisCache::Rebuilds() != rebuildsBefore)
        printError(
            QStringLiteral("vopa-tool analyse: the analysis cache was unusable and has been started anew: %1")
                .arg(cache.FilePath()));
    return failed == 0 ? 0 : 1;
}

} // namespace

// Expands to a static variable whose initialiser registers the command at program start, so no
// list elsewhere has to name runAnalyse.
VOPA_TOOL_COMMAND("analyse",
                  "analyse PATH... [--json]     loudness (EBU R128), true peak, BPM and length of files and "
                  "folders, kept in the analysis cache",
                  runAnalyse);
