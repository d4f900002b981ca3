// LoadMusic of a 100,000-track station database, against the sqlite3 command-line tool running
// the same SELECT to /dev/null in the same run. Also reports the heap memory per loaded track.
//
//   build/dev/bench/bench_database [--benchmark_repetitions=3]
#include "StationSchema.h"
#include "library/uDatabase.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace vopa;
using vopa::bench::kSchema;

namespace {

constexpr int kTracks = 100000;


struct TFixture
{
    QTemporaryDir Dir;
    TDatabaseSettings Settings;
    QString Query;
};

TFixture& Fixture()
{
    static std::unique_ptr<TFixture> f = [] {
        auto fx = std::make_unique<TFixture>();
        const QString file = fx->Dir.filePath(QStringLiteral("Vopa-Audio.db"));
        sqlite3* db = nullptr;
        sqlite3_open(file.toUtf8().constData(), &db);
        char* err = nullptr;
        if (sqlite3_exec(db, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
            std::fprintf(stderr, "fixture: %s\n", err ? err : "?");
            std::exit(1);
        }
        sqlite3_close(db);
        fx->Settings.Folder = fx->Dir.path();
        TVopaDatabase vdb;
        QString error;
        if (!vdb.Open(fx->Settings, error)) {
            std::fprintf(stderr, "fixture: %s\n", error.toUtf8().constData());
            std::exit(1);
        }
        fx->Query = vdb.MusicQuery();
        return fx;
    }();
    return *f;
}

void BM_LoadMusic(benchmark::State& state)
{
    auto& fx = Fixture();
    TVopaDatabase db;
    QString error;
    db.Open(fx.Settings, error);
    // Heap held by the loaded list (measured once, outside the timed loop: mallinfo walks the heap).
    std::size_t heapPerTrack = 0;
    {
        const std::size_t before = mallinfo2().uordblks;
        const auto tracks = db.LoadMusic();
        heapPerTrack = (mallinfo2().uordblks - before) / std::size_t(std::max<qsizetype>(1, tracks.size()));
    }
    for (auto _ : state) {
        auto tracks = db.LoadMusic();
        if (tracks.size() != kTracks)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(tracks);
        state.PauseTiming(); // freeing the list is not part of loading it
        tracks = {};
        state.ResumeTiming();
    }
    state.counters["bytes_per_track"] = double(heapPerTrack);
    state.counters["sizeof_TMusicTrack"] = double(sizeof(TMusicTrack));
    state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_LoadMusic)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open, probe and load, as the program does at start.
void BM_OpenAndLoadMusic(benchmark::State& state)
{
    auto& fx = Fixture();
    for (auto _ : state) {
        TVopaDatabase db;
        QString error;
        db.Open(fx.Settings, error);
        auto tracks = db.LoadMusic();
        benchmark::DoNotOptimize(tracks);
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_OpenAndLoadMusic)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same SELECT through the sqlite3 command-line tool, output to /dev/null (process start included).
void BM_Sqlite3Cli(benchmark::State& state)
{
    auto& fx = Fixture();
    const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (cli.isEmpty()) {
        state.SkipWithError("sqlite3 command-line tool not installed");
        return;
    }
    const QString file = fx.Dir.filePath(QStringLiteral("Vopa-Audio.db"));
    auto childCpuMs = [] {
        rusage ru{};
        getrusage(RUSAGE_CHILDREN, &ru);
        return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
    };
    const double cpuBefore = childCpuMs();
    for (auto _ : state) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(cli, {QStringLiteral("-readonly"), file, fx.Query});
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            state.SkipWithError("sqlite3 failed");
    }
    // The tool's own processor time (user + system), comparable with the CPU column of LoadMusic.
    state.counters["cli_cpu_ms"] = (childCpuMs() - cpuBefore) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_Sqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
