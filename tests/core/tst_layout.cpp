/*
 * Checks that window placement, column widths and other layout numbers survive a trip through an
 * INI file, and that the width calculations for columns and status panels hold at their limits.
 * Values go into a TLayoutStore, reach the disk at Flush, and are read back through a new store or
 * a plain TIniFile, so that memory cannot hide a missing write. Placement loading uses fixed
 * monitor rectangles, while the tests with real widgets ask the running platform for its work
 * area.
 */
#include "core/uError.h"
#include "core/uIniFile.h"
#include "core/uLayout.h"
#include "core/ui/uLayoutWidgets.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vopa;

namespace {

// Replaces the file on every call, so one directory can serve a whole table of cases. The QFile
// closes when it goes out of scope, which puts the text on disk before the caller opens the path.
QString WriteFile(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString name = dir.filePath(QStringLiteral("settings.ini"));
    QFile f(name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return name;
}

// Two monitors side by side, each with a 40 px panel at the bottom.
const std::vector<QRect> kScreens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)};
// Same order as kScreens, because an index found in one list is used in the other.
const std::vector<QRect> kWorkAreas{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1920, 1040)};

// Takes the place of the real work area lookup, making the expected frames independent of the
// machine. The index can be used unchecked because kScreens is not empty; an empty list would give
// -1.
QRect FakeWorkAreaNear(QPoint p)
{
    return kWorkAreas[std::size_t(NearestScreenIndex(p, kScreens))];
}

} // namespace

TEST(Layout, LoadPlacementKeepsTheWindowInsideTheNearestWorkArea)
{
    QTemporaryDir dir;
    // A frame is first cut to the size of the work area and then shifted inside it: 3000 x 2000
    // becomes 1920 x 1040, which leaves only 0,0 as position. The extreme row has a left edge plus
    // width beyond the int range and must still end up on the second monitor. The maximised flag
    // is read apart from the frame, so the row without a top still reports it.
    const struct
    {
        const char* Name;
        const char* Ini;
        bool HasFrame;
        QRect Frame;
        bool Maximize;
    } cases[] = {
        {"fits", "[Venster]\nLinks=100\nBoven=50\nBreedte=1200\nHoogte=800\n", true, QRect(100, 50, 1200, 800), false},
        {"monitor removed, far left", "[Venster]\nLinks=-5000\nBoven=100\nBreedte=1200\nHoogte=800\n", true,
         QRect(0, 100, 1200, 800), false},
        {"too large", "[Venster]\nLinks=300\nBoven=200\nBreedte=3000\nHoogte=2000\n", true, QRect(0, 0, 1920, 1040),
         false},
        {"second monitor, hanging off the bottom right",
         "[Venster]\nLinks=3000\nBoven=600\nBreedte=1200\nHoogte=800\nGemaximaliseerd=1\n", true,
         QRect(3840 - 1200, 1040 - 800, 1200, 800), true},
        {"missing top", "[Venster]\nLinks=10\nBreedte=1200\nHoogte=800\nGemaximaliseerd=1\n", false, QRect(), true},
        {"zero width", "[Venster]\nLinks=10\nBoven=10\nBreedte=0\nHoogte=800\n", false, QRect(), false},
        {"not numbers", "[Venster]\nLinks=abc\nBoven=10\nBreedte=500\nHoogte=800\n", false, QRect(), false},
        {"extreme values", "[Venster]\nLinks=2147483646\nBoven=-2147483647\nBreedte=2147483647\nHoogte=5\n", true,
         QRect(1920, 0, 1920, 5), false},
        {"nothing stored", "", false, QRect(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TLayoutStore store(WriteFile(dir, c.Ini));
        const TPlacementRestore r = store.LoadPlacement(&FakeWorkAreaNear);
        // Stops here on a mismatch, since the optional is dereferenced below.
        ASSERT_EQ(r.Frame.has_value(), c.HasFrame);
        if (c.HasFrame) {
            EXPECT_EQ(*r.Frame, c.Frame);
        }
        EXPECT_EQ(r.Maximize, c.Maximize);
    }
}

TEST(Layout, NearestScreenIsTheOneContainingThePointElseTheClosest)
{
    EXPECT_EQ(NearestScreenIndex(QPoint(100, 100), kScreens), 0);
    EXPECT_EQ(NearestScreenIndex(QPoint(2000, 100), kScreens), 1);
    // This is the centre of the "monitor removed" frame above: -5000 + 1200 / 2 and 100 + 800 / 2.
    EXPECT_EQ(NearestScreenIndex(QPoint(-4400, 500), kScreens), 0);
    EXPECT_EQ(NearestScreenIndex(QPoint(9000, -300), kScreens), 1);
    EXPECT_EQ(NearestScreenIndex(QPoint(0, 0), {}), -1);
}

TEST(Layout, SavePlacementKeepsTheLastNormalPlacement)
{
    QTemporaryDir dir;
    // The language and HoogteSpelers are there to prove that saving a placement leaves other
    // sections and other keys of its own section alone.
    const QString file = WriteFile(dir, "[Algemeen]\nTaal=nl\n\n[Venster]\nHoogteSpelers=400\n");
    {
        TLayoutStore store(file);
        store.SavePlacement({false, false, QRect(11, 22, 1300, 900)});
        store.Flush();
    }
    {
        TLayoutStore store(file);
        // Only the flag may change: storing this full-screen rectangle would lose the size the
        // window should return to, so 11, 22, 1300 x 900 must remain.
        store.SavePlacement({true, false, QRect(0, 0, 1920, 1040)}); // maximised
        store.Flush();
    }
    TIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(file));
    EXPECT_EQ(ini.ReadInteger("Venster", "Gemaximaliseerd", -1), 1);
    EXPECT_EQ(ini.ReadInteger("Venster", "Links", -1), 11);
    EXPECT_EQ(ini.ReadInteger("Venster", "Boven", -1), 22);
    EXPECT_EQ(ini.ReadInteger("Venster", "Breedte", -1), 1300);
    EXPECT_EQ(ini.ReadInteger("Venster", "Hoogte", -1), 900);
    EXPECT_EQ(ini.ReadInteger("Venster", "HoogteSpelers", -1), 400);
    EXPECT_EQ(ini.ReadString("Algemeen", "Taal", {}), QStringLiteral("nl")); // settings stay

    {
        TLayoutStore store(file);
        store.SavePlacement({false, true, QRect(5, 5, 100, 100)}); // minimised
        store.Flush();
    }
    // The flag drops from 1 to 0 while Links stays 11, so the minimised rectangle at 5,5 was not
    // stored.
    ASSERT_TRUE(ini.LoadFromFile(file));
    EXPECT_EQ(ini.ReadInteger("Venster", "Gemaximaliseerd", -1), 0);
    EXPECT_EQ(ini.ReadInteger("Venster", "Links", -1), 11);
}

TEST(Layout, ReadIntWriteIntAndFlushIntoANewFolder)
{
    QTemporaryDir dir;
    // Neither a nor b exists yet, so Flush has to create both folders.
    const QString file = dir.filePath(QStringLiteral("a/b/settings.ini"));
    TLayoutStore store(file);
    EXPECT_EQ(store.ReadInt(QStringLiteral("HoogteSpelers"), 321), 321);
    store.WriteInt(QStringLiteral("HoogteSpelers"), 400);
    EXPECT_EQ(store.ReadInt(QStringLiteral("HoogteSpelers"), 0), 400);
    store.Flush();
    // A new store reads from disk, and the lower-case key shows that lookup ignores case.
    EXPECT_EQ(TLayoutStore(file).ReadInt(QStringLiteral("hoogtespelers"), 0), 400);
}

TEST(Layout, AnUnreadableFileIsNeverOverwritten)
{
    QTemporaryDir dir;
    // A folder where the file should be: it exists but cannot be read as a file.
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    ASSERT_TRUE(QDir().mkpath(file));
    TLayoutStore store(file);
    store.WriteInt(QStringLiteral("HoogteSpelers"), 400);
    EXPECT_THROW(store.Flush(), EVopaError);
    EXPECT_TRUE(QFileInfo(file).isDir());
}

TEST(Layout, StretchColumnWidthSharesWhatIsLeftWithAFloor)
{
    const struct
    {
        // The floor applies to each stretch column, even when the space left is negative, as in
        // 100 - 500 - 20 = -420. A count of 0 must give 0 without reaching the division.
        int inner, fixed, scrollBar, count, min, expected;
    } cases[] = {
        {1000, 500, 20, 2, 120, 240}, // (1000 - 500 - 20) / 2
        {1001, 500, 20, 2, 120, 240}, // integer division
        {600, 500, 20, 2, 120, 120},  // 80 left: the floor holds
        {100, 500, 20, 1, 120, 120},  // fixed columns wider than the list
        {1000, 500, 20, 0, 120, 0},   // no stretch column
        {1000, 0, 0, 3, 0, 333},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StretchColumnWidth(c.inner, c.fixed, c.scrollBar, c.count, c.min), c.expected)
            << c.inner << " " << c.fixed << " " << c.count;
}

TEST(Layout, ColumnsStoreFixedWidthsAndRestoreOnlyUsableOnes)
{
    QTemporaryDir dir;
    const QString file = WriteFile(dir, "[Kolommen]\nlvMusic.0=15\nlvMusic.1=150\nlvMusic.3=90\n");
    TLayoutStore store(file);
    // A stored width that is too small is reported just like a missing one, so the caller keeps
    // its own width for both.
    EXPECT_EQ(store.StoredColumnWidth(QStringLiteral("lvMusic"), 0), std::nullopt);
    EXPECT_EQ(store.StoredColumnWidth(QStringLiteral("lvMusic"), 1), 150);
    EXPECT_EQ(store.StoredColumnWidth(QStringLiteral("lvMusic"), 2), std::nullopt);

    QStandardItemModel model(3, 4);
    QTableView view;
    view.setModel(&model);
    QHeaderView& h = *view.horizontalHeader();
    h.setSectionResizeMode(2, QHeaderView::Stretch); // e.g. the title
    h.resizeSection(0, 60);
    h.resizeSection(1, 70);
    h.resizeSection(3, 80);
    // The widths set above differ from the stored ones, which shows per column whether it was
    // restored: 70 becomes 150 and 80 becomes 90, while 60 stays.
    LoadColumns(store, QStringLiteral("lvMusic"), h);
    EXPECT_EQ(h.sectionSize(0), 60); // 15 ignored
    EXPECT_EQ(h.sectionSize(1), 150);
    EXPECT_EQ(h.sectionSize(3), 90);
    // A restored width also becomes the lower limit of its column; column 0 was not restored and
    // has none.
    EXPECT_EQ(ColumnMinimumWidth(h, 1), 150);
    EXPECT_EQ(ColumnMinimumWidth(h, 0), 0);
    // Wider is fine, narrower than the restored width is not.
    h.resizeSection(1, 200);
    EXPECT_EQ(h.sectionSize(1), 200);
    h.resizeSection(1, 100);
    EXPECT_EQ(h.sectionSize(1), 150);

    // Saved under another list name, so the values read below can only come from this call and not
    // from the lvMusic lines already in the file.
    SaveColumns(store, QStringLiteral("lvJingles"), h);
    store.Flush();
    TIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(file));
    EXPECT_EQ(ini.ReadInteger("Kolommen", "lvJingles.0", -1), 60);
    EXPECT_EQ(ini.ReadInteger("Kolommen", "lvJingles.1", -1), 150);
    EXPECT_FALSE(ini.ValueExists("Kolommen", "lvJingles.2")); // stretch column never stored
    EXPECT_EQ(ini.ReadInteger("Kolommen", "lvJingles.3", -1), 90);
}

TEST(Layout, FormPlacementRoundTripsThroughTheStore)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    // The rectangles are built from the real work area, because fixed coordinates could fall
    // outside it and be shifted on loading.
    const QRect area = WorkAreaNear(QPoint(0, 0));
    ASSERT_TRUE(area.isValid());
    {
        TLayoutStore store(file);
        store.SavePlacement({false, false, QRect(area.left() + 10, area.top() + 20, 400, 300)});
        store.WriteInt(QStringLiteral("Gemaximaliseerd"), 0);
        store.Flush();
    }
    QWidget form;
    LoadForm(TLayoutStore(file), form);
    EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(area.left() + 10, area.top() + 20));
    EXPECT_EQ(form.frameGeometry().size(), QSize(400, 300));
    EXPECT_FALSE(form.windowState() & Qt::WindowMaximized);

    TLayoutStore save(file);
    form.move(area.left() + 30, area.top() + 40);
    SaveForm(save, form);
    save.Flush();
    EXPECT_EQ(TLayoutStore(file).ReadInt(QStringLiteral("Links"), 0), area.left() + 30);
}

TEST(Layout, MinimisedFromMaximisedIsStoredAsMaximisedAndOpensSo)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    const QRect area = WorkAreaNear(QPoint(0, 0));
    ASSERT_TRUE(area.isValid());
    {
        TLayoutStore store(file);
        store.SavePlacement({false, false, QRect(area.left() + 10, area.top() + 20, 400, 300)});
        store.Flush();
    }
    // A minimised window that was maximised before counts as maximised, otherwise it would open at
    // normal size next time.
    struct Case { const char* name; bool maximiseFirst; int stored; };
    for (const Case c : {Case{"from normal", false, 0}, Case{"from maximised", true, 1}}) {
        QWidget form;
        form.setGeometry(area.left() + 50, area.top() + 60, 500, 400);
        form.show();
        if (c.maximiseFirst)
            form.showMaximized();
        // Qt adds the minimised state and keeps the maximised one, so both can be set when
        // SaveForm looks at the window.
        form.showMinimized();
        ASSERT_TRUE(form.isMinimized()) << c.name;
        TLayoutStore save(file);
        SaveForm(save, form);
        save.Flush();
        const TLayoutStore stored(file);
        EXPECT_EQ(stored.ReadInt(QStringLiteral("Gemaximaliseerd"), -1), c.stored) << c.name;
        // The form stood at +50, so +10 shows that its own rectangle was not written over the
        // earlier one.
        EXPECT_EQ(stored.ReadInt(QStringLiteral("Links"), 0), area.left() + 10) << c.name; // last normal placement
        QWidget next;
        LoadForm(TLayoutStore(file), next);
        EXPECT_EQ((next.windowState() & Qt::WindowMaximized) != 0, c.maximiseFirst) << c.name;
    }
}

TEST(Layout, FitStatusPanelsSharesTheBarWidth)
{
    // Spare width is the bar less the natural widths and a fixed 150. When positive it is split
    // equally over the non-empty panels; when negative each panel gives up a share in proportion
    // to its width. In the narrow bar 300 loses 450 * 300 / 1000 = 135 and keeps 165. The floor of
    // 40 does not apply to empty panels, which stay 0.
    const struct
    {
        const char* Name;
        std::vector<int> Natural;
        int Client;
        std::vector<int> Want;
    } cases[] = {
        // spare = 1600 - 1000 - 150 = 450, 5 panels: +90 each.
        {"wide bar", {300, 200, 150, 250, 100}, 1600, {390, 290, 240, 340, 190}},
        // Database kind empty: it gets 0, four panels share 450 + 0 -> spare 1600 - 800 - 150 = 650, +162.
        {"empty database kind", {300, 0, 150, 250, 100}, 1600, {462, 0, 312, 412, 262}},
        // spare = 700 - 1000 - 150 = -450: each loses 450 * w / 1000, none below 40.
        {"narrow bar", {300, 200, 150, 250, 100}, 700, {165, 110, 82, 138, 55}},
        // spare = 300 - 960 - 150 = -810: 300 - 253 = 47, the others fall below 40.
        {"very narrow bar", {300, 200, 150, 250, 60}, 300, {47, 40, 40, 40, 40}},
        // 0.5 rounds to even: spare -1 over w 500 of total 1000 -> 0.5 -> 0.
        {"rounding", {500, 500, 0, 0, 0}, 1149, {500, 500, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto got = FitStatusPanels(c.Natural, c.Client);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.Want);
    }
    // With all panels empty there is no total to share by, so there is no result instead of a row
    // of zeros.
    EXPECT_FALSE(FitStatusPanels({0, 0, 0, 0, 0}, 800).has_value());
    // The margin added to the text width is 26 and grows with the scale, 26 * 1.5 = 39, while the
    // 100 itself is not scaled. An empty panel gets no margin either.
    EXPECT_EQ(StatusPanelNaturalWidth(false, 100), 126);
    EXPECT_EQ(StatusPanelNaturalWidth(true, 100), 0);
    EXPECT_EQ(StatusPanelNaturalWidth(false, 100, 1.5), 139);
    EXPECT_EQ(*FitStatusPanels({300, 0, 0, 0, 0}, 100, 2.0), (std::vector<int>{80, 0, 0, 0, 0})); // 40 px scaled
}
