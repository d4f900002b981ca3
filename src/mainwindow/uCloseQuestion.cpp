/*
 * Puts a translated yes-or-no question in a modal box and returns the presenter's choice as a
 * bool.
 */
#include "uCloseQuestion.h"

#include "core/uLanguage.h"

#include <QMessageBox>

namespace vopa {

QString CloseQuestionText()
{
    return LangText(QStringLiteral("Er speelt nog audio. VOPA-Live toch afsluiten?"),
                    QStringLiteral("De l'audio est encore en cours. Fermer quand même VOPA-Live ?"),
                    QStringLiteral("Audio is still playing. Close VOPA-Live anyway?"),
                    QStringLiteral("Es wird noch Audio abgespielt. VOPA-Live trotzdem beenden?"));
}

bool AskCloseWhilePlaying(QWidget* parent)
{
    // Blocks until the box is answered. Escape gives No and Enter takes the default No, so only an
    // explicit Yes returns true.
    return QMessageBox::question(parent, QStringLiteral("VOPA-Live"), CloseQuestionText(),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

} // namespace vopa
