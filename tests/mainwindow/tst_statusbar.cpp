/*
 * Checks what the status bar shows and for how long, first on the text and timing helpers alone
 * and then on a real main window. Time is handed in as plain millisecond numbers, or through the
 * fixture's Ticks and WallClock, so a minute or eight seconds pass without waiting. In the window
 * tests a step sets Ticks first and then calls ClockTimer by hand, after which the panels are
 * read. The interface language is state shared by the whole program, and texts are built in the
 * language set at that moment, so tests set it before asking for a text.
 */
#include "MainTestSupport.h"
#include "audio/uAudio.h"
#include "mainwindow/uDropoutWatch.h"
#include "mainwindow/uStatusPanels.h"
#include "mainwindow/uStatusTexts.h"

#include <QLabel>
#include <QTest>

using namespace vopa;
using vopa::test::MainWindowTest;

// The dropout warning comes with a rise of the counts and goes a minute after the last rise;
// a lower sum (the engine restarted) is a new start, not a rise.
TEST(DropoutWatch, WarnsForAMinuteAfterEachRise)
{
    // One reading: the dropout sum and time in ms handed to Update, then the result expected from
    // Update and the state expected from Warning.
    struct Step
    {
        std::uint64_t total;
        std::int64_t now;
        // True only when the warning appears or disappears, not when the sum merely rises while it
        // is already showing.
        bool changed;
        bool warning;
    };
    // The steps build on each other and must stay in order. The rise at 100000 restarts the minute
    // begun at 64000: the warning would otherwise end at 124000, but it lasts through 159999 and
    // ends at 160000.
    const Step steps[] = {
        {5, 0, false, false},     // the first reading is the base, whatever it holds
        {5, 1000, false, false},  // no rise
        {6, 2000, true, true},    // a rise
        {6, 61000, false, true},  // 59 s later: still within the minute
        {6, 62000, true, false},  // a minute after the rise: gone
        {0, 63000, false, false}, // the engine restarted: counts start again, no rise
        {2, 64000, true, true},   // a rise after the restart
        {3, 100000, false, true}, // another rise keeps it
        {3, 159999, false, true}, {3, 160000, true, false},
    };
    TDropoutWatch watch;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.now);
        // Update has to come first: Warning takes no time of its own, so it can only tell the
        // state as of the last Update.
        EXPECT_EQ(watch.Update(step.total, step.now), step.changed);
        EXPECT_EQ(watch.Warning(), step.warning);
    }
    SetCurrentLanguage(0);
    EXPECT_EQ(DropoutWarningText(), QStringLiteral("haperingen in de audio-uitvoer in de laatste minuut"));
    SetCurrentLanguage(2);
    EXPECT_EQ(DropoutWarningText(), QStringLiteral("audio dropouts in the last minute"));
}

TEST(StatusTexts, PanelsOfEachState)
{
    SetCurrentLanguage(2);
    TStatusInputs in;
    in.DbOK = true;
    in.UseDatabase = true;
    in.DbType = "SQLite";
    // The link text is taken here, in English, and StatusPanelTexts passes it on as it stands.
    // Only the labels around it follow the language at the time of the call.
    in.LinkText = LinkNotConnectedText();
    in.ProfileText = "Studio A";
    in.AudioText = "WASAPI 48000 Hz";
    in.Message = "Loaded";
    auto t = StatusPanelTexts(in);
    EXPECT_EQ(t[0], QStringLiteral("  ●  CONNECTED TO DATABASE"));
    EXPECT_EQ(t[1], "  DATABASE:  SQLite");
    EXPECT_EQ(t[2], "  VOPA-IO:  not connected");
    EXPECT_EQ(t[3], "  SOUND CARD PRESET :  Studio A");
    EXPECT_EQ(t[4], "  AUDIO:  WASAPI 48000 Hz");
    EXPECT_EQ(t[5], "  Loaded");

    in.DbOK = false;
    in.UseDatabase = false;
    in.ServerOnline = true;
    in.LinkText = "connected to 127.0.0.1";
    in.Message.clear();
    SetCurrentLanguage(0);
    t = StatusPanelTexts(in);
    EXPECT_EQ(t[0], QStringLiteral("  ○  GEEN DATABANK"));
    // DbType still holds "SQLite" here, so the panel is emptied by the database being off, not by
    // a missing type.
    EXPECT_EQ(t[1], "");
    EXPECT_EQ(t[2], QStringLiteral("  VOPA-IO:  connected to 127.0.0.1   SERVER: ●"));
    EXPECT_EQ(t[3], "  GELUIDSKAART PRESET :  Studio A");
    // An empty message still leaves the two spaces of indent, so tests for "no message" compare
    // with two spaces, not with an empty string.
    EXPECT_EQ(t[5], "  ");
}

TEST(StatusTexts, AudioProfileTextMarksChangedChoices)
{
    // Declared first so that it is destroyed last: the settings and the profile store both have
    // their files in this directory.
    QTemporaryDir dir;
    TSettings s(dir.filePath("settings.ini"));
    TAudioProfiles store(dir.filePath("audioprofielen.ini"));
    SetCurrentLanguage(2);
    s.Audio.Profile.clear();
    EXPECT_EQ(AudioProfileText(s, store), "(no profile)");

    s.Audio.Profile = "Studio";
    EXPECT_EQ(AudioProfileText(s, store), "Studio"); // named, but not in the store

    // The profile is stored from the current settings, so the two agree and no mark is added until
    // one of them changes.
    store.Store(TAudioProfiles::FromSettings(s, "Studio"));
    EXPECT_EQ(AudioProfileText(s, store), "Studio");
    s.Audio.Profile = "studio"; // names match without regard to case
    EXPECT_EQ(AudioProfileText(s, store), "studio");

    s.Audio.Out[1] = "Another output";
    // The name keeps the spelling of the settings, not that of the store, even when a stored
    // profile was found and compared.
    EXPECT_EQ(AudioProfileText(s, store), "studio (changed)");
    SetCurrentLanguage(3);
    EXPECT_EQ(AudioProfileText(s, store), QStringLiteral("studio (geändert)"));
    SetCurrentLanguage(0);
}

TEST(StatusTexts, ClockAndDateInTheInterfaceLanguage)
{
    // Hour, minute and second are single digits, to show that the clock pads them with zeros.
    const QDateTime t(QDate(2026, 12, 15), QTime(9, 5, 3));
    EXPECT_EQ(ClockText(t), "09:05:03");
    EXPECT_EQ(ClockText(QDateTime(QDate(2026, 1, 1), QTime(23, 59, 59))), "23:59:59");
    const struct
    {
        int language;
        QString date;
    } cases[] = {{0, "dinsdag 15 december 2026"},
                 {1, QStringLiteral("mardi 15 décembre 2026")},
                 {2, "Tuesday 15 December 2026"},
                 {3, "Dienstag 15 Dezember 2026"}};
    for (const auto& c : cases) {
        SetCurrentLanguage(c.language);
        EXPECT_EQ(DateText(t), c.date) << c.language;
    }
    SetCurrentLanguage(0);
    // The day of the month, unlike the clock, gets no leading zero.
    EXPECT_EQ(DateText(QDateTime(QDate(2027, 3, 1), QTime(0, 0))), "maandag 1 maart 2027");
}

TEST(StatusTexts, MessageStaysEightSecondsAndANewerOneRestartsIt)
{
    TStatusMessage m;
    EXPECT_FALSE(m.ExpireAt(0)); // nothing to expire
    m.Show("first", 1000);
    // Expiry needs more than 8000 ms: 9000 - 1000 is exactly 8000, so the message stays. ExpireAt
    // returns true only on the call that removes a text.
    EXPECT_FALSE(m.ExpireAt(9000)); // exactly 8 s: still shown
    m.Show("second", 6000);         // 5 s later: replaces it at once
    EXPECT_EQ(m.Text(), "second");
    // The first message would have ended here, at 9001. The second counts from 6000, so it lasts
    // through 14000 and goes at 14001.
    EXPECT_FALSE(m.ExpireAt(9001));
    EXPECT_FALSE(m.ExpireAt(14000));
    EXPECT_TRUE(m.ExpireAt(14001));
    EXPECT_EQ(m.Text(), "");
    EXPECT_FALSE(m.ExpireAt(20000));
}

TEST_F(MainWindowTest, MessageDisappearsBetween8And8Point25SecondsAtAnyTimerPhase)
{
    TfrmMain& w = MakeWindow();
    // With runs every 250 ms, the first one more than 8000 ms after the message is the 33rd in
    // each case: 8250, 8249, 8125 and 8001 ms for phases 0, 1, 125 and 249. Hence a lower bound
    // that is excluded and an upper bound that is included.
    for (const std::int64_t phase : {0, 1, 125, 249}) {
        // The clock timer runs every 250 ms; the message is shown `phase` ms after one run.
        const std::int64_t shownAt = Ticks + phase;
        Ticks = shownAt;
        w.ShowStatusMessage("Bestand niet gevonden");
        EXPECT_EQ(w.StatusPanels()->PanelText(5), "  Bestand niet gevonden");
        // Stays -1 if the message is still there after ten seconds, which the assertion below the
        // loop reports.
        std::int64_t goneAt = -1;
        for (std::int64_t t = shownAt - phase + 250; t < shownAt + 10000; t += 250) {
            Ticks = t;
            App->ClockTimer();
            if (w.StatusMessage().isEmpty()) {
                goneAt = t;
                break;
            }
        }
        ASSERT_GE(goneAt, 0) << phase;
        EXPECT_GT(goneAt - shownAt, 8000) << phase;
        EXPECT_LE(goneAt - shownAt, 8250) << phase;
        EXPECT_EQ(w.StatusPanels()->PanelText(5), "  ") << phase;
        Ticks += 1000;
    }
}

TEST_F(MainWindowTest, MessageExpiresAlsoWhileMinimised)
{
    TfrmMain& w = MakeWindow();
    w.show();
    w.ShowStatusMessage("Audio: iets");
    w.setWindowState(Qt::WindowMinimized);
    // Without this precondition the test could pass without having covered the minimised state.
    ASSERT_FALSE(w.VisualsActive());
    Ticks += 8001;
    App->ClockTimer();
    EXPECT_EQ(w.StatusMessage(), "");
    EXPECT_EQ(w.StatusPanels()->PanelText(5), "  ");
}

TEST_F(MainWindowTest, ClockWaitsHalfASecondAfterRestore)
{
    TfrmMain& w = MakeWindow();
    w.show();
    auto* clock = w.findChild<QLabel*>("lblClock");
    auto* date = w.findChild<QLabel*>("lblDate");
    // The labels are found by object name, and findChild gives null for an unknown one, so stop
    // here before they are used.
    ASSERT_TRUE(clock && date);
    EXPECT_EQ(clock->text(), "09:05:03"); // shown at once during construction
    EXPECT_EQ(date->text(), "dinsdag 15 december 2026");

    w.setWindowState(Qt::WindowMinimized);
    // The displayed time comes from WallClock and the delays from Ticks, so both move on by the
    // same minute.
    WallClock = WallClock.addSecs(60);
    Ticks += 60000;
    App->ClockTimer();
    EXPECT_EQ(clock->text(), "09:05:03"); // frozen while minimised

    w.setWindowState(Qt::WindowNoState);
    const std::int64_t restoredAt = Ticks;
    for (const std::int64_t after : {0, 250, 499}) {
        Ticks = restoredAt + after;
        App->ClockTimer();
        EXPECT_EQ(clock->text(), "09:05:03") << after;
        EXPECT_FALSE(w.VisualsActive()) << after;
    }
    Ticks = restoredAt + 500;
    // Checked before the timer runs: the half second is over by the tick count alone, while the
    // label waits for the next ClockTimer.
    EXPECT_TRUE(w.VisualsActive());
    App->ClockTimer();
    EXPECT_EQ(clock->text(), "09:06:03");
}

TEST_F(MainWindowTest, PanelsFollowTheSettings)
{
    Settings().Database.Use = false;
    Settings().Audio.Profile.clear();
    SetCurrentLanguage(2);
    TfrmMain& w = MakeWindow();
    w.resize(1600, 940);
    w.show();
    // Lets pending events, such as those from resizing and showing, be handled before widths are
    // read.
    QTest::qWait(0);
    const TStatusPanels* bar = w.StatusPanels();
    EXPECT_EQ(bar->PanelText(0), QStringLiteral("  ○  NO DATABASE"));
    EXPECT_EQ(bar->PanelText(1), "");
    EXPECT_EQ(bar->PanelWidth(1), 0); // empty database-kind panel
    EXPECT_EQ(bar->PanelText(2), "  VOPA-IO:  not connected");
    EXPECT_EQ(bar->PanelText(3), "  SOUND CARD PRESET :  (no profile)");
    // No sound server in this test: the window comes up and says so.
    EXPECT_FALSE(AudioEngine().Available());
    EXPECT_EQ(bar->PanelText(4), "  AUDIO:  No audio: " + AudioEngine().LastError());
    // An empty reason would let the comparison above pass with nothing after "No audio: ".
    EXPECT_FALSE(AudioEngine().LastError().isEmpty());
    EXPECT_EQ(w.AudioText(), bar->PanelText(4).mid(QStringLiteral("  AUDIO:  ").size()));

    // The other panels share the spare width; the message panel keeps 150 px and the rest.
    int used = 0;
    for (int i = 0; i < 5; ++i)
        used += bar->PanelWidth(i);
    EXPECT_GE(bar->width() - used, 150);
    // The extra 4 px leave room for rounding to whole pixels.
    EXPECT_LE(bar->width() - used, 150 + 4);

    // The language changes every panel text with it.
    SetCurrentLanguage(3);
    // Setting the language alone does not touch a text already shown; this call has the panels
    // filled again.
    App->ApplyLanguage();
    EXPECT_EQ(bar->PanelText(0), "  ○  KEINE DATENBANK");
    EXPECT_EQ(bar->PanelText(2), "  VOPA-IO:  nicht verbunden");
}

TEST(StatusPanels, NarrowBarShrinksInProportionNotBelow40)
{
    TStatusPanels bar;
    bar.resize(1600, 26);
    bar.show();
    std::array<QString, kStatusPanelCount> texts = {"  ●  CONNECTED TO DATABASE", "  DATABASE:  SQLite",
                                                    "  VOPA-IO:  not connected",  "  SOUND CARD PRESET :  x",
                                                    "  AUDIO:  WASAPI",           "  message"};
    bar.SetTexts(texts);
    std::array<int, 5> wide{};
    for (int i = 0; i < 5; ++i)
        wide[std::size_t(i)] = bar.PanelWidth(i);
    // Only the size changes, with no new SetTexts, so the bar must work out its widths again from
    // the texts it holds.
    bar.resize(500, 26); // narrower than the natural widths plus 150 px
    for (int i = 0; i < 5; ++i) {
        EXPECT_LT(bar.PanelWidth(i), wide[std::size_t(i)]) << i;
        EXPECT_GE(bar.PanelWidth(i), 40) << i;
    }
    // Longer texts keep more room than shorter ones.
    EXPECT_GT(bar.PanelWidth(0), bar.PanelWidth(4));
    // Five panels of 40 px need 200 px, twice this bar, yet the minimum holds.
    bar.resize(100, 26);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(bar.PanelWidth(i), 40) << i;
}

TEST(StatusTexts, OutputLostNamesTheLostOutputsInEachLanguage)
{
    const struct
    {
        int language;
        // Indexes 0 to 2 are players 1 to 3 and index 3 is the jingle palette; names are listed in
        // that order. With none lost the text is empty rather than a sentence without names.
        std::array<bool, 4> lost;
        QString text;
    } cases[] = {
        {0,
         {true, false, false, false},
         QStringLiteral("Audio-uitgang weggevallen: speler 1. Wat daar speelde, is gestopt.")},
        {1,
         {false, true, false, true},
         QStringLiteral(
             "Sortie audio perdue : lecteur 2, palette de jingles. Ce qui y jouait s'est arrêté.")},
        {2,
         {true, true, true, true},
         QStringLiteral(
             "Audio output lost: player 1, player 2, player 3, jingle palette. What was playing there "
             "has stopped.")},
        {3,
         {false, false, true, false},
         QStringLiteral("Audioausgang verloren: Player 3. Was dort lief, wurde gestoppt.")},
        {2, {false, false, false, false}, QString()},
    };
    for (const auto& c : cases) {
        SetCurrentLanguage(c.language);
        EXPECT_EQ(OutputLostText(c.lost), c.text) << c.language;
    }
    SetCurrentLanguage(0);
}

TEST(StatusTexts, AnOutputLossIsToldOnceUntilTheOutputCameBack)
{
    SetCurrentLanguage(2);
    TOutputLossWatch watch;
    const std::array<bool, 4> none{};
    const std::array<bool, 4> player1{true, false, false, false};
    const std::array<bool, 4> player1AndJingles{true, false, false, true};
    EXPECT_EQ(watch.Poll(none), "");
    EXPECT_EQ(watch.Poll(player1), "Audio output lost: player 1. What was playing there has stopped.");
    EXPECT_EQ(watch.Poll(player1), ""); // still gone: not told again on every tick
    // Another output goes: the notice names every output that is gone.
    EXPECT_EQ(watch.Poll(player1AndJingles),
              "Audio output lost: player 1, jingle palette. What was playing there has stopped.");
    EXPECT_EQ(watch.Poll(player1AndJingles), "");
    // This poll gives no text but is needed: it lets the watch see the output back, so that the
    // same loss counts as new on the next line.
    EXPECT_EQ(watch.Poll(none), ""); // back after a restart
    EXPECT_EQ(watch.Poll(player1), "Audio output lost: player 1. What was playing there has stopped.");
    SetCurrentLanguage(0);
}
