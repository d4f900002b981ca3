// vopa-tool monitor HOST PORT [--seconds N] [--json]: follows the studio server like VOPA-Live
// does (a link with the role LIVE) and prints every connection change and delivered message.
#include "ToolCommand.h"

#include "core/uUtils.h"
#include "link/uVopaIOLink.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTimer>

namespace {

// Control characters shown as \xNN so that a hostile line cannot garble the terminal.
QString visible(const QString& text)
{
    // Control codes become a backslash, an x and two hex digits, padded with a zero: a tab (9)
    // becomes \x09 and DEL becomes \x7f. Other characters pass unchanged, accents included.
    QString r;
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            r += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            r += c;
    }
    return r;
}

// Wrong arguments return 2 before a link exists. After that the result is 0 however the connection
// went, because connects and disconnects are output here, not a verdict.
int runMonitor(const QStringList& args)
{
    using namespace vopa;
    using namespace vopa::tool;
    const bool json = hasFlag(args, QStringLiteral("--json"));
    const QStringList pos = positional(args, {QStringLiteral("--seconds")});
    const auto usage = [] {
        printError(QStringLiteral("usage: vopa-tool monitor HOST PORT [--seconds N] [--json]"));
        return 2;
    };
    if (pos.size() != 2)
        return usage();
    // 0 means no time limit. The option itself accepts values from 1 up, so 0 arises just from
    // leaving it out.
    int seconds = 0;
    if (const auto s = optionValue(args, QStringLiteral("--seconds"))) {
        bool ok = false;
        seconds = s->toInt(&ok);
        if (!ok || seconds <= 0) {
            printError(QStringLiteral("--seconds needs a whole number of seconds above 0"));
            return 2;
        }
    }
    bool numeric = false;
    const int port = pos[1].trimmed().toInt(&numeric);
    // Checked before the link starts, because nothing after Start looks for bad input. Text such
    // as "abc" fails on numeric, 0 and 65536 on the range.
    if (!numeric || port < 1 || port > 65535 || pos[0].trimmed().isEmpty()) {
        printError(QStringLiteral("Enter an address and a port first."));
        return 2;
    }

    // Times count from here, before the link is made, so the first "connected" line also shows how
    // long connecting took.
    const std::int64_t t0 = TickCount64();
    auto elapsed = [t0] { return TickCount64() - t0; };
    TVopaIOLink link(QStringLiteral("LIVE"));
    // Both handlers are set before Start so that no early event is missed. They hold references to
    // locals of this function, which stay valid because the link is stopped before it returns.
    link.OnConnectedChange = [&](TVopaIOLink& l) {
        const QString event = l.Connected() ? QStringLiteral("connected") : QStringLiteral("disconnected");
        if (json)
            printJson({{QStringLiteral("t_ms"), qint64(elapsed())}, {QStringLiteral("event"), event}});
        else
            printLine(QStringLiteral("%1 ms  %2").arg(elapsed(), 8).arg(event));
    };
    link.OnMessage = [&](TVopaIOLink&, const TVopaMessage& m) {
        // JSON has its own escapes for control characters, so command and arguments go in as they
        // are; the text form needs visible() after the line is built.
        if (json) {
            printJson({{QStringLiteral("t_ms"), qint64(elapsed())},
                       {QStringLiteral("event"), QStringLiteral("message")},
                       {QStringLiteral("command"), m.Command},
                       {QStringLiteral("args"), QJsonArray::fromStringList(m.Args)}});
        } else {
            printLine(QStringLiteral("%1 ms  message %2").arg(elapsed(), 8).arg(visible(BuildLine(m.Command, m.Args))));
        }
    };
    if (!json)
        printLine(QStringLiteral("monitoring %1 port %2 as HELLO LIVE %3%4")
                      .arg(pos[0].trimmed())
                      .arg(port)
                      .arg(link.Name(), seconds > 0 ? QStringLiteral(" for %1 s").arg(seconds)
                                                    : QStringLiteral(" (Ctrl-C ends)")));
    link.Start(pos[0], port);
    // The timer is set before exec() and fires inside it: 10 seconds become 10000 ms. Without it
    // the loop runs until the process is ended.
    if (seconds > 0)
        QTimer::singleShot(seconds * 1000, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    link.Stop(); // a connected link reports its disconnect here
    return 0;
}

} // namespace

VOPA_TOOL_COMMAND("monitor",
                  "monitor HOST PORT [--seconds N] [--json]   follow the studio server as VOPA-Live does",
                  runMonitor);
