// The settings dialog's remote-control tab offscreen: its texts, accessible names and keys in the
// four languages, its fields written to the "[Bediening]" section with the tokens kept protected,
// the new-token buttons, and the address to open as the fields change.

#include "TestSupport.h"
#include "audio/uAudio.h"
#include "audio/uAudioProfiles.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"
#include "core/ui/uTheme.h"
#include "settingsdialog/uConfig.h"
#include "settingsdialog/uConfigControl.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace vopa;
using namespace vopa::test;

// Runs the settings dialog against a temporary directory, with settings, audio profiles and an
// audio engine installed afresh for each test. SetUp must install these before Open builds a
// dialog, and TearDown removes the dialog before them. One test rebuilds the dialog in four
// languages and checks names and keys on the remote-control page. The other edits that page,
// presses OK and reads the saved file back through a second TSettings.
class ConfigControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        // Set before anything is installed, so code that looks up the XDG configuration directory
        // lands in the temporary one.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir.filePath("config")));
        InstallSettings(std::make_unique<TSettings>(Dir.filePath("settings.ini")));
        InstallAudioProfileStore(std::make_unique<TAudioProfiles>(Dir.filePath("audioprofielen.ini")));
        InstallAudioEngine(std::make_unique<TAudioEngine>());
        SetCurrentLanguage(0);
        TThemeManager::LoadStyles();
        TThemeManager::Apply(QStringLiteral("Carbon"));
    }
    void TearDown() override
    {
        // The dialog goes first, while the engine, profiles and settings it was built on are still
        // installed; these then go in the reverse order of SetUp.
        Dialog.reset();
        InstallAudioEngine(nullptr);
        InstallAudioProfileStore(nullptr);
        InstallSettings(nullptr);
        SetCurrentLanguage(0);
    }

    // The reference stays valid only until Dialog is reset or replaced. A timeout while waiting is
    // recorded as a failure, but the caller still gets the dialog.
    TfrmConfig& Open()
    {
        TfrmConfig::THooks hooks;
        // Answers No at once, so a question from the dialog cannot hold up an unattended run.
        hooks.Message = [](QMessageBox::Icon, const QString&, QMessageBox::StandardButtons) {
            return QMessageBox::No;
        };
        Dialog = std::make_unique<TfrmConfig>(hooks, nullptr);
        Dialog->show();
        // qWaitFor keeps the event loop running, so pending work can finish; it gives up after 20
        // seconds.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !Dialog->OutputsPending(); }, 20000));
        return *Dialog;
    }

    QTemporaryDir Dir;
    std::unique_ptr<TfrmConfig> Dialog;
};

TEST_F(ConfigControlTest, TheTabSpeaksEveryLanguageAndEveryControlHasANameAndAKey)
{
    // Indexed by language number: 0 Dutch, 1 French, 2 English, 3 German.
    const QStringList expectedTabs = {QStringLiteral("Bediening"), QStringLiteral("Pilotage"),
                                      QStringLiteral("Remote control"), QStringLiteral("Fernsteuerung")};
    QStringList useTexts;
    for (int language = 0; language < 4; ++language) {
        SCOPED_TRACE(language);
        SetCurrentLanguage(language);
        TfrmConfig& d = Open();
        TControlSettingsPage* page = d.FControlPage;
        ASSERT_NE(page, nullptr);
        const int tab = d.pcConfig->indexOf(page);
        ASSERT_GE(tab, 0);
        EXPECT_EQ(d.pcConfig->tabText(tab).trimmed(), expectedTabs[language]);
        useTexts << page->chkUse->text();
        // Every control: a name for screen readers without the key's mark.
        for (QWidget* c : page->findChildren<QWidget*>()) {
            if (qobject_cast<QLabel*>(c) && c->objectName().isEmpty())
                continue; // a row's label names its control
            // QAbstractButton covers both check boxes and push buttons; plain containers and other
            // labels are passed over.
            if (!qobject_cast<QLineEdit*>(c) && !qobject_cast<QAbstractButton*>(c) &&
                !qobject_cast<QSpinBox*>(c))
                continue;
            // findChildren searches recursively, so it also returns the line edit inside each spin
            // box.
            if (qobject_cast<QSpinBox*>(c->parentWidget()))
                continue; // a spin box's own edit is named with it
            EXPECT_FALSE(c->accessibleName().isEmpty()) << c->objectName().toStdString();
            EXPECT_FALSE(c->accessibleName().contains(u'&')) << c->objectName().toStdString();
        }
        // Every field is reached with a key: its label's mark, or the button's own; no key twice.
        QSet<QChar> keys;
        // Takes the character after the first ampersand in lower case, so "&Port" and "&print"
        // would clash on p. The size check keeps an ampersand at the end from reading past the
        // text, and the return leaves only this lambda.
        const auto key = [&](const QString& AText) {
            const int at = AText.indexOf(u'&');
            EXPECT_GE(at, 0) << AText.toStdString();
            if (at < 0 || at + 1 >= AText.size())
                return;
            const QChar k = AText.at(at + 1).toLower();
            EXPECT_FALSE(keys.contains(k)) << AText.toStdString();
            keys.insert(k);
        };
        key(page->chkUse->text());
        key(page->btnTokenWatch->text());
        key(page->btnTokenControl->text());
        key(page->chkShowTokens->text());
        for (QLabel* l : page->findChildren<QLabel*>()) {
            // Without a buddy a label has no field to pass the focus to, so it needs no key.
            if (!l->buddy())
                continue;
            key(l->text());
        }
        int buddies = 0;
        for (QWidget* f : QList<QWidget*>{page->edAddress, page->sePort, page->seOscPort, page->edOscAllowed,
                                          page->edTokenWatch, page->edTokenControl, page->edCertificate,
                                          page->edKey, page->edUrl})
            for (QLabel* l : page->findChildren<QLabel*>())
                buddies += l->buddy() == f ? 1 : 0;
        // A label has at most one buddy, so nine matches mean nine different labels.
        EXPECT_EQ(buddies, 9);
        // Destroyed before the next language is set, so each round reads texts from a newly built
        // dialog.
        Dialog.reset();
    }
    // Four texts remain only if each language has its own; one left untranslated would merge with
    // another.
    useTexts.removeDuplicates();
    EXPECT_EQ(useTexts.size(), 4);
}

TEST_F(ConfigControlTest, OkWritesTheSectionWithNewTokensKeptProtectedAndTheAddressFollowsTheFields)
{
    // The temporary directory is new for each test, so no saved settings can hide the defaults.
    TfrmConfig& d = Open();
    TControlSettingsPage* page = d.FControlPage;
    // The defaults: off, this computer only, no OSC.
    EXPECT_FALSE(page->chkUse->isChecked());
    EXPECT_EQ(page->edAddress->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(page->sePort->value(), 8765);
    EXPECT_EQ(page->seOscPort->value(), 0);
    EXPECT_EQ(page->edUrl->text(), QStringLiteral("http://127.0.0.1:8765/"));

    // The address to open follows the fields.
    const struct
    {
        const char* address;
        int port;
        bool tls;
        const char* url;
    } urls[] = {{"192.168.1.20", 9000, false, "http://192.168.1.20:9000/"},
                {"::1", 8765, false, "http://[::1]:8765/"},
                {"0.0.0.0", 8080, true, "https://127.0.0.1:8080/"}};
    for (const auto& u : urls) {
        page->edAddress->setText(QString::fromLatin1(u.address));
        page->sePort->setValue(u.port);
        page->edCertificate->setText(u.tls ? QStringLiteral("/etc/vopa/cert.pem") : QString());
        page->edKey->setText(u.tls ? QStringLiteral("/etc/vopa/key.pem") : QString());
        EXPECT_EQ(page->edUrl->text(), QString::fromLatin1(u.url)) << u.address;
    }

    // A new token a click: long, URL-safe, another each time.
    page->btnTokenWatch->click();
    page->btnTokenControl->click();
    const QString watch = page->edTokenWatch->text();
    const QString control = page->edTokenControl->text();
    EXPECT_EQ(watch.size(), 43);
    EXPECT_NE(watch, control);
    for (const QString& token : {watch, control})
        for (QChar c : token)
            EXPECT_TRUE(c.isLetterOrNumber() || c == u'-' || c == u'_') << token.toStdString();
    // Replaces the first watch token, so the variable watch no longer holds the current one.
    page->btnTokenWatch->click();
    EXPECT_NE(page->edTokenWatch->text(), watch);
    // The tokens are dots on screen until the technician asks to see them.
    for (QLineEdit* e : {page->edTokenWatch, page->edTokenControl}) {
        EXPECT_EQ(e->echoMode(), QLineEdit::Password);
        // displayText gives what is drawn, mask characters included. An empty token would fail
        // here too, since every string contains the empty one.
        EXPECT_FALSE(e->displayText().contains(e->text()));
    }
    page->chkShowTokens->setChecked(true);
    for (QLineEdit* e : {page->edTokenWatch, page->edTokenControl})
        EXPECT_EQ(e->displayText(), e->text());
    page->chkShowTokens->setChecked(false);
    EXPECT_EQ(page->edTokenControl->echoMode(), QLineEdit::Password);
    // Read after the second click, because this is the token that gets saved; the control token
    // was made only once.
    const QString finalWatch = page->edTokenWatch->text();

    page->chkUse->setChecked(true);
    // The surrounding spaces must be gone when the file is read back.
    page->edAddress->setText(QStringLiteral(" 10.0.0.7 "));
    page->sePort->setValue(9100);
    page->seOscPort->setValue(9101);
    // The space after the comma and the two empty entries at the end must vanish, leaving two
    // addresses.
    page->edOscAllowed->setText(QStringLiteral("127.0.0.1, 10.0.0.9,,"));
    // The last address case left both paths filled in.
    page->edCertificate->clear();
    page->edKey->clear();
    d.btnOKClick();
    // Closing may finish after btnOKClick returns, so the file is read only once the dialog
    // reports itself closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.Closed(); }, 20000));

    QFile file(Dir.filePath("settings.ini"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Searches the raw bytes, so a token stored as plain text anywhere in the file is found.
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(finalWatch.toUtf8()));
    EXPECT_FALSE(bytes.contains(control.toUtf8()));
    // A separate object, so the values below come from the file and not from the dialog's memory.
    TSettings reread(Dir.filePath("settings.ini"));
    reread.Load();
    EXPECT_TRUE(reread.Control.Use);
    EXPECT_EQ(reread.Control.Address, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(reread.Control.Port, 9100);
    EXPECT_EQ(reread.Control.OscPort, 9101);
    EXPECT_EQ(reread.Control.OscAllowed,
              QStringList({QStringLiteral("127.0.0.1"), QStringLiteral("10.0.0.9")}));
    // Equal to the text on screen, so loading undoes the protection that keeps the token out of
    // the raw file.
    EXPECT_EQ(reread.Control.TokenWatch, finalWatch);
    EXPECT_EQ(reread.Control.TokenControl, control);
}
