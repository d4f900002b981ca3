#pragma once
// Tokens and the pause after failed attempts. A token is kept only as its hash and compared in
// constant time (sodium_memcmp on equal-length BLAKE2b digests), so neither the length nor the
// first differing byte of a guess shows in the answer's timing. Tokens are never logged.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <array>

namespace vopa::api {

enum class TAccess
{
    None,
    Watch,
    Control,
};

class TTokenCheck
{
public:
    // Empty tokens are never matched. Any thread (the object is not shared).
    void SetTokens(const QString& AWatch, const QString& AControl);
    // What a presented token allows. Any thread (the object is not shared).
    [[nodiscard]] TAccess Check(QByteArrayView AToken) const;

private:
    using TDigest = std::array<unsigned char, 32>;
    static TDigest Digest(QByteArrayView AText);
    TDigest FWatch{};
    TDigest FControl{};
    bool FHasWatch = false;
    bool FHasControl = false;
};

// The bearer token of an Authorization header value ("Bearer abc"); empty when there is none.
// Any thread; pure.
QByteArray BearerToken(QByteArrayView AHeader);

// Failed attempts per address: after AFailures in a row an address is paused for APauseMs, each
// next pause twice as long (at most ten minutes). A success clears the count. Bounded: at most
// 4096 addresses are remembered (the oldest quiet ones are forgotten first). Times are the
// caller's clock in ms. Any thread (the object is not shared).
class TFailureLimiter
{
public:
    TFailureLimiter(int AFailures, int APauseMs) : FFailures(AFailures), FPauseMs(APauseMs) {}
    [[nodiscard]] bool Paused(const QString& AAddress, qint64 ANowMs) const;
    void Failed(const QString& AAddress, qint64 ANowMs);
    void Succeeded(const QString& AAddress);

private:
    struct TEntry
    {
        int Failures = 0;
        qint64 PausedUntil = 0;
        qint64 NextPauseMs = 0;
        qint64 LastMs = 0;
    };
    void Prune(qint64 ANowMs);
    QHash<QString, TEntry> FEntries;
    int FFailures;
    int FPauseMs;
};

} // namespace vopa::api
