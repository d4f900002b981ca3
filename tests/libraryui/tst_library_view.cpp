// The library tabs over a real station database file: loading, counts, the panel's filter,
// column clicks, selected media and playlist descriptions, and the failure texts.

#include "SqliteFile.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uLibraryView.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vopa;

using vopa::test::WriteDb;

namespace {

// The station is read on a worker: starts a load and waits for its answer.
void ReloadStation(TLibraryView& AView)
{
    // The load only starts here and finishes later, so the wait keeps the event loop running
    // meanwhile. Its result is dropped: after 20 seconds without an answer, the caller's own
    // checks fail instead.
    AView.LoadDatabase();
    (void)QTest::qWaitFor([&] { return !AView.Loading(); }, 20000);
}

// The rows are picked for their edge cases: ABBA and abba differ in case alone, m2 has neither
// year nor BPM, and m4 has live 0, so it counts in the total of 4 but is not listed. There is no
// jingle_palettes table here; the palette test adds one.
const char* kStation = R"(
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT, year_released INTEGER,
  bpm REAL, duration_ms INTEGER, live INTEGER, genre_uid TEXT);
CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT, duration_ms INTEGER);
CREATE TABLE genres (uid TEXT, name TEXT);
INSERT INTO genres VALUES ('g1', 'Pop'), ('g2', 'Rock');
INSERT INTO music_tracks VALUES
  ('m1', 'ABBA', 'Gold', '/srv/music', 'gold.mp3', 1992, 119.6, 59500, 1, 'g1'),
  ('m2', 'abba', 'Waterloo', '/srv/music', 'waterloo.mp3', NULL, NULL, 180000, 1, 'g1'),
  ('m3', 'Queen', 'Gold Rush', '/srv/music', 'rush.mp3', 1980, 100, 200000, 1, 'g2'),
  ('m4', 'Hidden', 'Track', '/srv/music', 'hidden.mp3', 2000, 90, 1000, 0, 'g2');
INSERT INTO jingles VALUES ('j1', 'Station ID', '/srv/jingles', 'id.wav', 3000), ('j2', 'Weather', '/srv/jingles', 'w.wav', 5000);
)";

class LibraryView : public ::testing::Test
{
protected:
    // Prepares file, settings and view but does not load, so a test can still change the file or
    // set hooks before its first ReloadStation.
    void SetUp() override
    {
        // Language and settings are shared by the whole process and tests change them, so they are
        // set again for each test. The Dutch texts expected below belong to language 0.
        SetCurrentLanguage(0);
        ASSERT_TRUE(dir.isValid());
        WriteDb(dir.filePath(QStringLiteral("Vopa-Audio.db")), kStation);
        Settings().Database.Use = true;
        Settings().Database.Type = QStringLiteral("SQLite");
        Settings().Database.Folder = dir.path();
        view = new TLibraryView(&panel, &host);
        // Tests change Settings() later and reload without repeating this call, so the view must
        // see the live objects and not a copy taken here.
        view->UseSettings(Settings().Database, Settings().General);
        tabs.addTab(view->MusicPage(), QStringLiteral("m"));
        tabs.addTab(view->JinglePage(), QStringLiteral("j"));
        view->SetTabWidget(&tabs);
        view->OnLoadPalette = [this] { ++paletteLoads; };
    }
    QTemporaryDir dir;
    QWidget host;
    QTabWidget tabs;
    TDataSourcePanel panel;
    TLibraryView* view = nullptr;
    int paletteLoads = 0;
};

} // namespace

TEST_F(LibraryView, LoadsListsCountsAndCells)
{
    ReloadStation(*view);
    ASSERT_TRUE(view->DbOK());
    // The caption counts listed rows: 4 tracks minus the one with live 0 gives 3.
    EXPECT_EQ(tabs.tabText(0), QStringLiteral("   Muziek (3)   "));
    EXPECT_EQ(tabs.tabText(1), QStringLiteral("   Jingles (2)   "));
    EXPECT_EQ(view->MusicStatus()->text(), QStringLiteral("3 van 4 tracks"));
    EXPECT_EQ(view->JingleStatus()->text(), QStringLiteral("2 van 2 jingles"));
    EXPECT_GE(paletteLoads, 1);
    auto* model = view->MusicList()->model();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("Gold"));
    // The stored 119.6 is rounded for display.
    EXPECT_EQ(model->index(0, 4).data().toString(), QStringLiteral("120"));
    // 59500 ms is 59.5 seconds and rounds up to a full minute; cutting off the fraction would read
    // 00:59.
    EXPECT_EQ(model->index(0, 5).data().toString(), QStringLiteral("01:00"));
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ARTIEST"));
    // Two genres plus one fixed entry ahead of them, which also remains when the database is not
    // used.
    EXPECT_EQ(panel.GenreBox()->count(), 3);

    // A click on the year header: tracks without a year first.
    view->MusicList()->horizontalHeader()->sectionClicked(2);
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("Waterloo"));
    // After the missing year the years ascend: 1980 for Gold Rush comes before 1992 for Gold.
    EXPECT_EQ(model->index(1, 1).data().toString(), QStringLiteral("Gold Rush"));

    SetCurrentLanguage(2);
    // Headers and status texts must follow the new language without another load, with the counts
    // kept.
    view->ApplyLanguage();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ARTIST"));
    EXPECT_EQ(view->MusicStatus()->text(), QStringLiteral("3 of 4 tracks"));
    SetCurrentLanguage(0);
}

TEST_F(LibraryView, PanelFilterReachesTheListsAfterTheDelay)
{
    ReloadStation(*view);
    // Matches Gold and Gold Rush whatever the case, and neither jingle, hence 2 tracks and 0
    // jingles.
    panel.SearchBox()->setText(QStringLiteral("gold"));
    // The filter is applied after a delay, so the row count is polled; checking it directly would
    // still see 3 rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->MusicList()->model()->rowCount() == 2; }, 2000));
    EXPECT_EQ(tabs.tabText(1), QStringLiteral("   Jingles (0)   "));
    EXPECT_EQ(view->MusicStatus()->text(), QStringLiteral("2 van 4 tracks"));
    // Both filters hold together: of the two gold tracks only Gold Rush has genre g2.
    panel.GenreBox()->setCurrentIndex(2); // Rock
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->MusicList()->model()->rowCount() == 1; }, 2000));
    // A reload keeps the filter controls and applies them again.
    ReloadStation(*view);
    EXPECT_EQ(view->MusicList()->model()->rowCount(), 1);
}

TEST_F(LibraryView, SelectedMediaAndPlaylistDescriptions)
{
    ReloadStation(*view);
    TMediaItem item;
    QString description;
    // Starts at a value no result uses, so the check for 0 proves that a failed call resets it
    // too.
    int year = -1;
    EXPECT_FALSE(view->SelectedMedia(view->MusicList(), item)); // nothing selected
    EXPECT_FALSE(view->ResolvePlaylistSource(view->MusicList(), item, description, year));
    EXPECT_EQ(year, 0);

    // Waterloo is in row 1 because ABBA and abba sort as the same artist; plain byte order would
    // put Queen between them.
    view->MusicList()->selectRow(1); // abba - Waterloo, no year
    ASSERT_TRUE(view->SelectedMedia(view->MusicList(), item));
    EXPECT_EQ(item.UID, QStringLiteral("m2"));
    ASSERT_TRUE(view->ResolvePlaylistSource(view->MusicList(), item, description, year));
    EXPECT_EQ(description, QStringLiteral("abba - Waterloo - ?"));
    // A missing year is a question mark in the description but 0 in the number.
    EXPECT_EQ(year, 0);
    view->MusicList()->selectRow(0);
    ASSERT_TRUE(view->ResolvePlaylistSource(view->MusicList(), item, description, year));
    EXPECT_EQ(description, QStringLiteral("ABBA - Gold - 1992"));
    EXPECT_EQ(year, 1992);

    view->JingleList()->selectRow(1);
    ASSERT_TRUE(view->ResolvePlaylistSource(view->JingleList(), item, description, year));
    EXPECT_EQ(item.Kind, mkJingle);
    EXPECT_EQ(description, QStringLiteral("Weather"));
    // Rows of the library's own lists are not playlist items, so the UID stays empty.
    EXPECT_EQ(view->SelectedPlaylistItemUID(view->JingleList()), QString());

    // A registered list (e.g. the playlist browser) answers through its own functions.
    QWidget other;
    // The widget is the key: later calls that pass &other are answered by these two functions.
    view->AddMediaSource(
        &other,
        [](TMediaItem& AItem) {
            AItem.Title = QStringLiteral("From playlist");
            return true;
        },
        [] { return QStringLiteral("step-7"); });
    ASSERT_TRUE(view->SelectedMedia(&other, item));
    EXPECT_EQ(item.Title, QStringLiteral("From playlist"));
    EXPECT_EQ(view->SelectedPlaylistItemUID(&other), QStringLiteral("step-7"));
    // The tab widget was never registered as a source. The call must also clear the item, which
    // still holds the title from the previous one.
    EXPECT_FALSE(view->SelectedMedia(&tabs, item));
    EXPECT_EQ(item, TMediaItem{});
}

TEST_F(LibraryView, NotUsedAndFailedOpen)
{
    // A successful load comes first, so the checks after it show that filled lists are emptied.
    ReloadStation(*view);
    ASSERT_EQ(tabs.tabText(0), QStringLiteral("   Muziek (3)   "));
    Settings().Database.Use = false;
    ReloadStation(*view);
    EXPECT_FALSE(view->DbOK());
    EXPECT_EQ(view->MusicList()->model()->rowCount(), 0);
    EXPECT_EQ(view->MusicStatus()->text(), QStringLiteral("De databank wordt niet gebruikt."));
    EXPECT_EQ(view->JingleStatus()->text(), QStringLiteral("De databank wordt niet gebruikt."));
    EXPECT_EQ(tabs.tabText(0), QStringLiteral("   Muziek (3)   ")); // captions keep their last counts
    EXPECT_EQ(panel.GenreBox()->count(), 1);

    Settings().Database.Use = true;
    // This folder is never created, so opening fails although the database is in use.
    Settings().Database.Folder = dir.filePath(QStringLiteral("nowhere"));
    ReloadStation(*view);
    EXPECT_FALSE(view->DbOK());
    EXPECT_TRUE(view->MusicStatus()->text().startsWith(QStringLiteral("Geen verbinding met de databank: ")))
        << view->MusicStatus()->text().toStdString();
    // The text must be longer than its fixed start, so a reason has to follow it.
    EXPECT_GT(view->MusicStatus()->text().size(), QStringLiteral("Geen verbinding met de databank: ").size());
}

TEST_F(LibraryView, PaletteListThatCannotBeLoadedSaysWhyAndPaletteChangesBringThePaletteTab)
{
    // A palette table without the column the list filters on: the query fails.
    WriteDb(dir.filePath(QStringLiteral("Vopa-Audio.db")),
            "CREATE TABLE jingle_palettes (uid TEXT, name TEXT, rows_count INTEGER, columns_count INTEGER,"
            " sort_order INTEGER);"
            "INSERT INTO jingle_palettes VALUES ('p1', 'Ochtend', 3, 5, 1);");
    QStringList messages;
    // Set before the reload, because the message is expected during the load itself.
    view->OnShowStatusMessage = [&](const QString& text) { messages << text; };
    ReloadStation(*view);
    // A failing palette query does not make the whole database count as failed.
    ASSERT_TRUE(view->DbOK());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Paletten laden mislukt: ")))
        << messages[0].toStdString();
    // The message must name the missing column, so the cause of the query error is passed on.
    EXPECT_TRUE(messages[0].contains(QStringLiteral("enabled"))) << messages[0].toStdString();
    EXPECT_EQ(panel.PaletteBox()->count(), 0);
    EXPECT_EQ(paletteLoads, 1); // the pads are still emptied

    // A readable list: no message; choosing a group or a palette loads the pads and shows the tab.
    WriteDb(dir.filePath(QStringLiteral("Vopa-Audio.db")),
            "ALTER TABLE jingle_palettes ADD COLUMN enabled INTEGER DEFAULT 1;"
            "INSERT INTO jingle_palettes VALUES ('p2', 'Avond', 3, 5, 2, 1);");
    messages.clear();
    paletteLoads = 0;
    int shown = 0;
    view->OnShowPalettePage = [&] { ++shown; };
    ReloadStation(*view);
    EXPECT_TRUE(messages.isEmpty());
    // The second WriteDb extended the existing file. Ochtend got enabled 1 from the column default
    // and Avond sets it itself, so both are listed.
    ASSERT_EQ(panel.PaletteBox()->count(), 2);
    EXPECT_EQ(paletteLoads, 1);
    EXPECT_EQ(shown, 0); // loading the database does not change the tab
    // Index 0 is current after the load, so this is a real change; setting the same index again
    // would raise no signal.
    panel.PaletteBox()->setCurrentIndex(1);
    EXPECT_EQ(paletteLoads, 2);
    EXPECT_EQ(shown, 1);
    TPaletteInfo chosen;
    ASSERT_TRUE(panel.SelectedPalette(chosen));
    EXPECT_EQ(chosen.Name, QStringLiteral("Avond"));
}
