// The deck's playback logic (no window) against the real test servers: the PulseAudio null sink
// (shared-mode path) and the JACK dummy server ("ASIO" path, the deck feeds the output's mixer).
#include "AudioCapture.h"
#include "LanguageGuard.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uJobs.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "players/uDeckPlayer.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace vopa;
using namespace std::chrono_literals;

using vopa::test::LanguageGuard;

namespace {

// Fixture files, made once for the whole program.
struct Files
{
    QTemporaryDir dir;
    QString tone20;     // 20 s, 440 Hz, amplitude 0.5, stereo wav
    QString tone12;     // 12 s mp3
    QString long125;    // 125 s, 8 kHz mono wav
    QString click120;   // 45 s click track at 120 BPM
    QString halfSilent; // 4 s: 2 s silence, then 2 s tone 0.5
    QString bad;        // text named .mp3
    bool ok = false;

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

Files& files()
{
    static Files f = [] {
        Files x;
        x.tone20 = x.path("tone20.wav");
        x.tone12 = x.path("tone12.mp3");
        x.long125 = x.path("long125.wav");
        x.click120 = x.path("click120.wav");
        x.halfSilent = x.path("half.wav");
        x.bad = x.path("bad.mp3");
        QFile bad(x.bad);
        x.ok =
            test::makeTone(x.tone20, 440, 20, 0.5) && test::makeTone(x.tone12, 440, 12, 0.5) &&
            test::makeTone(x.long125, 440, 125, 0.5, 8000, 1) &&
            test::makeAudio(x.click120,
                            QStringLiteral("aevalsrc=if(lt(mod(t\\,0.5)\\,0.005)\\,0.8*sin(2*PI*1000*t)\\,0):"
                                           "s=44100:d=45")) &&
            test::makeAudio(
                x.halfSilent,
                QStringLiteral("aevalsrc=if(gte(t\\,2)\\,0.5*sin(2*PI*440*t)\\,0):s=44100:d=4")) &&
            bad.open(QIODevice::WriteOnly) && bad.write("this is not audio at all\n") > 0;
        return x;
    }();
    return f;
}

enum class Mode
{
    Pulse,
    Jack
};

// One started engine per mode, kept between tests (opening an output takes a moment).
bool UseEngine(Mode mode)
{
    static Mode current = Mode::Pulse;
    static bool started = false;
    static QTemporaryDir settingsDir;
    if (started && current == mode && AudioEngine().Available())
        return true;
    TSettings settings(settingsDir.filePath(QStringLiteral("settings.ini")));
    settings.Audio.Api = mode == Mode::Jack ? QStringLiteral("ASIO") : QStringLiteral("WASAPI");
    bool ok = false;
    // A busy JACK server may refuse a new client for a moment: a few tries.
    for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(300ms);
        InstallAudioEngine(nullptr); // the old engine lets go of its devices before the new one opens them
        auto engine = std::make_unique<TAudioEngine>();
        ok = engine->Start(settings) && engine->UsesJack() == (mode == Mode::Jack);
        InstallAudioEngine(std::move(engine));
    }
    current = mode;
    started = ok;
    return ok;
}

TMediaItem Music(const QString& file)
{
    TMediaItem item;
    item.Kind = mkMusic;
    item.Title = QStringLiteral("Tone");
    item.Artist = QStringLiteral("Test");
    item.FileName = file;
    item.Bpm = 120; // no estimate unless a test wants one
    return item;
}

// Ticks like the main window's 40 ms timer until `done` or the time is up.
template <typename F> bool TickUntil(TDeckPlayer& deck, F done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        deck.UpdatePlayback(true);
        if (done())
            return true;
        std::this_thread::sleep_for(40ms);
    }
    return done();
}

struct StateLog
{
    std::vector<TDeckState> states;
    void attach(TDeckPlayer& deck)
    {
        deck.OnStateChange = [this](TDeckPlayer& d) { states.push_back(d.State()); };
    }
};

} // namespace

TEST(DeckTime, FormatDeckTimeRoundsUpToWholeSeconds)
{
    const struct
    {
        std::int64_t ms;
        const char* text;
    } cases[] = {{0, "00:00"},
                 {1, "00:01"},
                 {999, "00:01"},
                 {1000, "00:01"},
                 {1001, "00:02"},
                 {59999, "01:00"},
                 {-5, "00:00"},
                 {107143, "01:48"},
                 {3600000, "60:00"},
                 {6000000, "100:00"},
                 {INT64_MAX, "19215358410114:07"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatDeckTime(c.ms), QString::fromLatin1(c.text)) << c.ms;
    TDeckText caption;
    FormatIntroCaption(12, caption);
    EXPECT_EQ(caption.ToString(), QStringLiteral("INTRO 12"));
}

TEST(DeckNoEngine, LoadFailsWithTheReasonInTheInfoLine)
{
    ASSERT_TRUE(files().ok);
    InstallAudioEngine(std::make_unique<TAudioEngine>()); // stopped
    TDeckPlayer deck;
    StateLog log;
    log.attach(deck);
    {
        const LanguageGuard dutch(0);
        EXPECT_FALSE(deck.LoadItem(Music(files().tone12)));
        EXPECT_EQ(deck.InfoText(), QStringLiteral("MP3  |  hoofduitgang niet beschikbaar"));
        EXPECT_EQ(deck.State(), dsEmpty);
        EXPECT_FALSE(deck.Play());
    }
    const QString missing = files().path("missing.mp3");
    const struct
    {
        int language;
        const char* prefix;
    } languages[] = {{0, "Bestand niet gevonden: "},
                     {1, "Fichier introuvable : "},
                     {2, "File not found: "},
                     {3, "Datei nicht gefunden: "}};
    for (const auto& l : languages) {
        const LanguageGuard language(l.language);
        EXPECT_FALSE(deck.LoadItem(Music(missing)));
        EXPECT_EQ(deck.InfoText(), QString::fromUtf8(l.prefix) + missing);
    }
    // Every Clear (inside every LoadItem) reported the empty state, though it never changed.
    EXPECT_EQ(log.states, std::vector<TDeckState>(5, dsEmpty));
    deck.Clear();
    EXPECT_EQ(log.states.size(), 6u);
    // Transport without a stream does nothing.
    deck.Pause();
    deck.Stop();
    deck.Cue();
    deck.SeekTo(5000);
    EXPECT_EQ(log.states.size(), 6u);
    InstallAudioEngine(nullptr);
}

class DeckServers : public ::testing::TestWithParam<Mode>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Mode::Pulse)
            VOPA_REQUIRE_PULSE();
        else
            VOPA_REQUIRE_JACK();
        ASSERT_TRUE(files().ok);
        ASSERT_TRUE(UseEngine(GetParam())) << AudioEngine().LastError().toStdString();
        QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Belgium));
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
    bool asio() const { return GetParam() == Mode::Jack; }
};

TEST_P(DeckServers, StateTableWithEveryChangeReported)
{
    TDeckPlayer deck;
    StateLog log;
    log.attach(deck);
    TMediaItem item = Music(files().tone20);
    item.CueInMs = 1000;
    ASSERT_TRUE(deck.LoadItem(item)) << deck.InfoText().toStdString();
    EXPECT_EQ(deck.UsesJack(), asio());
    EXPECT_TRUE(deck.UsesFx());
    EXPECT_EQ(deck.DurationMS(), 20000);
    EXPECT_EQ(deck.CueInMS(), 1000);
    EXPECT_EQ(deck.EndMS(), 20000);
    EXPECT_EQ(deck.CuePointMS(), 1000);
    EXPECT_EQ(deck.PositionMS(), 1000);
    EXPECT_EQ(deck.InfoText(), QStringLiteral("WAV"));
    EXPECT_EQ(deck.Waveform().size(), std::size_t(kWaveformPoints));
    EXPECT_EQ(log.states, (std::vector<TDeckState>{dsEmpty, dsReady}));

    ASSERT_TRUE(deck.Play());
    EXPECT_EQ(deck.AttachedToMixer(), asio());
    EXPECT_TRUE(TickUntil(
        deck, [&] { return deck.LastPositionMS() > 1300; }, 3s));
    deck.Pause();
    EXPECT_EQ(deck.State(), dsPaused);
    EXPECT_EQ(deck.MeterLeft(), 0);
    deck.Pause(); // resumes
    EXPECT_EQ(deck.State(), dsPlaying);
    deck.Cue(); // back to the cue point, paused
    EXPECT_EQ(deck.State(), dsPaused);
    EXPECT_EQ(deck.PositionMS(), 1000); // the cue point itself, not where the output got to
    ASSERT_TRUE(deck.Play());
    deck.Stop();
    EXPECT_EQ(deck.State(), dsReady);
    EXPECT_FALSE(deck.AttachedToMixer());
    EXPECT_EQ(deck.PositionMS(), 1000);
    deck.Stop(); // nothing: not playing
    deck.Clear();
    EXPECT_EQ(log.states, (std::vector<TDeckState>{dsEmpty, dsReady, dsPlaying, dsPaused, dsPlaying, dsPaused,
                                                   dsPlaying, dsReady, dsEmpty}));
}

TEST_P(DeckServers, PlayWhilePlayingJumpsToTheCueInNotTheCuePoint)
{
    TDeckPlayer deck;
    TMediaItem item = Music(files().tone20);
    item.CueInMs = 2000;
    ASSERT_TRUE(deck.LoadItem(item));
    deck.SeekTo(6000);
    deck.Cue(); // cue point 6 s
    EXPECT_EQ(deck.CuePointMS(), 6000);
    ASSERT_TRUE(deck.Play());
    EXPECT_TRUE(TickUntil(
        deck, [&] { return deck.LastPositionMS() > 6200; }, 3s));
    StateLog log;
    log.attach(deck);
    EXPECT_TRUE(deck.Play());
    EXPECT_EQ(deck.State(), dsPlaying);
    EXPECT_TRUE(log.states.empty());
    EXPECT_EQ(deck.LastPositionMS(), 2000);
    EXPECT_LT(deck.PositionMS(), 2600);
    deck.Stop(); // to the cue point
    EXPECT_EQ(deck.PositionMS(), 6000);
}

TEST_P(DeckServers, CueWhilePausedMovesTheCuePointAndStopReturnsThere)
{
    TDeckPlayer deck;
    ASSERT_TRUE(deck.LoadItem(Music(files().tone20)));
    ASSERT_TRUE(deck.Play());
    EXPECT_TRUE(TickUntil(
        deck, [&] { return deck.LastPositionMS() > 300; }, 3s));
    deck.Pause();
    const std::int64_t pausedAt = deck.PositionMS();
    std::this_thread::sleep_for(200ms);
    // Paused means standing still (an output block already on its way may still count).
    const std::int64_t standing = deck.PositionMS();
    EXPECT_NEAR(double(standing), double(pausedAt), 50.0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(deck.PositionMS(), standing);
    deck.Cue();
    EXPECT_EQ(deck.CuePointMS(), standing);
    deck.SeekTo(12000);
    deck.Cue();
    EXPECT_EQ(deck.CuePointMS(), 12000);
    EXPECT_EQ(deck.State(), dsPaused);
    deck.Stop();
    EXPECT_EQ(deck.State(), dsReady);
    EXPECT_EQ(deck.PositionMS(), 12000);
    ASSERT_TRUE(deck.Play()); // continues from the cue point
    EXPECT_TRUE(TickUntil(
        deck, [&] { return deck.LastPositionMS() > 12100; }, 3s));
    EXPECT_LT(deck.LastPositionMS(), 14000);
}

TEST_P(DeckServers, EndDetectionAtTheCueOutAndAtTheMeasuredEnd)
{
    const struct
    {
        std::int64_t cueIn, cueOut, durationStored, end;
    } cases[] = {
        {500, 1500, 0, 1500},     // cue-out point
        {18500, 0, 99000, 20000}, // no cue-out: the measured end, not the stored length
        {18800, 300, 0, 20000},   // cue-out below the cue-in is ignored
    };
    for (const auto& c : cases) {
        TDeckPlayer deck;
        StateLog log;
        TMediaItem item = Music(files().tone20);
        item.CueInMs = c.cueIn;
        item.CueOutMs = c.cueOut;
        item.DurationMs = c.durationStored;
        ASSERT_TRUE(deck.LoadItem(item));
        EXPECT_EQ(deck.EndMS(), c.end);
        log.attach(deck);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(deck.Play());
        EXPECT_TRUE(TickUntil(
            deck, [&] { return deck.State() != dsPlaying; }, 5s))
            << c.cueIn;
        const auto played = std::chrono::steady_clock::now() - started;
        EXPECT_GE(played, std::chrono::milliseconds(c.end - c.cueIn - 150)) << c.cueIn;
        EXPECT_EQ(deck.State(), dsReady);
        EXPECT_EQ(deck.LastPositionMS(), c.cueIn);
        EXPECT_EQ(deck.PositionMS(), c.cueIn);
        EXPECT_EQ(log.states, (std::vector<TDeckState>{dsPlaying, dsReady}));
        // Ready to play the same item again.
        ASSERT_TRUE(deck.Play());
        deck.Stop();
    }
}

TEST_P(DeckServers, IntroEndWarningAndEndComeFromTheAudioWithoutATick)
{
    // Nothing ticks here: what the player learns, it learns from the audio layer (posted to this
    // thread), as the window's display does while its timer is late.
    TDeckPlayer deck;
    StateLog log;
    TMediaItem item = Music(files().tone20);
    item.IntroMs = 300;
    item.CueOutMs = 10700; // the last ten seconds start at 0.7 s
    ASSERT_TRUE(deck.LoadItem(item));
    log.attach(deck);
    std::vector<std::int64_t> marks; // the position at each mark
    deck.OnMarkReached = [&](TDeckPlayer& d) { marks.push_back(d.LastPositionMS()); };
    ASSERT_TRUE(deck.Play());
    EXPECT_EQ(deck.IntroCountdown(), 1);
    EXPECT_FALSE(deck.Warning());

    ASSERT_TRUE(QTest::qWaitFor([&] { return marks.size() >= 1; }, 3000)) << "the intro's end never came";
    EXPECT_GE(marks[0], 300);
    EXPECT_EQ(deck.IntroCountdown(), 0);
    EXPECT_FALSE(deck.Warning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return marks.size() >= 2; }, 3000))
        << "the last ten seconds never came";
    EXPECT_GE(marks[1], 700);
    EXPECT_TRUE(deck.Warning());
    EXPECT_EQ(deck.State(), dsPlaying);

    // Close to the cue-out: the end comes by itself, and the player goes back to ready.
    deck.SeekTo(10400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return deck.State() == dsReady; }, 3000)) << "the end never came";
    EXPECT_EQ(log.states, (std::vector<TDeckState>{dsPlaying, dsReady}));
    EXPECT_EQ(deck.PositionMS(), 0);
    EXPECT_EQ(marks.size(), 2u);
}

TEST_P(DeckServers, CuePointIsPulledBackBeforeTheEnd)
{
    TDeckPlayer deck;
    ASSERT_TRUE(deck.LoadItem(Music(files().tone20)));
    deck.SeekTo(19990);
    EXPECT_EQ(deck.LastPositionMS(), 19900);
    deck.Cue();
    EXPECT_EQ(deck.CuePointMS(), 19900);
    deck.SeekTo(-500);
    EXPECT_EQ(deck.LastPositionMS(), 0);

    // An item shorter than 100 ms between cue-in and end: the cue point stays at the cue-in.
    TMediaItem shortItem = Music(files().tone20);
    shortItem.CueInMs = 19950;
    ASSERT_TRUE(deck.LoadItem(shortItem));
    deck.SeekTo(19990);
    deck.Cue();
    EXPECT_EQ(deck.CuePointMS(), 19950);
}

TEST_P(DeckServers, CueInBeyondTheLengthFailsTheLoad)
{
    TDeckPlayer deck;
    TMediaItem item = Music(files().tone20);
    item.CueInMs = 60000;
    EXPECT_FALSE(deck.LoadItem(item));
    EXPECT_EQ(deck.State(), dsEmpty);
    EXPECT_EQ(deck.CueInMS(), 20000); // clamped to the length, so nothing is left to play
    EXPECT_EQ(deck.Stream(), 0u);
    EXPECT_FALSE(deck.Play());
}

TEST_P(DeckServers, TempoChangesTheListeningTimesAndTheBpm)
{
    TDeckPlayer deck;
    TMediaItem item = Music(files().long125);
    item.CueInMs = 2000;
    item.CueOutMs = 122000; // a stretch of 120 000 ms
    item.IntroMs = 12000;
    ASSERT_TRUE(deck.LoadItem(item));
    EXPECT_EQ(deck.InfoText(), QStringLiteral("WAV  |  intro 12s"));
    EXPECT_EQ(deck.RemainingText().ToString(), QStringLiteral("02:00"));
    EXPECT_EQ(deck.TempoText(), QStringLiteral("0,0%"));
    EXPECT_EQ(deck.BpmText(), QStringLiteral("120 BPM"));
    EXPECT_EQ(deck.IntroCountdown(), 10);
    deck.SetTempoPercent(12);
    EXPECT_EQ(deck.RemainingText().ToString(), QStringLiteral("01:48"));
    EXPECT_EQ(deck.TempoText(), QStringLiteral("+12,0%"));
    EXPECT_EQ(deck.BpmText(), QStringLiteral("134 BPM"));
    EXPECT_EQ(deck.IntroCountdown(), 9); // 10 000 / 1.12 = 8 929 ms
    deck.SetTempoPercent(-5.5);
    EXPECT_EQ(deck.TempoText(), QStringLiteral("-5,5%"));
    EXPECT_EQ(deck.BpmText(), QStringLiteral("113 BPM"));
    deck.SetTempoPercent(40);
    EXPECT_EQ(deck.TempoPercent(), 12.0);
    // The tempo outlives loads.
    deck.Clear();
    EXPECT_EQ(deck.TempoPercent(), 12.0);
    EXPECT_EQ(deck.BpmText(), QString());

    // At +12 % two seconds of output carry 2.24 s of the file. In ASIO mode the deck's stream is a
    // decode stream, so this is read exactly instead of timed against the clock.
    deck.SetTempoPercent(12);
    ASSERT_TRUE(deck.LoadItem(item));
    if (asio()) {
        std::vector<float> buf(8000); // 8 kHz mono: one second
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(vopa::audio::BASS_ChannelGetData(deck.Stream(), buf.data(),
                                                       vopa::audio::DWORD(buf.size() * 4)),
                      vopa::audio::DWORD(buf.size() * 4));
        EXPECT_NEAR(double(deck.PositionMS()), 2000.0 + 2240.0, 40.0);
    }
    deck.SetTempoPercent(0);
}

TEST_P(DeckServers, BpmIsEstimatedForItemsWithoutOne)
{
    TDeckPlayer deck;
    TMediaItem item = Music(files().click120);
    item.Bpm = 0;
    ASSERT_TRUE(deck.LoadItem(item));
    EXPECT_TRUE(deck.BpmEstimated());
    EXPECT_NEAR(deck.Item().Bpm, 120.0, 1.5);
    EXPECT_EQ(deck.BpmText(), QStringLiteral("~120 BPM"));
    deck.SetTempoPercent(-10);
    EXPECT_EQ(deck.BpmText(), QStringLiteral("~108 BPM"));
    deck.SetTempoPercent(0);
    // A steady tone has no beat: no BPM label.
    TMediaItem tone = Music(files().tone12);
    tone.Bpm = 0;
    ASSERT_TRUE(deck.LoadItem(tone));
    EXPECT_FALSE(deck.BpmEstimated());
    EXPECT_EQ(deck.BpmText(), QString());
}

TEST_P(DeckServers, WarningOnlyForMusicOnlyWhilePlayingOnlyInTheLastTenSeconds)
{
    for (const TMediaKind kind : {mkMusic, mkJingle}) {
        TDeckPlayer deck;
        TMediaItem item = Music(files().tone20);
        item.Kind = kind;
        ASSERT_TRUE(deck.LoadItem(item));
        deck.SeekTo(15000);
        EXPECT_FALSE(deck.Warning()); // not playing
        deck.SeekTo(8000);
        ASSERT_TRUE(deck.Play());
        deck.UpdatePlayback(true);
        EXPECT_FALSE(deck.Warning()); // 12 s left
        deck.Stop();
        deck.SeekTo(15000);
        ASSERT_TRUE(deck.Play());
        deck.UpdatePlayback(true);
        EXPECT_EQ(deck.Warning(), kind == mkMusic);
        TickUntil(
            deck, [] { return false; }, 200ms);
        EXPECT_EQ(deck.Warning(), kind == mkMusic);
        deck.Pause();
        EXPECT_FALSE(deck.Warning());
        deck.Pause();
        deck.UpdatePlayback(true);
        EXPECT_EQ(deck.Warning(), kind == mkMusic);
        deck.Stop();
        EXPECT_FALSE(deck.Warning());
    }
}

TEST_P(DeckServers, MetersRiseWithTheSoundAndDropToZeroOnPause)
{
    TDeckPlayer deck;
    ASSERT_TRUE(deck.LoadItem(Music(files().tone20)));
    ASSERT_TRUE(deck.Play());
    EXPECT_TRUE(TickUntil(
        deck, [&] { return deck.MeterLeft() >= 88 && deck.MeterRight() >= 88; }, 3s))
        << deck.MeterLeft() << " " << deck.MeterRight();
    EXPECT_LE(deck.MeterLeft(), 92); // a peak of 0.5 is -6 dB: 90 %
    deck.Pause();
    EXPECT_EQ(deck.MeterLeft(), 0);
    EXPECT_EQ(deck.MeterRight(), 0);
}

TEST_P(DeckServers, WaveformShowsSilenceThenTone)
{
    TDeckPlayer deck;
    ASSERT_TRUE(deck.LoadItem(Music(files().halfSilent)));
    const std::vector<float>& w = deck.Waveform();
    ASSERT_EQ(w.size(), std::size_t(kWaveformPoints));
    for (int i = 0; i < 150; ++i)
        EXPECT_LT(w[std::size_t(i)], 0.01f) << i;
    for (int i = 170; i < 320; ++i)
        EXPECT_NEAR(w[std::size_t(i)], 0.5f, 0.02f) << i;
    // The progress pixel follows the position.
    deck.SetWaveformWidth(400);
    deck.SeekTo(2000);
    ASSERT_TRUE(deck.Play());
    deck.UpdatePlayback(true);
    EXPECT_NEAR(deck.WaveformProgressX(), 200, 8);
    deck.Stop();
    EXPECT_EQ(deck.WaveformProgressX(), -1);
}

TEST_P(DeckServers, BadFilesFailCleanlyAndOtherDecksPlayOn)
{
    TDeckPlayer other;
    other.SetChannel(1);
    ASSERT_TRUE(other.LoadItem(Music(files().tone20)));
    ASSERT_TRUE(other.Play());

    TDeckPlayer deck;
    EXPECT_FALSE(deck.LoadItem(Music(files().bad)));
    EXPECT_EQ(deck.InfoText(), QStringLiteral("MP3  |  BASS-fout 41"));
    EXPECT_EQ(deck.State(), dsEmpty);

    // A file cut short while it plays: the deck stops at what is there.
    const QString cut = files().path("cut.wav");
    QFile::remove(cut);
    ASSERT_TRUE(QFile::copy(files().tone20, cut));
    ASSERT_TRUE(deck.LoadItem(Music(cut)));
    ASSERT_TRUE(deck.Play());
    TickUntil(
        deck, [] { return false; }, 200ms);
    {
        QFile f(cut);
        ASSERT_TRUE(f.resize(44 + 44100 * 4 * 2)); // two seconds left
    }
    EXPECT_TRUE(TickUntil(
        deck, [&] { return deck.State() == dsReady; }, 6s));
    EXPECT_EQ(deck.LastPositionMS(), 0);

    // A file that disappears while it plays.
    ASSERT_TRUE(deck.Play());
    ASSERT_TRUE(QFile::remove(cut));
    TickUntil(
        deck, [] { return false; }, 300ms);
    deck.Stop();
    EXPECT_EQ(deck.State(), dsReady);
    deck.Clear();
    EXPECT_EQ(deck.Stream(), 0u);

    // The other deck never noticed.
    EXPECT_EQ(other.State(), dsPlaying);
    const std::int64_t before = other.PositionMS();
    TickUntil(
        other, [] { return false; }, 200ms);
    EXPECT_GT(other.PositionMS(), before);
    other.Stop();
}

TEST_P(DeckServers, ForwardSeekWhilePlayingPlaysOnFromThere)
{
    TDeckPlayer deck;
    ASSERT_TRUE(deck.LoadItem(Music(files().tone20)));
    ASSERT_TRUE(deck.Play());
    TickUntil(
        deck, [] { return false; }, 200ms);
    deck.SeekToWaveformX(3, 4); // a click at three quarters: 15 s
    EXPECT_EQ(deck.LastPositionMS(), 15000);
    TickUntil(
        deck, [] { return false; }, 400ms);
    EXPECT_EQ(deck.State(), dsPlaying);
    EXPECT_GT(deck.LastPositionMS(), 15100);
    EXPECT_LT(deck.LastPositionMS(), 16500);
    deck.Stop();
}

// All shared-mode cases first, then all JACK cases: the engine is opened once per mode.
// Loading as the window does it: the title and the loading text at once, the stream opened on a
// worker, the player ready when it is open, then the waveform, BPM estimate and cover; a Play
// while it opens starts it when it can; a newer load drops the older one's results; Clear and
// the player's end drop whatever was on its way.
TEST_P(DeckServers, StartLoadShowsTheTitleAtOnceIsReadyWhenOpenAndAnalysesAfterwards)
{
    TDeckPlayer deck;
    StateLog log;
    log.attach(deck);
    std::vector<std::string> events;
    deck.OnLoaded = [&](TDeckPlayer& d, bool ok) {
        events.push_back(ok ? "loaded" : "failed");
        EXPECT_EQ(d.State(), ok ? dsReady : dsEmpty);
        EXPECT_TRUE(d.Analysing());
    };
    deck.OnAnalysed = [&](TDeckPlayer& d) {
        events.push_back("analysed");
        EXPECT_FALSE(d.Analysing());
    };
    TMediaItem item = Music(files().click120);
    item.Bpm = 0;
    deck.StartLoad(item);
    EXPECT_TRUE(deck.Loading());
    EXPECT_EQ(deck.State(), dsEmpty);
    EXPECT_EQ(deck.TitleText(), item.DisplayText());
    EXPECT_EQ(deck.InfoText(), TDeckPlayer::LoadingText());
    EXPECT_FALSE(deck.Play() && deck.IsPlaying()); // remembered, not playing yet
    EXPECT_TRUE(deck.PlayPending());
    deck.Stop(); // forgets the remembered Play
    EXPECT_FALSE(deck.PlayPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 2; }, 20000));
    EXPECT_EQ(events, (std::vector<std::string>{"loaded", "analysed"}));
    EXPECT_EQ(log.states, (std::vector<TDeckState>{dsEmpty, dsReady}));
    EXPECT_EQ(deck.DurationMS(), 45000);
    EXPECT_NEAR(deck.Item().Bpm, 120.0, 1.5);
    EXPECT_EQ(deck.BpmText(), QStringLiteral("~120 BPM"));
    EXPECT_EQ(deck.InfoText(), QStringLiteral("WAV"));
    // The waveform from the one pass over the whole file: each point is the peak of its whole
    // stretch, so none of the 90 five-millisecond clicks falls between two points.
    ASSERT_EQ(deck.Waveform().size(), std::size_t(kWaveformPoints));
    const auto clicks =
        std::count_if(deck.Waveform().begin(), deck.Waveform().end(), [](float p) { return p > 0.5f; });
    EXPECT_GE(clicks, 88);
    EXPECT_LE(clicks, 96); // a click may straddle two points
}

TEST_P(DeckServers, APlayGivenWhileOpeningStartsThePlayerAsSoonAsItIsOpen)
{
    TDeckPlayer deck;
    deck.StartLoad(Music(files().tone20));
    EXPECT_TRUE(deck.Play());
    ASSERT_TRUE(QTest::qWaitFor([&] { return deck.IsPlaying(); }, 10000)) << deck.InfoText().toStdString();
    EXPECT_TRUE(TickUntil(
        deck, [&] { return deck.LastPositionMS() > 300; }, 3s));
    deck.Stop();
    // A file that cannot be opened: the Play is forgotten, the reason shows.
    deck.StartLoad(Music(files().bad));
    deck.Play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !deck.Loading(); }, 10000));
    EXPECT_EQ(deck.State(), dsEmpty);
    EXPECT_FALSE(deck.PlayPending());
    EXPECT_EQ(deck.InfoText(), QStringLiteral("MP3  |  BASS-fout 41"));
}

// The load's result carries why it failed (what the window tells the presenter), whatever the
// information line shows later; a good load and Clear leave no reason behind.
TEST_P(DeckServers, TheLoadResultCarriesTheReasonOfAFailedLoad)
{
    const LanguageGuard english(2);
    const QString missing = files().path("missing.mp3");
    TMediaItem cueBeyondEnd = Music(files().tone12);
    cueBeyondEnd.CueInMs = 13000;
    const struct
    {
        TMediaItem item;
        bool ok;
        QString failure;
    } cases[] = {
        {Music(files().tone20), true, QString()},
        {Music(missing), false, QStringLiteral("File not found: ") + missing},
        {Music(files().bad), false, QStringLiteral("MP3  |  BASS-fout 41")},
        {cueBeyondEnd, false, QStringLiteral("MP3")}, // nothing left to play
    };
    TDeckPlayer deck;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.FileName.toStdString());
        std::vector<TDeckLoadResult> heard;
        deck.OnLoaded = [&](TDeckPlayer& d, bool ok) {
            EXPECT_EQ(d.LoadResult().Ok, ok);
            heard.push_back(d.LoadResult());
        };
        deck.StartLoad(c.item);
        EXPECT_FALSE(deck.LoadResult().Ok);
        EXPECT_TRUE(deck.LoadResult().Failure.isEmpty()); // still loading
        ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.empty(); }, 10000));
        EXPECT_EQ(heard.front().Ok, c.ok);
        EXPECT_EQ(heard.front().Failure, c.failure);
        EXPECT_EQ(deck.LoadResult().Failure, c.failure);
        deck.OnLoaded = nullptr;
        // The same through the waiting load of tools and tests.
        EXPECT_EQ(deck.LoadItem(c.item), c.ok);
        EXPECT_EQ(deck.LoadResult().Ok, c.ok);
        EXPECT_EQ(deck.LoadResult().Failure, c.failure);
        deck.Clear();
        EXPECT_FALSE(deck.LoadResult().Ok);
        EXPECT_TRUE(deck.LoadResult().Failure.isEmpty());
    }
}

TEST_P(DeckServers, ANewerLoadClearOrTheEndOfThePlayerDropTheOlderLoadsResults)
{
    std::uint64_t dropped = JobsDropped();
    {
        TDeckPlayer deck;
        int loaded = 0;
        deck.OnLoaded = [&](TDeckPlayer&, bool) { ++loaded; };
        deck.StartLoad(Music(files().long125));
        deck.StartLoad(Music(files().tone12));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !deck.Loading() && !deck.Analysing(); }, 20000));
        QTest::qWait(200);
        EXPECT_EQ(loaded, 1);
        EXPECT_EQ(deck.Item().FileName, files().tone12);
        EXPECT_EQ(deck.DurationMS(), 12000);
        EXPECT_GT(JobsDropped(), dropped);

        dropped = JobsDropped();
        deck.StartLoad(Music(files().long125));
        deck.Clear();
        EXPECT_FALSE(deck.Loading());
        QTest::qWait(500);
        EXPECT_EQ(loaded, 1);
        EXPECT_TRUE(deck.IsEmpty());
        EXPECT_GT(JobsDropped(), dropped);

        dropped = JobsDropped();
        deck.StartLoad(Music(files().long125));
    } // the player goes while its load is on its way
    QTest::qWait(500);
    EXPECT_GT(JobsDropped(), dropped);
}

INSTANTIATE_TEST_SUITE_P(Pulse, DeckServers, ::testing::Values(Mode::Pulse));
INSTANTIATE_TEST_SUITE_P(Jack, DeckServers, ::testing::Values(Mode::Jack));

TEST(DeckAsio, PlayWithoutAMixerReturnsFalseAndStaysReady)
{
    VOPA_REQUIRE_JACK();
    VOPA_REQUIRE_PULSE();
    ASSERT_TRUE(files().ok);
    ASSERT_TRUE(UseEngine(Mode::Jack));
    TDeckPlayer deck;
    ASSERT_TRUE(deck.LoadItem(Music(files().tone20)));
    ASSERT_TRUE(deck.UsesJack());
    // The outputs change under the loaded deck: the engine now runs without mixers.
    ASSERT_TRUE(UseEngine(Mode::Pulse));
    ASSERT_EQ(AudioEngine().MixerOf(deck.Channel()), 0u);
    EXPECT_FALSE(deck.Play());
    EXPECT_EQ(deck.State(), dsReady);
    EXPECT_FALSE(deck.AttachedToMixer());
}

TEST(DeckSound, TheToneIsHeardOnTheTestSink)
{
    VOPA_REQUIRE_PULSE();
    ASSERT_TRUE(files().ok);
    ASSERT_TRUE(UseEngine(Mode::Pulse));
    TDeckPlayer deck;
    ASSERT_TRUE(deck.LoadItem(Music(files().tone20)));
    test::PulseCapture capture;
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(deck.Play());
    TickUntil(
        deck, [] { return false; }, 1500ms);
    deck.Pause();
    const test::Signal signal = capture.stop();
    const std::vector<float> left = signal.channel(0);
    ASSERT_GT(left.size(), 48000u);
    EXPECT_NEAR(test::peakOf(left), 0.5, 0.06);
    const auto span = test::activeSpan(left, 0.1f);
    ASSERT_GE(span.first, 0);
    ASSERT_GT(span.second - span.first, signal.rate); // more than a second of sound
    // A tenth of a second from the middle of the sound.
    const long mid = (span.first + span.second) / 2;
    const std::vector<float> middle(left.begin() + mid - signal.rate / 20,
                                    left.begin() + mid + signal.rate / 20);
    EXPECT_NEAR(test::toneFrequency(middle, signal.rate), 440.0, 5.0);
}

// In ASIO mode the deck's stream is a decode stream: what it reads after a seek right after the
// load (no audio read yet) must come from where it was asked, in every container.
TEST(DeckAsio, SeekRightAfterTheLoadLandsWhereAsked)
{
    VOPA_REQUIRE_JACK();
    ASSERT_TRUE(files().ok);
    ASSERT_TRUE(UseEngine(Mode::Jack));
    for (const bool fx : {false, true}) {
        for (const char* ext : {"wav", "flac", "ogg", "m4a", "mp3"}) {
            const QString file = files().path("half.") + QString::fromLatin1(ext);
            if (!QFile::exists(file)) {
                ASSERT_TRUE(test::makeAudio(
                    file, QStringLiteral("aevalsrc=if(gte(t\\,2)\\,0.5*sin(2*PI*440*t)\\,0):s=44100:d=4")));
            }
            for (const std::int64_t at : {2500, 500}) {
                TDeckPlayer deck;
                deck.SetUseTempoStreams(fx);
                ASSERT_TRUE(deck.LoadItem(Music(file))) << ext;
                deck.SeekTo(at);
                std::vector<float> buf(8192 * 2);
                using vopa::audio::DWORD;
                const DWORD got =
                    vopa::audio::BASS_ChannelGetData(deck.Stream(), buf.data(), DWORD(buf.size() * 4));
                ASSERT_NE(got, DWORD(-1)) << ext << " " << at;
                buf.resize(got / 4);
                const double peak = test::peakOf(buf);
                if (at > 2000)
                    EXPECT_NEAR(peak, 0.5, 0.05) << ext << " fx " << fx;
                else
                    EXPECT_LT(peak, 0.01) << ext << " fx " << fx;
            }
        }
    }
}

TEST(DeckSound, TheToneIsHeardOnTheJackOutputThroughTheMixer)
{
    VOPA_REQUIRE_JACK();
    ASSERT_TRUE(files().ok);
    ASSERT_TRUE(UseEngine(Mode::Jack));
    test::JackCapture capture(2);
    ASSERT_TRUE(capture.open());
    capture.followPlaybackPorts();
    TDeckPlayer deck;
    ASSERT_TRUE(deck.LoadItem(Music(files().tone20)));
    ASSERT_TRUE(deck.Play());
    ASSERT_TRUE(deck.AttachedToMixer());
    TickUntil(
        deck, [] { return false; }, 1500ms);
    deck.Stop();
    const auto ports = capture.take();
    ASSERT_EQ(ports.size(), 2u);
    for (const auto& port : ports) {
        EXPECT_NEAR(test::peakOf(port), 0.5, 0.06);
        const auto span = test::activeSpan(port, 0.1f);
        ASSERT_GE(span.first, 0);
        EXPECT_GT(span.second - span.first, capture.rate()); // more than a second of sound
        const long mid = (span.first + span.second) / 2;
        const std::vector<float> middle(port.begin() + mid - capture.rate() / 20,
                                        port.begin() + mid + capture.rate() / 20);
        EXPECT_NEAR(test::toneFrequency(middle, capture.rate()), 440.0, 5.0);
    }
}
