/*
 * Builds the now-playing text, JSON and HTTP messages, sends them over a socket or into a file,
 * and runs the retry logic of one target. A title enters through Post, waits in a queue of one,
 * and Start hands a copy to a pool job that calls the target's send function. The result comes
 * back to a callback that either clears the failure or sets the time of the next try, which Tick
 * then starts. An empty Error means success throughout. The blocking functions touch no target
 * state, so only the main-thread methods change the queue, the retry times and the failure flags.
 */
#include "uNowPlaying.h"

#include "core/uLanguage.h"
#include "uReturnMark.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrlQuery>
#include <memory>

namespace vopa {

namespace {

// Replaces character by character, so the length stays the same and "\r\n" becomes two spaces.
QString OneLine(QString AText)
{
    for (QChar& c : AText)
        if (c == u'\r' || c == u'\n' || c == u'\t')
            c = u' ';
    return AText;
}

QString Failed(const QString& AWhat)
{
    return AWhat;
}

QString NoAnswerText()
{
    return LangText(QStringLiteral("antwoordt niet"), QStringLiteral("ne répond pas"),
                    QStringLiteral("does not answer"), QStringLiteral("antwortet nicht"));
}

// The send, with whatever it throws turned into a failure: a job must always come back with a
// value, or its target would wait for it for good. Job worker.
TNowPlayingSent GuardedSend(const TNowPlayingTarget::TSend& ASend, const TNowPlaying& AInfo)
{
    try {
        return ASend(AInfo);
    } catch (const std::exception& e) {
        return TNowPlayingSent{QString::fromLocal8Bit(e.what()), {}};
    } catch (...) {
        return TNowPlayingSent{LangText(QStringLiteral("onbekende fout"), QStringLiteral("erreur inconnue"),
                                        QStringLiteral("unknown error"),
                                        QStringLiteral("unbekannter Fehler")),
                               {}};
    }
}

} // namespace

QString ExpandNowPlayingTemplate(const QString& ATemplate, const TNowPlaying& AInfo, const QString& AEndText)
{
    // Only the station is copied, so %artist% and %title% in the end text expand to nothing. The
    // copy has Ended false, which ends the recursion after one level.
    if (AInfo.Ended && &ATemplate != &AEndText) {
        TNowPlaying station;
        station.Station = AInfo.Station;
        return ExpandNowPlayingTemplate(AEndText, station, AEndText);
    }
    QString out;
    out.reserve(ATemplate.size() + AInfo.Artist.size() + AInfo.Title.size());
    qsizetype i = 0;
    // One pass from left to right: inserted values are not scanned again, so a title that contains
    // "%artist%" goes out literally.
    while (i < ATemplate.size()) {
        if (ATemplate[i] != u'%') {
            out += ATemplate[i++];
            continue;
        }
        // "%%" is tested before the names. "%%title%%" therefore gives "%", the plain text "title"
        // and "%", which is "%title%" and not the song's title.
        const QStringView rest = QStringView(ATemplate).mid(i);
        if (rest.startsWith(u"%%")) {
            out += u'%';
            i += 2;
        } else if (rest.startsWith(u"%artist%", Qt::CaseInsensitive)) {
            out += AInfo.Artist;
            i += 8;
        } else if (rest.startsWith(u"%title%", Qt::CaseInsensitive)) {
            out += AInfo.Title;
            i += 7;
        } else if (rest.startsWith(u"%station%", Qt::CaseInsensitive)) {
            out += AInfo.Station;
            i += 9;
        } else {
            // A lone or unknown "%" is kept, and moving on by one character lets the text after it
            // still match a name.
            out += u'%';
            ++i;
        }
    }
    // Runs over the finished text, so line breaks in the template itself become spaces as well as
    // those in the names.
    return OneLine(out);
}

// An ended title sends empty artist and title even when AInfo still holds them; the keys are there
// either way.
QByteArray NowPlayingJson(const TNowPlaying& AInfo)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("artist"), AInfo.Ended ? QString() : AInfo.Artist},
                                     {QStringLiteral("title"), AInfo.Ended ? QString() : AInfo.Title},
                                     {QStringLiteral("station"), AInfo.Station},
                                     {QStringLiteral("playing"), !AInfo.Ended}})
        .toJson(QJsonDocument::Compact);
}

QByteArray HttpRequestBytes(const THttpRequest& ARequest)
{
    const QUrl& url = ARequest.Url;
    QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const int port = url.port(https ? 443 : 80);
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // QUrl gives an IPv6 host without brackets; the Host header needs them to keep the address's
    // colons apart from the one before the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    // The port is named only when it is not the scheme's default: https on 8443 gives "host:8443",
    // https on 443 just "host".
    if (port != (https ? 443 : 80))
        host += ':' + QByteArray::number(port);
    QByteArray out = ARequest.Method + ' ' + path + " HTTP/1.1\r\nHost: " + host +
                     "\r\nUser-Agent: VOPA-Live\r\nConnection: close\r\n";
    if (!ARequest.User.isEmpty())
        out +=
            "Authorization: Basic " + (ARequest.User + u':' + ARequest.Password).toUtf8().toBase64() + "\r\n";
    // A POST without a body still says "Content-Length: 0", so the server does not wait for one; a
    // GET without a body has neither header.
    if (!ARequest.Body.isEmpty() || ARequest.Method == "POST") {
        if (!ARequest.ContentType.isEmpty())
            out += "Content-Type: " + ARequest.ContentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(ARequest.Body.size()) + "\r\n";
    }
    out += "\r\n" + ARequest.Body;
    return out;
}

std::optional<int> ParseHttpStatus(const QByteArray& AAnswer)
{
    // Without a line end in the first 1024 bytes the result stays empty, which SendHttp takes as a
    // reason to read on until its own limits.
    const QByteArray head = AAnswer.left(1024);
    const qsizetype end = head.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    // Only the line end is cut: a status line that does not begin with "HTTP/" is no answer.
    QByteArray line = head.left(end);
    while (!line.isEmpty() && (line.back() == '\r' || line.back() == ' '))
        line.chop(1);
    // "HTTP/1.1 200 OK": a version, one space, three digits, then a space or the end.
    if (!line.startsWith("HTTP/") || line.size() < 12)
        return std::nullopt;
    const qsizetype space = line.indexOf(' ');
    // For "HTTP/1.1 200 OK" the space is at 8, so the digits are at 9 to 11 and the line needs at
    // least 12 characters.
    if (space < 0 || space + 4 > line.size())
        return std::nullopt;
    int code = 0;
    for (qsizetype k = space + 1; k < space + 4; ++k) {
        const char c = line[k];
        if (c < '0' || c > '9')
            return std::nullopt;
        code = code * 10 + (c - '0');
    }
    // A fourth digit is refused here: "HTTP/1.1 2000" is no status, rather than 200.
    if (space + 4 < line.size() && line[space + 4] != ' ')
        return std::nullopt;
    if (code < 100)
        return std::nullopt;
    return code;
}

THttpRequest IcecastMetadataRequest(bool AHttps, const QString& AHost, int APort, const QString& AMount,
                                    const QString& AUser, const QString& APassword, const QString& ASong)
{
    THttpRequest r;
    r.Url.setScheme(AHttps ? QStringLiteral("https") : QStringLiteral("http"));
    r.Url.setHost(AHost.trimmed());
    r.Url.setPort(APort);
    r.Url.setPath(QStringLiteral("/admin/metadata"));
    QUrlQuery query;
    // A mount given as "live" or "/live" ends up the same, "/live".
    const QString mount = AMount.startsWith(u'/') ? AMount : u'/' + AMount;
    query.addQueryItem(QStringLiteral("mount"), QString::fromLatin1(QUrl::toPercentEncoding(mount)));
    query.addQueryItem(QStringLiteral("mode"), QStringLiteral("updinfo"));
    // Without it Icecast takes the song's bytes for its mount's own character set (ISO 8859-1 for
    // MP3 unless configured), and every accent shows up garbled on its pages and in the stream.
    query.addQueryItem(QStringLiteral("charset"), QStringLiteral("UTF-8"));
    // Encoded before it goes into the query, because "&", "+" and "%" in a song would otherwise be
    // read as query syntax: "R&B" goes out as "R%26B" and stays one value.
    query.addQueryItem(QStringLiteral("song"), QString::fromLatin1(QUrl::toPercentEncoding(ASong)));
    r.Url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    r.Method = "GET";
    r.User = AUser;
    r.Password = APassword;
    return r;
}

// One clock covers connecting, writing and reading, so each step gets only the time the earlier
// ones left over.
TNowPlayingSent SendHttp(const THttpRequest& ARequest, int ATimeoutMs)
{
    TNowPlayingSent sent;
    const QUrl& url = ARequest.Url;
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (!url.isValid() || url.host().isEmpty() ||
        (!https && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)) {
        sent.Error = LangText(QStringLiteral("ongeldig adres"), QStringLiteral("adresse non valide"),
                              QStringLiteral("invalid address"), QStringLiteral("ungültige Adresse"));
        return sent;
    }
    QElapsedTimer clock;
    clock.start();
    // Never below 1, because a negative timeout makes Qt's waitFor functions wait without limit.
    const auto left = [&] { return int(std::max<qint64>(1, ATimeoutMs - clock.elapsed())); };
    std::unique_ptr<QTcpSocket> socket;
    if (https) {
        auto ssl = std::make_unique<QSslSocket>();
        ssl->connectToHostEncrypted(url.host(), quint16(url.port(443)));
        if (!ssl->waitForEncrypted(left())) {
            sent.Error = Failed(ssl->errorString());
            return sent;
        }
        // From here on both kinds are used through QTcpSocket, so writing and reading are the same
        // for http and https.
        socket = std::move(ssl);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(url.host(), quint16(url.port(80)));
        if (!socket->waitForConnected(left())) {
            sent.Error = Failed(socket->errorString());
            return sent;
        }
    }
    socket->write(HttpRequestBytes(ARequest));
    while (socket->bytesToWrite() > 0 && clock.elapsed() < ATimeoutMs)
        if (!socket->waitForBytesWritten(left()))
            break;
    QByteArray answer;
    std::optional<int> status;
    // The status line may arrive in pieces, so the whole of what came so far is parsed again after
    // each read. Reading stops at a status, at 1024 bytes, at the timeout or when the connection
    // gives no more.
    while (!status && answer.size() < 1024 && clock.elapsed() < ATimeoutMs) {
        if (!socket->waitForReadyRead(left()))
            break;
        answer += socket->readAll();
        status = ParseHttpStatus(answer);
    }
    // The status line is all that is needed; the rest of the answer is dropped without waiting for
    // the server to close.
    socket->abort();
    if (!status) {
        sent.Error = LangText(QStringLiteral("geen antwoord"), QStringLiteral("pas de réponse"),
                              QStringLiteral("no answer"), QStringLiteral("keine Antwort"));
        return sent;
    }
    sent.Answer = QString::fromLatin1(answer.left(answer.indexOf('\n')).trimmed());
    // Redirects count as failures too: they are not followed, and a 301 is reported with its
    // status line.
    if (*status < 200 || *status > 299)
        sent.Error = sent.Answer;
    return sent;
}

TNowPlayingSent WriteNowPlayingFile(const QString& AFile, const QString& AText)
{
    TNowPlayingSent sent;
    QSaveFile file(AFile);
    // QSaveFile writes to a temporary file and puts it in place only in commit, so a failure in
    // any of the three steps leaves the old content standing.
    if (!file.open(QIODevice::WriteOnly) || file.write(AText.toUtf8()) < 0 || !file.commit()) {
        sent.Error = file.errorString();
        return sent;
    }
    sent.Answer = AFile;
    return sent;
}

void TNowPlayingTarget::SetSend(TSend ASend)
{
    // The failure state of the old place is cleared below without calling OnFailure, so a failure
    // of the new place is reported as a first one and its pauses start again from the shortest.
    FSend = std::move(ASend);
    // What runs goes to the old place; the new place must not wait for it.
    FLane.Cancel();
    FStuckSaid = false;
    FFailing = false;
    FRetryAt = -1;
    FRetryPause = 0;
    FLastFailed.reset();
    if (!FSend)
        FWaiting.reset();
}

void TNowPlayingTarget::Post(const TNowPlaying& AInfo, std::int64_t ANowMs)
{
    FNowMs = ANowMs;
    if (!FSend)
        return;
    FWaiting = AInfo;
    FLastFailed.reset(); // a newer title replaces the one that failed
    // During a retry pause the title is only stored, and Tick sends it when the pause is over; a
    // stream of new titles cannot shorten the pause.
    if (!FFailing || ANowMs >= FRetryAt)
        Start(ANowMs);
}

void TNowPlayingTarget::Tick(std::int64_t ANowMs)
{
    // Kept for the callback in Start, which has no time of its own and counts the next pause from
    // here.
    FNowMs = ANowMs;
    // A send that returned but whose answer waits for the main thread is not stuck.
    if (FSend && FLane.Busy() && !FReturned->load() && !FStuckSaid && ANowMs - FStartedAt >= FStuckMs) {
        FStuckSaid = true;
        FFailing = true;
        if (OnFailure)
            OnFailure(FName, NoAnswerText());
    }
    // A negative FRetryAt means no retry is planned, as when a first send hangs and has not yet
    // failed.
    if (!FSend || !FFailing || FRetryAt < 0 || ANowMs < FRetryAt)
        return;
    // The failed title is tried again only when no newer one waits.
    if (!FWaiting && FLastFailed) {
        FWaiting = FLastFailed;
        FLastFailed.reset();
    }
    Start(ANowMs);
}

void TNowPlayingTarget::Start(std::int64_t ANowMs)
{
    // Makes Start harmless to call at any moment: a second job never follows one that is under
    // way, and the title stays in FWaiting.
    if (FLane.Busy() || !FWaiting || !FSend)
        return;
    const TNowPlaying info = *FWaiting;
    FWaiting.reset();
    FStartedAt = ANowMs;
    FStuckSaid = false;
    // A new flag for each send: an abandoned job that returns late sets its own flag, not the one
    // Tick reads for the current send.
    FReturned = std::make_shared<std::atomic<bool>>(false);
    FLane.Start(
        [send = FSend, info, returned = FReturned](const TJobCancel&) {
            const TSetOnReturn mark(*returned);
            // The title travels with its result, so the callback can keep it for a retry although
            // FWaiting was emptied.
            return std::make_pair(GuardedSend(send, info), info);
        },
        [this](std::pair<TNowPlayingSent, TNowPlaying>& result) {
            const bool wasStuck = FStuckSaid;
            FStuckSaid = false;
            if (result.first.Error.isEmpty()) {
                ++FSent;
                FRetryAt = -1;
                FRetryPause = 0;
                if (FFailing) {
                    FFailing = false;
                    if (OnFailure)
                        OnFailure(FName, QString());
                }
                // Sends the title that came in while this one was under way, if there is one.
                Start(FNowMs);
                return;
            }
            if (!FWaiting)
                FLastFailed = result.second;
            // The pauses run 1000, 2000, 4000 and so on to 32000 ms; the next doubling, 64000, is
            // cut to 60000. A success sets the pause back to 0.
            FRetryPause = FRetryPause == 0 ? kFirstRetryMs : std::min(kLastRetryMs, FRetryPause * 2);
            FRetryAt = FNowMs + FRetryPause;
            // A send that hung and then failed says why, once.
            if (!FFailing || wasStuck) {
                FFailing = true;
                if (OnFailure)
                    OnFailure(FName, result.first.Error);
            }
        });
}

} // namespace vopa
