// The close question speaks the interface language, its Yes and No buttons included (the
// toolkit's own catalogue of that language).
#include "LanguageGuard.h"
#include "mainwindow/uCloseQuestion.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vopa;

namespace {

// Opens two dialogs in the interface languages 0 to 3 and compares their button captions with
// fixed words. Each round holds a LanguageGuard from before the dialog is made until its captions
// are checked. Plain drops the ampersands that mark shortcut letters, so "&Ja" compares equal to
// "Ja".
QString Plain(QString text)
{
    return text.remove(u'&');
}

} // namespace

TEST(CloseQuestion, ButtonsAndTextFollowTheInterfaceLanguage)
{
    struct Case
    {
        int language;
        const char* yes;
        const char* no;
        bool answerYes;
    };
    const Case cases[] = {
        {0, "Ja", "Nee", false}, {1, "Oui", "Non", true}, {2, "Yes", "No", false},
        {3, "Ja", "Nein", true}, {0, "Ja", "Nee", true}, // back to Dutch after the others
    };
    for (const Case& c : cases) {
        const test::LanguageGuard language(c.language);
        QString text, yes, no;
        // AskCloseWhilePlaying does not return until the box is answered, so the click is queued
        // first. The timer fires once the box runs its event loop, when the box is the active
        // modal widget.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            text = box->text();
            yes = Plain(box->button(QMessageBox::Yes)->text());
            no = Plain(box->button(QMessageBox::No)->text());
            box->button(c.answerYes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        EXPECT_EQ(AskCloseWhilePlaying(nullptr), c.answerYes) << c.language;
        // The guard is still alive here, so the expected text is made in the same language as the
        // box.
        EXPECT_EQ(text, CloseQuestionText());
        EXPECT_EQ(yes, QString::fromUtf8(c.yes)) << c.language;
        EXPECT_EQ(no, QString::fromUtf8(c.no)) << c.language;
    }
}

TEST(CloseQuestion, TheInputBoxFollowsTheLanguageToo)
{
    struct Case
    {
        int language;
        const char* cancel;
    };
    for (const Case c : {Case{0, "Annuleren"}, Case{1, "Annuler"}, Case{2, "Cancel"}, Case{3, "Abbrechen"}}) {
        const test::LanguageGuard language(c.language);
        QInputDialog dialog;
        dialog.setInputMode(QInputDialog::TextInput);
        // QInputDialog creates its widgets late, so it is shown before its button box is looked
        // up.
        dialog.show();
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        ASSERT_TRUE(buttons);
        EXPECT_EQ(Plain(buttons->button(QDialogButtonBox::Cancel)->text()), QString::fromUtf8(c.cancel))
            << c.language;
    }
}
