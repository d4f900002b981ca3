// The 100,000-track music load from a PostgreSQL and a MariaDB server (the station copied in as
// vopa-tool db-copy does), against each server's own command-line client (psql, mariadb) running
// the same SELECT to /dev/null in the same run. Needs the servers of scripts/test-services.sh:
//
//   source scripts/test-services.sh start
//   build/ci/bench/bench_database_server [--benchmark_repetitions=3]
//
// BM_*_OpenAndLoad times what the program does at a reload (connect, probe the catalogue, one
// query, rows into records); BM_*_Load only the query and the records on an open connection; the
// client rows include the client's own start and connect.
#include "ServerBench.h"
#include "StationSchema.h"
#include "library/uDatabase.h"
#include "library/uDbCopy.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sqlite3.h>

using namespace vopa;

namespace {

// Times how fast a station's tracks are read from PostgreSQL and from MariaDB, by the program's
// own code and by each server's command-line client. An SQLite file built from the bench schema is
// copied to a server the first time a benchmark asks for that server, and the resulting fixture is
// shared by the later ones. Setup runs before the timed loops, so it is not measured. A fixture
// that could not be prepared carries its reason, and the benchmarks depending on it are skipped
// with that text. The count here is what a load must return, and it turns iterations into tracks
// per second.
constexpr int kTracks = 100000;

// Admin creates and fills the database, while the measured work logs in as Reader. Ready turns
// true only as the last step of setup; until then Query may be empty, and Why holds the reason if
// a step failed.
struct TServerFixture
{
    TServerKind Kind;
    TServerAddress Admin;
    TDatabaseSettings Reader;
    QString Query;
    bool Ready = false;
    QString Why;
};

QString& SqliteFile()
{
    // Declared before the file because the initializer below needs its path. As a static it lasts
    // until the process ends, so both servers can be filled from the one file.
    static QTemporaryDir dir;
    static QString file = [] {
        const QString path = dir.filePath(QStringLiteral("Vopa-Audio.db"));
        sqlite3* db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        char* err = nullptr;
        if (sqlite3_exec(db, vopa::bench::kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
            std::fprintf(stderr, "fixture: %s\n", err ? err : "?");
            std::exit(1);
        }
        sqlite3_close(db);
        return path;
    }();
    return file;
}

// The server's bench database, made and filled once per run, dropped at exit.
TServerFixture& Fixture(TServerKind AKind)
{
    static std::map<TServerKind, std::unique_ptr<TServerFixture>> fixtures;
    // A missing key yields an empty pointer. A filled slot means setup was already tried, even if
    // it failed, so a failure is reported again without another attempt.
    auto& slot = fixtures[AKind];
    if (slot)
        return *slot;
    slot = std::make_unique<TServerFixture>();
    TServerFixture& f = *slot;
    f.Kind = AKind;
    f.Admin = bench::ServerAdmin(AKind);
    const int port = f.Admin.Port;
    if (port <= 0) {
        f.Why = QStringLiteral("no test server (source scripts/test-services.sh start)");
        return f;
    }
    // The process id keeps simultaneous runs on one server apart: process 4242 uses vb_4242.
    const QString name = QStringLiteral("vb_%1").arg(QCoreApplication::applicationPid());
    try {
        bench::MakeBenchDatabase(f.Admin, name);
        // MariaDB's grant on name.* also covers tables created later, so it can precede the copy.
        // PostgreSQL's ALL TABLES reaches only tables that already exist, so that grant has to
        // follow it.
        if (AKind == TServerKind::MariaDB)
            OpenServerSession(f.Admin, {}, false)
                ->Execute(QStringLiteral("GRANT SELECT ON %1.* TO '%2'@'127.0.0.1'")
                              .arg(name, bench::ServerEnv(AKind, "READER")));
        // Set only once the database exists; the copy and the later PostgreSQL session then
        // connect to it.
        f.Admin.Name = name;
        CopyStationToServer(SqliteFile(), f.Admin, false);
        if (AKind == TServerKind::PostgreSQL) {
            auto filled = OpenServerSession(f.Admin, {}, false);
            filled->Execute(QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO ") +
                            bench::ServerEnv(AKind, "READER"));
            // Gives the planner statistics for the freshly filled tables instead of leaving that
            // to autovacuum's timing.
            filled->Execute(QStringLiteral("ANALYZE"));
        }
    } catch (const EVopaError& e) {
        f.Why = e.Message();
        return f;
    }
    f.Reader.Type = ServerKindName(AKind);
    f.Reader.Host = f.Admin.Host;
    f.Reader.Port = port;
    f.Reader.Name = name;
    f.Reader.User = bench::ServerEnv(AKind, "READER");
    f.Reader.Password = bench::ServerEnv(AKind, "READER_PASSWORD");
    f.Reader.CaFile = f.Admin.CaFile;
    // Opening once as the reader checks login and grants before anything is timed, and yields the
    // SELECT that the command-line client will run too.
    TVopaDatabase db;
    QString error;
    if (!db.Open(f.Reader, error)) {
        f.Why = error;
        return f;
    }
    f.Query = db.MusicQuery();
    f.Ready = true;
    return f;
}

// The connection and the list are locals of the loop body, so their destruction is timed as well,
// unlike the freeing of the list in Load.
void OpenAndLoad(benchmark::State& state, TServerKind AKind)
{
    auto& f = Fixture(AKind);
    if (!f.Ready) {
        state.SkipWithError(f.Why.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        TVopaDatabase db;
        QString error;
        if (!db.Open(f.Reader, error)) {
            // SkipWithError does not leave a range-based loop by itself; the return does.
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        auto tracks = db.LoadMusic();
        if (tracks.size() != kTracks)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(tracks);
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}

void Load(benchmark::State& state, TServerKind AKind)
{
    auto& f = Fixture(AKind);
    if (!f.Ready) {
        state.SkipWithError(f.Why.toUtf8().constData());
        return;
    }
    TVopaDatabase db;
    QString error;
    db.Open(f.Reader, error);
    for (auto _ : state) {
        auto tracks = db.LoadMusic();
        if (tracks.size() != kTracks)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(tracks);
        // The list is emptied while the clock is stopped, so freeing 100,000 records does not
        // count as loading.
        state.PauseTiming();
        tracks = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}

// The server's own client, the same SELECT, rows to /dev/null (client start and connect included).
void Client(benchmark::State& state, TServerKind AKind)
{
    auto& f = Fixture(AKind);
    if (!f.Ready) {
        state.SkipWithError(f.Why.toUtf8().constData());
        return;
    }
    const bool pg = AKind == TServerKind::PostgreSQL;
    const QString tool = QStandardPaths::findExecutable(pg ? QStringLiteral("psql") : QStringLiteral("mariadb"));
    if (tool.isEmpty()) {
        state.SkipWithError("client not installed");
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each client reads its password from this variable, so it neither prompts nor needs it among
    // the arguments.
    env.insert(pg ? QStringLiteral("PGPASSWORD") : QStringLiteral("MYSQL_PWD"), f.Reader.Password);
    // psql skips its startup file (-X) and prints bare unaligned rows (-q -A -t); mariadb does
    // likewise with -B -N. --no-defaults must stay first, and the port is -p for psql but -P for
    // mariadb, where -p means password.
    const QStringList args =
        pg ? QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                         QStringLiteral("-h"), f.Reader.Host, QStringLiteral("-p"),
                         QString::number(f.Reader.Port), QStringLiteral("-U"), f.Reader.User,
                         QStringLiteral("-d"), f.Reader.Name, QStringLiteral("-c"), f.Query}
           : QStringList{QStringLiteral("--no-defaults"), QStringLiteral("-B"), QStringLiteral("-N"),
                         QStringLiteral("-h"), f.Reader.Host, QStringLiteral("-P"),
                         QString::number(f.Reader.Port), QStringLiteral("-u"), f.Reader.User,
                         QStringLiteral("-e"), f.Query, f.Reader.Name};
    for (auto _ : state) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(tool, args);
        // Waits up to two minutes; a client that cannot start also ends up here. Only standard
        // output is discarded, so the error text can still be read.
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            state.SkipWithError(("client failed: " + p.readAllStandardError().toStdString()).c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}

// BENCHMARK registers functions taking just the state, so these wrappers fix the server kind.
void BM_PostgreSQL_OpenAndLoad(benchmark::State& s) { OpenAndLoad(s, TServerKind::PostgreSQL); }
void BM_PostgreSQL_Load(benchmark::State& s) { Load(s, TServerKind::PostgreSQL); }
void BM_PostgreSQL_psql(benchmark::State& s) { Client(s, TServerKind::PostgreSQL); }
void BM_MariaDB_OpenAndLoad(benchmark::State& s) { OpenAndLoad(s, TServerKind::MariaDB); }
void BM_MariaDB_Load(benchmark::State& s) { Load(s, TServerKind::MariaDB); }
void BM_MariaDB_mariadb(benchmark::State& s) { Client(s, TServerKind::MariaDB); }

// Wall-clock time is used because much of the work happens in the server or a child process, which
// this process's CPU time would miss.
BENCHMARK(BM_PostgreSQL_OpenAndLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostgreSQL_Load)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostgreSQL_psql)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MariaDB_OpenAndLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MariaDB_Load)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MariaDB_mariadb)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Has to exist before the benchmarks run, since they build the fixtures on first use.
    QCoreApplication app(argc, argv); // applicationPid and QProcess
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
