// The Stream Deck in the real main window (offscreen), through the driver's in-memory device: key
// presses and holds on the palette's pads, the setting that switches it on and off, the
// connection notices, and the keys while the window is minimised. The jingles play on the test
// sink.

#include "MainTestSupport.h"
#include "SqliteFile.h"
#include "TestSupport.h"
#include "core/uColors.h"
#include "mainwindow/uPalette.h"
#include "mainwindow/uTabIcons.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"
#include "streamdeck/uStreamDeck.h"

#include <QTabWidget>
#include <QTest>

using namespace vopa;
using vopa::test::MainWindowTest;

using vopa::test::WriteDb;

namespace {

constexpr std::uint16_t kFirstGen = 0x0060;

struct Picture
{
    int Key;
    QImage Image; // as drawn
};

// The key pictures written to a first-generation device: two halves each.
std::vector<Picture> Pictures(const TFakeDeck& device)
{
    std::vector<Picture> out;
    QByteArray bmp;
    for (const QByteArray& r : device.Writes()) {
        if (r[1] == 0)
            continue; // the empty report sent after opening
        bmp += r.mid(16, 15606 / 2);
        if (r[4]) {
            const QImage stored = QImage::fromData(bmp, "BMP");
            out.push_back({MirrorDeckColumn(quint8(r[5]) - 1), stored.mirrored(true, true)});
            bmp.clear();
        }
    }
    return out;
}

// Pixels of the progress track (row 67, x 5..66) that show the played part.
int ProgressPixels(const QImage& key)
{
    const QRgb track = key.pixel(66, 67);
    int n = 0;
    for (int x = 5; x < 66; ++x)
        n += key.pixel(x, 67) != track ? 1 : 0;
    return n;
}

class DeckInWindow : public MainWindowTest
{
protected:
    DeckInWindow() : MainWindowTest(true) {}

    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (!test::pulseAvailable())
            return;
        ASSERT_TRUE(test::makeTone(Dir.filePath("a.wav"), 440, 3.0, 0.3));
        ASSERT_TRUE(test::makeTone(Dir.filePath("b.wav"), 660, 3.0, 0.3));
        WriteDb(Dir.filePath("Vopa-Audio.db"), QStringLiteral(R"(
CREATE TABLE music_tracks (uid TEXT, artist TEXT, title TEXT, file_path TEXT, file_name TEXT);
CREATE TABLE jingles (uid TEXT, name TEXT, file_path TEXT, file_name TEXT, duration_ms INTEGER,
  cue_in_ms INTEGER, cue_out_ms INTEGER);
CREATE TABLE jingle_palettes (uid TEXT, name TEXT, rows_count INTEGER, columns_count INTEGER,
  enabled INTEGER, sort_order INTEGER);
CREATE TABLE jingle_palette_items (palette_uid TEXT, pad_position INTEGER, jingle_uid TEXT);
INSERT INTO jingles VALUES ('j1', 'Station ID', '%1', 'a.wav', 3000, 0, 0), ('j2', 'Weer', '%1', 'b.wav', 3000, 0, 0);
INSERT INTO jingle_palettes VALUES ('p1', 'Ochtend', 3, 5, 1, 1);
INSERT INTO jingle_palette_items VALUES ('p1', 1, 'j1'), ('p1', 2, 'j2');
)")
                                                   .arg(Dir.path()));
        Settings().Database.Use = true;
        Settings().Database.Type = QStringLiteral("SQLite");
        Settings().Database.Folder = Dir.path();
        Settings().Audio.Api = QStringLiteral("WASAPI");
        Settings().Audio.Out[3] = QLatin1String(test::kTestSinkDescription);
        Settings().Audio.OutId[3] = QLatin1String(test::kTestSink);
    }

    TfrmMain& Open()
    {
        TfrmMain& w = MakeWindow();
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.LibraryTabs()->setCurrentWidget(w.LibraryTab(TLibraryTab::Palette));
        EXPECT_TRUE(test::WaitForStation(w));
        EXPECT_TRUE(w.PaletteTab()->Pad(0)->Info().HasJingle) << w.StatusMessage().toStdString();
        // The pads' streams are opened off the main thread, the device on its own.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !App->JinglePlayer()->Preparing(); }, 10000));
        EXPECT_TRUE(DeckView().WaitIdle());
        App->PlaybackTimer();
        return w;
    }

    // A key report of the first generation: every held key's state byte set (device numbering).
    void Key(int logicalKey, bool down)
    {
        held[std::size_t(MirrorDeckColumn(logicalKey))] = down;
        QByteArray r(17, '\0');
        r[0] = 0x01;
        for (int k = 0; k < kDeckKeyCount; ++k)
            r[1 + k] = held[std::size_t(k)] ? 1 : 0;
        device->PushInput(r);
        ASSERT_TRUE(device->WaitInputConsumed());
    }

    std::shared_ptr<TFakeDeck> AddDeck(std::uint16_t product = kFirstGen)
    {
        device = DeckTransport->AddDevice(product);
        return device;
    }

    TJinglePlayer& Player() { return *App->JinglePlayer(); }
    // The device thread carried out everything handed to it; the next tick takes up what it found.
    void Settle(TfrmMain& w)
    {
        ASSERT_TRUE(DeckView().WaitIdle());
        App->PlaybackTimer();
    }
    std::vector<Picture> Pics()
    {
        EXPECT_TRUE(DeckView().WaitIdle());
        return Pictures(*device);
    }
    TJinglePad& Pad(int i) { return *App->Window().PaletteTab()->Pad(i); }

    std::shared_ptr<TFakeDeck> device;
    std::array<bool, kDeckKeyCount> held{};
};

} // namespace

TEST_F(DeckInWindow, AKeyPressWorksThePadExactlyAsAClick)
{
    VOPA_REQUIRE_PULSE();
    AddDeck();
    TfrmMain& w = Open();
    ASSERT_TRUE(DeckView().Connected());
    App->PlaybackTimer();
    EXPECT_EQ(w.StatusMessage(), QStringLiteral("Elgato Stream Deck verbonden"));

    // A click starts pad 1; its key stops it; the key starts it again; a click stops it.
    QTest::mouseClick(&Pad(0), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_TRUE(Player().IsPlaying(0)) << w.StatusMessage().toStdString();
    Key(0, true);
    App->PlaybackTimer();
    EXPECT_FALSE(Player().IsPlaying(0));
    Key(0, false);
    App->PlaybackTimer();
    EXPECT_FALSE(Player().IsPlaying(0)); // a release does nothing
    Key(0, true);
    App->PlaybackTimer();
    EXPECT_TRUE(Player().IsPlaying(0));
    EXPECT_TRUE(Pad(0).Playing());
    QTest::mouseClick(&Pad(0), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_FALSE(Player().IsPlaying(0));
    Key(0, false);

    // An empty pad's key does nothing.
    Key(7, true);
    App->PlaybackTimer();
    EXPECT_FALSE(Player().AnyPlaying());
}

TEST_F(DeckInWindow, PressAndHoldStartsAnIdlePadThenSetsItsLoop)
{
    VOPA_REQUIRE_PULSE();
    AddDeck();
    Open();
    Key(1, true);
    App->PlaybackTimer();
    ASSERT_TRUE(Player().IsPlaying(1));
    EXPECT_FALSE(Player().GetLoop(1));
    Ticks += 599;
    App->PlaybackTimer();
    EXPECT_FALSE(Player().GetLoop(1));
    EXPECT_FALSE(Pad(1).Loop());
    Ticks += 1;
    App->PlaybackTimer();
    EXPECT_TRUE(Player().GetLoop(1));
    EXPECT_TRUE(Pad(1).Loop()); // the loop marker on screen follows
    EXPECT_TRUE(Player().IsPlaying(1));
    Ticks += 2000; // once per press
    App->PlaybackTimer();
    EXPECT_TRUE(Player().GetLoop(1));
    Key(1, false);
    App->PlaybackTimer();
    EXPECT_TRUE(Player().IsPlaying(1));
}

TEST_F(DeckInWindow, SwitchedOffInTheSettingsTheKeysDoNothingAndNothingIsReported)
{
    VOPA_REQUIRE_PULSE();
    AddDeck();
    Settings().StreamDeck.Enabled = false;
    TfrmMain& w = Open();
    for (int i = 0; i < 3; ++i) {
        Ticks += 2500;
        Settle(w);
    }
    EXPECT_EQ(device->OpenCount(), 0);
    EXPECT_FALSE(DeckView().Connected());
    EXPECT_FALSE(w.StatusMessage().contains(QStringLiteral("Elgato")));
    device->PushInput(QByteArray("\x01\x00\x00\x00\x00\x01", 6)); // nobody reads it
    App->PlaybackTimer();
    EXPECT_FALSE(Player().AnyPlaying());
    EXPECT_TRUE(device->Writes().empty());
}

TEST_F(DeckInWindow, PluggingInShowsTheDeviceNameAndSwitchingOffTheDisconnectOnce)
{
    VOPA_REQUIRE_PULSE();
    AddDeck(0x0080)->SetPresent(false);
    TfrmMain& w = Open();
    App->PlaybackTimer();
    EXPECT_FALSE(w.StatusMessage().contains(QStringLiteral("Elgato")));
    device->SetPresent(true);
    Ticks += 2000; // the next attempt
    App->PlaybackTimer();
    Settle(w);
    ASSERT_TRUE(DeckView().Connected());
    EXPECT_EQ(w.StatusMessage(), QStringLiteral("Elgato Stream Deck MK.2 verbonden"));

    // Off in the settings: the device is reset and closed, the notice shown once.
    ASSERT_TRUE(DeckView().WaitIdle()); // what was handed over before is written
    device->ClearRecords();
    Settings().StreamDeck.Enabled = false;
    App->ApplySettings();
    EXPECT_EQ(w.StatusMessage(), QStringLiteral("Elgato Stream Deck losgekoppeld"));
    ASSERT_TRUE(DeckView().WaitIdle());
    ASSERT_EQ(device->Features().size(), 1u);
    EXPECT_EQ(device->Features()[0].left(2), QByteArray("\x03\x02", 2));
    EXPECT_EQ(device->OpenHandles(), 0);
    Ticks += 7999;
    App->ApplySettings();
    App->PlaybackTimer();
    Ticks += 2; // 8 s after the notice, not after a second one
    App->ClockTimer();
    EXPECT_EQ(w.StatusMessage(), QString()) << "shown again";

    // On again: connected at once, with its notice.
    Settings().StreamDeck.Enabled = true;
    App->ApplySettings();
    Settle(w);
    EXPECT_EQ(w.StatusMessage(), QStringLiteral("Elgato Stream Deck MK.2 verbonden"));
}

TEST_F(DeckInWindow, MinimisedTheKeysStillFireAndTheirPicturesShowProgress)
{
    VOPA_REQUIRE_PULSE();
    AddDeck();
    TfrmMain& w = Open();
    Ticks += 4000; // past the intro
    App->PlaybackTimer();
    App->PlaybackTimer();
    ASSERT_TRUE(DeckView().WaitIdle()); // what was handed over before is written
    device->ClearRecords();
    w.setWindowState(Qt::WindowMinimized);
    ASSERT_FALSE(w.VisualsActive());
    const int painted = Pad(0).RepaintRequests();

    Key(0, true);
    App->PlaybackTimer();
    ASSERT_TRUE(Player().IsPlaying(0));
    for (int i = 0; i < 30; ++i) {
        QTest::qWait(40);
        App->PlaybackTimer();
    }
    std::vector<QImage> key0;
    for (const Picture& p : Pics())
        if (p.Key == 0)
            key0.push_back(p.Image);
    ASSERT_GE(key0.size(), 3u);
    EXPECT_GT(ProgressPixels(key0.back()), ProgressPixels(key0.front()) + 10);
    // The playing frame (4 pixels) on the key; nothing repainted on screen.
    EXPECT_EQ(key0.back().pixel(3, 36), key0.back().pixel(0, 36));
    EXPECT_EQ(Pad(0).RepaintRequests(), painted);
    EXPECT_FALSE(Pad(0).Playing());
}

TEST_F(DeckInWindow, AChangeOfStyleRedrawsEveryKeyInTheNewColours)
{
    VOPA_REQUIRE_PULSE();
    AddDeck();
    Open();
    Ticks += 4000; // past the intro
    App->PlaybackTimer();
    App->PlaybackTimer();
    EXPECT_TRUE(DeckView().Theme().Dark); // Carbon
    ASSERT_TRUE(DeckView().WaitIdle());   // what was handed over before is written
    device->ClearRecords();
    App->PlaybackTimer();
    EXPECT_TRUE(Pics().empty()); // nothing changed, nothing sent

    TThemeManager::Apply(QStringLiteral("Light"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(DeckView().Theme().Dark);
    EXPECT_EQ(DeckView().Theme().Accent, TThemeManager::AccentColor());
    App->PlaybackTimer();
    const auto pictures = Pics();
    EXPECT_EQ(pictures.size(), 15u);
    TThemeManager::Apply(QStringLiteral("Carbon"));
    QCoreApplication::processEvents();
}
