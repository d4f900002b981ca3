// Speed of the file functions against reference tools on the same input, in one run:
//  - EstimateBpm of a 4-minute file against "soundstretch WINDOW.wav -bpm" on the same 30 s window
//    (the counters give both BPM values);
//  - ScanFolder of 500 mixed files (mp3, flac, ogg, m4a, wav) against
//    "ffmpeg -i FILE -c copy -f null -" run on the same files one after another.
// Fixtures are made with ffmpeg in a temporary folder on the first use.
#include "library/uFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

constexpr double kTrackBpm = 124.0;
constexpr int kFilesPerKind = 100;
const QStringList kKinds{"mp3", "flac", "ogg", "m4a", "wav"};

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(600000))
        return false;
    if (out)
        *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A 4-minute beat at 124 BPM: a decaying kick on the beat, noise hats between, a soft pad.
QString musicSource(double seconds)
{
    const QString p = QString::number(60.0 / kTrackBpm, 'g', 12);
    return QStringLiteral("aevalsrc=0.6*sin(2*PI*55*t)*exp(-mod(t\\,%1)*20)+0.2*(random(0)*2-1)*exp(-mod(t+%1/2\\,%1)*60)"
                          "+0.1*sin(2*PI*220*t):s=44100:d=%2")
        .arg(p)
        .arg(seconds);
}

struct Fixtures
{
    QTemporaryDir dir;
    QString track;  // 4-minute WAV
    QString window; // its 30-second BPM window (60 s to 90 s) as WAV
    QString folder; // 500 files

    Fixtures()
    {
        track = dir.filePath("track.wav");
        window = dir.filePath("window.wav");
        folder = dir.filePath("folder");
        QDir().mkpath(folder);
        const QStringList base{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
        run("ffmpeg", base + QStringList{"-f", "lavfi", "-i", musicSource(240), "-ac", "2", track});
        const double start = vopa::BpmWindowStart(240.0, 0);
        run("ffmpeg", base + QStringList{"-ss", QString::number(start), "-t", "30", "-i", track, window});
        // One 4-minute file of each kind, then hard links up to 100 names per kind.
        for (const QString& kind : kKinds) {
            const QString first = folder + QStringLiteral("/%1-000.%1").arg(kind);
            run("ffmpeg", base + QStringList{"-i", track, first});
            for (int i = 1; i < kFilesPerKind; ++i) {
                const QString name = folder + QStringLiteral("/%1-%2.%1").arg(kind).arg(i, 3, 10, QLatin1Char('0'));
                if (::link(QFile::encodeName(first).constData(), QFile::encodeName(name).constData()) != 0)
                    QFile::copy(first, name);
            }
        }
    }
};

Fixtures& fixtures()
{
    static Fixtures f;
    return f;
}

void BM_EstimateBpm(benchmark::State& state)
{
    const QString track = fixtures().track;
    double bpm = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(bpm = vopa::EstimateBpm(track, 0));
    state.counters["bpm"] = bpm;
}
BENCHMARK(BM_EstimateBpm)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SoundstretchBpmSameWindow(benchmark::State& state)
{
    const QString window = fixtures().window;
    double bpm = 0;
    for (auto _ : state) {
        QByteArray out;
        run("soundstretch", {window, "-bpm"}, &out);
        const auto m = QRegularExpression("Detected BPM rate ([0-9.]+)").match(QString::fromLatin1(out));
        bpm = m.hasMatch() ? m.captured(1).toDouble() : 0;
    }
    state.counters["bpm"] = bpm;
}
BENCHMARK(BM_SoundstretchBpmSameWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScanFolder500(benchmark::State& state)
{
    const QString folder = fixtures().folder;
    size_t count = 0;
    for (auto _ : state)
        count = vopa::ScanFolder(folder).size();
    state.counters["files"] = double(count);
}
BENCHMARK(BM_ScanFolder500)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FfmpegCopy500(benchmark::State& state)
{
    const QString folder = fixtures().folder;
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (auto _ : state) {
        for (const QString& n : names)
            run("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", folder + "/" + n, "-c", "copy", "-f", "null", "-"});
    }
    state.counters["files"] = double(names.size());
}
BENCHMARK(BM_FfmpegCopy500)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
