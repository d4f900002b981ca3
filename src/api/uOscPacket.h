#pragma once
// OSC packets of the control API (liblo does the wire format): what a received datagram asks
// for, and the messages a subscriber gets. Pure functions and a small mirror of the published
// state; the server's I/O thread uses them, nothing here touches a socket.
//
// Received: /vopa/player/{n}/play|pause|stop|cue, /vopa/player/{n}/tempo f (i and d too),
// /vopa/pad/{n}/fire, /vopa/pads/stop, /vopa/subscribe, /vopa/unsubscribe. A trigger that
// carries one number equal to 0 is a button being let go (what most OSC surfaces send after the
// press) and is ignored, so a press runs the action once.
// Sent to subscribers: /vopa/player/{n}/state s, /vopa/player/{n}/remaining i (ms),
// /vopa/pad/{n}/playing i (0 or 1).

#include "uControlBackend.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace vopa::api {

enum class TOscKind
{
    Ignored, // not an OSC message, not ours, or malformed
    Command,
    Subscribe,
    Unsubscribe,
};

struct TOscRequest
{
    TOscKind Kind = TOscKind::Ignored;
    TCommand Command;
};

// Reads one datagram. Any thread; pure.
TOscRequest ReadOscPacket(QByteArrayView AData);

// One OSC message with one string or one int32 argument, ready to send. Any thread.
QByteArray OscStringMessage(const QByteArray& APath, const QString& AValue);
QByteArray OscIntMessage(const QByteArray& APath, qint32 AValue);

// The values subscribers were last told, kept from the published state, changes and positions.
// Apply returns the messages for what changed; All the messages for everything (a new
// subscriber). Only the I/O thread uses it.
class TOscMirror
{
public:
    QList<QByteArray> Apply(const QJsonObject& AStateOrChange);
    [[nodiscard]] QList<QByteArray> All() const;

private:
    void Player(const QJsonObject& APlayer, QList<QByteArray>& AOut);
    void Pad(const QJsonObject& APad, QList<QByteArray>& AOut);
    QHash<int, QString> FStates;
    QHash<int, qint32> FRemaining;
    QHash<int, qint32> FPadPlaying;
};

} // namespace vopa::api
