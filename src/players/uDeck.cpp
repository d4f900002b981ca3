/*
 * Shows and operates one player: a card with title, meters, waveform, buttons, times and a tempo
 * slider on top of FPlayer. User actions call FPlayer and then Sync, which takes the player's
 * change flags and refreshes the widgets they concern; the player's callbacks and the display
 * ticks end in Sync too. Warning and state faces are separate widgets laid over the normal
 * controls, and event filters keep them in place when layouts move things. The text label, the
 * meter and the icon ignore a value they already show, which keeps frequent ticks cheap.
 */
#include "uDeck.h"

#include "core/uColors.h"
#include "core/uLanguage.h"
#include "core/uUtils.h"
#include "library/uFiles.h"
#include "uPaintHelpers.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace vopa {

// --- Symbols -----------------------------------------------------------------------------------

void PaintDeckGlyph(QPainter& painter, const QRectF& box, TDeckGlyph glyph, const QColor& color)
{
    // A box without area, as before the first layout, draws nothing. Returning before save() keeps
    // save and restore paired.
    if (glyph == TDeckGlyph::None || box.width() <= 0 || box.height() <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // Glyphs are sized by the shorter side and centred, so a wide button does not stretch them.
    const double s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    switch (glyph) {
    case TDeckGlyph::Play: {
        // The triangle's centre of mass lies a third of the way from its flat side. Starting at
        // -0.4 w puts it at about -0.07 w, so the glyph looks centred although its box is not.
        const double h = s * 0.8, w = h * 0.85;
        QPainterPath p;
        p.moveTo(c.x() - w * 0.4, c.y() - h / 2);
        p.lineTo(c.x() + w * 0.6, c.y());
        p.lineTo(c.x() - w * 0.4, c.y() + h / 2);
        p.closeSubpath();
        painter.drawPath(p);
        break;
    }
    case TDeckGlyph::Pause: {
        // The left bar ends at -0.35 w and the right one begins at +0.35 w, which leaves a gap of
        // 0.7 w around the centre.
        const double h = s * 0.75, w = h * 0.28;
        painter.drawRect(QRectF(c.x() - w * 1.35, c.y() - h / 2, w, h));
        painter.drawRect(QRectF(c.x() + w * 0.35, c.y() - h / 2, w, h));
        break;
    }
    case TDeckGlyph::Stop: {
        const double a = s * 0.66;
        painter.drawRect(QRectF(c.x() - a / 2, c.y() - a / 2, a, a));
        break;
    }
    case TDeckGlyph::Music: {
        // Two beamed eighth notes.
        const double h = s * 0.8;
        const double headW = h * 0.3, headH = h * 0.22, stem = std::max(1.0, h * 0.08);
        const QPointF head1(c.x() - h * 0.28, c.y() + h * 0.3), head2(c.x() + h * 0.25, c.y() + h * 0.22);
        painter.drawEllipse(head1, headW / 2, headH / 2);
        painter.drawEllipse(head2, headW / 2, headH / 2);
        // Each stem ends flush with the right edge of its note head: head centre plus half a head,
        // minus the stem's own width.
        const double x1 = head1.x() + headW / 2 - stem, x2 = head2.x() + headW / 2 - stem;
        const double top1 = c.y() - h * 0.38, top2 = c.y() - h * 0.46;
        painter.drawRect(QRectF(x1, top1, stem, head1.y() - top1));
        painter.drawRect(QRectF(x2, top2, stem, head2.y() - top2));
        QPainterPath beam;
        beam.moveTo(x1, top1);
        beam.lineTo(x2 + stem, top2);
        beam.lineTo(x2 + stem, top2 + h * 0.14);
        beam.lineTo(x1, top1 + h * 0.14);
        beam.closeSubpath();
        painter.drawPath(beam);
        break;
    }
    case TDeckGlyph::Jingle: {
        // A loudspeaker with two sound waves.
        const double h = s * 0.8;
        QPainterPath body;
        body.moveTo(c.x() - h * 0.45, c.y() - h * 0.15);
        body.lineTo(c.x() - h * 0.25, c.y() - h * 0.15);
        body.lineTo(c.x() + h * 0.0, c.y() - h * 0.4);
        body.lineTo(c.x() + h * 0.0, c.y() + h * 0.4);
        body.lineTo(c.x() - h * 0.25, c.y() + h * 0.15);
        body.lineTo(c.x() - h * 0.45, c.y() + h * 0.15);
        body.closeSubpath();
        painter.drawPath(body);
        // The body was filled without a pen; the waves need the opposite, a pen and no brush. The
        // restore at the end undoes both for the caller.
        QPen pen(color, std::max(1.0, h * 0.08), Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        for (int i = 1; i <= 2; ++i) {
            // Both waves share one centre, 0.05 h right of the middle, with radii of 0.17 h and
            // 0.34 h. They run from -45 to +45 degrees, counted in sixteenths.
            const double r = h * 0.17 * i;
            painter.drawArc(QRectF(c.x() + h * 0.05 - r, c.y() - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
        }
        break;
    }
    case TDeckGlyph::None:
        break;
    }
    painter.restore();
}

// --- TDeckTextLabel ----------------------------------------------------------------------------

TDeckTextLabel::TDeckTextLabel(QWidget* parent) : QWidget(parent)
{
    // Clicks pass through to the widget below, so the label can lie over other controls without
    // taking their mouse input.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TDeckTextLabel::SetText(QStringView text)
{
    // Longer texts are cut at the buffer's capacity. The comparison uses the cut text, so an
    // overlong text that stays the same causes no repaint either.
    const int n = int(std::min<qsizetype>(text.size(), TDeckText::kCapacity));
    if (n == FText.Length && FText.View() == text.left(n))
        return;
    // The characters are copied into the label's own buffer, so the caller's view has to live only
    // for this call.
    std::copy_n(text.utf16(), n, FText.Chars.begin());
    FText.Length = n;
    MeasureText();
    update();
}

void TDeckTextLabel::SetAlignment(Qt::Alignment alignment)
{
    FAlignment = alignment;
    update();
}

void TDeckTextLabel::SetColor(const QColor& color)
{
    if (color == FColor)
        return;
    FColor = color;
    update();
}

void TDeckTextLabel::MeasureText()
{
    // Digits and a colon: the widths are summed per character, no text layout needed.
    const QFontMetrics fm(font());
    int w = 0;
    for (int i = 0; i < FText.Length; ++i)
        w += fm.horizontalAdvance(QChar(FText.Chars[std::size_t(i)]));
    FTextWidth = w;
}

QSize TDeckTextLabel::sizeHint() const
{
    // At least as wide as 00:00, so a label without text keeps its room in the layout.
    const QFontMetrics fm(font());
    return {std::max(FTextWidth, fm.horizontalAdvance(QStringLiteral("00:00"))), fm.height()};
}

void TDeckTextLabel::paintEvent(QPaintEvent*)
{
    if (FText.Length == 0)
        return;
    QPainter painter(this);
    painter.setFont(font());
    // While no valid colour is set the palette decides, and the text follows a change of theme.
    painter.setPen(FColor.isValid() ? FColor : palette().color(QPalette::WindowText));
    // fromRawData wraps the buffer without copying it, so this string must not outlive FText or a
    // change to it.
    const QString text =
        QString::fromRawData(reinterpret_cast<const QChar*>(FText.Chars.data()), FText.Length);
    painter.drawText(rect(), int(FAlignment) | Qt::TextSingleLine, text);
}

void TDeckTextLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The cached width belongs to the old font. It is measured again before updateGeometry,
    // because sizeHint uses it.
    if (event->type() == QEvent::FontChange) {
        MeasureText();
        updateGeometry();
    }
}

// --- TDeckMeter --------------------------------------------------------------------------------

TDeckMeter::TDeckMeter(QWidget* parent) : QWidget(parent)
{
    // Qt does not clear the background of a widget with this attribute, so paintEvent has to cover
    // the whole rectangle; its first fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumWidth(6);
}

void TDeckMeter::SetValue(int value)
{
    // Clamped before the comparison, so 120 after 100 counts as unchanged.
    value = std::clamp(value, 0, 100);
    if (value == FValue)
        return;
    FValue = value;
    update();
}

void TDeckMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, palette().color(QPalette::Base));
    const int filled = RoundEven(r.height() * FValue / 100.0);
    if (filled <= 0)
        return;
    // Green up to -6 dB, yellow up to -3 dB, red above (the scale is linear in dB: -60..0).
    const int yellowFrom = r.height() - RoundEven(r.height() * 90 / 100.0);
    // On a scale of 60 dB, 95 % of the height stands for 57 dB above the foot, which is -3 dB; in
    // the same way 90 % is -6 dB.
    const int redFrom = r.height() - RoundEven(r.height() * 95 / 100.0);
    // Y grows downwards, so a louder signal gives a smaller top. At height 200 and value 93,
    // filled is 186 and top 14, with yellowFrom 20 and redFrom 10: green fills 20 to 200, yellow
    // 14 to 20, and red is skipped because 14 is not below 10.
    const int top = r.height() - filled;
    painter.fillRect(QRect(0, std::max(top, yellowFrom), r.width(), r.height() - std::max(top, yellowFrom)),
                     QColor(40, 180, 90));
    if (top < yellowFrom)
        painter.fillRect(QRect(0, std::max(top, redFrom), r.width(), yellowFrom - std::max(top, redFrom)),
                         kIntroYellow);
    if (top < redFrom)
        painter.fillRect(QRect(0, top, r.width(), redFrom - top), kWarningRed);
}

// --- Buttons and faces -------------------------------------------------------------------------

TDeckGlyphButton::TDeckGlyphButton(TDeckGlyph glyph, const QString& text, QWidget* parent)
    : QPushButton(text, parent), FGlyph(glyph)
{
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setMinimumHeight(30);
}

void TDeckGlyphButton::paintEvent(QPaintEvent* event)
{
    // The base class draws the frame and the text first; the glyph goes on top and would be
    // painted over in the other order.
    QPushButton::paintEvent(event);
    if (FGlyph == TDeckGlyph::None)
        return;
    QPainter painter(this);
    // The style greys out only what it draws itself, so the glyph has to pick the disabled colour
    // by hand.
    const QColor color =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    // Integer arithmetic: a button of 80 x 30 gives 30 * 55 / 100 = 16.
    const int side = std::min(width(), height()) * 55 / 100;
    PaintDeckGlyph(painter, QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side), FGlyph,
                   color);
}

// A coloured cover over a button that makes the player's state stand out. As the button's child it
// moves and is destroyed with it. It leaves a rim of 3 pixels of the button free on each side and
// starts hidden.
TDeckFace::TDeckFace(TDeckGlyphButton* button, const QColor& background, const QColor& glyphColor)
    : QWidget(button), FButton(button), FBackground(background), FGlyphColor(glyphColor)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
    // A child moves with its parent but is not resized with it, so the face watches the button's
    // resize events.
    button->installEventFilter(this);
    setGeometry(button->rect().adjusted(3, 3, -3, -3));
    hide();
}

void TDeckFace::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), FBackground);
    // Measured on the button and not on the smaller face, so the glyph is as large as the one it
    // covers.
    const int side = std::min(FButton->width(), FButton->height()) * 55 / 100;
    PaintDeckGlyph(painter, QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side),
                   FButton->Glyph(), FGlyphColor);
}

void TDeckFace::mousePressEvent(QMouseEvent* event)
{
    // The face lies over the button and takes its mouse input, so without OnClick a covered button
    // would seem dead. It acts on the press, whereas the button's clicked signal comes on release.
    if (event->button() == Qt::LeftButton && OnClick)
        OnClick();
}

bool TDeckFace::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FButton && event->type() == QEvent::Resize)
        setGeometry(FButton->rect().adjusted(3, 3, -3, -3));
    // The event is only observed: the base class returns false, and the button goes on to handle
    // its own resize.
    return QWidget::eventFilter(watched, event);
}

// --- TfraDeck ----------------------------------------------------------------------------------

namespace {

QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text = {})
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// Returns the pointer with its own type, so that creating, naming and assigning a widget fit in
// one expression.
template <typename T> T* Named(T* widget, const QString& name)
{
    widget->setObjectName(name);
    return widget;
}

// The icon beside the title, drawn in the player's colour.
class TDeckIcon : public QWidget
{
public:
    explicit TDeckIcon(QWidget* parent) : QWidget(parent) { setFixedSize(30, 42); }
    void Set(TDeckGlyph glyph, const QColor& color)
    {
        if (glyph == FGlyph && color == FColor)
            return;
        FGlyph = glyph;
        FColor = color;
        update();
    }
    // Lets ApplyColor change the colour alone by passing the present glyph back to Set.
    TDeckGlyph Glyph() const { return FGlyph; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        PaintDeckGlyph(painter, QRectF(rect()), FGlyph, FColor);
    }

private:
    TDeckGlyph FGlyph = TDeckGlyph::None;
    QColor FColor;
};

} // namespace

TfraDeck::TfraDeck(QWidget* parent) : QFrame(parent)
{
    // The controls come first, because the callbacks and the Clear below reach them through Sync.
    BuildControls();
    FPlayer.OnStateChange = [this](TDeckPlayer&) { StateChanged(); };
    FPlayer.OnLoaded = [this](TDeckPlayer&, bool ok) {
        // Sync runs before the owner's callback, so a listener finds widgets that already show the
        // loaded item.
        Sync();
        if (OnLoaded)
            OnLoaded(this, ok);
    };
    FPlayer.OnAnalysed = [this](TDeckPlayer&) {
        Sync();
        if (OnAnalysed)
            OnAnalysed(this);
    };
    FPlayer.OnMarkReached = [this](TDeckPlayer&) { Sync(); };
    Clear();
}

TfraDeck::~TfraDeck()
{
    // The callbacks capture this, so they are removed before the parts of the frame they use go
    // away.
    FPlayer.OnStateChange = nullptr;
    FPlayer.OnLoaded = nullptr;
    FPlayer.OnAnalysed = nullptr;
    FPlayer.OnMarkReached = nullptr;
}

// Builds the widget tree once: the header, a row with meters, main part and tempo, and the
// position bar below. Layouts place most widgets, but the title, the info line, the intro bar and
// the warning faces are in none and are positioned by the Layout and Show methods and by
// eventFilter. Widgets belong to their Qt parents, so nothing is deleted by hand.
void TfraDeck::BuildControls()
{
    setMinimumSize(300, 240);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* pnlCard = Named(new QFrame(this), QStringLiteral("pnlCard"));
    pnlCard->setFrameShape(QFrame::StyledPanel);
    outer->addWidget(pnlCard);
    auto* card = new QVBoxLayout(pnlCard);
    card->setContentsMargins(6, 6, 6, 6);
    card->setSpacing(4);

    // Header: badge, icon, titles, cover.
    auto* pnlHeader = Named(new QWidget(pnlCard), QStringLiteral("pnlHeader"));
    auto* header = new QHBoxLayout(pnlHeader);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    pnlBadge = MakeLabel(pnlHeader, QStringLiteral("pnlBadge"), QStringLiteral("1"));
    pnlBadge->setFixedSize(42, 42);
    pnlBadge->setAlignment(Qt::AlignCenter);
    pnlBadge->setAutoFillBackground(true);
    pnlBadge->setFont(UiFont(26, true));
    header->addWidget(pnlBadge);
    lblIcon = Named(new TDeckIcon(pnlHeader), QStringLiteral("lblIcon"));
    header->addWidget(lblIcon);
    pnlTitles = Named(new QWidget(pnlHeader), QStringLiteral("pnlTitles"));
    pnlTitles->setMinimumHeight(56);
    // The labels in this panel are in no layout; its resizes reach LayoutTitles through
    // eventFilter.
    pnlTitles->installEventFilter(this);
    header->addWidget(pnlTitles, 1);
    // The title may be wider than its panel: it is not laid out, it scrolls.
    lblTitle = MakeLabel(pnlTitles, QStringLiteral("lblTitle"));
    QFont titleFont = lblTitle->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    lblTitle->move(TTitleScroll::kHomeLeft, 10);
    lblInfo = MakeLabel(pnlTitles, QStringLiteral("lblInfo"));
    lblInfo->move(3, 33);
    FAlbumArt = MakeLabel(pnlHeader, objectName() + QStringLiteral("AlbumArt"));
    FAlbumArt->setFixedSize(50, 50);
    FAlbumArt->setAlignment(Qt::AlignCenter);
    FAlbumArt->hide();
    header->addWidget(FAlbumArt);
    card->addWidget(pnlHeader);

    // Body: meters, main part, tempo.
    auto* body = new QHBoxLayout;
    body->setSpacing(6);
    card->addLayout(body, 1);

    pnlVU = Named(new QWidget(pnlCard), QStringLiteral("pnlVU"));
    auto* vu = new QHBoxLayout(pnlVU);
    vu->setContentsMargins(0, 0, 0, 0);
    vu->setSpacing(2);
    FVuScale = Named(new TVuScaleControl(pnlVU), QStringLiteral("VuScale"));
    QFont scaleFont = FVuScale->font();
    scaleFont.setPixelSize(9);
    FVuScale->setFont(scaleFont);
    FVuScale->setFixedWidth(22);
    auto* letterL = MakeLabel(pnlVU, QStringLiteral("lblL"), QStringLiteral("L"));
    auto* letterR = MakeLabel(pnlVU, QStringLiteral("lblR"), QStringLiteral("R"));
    letterL->setFont(scaleFont);
    letterR->setFont(scaleFont);
    letterL->setAlignment(Qt::AlignCenter);
    letterR->setAlignment(Qt::AlignCenter);
    const int letterHeight = QFontMetrics(scaleFont).height();
    // The scale spans exactly the bars: the letters' height is left free below it.
    auto* scaleColumn = new QVBoxLayout;
    // The 2 equals the spacing between bar and letter in the columns below. Change both together,
    // or the scale no longer lines up with the bars.
    scaleColumn->setContentsMargins(0, 0, 0, letterHeight + 2);
    scaleColumn->addWidget(FVuScale);
    vu->addLayout(scaleColumn);
    pbVuL = Named(new TDeckMeter(pnlVU), QStringLiteral("pbVuL"));
    pbVuR = Named(new TDeckMeter(pnlVU), QStringLiteral("pbVuR"));
    for (auto [meter, letter] : {std::pair{pbVuL, letterL}, std::pair{pbVuR, letterR}}) {
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        meter->setFixedWidth(10);
        column->addWidget(meter, 1);
        column->addWidget(letter);
        vu->addLayout(column);
    }
    body->addWidget(pnlVU);

    auto* pnlMain = Named(new QWidget(pnlCard), QStringLiteral("pnlMain"));
    auto* main = new QVBoxLayout(pnlMain);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(4);
    pnlWave = Named(new QWidget(pnlMain), QStringLiteral("pnlWave"));
    pnlWave->setMinimumHeight(40);
    auto* wave = new QVBoxLayout(pnlWave);
    wave->setContentsMargins(0, 0, 0, 0);
    FWavePaintBox = Named(new TDeckWaveformControl(pnlWave), QStringLiteral("Waveform"));
    FWavePaintBox->OnPaint = [this](TDeckWaveformControl*, QPainter& painter) {
        PaintWaveformControl(painter);
    };
    FWavePaintBox->OnMouseDown = [this](TDeckWaveformControl* control, QMouseEvent* event) {
        if (event->button() != Qt::LeftButton)
            return;
        // The player gets the click's x together with the width it refers to.
        FPlayer.SeekToWaveformX(int(event->position().x()), control->width());
        Sync();
    };
    FWavePaintBox->installEventFilter(this);
    wave->addWidget(FWavePaintBox);
    main->addWidget(pnlWave, 1);

    auto* gpButtons = new QGridLayout;
    gpButtons->setSpacing(4);
    btnPlay = Named(new TDeckGlyphButton(TDeckGlyph::Play, {}, pnlMain), QStringLiteral("btnPlay"));
    btnPause = Named(new TDeckGlyphButton(TDeckGlyph::Pause, {}, pnlMain), QStringLiteral("btnPause"));
    btnStop = Named(new TDeckGlyphButton(TDeckGlyph::Stop, {}, pnlMain), QStringLiteral("btnStop"));
    btnCue = Named(new TDeckGlyphButton(TDeckGlyph::None, QStringLiteral("CUE"), pnlMain),
                   QStringLiteral("btnCue"));
    QFont cueFont = btnCue->font();
    cueFont.setBold(true);
    btnCue->setFont(cueFont);
    int column = 0;
    for (auto* button : {btnPlay, btnPause, btnStop, btnCue}) {
        gpButtons->addWidget(button, 0, column);
        // Equal stretch in each column shares the width evenly among the four buttons.
        gpButtons->setColumnStretch(column++, 1);
    }
    // The buttons call this class's methods and not FPlayer directly, so that each click is
    // followed by a Sync.
    connect(btnPlay, &QPushButton::clicked, this, [this] { Play(); });
    connect(btnPause, &QPushButton::clicked, this, [this] { Pause(); });
    connect(btnStop, &QPushButton::clicked, this, [this] { Stop(); });
    connect(btnCue, &QPushButton::clicked, this, [this] { Cue(); });
    FPlayFace =
        Named(new TDeckFace(btnPlay, kPlayFaceColor, QColor(255, 255, 255)), QStringLiteral("PlayFace"));
    FPlayFace->OnClick = [this] { Play(); };
    FPauseFace =
        Named(new TDeckFace(btnPause, kPauseFaceColor, QColor(0, 0, 0)), QStringLiteral("PauseFace"));
    FPauseFace->OnClick = [this] { Pause(); };
    main->addLayout(gpButtons);

    pnlTimes = Named(new QWidget(pnlMain), QStringLiteral("pnlTimes"));
    pnlTimes->setFixedHeight(87);
    pnlTimes->installEventFilter(this);
    auto* times = new QHBoxLayout(pnlTimes);
    times->setContentsMargins(0, 0, 0, 0);
    QFont bigFont = font();
    bigFont.setPixelSize(40);
    bigFont.setBold(true);
    QFont capFont = font();
    capFont.setPixelSize(11);
    capFont.setBold(true);
    pnlElapsed = Named(new QWidget(pnlTimes), QStringLiteral("pnlElapsed"));
    auto* elapsed = new QVBoxLayout(pnlElapsed);
    elapsed->setContentsMargins(0, 0, 0, 0);
    elapsed->setSpacing(0);
    lblElapsed = Named(new TDeckTextLabel(pnlElapsed), QStringLiteral("lblElapsed"));
    lblElapsed->setFont(bigFont);
    lblElapsedCap = Named(new TDeckTextLabel(pnlElapsed), QStringLiteral("lblElapsedCap"));
    lblElapsedCap->setFont(capFont);
    elapsed->addWidget(lblElapsed);
    elapsed->addWidget(lblElapsedCap);
    elapsed->addStretch(1);
    pnlRemaining = Named(new QWidget(pnlTimes), QStringLiteral("pnlRemaining"));
    auto* remaining = new QVBoxLayout(pnlRemaining);
    remaining->setContentsMargins(0, 0, 0, 0);
    remaining->setSpacing(0);
    lblRemaining = Named(new TDeckTextLabel(pnlRemaining), QStringLiteral("lblRemaining"));
    lblRemaining->setFont(bigFont);
    lblRemaining->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The flash face has to cover this label exactly, so the label's own moves and resizes are
    // watched as well.
    lblRemaining->installEventFilter(this);
    lblRemainingCap = MakeLabel(pnlRemaining, QStringLiteral("lblRemainingCap"));
    lblRemainingCap->setFont(capFont);
    lblRemainingCap->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    remaining->addWidget(lblRemaining);
    remaining->addWidget(lblRemainingCap);
    remaining->addStretch(1);
    times->addWidget(pnlElapsed);
    times->addStretch(1);
    times->addWidget(pnlRemaining);
    // The flash face shares the parent, font and alignment of lblRemaining, so its red digits fall
    // on the normal ones. It is added to no layout, or it would get a place of its own beside the
    // label.
    FRemainingFlashFace = Named(new TDeckTextLabel(pnlRemaining), QStringLiteral("RemainingFlash"));
    FRemainingFlashFace->setFont(bigFont);
    FRemainingFlashFace->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FRemainingFlashFace->SetColor(kWarningRed);
    FRemainingFlashFace->setAutoFillBackground(true);
    FRemainingFlashFace->hide();
    // In no layout, because its place depends on how wide the digits on both sides are;
    // LayoutIntroBar computes it.
    FIntroBar = Named(new TDeckWaveformControl(pnlTimes), QStringLiteral("IntroBar"));
    FIntroBar->setCursor(Qt::ArrowCursor);
    FIntroBar->OnPaint = [this](TDeckWaveformControl*, QPainter& painter) { PaintIntroBarControl(painter); };
    FIntroBar->hide();
    main->addWidget(pnlTimes);
    body->addWidget(pnlMain, 1);

    pnlTempo = Named(new QWidget(pnlCard), QStringLiteral("pnlTempo"));
    pnlTempo->setFixedWidth(64);
    auto* tempo = new QVBoxLayout(pnlTempo);
    tempo->setContentsMargins(0, 0, 0, 0);
    tempo->setSpacing(2);
    lblBpm = MakeLabel(pnlTempo, QStringLiteral("lblBpm"));
    lblBpm->setAlignment(Qt::AlignCenter);
    lblLoudness = MakeLabel(pnlTempo, QStringLiteral("lblLoudness"));
    lblLoudness->setAlignment(Qt::AlignCenter);
    lblLoudness->hide();
    btnTempoReset = Named(new QPushButton(QStringLiteral("0%"), pnlTempo), QStringLiteral("btnTempoReset"));
    btnTempoReset->setFocusPolicy(Qt::NoFocus);
    tbTempo = Named(new QSlider(Qt::Vertical, pnlTempo), QStringLiteral("tbTempo"));
    // The slider counts in tenths of a percent: 120 is 12 %, a page step of 10 is 1 % and a tick
    // interval of 60 is 6 %.
    tbTempo->setRange(-120, 120);
    tbTempo->setPageStep(10);
    tbTempo->setTickInterval(60);
    tbTempo->setTickPosition(QSlider::TicksBothSides);
    tbTempo->setFocusPolicy(Qt::NoFocus);
    // The top end is the minimum (-120), which is +12 %.
    tbTempo->setInvertedAppearance(true);
    // Inverted together with the appearance, so that turning the wheel up still moves the handle
    // up. With only one of the two set, they would run against each other.
    tbTempo->setInvertedControls(true);
    lblTempo = MakeLabel(pnlTempo, QStringLiteral("lblTempo"), QStringLiteral("0,0%"));
    lblTempo->setAlignment(Qt::AlignCenter);
    tempo->addWidget(lblBpm);
    tempo->addWidget(lblLoudness);
    tempo->addWidget(btnTempoReset);
    tempo->addWidget(tbTempo, 1, Qt::AlignHCenter);
    tempo->addWidget(lblTempo);
    connect(tbTempo, &QSlider::valueChanged, this, [this] { TempoChanged(); });
    // Moving the slider raises valueChanged, so the reset takes the same path as a drag. At 0
    // already, no signal comes and nothing changes.
    connect(btnTempoReset, &QPushButton::clicked, this, [this] { tbTempo->setValue(0); });
    body->addWidget(pnlTempo);

    pbPosition = Named(new QProgressBar(pnlCard), QStringLiteral("pbPosition"));
    pbPosition->setTextVisible(false);
    pbPosition->setFixedHeight(10);
    // QProgressBar shows a busy animation when minimum and maximum are both 0, so the empty bar
    // gets 0 to 1.
    pbPosition->setRange(0, 1);
    pbPosition->setValue(0);
    card->addWidget(pbPosition);
    FPositionWarningFace = Named(new TDeckWaveformControl(pbPosition), QStringLiteral("PositionWarning"));
    FPositionWarningFace->setCursor(Qt::ArrowCursor);
    FPositionWarningFace->OnPaint = [this](TDeckWaveformControl*, QPainter& painter) {
        PaintPositionWarningControl(painter);
    };
    pbPosition->installEventFilter(this);
    FPositionWarningFace->hide();

    // These come last, since they touch controls from every part built above.
    ApplyColor(FDeckColor);
    ApplyLanguage();
}

void TfraDeck::StateChanged()
{
    Sync();
    if (OnStateChange)
        OnStateChange(this);
}

bool TfraDeck::LoadItem(const TMediaItem& AItem)
{
    // This begins the load, and the true returned below says no more than that. Whether the item
    // could be loaded is told by the flag of OnLoaded.
    FPlayer.StartLoad(AItem);
    ResetTitleScroll();
    Sync();
    return true;
}

void TfraDeck::Clear()
{
    FPlayer.Clear();
    // Otherwise the blink phase of the previous item would carry over to the next warning.
    FRemainingFlashOn = false;
    ResetTitleScroll();
    Sync();
}

bool TfraDeck::Play()
{
    const bool result = FPlayer.Play();
    Sync();
    return result;
}

void TfraDeck::Pause()
{
    FPlayer.Pause();
    Sync();
}

void TfraDeck::Stop()
{
    FPlayer.Stop();
    Sync();
}

void TfraDeck::Cue()
{
    FPlayer.Cue();
    Sync();
}

std::int64_t TfraDeck::PositionMS()
{
    return FPlayer.PositionMS();
}

void TfraDeck::UpdatePlayback(bool AUpdateDisplay)
{
    // Ticks without AUpdateDisplay still advance the player, but skip title scrolling, face
    // blinking and the Sync at the end.
    if (AUpdateDisplay) {
        ScrollTitle();
        // The pause face changes with the clock and not with a change flag, so each display tick
        // has to refresh it.
        UpdateFaces();
    }
    FPlayer.UpdatePlayback(AUpdateDisplay);
    if (AUpdateDisplay)
        Sync();
}

void TfraDeck::UpdateRemainingFlash(bool AFlash)
{
    // The phase is stored because Sync and ShowWarning also write the flash text and must keep to
    // the same phase.
    FRemainingFlashOn = AFlash;
    const bool warning = FPlayer.Warning();
    if (FRemainingFlashFace->isVisible() != warning)
        FRemainingFlashFace->setVisible(warning);
    // In the off phase the face stays visible with an empty text. Its filled background hides the
    // label below, so the time seems to vanish; hiding the face would show the normal digits
    // instead.
    if (warning)
        FRemainingFlashFace->SetText(AFlash ? FPlayer.RemainingText().View() : QStringView());
}

void TfraDeck::SetNumber(int ANumber)
{
    pnlBadge->setText(QString::number(ANumber));
    // Players count from 1 on the badge and from 0 as a channel, so player 1 gets channel 0.
    FPlayer.SetChannel(ANumber - 1);
    ApplyLanguage(); // the accessible names carry the number
}

void TfraDeck::ApplyColor(const QColor& AColor)
{
    FDeckColor = AColor;
    QPalette badge = pnlBadge->palette();
    badge.setColor(QPalette::Window, AColor);
    badge.setColor(QPalette::WindowText, DeckContrastColor(AColor));
    pnlBadge->setPalette(badge);
    // BuildControls creates lblIcon as a TDeckIcon, which is what makes this static_cast valid;
    // keep the two in step.
    auto* icon = static_cast<TDeckIcon*>(lblIcon);
    icon->Set(icon->Glyph(), AColor);
    FWavePaintBox->update();
}

void TfraDeck::ApplyLanguage()
{
    lblElapsedCap->SetText(FPlayer.ElapsedCaption());
    lblRemainingCap->setText(TDeckPlayer::RemainingCaptionText());
    tbTempo->setToolTip(
        LangText(QStringLiteral("Tempo, van -12% tot +12%"), QStringLiteral("Tempo, de -12 % à +12 %"),
                 QStringLiteral("Tempo, from -12% to +12%"), QStringLiteral("Tempo, von -12 % bis +12 %")));
    btnTempoReset->setToolTip(
        LangText(QStringLiteral("Tempo terug op 0%"), QStringLiteral("Remettre le tempo à 0 %"),
                 QStringLiteral("Reset tempo to 0%"), QStringLiteral("Tempo auf 0 % zurücksetzen")));
    lblLoudness->setToolTip(LangText(
        QStringLiteral("Geïntegreerde luidheid (EBU R128)"), QStringLiteral("Sonie intégrée (EBU R128)"),
        QStringLiteral("Integrated loudness (EBU R128)"), QStringLiteral("Integrierte Lautheit (EBU R128)")));
    // Names for screen readers and desktop automation: the player's number and what the control does.
    const QString player = LangText(QStringLiteral("Speler %1"), QStringLiteral("Lecteur %1"),
                                    QStringLiteral("Player %1"), QStringLiteral("Player %1"))
                               .arg(pnlBadge->text());
    // The description is a copy of the tooltip, so a control's tooltip must be set before it is
    // named here. The CUE button's tooltip is set by UpdateButtons, which also renews its
    // description.
    const auto name = [&](QWidget* control, const QString& what) {
        control->setAccessibleName(player + QStringLiteral(": ") + what);
        control->setAccessibleDescription(control->toolTip());
    };
    name(btnPlay, LangText(QStringLiteral("Afspelen"), QStringLiteral("Lecture"), QStringLiteral("Play"),
                           QStringLiteral("Abspielen")));
    name(btnPause, LangText(QStringLiteral("Pauze"), QStringLiteral("Pause"), QStringLiteral("Pause"),
                            QStringLiteral("Pause")));
    name(btnStop, LangText(QStringLiteral("Stoppen"), QStringLiteral("Arrêt"), QStringLiteral("Stop"),
                           QStringLiteral("Stopp")));
    name(btnCue, QStringLiteral("CUE"));
    name(tbTempo, QStringLiteral("Tempo"));
    name(btnTempoReset, btnTempoReset->toolTip());
    name(lblLoudness, LangText(QStringLiteral("Luidheid"), QStringLiteral("Sonie"),
                               QStringLiteral("Loudness"), QStringLiteral("Lautheit")));
    // Also fetches the cue hint again, so that it appears in the new language.
    UpdateButtons();
    LayoutIntroBar();
}

void TfraDeck::SetTempoPosition(int position)
{
    // Goes through the slider, so a changed value reaches the player by way of TempoChanged.
    // QSlider clamps it to -120..120.
    tbTempo->setValue(position);
}

int TfraDeck::TempoPosition() const
{
    return tbTempo->value();
}

QPixmap TfraDeck::AlbumArt() const
{
    // Asks whether the cover would show if the deck itself were visible, so a hidden window still
    // yields it. The pixmap is the unscaled one.
    return FAlbumArt->isVisibleTo(const_cast<TfraDeck*>(this)) ? FAlbumArtPixmap : QPixmap();
}

bool TfraDeck::AlbumArtVisible() const
{
    return !FAlbumArt->isHidden();
}

void TfraDeck::TempoChanged()
{
    // The sign flips because the upper end of the slider is negative: -50 becomes +5.0 %.
    FPlayer.SetTempoPercent(-tbTempo->value() / 10.0);
    Sync();
}

void TfraDeck::UpdateButtons()
{
    const TDeckState state = FPlayer.State();
    // Play and CUE are off only for an empty player; Pause and Stop also need it to be playing or
    // paused.
    btnPlay->setEnabled(state != dsEmpty);
    btnPause->setEnabled(state == dsPlaying || state == dsPaused);
    btnStop->setEnabled(state == dsPlaying || state == dsPaused);
    btnCue->setEnabled(state != dsEmpty);
    btnCue->setToolTip(FPlayer.CueHint());
    btnCue->setAccessibleDescription(btnCue->toolTip());
    UpdateFaces();
}

void TfraDeck::UpdateFaces()
{
    const TDeckState state = FPlayer.State();
    const bool play = state == dsPlaying;
    // isHidden is the face's own flag, valid even while the window is not shown. It equals the
    // wanted visibility exactly when the two disagree, so setVisible runs only on a change.
    if (FPlayFace->isHidden() == play)
        FPlayFace->setVisible(play);
    // The blink is worked out from the tick count, so no phase or timer is kept here for it.
    const bool pause = PauseFaceVisible(state == dsPaused, TickCount64());
    if (FPauseFace->isHidden() == pause)
        FPauseFace->setVisible(pause);
}

void TfraDeck::Sync()
{
    // A nested call returns at once without taking any flags, so it cannot swallow changes the
    // outer call knows nothing about.
    if (FSyncing)
        return;
    FSyncing = true;
    const unsigned changes = FPlayer.TakeChanges();
    if (changes & dcLabels)
        ShowLabels();
    if (changes & dcState)
        UpdateButtons();
    if (changes & dcTimes) {
        lblElapsed->SetText(FPlayer.ElapsedText().View());
        lblRemaining->SetText(FPlayer.RemainingText().View());
        // The flash face holds its own copy of the time and has to follow the label, but stays
        // blank in the off phase.
        if (FPlayer.Warning())
            FRemainingFlashFace->SetText(FRemainingFlashOn ? FPlayer.RemainingText().View() : QStringView());
        // New digits can be wider or narrower, which shifts the free room between the two times.
        if (!FIntroBar->isHidden())
            LayoutIntroBar();
    }
    if (changes & dcCaption) {
        // During an intro the caption below the elapsed time shows the countdown; at 0 or less the
        // usual caption returns.
        if (FPlayer.IntroCountdown() > 0) {
            TDeckText caption;
            FormatIntroCaption(FPlayer.IntroCountdown(), caption);
            lblElapsedCap->SetText(caption.View());
        } else {
            lblElapsedCap->SetText(TDeckPlayer::ElapsedCaptionText());
        }
    }
    if (changes & dcProgress) {
        // The maximum goes first: QProgressBar ignores a value outside its range, so the position
        // in a longer item could be lost in the other order.
        if (pbPosition->maximum() != FPlayer.ProgressMax())
            pbPosition->setMaximum(FPlayer.ProgressMax());
        if (pbPosition->value() != FPlayer.ProgressPosition()) {
            pbPosition->setValue(FPlayer.ProgressPosition());
            // The warning face hides the bar and paints the position itself, so it needs a repaint
            // of its own.
            if (!FPositionWarningFace->isHidden())
                FPositionWarningFace->update();
        }
    }
    if (changes & dcWarning)
        ShowWarning();
    if (changes & dcWaveform)
        FWavePaintBox->update();
    if (changes & dcMeters) {
        pbVuL->SetValue(FPlayer.MeterLeft());
        pbVuR->SetValue(FPlayer.MeterRight());
    }
    if (changes & dcIntroBar)
        ShowIntroBar();
    if (changes & dcCover)
        ShowAlbumArt();
    FSyncing = false;
}

void TfraDeck::ShowWarning()
{
    const bool warning = FPlayer.Warning();
    if (FPositionWarningFace->isHidden() == warning) {
        // Placed before it is shown, so the face does not appear at an outdated size first.
        FPositionWarningFace->setGeometry(pbPosition->rect());
        FPositionWarningFace->setVisible(warning);
        if (warning)
            FPositionWarningFace->update();
    }
    FRemainingFlashFace->setGeometry(lblRemaining->geometry());
    // The face and lblRemaining are siblings, and the one on top wins; raising makes sure that the
    // red digits cover the normal ones.
    FRemainingFlashFace->raise();
    if (FRemainingFlashFace->isHidden() == warning)
        FRemainingFlashFace->setVisible(warning);
    FRemainingFlashFace->SetText(warning && FRemainingFlashOn ? FPlayer.RemainingText().View()
                                                              : QStringView());
    // The warning state is one of the inputs of the waveform, so it is drawn again both when a
    // warning starts and when it ends.
    FWavePaintBox->update();
}

void TfraDeck::ShowLabels()
{
    const QString title = FPlayer.TitleText();
    // The tempo, BPM and loudness texts are refreshed here too. Resetting only for a new title
    // keeps a long one from jumping back to its start each time one of those changes.
    if (lblTitle->text() != title) {
        lblTitle->setText(title);
        // No layout sizes this label, and ScrollTitle needs its full text width to compare with
        // the panel's.
        lblTitle->adjustSize();
        ResetTitleScroll();
    }
    lblInfo->setText(FPlayer.InfoText());
    auto* icon = static_cast<TDeckIcon*>(lblIcon);
    TDeckGlyph glyph = TDeckGlyph::None;
    // The file name counts as well, so an item that is already named gets its icon while the
    // player still reports itself empty.
    if (!FPlayer.IsEmpty() || !FPlayer.Item().FileName.isEmpty())
        glyph = FPlayer.Item().Kind == mkJingle ? TDeckGlyph::Jingle : TDeckGlyph::Music;
    icon->Set(glyph, FDeckColor);
    lblTempo->setText(FPlayer.TempoText());
    lblBpm->setText(FPlayer.BpmText());
    // A hidden label takes no room in the layout, so the tempo slider gains its height.
    lblBpm->setVisible(!FPlayer.BpmText().isEmpty());
    lblLoudness->setText(FPlayer.LoudnessText());
    lblLoudness->setVisible(!FPlayer.LoudnessText().isEmpty());
}

void TfraDeck::ShowAlbumArt()
{
    // Cleared before the new cover is looked at, so an item without one leaves no trace of the
    // previous picture.
    FAlbumArt->hide();
    FAlbumArt->clear();
    FAlbumArtPixmap = QPixmap();
    const QImage& image = FPlayer.Cover();
    if (image.isNull())
        return;
    FAlbumArtPixmap = QPixmap::fromImage(image);
    // Only the displayed copy is scaled, with its proportions kept: a cover of 600 x 300 becomes
    // 50 x 25 in the 50 x 50 label. FAlbumArtPixmap keeps the full size for AlbumArt.
    FAlbumArt->setPixmap(
        FAlbumArtPixmap.scaled(FAlbumArt->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    FAlbumArt->show();
}

void TfraDeck::ResetTitleScroll()
{
    FTitleScroll.Reset();
    lblTitle->move(FTitleScroll.Left, 10);
}

void TfraDeck::ScrollTitle()
{
    // The label moves only when Step says that the offset changed.
    if (FTitleScroll.Step(!lblTitle->text().isEmpty(), lblTitle->width(), pnlTitles->width()))
        lblTitle->move(FTitleScroll.Left, 10);
}

void TfraDeck::LayoutTitles()
{
    // Leaves 3 pixels free on both sides; the floor of 0 matters for a panel narrower than 6.
    lblInfo->setGeometry(3, 33, std::max(0, pnlTitles->width() - 6), lblInfo->sizeHint().height());
}

void TfraDeck::LayoutIntroBar()
{
    if (!FIntroBar)
        return;
    // Both edges are those of the digits, in pnlTimes coordinates, hence the sum of panel and
    // label offsets. The remaining time is right-aligned, so it starts at the label's right edge
    // minus its text width: a label 150 wide at 200 with 110 of text starts at 240.
    const int elapsedRight = pnlElapsed->x() + lblElapsed->x() + lblElapsed->TextWidth();
    const int remainingLeft =
        pnlRemaining->x() + lblRemaining->x() + lblRemaining->width() - lblRemaining->TextWidth();
    const QRect r = IntroBarRect(elapsedRight, remainingLeft, pnlTimes->height());
    // Runs on each change of the times while the bar shows, so geometry and stacking are touched
    // only when the rectangle differs.
    if (FIntroBar->geometry() != r) {
        FIntroBar->setGeometry(r);
        FIntroBar->raise();
    }
}

void TfraDeck::ShowIntroBar()
{
    const bool visible = FPlayer.IntroBar().Visible();
    if (FIntroBar->isHidden() == visible)
        FIntroBar->setVisible(visible);
    // Repainted even when it was visible before, because the remaining intro time is drawn inside
    // it.
    if (visible) {
        LayoutIntroBar();
        FIntroBar->update();
    }
}

void TfraDeck::PaintWaveformControl(QPainter& painter)
{
    // Collects the player's values in a plain struct, so PaintWaveform needs no access to the
    // deck. Colours are read from the palette at each paint, which is why a theme change needs no
    // more than an update.
    const QPalette& pal = FWavePaintBox->palette();
    TWaveformView view;
    view.Points = FPlayer.Waveform();
    view.CueInMs = FPlayer.CueInMS();
    view.EndMs = FPlayer.EndMS();
    view.PositionMs = FPlayer.LastPositionMS();
    view.IntroMs = FPlayer.Item().IntroMs;
    view.CuePointMs = FPlayer.CuePointMS();
    view.Warning = FPlayer.Warning();
    view.DeckColor = FDeckColor;
    view.Window = pal.color(QPalette::Base);
    view.WindowText = pal.color(QPalette::Text);
    view.GrayText = pal.color(QPalette::Disabled, QPalette::Text);
    PaintWaveform(painter, FWavePaintBox->size(), view);
}

void TfraDeck::PaintIntroBarControl(QPainter& painter)
{
    const TIntroBarState& bar = FPlayer.IntroBar();
    const QPalette& pal = FIntroBar->palette();
    PaintIntroBar(painter, FIntroBar->size(), bar.Color, bar.TotalMs, bar.RemainingMs,
                  pal.color(QPalette::Base), pal.color(QPalette::Text), lblElapsedCap->font());
}

void TfraDeck::PaintPositionWarningControl(QPainter& painter)
{
    // Value and range come from the covered bar, so the face shows the same position.
    PaintPositionWarning(painter, FPositionWarningFace->size(), pbPosition->palette().color(QPalette::Dark),
                         pbPosition->value(), pbPosition->minimum(), pbPosition->maximum());
}

void TfraDeck::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    LayoutTitles();
    LayoutIntroBar();
}

bool TfraDeck::eventFilter(QObject* watched, QEvent* event)
{
    // Layouts resize the child widgets separately from the frame, so whatever is placed by hand
    // follows the events of the widget it depends on. The waveform's new width goes to the player
    // instead.
    if (event->type() == QEvent::Resize) {
        if (watched == pnlTitles)
            LayoutTitles();
        else if (watched == pnlTimes || watched == lblRemaining) {
            LayoutIntroBar();
            FRemainingFlashFace->setGeometry(lblRemaining->geometry());
        } else if (watched == FWavePaintBox)
            FPlayer.SetWaveformWidth(FWavePaintBox->width());
        else if (watched == pbPosition)
            FPositionWarningFace->setGeometry(pbPosition->rect());
    } else if (event->type() == QEvent::Move && watched == lblRemaining) {
        // A label can move without changing size, which the branch above would miss; the flash
        // face would then stay behind at the old place.
        FRemainingFlashFace->setGeometry(lblRemaining->geometry());
    }
    return QFrame::eventFilter(watched, event);
}

void TfraDeck::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // The waveform is painted from palette colours by this class, so it is asked to redraw when
    // the palette or style changes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        FWavePaintBox->update();
}

} // namespace vopa
