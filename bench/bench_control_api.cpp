// The control API against the window's own keys, in the real program (offscreen window, test
// sound server):
//  - Command to sound: from the moment a play is sent (F1 as a key event, an HTTP POST from a
//    client thread on a fresh connection, an OSC packet over UDP) to the moment the output hands
//    player 1's first audio to the server. 500 commands each; p50 and p99 in the counters. The
//    F-key is the peer the other two are read against.
//  - Change to client: from F1 (or F3) in the window to the WebSocket client's message that
//    player 1 is playing (or ready); 500 changes, p50 and p99.
//  - Tick gap: the longest gap between two playback ticks over 5 s while player 1 plays, with no
//    client and with 32 WebSocket clients and 10 OSC subscribers (on a thread of their own, as
//    other processes would be).
//
// Needs a sound server: source scripts/test-services.sh start; build/ci/bench/bench_control_api
#include "BenchSupport.h"
#include "api/uControlServer.h"
#include "app/uApp.h"
#include "audio/AudioTesting.h"
#include "audio/uAudio.h"
#include "audio/uAudioProfiles.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "core/ui/uTheme.h"
#include "mainwindow/uControlWiring.h"
#include "mainwindow/uMain.h"
#include "players/uDeck.h"
#include "streamdeck/uDeckFakeTransport.h"
#include "streamdeck/uDeckView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QWebSocket>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vopa;
using namespace std::chrono_literals;

namespace {

// The control token itself. The rig derives the watch token from it by adding "-watch", and both
// the HTTP posts and the WebSocket clients send this one as their bearer.
const QByteArray kToken = "bench-control-token";
// Even on purpose of the F1/F3 run: its last round, 499, is an F3, so the player ends that run
// ready and not playing.
constexpr int kCommands = 500;

// Steady clock, so a change of the system time can't bend a measurement. BM_CommandToSound
// subtracts a reading of this from firstAudioAtNs, so the two must keep the same clock and unit.
std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keeps the main thread's events running for AFor instead of sleeping. The window, the playback
// ticker and the server's main side need this thread, so a plain sleep would stall what is being
// measured. It polls without blocking when no events wait.
void Pump(std::chrono::milliseconds AFor)
{
    const std::int64_t until = NowNs() + std::chrono::nanoseconds(AFor).count();
    while (NowNs() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The running program that the benchmarks share. An empty error means it is ready for use. After a
// failure in the constructor app may still be null, so a benchmark must look at error before it
// calls Deck() or HttpPort(). dir is declared first and so outlives app, which has its files in
// there.
struct Rig
{
    QTemporaryDir dir;
    std::unique_ptr<TApp> app;
    QString error;
    int oscPort = 0;

    // Index 0 here is the player that the API's paths and events call number 1.
    TfraDeck* Deck() const { return app->Window().Deck(0); }
    // The settings ask for port 0, so the real port is known only from the server, once it
    // listens.
    int HttpPort() const { return app->Control()->Server()->HttpPort(); }

    // Builds the program in the order it depends on: fixture, settings, the installed services,
    // theme, then TApp and its window. Each failure leaves a text in error; the early ones return
    // at once, so later steps can count on the earlier ones.
    Rig()
    {
        const QString tone = dir.filePath(QStringLiteral("tone.wav"));
        if (!vopa::bench::Ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("sine=frequency=440:sample_rate=48000:duration=120"),
                                  QStringLiteral("-ac"), QStringLiteral("2"), tone},
                                 120000)) {
            error = QStringLiteral("ffmpeg could not make the tone");
            return;
        }
        {
            // Binding to port 0 makes the system pick a free port. The number is kept, and the
            // socket closes at the end of this block so that the server can bind the same port.
            QUdpSocket probe;
            probe.bind(QHostAddress::LocalHost, 0);
            oscPort = probe.localPort();
        }
        // Settings, as-run folder and audio profiles all go in the temporary folder, so a run
        // leaves the user's own files alone.
        auto settings = std::make_unique<TSettings>(dir.filePath(QStringLiteral("settings.ini")));
        settings->Audio.Api = QStringLiteral("WASAPI");
        settings->Control.Use = true;
        settings->Control.Port = 0;
        settings->Control.OscPort = oscPort;
        settings->Control.TokenWatch = QString::fromLatin1(kToken) + QStringLiteral("-watch");
        settings->Control.TokenControl = QString::fromLatin1(kToken);
        settings->AsRun.Folder = dir.filePath(QStringLiteral("asrun"));
        InstallSettings(std::move(settings));
        InstallAudioEngine(std::make_unique<TAudioEngine>());
        InstallAudioProfileStore(
            std::make_unique<TAudioProfiles>(dir.filePath(QStringLiteral("audioprofielen.ini"))));
        // A fake transport takes the place of the real device, so the run doesn't depend on
        // connected hardware.
        InstallDeckView(std::make_unique<TDeckView>(std::make_shared<TFakeDeckTransport>()));
        SetCurrentLanguage(0);
        TThemeManager::LoadStyles();
        TThemeManager::Apply(QStringLiteral("Carbon"));
        TfrmMain::THooks hooks;
        // Nobody is there to answer a question at closing, so the answer is fixed at yes.
        hooks.ConfirmClose = [] { return true; };
        app = std::make_unique<TApp>(hooks);
        app->Window().resize(1600, 940);
        app->Window().show();
        // One clock for both waits below. The API gets 5 s, and the load ends at 30 s from this
        // same start: if the API took 2 s, 28 s are left for the load.
        QElapsedTimer wait;
        wait.start();
        while (!app->Control()->Listening() && wait.elapsed() < 5000)
            Pump(10ms);
        if (!app->Control()->Listening()) {
            error = QStringLiteral("the API did not start: ") + app->Control()->LastError();
            return;
        }
        if (!AudioEngine().Available()) {
            error = QStringLiteral("no sound server (start the test servers)");
            return;
        }
        TMediaItem item;
        item.Title = QStringLiteral("Bench tone");
        item.FileName = tone;
        Deck()->LoadItem(item);
        // Waits for the analysis as well as the load, since an analysis still running would take
        // CPU during the first measurements.
        while ((Deck()->IsLoading() || Deck()->Player().Analysing()) && wait.elapsed() < 30000)
            Pump(10ms);
        // The loop above also ends when its time is up, so the state decides whether the load
        // worked.
        if (Deck()->State() != dsReady)
            error = QStringLiteral("the tone did not load");
    }
};

// Set by main around the run, because the registered benchmark functions get no rig passed to
// them. Null outside that time.
Rig* gRig = nullptr;

// Sends press and release to the widget with the focus, or to the window when none has it.
// sendEvent returns after the handlers have run, so the time spent in them falls within the
// caller's measurement.
void SendKey(int AKey)
{
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &gRig->app->Window();
    QKeyEvent press(QEvent::KeyPress, AKey, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, AKey, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// One POST on a fresh connection, read to its end: what curl in a studio script does.
void HttpPost(int APort, const QByteArray& APath)
{
    // A blocking socket, so this must run on a thread other than the main one, which has to go on
    // serving events for the command to be carried out.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(APort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        const QByteArray request = "POST " + APath +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
            char buffer[4096];
            // The request asks for "Connection: close", so the server's closing after its answer
            // is what ends this loop.
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        }
    }
    ::close(fd);
}

// An OSC message without arguments: the path ended by a zero and padded to a multiple of 4 bytes,
// then an empty type tag string. "/vopa/player/1/play" is 19 bytes, the zero makes it 20, no
// padding is needed, and the tag brings the packet to 24.
QByteArray OscMessage(const QByteArray& APath)
{
    QByteArray packet = APath;
    packet.append(char(0));
    while (packet.size() % 4)
        packet.append(char(0));
    // The length is given because the text holds zeros; without it the append would stop after the
    // comma.
    packet.append(",\0\0\0", 4);
    return packet;
}

// Takes the times by value because it sorts them. With no times it sets no counters.
void Percentiles(benchmark::State& state, std::vector<double> AMs)
{
    if (AMs.empty())
        return;
    std::sort(AMs.begin(), AMs.end());
    // The sample at rank p, without interpolation: of 500 sorted times p50 is index 250 and p99
    // index 495, so four are higher. The min keeps the index inside the list.
    const auto at = [&](double p) {
        return AMs[std::min(AMs.size() - 1, std::size_t(p * double(AMs.size())))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = AMs.back();
    state.counters["commands"] = double(AMs.size());
}

enum class TWay
{
    FKey,
    Http,
    Osc
};

// One benchmark iteration is a whole series of kCommands plays. Each round stops the player, sends
// one play by AWay and polls until the first audio has a time stamp. That stamp ends the
// measurement, not the moment the loop sees it, so the polling step adds nothing to the result.
void BM_CommandToSound(benchmark::State& state, TWay AWay)
{
    if (!gRig->error.isEmpty()) {
        state.SkipWithError(gRig->error.toStdString().c_str());
        return;
    }
    TfraDeck* deck = gRig->Deck();
    QUdpSocket osc;
    const QByteArray play = OscMessage("/vopa/player/1/play");
    std::vector<double> ms;
    for (auto _ : state) {
        ms.clear();
        for (int i = 0; i < kCommands; ++i) {
            // Each play must start from a stopped player. The 20 ms let the stop's events pass
            // before the clock starts.
            deck->Stop();
            Pump(20ms);
            std::thread client;
            const std::int64_t at = NowNs();
            switch (AWay) {
            case TWay::FKey:
                SendKey(Qt::Key_F1);
                break;
            case TWay::Http:
                // The port is read here on the main thread and copied into the lambda. Starting
                // the thread and connecting both count in the measured time.
                client = std::thread([port = gRig->HttpPort()] { HttpPost(port, "/api/v1/players/1/play"); });
                break;
            case TWay::Osc:
                osc.writeDatagram(play, QHostAddress::LocalHost, quint16(gRig->oscPort));
                break;
            }
            std::int64_t first = 0;
            // Gives up after 2 s with first still 0. Events must be served here, as the HTTP and
            // OSC commands reach the player through this thread.
            while (NowNs() - at < 2'000'000'000LL) {
                if (deck->State() == dsPlaying &&
                    (first = audio::testing::firstAudioAtNs(deck->Player().Stream())) != 0)
                    break;
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
            // Joined on the failing path too: destroying a thread that is still joinable ends the
            // program. The time stamp is already taken, so waiting for the rest of the answer
            // isn't measured.
            if (client.joinable())
                client.join();
            if (first == 0) {
                std::fprintf(stderr, "no sound: state %d, stream %u, loading %d, info %s\n", int(deck->State()),
                             unsigned(deck->Player().Stream()), int(deck->IsLoading()),
                             qPrintable(deck->Player().InfoText()));
                state.SkipWithError("no sound");
                // Leaves the rounds only; the iteration time below is still set, and the times
                // gathered so far still go to the counters.
                break;
            }
            ms.push_back(double(first - at) / 1e6);
        }
        // Manual time is in seconds and holds just the last command, so 12 ms is given as 0.012.
        // The figures to read are the counters.
        state.SetIterationTime(ms.empty() ? 0 : ms.back() / 1000.0);
    }
    deck->Stop();
    Percentiles(state, ms);
}
BENCHMARK_CAPTURE(BM_CommandToSound, FKey, TWay::FKey)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_CommandToSound, Http, TWay::Http)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_CommandToSound, Osc, TWay::Osc)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// F1 and F3 in turn; the time until the client is told player 1's new state.
void BM_ChangeToWebSocketClient(benchmark::State& state)
{
    if (!gRig->error.isEmpty()) {
        state.SkipWithError(gRig->error.toStdString().c_str());
        return;
    }
    TfraDeck* deck = gRig->Deck();
    deck->Stop();
    QWebSocket socket;
    QString lastState;
    std::int64_t toldAt = 0;
    // Keeps only events about player 1. The slot runs on the main thread, so toldAt includes the
    // client's own wait for its turn in the event loop.
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
        if (m.value(QStringLiteral("event")).toString() != QStringLiteral("player"))
            return;
        const QJsonObject p = m.value(QStringLiteral("player")).toObject();
        if (p.value(QStringLiteral("number")).toInt() != 1)
            return;
        lastState = p.value(QStringLiteral("state")).toString();
        toldAt = NowNs();
    });
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/events").arg(gRig->HttpPort())));
    request.setRawHeader("Authorization", "Bearer " + kToken);
    socket.open(request);
    // Time for the handshake and the first messages, so that they stay out of round 0.
    Pump(500ms);
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < kCommands; ++i) {
            // Even rounds start and expect "playing", odd ones stop and expect "ready". As the
            // wanted state differs from the one before, the lastState left by the previous round
            // can't end the wait early.
            const bool start = i % 2 == 0;
            const QString want = start ? QStringLiteral("playing") : QStringLiteral("ready");
            toldAt = 0;
            const std::int64_t at = NowNs();
            SendKey(start ? Qt::Key_F1 : Qt::Key_F3);
            while (lastState != want && NowNs() - at < 2'000'000'000LL)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (lastState != want) {
                state.SkipWithError("the client was not told");
                break;
            }
            ms.push_back(double(toldAt - at) / 1e6);
            // Lets the rest of this change's events pass before the next key, outside the measured
            // time.
            Pump(10ms);
        }
        state.SetIterationTime(ms.empty() ? 0 : ms.back() / 1000.0);
    }
    deck->Stop();
    socket.close();
    Percentiles(state, ms);
}
BENCHMARK(BM_ChangeToWebSocketClient)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// 32 WebSocket clients and 10 OSC subscribers living on a thread of their own.
class TCrowd : public QObject
{
public:
    // Must run on the thread this object lives in: the sockets become its children and are served
    // by the event loop of the thread that makes them.
    void Start(int AHttpPort, int AOscPort)
    {
        for (int i = 0; i < 32; ++i) {
            auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                             [this](const QString&) { ++Messages; });
            QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/events").arg(AHttpPort)));
            request.setRawHeader("Authorization", "Bearer " + kToken);
            socket->open(request);
        }
        for (int i = 0; i < 10; ++i) {
            auto* socket = new QUdpSocket(this);
            socket->bind(QHostAddress::LocalHost, 0);
            QObject::connect(socket, &QUdpSocket::readyRead, this, [this, socket] {
                // Reads until nothing is pending, since readyRead isn't emitted again for new
                // datagrams while earlier ones lie unread.
                while (socket->hasPendingDatagrams()) {
                    socket->receiveDatagram();
                    ++Messages;
                }
            });
            // The message carries no address or port, so it goes out from the bound socket that is
            // to receive the updates.
            socket->writeDatagram(OscMessage("/vopa/subscribe"), QHostAddress::LocalHost, quint16(AOscPort));
        }
    }
    // Atomic because the crowd's thread counts while the main thread reads the total.
    std::atomic<long> Messages{0};
};

// Measures how long the main thread keeps the playback ticker waiting. The reported time is the
// longest gap between ticks, not the 5 s of the run.
void BM_LongestTickGap(benchmark::State& state, bool ACrowd)
{
    if (!gRig->error.isEmpty()) {
        state.SkipWithError(gRig->error.toStdString().c_str());
        return;
    }
    QThread thread;
    TCrowd crowd;
    if (ACrowd) {
        crowd.moveToThread(&thread);
        thread.start();
        // Queued to the crowd's thread and returned from at once. The Pump after it gives all 42
        // clients a second to connect while this thread serves the server's main side.
        QMetaObject::invokeMethod(&crowd, [&] { crowd.Start(gRig->HttpPort(), gRig->oscPort); });
        Pump(1000ms);
    }
    TfraDeck* deck = gRig->Deck();
    deck->Play();
    std::int64_t last = 0;
    std::int64_t longest = 0;
    const auto connection = QObject::connect(&gRig->app->PlaybackTicker(), &QTimer::timeout, [&] {
        const std::int64_t now = NowNs();
        // Zero means no tick yet, so the first one only sets the starting point. Ticks at 10, 30
        // and 65 ms give gaps of 20 and 35, and 35 is kept.
        if (last != 0)
            longest = std::max(longest, now - last);
        last = now;
    });
    for (auto _ : state) {
        // Starts afresh, so a gap during setup or the start of playing doesn't count.
        longest = 0;
        last = 0;
        Pump(5000ms);
        state.SetIterationTime(double(longest) / 1e9);
    }
    QObject::disconnect(connection);
    deck->Stop();
    state.counters["longest_gap_ms"] = double(longest) / 1e6;
    state.counters["client_messages"] = double(crowd.Messages.load());
    if (ACrowd) {
        // Runs on the crowd's thread, because sockets must be deleted where they live and an
        // object can be moved only from its own thread. Back on the main thread, crowd can be
        // destroyed here after the other thread has ended. Blocking makes sure this is done before
        // quit.
        QMetaObject::invokeMethod(
            &crowd,
            [&] {
                qDeleteAll(crowd.children());
                crowd.moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        // A QThread must have finished before it is destroyed at the end of this function.
        thread.wait();
    }
}
BENCHMARK_CAPTURE(BM_LongestTickGap, NoClients, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_LongestTickGap, Clients32Osc10, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    {
        // In a block of its own so that the rig is gone while QApplication and the installed
        // services still exist.
        Rig rig;
        gRig = &rig;
        ::benchmark::RunSpecifiedBenchmarks();
        // Closes the program down while the temporary folder is still there and gRig still points
        // to the rig.
        rig.app.reset();
        gRig = nullptr;
    }
    ::benchmark::Shutdown();
    // Taken away in the reverse of the order in which the rig installed them, with the settings
    // last.
    InstallDeckView(nullptr);
    InstallAudioProfileStore(nullptr);
    InstallAudioEngine(nullptr);
    InstallSettings(nullptr);
    return 0;
}
