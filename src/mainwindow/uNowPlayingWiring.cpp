/*
 * Picks from the sounding items the one to announce and posts it to three targets: a text file, an
 * HTTP address and an Icecast server. ApplySettings turns the settings into one send function for
 * each target, and Configure swaps that function only when the values it depends on differ. Update
 * then runs on each poll, compares its choice with FAnnounced and posts only a change. FAnnounced
 * and FNowMs are kept between polls so that a target configured in between can be given the
 * current title.
 */
#include "uNowPlayingWiring.h"

#include "core/uLanguage.h"
#include "core/uSettings.h"

namespace vopa {

namespace {

// Time allowed for one HTTP or Icecast send, connection and answer included.
constexpr int kSendTimeoutMs = 5000;

} // namespace

QString NowPlayingFailedText(const QString& ATarget, const QString& AReason)
{
    // The two-argument arg fills both places in one pass, so a "%1" inside the reason is left as
    // it is.
    return LangText(QStringLiteral("Nu speelt (%1): versturen mislukt: %2"),
                    QStringLiteral("En cours (%1) : l'envoi a échoué : %2"),
                    QStringLiteral("Now playing (%1): sending failed: %2"),
                    QStringLiteral("Jetzt läuft (%1): Senden fehlgeschlagen: %2"))
        .arg(ATarget, AReason);
}

QString NowPlayingWorksAgainText(const QString& ATarget)
{
    return LangText(QStringLiteral("Nu speelt (%1): wordt weer verstuurd."),
                    QStringLiteral("En cours (%1) : de nouveau envoyé."),
                    QStringLiteral("Now playing (%1): sent again."),
                    QStringLiteral("Jetzt läuft (%1): wird wieder gesendet."))
        .arg(ATarget);
}

TNowPlayingWiring::TNowPlayingWiring(std::function<void(const QString&)> AShowStatusMessage)
    : FShowStatusMessage(std::move(AShowStatusMessage))
{
    // The order is fixed: the same indexes 0, 1 and 2 are used by ApplySettings and by the
    // accessors FileTarget, HttpTarget and IcecastTarget.
    const QString names[] = {QStringLiteral("file"), QStringLiteral("HTTP"), QStringLiteral("Icecast")};
    for (std::size_t i = 0; i < FTargets.size(); ++i) {
        FTargets[i] = std::make_unique<TNowPlayingTarget>(names[i]);
        // An empty error means that the target works again. FShowStatusMessage is declared before
        // FTargets and so outlives the targets that call it.
        FTargets[i]->OnFailure = [this](const QString& name, const QString& error) {
            if (FShowStatusMessage)
                FShowStatusMessage(error.isEmpty() ? NowPlayingWorksAgainText(name)
                                                   : NowPlayingFailedText(name, error));
        };
    }
}

// The delay, the flags and the station name count from the next Update; a target whose
// configuration changed is dealt with at once, inside Configure.
void TNowPlayingWiring::ApplySettings(const TSettings& s)
{
    // Widened before the multiplication so that a large number of seconds cannot overflow an int;
    // a negative delay counts as 0.
    FDelayMs = std::int64_t(std::max(0, s.NowPlaying.DelaySec)) * 1000;
    FJingles = s.NowPlaying.Jingles;
    FOnAirOnly = s.NowPlaying.OnAirOnly;
    FSendEnd = s.NowPlaying.SendEnd;
    FStation = s.General.StationName;
    const QString endText = s.NowPlaying.EndText;

    if (s.NowPlaying.FileUse && !s.NowPlaying.File.trimmed().isEmpty()) {
        const QString file = s.NowPlaying.File.trimmed();
        const QString text = s.NowPlaying.Template;
        // The send is kept in the target after this call has returned, so it holds copies and no
        // reference to s.
        Configure(0, QStringList{file, text, endText}, [file, text, endText](const TNowPlaying& info) {
            return WriteNowPlayingFile(file, ExpandNowPlayingTemplate(text, info, endText));
        });
    } else {
        Configure(0, {}, {});
    }
    if (s.NowPlaying.HttpUse && !s.NowPlaying.HttpUrl.trimmed().isEmpty()) {
        THttpRequest base;
        base.Url = QUrl(s.NowPlaying.HttpUrl.trimmed());
        base.Method = "POST";
        base.ContentType = "application/json";
        // The address alone identifies this target: method and content type are fixed, and the
        // body is built from the info of each send.
        Configure(1, QStringList{base.Url.toString()}, [base](const TNowPlaying& info) {
            THttpRequest request = base;
            request.Body = NowPlayingJson(info);
            return SendHttp(request, kSendTimeoutMs);
        });
    } else {
        Configure(1, {}, {});
    }
    if (s.NowPlaying.IcecastUse && !s.NowPlaying.IcecastHost.trimmed().isEmpty()) {
        const bool https = s.NowPlaying.IcecastHttps;
        const QString host = s.NowPlaying.IcecastHost;
        const int port = s.NowPlaying.IcecastPort;
        const QString mount = s.NowPlaying.IcecastMount;
        const QString user = s.NowPlaying.IcecastUser;
        const QString password = s.NowPlaying.IcecastPassword;
        const QString song = QStringLiteral("%artist% - %title%");
        Configure(
            2,
            QStringList{QString::number(https), host, QString::number(port), mount, user, password, endText},
            [=](const TNowPlaying& info) {
                // An item without an artist sends its bare title instead of going through the
                // "artist - title" pattern. The end notice has no artist either, so Ended is
                // tested to let it reach the template with endText.
                const QString text = info.Artist.isEmpty() && !info.Ended
                                         ? info.Title
                                         : ExpandNowPlayingTemplate(song, info, endText);
                return SendHttp(IcecastMetadataRequest(https, host, port, mount, user, password, text),
                                kSendTimeoutMs);
            });
    } else {
        Configure(2, {}, {});
    }
}

void TNowPlayingWiring::Configure(std::size_t AIndex, const QStringList& AConfig,
                                  TNowPlayingTarget::TSend ASend)
{
    // Settings applied again with the same place keep its state: a failure already said is not
    // said again.
    if (AConfig == FConfigs[AIndex])
        return;
    FConfigs[AIndex] = AConfig;
    TNowPlayingTarget& target = *FTargets[AIndex];
    target.SetSend(std::move(ASend));
    // A place set up anew (a corrected password, another mount) gets the title that is on air now,
    // not only the next one.
    if (FAnnounced && target.Enabled())
        target.Post(*FAnnounced, FNowMs);
}

void TNowPlayingWiring::Update(const QList<TAsRunRow>& ASounding, bool AOnAir, std::int64_t ANowMs)
{
    // Among the items heard long enough the latest start wins; on equal starts the first in the
    // list stays. With a delay of 3000, a new item heard for 1000 ms is skipped and the older one
    // still sounding remains the choice until the new one reaches 3000.
    const TAsRunRow* best = nullptr;
    for (const TAsRunRow& row : ASounding) {
        if (row.Jingle && !FJingles)
            continue;
        if (row.HeardMs < FDelayMs)
            continue;
        if (!best || row.Start > best->Start)
            best = &row;
    }
    // Kept for Configure, which posts outside a poll and has no clock of its own.
    FNowMs = ANowMs;
    std::optional<TNowPlaying> next;
    if (best && (!FOnAirOnly || AOnAir)) {
        next = TNowPlaying{best->Artist, best->Title, FStation, false};
    } else if (ASounding.isEmpty() && FSendEnd && FAnnounced && !FAnnounced->Ended) {
        next = TNowPlaying{QString(), QString(), FStation, true};
    }
    if (next && next != FAnnounced) {
        FAnnounced = next;
        for (auto& target : FTargets)
            target->Post(*next, ANowMs);
    }
    for (auto& target : FTargets)
        target->Tick(ANowMs);
}

} // namespace vopa
