// Now playing without a window: the template, the JSON and the HTTP and Icecast requests as they
// go out, the status line as it is read, a real loopback HTTP server receiving the JSON, the text
// file replaced atomically under a reader, and targets that are down or never answer reported once
// while the main thread keeps ticking.

#include "LoopbackHttp.h"
#include "TestSupport.h"
#include "TickWatch.h"
#include "asrun/uNowPlaying.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace vopa;
using namespace vopa::test;

namespace {

// The quotes, the ampersand, the line break and the accents are each there to break a careless
// encoder. The last field is false while a song plays; setting it to true selects the second
// template and makes "playing" false in the JSON.
const TNowPlaying kSong{QStringLiteral("Zaz & \"Co\""), QStringLiteral("Je veux\nencore"),
                        QStringLiteral("Radio Één"), false};

// A port on which nobody listens.
quint16 ClosedPort()
{
    // Listening without naming a port lets the system pick a free one. It has to be read before
    // close(), because serverPort() returns 0 once the server no longer listens.
    QTcpServer s;
    EXPECT_TRUE(s.listen(QHostAddress::LocalHost));
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

} // namespace

TEST(NowPlayingMessages, TemplateJsonRequestsAndStatusLines)
{
    struct TCase
    {
        QString Template;
        TNowPlaying Info;
        QString Expected;
    };
    // Placeholder names match in any case, "%%" gives one percent sign, and an unknown name or a
    // lone "%" stays as typed. The line break in the title comes out as a space. In the last case
    // the artist is itself "%title%": inserted text is not expanded again, so the result is
    // "%title%x", where replacing one name after the other would give "xx".
    const std::vector<TCase> cases = {
        {QStringLiteral("%artist% - %title%"), kSong, QStringLiteral("Zaz & \"Co\" - Je veux encore")},
        {QStringLiteral("%TITLE% (%Artist%) on %station%"), kSong,
         QStringLiteral("Je veux encore (Zaz & \"Co\") on Radio Één")},
        {QStringLiteral("100%% %unknown% %"), kSong, QStringLiteral("100% %unknown% %")},
        {QStringLiteral("%artist% - %title%"),
         {{}, {}, QStringLiteral("Radio Één"), true},
         QStringLiteral("Now: Radio Één")},
        {QStringLiteral("%artist%%title%"),
         {QStringLiteral("%title%"), QStringLiteral("x"), {}, false},
         QStringLiteral("%title%x")},
    };
    // The third argument is the template for when no song plays. It is passed in every case, so
    // the cases with a song also prove that it stays out of their text.
    for (const TCase& c : cases)
        EXPECT_EQ(ExpandNowPlayingTemplate(c.Template, c.Info, QStringLiteral("Now: %station%")), c.Expected)
            << c.Template.toStdString();

    // The JSON is parsed back instead of compared as bytes, which leaves key order and escaping
    // free. The title must return with its line break, unlike in the template, where it becomes a
    // space.
    const QJsonObject json = QJsonDocument::fromJson(NowPlayingJson(kSong)).object();
    EXPECT_EQ(json.value(QStringLiteral("artist")).toString(), kSong.Artist);
    EXPECT_EQ(json.value(QStringLiteral("title")).toString(), kSong.Title);
    EXPECT_EQ(json.value(QStringLiteral("station")).toString(), kSong.Station);
    EXPECT_TRUE(json.value(QStringLiteral("playing")).toBool());
    EXPECT_FALSE(
        QJsonDocument::fromJson(NowPlayingJson({{}, {}, {}, true})).object().value("playing").toBool());

    // The Icecast request: the mount and the song percent-encoded, the song said to be UTF-8, basic
    // authentication.
    const THttpRequest ice = IcecastMetadataRequest(
        false, QStringLiteral("stream.example"), 8000, QStringLiteral("live.mp3"), QStringLiteral("admin"),
        QStringLiteral("p@ss:wörd"), QStringLiteral("A & B - C/D"));
    // The mount is given as "live.mp3" and must go out with a leading slash, encoded as %2F. A raw
    // "&" in the song would end the parameter early and cut the title to "A ".
    const QByteArray bytes = HttpRequestBytes(ice);
    EXPECT_TRUE(bytes.startsWith(
        "GET /admin/metadata?mount=%2Flive.mp3&mode=updinfo&charset=UTF-8&song=A%20%26%20B%20-%20C%2FD "
        "HTTP/1.1\r\n"))
        << bytes.constData();
    EXPECT_TRUE(bytes.contains("\r\nHost: stream.example:8000\r\n"));
    // The password holds a colon, which basic authentication allows because only the first colon
    // separates name from password. The ö must be encoded as UTF-8, the two bytes C3 B6, before
    // the base64 step.
    EXPECT_TRUE(
        bytes.contains("Authorization: Basic " + QByteArray("admin:p@ss:w\xc3\xb6rd").toBase64() + "\r\n"));
    EXPECT_TRUE(bytes.endsWith("\r\n\r\n"));

    struct TStatus
    {
        QByteArray Answer;
        std::optional<int> Code;
    };
    // A code is accepted only from a finished line that starts with HTTP and has exactly three
    // digits, from 100 up. The reason text may be missing, as in the 204 case, but a line without
    // its line end may be cut short and gives nothing.
    const std::vector<TStatus> statuses = {
        {"HTTP/1.1 200 OK\r\n", 200},
        {"HTTP/1.0 401 Unauthorized\r\n", 401},
        {"HTTP/1.1 204\r\n", 204},
        {"HTTP/1.1 200 OK", std::nullopt},
        {"ICY 200 OK\r\n", std::nullopt},
        {"HTTP/1.1 2x0 OK\r\n", std::nullopt},
        {"HTTP/1.1 2000 OK\r\n", std::nullopt},
        {"", std::nullopt},
        {"HTTP/1.1 099 Low\r\n", std::nullopt},
    };
    for (const TStatus& s : statuses)
        EXPECT_EQ(ParseHttpStatus(s.Answer), s.Code) << s.Answer.constData();
}

TEST(NowPlayingTargets, TheHttpTargetPostsTheJsonToALoopbackServerAndAnIcecastRefusalIsReported)
{
    TLoopbackHttp server("200 OK");
    TNowPlayingTarget target(QStringLiteral("HTTP"));
    THttpRequest base;
    base.Url = QUrl(QStringLiteral("http://127.0.0.1:%1/now?x=1").arg(server.Port()));
    base.Method = "POST";
    base.ContentType = "application/json";
    // The request is captured by value, so the send function depends on no local variable. Each
    // call fills in the body on its own copy.
    target.SetSend([base](const TNowPlaying& info) {
        THttpRequest r = base;
        r.Body = NowPlayingJson(info);
        return SendHttp(r, 5000);
    });
    // Both targets of this test add to this list, so it must still be empty before the second one
    // starts for the later count of one to mean anything.
    QStringList failures;
    target.OnFailure = [&](const QString&, const QString& e) { failures << e; };
    target.Post(kSong, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !target.Busy(); }, 10000));
    EXPECT_EQ(target.Sent(), 1u);
    // A fatal check, since the lines below index the first request.
    ASSERT_EQ(server.Requests.size(), 1);
    EXPECT_TRUE(server.Requests[0].startsWith("POST /now?x=1 HTTP/1.1\r\n"));
    EXPECT_TRUE(server.Requests[0].contains("Content-Type: application/json\r\n"));
    const QJsonObject json = QJsonDocument::fromJson(BodyOf(server.Requests[0])).object();
    EXPECT_EQ(json.value(QStringLiteral("artist")).toString(), kSong.Artist);
    EXPECT_EQ(json.value(QStringLiteral("title")).toString(), kSong.Title);
    EXPECT_TRUE(failures.isEmpty());

    // A server that answers 401 (wrong Icecast password): reported once with its status line, and
    // the password is nowhere in the report.
    TLoopbackHttp refusing("401 Unauthorized");
    TNowPlayingTarget ice(QStringLiteral("Icecast"));
    const quint16 port = refusing.Port();
    ice.SetSend([port](const TNowPlaying& info) {
        return SendHttp(IcecastMetadataRequest(false, QStringLiteral("127.0.0.1"), port,
                                               QStringLiteral("/live"), QStringLiteral("admin"),
                                               QStringLiteral("secret-pw"),
                                               info.Artist + QStringLiteral(" - ") + info.Title),
                        5000);
    });
    ice.OnFailure = [&](const QString&, const QString& e) { failures << e; };
    // The clock here is made up: each round posts 100 ms on, then ticks kLastRetryMs later, so a
    // retry falls due without any real waiting.
    std::int64_t now = 0;
    for (int i = 0; i < 3; ++i) {
        ice.Post(TNowPlaying{QStringLiteral("A"), QString::number(i), {}, false}, now += 100);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ice.Busy(); }, 10000));
        ice.Tick(now += TNowPlayingTarget::kLastRetryMs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ice.Busy(); }, 10000));
    }
    EXPECT_TRUE(ice.Failing());
    // Three rounds of refusals give a single report, because a target that goes on failing is not
    // reported again.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0], QStringLiteral("HTTP/1.1 401 Unauthorized"));
    EXPECT_FALSE(failures[0].contains(QStringLiteral("secret-pw")));
    // Only a lower bound, one request for each round: it proves that the target kept trying after
    // the report, without fixing how posts and retries share the requests.
    EXPECT_GE(refusing.Requests.size(), 3);
}

TEST(NowPlayingTargets, TheTextFileIsReplacedWholeUnderAReader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("nowplaying.txt"));
    TNowPlayingTarget target(QStringLiteral("file"));
    target.SetSend([file](const TNowPlaying& info) {
        return WriteNowPlayingFile(file,
                                   ExpandNowPlayingTemplate(QStringLiteral("%artist% - %title%"), info, {}));
    });
    // Two titles of very different lengths, written in turn while another thread reads.
    const TNowPlaying a{QStringLiteral("Short"), QStringLiteral("One"), {}, false};
    // In UTF-8 this text takes 8000 + 3 + 4000 = 12003 bytes against 11 for the short one, so a
    // file rewritten in place would give the reader an empty or cut text.
    const TNowPlaying b{QString(4000, u'é'), QString(4000, u'x'), {}, false};
    const QByteArray textA = QByteArrayLiteral("Short - One");
    const QByteArray textB = (QString(4000, u'é') + QStringLiteral(" - ") + QString(4000, u'x')).toUtf8();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            QFile f(file);
            // Until the first title is written there is no file, so a failed open is simply tried
            // again and counts neither as a read nor as torn.
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray seen = f.readAll();
            ++reads;
            // An empty file matches neither text, so it counts as torn too.
            if (seen != textA && seen != textB)
                ++torn;
        }
    });
    for (int i = 0; i < 100; ++i) {
        // Odd rounds write the long text, so round 99 leaves textB in the file. Waiting for each
        // send matters: a title posted during a send could be replaced by the next, and Sent()
        // would not reach 100.
        target.Post(i % 2 ? b : a, i);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !target.Busy(); }, 10000));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "a reader saw part of a title";
    // Without a single successful read, the zero torn reads above would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(target.Sent(), 100u);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), textB);
}

TEST(NowPlayingTargets, TargetsThatAreDownOrNeverAnswerCostTheMainThreadNothingAndKeepOnlyTheNewestTitle)
{
    // A closed port, and a server that takes the connection and never answers.
    TLoopbackHttp silent{QByteArray()};
    // Two kinds of failure: the closed port refuses the connection, while the silent server holds
    // each send until its timeout.
    const std::vector<QUrl> urls = {QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort())),
                                    QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.Port()))};
    for (const QUrl& url : urls) {
        SCOPED_TRACE(url.toString().toStdString());
        TNowPlayingTarget target(QStringLiteral("HTTP"));
        // Atomic because the sends run outside the main thread, which reads the count at the end.
        std::atomic<int> sends{0};
        QStringList sentTitles;
        target.SetSend([url, &sends](const TNowPlaying& info) {
            ++sends;
            THttpRequest r;
            r.Url = url;
            r.Method = "POST";
            r.Body = NowPlayingJson(info);
            // Twenty posts 50 ms apart take about one second, less than this timeout, so with the
            // silent server they all arrive while the first send is still waiting.
            return SendHttp(r, 1500);
        });
        QStringList failures;
        target.OnFailure = [&](const QString&, const QString& e) { failures << e; };
        TTickWatch watch;
        QElapsedTimer clock;
        clock.start();
        // Titles come faster than the target can fail: only the newest waits.
        for (int i = 0; i < 20; ++i) {
            target.Post(TNowPlaying{QStringLiteral("A"), QString::number(i), {}, false}, clock.elapsed());
            QTest::qWait(50);
            target.Tick(clock.elapsed());
        }
        // Not busy means only that no send is under way, not that a title arrived; the target is
        // still failing when this wait ends.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                target.Tick(clock.elapsed());
                return !target.Busy();
            },
            20000));
        watch.Stop();
        EXPECT_TRUE(target.Failing());
        EXPECT_EQ(failures.size(), 1);
        // Sending every title would give 20, so a limit of 6 leaves room for a few retries and
        // still tells the two apart.
        EXPECT_LE(sends.load(), 6) << "every title was tried instead of the newest";
        // A send to the silent server made on the main thread would show up as a gap of about 1500
        // ms. The limit is stretched by kSanitizerSlowdown for slower builds.
        EXPECT_LT(watch.LongestMs(), 250 * kSanitizerSlowdown);
        std::cout << url.toString().toStdString() << ": longest tick gap " << watch.LongestMs() << " ms, "
                  << sends.load() << " sends\n";
    }
}
