// The control bridge on the real window (offscreen, no sound server, the demo station): commands
// run as the window runs them and bad ones get the right status, code and a message in the
// interface language; a file named by a client is checked as the folder tab would list it; the
// search answers at most 100 rows of the lists' own search; the state is complete.

#include "../asrun/FuseShare.h"
#include "DemoStation.h"
#include "MainTestSupport.h"
#include "TestSupport.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "libraryui/uDataSource.h"
#include "mainwindow/uControlBridge.h"
#include "mainwindow/uControlWiring.h"
#include "mainwindow/uMain.h"
#include "mainwindow/uPalette.h"
#include "players/uDeck.h"
#include "players/uJinglePad.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

using namespace vopa;
using namespace vopa::test;
using api::TCommand;
using api::TCommandKind;
using api::TReply;

namespace {

// Sends commands to the control bridge of a real main window on the demo station and compares the
// reply with what the players, palette and lists then hold. Open fills in the database settings
// and shows the window, and has to come before Bridge or Run. Run turns the callback of the bridge
// into a return value by spinning the event loop. The palette test builds a second bridge with its
// own hooks, so that it can collect what is published. The path check at the top of the tests
// needs no window.
class ControlBridge : public MainWindowTest
{
protected:
    TfrmMain& Open()
    {
        const QString station = demoStation();
        EXPECT_FALSE(station.isEmpty()) << "make-demo-station did not produce the demo station";
        Settings().Database.Use = true;
        Settings().Database.Type = QStringLiteral("SQLite");
        Settings().Database.Folder = station;
        TfrmMain& w = ShowRealWindow();
        EXPECT_TRUE(w.Library()->DbOK());
        return w;
    }

    TControlBridge& Bridge() { return App->Control()->Bridge(); }

    // Runs a command and waits for its answer (some come after a job).
    TReply Run(const TCommand& ACommand)
    {
        // The optional tells "not answered yet" from a reply that holds default values. A reply
        // given inside Run of the bridge is caught as well, and then the wait below ends at once.
        std::optional<TReply> reply;
        Bridge().Run(ACommand, [&](TReply AReply) { reply = std::move(AReply); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 10000));
        // After a timeout the failure is already recorded, and the caller gets a default reply
        // instead of reading an empty optional.
        return reply.value_or(TReply{});
    }

    // Players and pads are numbered from 1 in commands, while Deck and Pad in the window count
    // from 0: number 2 is Deck(1). Uid, File, Percent and Query are set by the caller where the
    // command needs them.
    static TCommand Command(TCommandKind AKind, int ANumber = 0)
    {
        TCommand c;
        c.Kind = AKind;
        c.Number = ANumber;
        return c;
    }
};

} // namespace

TEST(ControlFile, OnlyACleanAbsolutePathOfAPlayableKindIsAccepted)
{
    // The test creates none of these files, yet the first two must be accepted, so it is the
    // spelling that counts here. Most refused paths break one rule: relative, "..", a double
    // slash, "." or a kind that is not played. The extension is matched without regard to case, as
    // "Nummer.FLAC" shows.
    const struct
    {
        const char* path;
        bool accepted;
    } cases[] = {
        {"/srv/muziek/nummer.mp3", true},
        {"/srv/muziek/Nummer.FLAC", true},
        {"muziek/nummer.mp3", false},
        {"/srv/muziek/../geheim/nummer.mp3", false},
        {"/srv//muziek/nummer.mp3", false},
        {"/srv/muziek/./nummer.mp3", false},
        {"/srv/muziek/nummer.txt", false},
        {"/etc/passwd", false},
        {"/srv/muziek/", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAcceptableControlFile(QString::fromUtf8(c.path)), c.accepted) << c.path;
    // A null character cannot stand in the table, because a C string ends at the first one. The
    // path is joined from pieces so that the QString really holds it in the middle, in front of a
    // valid extension.
    EXPECT_FALSE(IsAcceptableControlFile(QStringLiteral("/srv/a") + QChar(0) + QStringLiteral(".mp3")));
}

TEST_F(ControlBridge, BadCommandsGetTheirStatusCodeAndAMessageInTheInterfaceLanguage)
{
    TfrmMain& w = Open();
    TCommand load = Command(TCommandKind::Load, 1);
    load.Uid = QStringLiteral("{NO-SUCH-UID}");
    TCommand badFile = Command(TCommandKind::Load, 1);
    // The extension is a playable one, so it is the ".." step that gets this path refused.
    badFile.File = QStringLiteral("/srv/../etc/passwd.mp3");
    TCommand missingFile = Command(TCommandKind::Load, 2);
    // Well spelled and inside the test's own folder, so this one passes the check on spelling and
    // fails because the file does not exist. Its message is left as nullptr in the table, and the
    // loop then asks only for a text that is not empty.
    missingFile.File = Dir.filePath(QStringLiteral("not there.mp3"));
    TCommand tempo = Command(TCommandKind::Tempo, 1);
    // Half a percent beyond the limit of 12, so the limit itself is tested and not just a wild
    // value.
    tempo.Percent = 12.5;
    TCommand palette = Command(TCommandKind::ChoosePalette);
    palette.Uid = QStringLiteral("{NO-SUCH-PALETTE}");
    // The two player_empty rows count on both players being empty, so no row before them may load
    // anything. Players 0 and 3 lie just outside the two that exist.
    const struct
    {
        TCommand command;
        int status;
        const char* code;
        const char* message; // Dutch
    } cases[] = {
        {Command(TCommandKind::Play, 1), 409, "player_empty", "Speler 1 is leeg."},
        {Command(TCommandKind::Cue, 2), 409, "player_empty", "Speler 2 is leeg."},
        {Command(TCommandKind::Play, 3), 404, "unknown_player", "Speler 3 bestaat niet."},
        {Command(TCommandKind::Stop, 0), 404, "unknown_player", "Speler 0 bestaat niet."},
        {Command(TCommandKind::FirePad, 16), 404, "unknown_pad", "Jinglepad 16 bestaat niet."},
        {load, 404, "unknown_item", "Geen nummer of jingle met UID {NO-SUCH-UID} in de database."},
        {badFile, 422, "bad_file", "Geen afspeelbaar bestand: /srv/../etc/passwd.mp3"},
        {missingFile, 422, "bad_file", nullptr},
        {tempo, 422, "bad_tempo", "Het tempo moet tussen -12 en +12 % liggen."},
        {palette, 404, "unknown_palette", "Geen palet met UID {NO-SUCH-PALETTE} in de gekozen groep."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const TReply reply = Run(c.command);
        EXPECT_EQ(reply.Status, c.status);
        EXPECT_EQ(reply.Body.value(QStringLiteral("error")).toString(), QString::fromLatin1(c.code));
        if (c.message)
            EXPECT_EQ(reply.Body.value(QStringLiteral("message")).toString(), QString::fromUtf8(c.message));
        else
            EXPECT_FALSE(reply.Body.value(QStringLiteral("message")).toString().isEmpty());
    }
    // A refused command may leave neither an item in a player nor a load on its way, so both are
    // asked.
    EXPECT_TRUE(w.Deck(0)->IsEmpty() && !w.Deck(0)->IsLoading());
    EXPECT_TRUE(w.Deck(1)->IsEmpty() && !w.Deck(1)->IsLoading());

    // The same refusal in the other languages.
    const char* empty[] = {"Le lecteur 1 est vide.", "Player 1 is empty.", "Player 1 ist leer."};
    // The array begins at language 1, hence the minus one: language 3 reads empty[2], the German
    // text. The window stays open, so the message has to be made in the language that is current
    // when the command runs.
    for (int language = 1; language < 4; ++language) {
        SetCurrentLanguage(language);
        EXPECT_EQ(Run(Command(TCommandKind::Play, 1)).Body.value(QStringLiteral("message")).toString(),
                  QString::fromUtf8(empty[language - 1]));
    }
}

TEST_F(ControlBridge, AFileLoadsAsFromTheFolderTabAndAStationItemAsFromTheList)
{
    TfrmMain& w = Open();
    const QString file = Dir.filePath(QStringLiteral("a tone.wav"));
    ASSERT_TRUE(makeTone(file, 440, 3, 0.5, 48000, 2));
    TCommand byFile = Command(TCommandKind::Load, 2);
    byFile.File = file;
    const TReply reply = Run(byFile);
    ASSERT_EQ(reply.Status, 200) << reply.Body.value(QStringLiteral("message")).toString().toStdString();
    const QJsonObject player = reply.Body.value(QStringLiteral("player")).toObject();
    EXPECT_EQ(player.value(QStringLiteral("number")).toInt(), 2);
    // Without tags to go by, the title is the file name less its extension: "a tone.wav" gives "a
    // tone".
    EXPECT_EQ(player.value(QStringLiteral("title")).toString(), QStringLiteral("a tone"));
    EXPECT_EQ(player.value(QStringLiteral("kind")).toString(), QStringLiteral("music"));
    EXPECT_EQ(w.Deck(1)->Item().FileName, file);

    // Taking the UID from a listed row makes sure that the station knows it.
    const TMusicTrack* track = w.Library()->Lists().MusicAtRow(0);
    ASSERT_NE(track, nullptr);
    TCommand byUid = Command(TCommandKind::Load, 1);
    byUid.Uid = track->Item.UID;
    const TReply uidReply = Run(byUid);
    ASSERT_EQ(uidReply.Status, 200);
    EXPECT_EQ(w.Deck(0)->Item(), track->Item);
    EXPECT_EQ(
        uidReply.Body.value(QStringLiteral("player")).toObject().value(QStringLiteral("uid")).toString(),
        track->Item.UID);

    // The state tells both, with every field a page needs.
    const QJsonObject state = Bridge().State();
    // Only the presence of the keys is checked here, so a renamed or dropped key fails with its
    // name in the output.
    for (const char* key : {"on_air", "link", "post", "backtime_ms", "players", "palette", "pads"})
        EXPECT_TRUE(state.contains(QLatin1String(key))) << key;
    const QJsonArray players = state.value(QStringLiteral("players")).toArray();
    ASSERT_EQ(players.size(), 2);
    for (const char* key :
         {"number", "state", "uid", "artist", "title", "kind", "elapsed_ms", "remaining_ms", "intro_ms_left",
          "tempo_percent", "output", "colour", "duration_ms", "cue_in_ms", "cue_out_ms"})
        EXPECT_TRUE(players.at(0).toObject().contains(QLatin1String(key))) << key;
    EXPECT_EQ(state.value(QStringLiteral("pads")).toArray().size(), kPadCount);

    // The tempo goes through the tempo control.
    TCommand tempo = Command(TCommandKind::Tempo, 1);
    // The tempo control counts in tenths of a percent with the sign turned round, so 2.5 % puts it
    // at -25. The reply gives the percentage back in the client's own sign, 2.5.
    tempo.Percent = 2.5;
    const TReply tempoReply = Run(tempo);
    ASSERT_EQ(tempoReply.Status, 200);
    EXPECT_EQ(w.Deck(0)->TempoPosition(), -25);
    EXPECT_DOUBLE_EQ(tempoReply.Body.value(QStringLiteral("player"))
                         .toObject()
                         .value(QStringLiteral("tempo_percent"))
                         .toDouble(),
                     2.5);
}

TEST_F(ControlBridge, TheSearchIsTheListsSearchAndStopsAtAHundredRows)
{
    TfrmMain& w = Open();
    const TMusicTrack* track = w.Library()->Lists().MusicAtRow(0);
    ASSERT_NE(track, nullptr);
    // Without a query the search matches the whole music list. The demo station holds more than a
    // hundred tracks, so exactly 100 rows show the cap at work.
    TCommand all = Command(TCommandKind::Search);
    const TReply everything = Run(all);
    ASSERT_EQ(everything.Status, 200);
    EXPECT_EQ(everything.Body.value(QStringLiteral("rows")).toArray().size(), 100);

    TCommand one = Command(TCommandKind::Search);
    one.Query = track->Item.Title + u' ' + track->Item.Artist;
    const QJsonArray rows = Run(one).Body.value(QStringLiteral("rows")).toArray();
    ASSERT_GE(rows.size(), 1);
    // Other tracks may match the same words, so the wanted UID may be on any row and not just the
    // first.
    bool found = false;
    for (const QJsonValue& row : rows)
        found = found || row.toObject().value(QStringLiteral("uid")).toString() == track->Item.UID;
    EXPECT_TRUE(found);

    TCommand none = Command(TCommandKind::Search);
    none.Query = QStringLiteral("zzqqxx-no-such-words");
    EXPECT_TRUE(Run(none).Body.value(QStringLiteral("rows")).toArray().isEmpty());
}

TEST_F(ControlBridge, APaletteIsChosenAsInThePaletteListAndItsPadsArePublished)
{
    TfrmMain& w = Open();
    QList<QJsonObject> published;
    // A stand-in for the server: the bridge publishes only while one listens.
    TControlBridge::THooks hooks;
    // The palette test goes through its own bridge on the same window, so the fixture's Run, which
    // uses the bridge of App, is of no use here.
    hooks.Window = [&] { return &w; };
    hooks.Listening = [] { return true; };
    hooks.Publish = [&](const QJsonObject& change) { published << change; };
    TControlBridge bridge(hooks);
    // Ticks once before the choice, so anything published about the starting palette is out first.
    // The loop further down passes over it by name.
    bridge.Tick();
    const QList<TPaletteInfo> palettes = w.DataSource()->Palettes();
    ASSERT_GE(palettes.size(), 2);
    // Takes whichever of the first two palettes is not chosen now: from index 0 it goes to 1, from
    // index 3 to 0. Choosing the current one again would prove nothing. The index serves both
    // Palettes and the combo box, so the two must keep the same order.
    const int other = w.DataSource()->PaletteBox()->currentIndex() == 0 ? 1 : 0;

    std::optional<TReply> reply;
    TCommand choose = Command(TCommandKind::ChoosePalette);
    choose.Uid = palettes[other].UID;
    bridge.Run(choose, [&](TReply r) { reply = r; });
    // No event loop has run since the call, so this also holds the bridge to answering a palette
    // choice at once.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Status, 200);
    EXPECT_EQ(w.DataSource()->PaletteBox()->currentIndex(), other);
    EXPECT_EQ(w.PaletteTab()->PaletteName(), palettes[other].Name);
    // The reply comes before the pads are read. Ticking without this wait could publish the new
    // palette with pads that have no names yet.
    ASSERT_TRUE(WaitForStation(w));
    bridge.Tick();
    // The palette's change, once with its pads read (named).
    bool padsCame = false;
    // The new palette may be published more than once, first perhaps with unnamed pads. Each such
    // change must carry the full number of pads, and one change with a named pad is enough.
    for (const QJsonObject& change : published) {
        if (change.value(QStringLiteral("event")).toString() != QStringLiteral("palette") ||
            change.value(QStringLiteral("palette")).toObject().value(QStringLiteral("name")).toString() !=
                palettes[other].Name)
            continue;
        const QJsonArray pads = change.value(QStringLiteral("pads")).toArray();
        EXPECT_EQ(pads.size(), kPadCount);
        for (const QJsonValue& pad : pads)
            padsCame = padsCame || !pad.toObject().value(QStringLiteral("name")).toString().isEmpty();
    }
    EXPECT_TRUE(padsCame);

    // An empty pad is said, not clicked.
    for (int i = 0; i < kPadCount; ++i) {
        if (w.PaletteTab()->Pad(i)->Info().HasJingle)
            continue;
        // Clears the answer to the palette choice, so that it cannot pass for the answer to the
        // pad.
        reply.reset();
        bridge.Run(Command(TCommandKind::FirePad, i + 1), [&](TReply r) { reply = r; });
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->Status, 409);
        EXPECT_EQ(reply->Body.value(QStringLiteral("error")).toString(), QStringLiteral("pad_empty"));
        break;
    }
}

TEST_F(ControlBridge, AFileOnAShareThatStopsAnsweringGets408AndTheWindowTicksOn)
{
    TFuseShare share(Dir.filePath(QStringLiteral("share")));
    if (!share.Mounted())
        GTEST_SKIP() << "no FUSE mount here: " << share.Why().toStdString();
    TfrmMain& w = Open();
    const QString file = share.Path() + QStringLiteral("/song.wav");
    // The share stops answering only after the window is open, so that the load command is the
    // first to meet it.
    share.Stop();
    // Far below the ten seconds that Run waits, so the bridge gives its own 408 before Run gives
    // up.
    Bridge().SetFileCheckDeadline(600);
    TCommand load = Command(TCommandKind::Load, 1);
    load.File = file;
    int ticks = 0;
    // Counts the window's playback ticks while Run waits. They come from the same event loop, so a
    // file check that held the window's thread would leave the count near zero.
    const auto counter = QObject::connect(&App->PlaybackTicker(), &QTimer::timeout, [&] { ++ticks; });
    const TReply reply = Run(load);
    QObject::disconnect(counter);
    // Lets the share answer again before the checks and the teardown, so that nothing is left
    // waiting on the file.
    share.Answer();
    EXPECT_EQ(reply.Status, 408);
    EXPECT_EQ(reply.Body.value(QStringLiteral("error")).toString(), QStringLiteral("file_not_answering"));
    EXPECT_TRUE(reply.Body.value(QStringLiteral("message")).toString().endsWith(file));
    EXPECT_GE(ticks, 5); // the window went on while the file did not answer
    EXPECT_TRUE(w.Deck(0)->IsEmpty() && !w.Deck(0)->IsLoading());
}
