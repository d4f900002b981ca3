// The second screen against the real program: the real window (offscreen) with the control API
// on and its sound on the test sink, and Debian's chromium, headless, driven over the DevTools
// protocol from this same event loop. A wrong token shows the server's message in the interface
// language; the watch token gets no buttons; with the control token the page shows player 1's
// artist and title once the window loaded it, counts its remaining time within 0.3 s of the
// window's, and pad 3 pressed on the page (a real mouse event) is heard on the sink until Stop
// all stops it.

#include "../mainwindow/MainTestSupport.h"
#include "AudioCapture.h"
#include "DemoStation.h"
#include "TestSupport.h"
#include "api/uApiTexts.h"
#include "api/uControlServer.h"
#include "libraryui/uDataSource.h"
#include "mainwindow/uControlWiring.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

namespace {

const QString kWatchToken = QStringLiteral("watch-token-for-the-page");
const QString kControlToken = QStringLiteral("control-token-for-the-page");
const QString kChromium = QStringLiteral("/usr/bin/chromium");

// Headless chromium with one page, driven over the DevTools protocol. Every wait spins the
// event loop, so the window and the server run on meanwhile.
class TChromium
{
public:
    ~TChromium()
    {
        FSocket.close();
        FProcess.terminate();
        if (!FProcess.waitForFinished(5000))
            FProcess.kill();
        FProcess.waitForFinished(2000);
    }

    bool Start(const QString& AUrl)
    {
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start(kChromium,
                       {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                        QStringLiteral("--disable-gpu"), QStringLiteral("--disable-dev-shm-usage"),
                        QStringLiteral("--no-first-run"), QStringLiteral("--lang=en-US"),
                        QStringLiteral("--window-size=1280,800"), QStringLiteral("--remote-debugging-port=0"),
                        QStringLiteral("--user-data-dir=") + FProfile.path(), AUrl});
        if (!FProcess.waitForStarted(10000))
            return false;
        // Chromium writes the port it took into the profile.
        QString port;
        const bool portKnown = QTest::qWaitFor(
            [&] {
                QFile file(FProfile.filePath(QStringLiteral("DevToolsActivePort")));
                if (file.open(QIODevice::ReadOnly))
                    port = QString::fromLatin1(file.readLine()).trimmed();
                return !port.isEmpty();
            },
            20000);
        if (!portKnown)
            return false;
        QString page;
        QNetworkAccessManager net;
        (void)QTest::qWaitFor(
            [&] {
                QNetworkReply* reply =
                    net.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port))));
                (void)QTest::qWaitFor([&] { return reply->isFinished(); }, 5000);
                for (const QJsonValue& target : QJsonDocument::fromJson(reply->readAll()).array())
                    if (target[QStringLiteral("type")].toString() == QStringLiteral("page"))
                        page = target[QStringLiteral("webSocketDebuggerUrl")].toString();
                reply->deleteLater();
                return !page.isEmpty();
            },
            10000);
        if (page.isEmpty())
            return false;
        QObject::connect(&FSocket, &QWebSocket::textMessageReceived, [this](const QString& AText) {
            const QJsonObject message = QJsonDocument::fromJson(AText.toUtf8()).object();
            if (message.contains(QStringLiteral("id")))
                FAnswers.insert(message[QStringLiteral("id")].toInt(), message);
        });
        FSocket.open(QUrl(page));
        return QTest::qWaitFor([&] { return FSocket.state() == QAbstractSocket::ConnectedState; }, 10000);
    }

    QJsonObject Call(const QString& AMethod, const QJsonObject& AParams = {})
    {
        const int id = ++FNextId;
        FSocket.sendTextMessage(
            QString::fromUtf8(QJsonDocument(QJsonObject{{"id", id}, {"method", AMethod}, {"params", AParams}})
                                  .toJson(QJsonDocument::Compact)));
        (void)QTest::qWaitFor([&] { return FAnswers.contains(id); }, 10000);
        return FAnswers.take(id);
    }

    // The value of a JavaScript expression in the page (null when it threw).
    QJsonValue Eval(const QString& AExpression)
    {
        const QJsonObject answer =
            Call(QStringLiteral("Runtime.evaluate"),
                 {{"expression", AExpression}, {"returnByValue", true}, {"awaitPromise", true}});
        return answer[QStringLiteral("result")][QStringLiteral("result")][QStringLiteral("value")];
    }

    bool WaitTrue(const QString& AExpression, int AMs = 10000)
    {
        return QTest::qWaitFor([&] { return Eval(AExpression).toBool(); }, AMs);
    }

    // A real click (mouse down and up at the element's middle), as a finger or a mouse gives it.
    bool Click(const QString& ASelector)
    {
        const QJsonArray at =
            Eval(QStringLiteral("(() => { const e = document.querySelector(%1); if (!e) return null;"
                                " e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                                " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
                     .arg(Quoted(ASelector)))
                .toArray();
        if (at.size() != 2)
            return false;
        for (const char* type : {"mousePressed", "mouseReleased"})
            Call(QStringLiteral("Input.dispatchMouseEvent"),
                 {{"type", type}, {"x", at[0]}, {"y", at[1]}, {"button", "left"}, {"clickCount", 1}});
        return true;
    }

    void SignIn(const QString& AToken)
    {
        Eval(QStringLiteral("document.getElementById('token').value = %1").arg(Quoted(AToken)));
        Click(QStringLiteral("#signin-button"));
    }

    static QString Quoted(const QString& AText)
    {
        return QString::fromUtf8(QJsonDocument(QJsonArray{AText}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    }

private:
    QTemporaryDir FProfile;
    QProcess FProcess;
    QWebSocket FSocket;
    QHash<int, QJsonObject> FAnswers;
    int FNextId = 0;
};

class EndToEndWebPage : public MainWindowTest
{
protected:
    EndToEndWebPage() : MainWindowTest(true) {}

    TfrmMain& OpenWithApi()
    {
        const QString station = demoStation();
        EXPECT_FALSE(station.isEmpty()) << "make-demo-station did not produce the demo station";
        TSettings& s = Settings();
        s.Database.Use = true;
        s.Database.Type = QStringLiteral("SQLite");
        s.Database.Folder = station;
        s.Audio.Api = QStringLiteral("WASAPI");
        s.Control.Use = true;
        s.Control.Address = QStringLiteral("127.0.0.1");
        s.Control.Port = 0; // a free port, asked of the server
        s.Control.TokenWatch = kWatchToken;
        s.Control.TokenControl = kControlToken;
        TfrmMain& w = ShowRealWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return App->Control()->Listening(); }, 5000))
            << App->Control()->LastError().toStdString();
        return w;
    }

    QString PageUrl() const
    {
        return QStringLiteral("http://127.0.0.1:%1/").arg(App->Control()->Server()->HttpPort());
    }

    TMediaItem ToneItem()
    {
        TMediaItem item;
        item.Kind = mkMusic;
        item.UID = QStringLiteral("{PAGE-TONE}");
        item.Artist = QStringLiteral("Page Artist");
        item.Title = QStringLiteral("Second Screen Tone");
        item.FileName = Dir.filePath(QStringLiteral("page tone.wav"));
        item.DurationMs = 30000;
        if (!QFile::exists(item.FileName)) {
            EXPECT_TRUE(makeTone(item.FileName, 440, 30, 0.5, 48000, 2));
        }
        return item;
    }
};

const QString kConnected = QStringLiteral("document.body.dataset.connection === 'connected'");
const QString kShownButtons = QStringLiteral(
    "Array.from(document.querySelectorAll('#main button')).filter(b => b.getClientRects().length).length");

} // namespace

TEST_F(EndToEndWebPage, TheRealProgramOnThePageWithEachToken)
{
    VOPA_REQUIRE_PULSE();
    if (!QFile::exists(kChromium))
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh)";
    TfrmMain& w = OpenWithApi();
    ASSERT_TRUE(App->Control()->Listening());
    TChromium browser;
    ASSERT_TRUE(browser.Start(PageUrl()));
    ASSERT_TRUE(browser.WaitTrue(QStringLiteral("document.readyState === 'complete' && "
                                                "!document.getElementById('signin').hidden")));

    // A wrong token: the server's own message, in the program's language (Dutch here).
    browser.SignIn(QStringLiteral("not-a-token"));
    const QString expected = api::ApiMessage(api::TApiText::Unauthorized);
    EXPECT_TRUE(
        browser.WaitTrue(QStringLiteral("document.getElementById('signin-message').textContent === %1")
                             .arg(TChromium::Quoted(expected))))
        << browser.Eval(QStringLiteral("document.getElementById('signin-message').textContent"))
               .toString()
               .toStdString();

    // The watch token: the show, and not one button to press.
    browser.SignIn(kWatchToken);
    ASSERT_TRUE(browser.WaitTrue(kConnected));
    EXPECT_EQ(browser.Eval(kShownButtons).toInt(), 0);
    EXPECT_EQ(browser.Eval(QStringLiteral("document.querySelectorAll('#pad-grid .pad').length")).toInt(), 15);
    ASSERT_TRUE(browser.Click(QStringLiteral("#signout")));

    // The control token; then player 1 loaded in the window shows on the page.
    ASSERT_TRUE(browser.WaitTrue(QStringLiteral("!document.getElementById('signin').hidden")));
    browser.SignIn(kControlToken);
    ASSERT_TRUE(browser.WaitTrue(kConnected));
    EXPECT_GT(browser.Eval(kShownButtons).toInt(), 15);
    ASSERT_TRUE(LoadAndWait(w.Deck(0), ToneItem()));
    EXPECT_TRUE(browser.WaitTrue(
        QStringLiteral("document.querySelector(\".player[data-number='1'] .player-artist\").textContent === "
                       "'Page Artist' && document.querySelector(\".player[data-number='1'] .player-title\")"
                       ".textContent === 'Second Screen Tone'")));

    // Played from the window: the page counts the remaining time with the window's.
    QTest::keyClick(&w, Qt::Key_F1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Deck(0)->State() == dsPlaying; }, 5000));
    ASSERT_TRUE(
        browser.WaitTrue(QStringLiteral("document.querySelector(\".player[data-number='1']\").dataset.state "
                                        "=== 'playing'")));
    TDeckPlayer& player = w.Deck(0)->Player();
    const auto windowRemaining = [&] { return player.TimesAt(player.LastPositionMS()).RemainingMs; };
    std::int64_t worst = 0;
    for (int i = 0; i < 12; ++i) {
        QTest::qWait(90);
        const std::int64_t before = windowRemaining();
        const std::int64_t page =
            std::llround(browser
                             .Eval(QStringLiteral("Number(document.querySelector(\".player[data-number='1'] "
                                                  ".player-remaining\").dataset.ms)"))
                             .toDouble());
        const std::int64_t after = windowRemaining();
        // The page was read between the two looks at the window: it must lie within 0.3 s of that span.
        const std::int64_t off = page > before ? page - before : page < after ? after - page : 0;
        worst = std::max(worst, off);
    }
    std::printf("page against the window: worst %lld ms outside the window's span\n",
                static_cast<long long>(worst));
    EXPECT_LE(worst, 300);
    QTest::keyClick(&w, Qt::Key_F1); // the window's key again: stops or pauses, either way quiet
    (void)QTest::qWaitFor([&] { return w.Deck(0)->State() != dsPlaying; }, 5000);
    if (w.Deck(0)->State() == dsPlaying)
        w.Deck(0)->Player().Stop();

    // Pad 3 pressed on the page is heard on the sink; Stop all on the page stops it.
    TPaletteTab* palette = w.PaletteTab();
    if (!palette->Pad(2)->Info().HasJingle) {
        w.DataSource()->PaletteBox()->setFocus();
        QTest::keyClick(w.DataSource()->PaletteBox(), Qt::Key_Down);
        ASSERT_TRUE(WaitForStation(w));
    }
    ASSERT_TRUE(palette->Pad(2)->Info().HasJingle);
    ASSERT_TRUE(browser.WaitTrue(QStringLiteral(
        "!!document.querySelector(\"#pad-grid button.pad[data-number='3']:not([disabled])\")")));
    PulseCapture capture;
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(browser.Click(QStringLiteral("#pad-grid button.pad[data-number='3']")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return App->JinglePlayer()->IsPlaying(2); }, 5000))
        << w.StatusMessage().toStdString();
    QTest::qWait(800);
    EXPECT_GT(peakOf(capture.stop().samples), 0.02) << "the test sink heard nothing";
    EXPECT_TRUE(browser.WaitTrue(QStringLiteral(
        "document.querySelector(\"#pad-grid .pad[data-number='3']\").dataset.playing === 'true'")));
    ASSERT_TRUE(browser.Click(QStringLiteral("#stop-all")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !App->JinglePlayer()->AnyPlaying(); }, 5000));
    EXPECT_TRUE(browser.WaitTrue(QStringLiteral(
        "document.querySelector(\"#pad-grid .pad[data-number='3']\").dataset.playing === 'false'")));
}
