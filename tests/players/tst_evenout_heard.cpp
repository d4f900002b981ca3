// Evening out as it is heard: items of very different loudness played by a player and by pads
// on the test PulseAudio null sink come out at the station's target, measured from the sink's
// monitor with libebur128 (the meter the analysis uses, here on what really went out); a file
// whose true peak would pass the ceiling is held at the ceiling instead.
#include "AudioCapture.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "players/uDeckPlayer.h"
#include "players/uJinglePlayer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace vopa;

namespace {

struct THeard
{
    double Lufs = NAN;
    double TruePeakDbtp = NAN;
};

// The loudness and true peak of what was captured, from its first to its last audible sample.
THeard Measure(const test::Signal& s)
{
    THeard h;
    const auto [first, last] = test::activeSpan(s.samples, 0.005f);
    if (first < 0)
        return h;
    const long from = first / s.chans, to = last / s.chans + 1;
    ebur128_state* st =
        ebur128_init(unsigned(s.chans), unsigned(s.rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (!st)
        return h;
    ebur128_add_frames_float(st, s.samples.data() + from * s.chans, size_t(to - from));
    double lufs = NAN;
    if (ebur128_loudness_global(st, &lufs) == EBUR128_SUCCESS)
        h.Lufs = lufs;
    double peak = 0;
    for (unsigned c = 0; c < unsigned(s.chans); ++c) {
        double p = 0;
        if (ebur128_true_peak(st, c, &p) == EBUR128_SUCCESS)
            peak = std::max(peak, p);
    }
    h.TruePeakDbtp = peak > 0 ? 20.0 * std::log10(peak) : NAN;
    ebur128_destroy(&st);
    return h;
}

class EvenOutHeard : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A stereo 997 Hz sine of amplitude A measures 20 log10(A) LUFS.
        Quiet = Dir().filePath(QStringLiteral("quiet.wav")); // -30 LUFS, true peak -30 dBTP
        Loud = Dir().filePath(QStringLiteral("loud.wav"));   // -12 LUFS, true peak -12 dBTP
        // -30 dB of sine with a 5 ms burst at -1.9 dBFS every 2 s: about -28 LUFS, but a true peak
        // that a gain to the target would push far over the ceiling.
        Peaky = Dir().filePath(QStringLiteral("peaky.wav"));
        Made =
            test::makeAudio(Quiet,
                            QStringLiteral("aevalsrc=0.031623*sin(2*PI*997*t)|0.031623*sin(2*PI*997*t):"
                                           "s=48000:d=4")) &&
            test::makeAudio(Loud, QStringLiteral("aevalsrc=0.251189*sin(2*PI*997*t)|0.251189*sin(2*PI*997*t):"
                                                 "s=48000:d=4")) &&
            test::makeAudio(Peaky, QStringLiteral("aevalsrc=(0.031623+if(lt(mod(t\\,2)\\,0.005)\\,0.77\\,0))*"
                                                  "sin(2*PI*997*t)|0.031623*sin(2*PI*997*t):s=48000:d=4"));
    }

    void SetUp() override
    {
        VOPA_REQUIRE_PULSE();
        ASSERT_TRUE(Made);
        InstallSettings(std::make_unique<TSettings>(FDir.filePath(QStringLiteral("settings.ini"))));
        TSettings& s = Settings();
        s.Audio.Api = QStringLiteral("WASAPI");
        for (int i = 0; i < 4; ++i) {
            s.Audio.Out[std::size_t(i)] = QLatin1String(test::kTestSinkDescription);
            s.Audio.OutId[std::size_t(i)] = QLatin1String(test::kTestSink);
        }
        s.Loudness.EvenOut = true;
        s.Loudness.MusicLufs = -23.0;
        s.Loudness.JingleLufs = -16.0;
        s.Loudness.CeilingDbtp = -1.0;
        InstallAudioEngine(nullptr);
        auto engine = std::make_unique<TAudioEngine>();
        ASSERT_TRUE(engine->Start(s)) << engine->LastError().toStdString();
        InstallAudioEngine(std::move(engine));
    }

    void TearDown() override
    {
        InstallAudioEngine(nullptr);
        InstallSettings(nullptr);
    }

    static TMediaItem Item(const QString& file, TMediaKind kind)
    {
        TMediaItem item;
        item.Kind = kind;
        item.Title = QStringLiteral("Level");
        item.FileName = file;
        item.Bpm = 120;
        return item;
    }

    // Plays the item on a player from its start to its end and gives what the sink heard.
    static test::Signal PlayOnDeck(const TMediaItem& item, TDeckPlayer& deck)
    {
        EXPECT_TRUE(deck.LoadItem(item));
        test::PulseCapture capture;
        EXPECT_TRUE(capture.start());
        EXPECT_TRUE(deck.Play());
        QElapsedTimer t;
        t.start();
        while (deck.IsPlaying() && t.elapsed() < 15000) {
            QThread::msleep(40);
            deck.UpdatePlayback(true);
        }
        EXPECT_FALSE(deck.IsPlaying()) << "the item plays to its end";
        QThread::msleep(300);
        return capture.stop();
    }

    static QTemporaryDir& Dir()
    {
        static QTemporaryDir dir;
        return dir;
    }

    static inline QString Quiet, Loud, Peaky;
    static inline bool Made = false;
    QTemporaryDir FDir;
};

} // namespace

TEST_F(EvenOutHeard, APlayerPlaysAQuietAndALoudFileAtTheMusicTarget)
{
    struct TCase
    {
        const char* Name;
        QString File;
        double FileLufs;
        bool On;
        double HeardLufs;
    };
    const TCase cases[] = {
        {"-30 LUFS raised", Quiet, -30.0, true, -23.0},
        {"-12 LUFS lowered", Loud, -12.0, true, -23.0},
        {"-12 LUFS as mastered with evening out off", Loud, -12.0, false, -12.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Settings().Loudness.EvenOut = c.On;
        TDeckPlayer deck;
    deck.UseSettings(Settings().General.PathMappings, Settings().Loudness);
        deck.UseSettings(Settings().General.PathMappings, Settings().Loudness);
        const test::Signal heard = PlayOnDeck(Item(c.File, mkMusic), deck);
        EXPECT_NEAR(deck.IntegratedLufs(), c.FileLufs, 0.2) << "the analysis of the file";
        const THeard m = Measure(heard);
        EXPECT_NEAR(m.Lufs, c.HeardLufs, 1.0);
        EXPECT_NEAR(deck.GainDb(), c.HeardLufs - c.FileLufs, 0.2);
        std::printf("[          ] %s: file %.1f LUFS, gain %+.1f dB, heard %.2f LUFS (target %.1f)\n", c.Name,
                    deck.IntegratedLufs(), deck.GainDb(), m.Lufs, c.HeardLufs);
    }
}

TEST_F(EvenOutHeard, AFileWhosePeakWouldPassTheCeilingIsHeldAtIt)
{
    TDeckPlayer deck;
    deck.UseSettings(Settings().General.PathMappings, Settings().Loudness);
    const test::Signal heard = PlayOnDeck(Item(Peaky, mkMusic), deck);
    const double wanted = -23.0 - deck.IntegratedLufs();
    // The case needs the ceiling: the gain to the target would pass it by more than a dB.
    ASSERT_GT(deck.TruePeakDbtp() + wanted, 0.0);
    EXPECT_NEAR(deck.GainDb(), -1.0 - deck.TruePeakDbtp(), 1e-6);
    const THeard m = Measure(heard);
    EXPECT_NEAR(m.TruePeakDbtp, -1.0, 0.3);
    EXPECT_NEAR(m.Lufs, deck.IntegratedLufs() + deck.GainDb(), 0.5);
    std::printf(
        "[          ] peaky: file %.1f LUFS / %.1f dBTP, wanted %+.1f dB, gain %+.1f dB, heard %.2f LUFS / "
        "%.2f dBTP\n",
        deck.IntegratedLufs(), deck.TruePeakDbtp(), wanted, deck.GainDb(), m.Lufs, m.TruePeakDbtp);
}

TEST_F(EvenOutHeard, PadsPlayAtTheJingleTargetOnceTheirAnalysisIsIn)
{
    TJinglePlayer player(&AudioEngine());
    player.UseSettings(Settings().General.PathMappings, Settings().Loudness);
    std::array<std::optional<TMediaItem>, TJinglePlayer::kSlotCount> items;
    items[0] = Item(Quiet, mkJingle);
    items[1] = Item(Peaky, mkJingle);
    items[2] = Item(Loud, mkJingle);
    bool analysed = false;
    player.OnAnalysed = [&] { analysed = true; };
    player.Prepare(items);
    ASSERT_TRUE(QTest::qWaitFor([&] { return analysed; }, 60000));

    struct TCase
    {
        int Slot;
        double HeardLufs; // NaN: held by the ceiling instead
    };
    for (const TCase c : {TCase{0, -16.0}, TCase{1, NAN}, TCase{2, -16.0}}) {
        SCOPED_TRACE(c.Slot);
        test::PulseCapture capture;
        ASSERT_TRUE(capture.start());
        QString error;
        ASSERT_TRUE(player.Start(c.Slot, *items[std::size_t(c.Slot)], error)) << error.toStdString();
        const double gain = player.Slot(c.Slot).GainDb;
        QElapsedTimer t;
        t.start();
        while (player.IsPlaying(c.Slot) && t.elapsed() < 15000) {
            QThread::msleep(40);
            player.Update();
        }
        QThread::msleep(300);
        const THeard m = Measure(capture.stop());
        if (std::isnan(c.HeardLufs)) {
            EXPECT_NEAR(gain, -1.0 - player.TruePeak(c.Slot), 1e-6);
            EXPECT_NEAR(m.TruePeakDbtp, -1.0, 0.3);
        } else {
            EXPECT_NEAR(m.Lufs, c.HeardLufs, 1.0);
        }
        std::printf(
            "[          ] pad %d: file %.1f LUFS / %.1f dBTP, gain %+.1f dB, heard %.2f LUFS / %.2f dBTP\n",
            c.Slot + 1, player.Loudness(c.Slot), player.TruePeak(c.Slot), gain, m.Lufs, m.TruePeakDbtp);
    }
}

TEST_F(EvenOutHeard, APadStartedBeforeItsAnalysisPlaysAtUnity)
{
    TJinglePlayer player(&AudioEngine());
    player.UseSettings(Settings().General.PathMappings, Settings().Loudness);
    QString error;
    // No Prepare: nothing is known of the file.
    ASSERT_TRUE(player.Start(3, Item(Loud, mkJingle), error)) << error.toStdString();
    EXPECT_EQ(player.Slot(3).GainDb, 0.0);
    float gain = 0;
    ASSERT_TRUE(audio::BASS_ChannelGetAttribute(player.Slot(3).Stream, audio::BASS_ATTRIB_GAIN, &gain));
    EXPECT_EQ(gain, 1.0f);
    player.Stop(3);
}
