// The settings dialog offscreen, over a private settings file and profile store, with the real
// audio engine on the test sound servers, real loopback servers for the studio-link test and the
// demo station for the database test.

#include "../link/LinkTestServer.h"
#include "DemoStation.h"
#include "TestSupport.h"
#include "TickWatch.h"
#include "audio/uAudio.h"
#include "audio/uAudioProfiles.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "core/ui/uTheme.h"
#include "players/uDeckPlayer.h"
#include "settingsdialog/uConfig.h"
#include "settingsdialog/uConfigLoudness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <deque>
#include <gtest/gtest.h>
#include <optional>

using namespace vopa;
using namespace vopa::test;
using namespace vopa::audio;

namespace {

// A file that cannot be opened reads the same as an empty one, so comparing two readings proves
// something only when the first is known to hold bytes.
QByteArray ReadAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Selects the item whose text (or data) is `text`; false when there is none.
bool Choose(QComboBox* combo, const QString& text, bool byData = false)
{
    // Both searches give -1 when nothing matches. The text search is exact and case-sensitive, so
    // a test has to pass the caption as it stands in the current language. The data is the value
    // that gets stored, such as "ASIO" behind the caption "JACK".
    const int i = byData ? combo->findData(text) : combo->findText(text);
    if (i < 0)
        return false;
    // Qt signals a changed index only when it really changes: choosing the item that is already
    // current returns true but sets nothing in motion in the dialog.
    combo->setCurrentIndex(i);
    return true;
}

// The captions in list order, so that one comparison checks both which entries there are and where
// they stand.
QStringList Items(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// The status labels tell success from failure by this colour: the tests expect (40, 160, 70) after
// a successful test and (220, 60, 50) after a failed one.
QColor TextColor(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

} // namespace

// Gives each test its own folder, settings, profile store and engine, and one dialog at a time
// whose questions are answered from the members below. A test sets up Settings() first, calls
// Open(), drives the public controls and then checks memory, the file or the running engine.
class ConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body; without a folder the two ini
        // files would have no private place.
        ASSERT_TRUE(Dir.isValid());
        // Nothing is loaded or saved at this point. The settings file comes into being only when a
        // test or the dialog saves, and the database test relies on that when it checks that no
        // file exists.
        InstallSettings(std::make_unique<TSettings>(SettingsFile()));
        InstallAudioProfileStore(std::make_unique<TAudioProfiles>(ProfileFile()));
        // The engine is installed but not started. A test that needs it running calls Start itself
        // and then measures restarts from StartCount().
        InstallAudioEngine(std::make_unique<TAudioEngine>());
        // Language 0 is Dutch, the language of the texts that most tests compare with. 1 is
        // French, 2 English and 3 German.
        SetCurrentLanguage(0);
        TThemeManager::LoadStyles();
        TThemeManager::Apply(QStringLiteral("Carbon"));
    }
    void TearDown() override
    {
        // The dialog goes first, while the engine, the store and the settings are still installed;
        // these then leave in the reverse of the order in which SetUp put them there.
        Dialog.reset();
        InstallAudioEngine(nullptr);
        InstallAudioProfileStore(nullptr);
        InstallSettings(nullptr);
        // The language and the style do not belong to the fixture and outlive it, so a test that
        // changed them must not leave them to the next one.
        SetCurrentLanguage(0);
        TThemeManager::Apply(QStringLiteral("Carbon"));
    }

    QString SettingsFile() const { return Dir.filePath("settings.ini"); }
    QString ProfileFile() const { return Dir.filePath("audioprofielen.ini"); }

    // The dialog with its questions answered by the test: every box is noted; questions take
    // the next answer of Answers (No when none is left); the input box gives InputName.
    TfrmConfig& Open(bool ASettle = true)
    {
        // The hooks take the place of the modal boxes, which would otherwise wait for a user. They
        // capture the fixture, so the dialog must not outlive its members.
        TfrmConfig::THooks hooks;
        hooks.Message = [this](QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons) {
            // The box is noted before an answer is looked for, so Boxes also counts the boxes for
            // which the test had prepared no answer.
            Boxes.push_back({icon, text});
            if (Answers.empty())
                return QMessageBox::No;
            const QMessageBox::StandardButton a = Answers.front();
            Answers.pop_front();
            return a;
        };
        hooks.InputText = [this](const QString&, const QString&, QString& value) {
            ++Inputs;
            // `value` comes in as the name the dialog proposes and goes out as the name typed, so
            // the proposal has to be kept before it is overwritten.
            Prefilled = value;
            value = InputName;
            // A null InputName plays Cancel. A string of spaces is not null and plays OK with a
            // blank name; the profile test uses both.
            return !InputName.isNull();
        };
        hooks.ChooseFolder = [this](const QString&, const QString&) { return Folder; };
        hooks.ChooseFile = [this](const QString&, const QString& start) {
            FileStart = start;
            return File;
        };
        // Short limits keep the link tests quick: even 1000 ms and 600 ms together stay far below
        // the 20000 ms that Settle allows.
        hooks.LinkConnectTimeoutMs = 1000;
        hooks.LinkWaitMs = 600;
        // The new dialog is built before the assignment destroys the one before it, so a reference
        // from an earlier Open is dead after this line. There is no parent, which leaves the
        // unique_ptr as the only owner.
        Dialog = std::make_unique<TfrmConfig>(hooks, nullptr);
        // show() returns at once where exec() would hold the test in its own event loop. It is
        // needed all the same: isVisible() is false for every row of a window that was never
        // shown.
        Dialog->show();
        if (ASettle) {
            // An EXPECT, because ASSERT can only be used in a function that returns void. After a
            // timeout the test goes on with a dialog that is still busy.
            EXPECT_TRUE(Settle());
        }
        return *Dialog;
    }

    // Waits until the dialog's output list and tests have answered.
    bool Settle(int ATimeoutMs = 20000)
    {
        // qWaitFor keeps the event loop running between its checks, and the answers of the workers
        // arrive through that loop. All three jobs must be idle at the same check; with no dialog,
        // or with nothing pending, it returns true without waiting.
        return QTest::qWaitFor(
            [this] {
                return !Dialog ||
                       (!Dialog->OutputsPending() && !Dialog->DbTestRunning() && !Dialog->LinkTestRunning());
            },
            ATimeoutMs);
    }

    // The engine restart the dialog asks its caller for, run to its end.
    TAudioRestartResult RestartAndWait(bool ASaveAfter)
    {
        // `context` and `outcome` are used by the callback and therefore live on this stack until
        // the wait is over. It makes no difference to the wait whether the answer comes during the
        // call or later.
        QObject context;
        std::optional<TAudioRestartResult> outcome;
        RestartAudioEngine(&context, ASaveAfter, [&outcome](const TAudioRestartResult& r) { outcome = r; });
        EXPECT_TRUE(QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 20000));
        // After a timeout the caller gets a default result instead of reading an empty optional;
        // the EXPECT above has by then recorded the failure.
        return outcome.value_or(TAudioRestartResult{});
    }

    QTemporaryDir Dir;
    // Members are destroyed in reverse order, so Boxes, Answers and the strings below would go
    // before the dialog whose hooks write to them. The reset in TearDown ends the dialog while
    // they still exist.
    std::unique_ptr<TfrmConfig> Dialog;
    std::vector<std::pair<QMessageBox::Icon, QString>> Boxes;
    // Taken from the front, one for each box shown, whether the box asks something or only tells
    // something.
    std::deque<QMessageBox::StandardButton> Answers;
    int Inputs = 0;
    QString Prefilled;
    QString InputName;
    QString Folder;
    QString File;      // what the file choice answers
    QString FileStart; // where the file choice began
};

// ---- style ------------------------------------------------------------------------------------

TEST_F(ConfigTest, OnlyAStyleChangeAndOkSavesTheStyleAndLeavesTheRunningAudioAlone)
{
    VOPA_REQUIRE_PULSE();
    const QString tone = Dir.filePath("tone.wav");
    // The tone has to outlast all that follows, because the last checks want the stream to be
    // still playing.
    ASSERT_TRUE(makeTone(tone, 440, 10, 0.3));
    TAudioEngine& engine = AudioEngine();
    ASSERT_TRUE(engine.Start(Settings())) << engine.LastError().toStdString();
    Settings().Save();
    TDeckPlayer player;
    player.SetChannel(0);
    TMediaItem item;
    item.FileName = tone;
    ASSERT_TRUE(player.LoadItem(item));
    ASSERT_TRUE(player.Play());
    const audio::HSTREAM stream = player.Stream();
    // Each engine restart raises this count by one, so an unchanged count at the end shows that
    // there was none. The stream handle and the device list are kept for the same comparison.
    const int starts = engine.StartCount();
    const std::vector<int> devices = engine.InitializedDevices();

    TfrmConfig& d = Open();
    // Any style but Carbon will do. The check below stops the test when the last style is Carbon
    // itself, since choosing it would then change nothing and prove nothing.
    const QString other = TThemeManager::AvailableStyles().constLast();
    ASSERT_NE(other, QStringLiteral("Carbon"));
    ASSERT_TRUE(Choose(d.cbLayoutStyle, other));
    EXPECT_EQ(TThemeManager::ActiveStyleName(), other); // the preview is live
    QTest::mouseClick(d.btnOK, Qt::LeftButton);

    EXPECT_EQ(d.result(), QDialog::Accepted);
    // The dialog does not restart the engine itself; it only reports through this flag that its
    // caller should.
    EXPECT_FALSE(d.AudioRestartWanted());
    EXPECT_EQ(engine.StartCount(), starts);
    EXPECT_EQ(engine.InitializedDevices(), devices);
    // The same stream still plays on the same output.
    BASS_CHANNELINFO info{};
    // BASS refuses this call for a handle that has been freed, so success means that the stream
    // from before the dialog still exists, and not a new one in its place.
    EXPECT_TRUE(BASS_ChannelGetInfo(stream, &info));
    EXPECT_EQ(BASS_ChannelIsActive(stream), DWORD(BASS_ACTIVE_PLAYING));
    EXPECT_EQ(player.Stream(), stream);
    // A second TSettings on the same path shows what was really written, apart from what the
    // installed settings hold in memory.
    TSettings reread(SettingsFile());
    reread.Load();
    EXPECT_EQ(reread.Layout.StyleName, other);
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(ConfigTest, CancelAfterAStylePreviewRestoresTheStyleAndWritesNothing)
{
    Settings().General.StationName = QStringLiteral("Radio Test");
    Settings().Save();
    const QByteArray before = ReadAll(SettingsFile());
    // Without this check a missing file would read as empty both before and after, and the
    // comparison at the end would pass for nothing.
    ASSERT_FALSE(before.isEmpty());

    TfrmConfig& d = Open();
    const QString other = TThemeManager::AvailableStyles().constLast();
    ASSERT_TRUE(Choose(d.cbLayoutStyle, other));
    EXPECT_EQ(TThemeManager::ActiveStyleName(), other);
    // A second, ordinary edit beside the style: it was never applied live, so Cancel only has to
    // leave it out of the settings and the file.
    d.edGenStation->setText(QStringLiteral("Changed"));
    QTest::mouseClick(d.btnCancel, Qt::LeftButton);

    EXPECT_EQ(d.result(), QDialog::Rejected);
    // The preview had already changed the style of the whole application, so Cancel has to apply
    // the old one again; closing the window is not enough.
    EXPECT_EQ(TThemeManager::ActiveStyleName(), QStringLiteral("Carbon"));
    EXPECT_EQ(ReadAll(SettingsFile()), before);
    EXPECT_EQ(Settings().General.StationName, QStringLiteral("Radio Test"));
    EXPECT_FALSE(d.AudioRestartWanted());
}

TEST_F(ConfigTest, EscapeIsCancelAndAlsoTakesThePreviewBack)
{
    TfrmConfig& d = Open();
    const QString other = TThemeManager::AvailableStyles().constLast();
    ASSERT_TRUE(Choose(d.cbLayoutStyle, other));
    // The key goes to the dialog and not to its Cancel button, so this covers the other way out.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(TThemeManager::ActiveStyleName(), QStringLiteral("Carbon"));
}

// ---- outputs ----------------------------------------------------------------------------------

TEST_F(ConfigTest, SwitchingToJackShowsItsRowsAndPairsAndBackListsPulseAudioWithTheStoredChoices)
{
    VOPA_REQUIRE_PULSE();
    VOPA_REQUIRE_JACK();
    // The settings keep the names "WASAPI" and "ASIO", which this dialog shows as PulseAudio and
    // JACK. The tests therefore store and choose by these names and compare the captions
    // separately.
    Settings().Audio.Api = QStringLiteral("WASAPI");
    Settings().Audio.Out[1] = QString::fromLatin1(kTestSinkDescription);
    // An output is stored twice, as a description in Out and as an identifier in OutId.
    // SelectedOutput(i) gives the first and SelectedOutput(i, true) the second.
    Settings().Audio.OutId[1] = QString::fromLatin1(kTestSink);
    Settings().Layout.DeckCount = 3;

    TfrmConfig& d = Open();
    // isVisible() is true only when every parent is visible as well. On a tab that is not in front
    // every row would count as hidden, so the audio tab has to be current before the checks on
    // rows.
    d.pcConfig->setCurrentWidget(d.tsAudio);
    EXPECT_EQ(Items(d.cbAudioApi), (QStringList{QStringLiteral("PulseAudio"), QStringLiteral("JACK")}));
    EXPECT_FALSE(d.RowOf(d.cbAudioBuffer)->isVisible());
    EXPECT_FALSE(d.RowOf(d.btnAsioPanel)->isVisible());

    ASSERT_TRUE(Choose(d.cbAudioApi, QStringLiteral("ASIO"), true));
    // Another path means another list of outputs, which is fetched in the background; the combo
    // boxes may be read only after that.
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(d.RowOf(d.cbAudioBuffer)->isVisible());
    EXPECT_TRUE(d.RowOf(d.btnAsioPanel)->isVisible());
    // The dummy server's eight playback ports make four stereo pairs; no default entry.
    const QStringList pairs = Items(d.FOutCombos[0]);
    // An ASSERT, because the next lines read pairs[0]. Eight ports taken two by two give 8 / 2 = 4
    // entries.
    ASSERT_EQ(pairs.size(), 4) << pairs.join(u'\n').toStdString();
    EXPECT_TRUE(pairs[0].contains(QStringLiteral("playback_1 / ")) &&
                pairs[0].contains(QStringLiteral("playback_2")))
        << pairs[0].toStdString();
    EXPECT_TRUE(d.SelectedOutput(0).endsWith(QStringLiteral("|0")));
    // Player 2 had a PulseAudio sink stored, which does not occur in the JACK list, so it stands
    // on the first pair just like player 1.
    EXPECT_TRUE(d.SelectedOutput(1, true).endsWith(QStringLiteral("|0")));

    ASSERT_TRUE(Choose(d.cbAudioApi, QStringLiteral("WASAPI"), true));
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(d.RowOf(d.cbAudioBuffer)->isVisible());
    EXPECT_FALSE(d.RowOf(d.btnAsioPanel)->isVisible());
    for (QComboBox* combo : d.FOutCombos) {
        const QStringList items = Items(combo);
        // The default entry and at least one real output; the index below needs the first of them.
        ASSERT_GE(items.size(), 2);
        EXPECT_EQ(items[0], QStringLiteral("Standaarduitvoer van het systeem"));
        // filter() keeps every entry that contains the text, so a count of exactly one rules out
        // both a missing sink and one that is listed twice.
        EXPECT_TRUE(items.filter(QString::fromLatin1(kTestSinkDescription)).size() == 1)
            << items.join(u'|').toStdString();
    }
    // The stored choices: player 2 on the test sink, the others on the default entry.
    EXPECT_EQ(d.SelectedOutput(1), QString::fromLatin1(kTestSinkDescription));
    // The detour through JACK, where this player stood on another output, has not replaced the
    // choice that was stored for PulseAudio.
    EXPECT_EQ(d.SelectedOutput(1, true), QString::fromLatin1(kTestSink));
    EXPECT_EQ(d.FOutCombos[0]->currentIndex(), 0);
    // The default entry names no particular output, and its stored form is an empty string.
    EXPECT_EQ(d.SelectedOutput(0), QString());
}

TEST_F(ConfigTest, TheDefaultEntryAndThePathsAreNamedForThisSystemInEveryLanguage)
{
    // Indexed by language number. The texts hold accented letters in UTF-8, hence fromUtf8 in the
    // comparisons; fromLatin1 would break those letters.
    const char* expected[] = {"Standaarduitvoer van het systeem", "Sortie par défaut du système",
                              "System default output", "Standardausgabe des Systems"};
    for (int language = 0; language < 4; ++language) {
        SetCurrentLanguage(language);
        // Each turn opens a new dialog after the language is set, and the dialog of the turn
        // before is destroyed by it.
        TfrmConfig& d = Open();
        EXPECT_EQ(d.FOutCombos[0]->itemText(0), QString::fromUtf8(expected[language]));
        EXPECT_EQ(DefaultOutputCaption(language), QString::fromUtf8(expected[language]));
        EXPECT_EQ(d.cbAudioApi->itemText(0), QStringLiteral("PulseAudio"));
        EXPECT_EQ(d.cbAudioApi->itemData(1).toString(), QStringLiteral("ASIO"));
    }
    // The stored name is matched without regard to case, and a name that is not known comes back
    // unchanged.
    EXPECT_EQ(AudioApiCaption(QStringLiteral("wasapi")), QStringLiteral("PulseAudio"));
    EXPECT_EQ(AudioApiCaption(QStringLiteral("ASIO")), QStringLiteral("JACK"));
    EXPECT_EQ(AudioApiCaption(QStringLiteral("Other")), QStringLiteral("Other"));
}

TEST_F(ConfigTest, WithoutAJackServerTheJackPathSaysSoAndStoresNoOutput)
{
    // qgetenv gives a null array for a variable that was not set, which differs from one that is
    // set but empty. The end of the test uses that difference to put back exactly what was there.
    const QByteArray saved = qgetenv("JACK_DEFAULT_SERVER");
    qputenv("JACK_DEFAULT_SERVER", "vopa-no-server");
    // Keeps the JACK client library from starting a server of its own, which would undo the
    // situation this test needs.
    qputenv("JACK_NO_START_SERVER", "1");
    TfrmConfig& d = Open();
    ASSERT_TRUE(Choose(d.cbAudioApi, QStringLiteral("ASIO"), true));
    ASSERT_TRUE(Settle());
    // The JACK list is then truly empty: unlike PulseAudio it has no default entry to fall back
    // on.
    EXPECT_EQ(d.FOutCombos[0]->count(), 0);
    EXPECT_EQ(d.lblAudioStatus->text(),
              QStringLiteral("Geen JACK-server antwoordt; JACK is niet te gebruiken."));
    EXPECT_EQ(d.SelectedOutput(0), QString());
    // No output to open a control panel for.
    d.pcConfig->setCurrentWidget(d.tsAudio);
    QTest::mouseClick(d.btnAsioPanel, Qt::LeftButton);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].first, QMessageBox::Information);
    EXPECT_EQ(Boxes[0].second, QStringLiteral("Kies eerst een JACK-uitgang."));
    // The environment belongs to the whole process. Left as it was during this test, it would hide
    // the JACK server from the tests that follow.
    qunsetenv("JACK_NO_START_SERVER");
    if (saved.isNull())
        qunsetenv("JACK_DEFAULT_SERVER");
    else
        qputenv("JACK_DEFAULT_SERVER", saved);
}

// The first two fields are what the user sets; the last two say whether the rows of player 3 and
// of the jingles must then be visible.
struct RowCase
{
    int deckCount;
    bool standalone;
    bool player3;
    bool jingles;
};

class ConfigRows : public ConfigTest, public ::testing::WithParamInterface<RowCase>
{
};

TEST_P(ConfigRows, PlayersAndStandaloneShowTheirOutputRowsAtOnce)
{
    const RowCase c = GetParam();
    TfrmConfig& d = Open();
    d.pcConfig->setCurrentWidget(d.tsAudio);
    // The list begins at two players, so the index is the count less two: 2 gives index 0 and 3
    // gives index 1.
    d.cbLayoutDecks->setCurrentIndex(c.deckCount - 2);
    d.chkGenStandalone->setChecked(c.standalone);
    // Outputs 0 to 2 belong to the players and output 3 to the jingles.
    EXPECT_EQ(d.RowOf(d.FOutCombos[2])->isVisible(), c.player3);
    EXPECT_EQ(d.RowOf(d.FOutCombos[3])->isVisible(), c.jingles);
    EXPECT_TRUE(d.RowOf(d.FOutCombos[0])->isVisible());
    EXPECT_TRUE(d.RowOf(d.FOutCombos[1])->isVisible());
}

// All four combinations of two or three players with and without standalone. The player 3 row
// follows only the number of players, the jingle row only standalone: {3, true, true, false} shows
// player 3 and hides the jingles.
INSTANTIATE_TEST_SUITE_P(Table, ConfigRows,
                         ::testing::Values(RowCase{2, false, false, true}, RowCase{3, false, true, true},
                                           RowCase{3, true, true, false}, RowCase{2, true, false, false}));

TEST_F(ConfigTest, ChoosingThreePlayersInTheListShowsThePlayer3Row)
{
    Settings().Layout.DeckCount = 2;
    TfrmConfig& d = Open();
    d.pcConfig->setCurrentWidget(d.tsLayout);
    // The choice is made while the layout tab is in front, so the row on the other tab has to be
    // switched without being in view at that moment.
    ASSERT_TRUE(Choose(d.cbLayoutDecks, QStringLiteral("3 spelers")));
    d.pcConfig->setCurrentWidget(d.tsAudio);
    EXPECT_TRUE(d.RowOf(d.FOutCombos[2])->isVisible());
}

// ---- profiles ---------------------------------------------------------------------------------

TEST_F(ConfigTest, SavingUnderTheSelectedNameOverwritesUnderAnotherExistingNameAsksFirst)
{
    TAudioProfile a;
    a.Name = QStringLiteral("Studio A");
    a.Api = QStringLiteral("WASAPI");
    a.Rate = 44100;
    a.Buffer = 512;
    // A copy, so that the two profiles differ only in name and rate and a mix-up between them
    // shows in the rate.
    TAudioProfile b = a;
    b.Name = QStringLiteral("Studio B");
    b.Rate = 48000;
    AudioProfileStore().Store(a);
    AudioProfileStore().Store(b);
    Settings().Audio.Profile = QStringLiteral("Studio A");

    TfrmConfig& d = Open();
    d.pcConfig->setCurrentWidget(d.tsAudio);
    ASSERT_EQ(d.SelectedProfileName(), QStringLiteral("Studio A"));
    EXPECT_EQ(d.cbAudioRate->currentText(), QStringLiteral("48000")); // the settings, not the profile
    // The settings stand at 48000 and the selected profile at 44100, so the dialog already differs
    // from the profile when it opens and has to say so before anything is touched.
    EXPECT_EQ(d.FProfileState->text(), QStringLiteral("Gewijzigd - nog niet in het profiel bewaard."));
    EXPECT_TRUE(d.FProfileDelete->isEnabled());

    // Under the selected profile's name: no question, overwritten.
    ASSERT_TRUE(Choose(d.cbAudioRate, QStringLiteral("96000")));
    InputName = QStringLiteral("Studio A");
    QTest::mouseClick(d.FProfileSave, Qt::LeftButton);
    EXPECT_EQ(Prefilled, QStringLiteral("Studio A"));
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(d.FProfileState->text(), QStringLiteral("Bewaard zoals het hier staat."));
    {
        // A store of its own reads the file again: saving a profile reaches the disk at once and
        // does not wait for OK.
        TAudioProfiles file(ProfileFile());
        file.Load();
        TAudioProfile stored;
        ASSERT_TRUE(file.Find(QStringLiteral("Studio A"), stored));
        EXPECT_EQ(stored.Rate, 96000);
    }

    // Under another existing name: asked; No keeps it, Yes overwrites.
    InputName = QStringLiteral("studio b");
    // The name is typed in small letters on purpose. It has to be recognised as the existing
    // "Studio B", while the question repeats it as it was typed.
    Answers = {QMessageBox::No};
    QTest::mouseClick(d.FProfileSave, Qt::LeftButton);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].first, QMessageBox::Question);
    EXPECT_EQ(Boxes[0].second, QStringLiteral("Er is al een profiel \"studio b\". Dat overschrijven?"));
    {
        TAudioProfiles file(ProfileFile());
        file.Load();
        TAudioProfile stored;
        ASSERT_TRUE(file.Find(QStringLiteral("Studio B"), stored));
        EXPECT_EQ(stored.Rate, 48000);
    }
    Answers = {QMessageBox::Yes};
    QTest::mouseClick(d.FProfileSave, Qt::LeftButton);
    EXPECT_EQ(Boxes.size(), 2u);
    {
        TAudioProfiles file(ProfileFile());
        file.Load();
        TAudioProfile stored;
        ASSERT_TRUE(file.Find(QStringLiteral("Studio B"), stored));
        EXPECT_EQ(stored.Rate, 96000);
        // Still two profiles: "studio b" replaced "Studio B" and did not become a third beside it.
        EXPECT_EQ(file.Count(), 2);
    }
    // Compared without regard to case, so the test leaves open which of the two spellings the
    // profile keeps.
    EXPECT_TRUE(SameTextAscii(d.SelectedProfileName(), QStringLiteral("Studio B")));

    // A new name: stored without a question; Cancel and an empty name store nothing.
    InputName = QStringLiteral("  Mobile  ");
    QTest::mouseClick(d.FProfileSave, Qt::LeftButton);
    EXPECT_EQ(Boxes.size(), 2u);
    // Found without the spaces, so the name was trimmed before it was stored.
    EXPECT_EQ(AudioProfileStore().IndexOf(QStringLiteral("Mobile")) >= 0, true);
    InputName = QStringLiteral("   ");
    QTest::mouseClick(d.FProfileSave, Qt::LeftButton);
    InputName = QString();
    QTest::mouseClick(d.FProfileSave, Qt::LeftButton);
    // Studio A, Studio B and Mobile. The name of spaces was trimmed to nothing and the null name
    // counted as Cancel, so neither added a profile.
    EXPECT_EQ(AudioProfileStore().Count(), 3);
}

TEST_F(ConfigTest, ChoosingAProfileShowsItsChoicesAndDeleteAsksFirst)
{
    TAudioProfile a;
    a.Name = QStringLiteral("Live");
    a.Api = QStringLiteral("WASAPI");
    // Differs from the 48000 the dialog starts with, so this rate can only appear in the combo box
    // by way of the profile.
    a.Rate = 88200;
    a.Buffer = 256;
    AudioProfileStore().Store(a);

    TfrmConfig& d = Open();
    d.pcConfig->setCurrentWidget(d.tsAudio);
    EXPECT_EQ(d.FProfileState->text(),
              QStringLiteral("Nog geen profiel gekozen. Bewaar deze instelling onder een eigen naam."));
    EXPECT_FALSE(d.FProfileDelete->isEnabled());
    ASSERT_TRUE(Choose(d.FProfileCombo, QStringLiteral("Live")));
    // A profile brings its own audio path and with it possibly a new list of outputs; the fields
    // are read when that has come to rest.
    ASSERT_TRUE(Settle());
    EXPECT_EQ(d.cbAudioRate->currentText(), QStringLiteral("88200"));
    EXPECT_EQ(d.cbAudioBuffer->currentText(), QStringLiteral("256"));
    EXPECT_EQ(d.FProfileState->text(), QStringLiteral("Bewaard zoals het hier staat."));

    Answers = {QMessageBox::No};
    QTest::mouseClick(d.FProfileDelete, Qt::LeftButton);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].second, QStringLiteral("Het profiel \"Live\" verwijderen?"));
    EXPECT_EQ(AudioProfileStore().Count(), 1);
    Answers = {QMessageBox::Yes};
    QTest::mouseClick(d.FProfileDelete, Qt::LeftButton);
    EXPECT_EQ(AudioProfileStore().Count(), 0);
    EXPECT_EQ(d.SelectedProfileName(), QString());
    // Read again from disk: like saving, deleting takes effect at once and not on OK.
    TAudioProfiles file(ProfileFile());
    file.Load();
    EXPECT_EQ(file.Count(), 0);
}

// ---- studio link test -------------------------------------------------------------------------

TEST_F(ConfigTest, TheLinkTestWithABadPortAsksForAddressAndPortAndConnectsNowhere)
{
    // A real listening server, so that a connection made in spite of the bad input would be
    // noticed at the end.
    LinkTestServer server;
    ASSERT_GT(server.port(), 0);
    TfrmConfig& d = Open();
    d.pcConfig->setCurrentWidget(d.tsInterface);
    d.FIOUse->setChecked(true);
    d.FIOHost->setText(QStringLiteral("127.0.0.1"));
    // One port above the highest valid number 65535, one below the lowest, and none at all.
    for (const QString& port : {QStringLiteral("70000"), QStringLiteral("0"), QString()}) {
        d.FIOPort->setText(port);
        QTest::mouseClick(d.FIOTest, Qt::LeftButton);
        EXPECT_EQ(d.FIOStatus->text(), QStringLiteral("Vul eerst een adres en een poort in."))
            << port.toStdString();
        EXPECT_EQ(TextColor(d.FIOStatus), QColor(220, 60, 50));
    }
    // Now the port is right and only the address is missing: a host of spaces counts as empty once
    // it is trimmed.
    d.FIOPort->setText(QString::number(server.port()));
    d.FIOHost->setText(QStringLiteral("   "));
    QTest::mouseClick(d.FIOTest, Qt::LeftButton);
    EXPECT_EQ(d.FIOStatus->text(), QStringLiteral("Vul eerst een adres en een poort in."));
    // A connection is reported through the event loop, so the list of the server means something
    // only after some time in which one could have come in.
    QTest::qWait(100);
    EXPECT_TRUE(server.connections().empty());
}

TEST_F(ConfigTest, TheLinkTestReportsWelcomeSilenceAndNoConnection)
{
    // Answers only a line that begins with HELLO. The 7 in this reply is the protocol number that
    // must come back in the status text below.
    LinkTestServer answering([](int, const QByteArray& line) {
        return line.trimmed().startsWith("HELLO ") ? QByteArray("WELCOME 7\r\n") : QByteArray();
    });
    LinkTestServer silent(LinkTestServer::silent());
    // A server is started only to be given a port and is destroyed at the end of the block.
    // Nothing listens on that port afterwards, so a connection to it fails.
    int closedPort = 0;
    {
        LinkTestServer gone;
        closedPort = gone.port();
    }
    struct Case
    {
        int port;
        QString text;
        QColor color;
    };
    // The texts are beginnings, compared with startsWith: after "Geen verbinding: " comes a reason
    // that this test does not lay down.
    const Case cases[] = {
        {answering.port(), QStringLiteral("VOPA-IO antwoordt (protocol 7)."), QColor(40, 160, 70)},
        {silent.port(), QStringLiteral("Wel een verbinding, maar geen antwoord van VOPA-IO."),
         QColor(220, 60, 50)},
        {closedPort, QStringLiteral("Geen verbinding: "), QColor(220, 60, 50)},
    };
    TfrmConfig& d = Open();
    d.pcConfig->setCurrentWidget(d.tsInterface);
    d.FIOUse->setChecked(true);
    // With spaces around it on purpose: the test can connect only when the dialog trims the
    // address.
    d.FIOHost->setText(QStringLiteral(" 127.0.0.1 "));
    for (const Case& c : cases) {
        d.FIOPort->setText(QString::number(c.port));
        QTest::mouseClick(d.FIOTest, Qt::LeftButton);
        // Between the click and this line no events are handled, so the busy text must have been
        // set by the click itself and the result cannot have come yet.
        EXPECT_EQ(d.FIOStatus->text(), QStringLiteral("Bezig met testen…"));
        ASSERT_TRUE(Settle());
        EXPECT_TRUE(d.FIOStatus->text().startsWith(c.text)) << d.FIOStatus->text().toStdString();
        EXPECT_EQ(TextColor(d.FIOStatus), c.color);
        EXPECT_EQ(d.FIOStatus->toolTip(), d.FIOStatus->text());
    }
    // The probe greeted the server as a test, and each test hung up.
    ASSERT_FALSE(answering.lines().empty());
    EXPECT_EQ(answering.lines()[0].text.trimmed(), QByteArray("HELLO PROBE TEST"));
    // The server learns of a hang-up only when its own events are handled, so the count may drop a
    // little later than the dialog has its answer.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return answering.openConnections() == 0 && silent.openConnections() == 0; }, 3000));
}

// The link test against a server that never answers waits its whole time on a worker: the
// window's timer keeps ticking, the answer arrives, and a dialog closed while a test is on its
// way drops the answer.
TEST_F(ConfigTest, TheLinkTestWaitsOnAWorkerAndAClosedDialogDropsItsAnswer)
{
    LinkTestServer silent(LinkTestServer::silent());
    TfrmConfig& d = Open();
    d.pcConfig->setCurrentWidget(d.tsInterface);
    d.FIOUse->setChecked(true);
    d.FIOHost->setText(QStringLiteral("127.0.0.1"));
    d.FIOPort->setText(QString::number(silent.port()));

    // Started before the click, so that time lost in the click itself counts as well.
    TTickWatch tick;
    QTest::mouseClick(d.FIOTest, Qt::LeftButton);
    EXPECT_TRUE(d.LinkTestRunning());
    ASSERT_TRUE(Settle());
    tick.Stop();
    EXPECT_TRUE(d.FIOStatus->text().startsWith(QStringLiteral("Wel een verbinding")))
        << d.FIOStatus->text().toStdString();
    // The silent server costs the test its full 600 ms. Spent on the window's thread, that would
    // be one gap of about 600 ms between ticks, well over the limit of 100 ms; the factor gives
    // room to slower sanitizer builds.
    EXPECT_LT(tick.LongestMs(), 100 * kSanitizerSlowdown);

    // Closed with a test on its way: nothing of the dialog is touched when the answer comes.
    QTest::mouseClick(d.FIOTest, Qt::LeftButton);
    ASSERT_TRUE(d.LinkTestRunning());
    QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    // From here on `d` refers to a dialog that no longer exists and may not be used.
    Dialog.reset();
    // Longer than the 600 ms the test waits for a reply, so the late answer comes in while this
    // test is still running and any use of the destroyed dialog falls within it.
    QTest::qWait(1000);
}

// OK pressed before the outputs are listed waits for them, without holding the window, and then
// saves the stored choices, not the empty lists of the moment.
TEST_F(ConfigTest, OkBeforeTheOutputsAreListedClosesAtOnceAndKeepsTheChoices)
{
    VOPA_REQUIRE_PULSE();
    Settings().Audio.Api = QStringLiteral("WASAPI");
    Settings().Audio.Out[1] = QString::fromLatin1(kTestSinkDescription);
    Settings().Audio.OutId[1] = QString::fromLatin1(kTestSink);
    TAudioEngine& engine = AudioEngine();
    const int starts = engine.StartCount();
    // Without settling, because the test is about the moment at which the outputs are still being
    // looked for.
    TfrmConfig& d = Open(false);
    ASSERT_TRUE(d.OutputsPending());
    EXPECT_EQ(d.FOutCombos[1]->itemText(0), QStringLiteral("Uitgangen zoeken…"));
    EXPECT_FALSE(d.FOutCombos[1]->isEnabled());
    // While the list is pending this answers from the stored choice and not from the placeholder
    // entry; otherwise OK would save the placeholder.
    EXPECT_EQ(d.SelectedOutput(1, true), QString::fromLatin1(kTestSink));
    QTest::mouseClick(d.btnOK, Qt::LeftButton);
    // Checked directly after the click, with no events handled in between: closing does not wait
    // for the list.
    EXPECT_TRUE(d.Closed());
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.SelectedOutput(1, true), QString::fromLatin1(kTestSink));
    TSettings saved(SettingsFile());
    saved.Load();
    EXPECT_EQ(saved.Audio.OutId[1], QString::fromLatin1(kTestSink));
    EXPECT_EQ(saved.Audio.Out[1], QString::fromLatin1(kTestSinkDescription));
    // The choices saved are the ones that were already there, so there is nothing to restart the
    // audio for.
    EXPECT_FALSE(d.AudioRestartWanted());
    EXPECT_EQ(engine.StartCount(), starts);
    EXPECT_TRUE(Settle()); // the listing ends by itself after the dialog closed
}

TEST_F(ConfigTest, TheLinkRowsFollowTheUseBox)
{
    Settings().Link.Use = false;
    TfrmConfig& d = Open();
    EXPECT_FALSE(d.FIOPanel->isEnabled());
    EXPECT_FALSE(d.FIOTestPanel->isEnabled());
    EXPECT_FALSE(d.FHwDecks->isEnabled());
    // The panels follow the signal of the check box at once; OK is not needed for it.
    d.FIOUse->setChecked(true);
    EXPECT_TRUE(d.FIOPanel->isEnabled());
    EXPECT_TRUE(d.FIOTestPanel->isEnabled());
    EXPECT_TRUE(d.FHwDecks->isEnabled());
}

// ---- database ---------------------------------------------------------------------------------

TEST_F(ConfigTest, TheDatabaseTestShowsSuccessOnTheDemoStationAndTheErrorOnAnEmptyFolder)
{
    // The demo station is made once, by one test at a time: this file holds the sound lock.
    const QString station = demoStation();
    ASSERT_FALSE(station.isEmpty()) << "make-demo-station did not produce the demo station";
    // The folder exists but holds no database, so the first test fails on the missing database and
    // not on a wrong path.
    QTemporaryDir empty;
    Settings().Database.Use = true;
    Settings().Database.Type = QStringLiteral("SQLite");
    Settings().Database.Folder = empty.path();

    TfrmConfig& d = Open();
    EXPECT_EQ(d.lblDbStatus->text(), QStringLiteral("Nog niet getest."));
    QTest::mouseClick(d.btnDbTest, Qt::LeftButton);
    EXPECT_EQ(d.lblDbStatus->text(), QStringLiteral("Bezig met testen…"));
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(d.lblDbStatus->text().isEmpty());
    EXPECT_NE(d.lblDbStatus->text(), QStringLiteral("Nog niet getest."));
    // The wording of the error is not laid down; it only has to differ from the starting text and
    // from the text of success.
    EXPECT_FALSE(d.lblDbStatus->text().startsWith(QStringLiteral("Verbinding gelukt")));
    EXPECT_EQ(TextColor(d.lblDbStatus), QColor(220, 60, 50));

    // The folder button fills the edit; the test then opens the demo station.
    Folder = station;
    QTest::mouseClick(d.btnDbFolder, Qt::LeftButton);
    EXPECT_EQ(d.edDbFolder->text(), station);
    QTest::mouseClick(d.btnDbTest, Qt::LeftButton);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(d.lblDbStatus->text().startsWith(QStringLiteral("Verbinding gelukt: SQLite - ")))
        << d.lblDbStatus->text().toStdString();
    EXPECT_TRUE(d.lblDbStatus->text().contains(QStringLiteral("Vopa-Audio.db")));
    EXPECT_EQ(TextColor(d.lblDbStatus), QColor(40, 160, 70));
    EXPECT_EQ(d.lblDbStatus->toolTip(), d.lblDbStatus->text());
    // Nothing saved.
    EXPECT_EQ(Settings().Database.Folder, empty.path());
    // Testing uses the fields of the dialog and saves nothing. Since this test never presses OK,
    // the settings file was never made.
    EXPECT_FALSE(QFile::exists(SettingsFile()));
}

struct PortCase
{
    // The type before the change, the port in the field at that moment, the type chosen, and the
    // port that must be there afterwards.
    const char* from;
    const char* port;
    const char* to;
    const char* expected;
};

class ConfigDbPorts : public ConfigTest, public ::testing::WithParamInterface<PortCase>
{
};

TEST_P(ConfigDbPorts, TheTypeChangeMovesOnlyTheStandardPorts)
{
    const PortCase c = GetParam();
    Settings().Database.Use = true;
    Settings().Database.Type = QString::fromLatin1(c.from);
    TfrmConfig& d = Open();
    // Set after opening, so each case starts from its own port, whatever the settings had put in
    // the field.
    d.edDbPort->setText(QString::fromLatin1(c.port));
    ASSERT_TRUE(Choose(d.cbDbType, QString::fromLatin1(c.to)));
    EXPECT_EQ(d.edDbPort->text(), QString::fromLatin1(c.expected));
    // Only SQLite has a folder, only the others a server.
    const bool sqlite = QString::fromLatin1(c.to) == QStringLiteral("SQLite");
    // The database tab is in front when the dialog opens, so visibility can be checked here
    // without changing tabs.
    EXPECT_EQ(d.RowOf(d.edDbFolder)->isVisible(), sqlite);
    EXPECT_EQ(d.RowOf(d.edDbHost)->isVisible(), !sqlite);
}

// A port moves only when it is the standard one of the old type: MySQL with 3306 becomes
// PostgreSQL with 5432. A port of the user's own, such as 3307, stays as it is, and so does 3306
// on a change to SQLite, which has no server to reach.
INSTANTIATE_TEST_SUITE_P(Table, ConfigDbPorts,
                         ::testing::Values(PortCase{"MySQL", "3306", "PostgreSQL", "5432"},
                                           PortCase{"PostgreSQL", "5432", "MariaDB", "3306"},
                                           PortCase{"PostgreSQL", "5432", "MySQL", "3306"},
                                           PortCase{"MySQL", "3307", "PostgreSQL", "3307"},
                                           PortCase{"PostgreSQL", "5433", "MariaDB", "5433"},
                                           PortCase{"MySQL", "3306", "SQLite", "3306"}));

TEST_F(ConfigTest, TheDatabaseRowsAreEnabledOnlyWithTheDatabaseInUse)
{
    Settings().Database.Use = false;
    TfrmConfig& d = Open();
    // The rows as a whole are disabled, and Qt then disables the controls in them too.
    EXPECT_FALSE(d.RowOf(d.cbDbType)->isEnabled());
    EXPECT_FALSE(d.RowOf(d.edDbFolder)->isEnabled());
    EXPECT_FALSE(d.RowOf(d.btnDbTest)->isEnabled());
    QTest::mouseClick(d.chkDbUse, Qt::LeftButton);
    EXPECT_TRUE(d.RowOf(d.cbDbType)->isEnabled());
    EXPECT_TRUE(d.RowOf(d.edDbFolder)->isEnabled());
    EXPECT_TRUE(d.RowOf(d.btnDbTest)->isEnabled());
}

TEST_F(ConfigTest, TheCaFileIsLoadedChosenSavedAndUsedByTheDatabaseTest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // This file is not made either: the dialog shows and saves a path without the file having to
    // exist.
    const QString stored = dir.filePath(QStringLiteral("stored-ca.pem"));
    const QString chosen = dir.filePath(QStringLiteral("missing-ca.pem")); // never made
    Settings().Database.Use = true;
    Settings().Database.Type = QStringLiteral("PostgreSQL");
    Settings().Database.Host = QStringLiteral("127.0.0.1");
    Settings().Database.Port = 1; // nothing listens: the test must fail before it gets there
    Settings().Database.CaFile = stored;
    TfrmConfig& d = Open();
    EXPECT_EQ(d.edDbCaFile->text(), stored);
    EXPECT_TRUE(d.RowOf(d.edDbCaFile)->isVisible());
    EXPECT_TRUE(d.RowOf(d.edDbCaFile)->isEnabled());
    // The edit and its button share one row, so the checks on visibility below hold for both.
    EXPECT_EQ(d.RowOf(d.btnDbCaFile), d.RowOf(d.edDbCaFile));
    EXPECT_FALSE(d.edDbCaFile->accessibleName().isEmpty());
    EXPECT_FALSE(d.btnDbCaFile->accessibleName().isEmpty());
    // Only the bit for the Tab key is tested, because a button may combine it with focus by mouse
    // click.
    EXPECT_NE(d.btnDbCaFile->focusPolicy() & Qt::TabFocus, 0) << "reachable from the keyboard";

    // The browse button starts at the file there and fills the edit; Cancel leaves it.
    File = chosen;
    QTest::mouseClick(d.btnDbCaFile, Qt::LeftButton);
    EXPECT_EQ(FileStart, stored);
    EXPECT_EQ(d.edDbCaFile->text(), chosen);
    // An empty answer from the file choice plays Cancel.
    File.clear();
    QTest::mouseClick(d.btnDbCaFile, Qt::LeftButton);
    EXPECT_EQ(d.edDbCaFile->text(), chosen);

    // The test uses the field as it is now, not the stored setting: it names the missing file.
    QTest::mouseClick(d.btnDbTest, Qt::LeftButton);
    ASSERT_TRUE(Settle());
    // The status has to name the path from the field. Had the test used the stored setting, the
    // other file name would stand here.
    EXPECT_TRUE(d.lblDbStatus->text().contains(chosen)) << d.lblDbStatus->text().toStdString();
    EXPECT_TRUE(d.lblDbStatus->text().contains(QStringLiteral("CA-bestand")))
        << d.lblDbStatus->text().toStdString();
    EXPECT_EQ(TextColor(d.lblDbStatus), QColor(220, 60, 50));

    // Only a server has a CA file; SQLite hides the row.
    ASSERT_TRUE(Choose(d.cbDbType, QStringLiteral("SQLite")));
    EXPECT_FALSE(d.RowOf(d.edDbCaFile)->isVisible());
    // Back to a server type before OK, so the CA file is saved for a connection that uses one.
    ASSERT_TRUE(Choose(d.cbDbType, QStringLiteral("PostgreSQL")));

    // OK saves it trimmed; an emptied field means the system's certificates.
    d.edDbCaFile->setText(QStringLiteral("  ") + chosen + QStringLiteral(" "));
    QTest::mouseClick(d.btnOK, Qt::LeftButton);
    TSettings s(SettingsFile());
    s.Load();
    EXPECT_EQ(s.Database.CaFile, chosen);
    // This replaces the first dialog, so `d` is no longer valid below.
    TfrmConfig& again = Open();
    EXPECT_EQ(again.edDbCaFile->text(), chosen);
    again.edDbCaFile->clear();
    QTest::mouseClick(again.btnOK, Qt::LeftButton);
    TSettings cleared(SettingsFile());
    cleared.Load();
    EXPECT_TRUE(cleared.Database.CaFile.isEmpty());
}

// ---- saving -----------------------------------------------------------------------------------

TEST_F(ConfigTest, OkWritesEveryFieldTrimmedWhereTrimmedAndClampsTheLinkPort)
{
    // Most texts are given spaces on purpose, to show which fields are trimmed. Names, addresses
    // and the folder are; the password and the two station texts are kept as typed.
    TfrmConfig& d = Open();
    d.chkDbUse->setChecked(true);
    Choose(d.cbDbType, QStringLiteral("MariaDB"));
    d.edDbHost->setText(QStringLiteral("  db.local  "));
    // Filled in after the type, because choosing a type can move a standard port.
    d.edDbPort->setText(QStringLiteral("3310"));
    d.edDbName->setText(QStringLiteral(" station "));
    d.edDbUser->setText(QStringLiteral(" tech "));
    d.edDbPassword->setText(QStringLiteral(" secret "));
    d.edGenStation->setText(QStringLiteral(" Radio X "));
    d.edGenSub->setText(QStringLiteral("Live "));
    d.chkGenConfirmExit->setChecked(false);
    d.chkGenStandalone->setChecked(false);
    d.FPlaylistFolder->setText(QStringLiteral("  /tmp/lists "));
    d.FIOUse->setChecked(true);
    d.FIOHost->setText(QStringLiteral(" 127.0.0.1 "));
    d.FIOPort->setText(QStringLiteral("99999"));
    d.FHwDecks->setChecked(true);
    d.FDeckUse->setChecked(false);
    d.chkLayoutRemember->setChecked(false);
    Choose(d.cbLayoutDecks, QStringLiteral("3 spelers"));
    Choose(d.FLanguageCombo, QStringLiteral("English"));
    QTest::mouseClick(d.btnOK, Qt::LeftButton);

    TSettings s(SettingsFile());
    s.Load();
    EXPECT_TRUE(s.Database.Use);
    EXPECT_EQ(s.Database.Type, QStringLiteral("MariaDB"));
    EXPECT_EQ(s.Database.Host, QStringLiteral("db.local"));
    EXPECT_EQ(s.Database.Port, 3310);
    EXPECT_EQ(s.Database.Name, QStringLiteral("station"));
    EXPECT_EQ(s.Database.User, QStringLiteral("tech"));
    // Spaces can be part of a password, so trimming it would make the login fail.
    EXPECT_EQ(s.Database.Password, QStringLiteral(" secret "));
    EXPECT_EQ(s.General.StationName, QStringLiteral(" Radio X "));
    EXPECT_EQ(s.General.StationSub, QStringLiteral("Live "));
    EXPECT_FALSE(s.General.ConfirmExit);
    EXPECT_FALSE(s.General.Standalone);
    EXPECT_EQ(s.General.PlaylistFolder, QStringLiteral("/tmp/lists"));
    EXPECT_TRUE(s.Link.Use);
    EXPECT_EQ(s.Link.Host, QStringLiteral("127.0.0.1"));
    // 99999 is above the highest port number there is and is held at 65535.
    EXPECT_EQ(s.Link.Port, 65535);
    EXPECT_TRUE(s.Link.AllowHardware);
    EXPECT_FALSE(s.StreamDeck.Enabled);
    EXPECT_FALSE(s.Layout.RememberLayout);
    EXPECT_EQ(s.Layout.DeckCount, 3);
    EXPECT_EQ(s.Layout.LanguageCode, QStringLiteral("en"));
    // OK also switches the running program to the chosen language, not only the file; TearDown
    // sets it back to Dutch.
    EXPECT_EQ(CurrentLanguage(), 2);
}

TEST_F(ConfigTest, EmptyNumbersKeepTheOldValues)
{
    Settings().Database.Port = 3307;
    Settings().Link.Port = 5301;
    TfrmConfig& d = Open();
    d.edDbPort->clear();
    d.FIOPort->clear();
    QTest::mouseClick(d.btnOK, Qt::LeftButton);
    // An empty field is not read as 0: OK leaves the number that was there.
    EXPECT_EQ(Settings().Database.Port, 3307);
    EXPECT_EQ(Settings().Link.Port, 5301);
}

// ---- control panel ----------------------------------------------------------------------------

TEST_F(ConfigTest, TheControlPanelButtonReportsThatJackHasNoneAndOkThenRestartsOnce)
{
    VOPA_REQUIRE_JACK();
    Settings().Audio.Api = QStringLiteral("ASIO");
    TAudioEngine& engine = AudioEngine();
    ASSERT_TRUE(engine.Start(Settings())) << engine.LastError().toStdString();
    Settings().Save();
    const int starts = engine.StartCount();

    TfrmConfig& d = Open();
    // The button needs an output to open a panel for. Without one it would show the request to
    // choose an output first, which is another box than the one expected below.
    ASSERT_GT(d.FOutCombos[0]->count(), 0);
    d.pcConfig->setCurrentWidget(d.tsAudio);
    QTest::mouseClick(d.btnAsioPanel, Qt::LeftButton);
    ASSERT_EQ(Boxes.size(), 1u); // one driver, one box
    EXPECT_EQ(Boxes[0].first, QMessageBox::Warning);
    EXPECT_FALSE(Boxes[0].second.isEmpty());
    QTest::mouseClick(d.btnOK, Qt::LeftButton);
    EXPECT_TRUE(d.Closed());
    // No setting was changed here. Trying to open the panel is by itself enough to ask for a
    // restart, even though JACK has none to show.
    EXPECT_TRUE(d.AudioRestartWanted());
    EXPECT_EQ(engine.StartCount(), starts); // the caller restarts, after the dialog has gone
    EXPECT_TRUE(RestartAndWait(true).Started);
    EXPECT_EQ(engine.StartCount(), starts + 1);
    EXPECT_TRUE(engine.Available());
}

TEST_F(ConfigTest, CancelAfterAControlPanelRestartsOnlyInJackMode)
{
    VOPA_REQUIRE_PULSE();
    TAudioEngine& engine = AudioEngine();
    ASSERT_TRUE(engine.Start(Settings()));
    const int starts = engine.StartCount();
    TfrmConfig& d = Open();
    QString error;
    // Called directly because the button is not shown on the PulseAudio path. The mark is kept by
    // the engine class and not by the dialog.
    TAudioEngine::OpenJackControlPanel(QStringLiteral("none"), error); // marks a panel as used
    QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    EXPECT_FALSE(d.AudioRestartWanted());
    EXPECT_EQ(engine.StartCount(), starts);
    // Taking the mark also clears it. Finding it gone shows that Cancel dealt with it, so it
    // cannot cause a restart the next time a dialog closes.
    EXPECT_FALSE(TAudioEngine::TakeControlPanelUsed()); // Cancel took the mark
}

TEST_F(ConfigTest, CancelAfterAControlPanelInJackModeRestartsOnceAndWritesNothing)
{
    VOPA_REQUIRE_JACK();
    Settings().Audio.Api = QStringLiteral("ASIO");
    TAudioEngine& engine = AudioEngine();
    ASSERT_TRUE(engine.Start(Settings())) << engine.LastError().toStdString();
    Settings().Save();
    const QByteArray before = ReadAll(SettingsFile());
    const int starts = engine.StartCount();
    TfrmConfig& d = Open();
    d.pcConfig->setCurrentWidget(d.tsAudio);
    QTest::mouseClick(d.btnAsioPanel, Qt::LeftButton);
    ASSERT_EQ(Boxes.size(), 1u) << Boxes.size()
                                << (Boxes.empty() ? std::string() : Boxes[0].second.toStdString());
    QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    // Cancel drops the edits in the dialog but not this request: in JACK mode a used panel leads
    // to a restart on either button.
    EXPECT_TRUE(d.AudioRestartWanted());
    EXPECT_EQ(engine.StartCount(), starts);
    // Restarted without saving afterwards, which the byte comparison at the end depends on.
    EXPECT_TRUE(RestartAndWait(false).Started);
    EXPECT_EQ(engine.StartCount(), starts + 1);
    EXPECT_TRUE(engine.Available());
    EXPECT_EQ(ReadAll(SettingsFile()), before);
}

// ---- texts ------------------------------------------------------------------------------------

TEST_F(ConfigTest, EveryControlHasAnAccessibleNameAndTheTextsFollowTheLanguage)
{
    const char* titles[] = {"Instellingen", "Paramètres", "Settings", "Einstellungen"};
    const char* cancels[] = {"Annuleren", "Annuler", "Cancel", "Abbrechen"};
    const char* audioTabs[] = {"   Audioconfiguratie   ", "   Configuration audio   ",
                               "   Audio configuration   ", "   Audiokonfiguration   "};
    for (int language = 0; language < 4; ++language) {
        SetCurrentLanguage(language);
        TfrmConfig& d = Open();
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8(titles[language]));
        EXPECT_EQ(d.btnCancel->text(), QString::fromUtf8(cancels[language]));
        // The spaces around the captions are part of the text. The numbers fix the order of the
        // tabs as well: layout is 1, audio 2 and the interface tab 4.
        EXPECT_EQ(d.pcConfig->tabText(2), QString::fromUtf8(audioTabs[language]));
        EXPECT_EQ(d.pcConfig->tabText(1), QStringLiteral("   Layout   "));
        EXPECT_EQ(d.pcConfig->widget(4), d.tsInterface);
        EXPECT_EQ(d.pcConfig->currentWidget(), d.tsDatabase);
        EXPECT_FALSE(d.pcConfig->tabIcon(0).isNull());
        // Goes through every child at any depth, so a control that is added later without an
        // accessible name fails here and is reported by its object name.
        for (QWidget* w : d.findChildren<QWidget*>()) {
            if (!qobject_cast<QComboBox*>(w) && !qobject_cast<QLineEdit*>(w) &&
                !qobject_cast<QAbstractButton*>(w))
                continue;
            if (w->parentWidget() && qobject_cast<QComboBox*>(w->parentWidget()))
                continue; // a combo box's own line edit
            if (qobject_cast<QTabBar*>(w->parentWidget()))
                continue; // the tab bar's scroll arrows
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
        }
    }
}

struct DbNoteCase
{
    // The language number and the full note expected in it.
    int language;
    const char* note;
};

class ConfigDbNote : public ConfigTest, public ::testing::WithParamInterface<DbNoteCase>
{
};

TEST_P(ConfigDbNote, TheDatabaseNoteIsInTheInterfaceLanguage)
{
    SetCurrentLanguage(GetParam().language);
    TfrmConfig& d = Open();
    // Looked up by object name within the database tab, so a renamed or moved label ends the test
    // at the next line and not in a null pointer.
    const auto* note = d.tsDatabase->findChild<QLabel*>(QStringLiteral("lblDbNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QString::fromUtf8(GetParam().note));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigDbNote,
    ::testing::Values(
        DbNoteCase{0,
                   "SQLite opent Vopa-Audio.db in de databankmap. Voor MySQL, MariaDB en PostgreSQL volstaat "
                   "een gebruiker met alleen leesrechten (SELECT); de verbinding is versleuteld, tenzij een "
                   "onversleutelde verbinding is toegestaan."},
        DbNoteCase{1,
                   "SQLite ouvre Vopa-Audio.db dans le dossier de la base de données. Pour MySQL, MariaDB et "
                   "PostgreSQL, un utilisateur avec le seul droit de lecture (SELECT) suffit ; la connexion "
                   "est chiffrée, sauf si une connexion non chiffrée est autorisée."},
        DbNoteCase{2,
                   "SQLite opens Vopa-Audio.db in the database folder. For MySQL, MariaDB and PostgreSQL a "
                   "user with read rights only (SELECT) is enough; the connection is encrypted unless an "
                   "unencrypted connection is allowed."},
        DbNoteCase{
            3, "SQLite öffnet Vopa-Audio.db im Datenbankordner. Für MySQL, MariaDB und PostgreSQL genügt "
               "ein Benutzer mit reinen Leserechten (SELECT); die Verbindung ist verschlüsselt, außer eine "
               "unverschlüsselte Verbindung wird erlaubt."}));

// ---- loudness ---------------------------------------------------------------------------------

TEST_F(ConfigTest, EvenOutRowsLoadSaveAndFollowTheLanguage)
{
    // A reference to the installed settings, so the checks after OK see what the dialog wrote into
    // them.
    TSettings& s = Settings();
    s.Loudness.EvenOut = false;
    s.Loudness.MusicLufs = -16.0;
    s.Loudness.JingleLufs = -18.5;
    s.Loudness.CeilingDbtp = -2.0;
    TfrmConfig& d = Open();
    ASSERT_NE(d.FLoudnessRows, nullptr);
    TLoudnessSettingsRows& rows = *d.FLoudnessRows;
    EXPECT_EQ(rows.parentWidget(), d.tsAudio);
    EXPECT_FALSE(rows.chkEvenOut->isChecked());
    EXPECT_DOUBLE_EQ(rows.seMusicTarget->value(), -16.0);
    EXPECT_DOUBLE_EQ(rows.seJingleTarget->value(), -18.5);
    EXPECT_DOUBLE_EQ(rows.seCeiling->value(), -2.0);
    EXPECT_FALSE(rows.chkLoudnessColumn->isChecked());
    // The levels only matter (and only change) while evening out is on.
    EXPECT_FALSE(rows.seMusicTarget->isEnabled());
    rows.chkEvenOut->setChecked(true);
    EXPECT_TRUE(rows.seMusicTarget->isEnabled());
    EXPECT_TRUE(rows.seCeiling->isEnabled());
    rows.seMusicTarget->setValue(-14.0);
    rows.seCeiling->setValue(5.0); // above the range: held at 0 dBTP
    rows.chkLoudnessColumn->setChecked(true);
    // Calls the slot directly and not by a mouse click; the wait below allows for a dialog that
    // does not close at once.
    d.btnOKClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.Closed(); }, 20000));
    EXPECT_TRUE(s.Loudness.EvenOut);
    EXPECT_DOUBLE_EQ(s.Loudness.MusicLufs, -14.0);
    // Not touched in the dialog, so it must come through OK unchanged, half decibel included.
    EXPECT_DOUBLE_EQ(s.Loudness.JingleLufs, -18.5);
    EXPECT_DOUBLE_EQ(s.Loudness.CeilingDbtp, 0.0);
    EXPECT_TRUE(s.Loudness.Column);
    const QByteArray file = ReadAll(SettingsFile());
    // The file itself, too: a switch is written as 1 and a level with a decimal point and one
    // digit, -14.0.
    EXPECT_TRUE(file.contains("Egaliseren=1")) << file.constData();
    EXPECT_TRUE(file.contains("DoelMuziek=-14.0")) << file.constData();
    // Ends the first dialog; `d` and `rows` must not be used after this.
    Dialog.reset();

    const char* checks[] = {
        "Luidheid gelijktrekken bij het afspelen (EBU R128)", "Égaliser la sonie à la diffusion (EBU R128)",
        "Even out the loudness at playout (EBU R128)", "Lautheit bei der Wiedergabe angleichen (EBU R128)"};
    for (int language = 0; language < 4; ++language) {
        SetCurrentLanguage(language);
        TfrmConfig& again = Open();
        TLoudnessSettingsRows& r = *again.FLoudnessRows;
        EXPECT_EQ(r.chkEvenOut->text(), QString::fromUtf8(checks[language]));
        EXPECT_EQ(r.chkEvenOut->accessibleName(), r.chkEvenOut->text());
        for (QDoubleSpinBox* spin : {r.seMusicTarget, r.seJingleTarget, r.seCeiling}) {
            EXPECT_FALSE(spin->accessibleName().isEmpty()) << spin->objectName().toStdString();
            // The spin box holds a line edit of its own that takes the typing, so it needs the
            // same accessible name as the box around it.
            ASSERT_NE(spin->findChild<QLineEdit*>(), nullptr);
            EXPECT_EQ(spin->findChild<QLineEdit*>()->accessibleName(), spin->accessibleName());
        }
        EXPECT_FALSE(r.chkLoudnessColumn->accessibleName().isEmpty());
        // No dialog is open when the next turn changes the language.
        Dialog.reset();
    }
}
