// The control API in the real main window (offscreen) with sound on the test sink: a track loaded
// and played over HTTP is heard and the window shows it playing; a pad fired with Debian's
// oscsend is heard; a WebSocket client sees player 1 become "playing" after F1 in the window; a
// watch token cannot play and no token gets 401; a busy port is said on the status bar and the
// window plays on. And the same play through HTTP, OSC and F1 leaves the same as-run row and the
// same now-playing title.

#include "AudioCapture.h"
#include "DemoStation.h"
#include "MainTestSupport.h"
#include "TestSupport.h"
#include "TickWatch.h"
#include "api/uControlServer.h"
#include "asrun/uAsRunStore.h"
#include "audio/uAudio.h"
#include "core/uSettings.h"
#include "libraryui/uDataSource.h"
#include "mainwindow/uAsRunWiring.h"
#include "mainwindow/uControlWiring.h"
#include "mainwindow/uMain.h"
#include "mainwindow/uPalette.h"
#include "mainwindow/uSettingsFlow.h"
#include "players/uDeck.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"
#include "settingsdialog/uConfig.h"
#include "settingsdialog/uConfigControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

// Plays through the control server as outside clients do, over HTTP, OSC, WebSocket and raw
// sockets, with key presses in the window beside them. OpenWithApi fills in the settings, opens
// the window and waits until the server listens; HttpPort and Http ask the running server for its
// port, so they come after it. Waits for the window go through qWaitFor or qWait, which keep its
// event loop turning. Most tests check several sides of one action: the answer, the state of the
// deck and the sound captured from the test sink. The busy port test opens its window directly,
// since there the server must fail to start.
const QString kWatchToken = QStringLiteral("watch-token-for-the-test");
const QString kControlToken = QStringLiteral("control-token-for-the-test");

struct THttpAnswer
{
    // Stays 0 when no HTTP answer came, which matches none of the expected codes. Body is an empty
    // object when the answer was not a JSON object.
    int Status = 0;
    QJsonObject Body;
};

// A file's text, trimmed; empty when it cannot be read.
QString ReadText(const QString& APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// A UDP port nobody uses now.
int FreeUdpPort()
{
    // Binding to port 0 lets the system choose a free one, and the socket gives it up again on
    // return so the server can take it. Returns 0 when the bind fails, the same value OpenWithApi
    // uses for a server without OSC.
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::LocalHost, 0))
        return 0;
    return socket.localPort();
}

class EndToEndApi : public MainWindowTest
{
protected:
    EndToEndApi() : MainWindowTest(true) {}

    // The demo station, the API on a free port of this computer (and OSC when asked), the real
    // window; waits until the server listens.
    TfrmMain& OpenWithApi(bool AOsc = false, TfrmMain::THooks AHooks = {})
    {
        const QString station = demoStation();
        // The helpers that return a value use EXPECT, because the ASSERT macros only compile in
        // functions that return void. They carry on after a failure, and the test itself has to
        // check what it cannot do without.
        EXPECT_FALSE(station.isEmpty()) << "make-demo-station did not produce the demo station";
        TSettings& s = Settings();
        s.Database.Use = true;
        s.Database.Type = QStringLiteral("SQLite");
        s.Database.Folder = station;
        s.Audio.Api = QStringLiteral("WASAPI");
        s.AsRun.Folder = Dir.filePath(QStringLiteral("asrun"));
        s.Control.Use = true;
        s.Control.Address = QStringLiteral("127.0.0.1");
        s.Control.Port = 0; // a free port, asked of the server
        // Unlike the HTTP port, the OSC port is picked beforehand, because OscSend reads its
        // number from the settings.
        s.Control.OscPort = AOsc ? FreeUdpPort() : 0;
        s.Control.TokenWatch = kWatchToken;
        s.Control.TokenControl = kControlToken;
        TfrmMain& w = ShowRealWindow(std::move(AHooks));
        EXPECT_TRUE(AudioEngine().Available()) << AudioEngine().LastError().toStdString();
        // The server starts in its own time after the window is shown, so showing the window is
        // not enough to begin sending.
        EXPECT_TRUE(QTest::qWaitFor([&] { return App->Control()->Listening(); }, 5000))
            << App->Control()->LastError().toStdString();
        return w;
    }

    // The setting holds 0 in most tests, so the real port can only come from the server. It may
    // change when the server is restarted.
    int HttpPort() const { return App->Control()->Server()->HttpPort(); }

    THttpAnswer Http(const QByteArray& AMethod, const QString& APath, const QString& AToken,
                     const QJsonObject& ABody = {})
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(HttpPort()).arg(APath)));
        // An empty token leaves the header out altogether, which is another case than a header
        // with a wrong token.
        if (!AToken.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + AToken.toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // A POST without ABody still sends "{}", so commands without arguments carry valid JSON.
        // Other methods send no body.
        const QByteArray body =
            AMethod == "POST" ? QJsonDocument(ABody).toJson(QJsonDocument::Compact) : QByteArray();
        QNetworkReply* reply = FNet.sendCustomRequest(request, AMethod, body);
        // The network manager delivers its answer through this thread's event loop, the one the
        // window runs on too. A blocking wait would stop both.
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000));
        THttpAnswer answer;
        answer.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.Body = QJsonDocument::fromJson(reply->readAll()).object();
        // The reply would otherwise stay with FNet until the fixture ends. deleteLater leaves the
        // deletion to the event loop.
        reply->deleteLater();
        return answer;
    }

    // Sends one OSC message with Debian's oscsend, as a studio's controller would.
    bool OscSend(const QString& APath)
    {
        // True means that the tool ran and ended well, not that the window acted on it: OSC over
        // UDP gives no answer, so callers wait for the effect. The result is false when oscsend
        // cannot be started. The exit code says something only after a normal exit, hence the
        // order of the checks.
        QProcess osc;
        osc.start(QStringLiteral("oscsend"),
                  {QStringLiteral("127.0.0.1"), QString::number(Settings().Control.OscPort), APath});
        return osc.waitForFinished(5000) && osc.exitStatus() == QProcess::NormalExit && osc.exitCode() == 0;
    }

    // A 20 s tone with a plain name, for the as-run log and now playing.
    TMediaItem ToneItem()
    {
        TMediaItem item;
        item.Kind = mkMusic;
        item.UID = QStringLiteral("{API-TONE}");
        item.Artist = QStringLiteral("Test Artist");
        item.Title = QStringLiteral("Remote Tone");
        item.FileName = Dir.filePath(QStringLiteral("api tone.wav"));
        item.DurationMs = 20000;
        // The file is made on the first call in a test and used again after that. Its 20 seconds
        // have to agree with DurationMs above.
        if (!QFile::exists(item.FileName)) {
            EXPECT_TRUE(makeTone(item.FileName, 440, 20, 0.5, 48000, 2));
        }
        return item;
    }

    QNetworkAccessManager FNet;
};

} // namespace

TEST_F(EndToEndApi, ATrackLoadedAndPlayedOverHttpIsHeardAndOnlyTheControlTokenMayPlay)
{
    VOPA_REQUIRE_PULSE();
    TfrmMain& w = OpenWithApi();
    ASSERT_TRUE(App->Control()->Listening());
    ASSERT_TRUE(w.Library()->DbOK());
    const TMusicTrack* track = w.Library()->Lists().MusicAtRow(0);
    ASSERT_NE(track, nullptr);

    // Without a token, with a wrong one, and with the watch token on a command: refused.
    EXPECT_EQ(Http("GET", QStringLiteral("/api/v1/state"), QString()).Status, 401);
    EXPECT_EQ(Http("GET", QStringLiteral("/api/v1/state"), QStringLiteral("wrong")).Status, 401);
    // The UID is a valid one, so the refusal can only come from the token. The player is checked
    // next, since a 403 alone would not prove that nothing was loaded.
    EXPECT_EQ(Http("POST", QStringLiteral("/api/v1/players/1/load"), kWatchToken,
                   {{QStringLiteral("uid"), track->Item.UID}})
                  .Status,
              403);
    EXPECT_TRUE(w.Deck(0)->IsEmpty() && !w.Deck(0)->IsLoading());

    // The load goes through the window's loading and answers at once with the player loading.
    const THttpAnswer load = Http("POST", QStringLiteral("/api/v1/players/1/load"), kControlToken,
                                  {{QStringLiteral("uid"), track->Item.UID}});
    ASSERT_EQ(load.Status, 200) << QJsonDocument(load.Body).toJson().toStdString();
    const QJsonObject loaded = load.Body.value(QStringLiteral("player")).toObject();
    EXPECT_EQ(loaded.value(QStringLiteral("uid")).toString(), track->Item.UID);
    // The file is opened after the command is taken, so either state is right depending on how
    // fast that went.
    EXPECT_TRUE(loaded.value(QStringLiteral("state")).toString() == QStringLiteral("loading") ||
                loaded.value(QStringLiteral("state")).toString() == QStringLiteral("ready"));
    EXPECT_EQ(w.Deck(0)->Item().UID, track->Item.UID);
    // The state below has to read "ready", and a play command has to start at once, so the load is
    // waited out here.
    ASSERT_TRUE(WaitLoaded(w.Deck(0))) << w.StatusMessage().toStdString();

    // The watch token sees it and cannot play it.
    const THttpAnswer watched = Http("GET", QStringLiteral("/api/v1/state"), kWatchToken);
    ASSERT_EQ(watched.Status, 200);
    const QJsonObject player1 = watched.Body.value(QStringLiteral("players")).toArray().at(0).toObject();
    EXPECT_EQ(player1.value(QStringLiteral("state")).toString(), QStringLiteral("ready"));
    EXPECT_EQ(player1.value(QStringLiteral("title")).toString(), track->Item.Title);
    EXPECT_EQ(Http("POST", QStringLiteral("/api/v1/players/1/play"), kWatchToken).Status, 403);
    EXPECT_EQ(w.Deck(0)->State(), dsReady);

    // Play with the control token: the window shows it playing and the sink hears it.
    PulseCapture capture;
    // The capture runs before the command is sent, so the start of the sound is in it.
    ASSERT_TRUE(capture.start());
    const THttpAnswer play = Http("POST", QStringLiteral("/api/v1/players/1/play"), kControlToken);
    ASSERT_EQ(play.Status, 200);
    EXPECT_EQ(play.Body.value(QStringLiteral("player")).toObject().value(QStringLiteral("state")).toString(),
              QStringLiteral("playing"));
    // Checked without a wait: the track was ready, so play has taken effect by the time the answer
    // arrives.
    EXPECT_EQ(w.Deck(0)->State(), dsPlaying);
    EXPECT_TRUE(w.Deck(0)->btnPause->isEnabled());
    QTest::qWait(1200);
    EXPECT_GT(peakOf(capture.stop().samples), 0.05) << "the test sink heard nothing";
    const QJsonObject state = Http("GET", QStringLiteral("/api/v1/state"), kWatchToken).Body;
    EXPECT_TRUE(state.value(QStringLiteral("on_air")).toBool());
    const QJsonObject playing = state.value(QStringLiteral("players")).toArray().at(0).toObject();
    EXPECT_EQ(playing.value(QStringLiteral("state")).toString(), QStringLiteral("playing"));
    // After 1200 ms of waiting, 500 leaves room for a slow start of the sound and still shows that
    // the position moves.
    EXPECT_GT(playing.value(QStringLiteral("elapsed_ms")).toDouble(), 500);

    // Bad commands: an unknown player, a tempo out of range; the window plays on.
    const THttpAnswer unknown = Http("POST", QStringLiteral("/api/v1/players/3/play"), kControlToken);
    EXPECT_EQ(unknown.Status, 404);
    EXPECT_EQ(unknown.Body.value(QStringLiteral("message")).toString(),
              QStringLiteral("Speler 3 bestaat niet."));
    // 30 % lies beyond the limit of 12, and the request is refused while the player goes on
    // playing.
    EXPECT_EQ(Http("POST", QStringLiteral("/api/v1/players/1/tempo"), kControlToken,
                   {{QStringLiteral("percent"), 30}})
                  .Status,
              422);
    EXPECT_EQ(w.Deck(0)->State(), dsPlaying);
    EXPECT_EQ(Http("POST", QStringLiteral("/api/v1/players/1/stop"), kControlToken).Status, 200);
    // Stopping keeps the track in the player, so it goes back to ready and not to empty.
    EXPECT_EQ(w.Deck(0)->State(), dsReady);
}

TEST_F(EndToEndApi, APadFiredWithOscsendIsHeardAndStopsOnStopAll)
{
    VOPA_REQUIRE_PULSE();
    TfrmMain& w = OpenWithApi(true);
    TPaletteTab* palette = w.PaletteTab();
    // The palette that opens first may have nothing on pad 1. Then the next one in the box is
    // chosen, and its pads are read before the test goes on.
    if (!palette->Pad(0)->Info().HasJingle) {
        w.DataSource()->PaletteBox()->setFocus();
        QTest::keyClick(w.DataSource()->PaletteBox(), Qt::Key_Down);
        ASSERT_TRUE(WaitForStation(w));
    }
    ASSERT_TRUE(palette->Pad(0)->Info().HasJingle);

    PulseCapture capture;
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(OscSend(QStringLiteral("/vopa/pad/1/fire")));
    // The datagram arrives in its own time and the pad's stream may still be opening, so the start
    // is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return App->JinglePlayer()->IsPlaying(0); }, 5000))
        << w.StatusMessage().toStdString();
    QTest::qWait(1000);
    EXPECT_GT(peakOf(capture.stop().samples), 0.02) << "the test sink heard nothing";

    ASSERT_TRUE(OscSend(QStringLiteral("/vopa/pads/stop")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !App->JinglePlayer()->AnyPlaying(); }, 5000));
}

TEST_F(EndToEndApi, AWebSocketClientSeesPlayer1BecomePlayingAfterF1)
{
    VOPA_REQUIRE_PULSE();
    TfrmMain& w = OpenWithApi();
    ASSERT_TRUE(LoadAndWait(w.Deck(0), ToneItem()));

    QWebSocket socket;
    QList<QJsonObject> messages;
    // Connected before the socket opens, so that the first message cannot be missed.
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        messages << QJsonDocument::fromJson(text.toUtf8()).object();
    });
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/events").arg(HttpPort())));
    // The watch token is enough here, since this client only listens.
    request.setRawHeader("Authorization", "Bearer " + kWatchToken.toUtf8());
    socket.open(request);
    // The whole state first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 5000))
        << socket.errorString().toStdString();
    const QJsonObject first = messages.first();
    ASSERT_EQ(first.value(QStringLiteral("event")).toString(), QStringLiteral("state"))
        << QJsonDocument(first).toJson().toStdString();
    const QJsonArray players =
        first.value(QStringLiteral("state")).toObject().value(QStringLiteral("players")).toArray();
    // The tone was loaded before the client connected, so the first state already shows player 1
    // as ready. That makes "playing" a real change later on.
    EXPECT_EQ(players.at(0).toObject().value(QStringLiteral("state")).toString(), QStringLiteral("ready"));

    // F1 in the window: the client hears player 1 playing.
    w.activateWindow();
    QTest::keyClick(&w, Qt::Key_F1);
    ASSERT_EQ(w.Deck(0)->State(), dsPlaying);
    // Looks through the whole list each time, because other messages may come before or after the
    // one wanted.
    const auto sawPlaying = [&] {
        for (const QJsonObject& m : messages)
            if (m.value(QStringLiteral("event")).toString() == QStringLiteral("player") &&
                m.value(QStringLiteral("player")).toObject().value(QStringLiteral("number")).toInt() == 1 &&
                m.value(QStringLiteral("player")).toObject().value(QStringLiteral("state")).toString() ==
                    QStringLiteral("playing"))
                return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(sawPlaying, 5000));
    // And the positions of what plays follow.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QJsonObject& m : messages)
                if (m.value(QStringLiteral("event")).toString() == QStringLiteral("positions"))
                    return true;
            return false;
        },
        5000));
    socket.close();
    // Stops player 1 again, the counterpart of F1.
    QTest::keyClick(&w, Qt::Key_F3);
}

TEST_F(EndToEndApi, ABusyPortIsSaidOnTheStatusBarAndTheWindowPlaysOn)
{
    VOPA_REQUIRE_PULSE();
    // Lives until the end of the test, so the port stays taken the whole time the window tries for
    // it.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    Settings().Audio.Api = QStringLiteral("WASAPI");
    Settings().Control.Use = true;
    Settings().Control.Port = squatter.serverPort();
    TfrmMain& w = ShowRealWindow();
    // Waits for the attempt to end and not for a listening server, because the attempt must fail.
    // Asking earlier would find no error yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !App->Control()->Starting(); }, 5000));
    EXPECT_FALSE(App->Control()->Listening());
    EXPECT_FALSE(App->Control()->LastError().isEmpty());
    EXPECT_TRUE(w.StatusMessage().startsWith(QStringLiteral("Bediening op afstand: ")))
        << w.StatusMessage().toStdString();

    // The window runs on without the API.
    ASSERT_TRUE(LoadAndWait(w.Deck(0), ToneItem()));
    PulseCapture capture;
    ASSERT_TRUE(capture.start());
    QTest::keyClick(&w, Qt::Key_F1);
    EXPECT_EQ(w.Deck(0)->State(), dsPlaying);
    QTest::qWait(800);
    EXPECT_GT(peakOf(capture.stop().samples), 0.05) << "the test sink heard nothing";
    QTest::keyClick(&w, Qt::Key_F3);
}

TEST_F(EndToEndApi, ThePlayOfHttpOscAndF1LeavesTheSameAsRunRowAndNowPlayingTitle)
{
    VOPA_REQUIRE_PULSE();
    const QString nowPlaying = Dir.filePath(QStringLiteral("nowplaying.txt"));
    // Without a delay the title is written as soon as the play begins, and the short waits below
    // suffice.
    Settings().NowPlaying.DelaySec = 0;
    Settings().NowPlaying.FileUse = true;
    Settings().NowPlaying.File = nowPlaying;
    // Between the plays the end text, so each play writes its title anew.
    Settings().NowPlaying.SendEnd = true;
    Settings().NowPlaying.EndText = QStringLiteral("-");
    TfrmMain& w = OpenWithApi(true);
    const TMediaItem tone = ToneItem();

    // The three ways differ only in how play is asked for. Loading, waiting, stopping and checking
    // are shared, so a difference in the results can only come from the way itself.
    const struct
    {
        const char* way;
        std::function<void()> play;
    } cases[] = {
        {"HTTP",
         [&] {
             EXPECT_EQ(Http("POST", QStringLiteral("/api/v1/players/1/play"), kControlToken).Status, 200);
         }},
        {"OSC", [&] { EXPECT_TRUE(OscSend(QStringLiteral("/vopa/player/1/play"))); }},
        {"F1", [&] { QTest::keyClick(&w, Qt::Key_F1); }},
    };
    QStringList titles;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        // Each round loads the tone anew, so all three plays start from the same state.
        ASSERT_TRUE(LoadAndWait(w.Deck(0), tone));
        c.play();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Deck(0)->State() == dsPlaying; }, 5000));
        QString title;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // An empty text stands for a file that is not there or not filled yet, and "-" is
                // the end text of the round before. Neither counts as a title.
                title = ReadText(nowPlaying);
                return !title.isEmpty() && title != QStringLiteral("-");
            },
            5000));
        titles << title;
        QTest::keyClick(&w, Qt::Key_F3);
        ASSERT_EQ(w.Deck(0)->State(), dsReady);
        // All three titles are equal, so without this wait the next round could read the old title
        // and pass without a new one being written.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ReadText(nowPlaying) == QStringLiteral("-"); }, 5000));
    }
    EXPECT_EQ(titles, QStringList(3, QStringLiteral("Test Artist - Remote Tone")));

    TAsRunWriter& writer = App->AsRun()->Writer();
    // Rows are written in the background. Both conditions are needed: one row may be under way
    // while none is waiting, or the other way round.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !writer.Busy() && writer.Pending() == 0; }, 20000));
    TAsRunFilter around;
    // A day on either side keeps all rows in range when the test runs across midnight.
    around.From = QDate::currentDate().addDays(-1);
    around.To = QDate::currentDate().addDays(1);
    const QList<TAsRunRow> rows = TAsRunStore(Settings().AsRun.Folder).ReadRows(around);
    // The log folder lies in the test's own directory, so three plays must give exactly three
    // rows. A way that logs twice or not at all shows up here.
    ASSERT_EQ(rows.size(), 3);
    for (const TAsRunRow& row : rows) {
        EXPECT_EQ(row.Source, TAsRunSource::Player);
        EXPECT_EQ(row.Number, 1);
        EXPECT_EQ(row.Artist, tone.Artist);
        EXPECT_EQ(row.Title, tone.Title);
        EXPECT_EQ(row.FileName, tone.FileName);
        EXPECT_EQ(row.MediaUid, tone.UID);
        EXPECT_FALSE(row.Jingle);
        // The stop closes the row, so a valid end time means that the play was logged to its end.
        EXPECT_TRUE(row.End.isValid());
    }
}

namespace {

// Sends AParts to the API one after the other, APauseMs apart, and reads until the server
// answers or closes: the status of its answer, 0 when it closed without one, -1 when it did
// neither within ATimeoutMs.
int RawExchange(int APort, const QList<QByteArray>& AParts, int APauseMs, int ATimeoutMs,
                bool AUntilClosed = false)
{
    // Declared before the socket: its destructor still says it disconnected.
    QByteArray answer;
    bool closed = false;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(APort));
    // The system completes a local connection as soon as the port listens, so this blocking wait
    // does not need the window's event loop.
    if (!socket.waitForConnected(3000))
        return -1;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    for (const QByteArray& part : AParts) {
        // Once the server has closed, the remaining parts are not sent, which cuts a long list of
        // parts short.
        if (closed)
            break;
        socket.write(part);
        // Pauses by running the event loop, so the window goes on and both handlers above can fire
        // between the parts.
        QTest::qWait(APauseMs);
    }
    (void)QTest::qWaitFor([&] { return closed || (!AUntilClosed && answer.contains("\r\n\r\n")); },
                          ATimeoutMs);
    if (AUntilClosed)
        return closed ? 0 : -1;
    if (answer.startsWith("HTTP/1.1 "))
        return answer.mid(9, 3).toInt();
    return closed ? 0 : -1;
}

} // namespace

TEST_F(EndToEndApi, MalformedRequestsGetA4xxOrACloseAndTheWindowTicksOn)
{
    VOPA_REQUIRE_PULSE();
    TfrmMain& w = OpenWithApi();
    // Short bounds, so a request that never ends is cut within the test's time.
    api::TControlServerLimits limits;
    limits.HeaderTimeMs = 800;
    limits.BodyTimeMs = 800;
    limits.WsFrameTimeMs = 800;
    App->Control()->SetLimits(limits);
    // The server is closed and started again so that it runs with the new limits. The port is 0 in
    // the settings, so it may come back on another one, and HttpPort is asked anew for each case.
    App->Control()->Close();
    App->Control()->ApplySettings(Settings().Control);
    ASSERT_TRUE(QTest::qWaitFor([&] { return App->Control()->Listening(); }, 5000));
    ASSERT_TRUE(LoadAndWait(w.Deck(0), ToneItem()));
    // The 20 second tone must still be playing after the last case, so all cases together have to
    // stay within that time. Keep this in mind when adding one or raising a pause.
    w.Deck(0)->Play();
    TTickWatch ticks;

    const QByteArray auth = "Authorization: Bearer " + kControlToken.toUtf8() + "\r\n";
    const QByteArray huge(100 * 1024, 'x');
    // A request line followed by single characters that never end the headers. The 31 parts at 100
    // ms apart would take some three seconds, well past the 800 ms allowed for headers.
    QList<QByteArray> slowloris{"GET /api/v1/state HTTP/1.1\r\n"};
    for (int i = 0; i < 30; ++i)
        slowloris << "X";
    // Each case is wrong in one way. The bad JSON has exactly the nine bytes it announces, so the
    // body is complete and only its closing brace is missing. The huge body also announces its
    // true length, 102400 bytes, so that only its size is at fault.
    const struct
    {
        const char* name;
        QList<QByteArray> parts;
        int pauseMs;
    } cases[] = {
        {"bad JSON",
         {"POST /api/v1/players/1/load HTTP/1.1\r\nHost: x\r\n" + auth +
          "Content-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"uid\": 1"},
         0},
        {"unknown player",
         {"POST /api/v1/players/9/play HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 0\r\n\r\n"},
         0},
        {"huge body",
         {"POST /api/v1/players/1/load HTTP/1.1\r\nHost: x\r\n" + auth +
              "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(huge.size()) +
              "\r\n\r\n",
          huge},
         0},
        {"slowloris", slowloris, 100},
        {"half a WebSocket frame",
         {"GET /api/v1/events HTTP/1.1\r\nHost: x\r\n" + auth +
              "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n",
          QByteArray("\x81\xFE\x01\x00\x11\x22", 6)},
         300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Picks the case by its name, so renaming it in the table means changing it here too.
        const bool webSocket = QByteArray(c.name) == "half a WebSocket frame";
        const int status = RawExchange(HttpPort(), c.parts, c.pauseMs, 5000, webSocket);
        if (webSocket) {
            // The frame that never ends closes the connection.
            EXPECT_EQ(status, 0);
        } else {
            // A close without an answer counts as a refusal. A success, a server error and -1 for
            // no reaction at all make the case fail.
            EXPECT_TRUE(status == 0 || (status >= 400 && status < 500)) << status;
        }
    }
    // Stops measuring before the last request, so the gap covers the malformed requests only.
    ticks.Stop();
    EXPECT_EQ(w.Deck(0)->State(), dsPlaying);
    EXPECT_EQ(Http("GET", QStringLiteral("/api/v1/state"), kWatchToken).Status, 200);
    // The window's thread was never held by a peer (the ceiling is the loaded machine's).
    EXPECT_LT(ticks.LongestMs(), 500 * kSanitizerSlowdown);
    std::cout << "longest tick gap under malformed requests: " << ticks.LongestMs() << " ms\n";
    w.Deck(0)->Stop();
}

TEST_F(EndToEndApi, OkInTheSettingsDialogRestartsTheServerOnItsNewPortAndTurningItOffStopsIt)
{
    VOPA_REQUIRE_PULSE();
    // The hook holds this by reference, so each ShowSettings runs whatever was assigned last. It
    // has to be assigned before the dialog opens, because calling an empty std::function throws.
    std::function<void(TfrmConfig&)> change;
    TfrmMain::THooks hooks;
    // Stands in for running the dialog modally: shows it, makes the change, presses OK and waits
    // for the end. A dialog of another type is turned down.
    hooks.ExecSettingsDialog = [&](QDialog* dialog) {
        auto* config = dynamic_cast<TfrmConfig*>(dialog);
        if (!config)
            return int(QDialog::Rejected);
        TfrmConfig::THooks h;
        // Answers the dialog's questions with No, so that no message box waits for a user.
        h.Message = [](QMessageBox::Icon, const QString&, QMessageBox::StandardButtons) {
            return QMessageBox::No;
        };
        config->SetHooks(h);
        config->show();
        // The dialog collects the sound outputs after it opens. The change and OK wait for that,
        // so they act on a complete dialog.
        EXPECT_TRUE(QTest::qWaitFor([config] { return !config->OutputsPending(); }, 20000));
        change(*config);
        config->btnOKClick();
        // OK may finish its work later, so the result is read only once the dialog is closed or
        // hidden.
        EXPECT_TRUE(QTest::qWaitFor([config] { return config->Closed() || !config->isVisible(); }, 20000));
        return config->result();
    };
    OpenWithApi(false, std::move(hooks));
    const int oldPort = HttpPort();
    int newPort = 0;
    {
        // Finds a free port by listening on one. The probe ends with this block, so the port is
        // free again before the server is moved to it.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        newPort = probe.serverPort();
    }
    // With equal ports the check that the old one is closed would have no meaning.
    ASSERT_NE(newPort, oldPort);

    change = [&](TfrmConfig& c) { c.FControlPage->sePort->setValue(newPort); };
    App->SettingsFlow()->ShowSettings();
    // Listening alone could still be the old server, so the port is compared as well. It comes
    // first because HttpPort reaches through Server, which is null when the API is off.
    ASSERT_TRUE(QTest::qWaitFor([&] { return App->Control()->Listening() && HttpPort() == newPort; }, 5000))
        << App->Control()->LastError().toStdString();
    EXPECT_EQ(Http("GET", QStringLiteral("/api/v1/state"), kWatchToken).Status, 200);
    QTcpSocket old;
    old.connectToHost(QHostAddress::LocalHost, quint16(oldPort));
    EXPECT_FALSE(old.waitForConnected(1000)) << "the old port still listens";

    change = [&](TfrmConfig& c) { c.FControlPage->chkUse->setChecked(false); };
    App->SettingsFlow()->ShowSettings();
    // Checked without a wait, so turning the API off must be done by the time ShowSettings
    // returns.
    EXPECT_FALSE(App->Control()->Listening());
    EXPECT_EQ(App->Control()->Server(), nullptr);
    QTcpSocket gone;
    gone.connectToHost(QHostAddress::LocalHost, quint16(newPort));
    EXPECT_FALSE(gone.waitForConnected(1000)) << "the API still listens after it was turned off";
}
