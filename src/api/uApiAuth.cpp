/*
 * Decides what a presented token allows and makes addresses that keep failing wait. BearerToken
 * cuts the token out of the header value, TTokenCheck compares its digest with the two that
 * SetTokens stored, and TFailureLimiter keeps a failure count and a pause for each address. The
 * two classes do not call each other: the caller joins them and supplies the clock.
 */
#include "uApiAuth.h"

#include <algorithm>
#include <sodium.h>

namespace vopa::api {

namespace {
constexpr qint64 kMaxPauseMs = 10 * 60 * 1000;
constexpr int kMaxEntries = 4096;
} // namespace

TTokenCheck::TDigest TTokenCheck::Digest(QByteArrayView AText)
{
    // The static runs sodium_init once, before the first hash, even when several threads arrive
    // together.
    static const bool ready = sodium_init() >= 0;
    Q_UNUSED(ready);
    TDigest digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(AText.data()),
                       static_cast<unsigned long long>(AText.size()), nullptr, 0);
    return digest;
}

void TTokenCheck::SetTokens(const QString& AWatch, const QString& AControl)
{
    // An unset token gets a digest as well, so Check does the same work either way; these flags
    // keep that digest from granting anything.
    FHasWatch = !AWatch.isEmpty();
    FHasControl = !AControl.isEmpty();
    FWatch = Digest(AWatch.toUtf8());
    FControl = Digest(AControl.toUtf8());
}

TAccess TTokenCheck::Check(QByteArrayView AToken) const
{
    if (AToken.isEmpty())
        return TAccess::None;
    const TDigest digest = Digest(AToken);
    // Both compared every time: which one matched must not show in the timing either.
    const bool control = sodium_memcmp(digest.data(), FControl.data(), digest.size()) == 0;
    const bool watch = sodium_memcmp(digest.data(), FWatch.data(), digest.size()) == 0;
    // Control is tested first, so a token set for both roles gives Control.
    if (control && FHasControl)
        return TAccess::Control;
    if (watch && FHasWatch)
        return TAccess::Watch;
    return TAccess::None;
}

QByteArray BearerToken(QByteArrayView AHeader)
{
    const QByteArrayView scheme("bearer ");
    if (AHeader.size() <= scheme.size() || AHeader.first(scheme.size()).toByteArray().toLower() != scheme)
        return {};
    return AHeader.sliced(scheme.size()).trimmed().toByteArray();
}

bool TFailureLimiter::Paused(const QString& AAddress, qint64 ANowMs) const
{
    const auto it = FEntries.constFind(AAddress);
    return it != FEntries.cend() && it->PausedUntil > ANowMs;
}

void TFailureLimiter::Failed(const QString& AAddress, qint64 ANowMs)
{
    // Has to come before the insertion below, or the table would grow past its bound.
    if (!FEntries.contains(AAddress) && FEntries.size() >= kMaxEntries)
        Prune(ANowMs);
    TEntry& entry = FEntries[AAddress];
    entry.LastMs = ANowMs;
    if (++entry.Failures < FFailures)
        return;
    entry.Failures = 0;
    // With FPauseMs at 30 s, successive pauses last 30, 60, 120, 240, 480 and from then on 600 s.
    entry.NextPauseMs = entry.NextPauseMs == 0 ? FPauseMs : std::min(entry.NextPauseMs * 2, kMaxPauseMs);
    entry.PausedUntil = ANowMs + entry.NextPauseMs;
}

void TFailureLimiter::Succeeded(const QString& AAddress)
{
    // Only the count is cleared: NextPauseMs stays, so a later pause still doubles.
    const auto it = FEntries.find(AAddress);
    if (it != FEntries.end())
        it->Failures = 0;
}

void TFailureLimiter::Prune(qint64 ANowMs)
{
    // Forget addresses that are not paused, the quietest first, down to three quarters.
    QList<QPair<qint64, QString>> quiet;
    for (auto it = FEntries.cbegin(); it != FEntries.cend(); ++it)
        if (it->PausedUntil <= ANowMs)
            quiet.append({it->LastMs, it.key()});
    std::sort(quiet.begin(), quiet.end());
    for (const auto& entry : quiet) {
        // Stops at 3071 entries, so a full table is not sorted again for each new address.
        if (FEntries.size() < kMaxEntries * 3 / 4)
            break;
        FEntries.remove(entry.second);
    }
    // All paused: the oldest go anyway rather than growing without bound.
    while (FEntries.size() >= kMaxEntries)
        FEntries.erase(FEntries.begin());
}

} // namespace vopa::api
