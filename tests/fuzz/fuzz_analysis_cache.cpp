// The analysis cache file is outside input (any program, a damaged disk or an older version may
// have written it): a row of any content is either refused (and measured again) or read into an
// analysis whose waveform points can be drawn for any cue points, each within 0..1.
//
// Input: 4 numbers of 8 bytes (rate, channels, frames, block frames), 2 more (cue-in, end in ms),
// the rest is the peaks blob.
#include "analysis/uAnalysisCache.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sqlite3.h>
#include <vector>

namespace {

std::int64_t Take(const std::uint8_t*& data, std::size_t& size)
{
    std::int64_t v = 0;
    const std::size_t n = std::min<std::size_t>(8, size);
    if (n == 0)
        return 0; // the empty input comes as a null pointer
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    const vopa::TAnalysisCache cache(dir.path());
    // A real key and row first, so the table is there; then the row is overwritten by the input.
    vopa::TAnalysisKey key;
    key.Path = QStringLiteral("/fuzz/item.wav");
    key.Size = 1000;
    key.ModifiedMs = 1;
    vopa::TFileAnalysis seed;
    seed.Ok = true;
    seed.Rate = 8000;
    seed.Channels = 1;
    seed.Frames = 80;
    seed.BlockFrames = 80;
    seed.Peaks = {1};
    if (!cache.Store(key, seed))
        std::abort();
    const std::optional<vopa::TFileAnalysis> stored = cache.Lookup(key);
    if (!stored || vopa::WaveformFromPeaks(*stored, 0, 10, 4) != std::vector<float>(4, 1.0f / 65535.0f))
        std::abort();

    const std::int64_t rate = Take(data, size);
    const std::int64_t channels = Take(data, size);
    const std::int64_t frames = Take(data, size);
    const std::int64_t blockFrames = Take(data, size);
    const std::int64_t cueIn = Take(data, size);
    const std::int64_t end = Take(data, size);

    sqlite3* db = nullptr;
    if (sqlite3_open(cache.FilePath().toUtf8().constData(), &db) != SQLITE_OK)
        std::abort();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "UPDATE analysis SET rate=?1, channels=?2, frames=?3, block_frames=?4, peaks=?5,"
                       " lufs=?6, true_peak=?7",
                       -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, rate);
    sqlite3_bind_int64(s, 2, channels);
    sqlite3_bind_int64(s, 3, frames);
    sqlite3_bind_int64(s, 4, blockFrames);
    sqlite3_bind_blob(s, 5, size ? data : nullptr, int(size), SQLITE_STATIC);
    sqlite3_bind_double(s, 6, double(cueIn) / 7.0);
    sqlite3_bind_double(s, 7, double(end) / 3.0);
    if (sqlite3_step(s) != SQLITE_DONE)
        std::abort();
    sqlite3_finalize(s);
    sqlite3_close(db);

    const std::optional<vopa::TFileAnalysis> found = cache.Lookup(key);
    if (found) {
        for (const int points : {1, 7, 320}) {
            const std::vector<float> w = vopa::WaveformFromPeaks(*found, cueIn, end, points);
            if (w.size() != std::size_t(points))
                std::abort();
            for (const float p : w) {
                if (!(p >= 0.0f && p <= 1.0f))
                    std::abort();
            }
        }
        (void)vopa::FormatLoudness(found->IntegratedLufs);
    }
    return 0;
}
