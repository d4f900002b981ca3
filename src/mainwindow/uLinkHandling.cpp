/*
 * Connects the window to the server link: it keeps the connection going as the settings ask,
 * carries out remote player commands and runs the NEXT LIVE box. CreateLink only builds the link
 * and ApplyLinkSettings starts it. Link events update the server's presence, its mode and the
 * pending request, from which the label and status texts are made. A click goes to the server when
 * it can be reached and otherwise changes the request locally.
 */
#include "uLinkHandling.h"

#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "uStatusTexts.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>

namespace vopa {

namespace {

const QString kCmdNextLive = QStringLiteral("NEXTLIVE");
const QString kCmdDeck = QStringLiteral("DECK");
const QString kCmdPeer = QStringLiteral("PEER");
const QString kCmdState = QStringLiteral("STATE");
const QString kModeLive = QStringLiteral("LIVE");

// Words of the link compare with a..z upper-cased only, never with the full Unicode mapping
// (which would turn "ſtop" into "STOP").
QString AsciiUpper(QString AText)
{
    for (QChar& c : AText)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    return AText;
}

} // namespace

// Looks at the characters and does not validate: "1.2" passes, "pc1" does not, and a single colon
// is enough for true. Empty text is no address.
bool IsAddressText(const QString& AText)
{
    if (AText.contains(QLatin1Char(':')))
        return true;
    if (AText.isEmpty())
        return false;
    for (const QChar c : AText)
        if (!(c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            return false;
    return true;
}

// Prefers the address really connected to; the configured host is the fallback when that is
// unknown.
QString DisplayAddress(const QString& AConnectedAddress, const QString& AHost)
{
    return AConnectedAddress.isEmpty() ? AHost.trimmed() : AConnectedAddress;
}

QString NotReachableText()
{
    return LangText(
        QStringLiteral("Vopa Server is niet bereikbaar via VOPA-IO: STRAKS LIVE blijft lokaal."),
        QStringLiteral("Vopa Server n'est pas joignable via VOPA-IO : BIENTÔT EN DIRECT reste local."),
        QStringLiteral("Vopa Server cannot be reached through VOPA-IO: LIVE NEXT stays local."),
        QStringLiteral("Vopa Server ist über VOPA-IO nicht erreichbar: GLEICH LIVE bleibt lokal."));
}

QString AlreadyLiveText()
{
    return LangText(
        QStringLiteral("Vopa Server staat al live."), QStringLiteral("Vopa Server est déjà en direct."),
        QStringLiteral("Vopa Server is already live."), QStringLiteral("Vopa Server ist bereits live."));
}

QString LinkConnectedToText()
{
    return LangText(QStringLiteral("verbonden met "), QStringLiteral("connecté à "),
                    QStringLiteral("connected to "), QStringLiteral("verbunden mit "));
}

QString LinkConnectedText()
{
    return LangText(QStringLiteral("verbonden"), QStringLiteral("connecté"), QStringLiteral("connected"),
                    QStringLiteral("verbunden"));
}

TLinkHandling::TLinkHandling(THooks AHooks, QObject* AParent) : QObject(AParent), FHooks(std::move(AHooks)) {}

TLinkHandling::~TLinkHandling()
{
    // The link's callbacks capture this object, so the link has to go first.
    FreeLink();
}

void TLinkHandling::CreateLink(const TVopaLinkTimings& ATimings, TVopaResolver AResolver)
{
    FreeLink();
    // The role, timings and resolver are fixed here; the callbacks are set before anything starts
    // the link, so no early event is missed.
    FIO = std::make_unique<TVopaIOLink>(QLatin1String(kMainLinkRole), ATimings, std::move(AResolver));
    FIO->OnConnectedChange = [this](TVopaIOLink&) { LinkConnectedChange(); };
    FIO->OnMessage = [this](TVopaIOLink&, const TVopaMessage& AMsg) { LinkMessage(AMsg); };
    // A new link has applied nothing yet.
    FIOConfig.clear();
    // With the applied configuration cleared as well, the next ApplyLinkSettings cannot take the
    // new link for an unchanged one: its text contains separators and is never empty.
    FIOAddress.clear();
}

void TLinkHandling::FreeLink()
{
    // The link kills its token before stopping: no event reaches us while it goes.
    FIO.reset();
    FIOAddress.clear();
}

void TLinkHandling::SetDecks(std::vector<std::unique_ptr<IRemoteDeck>> ADecks)
{
    FDecks = std::move(ADecks);
}

std::vector<IRemoteDeck*> TLinkHandling::ActiveDecks() const
{
    // The window decides how many players take part, 3 without a hook, but never more than there
    // are decks: 3 asked for with 2 present gives 2.
    const int count = std::clamp(FHooks.DeckCount ? FHooks.DeckCount() : 3, 0, int(FDecks.size()));
    std::vector<IRemoteDeck*> decks;
    for (int i = 0; i < count; ++i)
        decks.push_back(FDecks[std::size_t(i)].get());
    return decks;
}

void TLinkHandling::HookNextLiveBox(QWidget* ABox, QLabel* ALabel, QLabel* ASubLabel)
{
    FBox = ABox;
    FLabel = ALabel;
    FSubLabel = ASubLabel;
    // The labels cover parts of the box, so each part gets the filter and the hand cursor. Missing
    // parts are skipped.
    for (QWidget* w :
         {static_cast<QWidget*>(ABox), static_cast<QWidget*>(ALabel), static_cast<QWidget*>(ASubLabel)}) {
        if (!w)
            continue;
        w->setCursor(Qt::PointingHandCursor);
        w->installEventFilter(this);
    }
    if (ABox)
        ABox->setFocusPolicy(Qt::TabFocus); // reachable from the keyboard like a button
    ApplyLanguage();
    UpdateNextLiveLabel();
}

// Copies the texts the labels show at this moment, so they must be translated before this is
// called.
void TLinkHandling::ApplyLanguage()
{
    if (!FBox)
        return;
    if (FLabel)
        FBox->setAccessibleName(FLabel->text());
    if (FSubLabel)
        FBox->setAccessibleDescription(FSubLabel->text());
}

bool TLinkHandling::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    const bool onBox = AWatched == FBox || AWatched == FLabel || AWatched == FSubLabel;
    if (!onBox || !AWatched->isWidgetType())
        return QObject::eventFilter(AWatched, AEvent);
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
    // Qt delivers the second press of a quick pair as a double click. Without this case that press
    // would not be remembered, and its release would not count as a click.
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton) {
            FPressedOn = AWatched;
            // Consumed here, so the press does not travel on from a label to the box, which is
            // watched too.
            return true;
        }
        break;
    case QEvent::MouseButtonRelease: {
        const auto* e = static_cast<QMouseEvent*>(AEvent);
        if (e->button() != Qt::LeftButton)
            break;
        // A click: pressed and released on the same part, the button let go over it.
        const bool click = FPressedOn == AWatched &&
                           static_cast<QWidget*>(AWatched)->rect().contains(e->position().toPoint());
        // Cleared before the click is handled, so one press gives at most one click.
        FPressedOn = nullptr;
        if (click)
            NextLiveClick();
        return true;
    }
    case QEvent::KeyPress:
        // Keys count on the box alone, the part that takes the focus.
        if (AWatched == FBox) {
            const int key = static_cast<QKeyEvent*>(AEvent)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                NextLiveClick();
                return true;
            }
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(AWatched, AEvent);
}

void TLinkHandling::Message(const QString& AText) const
{
    if (FHooks.ShowStatusMessage)
        FHooks.ShowStatusMessage(AText);
}

void TLinkHandling::StatusBarChanged() const
{
    if (FHooks.UpdateStatusBar)
        FHooks.UpdateStatusBar();
}

void TLinkHandling::ApplyLinkSettings()
{
    if (!FIO)
        return;
    const TLinkSettings link = LinkSettings();
    const QString config =
        QStringLiteral("%1|%2|%3")
            .arg(link.Use ? QStringLiteral("1") : QStringLiteral("0"), link.Host, QString::number(link.Port));
    // The text alone is not enough: a link that stopped while the settings want it running is
    // started again.
    if (config == FIOConfig && FIO->Running() == link.Use)
        return; // nothing changed: the connection stays as it is
    FIOConfig = config;
    // Stopped first in either case, so a changed host or port begins a fresh connection and a
    // switched-off link ends.
    FIO->Stop();
    FIOAddress.clear();
    if (link.Use)
        FIO->Start(link.Host, link.Port);
    StatusBarChanged();
}

// A pending request is dropped when the program works standalone. Otherwise it is left alone.
void TLinkHandling::ApplyStandalone()
{
    if (!Standalone())
        return;
    FNextLivePending = false;
    UpdateNextLiveLabel();
}

// A connection alone does not mark the server as online; that waits for a PEER or STATE message.
// Losing the connection clears both presence and mode.
void TLinkHandling::LinkConnectedChange()
{
    if (FIO && FIO->Connected()) {
        // The address comes with the event: no name lookup here.
        FIOAddress = DisplayAddress(FIO->ConnectedAddress(), FIO->Host());
    } else {
        FIOAddress.clear();
        FServerOnline = false;
        FServerMode.clear();
        // A NEXT LIVE request survives: a local one stays shown until the server's first STATE.
    }
    StatusBarChanged();
}

// DECK works a player, PEER tells whether the server is there, and STATE carries its mode and the
// pending request. Command names must match exactly, while the player action and the mode are
// upper-cased first.
void TLinkHandling::LinkMessage(const TVopaMessage& AMsg)
{
    if (AMsg.Command == kCmdDeck) {
        RemoteDeckCommand(AMsg.ArgInt(0, 0), AsciiUpper(AMsg.Arg(1, QString())));
    } else if (AMsg.Command == kCmdPeer) {
        // Only the server's own presence counts, spelled exactly so.
        if (AMsg.Arg(0, QString()) != QLatin1String("SERVER"))
            return;
        // Any word other than exactly "ONLINE" counts as offline, which also drops the pending
        // request.
        FServerOnline = AMsg.Arg(1, QString()) == QLatin1String("ONLINE");
        if (!FServerOnline) {
            FServerMode.clear();
            FNextLivePending = false;
            UpdateNextLiveLabel();
        }
        StatusBarChanged();
    } else if (AMsg.Command == kCmdState) {
        // A STATE proves that the server is there, even if no PEER came before it.
        FServerOnline = true;
        FServerMode = AsciiUpper(AMsg.Arg(0, QString()));
        if (!Standalone()) {
            // The server's answer replaces a request made locally: "1" is pending, anything else
            // is not. In standalone mode the local request stays as it is.
            FNextLivePending = AMsg.Arg(1, QString()) == QLatin1String("1");
            UpdateNextLiveLabel();
        }
        StatusBarChanged();
    }
    // Every other command (WELCOME among them) is not for the window.
}

void TLinkHandling::RemoteDeckCommand(int ANumber, const QString& AAction)
{
    if (!LinkSettings().AllowHardware)
        return; // remote control not allowed: ignored without a word
    const std::vector<IRemoteDeck*> decks = ActiveDecks();
    // Players count from 1: with two shown, 1 and 2 are accepted, 0 and 3 ignored.
    if (ANumber < 1 || ANumber > int(decks.size()))
        return; // player 3 cannot be worked while only two are shown
    IRemoteDeck* deck = decks[std::size_t(ANumber - 1)];
    if (!deck)
        return;
    if (AAction == QLatin1String("PLAY")) {
        // PLAY on a playing deck does nothing, so neither the hook nor the deck sees a repeated
        // command. The hook runs before playback begins.
        if (!deck->IsPlaying()) {
            if (FHooks.RemotePlay)
                FHooks.RemotePlay(ANumber);
            deck->Play();
        }
    } else if (AAction == QLatin1String("STOP")) {
        deck->Stop();
    } else if (AAction == QLatin1String("PAUSE")) {
        if (deck->IsPlaying())
            deck->Pause();
    } else if (AAction == QLatin1String("CUE")) {
        deck->Cue();
    }
}

void TLinkHandling::NextLiveClick()
{
    if (!FIO || !FIO->Connected() || !FServerOnline) {
        // Nobody to ask: the request is kept here.
        FNextLivePending = !FNextLivePending;
        UpdateNextLiveLabel();
        // With the link switched off in the settings, a local request is normal and needs no
        // message.
        if (LinkSettings().Use)
            Message(NotReachableText());
        return;
    }
    // The server decides: the label changes when its STATE answers.
    if (FNextLivePending) {
        // The pending flag stays set until a STATE reports otherwise, so another click before that
        // sends OFF again.
        FIO->Send(kCmdNextLive, {QStringLiteral("OFF")});
        return;
    }
    if (FServerMode == kModeLive)
        Message(AlreadyLiveText());
    FIO->Send(kCmdNextLive, {QStringLiteral("ON")});
}

// Yellow shows a pending request, white none. Without a label the flag still holds and just is not
// drawn.
void TLinkHandling::UpdateNextLiveLabel()
{
    if (!FLabel)
        return;
    // The label's colour is its own, whatever the look.
    QPalette p = FLabel->palette();
    p.setColor(QPalette::WindowText, FNextLivePending ? QColor(Qt::yellow) : QColor(Qt::white));
    FLabel->setPalette(p);
}

// Falls back from the stored address to the configured host, and to a plain "connected" when both
// are empty.
QString TLinkHandling::LinkStatusText() const
{
    if (LinkSettings().Use && FIO && FIO->Connected()) {
        const QString address = FIOAddress.isEmpty() ? FIO->Host().trimmed() : FIOAddress;
        return address.isEmpty() ? LinkConnectedText() : LinkConnectedToText() + address;
    }
    return LinkNotConnectedText();
}

// Needs the server itself to be online; a connected link is not enough.
bool TLinkHandling::ServerMarkerShown() const
{
    return LinkSettings().Use && FIO && FIO->Connected() && FServerOnline;
}

TLinkSettings TLinkHandling::LinkSettings() const
{
    return FHooks.LinkSettings ? FHooks.LinkSettings() : TLinkSettings{};
}

bool TLinkHandling::Standalone() const
{
    // Without a hook the program counts as standalone, so STATE messages do not change the pending
    // request.
    return FHooks.Standalone ? FHooks.Standalone() : true;
}

} // namespace vopa
