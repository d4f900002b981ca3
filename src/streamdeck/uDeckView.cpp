/*
 * Turns the state of the jingle pads into key pictures and the deck's key changes into press and
 * hold events. Poll drives it: it notices that the connection came or went, retries while there is
 * none, drains the key changes, finds held keys and advances the intro. UpdatePad composes what a
 * key should show, compares that with the record in FShown and draws and sends only a difference.
 * One scratch picture, FBitmap, serves each key in turn, so a picture is handed to FDeck before
 * the next is drawn. Pads stay undrawn until Poll has taken up a connection and the intro has
 * ended.
 */
#include "uDeckView.h"

#include "core/uColors.h"
#include "core/uUtils.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace vopa {

namespace {

// Milliseconds on the clock of Now(). The intro lasts 4000 ms: sparkles for the first 2000, then
// the words. A sparkle step falls due at the first tick at least 90 ms after the last one, so with
// a 40 ms tick every 120 ms.
constexpr std::int64_t kHoldMs = 600;
constexpr std::int64_t kRetryMs = 2000;
constexpr std::int64_t kIntroMs = 4000;
constexpr std::int64_t kSparkleMs = 2000;
constexpr std::int64_t kSparkleStepMs = 90;
constexpr int kProgressMaxSteps = 36;
// Must equal the width of the track rectangle in DrawPad, which runs from 5 to 67.
constexpr int kProgressTrackPixels = 62;

const QColor kSparkleColors[] = {
    QColor(0xE6, 0x3C, 0x32), QColor(0xF0, 0x96, 0x1E), QColor(0xF5, 0xD7, 0x32), QColor(0x3C, 0xD2, 0x6E),
    QColor(0x28, 0xC8, 0xC8), QColor(0x3C, 0x82, 0xF0), QColor(0x96, 0x5A, 0xE6), QColor(0xF0, 0x5A, 0xB4),
    QColor(0xAA, 0xE6, 0x3C), QColor(0xEB, 0xEB, 0xEB),
};

// Rectangles are given as left, top, right, bottom with right and bottom exclusive.
QRect edges(int left, int top, int right, int bottom)
{
    // QRect wants a width and a height: edges(5, 66, 67, 69) is 62 wide and 3 high.
    return QRect(left, top, right - left, bottom - top);
}

QFont sansFont(int pixelHeight)
{
    QFont f;
    f.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    // Pixels rather than points, so the text fills the same part of a key whatever the screen's
    // resolution. Qt refuses a pixel size of 0 or less, hence the lower bound of 1.
    f.setPixelSize(std::max(1, pixelHeight));
    f.setBold(true);
    return f;
}

QFont symbolFont(int pixelHeight)
{
    QFont f = sansFont(pixelHeight);
    // Replaces only the family list; the size, weight and style hint set by sansFont stay.
    f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans Symbols2"),
                   QStringLiteral("Noto Sans Symbols"), QStringLiteral("Noto Sans")});
    return f;
}

QFont emojiFont(int pixelHeight)
{
    QFont f = sansFont(pixelHeight);
    f.setFamilies(
        {QStringLiteral("Noto Color Emoji"), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans")});
    return f;
}

void drawLine(QPainter& p, const QRect& r, const QFont& font, const QColor& color, int align,
              const QString& text)
{
    // Font and pen stay set on the painter after the call, so whatever draws next has to choose
    // its own.
    if (text.isEmpty())
        return;
    p.setFont(font);
    p.setPen(color);
    p.drawText(r, align | Qt::TextSingleLine, text);
}

// The colour as a number with red in the low byte.
unsigned colorNumber(const QColor& c)
{
    // The default pad colour 0x28, 0x34, 0x42 becomes 0x423428.
    const QRgb rgb = c.rgb();
    return unsigned(qRed(rgb)) | unsigned(qGreen(rgb)) << 8 | unsigned(qBlue(rgb)) << 16;
}

std::unique_ptr<TDeckView>& ProcessView()
{
    // One holder shared by DeckView and InstallDeckView, made at the first call of either.
    static std::unique_ptr<TDeckView> view;
    return view;
}

} // namespace

TDeckView& DeckView()
{
    auto& view = ProcessView();
    if (!view)
        view = std::make_unique<TDeckView>();
    return *view;
}

void InstallDeckView(std::unique_ptr<TDeckView> view)
{
    // Destroys the view held so far, so a reference obtained earlier from DeckView() is no longer
    // valid. After nullptr the next DeckView() creates a fresh, disabled view.
    ProcessView() = std::move(view);
}

void DrawDeckWrappedText(QPainter& painter, const QRect& rect, const QString& text, int pixelHeight)
{
    if (text.isEmpty() || rect.height() <= 2)
        return;
    QString shown = text;
    // QTextLayout breaks at the line separator character and not at a newline. Dropping the
    // carriage returns first makes a CR LF pair a single break.
    shown.remove(QLatin1Char('\r'));
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    // The font is measured for the device painted on, so that the line breaks match what is drawn.
    const QFont font = sansFont(pixelHeight);
    QTextLayout layout(shown, font, painter.device());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Breaks the text into lines of the rectangle's width and stacks them from y = 0; height ends
    // as the total. The positions are relative to the rectangle's top, which both ways of drawing
    // below add again.
    layout.beginLayout();
    qreal height = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();

    painter.setFont(font);
    if (height < rect.height()) {
        layout.draw(&painter, QPointF(rect.left(), rect.top() + (rect.height() - height) / 2));
        return;
    }
    // Too long: the lines that fit, the last of them ending in an ellipsis.
    painter.save();
    // The first line is drawn even when it alone is taller than the rectangle; the clip keeps it
    // from spilling over its neighbours.
    painter.setClipRect(rect);
    const QFontMetricsF metrics(font, painter.device());
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const bool nextFits =
            i + 1 < layout.lineCount() && layout.lineAt(i + 1).rect().bottom() <= rect.height();
        if (nextFits) {
            line.draw(&painter, rect.topLeft());
            continue;
        }
        // Takes all text from this line to the end, not just the line's own part: only the surplus
        // makes elidedText cut it and add the ellipsis. Breaks become spaces because it is drawn
        // as one line.
        QString rest = shown.mid(line.textStart());
        rest.replace(QChar::LineSeparator, QLatin1Char(' '));
        const QString elided = metrics.elidedText(rest, Qt::ElideRight, rect.width());
        painter.drawText(QRectF(rect.left(), rect.top() + line.y(), rect.width(), line.height()),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, elided);
        break;
    }
    painter.restore();
}

TDeckView::TDeckView(std::shared_ptr<IDeckTransport> transport, TClock clock)
    : FDeck(std::move(transport)), FClock(std::move(clock)),
      FBitmap(kDeckKeyPixels, kDeckKeyPixels, QImage::Format_RGB32)
{
    // A QImage made from a size has undefined contents, and Bitmap() can be read before anything
    // was drawn.
    FBitmap.fill(Qt::black);
}

// The device thread resets and closes the device when FDeck goes (without being waited for).
TDeckView::~TDeckView() = default;

std::int64_t TDeckView::Now() const
{
    return FClock ? FClock() : TickCount64();
}

void TDeckView::SetEnabled(bool enabled)
{
    if (enabled == FEnabled)
        return;
    FEnabled = enabled;
    if (enabled) {
        // Lifts the retry pause, so enabling again within 2 seconds of the last attempt need not
        // wait. If the worker is still busy, for instance with the disconnect, TryConnect returns
        // and the next Poll tries again.
        FTried = false;
        TryConnect(Now());
        return;
    }
    StopIntro();
    FDeck.Disconnect(true);
    // Poll does nothing while disabled, so the disconnect has to be reported here. The flag is
    // cleared before the event, which keeps UpdatePad from drawing in its handler.
    if (FWasConnected) {
        FWasConnected = false;
        if (OnConnectionChange)
            OnConnectionChange(*this);
    }
}

void TDeckView::Poll()
{
    if (!FEnabled)
        return;
    // Read once: the device thread can change it at any moment, and the whole pass has to work
    // with one answer.
    const bool connected = FDeck.Connected();
    if (connected && !FWasConnected) {
        // The device thread opened it (reset and brightness done there): fresh pictures, and the
        // intro when this was the first attempt.
        FDown.fill(false);
        // A release can be missed while the device is away; a key left marked as down would raise
        // a hold nobody made.
        FDownTick.fill(0);
        FHeld.fill(false);
        InvalidateAll();
        if (FIntroAttempt != 0 && FDeck.ConnectedAttempt() == FIntroAttempt)
            StartIntro(Now());
        FIntroAttempt = 0;
    }
    if (connected) {
        int key = -1;
        bool pressed = false;
        // Empties the queue before looking for holds. A key pressed and released between two ticks
        // raises OnPadPress, but is up again by the hold check and raises no hold.
        while (FDeck.NextKeyEvent(key, pressed)) {
            if (key < 0 || key >= kDeckKeyCount)
                continue;
            const auto k = std::size_t(key);
            FHeld[k] = false;
            if (pressed) {
                FDown[k] = true;
                // The time at which Poll takes up the press, not that of the press itself; holds
                // are counted from here.
                FDownTick[k] = Now();
                if (OnPadPress)
                    OnPadPress(*this, key);
            } else {
                FDown[k] = false;
                FDownTick[k] = 0;
            }
        }
        const std::int64_t now = Now();
        for (int i = 0; i < kDeckKeyCount; ++i) {
            const auto k = std::size_t(i);
            // A press taken up at 1000 raises its hold at the first tick at or after 1600. FHeld
            // then blocks a repeat until the next change of that key.
            if (FDown[k] && !FHeld[k] && now - FDownTick[k] >= kHoldMs) {
                FHeld[k] = true;
                if (OnPadHold)
                    OnPadHold(*this, i);
            }
        }
        if (FIntroRunning)
            IntroStep(now);
    } else {
        StopIntro();
        // Called on every tick without a connection; TryConnect itself keeps the attempts apart.
        TryConnect(Now());
    }
    if (connected != FWasConnected) {
        // Set before the event, so a handler may call UpdatePad at once. Until this point
        // UpdatePad ignores its calls, unless the connection was already known.
        FWasConnected = connected;
        if (OnConnectionChange)
            OnConnectionChange(*this);
    }
}

void TDeckView::TryConnect(std::int64_t now)
{
    if (FTried && now - FLastTry < kRetryMs)
        return;
    // An attempt still on its way (a device that takes its time to list or open) is not
    // stacked with another one.
    if (FDeck.Busy())
        return;
    // Noted only once an attempt really starts: one put off by a busy worker costs no 2-second
    // pause.
    FTried = true;
    FLastTry = now;
    // The first attempt uses up the intro even when it fails, so a deck plugged in later goes
    // straight to the pads.
    const bool introWanted = FIntroPending;
    FIntroPending = false;
    StopIntro();
    const std::uint64_t attempt = FDeck.Connect(80);
    // The intro follows only a connection made by the very first attempt.
    FIntroAttempt = introWanted ? attempt : 0;
}

bool TDeckView::WaitIdle(int timeoutMs)
{
    return FDeck.WaitIdle(timeoutMs);
}

void TDeckView::SetCountdownKey(int AIndex)
{
    // Anything outside the keys means no countdown key; 15 is treated like -1.
    const int key = AIndex >= 0 && AIndex < kDeckKeyCount ? AIndex : -1;
    if (key == FCountdownKey)
        return;
    // Both the key that gave up the countdown and the one that takes it are drawn anew.
    if (FCountdownKey >= 0)
        FShown[std::size_t(FCountdownKey)].Valid = false;
    if (key >= 0)
        FShown[std::size_t(key)].Valid = false;
    FCountdownKey = key;
}

void TDeckView::SetCountdown(const QString& AClock, const QString& ACaption, bool AWarning, bool ALit)
{
    // Assigning equal texts keeps the shared data, so an unchanged tick allocates nothing.
    if (FCountdownClock != AClock)
        FCountdownClock = AClock;
    if (FCountdownCaption != ACaption)
        FCountdownCaption = ACaption;
    FCountdownWarning = AWarning;
    FCountdownLit = ALit;
}

void TDeckView::DrawCountdown(const QColor& background)
{
    const QColor text = FCountdownWarning ? QColor(230, 60, 50) : ContrastTextColor(background);
    QPainter p(&FBitmap);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(FBitmap.rect(), background);
    const QColor frame = FCountdownWarning ? text : FTheme.Accent;
    p.fillRect(0, 0, kDeckKeyPixels, 2, frame);
    p.fillRect(0, kDeckKeyPixels - 2, kDeckKeyPixels, 2, frame);
    p.fillRect(0, 0, 2, kDeckKeyPixels, frame);
    p.fillRect(kDeckKeyPixels - 2, 0, 2, kDeckKeyPixels, frame);
    // While unlit only the time is left out; frame and caption stay, which makes the time blink.
    if (FCountdownLit)
        drawLine(p, edges(2, 12, 70, 40), sansFont(19), text, Qt::AlignCenter, FCountdownClock);
    // DrawDeckWrappedText takes its colour from the painter's pen, so the pen is set before each
    // call.
    p.setPen(BlendColors(ContrastTextColor(background), background, 0.75));
    DrawDeckWrappedText(p, edges(3, 42, 69, 66), FCountdownCaption, 11);
}

void TDeckView::InvalidateAll()
{
    // UpdatePad builds its records with Valid set, so a cleared one equals none of them and the
    // key is sent again.
    for (auto& s : FShown)
        s.Valid = false;
}

void TDeckView::SetTheme(const TDeckTheme& theme)
{
    if (theme == FTheme)
        return;
    FTheme = theme;
    InvalidateAll();
}

void TDeckView::StartIntro(std::int64_t now)
{
    FRandom.seed(std::uint32_t(TickCount64()) ^ std::random_device{}());
    FIntroRunning = true;
    FIntroStart = now;
    // Makes the first sparkle due at once, in the same Poll that starts the intro.
    FIntroNextStep = 0;
    FIntroTextShown = false;
}

void TDeckView::IntroStep(std::int64_t now)
{
    const std::int64_t elapsed = now - FIntroStart;
    if (elapsed >= kIntroMs) {
        StopIntro();
        // FShown holds no record of intro pictures, so every key must count as changed for the
        // pads to replace them.
        InvalidateAll();
        return;
    }
    if (elapsed < kSparkleMs) {
        if (now < FIntroNextStep)
            return;
        // Counted from this tick, not from when the step was due: a late tick delays the sparkles
        // instead of bunching them.
        FIntroNextStep = now + kSparkleStepMs;
        // Both bounds are inclusive: 0 to 9 for the ten colours. Two keys may get the same colour.
        std::uniform_int_distribution<int> colorPick(0, int(std::size(kSparkleColors)) - 1);
        // Four different keys: a key holds one picture at a time on its way to the device.
        std::array<int, kDeckKeyCount> keys{};
        std::iota(keys.begin(), keys.end(), 0);
        std::shuffle(keys.begin(), keys.end(), FRandom);
        for (int i = 0; i < 4; ++i) {
            FBitmap.fill(kSparkleColors[colorPick(FRandom)]);
            FDeck.SetKeyImage(keys[std::size_t(i)], FBitmap);
        }
        return;
    }
    if (FIntroTextShown)
        return;
    // The words are sent once and stay until the intro's time is up.
    FIntroTextShown = true;
    const QString words[] = {QStringLiteral("VOPA"), QStringLiteral("LIVE"), QString()};
    const QColor letterFill = BlendColors(FTheme.Accent, Qt::black, 0.55);
    for (int key = 0; key < kDeckKeyCount; ++key) {
        const QString& word = words[key / kDeckColumns];
        const int col = key % kDeckColumns;
        // Centres the word in its row, rounding to the left: with 5 columns a word of 4 letters
        // starts at column 0 and leaves the last key dark. The empty word has no letter for any
        // column, so its whole row is dark.
        const int c0 = (kDeckColumns - int(word.size())) / 2;
        const int letter = col - c0; // from 0
        QPainter p(&FBitmap);
        if (col >= c0 && letter < word.size()) {
            p.fillRect(FBitmap.rect(), letterFill);
            drawLine(p, FBitmap.rect(), sansFont(48), Qt::white, Qt::AlignCenter, word.mid(letter, 1));
        } else {
            p.fillRect(FBitmap.rect(), QColor(0x0A, 0x0C, 0x0E));
        }
        // Painting has to be finished before the picture is handed over, and before the next round
        // opens a new painter on the same bitmap.
        p.end();
        FDeck.SetKeyImage(key, FBitmap);
    }
}

long long TDeckView::PadSeconds(double seconds)
{
    // Whole seconds, fraction cut off; negative (and not-a-number) counts as 0.
    const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, 1.0e12);
    // The upper bound keeps the conversion within range, even for infinity. 59.99 gives 59.
    return static_cast<long long>(clamped);
}

QString TDeckView::PadTimeText(double seconds)
{
    // 75 seconds gives 1:15 and 3725 gives 1:02:05; the leading part is not padded.
    const long long s = PadSeconds(seconds);
    if (s < 3600)
        return QString::asprintf("%lld:%.2lld", s / 60, s % 60);
    return QString::asprintf("%lld:%.2lld:%.2lld", s / 3600, (s / 60) % 60, s % 60);
}

int TDeckView::ProgressSteps(float progress)
{
    // Rounding to 36 steps limits how often a playing pad changes: 0.5 gives 18, and small
    // movements within a step send no new picture.
    const double p = std::isnan(progress) ? 0.0 : std::clamp(double(progress), 0.0, 1.0);
    return int(std::nearbyint(p * kProgressMaxSteps)); // halves to even
}

int TDeckView::ProgressBarLength(int steps)
{
    // 18 steps give 31 pixels and 36 the full 62; a single step already shows 2.
    return int(std::nearbyint(double(steps) / kProgressMaxSteps * kProgressTrackPixels));
}

QString TDeckView::StateKey(int index, const TPadInfo& info, const QColor& background, const QColor& frame,
                            bool playing, bool loop, const QString& timeText, int steps)
{
    // Caption, icon and time are appended outside the format string, so a percent sign in them
    // stays plain text.
    return QString::asprintf("P%d|%.6x|%.6x|%d%d%d|", index, colorNumber(background), colorNumber(frame),
                             int(info.HasJingle), int(playing), int(loop)) +
           info.Caption + QLatin1Char('|') + info.IconSymbol + QLatin1Char('|') + timeText +
           QLatin1Char('|') + QString::number(steps);
}

void TDeckView::UpdatePad(int index, const TPadInfo& info, bool playing, bool loop, bool flash,
                          float progress, double seconds)
{
    // Tests FWasConnected, not the live state, so no pad is drawn before Poll has cleared the
    // records for a new connection. FShown is left alone here, so a skipped change is still seen
    // by a later call.
    if (!FWasConnected || FIntroRunning || index < 0 || index >= kDeckKeyCount)
        return;
    QColor background;
    if (info.HasJingle && !info.ColorHex.isEmpty())
        background = HexToColor(info.ColorHex, kDefaultPadColor);
    else if (FTheme.Dark)
        background = BlendColors(FTheme.Window, Qt::white, 0.93);
    else
        background = BlendColors(FTheme.Window, Qt::black, 0.94);
    QColor frame = FTheme.Accent;
    // The flash counts only while playing; each change of it alters the frame colour and so sends
    // a new picture.
    if (playing)
        frame = flash ? QColor(Qt::white) : BlendColors(FTheme.Accent, Qt::white, 0.55);
    auto& stored = FShown[std::size_t(index)];
    if (index == FCountdownKey && !info.HasJingle) {
        // The countdown's texts live in the caption and icon fields, so an unchanged second
        // compares equal without allocating.
        TShown shown;
        shown.Valid = true;
        // Frame stays unset: the frame colour follows from the warning flag and the theme's
        // accent, and SetTheme invalidates every key when the accent changes.
        shown.Background = background.rgb();
        shown.Caption = FCountdownClock;
        shown.IconSymbol = FCountdownCaption;
        // Keeps this record from ever equalling that of a pad, whose texts share the same fields.
        shown.Countdown = true;
        shown.Warning = FCountdownWarning;
        shown.Lit = FCountdownLit;
        if (shown == stored)
            return;
        stored = shown;
        DrawCountdown(background);
        FDeck.SetKeyImage(index, FBitmap);
        return;
    }
    const int steps = ProgressSteps(progress);
    // Filled by position, so the order must follow the fields of TShown; the countdown fields keep
    // their defaults. The seconds are compared as a whole number, which decides the time text
    // completely.
    const TShown shown{true, background.rgb(), frame.rgb(),     info.HasJingle,      playing,
                       loop, info.Caption,     info.IconSymbol, PadSeconds(seconds), steps};
    if (shown == stored)
        return;
    stored = shown;
    // The time text is built only now, after the comparison, so an unchanged pad costs no string.
    DrawPad(index, info, playing, loop, background, frame, PadTimeText(seconds), steps);
    FDeck.SetKeyImage(index, FBitmap);
}

void TDeckView::DrawPad(int index, const TPadInfo& info, bool playing, bool loop, const QColor& background,
                        const QColor& frame, const QString& timeText, int steps)
{
    const QColor text = ContrastTextColor(background);
    const QColor number = BlendColors(text, background, 0.55);
    const QColor track = BlendColors(text, background, 0.15);

    QPainter p(&FBitmap);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // FBitmap still holds the picture of whichever key was drawn last; this covers all of it.
    p.fillRect(FBitmap.rect(), background);
    // The frame covers the outer pen-width pixels, as an outline of that width drawn on the edge would.
    const int w = playing ? 4 : 2;
    p.fillRect(0, 0, kDeckKeyPixels, w, frame);
    p.fillRect(0, kDeckKeyPixels - w, kDeckKeyPixels, w, frame);
    p.fillRect(0, 0, w, kDeckKeyPixels, frame);
    p.fillRect(kDeckKeyPixels - w, 0, w, kDeckKeyPixels, frame);

    const QString padNumber = QString::number(index + 1);
    if (info.HasJingle) {
        drawLine(p, edges(5, 3, 30, 18), sansFont(12), number, Qt::AlignLeft | Qt::AlignTop, padNumber);
        if (loop)
            drawLine(p, edges(46, 1, 67, 21), symbolFont(17), frame, Qt::AlignRight | Qt::AlignTop,
                     QString(QChar(0x21BB)));
        // The wrapped caption is drawn with the painter's pen, which drawLine left in the colour
        // of the number or the loop sign.
        p.setPen(text);
        if (!info.IconSymbol.isEmpty()) {
            drawLine(p, edges(3, 14, 69, 35), emojiFont(18), text, Qt::AlignCenter, info.IconSymbol);
            p.setPen(text);
            DrawDeckWrappedText(p, edges(3, 32, 69, 50), info.Caption, 10);
        } else {
            DrawDeckWrappedText(p, edges(3, 16, 69, 50), info.Caption, 11);
        }
        drawLine(p, edges(3, 51, 69, 66), sansFont(12), text, Qt::AlignCenter, timeText);
        // Has to come after the frame: while playing, the 4-pixel frame begins at row 68, the
        // track's last row. At 18 steps the bar runs from 5 to 36.
        p.fillRect(edges(5, 66, 67, 69), track);
        if (steps > 0)
            p.fillRect(edges(5, 66, 5 + ProgressBarLength(steps), 69), BlendColors(text, background, 0.85));
    } else {
        p.setPen(number);
        DrawDeckWrappedText(p, edges(4, 4, 68, 68), padNumber, 24);
    }
}

} // namespace vopa
