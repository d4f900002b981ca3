/*
 * Asks for the language and puts the answer into effect. AskLanguageAtFirstStart calls its chooser
 * only when the stored code is not recognised; the default chooser runs the dialog modally, where
 * a button click stores a code and ends it. The code travels back by reference into the settings,
 * which are then saved.
 */
#include "uLanguageDialog.h"

#include "core/uLanguage.h"
#include "core/uSettings.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace vopa {

TLanguageDialog::TLanguageDialog(QWidget* owner) : QDialog(owner)
{
    // A dialog frame without system menu or close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("VOPA-Live - Language / Taal / Langue / Sprache"));
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
    setFixedSize(440, 260);

    auto* title = new QLabel(QStringLiteral("Kies uw taal  /  Choisissez votre langue"), this);
    QFont big = f;
    big.setPixelSize(20);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(24, 22, 392, 30);

    auto* second = new QLabel(QStringLiteral("Choose your language  /  Wählen Sie Ihre Sprache"), this);
    second->setAlignment(Qt::AlignCenter);
    second->setGeometry(24, 55, 392, 24);

    for (int i = 0; i < 4; ++i) {
        auto* b = new QPushButton(LanguageNameOf(i), this);
        // A grid of two by two: i = 3 is column 1, row 1, so x = 225 and y = 156.
        b->setGeometry(70 + 155 * (i % 2), 98 + 58 * (i / 2), 145, 42);
        // Otherwise the focused button would take over Enter; this way Enter stays with button 0.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, i] { LanguageButtonClick(i); });
        FButtons[i] = b;
    }
    FButtons[0]->setDefault(true);
    FButtons[0]->setFocus();

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TLanguageDialog::LanguageButtonClick(int index)
{
    // Set before accept(), because ChooseLanguage reads the code once exec() returns.
    FCode = LanguageCodeOf(index);
    accept();
}

bool ChooseLanguage(QString& code, QWidget* owner)
{
    TLanguageDialog dialog(owner);
    if (dialog.exec() != QDialog::Accepted || dialog.Code().isEmpty())
        return false;
    code = dialog.Code();
    SetLanguage(code);
    return true;
}

bool AskLanguageAtFirstStart(TSettings& settings, const std::function<bool(QString&)>& choose)
{
    int index = 0;
    if (TryLanguageIndex(settings.Layout.LanguageCode, index))
        return true;
    QString code = settings.Layout.LanguageCode;
    if (!choose(code))
        return false;
    settings.Layout.LanguageCode = code;
    // Repeats what ChooseLanguage did, but a custom `choose` may only fill in the code.
    SetLanguage(code);
    settings.Save();
    return true;
}

} // namespace vopa
