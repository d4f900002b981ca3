// The jingle palette tab on its own page (no whole window): the pad layout, loading a palette
// (also one that fails), the pad clicks and loop symbol with the real jingle player on the test
// sink, and the refresh of the playback tick (which pads repaint).

#include "LanguageGuard.h"
#include "TestSupport.h"
#include "analysis/uBackgroundAnalysis.h"
#include "audio/uAudio.h"
#include "core/uError.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "mainwindow/uPalette.h"
#include "mainwindow/uStreamDeckWiring.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace vopa;
using vopa::test::LanguageGuard;

namespace {

// A pad is the area less its 8 px gaps, divided in whole numbers: six gaps across (48) and four
// down (32). For 600 x 300 that gives (600 - 48) / 5 = 110 and (300 - 32) / 3 = 89, so pad 15
// starts at 8 + 4 * 118 = 480 and 8 + 2 * 97 = 202. An area that leaves less than one pixel per
// pad has no layout at all.
TEST(PadLayout, SizesAndPlaces)
{
    struct Case
    {
        int width, height;
        bool laidOut;
        QRect first, last; // pad 1 and pad 15
    } cases[] = {
        {600, 300, true, QRect(8, 8, 110, 89), QRect(480, 202, 110, 89)},
        {53, 35, true, QRect(8, 8, 1, 1), QRect(8 + 4 * 9, 8 + 2 * 9, 1, 1)},
        {52, 300, false, {}, {}}, // (52 - 48) / 5 = 0
        {600, 34, false, {}, {}}, // (34 - 32) / 3 = 0
        {0, 0, false, {}, {}},
        {-10, 300, false, {}, {}},
    };
    for (const auto& c : cases) {
        const auto rects = PadLayout(c.width, c.height);
        ASSERT_EQ(rects.has_value(), c.laidOut) << c.width << " x " << c.height;
        // A refused size holds no rectangles, so reading them below would dereference an empty
        // optional.
        if (!rects)
            continue;
        EXPECT_EQ((*rects)[0], c.first) << c.width << " x " << c.height;
        EXPECT_EQ((*rects)[14], c.last) << c.width << " x " << c.height;
        // Row by row from the top left: pads 1..5 on the top row, left to right.
        for (int i = 1; i < 5; ++i)
            EXPECT_GT((*rects)[std::size_t(i)].left(), (*rects)[std::size_t(i - 1)].left());
        // Index 5 is pad 6, the first of the second row: straight under pad 1.
        EXPECT_EQ((*rects)[5].left(), (*rects)[0].left());
        EXPECT_GT((*rects)[5].top(), (*rects)[0].top());
    }
}

TEST(PaletteTexts, FourLanguages)
{
    LanguageGuard guard(0);
    const struct
    {
        int language;
        QString stopAll, noPalette, failed, connected, disconnected;
    } cases[] = {
        {0, "Alles stoppen", "Geen palet gekozen", "Palet laden mislukt: ", "Elgato Stream Deck verbonden",
         "Elgato Stream Deck losgekoppeld"},
        {1, QStringLiteral("Tout arrêter"), QStringLiteral("Aucune palette sélectionnée"),
         "Impossible de charger la palette : ", QStringLiteral("Elgato Stream Deck connecté"),
         QStringLiteral("Elgato Stream Deck déconnecté")},
        {2, "Stop all", "No palette selected", "Failed to load palette: ", "Elgato Stream Deck connected",
         "Elgato Stream Deck disconnected"},
        {3, "Alles stoppen", QStringLiteral("Keine Palette ausgewählt"),
         "Palette konnte nicht geladen werden: ", "Elgato Stream Deck verbunden",
         "Elgato Stream Deck getrennt"},
    };
    for (const auto& c : cases) {
        SetCurrentLanguage(c.language);
        EXPECT_EQ(StopAllText(), c.stopAll);
        EXPECT_EQ(NoPaletteText(), c.noPalette);
        EXPECT_EQ(PaletteLoadFailedText(), c.failed);
        // The name passed in lacks the maker's name, which the expected sentence has, so the text
        // function adds it.
        EXPECT_EQ(DeckConnectedText(QStringLiteral("Stream Deck")), c.connected);
        EXPECT_EQ(DeckDisconnectedText(), c.disconnected);
        // The number is printed as given, so a caller holding a pad index from 0 adds one first.
        // This text is the same in all four languages.
        EXPECT_EQ(JingleFailedText(3, QStringLiteral("x")), QStringLiteral("Jingle 3: x"));
    }
}

// The caption also serves as UID and title, so pads with different captions hold different items.
// Nothing is opened here; a path that does not exist only matters once a player prepares the pad.
TPadInfo PadWith(const QString& file, const QString& caption, std::int64_t durationMs, std::int64_t cueIn = 0)
{
    TPadInfo pad;
    pad.HasJingle = true;
    pad.Caption = caption;
    pad.Item.Kind = mkJingle;
    pad.Item.UID = caption;
    pad.Item.Title = caption;
    pad.Item.FileName = file;
    pad.Item.DurationMs = durationMs;
    pad.Item.CueInMs = cueIn;
    return pad;
}

// One page holding the palette tab, its hooks answered by the test.
class PaletteTab : public ::testing::Test
{
protected:
    // Each hook captures the fixture and reads its fields when called, so a test can change a
    // field halfway and the tab sees it at the next call. The settings are installed before the
    // tab is made, as the PaletteChosen hook writes to them.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetCurrentLanguage(0);
        InstallSettings(std::make_unique<TSettings>(dir.filePath(QStringLiteral("settings.ini"))));
        page.resize(600, 346); // the bar is 46 high: a pad area of 600 x 300
        TPaletteTab::THooks hooks;
        // Null until a test makes a player, so the tests about layout and loading run without any
        // sound.
        hooks.Player = [this] { return player.get(); };
        hooks.SelectedPalette = [this](TPaletteInfo& p) {
            if (!hasPalette)
                return false;
            p = palette;
            return true;
        };
        // Works in two steps: the outer function runs when the tab asks for a reader and copies
        // the fields, the inner one then uses only those copies. A test may therefore change
        // source or failAfter for the next load without touching the one under way.
        hooks.PadReader = [this]() -> TPaletteTab::THooks::TPadReader {
            // Runs on a worker: what the test set up is copied now.
            return [source = source, failAfter = failAfter](const TPaletteInfo&, TPadArray& pads) {
                // The pads before the break are handed over first, so a failing read still leaves
                // a partly filled palette. With failAfter at 1 only pad 1 arrives before the
                // exception.
                for (std::size_t i = 0; i < pads.size() && int(i) < failAfter; ++i)
                    pads[i] = source[i];
                if (failAfter < kPadCount)
                    throw EVopaError(QStringLiteral("disk I/O error"));
            };
        };
        hooks.ShowStatusMessage = [this](const QString& text) { messages << text; };
        hooks.IsActiveTab = [this] { return active; };
        hooks.LayoutFrozen = [this] { return frozen; };
        hooks.PadsAnalysed = [this] { ++padsAnalysed; };
        hooks.PaletteChosen = [](const QString& uid) { Settings().General.PaletteUID = uid; };
        tab = new TPaletteTab(&page, hooks);
        tab->CreatePads();
    }
    // The player goes before the engine because it was built on a bare pointer to it. The page and
    // its tab outlive both, and from here the Player hook answers null.
    void TearDown() override
    {
        if (player)
            player->StopAll();
        player.reset();
        engine.reset();
        InstallSettings(nullptr);
    }

    // The real jingle player on the test sink.
    void StartSound()
    {
        // The engine gets its own settings object, apart from the installed one that the tab's
        // hooks write to.
        settings = std::make_unique<TSettings>(dir.filePath(QStringLiteral("sound.ini")));
        settings->Audio.Api = QStringLiteral("WASAPI");
        settings->Audio.Out[3] = QLatin1String(test::kTestSinkDescription);
        settings->Audio.OutId[3] = QLatin1String(test::kTestSink);
        // Started before the player is made, so the player gets an engine that already has its
        // outputs.
        engine = std::make_unique<TAudioEngine>();
        ASSERT_TRUE(engine->Start(*settings)) << engine->LastError().toStdString();
        player = std::make_unique<TJinglePlayer>(engine.get());
    }

    // A name stands for one file per test: asking again for the same name returns the existing
    // tone, whatever frequency or length is given. Different tones need different names.
    QString Tone(const QString& name, double hz, double seconds)
    {
        const QString f = dir.filePath(name);
        if (!QFile::exists(f)) {
            EXPECT_TRUE(test::makeTone(f, hz, seconds, 0.3, 44100, 2));
        }
        return f;
    }

    // The palette loads; its pads' streams are opened off the main thread: waits for them.
    void LoadPalette()
    {
        // The load finishes on the event loop, so the pads may only be checked after this wait. A
        // timeout is not reported here but shows in the checks of the calling test.
        tab->LoadPalette();
        (void)QTest::qWaitFor([&] { return !tab->Loading(); }, 10000);
        // Only a player opens streams; without one the pads are complete as soon as the load is.
        if (player)
            (void)QTest::qWaitFor([&] { return !player->Preparing(); }, 10000);
    }

    // Presses the pad like the mouse does: on the loop symbol, or in its upper left.
    void Click(int index, bool onLoop = false)
    {
        // A quarter of the way in and down, such as (27, 22) on a pad of 110 x 89, is a point that
        // must stay clear of the loop symbol.
        TJinglePad* pad = tab->Pad(index);
        const QPoint at = onLoop ? pad->LoopRect().center() : QPoint(pad->width() / 4, pad->height() / 4);
        QTest::mouseClick(pad, Qt::LeftButton, Qt::NoModifier, at);
    }

    // Declared first and so destroyed last, after everything that may still have a file in it
    // open.
    QTemporaryDir dir;
    QWidget page;
    TPaletteTab* tab = nullptr;
    // The settings the engine was started with, not the ones that Settings() returns.
    std::unique_ptr<TSettings> settings;
    std::unique_ptr<TAudioEngine> engine;
    std::unique_ptr<TJinglePlayer> player;
    TPaletteInfo palette{QStringLiteral("pal-1"), QStringLiteral("Ochtendshow"), QString(), 3, 5};
    bool hasPalette = true;
    // What the next load reads. Value-initialised, so a pad that a test does not fill has no
    // jingle.
    TPadArray source{};
    // How many pads are read before the reader throws; the full count means that the read
    // succeeds.
    int failAfter = kPadCount;
    QStringList messages;
    bool active = true;
    bool frozen = false;
    int padsAnalysed = 0;
};

// Takes all fifteen places at once, so that one comparison shows whether any pad moved.
std::array<QRect, kPadCount> Geometries(const TPaletteTab& tab)
{
    std::array<QRect, kPadCount> out;
    for (int i = 0; i < kPadCount; ++i)
        out[std::size_t(i)] = tab.Pad(i)->geometry();
    return out;
}

} // namespace

TEST_F(PaletteTab, PadsFollowTheAreaOnlyWhenTheTabIsInFrontAndTheLayoutIsNotFrozen)
{
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // The page's 346 less the bar of 46 leaves 300, the same area as in the first row of the
    // layout table.
    ASSERT_EQ(tab->PadArea()->size(), QSize(600, 300));
    EXPECT_EQ(tab->Pad(0)->geometry(), QRect(8, 8, 110, 89));
    EXPECT_EQ(tab->Pad(14)->geometry(), QRect(480, 202, 110, 89));
    for (int i = 0; i < kPadCount; ++i)
        EXPECT_EQ(tab->Pad(i)->PadNumber(), i + 1);

    const auto laidOut = Geometries(*tab);
    // Each row has exactly one reason to leave the pads alone: the size, the freeze or the tab. A
    // failure therefore points at the condition that was not honoured.
    const struct
    {
        const char* what;
        QSize area;
        bool active, frozen;
    } unchanged[] = {
        {"an area narrower than 53 px", QSize(52, 300), true, false},
        {"a frozen layout", QSize(800, 500), true, true},
        {"a resize of a tab that is not in front", QSize(800, 500), false, false},
    };
    for (const auto& c : unchanged) {
        active = c.active;
        frozen = c.frozen;
        tab->PadArea()->resize(c.area); // a shown widget: the resize event comes at once
        EXPECT_EQ(Geometries(*tab), laidOut) << c.what;
        // Both answers are put back before the resize, otherwise the pads would not return to the
        // reference places for the next row.
        active = true;
        frozen = false;
        tab->PadArea()->resize(600, 300);
        ASSERT_EQ(Geometries(*tab), laidOut) << c.what;
    }
    // Brought to the front (a call without a sender), the pads fill the area again.
    active = false;
    frozen = false;
    page.resize(800, 546);
    // The page's layout hands the new size on to the pad area through the event loop; without this
    // the area could still have its old size.
    QCoreApplication::processEvents();
    EXPECT_EQ(Geometries(*tab), laidOut);
    // The hook still says that the tab is not in front, so the direct call does not depend on that
    // answer.
    tab->PadsResize();
    // The area is now 800 x 500: (800 - 48) / 5 = 150 and (500 - 32) / 3 = 156, which with the gap
    // makes steps of 158 and 164.
    EXPECT_EQ(tab->Pad(14)->geometry(), QRect(8 + 4 * 158, 8 + 2 * 164, 150, 156));
}

// Four states follow each other on one tab: a full load, a read that breaks off, no palette, and a
// change of language. Each starts from what the one before left behind, so their order matters.
TEST_F(PaletteTab, LoadingFillsThePadsAndAFailureKeepsTheName)
{
    source[0] = PadWith(QStringLiteral("/nowhere/a.wav"), QStringLiteral("Station ID"), 4321);
    source[7] = PadWith(QStringLiteral("/nowhere/b.wav"), QStringLiteral("Weer"), 1000);
    LoadPalette();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(tab->PaletteName(), QStringLiteral("Ochtendshow"));
    EXPECT_EQ(Settings().General.PaletteUID, QStringLiteral("pal-1"));
    EXPECT_TRUE(tab->Pad(0)->Info().HasJingle);
    // 4321 ms shows as 4.32 seconds: the time has hundredths, not milliseconds.
    EXPECT_EQ(tab->Pad(0)->TimeText(), QStringLiteral("00:04.32"));
    EXPECT_TRUE(tab->Pad(7)->Info().HasJingle);
    EXPECT_FALSE(tab->Pad(1)->Info().HasJingle);
    EXPECT_EQ(tab->Pad(0)->accessibleName(), QStringLiteral("Jinglepad 1: Station ID"));

    // Reading breaks off after pad 1: the failure with the error, the pads read so far, the name.
    palette.Name = QStringLiteral("Avondshow");
    palette.UID = QStringLiteral("pal-2");
    failAfter = 1;
    LoadPalette();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("Palet laden mislukt: disk I/O error"));
    EXPECT_EQ(tab->PaletteName(), QStringLiteral("Avondshow"));
    EXPECT_EQ(tab->PaletteNameLabel()->accessibleName(), QStringLiteral("Avondshow"));
    // The choice is stored even though the read failed.
    EXPECT_EQ(Settings().General.PaletteUID, QStringLiteral("pal-2"));
    EXPECT_TRUE(tab->Pad(0)->Info().HasJingle);
    // The source still has a jingle here and the previous palette showed it, so an empty pad
    // proves that a failed load does not keep old pads.
    EXPECT_FALSE(tab->Pad(7)->Info().HasJingle);

    // No palette (or no database): empty pads and the no-palette text; clicks do nothing.
    hasPalette = false;
    // The reader is still set to fail, but without a palette no failure is reported: the message
    // count checked below stays at 1.
    LoadPalette();
    EXPECT_EQ(tab->PaletteName(), QStringLiteral("Geen palet gekozen"));
    for (int i = 0; i < kPadCount; ++i)
        EXPECT_FALSE(tab->Pad(i)->Info().HasJingle) << i;
    // Indexes run from 0 to 14. An empty pad is ignored, and so are -1 and 15, the first values
    // outside the range.
    tab->PadTrigger(0);
    tab->PadToggleLoop(0);
    tab->PadTrigger(-1);
    tab->PadTrigger(15);
    EXPECT_EQ(messages.size(), 1);

    // The texts follow the language; the name follows the panel's choice.
    SetCurrentLanguage(2);
    tab->ApplyLanguage();
    EXPECT_EQ(tab->StopAllButton()->text(), QStringLiteral("Stop all"));
    EXPECT_EQ(tab->StopAllButton()->accessibleName(), QStringLiteral("Stop all"));
    EXPECT_EQ(tab->PaletteName(), QStringLiteral("No palette selected"));
    hasPalette = true;
    // No load in between: the label asks for the selected palette again and so goes from the
    // no-palette text back to the name.
    tab->ApplyLanguage();
    EXPECT_EQ(tab->PaletteName(), QStringLiteral("Avondshow"));
    SetCurrentLanguage(0);
}

// Needs no sound server, as the engine is never started. Index 4 is reported as jingle 5; the
// reason after it is not pinned down, only that the message starts with the pad.
TEST_F(PaletteTab, AJingleThatCannotStartSaysWhichPadAndWhy)
{
    source[4] = PadWith(dir.filePath(QStringLiteral("missing.wav")), QStringLiteral("Weg"), 1000);
    engine = std::make_unique<TAudioEngine>(); // not started: no output
    player = std::make_unique<TJinglePlayer>(engine.get());
    LoadPalette();
    tab->PadTrigger(4);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Jingle 5: "))) << messages[0].toStdString();
    EXPECT_FALSE(player->IsPlaying(4));
}

TEST_F(PaletteTab, APadsHintGivesTheLoudnessOfItsJingleOnceMeasured)
{
    VOPA_REQUIRE_PULSE();
    StartSound();
    // Amplitude 0.3 on both channels: -10.5 LUFS; the missing file keeps its reason.
    source[2] = PadWith(Tone(QStringLiteral("id.wav"), 997, 1.5), QStringLiteral("ID"), 1500);
    source[3] = PadWith(dir.filePath(QStringLiteral("gone.wav")), QStringLiteral("Weg"), 1000);
    {
        // A player's load is running: the pads' measuring waits for it.
        const TForegroundAnalysis playerLoad;
        LoadPalette();
        // Long enough for a measurement that did not wait to show up as a hint or as a call of the
        // hook.
        QTest::qWait(700);
        EXPECT_TRUE(tab->Pad(2)->toolTip().isEmpty());
        EXPECT_EQ(padsAnalysed, 0);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tab->Pad(2)->toolTip().isEmpty(); }, 20000));
    // Two pads hold a jingle and the hook was called once, so it does not fire for each pad.
    EXPECT_EQ(padsAnalysed, 1); // the library's loudness column is told
    // 20 * log10(0.3) is -10.46. A 997 Hz sine reads 3 dB lower on one channel, and the second
    // equal channel adds those 3 dB again, which leaves -10.5.
    EXPECT_EQ(tab->Pad(2)->toolTip(), QStringLiteral("-10.5 LUFS"));
    EXPECT_EQ(tab->Pad(2)->accessibleDescription(), QStringLiteral("-10.5 LUFS"));
    EXPECT_NE(tab->Pad(3)->toolTip(), QString());
    EXPECT_FALSE(tab->Pad(3)->toolTip().contains(QStringLiteral("LUFS")));
    // NaN stands for a loudness that could not be measured, so a caller must test for it before
    // calculating.
    EXPECT_TRUE(std::isnan(player->Loudness(3)));
}

TEST_F(PaletteTab, ANewPaletteStopsEveryJingleAndClearsEveryLoop)
{
    VOPA_REQUIRE_PULSE();
    StartSound();
    const QString a = Tone(QStringLiteral("a.wav"), 440, 5);
    // Three pads share one tone of five seconds, long enough to be still sounding when the palette
    // is loaded again.
    for (int i : {0, 3, 9})
        source[std::size_t(i)] = PadWith(a, QStringLiteral("Pad %1").arg(i + 1), 5000);
    LoadPalette();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    for (int i : {0, 3, 9})
        Click(i);
    // A click on the loop symbol of a playing pad only sets the loop; the check below finds all
    // three still playing.
    Click(3, true);
    Click(9, true);
    for (int i : {0, 3, 9})
        ASSERT_TRUE(player->IsPlaying(i)) << i << " " << messages.join(u'\n').toStdString();
    EXPECT_TRUE(player->GetLoop(3));
    EXPECT_TRUE(tab->Pad(9)->Loop());
    // The pads take over the player's state in a refresh, so Playing() is only asked after one.
    tab->RefreshPads(true, false, nullptr);
    EXPECT_TRUE(tab->Pad(0)->Playing());

    // The palette is the same one as before, so loading it again is enough to stop the jingles and
    // clear the loops.
    LoadPalette();
    EXPECT_FALSE(player->AnyPlaying());
    for (int i = 0; i < kPadCount; ++i) {
        EXPECT_FALSE(player->GetLoop(i)) << i;
        EXPECT_FALSE(tab->Pad(i)->Loop()) << i;
        // There was no refresh since the load, so the load itself has reset the pads.
        EXPECT_FALSE(tab->Pad(i)->Playing()) << i;
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(PaletteTab, AClickStopsAPlayingPadAndTheNextRestartsItFromTheCueIn)
{
    VOPA_REQUIRE_PULSE();
    StartSound();
    source[2] = PadWith(Tone(QStringLiteral("c.wav"), 660, 4), QStringLiteral("Cue"), 4000, 1000);
    source[6] = PadWith(Tone(QStringLiteral("d.wav"), 880, 4), QStringLiteral("Other"), 4000);
    LoadPalette();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    Click(2);
    Click(6);
    ASSERT_TRUE(player->IsPlaying(2));
    QTest::qWait(700);
    std::int64_t remaining = 0;
    float progress = 0, level = 0;
    player->GetState(2, remaining, progress, level);
    // After 700 ms about 2300 ms are left when counted from the cue-in, against 3300 from the
    // start of the file. The limit lies between the two.
    EXPECT_LT(remaining, 2500); // it went on from the cue-in at 1 s

    Click(2);
    EXPECT_FALSE(player->IsPlaying(2));
    EXPECT_TRUE(player->IsPlaying(6)) << "stopping one pad never stops another";
    Click(2);
    ASSERT_TRUE(player->IsPlaying(2));
    player->GetState(2, remaining, progress, level);
    // 4000 ms of file less the cue-in of 1000; the margin covers the time between the click and
    // this reading.
    EXPECT_NEAR(double(remaining), 3000.0, 250.0); // from the cue-in again
    // Progress runs from the cue-in: measured over the whole file it would already stand at 0.25
    // here.
    EXPECT_LT(progress, 0.1f);
    tab->StopAllButton()->click();
    EXPECT_FALSE(player->AnyPlaying());
}

TEST_F(PaletteTab, ALoopSetOnAnIdlePadRepeatsUntilClicked)
{
    VOPA_REQUIRE_PULSE();
    StartSound();
    source[1] = PadWith(Tone(QStringLiteral("short.wav"), 550, 0.4), QStringLiteral("Kort"), 400);
    LoadPalette();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    Click(1, true);
    EXPECT_TRUE(player->GetLoop(1));
    EXPECT_TRUE(tab->Pad(1)->Loop());
    EXPECT_FALSE(player->IsPlaying(1)); // the loop symbol starts nothing
    Click(1);
    ASSERT_TRUE(player->IsPlaying(1));
    // Three times its length, with the window's 40 ms tick.
    QElapsedTimer t;
    t.start();
    // Three rounds of 400 ms end at 1200, so at 1300 the jingle is past them. Without the loop it
    // would fail the check in the first half second.
    while (t.elapsed() < 1300) {
        QThread::msleep(40);
        player->Update();
        tab->RefreshPads(true, false, nullptr);
        ASSERT_TRUE(player->IsPlaying(1)) << "stopped after " << t.elapsed() << " ms";
    }
    Click(1);
    EXPECT_FALSE(player->IsPlaying(1));
    tab->RefreshPads(true, false, nullptr);
    EXPECT_FALSE(tab->Pad(1)->Playing());
    EXPECT_TRUE(tab->Pad(1)->Loop()); // the loop stays with the pad
}

TEST_F(PaletteTab, TheRefreshRepaintsOnlyPlayingPadsAndAPadThatStops)
{
    VOPA_REQUIRE_PULSE();
    StartSound();
    const QString f = Tone(QStringLiteral("r.wav"), 440, 2);
    for (int i = 0; i < kPadCount; ++i)
        source[std::size_t(i)] = PadWith(f, QStringLiteral("P%1").arg(i + 1), 2000);
    LoadPalette();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    std::array<int, kPadCount> before{};
    // Counted after the page is shown and the palette loaded, so that their own repaints do not
    // weigh in the comparison.
    for (int i = 0; i < kPadCount; ++i)
        before[std::size_t(i)] = tab->Pad(i)->RepaintRequests();
    Click(5);
    ASSERT_TRUE(player->IsPlaying(5));
    const int clicked = tab->Pad(5)->RepaintRequests();
    for (int tick = 0; tick < 10; ++tick) {
        QThread::msleep(40);
        player->Update();
        // The flash phase turns over every tick, which must not make an idle pad repaint.
        tab->RefreshPads(true, tick % 2 == 0, nullptr);
    }
    // Half of the ten ticks is asked for, so that a tick which changes nothing visible does not
    // fail the test.
    EXPECT_GE(tab->Pad(5)->RepaintRequests() - clicked, 5) << "a playing pad shows its time";
    // Its last three seconds: the pad flashes with the common phase.
    tab->RefreshPads(true, true, nullptr);
    // The tone lasts two seconds, so the pad is in its last three seconds from the moment it
    // starts.
    EXPECT_TRUE(tab->Pad(5)->Flash());
    tab->RefreshPads(true, false, nullptr);
    EXPECT_FALSE(tab->Pad(5)->Flash());
    for (int i = 0; i < kPadCount; ++i) {
        if (i != 5) {
            EXPECT_EQ(tab->Pad(i)->RepaintRequests(), before[std::size_t(i)]) << "idle pad " << i + 1;
        }
    }

    // The moment it stops: repainted once, back to its duration; afterwards left alone.
    player->Stop(5);
    tab->RefreshPads(true, false, nullptr);
    EXPECT_FALSE(tab->Pad(5)->Playing());
    EXPECT_EQ(tab->Pad(5)->TimeText(), QStringLiteral("00:02.00"));
    EXPECT_EQ(tab->Pad(5)->Progress(), 0.0f);
    const int stopped = tab->Pad(5)->RepaintRequests();
    for (int tick = 0; tick < 5; ++tick)
        tab->RefreshPads(true, tick % 2 == 0, nullptr);
    EXPECT_EQ(tab->Pad(5)->RepaintRequests(), stopped);

    // Without visuals (minimised) the on-screen pads are not touched at all.
    Click(5);
    // Taken after the click, so a repaint caused by the click itself is not counted against the
    // refresh.
    const int minimised = tab->Pad(5)->RepaintRequests();
    for (int tick = 0; tick < 5; ++tick) {
        QThread::msleep(40);
        tab->RefreshPads(false, true, nullptr);
    }
    EXPECT_EQ(tab->Pad(5)->RepaintRequests(), minimised);
}
