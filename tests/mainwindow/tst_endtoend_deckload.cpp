// A presenter loads a long track from a slow share into player 2 while player 1 is on air: the
// remaining time of player 1 in the window keeps counting down through the load, player 2 shows
// the title at once, can be started as soon as its stream is open (F5 while it is still opening
// starts it then), and the test sink hears it.

#include "AudioCapture.h"
#include "MainTestSupport.h"
#include "MediaJobSupport.h"
#include "TestSupport.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "mainwindow/uLoading.h"
#include "mainwindow/uMain.h"
#include "players/uDeck.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

class DeckLoadEndToEnd : public MainWindowTest
{
protected:
    DeckLoadEndToEnd() : MainWindowTest(true) {}
};

TEST_F(DeckLoadEndToEnd, Player1CountsOnWhilePlayer2LoadsFromASlowShareThenPlayer2IsHeard)
{
    VOPA_REQUIRE_PULSE();
    const QString onAir = Dir.filePath(QStringLiteral("on-air.wav"));
    const QString longTrack = Dir.filePath(QStringLiteral("long.mp3"));
    ASSERT_TRUE(makeTone(onAir, 440, 60, 0.4));
    ASSERT_TRUE(MakeTenMinuteMp3(longTrack));
    Settings().Audio.Api = QStringLiteral("WASAPI");
    Settings().Database.Use = false;
    Settings().Layout.DeckCount = 3;
    TfrmMain& w = ShowRealWindow();
    ASSERT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();

    TMediaItem first;
    first.Kind = mkMusic;
    first.Title = QStringLiteral("On air");
    first.FileName = onAir;
    TfraDeck* one = w.Deck(0);
    TfraDeck* two = w.Deck(1);
    one->LoadItem(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return one->State() == dsReady; }, 10000))
        << one->lblInfo->text().toStdString();
    QTest::keyClick(&w, Qt::Key_F1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return one->State() == dsPlaying; }, 2000));

    // The long track from a share that answers each read in 5 ms, through the window's loading.
    TSlowReads slow({longTrack.toStdString()}, 5);
    TMediaItem item;
    item.Kind = mkMusic;
    item.Title = QStringLiteral("Long track");
    item.FileName = longTrack;
    w.Loading()->LoadIntoDeck(w.Loading()->Deck(1), item, QString());
    EXPECT_EQ(two->lblTitle->text(), QStringLiteral("Long track"));
    EXPECT_TRUE(two->IsLoading());
    // F5 (play player 2) while it is still opening: it starts as soon as it can.
    QTest::keyClick(&w, Qt::Key_F5);

    // Player 1's remaining time as the window shows it, sampled while player 2 loads.
    QStringList shown;
    QElapsedTimer clock;
    clock.start();
    while ((two->IsLoading() || two->Player().Analysing()) && clock.elapsed() < 60000) {
        const QString text = one->lblRemaining->Text();
        if (shown.isEmpty() || shown.last() != text)
            shown << text;
        QTest::qWait(50);
    }
    ASSERT_FALSE(two->IsLoading()) << "player 2 never opened its stream";
    EXPECT_GT(slow.Reads(), 100) << "the load did not read through the slowed share";
    // The load took seconds; every second of it showed on player 1.
    const qint64 loadMs = clock.elapsed();
    EXPECT_GT(loadMs, 1000) << "the share was not slow enough to show anything";
    EXPECT_GE(shown.size(), int(loadMs / 1000)) << shown.join(u' ').toStdString();
    for (qsizetype i = 1; i < shown.size(); ++i)
        EXPECT_LT(shown[i], shown[i - 1]) << "player 1's remaining time went back or stood still";

    // Player 2 plays (the F5 given while it opened) and is heard once player 1 stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return two->State() == dsPlaying; }, 5000));
    QTest::keyClick(&w, Qt::Key_F3); // stop player 1
    EXPECT_EQ(one->State(), dsReady);
    PulseCapture capture;
    ASSERT_TRUE(capture.start());
    QTest::qWait(1200);
    const Signal heard = capture.stop();
    EXPECT_GT(peakOf(heard.samples), 0.05) << "the test sink heard nothing of player 2";
    EXPECT_NEAR(toneFrequency(heard.channel(0), heard.rate), 330.0, 5.0);
    EXPECT_EQ(two->State(), dsPlaying);
    QTest::keyClick(&w, Qt::Key_F7); // stop player 2
}
