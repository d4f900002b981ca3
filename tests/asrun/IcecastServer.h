#pragma once
// The Icecast 2 server the test services run (scripts/services/icecast.sh: loopback, a mount fed by
// ffmpeg, passwords made for the run) and the title its status page shows, read with the calling
// thread's event loop running (a window under test keeps ticking meanwhile).
//
// Tests that use it name VOPA_REQUIRE_ICECAST, which also keeps two of them from running at the
// same time (they share the one mount).

#include "core/uSettings.h"

#include <QByteArray>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <optional>

namespace vopa::test {

struct TIcecastServer
{
    quint16 Port = 0;
    QString Mount;
    QString AdminUser;
    QString AdminPassword;

    // The server the test services started, or nothing when they started none.
    static std::optional<TIcecastServer> FromEnvironment()
    {
        TIcecastServer s;
        s.Port = quint16(qEnvironmentVariableIntValue("VOPA_ICECAST_PORT"));
        s.Mount = qEnvironmentVariable("VOPA_ICECAST_MOUNT");
        s.AdminUser = qEnvironmentVariable("VOPA_ICECAST_ADMIN_USER");
        s.AdminPassword = qEnvironmentVariable("VOPA_ICECAST_ADMIN_PASSWORD");
        if (s.Port == 0 || s.Mount.isEmpty() || s.AdminUser.isEmpty() || s.AdminPassword.isEmpty())
            return std::nullopt;
        return s;
    }

    // Settings that send now playing to this server's mount as its administrator.
    void UseIn(TSettings& ASettings) const
    {
        ASettings.NowPlaying.IcecastUse = true;
        ASettings.NowPlaying.IcecastHost = QStringLiteral("127.0.0.1");
        ASettings.NowPlaying.IcecastPort = Port;
        ASettings.NowPlaying.IcecastMount = Mount;
        ASettings.NowPlaying.IcecastUser = AdminUser;
        ASettings.NowPlaying.IcecastPassword = AdminPassword;
    }

    // The title the status page shows for the mount: nothing when the page could not be read or
    // does not list the mount, an empty text while the mount has no title.
    std::optional<QString> StatusTitle(int ATimeoutMs = 5000) const
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/status-json.xsl").arg(Port)));
        request.setTransferTimeout(ATimeoutMs);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(ATimeoutMs + 1000, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        if (!reply->isFinished() || reply->error() != QNetworkReply::NoError)
            return std::nullopt;
        const QJsonObject stats =
            QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("icestats")).toObject();
        // Icecast 2.4 writes a lone source as an object, several as an array.
        const QJsonValue sources = stats.value(QStringLiteral("source"));
        const QJsonArray list = sources.isArray() ? sources.toArray() : QJsonArray{sources};
        for (const QJsonValue& source : list) {
            const QJsonObject o = source.toObject();
            if (o.value(QStringLiteral("listenurl")).toString().endsWith(Mount))
                return o.value(QStringLiteral("title")).toString();
        }
        return std::nullopt;
    }
};

} // namespace vopa::test

// Declares `server` (a TIcecastServer) or leaves the test: a failure on CI (CI=true), where the
// services always start one, a skip elsewhere.
#define VOPA_REQUIRE_ICECAST(server)                                                                         \
    const std::optional<::vopa::test::TIcecastServer> server##Found =                                        \
        ::vopa::test::TIcecastServer::FromEnvironment();                                                     \
    if (!server##Found) {                                                                                    \
        if (qEnvironmentVariable("CI") == QLatin1String("true"))                                             \
            FAIL() << "no Icecast test server on CI (scripts/test-services.sh start did not start one)";     \
        GTEST_SKIP() << "no Icecast test server (install icecast2 and start scripts/test-services.sh)";      \
    }                                                                                                        \
    const ::vopa::test::TIcecastServer& server = *server##Found
