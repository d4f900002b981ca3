#include "uControlServer.h"

namespace vopa::api {

struct TControlServer::TPrivate
{
    explicit TPrivate(TControlBackend& ABackend) : Backend(ABackend) {}
    TControlBackend& Backend;
    TControlServerLimits Limits;
};

TControlServer::TControlServer(TControlBackend& ABackend, QObject* AParent)
    : QObject(AParent), D(std::make_unique<TPrivate>(ABackend))
{
}

TControlServer::~TControlServer() = default;

void TControlServer::Start(const TControlServerConfig& AConfig)
{
    Q_UNUSED(AConfig);
    QMetaObject::invokeMethod(
        this, [this] { emit Started(QStringLiteral("not yet")); }, Qt::QueuedConnection);
}

void TControlServer::Stop() {}
bool TControlServer::IsListening() const
{
    return false;
}
quint16 TControlServer::HttpPort() const
{
    return 0;
}
quint16 TControlServer::OscPort() const
{
    return 0;
}
void TControlServer::Publish(const QJsonObject&) {}
void TControlServer::PublishPositions(const QJsonObject&) {}
void TControlServer::SetLimits(const TControlServerLimits& ALimits)
{
    D->Limits = ALimits;
}
quint64 TControlServer::OscRefusedCount() const
{
    return 0;
}

} // namespace vopa::api
