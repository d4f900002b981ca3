// vopa-io-sim: a studio-server simulator for the VOPA-IO link, for technicians and tests.
// It answers HELLO with WELCOME and PING with PONG, shows every line the clients send, sends
// what is typed to every client, and can play a script of timed lines.
#include "core/uUtils.h"
#include "link/uVopaProtocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace vopa;

namespace {

// Runs a single-threaded server around one poll loop: the loop accepts clients, reads typed lines,
// serves each client and then plays the script steps that are due. Received bytes gather in a
// client's in buffer until a line feed completes a line, and the answers go through its out
// buffer, which is written as the socket takes it. Closing a client only marks its entry with fd
// -1; the entry is erased later in the same turn, so references into the client list stay valid
// while lines are handled. The options must be set before listenNow, and listenNow must succeed
// before run.
const char* const kUsage = R"(usage: vopa-io-sim [OPTIONS]

A stand-in for the studio server ("Vopa Server") on the VOPA-IO line link, to test VOPA-Live
without the real server. It listens for clients, answers HELLO with WELCOME and PING with PONG,
prints every line a client sends (">" lines) and everything sent to clients ("<" lines).

Options:
  --port N          TCP port to listen on (default 5300; 0 picks a free port, printed at start)
  --listen ADDRESS  address to listen on (default 127.0.0.1, this computer only;
                    use 0.0.0.0 to accept VOPA-Live on other computers)
  --protocol WORD   protocol version sent in WELCOME (default 1)
  --script FILE     play the timed lines of FILE to every client, starting when the first
                    client has said HELLO (see below)
  --start-after N   start the script when N clients have said HELLO (default 1)
  --loop            start the script again after its last line
  --no-pong         do not answer PING (VOPA-Live drops the link after 15 s of silence)
  --hide-ping       do not print PING and PONG lines
  --no-input        do not read typed lines (for running in the background)
  --help            this text

Typed lines are sent as they are to every connected client, for example:
  STATE LIVE 1          server live, NEXT LIVE requested
  STATE LIVE 0          server live, no NEXT LIVE request
  PEER SERVER ONLINE    server present (PEER SERVER OFFLINE: server gone)
  DECK 1 PLAY           player 1: PLAY, STOP, PAUSE or CUE (needs hardware control allowed)
Lines starting with "/" are commands of the simulator:
  /clients              list the connected clients
  /kick [N]             close client N (or every client)
  /pong on|off          answer PING or not
  /quit                 stop the simulator
  /help                 this text
Ctrl-C, /quit or Ctrl-D at the keyboard end the simulator; when the input is a file or pipe,
its end only stops the reading and the simulator keeps serving.

Script file: one line per step, "DELAY_MS TEXT": wait DELAY_MS milliseconds after the previous
step (the first step: after the first HELLO, see --start-after), then send TEXT to every client. Empty lines and
lines starting with "#" are skipped. Example:
  # presenter gets the floor after 2 s, then player 1 starts
  2000 PEER SERVER ONLINE
  0 STATE LIVE 1
  1500 DECK 1 PLAY
)";

// One parsed script line. The delay counts from the due time of the step before it, not from the
// start of the script, so delays 2000, 0 and 1500 fall due 2000, 2000 and 3500 ms after the start.
struct ScriptStep
{
    int delayMs = 0;
    QByteArray text;
};

// State of one connection, owned by the FClients list. An fd of -1 means closed and waiting for
// removal, so code that touches the socket checks it first.
struct Client
{
    int fd = -1;
    int id = 0;
    QString address;
    bool greeted = false;
    // Received bytes that do not yet form a complete line. TCP keeps no line borders, so one read
    // may bring half a line or several.
    std::string in;
    // Bytes queued for sending, line ends included. While this is not empty, the loop also asks
    // poll for POLLOUT.
    std::string out;
};

constexpr std::size_t kMaxOutBytes = 1024 * 1024; // a client that reads nothing is dropped

QString stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

// The line is built in full, written with one call and flushed, so it shows at once even when the
// output goes to a file or pipe.
void say(const QString& text)
{
    const QByteArray b = (stamp() + QStringLiteral("  ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(b.constData(), 1, std::size_t(b.size()), stdout);
    std::fflush(stdout);
}

// Goes to stderr without a time stamp, which keeps start-up errors out of the log on stdout.
void fail(const QString& text)
{
    const QByteArray b = (QStringLiteral("vopa-io-sim: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(b.constData(), 1, std::size_t(b.size()), stderr);
}

// Shows control characters and invalid bytes of a received line visibly.
QString visible(const QByteArray& line)
{
    // Bytes that are not valid UTF-8 become the replacement character here. The loop then turns
    // control characters into hex, so an escape byte prints as \x1b and cannot steer the terminal.
    QString text = QString::fromUtf8(line);
    QString r;
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            r += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            r += c;
    }
    return r;
}

// Returns nothing after the first bad line, with the reason already printed, so a script is taken
// as a whole or not at all. The steps keep the order of the file.
std::optional<std::vector<ScriptStep>> loadScript(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read script %1: %2").arg(path, f.errorString()));
        return std::nullopt;
    }
    std::vector<ScriptStep> steps;
    int lineNo = 0;
    while (!f.atEnd()) {
        // Counted before blank and comment lines are skipped, so the number in an error message
        // matches what an editor shows.
        ++lineNo;
        const QByteArray raw = f.readLine(kVopaMaxLineBytes + 64);
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The first space parts the delay from the text. In "1500 DECK 1 PLAY" it is at index 4,
        // which gives a delay of 1500 and the text "DECK 1 PLAY"; a line with only "1500" has no
        // text and is refused.
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        bool ok = false;
        const int delay = line.left(space < 0 ? line.size() : space).toInt(&ok);
        const QString text = space < 0 ? QString() : line.mid(space + 1).trimmed();
        if (!ok || delay < 0 || text.isEmpty()) {
            fail(QStringLiteral("%1:%2: expected \"DELAY_MS TEXT\", got \"%3\"").arg(path).arg(lineNo).arg(line));
            return std::nullopt;
        }
        steps.push_back({delay, text.toUtf8()});
    }
    if (steps.empty()) {
        fail(QStringLiteral("script %1 has no steps").arg(path));
        return std::nullopt;
    }
    return steps;
}

class Simulator
{
public:
    QString listenAddress = QStringLiteral("127.0.0.1");
    int port = kVopaDefaultPort;
    QByteArray protocol = "1";
    bool pong = true;
    bool hidePing = false;
    bool loop = false;
    bool readInput = true;
    int startAfter = 1;
    std::vector<ScriptStep> script;

    // Opens the listening socket on the first address that works and prints where it really
    // listens. On failure it prints the reason, leaves FListen at -1 and returns false.
    bool listenNow()
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* list = nullptr;
        const QByteArray host = listenAddress.toUtf8();
        const QByteArray service = QByteArray::number(port);
        const int gai = getaddrinfo(host.constData(), service.constData(), &hints, &list);
        if (gai != 0) {
            fail(QStringLiteral("cannot use address %1: %2").arg(listenAddress, QString::fromLocal8Bit(gai_strerror(gai))));
            return false;
        }
        int err = 0;
        // One name can resolve to several addresses, of IPv4 and IPv6. Each is tried in turn until
        // bind and listen both succeed; the error reported is that of the last failed attempt.
        for (addrinfo* ai = list; ai && FListen < 0; ai = ai->ai_next) {
            const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
            if (fd < 0) {
                err = errno;
                continue;
            }
            // Lets the simulator be started again at once on the same port, while old connections
            // still linger in TIME_WAIT.
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 16) == 0) {
                FListen = fd;
                break;
            }
            // Saved before close, which may change errno.
            err = errno;
            ::close(fd);
        }
        freeaddrinfo(list);
        if (FListen < 0) {
            fail(QStringLiteral("cannot listen on %1 port %2: %3").arg(listenAddress).arg(port).arg(QString::fromLocal8Bit(std::strerror(err))));
            return false;
        }
        // The address is asked back from the socket because with port 0 the system picks the port,
        // and only the socket knows which one.
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&sa), &len);
        char h[NI_MAXHOST] = {};
        char s[NI_MAXSERV] = {};
        getnameinfo(reinterpret_cast<sockaddr*>(&sa), len, h, sizeof h, s, sizeof s, NI_NUMERICHOST | NI_NUMERICSERV);
        say(QStringLiteral("listening on %1 port %2 (protocol %3); type lines to send them, /help for commands")
                .arg(QString::fromLatin1(h), QString::fromLatin1(s), QString::fromUtf8(protocol)));
        return true;
    }

    // Each turn waits at most 200 ms, then handles new clients, typed lines, client sockets and
    // the script in that order. FQuit is tested only at the top, so the turn in which it is set
    // still runs to its end.
    int run()
    {
        bool stdinOpen = readInput;
        std::string typed;
        while (!FQuit) {
            std::vector<pollfd> fds;
            fds.push_back({FListen, POLLIN, 0});
            // poll skips a negative fd. Keeping this entry even when input is closed holds the
            // layout fixed: 0 is the listener, 1 the keyboard, and client i is at i + 2.
            fds.push_back({stdinOpen ? STDIN_FILENO : -1, POLLIN, 0});
            // POLLOUT is asked for only with bytes waiting. An idle socket is nearly always
            // writable, so asking each time would make poll return at once and the loop spin.
            for (const auto& c : FClients)
                fds.push_back({c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
            ::poll(fds.data(), fds.size(), int(std::clamp<std::int64_t>(msToNextStep(), 0, 200)));

            if (fds[0].revents & POLLIN)
                acceptClient();
            if (stdinOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[4096];
                const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
                // End of input means quit only at a terminal. With a file or pipe the lines have
                // simply run out, and the clients must go on being served.
                if (n == 0 && ::isatty(STDIN_FILENO)) {
                    FQuit = true; // Ctrl-D at the keyboard
                } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                    stdinOpen = false; // input from a file or pipe ended, or a background job: keep serving
                } else if (n > 0) {
                    typed.append(buf, std::size_t(n));
                    std::size_t lf;
                    // One read may hold several lines, for instance when a file is piped in. What
                    // follows the last line feed stays in typed for the next read.
                    while ((lf = typed.find('\n')) != std::string::npos) {
                        const QByteArray line = QByteArray(typed.data(), qsizetype(lf)).trimmed();
                        typed.erase(0, lf + 1);
                        handleTyped(line);
                    }
                    if (typed.size() > std::size_t(kVopaMaxLineBytes))
                        typed.clear();
                }
            }
            // Clients accepted in this turn were added behind those that were polled and have no
            // entry in fds, so they wait for the next turn.
            const std::size_t polled = fds.size() - 2;
            for (std::size_t i = 0; i < polled && i < FClients.size(); ++i) {
                Client& c = FClients[i];
                // A typed /kick or a full queue may have closed this client since poll returned.
                // Its fd is then -1, and the old events must not be used.
                if (c.fd != fds[i + 2].fd)
                    continue;
                if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))
                    readClient(c);
                // Tried without waiting for POLLOUT, so an answer made by readClient just above
                // leaves in the same turn. The fd is checked again because readClient may have
                // dropped the client.
                if (c.fd >= 0 && !c.out.empty())
                    flushClient(c);
            }
            // The one place where entries leave the list. Erasing inside drop would shift the
            // entries under the loops and references that are still using them.
            std::erase_if(FClients, [](const Client& c) { return c.fd < 0; });
            runScript();
        }
        // A last attempt to send what is queued, such as a line typed just before /quit. The
        // sockets do not block, so a client that is not reading cannot hold up the exit.
        for (auto& c : FClients) {
            flushClient(c);
            ::close(c.fd);
        }
        return 0;
    }

private:
    // Takes one connection per turn; further ones stay in the backlog and poll reports them again.
    // A failed accept is ignored and the loop goes on.
    void acceptClient()
    {
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        const int fd = ::accept4(FListen, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        char h[NI_MAXHOST] = {};
        char s[NI_MAXSERV] = {};
        getnameinfo(reinterpret_cast<sockaddr*>(&sa), len, h, sizeof h, s, sizeof s, NI_NUMERICHOST | NI_NUMERICSERV);
        Client c;
        c.fd = fd;
        // Ids start at 1 and are not used again after a client leaves, so a number in the log
        // stands for one connection.
        c.id = ++FNextId;
        c.address = QStringLiteral("%1:%2").arg(QString::fromLatin1(h), QString::fromLatin1(s));
        say(QStringLiteral("#%1 connected from %2").arg(c.id).arg(c.address));
        FClients.push_back(std::move(c));
    }

    // Closes the socket and marks the entry, but leaves it in the list for run to erase. A second
    // call finds fd -1 and does nothing, so no descriptor is closed twice.
    void drop(Client& c, const QString& why)
    {
        if (c.fd < 0)
            return;
        ::close(c.fd);
        c.fd = -1;
        say(QStringLiteral("#%1 disconnected (%2)").arg(c.id).arg(why));
    }

    // Reads once per turn, up to 16384 bytes; if more is waiting, poll reports the socket again.
    // Every complete line goes to handleLine and the rest stays in c.in.
    void readClient(Client& c)
    {
        char buf[16384];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n == 0) {
            drop(c, QStringLiteral("closed by the client"));
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                drop(c, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        c.in.append(buf, std::size_t(n));
        std::size_t lf;
        // The fd is tested for each line because handleLine can drop the client when its send
        // queue is full. The lines left over are then not handled.
        while (c.fd >= 0 && (lf = c.in.find('\n')) != std::string::npos) {
            const QByteArray raw(c.in.data(), qsizetype(lf));
            c.in.erase(0, lf + 1);
            handleLine(c, raw);
        }
        // Checked after the complete lines are taken out, so it measures only the unfinished one.
        // It keeps a client that never sends a line feed from filling the memory.
        if (c.fd >= 0 && c.in.size() > std::size_t(kVopaMaxLineBytes))
            drop(c, QStringLiteral("line longer than %1 bytes").arg(kVopaMaxLineBytes));
    }

    // Gets one line without its line feed. The line is logged before it is answered, so the log
    // shows the question above the reply; commands other than HELLO and PING are only shown.
    void handleLine(Client& c, const QByteArray& raw)
    {
        const QString text = DecodeVopaLine(raw);
        const TVopaMessage msg = ParseLine(text);
        const bool isPing = msg.Command == QLatin1String(kVopaCmdPing);
        if (!(isPing && hidePing))
            say(QStringLiteral("#%1 > %2").arg(c.id).arg(visible(raw.endsWith('\r') ? raw.chopped(1) : raw)));
        if (msg.Command == QLatin1String(kVopaCmdHello)) {
            c.greeted = true;
            say(QStringLiteral("#%1   role %2, computer %3").arg(c.id).arg(msg.Arg(0, QStringLiteral("?")), msg.Arg(1, QStringLiteral("?"))));
            sendTo(c, BuildLine(QLatin1String(kVopaCmdWelcome), {QString::fromUtf8(protocol)}).toUtf8(), false);
            ++FGreetedCount;
            // The script starts once: FScriptStart is not set back, so a later HELLO does not
            // restart it, even after its last step. With startAfter 2, the first HELLO brings the
            // count to 1 and nothing starts; the second starts it.
            if (!script.empty() && FScriptStart < 0 && FGreetedCount >= startAfter) {
                FScriptStart = TickCount64();
                FScriptIndex = 0;
                FScriptDue = FScriptStart + script[0].delayMs;
                say(QStringLiteral("script started"));
            }
        } else if (isPing && pong) {
            sendTo(c, QByteArray(kVopaCmdPong), hidePing);
        }
    }

    // Only queues the line with its CR LF; flushClient does the writing. With quiet set the line
    // is not logged, for hidden PONGs and for sendAll, which logs once for all clients.
    void sendTo(Client& c, const QByteArray& line, bool quiet)
    {
        if (c.fd < 0)
            return;
        if (!quiet)
            say(QStringLiteral("#%1 < %2").arg(c.id).arg(QString::fromUtf8(line)));
        c.out.append(line.constData(), std::size_t(line.size()));
        c.out.append("\r\n");
        // The queue grows only when the client does not read fast enough. A 4-byte line adds 6
        // bytes: a queue of 1048570 reaches exactly 1048576 and is kept, and the next line drops
        // the client.
        if (c.out.size() > kMaxOutBytes)
            drop(c, QStringLiteral("client reads nothing"));
    }

    // Goes to every connected client, whether or not it has said HELLO. With no client the line is
    // reported and lost; it is not kept for one that connects later.
    void sendAll(const QByteArray& line)
    {
        if (FClients.empty()) {
            say(QStringLiteral("no client connected; not sent: %1").arg(QString::fromUtf8(line)));
            return;
        }
        say(QStringLiteral("all < %1").arg(QString::fromUtf8(line)));
        for (auto& c : FClients)
            sendTo(c, line, true);
    }

    // Sends until the queue is empty or the socket takes no more. What is left stays in c.out, and
    // POLLOUT brings the loop back to it.
    void flushClient(Client& c)
    {
        while (c.fd >= 0 && !c.out.empty()) {
            // send may take only a part, so just the n bytes taken are erased. MSG_NOSIGNAL turns
            // a write to a closed connection into an error that ends in drop.
            const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c.out.erase(0, std::size_t(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            drop(c, n < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("write failed"));
        }
    }

    // A leading slash marks a command for the simulator; other text goes to the clients unchanged.
    // The slash cannot be escaped, so a line starting with it cannot be sent from here.
    void handleTyped(const QByteArray& line)
    {
        if (line.isEmpty())
            return;
        if (!line.startsWith('/')) {
            sendAll(line);
            return;
        }
        const QStringList words = QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString cmd = words.value(0);
        if (cmd == QLatin1String("/quit")) {
            FQuit = true;
        } else if (cmd == QLatin1String("/clients")) {
            if (FClients.empty())
                say(QStringLiteral("no clients"));
            for (const auto& c : FClients)
                say(QStringLiteral("#%1 %2%3").arg(c.id).arg(c.address, c.greeted ? QString() : QStringLiteral(" (no HELLO yet)")));
        } else if (cmd == QLatin1String("/kick")) {
            bool ok = false;
            // Without a number toInt fails and ok stays false, which selects every client. The
            // entries are only marked, so the loop can go on over the list.
            const int id = words.value(1).toInt(&ok);
            for (auto& c : FClients)
                if (!ok || c.id == id)
                    drop(c, QStringLiteral("kicked"));
        } else if (cmd == QLatin1String("/pong")) {
            pong = words.value(1) != QLatin1String("off");
            say(pong ? QStringLiteral("answering PING") : QStringLiteral("not answering PING"));
        } else {
            std::fputs(kUsage, stdout);
            std::fflush(stdout);
        }
    }

    // May be negative when a step is overdue; run clamps it to 0 to 200. A step due in 1500 ms
    // gives a wait of 200 and a later turn looks again.
    std::int64_t msToNextStep() const
    {
        if (FScriptStart < 0 || FScriptIndex >= script.size())
            return 200;
        return FScriptDue - TickCount64();
    }

    // Sends every step that is due, so steps with delay 0 leave in the same call as the one before
    // them.
    void runScript()
    {
        while (FScriptStart >= 0 && FScriptIndex < script.size() && TickCount64() >= FScriptDue) {
            sendAll(script[FScriptIndex].text);
            ++FScriptIndex;
            if (FScriptIndex >= script.size() && loop)
                FScriptIndex = 0;
            // Added to the planned time, not to the present one, so late wake-ups do not add up. A
            // step due at 12000 and sent at 12040 with a next delay of 1500 gives 13500, not
            // 13540.
            if (FScriptIndex < script.size())
                FScriptDue += script[FScriptIndex].delayMs;
            else
                say(QStringLiteral("script done"));
        }
    }

    int FListen = -1;
    int FNextId = 0;
    int FGreetedCount = 0; // clients that said HELLO so far
    bool FQuit = false;
    std::vector<Client> FClients;
    // Below zero means the script has not started.
    std::int64_t FScriptStart = -1;
    std::size_t FScriptIndex = 0;
    std::int64_t FScriptDue = 0;
};

} // namespace

// Returns 2 for bad options or a bad script, 1 when the port cannot be opened and 0 after a normal
// end.
int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN); // in the background, reading the terminal fails instead of stopping us
    Simulator sim;
    QString scriptPath;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option.
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= argc) {
                fail(QStringLiteral("%1 needs a value").arg(a));
                return std::nullopt;
            }
            return QString::fromLocal8Bit(argv[++i]);
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == QLatin1String("--port")) {
            const auto v = value();
            bool ok = false;
            // A missing value leaves ok false, so it ends in the same refusal as text that is not
            // a number.
            const int p = v ? v->toInt(&ok) : -1;
            if (!ok || p < 0 || p > 65535) {
                fail(QStringLiteral("--port needs a number from 0 to 65535"));
                return 2;
            }
            sim.port = p;
        } else if (a == QLatin1String("--listen")) {
            const auto v = value();
            if (!v)
                return 2;
            sim.listenAddress = *v;
        } else if (a == QLatin1String("--protocol")) {
            const auto v = value();
            // The word becomes a single argument of WELCOME; a space in it would make the client
            // see two.
            if (!v || VopaTrim(*v).isEmpty() || v->contains(QLatin1Char(' '))) {
                fail(QStringLiteral("--protocol needs one word"));
                return 2;
            }
            sim.protocol = v->toUtf8();
        } else if (a == QLatin1String("--script")) {
            const auto v = value();
            if (!v)
                return 2;
            scriptPath = *v;
        } else if (a == QLatin1String("--start-after")) {
            const auto v = value();
            bool ok = false;
            const int n = v ? v->toInt(&ok) : 0;
            if (!ok || n < 1) {
                fail(QStringLiteral("--start-after needs a number of clients from 1"));
                return 2;
            }
            sim.startAfter = n;
        } else if (a == QLatin1String("--loop")) {
            sim.loop = true;
        } else if (a == QLatin1String("--no-pong")) {
            sim.pong = false;
        } else if (a == QLatin1String("--hide-ping")) {
            sim.hidePing = true;
        } else if (a == QLatin1String("--no-input")) {
            sim.readInput = false;
        } else {
            fail(QStringLiteral("unknown option %1 (see --help)").arg(a));
            return 2;
        }
    }
    // Loaded after all options are read and before the port is opened, so a faulty script stops
    // the program before a client can connect.
    if (!scriptPath.isEmpty()) {
        auto steps = loadScript(scriptPath);
        if (!steps)
            return 2;
        sim.script = std::move(*steps);
    }
    if (!sim.listenNow())
        return 1;
    return sim.run();
}
