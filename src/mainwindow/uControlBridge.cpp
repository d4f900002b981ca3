/*
 * Turns the live window, the jingle player and the link into JSON, and runs a client's commands
 * against them. State builds the whole picture at once. Changed and Tick go through Look, which
 * compares a fresh snapshot with FSeen and publishes only the differences. Run checks that the
 * window exists and hands each command to a helper, which replies through the callback it was
 * given. File checks and searches do their slow part on a worker and come back to the main thread
 * before they touch the bridge's members.
 */
#include "uControlBridge.h"

#include "core/uLanguage.h"
#include "library/uFiles.h"
#include "library/uFolderBrowser.h"
#include "library/uLibraryFilter.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uLibraryView.h"
#include "link/uVopaIOLink.h"
#include "players/uDeck.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"
#include "uHourCountdown.h"
#include "uLinkHandling.h"
#include "uLoading.h"
#include "uMain.h"
#include "uMainRules.h"
#include "uPalette.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace vopa {

using api::TCommand;
using api::TCommandKind;
using api::TReply;

namespace {

// Searches running at once; more get "busy" rather than a queue nobody bounds.
constexpr int kMaxSearches = 4;
// Rows of one search answer.
constexpr int kMaxSearchRows = 100;
// The tempo control's range in percent.
constexpr double kTempoRange = 12.0;

// ACode is a fixed Latin-1 word that a client can test. AMessage is for people and changes with
// the interface language, so nothing should be decided on its text.
TReply Error(int AStatus, const char* ACode, const QString& AMessage)
{
    TReply reply;
    reply.Status = AStatus;
    reply.Body = QJsonObject{{QStringLiteral("error"), QString::fromLatin1(ACode)},
                             {QStringLiteral("message"), AMessage}};
    return reply;
}

// Leaves Status at the default of TReply, so a success is whatever that default says, with a body
// of one key.
TReply Ok(const QString& AKey, const QJsonValue& AValue)
{
    TReply reply;
    reply.Body = QJsonObject{{AKey, AValue}};
    return reply;
}

// Every kind other than mkJingle comes out as "music", so a new media kind would need its own word
// here.
QString KindText(TMediaKind AKind)
{
    return AKind == mkJingle ? QStringLiteral("jingle") : QStringLiteral("music");
}

// The duration goes out as a double, which holds whole milliseconds exactly up to 2^53.
QJsonObject RowJson(const TMediaItem& AItem)
{
    return QJsonObject{{QStringLiteral("uid"), AItem.UID},
                       {QStringLiteral("kind"), KindText(AItem.Kind)},
                       {QStringLiteral("artist"), AItem.Artist},
                       {QStringLiteral("title"), AItem.Title},
                       {QStringLiteral("duration_ms"), double(AItem.DurationMs)}};
}

} // namespace

// ANumber is the number the client sent, counted from 1, not the index used inside the bridge.
QString ControlUnknownPlayerText(int ANumber)
{
    return LangText(QStringLiteral("Speler %1 bestaat niet."), QStringLiteral("Le lecteur %1 n'existe pas."),
                    QStringLiteral("There is no player %1."), QStringLiteral("Player %1 gibt es nicht."))
        .arg(ANumber);
}

QString ControlUnknownPadText(int ANumber)
{
    return LangText(QStringLiteral("Jinglepad %1 bestaat niet."),
                    QStringLiteral("Le pad de jingle %1 n'existe pas."),
                    QStringLiteral("There is no jingle pad %1."),
                    QStringLiteral("Jingle-Pad %1 gibt es nicht."))
        .arg(ANumber);
}

QString ControlPlayerEmptyText(int ANumber)
{
    return LangText(QStringLiteral("Speler %1 is leeg."), QStringLiteral("Le lecteur %1 est vide."),
                    QStringLiteral("Player %1 is empty."), QStringLiteral("Player %1 ist leer."))
        .arg(ANumber);
}

QString ControlPadEmptyText(int ANumber)
{
    return LangText(QStringLiteral("Jinglepad %1 is leeg."), QStringLiteral("Le pad de jingle %1 est vide."),
                    QStringLiteral("Jingle pad %1 is empty."), QStringLiteral("Jingle-Pad %1 ist leer."))
        .arg(ANumber);
}

// The limits are written out in all four texts, so they have to change together with kTempoRange.
QString ControlTempoRangeText()
{
    return LangText(QStringLiteral("Het tempo moet tussen -12 en +12 % liggen."),
                    QStringLiteral("Le tempo doit être compris entre -12 et +12 %."),
                    QStringLiteral("The tempo must be between -12 and +12 %."),
                    QStringLiteral("Das Tempo muss zwischen -12 und +12 % liegen."));
}

QString ControlUnknownItemText(const QString& AUid)
{
    return LangText(QStringLiteral("Geen nummer of jingle met UID %1 in de database."),
                    QStringLiteral("Aucun titre ni jingle avec l'UID %1 dans la base de données."),
                    QStringLiteral("No track or jingle with UID %1 in the database."),
                    QStringLiteral("Kein Titel und kein Jingle mit der UID %1 in der Datenbank."))
        .arg(AUid);
}

// The path is filled in by a single arg call, so a percent sign inside the file name is not taken
// for another placeholder.
QString ControlBadFileText(const QString& AFile)
{
    return LangText(QStringLiteral("Geen afspeelbaar bestand: %1"),
                    QStringLiteral("Pas un fichier lisible : %1"), QStringLiteral("Not a playable file: %1"),
                    QStringLiteral("Keine abspielbare Datei: %1"))
        .arg(AFile);
}

QString ControlUnknownPaletteText(const QString& AUid)
{
    return LangText(QStringLiteral("Geen palet met UID %1 in de gekozen groep."),
                    QStringLiteral("Aucune palette avec l'UID %1 dans le groupe choisi."),
                    QStringLiteral("No palette with UID %1 in the chosen group."),
                    QStringLiteral("Keine Palette mit der UID %1 in der gewählten Gruppe."))
        .arg(AUid);
}

QString ControlNoStationText()
{
    return LangText(QStringLiteral("De database is niet geladen."),
                    QStringLiteral("La base de données n'est pas chargée."),
                    QStringLiteral("The database is not loaded."),
                    QStringLiteral("Die Datenbank ist nicht geladen."));
}

QString ControlBusyText()
{
    return LangText(QStringLiteral("Te veel zoekopdrachten tegelijk; probeer het zo opnieuw."),
                    QStringLiteral("Trop de recherches à la fois ; réessayez dans un instant."),
                    QStringLiteral("Too many searches at once; try again in a moment."),
                    QStringLiteral("Zu viele Suchen auf einmal; bitte gleich noch einmal versuchen."));
}

QString ControlReplacedText()
{
    return LangText(QStringLiteral("Vervangen door een nieuwere opdracht voor deze speler."),
                    QStringLiteral("Remplacé par une commande plus récente pour ce lecteur."),
                    QStringLiteral("Replaced by a newer command for this player."),
                    QStringLiteral("Durch einen neueren Befehl für diesen Player ersetzt."));
}

// Checks the text of the path only and never touches the disk, so it cannot hang on a share.
// Example: "/music/../a" cleans to "/a", differs from what was sent and is refused. On Windows
// cleanPath also turns backslashes into slashes, so a path has to arrive with forward slashes to
// pass.
bool IsAcceptableControlFile(const QString& AFile)
{
    // Only what the folder tab could show: no relative path, no "..", no doubled separators, and
    // one of the playable kinds. Whether it exists is asked on a worker.
    if (AFile.isEmpty() || AFile.contains(QChar(0)) || !QDir::isAbsolutePath(AFile))
        return false;
    // cleanPath drops a trailing slash except on a root, so the second test is what stops a bare
    // "/" or a drive root.
    if (QDir::cleanPath(AFile) != AFile || AFile.endsWith(u'/'))
        return false;
    return IsAudioFile(QFileInfo(AFile).fileName());
}

TControlBridge::TControlBridge(THooks AHooks) : FHooks(std::move(AHooks)) {}

// Search answers already posted to the main thread look at this flag before they use the bridge.
// Once it is false or gone they drop their result without a reply.
TControlBridge::~TControlBridge()
{
    *FAlive = false;
}

// Gives 0 once the window has gone, so loops over the players simply do nothing then.
int TControlBridge::DeckCount() const
{
    const TfrmMain* window = FHooks.Window ? FHooks.Window() : nullptr;
    return window ? window->DeckCount() : 0;
}

// These words go out in the JSON and are also what Look compares to find a changed player. A
// missing window or deck reads as "empty".
QString TControlBridge::PlayerStateText(int AIndex) const
{
    const TfrmMain* window = FHooks.Window ? FHooks.Window() : nullptr;
    TfraDeck* deck = window ? window->Deck(AIndex) : nullptr;
    if (!deck)
        return QStringLiteral("empty");
    switch (deck->State()) {
    case dsEmpty:
        // Loading is only asked for in the empty state; a deck in another state keeps the word for
        // that state even if a load runs.
        return deck->IsLoading() ? QStringLiteral("loading") : QStringLiteral("empty");
    case dsReady:
        return QStringLiteral("ready");
    case dsPlaying:
        return QStringLiteral("playing");
    case dsPaused:
        return QStringLiteral("paused");
    }
    return QStringLiteral("empty");
}

// Every key is present even without a deck: the texts are then empty and the times and tempo 0.
// AIndex counts from 0, the published number from 1.
QJsonObject TControlBridge::PlayerJson(int AIndex) const
{
    const TfrmMain* window = FHooks.Window ? FHooks.Window() : nullptr;
    TfraDeck* deck = window ? window->Deck(AIndex) : nullptr;
    QJsonObject json{{QStringLiteral("number"), AIndex + 1},
                     {QStringLiteral("state"), PlayerStateText(AIndex)}};
    const bool hasItem = deck && (!deck->IsEmpty() || deck->IsLoading());
    const TMediaItem item = hasItem ? deck->Item() : TMediaItem{};
    TDeckPlayer::TTimes times;
    double tempo = 0;
    if (deck) {
        TDeckPlayer& player = deck->Player();
        // All three times are worked out from one reading of the position, so elapsed, remaining
        // and intro belong to the same moment.
        times = player.TimesAt(player.LastPositionMS());
        tempo = player.TempoPercent();
    }
    json.insert(QStringLiteral("uid"), item.UID);
    json.insert(QStringLiteral("artist"), item.Artist);
    json.insert(QStringLiteral("title"), item.Title);
    // KindText has no word for "no item", so without this test an empty player would be reported
    // with the kind of a default item.
    json.insert(QStringLiteral("kind"), hasItem ? KindText(item.Kind) : QString());
    json.insert(QStringLiteral("elapsed_ms"), double(times.ElapsedMs));
    json.insert(QStringLiteral("remaining_ms"), double(times.RemainingMs));
    json.insert(QStringLiteral("intro_ms_left"), double(times.IntroLeftMs));
    json.insert(QStringLiteral("tempo_percent"), tempo);
    json.insert(QStringLiteral("output"), FHooks.Output ? FHooks.Output(AIndex) : QString());
    return json;
}

// Name and colour come from the pad in the window, playing and remaining time from the jingle
// player. The two are read independently, so "playing" does not depend on the pad having a
// caption.
QJsonObject TControlBridge::PadJson(int AIndex) const
{
    const TfrmMain* window = FHooks.Window ? FHooks.Window() : nullptr;
    const TPaletteTab* palette = window ? window->PaletteTab() : nullptr;
    const TJinglePad* pad = palette ? palette->Pad(AIndex) : nullptr;
    const TJinglePlayer* jingles = FHooks.Jingles ? FHooks.Jingles() : nullptr;
    std::int64_t remaining = 0;
    float progress = 0;
    float level = 0;
    // GetState is asked only while the pad plays; otherwise the remaining time stays 0. Progress
    // and level are filled by the same call but not reported.
    const bool playing = jingles && jingles->IsPlaying(AIndex);
    if (playing)
        jingles->GetState(AIndex, remaining, progress, level);
    const bool filled = pad && pad->Info().HasJingle;
    return QJsonObject{{QStringLiteral("number"), AIndex + 1},
                       {QStringLiteral("name"), filled ? pad->Info().Caption : QString()},
                       {QStringLiteral("colour"), filled ? pad->Info().ColorHex : QString()},
                       {QStringLiteral("playing"), playing},
                       {QStringLiteral("remaining_ms"), double(remaining)}};
}

// Empty pads are included, so the array always has kPadCount entries and entry i is pad i + 1.
QJsonArray TControlBridge::PadsJson() const
{
    QJsonArray pads;
    for (int i = 0; i < kPadCount; ++i)
        pads.append(PadJson(i));
    return pads;
}

// The name comes from the palette tab and the UID from a hook, so one can be filled while the
// other is empty.
QJsonObject TControlBridge::PaletteJson() const
{
    const TfrmMain* window = FHooks.Window ? FHooks.Window() : nullptr;
    const TPaletteTab* palette = window ? window->PaletteTab() : nullptr;
    return QJsonObject{{QStringLiteral("name"), palette ? palette->PaletteName() : QString()},
                       {QStringLiteral("uid"), FHooks.PaletteUid ? FHooks.PaletteUid() : QString()}};
}

// Without a countdown the answer keeps the same keys, with an empty name and 0 ms.
QJsonObject TControlBridge::PostJson() const
{
    const TfrmMain* window = FHooks.Window ? FHooks.Window() : nullptr;
    const THourCountdown* countdown = window ? window->Countdown() : nullptr;
    if (!countdown)
        return QJsonObject{{QStringLiteral("name"), QString()}, {QStringLiteral("ms_to_post"), 0}};
    return QJsonObject{{QStringLiteral("name"), countdown->Caption()},
                       {QStringLiteral("ms_to_post"), double(countdown->ToPostMs())}};
}

QJsonValue TControlBridge::BacktimeJson() const
{
    // As the window shows it under the countdown: how far the loaded players run over the post
    // (positive) or end short of it (negative); null while nothing is loaded.
    const TfrmMain* window = FHooks.Window ? FHooks.Window() : nullptr;
    const THourCountdown* countdown = window ? window->Countdown() : nullptr;
    if (!countdown || !countdown->Backtime())
        return QJsonValue(QJsonValue::Null);
    // Example: a backtime of 200000 ms with 180000 ms to the post gives 20000, so the players run
    // 20 s over. With 210000 ms to the post it gives -10000, ending 10 s short.
    return double(*countdown->Backtime() - countdown->ToPostMs());
}

QJsonObject TControlBridge::LinkJson() const
{
    const TLinkHandling* link = FHooks.Link ? FHooks.Link() : nullptr;
    // False whenever there is no link handling at all, which is what lets the next statement use
    // the link pointer after testing only this flag. The server mode stays empty unless the server
    // is online as well.
    const bool connected = link && link->Link() && link->Link()->Connected();
    return QJsonObject{
        {QStringLiteral("connected"), connected},
        {QStringLiteral("server_mode"), connected && link->ServerOnline() ? link->ServerMode() : QString()}};
}

// Only reads: FSeen is left alone, so a client that fetches the state does not swallow a change
// still to be published to the others.
QJsonObject TControlBridge::State() const
{
    QJsonArray players;
    for (int i = 0; i < DeckCount(); ++i)
        players.append(PlayerJson(i));
    return QJsonObject{{QStringLiteral("on_air"), FHooks.OnAir && FHooks.OnAir()},
                       {QStringLiteral("link"), LinkJson()},
                       {QStringLiteral("post"), PostJson()},
                       {QStringLiteral("backtime_ms"), BacktimeJson()},
                       {QStringLiteral("players"), players},
                       {QStringLiteral("palette"), PaletteJson()},
                       {QStringLiteral("pads"), PadsJson()}};
}

// Lists only the players that hold something and the pads that play, so a reader has to match on
// "number" and not on the place in the array. Example: if only pad 4 plays, "pads" has one entry,
// with number 4. A pad that stopped is simply no longer there.
QJsonObject TControlBridge::PositionsJson() const
{
    QJsonArray players;
    const TfrmMain* window = FHooks.Window ? FHooks.Window() : nullptr;
    for (int i = 0; window && i < DeckCount(); ++i) {
        TfraDeck* deck = window->Deck(i);
        if (!deck || deck->IsEmpty())
            continue;
        TDeckPlayer& player = deck->Player();
        const TDeckPlayer::TTimes times = player.TimesAt(player.LastPositionMS());
        players.append(QJsonObject{{QStringLiteral("number"), i + 1},
                                   {QStringLiteral("elapsed_ms"), double(times.ElapsedMs)},
                                   {QStringLiteral("remaining_ms"), double(times.RemainingMs)},
                                   {QStringLiteral("intro_ms_left"), double(times.IntroLeftMs)}});
    }
    QJsonArray pads;
    if (const TJinglePlayer* jingles = FHooks.Jingles ? FHooks.Jingles() : nullptr) {
        for (int i = 0; i < kPadCount; ++i) {
            if (!jingles->IsPlaying(i))
                continue;
            std::int64_t remaining = 0;
            float progress = 0;
            float level = 0;
            jingles->GetState(i, remaining, progress, level);
            pads.append(QJsonObject{{QStringLiteral("number"), i + 1},
                                    {QStringLiteral("remaining_ms"), double(remaining)}});
        }
    }
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("positions")},
                       {QStringLiteral("players"), players},
                       {QStringLiteral("pads"), pads},
                       {QStringLiteral("post"), PostJson()},
                       {QStringLiteral("backtime_ms"), BacktimeJson()}};
}

void TControlBridge::Publish(const QJsonObject& AChange) const
{
    if (FHooks.Publish)
        FHooks.Publish(AChange);
}

// Clears Valid along with the rest, so the next Look only fills the snapshot and publishes
// nothing.
void TControlBridge::Reset()
{
    FSeen = TSeen{};
}

// Does nothing while nobody listens; FSeen may then be out of date, which Tick settles by marking
// it invalid.
void TControlBridge::Changed()
{
    if (FHooks.Listening && FHooks.Listening())
        Look(true);
}

void TControlBridge::Tick()
{
    if (!FHooks.Listening || !FHooks.Listening()) {
        // Without this, the first look after a new server starts would compare with a snapshot
        // from before the pause and publish differences that are long past.
        FSeen.Valid = false;
        return;
    }
    // Changes go out before the positions, so a listener hears of a new state before the times
    // that belong to it.
    Look(true);
    if (FHooks.PublishPositions)
        FHooks.PublishPositions(PositionsJson());
}

// Takes a full snapshot, publishes what differs from FSeen when allowed, then makes the snapshot
// the new FSeen. Without a window it returns early and leaves FSeen as it was.
void TControlBridge::Look(bool APublish)
{
    const TfrmMain* window = FHooks.Window ? FHooks.Window() : nullptr;
    if (!window)
        return;
    // The first look after a start only takes note: the server gave its clients the whole state.
    const bool publish = APublish && FSeen.Valid;
    TSeen now;
    now.Valid = true;
    now.DeckCount = DeckCount();
    // Walks all three slots of the snapshot whatever the number of players, so a slot that is not
    // in use is filled too and can be compared when the count changes.
    for (int i = 0; i < 3; ++i) {
        TfraDeck* deck = window->Deck(i);
        now.PlayerState[i] = PlayerStateText(i);
        // UID and file name are joined so that a change in either counts as another item. The
        // newline keeps the parts apart: "a" with "bc" does not equal "ab" with "c".
        now.PlayerUid[i] = deck ? deck->Item().UID + u'\n' + deck->Item().FileName : QString();
        now.PlayerTempo[i] = deck ? deck->Player().TempoPercent() : 0;
    }
    const TPaletteTab* palette = window->PaletteTab();
    const TJinglePlayer* jingles = FHooks.Jingles ? FHooks.Jingles() : nullptr;
    for (int i = 0; i < kPadCount; ++i) {
        now.PadPlaying[i] = jingles && jingles->IsPlaying(i);
        const TJinglePad* pad = palette ? palette->Pad(i) : nullptr;
        // The jingle's UID is part of the key, so another jingle under the same caption still
        // counts as a palette change. A pad without a jingle has an empty key.
        now.PadName[i] =
            pad && pad->Info().HasJingle ? pad->Info().Caption + u'\n' + pad->Info().Item.UID : QString();
    }
    now.PaletteName = palette ? palette->PaletteName() : QString();
    now.PaletteUid = FHooks.PaletteUid ? FHooks.PaletteUid() : QString();
    if (const THourCountdown* countdown = window->Countdown()) {
        now.PostName = countdown->Caption();
        // Normally falls as the clock runs, so a rise of more than 2000 ms since the last look is
        // taken as a new post. Example: from 1500 to 3600000 is published, from 5000 to 6500 is
        // not, being within the margin.
        now.ToPostMs = countdown->ToPostMs();
    }
    now.OnAir = FHooks.OnAir && FHooks.OnAir();
    const QJsonObject link = LinkJson();
    now.LinkConnected = link.value(QStringLiteral("connected")).toBool();
    now.ServerMode = link.value(QStringLiteral("server_mode")).toString();

    if (publish) {
        for (int i = 0; i < 3; ++i) {
            // Skips a slot that was beyond the player count before and still is. With the count
            // going from 2 to 3, slot 2 passes this test and is published below for having come
            // into use, even if its state, item and tempo read the same.
            if (i >= now.DeckCount && i >= FSeen.DeckCount)
                continue;
            if (now.PlayerState[i] != FSeen.PlayerState[i] || now.PlayerUid[i] != FSeen.PlayerUid[i] ||
                now.PlayerTempo[i] != FSeen.PlayerTempo[i] || (i >= now.DeckCount) != (i >= FSeen.DeckCount))
                Publish({{QStringLiteral("event"), QStringLiteral("player")},
                         {QStringLiteral("player"), PlayerJson(i)}});
        }
        // One changed pad is enough to send the palette with all its pads again.
        const bool paletteChanged = now.PaletteName != FSeen.PaletteName ||
                                    now.PaletteUid != FSeen.PaletteUid || now.PadName != FSeen.PadName;
        if (paletteChanged) {
            Publish({{QStringLiteral("event"), QStringLiteral("palette")},
                     {QStringLiteral("palette"), PaletteJson()},
                     {QStringLiteral("pads"), PadsJson()}});
        } else {
            // Reached only when the palette did not change; the palette message already carries
            // the playing state of each pad, so a pad message next to it would say the same twice.
            for (int i = 0; i < kPadCount; ++i)
                if (now.PadPlaying[i] != FSeen.PadPlaying[i])
                    Publish({{QStringLiteral("event"), QStringLiteral("pad")},
                             {QStringLiteral("pad"), PadJson(i)}});
        }
        // A new post: its name changed, or the countdown started again after the last one.
        if (now.PostName != FSeen.PostName || now.ToPostMs > FSeen.ToPostMs + 2000)
            Publish({{QStringLiteral("event"), QStringLiteral("post")},
                     {QStringLiteral("post"), PostJson()},
                     {QStringLiteral("backtime_ms"), BacktimeJson()}});
        if (now.OnAir != FSeen.OnAir)
            Publish(
                {{QStringLiteral("event"), QStringLiteral("on_air")}, {QStringLiteral("on_air"), now.OnAir}});
        if (now.LinkConnected != FSeen.LinkConnected || now.ServerMode != FSeen.ServerMode)
            Publish({{QStringLiteral("event"), QStringLiteral("link")}, {QStringLiteral("link"), link}});
    }
    // Stored also when nothing was published, which makes the first look the base for the next. It
    // comes after the Publish calls, so a Publish hook must not call Changed: it would still meet
    // the old snapshot and send the same change again.
    FSeen = std::move(now);
}

// Every branch either replies before it returns or passes ADone on to a load or search that
// replies later. A caller therefore has to cope with a reply both during this call and after it.
void TControlBridge::Run(const TCommand& ACommand, std::function<void(TReply)> ADone)
{
    // Calling an empty std::function throws, so a caller that wants no reply gets one that does
    // nothing and the helpers need not test for it.
    if (!ADone)
        ADone = [](TReply) {};
    TfrmMain* window = FHooks.Window ? FHooks.Window() : nullptr;
    // The helpers below use the window without testing it again and rely on this check, so they
    // must be called through here.
    if (!window) {
        ADone(Error(409, "closing", ControlNoStationText()));
        return;
    }
    switch (ACommand.Kind) {
    case TCommandKind::Play:
    case TCommandKind::Pause:
    case TCommandKind::Stop:
    case TCommandKind::Cue:
    case TCommandKind::Tempo:
        RunDeck(ACommand, ADone);
        return;
    case TCommandKind::Load:
        // Moved rather than lent, because a file load keeps the callback until its check is done.
        // RunDeck and RunPalette reply at once and take a reference.
        RunLoad(ACommand, std::move(ADone));
        return;
    case TCommandKind::FirePad: {
        const int index = ACommand.Number - 1;
        TPaletteTab* palette = window->PaletteTab();
        const TJinglePad* pad = palette ? palette->Pad(index) : nullptr;
        // A number outside the pads is 404, an existing pad without a jingle 409, so a client can
        // tell a wrong number from an empty pad.
        if (index < 0 || index >= kPadCount || !pad) {
            ADone(Error(404, "unknown_pad", ControlUnknownPadText(ACommand.Number)));
            return;
        }
        if (!pad->Info().HasJingle) {
            ADone(Error(409, "pad_empty", ControlPadEmptyText(ACommand.Number)));
            return;
        }
        // The pad's click: starts its jingle, or stops it while it plays.
        palette->PadTrigger(index);
        // What has already changed is published before the reply is built, and the next tick does
        // not send it again. The other commands keep the same order.
        Changed();
        ADone(Ok(QStringLiteral("pad"), PadJson(index)));
        return;
    }
    case TCommandKind::StopAllPads:
        // Without a palette tab there is nothing to press, but the command still succeeds and
        // returns the pads as they are.
        if (TPaletteTab* palette = window->PaletteTab())
            palette->StopAllClick();
        Changed();
        ADone(Ok(QStringLiteral("pads"), PadsJson()));
        return;
    case TCommandKind::ChoosePalette:
        RunPalette(ACommand, ADone);
        return;
    case TCommandKind::Search:
        RunSearch(ACommand, std::move(ADone));
        return;
    }
    // Reached only by a kind that has no case above. The switch has no default, so a compiler can
    // warn when a kind is added and forgotten here.
    ADone(Error(422, "unknown_command", QString()));
}

void TControlBridge::RunDeck(const TCommand& ACommand, std::function<void(TReply)>& ADone)
{
    TfrmMain* window = FHooks.Window();
    const int index = ACommand.Number - 1;
    // The range is tested before the window is asked, so number 0 or a number past the last player
    // ends as an unknown player.
    TfraDeck* deck = index >= 0 && index < DeckCount() ? window->Deck(index) : nullptr;
    if (!deck) {
        ADone(Error(404, "unknown_player", ControlUnknownPlayerText(ACommand.Number)));
        return;
    }
    // Handled before the empty check, so the tempo can be set on a player without an item.
    // Example: 3.26 % becomes -32.6, rounds to position -33 and so lands on +3.3 %.
    if (ACommand.Kind == TCommandKind::Tempo) {
        // NaN compares false with everything and would slip through the range test, after which
        // lround has no defined result. Exactly -12 and +12 are allowed.
        if (!std::isfinite(ACommand.Percent) || std::abs(ACommand.Percent) > kTempoRange) {
            ADone(Error(422, "bad_tempo", ControlTempoRangeText()));
            return;
        }
        // The tempo control: a tenth of a percent a step, the top end (-120) is +12 %.
        deck->SetTempoPosition(int(std::lround(-ACommand.Percent * 10.0)));
        Changed();
        ADone(Ok(QStringLiteral("player"), PlayerJson(index)));
        return;
    }
    // A player whose load still runs is let through, and the window decides what the key does
    // then.
    if (deck->IsEmpty() && !deck->IsLoading()) {
        ADone(Error(409, "player_empty", ControlPlayerEmptyText(ACommand.Number)));
        return;
    }
    TDeckKey key;
    key.Deck = index;
    switch (ACommand.Kind) {
    case TCommandKind::Pause:
        key.Action = TDeckAction::Pause;
        break;
    case TCommandKind::Stop:
        key.Action = TDeckAction::Stop;
        break;
    case TCommandKind::Cue:
        key.Action = TDeckAction::Cue;
        break;
    // Stands for Play: Run sends only the five player kinds here, and Tempo has returned above.
    default:
        key.Action = TDeckAction::Play;
        break;
    }
    // Gives back no result here, so the success reply means only that the key was handed on. What
    // came of it is in the player's state in that reply.
    window->HandleDeckKey(key);
    Changed();
    ADone(Ok(QStringLiteral("player"), PlayerJson(index)));
}

// Loads a station item by UID or a file by path. The UID goes first: when both are given the file
// is ignored.
void TControlBridge::RunLoad(const TCommand& ACommand, std::function<void(TReply)> ADone)
{
    TfrmMain* window = FHooks.Window();
    const int index = ACommand.Number - 1;
    if (index < 0 || index >= DeckCount() || !window->Deck(index)) {
        ADone(Error(404, "unknown_player", ControlUnknownPlayerText(ACommand.Number)));
        return;
    }
    if (!ACommand.Uid.isEmpty()) {
        const TLibraryView* library = window->Library();
        if (!library || !library->DbOK()) {
            ADone(Error(409, "no_station", ControlNoStationText()));
            return;
        }
        // Only rows the lists can show (live ones), as from a double click.
        const TLibraryLists& lists = library->Lists();
        // Tracks are searched before jingles, so a UID found live in both lists loads the track.
        // LoadInto replies at once, so ADone can be passed without giving it away.
        for (const TMusicTrack& track : lists.Music()) {
            if (track.Live && track.Item.UID == ACommand.Uid) {
                LoadInto(index, track.Item, ADone);
                return;
            }
        }
        for (const TJingleRec& jingle : lists.Jingles()) {
            if (jingle.Live && jingle.Item.UID == ACommand.Uid) {
                LoadInto(index, jingle.Item, ADone);
                return;
            }
        }
        ADone(Error(404, "unknown_item", ControlUnknownItemText(ACommand.Uid)));
        return;
    }
    // A copy, because the check runs on after this call has returned and ACommand is only a
    // reference.
    const QString file = ACommand.File;
    if (!IsAcceptableControlFile(file)) {
        ADone(Error(422, "bad_file", ControlBadFileText(file)));
        return;
    }
    // The file may sit on a share that went away: asked on a worker. A newer load of the same
    // player replaces this one, which is answered now.
    if (auto waiting = std::exchange(FFileWaiting[std::size_t(index)], nullptr))
        waiting(Error(409, "replaced", ControlReplacedText()));
    // The reply waits in the player's slot and not in the job, so that a later load can answer it
    // early. Example: file A waits for player 1 when file B arrives; A is answered "replaced" and
    // B takes the slot. The slot is emptied before the old reply is called.
    FFileWaiting[std::size_t(index)] = std::move(ADone);
    // One lane per player, so a file for player 2 does not replace one still being checked for
    // player 1.
    TJobLane& lane = FFileLanes[std::size_t(index)];
    lane.Describe(TJobKind::FileOpen, OutputCaption(index) + QStringLiteral(": ") + file);
    // The first function runs on a worker and so captures nothing but its own copy of the path;
    // the bridge is used only in the second.
    lane.Start([file](const TJobCancel&) { return QFileInfo(file).isFile() && QFileInfo(file).isReadable(); },
               [this, index, file](bool& AIsFile) {
                   // Taken out of the slot before use, so it can be answered only once. An empty
                   // slot means there is nobody left to answer, and then nothing is loaded either.
                   auto done = std::exchange(FFileWaiting[std::size_t(index)], nullptr);
                   if (!done)
                       return;
                   if (!AIsFile) {
                       // The same code as for a refused path, so a client sees no difference
                       // between a missing file and one of the wrong kind.
                       done(Error(422, "bad_file", ControlBadFileText(file)));
                       return;
                   }
                   TFolderFile folderFile;
                   folderFile.FullName = file;
                   folderFile.Name = QFileInfo(file).fileName();
                   LoadInto(index, FolderFileMediaItem(folderFile), done);
               });
}

void TControlBridge::LoadInto(int AIndex, const TMediaItem& AItem, const std::function<void(TReply)>& ADone)
{
    // Looked up afresh, since a file load gets here only after its check and the window may have
    // gone in the meantime.
    TfrmMain* window = FHooks.Window ? FHooks.Window() : nullptr;
    TLoading* loading = window ? window->Loading() : nullptr;
    ILoadDeck* deck = loading ? loading->Deck(AIndex) : nullptr;
    if (!deck) {
        ADone(Error(404, "unknown_player", ControlUnknownPlayerText(AIndex + 1)));
        return;
    }
    // The load is still handed to the window, for the message it shows the presenter, while the
    // client gets a 409 with the text for this player's badge.
    if (deck->IsBusy()) {
        // The window's own words for it, also on its status bar.
        loading->LoadIntoDeck(deck, AItem, QString());
        ADone(Error(409, "player_busy", StillPlayingText(deck->BadgeText())));
        return;
    }
    loading->LoadIntoDeck(deck, AItem, QString());
    Changed();
    ADone(Ok(QStringLiteral("player"), PlayerJson(AIndex)));
}

void TControlBridge::RunPalette(const TCommand& ACommand, std::function<void(TReply)>& ADone)
{
    TfrmMain* window = FHooks.Window();
    TDataSourcePanel* panel = window->DataSource();
    const TLibraryView* library = window->Library();
    if (!panel || !library || !library->DbOK() || !panel->PaletteBox()) {
        ADone(Error(409, "no_station", ControlNoStationText()));
        return;
    }
    // The index found here is used as the row of the palette box, so the list and the box must
    // hold the same palettes in the same order.
    const QList<TPaletteInfo>& palettes = panel->Palettes();
    for (int i = 0; i < palettes.size(); ++i) {
        if (palettes[i].UID != ACommand.Uid)
            continue;
        // Chosen in the palette list as the presenter would: the pads load on a worker and
        // arrive as a published palette change.
        if (panel->PaletteBox()->currentIndex() != i)
            panel->PaletteBox()->setCurrentIndex(i);
        Changed();
        // The pads load afterwards, so this reply can still name the previous palette; the new one
        // follows as an event.
        ADone(Ok(QStringLiteral("palette"), PaletteJson()));
        return;
    }
    ADone(Error(404, "unknown_palette", ControlUnknownPaletteText(ACommand.Uid)));
}

// Searches copies of the lists on a worker and replies on the main thread. Tracks come first, then
// jingles, each in list order.
void TControlBridge::RunSearch(const TCommand& ACommand, std::function<void(TReply)> ADone)
{
    TfrmMain* window = FHooks.Window();
    const TLibraryView* library = window->Library();
    if (!library || !library->DbOK()) {
        ADone(Error(409, "no_station", ControlNoStationText()));
        return;
    }
    // The counter goes up and down on the main thread only, so a plain int will do. With four
    // searches running the fifth gets 429 at once and starts no job.
    if (FSearching >= kMaxSearches) {
        ADone(Error(429, "busy", ControlBusyText()));
        return;
    }
    ++FSearching;
    TSearchFilter filter;
    filter.Term = ACommand.Query.trimmed();
    // Shared copies of the rows: the worker reads them while the window may load new ones.
    const QList<TMusicTrack> music = library->Lists().Music();
    const QList<TJingleRec> jingles = library->Lists().Jingles();
    // Weak, so that a running search does not keep the flag alive after the bridge has gone.
    std::weak_ptr<bool> alive = FAlive;
    // The worker part captures the bridge but must not use it, since the bridge may be destroyed
    // meanwhile. Only the function posted to the main thread does, after checking the flag.
    RunJob(TJobKind::General, QString(),
           [this, alive, filter, music, jingles, done = std::move(ADone)](const TJobCancel&) {
               // The term is split once here and the words are reused for every row.
               const QStringList words = SearchWords(filter);
               QJsonArray rows;
               for (const TMusicTrack& track : music) {
                   if (rows.size() >= kMaxSearchRows)
                       break;
                   if (TrackMatches(track, filter, words))
                       rows.append(RowJson(track.Item));
               }
               // Shares the limit with the tracks: 70 matching tracks leave room for 30 jingles,
               // and 100 leave none.
               for (const TJingleRec& jingle : jingles) {
                   if (rows.size() >= kMaxSearchRows)
                       break;
                   if (JingleMatches(jingle, filter, words))
                       rows.append(RowJson(jingle.Item));
               }
               PostToMain([this, alive, rows, done] {
                   const std::shared_ptr<bool> still = alive.lock();
                   if (!still || !*still)
                       return;
                   // Frees the place before the reply is called, so a caller that starts a new
                   // search from its callback is not turned away because of this one.
                   --FSearching;
                   done(Ok(QStringLiteral("rows"), rows));
               });
           });
}

} // namespace vopa
