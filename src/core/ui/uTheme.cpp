/*
 * Gives the whole application one of a fixed set of colour styles, or the platform's own look.
 * LoadStyles registers the catalogue and must run before Apply, which looks a name up, derives a
 * full palette from its few colours and installs it with the Fusion style. The shared state
 * remembers the active name and palette, plus the platform look captured before the first change
 * so that it can be restored. The colour queries read that state, and before any Apply they follow
 * the application's current palette.
 */
#include "uTheme.h"

#include "core/uColors.h"
#include "core/uUtils.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <array>
#include <optional>
#include <vector>

namespace vopa {

namespace {

// The few colours from which a whole palette is derived.
struct TStyleDef
{
    // Compared without regard to ASCII case, but reported by ActiveStyleName exactly as spelled
    // here.
    const char* Name;
    QRgb Window;     // form and panel background
    QRgb Text;       // text on window, base and buttons
    QRgb Base;       // edits and lists
    QRgb Button;     // button face
    QRgb Highlight;  // selection
    QRgb HighlightText;
};

// The catalogue, in registration order.
constexpr std::array<TStyleDef, 10> kCatalogue{{
    {"Amethyst Kamri", 0xFF2B2335, 0xFFE8E0F0, 0xFF221B2B, 0xFF3B3049, 0xFF8E5CC2, 0xFFFFFFFF},
    {"Aqua Light Slate", 0xFFE2E9ED, 0xFF1B2730, 0xFFF6F9FA, 0xFFD0DBE1, 0xFF1E9AB0, 0xFFFFFFFF},
    {"Carbon", 0xFF262626, 0xFFDCDCDC, 0xFF1C1C1C, 0xFF363636, 0xFF26A6B2, 0xFF000000},
    {"Charcoal Dark Slate", 0xFF2E3338, 0xFFE0E4E8, 0xFF24282C, 0xFF3D434A, 0xFF4A7FA8, 0xFFFFFFFF},
    {"Emerald Light Slate", 0xFFE4ECE6, 0xFF1C2A21, 0xFFF7FAF8, 0xFFCFDCD3, 0xFF2E9E63, 0xFFFFFFFF},
    {"Glow", 0xFF1A1D23, 0xFFDDE3EA, 0xFF121419, 0xFF272B34, 0xFF00A2E8, 0xFF000000},
    {"Light", 0xFFF3F3F3, 0xFF1A1A1A, 0xFFFFFFFF, 0xFFE5E5E5, 0xFF00788C, 0xFFFFFFFF},
    {"Slate Classico", 0xFFD6DCE2, 0xFF1B222A, 0xFFF2F4F6, 0xFFC6CED6, 0xFF3D6E99, 0xFFFFFFFF},
    {"Windows10", 0xFFF0F0F0, 0xFF000000, 0xFFFFFFFF, 0xFFE1E1E1, 0xFF0078D7, 0xFFFFFFFF},
    {"Windows10 Dark", 0xFF202020, 0xFFF0F0F0, 0xFF191919, 0xFF333333, 0xFF0078D7, 0xFFFFFFFF},
}};

struct TThemeState
{
    // Points into kCatalogue, which has static lifetime, so the pointers stay valid. Empty until
    // LoadStyles.
    std::vector<const TStyleDef*> Registered;
    bool Loaded = false;
    QString Active; // empty until the first Apply: the system look
    // The palette of the last Apply; before that, CurrentPalette refreshes it on each call.
    QPalette ActivePalette;
    // The platform's own look, captured before the first change.
    std::optional<QPalette> SystemPalette;
    // The QStyle's name rather than a pointer, because QApplication deletes the old style when
    // another is set.
    QString SystemQtStyle;
};

TThemeState& State()
{
    static TThemeState s;
    return s;
}

QPalette MakePalette(const TStyleDef& d)
{
    const QColor window(d.Window), text(d.Text), base(d.Base), button(d.Button);
    // Decides on the button face, as IsDark does, so the fixed colours below suit the same styles:
    // Carbon's 0x36 is 54, thus dark.
    const bool dark = qGray(d.Button) < 128;
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, BlendColors(base, text, 0.94));
    p.setColor(QPalette::ToolTipBase, button);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, BlendColors(text, base, 0.5));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, dark ? QColor(255, 120, 110) : QColor(200, 0, 0));
    p.setColor(QPalette::Light, BlendColors(button, QColor(255, 255, 255), dark ? 0.8 : 0.4));
    p.setColor(QPalette::Midlight, BlendColors(button, QColor(255, 255, 255), dark ? 0.9 : 0.7));
    p.setColor(QPalette::Mid, BlendColors(button, text, 0.75));
    p.setColor(QPalette::Dark, BlendColors(button, QColor(0, 0, 0), dark ? 0.6 : 0.7));
    p.setColor(QPalette::Shadow, BlendColors(button, QColor(0, 0, 0), 0.35));
    p.setColor(QPalette::Highlight, QColor(d.Highlight));
    p.setColor(QPalette::HighlightedText, QColor(d.HighlightText));
    p.setColor(QPalette::Link, dark ? QColor(0x26, 0xA6, 0xB2) : QColor(0x00, 0x78, 0x8C));
    p.setColor(QPalette::LinkVisited, dark ? QColor(0xB0, 0x8C, 0xE0) : QColor(0x6A, 0x3D, 0x9A));
    // Setting a role without a group writes all groups, so the Disabled entries must come after
    // the general ones or they would be overwritten.
    const QColor disabledText = BlendColors(text, window, 0.45);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Button, BlendColors(button, window, 0.6));
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, BlendColors(QColor(d.Highlight), window, 0.5));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    return p;
}

// Finds only what LoadStyles has registered; an empty or unknown name gives nullptr, which Apply
// turns into a fallback.
const TStyleDef* FindRegistered(const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    for (const TStyleDef* d : State().Registered)
        if (SameTextAscii(name, QString::fromLatin1(d->Name)))
            return d;
    return nullptr;
}

void CaptureSystemLook()
{
    TThemeState& s = State();
    // Captures once only: after a style has been applied, the application palette is that style's
    // and no longer the platform's.
    if (s.SystemPalette)
        return;
    s.SystemPalette = QApplication::palette();
    if (QStyle* st = QApplication::style())
        s.SystemQtStyle = st->name();
}

// Requires CaptureSystemLook to have run, since SystemPalette is dereferenced unchecked. If the
// platform's QStyle cannot be created, the current one stays and only the palette is restored.
bool ActivateSystemLook()
{
    TThemeState& s = State();
    if (!s.SystemQtStyle.isEmpty()) {
        if (QStyle* st = QStyleFactory::create(s.SystemQtStyle))
            QApplication::setStyle(st);
    }
    // Follows setStyle, because switching styles can reset the application palette.
    QApplication::setPalette(*s.SystemPalette);
    s.Active = TThemeManager::SystemStyleName();
    s.ActivePalette = *s.SystemPalette;
    return true;
}

bool ActivateStyle(const TStyleDef& d)
{
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    // Tested before anything changes, so on failure the current look and the state are untouched
    // and Apply can fall back.
    if (!fusion)
        return false;
    const QPalette p = MakePalette(d);
    QApplication::setStyle(fusion); // the application takes ownership
    QApplication::setPalette(p);
    TThemeState& s = State();
    s.Active = QString::fromLatin1(d.Name);
    s.ActivePalette = p;
    return true;
}

// Returns a reference into the shared state, so its contents change with the next Apply.
const QPalette& CurrentPalette()
{
    TThemeState& s = State();
    if (s.Active.isEmpty() || !s.SystemPalette)
        s.ActivePalette = QGuiApplication::palette();
    return s.ActivePalette;
}

bool ActiveIsSystem()
{
    const TThemeState& s = State();
    return s.Active.isEmpty() || s.Active == TThemeManager::SystemStyleName();
}

} // namespace

// Deliberately absent from kCatalogue: FindRegistered cannot match it, and Apply recognises it
// separately. "Windows10" is a different name, as whole names are compared.
const QString& TThemeManager::SystemStyleName()
{
    static const QString n = QStringLiteral("Windows");
    return n;
}

// Must name an entry of kCatalogue; otherwise Apply ends in the system look for unknown names.
const QString& TThemeManager::DefaultStyleName()
{
    static const QString n = QStringLiteral("Carbon");
    return n;
}

// Repeated calls do nothing, so no style is listed twice.
void TThemeManager::LoadStyles()
{
    TThemeState& s = State();
    if (s.Loaded)
        return;
    s.Loaded = true;
    for (const TStyleDef& d : kCatalogue)
        s.Registered.push_back(&d);
}

// The system look comes first, then the catalogue in its own order; before LoadStyles the list
// holds just the system name.
QStringList TThemeManager::AvailableStyles()
{
    QStringList names{SystemStyleName()};
    for (const TStyleDef* d : State().Registered)
        names << QString::fromLatin1(d->Name);
    return names;
}

// Returns the name that really took effect, which can differ from the request: "carbon" gives
// "Carbon", "Windows" the system look, and an empty or unknown name the default style.
QString TThemeManager::Apply(const QString& styleName)
{
    CaptureSystemLook();
    const TStyleDef* d = FindRegistered(styleName);
    const bool wantsSystem = !d && !styleName.isEmpty() && SameTextAscii(styleName, SystemStyleName());
    if (!d && !wantsSystem)
        d = FindRegistered(DefaultStyleName());
    // A null `d` means the system look was asked for or the default is not registered; a failed
    // ActivateStyle ends here too.
    if (!d || !ActivateStyle(*d))
        ActivateSystemLook();
    return State().Active;
}

QString TThemeManager::ActiveStyleName()
{
    const TThemeState& s = State();
    return s.Active.isEmpty() ? SystemStyleName() : s.Active;
}

bool TThemeManager::IsDark()
{
    const QColor c = CurrentPalette().color(QPalette::Active, QPalette::Button).toRgb();
    // The weights add up to 1, so a grey gives its own value: Carbon's button yields 54, dark, and
    // Light's 0xE5 yields 229, light.
    const double y = 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue();
    return y < 128.0;
}

QColor TThemeManager::StyleColor(TStyleColor element, const QColor& defaultColor)
{
    // Under the system look the caller's own colour wins, so widgets keep their platform colours.
    if (ActiveIsSystem())
        return defaultColor;
    const QPalette& p = CurrentPalette();
    const QColor window = p.color(QPalette::Window);
    const QColor button = p.color(QPalette::Button);
    const QColor base = p.color(QPalette::Base);
    const QColor text = p.color(QPalette::WindowText);
    switch (element) {
    case scWindow:
    case scPanel:
    case scSplitter:
    case scGenericBackground:
        return window;
    case scPanelDisabled:
    case scEditDisabled:
        return BlendColors(window, text, 0.92);
    case scButtonNormal:
    case scButtonFocused:
        return button;
    case scButtonHot:
        return BlendColors(button, p.color(QPalette::Highlight), 0.8);
    case scButtonPressed:
        return BlendColors(button, p.color(QPalette::Highlight), 0.6);
    case scButtonDisabled:
        return p.color(QPalette::Disabled, QPalette::Button);
    case scEdit:
    case scListView:
    case scListBox:
    case scTreeView:
    case scGrid:
    case scComboBox:
        return base;
    case scBorder:
        return p.color(QPalette::Mid);
    }
    // Reached for a value that the switch does not list.
    return defaultColor;
}

QColor TThemeManager::AccentColor()
{
    // Depends only on dark or light, not on the style's Highlight; MakePalette uses the same pair
    // for links.
    return IsDark() ? QColor(0x26, 0xA6, 0xB2) : QColor(0x00, 0x78, 0x8C);
}

} // namespace vopa
