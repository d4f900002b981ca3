// The studio link in the main window against real servers on 127.0.0.1: the server's state and
// the NEXT LIVE box, remote commands to players (recorded), starting and restarting the link
// from the settings, the status panel, and the window's wiring of all of it (no sound).
#include "../link/LinkTestServer.h"
#include "LanguageGuard.h"
#include "MainTestSupport.h"
#include "MediaJobSupport.h"
#include "core/uSettings.h"
#include "mainwindow/uLinkHandling.h"
#include "mainwindow/uStatusPanels.h"
#include "mainwindow/uStatusTexts.h"

#include <QFrame>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace vopa;
using vopa::test::LinkTestServer;
using vopa::test::MainWindowTest;
using vopa::test::NeverReadingServer;

namespace {

const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);

TVopaLinkTimings fastTimings()
{
    TVopaLinkTimings t;
    t.ConnectTimeoutMs = 2000;
    t.ReadTimeoutMs = 50;
    t.PingIntervalMs = 300;
    t.SilenceMs = 5000;
    t.RetryPauseMs = 200;
    return t;
}

// A player that writes what it is told into a shared log ("2 play").
class TRecordedDeck final : public IRemoteDeck
{
public:
    TRecordedDeck(int number, QStringList& log) : FNumber(number), FLog(log) {}
    bool Playing = false;
    bool IsPlaying() const override { return Playing; }
    void Play() override
    {
        Note("play");
        Playing = true;
    }
    void Stop() override
    {
        Note("stop");
        Playing = false;
    }
    void Pause() override
    {
        Note("pause");
        Playing = false;
    }
    void Cue() override
    {
        Note("cue");
        Playing = false;
    }

private:
    void Note(const char* what) { FLog << QStringLiteral("%1 %2").arg(FNumber).arg(QLatin1String(what)); }
    int FNumber;
    QStringList& FLog;
};

// Every message the link delivers, noted after its handler ran.
void WatchMessages(TVopaIOLink& link, QStringList& seen)
{
    auto inner = link.OnMessage;
    link.OnMessage = [inner, &seen](TVopaIOLink& l, const TVopaMessage& m) {
        if (inner)
            inner(l, m);
        seen << BuildLine(m.Command, m.Args);
    };
}

// Sends lines and a closing MARK, and waits until the MARK was handled: every line before it
// has been handled too (the link keeps the order).
bool SendAndWait(LinkTestServer& server, QStringList& seen, const QByteArray& lines)
{
    const int marks = int(seen.count(QStringLiteral("MARK")));
    server.sendAll(lines + "MARK\n");
    return QTest::qWaitFor([&] { return seen.count(QStringLiteral("MARK")) > marks; }, 5000);
}

bool Received(const LinkTestServer& server, const QByteArray& line)
{
    for (const auto& l : server.lines())
        if (l.text == line + "\r")
            return true;
    return false;
}

int CountReceived(const LinkTestServer& server, const QByteArray& prefix)
{
    int n = 0;
    for (const auto& l : server.lines())
        n += l.text.startsWith(prefix);
    return n;
}

} // namespace

class LinkHandlingTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        FSavedName = qgetenv("COMPUTERNAME");
        qputenv("COMPUTERNAME", "STUDIO 1");
        Settings().Link.Use = true;
        Settings().Link.Host = QStringLiteral("127.0.0.1");
        Settings().Link.AllowHardware = true;
        Settings().General.Standalone = false;
    }
    void TearDown() override
    {
        Handling.reset();
        Box.reset();
        if (FSavedName.isNull())
            qunsetenv("COMPUTERNAME");
        else
            qputenv("COMPUTERNAME", FSavedName);
        MainWindowTest::TearDown();
    }

    // The link handling with three recorded players, a NEXT LIVE box on screen and a fast link.
    void Make()
    {
        TLinkHandling::THooks hooks;
        hooks.ShowStatusMessage = [this](const QString& text) { Messages << text; };
        hooks.UpdateStatusBar = [this] { ++StatusUpdates; };
        hooks.DeckCount = [this] { return DeckCount; };
        hooks.LinkSettings = [] { return Settings().Link; };
        hooks.Standalone = [] { return Settings().General.Standalone; };
        Handling = std::make_unique<TLinkHandling>(hooks);
        std::vector<std::unique_ptr<IRemoteDeck>> decks;
        for (int n = 1; n <= 3; ++n) {
            auto deck = std::make_unique<TRecordedDeck>(n, DeckLog);
            Decks.push_back(deck.get());
            decks.push_back(std::move(deck));
        }
        Handling->SetDecks(std::move(decks));
        Box = std::make_unique<QFrame>();
        Box->setFixedSize(190, 52);
        Label = new QLabel(QStringLiteral("STRAKS LIVE"), Box.get());
        Label->setGeometry(0, 0, 190, 30);
        Sub = new QLabel(QStringLiteral("VOLGENDE OVERNAME"), Box.get());
        Sub->setGeometry(0, 30, 190, 22);
        Handling->HookNextLiveBox(Box.get(), Label, Sub);
        Box->show();
        Handling->CreateLink(fastTimings(), Resolver);
        WatchMessages(*Handling->Link(), Seen);
    }

    // Starts the link towards the server and waits until it is connected and greeted.
    void ConnectTo(LinkTestServer& server)
    {
        Settings().Link.Port = server.port();
        Handling->ApplyLinkSettings();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Handling->Link()->Connected() && Seen.contains(QStringLiteral("WELCOME 3")); },
            5000));
    }

    QColor LabelColor() const { return Label->palette().color(QPalette::WindowText); }

    std::unique_ptr<TLinkHandling> Handling;
    std::unique_ptr<QFrame> Box;
    QLabel* Label = nullptr;
    QLabel* Sub = nullptr;
    std::vector<TRecordedDeck*> Decks;
    QStringList DeckLog;
    QStringList Messages;
    QStringList Seen;
    TVopaResolver Resolver; // the system's when empty
    int StatusUpdates = 0;
    int DeckCount = 2;

private:
    QByteArray FSavedName;
};

TEST_F(LinkHandlingTest, AddressTextAndDisplayAddress)
{
    const std::pair<QString, bool> texts[] = {
        {"127.0.0.1", true},    {"::1", true},
        {"fe80::1%eth0", true}, {"1.2.3.4.5", true},
        {"...", true},          {"", false},
        {"studio", false},      {"10.0.0.x", false},
        {" 10.0.0.1", false},   {QStringLiteral("١٢٧.٠.٠.١"), false}, // digits of another script are not 0-9
    };
    for (const auto& [text, address] : texts)
        EXPECT_EQ(IsAddressText(text), address) << text.toStdString();

    const struct
    {
        QString connected, host, shown;
    } cases[] = {
        {"127.0.0.1", "  studio  ", "127.0.0.1"},
        {"::1", "localhost", "::1"},
        {"", " studio ", "studio"},
        {"", "   ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayAddress(c.connected, c.host), c.shown) << c.host.toStdString();
}

TEST_F(LinkHandlingTest, StateFollowsModeAndNextLiveUnlessStandalone)
{
    LinkTestServer server;
    Make();
    ConnectTo(server);
    EXPECT_EQ(Handling->LinkStatusText(), QStringLiteral("verbonden met 127.0.0.1"));
    EXPECT_FALSE(Handling->ServerMarkerShown());
    EXPECT_EQ(LabelColor(), kWhite);

    // live 1, not standalone: mode LIVE, NEXT LIVE requested, the server marker shows.
    int updates = StatusUpdates;
    ASSERT_TRUE(SendAndWait(server, Seen, "STATE live 1\n"));
    EXPECT_EQ(Handling->ServerMode(), QStringLiteral("LIVE"));
    EXPECT_TRUE(Handling->ServerOnline());
    EXPECT_TRUE(Handling->NextLivePending());
    EXPECT_EQ(LabelColor(), kYellow);
    EXPECT_TRUE(Handling->ServerMarkerShown());
    EXPECT_GT(StatusUpdates, updates);
    TStatusInputs in;
    in.LinkText = Handling->LinkStatusText();
    in.ServerOnline = Handling->ServerMarkerShown();
    EXPECT_EQ(StatusPanelTexts(in)[2], QStringLiteral("  VOPA-IO:  verbonden met 127.0.0.1   SERVER: ●"));

    // Only the mode: NEXT LIVE is not requested (its argument is missing).
    ASSERT_TRUE(SendAndWait(server, Seen, "STATE LIVE\n"));
    EXPECT_FALSE(Handling->NextLivePending());
    EXPECT_EQ(LabelColor(), kWhite);
    EXPECT_EQ(Handling->ServerMode(), QStringLiteral("LIVE"));

    // Only "1" requests it; the mode is upper-cased a..z only.
    const std::pair<QByteArray, bool> requests[] = {{"STATE PREP 1\n", true},
                                                    {"STATE PREP 01\n", false},
                                                    {"STATE PREP yes\n", false},
                                                    {"STATE PREP 1 x\n", true},
                                                    {"STATE PREP 0\n", false}};
    for (const auto& [line, pending] : requests) {
        ASSERT_TRUE(SendAndWait(server, Seen, line));
        EXPECT_EQ(Handling->NextLivePending(), pending) << line.toStdString();
        EXPECT_EQ(LabelColor(), pending ? kYellow : kWhite) << line.toStdString();
        EXPECT_EQ(Handling->ServerMode(), QStringLiteral("PREP"));
    }
    ASSERT_TRUE(SendAndWait(server, Seen, "STATE l\xc4\xb1ve 0\n")); // a dotless i stays what it is
    EXPECT_EQ(Handling->ServerMode(), QStringLiteral("L\u0131VE"));

    // Standalone: the server is still followed, but NEXT LIVE no longer changes.
    Settings().General.Standalone = true;
    ASSERT_TRUE(SendAndWait(server, Seen, "STATE live 1\n"));
    EXPECT_EQ(Handling->ServerMode(), QStringLiteral("LIVE"));
    EXPECT_FALSE(Handling->NextLivePending());
    EXPECT_EQ(LabelColor(), kWhite);
    // A local request is cleared when standalone settings are applied.
    Settings().General.Standalone = false;
    ASSERT_TRUE(SendAndWait(server, Seen, "STATE live 1\n"));
    ASSERT_TRUE(Handling->NextLivePending());
    Handling->ApplyStandalone(); // not standalone: nothing changes
    EXPECT_TRUE(Handling->NextLivePending());
    Settings().General.Standalone = true;
    Handling->ApplyStandalone();
    EXPECT_FALSE(Handling->NextLivePending());
    EXPECT_EQ(LabelColor(), kWhite);
}

TEST_F(LinkHandlingTest, PeerOnlyForTheServerSpelledExactly)
{
    LinkTestServer server;
    Make();
    ConnectTo(server);
    ASSERT_TRUE(SendAndWait(server, Seen, "STATE LIVE 1\n"));
    ASSERT_TRUE(Handling->NextLivePending());

    // "server" in small letters is someone else: nothing at all changes, not even the status bar.
    int updates = StatusUpdates;
    ASSERT_TRUE(
        SendAndWait(server, Seen, "PEER server OFFLINE\nPEER Server OFFLINE\nPEER STUDIO OFFLINE\nPEER\n"));
    EXPECT_EQ(StatusUpdates, updates);
    EXPECT_TRUE(Handling->ServerOnline());
    EXPECT_EQ(Handling->ServerMode(), QStringLiteral("LIVE"));
    EXPECT_TRUE(Handling->NextLivePending());
    EXPECT_EQ(LabelColor(), kYellow);

    // Anything but ONLINE (exactly) is gone: mode and NEXT LIVE are cleared.
    const QByteArray notOnline[] = {"PEER SERVER OFFLINE\n", "PEER SERVER online\n", "PEER SERVER\n"};
    for (const QByteArray& line : notOnline) {
        ASSERT_TRUE(SendAndWait(server, Seen, "STATE LIVE 1\n"));
        ASSERT_TRUE(Handling->NextLivePending());
        updates = StatusUpdates;
        ASSERT_TRUE(SendAndWait(server, Seen, line));
        EXPECT_FALSE(Handling->ServerOnline()) << line.toStdString();
        EXPECT_TRUE(Handling->ServerMode().isEmpty()) << line.toStdString();
        EXPECT_FALSE(Handling->NextLivePending()) << line.toStdString();
        EXPECT_EQ(LabelColor(), kWhite) << line.toStdString();
        EXPECT_FALSE(Handling->ServerMarkerShown());
        EXPECT_GT(StatusUpdates, updates);
    }
    ASSERT_TRUE(SendAndWait(server, Seen, "PEER SERVER ONLINE\n"));
    EXPECT_TRUE(Handling->ServerOnline());
    EXPECT_TRUE(Handling->ServerMarkerShown());
    EXPECT_TRUE(Handling->ServerMode().isEmpty());
    // Other commands are not for the window.
    updates = StatusUpdates;
    ASSERT_TRUE(SendAndWait(server, Seen, "WELCOME 9\nNEXTLIVE ON\nHELLO LIVE X\n"));
    EXPECT_EQ(StatusUpdates, updates);
    EXPECT_TRUE(DeckLog.isEmpty());
}

TEST_F(LinkHandlingTest, DisconnectClearsTheServerButKeepsTheRequest)
{
    auto server = std::make_unique<LinkTestServer>();
    Make();
    ConnectTo(*server);
    ASSERT_TRUE(SendAndWait(*server, Seen, "STATE LIVE 1\n"));
    server.reset(); // the server goes: connection closed, further attempts refused
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Handling->Link()->Connected(); }, 5000));
    EXPECT_EQ(Handling->LinkStatusText(), QStringLiteral("niet verbonden"));
    EXPECT_FALSE(Handling->ServerOnline());
    EXPECT_TRUE(Handling->ServerMode().isEmpty());
    EXPECT_TRUE(Handling->IOAddress().isEmpty());
    EXPECT_TRUE(Handling->NextLivePending());
    EXPECT_EQ(LabelColor(), kYellow);
    EXPECT_TRUE(Handling->Link()->Running()); // and it keeps trying
}

TEST_F(LinkHandlingTest, ConnectedTextShowsTheAddressConnectedTo)
{
    LinkTestServer server;
    // A name is looked up by the link's worker, once per connect; the address it connected to is
    // shown, and the main thread looks nothing up.
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    auto lookups = std::make_shared<std::atomic<int>>(0);
    auto onMain = std::make_shared<std::atomic<int>>(0);
    Resolver = [lookups, onMain, mainThread](const QString& host, int port) {
        ++*lookups;
        if (QThread::currentThreadId() == mainThread)
            ++*onMain;
        return host == QLatin1String("studio.test") ? SystemVopaLookup(QStringLiteral("127.0.0.1"), port)
                                                    : TVopaLookup{{}, QStringLiteral("unknown host")};
    };
    Make();
    Settings().Link.Host = QStringLiteral(" studio.test ");
    ConnectTo(server);
    EXPECT_EQ(lookups->load(), 1);
    EXPECT_EQ(onMain->load(), 0);
    EXPECT_EQ(Handling->LinkStatusText(), QStringLiteral("verbonden met 127.0.0.1"));
    {
        vopa::test::LanguageGuard german(3);
        EXPECT_EQ(Handling->LinkStatusText(), QStringLiteral("verbunden mit 127.0.0.1"));
    }
    // Reconnecting looks the name up again, on the worker.
    Settings().Link.Port = 0; // forces a change, then back to the server
    Handling->ApplyLinkSettings();
    EXPECT_EQ(Handling->LinkStatusText(), QStringLiteral("niet verbonden"));
    EXPECT_TRUE(Handling->IOAddress().isEmpty());
    Seen.clear();
    ConnectTo(server);
    EXPECT_EQ(lookups->load(), 2);
    EXPECT_EQ(onMain->load(), 0);
    EXPECT_EQ(Handling->IOAddress(), QStringLiteral("127.0.0.1"));
    // The link switched off: not connected, whatever the link does.
    Settings().Link.Use = false;
    EXPECT_EQ(Handling->LinkStatusText(), QStringLiteral("niet verbonden"));
    {
        vopa::test::LanguageGuard french(1);
        EXPECT_EQ(Handling->LinkStatusText(), QStringLiteral("pas de connexion"));
    }
}

TEST_F(LinkHandlingTest, DeckCommandsReachOnlyAllowedActivePlayers)
{
    LinkTestServer server;
    Make();
    ConnectTo(server);
    const struct
    {
        bool allow;
        int decks;
        QByteArray line;
        bool deck1Playing;
        QStringList expected;
    } cases[] = {
        {false, 2, "DECK 2 PLAY", false, {}},
        {true, 2, "DECK 2 PLAY", false, {"2 play"}},
        {true, 2, "deck 2 play", false, {"2 play"}},
        {true, 2, "DECK 0 PLAY", false, {}},
        {true, 2, "DECK -1 PLAY", false, {}},
        {true, 2, "DECK 3 PLAY", false, {}},
        {true, 3, "DECK 3 PLAY", false, {"3 play"}},
        {true, 3, "DECK 4 PLAY", false, {}},
        {true, 2, "DECK one PLAY", false, {}},
        {true, 2, "DECK 1", false, {}},
        {true, 2, "DECK", false, {}},
        {true, 2, "DECK $1 STOP", false, {"1 stop"}},
        {true, 2, "DECK 1 PAUSE", false, {}},
        {true, 2, "DECK 1 PAUSE", true, {"1 pause"}},
        {true, 2, "DECK 1 PLAY", true, {}},
        {true, 2, "DECK 1 Cue", true, {"1 cue"}},
        {true, 2, "DECK 1 STOP", false, {"1 stop"}},
        {true, 2, "DECK 1 EJECT", true, {}},
        {true, 2, "DECK 1 \xc5\xbftop", true, {}}, // a long s is no s: only a..z are upper-cased
        {false, 3, "DECK 1 STOP", true, {}},
    };
    for (const auto& c : cases) {
        Settings().Link.AllowHardware = c.allow;
        DeckCount = c.decks;
        for (TRecordedDeck* d : Decks)
            d->Playing = false;
        Decks[0]->Playing = c.deck1Playing;
        DeckLog.clear();
        ASSERT_TRUE(SendAndWait(server, Seen, c.line + "\n"));
        EXPECT_EQ(DeckLog, c.expected)
            << c.line.toStdString() << " allow " << c.allow << " decks " << c.decks;
    }
    EXPECT_TRUE(Messages.isEmpty()); // remote commands never show a message
}

TEST_F(LinkHandlingTest, NextLiveClickWithoutAServerTogglesLocally)
{
    Make();
    const struct
    {
        bool use;
        bool startServerless;
        QStringList messages;
    } cases[] = {
        {false, false, {}},
        {true, true, {NotReachableText(), NotReachableText()}},
    };
    for (const auto& c : cases) {
        Settings().Link.Use = c.use;
        Settings().Link.Port = c.startServerless ? vopa::test::refusedPort() : 5300;
        Handling->ApplyLinkSettings();
        EXPECT_EQ(Handling->Link()->Running(), c.use);
        Messages.clear();
        // A click on each part of the box (its labels cover it).
        QTest::mouseClick(Label, Qt::LeftButton);
        EXPECT_TRUE(Handling->NextLivePending());
        EXPECT_EQ(LabelColor(), kYellow);
        QTest::mouseClick(Sub, Qt::RightButton); // not a click
        EXPECT_TRUE(Handling->NextLivePending());
        QTest::mouseClick(Sub, Qt::LeftButton);
        EXPECT_FALSE(Handling->NextLivePending());
        EXPECT_EQ(LabelColor(), kWhite);
        QTest::mouseClick(Box.get(), Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_TRUE(Handling->NextLivePending());
        Handling->NextLiveClick();
        EXPECT_FALSE(Handling->NextLivePending());
        EXPECT_EQ(Messages.size(), c.use ? 4 : 0) << c.use;
        for (const QString& m : Messages)
            EXPECT_EQ(m, NotReachableText());
    }
    {
        vopa::test::LanguageGuard english(2);
        EXPECT_EQ(NotReachableText(),
                  QStringLiteral("Vopa Server cannot be reached through VOPA-IO: LIVE NEXT stays local."));
    }
    // The box is worked like a button: hand cursor, keyboard, a name for screen readers.
    for (QWidget* w :
         {static_cast<QWidget*>(Box.get()), static_cast<QWidget*>(Label), static_cast<QWidget*>(Sub)})
        EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(Box->accessibleName(), QStringLiteral("STRAKS LIVE"));
    Box->setFocus();
    QTest::keyClick(Box.get(), Qt::Key_Space);
    EXPECT_TRUE(Handling->NextLivePending());
}

TEST_F(LinkHandlingTest, NextLiveClickWithAnOnlineServerAsksTheServer)
{
    LinkTestServer server;
    Make();
    ConnectTo(server);

    // Connected, but the server has not said it is there: still local.
    QTest::mouseClick(Label, Qt::LeftButton);
    EXPECT_TRUE(Handling->NextLivePending());
    EXPECT_EQ(Messages, QStringList{NotReachableText()});
    ASSERT_TRUE(SendAndWait(server, Seen, "STATE LIVE 0\n"));
    EXPECT_FALSE(Handling->NextLivePending());

    // Online in mode LIVE: the already-live notice, and NEXTLIVE ON all the same; the label waits.
    Messages.clear();
    QTest::mouseClick(Label, Qt::LeftButton);
    EXPECT_EQ(Messages, QStringList{AlreadyLiveText()});
    EXPECT_FALSE(Handling->NextLivePending());
    EXPECT_EQ(LabelColor(), kWhite);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Received(server, "NEXTLIVE ON"); }, 5000));
    ASSERT_TRUE(SendAndWait(server, Seen, "STATE LIVE 1\n"));
    EXPECT_EQ(LabelColor(), kYellow);

    // Requested: the click withdraws it, without a notice; the label waits for the answer.
    Messages.clear();
    QTest::mouseClick(Sub, Qt::LeftButton);
    EXPECT_TRUE(Messages.isEmpty());
    EXPECT_TRUE(Handling->NextLivePending());
    EXPECT_EQ(LabelColor(), kYellow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Received(server, "NEXTLIVE OFF"); }, 5000));
    ASSERT_TRUE(SendAndWait(server, Seen, "STATE LIVE 0\n"));
    EXPECT_FALSE(Handling->NextLivePending());
    EXPECT_EQ(LabelColor(), kWhite);

    // Another mode: no notice, the request goes out.
    ASSERT_TRUE(SendAndWait(server, Seen, "STATE PREP 0\n"));
    QTest::mouseClick(Label, Qt::LeftButton);
    EXPECT_TRUE(Messages.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return CountReceived(server, "NEXTLIVE ON") == 2; }, 5000));
    EXPECT_EQ(CountReceived(server, "NEXTLIVE"), 3);
    {
        vopa::test::LanguageGuard french(1);
        EXPECT_EQ(AlreadyLiveText(), QStringLiteral("Vopa Server est déjà en direct."));
    }
}

TEST_F(LinkHandlingTest, LinkRestartsOnlyWhenUseHostOrPortChange)
{
    LinkTestServer first;
    LinkTestServer second;
    Make();
    ConnectTo(first);
    int changes = 0;
    auto inner = Handling->Link()->OnConnectedChange;
    Handling->Link()->OnConnectedChange = [&, inner](TVopaIOLink& l) {
        ++changes;
        inner(l);
    };

    // Unchanged, or a setting the link does not use: the connection stays.
    Handling->ApplyLinkSettings();
    Settings().Link.AllowHardware = !Settings().Link.AllowHardware;
    Settings().General.Standalone = true;
    Handling->ApplyLinkSettings();
    QTest::qWait(400);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(first.connections().size(), 1u);
    EXPECT_EQ(first.openConnections(), 1);

    // Only the port changes: the link goes to the other server and greets it.
    Settings().Link.Port = second.port();
    Handling->ApplyLinkSettings();
    EXPECT_EQ(Handling->IOConfig(), QStringLiteral("1|127.0.0.1|%1").arg(second.port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.linesOf(1).empty(); }, 5000));
    EXPECT_EQ(second.linesOf(1).front().text, QByteArray("HELLO LIVE STUDIO_1\r"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.openConnections() == 0; }, 5000));
    EXPECT_EQ(first.connections().size(), 1u);

    // Switched off: stopped, not connected; on again: connects anew.
    Settings().Link.Use = false;
    Handling->ApplyLinkSettings();
    EXPECT_FALSE(Handling->Link()->Running());
    EXPECT_EQ(Handling->LinkStatusText(), QStringLiteral("niet verbonden"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.openConnections() == 0; }, 5000));
    Handling->ApplyLinkSettings(); // off stays off
    EXPECT_FALSE(Handling->Link()->Running());
    Settings().Link.Use = true;
    Handling->ApplyLinkSettings();
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.connections().size() == 2; }, 5000));
}

// ---- the real window ----

class LinkWindowTest : public LinkHandlingTest
{
};

TEST_F(LinkWindowTest, StatusPanelFollowsTheConnectionAndTheServer)
{
    auto server = std::make_unique<LinkTestServer>();
    Settings().Link.Port = server->port();
    TfrmMain& w = MakeWindow();
    w.show();
    TLinkHandling* handling = App->LinkHandling();
    ASSERT_TRUE(handling && handling->Link());
    ASSERT_TRUE(QTest::qWaitFor([&] { return handling->Link()->Connected(); }, 5000));
    EXPECT_EQ(handling->Link()->Role(), QStringLiteral("LIVE"));
    EXPECT_EQ(w.StatusPanels()->PanelText(2), QStringLiteral("  VOPA-IO:  verbonden met 127.0.0.1"));
    server->sendAll("PEER SERVER ONLINE\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return handling->ServerOnline(); }, 5000));
    EXPECT_EQ(w.StatusPanels()->PanelText(2),
              QStringLiteral("  VOPA-IO:  verbonden met 127.0.0.1   SERVER: ●"));
    server.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !handling->Link()->Connected(); }, 5000));
    EXPECT_EQ(w.StatusPanels()->PanelText(2), QStringLiteral("  VOPA-IO:  niet verbonden"));

    // Closing frees the link before anything else goes.
    EXPECT_TRUE(w.close());
    EXPECT_EQ(handling->Link(), nullptr);
}

TEST_F(LinkWindowTest, BoxesShowExactlyWhenNotStandaloneAndTheBoxIsClickable)
{
    Settings().Link.Use = false;
    Settings().General.Standalone = true;
    TfrmMain& w = MakeWindow();
    w.show();
    auto* onAir = w.findChild<QWidget*>(QStringLiteral("pnlOnAir"));
    auto* box = w.findChild<QWidget*>(QStringLiteral("pnlNextLive"));
    auto* label = w.findChild<QLabel*>(QStringLiteral("lblNextLive"));
    auto* sub = w.findChild<QLabel*>(QStringLiteral("lblNextLiveSub"));
    ASSERT_TRUE(onAir && box && label && sub);
    EXPECT_EQ(w.StatusPanels()->PanelText(2), QStringLiteral("  VOPA-IO:  niet verbonden"));
    EXPECT_FALSE(App->LinkHandling()->Link()->Running());
    EXPECT_FALSE(onAir->isVisible());
    EXPECT_FALSE(box->isVisible());

    Settings().General.Standalone = false;
    App->ApplySettings();
    EXPECT_TRUE(onAir->isVisible());
    EXPECT_TRUE(box->isVisible());
    for (QWidget* part : {box, static_cast<QWidget*>(label), static_cast<QWidget*>(sub)})
        EXPECT_EQ(part->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(box->accessibleName(), QStringLiteral("STRAKS LIVE"));
    QTest::mouseClick(sub, Qt::LeftButton);
    EXPECT_TRUE(App->LinkHandling()->NextLivePending());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), kYellow);
    EXPECT_TRUE(w.StatusMessage().isEmpty()); // the link is not in use: no notice

    // Standalone again: boxes hidden and the request cleared.
    Settings().General.Standalone = true;
    App->ApplySettings();
    EXPECT_FALSE(box->isVisible());
    EXPECT_FALSE(onAir->isVisible());
    EXPECT_FALSE(App->LinkHandling()->NextLivePending());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), kWhite);
    {
        vopa::test::LanguageGuard german(3);
        App->ApplyLanguage();
        EXPECT_EQ(box->accessibleName(), QStringLiteral("GLEICH LIVE"));
    }
    App->ApplyLanguage();
}

// The window keeps its playback tick while the link works: a connect through a name lookup that
// takes its time, and NEXT LIVE towards a server that never reads. Each row waits until its
// result has arrived on screen; the longest gap between two real ticks stays under the ceiling.
TEST_F(LinkWindowTest, WindowKeepsTickingThroughASlowLookupAndAServerThatNeverReads)
{
    constexpr std::int64_t kCeilingMs = 100 * test::kSanitizerSlowdown;
    TfrmMain& w = MakeWindow();
    w.show();
    TLinkHandling* handling = App->LinkHandling();
    ASSERT_TRUE(handling);
    auto* box = w.findChild<QWidget*>(QStringLiteral("pnlNextLive"));
    ASSERT_TRUE(box);
    test::TTickGaps gaps(*App);
    ASSERT_TRUE(gaps.Connected());
    // The window's own start (first paint, its first jobs) is over before anything is measured.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gaps.Ticks() >= 10; }, 10000));
    const QString connectedPanel = QStringLiteral("  VOPA-IO:  verbonden met 127.0.0.1");

    struct Row
    {
        const char* name;
        std::function<void()> run; // starts the work and waits until its result is shown
    };
    LinkTestServer studio;
    NeverReadingServer deaf;
    const Row rows[] = {
        {"link connect through a slow resolver",
         [&] {
             // The lookup takes 600 ms, as a slow name server would.
             handling->CreateLink(fastTimings(), [](const QString&, int port) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(600));
                 return SystemVopaLookup(QStringLiteral("127.0.0.1"), port);
             });
             Settings().Link.Host = QStringLiteral("studio.test");
             Settings().Link.Port = studio.port();
             gaps.Start();
             handling->ApplyLinkSettings();
             EXPECT_TRUE(
                 QTest::qWaitFor([&] { return w.StatusPanels()->PanelText(2) == connectedPanel; }, 5000))
                 << w.StatusPanels()->PanelText(2).toStdString();
         }},
        {"NEXT LIVE to a server that never reads",
         [&] {
             TVopaLinkTimings t = fastTimings();
             t.WriteTimeoutMs = 1000;
             handling->CreateLink(t);
             Settings().Link.Host = QStringLiteral("127.0.0.1");
             Settings().Link.Port = deaf.port();
             handling->ApplyLinkSettings();
             ASSERT_TRUE(QTest::qWaitFor([&] { return handling->ServerOnline(); }, 5000));
             // More than any send buffer holds (made before the measured time: filling 8 MB takes
             // the test itself a while), then the click: neither may hold up the window.
             const QString filler(8 * 1024 * 1024, QLatin1Char('x'));
             gaps.Start();
             handling->Link()->Send(filler);
             QTest::mouseClick(box, Qt::LeftButton);
             EXPECT_TRUE(handling->Link()->Connected());
             // The write gives up after its time-out and drops the connection; the link comes back.
             EXPECT_TRUE(QTest::qWaitFor([&] { return !handling->Link()->Connected(); }, 5000));
             EXPECT_EQ(w.StatusPanels()->PanelText(2), QStringLiteral("  VOPA-IO:  niet verbonden"));
             EXPECT_TRUE(
                 QTest::qWaitFor([&] { return handling->ServerOnline() && deaf.accepted() >= 2; }, 5000));
             EXPECT_EQ(w.StatusPanels()->PanelText(2),
                       QStringLiteral("  VOPA-IO:  verbonden met 127.0.0.1   SERVER: ●"));
         }},
    };
    for (const Row& row : rows) {
        row.run();
        EXPECT_GT(gaps.Ticks(), 0) << row.name;
        EXPECT_LT(gaps.StoodStillMs(), kCeilingMs) << row.name << ": the window stood still that long";
    }
    handling->FreeLink();
}
