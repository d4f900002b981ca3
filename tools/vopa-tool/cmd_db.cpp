// vopa-tool db: opens a station database the way the program does and reports what it loads.
#include "ToolCommand.h"
#include "core/uJobs.h"
#include "library/uDatabase.h"
#include "library/uDbCopy.h"

#include <QJsonArray>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <iterator>
#include <memory>
#include <termios.h>
#include <unistd.h>

using namespace vopa;
using namespace vopa::tool;

namespace {

// Two commands on a station database: one opens a folder or a server address, loads its tables and
// prints counts or rows, the other copies a folder's SQLite file to a server. Both turn a server
// address into connection data through ServerSettings, which gets the password from the
// environment or from a prompt without echo. The signal handlers share file-level globals with the
// scope classes that install them, so only one object of each class may live at a time. The copy
// runs as a job while the main thread polls for Ctrl+C and passes it on as a cancel.
int Listed(const auto& rows)
{
    // Rows that are not live stay in the list and count only towards the total: 5 rows of which 2
    // are not live are reported as 3 listed, 5 total.
    int n = 0;
    for (const auto& r : rows)
        n += r.Live ? 1 : 0;
    return n;
}

// An empty pad gets the same keys as a filled one; has_jingle tells them apart.
QJsonObject PadJson(const TPadInfo& pad)
{
    return QJsonObject{
        {QStringLiteral("has_jingle"), pad.HasJingle}, {QStringLiteral("uid"), pad.Item.UID},
        {QStringLiteral("title"), pad.Item.Title},     {QStringLiteral("caption"), pad.Caption},
        {QStringLiteral("color"), pad.ColorHex},       {QStringLiteral("icon"), pad.IconSymbol},
        {QStringLiteral("file"), pad.Item.FileName}};
}

// Holds only the fields that music and jingles share. The caller adds live and the fields of its
// own kind to the returned object.
QJsonObject ItemJson(const TMediaItem& item)
{
    return QJsonObject{{QStringLiteral("uid"), item.UID},
                       {QStringLiteral("title"), item.Title},
                       {QStringLiteral("artist"), item.Artist},
                       {QStringLiteral("file"), item.FileName},
                       {QStringLiteral("duration_ms"), qint64(item.DurationMs)},
                       {QStringLiteral("cue_in_ms"), qint64(item.CueInMs)},
                       {QStringLiteral("cue_out_ms"), qint64(item.CueOutMs)},
                       {QStringLiteral("intro_ms"), qint64(item.IntroMs)},
                       {QStringLiteral("outro_ms"), qint64(item.OutroMs)},
                       {QStringLiteral("bpm"), item.Bpm}};
}

// The terminal as it was before the password prompt switched its echo off. A signal that ends the
// tool at the prompt (Ctrl+C, a closed terminal, kill) gives it back first: a shell left without
// echo looks broken to the technician.
termios gSavedTerminal{};
// volatile sig_atomic_t is a type that a signal handler may read safely while the main code writes
// it. It is 1 only while gSavedTerminal holds a state that has to be given back.
volatile sig_atomic_t gTerminalSaved = 0;
// TQuietTerminal::FOld is sized and indexed by this array, so a signal added here is saved and
// restored without further changes.
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Runs in signal context, so it may call only async-signal-safe functions: no Qt, no stdio, no
// allocation. The raised signal stays blocked while the handler runs and is delivered with its
// default action when the handler returns.
extern "C" void RestoreTerminalAndEnd(int ASignal)
{
    if (gTerminalSaved)
        tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal); // async-signal-safe
    // SA_RESETHAND has put back the default action: the signal ends the tool as it would have.
    raise(ASignal);
}

// Echo off for its lifetime; every way out of the prompt gives the terminal back.
class TQuietTerminal
{
public:
    // The order matters: save the terminal, install the handlers, set the flag, and only then
    // switch the echo off. A signal that arrives with the echo off therefore finds both the
    // handler and a valid state to restore.
    TQuietTerminal()
    {
        // Without a readable terminal state nothing is changed, and the flag stays 0, which makes
        // the destructor do nothing.
        if (tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0)
            return;
        struct sigaction action
        {
        };
        action.sa_handler = RestoreTerminalAndEnd;
        // Without SA_RESETHAND the raise in the handler would call the handler again instead of
        // ending the tool.
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kPromptSignals); ++i)
            sigaction(kPromptSignals[i], &action, &FOld[i]);
        gTerminalSaved = 1;
        termios quiet = gSavedTerminal;
        // Only the echo goes; line mode stays on, so Backspace still works and fgets gets a whole
        // line at Enter.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH drops input typed before the prompt, so that stray keys do not become part of
        // the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // Undoes the constructor in the opposite order. The handlers are still in place while the echo
    // is being switched back on, so a signal at that moment cannot leave the terminal quiet.
    ~TQuietTerminal()
    {
        if (!gTerminalSaved)
            return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
        gTerminalSaved = 0;
        for (std::size_t i = 0; i < std::size(kPromptSignals); ++i)
            sigaction(kPromptSignals[i], &FOld[i], nullptr);
    }
    // A copy would restore the terminal and the signal actions a second time, maybe after others
    // had changed them.
    TQuietTerminal(const TQuietTerminal&) = delete;
    TQuietTerminal& operator=(const TQuietTerminal&) = delete;

private:
    // The actions that were in force before, at the same index as their signal in kPromptSignals.
    struct sigaction FOld[std::size(kPromptSignals)]{};
};

// The server password: the environment variable VOPA_DB_PASSWORD, else asked on the terminal
// without echo. Never taken from the command line, where other users and the shell history see it.
std::optional<QString> ServerPassword(const QString& AAddress)
{
    // Tests for null, not for empty: a variable that is set to nothing counts as an empty password
    // and prevents the prompt.
    if (const QByteArray env = qgetenv("VOPA_DB_PASSWORD"); !env.isNull())
        return QString::fromUtf8(env);
    if (!isatty(STDIN_FILENO))
        return QString(); // no terminal to ask: an empty password
    // The prompt goes to stderr, so that stdout carries only the result, for example JSON read by
    // another program.
    std::fprintf(stderr, "Password for %s: ", AAddress.toUtf8().constData());
    std::fflush(stderr);
    // fgets stores at most 1023 bytes of the line plus the closing zero.
    char buffer[1024];
    bool read = false;
    {
        // The inner block ends the quiet state right after the read, before anything else is
        // printed.
        TQuietTerminal quiet;
        read = std::fgets(buffer, sizeof buffer, stdin) != nullptr;
    }
    // The user's Enter was not echoed, so the line break is written here.
    std::fprintf(stderr, "\n");
    // End of input before any character means no answer, and the caller stops. Just pressing Enter
    // is different: it reads "\n" and gives an empty password.
    if (!read)
        return std::nullopt;
    QString text = QString::fromUtf8(buffer);
    // Removes only line ends, so "abc \r\n" becomes "abc " and a space at the end stays part of
    // the password.
    while (text.endsWith(u'\n') || text.endsWith(u'\r'))
        text.chop(1);
    return text;
}

// A server address ("TYPE://user@host:port/name") into database settings with its password. By
// default the password only travels encrypted to a server that proved who it is; --allow-plain
// accepts a server without TLS, --ca-file names the authority of the server's certificate.
bool ServerSettings(const QString& AText, const QStringList& AArgs, TDatabaseSettings& ASettings,
                    TServerAddress& AAddress, QString& AError)
{
    // Parsed before the password is asked for, so a mistyped address fails without a prompt.
    if (!ParseServerAddress(AText, AAddress, AError))
        return false;
    const auto password = ServerPassword(ServerAddressText(AAddress));
    if (!password) {
        AError = QStringLiteral("no password given");
        return false;
    }
    // The same values go into both results because the callers differ: RunDb opens the database
    // with ASettings, RunDbCopy hands AAddress to the copy.
    AAddress.Password = *password;
    AAddress.RequireTls = hasFlag(AArgs, QStringLiteral("--require-tls"));
    AAddress.AllowPlain = hasFlag(AArgs, QStringLiteral("--allow-plain"));
    AAddress.CaFile = optionValue(AArgs, QStringLiteral("--ca-file")).value_or(QString());
    ASettings.Type = ServerKindName(AAddress.Kind);
    ASettings.Host = AAddress.Host;
    ASettings.Port = AAddress.Port;
    ASettings.Name = AAddress.Name;
    ASettings.User = AAddress.User;
    ASettings.Password = AAddress.Password;
    ASettings.RequireTls = AAddress.RequireTls;
    ASettings.AllowPlain = AAddress.AllowPlain;
    ASettings.CaFile = AAddress.CaFile;
    return true;
}

// AExtra: further tab-separated fields of the row (with their leading tab).
QString ItemLine(const TMediaItem& item, bool live, const QString& AExtra = {})
{
    // Each arg call fills the lowest markers still open: the three texts take %1 to %3, the
    // numbers %4 to %8, and the last call %9 and %10. A new field therefore needs its marker and
    // its arg at the same position.
    return QStringLiteral("%1\t%2\t%3\t%4 ms\tcue %5-%6\tintro %7\toutro %8%9%10")
        .arg(item.UID, item.DisplayText(), item.FileName)
        .arg(item.DurationMs)
        .arg(item.CueInMs)
        .arg(item.CueOutMs)
        .arg(item.IntroMs)
        .arg(item.OutroMs)
        .arg(AExtra, live ? QString() : QStringLiteral("\t(not live)"));
}

// Last-played as read (wall time with milliseconds), so that a station's copy on a server can be
// compared with its file line by line; empty when the track has none.
QString LastPlayedText(const TMusicTrack& ATrack)
{
    return ATrack.HasLastPlayed ? ATrack.LastPlayed.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                : QString();
}

// Exit code 0 when everything was loaded, 1 when the database cannot be opened or read or the
// palette is not found, 2 when the arguments or the server address are unusable. All loading is
// done before the first result line, so a load error never follows half a report.
int RunDb(const QStringList& args)
{
    // Names the options that take a value, so that "FOLDER --pads UID" counts as one positional
    // argument and not two.
    const QStringList pos = positional(args, {QStringLiteral("--pads"), QStringLiteral("--ca-file")});
    const bool json = hasFlag(args, QStringLiteral("--json"));
    if (pos.size() != 1) {
        printError(QStringLiteral(
            "usage: vopa-tool db FOLDER|TYPE://user@host:port/name [--require-tls] "
            "[--allow-plain] [--ca-file FILE] [--json] [--music] [--jingles] [--pads PALETTE_UID]"));
        return 2;
    }
    TDatabaseSettings settings;
    QString error;
    // The "://" alone decides between a server and a folder; a folder path goes on unchecked to
    // Open.
    if (pos[0].contains(QLatin1String("://"))) {
        TServerAddress address;
        if (!ServerSettings(pos[0], args, settings, address, error)) {
            printError(error);
            return 2;
        }
    } else {
        settings.Folder = pos[0];
    }
    TVopaDatabase db;
    QJsonObject out;
    if (!db.Open(settings, error)) {
        if (json)
            printJson(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}});
        else
            printError(error);
        return 1;
    }
    // Sent through printError and not put in the JSON object, so the output for programs keeps its
    // form.
    if (db.PlainServerConnection())
        printError(PlainConnectionWarningText());
    try {
        // Everything is loaded whatever the flags say, because the command checks the whole
        // database; --music and --jingles only choose what is printed.
        const auto music = db.LoadMusic();
        const auto jingles = db.LoadJingles();
        const auto lookups = db.LoadLookups();
        const auto groups = db.LoadGroups();
        const auto palettes = db.LoadPalettes(QString());
        // Holds pointers into lookups, which must stay alive and unchanged while this table is
        // used. The JSON and the text output both walk it, so they give the same names in the same
        // order.
        const std::pair<const char*, const QStringList*> lists[] = {
            {"genres", &lookups.Genres},
            {"languages", &lookups.Languages},
            {"nationalities", &lookups.Nationalities},
            {"tempos", &lookups.Tempos},
            {"music_voices", &lookups.MusicVoices},
            {"jingle_categories", &lookups.JingleCategories},
            {"jingles_voices", &lookups.JingleVoices}};

        // Stays empty without --pads, and the output code below then leaves the pads out.
        std::optional<TPadArray> pads;
        if (const auto uid = optionValue(args, QStringLiteral("--pads"))) {
            // The UID is compared without regard to case. The loop does not stop at a match, so if
            // two palettes matched, the later one would be used.
            for (const auto& p : palettes) {
                if (p.UID.compare(*uid, Qt::CaseInsensitive) == 0)
                    pads = db.LoadPads(p);
            }
            // Only reached when --pads was given. It returns before any result is printed, so with
            // --json the error object is the only output.
            if (!pads) {
                error =
                    QStringLiteral("palette %1 not found (only enabled palettes of type VOPA-15 are listed)")
                        .arg(*uid);
                if (json)
                    printJson(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}});
                else
                    printError(error);
                return 1;
            }
        }

        if (json) {
            out[QStringLiteral("ok")] = true;
            // Success and failure both carry ok and error, so a reader can test the same keys in
            // each case.
            out[QStringLiteral("error")] = QString();
            out[QStringLiteral("description")] = db.Description();
            out[QStringLiteral("music")] = QJsonObject{{QStringLiteral("listed"), Listed(music)},
                                                       {QStringLiteral("total"), int(music.size())}};
            out[QStringLiteral("jingles")] = QJsonObject{{QStringLiteral("listed"), Listed(jingles)},
                                                         {QStringLiteral("total"), int(jingles.size())}};
            QJsonObject lk;
            for (const auto& [name, list] : lists)
                lk[QLatin1String(name)] = int(list->size());
            out[QStringLiteral("lookups")] = lk;
            QJsonArray ga;
            for (const auto& g : groups)
                ga.append(QJsonObject{{QStringLiteral("uid"), g.UID}, {QStringLiteral("name"), g.Name}});
            out[QStringLiteral("groups")] = ga;
            QJsonArray pa;
            for (const auto& p : palettes)
                pa.append(QJsonObject{{QStringLiteral("uid"), p.UID},
                                      {QStringLiteral("name"), p.Name},
                                      {QStringLiteral("group_uid"), p.GroupUID},
                                      {QStringLiteral("rows"), p.Rows},
                                      {QStringLiteral("columns"), p.Columns}});
            out[QStringLiteral("palettes")] = pa;
            if (hasFlag(args, QStringLiteral("--music"))) {
                QJsonArray rows;
                for (const auto& t : music) {
                    QJsonObject o = ItemJson(t.Item);
                    o[QStringLiteral("live")] = t.Live;
                    o[QStringLiteral("genre")] = t.Genre;
                    // An unknown year becomes null, which a reader cannot mistake for the year 0.
                    o[QStringLiteral("year")] = t.HasYear ? QJsonValue(t.Year) : QJsonValue();
                    o[QStringLiteral("last_played")] =
                        t.HasLastPlayed ? QJsonValue(LastPlayedText(t)) : QJsonValue();
                    rows.append(o);
                }
                out[QStringLiteral("music_rows")] = rows;
            }
            if (hasFlag(args, QStringLiteral("--jingles"))) {
                QJsonArray rows;
                for (const auto& j : jingles) {
                    QJsonObject o = ItemJson(j.Item);
                    o[QStringLiteral("live")] = j.Live;
                    o[QStringLiteral("category")] = j.Category;
                    o[QStringLiteral("color")] = j.ColorHex;
                    rows.append(o);
                }
                out[QStringLiteral("jingle_rows")] = rows;
            }
            // The key is there only when --pads was given; a reader must not expect it otherwise.
            if (pads) {
                QJsonArray pa2;
                for (const auto& pad : *pads)
                    pa2.append(PadJson(pad));
                out[QStringLiteral("pads")] = pa2;
            }
            printJson(out);
            return 0;
        }

        printLine(db.Description());
        printLine(QStringLiteral("music:    %1 listed, %2 total").arg(Listed(music)).arg(music.size()));
        printLine(QStringLiteral("jingles:  %1 listed, %2 total").arg(Listed(jingles)).arg(jingles.size()));
        // The width of -18 aligns to the left: "genres" is followed by 12 spaces before the colon,
        // which keeps the counts in one column.
        for (const auto& [name, list] : lists)
            printLine(QStringLiteral("%1: %2").arg(QLatin1String(name), -18).arg(list->size()));
        printLine(QStringLiteral("groups:   %1").arg(groups.size()));
        for (const auto& g : groups)
            printLine(QStringLiteral("  %1  %2").arg(g.UID, g.Name));
        printLine(QStringLiteral("palettes: %1").arg(palettes.size()));
        for (const auto& p : palettes)
            printLine(QStringLiteral("  %1  %2 (%3 x %4)").arg(p.UID, p.Name).arg(p.Rows).arg(p.Columns));
        if (hasFlag(args, QStringLiteral("--music"))) {
            for (const auto& t : music) {
                const QString played = LastPlayedText(t);
                printLine(ItemLine(t.Item, t.Live,
                                   QStringLiteral("\tlast played ") +
                                       (played.isEmpty() ? QStringLiteral("-") : played)));
            }
        }
        if (hasFlag(args, QStringLiteral("--jingles"))) {
            for (const auto& j : jingles)
                printLine(ItemLine(j.Item, j.Live));
        }
        if (pads) {
            // Pads are numbered from 1 for people but stored from 0: index 0 prints as "pad  1",
            // padded to two places.
            for (int i = 0; i < kPadCount; ++i) {
                const auto& pad = (*pads)[std::size_t(i)];
                if (!pad.HasJingle)
                    printLine(QStringLiteral("pad %1: (empty)").arg(i + 1, 2));
                else
                    printLine(
                        QStringLiteral("pad %1: %2\t%3\t%4\t%5\t%6")
                            .arg(i + 1, 2)
                            .arg(pad.Caption, pad.ColorHex, pad.IconSymbol, pad.Item.UID, pad.Item.FileName));
            }
        }
        return 0;
    } catch (const EVopaError& e) {
        // Errors thrown by the load calls end up here and take the same form as a failed Open.
        if (json)
            printJson(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), e.Message()}});
        else
            printError(e.Message());
        return 1;
    }
}

// Ctrl+C during a copy: the copy stops and leaves the server's station as it was. A second
// Ctrl+C ends the tool at once (the handler is reset after the first).
std::atomic<bool> GCopyInterrupted{false};
// A signal handler may use an atomic only if it is lock-free, since a lock could be held by the
// very thread it interrupted. A platform without that fails to compile.
static_assert(std::atomic<bool>::is_always_lock_free);

// Only sets the flag. The wait loop in RunDbCopy sees it and cancels the job from normal code,
// where that is allowed.
extern "C" void OnCopyInterrupt(int)
{
    GCopyInterrupted.store(true);
}

// Catches SIGINT while it lives; the action before is restored after.
class TInterruptScope
{
public:
    // The flag is cleared before the handler is installed; the other way round, a Ctrl+C in
    // between would be lost.
    TInterruptScope()
    {
        GCopyInterrupted.store(false);
        struct sigaction action
        {
        };
        action.sa_handler = OnCopyInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        FInstalled = sigaction(SIGINT, &action, &FOld) == 0;
    }
    ~TInterruptScope()
    {
        // If installing failed, FOld was never filled, and restoring it would put a meaningless
        // action in place.
        if (FInstalled)
            sigaction(SIGINT, &FOld, nullptr);
    }
    TInterruptScope(const TInterruptScope&) = delete;
    TInterruptScope& operator=(const TInterruptScope&) = delete;

private:
    struct sigaction FOld
    {
    };
    bool FInstalled = false;
};

// Exit code 0 after a finished copy, 1 when it failed, 2 for bad arguments or a bad address, 130
// when it failed after Ctrl+C.
int RunDbCopy(const QStringList& args)
{
    const QStringList pos = positional(args, {QStringLiteral("--to"), QStringLiteral("--ca-file")});
    const auto to = optionValue(args, QStringLiteral("--to"));
    if (pos.size() != 1 || !to) {
        printError(
            QStringLiteral("usage: vopa-tool db-copy FOLDER --to TYPE://user@host:port/name [--replace] "
                           "[--require-tls] [--allow-plain] [--ca-file FILE]\n(password from "
                           "VOPA_DB_PASSWORD or the prompt)"));
        return 2;
    }
    // ServerSettings fills both forms of the connection data; the copy needs only the address.
    TDatabaseSettings unused;
    TServerAddress address;
    QString error;
    if (!ServerSettings(*to, args, unused, address, error)) {
        printError(error);
        return 2;
    }
    TDatabaseSettings folder;
    folder.Folder = pos[0];
    const QString file = TVopaDatabase::DatabaseFile(folder);
    // Created after the password prompt, so Ctrl+C at the prompt still ends the tool at once, and
    // before the job starts, so no part of the copy runs without it.
    TInterruptScope interrupt;
    // The copy runs as a job of the runner, and this thread watches for Ctrl+C meanwhile: the
    // job's cancel interrupts a statement that runs (a long COPY, a server that stopped
    // answering) at once, and the copy then leaves the server's station as it was.
    struct TCopied
    {
        bool Ok = false;
        TDbCopyResult Result;
        QString Error;
    };
    // Shared, so that the lambda can be copied, which a captured promise would forbid. If the job
    // is dropped without running, the last reference destroys the promise, and get() below throws
    // instead of waiting for ever.
    auto answer = std::make_shared<std::promise<TCopied>>();
    std::future<TCopied> copied = answer->get_future();
    const bool replace = hasFlag(args, QStringLiteral("--replace"));
    // The lambda takes its values by copy because it runs apart from this function's own flow; the
    // result comes back only through the promise.
    const TJobHandle job =
        RunJob(TJobKind::Query, ServerAddressText(address),
               [answer, file, address, replace](const TJobCancel& cancel) {
                   TCopied out;
                   TSqliteWatch watch;
                   watch.Cancelled = [cancel] { return cancel.Cancelled(); };
                   watch.Job = cancel;
                   try {
                       // Said as soon as the connection is made, as `vopa-tool db` says it.
                       out.Result = CopyStationToServer(file, address, replace, {}, watch,
                                                        [] { printError(PlainConnectionWarningText()); });
                       out.Ok = true;
                   } catch (const EVopaError& e) {
                       // Failures travel back as text in the result, so the main thread needs only
                       // one check of Ok.
                       out.Error = e.Message();
                   } catch (const std::exception& e) {
                       out.Error = QString::fromLocal8Bit(e.what());
                   }
                   // Has to be the last step on every path, as it ends the wait loop of the main
                   // thread.
                   answer->set_value(std::move(out));
               });
    bool cancelSent = false;
    // Looks at the flag about every 50 ms. After a cancel the loop keeps waiting for the job's
    // answer, because the copy still has to leave the server as it was.
    while (copied.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // cancelSent keeps the cancel to a single call, although the flag stays set on later
        // rounds.
        if (GCopyInterrupted.load() && !cancelSent) {
            job.Cancel();
            cancelSent = true;
        }
    }
    TCopied out;
    // get() throws future_error when the promise was destroyed without a value, which means the
    // job never gave an answer.
    try {
        out = copied.get();
    } catch (const std::future_error&) {
        out.Error = QStringLiteral("the copy could not be started");
    }
    if (!out.Ok) {
        printError(out.Error);
        // 130 is 128 plus 2, the number of SIGINT, as shells report it. A copy that finished
        // despite a late Ctrl+C has Ok set and returns 0.
        return GCopyInterrupted.load() ? 130 : 1;
    }
    printLine(QStringLiteral("copied %1 rows in %2 tables to %3")
                  .arg(out.Result.Rows)
                  .arg(out.Result.Tables.size())
                  .arg(ServerAddressText(address)));
    printLine(QStringLiteral("tables: ") + out.Result.Tables.join(QStringLiteral(", ")));
    return 0;
}

} // namespace

VOPA_TOOL_COMMAND(
    "db",
    "db FOLDER|TYPE://user@host:port/name [--require-tls] [--allow-plain] [--ca-file FILE] [--json] "
    "[--music] [--jingles] "
    "[--pads PALETTE_UID]   check a station database (server password: VOPA_DB_PASSWORD or "
    "prompt)",
    RunDb);
// The usage text is also written out in RunDbCopy, so a new option has to be added in both places.
VOPA_TOOL_COMMAND(
    "db-copy",
    "db-copy FOLDER --to TYPE://user@host:port/name [--replace] [--require-tls] [--allow-plain] "
    "[--ca-file FILE]   copy a "
    "station's SQLite file into a server database (password: VOPA_DB_PASSWORD or prompt)",
    RunDbCopy);
