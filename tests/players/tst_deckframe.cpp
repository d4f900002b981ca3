// The player frame (offscreen): controls follow the player's state and texts, the faces and the
// warning show at the right moments, the tempo track bar, and playing on from a sought position.
#include "LanguageGuard.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "core/ui/uTheme.h"
#include "players/uDeck.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace vopa;
using namespace std::chrono_literals;

namespace {

// A frame loads as a job: waits until the stream is open and the waveform came; true when the
// player is ready to play.
bool LoadAndWait(TfraDeck& deck, const TMediaItem& item)
{
    // LoadItem only begins the work. The wait below runs the event loop, so the job can report
    // back, and it also covers the waveform analysis, which can outlast the loading itself.
    deck.LoadItem(item);
    (void)QTest::qWaitFor([&] { return !deck.IsLoading() && !deck.Player().Analysing(); }, 20000);
    // The result of the wait is dropped because the state decides: a load that failed gives false
    // here, and the caller's ASSERT stops the test.
    return deck.State() == dsReady;
}

} // namespace

using vopa::test::LanguageGuard;

namespace {

// dir owns the files on disk, and they are removed together with it, so a Fixture has to outlive
// every use of the two paths.
struct Fixture
{
    QTemporaryDir dir;
    QString tone;  // 60 s, 440 Hz
    QString cover; // 20 s mp3 with a cover picture
    bool ok = false;
};

// The files are made on the first call and shared by the later tests, so they are generated once
// per run. Tests check ok before they use a path.
Fixture& fixture()
{
    static Fixture f = [] {
        Fixture x;
        x.tone = x.dir.filePath(QStringLiteral("tone.wav"));
        x.cover = x.dir.filePath(QStringLiteral("cover.mp3"));
        QImage img(64, 64, QImage::Format_RGB32);
        img.fill(QColor(200, 40, 160));
        const QString png = x.dir.filePath(QStringLiteral("cover.png"));
        // The order of this chain matters: the picture must be saved before the mp3 is made, as
        // its path is an input there. The tone swells between 0.5 * 0.2 = 0.1 and 0.5 * 1.0 = 0.5
        // of full scale, about every 3.3 s.
        x.ok = test::makeAudio(
                   x.tone,
                   QStringLiteral("aevalsrc=0.5*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*0.3*t)):s=44100:d=60")) &&
               img.save(png) &&
               test::makeAudio(x.cover, QStringLiteral("sine=d=20"),
                               {QStringLiteral("-i"), png, QStringLiteral("-map"), QStringLiteral("0"),
                                QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-c:v"),
                                QStringLiteral("copy"), QStringLiteral("-id3v2_version"), QStringLiteral("3"),
                                QStringLiteral("-disposition:v"), QStringLiteral("attached_pic")});
        return x;
    }();
    return f;
}

// Reuses a running engine that is not on JACK. Otherwise it replaces the engine with one started
// from a settings file in a fresh directory.
bool StartPulseEngine()
{
    // Static, so the directory stays until the program ends instead of vanishing on return while
    // the engine still runs.
    static QTemporaryDir settingsDir;
    if (AudioEngine().Available() && !AudioEngine().UsesJack())
        return true;
    TSettings settings(settingsDir.filePath(QStringLiteral("settings.ini")));
    InstallAudioEngine(nullptr); // the old engine lets go of its devices first
    auto engine = std::make_unique<TAudioEngine>();
    const bool ok = engine->Start(settings);
    // Installed even when Start failed, so that the caller can still read LastError() from
    // AudioEngine().
    InstallAudioEngine(std::move(engine));
    return ok;
}

// An item whose times suit the 60 s tone: from the cue-in at 1 s there are 59 s to play, 15 s of
// them before the intro ends. The title is long on purpose, as the scrolling check needs one wider
// than its panel.
TMediaItem Song(const QString& file)
{
    TMediaItem item;
    item.Kind = mkMusic;
    item.Artist = QStringLiteral("The Testers");
    item.Title =
        QStringLiteral("A Rather Long Title That Will Not Fit Into The Title Panel Of A Narrow Deck");
    item.FileName = file;
    item.CueInMs = 1000;
    item.IntroMs = 16000;
    item.OutroMs = 50000;
    item.Bpm = 124;
    return item;
}

} // namespace

TEST(DeckFrame, EmptyFrameTextsAndButtons)
{
    TfraDeck deck;
    int reports = 0;
    deck.OnStateChange = [&](TfraDeck* sender) {
        EXPECT_EQ(sender, &deck);
        ++reports;
    };
    deck.Clear();
    EXPECT_EQ(reports, 1); // reported although it was empty already
    EXPECT_EQ(deck.State(), dsEmpty);
    EXPECT_FALSE(deck.btnPlay->isEnabled());
    EXPECT_FALSE(deck.btnPause->isEnabled());
    EXPECT_FALSE(deck.btnStop->isEnabled());
    EXPECT_FALSE(deck.btnCue->isEnabled());
    EXPECT_EQ(deck.lblElapsed->Text(), QStringLiteral("00:00"));
    EXPECT_EQ(deck.lblRemaining->Text(), QStringLiteral("00:00"));
    // The maximum is 1 and not 0, because a QProgressBar whose minimum and maximum are both 0
    // shows a busy indicator.
    EXPECT_EQ(deck.pbPosition->maximum(), 1);
    EXPECT_EQ(deck.pbPosition->value(), 0);
    EXPECT_TRUE(deck.FIntroBar->isHidden());
    EXPECT_TRUE(deck.FPositionWarningFace->isHidden());
    EXPECT_FALSE(deck.AlbumArtVisible());
    EXPECT_FALSE(deck.Play());

    const struct
    {
        int language;
        const char *elapsed, *remaining, *cue, *tempo, *reset;
    } texts[] = {
        {0, "VERSTREKEN", "RESTEREND", "Het cue-punt hier leggen", "Tempo, van -12% tot +12%",
         "Tempo terug op 0%"},
        {1, "ÉCOULÉ", "RESTANT", "Placer le point cue ici", "Tempo, de -12 % à +12 %",
         "Remettre le tempo à 0 %"},
        {2, "ELAPSED", "REMAINING", "Set the cue point here", "Tempo, from -12% to +12%",
         "Reset tempo to 0%"},
        {3, "VERSTRICHEN", "VERBLEIBEND", "Cue-Punkt hier setzen", "Tempo, von -12 % bis +12 %",
         "Tempo auf 0 % zurücksetzen"},
    };
    // One deck goes through all the languages, so ApplyLanguage has to replace texts that are
    // already set. The guard lives for one round, and the cue hint is the one for a player that is
    // not playing.
    for (const auto& t : texts) {
        const LanguageGuard language(t.language);
        deck.ApplyLanguage();
        EXPECT_EQ(deck.lblElapsedCap->Text(), QString::fromUtf8(t.elapsed));
        EXPECT_EQ(deck.lblRemainingCap->text(), QString::fromUtf8(t.remaining));
        EXPECT_EQ(deck.btnCue->toolTip(), QString::fromUtf8(t.cue));
        EXPECT_EQ(deck.tbTempo->toolTip(), QString::fromUtf8(t.tempo));
        EXPECT_EQ(deck.btnTempoReset->toolTip(), QString::fromUtf8(t.reset));
    }
}

TEST(DeckFrame, NumberColourAndTempoTrackBar)
{
    // Belgian Dutch writes a decimal comma, which the tempo texts below expect. It is set before
    // the deck is built because the first text is checked before any tempo change.
    QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Belgium));
    TfraDeck deck;
    deck.SetNumber(3);
    EXPECT_EQ(deck.pnlBadge->text(), QStringLiteral("3"));
    // Channels count from 0, so player 3 uses channel 2.
    EXPECT_EQ(deck.Player().Channel(), 2);
    // A number of 7 leaves the channel as it was, and 0 gives channel 0 rather than -1.
    deck.SetNumber(7);
    EXPECT_EQ(deck.Player().Channel(), 2);
    deck.SetNumber(0);
    EXPECT_EQ(deck.Player().Channel(), 0);
    // The badge text turns black on a light colour and white on a dark one, so the number stays
    // readable.
    deck.ApplyColor(QColor(255, 255, 0));
    EXPECT_EQ(deck.pnlBadge->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    deck.ApplyColor(QColor(0, 0, 128));
    EXPECT_EQ(deck.pnlBadge->palette().color(QPalette::WindowText), QColor(255, 255, 255));
    // The track bar counts in tenths of a percent: 120 is 12.0%, a page step of 10 is 1% and the
    // ticks are 6% apart.
    EXPECT_EQ(deck.tbTempo->minimum(), -120);
    EXPECT_EQ(deck.tbTempo->maximum(), 120);
    EXPECT_EQ(deck.tbTempo->pageStep(), 10);
    EXPECT_EQ(deck.tbTempo->tickInterval(), 60);
    EXPECT_EQ(deck.tbTempo->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(deck.lblTempo->text(), QStringLiteral("0,0%"));
    // The sign turns round between bar and tempo: position -120 gives +12.0% and position 35 gives
    // -3.5%.
    deck.SetTempoPosition(-120); // the top end
    EXPECT_EQ(deck.Player().TempoPercent(), 12.0);
    EXPECT_EQ(deck.lblTempo->text(), QStringLiteral("+12,0%"));
    deck.SetTempoPosition(35);
    EXPECT_EQ(deck.lblTempo->text(), QStringLiteral("-3,5%"));
    deck.btnTempoReset->click();
    EXPECT_EQ(deck.TempoPosition(), 0);
    EXPECT_EQ(deck.lblTempo->text(), QStringLiteral("0,0%"));
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    QLocale::setDefault(QLocale::c());
}

TEST(DeckFrame, ControlsFollowThePlayer)
{
    VOPA_REQUIRE_PULSE();
    ASSERT_TRUE(fixture().ok);
    ASSERT_TRUE(StartPulseEngine()) << AudioEngine().LastError().toStdString();
    const LanguageGuard english(2);
    TfraDeck deck;
    // The width matters further down, where the title must be wider than its panel.
    deck.resize(520, 300);
    deck.show();
    std::vector<TDeckState> states;
    deck.OnStateChange = [&](TfraDeck* d) { states.push_back(d->State()); };
    ASSERT_TRUE(LoadAndWait(deck, Song(fixture().tone)));
    // Loading empties the frame first and reports that, then reports again once the item is ready.
    EXPECT_EQ(states, (std::vector<TDeckState>{dsEmpty, dsReady}));
    EXPECT_EQ(deck.lblTitle->text(), Song({}).DisplayText());
    EXPECT_EQ(deck.lblInfo->text(), QStringLiteral("WAV  |  intro 16s"));
    EXPECT_EQ(deck.lblBpm->text(), QStringLiteral("124 BPM"));
    EXPECT_EQ(deck.lblElapsed->Text(), QStringLiteral("00:00"));
    // All times count from the cue-in: 60 - 1 = 59 s remain, and the intro caption starts at 16 -
    // 1 = 15. The info line above shows the intro as stored, 16 s.
    EXPECT_EQ(deck.lblRemaining->Text(), QStringLiteral("00:59"));
    EXPECT_EQ(deck.lblElapsedCap->Text(), QStringLiteral("INTRO 15"));
    EXPECT_EQ(deck.pbPosition->maximum(), 59);
    EXPECT_FALSE(deck.FIntroBar->isHidden()); // the intro runs from the cue-in
    EXPECT_TRUE(deck.btnPlay->isEnabled());
    EXPECT_FALSE(deck.btnPause->isEnabled());
    EXPECT_TRUE(deck.btnCue->isEnabled());
    EXPECT_TRUE(deck.FPlayFace->isHidden());

    ASSERT_TRUE(deck.Play());
    EXPECT_FALSE(deck.FPlayFace->isHidden());
    EXPECT_TRUE(deck.btnPause->isEnabled());
    // The cue button has two roles: while playing it returns to the cue point, otherwise it sets
    // it.
    EXPECT_EQ(deck.btnCue->toolTip(), QStringLiteral("Return to the cue point and pause there"));
    // About 400 ms of real playback, so the level meter has sound to show.
    for (int i = 0; i < 10; ++i) {
        deck.UpdatePlayback(true);
        deck.UpdateRemainingFlash(i % 2 == 0);
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_GT(deck.pbVuL->Value(), 50);
    // Some 58 s remain, so the flash calls above must have no effect.
    EXPECT_TRUE(deck.FRemainingFlashFace->isHidden());
    deck.Pause();
    EXPECT_TRUE(deck.FPlayFace->isHidden());
    EXPECT_EQ(deck.pbVuL->Value(), 0);
    // The pause face blinks 400 ms on, 400 ms off.
    bool seenOn = false, seenOff = false;
    // 30 rounds of 40 ms last at least 1200 ms, longer than one full blink of 800 ms, so both
    // phases are met wherever the blinking starts.
    for (int i = 0; i < 30; ++i) {
        deck.UpdatePlayback(true);
        (deck.FPauseFace->isHidden() ? seenOff : seenOn) = true;
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_TRUE(seenOn);
    EXPECT_TRUE(seenOff);
    deck.Stop();
    EXPECT_TRUE(deck.FPauseFace->isHidden());

    // The last ten seconds: red position bar, blinking remaining time.
    deck.Player().SeekTo(52000);
    // At 52 s of 60 only 8 s remain, which is inside the warning range.
    ASSERT_TRUE(deck.Play());
    deck.UpdatePlayback(true);
    deck.UpdateRemainingFlash(true);
    EXPECT_FALSE(deck.FPositionWarningFace->isHidden());
    EXPECT_FALSE(deck.FRemainingFlashFace->isHidden());
    EXPECT_EQ(deck.FRemainingFlashFace->Text(), deck.lblRemaining->Text());
    // The position is past the 16 s intro, so the caption no longer counts down.
    EXPECT_EQ(deck.lblElapsedCap->Text(), QStringLiteral("ELAPSED"));
    EXPECT_FALSE(deck.FIntroBar->isHidden()); // now the outro
    deck.UpdateRemainingFlash(false);
    // In the off phase the face is blanked rather than hidden.
    EXPECT_EQ(deck.FRemainingFlashFace->Text(), QString());
    deck.Stop();
    EXPECT_TRUE(deck.FPositionWarningFace->isHidden());
    EXPECT_TRUE(deck.FRemainingFlashFace->isHidden());

    // A long title rests 30 ticks, then moves one pixel per tick.
    ASSERT_TRUE(LoadAndWait(deck, Song(fixture().tone)));
    // Loading again starts the resting count anew, which the exact tick counts below depend on.
    const int home = deck.lblTitle->x();
    EXPECT_EQ(home, 3);
    ASSERT_GT(deck.lblTitle->width(), deck.pnlTitles->width());
    // No sleep is needed here, since the rest is counted in calls and not in time. Call 31 moves
    // the title from 3 to 2.
    for (int i = 0; i < 30; ++i)
        deck.UpdatePlayback(true);
    EXPECT_EQ(deck.lblTitle->x(), home);
    deck.UpdatePlayback(true);
    EXPECT_EQ(deck.lblTitle->x(), home - 1);
    deck.Clear();
    EXPECT_EQ(deck.lblTitle->x(), home);
    EXPECT_EQ(states.back(), dsEmpty);
}

TEST(DeckFrame, ALeftClickOnTheWaveformSeeks)
{
    VOPA_REQUIRE_PULSE();
    ASSERT_TRUE(fixture().ok);
    ASSERT_TRUE(StartPulseEngine());
    TfraDeck deck;
    deck.resize(520, 300);
    deck.show();
    ASSERT_TRUE(LoadAndWait(deck, Song(fixture().tone))); // cue-in 1 s, end 60 s
    const int w = deck.FWavePaintBox->width();
    ASSERT_GT(w, 0);
    // The right button must leave the position at the cue-in.
    QTest::mouseClick(deck.FWavePaintBox, Qt::RightButton, {}, QPoint(w / 2, 10));
    EXPECT_EQ(deck.Player().LastPositionMS(), 1000);
    QTest::mouseClick(deck.FWavePaintBox, Qt::LeftButton, {}, QPoint(w / 2, 10));
    // The waveform spans cue-in to end. With w = 501 the click lands at 250, so the position is
    // 1000 + 59000 * 250 / 501, rounded to 30441 ms, and the bar below shows 29 whole seconds.
    EXPECT_EQ(deck.Player().LastPositionMS(), 1000 + std::llrint(59000.0 * (w / 2) / w));
    EXPECT_EQ(deck.State(), dsReady);
    EXPECT_EQ(deck.pbPosition->value(), int((deck.Player().LastPositionMS() - 1000) / 1000));
}

TEST(DeckFrame, CoverPictureOnlyForMusic)
{
    VOPA_REQUIRE_PULSE();
    ASSERT_TRUE(fixture().ok);
    ASSERT_TRUE(StartPulseEngine());
    TfraDeck deck;
    TMediaItem item = Song(fixture().cover);
    item.IntroMs = 0;
    ASSERT_TRUE(LoadAndWait(deck, item));
    ASSERT_TRUE(deck.AlbumArtVisible());
    // The exact colour can be expected because the PNG is lossless and is copied into the mp3
    // without encoding it again.
    EXPECT_EQ(deck.FAlbumArt->pixmap().toImage().pixelColor(25, 25), QColor(200, 40, 160));
    // Same file, other kind: the picture must disappear because of the kind alone.
    item.Kind = mkJingle;
    ASSERT_TRUE(LoadAndWait(deck, item));
    EXPECT_FALSE(deck.AlbumArtVisible());
    deck.Clear();
    EXPECT_FALSE(deck.AlbumArtVisible());
}

// Played from a position 30 s in, the player goes on from there (not from the start).
TEST(DeckFrame, PlaysOnFromASoughtPosition)
{
    VOPA_REQUIRE_PULSE();
    ASSERT_TRUE(fixture().ok);
    ASSERT_TRUE(StartPulseEngine());
    TfraDeck deck;
    deck.SetNumber(1);
    deck.resize(560, 330);
    deck.show();
    TMediaItem item = Song(fixture().tone);
    // With the intro ending at 40 s, both positions used below lie inside it.
    item.IntroMs = 40000;
    ASSERT_TRUE(LoadAndWait(deck, item));
    deck.Player().SeekTo(21000);
    // The player is not playing, so this moves the cue point to 21 s. Play must then go on from
    // the later 30 s and not jump back to the cue.
    deck.Cue();
    deck.Player().SeekTo(30000);
    ASSERT_TRUE(deck.Play());
    for (int i = 0; i < 8; ++i) {
        deck.UpdatePlayback(true);
        std::this_thread::sleep_for(40ms);
    }
    // The lower bound rules out a start from the cue-in or the cue point. The upper one leaves a
    // slow machine room beyond the 320 ms or so of playing.
    EXPECT_GE(deck.Player().LastPositionMS(), 30000);
    EXPECT_LT(deck.Player().LastPositionMS(), 30000 + 5000);
    deck.Stop();
}
