/*
 * Shows a small window with icon, name, version and legal notice, and keeps it up for a minimum
 * time. TSplash holds at most one TSplashForm in a shared static state: Show creates and paints
 * it, Close pumps events until the time is over or a click has set the form's skip flag, then
 * destroys it. The form reads its colours and texts once, in its constructor, so the style and
 * language must be in effect before Show.
 */
#include "uSplash.h"

#include "core/uColors.h"
#include "core/uLanguage.h"
#include "core/uUtils.h"
#include "core/uVersionInfo.h"
#include "uTheme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <memory>

namespace vopa {

namespace {

struct TSplashState
{
    // Owns the form; null means that no splash is shown, which Show and Close both test first.
    std::unique_ptr<TSplashForm> Form;
    std::int64_t ShownAt = 0;
};

TSplashState& State()
{
    static TSplashState state;
    return state;
}

// The label belongs to `parent` and starts from its font, so only size and weight differ between
// labels.
QLabel* MakeLabel(QWidget* parent, const QRect& geometry, int pixelSize, bool bold, const QColor& color,
                  const QString& text)
{
    auto* label = new QLabel(parent);
    QFont f = parent->font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    label->setFont(f);
    label->setGeometry(geometry);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAttribute(Qt::WA_TransparentForMouseEvents); // clicks reach the splash
    // Fixed size; long text is cut with an ellipsis at the end.
    label->setText(QFontMetrics(f).elidedText(text, Qt::ElideRight, geometry.width()));
    return label;
}

} // namespace

// All measures scale with `size`: 128 gives a corner radius of about 23 px and a letter of 89 px.
// Needs a running QGuiApplication, as QPixmap does.
QPixmap ApplicationIconPixmap(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x00, 0x78, 0x8C));
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.18, size * 0.18);
    QFont f;
    f.setPixelSize(int(size * 0.7));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("V"));
    return pm;
}

TSplashForm::TSplashForm()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    // The splash appears without taking the keyboard focus from the active window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);

    const QColor accent = TThemeManager::AccentColor();
    // Under the system look StyleColor hands back its second argument, so the body then gets the
    // platform's button colour.
    const QColor window =
        TThemeManager::StyleColor(scWindow, QApplication::palette().color(QPalette::Button));
    const QColor text = ContrastTextColor(window);

    // Border: the accent colour, 2 px of it around the body.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, accent);
    setPalette(pal);
    auto* body = new QWidget(this);
    body->setAutoFillBackground(true);
    QPalette bodyPal = body->palette();
    bodyPal.setColor(QPalette::Window, window);
    body->setPalette(bodyPal);
    body->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* icon = new QLabel(body);
    icon->setGeometry(26 - 2, 44 - 2, 128, 128);
    icon->setAlignment(Qt::AlignCenter);
    QPixmap iconPm = QApplication::windowIcon().isNull() ? ApplicationIconPixmap(128)
                                                         : QApplication::windowIcon().pixmap(128, 128);
    // QIcon::pixmap can return less than the size asked for, so a small window icon is scaled up
    // here.
    icon->setPixmap(iconPm.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);

    QString name = VersionInfoValue(QStringLiteral("ProductName"));
    if (name.isEmpty())
        name = QApplication::applicationName();
    QString version = VersionInfoValue(QStringLiteral("FileVersion"));
    if (version.isEmpty())
        version = VersionInfoValue(QStringLiteral("ProductVersion"));
    if (version.isEmpty())
        version = QStringLiteral("2026.1.0.0");
    QString legal = VersionInfoValue(QStringLiteral("LegalCopyright"));
    if (legal.isEmpty())
        legal = QStringLiteral("2026 VOPA-Live developers");
    // The sign is added only when absent; the built-in value becomes "© 2026 VOPA-Live
    // developers".
    if (!legal.contains(u'©'))
        legal = QStringLiteral("© ") + legal;

    // Positions are those of the window; the body starts 2 px in.
    MakeLabel(body, QRect(182 - 2, 49 - 2, 268, 39), 32, true, text, name);
    MakeLabel(body, QRect(182 - 2, 94 - 2, 268, 24), 17, true, accent,
              LangText(QStringLiteral("Versie %1"), QStringLiteral("Version %1"),
                       QStringLiteral("Version %1"), QStringLiteral("Version %1"))
                  .arg(version));
    MakeLabel(body, QRect(182 - 2, 124 - 2, 268, 21), 15, false, text, legal);

    // 480 x 220 as designed, raised to 280 px high.
    const int height = 280;
    setFixedSize(480, height);
    // The body measures 476 x 276, which leaves 2 px of the accent background visible on each
    // side.
    body->setGeometry(2, 2, 480 - 4, height - 4);
    // Comes after setFixedSize, because rect().center() depends on the final size.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TSplashForm::mousePressEvent(QMouseEvent* event)
{
    // Only sets a flag. The form is destroyed later by Close, not inside its own event handler.
    SplashClick();
    event->accept();
}

void TSplash::Show()
{
    TSplashState& s = State();
    if (s.Form)
        return;
    s.Form = std::make_unique<TSplashForm>();
    s.Form->show();
    s.Form->repaint();
    // Lets the window system's events through so the splash appears; clicks and keys stay queued
    // until a later call accepts them.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Taken after painting, so that the minimum time in Close does not include the time spent
    // building the form.
    s.ShownAt = TickCount64();
}

void TSplash::Close(unsigned minMilliseconds)
{
    TSplashState& s = State();
    if (!s.Form)
        return;
    // Shown 600 ms ago with a minimum of 1500, this loops for about 900 ms more; a click ends it
    // at the next test.
    while (!s.Form->Skipped() && TickCount64() - s.ShownAt < std::int64_t(minMilliseconds)) {
        QCoreApplication::processEvents();
        // Keeps the wait from using a full processor core, while a click is still noticed quickly.
        QThread::msleep(15);
    }
    s.Form.reset();
}

// The pointer remains owned by the state and dangles after Close.
TSplashForm* TSplash::Form()
{
    return State().Form.get();
}

} // namespace vopa
