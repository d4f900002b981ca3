#pragma once
// The program's side of the control API: the state of the real window and jingle player as the
// API's JSON, and each command run through the very action the window runs for the same key or
// click (a player key's action, a drop from a list, the tempo control, a pad click, Stop all, the
// palette choice, the lists' search). The bridge knows no socket: the server (src/api) asks it
// for the state, hands it commands, and is told what changed.
//
// Values come from where the window shows them: the players' times from the player's own rule
// (TDeckPlayer::TimesAt), the post and backtime from the countdown panel, the link from the link
// handling, ON AIR from the program's tick, the pads from the jingle player.
//
// Loads: a station item is resolved at once; a file is checked (absolute, clean, a kind the
// folder tab lists, a regular file) on a job worker, since it may sit on a dead share. Either way
// the load then goes through the window's loading (busy check, its messages, the same load job),
// and the reply comes as soon as the load has started, with the player "loading"; the player's
// change to "ready" (or back to "empty" when the file failed) follows as a published change.
//
// Every member: main thread only.

#include "api/uControlBackend.h"
#include "core/uJobs.h"
#include "library/uMediaRecords.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace vopa {

class TfrmMain;
class TJinglePlayer;
class TLinkHandling;

// The error texts of the control API in the current interface language. Any thread after the
// language is set.
QString ControlUnknownPlayerText(int ANumber);
QString ControlUnknownPadText(int ANumber);
QString ControlPlayerEmptyText(int ANumber);
QString ControlPadEmptyText(int ANumber);
QString ControlTempoRangeText();
QString ControlUnknownItemText(const QString& AUid);
QString ControlBadFileText(const QString& AFile);
QString ControlUnknownPaletteText(const QString& AUid);
QString ControlNoStationText();
QString ControlBusyText();
QString ControlReplacedText();

// A file the folder tab would list, named by a client: an absolute, clean path of a playable
// kind. Says nothing of the disk. Any thread.
bool IsAcceptableControlFile(const QString& AFile);

class TControlBridge final : public api::TControlBackend
{
public:
    struct THooks
    {
        std::function<TfrmMain*()> Window;         // null once the window has gone
        std::function<TJinglePlayer*()> Jingles;   // null once the program has closed
        std::function<TLinkHandling*()> Link;      // may be null
        std::function<bool()> OnAir;               // what the ON AIR box shows
        std::function<QString()> PaletteUid;       // the palette the pads were loaded from
        std::function<QString(int AIndex)> Output; // the output a player (0..2) plays on
        // The server: a change, and the positions of the playback tick (both may be empty).
        std::function<void(const QJsonObject&)> Publish;
        std::function<void(const QJsonObject&)> PublishPositions;
        // A server listens: without one nothing is built on the tick.
        std::function<bool()> Listening;
    };

    explicit TControlBridge(THooks AHooks);
    ~TControlBridge() override;
    TControlBridge(const TControlBridge&) = delete;
    TControlBridge& operator=(const TControlBridge&) = delete;

    // See TControlBackend. Main thread.
    [[nodiscard]] QJsonObject State() const override;
    void Run(const api::TCommand& ACommand, std::function<void(api::TReply)> ADone) override;

    // Something the window reacts to happened (a player's state, a palette): what changed since
    // the last look is published at once. Main thread.
    void Changed();
    // The playback tick: publishes what changed and hands the positions on, only while a server
    // listens. Main thread.
    void Tick();
    // Forgets what was published: the next look publishes nothing old (a server that starts
    // sends its clients the whole state). Main thread.
    void Reset();

    // The JSON parts (tests). Main thread.
    [[nodiscard]] QJsonObject PlayerJson(int AIndex) const;
    [[nodiscard]] QJsonObject PadJson(int AIndex) const;
    [[nodiscard]] QJsonArray PadsJson() const;
    [[nodiscard]] QJsonObject PaletteJson() const;
    [[nodiscard]] QJsonObject PostJson() const;
    [[nodiscard]] QJsonValue BacktimeJson() const;
    [[nodiscard]] QJsonObject LinkJson() const;

private:
    // What was last published, to find what changed.
    struct TSeen
    {
        bool Valid = false;
        std::array<QString, 3> PlayerState;
        std::array<QString, 3> PlayerUid;
        std::array<double, 3> PlayerTempo{};
        int DeckCount = 0;
        std::array<bool, 15> PadPlaying{};
        std::array<QString, 15> PadName;
        QString PaletteName;
        QString PaletteUid;
        QString PostName;
        std::int64_t ToPostMs = 0;
        bool OnAir = false;
        bool LinkConnected = false;
        QString ServerMode;
    };

    int DeckCount() const;
    QString PlayerStateText(int AIndex) const;
    void Look(bool APublish);
    void Publish(const QJsonObject& AChange) const;
    QJsonObject PositionsJson() const;

    void RunDeck(const api::TCommand& ACommand, std::function<void(api::TReply)>& ADone);
    void RunLoad(const api::TCommand& ACommand, std::function<void(api::TReply)> ADone);
    void LoadInto(int AIndex, const TMediaItem& AItem, const std::function<void(api::TReply)>& ADone);
    void RunSearch(const api::TCommand& ACommand, std::function<void(api::TReply)> ADone);
    void RunPalette(const api::TCommand& ACommand, std::function<void(api::TReply)>& ADone);

    THooks FHooks;
    TSeen FSeen;
    // A file check per player: a newer load of the same player replaces the older one, which is
    // answered at once.
    std::array<TJobLane, 3> FFileLanes;
    std::array<std::function<void(api::TReply)>, 3> FFileWaiting;
    // Searches on their way (a few at once); answers reach the bridge only while it lives.
    int FSearching = 0;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace vopa
