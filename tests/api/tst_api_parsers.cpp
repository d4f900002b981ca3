// The control API's pure parts as tables: the bounded HTTP reader (also fed byte by byte), the
// router and its JSON commands, WebSocket messages, OSC packets, tokens and the failure pause.
#include "api/uApiAuth.h"
#include "api/uApiRoutes.h"
#include "api/uHttpRequest.h"
#include "api/uOscPacket.h"

#include <QJsonArray>
#include <gtest/gtest.h>
#include <lo/lo.h>

using namespace vopa::api;

namespace {

// Feeds each whole buffer to ReadHttpRequest once and compares only state and status. Status stays
// 0 for Complete and NeedMore, and a failed read names the HTTP code to answer with.
TEST(ApiHttpReader, Table)
{
    struct TCase
    {
        const char* Name;
        QByteArray Raw;
        THttpReadState State;
        int Status;
    };
    // The bounds have to trip before the input is complete: the 9000-byte line has no line end,
    // the 17000-byte header no closing blank line, and the 65536-byte body is only declared, yet
    // none of them may give NeedMore. The NUL row passes its length, 17 + 11 + 2 = 30 bytes,
    // because a QByteArray built from a plain char pointer would stop at the zero byte.
    const TCase cases[] = {
        {"plain GET", "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", THttpReadState::Complete, 0},
        {"HTTP/1.0 without Host", "GET /a HTTP/1.0\r\n\r\n", THttpReadState::Complete, 0},
        {"body", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", THttpReadState::Complete, 0},
        {"body still coming", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n{}",
         THttpReadState::NeedMore, 0},
        {"headers still coming", "GET /a HTTP/1.1\r\nHost: x\r\n", THttpReadState::NeedMore, 0},
        {"HTTP/1.1 without Host", "GET /a HTTP/1.1\r\n\r\n", THttpReadState::Failed, 400},
        {"two Hosts", "GET /a HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", THttpReadState::Failed, 400},
        {"two different lengths",
         "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         THttpReadState::Failed, 400},
        {"signed length", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: +1\r\n\r\na",
         THttpReadState::Failed, 400},
        {"chunked", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
         THttpReadState::Failed, 411},
        {"folded header", "GET /a HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", THttpReadState::Failed, 400},
        {"space before colon", "GET /a HTTP/1.1\r\nHost : x\r\n\r\n", THttpReadState::Failed, 400},
        {"NUL in a value", QByteArray("GET /a HTTP/1.1\r\nHost: x\0y\r\n\r\n", 30), THttpReadState::Failed,
         400},
        {"absolute target", "GET http://x/a HTTP/1.1\r\nHost: x\r\n\r\n", THttpReadState::Failed, 400},
        {"HTTP/2", "GET /a HTTP/2.0\r\nHost: x\r\n\r\n", THttpReadState::Failed, 505},
        {"long line", "GET /" + QByteArray(9000, 'a'), THttpReadState::Failed, 414},
        {"huge length", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n",
         THttpReadState::Failed, 413},
        {"huge headers", "GET /a HTTP/1.1\r\nHost: x\r\nX: " + QByteArray(17000, 'a'), THttpReadState::Failed,
         431},
    };
    // EXPECT and the streamed name let one run report all rows that fail, instead of ending at the
    // first.
    for (const TCase& c : cases) {
        const THttpReadResult result = ReadHttpRequest(c.Raw);
        EXPECT_EQ(result.State, c.State) << c.Name;
        EXPECT_EQ(result.Status, c.Status) << c.Name;
    }
}

TEST(ApiHttpReader, ByteByByteThenTheNextRequest)
{
    // The body {"uid": "t42"} is exactly 14 bytes, as declared. One byte more or less would move
    // the start of the second request in the joined buffer.
    const QByteArray first =
        "POST /api/v1/players/1/load HTTP/1.1\r\nHost: x\r\nContent-Length: 14\r\n\r\n{\"uid\": \"t42\"}";
    const QByteArray all = first + "GET /b?q=a+b%C3%A9 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // Each round passes the prefix from its first byte again, so the test carries no reader state
    // between calls. Every length from 0 to one byte short of the whole must ask for more; a
    // reader that judged an unfinished line as malformed would fail here.
    for (qsizetype n = 0; n < first.size(); ++n)
        ASSERT_EQ(ReadHttpRequest(all.left(n)).State, THttpReadState::NeedMore) << n;
    // The buffer now also holds the second request. Its bytes must count neither as body nor as an
    // error, and Consumed must stop right where they begin.
    const THttpReadResult one = ReadHttpRequest(all);
    ASSERT_EQ(one.State, THttpReadState::Complete);
    EXPECT_EQ(one.Consumed, first.size());
    EXPECT_EQ(one.Request.Body, "{\"uid\": \"t42\"}");
    EXPECT_TRUE(one.Request.KeepAlive);
    // The view shares the bytes of the joined buffer, which outlives it. Cutting off Consumed
    // bytes is how a caller steps to the next request on a kept-open connection.
    const THttpReadResult two = ReadHttpRequest(QByteArrayView(all).sliced(one.Consumed));
    ASSERT_EQ(two.State, THttpReadState::Complete);
    EXPECT_EQ(two.Request.Path, "/b");
    EXPECT_FALSE(two.Request.KeepAlive);
    // In the query, a plus stands for a space and %C3%A9 is the UTF-8 form of one letter, so
    // decoding has to join both bytes before making text of them.
    EXPECT_EQ(QueryValue(two.Request.Query, "q"), QStringLiteral("a bé"));
}

// Runs the router alone, with no server or token: an accepted row must give a command with its
// kind and number, a refused one an error with its HTTP status.
TEST(ApiRoutes, Table)
{
    struct TCase
    {
        const char* Name;
        QByteArray Method, Path, Body;
        int Status; // 0: a route, not an error
        TCommandKind Kind;
        // The player or pad number from the path; 0 for the commands that carry none, such as
        // stop-all and palette.
        int Number;
    };
    // A bad number in the path means that no such route exists, so 100, 01 and -1 give 404, while
    // a bad value in the body gives 400. A known path with the wrong method gives 405. Tempo takes
    // -4 but not 51, and load wants exactly one of uid and file.
    const TCase cases[] = {
        {"play", "POST", "/api/v1/players/1/play", {}, 0, TCommandKind::Play, 1},
        {"pause with empty object", "POST", "/api/v1/players/12/pause", "{}", 0, TCommandKind::Pause, 12},
        {"cue", "POST", "/api/v1/players/3/cue", {}, 0, TCommandKind::Cue, 3},
        {"fire", "POST", "/api/v1/pads/15/fire", {}, 0, TCommandKind::FirePad, 15},
        {"stop all", "POST", "/api/v1/pads/stop-all", {}, 0, TCommandKind::StopAllPads, 0},
        {"tempo", "POST", "/api/v1/players/2/tempo", "{\"percent\": -4}", 0, TCommandKind::Tempo, 2},
        {"tempo too far", "POST", "/api/v1/players/2/tempo", "{\"percent\": 51}", 400, {}, 0},
        {"tempo missing", "POST", "/api/v1/players/2/tempo", "{}", 400, {}, 0},
        {"load both", "POST", "/api/v1/players/1/load", "{\"uid\": \"a\", \"file\": \"/b\"}", 400, {}, 0},
        {"load nothing", "POST", "/api/v1/players/1/load", "{}", 400, {}, 0},
        {"load empty uid", "POST", "/api/v1/players/1/load", "{\"uid\": \"\"}", 400, {}, 0},
        {"load number uid", "POST", "/api/v1/players/1/load", "{\"uid\": 5}", 400, {}, 0},
        {"palette", "POST", "/api/v1/palette", "{\"uid\": \"p1\"}", 0, TCommandKind::ChoosePalette, 0},
        {"palette without uid", "POST", "/api/v1/palette", "{}", 400, {}, 0},
        {"player 100", "POST", "/api/v1/players/100/play", {}, 404, {}, 0},
        {"player 01", "POST", "/api/v1/players/01/play", {}, 404, {}, 0},
        {"player -1", "POST", "/api/v1/players/-1/play", {}, 404, {}, 0},
        {"unknown action", "POST", "/api/v1/players/1/rewind", {}, 404, {}, 0},
        {"trailing slash", "POST", "/api/v1/players/1/play/", {}, 404, {}, 0},
        {"GET a command", "GET", "/api/v1/pads/1/fire", {}, 405, {}, 0},
        {"POST the state", "POST", "/api/v1/state", {}, 405, {}, 0},
        {"OPTIONS (no CORS)", "OPTIONS", "/api/v1/players/1/play", {}, 405, {}, 0},
        {"search without q", "GET", "/api/v1/search", {}, 400, {}, 0},
        {"outside the API", "GET", "/", {}, 404, {}, 0},
    };
    for (const TCase& c : cases) {
        const TRoute route = RouteRequest(c.Method, c.Path, {}, c.Body);
        // Rows that expect an error hold only default values for kind and number, so they must
        // leave the loop before those are compared.
        if (c.Status != 0) {
            EXPECT_EQ(route.Kind, TRouteKind::Error) << c.Name;
            EXPECT_EQ(route.Status, c.Status) << c.Name;
            continue;
        }
        // ASSERT ends the whole test here, since the command's fields mean nothing on a route of
        // another kind.
        ASSERT_EQ(route.Kind, TRouteKind::Command) << c.Name;
        // All accepted rows here act on the program. Search, which the server test lets the watch
        // token use, is in this table only as a refused request.
        EXPECT_TRUE(route.NeedsControl) << c.Name;
        EXPECT_EQ(route.Command.Kind, c.Kind) << c.Name;
        EXPECT_EQ(route.Command.Number, c.Number) << c.Name;
    }
    // The path must come through unchanged, with its space and slashes.
    EXPECT_EQ(RouteRequest("POST", "/api/v1/players/1/load", {}, "{\"file\": \"/m/a b.mp3\"}").Command.File,
              QStringLiteral("/m/a b.mp3"));
    EXPECT_DOUBLE_EQ(
        RouteRequest("POST", "/api/v1/players/1/tempo", {}, "{\"percent\": 2.5}").Command.Percent, 2.5);
    // HEAD has to reach the same route as GET.
    EXPECT_EQ(RouteRequest("HEAD", "/api/v1/state", {}, {}).Kind, TRouteKind::State);
    EXPECT_EQ(RouteRequest("GET", "/api/v1/events", {}, {}).Kind, TRouteKind::Events);
}

// Covers the two kinds of text a WebSocket client sends: the token message, and commands that end
// in the same TRoute as HTTP requests do.
TEST(ApiWsMessages, TokenAndCommands)
{
    EXPECT_EQ(ReadWsToken("{\"token\": \"abc\"}"), QStringLiteral("abc"));
    // No token is a result of its own, apart from any text: a number, an empty string and input
    // that is not JSON must all give it.
    EXPECT_FALSE(ReadWsToken("{\"token\": 5}"));
    EXPECT_FALSE(ReadWsToken("{\"token\": \"\"}"));
    EXPECT_FALSE(ReadWsToken("token abc"));

    struct TCase
    {
        QByteArray Message;
        int Status; // 0: a command
        TCommandKind Kind;
    };
    // Numbers are not converted: 1.5 and the text "1" are both refused as a player. An unknown
    // member refuses the whole message, and an id may not be an array, though the server test
    // sends the number 9 as one and gets it back.
    const TCase cases[] = {
        {"{\"command\": \"play\", \"player\": 1}", 0, TCommandKind::Play},
        {"{\"command\": \"tempo\", \"player\": 1, \"percent\": 3}", 0, TCommandKind::Tempo},
        {"{\"command\": \"load\", \"player\": 1, \"uid\": \"t1\"}", 0, TCommandKind::Load},
        {"{\"command\": \"fire\", \"pad\": 2}", 0, TCommandKind::FirePad},
        {"{\"command\": \"stop_all\"}", 0, TCommandKind::StopAllPads},
        {"{\"command\": \"palette\", \"uid\": \"p\"}", 0, TCommandKind::ChoosePalette},
        {"{\"command\": \"search\", \"q\": \"x\"}", 0, TCommandKind::Search},
        {"{\"command\": \"play\", \"player\": 1.5}", 400, {}},
        {"{\"command\": \"play\", \"player\": \"1\"}", 400, {}},
        {"{\"command\": \"play\"}", 400, {}},
        {"{\"command\": \"play\", \"player\": 1, \"extra\": 1}", 400, {}},
        {"{\"command\": \"explode\"}", 400, {}},
        {"{\"command\": \"fire\", \"pad\": 1, \"id\": [1]}", 400, {}},
        {"[]", 400, {}},
    };
    for (const TCase& c : cases) {
        const TRoute route = ReadWsCommand(c.Message);
        if (c.Status != 0) {
            EXPECT_EQ(route.Status, c.Status) << c.Message.toStdString();
            continue;
        }
        ASSERT_EQ(route.Kind, TRouteKind::Command) << c.Message.toStdString();
        EXPECT_EQ(route.Command.Kind, c.Kind) << c.Message.toStdString();
        // The reader itself has to mark where the command came from; the backend sees this value
        // later.
        EXPECT_EQ(route.Command.Origin, TCommandOrigin::WebSocket);
    }
}

// Builds the bytes of one OSC message with liblo. Only the first letter of ATypes counts: f and i
// add AValue, s adds a fixed text and ignores AValue, and anything else leaves the message without
// arguments.
QByteArray Osc(const char* APath, const char* ATypes = "", double AValue = 0)
{
    lo_message message = lo_message_new();
    if (ATypes[0] == 'f')
        lo_message_add_float(message, static_cast<float>(AValue));
    else if (ATypes[0] == 'i')
        lo_message_add_int32(message, static_cast<int>(AValue));
    else if (ATypes[0] == 's')
        lo_message_add_string(message, "x");
    size_t size = 0;
    // With a null target liblo allocates the buffer itself and the caller has to free it, so the
    // bytes are copied into the QByteArray first.
    void* data = lo_message_serialise(message, APath, nullptr, &size);
    QByteArray bytes(static_cast<const char*>(data), static_cast<qsizetype>(size));
    free(data);
    lo_message_free(message);
    return bytes;
}

TEST(ApiOsc, PacketTable)
{
    struct TCase
    {
        const char* Name;
        QByteArray Packet;
        TOscKind Kind;
        TCommandKind Command;
        int Number;
    };
    // A float of 1 is a button pressed and runs the command; 0 is its release and must not run it
    // a second time. The bundle row gives its size, 7 letters + 8 zeros + 1 = 16, to keep the zero
    // bytes. The cut row loses its last 4 bytes, which are the whole float that its type tag still
    // announces.
    const TCase cases[] = {
        {"play", Osc("/vopa/player/1/play"), TOscKind::Command, TCommandKind::Play, 1},
        {"press", Osc("/vopa/player/2/stop", "f", 1), TOscKind::Command, TCommandKind::Stop, 2},
        {"release", Osc("/vopa/player/2/stop", "f", 0), TOscKind::Ignored, {}, 0},
        {"tempo", Osc("/vopa/player/3/tempo", "f", 1.5), TOscKind::Command, TCommandKind::Tempo, 3},
        {"tempo as int", Osc("/vopa/player/3/tempo", "i", -2), TOscKind::Command, TCommandKind::Tempo, 3},
        {"tempo too far", Osc("/vopa/player/3/tempo", "f", 90), TOscKind::Ignored, {}, 0},
        {"tempo as text", Osc("/vopa/player/3/tempo", "s"), TOscKind::Ignored, {}, 0},
        {"fire", Osc("/vopa/pad/15/fire"), TOscKind::Command, TCommandKind::FirePad, 15},
        {"stop pads", Osc("/vopa/pads/stop"), TOscKind::Command, TCommandKind::StopAllPads, 0},
        {"subscribe", Osc("/vopa/subscribe"), TOscKind::Subscribe, {}, 0},
        {"unsubscribe", Osc("/vopa/unsubscribe"), TOscKind::Unsubscribe, {}, 0},
        {"player 0", Osc("/vopa/player/0/play"), TOscKind::Ignored, {}, 0},
        {"wildcard", Osc("/vopa/player/*/play"), TOscKind::Ignored, {}, 0},
        {"not ours", Osc("/other/player/1/play"), TOscKind::Ignored, {}, 0},
        {"bundle", QByteArray("#bundle\0\0\0\0\0\0\0\0\1", 16), TOscKind::Ignored, {}, 0},
        {"cut short", Osc("/vopa/player/3/tempo", "f", 1.5).chopped(4), TOscKind::Ignored, {}, 0},
        {"empty", QByteArray(), TOscKind::Ignored, {}, 0},
    };
    for (const TCase& c : cases) {
        const TOscRequest request = ReadOscPacket(c.Packet);
        EXPECT_EQ(request.Kind, c.Kind) << c.Name;
        // For the other kinds the table holds only default command values, so there is nothing to
        // compare.
        if (c.Kind == TOscKind::Command) {
            EXPECT_EQ(request.Command.Kind, c.Command) << c.Name;
            EXPECT_EQ(request.Command.Number, c.Number) << c.Name;
        }
    }
    // 1.5 is exact as a 32-bit float, so it survives the way through the packet and back to
    // double. A value such as 1.1 would not compare equal.
    EXPECT_DOUBLE_EQ(ReadOscPacket(Osc("/vopa/player/3/tempo", "f", 1.5)).Command.Percent, 1.5);
}

// The mirror remembers the last value of each OSC path; Apply returns only the messages whose
// value is new, All returns everything it holds.
TEST(ApiOsc, MirrorSendsOnlyWhatChanged)
{
    TOscMirror mirror;
    const QJsonObject state{
        {"players", QJsonArray{QJsonObject{{"number", 1}, {"state", "ready"}, {"remaining_ms", 900}}}},
        {"pads", QJsonArray{QJsonObject{{"number", 2}, {"playing", false}}}}};
    // Three values make three messages: the player's state, its remaining time and the pad's
    // playing flag.
    EXPECT_EQ(mirror.Apply(state).size(), 3);
    EXPECT_TRUE(mirror.Apply(state).isEmpty());
    // A change comes under "player" instead of in the "players" array and may name only some
    // fields. The missing remaining_ms must not count as a change.
    EXPECT_EQ(mirror.Apply({{"player", QJsonObject{{"number", 1}, {"state", "playing"}}}}).size(), 1);
    // Still three: the new state has replaced the old one, and the remaining time from the first
    // call is kept for whoever subscribes later.
    EXPECT_EQ(mirror.All().size(), 3);
}

TEST(ApiAuth, TokensAndPauses)
{
    TTokenCheck tokens;
    // The watch token comes first, the control token second.
    tokens.SetTokens(QStringLiteral("w"), QStringLiteral("c"));
    EXPECT_EQ(tokens.Check("w"), TAccess::Watch);
    EXPECT_EQ(tokens.Check("c"), TAccess::Control);
    // A longer text that begins with the token is not the token.
    EXPECT_EQ(tokens.Check("cc"), TAccess::None);
    EXPECT_EQ(tokens.Check(""), TAccess::None);
    // SetTokens replaces both, so the watch token is unset from here on.
    tokens.SetTokens({}, QStringLiteral("c"));
    EXPECT_EQ(tokens.Check(""), TAccess::None) << "an empty token never matches an unset one";
    // The scheme's name is matched without regard to case and spaces around the token are dropped;
    // another scheme gives an empty token.
    EXPECT_EQ(BearerToken("Bearer abc "), "abc");
    EXPECT_EQ(BearerToken("bearer abc"), "abc");
    EXPECT_EQ(BearerToken("Basic abc"), "");

    // Five failures start a pause of 1000 ms. The time is passed in with each call, so the test
    // needs no waiting.
    TFailureLimiter limiter(5, 1000);
    const QString a = QStringLiteral("10.0.0.1");
    for (int i = 0; i < 4; ++i)
        limiter.Failed(a, 0);
    EXPECT_FALSE(limiter.Paused(a, 0));
    limiter.Failed(a, 0);
    // The fifth failure came at 0, so the pause covers 0 to 999 and is over at 1000 exactly.
    EXPECT_TRUE(limiter.Paused(a, 999));
    EXPECT_FALSE(limiter.Paused(a, 1000));
    EXPECT_FALSE(limiter.Paused(QStringLiteral("10.0.0.2"), 0)) << "per address";
    for (int i = 0; i < 5; ++i)
        limiter.Failed(a, 1000);
    // The second round of five came at 1000 and pauses for 2000 ms, so until 3000. The limiter
    // must therefore remember an earlier pause after it has ended.
    EXPECT_TRUE(limiter.Paused(a, 2999)) << "the next pause is twice as long";
    // Many addresses: remembered within a bound, the paused one kept.
    for (int i = 0; i < 10000; ++i)
        limiter.Failed(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256), 1500);
    EXPECT_TRUE(limiter.Paused(a, 2000));
}

} // namespace
