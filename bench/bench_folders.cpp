// Speed of the folder tab (the listing, the durations and a file's information come from workers;
// the main thread only shows them):
//  - ReadFolder of 500 mixed files (4-minute mp3, flac, ogg, m4a and wav, 100 each): until the
//    names show (names_ms), until every duration is in (the iteration's time), and the longest
//    the main thread was held meanwhile (longest_stall_ms);
//  - a column click on that folder (sort and refill only, on the main thread);
//  - the selection of one file: the information text and the cover of a 10-minute MP3 whose
//    ID3v2 tag carries a cover of about 500 KB, from the click until they show (150 ms of rest
//    included).
// Fixtures are made with ffmpeg in a temporary folder on the first use.
#include "../tests/library/tst_tags_fixtures.h"
#include "core/uSettings.h"
#include "library/uFolderBrowser.h"
#include "libraryui/uFolderView.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <functional>
#include <unistd.h>

namespace {

constexpr int kFilesPerKind = 100;
const QStringList kKinds{"mp3", "flac", "ogg", "m4a", "wav"};

// A picture of noise, so it hardly compresses: about 500 KB as PNG.
QByteArray bigCover()
{
    QImage image(410, 410, QImage::Format_RGB32);
    QRandomGenerator random(20261216);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, 0xFF000000u | (random.generate() & 0xFFFFFFu));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Fixtures
{
    QTemporaryDir dir;
    QString folder; // 500 files
    QString single; // a folder with the 10-minute MP3
    qint64 coverBytes = 0;

    Fixtures()
    {
        vopa::InstallSettings(std::make_unique<vopa::TSettings>(dir.filePath("settings.ini")));
        folder = dir.filePath("folder");
        single = dir.filePath("single");
        QDir().mkpath(folder);
        QDir().mkpath(single);
        const QString track = dir.filePath("track.wav");
        vopa::bench::Ffmpeg({"-f", "lavfi", "-i", "sine=f=220:d=240,aformat=channel_layouts=stereo", track});
        for (const QString& kind : kKinds) {
            const QString first = folder + QStringLiteral("/%1-000.%1").arg(kind);
            vopa::bench::Ffmpeg({"-i", track, first});
            for (int i = 1; i < kFilesPerKind; ++i) {
                const QString name =
                    folder + QStringLiteral("/%1-%2.%1").arg(kind).arg(i, 3, 10, QLatin1Char('0'));
                if (::link(QFile::encodeName(first).constData(), QFile::encodeName(name).constData()) != 0)
                    QFile::copy(first, name);
            }
        }
        const QString bare = dir.filePath("long.mp3");
        vopa::bench::Ffmpeg({"-f", "lavfi", "-i", "sine=f=330:d=600", "-ac", "2", "-b:a", "192k", "-id3v2_version", "0",
             bare});
        QFile in(bare);
        in.open(QIODevice::ReadOnly);
        const QByteArray cover = bigCover();
        coverBytes = cover.size();
        using namespace vopa::test;
        QFile out(single + "/long with cover.mp3");
        out.open(QIODevice::WriteOnly);
        out.write(id3Tag(3, id3Text(3, "TIT2", 0, "Long") + id3Text(3, "TPE1", 0, "Bench") +
                                id3Frame(3, "APIC", apicBody(0, "image/png", QByteArray("\0", 1), cover))) +
                  in.readAll());
    }
};

Fixtures& fixtures()
{
    static Fixtures f;
    return f;
}

// Runs the event loop until the view is idle (or `until` holds, when given); the longest time one
// turn of the loop took goes into `longestMs`.
void RunUntil(const vopa::TFolderView& view, qint64& longestMs, const std::function<bool()>& until = {})
{
    QElapsedTimer turn;
    for (;;) {
        if (until ? until() : !view.Busy())
            return;
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longestMs = std::max(longestMs, turn.elapsed());
        if (turn.elapsed() < 1)
            QThread::msleep(1);
    }
}

void BM_ReadFolder500(benchmark::State& state)
{
    const QString folder = fixtures().folder;
    QWidget host;
    vopa::TFolderView view(nullptr, &host);
    view.Page()->resize(1000, 600);
    qint64 longest = 0;
    qint64 namesMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        view.ReadFolder(folder);
        RunUntil(view, longest, [&] { return !view.Files().empty(); });
        namesMs = clock.elapsed();
        RunUntil(view, longest);
    }
    state.counters["files"] = double(view.Files().size());
    state.counters["names_ms"] = double(namesMs);
    state.counters["longest_stall_ms"] = double(longest);
}
BENCHMARK(BM_ReadFolder500)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ColumnClick500(benchmark::State& state)
{
    const QString folder = fixtures().folder;
    QWidget host;
    vopa::TFolderView view(nullptr, &host);
    view.ReadFolder(folder);
    qint64 longest = 0;
    RunUntil(view, longest);
    for (auto _ : state)
        view.ColumnClick(state.iterations() % 2 ? vopa::kFolderColumnDuration : vopa::kFolderColumnName);
    state.counters["files"] = double(view.Files().size());
}
BENCHMARK(BM_ColumnClick500)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SelectLongMp3WithBigCover(benchmark::State& state)
{
    const Fixtures& f = fixtures();
    QWidget host;
    vopa::TFolderView view(nullptr, &host);
    view.ReadFolder(f.single);
    qint64 longest = 0;
    RunUntil(view, longest);
    for (auto _ : state) {
        view.SelectItem(0, true);
        RunUntil(view, longest);
    }
    state.counters["longest_stall_ms"] = double(longest);
    state.counters["cover_bytes"] = double(f.coverBytes);
    state.counters["shown"] = view.AlbumArt()->isHidden() ? 0 : 1;
    state.counters["duration_s"] = double(view.Files().empty() ? 0 : view.Files()[0].DurationMs / 1000);
}
BENCHMARK(BM_SelectLongMp3WithBigCover)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vopa::InstallSettings(nullptr);
    return 0;
}
