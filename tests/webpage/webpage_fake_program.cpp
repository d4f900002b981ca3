// The real control server with a small fake of the program behind it, for the page's browser test
// and its soak: three players (1 playing, 2 loaded, 3 empty), fifteen pads, a post, positions
// published on a 40 ms tick as the window does. The browser test reads on standard output where
// the fake's clock stands (steady clock, the same CLOCK_MONOTONIC as Python's time.monotonic)
// and every command that reached it.
//
// Usage: webpage_fake_program WATCH_TOKEN CONTROL_TOKEN [LANGUAGE 0..3] [--loop]
// Prints "PORT <n>", "MODEL ...", one "COMMAND <what> <n>" line a command and every ten seconds
// "TICKGAP <ms>", its longest gap between two playback ticks; ends on EOF of stdin.
// --loop: players and pads start again when they end (the soak).
#include "api/uControlServer.h"
#include "core/uLanguage.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <unistd.h>

using namespace vopa::api;

namespace {

// Milliseconds with a fraction, on the one scale used for each StartedMs, EndsMs and FPostMs, so
// these can be subtracted from each other directly. Callers take the time once and pass it down as
// ANow, which keeps the numbers inside one message consistent.
double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The position is not stored but worked out by Elapsed() from BaseMs and StartedMs. StartedMs is
// at least 0 while State is "playing" and -1 otherwise, so the two must change together. The
// constructor fills the struct by position, so the order of the fields matters.
struct TPlayer
{
    QString State = QStringLiteral("empty");
    QString Artist, Title;
    double LengthMs = 0;
    double BaseMs = 0;     // elapsed when it last started or stopped
    double StartedMs = -1; // steady ms when it started playing
    double IntroMs = 0;
};

// Only the moment of ending is kept: a pad always starts from its beginning, so its remaining time
// is EndsMs minus now. Filled by position as well.
struct TPad
{
    QString Name;
    QString Colour;
    double LengthMs = 0;
    double EndsMs = -1; // steady ms; < 0: not playing
};

class TFakeProgram : public TControlBackend
{
public:
    TFakeProgram(bool ALoop) : FLoop(ALoop)
    {
        const double now = NowMs();
        // Starts 20 s into its 180 s, so it ends 160 s after construction; its 14 s intro is
        // already over and intro_ms_left is 0 from the first message.
        FPlayers[0] = {QStringLiteral("playing"),
                       QStringLiteral("Ella Fitzgerald"),
                       QStringLiteral("Summertime"),
                       180000,
                       20000,
                       now,
                       14000};
        FPlayers[1] = {QStringLiteral("ready"),
                       QStringLiteral("Nina Simone"),
                       QStringLiteral("Feeling Good"),
                       170000,
                       0,
                       -1,
                       0};
        if (FLoop) // three players running, as on a busy show
            FPlayers[2] = {QStringLiteral("playing"),
                           QStringLiteral("Miles Davis"),
                           QStringLiteral("So What"),
                           30000,
                           0,
                           now,
                           5000};
        // A playing player needs both State and StartedMs: with StartedMs left at -1, Elapsed()
        // would return BaseMs for good and the player would never reach its end.
        FPlayers[1].State = FLoop ? QStringLiteral("playing") : QStringLiteral("ready");
        if (FLoop)
            FPlayers[1].StartedMs = now;
        const char* colours[15] = {"#c0392b", "#2980b9", "#27ae60", "#f1c40f", "#8e44ad",
                                   "#d35400", "#16a085", "#7f8c8d", "#2c3e50", "#e84393",
                                   "#00cec9", "#fdcb6e", "#6c5ce7", "#b2bec3", "#ffffff"};
        // Pad 7 (index 6) gets no name and so cannot be fired. Lengths rise from 4000 ms for pad 1
        // to 11000 ms for pad 15.
        for (int i = 0; i < 15; ++i)
            FPads[i] = {i == 6 ? QString() : QStringLiteral("Jingle %1").arg(i + 1),
                        QString::fromLatin1(colours[i]), 4000.0 + 500 * i, -1};
        FPostMs = now + 400000;
    }

    // The server is built with a reference to this object, so its address can only be handed over
    // afterwards. The pointer is not owned, and while it is null nothing is published.
    void SetServer(TControlServer* AServer) { FServer = AServer; }

    // Where player 1 and the post stand, for the test's own arithmetic.
    void PrintModel() const
    {
        const TPlayer& p = FPlayers[0];
        std::printf("MODEL started_ms=%.3f base_ms=%.0f length_ms=%.0f post_ms=%.3f\n", p.StartedMs, p.BaseMs,
                    p.LengthMs, FPostMs);
        std::fflush(stdout);
    }

    // With BaseMs 20000, a player started 5000 ms ago stands at 25000. The cap at LengthMs keeps
    // the remaining time from going negative, and Tick() relies on the capped value being equal to
    // LengthMs to see that a player has ended.
    double Elapsed(const TPlayer& P, double ANow) const
    {
        if (P.State == QLatin1String("playing") && P.StartedMs >= 0)
            return std::min(P.LengthMs, P.BaseMs + (ANow - P.StartedMs));
        return P.BaseMs;
    }

    // Each time is cut to whole milliseconds on its own, so elapsed and remaining can add up to 1
    // ms less than the length: 25000.6 of 180000 gives 25000 and 154999.
    QJsonObject PlayerJson(int AIndex, double ANow) const
    {
        const TPlayer& p = FPlayers[AIndex];
        const double elapsed = Elapsed(p, ANow);
        return {
            {"number", AIndex + 1},
            {"state", p.State},
            {"uid", p.State == QLatin1String("empty") ? QString() : QStringLiteral("uid-%1").arg(AIndex + 1)},
            {"artist", p.Artist},
            {"title", p.Title},
            {"kind", p.State == QLatin1String("empty") ? QString() : QStringLiteral("music")},
            {"elapsed_ms", qint64(elapsed)},
            {"remaining_ms", qint64(std::max(0.0, p.LengthMs - elapsed))},
            {"intro_ms_left", qint64(std::max(0.0, p.IntroMs - elapsed))},
            {"tempo_percent", 0.0},
            {"output", AIndex + 1}};
    }

    QJsonObject PadJson(int AIndex, double ANow) const
    {
        const TPad& pad = FPads[AIndex];
        const bool playing = pad.EndsMs >= 0;
        // The floor of 0 covers the moments between a pad's end and the tick that clears EndsMs.
        return {{"number", AIndex + 1},
                {"name", pad.Name},
                {"colour", pad.Colour},
                {"playing", playing},
                {"remaining_ms", qint64(playing ? std::max(0.0, pad.EndsMs - ANow) : 0.0)}};
    }

    QJsonObject PostJson(double ANow) const
    {
        return {{"name", QStringLiteral("nieuws")}, {"ms_to_post", qint64(std::max(0.0, FPostMs - ANow))}};
    }

    // Playing players run side by side, so only the longest remaining time counts; ready and
    // paused ones are taken to follow one after another, so theirs are added. At the start without
    // --loop: 160000 left on player 1 plus 170000 on player 2 gives 330000. With no player loaded
    // the result is null, which differs from 0, nothing left to play.
    QJsonValue Backtime(double ANow) const
    {
        double playing = 0, waiting = 0;
        bool loaded = false;
        for (const TPlayer& p : FPlayers) {
            if (p.State == QLatin1String("empty"))
                continue;
            loaded = true;
            const double left = std::max(0.0, p.LengthMs - Elapsed(p, ANow));
            if (p.State == QLatin1String("playing"))
                playing = std::max(playing, left);
            else
                waiting += left;
        }
        return loaded ? QJsonValue(qint64(playing + waiting)) : QJsonValue(QJsonValue::Null);
    }

    QJsonObject State() const override
    {
        const double now = NowMs();
        QJsonArray players, pads;
        for (int i = 0; i < 3; ++i)
            players.append(PlayerJson(i, now));
        for (int i = 0; i < 15; ++i)
            pads.append(PadJson(i, now));
        return {{"on_air", true},
                {"link", QJsonObject{{"connected", true}, {"server_mode", QStringLiteral("live")}}},
                {"post", PostJson(now)},
                {"backtime_ms", Backtime(now)},
                {"players", players},
                {"palette",
                 QJsonObject{{"name", QStringLiteral("Ochtendshow")}, {"uid", QStringLiteral("pal-1")}}},
                {"pads", pads}};
    }

    // Carries out the command, publishes what changed, prints the command and then calls ADone,
    // exactly once on each path and before returning. A valid number that has no effect, such as
    // the nameless pad 7 or an empty player, still gets 200.
    void Run(const TCommand& ACommand, std::function<void(TReply)> ADone) override
    {
        const double now = NowMs();
        const char* what = "other";
        const int n = ACommand.Number;
        // Numbers count from 1 and the arrays from 0; these checks must come before each use of n
        // - 1 as an index.
        const bool playerOk = n >= 1 && n <= 3;
        const bool padOk = n >= 1 && n <= 15;
        switch (ACommand.Kind) {
        case TCommandKind::FirePad:
            what = "fire";
            if (padOk && !FPads[n - 1].Name.isEmpty()) {
                TPad& pad = FPads[n - 1];
                // Firing a pad that plays stops it; otherwise it runs its full length, 5000 ms for
                // pad 3.
                pad.EndsMs = pad.EndsMs >= 0 ? -1 : now + pad.LengthMs;
                Changed({{"event", "pad"}, {"pad", PadJson(n - 1, now)}});
            }
            break;
        case TCommandKind::StopAllPads:
            what = "stop_all";
            // Only pads that were playing are published, so a second stop in a row sends no
            // events.
            for (int i = 0; i < 15; ++i)
                if (FPads[i].EndsMs >= 0) {
                    FPads[i].EndsMs = -1;
                    Changed({{"event", "pad"}, {"pad", PadJson(i, now)}});
                }
            break;
        case TCommandKind::Play:
        case TCommandKind::Pause:
        case TCommandKind::Stop:
            what = ACommand.Kind == TCommandKind::Play    ? "play"
                   : ACommand.Kind == TCommandKind::Pause ? "pause"
                                                          : "stop";
            if (playerOk)
                PlayerCommand(ACommand.Kind, n - 1, now);
            break;
        default:
            break;
        }
        // Printed for refused numbers too, since the line says what arrived and not what was done.
        // The flush matters because output to a pipe is held back in a buffer.
        std::printf("COMMAND %s %d\n", what, n);
        std::fflush(stdout);
        // Stopping all pads needs no number, so it is never refused. Kinds not handled in the
        // switch are checked against the player range.
        if ((ACommand.Kind == TCommandKind::FirePad && !padOk) ||
            (ACommand.Kind != TCommandKind::FirePad && ACommand.Kind != TCommandKind::StopAllPads &&
             !playerOk)) {
            ADone(TReply{404, QJsonObject{{"error", "unknown"}, {"message", "?"}}});
            return;
        }
        ADone(TReply{200, QJsonObject{}});
    }

    // The playback tick: ends, loops and positions. Every ten seconds it says its longest gap
    // between two ticks, which the soak compares with the page open and closed.
    void Tick()
    {
        const double now = NowMs();
        // FLastTickMs is 0 until the first tick, which therefore has no gap to measure.
        if (FLastTickMs > 0)
            FLongestGapMs = std::max(FLongestGapMs, now - FLastTickMs);
        FLastTickMs = now;
        if (now - FGapSinceMs >= 10000) {
            std::printf("TICKGAP %.1f\n", FLongestGapMs);
            std::fflush(stdout);
            FGapSinceMs = now;
            FLongestGapMs = 0;
        }
        // Ends are handled before the positions are gathered below, so a player that has just
        // finished without --loop is published as ready and no longer listed as playing. BaseMs
        // goes back to 0, so with --loop player 1 runs its whole 180 s from the second round on.
        for (int i = 0; i < 3; ++i) {
            TPlayer& p = FPlayers[i];
            if (p.State == QLatin1String("playing") && Elapsed(p, now) >= p.LengthMs) {
                p.BaseMs = 0;
                p.StartedMs = FLoop ? now : -1;
                p.State = FLoop ? QStringLiteral("playing") : QStringLiteral("ready");
                Changed({{"event", "player"}, {"player", PlayerJson(i, now)}});
            }
        }
        for (int i = 0; i < 15; ++i) {
            TPad& pad = FPads[i];
            if (pad.EndsMs >= 0 && now >= pad.EndsMs) {
                pad.EndsMs = -1;
                Changed({{"event", "pad"}, {"pad", PadJson(i, now)}});
            }
        }
        // The turn moves on even when the pad is nameless or still playing, so pad 7 simply leaves
        // a gap. A full round of 15 takes over 30 s, longer than the longest pad of 11 s.
        if (FLoop && now - FLastLoopFire > 2000) { // a pad every two seconds
            FLastLoopFire = now;
            TPad& pad = FPads[FNextLoopPad];
            if (!pad.Name.isEmpty() && pad.EndsMs < 0) {
                pad.EndsMs = now + pad.LengthMs;
                Changed({{"event", "pad"}, {"pad", PadJson(FNextLoopPad, now)}});
            }
            FNextLoopPad = (FNextLoopPad + 1) % 15;
        }
        if (now >= FPostMs)
            FPostMs += 1800000; // the next half hour
        // Only what is running is listed here; ready and paused players and silent pads stand
        // still, and their changes go out through Changed().
        QJsonArray players, pads;
        for (int i = 0; i < 3; ++i)
            if (FPlayers[i].State == QLatin1String("playing")) {
                const QJsonObject p = PlayerJson(i, now);
                players.append(QJsonObject{{"number", i + 1},
                                           {"elapsed_ms", p["elapsed_ms"]},
                                           {"remaining_ms", p["remaining_ms"]},
                                           {"intro_ms_left", p["intro_ms_left"]}});
            }
        for (int i = 0; i < 15; ++i)
            if (FPads[i].EndsMs >= 0)
                pads.append(
                    QJsonObject{{"number", i + 1}, {"remaining_ms", PadJson(i, now)["remaining_ms"]}});
        if (FServer)
            FServer->PublishPositions({{"event", "positions"},
                                       {"players", players},
                                       {"pads", pads},
                                       {"post", PostJson(now)},
                                       {"backtime_ms", Backtime(now)}});
    }

private:
    // The caller has checked AIndex. A command that changes nothing, such as Play while playing or
    // Pause while ready, returns without publishing.
    void PlayerCommand(TCommandKind AKind, int AIndex, double ANow)
    {
        TPlayer& p = FPlayers[AIndex];
        if (p.State == QLatin1String("empty"))
            return;
        // BaseMs is left alone, so a paused player goes on where it stopped and a ready one starts
        // at 0.
        if (AKind == TCommandKind::Play && p.State != QLatin1String("playing")) {
            p.State = QStringLiteral("playing");
            p.StartedMs = ANow;
        } else if (AKind == TCommandKind::Pause && p.State == QLatin1String("playing")) {
            // Must come before State and StartedMs change, because Elapsed() needs both. Paused 5
            // s after starting from 20000, the player keeps 25000.
            p.BaseMs = Elapsed(p, ANow);
            p.State = QStringLiteral("paused");
            p.StartedMs = -1;
        } else if (AKind == TCommandKind::Stop && p.State != QLatin1String("ready")) {
            p.BaseMs = 0;
            p.State = QStringLiteral("ready");
            p.StartedMs = -1;
        } else {
            return;
        }
        Changed({{"event", "player"}, {"player", PlayerJson(AIndex, ANow)}});
    }

    void Changed(const QJsonObject& AChange)
    {
        if (FServer)
            FServer->Publish(AChange);
    }

    bool FLoop = false;
    TControlServer* FServer = nullptr;
    TPlayer FPlayers[3];
    TPad FPads[15];
    double FPostMs = 0;
    double FLastLoopFire = 0;
    double FLastTickMs = 0;
    double FLongestGapMs = 0;
    // The first ten-second period runs from construction, not from the first tick.
    double FGapSinceMs = NowMs();
    int FNextLoopPad = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: webpage_fake_program WATCH_TOKEN CONTROL_TOKEN [LANGUAGE] [--loop]\n");
        return 2;
    }
    // The language is recognised only directly after the tokens, while --loop is found in any
    // place. Text that is not a number gives language 0.
    if (args.size() > 3 && args[3] != QLatin1String("--loop"))
        vopa::SetCurrentLanguage(args[3].toInt());
    const bool loop = args.contains(QStringLiteral("--loop"));

    // The program is declared before the server that refers to it, so it is destroyed after it.
    TFakeProgram program(loop);
    TControlServer server(program);
    program.SetServer(&server);
    TControlServerConfig config;
    config.Address = QStringLiteral("127.0.0.1");
    config.Port = 0;
    config.TokenWatch = args[1];
    config.TokenControl = args[2];
    // Connected before Start() so the signal cannot be missed. An empty AError means the server is
    // listening, and only then is the port, chosen by the system because config.Port is 0, known.
    QObject::connect(&server, &TControlServer::Started, &app, [&](const QString& AError) {
        if (!AError.isEmpty()) {
            std::printf("ERROR %s\n", qPrintable(AError));
            std::fflush(stdout);
            QCoreApplication::exit(1);
            return;
        }
        std::printf("PORT %d\n", int(server.HttpPort()));
        // Its flush also sends the PORT line printed just before.
        program.PrintModel();
    });
    server.Start(config);

    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&] { program.Tick(); });
    tick.start(40);

    // The test ends the program by closing its standard input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        // The bytes are thrown away, but they must be read: unread input would keep the notifier
        // firing. A result of 0 is the end of input, and a read error ends the program as well.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    return app.exec();
}
