#pragma once
// What the control server (HTTP, WebSocket, OSC) needs from the program, and no more: the state
// as JSON, and a way to run a command exactly as the window runs the same key or click. The
// server knows no widget and no player; the program's side (the control bridge) knows no socket.
//
// The JSON shapes are the API's own (README "Control API", api/openapi.json):
// - State(): {"on_air", "link": {"connected", "server_mode"}, "post": {"name", "ms_to_post"},
//   "backtime_ms", "players": [player...], "palette": {"name", "uid"}, "pads": [pad...]}
//   player: {"number", "state" (empty|loading|ready|playing|paused), "uid", "artist", "title",
//   "kind", "elapsed_ms", "remaining_ms", "intro_ms_left", "tempo_percent", "output"}
//   pad: {"number", "name", "colour", "playing", "remaining_ms"}
// - A change, published by the program when it happens: {"event": "player", "player": {...}},
//   {"event": "pad", "pad": {...}}, {"event": "post", "post": {...}, "backtime_ms"},
//   {"event": "on_air", "on_air": bool}, {"event": "link", "link": {...}},
//   {"event": "palette", "palette": {...}, "pads": [...]}.
// - Positions of what plays, published on the playback tick: {"event": "positions",
//   "players": [{"number", "elapsed_ms", "remaining_ms", "intro_ms_left"}...],
//   "pads": [{"number", "remaining_ms"}...], "post": {...}, "backtime_ms"}; the server passes
//   them on at most every 250 ms.
//
// Threads: every method of TControlBackend is called on the main thread only. The server's I/O
// thread never calls into it: a command is queued to the main thread, and the reply queued back.

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace vopa::api {

enum class TCommandKind
{
    Play,
    Pause,
    Stop,
    Cue,
    Load,
    Tempo,
    FirePad,
    StopAllPads,
    ChoosePalette,
    Search,
};

// Where a command came from: for the program's own log lines, never with a token in it.
enum class TCommandOrigin
{
    Http,
    WebSocket,
    Osc,
};

struct TCommand
{
    TCommandKind Kind = TCommandKind::Play;
    TCommandOrigin Origin = TCommandOrigin::Http;
    int Number = 0;     // player or pad, counted from 1 (Play..Tempo, FirePad)
    QString Uid;        // Load (a track or jingle of the station), ChoosePalette
    QString File;       // Load: an absolute path of a playable file
    double Percent = 0; // Tempo
    QString Query;      // Search
};

struct TReply
{
    int Status = 200; // 200, or a 4xx
    // 200: the new state of what the command touched ({"player": {...}}, {"pad": {...}},
    // {"pads": [...]}, {"palette": ...}) or {"rows": [...]} for a search.
    // 4xx: {"error": "<stable code>", "message": "<text in the interface language>"}.
    QJsonObject Body;
};

class TControlBackend
{
public:
    virtual ~TControlBackend() = default;

    // The whole state (GET /api/v1/state, and the first message to a WebSocket client). Main thread.
    [[nodiscard]] virtual QJsonObject State() const = 0;

    // Runs the command through the same action as the window. ADone is called once, on the main
    // thread: at once, or after a job (a load, a search) has answered. Main thread.
    virtual void Run(const TCommand& ACommand, std::function<void(TReply)> ADone) = 0;
};

// How the server listens: filled by the program from its settings.
struct TControlServerConfig
{
    QString Address = QStringLiteral("127.0.0.1");
    int Port = 8765;
    int OscPort = 0; // 0: no OSC; negative: any free port (tests; TControlServer::OscPort says which)
    QStringList OscAllowed{QStringLiteral("127.0.0.1")};
    QString TokenWatch;      // watch only
    QString TokenControl;    // watch and control
    QString CertificateFile; // PEM; with KeyFile: HTTPS and WSS
    QString KeyFile;
    int MaxConnections = 32;
};

} // namespace vopa::api
