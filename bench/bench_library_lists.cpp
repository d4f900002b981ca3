// The library lists on 100,000 generated tracks: one filter pass with a two-word search and two
// lookups, and a sort of the visible rows by each column.

#include "library/uLibraryLists.h"
#include "libraryui/uLibraryView.h"
#include "libraryui/uMediaListView.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <random>

using namespace vopa;

namespace {

// Every benchmark loads the same list of this size, so their times can be compared. Fewer tracks
// would also shrink the groups of equal values that the sorts meet.
constexpr int kTracks = 100000;

// Built on the first call and then shared by reference, so later calls cost no generation.
const QList<TMusicTrack>& Tracks()
{
    static const QList<TMusicTrack> tracks = [] {
        // The fixed seed repeats the same sequence of draws in every run. Adding or removing a
        // draw changes the tracks after it, and with them the figures.
        std::mt19937 rng(42);
        // "love" and "gold" must stay in this list, since the filters below search for them.
        const QStringList words{QStringLiteral("love"),  QStringLiteral("night"),  QStringLiteral("gold"),
                                QStringLiteral("dance"), QStringLiteral("summer"), QStringLiteral("heart"),
                                QStringLiteral("rain"),  QStringLiteral("fire"),   QStringLiteral("blue"),
                                QStringLiteral("road"),  QStringLiteral("été"),    QStringLiteral("Liebe")};
        const QStringList genres{QStringLiteral("Pop"),   QStringLiteral("Rock"),
                                 QStringLiteral("Jazz"),  QStringLiteral("Chanson"),
                                 QStringLiteral("Dance"), QStringLiteral("Schlager")};
        const QStringList languages{QStringLiteral("Nederlands"), QStringLiteral("Frans"),
                                    QStringLiteral("Engels"), QStringLiteral("Duits")};
        auto pick = [&](const QStringList& AList) { return AList[int(rng() % AList.size())]; };
        QList<TMusicTrack> list;
        list.reserve(kTracks);
        for (int i = 0; i < kTracks; ++i) {
            TMusicTrack t;
            t.Item.UID = QString::number(i);
            // The two-argument arg fills %1 and %2 together and leaves %3 for the number: track
            // 12345 ends in 2345. Each number recurs on 20 tracks, mostly with other words.
            t.Item.Artist = QStringLiteral("%1 %2 %3").arg(pick(words), pick(words)).arg(i % 5000);
            // Twelve words in three places give at most 1728 titles, so a sort by title meets many
            // equal keys.
            t.Item.Title = QStringLiteral("%1 of the %2 %3").arg(pick(words), pick(words), pick(words));
            t.Item.DurationMs = 60000 + std::int64_t(rng() % 300000);
            // At most 29999 ms, which is below the shortest duration of 60000 ms, so an intro
            // always ends within its track.
            t.Item.IntroMs = std::int64_t(rng() % 30000);
            t.Album = QStringLiteral("Album %1").arg(i % 900);
            t.Genre = pick(genres);
            t.Language = pick(languages);
            // About one track in ten has no year and one in five no tempo. The value is then 0 and
            // the flag tells it apart from a real one.
            t.HasYear = rng() % 10 != 0;
            t.Year = t.HasYear ? 1950 + int(rng() % 75) : 0;
            t.HasBpm = rng() % 5 != 0;
            t.Bpm = t.HasBpm ? 60 + (rng() % 12000) / 100.0 : 0;
            t.HasLastPlayed = rng() % 3 != 0;
            // About a third of the tracks keep a null date, so the sorts also meet empty values.
            if (t.HasLastPlayed)
                t.LastPlayed = QDateTime(QDate(2020, 1, 1).addDays(int(rng() % 1500)),
                                         QTime(int(rng() % 24), int(rng() % 60)), Qt::UTC);
            t.Live = rng() % 50 != 0;
            // Comes after the text fields are set, because it is given only the track as it
            // stands.
            BuildSearchKeys(t);
            list.append(t);
        }
        return list;
    }();
    return tracks;
}

void BM_ApplyFilter_TwoWordsTwoLookups(benchmark::State& state)
{
    TLibraryLists lists;
    lists.SetMusic(Tracks());
    TSearchFilter filter;
    filter.Term = QStringLiteral("love gold");
    // Lower case here, while the tracks hold "Pop" and "Nederlands". A "visible" count of 0 would
    // show that the lookups matched nothing.
    filter.Genre = QStringLiteral("pop");
    filter.Language = QStringLiteral("nederlands");
    for (auto _ : state) {
        lists.ApplyFilter(filter);
        benchmark::DoNotOptimize(lists.MusicVisible().data());
    }
    state.counters["visible"] = double(lists.MusicVisible().size());
}
BENCHMARK(BM_ApplyFilter_TwoWordsTwoLookups)->Unit(benchmark::kMillisecond);

// The baseline for the filtered pass: the same list with an empty filter.
void BM_ApplyFilter_NoFilter(benchmark::State& state)
{
    TLibraryLists lists;
    lists.SetMusic(Tracks());
    for (auto _ : state) {
        lists.ApplyFilter(TSearchFilter{});
        benchmark::DoNotOptimize(lists.MusicVisible().data());
    }
    state.counters["visible"] = double(lists.MusicVisible().size());
}
BENCHMARK(BM_ApplyFilter_NoFilter)->Unit(benchmark::kMillisecond);

void BM_SortMusicByColumn(benchmark::State& state)
{
    const int column = int(state.range(0));
    TLibraryLists lists;
    lists.SetMusic(Tracks());
    lists.ApplyFilter(TSearchFilter{});
    const std::vector<std::int32_t> loaded = lists.MusicVisible();
    for (auto _ : state) {
        // The copy is timed too, but it is needed: the sort works in place, and without it every
        // pass after the first would get rows already in order.
        std::vector<std::int32_t> indexes = loaded;
        SortMusicIndexes(lists.Music(), indexes, column, state.range(1) != 0);
        benchmark::DoNotOptimize(indexes.data());
    }
    state.counters["rows"] = double(loaded.size());
}
// Eight columns in two directions make 16 runs; desc 1 passes true to the sort.
BENCHMARK(BM_SortMusicByColumn)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1}})
    ->ArgNames({"column", "desc"})
    ->Unit(benchmark::kMillisecond);

// A header click on a list that was sorted by that column before: the collation of the text
// columns is kept between sorts, so only the visible indexes move.
void BM_ListsColumnClick(benchmark::State& state)
{
    const int column = int(state.range(0));
    TLibraryLists lists;
    lists.SetMusic(Tracks());
    lists.ApplyFilter(TSearchFilter{});
    // Done before the timed loop, so the cost of a first sort by this column stays out of the
    // figure.
    lists.MusicColumnClick(column);
    for (auto _ : state) {
        lists.MusicColumnClick(column);
        benchmark::DoNotOptimize(lists.MusicVisible().data());
    }
}
BENCHMARK(BM_ListsColumnClick)
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Arg(5)
    ->ArgName("column")
    ->Unit(benchmark::kMillisecond);

// Putting loaded rows in their load order (artist, then title).
void BM_SetMusic(benchmark::State& state)
{
    for (auto _ : state) {
        TLibraryLists lists;
        lists.SetMusic(Tracks());
        benchmark::DoNotOptimize(lists.Music().data());
    }
}
BENCHMARK(BM_SetMusic)->Unit(benchmark::kMillisecond);

// What one filter change costs the main thread on screen: the filter pass, the model reset of the
// virtual list and the repaint of the visible rows (compare with the 40 ms playback tick).
void BM_ViewFilterAndRepaint(benchmark::State& state)
{
    TLibraryLists lists;
    lists.SetMusic(Tracks());
    // The model is declared after the lists and before the view, so the view goes first and the
    // lists last.
    TLibraryListModel model(lists, TLibraryListModel::TKind::Music, nullptr);
    TMediaListView view;
    view.setModel(&model);
    view.resize(1200, 500);
    view.show();
    // Handles the events of showing the window before the timing starts.
    QApplication::processEvents();
    TSearchFilter filters[2];
    filters[0].Term = QStringLiteral("love gold");
    filters[1].Term = QStringLiteral("love");
    int i = 0;
    for (auto _ : state) {
        // The two filters alternate, so each pass changes the rows: i = 0 searches "love gold", i
        // = 1 "love", i = 2 "love gold" again.
        lists.ApplyFilter(filters[i++ % 2]);
        model.Refresh();
        // repaint paints at once, within the timed pass. update would only queue an event, which
        // this loop never handles.
        view.viewport()->repaint();
    }
}
BENCHMARK(BM_ViewFilterAndRepaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform when constructed. A platform
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
