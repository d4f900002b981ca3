#pragma once
// The studio link in the main window: starting, restarting and stopping the link from the
// settings; following the studio server (online or not, its mode word, the NEXT LIVE request)
// from its DECK, PEER and STATE lines; the NEXT LIVE box (click, hand cursor, yellow label);
// remote control of the players from the server's faders and buttons; and the link's text and
// server marker for the status bar.
//
// Every member: main thread only. The link delivers its events on the main thread.

#include "core/uSettings.h"
#include "link/uVopaIOLink.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QWidget;

namespace vopa {

// The role the main window's link greets the server with.
inline constexpr const char* kMainLinkRole = "LIVE";

// One player as the server's remote control sees it.
class IRemoteDeck
{
public:
    virtual ~IRemoteDeck() = default;
    virtual bool IsPlaying() const = 0;
    virtual void Play() = 0; // also resumes a paused player
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Cue() = 0;
};

// IRemoteDeck over a player frame with IsPlaying, Play, Stop, Pause and Cue.
template <typename TDeck> class TRemoteDeckAdapter final : public IRemoteDeck
{
public:
    explicit TRemoteDeckAdapter(TDeck* ADeck) : FDeck(ADeck) {}
    bool IsPlaying() const override { return FDeck && FDeck->IsPlaying(); }
    void Play() override
    {
        if (FDeck)
            FDeck->Play();
    }
    void Stop() override
    {
        if (FDeck)
            FDeck->Stop();
    }
    void Pause() override
    {
        if (FDeck)
            FDeck->Pause();
    }
    void Cue() override
    {
        if (FDeck)
            FDeck->Cue();
    }

private:
    QPointer<TDeck> FDeck; // the frame belongs to the window and may go first
};

// True for an IPv6 address (any text holding ":") or a non-empty text of only 0-9 and ".".
// Any thread.
bool IsAddressText(const QString& AText);
// The address to show for a connection: the address the link connected to, or the trimmed host
// when there is none. Looks nothing up. Any thread.
QString DisplayAddress(const QString& AConnectedAddress, const QString& AHost);

// The texts of the studio link in the current interface language.
QString NotReachableText();
QString AlreadyLiveText();
QString LinkConnectedToText(); // followed by the address
QString LinkConnectedText();

class TLinkHandling : public QObject
{
public:
    struct THooks
    {
        std::function<void(const QString&)> ShowStatusMessage;
        std::function<void()> UpdateStatusBar;
        std::function<int()> DeckCount; // 2 or 3; 3 when empty
        // Player ANumber (1..3) is about to be started by the server (its DECK command).
        std::function<void(int ANumber)> RemotePlay;
        // The link's settings as they are now; the defaults (no link) when empty.
        std::function<TLinkSettings()> LinkSettings;
        // The program runs without a studio server (no NEXT LIVE from it); true when empty.
        std::function<bool()> Standalone;
    };

    explicit TLinkHandling(THooks AHooks, QObject* AParent = nullptr);
    ~TLinkHandling() override;

    // Creates the link with the role "LIVE" and connects its events (an existing one is freed
    // first). Does not start it: ApplyLinkSettings does.
    void CreateLink(const TVopaLinkTimings& ATimings = {}, TVopaResolver AResolver = {});
    // Frees the link; it raises no event while going. Safe without one.
    void FreeLink();
    TVopaIOLink* Link() const { return FIO.get(); }

    // The three players in order; the first DeckCount of them are the active ones.
    void SetDecks(std::vector<std::unique_ptr<IRemoteDeck>> ADecks);
    // The NEXT LIVE box and its two labels: hand cursor, a click (or Space / Enter on the focused
    // box) is NextLiveClick; the label is the one coloured by UpdateNextLiveLabel.
    void HookNextLiveBox(QWidget* ABox, QLabel* ALabel, QLabel* ASubLabel);
    // The box's accessible name and description from its labels' current texts.
    void ApplyLanguage();

    // Starts, restarts or stops the link when the use flag, host or port changed since the
    // last call (or the link's running state no longer matches the use flag).
    void ApplyLinkSettings();
    // To be called after the settings were applied: standalone clears the NEXT LIVE request.
    void ApplyStandalone();

    // The link's event handlers.
    void LinkConnectedChange();
    void LinkMessage(const TVopaMessage& AMsg);
    // A player command from the server: ANumber counts from 1, AAction is upper case.
    void RemoteDeckCommand(int ANumber, const QString& AAction);
    // The click on the NEXT LIVE box or one of its labels.
    void NextLiveClick();
    // Yellow label while NEXT LIVE is requested, white otherwise.
    void UpdateNextLiveLabel();

    // The link's text for status panel 2 (after "  VOPA-IO:  ").
    QString LinkStatusText() const;
    // The server marker of panel 2: link in use, connected, and the server online.
    bool ServerMarkerShown() const;

    bool NextLivePending() const { return FNextLivePending; }
    bool ServerOnline() const { return FServerOnline; }
    const QString& ServerMode() const { return FServerMode; }
    const QString& IOAddress() const { return FIOAddress; }
    const QString& IOConfig() const { return FIOConfig; }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void Message(const QString& AText) const;
    void StatusBarChanged() const;
    std::vector<IRemoteDeck*> ActiveDecks() const;
    TLinkSettings LinkSettings() const;
    bool Standalone() const;

    THooks FHooks;
    std::unique_ptr<TVopaIOLink> FIO;
    std::vector<std::unique_ptr<IRemoteDeck>> FDecks;
    QString FIOConfig;
    QString FIOAddress;
    bool FServerOnline = false;
    QString FServerMode;
    bool FNextLivePending = false;
    QPointer<QWidget> FBox;
    QPointer<QLabel> FLabel;
    QPointer<QLabel> FSubLabel;
    QPointer<QObject> FPressedOn; // where the left button went down on the box
};

} // namespace vopa
