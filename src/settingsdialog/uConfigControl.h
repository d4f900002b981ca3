#pragma once
// The settings dialog's control API tab ("Bediening"): whether the program listens, where
// (address, HTTP port, OSC port), who may send OSC, the two bearer tokens (watch only; watch and
// control) each with a button that makes a new random one, the optional certificate and key for
// HTTPS, and the address a browser or a script opens, kept up to date as the fields change.
//
// Every member: main thread only.

#include <QString>
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace vopa {

class TSettings;

// A new random bearer token: 32 bytes from the system's random source, base64url without
// padding (43 characters that need no escaping in a header, a URL or an INI value). Any thread.
QString NewControlToken();

// The address to open for the API: "http(s)://address:port/", an IPv6 address in brackets; with
// a certificate and a key, https. Any thread.
QString ControlUrl(const QString& AAddress, int APort, bool ATls);

class TControlSettingsPage : public QWidget
{
public:
    struct THooks
    {
        // A PEM file choice starting at AStart; empty on Cancel.
        std::function<QString(const QString& ATitle, const QString& AStart)> ChooseFile;
    };

    explicit TControlSettingsPage(QWidget* AParent = nullptr);
    void SetHooks(THooks AHooks);

    void Load(const TSettings& ASettings);
    void Save(TSettings& ASettings) const;
    // Every text in the current language; the page's own tab text too when ATabs holds it.
    void ApplyTexts(QTabWidget* ATabs);

    // The buttons' actions (the buttons call them; tests may too).
    void NewWatchTokenClick();
    void NewControlTokenClick();
    void BrowseCertificateClick();
    void BrowseKeyClick();
    // The URL line from the fields as they stand.
    void UpdateUrl();

    QCheckBox* chkUse = nullptr;
    QLineEdit* edAddress = nullptr;
    QSpinBox* sePort = nullptr;
    QSpinBox* seOscPort = nullptr;
    QLineEdit* edOscAllowed = nullptr;
    QLineEdit* edTokenWatch = nullptr;
    QPushButton* btnTokenWatch = nullptr;
    QLineEdit* edTokenControl = nullptr;
    QPushButton* btnTokenControl = nullptr;
    // The tokens are shown as dots unless this is ticked: a token on screen is a token on a photo.
    QCheckBox* chkShowTokens = nullptr;
    QLineEdit* edCertificate = nullptr;
    QPushButton* btnCertificate = nullptr;
    QLineEdit* edKey = nullptr;
    QPushButton* btnKey = nullptr;
    QLineEdit* edUrl = nullptr;

private:
    THooks FHooks;
    QLabel* lblSection = nullptr;
    QLabel* lblAddress = nullptr;
    QLabel* lblPort = nullptr;
    QLabel* lblOscPort = nullptr;
    QLabel* lblOscAllowed = nullptr;
    QLabel* lblTokenWatch = nullptr;
    QLabel* lblTokenControl = nullptr;
    QLabel* lblCertificate = nullptr;
    QLabel* lblKey = nullptr;
    QLabel* lblUrl = nullptr;
    QLabel* lblNote = nullptr;
};

} // namespace vopa
