/*
 * Runs the palette tab: a bar with the palette's name and a stop button above a grid of pads,
 * where pad i plays slot i of the jingle player. LoadPalette empties the pads and starts a job
 * that reads the new ones; ShowPads then fills them and has the player prepare their streams, and
 * the player's callbacks put the outcome in the hints. RefreshPads carries the playing state to
 * the pads and the deck view. CreatePads must come before LoadPalette, because the contents of a
 * pad are kept only in the pad itself. The player is fetched through a hook at each use and may be
 * null.
 */
#include "uPalette.h"

#include "analysis/uAnalysis.h"
#include "core/uError.h"
#include "core/uLanguage.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"
#include "streamdeck/uDeckView.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace vopa {

namespace {

constexpr int kBarHeight = 46;
constexpr int kNameFontPixels = 19;
constexpr int kStopAllWidth = 124;
constexpr int kStopAllHeight = 30;
// A pad flashes in the last three seconds of its jingle.
constexpr std::int64_t kFlashWithinMs = 3000;

} // namespace

std::optional<std::array<QRect, kPadCount>> PadLayout(int AWidth, int AHeight, int AGap)
{
    // One gap more than there are columns: one before each pad and one at the far edge. With four
    // columns, a gap of 8 and a width of 400 this gives (400 - 40) / 4 = 90, and the second pad
    // starts at 8 + 98 = 106. Pixels left over by the division stay empty at the right, and for
    // the rows at the bottom.
    const int w = (AWidth - (kPadColumns + 1) * AGap) / kPadColumns;
    if (w <= 0)
        return std::nullopt;
    const int h = (AHeight - (kPadRows + 1) * AGap) / kPadRows;
    if (h <= 0)
        return std::nullopt;
    std::array<QRect, kPadCount> rects;
    for (int i = 0; i < kPadCount; ++i)
        rects[std::size_t(i)] =
            QRect(AGap + (i % kPadColumns) * (AGap + w), AGap + (i / kPadColumns) * (AGap + h), w, h);
    return rects;
}

QString PaletteLoadFailedText()
{
    // Each text ends in a space because LoadPalette appends the reason directly.
    return LangText(
        QStringLiteral("Palet laden mislukt: "), QStringLiteral("Impossible de charger la palette : "),
        QStringLiteral("Failed to load palette: "), QStringLiteral("Palette konnte nicht geladen werden: "));
}

QString NoPaletteText()
{
    return LangText(QStringLiteral("Geen palet gekozen"), QStringLiteral("Aucune palette sélectionnée"),
                    QStringLiteral("No palette selected"), QStringLiteral("Keine Palette ausgewählt"));
}

QString StopAllText()
{
    return LangText(QStringLiteral("Alles stoppen"), QStringLiteral("Tout arrêter"),
                    QStringLiteral("Stop all"), QStringLiteral("Alles stoppen"));
}

QString PadAccessibleName(int APadNumber, const TPadInfo& AInfo)
{
    const QString pad = LangText(QStringLiteral("Jinglepad %1"), QStringLiteral("Pad de jingle %1"),
                                 QStringLiteral("Jingle pad %1"), QStringLiteral("Jingle-Pad %1"))
                            .arg(APadNumber);
    if (!AInfo.HasJingle)
        return pad + QStringLiteral(": ") +
               LangText(QStringLiteral("leeg"), QStringLiteral("vide"), QStringLiteral("empty"),
                        QStringLiteral("leer"));
    // The caption is joined on rather than filled in with arg, so a percent sign in it stays as
    // typed.
    return pad + QStringLiteral(": ") + AInfo.Caption;
}

QString JingleFailedText(int APadNumber, const QString& AError)
{
    // The number goes in first, so a "%1" in the error text is not taken for a place to fill.
    return QStringLiteral("Jingle %1: %2").arg(APadNumber).arg(AError);
}

TPaletteTab::TPaletteTab(QWidget* APage, THooks AHooks)
    : QObject(APage), FHooks(std::move(AHooks)), FPage(APage)
{
    // A page that already has a vertical layout keeps it with its margins; the bar and the pads
    // are added below what it holds.
    auto* column = qobject_cast<QVBoxLayout*>(APage->layout());
    if (!column) {
        column = new QVBoxLayout(APage);
        column->setContentsMargins(0, 0, 0, 0);
    }
    column->setSpacing(0);

    pnlPaletteBar = new QWidget(APage);
    pnlPaletteBar->setObjectName(QStringLiteral("pnlPaletteBar"));
    pnlPaletteBar->setFixedHeight(kBarHeight);
    auto* bar = new QHBoxLayout(pnlPaletteBar);
    bar->setContentsMargins(kPadGap, 0, kPadGap, 0);
    lblPaletteName = new QLabel(pnlPaletteBar);
    lblPaletteName->setObjectName(QStringLiteral("lblPaletteName"));
    // A name that contains markup such as <b> is shown as typed.
    lblPaletteName->setTextFormat(Qt::PlainText);
    lblPaletteName->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont nameFont = lblPaletteName->font();
    nameFont.setPixelSize(kNameFontPixels);
    nameFont.setBold(true);
    lblPaletteName->setFont(nameFont);
    // Cut to the room there is, not widening the bar.
    lblPaletteName->setMinimumWidth(0);
    lblPaletteName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblPaletteName->installEventFilter(this);
    bar->addWidget(lblPaletteName, 1);
    btnStopAll = new QPushButton(pnlPaletteBar);
    btnStopAll->setObjectName(QStringLiteral("btnStopAll"));
    btnStopAll->setFixedSize(kStopAllWidth, kStopAllHeight);
    connect(btnStopAll, &QPushButton::clicked, this, [this] { StopAllClick(); });
    bar->addWidget(btnStopAll, 0, Qt::AlignVCenter);
    column->addWidget(pnlPaletteBar);

    pnlPads = new QWidget(APage);
    pnlPads->setObjectName(QStringLiteral("pnlPads"));
    pnlPads->installEventFilter(this);
    column->addWidget(pnlPads, 1);

    FPaletteName = NoPaletteText();
    // Comes last because it writes to the label and the button. It also calls the SelectedPalette
    // hook, which must therefore be usable while the tab is still being constructed.
    ApplyLanguage();
}

TPaletteTab::~TPaletteTab() = default;

TJinglePlayer* TPaletteTab::Player() const
{
    return FHooks.Player ? FHooks.Player() : nullptr;
}

// Without the hook the layout counts as not frozen.
bool TPaletteTab::Frozen() const
{
    return FHooks.LayoutFrozen && FHooks.LayoutFrozen();
}

TJinglePad* TPaletteTab::Pad(int AIndex) const
{
    return AIndex >= 0 && AIndex < kPadCount ? FPads[std::size_t(AIndex)].data() : nullptr;
}

// Can be called again: pads that exist are kept and only the places without one are filled. Each
// pad carries its index in its click handlers, which is also its slot in the player; the number
// shown is one higher.
void TPaletteTab::CreatePads()
{
    for (int i = 0; i < kPadCount; ++i) {
        if (FPads[std::size_t(i)])
            continue;
        auto* pad = new TJinglePad(pnlPads);
        pad->setObjectName(QStringLiteral("pad%1").arg(i + 1));
        pad->SetPadNumber(i + 1);
        pad->setProperty("tag", i);
        pad->setAccessibleName(PadAccessibleName(i + 1, pad->Info()));
        pad->OnPadClick = [this, i](TJinglePad*) { PadTrigger(i); };
        pad->OnLoopClick = [this, i](TJinglePad*) { PadToggleLoop(i); };
        FPads[std::size_t(i)] = pad;
    }
    PadsResize();
}

// FPads[0] stands for whether the pads have been made. A resize event is followed only while this
// tab is the active one, and a missing IsActiveTab hook counts as not active; a size change on a
// hidden tab is thus taken over by a later call without the flag.
void TPaletteTab::PadsResize(bool AFromResizeEvent)
{
    if (!FPads[0] || Frozen())
        return;
    if (AFromResizeEvent && !(FHooks.IsActiveTab && FHooks.IsActiveTab()))
        return;
    const auto rects = PadLayout(pnlPads->width(), pnlPads->height());
    // When there is no room for the grid the pads keep their last geometry.
    if (!rects)
        return;
    for (int i = 0; i < kPadCount; ++i)
        if (TJinglePad* pad = FPads[std::size_t(i)])
            pad->setGeometry((*rects)[std::size_t(i)]);
}

void TPaletteTab::LoadPalette()
{
    // Stopped first, since ShowPads marks each pad as not playing and gives the slots to other
    // jingles.
    if (TJinglePlayer* player = Player())
        player->StopAll();
    TPaletteInfo palette;
    if (!(FHooks.SelectedPalette && FHooks.SelectedPalette(palette)) || !FHooks.PadReader) {
        // With no palette the pads have to stay empty, so a reading begun for an earlier one is
        // called off.
        FPadsLane.Cancel();
        SetPaletteName(NoPaletteText());
        ShowPads(TPadArray{});
        return;
    }
    SetPaletteName(palette.Name);
    if (FHooks.PaletteChosen)
        FHooks.PaletteChosen(palette.UID);
    // Until the new pads are in, none is shown: a press cannot start a jingle of the old palette.
    ShowPads(TPadArray{});
    struct TAnswer
    {
        TPadArray Pads{};
        QString Error; // empty when every pad was read
    };
    FPadsLane.Start(
        [reader = FHooks.PadReader(), palette](const TJobCancel&) {
            TAnswer answer;
            try {
                if (reader)
                    reader(palette, answer.Pads);
            } catch (const EVopaError& e) {
                answer.Error = e.Message();
            } catch (const std::exception& e) {
                answer.Error = QString::fromLocal8Bit(e.what());
            }
            return answer;
        },
        [this](TAnswer& answer) {
            if (!answer.Error.isEmpty() && FHooks.ShowStatusMessage)
                FHooks.ShowStatusMessage(PaletteLoadFailedText() + answer.Error);
            // Runs after a failure too: pads the reader filled in before it failed are shown, and
            // the others are empty.
            ShowPads(answer.Pads);
        });
}

// Resets both sides together, so that no loop or playing mark of the former palette remains on a
// pad or in the player. An empty array clears the pads and hands the player no items. Hints are
// cleared here and filled in again once the streams are prepared.
void TPaletteTab::ShowPads(const TPadArray& pads)
{
    TJinglePlayer* player = Player();
    std::array<std::optional<TMediaItem>, TJinglePlayer::kSlotCount> items;
    for (int i = 0; i < kPadCount; ++i) {
        TJinglePad* pad = FPads[std::size_t(i)];
        if (pad) {
            pad->SetInfo(pads[std::size_t(i)]);
            pad->SetPlaying(false);
            pad->SetLoop(false);
            pad->setAccessibleName(PadAccessibleName(i + 1, pad->Info()));
            pad->setToolTip(QString());
        }
        if (player)
            player->SetLoop(i, false);
        if (i < TJinglePlayer::kSlotCount && pads[std::size_t(i)].HasJingle)
            items[std::size_t(i)] = pads[std::size_t(i)].Item;
    }
    // The pads' streams are opened off the main thread and kept: a press then needs no disk.
    if (player) {
        // The callbacks are set before Prepare is called, so that they are in place whenever it
        // reports.
        player->OnPrepared = [this] { ShowPreparedPads(); };
        // The loudness joins the hints of the pads that play; a failed pad keeps its reason.
        player->OnAnalysed = [this, player] {
            for (int i = 0; i < kPadCount && i < TJinglePlayer::kSlotCount; ++i) {
                TJinglePad* pad = FPads[std::size_t(i)];
                if (pad && pad->Info().HasJingle && player->PrepareError(i).isEmpty()) {
                    pad->setToolTip(FormatLoudness(player->Loudness(i)));
                    pad->setAccessibleDescription(pad->toolTip());
                }
            }
            if (FHooks.PadsAnalysed)
                FHooks.PadsAnalysed();
        };
        player->Prepare(items);
    }
}

// Each failed pad keeps its own reason in its hint, but the status bar gets only the last one: if
// pads 2 and 5 fail, it names jingle 5.
void TPaletteTab::ShowPreparedPads()
{
    TJinglePlayer* player = Player();
    if (!player)
        return;
    QString last;
    for (int i = 0; i < kPadCount && i < TJinglePlayer::kSlotCount; ++i) {
        TJinglePad* pad = FPads[std::size_t(i)];
        const QString error = player->PrepareError(i);
        if (pad && pad->Info().HasJingle) {
            // A pad that plays shows its measured loudness in its hint.
            pad->setToolTip(error.isEmpty() ? FormatLoudness(player->Loudness(i))
                                            : JingleFailedText(i + 1, error));
            pad->setAccessibleDescription(pad->toolTip());
        }
        if (!error.isEmpty())
            last = JingleFailedText(i + 1, error);
    }
    // As a press of that pad would have told it.
    if (!last.isEmpty() && FHooks.ShowStatusMessage)
        FHooks.ShowStatusMessage(last);
}

// A press on a playing pad stops it; there is no restart. The pad's look is not changed here but
// follows at the next RefreshPads that has visuals on.
void TPaletteTab::PadTrigger(int AIndex)
{
    TJinglePad* pad = Pad(AIndex);
    if (!pad || !pad->Info().HasJingle)
        return;
    TJinglePlayer* player = Player();
    if (!player)
        return;
    if (player->IsPlaying(AIndex)) {
        player->Stop(AIndex);
        return;
    }
    QString error;
    if (!player->Start(AIndex, pad->Info().Item, error) && FHooks.ShowStatusMessage)
        FHooks.ShowStatusMessage(JingleFailedText(AIndex + 1, error));
}

void TPaletteTab::PadToggleLoop(int AIndex)
{
    TJinglePad* pad = Pad(AIndex);
    if (!pad || !pad->Info().HasJingle)
        return;
    TJinglePlayer* player = Player();
    if (!player)
        return;
    player->SetLoop(AIndex, !player->GetLoop(AIndex));
    // Read back from the player so that the pad shows the state the player holds. It has to be set
    // here because RefreshPads passes the loop state only to the deck view.
    pad->SetLoop(player->GetLoop(AIndex));
}

void TPaletteTab::StopAllClick()
{
    if (TJinglePlayer* player = Player())
        player->StopAll();
}

// With AVisuals off the pads are not painted, yet read errors are still reported and the deck view
// is still updated.
void TPaletteTab::RefreshPads(bool AVisuals, bool AFlashPhase, TDeckView* ADeck)
{
    TJinglePlayer* player = Player();
    for (int i = 0; i < kPadCount; ++i) {
        TJinglePad* pad = FPads[std::size_t(i)];
        if (!pad)
            continue;
        if (player) {
            // A jingle stopped by its file, not at its end: the status bar says why.
            const QString readError = player->TakeReadError(i);
            if (!readError.isEmpty() && FHooks.ShowStatusMessage)
                FHooks.ShowStatusMessage(JingleFailedText(i + 1, readError));
        }
        const TPadInfo& info = pad->Info();
        const bool playing = player && player->IsPlaying(i);
        // A pad that is not playing reports its full length; GetState replaces that with the time
        // left.
        std::int64_t remaining = info.Item.DurationMs;
        float progress = 0;
        float level = 0;
        if (playing)
            player->GetState(i, remaining, progress, level);
        const bool loop = player && player->GetLoop(i);
        // With 2999 ms left the pad flashes whenever AFlashPhase is on; with 3000 ms left it does
        // not yet.
        const bool flash = AFlashPhase && playing && remaining < kFlashWithinMs;
        // The deck view takes seconds: 2500 ms goes out as 2.5.
        if (ADeck)
            ADeck->UpdatePad(i, info, playing, loop, flash, progress, double(remaining) / 1000.0);
        if (!AVisuals)
            continue;
        if (playing) {
            pad->SetPlaying(true);
            pad->UpdateState(FormatPadTime(remaining), progress, level, flash);
        } else if (pad->Playing()) {
            pad->SetPlaying(false);
            pad->UpdateState(FormatPadTime(remaining), 0, 0, false);
        }
    }
}

void TPaletteTab::ApplyLanguage()
{
    btnStopAll->setText(StopAllText());
    btnStopAll->setAccessibleName(StopAllText());
    // The name is asked for again because the text for "no palette" depends on the language, and
    // FPaletteName does not tell that text from a real name.
    TPaletteInfo palette;
    if (FHooks.SelectedPalette && FHooks.SelectedPalette(palette))
        SetPaletteName(palette.Name);
    else
        SetPaletteName(NoPaletteText());
    for (int i = 0; i < kPadCount; ++i)
        if (TJinglePad* pad = FPads[std::size_t(i)])
            pad->setAccessibleName(PadAccessibleName(i + 1, pad->Info()));
}

void TPaletteTab::RepaintPads()
{
    for (const auto& pad : FPads)
        if (pad)
            pad->update();
}

void TPaletteTab::SetPaletteName(const QString& AName)
{
    // The full name is kept here and as the accessible name, because the label itself may hold a
    // shortened one.
    FPaletteName = AName;
    lblPaletteName->setAccessibleName(AName);
    RefreshPaletteNameLabel();
}

void TPaletteTab::RefreshPaletteNameLabel()
{
    const int room = std::max(0, lblPaletteName->contentsRect().width());
    // Shortened from FPaletteName and not from the label's own text, so a wider bar brings the
    // full name back.
    lblPaletteName->setText(lblPaletteName->fontMetrics().elidedText(FPaletteName, Qt::ElideRight, room));
}

bool TPaletteTab::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AEvent->type() == QEvent::Resize) {
        if (AWatched == pnlPads)
            PadsResize(true);
        else if (AWatched == lblPaletteName)
            RefreshPaletteNameLabel();
    }
    // The base class returns false, so the watched widgets still handle their own resize.
    return QObject::eventFilter(AWatched, AEvent);
}

} // namespace vopa
