#pragma once
// Now playing: the title the station is heard with, sent to the places that show it - a text file
// an RDS or stream encoder reads (rewritten atomically from a template), an HTTP POST of a small
// JSON document, and an Icecast 2 mount (its admin metadata request). Each target has a worker of
// its own (a job of the job pool at a time) and a queue of one: only the newest title waits; a
// send that fails is tried again after a growing pause (1 s doubling up to 60 s) unless a newer
// title came, and the failure is reported once until a send works again. A send that does not
// come back (a file on a share that went away) is reported after kStuckMs; no second send follows
// it to the same place, the newest title waits and goes as soon as it comes back, and a place
// set up anew starts at once.
//
// The functions building and reading the messages: any thread. TNowPlayingTarget: main thread
// (its jobs run on pool workers and never touch it).

#include "core/uJobs.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace vopa {

// What is announced; an empty artist and title with a station text means "nothing plays now".
struct TNowPlaying
{
    QString Artist;
    QString Title;
    QString Station;    // the station's name
    bool Ended = false; // the end text ("station name" or empty): nothing plays

    friend bool operator==(const TNowPlaying&, const TNowPlaying&) = default;
};

// The template with %artist%, %title% and %station% replaced; "%%" is one "%", any other text is
// kept as it stands. An ended title gives AEndText, expanded the same way (only %station% has a
// value then). Line breaks in names become spaces (an encoder
// reads one line).
QString ExpandNowPlayingTemplate(const QString& ATemplate, const TNowPlaying& AInfo, const QString& AEndText);
// {"artist":..,"title":..,"station":..,"playing":true|false} as UTF-8.
QByteArray NowPlayingJson(const TNowPlaying& AInfo);

// One HTTP request as a worker sends it.
struct THttpRequest
{
    QUrl Url;          // http or https
    QByteArray Method; // "GET", "POST"
    QByteArray Body;
    QByteArray ContentType;
    QString User;     // basic authentication when not empty
    QString Password; // never logged
};

// The request's bytes (HTTP/1.1, "Connection: close"). Any thread.
QByteArray HttpRequestBytes(const THttpRequest& ARequest);
// The status code of an HTTP answer's status line ("HTTP/1.0 200 OK"), or nothing while the line
// is incomplete or not HTTP. Reads at most the first 1 KB.
std::optional<int> ParseHttpStatus(const QByteArray& AAnswer);
// The Icecast 2 admin metadata request of a mount (mode=updinfo, song="artist - title" sent as
// UTF-8 and said to be so).
THttpRequest IcecastMetadataRequest(bool AHttps, const QString& AHost, int APort, const QString& AMount,
                                    const QString& AUser, const QString& APassword, const QString& ASong);

// The outcome of one send: empty when it worked, else the reason (in the interface language when
// it is ours). AAnswer: the status line or file name, for the settings' test buttons.
struct TNowPlayingSent
{
    QString Error;
    QString Answer;
};

// Sends a request and waits for the status line (at most ATimeoutMs in all). Blocks: a worker.
TNowPlayingSent SendHttp(const THttpRequest& ARequest, int ATimeoutMs);
// Replaces the file's content atomically (readers see the old or the new text, never a part).
TNowPlayingSent WriteNowPlayingFile(const QString& AFile, const QString& AText);

class TNowPlayingTarget
{
public:
    static constexpr std::int64_t kFirstRetryMs = 1000;
    static constexpr std::int64_t kLastRetryMs = 60000;
    // A send running this long is reported as not answering (unless SetStuckAfterMs says
    // otherwise).
    static constexpr std::int64_t kStuckMs = 5000;

    // The blocking send of one title (runs on a pool worker; must copy what it uses).
    using TSend = std::function<TNowPlayingSent(const TNowPlaying&)>;

    explicit TNowPlayingTarget(QString AName) : FName(std::move(AName)) {}
    TNowPlayingTarget(const TNowPlayingTarget&) = delete;
    TNowPlayingTarget& operator=(const TNowPlayingTarget&) = delete;

    const QString& Name() const { return FName; }
    // How titles go out now; a target without one sends nothing (and forgets what waits). A send
    // still running to the old place is abandoned.
    void SetSend(TSend ASend);
    bool Enabled() const { return bool(FSend); }
    // How long a send may run before it is reported as not answering (tests shorten it).
    void SetStuckAfterMs(std::int64_t AMs) { FStuckMs = AMs; }

    // Called once when sending starts to fail (the reason) and once with an empty text when it
    // works again.
    std::function<void(const QString& AName, const QString& AError)> OnFailure;

    // The newest title; replaces one that waits.
    void Post(const TNowPlaying& AInfo, std::int64_t ANowMs);
    // Every tick: a send that hangs is reported, a retry that is due starts.
    void Tick(std::int64_t ANowMs);

    bool Busy() const { return FLane.Busy(); }
    bool Failing() const { return FFailing; }
    // A send runs for longer than kStuckMs.
    bool Stuck() const { return FStuckSaid; }
    // Titles sent successfully (tests).
    std::uint64_t Sent() const { return FSent; }

private:
    void Start(std::int64_t ANowMs);

    QString FName;
    TSend FSend;
    TJobLane FLane{TJobKind::Write};
    std::optional<TNowPlaying> FWaiting;
    std::optional<TNowPlaying> FLastFailed;
    bool FFailing = false;
    std::int64_t FRetryAt = -1;
    std::int64_t FRetryPause = 0;
    std::int64_t FNowMs = 0;
    std::int64_t FStartedAt = 0;
    // Set by the running send when it returns (worker thread); read on the main thread.
    std::shared_ptr<std::atomic<bool>> FReturned = std::make_shared<std::atomic<bool>>(false);
    std::int64_t FStuckMs = kStuckMs;
    bool FStuckSaid = false;
    std::uint64_t FSent = 0;
};

} // namespace vopa
