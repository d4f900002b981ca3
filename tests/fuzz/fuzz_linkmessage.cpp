// Fuzz target: a received studio-link line handled by the main window's link handling, with
// recorded players. The first byte picks the settings (hardware control, standalone, two or
// three players, which players play); the rest is the line. Checks that only allowed, shown
// players are worked and only with the actions the server may ask for.
#include "core/uSettings.h"
#include "link/uVopaProtocol.h"
#include "mainwindow/uLinkHandling.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace vopa;

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct TCall
{
    int Deck = 0;
    char Action = 0;
};

// Appends each action to a list shared by all players. IsPlaying keeps the answer given at
// construction, even after Play or Stop, so the checks can compare an action with the state the
// handling saw.
class TRecordedDeck final : public IRemoteDeck
{
public:
    TRecordedDeck(int ANumber, std::vector<TCall>& ACalls, bool APlaying)
        : FNumber(ANumber), FCalls(ACalls), FPlaying(APlaying)
    {
    }
    bool IsPlaying() const override { return FPlaying; }
    void Play() override { FCalls.push_back({FNumber, 'P'}); }
    void Stop() override { FCalls.push_back({FNumber, 'S'}); }
    void Pause() override { FCalls.push_back({FNumber, 'Z'}); }
    void Cue() override { FCalls.push_back({FNumber, 'C'}); }

private:
    int FNumber;
    // Not owned: the list must outlive the players.
    std::vector<TCall>& FCalls;
    bool FPlaying;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 64 * 1024)
        return 0;
    // Installed once per process, so the settings carry over between inputs; the three fields
    // below are set anew each time.
    static const bool installed = [] {
        InstallSettings(std::make_unique<TSettings>(QStringLiteral("/nonexistent/vopa-fuzz/settings.ini")));
        return true;
    }();
    (void)installed;
    // Bits 0 to 2 are the settings, bits 3 to 5 say whether players 1 to 3 play. 0x0D allows
    // hardware control, shows three players and has player 1 playing.
    const std::uint8_t flags = data[0];
    Settings().Link.AllowHardware = (flags & 1) != 0;
    Settings().General.Standalone = (flags & 2) != 0;
    Settings().Link.Use = true;
    const int deckCount = (flags & 4) ? 3 : 2;

    std::vector<TCall> calls;
    TLinkHandling::THooks hooks;
    hooks.DeckCount = [deckCount] { return deckCount; };
    hooks.LinkSettings = [] { return Settings().Link; };
    hooks.Standalone = [] { return Settings().General.Standalone; };
    TLinkHandling handling(hooks);
    std::vector<std::unique_ptr<IRemoteDeck>> decks;
    // Player 3 exists even when only two are shown, so an action on the hidden one is recorded and
    // fails the range check below.
    for (int n = 1; n <= 3; ++n)
        decks.push_back(std::make_unique<TRecordedDeck>(n, calls, (flags >> (2 + n)) & 1));
    handling.SetDecks(std::move(decks));
    const bool pendingBefore = handling.NextLivePending();

    const TVopaMessage m = ParseLine(
        DecodeVopaLine(QByteArrayView(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1))));
    handling.LinkMessage(m);

    // One line may work at most one player, once.
    check(calls.size() <= 1);
    for (const TCall& c : calls) {
        check(m.Command == QLatin1String("DECK"));
        check(Settings().Link.AllowHardware);
        check(c.Deck >= 1 && c.Deck <= deckCount);
        const bool playing = (flags >> (2 + c.Deck)) & 1;
        // Play is allowed only on a player that stands still and Pause only on one that plays;
        // Stop and Cue have no such condition.
        check(c.Action != 'P' || !playing);
        check(c.Action != 'Z' || playing);
    }
    // The handling is new for each input, so without a STATE or PEER line the server must still
    // count as offline.
    if (m.Command != QLatin1String("STATE") && m.Command != QLatin1String("PEER"))
        check(handling.NextLivePending() == pendingBefore && !handling.ServerOnline());
    if (Settings().General.Standalone)
        check(!handling.NextLivePending());
    return 0;
}
