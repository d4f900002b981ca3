#pragma once
// The language question of the first start: four buttons, Dutch the default (Enter).

#include <QDialog>
#include <QString>
#include <functional>

class QPushButton;

namespace vopa {

class TSettings;

class TLanguageDialog : public QDialog
{
public:
    explicit TLanguageDialog(QWidget* owner = nullptr);

    // The chosen code ("nl", "fr", "en", "de"); empty until a choice is made. Main thread.
    const QString& Code() const { return FCode; }
    // Button i: LanguageNameOf(i). For tests and accessibility. Main thread.
    QPushButton* LanguageButton(int index) const { return FButtons[index]; }

private:
    void LanguageButtonClick(int index);

    QString FCode;
    QPushButton* FButtons[4] = {};
};

// Shows the dialog modally. On a choice: stores the code into `code`, calls SetLanguage with it
// and returns true. Left without a choice: false, `code` unchanged. Main thread.
bool ChooseLanguage(QString& code, QWidget* owner = nullptr);

// The first-start question of the program entry: when `settings.Layout.LanguageCode` is one of the
// four codes, nothing is asked (true). Otherwise `choose` asks; without a choice the result is
// false and nothing is saved; with one, the code is stored and the settings are saved at once
// (an error of Save escapes). Main thread.
bool AskLanguageAtFirstStart(
    TSettings& settings,
    const std::function<bool(QString&)>& choose = [](QString& c) { return ChooseLanguage(c); });

} // namespace vopa
