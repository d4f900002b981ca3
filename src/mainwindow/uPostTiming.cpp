/*
 * Computes the countdown to the next post and compares it with what the players still have to
 * play. NextPost gives the target and MsToNextPost the distance, which the countdown functions
 * turn into text and a look. PlayingTimeLeft feeds BacktimeMs, whose result GapMs subtracts from
 * that distance. No state is kept between calls; times are 64-bit milliseconds.
 */
#include "uPostTiming.h"

#include "core/uLanguage.h"

#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace vopa {

namespace {

constexpr std::int64_t kMinuteMs = 60'000;

// The same instant in the zone (or local time) of AZoneOf.
QDateTime InZoneOf(std::int64_t AMs, const QDateTime& AZoneOf)
{
    // Local time is handled apart so that the result keeps the local time spec of AZoneOf.
    if (AZoneOf.timeSpec() == Qt::LocalTime)
        return QDateTime::fromMSecsSinceEpoch(AMs);
    return QDateTime::fromMSecsSinceEpoch(AMs, AZoneOf.timeZone());
}

bool IsPostMinute(int AMinute, const QList<int>& APostMinutes)
{
    return AMinute == 0 || APostMinutes.contains(AMinute);
}

} // namespace

QDateTime NextPost(const QDateTime& ANow, const QList<int>& APostMinutes)
{
    // Real minutes are walked in UTC and each is looked at on the wall clock: a skipped hour has
    // no minutes to look at, a repeated one is passed twice. The top of every hour is a post, so
    // the walk ends within the hour (plus a shifted zone's odd offset).
    const std::int64_t nowMs = ANow.toMSecsSinceEpoch();
    // Strictly after: 12:29:30 gives 12:30:00, but exactly 12:30:00.000 gives 12:31:00, so a post
    // that has just been reached is not returned again.
    std::int64_t t = (nowMs / kMinuteMs + 1) * kMinuteMs; // the next whole minute strictly after now
    for (int i = 0; i < 26 * 60; ++i, t += kMinuteMs) {
        const QDateTime candidate = InZoneOf(t, ANow);
        const QTime wall = candidate.time();
        // The seconds test matters for zones whose offset is not a whole number of minutes: there
        // a whole UTC minute is not a whole wall-clock minute.
        if (wall.second() == 0 && IsPostMinute(wall.minute(), APostMinutes))
            return candidate;
    }
    // Reached when no minute of the 26-hour walk matched; one hour ahead keeps the result after
    // ANow.
    return InZoneOf(nowMs + 60 * kMinuteMs, ANow);
}

std::int64_t MsToNextPost(const QDateTime& ANow, const QList<int>& APostMinutes)
{
    return NextPost(ANow, APostMinutes).toMSecsSinceEpoch() - ANow.toMSecsSinceEpoch();
}

QString CountdownClock(std::int64_t AMs)
{
    // Rounds up: 1 ms shows 00:01 and 59,001 ms shows 01:00. From 100 minutes on, the minutes take
    // more than two digits.
    const std::int64_t seconds = AMs <= 0 ? 0 : (AMs + 999) / 1000;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString CountdownText(std::int64_t AMs, const QString& ALabel, int APostMinute)
{
    const QString clock = CountdownClock(AMs);
    const QString label = ALabel.trimmed();
    if (label.isEmpty()) {
        const QString post = QStringLiteral(":%1").arg(APostMinute, 2, 10, QLatin1Char('0'));
        return LangText(QStringLiteral("%1 tot %2"), QStringLiteral("%1 jusqu'à %2"),
                        QStringLiteral("%1 to %2"), QStringLiteral("%1 bis %2"))
            .arg(clock, post);
    }
    // Both values go into one arg call, so a label that itself contains %2 is not filled with the
    // clock.
    return LangText(QStringLiteral("%1 over %2"), QStringLiteral("%1 dans %2"), QStringLiteral("%1 in %2"),
                    QStringLiteral("%1 in %2"))
        .arg(label, clock);
}

TCountdownLook CountdownLook(std::int64_t AMs, bool AFlashOn)
{
    // Rounded as in CountdownClock, so the look changes together with the digits: 10,001 ms is
    // still 11 s and steady, 10,000 ms starts the blinking.
    const std::int64_t seconds = AMs <= 0 ? 0 : (AMs + 999) / 1000;
    if (seconds <= 10)
        return AFlashOn ? TCountdownLook::Warning : TCountdownLook::Hidden;
    if (seconds <= 60)
        return TCountdownLook::Warning;
    return TCountdownLook::Normal;
}

std::int64_t PlayingTimeLeft(const TPlayerTiming& APlayer)
{
    if (!APlayer.Loaded)
        return 0;
    const std::int64_t from = (APlayer.Playing || APlayer.Paused) ? APlayer.PositionMs : APlayer.CuePointMs;
    const std::int64_t fileMs = std::max<std::int64_t>(0, APlayer.EndMs - from);
    // The clamp keeps the divisor between 0.5 and 1.5, so it cannot reach zero. With 120,000 ms of
    // file left at +20 percent, 120,000 / 1.2 gives 100,000 ms.
    const double factor = 1.0 + std::clamp(APlayer.TempoPercent, -50.0, 50.0) / 100.0;
    return std::int64_t(std::llround(double(fileMs) / factor));
}

std::optional<std::int64_t> BacktimeMs(const std::vector<TPlayerTiming>& APlayers)
{
    bool any = false;
    std::int64_t playing = 0;
    std::int64_t following = 0;
    for (const TPlayerTiming& p : APlayers) {
        if (!p.Loaded)
            continue;
        any = true;
        // Players that play at once overlap: the one that ends last holds the air.
        if (p.Playing)
            playing = std::max(playing, PlayingTimeLeft(p));
        else
            following += PlayingTimeLeft(p);
    }
    if (!any)
        return std::nullopt;
    return playing + following;
}

QString BacktimeText(std::int64_t AOverMs)
{
    const std::int64_t seconds = std::llround(double(AOverMs) / 1000.0);
    const std::int64_t magnitude = seconds < 0 ? -seconds : seconds;
    // The sign comes from the rounded seconds, so -400 ms shows 0:00 without a minus.
    const QString sign = seconds > 0 ? QStringLiteral("+") : seconds < 0 ? QStringLiteral("-") : QString();
    return sign + QStringLiteral("%1:%2").arg(magnitude / 60).arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

std::int64_t GapMs(std::int64_t AToPostMs, const std::optional<std::int64_t>& ABacktimeMs)
{
    return std::max<std::int64_t>(0, AToPostMs - ABacktimeMs.value_or(0));
}

QList<int> ParsePostMinutes(const QString& AText)
{
    QList<int> minutes;
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    for (const QString& part : AText.split(separators, Qt::SkipEmptyParts)) {
        bool ok = false;
        const int minute = part.toInt(&ok);
        // Zero is dropped because IsPostMinute accepts it anyway. The text "45, 15;15 x" gives 15
        // and 45.
        if (ok && minute >= 1 && minute <= 59 && !minutes.contains(minute))
            minutes.append(minute);
    }
    std::sort(minutes.begin(), minutes.end());
    return minutes;
}

} // namespace vopa
