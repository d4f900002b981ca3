// vopa-tool db-copy of the 100,000-track station onto PostgreSQL and MariaDB, against each
// server's own bulk load of the same music rows in the same run: psql's \copy of a CSV file, and
// (LOAD DATA LOCAL being off on the test server) a file of multi-row INSERTs through the mariadb
// client. Both peers make their table first (the same column types as the copy's) and include
// their client's start and connect. Needs the servers of scripts/test-services.sh:
//
//   source scripts/test-services.sh start
//   build/ci/bench/bench_db_copy
//
// BM_*_DbCopy replaces the whole station (every table, checked before the server is touched).
#include "ServerBench.h"
#include "StationSchema.h"
#include "library/uDbCopy.h"

#include <QCoreApplication>
#include <QFile>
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
#include <vector>

using namespace vopa;

namespace {

constexpr int kTracks = 100000;

QTemporaryDir& WorkDir()
{
    static QTemporaryDir dir;
    return dir;
}

const QString& SqliteFile()
{
    static const QString file = [] {
        const QString path = WorkDir().filePath(QStringLiteral("Vopa-Audio.db"));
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

// Every music row of the fixture, each value as its text (REAL values exactly) or nullopt for NULL.
template <typename Fn> void ForEachTrack(Fn&& ARow)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(SqliteFile().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM music_tracks", -1, &stmt, nullptr);
    std::vector<std::optional<QByteArray>> row;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const int n = sqlite3_column_count(stmt);
        row.assign(std::size_t(n), std::nullopt);
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_NULL:
                break;
            case SQLITE_FLOAT:
                row[std::size_t(c)] = ExactRealText(sqlite3_column_double(stmt, c)).toUtf8();
                break;
            default:
                row[std::size_t(c)] = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                                 sqlite3_column_bytes(stmt, c));
                break;
            }
        }
        ARow(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// The rows as CSV for psql's \copy (an empty unquoted field is NULL, a quoted one a text).
QString CsvFile()
{
    const QString path = WorkDir().filePath(QStringLiteral("tracks.csv"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray line;
    ForEachTrack([&](const auto& ARow) {
        line.clear();
        for (std::size_t c = 0; c < ARow.size(); ++c) {
            if (c > 0)
                line += ',';
            if (ARow[c]) {
                QByteArray v = *ARow[c];
                v.replace("\"", "\"\"");
                line += '"' + v + '"';
            }
        }
        line += '\n';
        f.write(line);
    });
    return path;
}

// The rows as an SQL script of INSERTs of 1,000 rows each in one transaction, after making the
// table like the copy's own.
QString InsertFile()
{
    const QString path = WorkDir().filePath(QStringLiteral("tracks.sql"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("DROP TABLE IF EXISTS bulk_tracks;\nCREATE TABLE bulk_tracks LIKE music_tracks;\nSTART "
            "TRANSACTION;\n");
    int inStatement = 0;
    QByteArray line;
    ForEachTrack([&](const auto& ARow) {
        line = inStatement == 0 ? QByteArray("INSERT INTO bulk_tracks VALUES (") : QByteArray(",\n(");
        for (std::size_t c = 0; c < ARow.size(); ++c) {
            if (c > 0)
                line += ',';
            if (!ARow[c]) {
                line += "NULL";
                continue;
            }
            QByteArray v = *ARow[c];
            v.replace("\\", "\\\\");
            v.replace("'", "\\'");
            line += '\'' + v + '\'';
        }
        line += ')';
        if (++inStatement == 1000) {
            line += ";\n";
            inStatement = 0;
        }
        f.write(line);
    });
    if (inStatement > 0)
        f.write(";\n");
    f.write("COMMIT;\n");
    return path;
}

struct TServerFixture
{
    TServerAddress Admin;
    bool Ready = false;
    QString Why;
};

// The server's bench database, made once per run (with the station copied in once, so that the
// peers find the table to make theirs like), dropped at exit.
TServerFixture& Fixture(TServerKind AKind)
{
    static std::map<TServerKind, std::unique_ptr<TServerFixture>> fixtures;
    auto& slot = fixtures[AKind];
    if (slot)
        return *slot;
    slot = std::make_unique<TServerFixture>();
    TServerFixture& f = *slot;
    f.Admin = bench::ServerAdmin(AKind);
    if (f.Admin.Port <= 0) {
        f.Why = QStringLiteral("no test server (source scripts/test-services.sh start)");
        return f;
    }
    const QString name = QStringLiteral("vbc_%1").arg(QCoreApplication::applicationPid());
    try {
        bench::MakeBenchDatabase(f.Admin, name);
        f.Admin.Name = name;
        CopyStationToServer(SqliteFile(), f.Admin, false);
    } catch (const EVopaError& e) {
        f.Why = e.Message();
        return f;
    }
    f.Ready = true;
    return f;
}

void DbCopy(benchmark::State& state, TServerKind AKind)
{
    auto& f = Fixture(AKind);
    if (!f.Ready) {
        state.SkipWithError(f.Why.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        try {
            const TDbCopyResult result = CopyStationToServer(SqliteFile(), f.Admin, true);
            benchmark::DoNotOptimize(result);
        } catch (const EVopaError& e) {
            state.SkipWithError(e.Message().toUtf8().constData());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}

// The server's own client loading the same rows from a file.
void BulkLoad(benchmark::State& state, TServerKind AKind)
{
    auto& f = Fixture(AKind);
    if (!f.Ready) {
        state.SkipWithError(f.Why.toUtf8().constData());
        return;
    }
    const bool pg = AKind == TServerKind::PostgreSQL;
    const QString tool =
        QStandardPaths::findExecutable(pg ? QStringLiteral("psql") : QStringLiteral("mariadb"));
    if (tool.isEmpty()) {
        state.SkipWithError("client not installed");
        return;
    }
    static const QString csv = CsvFile();
    static const QString inserts = InsertFile();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(pg ? QStringLiteral("PGPASSWORD") : QStringLiteral("MYSQL_PWD"), f.Admin.Password);
    const QStringList args =
        pg ? QStringList{QStringLiteral("-X"),
                         QStringLiteral("-q"),
                         QStringLiteral("-v"),
                         QStringLiteral("ON_ERROR_STOP=1"),
                         QStringLiteral("-h"),
                         f.Admin.Host,
                         QStringLiteral("-p"),
                         QString::number(f.Admin.Port),
                         QStringLiteral("-U"),
                         f.Admin.User,
                         QStringLiteral("-d"),
                         f.Admin.Name,
                         QStringLiteral("-c"),
                         QStringLiteral("DROP TABLE IF EXISTS bulk_tracks; CREATE TABLE bulk_tracks (LIKE "
                                        "music_tracks)"),
                         QStringLiteral("-c"),
                         QStringLiteral("\\copy bulk_tracks FROM '%1' WITH (FORMAT csv)").arg(csv)}
           : QStringList{
                 QStringLiteral("--no-defaults"), QStringLiteral("-h"), f.Admin.Host, QStringLiteral("-P"),
                 QString::number(f.Admin.Port),   QStringLiteral("-u"), f.Admin.User, f.Admin.Name};
    for (auto _ : state) {
        QProcess p;
        p.setProcessEnvironment(env);
        if (!pg)
            p.setStandardInputFile(inserts);
        p.start(tool, args);
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            state.SkipWithError(("client failed: " + p.readAllStandardError().toStdString()).c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}

// The rewrite of one copy INSERT's 30,000 named parameters (500 rows of 60 columns) into the
// server's own form: linear in the statement, so a 100,000-row copy spends no time here.
void ServerStatementRewrite(benchmark::State& state, TServerKind AKind)
{
    constexpr int kParams = 30000;
    QList<TDbParam> params;
    QString sql = QStringLiteral("INSERT INTO t VALUES ");
    for (int i = 0; i < kParams; ++i) {
        const QString mark = u'p' + QString::number(i);
        sql +=
            (i % 60 == 0 ? (i == 0 ? QStringLiteral("(") : QStringLiteral("), (")) : QStringLiteral(", ")) +
            u':' + mark;
        params.append({mark, QString::number(i)});
    }
    sql += u')';
    QList<QString> values;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ServerStatement(AKind, sql, params, values));
        if (values.size() != kParams)
            state.SkipWithError("wrong parameter count");
    }
    state.SetItemsProcessed(state.iterations() * kParams);
}

void BM_ServerStatement_PostgreSQL(benchmark::State& s)
{
    ServerStatementRewrite(s, TServerKind::PostgreSQL);
}
void BM_ServerStatement_MariaDB(benchmark::State& s)
{
    ServerStatementRewrite(s, TServerKind::MariaDB);
}
BENCHMARK(BM_ServerStatement_PostgreSQL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerStatement_MariaDB)->Unit(benchmark::kMillisecond);

void BM_PostgreSQL_DbCopy(benchmark::State& s)
{
    DbCopy(s, TServerKind::PostgreSQL);
}
void BM_PostgreSQL_psql_copy(benchmark::State& s)
{
    BulkLoad(s, TServerKind::PostgreSQL);
}
void BM_MariaDB_DbCopy(benchmark::State& s)
{
    DbCopy(s, TServerKind::MariaDB);
}
void BM_MariaDB_mariadb_inserts(benchmark::State& s)
{
    BulkLoad(s, TServerKind::MariaDB);
}

BENCHMARK(BM_PostgreSQL_DbCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PostgreSQL_psql_copy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MariaDB_DbCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MariaDB_mariadb_inserts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // applicationPid and QProcess
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
