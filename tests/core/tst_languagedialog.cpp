/*
 * Drives the language dialog through its real modal loop, and checks the first-start question with
 * callbacks in place of the dialog. A modal call blocks its caller, so each such test first arms a
 * timer that will act on the dialog, and only then calls ChooseLanguage. The results are read back
 * from the returned flag, the code string and the process-wide current language, which a guard
 * resets to 0 afterwards.
 */
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "core/ui/uLanguageDialog.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace vopa;

namespace {

// Runs `action` on the language dialog once it is up (modal), then lets the dialog's own loop end.
void WhenDialogShown(std::function<void(TLanguageDialog&)> action)
{
    // Must be started before the blocking call, because the dialog's own event loop is what fires
    // it. The application owns the timer until it deletes itself.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
        auto* dialog = dynamic_cast<TLanguageDialog*>(QApplication::activeModalWidget());
        // The dialog is not up yet: keep polling at the next timeout.
        if (!dialog)
            return;
        // Stopping first makes the action run once, even if it processes events itself. The
        // deletion is deferred because this lambda, with its captured action, belongs to the
        // timer's connection and is still running.
        timer->stop();
        timer->deleteLater();
        action(*dialog);
    });
    timer->start();
}

struct LanguageReset
{
    ~LanguageReset() { SetCurrentLanguage(0); }
};

} // namespace

TEST(LanguageDialog, EnterChoosesDutch)
{
    LanguageReset reset;
    // Starts at English, so the 0 checked below must come from the Enter key and not from the
    // initial state.
    SetCurrentLanguage(2);
    WhenDialogShown([](TLanguageDialog& d) { QTest::keyClick(&d, Qt::Key_Return); });
    QString code = "xx";
    EXPECT_TRUE(ChooseLanguage(code));
    EXPECT_EQ(code, "nl");
    EXPECT_EQ(CurrentLanguage(), 0);
}

TEST(LanguageDialog, ClosingItOtherwiseGivesNoChoice)
{
    LanguageReset reset;
    WhenDialogShown([](TLanguageDialog& d) { d.close(); }); // as Alt+F4 does
    QString code;
    EXPECT_FALSE(ChooseLanguage(code));
    EXPECT_TRUE(code.isEmpty());

    WhenDialogShown([](TLanguageDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); });
    // A recognisable value shows that Escape leaves the caller's string as it was; an empty one
    // could not tell that from being cleared.
    code = "es";
    EXPECT_FALSE(ChooseLanguage(code));
    EXPECT_EQ(code, "es");
    EXPECT_EQ(CurrentLanguage(), 0);
}

TEST(LanguageDialog, EachButtonChoosesItsLanguage)
{
    LanguageReset reset;
    const char* codes[] = {"nl", "fr", "en", "de"};
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value, since the action runs later, from inside ChooseLanguage.
        WhenDialogShown([i](TLanguageDialog& d) { d.LanguageButton(i)->click(); });
        QString code;
        EXPECT_TRUE(ChooseLanguage(code));
        EXPECT_EQ(code, codes[i]);
        EXPECT_EQ(CurrentLanguage(), i);
    }
}

TEST(LanguageDialog, LayoutAsDesigned)
{
    TLanguageDialog d;
    EXPECT_EQ(d.size(), QSize(440, 260));
    EXPECT_EQ(d.windowTitle(), "VOPA-Live - Language / Taal / Langue / Sprache");
    EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(d.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(d.LanguageButton(0)->isDefault());
    EXPECT_EQ(d.LanguageButton(1)->text(), QStringLiteral("Français"));
    EXPECT_EQ(d.LanguageButton(1)->geometry(), QRect(225, 98, 145, 42));
    EXPECT_EQ(d.LanguageButton(2)->geometry(), QRect(70, 156, 145, 42));
    EXPECT_TRUE(d.Code().isEmpty());
}

TEST(LanguageDialog, FirstStartAsksOnlyWithoutAValidCodeAndSavesTheChoice)
{
    LanguageReset reset;
    QTemporaryDir dir;
    // Points the user configuration folder into the temporary directory, so that files placed
    // under it stay away from the real user settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    const QString file = dir.filePath("settings.ini");
    int asked = 0;
    auto chooseGerman = [&](QString& c) {
        ++asked;
        c = "de";
        return true;
    };

    // "EN" is a valid language: no question, nothing saved.
    TSettings valid(file);
    valid.Layout.LanguageCode = "EN";
    EXPECT_TRUE(AskLanguageAtFirstStart(valid, chooseGerman));
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(QFile::exists(file));

    // "es" and empty are first starts: asked, and the file holds the choice.
    for (const char* stored : {"es", ""}) {
        TSettings s(file);
        s.Layout.LanguageCode = stored;
        EXPECT_TRUE(AskLanguageAtFirstStart(s, chooseGerman));
        // A second settings object reads the file again, so the check covers what was saved and
        // not just what is in memory.
        TSettings back(file);
        back.Load();
        EXPECT_EQ(back.Layout.LanguageCode, "de") << stored;
        EXPECT_EQ(CurrentLanguage(), 3);
        // Without this the file of the "es" round would still hold "de" and could satisfy the
        // check of the empty round.
        QFile::remove(file);
    }
    // One question for each of the two rounds; the valid "EN" added none.
    EXPECT_EQ(asked, 2);

    // Left without a choice: false, nothing saved.
    TSettings s(file);
    EXPECT_FALSE(AskLanguageAtFirstStart(s, [](QString&) { return false; }));
    EXPECT_FALSE(QFile::exists(file));
}
