/*
 * Translates between OSC datagrams and the program's commands and published state, with liblo
 * doing the encoding. ReadOscPacket checks a datagram, then matches its address; the request stays
 * Ignored until an address and its argument have both been accepted. In the other direction
 * TOscMirror compares published JSON with the values it last held and builds messages for the
 * differences, while All() rebuilds the messages for everything held. The mirror decides what is
 * new but sends nothing itself: the caller has to deliver what Apply returns, because the same
 * value is not reported twice.
 */
#include "uOscPacket.h"

#include <QJsonArray>
#include <cmath>
#include <cstdlib>
#include <lo/lo.h>
#include <memory>

namespace vopa::api {

namespace {

struct TMessageFree
{
    void operator()(lo_message AMessage) const { lo_message_free(AMessage); }
};
using TMessage = std::unique_ptr<std::remove_pointer_t<lo_message>, TMessageFree>;

// For memory liblo got from malloc, which must go back through free and not delete.
struct TFree
{
    void operator()(void* AData) const { std::free(AData); }
};

// The address pattern: the first OSC string, NUL-terminated and padded to four bytes.
QByteArray PathOf(QByteArrayView AData)
{
    // A NUL at 0 (empty address) and no NUL at all (-1) both give an empty path. So does a bundle,
    // which starts with '#' instead of '/'.
    const qsizetype nul = AData.indexOf('\0');
    if (nul <= 0 || AData.front() != '/')
        return {};
    return AData.first(nul).toByteArray();
}

// Accepts 1 to 99 without a leading zero, so each player or pad has one spelling: "12" gives 1,
// then 12, while "0", "07" and "100" are refused.
std::optional<int> Number(const QByteArray& AText)
{
    if (AText.isEmpty() || AText.size() > 2 || AText.front() == '0')
        return std::nullopt;
    int value = 0;
    for (char c : AText) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The first argument as a number, when it is one.
std::optional<double> NumberArgument(lo_message AMessage)
{
    if (lo_message_get_argc(AMessage) < 1)
        return std::nullopt;
    const char* types = lo_message_get_types(AMessage);
    lo_arg** argv = lo_message_get_argv(AMessage);
    if (!types || !argv)
        return std::nullopt;
    // liblo hands out the type string without its leading comma, so types[0] belongs to argv[0].
    // The union member read must match that type, or the bytes are taken for another number.
    switch (types[0]) {
    case LO_FLOAT:
        return static_cast<double>(argv[0]->f);
    case LO_DOUBLE:
        return argv[0]->d;
    case LO_INT32:
        return static_cast<double>(argv[0]->i);
    case LO_INT64:
        return static_cast<double>(argv[0]->h);
    default:
        return std::nullopt;
    }
}

// A trigger let go: exactly one number, and it is 0.
bool IsRelease(lo_message AMessage)
{
    // No argument at all is a press, and so are two arguments even when the first is 0. A single
    // text argument is a press as well, since it is no number.
    if (lo_message_get_argc(AMessage) != 1)
        return false;
    const auto value = NumberArgument(AMessage);
    return value && *value == 0.0;
}

QByteArray Serialise(lo_message AMessage, const QByteArray& APath)
{
    size_t size = 0;
    // Given no buffer, liblo allocates one and reports its length in size; the QByteArray below
    // takes a copy before the buffer is freed.
    std::unique_ptr<void, TFree> data(lo_message_serialise(AMessage, APath.constData(), nullptr, &size));
    if (!data)
        return {};
    return QByteArray(static_cast<const char*>(data.get()), static_cast<qsizetype>(size));
}

QByteArray PlayerPath(int ANumber, const char* AWhat)
{
    return "/vopa/player/" + QByteArray::number(ANumber) + '/' + AWhat;
}

} // namespace

TOscRequest ReadOscPacket(QByteArrayView AData)
{
    TOscRequest request;
    // liblo checks the whole message (padding, type tags, argument sizes) on a copy it may write.
    if (AData.size() < 8 || AData.size() > 65536 || AData.size() % 4 != 0)
        return request;
    const QByteArray path = PathOf(AData);
    if (path.isEmpty())
        return request;
    QByteArray copy = AData.toByteArray();
    int result = 0;
    const TMessage message(lo_message_deserialise(copy.data(), static_cast<size_t>(copy.size()), &result));
    if (!message || result != 0)
        return request;

    if (path == "/vopa/subscribe") {
        request.Kind = TOscKind::Subscribe;
        return request;
    }
    if (path == "/vopa/unsubscribe") {
        request.Kind = TOscKind::Unsubscribe;
        return request;
    }
    // From here on parts of Command are filled in before the match is complete. A caller must look
    // at Kind first: while it is Ignored, Origin and Number mean nothing.
    request.Command.Origin = TCommandOrigin::Osc;
    if (path == "/vopa/pads/stop") {
        if (IsRelease(message.get()))
            return request;
        request.Kind = TOscKind::Command;
        request.Command.Kind = TCommandKind::StopAllPads;
        return request;
    }
    // "/vopa/player/3/tempo" splits into five parts, the first one empty. "/vopa/pads/stop" gives
    // four, so it had to be matched above.
    const QList<QByteArray> parts = path.split('/'); // "", "vopa", "player", n, action
    if (parts.size() != 5 || parts[1] != "vopa")
        return request;
    const auto number = Number(parts[3]);
    if (!number)
        return request;
    request.Command.Number = *number;
    if (parts[2] == "pad" && parts[4] == "fire") {
        if (IsRelease(message.get()))
            return request;
        request.Kind = TOscKind::Command;
        request.Command.Kind = TCommandKind::FirePad;
        return request;
    }
    if (parts[2] != "player")
        return request;
    static const QList<QPair<QByteArray, TCommandKind>> triggers{{"play", TCommandKind::Play},
                                                                 {"pause", TCommandKind::Pause},
                                                                 {"stop", TCommandKind::Stop},
                                                                 {"cue", TCommandKind::Cue}};
    for (const auto& entry : triggers) {
        if (parts[4] == entry.first) {
            if (IsRelease(message.get()))
                return request;
            request.Kind = TOscKind::Command;
            request.Command.Kind = entry.second;
            return request;
        }
    }
    if (parts[4] == "tempo") {
        const auto percent = NumberArgument(message.get());
        // There is no release check here, because 0 is a real tempo value. NaN needs the isfinite
        // test, as it would slip through the comparison with 50; -50 and 50 themselves are
        // accepted.
        if (!percent || !std::isfinite(*percent) || std::fabs(*percent) > 50.0)
            return request;
        request.Kind = TOscKind::Command;
        request.Command.Kind = TCommandKind::Tempo;
        request.Command.Percent = *percent;
    }
    return request;
}

QByteArray OscStringMessage(const QByteArray& APath, const QString& AValue)
{
    const TMessage message(lo_message_new());
    // The temporary UTF-8 bytes live until the call returns, and liblo copies the text into the
    // message.
    lo_message_add_string(message.get(), AValue.toUtf8().constData());
    return Serialise(message.get(), APath);
}

QByteArray OscIntMessage(const QByteArray& APath, qint32 AValue)
{
    const TMessage message(lo_message_new());
    lo_message_add_int32(message.get(), AValue);
    return Serialise(message.get(), APath);
}

void TOscMirror::Player(const QJsonObject& APlayer, QList<QByteArray>& AOut)
{
    const int number = APlayer.value(QStringLiteral("number")).toInt();
    // A missing or non-numeric number reads as 0 and ends here, so such an object changes nothing
    // in the mirror.
    if (number < 1 || number > 99)
        return;
    const QJsonValue state = APlayer.value(QStringLiteral("state"));
    // value() gives an empty string for a player not seen yet, so an empty first state counts as
    // unchanged.
    if (state.isString() && FStates.value(number) != state.toString()) {
        FStates[number] = state.toString();
        AOut.append(OscStringMessage(PlayerPath(number, "state"), state.toString()));
    }
    const QJsonValue remaining = APlayer.value(QStringLiteral("remaining_ms"));
    if (remaining.isDouble()) {
        // The clamp comes before the cast: 2.0e9 still fits an int32, whose largest value is
        // 2147483647, and a negative time becomes 0. Fractions are cut, so 1500.7 and 1500.2 count
        // as the same value.
        const auto value = static_cast<qint32>(std::clamp(remaining.toDouble(), 0.0, 2.0e9));
        // contains() is needed because value() gives 0 for an unknown player, which would hide a
        // first value of 0. Pad() does the same for its 0.
        if (!FRemaining.contains(number) || FRemaining.value(number) != value) {
            FRemaining[number] = value;
            AOut.append(OscIntMessage(PlayerPath(number, "remaining"), value));
        }
    }
}

void TOscMirror::Pad(const QJsonObject& APad, QList<QByteArray>& AOut)
{
    const int number = APad.value(QStringLiteral("number")).toInt();
    if (number < 1 || number > 99)
        return;
    const QJsonValue playing = APad.value(QStringLiteral("playing"));
    if (!playing.isBool())
        return;
    const qint32 value = playing.toBool() ? 1 : 0;
    if (!FPadPlaying.contains(number) || FPadPlaying.value(number) != value) {
        FPadPlaying[number] = value;
        AOut.append(OscIntMessage("/vopa/pad/" + QByteArray::number(number) + "/playing", value));
    }
}

// Takes a whole state ("players", "pads") as well as a single change ("player", "pad"). Keys that
// are absent give nothing, so one method serves both.
QList<QByteArray> TOscMirror::Apply(const QJsonObject& AStateOrChange)
{
    QList<QByteArray> out;
    const QJsonValue player = AStateOrChange.value(QStringLiteral("player"));
    if (player.isObject())
        Player(player.toObject(), out);
    const QJsonValue pad = AStateOrChange.value(QStringLiteral("pad"));
    if (pad.isObject())
        Pad(pad.toObject(), out);
    const QJsonArray players = AStateOrChange.value(QStringLiteral("players")).toArray();
    for (const QJsonValue& each : players)
        Player(each.toObject(), out);
    // Positions carry only remaining_ms for pads; a pad's playing comes with its own change.
    const QJsonArray pads = AStateOrChange.value(QStringLiteral("pads")).toArray();
    for (const QJsonValue& each : pads)
        Pad(each.toObject(), out);
    return out;
}

// Reads the mirror without changing it, so it can be called for one subscriber without affecting
// what the others are sent. The messages come in hash order, which has no meaning.
QList<QByteArray> TOscMirror::All() const
{
    QList<QByteArray> out;
    for (auto it = FStates.cbegin(); it != FStates.cend(); ++it)
        out.append(OscStringMessage(PlayerPath(it.key(), "state"), it.value()));
    for (auto it = FRemaining.cbegin(); it != FRemaining.cend(); ++it)
        out.append(OscIntMessage(PlayerPath(it.key(), "remaining"), it.value()));
    for (auto it = FPadPlaying.cbegin(); it != FPadPlaying.cend(); ++it)
        out.append(OscIntMessage("/vopa/pad/" + QByteArray::number(it.key()) + "/playing", it.value()));
    return out;
}

} // namespace vopa::api
