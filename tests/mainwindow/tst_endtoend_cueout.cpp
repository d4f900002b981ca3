// A presenter plays a track whose cue-out cuts off what follows it (here a second tone): in the
// real window, on the test sink, nothing of the second tone is ever heard, also when the main
// thread is busy while the cue-out passes (a tick that comes 100 ms late), and the player returns
// to ready after each run as it does at any end.

#include "AudioCapture.h"
#include "MainTestSupport.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "mainwindow/uMain.h"
#include "players/uDeck.h"

#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using namespace vopa;
using namespace vopa::test;

namespace {

constexpr double kToneA = 440.0;
constexpr double kToneB = 2500.0;
constexpr int kCueOutMs = 1000;

// Amplitude of frequency `hz` in x[from, from + n) (Hann window, Goertzel).
double amplitudeAt(const std::vector<float>& x, size_t from, size_t n, double hz, int rate)
{
    const double w = 2.0 * M_PI * hz / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0, windowSum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * (static_cast<double>(i) + 0.5) / n);
        windowSum += hann;
        const double s = x[from + i] * hann + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / windowSum;
}

} // namespace

class CueOutEndToEnd : public MainWindowTest
{
protected:
    CueOutEndToEnd() : MainWindowTest(true) {}
};

TEST_F(CueOutEndToEnd, NothingAfterTheCueOutIsHeardEvenWhenTheWindowIsBusy)
{
    VOPA_REQUIRE_PULSE();
    const QString file = Dir.filePath(QStringLiteral("two-tones.wav"));
    ASSERT_TRUE(
        makeAudio(file, QStringLiteral("aevalsrc=if(lt(t\\,%1)\\,0.4*sin(2*PI*%2*t)\\,0.4*sin(2*PI*%3*t)):"
                                       "s=44100:d=1.6:c=stereo")
                            .arg(kCueOutMs / 1000.0)
                            .arg(kToneA)
                            .arg(kToneB)));
    Settings().Audio.Api = QStringLiteral("WASAPI");
    Settings().Database.Use = false;
    Settings().Layout.DeckCount = 3;
    TfrmMain& w = ShowRealWindow();
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();

    TMediaItem item;
    item.Kind = mkMusic;
    item.Title = QStringLiteral("Two tones");
    item.FileName = file;
    item.CueOutMs = kCueOutMs;
    TfraDeck* one = w.Deck(0);
    ASSERT_TRUE(LoadAndWait(one, item)) << one->lblInfo->text().toStdString();

    PulseCapture capture;
    ASSERT_TRUE(capture.start());
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        const bool busy = run % 2 == 1;
        QTest::keyClick(&w, Qt::Key_F1);
        ASSERT_EQ(one->State(), dsPlaying);
        if (busy) {
            // The main thread stops answering from 50 ms before the cue-out to 50 ms after it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return one->Player().PositionMS() >= kCueOutMs - 50; }, 3000));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return one->State() == dsReady; }, 3000))
            << "the player did not stop at its cue-out";
        EXPECT_EQ(one->Player().PositionMS(), 0) << "back at the cue point after the end";
        QTest::qWait(60);
    }
    QTest::qWait(200); // the output's latency
    const Signal heard = capture.stop();
    ASSERT_GT(heard.frames(), heard.rate * 5);

    // 5 ms windows every 2.5 ms: any stretch of the second tone shows, however short.
    const std::vector<float> left = heard.channel(0);
    const auto window = static_cast<size_t>(heard.rate / 200);
    double worstB = 0;
    long worstAt = 0;
    size_t windowsWithA = 0;
    for (size_t from = 0; from + window <= left.size(); from += window / 2) {
        // A click (the sound starting or stopping) spreads over every frequency alike; the second
        // tone stands out above its neighbours 800 Hz either side, outside its peak in a 5 ms window.
        const double b = amplitudeAt(left, from, window, kToneB, heard.rate) -
                         0.5 * (amplitudeAt(left, from, window, kToneB - 800, heard.rate) +
                                amplitudeAt(left, from, window, kToneB + 800, heard.rate));
        if (b > worstB) {
            worstB = b;
            worstAt = static_cast<long>(from);
        }
        if (amplitudeAt(left, from, window, kToneA, heard.rate) > 0.2)
            ++windowsWithA;
    }
    EXPECT_LT(worstB, 0.02) << "the second tone was heard at " << double(worstAt) / heard.rate << " s";
    // The first tone played through every run (ten seconds of it; a little margin for the ends).
    EXPECT_GE(double(windowsWithA) * window / 2 / heard.rate, 9.0);
}
