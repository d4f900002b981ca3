// A file whose reads fail while a deck or a jingle plays it (a network share that hiccups or goes
// away): a failure that passes is a stall the item plays through; a failure that persists stops
// the item with the read error shown in the interface language, not as if it had ended, and a
// new Play reads the file again from where it stopped. On the PulseAudio test sink (a stream per
// item) and on the JACK dummy server (the items are sources of the output's mixer).
#include "LanguageGuard.h"
#include "TestSupport.h"
#include "audio/AudioTesting.h"
#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "players/uDeckPlayer.h"
#include "players/uJinglePlayer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>

using namespace vopa;
using namespace vopa::audio;
using namespace std::chrono_literals;

using vopa::test::LanguageGuard;

namespace {

enum class Mode
{
    Pulse,
    Jack
};

std::string ModeName(const ::testing::TestParamInfo<Mode>& info)
{
    return info.param == Mode::Pulse ? "PulseAudio" : "Jack";
}

// Bytes of one second of the test file's audio: 48 kHz, stereo, 16 bit.
constexpr std::int64_t kSecondBytes = 48000 * 4;
// Reads fail from here on: past the two seconds a played file is decoded ahead when it starts.
constexpr std::int64_t kFailFromMs = 3000;
// How long the layer retries a failing read before it stops the stream with the error: longer
// than the audio it holds decoded ahead, so the stream runs dry first.
constexpr int kPatienceMs = 5000;

// Reads of the file past kFailFromMs fail: for good or until a time.
class FailingReads
{
public:
    explicit FailingReads(const QString& file) : FPath(file.toStdString())
    {
        vopa::audio::testing::setFileReadFailure(
            [path = FPath, until = FUntil](const std::string& p, std::int64_t offset) {
                return p == path && offset >= kFailFromMs / 1000 * kSecondBytes &&
                       std::chrono::steady_clock::now().time_since_epoch().count() < until->load();
            });
    }
    ~FailingReads() { vopa::audio::testing::setFileReadFailure({}); }
    FailingReads(const FailingReads&) = delete;
    FailingReads& operator=(const FailingReads&) = delete;

    void FailFor(std::chrono::milliseconds ms)
    {
        FUntil->store((std::chrono::steady_clock::now() + ms).time_since_epoch().count());
    }
    void FailForGood() { FUntil->store(std::numeric_limits<std::int64_t>::max()); }
    void Heal() { FUntil->store(0); }

private:
    std::string FPath;
    std::shared_ptr<std::atomic<std::int64_t>> FUntil = std::make_shared<std::atomic<std::int64_t>>(0);
};

class PlayerReadErrors : public ::testing::TestWithParam<Mode>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Mode::Pulse) {
            VOPA_REQUIRE_PULSE();
        } else {
            VOPA_REQUIRE_JACK();
        }
        ASSERT_TRUE(test::makeTone(File, 440, 8.0, 0.5, 48000, 2));
        vopa::audio::testing::setReadErrorPatienceMs(kPatienceMs);
        settings = std::make_unique<TSettings>(dir.filePath(QStringLiteral("settings.ini")));
        settings->Audio.Api = GetParam() == Mode::Jack ? QStringLiteral("ASIO") : QStringLiteral("WASAPI");
        // A busy JACK server may refuse a new client for a moment: a few tries.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (attempt > 0)
                QThread::msleep(300);
            auto engine = std::make_unique<TAudioEngine>();
            const bool ok = engine->Start(*settings) && engine->UsesJack() == (GetParam() == Mode::Jack);
            InstallAudioEngine(std::move(engine));
            if (ok)
                return;
        }
        FAIL() << "the audio engine did not start";
    }

    void TearDown() override
    {
        vopa::audio::testing::setFileReadFailure({});
        vopa::audio::testing::setReadErrorPatienceMs(8000);
        InstallAudioEngine(nullptr);
    }

    TMediaItem Item(TMediaKind kind) const
    {
        TMediaItem item;
        item.Kind = kind;
        item.Title = QStringLiteral("Tone");
        item.FileName = File;
        item.Bpm = 120;
        return item;
    }

    QTemporaryDir dir;
    const QString File = dir.filePath(QStringLiteral("tone.wav"));
    std::unique_ptr<TSettings> settings;
    LanguageGuard english{2};
};

// Ticks the deck as the main window does until `done` or `ms` passed.
template <typename Done> void TickDeck(TDeckPlayer& deck, int ms, Done done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        deck.UpdatePlayback(true);
        QThread::msleep(40);
    }
}

} // namespace

// A failure that passes is a stall: the deck plays on through it; one that persists pauses the
// deck where it stopped, with the error on its information line; Play, once the file reads
// again, goes on from there.
TEST_P(PlayerReadErrors, TheDeckPlaysThroughAPassingFailureAndPausesAtOneThatPersists)
{
    TDeckPlayer deck;
    ASSERT_TRUE(deck.LoadItem(Item(mkMusic))) << deck.InfoText().toStdString();
    const QString info = deck.InfoText();
    FailingReads reads(File);

    // Failing until after the output got there (it stalls), within the layer's patience.
    reads.FailFor(3800ms);
    ASSERT_TRUE(deck.Play());
    TickDeck(deck, 12000 * test::kSanitizerSlowdown,
             [&] { return deck.LastPositionMS() > kFailFromMs + 1500; });
    EXPECT_EQ(deck.State(), dsPlaying) << "a stall is not an end";
    EXPECT_FALSE(deck.ReadError());
    EXPECT_GT(deck.LastPositionMS(), kFailFromMs + 1500) << "it went on past the stall";
    deck.Stop();
    ASSERT_EQ(deck.State(), dsReady);
    EXPECT_EQ(deck.LastPositionMS(), 0);

    reads.FailForGood();
    ASSERT_TRUE(deck.Play());
    TickDeck(deck, 20000 * test::kSanitizerSlowdown, [&] { return deck.State() != dsPlaying; });
    EXPECT_EQ(deck.State(), dsPaused);
    EXPECT_TRUE(deck.ReadError());
    EXPECT_EQ(deck.InfoText(), info + QStringLiteral("  |  The file could not be read"));
    const std::int64_t stoppedAt = deck.LastPositionMS();
    EXPECT_GT(stoppedAt, kFailFromMs - 500) << "it played what it could read";
    // (plus what the last read that worked brought)
    EXPECT_LT(stoppedAt, kFailFromMs + 1000) << "and stopped where the reads failed, not at its end";
    EXPECT_EQ(deck.MeterLeft(), 0);
    // The tick leaves it there.
    TickDeck(deck, 300, [] { return false; });
    EXPECT_EQ(deck.State(), dsPaused);
    EXPECT_EQ(deck.LastPositionMS(), stoppedAt);

    reads.Heal();
    ASSERT_TRUE(deck.Play());
    EXPECT_EQ(deck.State(), dsPlaying);
    EXPECT_FALSE(deck.ReadError());
    EXPECT_EQ(deck.InfoText(), info);
    TickDeck(deck, 5000 * test::kSanitizerSlowdown, [&] { return deck.LastPositionMS() > stoppedAt + 500; });
    EXPECT_EQ(deck.State(), dsPlaying);
    EXPECT_GT(deck.LastPositionMS(), stoppedAt + 500) << "it went on from where it stopped";
    EXPECT_LT(deck.LastPositionMS(), stoppedAt + 5000 * test::kSanitizerSlowdown);
    deck.Clear();
}

// A jingle whose file keeps failing stops, looping or not, and tells why once; a new press reads
// the file again. One whose reads fail for a moment plays on to its end.
TEST_P(PlayerReadErrors, AJingleStopsAtAReadErrorThatPersistsAndTellsWhy)
{
    TJinglePlayer player(&AudioEngine());
    FailingReads reads(File);
    QString error;
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looping" : "once");
        reads.FailForGood();
        player.SetLoop(0, loop);
        ASSERT_TRUE(player.Start(0, Item(mkJingle), error)) << error.toStdString();
        QElapsedTimer t;
        t.start();
        while (player.IsPlaying(0) && t.elapsed() < 20000 * test::kSanitizerSlowdown) {
            QThread::msleep(20);
            player.Update();
        }
        EXPECT_FALSE(player.IsPlaying(0));
        EXPECT_EQ(player.TakeReadError(0), QStringLiteral("The file could not be read"));
        EXPECT_TRUE(player.TakeReadError(0).isEmpty()) << "told once";
        EXPECT_GT(t.elapsed(), kFailFromMs - 500) << "it played what it could read";
    }

    // The share is back: the next press plays.
    reads.Heal();
    player.SetLoop(0, false);
    reads.FailFor(3800ms); // until after the output got there: it stalls, then goes on
    ASSERT_TRUE(player.Start(0, Item(mkJingle), error)) << error.toStdString();
    QElapsedTimer t;
    t.start();
    std::int64_t remaining = 0;
    float progress = 0;
    float level = 0;
    while (player.IsPlaying(0) && progress < 0.6f && t.elapsed() < 12000 * test::kSanitizerSlowdown) {
        QThread::msleep(20);
        player.Update();
        player.GetState(0, remaining, progress, level);
    }
    EXPECT_TRUE(player.IsPlaying(0)) << "a stall is not an end";
    EXPECT_GE(progress, 0.6f);
    EXPECT_TRUE(player.TakeReadError(0).isEmpty());
    player.StopAll();
}

INSTANTIATE_TEST_SUITE_P(Outputs, PlayerReadErrors, ::testing::Values(Mode::Pulse, Mode::Jack), ModeName);

// The text in every interface language.
TEST(PlayerReadErrorText, InEveryLanguage)
{
    const char* texts[] = {"Bestand kon niet worden gelezen", "Le fichier n'a pas pu être lu",
                           "The file could not be read", "Die Datei konnte nicht gelesen werden"};
    for (int language = 0; language < 4; ++language) {
        LanguageGuard guard(language);
        EXPECT_EQ(FileUnreadableText(), QString::fromUtf8(texts[language]));
    }
}
