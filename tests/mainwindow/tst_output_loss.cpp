// The window when its sound output goes away during a show: the player that played stops and
// the status bar says which outputs were lost, once. The server that goes is a private one of
// the test, so the shared test server stays up.
#include "MainTestSupport.h"
#include "PrivatePulse.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "mainwindow/uStatusPanels.h"
#include "players/uDeck.h"

#include <QElapsedTimer>
#include <QThread>

using namespace vopa;
using vopa::test::MainWindowTest;

namespace {

class OutputLossWindow : public MainWindowTest
{
protected:
    OutputLossWindow() : MainWindowTest(true) {}
};

} // namespace

TEST_F(OutputLossWindow, TheStatusBarSaysTheOutputWasLostAndThePlayerStops)
{
    VOPA_REQUIRE_PULSE(); // same tools as the shared server; also keeps sound tests apart
    test::PrivatePulse server;
    ASSERT_TRUE(server.start());
    const QString tone = Dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(test::makeTone(tone, 440, 20.0, 0.3));
    Settings().Audio.Api = QStringLiteral("WASAPI");
    TfrmMain& w = MakeWindow();
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();

    TfraDeck* deck = w.Deck(0);
    ASSERT_NE(deck, nullptr);
    TMediaItem item;
    item.Title = QStringLiteral("Tone");
    item.FileName = tone;
    item.Bpm = 100;
    ASSERT_TRUE(test::LoadAndWait(deck, item));
    ASSERT_TRUE(deck->Play());
    const QString lost = QStringLiteral(
        "Audio-uitgang weggevallen: speler 1, speler 2, speler 3, Jinglepalet. Wat daar speelde, "
        "is gestopt.");
    // The window's two timers, as its message loop runs them.
    auto run = [&](qint64 ms, auto done) {
        QElapsedTimer t;
        t.start();
        for (int tick = 1; !done() && t.elapsed() < ms; ++tick) {
            Ticks += 40;
            App->PlaybackTimer();
            if (tick % 6 == 0)
                App->ClockTimer();
            QThread::msleep(40);
        }
    };
    run(500, [] { return false; });
    ASSERT_TRUE(deck->IsPlaying());
    EXPECT_NE(w.StatusMessage(), lost);

    server.stop();
    run(5000, [&] { return !deck->IsPlaying() && w.StatusMessage() == lost; });
    EXPECT_FALSE(deck->IsPlaying());
    EXPECT_EQ(w.StatusMessage(), lost);
    EXPECT_EQ(w.StatusPanels()->PanelText(5), QStringLiteral("  ") + lost);

    // Told once: when the message has expired it does not come back while the outputs stay gone.
    Ticks += 9000;
    App->ClockTimer();
    EXPECT_EQ(w.StatusMessage(), "");
    run(600, [] { return false; });
    EXPECT_EQ(w.StatusMessage(), "");
}
