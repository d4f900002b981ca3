/*
 * Builds and runs the dialog page on which remote control over HTTP and OSC is set up. The
 * constructor makes the widgets and connects their signals, ApplyTexts gives them their wording,
 * Load copies the settings into the fields and Save copies the fields back. Between Load and Save
 * the widgets themselves hold the edited state, so a button or a keystroke changes no setting
 * until Save runs. The URL line is derived: UpdateUrl rebuilds it from the address, the port and
 * the two PEM paths whenever one of these changes, and Save does not read it.
 */
#include "uConfigControl.h"

#include "core/uSettings.h"
#include "uConfigParts.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>
#include <sodium.h>

namespace vopa {

using config::T;

namespace {

QLabel* SectionLabel(QWidget* AParent)
{
    auto* l = new QLabel(AParent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setContentsMargins(0, 10, 0, 4);
    return l;
}

// The text without its mnemonic marks, for screen readers.
QString Plain(QString AText)
{
    // Removes an ampersand unless another one follows it, so a mark disappears while a doubled
    // ampersand, which Qt shows as a literal one, shrinks to one: "&Port" gives "Port" and "A &&
    // B" gives "A & B".
    return AText.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

// A row's label with its key (Alt + the marked letter goes to the control) names the control.
void KeyRow(QLabel* ALabel, QWidget* AControl, const QString& AText)
{
    // QLabel acts on the marked letter only when it has a buddy, so both are set here. The text is
    // set once more after NameRow so that the label ends up with the marked text, whatever NameRow
    // left in it.
    ALabel->setText(AText);
    ALabel->setBuddy(AControl);
    config::NameRow(ALabel, AControl, Plain(AText));
    ALabel->setText(AText);
}

// Sets the accessible name along with the text, so a caller that wants a more telling name must
// set it after this call, as ApplyTexts does for the two token buttons.
void KeyButton(QAbstractButton* AButton, const QString& AText)
{
    AButton->setText(AText);
    AButton->setAccessibleName(Plain(AText));
}

// Entries are trimmed and blank ones dropped, so "a, ,b," gives "a" and "b", and an empty field
// gives an empty list rather than a list with one empty entry.
QStringList SplitList(const QString& AText)
{
    QStringList list;
    for (const QString& part : AText.split(u','))
        if (!part.trimmed().isEmpty())
            list << part.trimmed();
    return list;
}

} // namespace

// Returns an empty string when libsodium cannot start, so no token is ever made without its random
// source.
QString NewControlToken()
{
    std::array<unsigned char, 32> bytes{};
    // sodium_init is safe to call more than once and from any thread.
    if (sodium_init() < 0)
        return {};
    randombytes_buf(bytes.data(), bytes.size());
    // QByteArray makes its own copy of the bytes, so the array can be wiped before the encoding.
    // sodium_memzero is used because a compiler may leave out a plain memset on memory that is not
    // read again.
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    sodium_memzero(bytes.data(), bytes.size());
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString ControlUrl(const QString& AAddress, int APort, bool ATls)
{
    QString host = AAddress.trimmed();
    // The two wildcard addresses mean "listen on every interface" and are no destination for a
    // client, so this computer's own address takes their place. An empty field is treated the same
    // way, which matches what Save stores for it.
    if (host.isEmpty() || host == QStringLiteral("0.0.0.0") || host == QStringLiteral("::"))
        host = QStringLiteral("127.0.0.1");
    // A host name does not parse as an address and leaves this object null, so it goes into the
    // URL as typed. An IPv6 address needs the brackets because its own colons would otherwise run
    // into the one before the port.
    const QHostAddress address(host);
    if (!address.isNull() && address.protocol() == QAbstractSocket::IPv6Protocol)
        host = u'[' + host + u']';
    return QStringLiteral("%1://%2:%3/")
        .arg(ATls ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(APort);
}

// The page is the parent of every widget made here and so deletes them. The fields stay without
// labels' texts until ApplyTexts runs, and the URL line stays empty until Load or a change to one
// of its source fields.
TControlSettingsPage::TControlSettingsPage(QWidget* AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("tsControl"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setAlignment(Qt::AlignTop);

    lblSection = SectionLabel(this);
    column->addWidget(lblSection);
    chkUse = new QCheckBox(this);
    chkUse->setObjectName(QStringLiteral("chkControlUse"));
    column->addWidget(chkUse);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addLayout(form);

    const auto edit = [this](const char* AName, int AWidth) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(AName));
        e->setFixedWidth(AWidth);
        return e;
    };
    const auto port = [this](const char* AName, int AMin) {
        auto* s = new QSpinBox(this);
        s->setObjectName(QLatin1String(AName));
        s->setRange(AMin, 65535);
        s->setFixedWidth(100);
        return s;
    };
    // Takes the button by reference because it creates the button and stores it in the caller's
    // member. That has to happen before the connect calls further down, which use those members.
    const auto withButton = [this](QLineEdit* AEdit, QPushButton*& AButton, const char* AName) {
        AButton = new QPushButton(this);
        AButton->setObjectName(QLatin1String(AName));
        auto* row = new QHBoxLayout;
        row->addWidget(AEdit);
        row->addWidget(AButton);
        row->addStretch(1);
        return row;
    };

    edAddress = edit("edControlAddress", 200);
    lblAddress = new QLabel(this);
    form->addRow(lblAddress, edAddress);
    // The HTTP port starts at 1, while the OSC port below also accepts 0, the value its label
    // gives as "off".
    sePort = port("seControlPort", 1);
    lblPort = new QLabel(this);
    form->addRow(lblPort, sePort);
    seOscPort = port("seControlOscPort", 0);
    lblOscPort = new QLabel(this);
    form->addRow(lblOscPort, seOscPort);
    edOscAllowed = edit("edControlOscAllowed", config::kControlWidth - 40);
    lblOscAllowed = new QLabel(this);
    form->addRow(lblOscAllowed, edOscAllowed);
    edTokenWatch = edit("edControlTokenWatch", config::kControlWidth - 40);
    lblTokenWatch = new QLabel(this);
    form->addRow(lblTokenWatch, withButton(edTokenWatch, btnTokenWatch, "btnControlTokenWatch"));
    edTokenControl = edit("edControlTokenControl", config::kControlWidth - 40);
    lblTokenControl = new QLabel(this);
    form->addRow(lblTokenControl, withButton(edTokenControl, btnTokenControl, "btnControlTokenControl"));
    chkShowTokens = new QCheckBox(this);
    chkShowTokens->setObjectName(QStringLiteral("chkControlShowTokens"));
    form->addRow(nullptr, chkShowTokens);
    // Matches the unticked state of chkShowTokens. The toggled signal fires only on a change, so
    // the starting echo mode has to be set by hand.
    for (QLineEdit* e : {edTokenWatch, edTokenControl})
        e->setEchoMode(QLineEdit::Password);
    edCertificate = edit("edControlCertificate", config::kControlWidth - 40);
    lblCertificate = new QLabel(this);
    form->addRow(lblCertificate, withButton(edCertificate, btnCertificate, "btnControlCertificate"));
    edKey = edit("edControlKey", config::kControlWidth - 40);
    lblKey = new QLabel(this);
    form->addRow(lblKey, withButton(edKey, btnKey, "btnControlKey"));
    edUrl = edit("edControlUrl", config::kControlWidth - 40);
    edUrl->setReadOnly(true);
    lblUrl = new QLabel(this);
    form->addRow(lblUrl, edUrl);
    lblNote = new QLabel(this);
    lblNote->setObjectName(QStringLiteral("lblControlNote"));
    lblNote->setWordWrap(true);
    column->addWidget(lblNote);

    connect(btnTokenWatch, &QPushButton::clicked, this, [this] { NewWatchTokenClick(); });
    connect(btnTokenControl, &QPushButton::clicked, this, [this] { NewControlTokenClick(); });
    connect(chkShowTokens, &QCheckBox::toggled, this, [this](bool AShow) {
        for (QLineEdit* e : {edTokenWatch, edTokenControl})
            e->setEchoMode(AShow ? QLineEdit::Normal : QLineEdit::Password);
    });
    connect(btnCertificate, &QPushButton::clicked, this, [this] { BrowseCertificateClick(); });
    connect(btnKey, &QPushButton::clicked, this, [this] { BrowseKeyClick(); });
    // These three fields and the HTTP port are all that UpdateUrl reads. A new input to the URL
    // needs its own connection here, or the line goes stale.
    for (QLineEdit* e : {edAddress, edCertificate, edKey})
        connect(e, &QLineEdit::textChanged, this, [this] { UpdateUrl(); });
    connect(sePort, &QSpinBox::valueChanged, this, [this] { UpdateUrl(); });
    // Installs the standard file dialog, so the browse buttons work even if SetHooks is never
    // called from outside.
    SetHooks({});
}

// Replaces the whole set of hooks and fills an empty ChooseFile with Qt's own dialog. The browse
// methods rely on this: they call the hook without a check, and calling an empty std::function
// throws.
void TControlSettingsPage::SetHooks(THooks AHooks)
{
    FHooks = std::move(AHooks);
    if (!FHooks.ChooseFile)
        FHooks.ChooseFile = [this](const QString& title, const QString& start) {
            return QFileDialog::getOpenFileName(this, title, start,
                                                QStringLiteral("PEM (*.pem *.crt *.key);;* (*)"));
        };
}

void TControlSettingsPage::Load(const TSettings& ASettings)
{
    const TControlSettings& c = ASettings.Control;
    chkUse->setChecked(c.Use);
    edAddress->setText(c.Address);
    // A spin box clamps to its range, so a stored port of 0 shows as 1 and 70000 shows as 65535; a
    // later Save then writes the clamped value.
    sePort->setValue(c.Port);
    seOscPort->setValue(c.OscPort);
    edOscAllowed->setText(c.OscAllowed.join(QStringLiteral(", ")));
    edTokenWatch->setText(c.TokenWatch);
    edTokenControl->setText(c.TokenControl);
    edCertificate->setText(QDir::toNativeSeparators(c.Certificate));
    edKey->setText(QDir::toNativeSeparators(c.Key));
    // The setters above signal only when a value really changes. Loading values equal to those
    // already shown would trigger no update, so the URL is rebuilt here in any case.
    UpdateUrl();
}

// Writes only the Control part of the settings. Texts are trimmed, so blanks pasted around a token
// or a path are not stored, and paths go back to forward slashes, the reverse of what Load does
// for display.
void TControlSettingsPage::Save(TSettings& ASettings) const
{
    TControlSettings& c = ASettings.Control;
    c.Use = chkUse->isChecked();
    c.Address = edAddress->text().trimmed();
    if (c.Address.isEmpty())
        c.Address = QStringLiteral("127.0.0.1");
    c.Port = sePort->value();
    c.OscPort = seOscPort->value();
    c.OscAllowed = SplitList(edOscAllowed->text());
    c.TokenWatch = edTokenWatch->text().trimmed();
    c.TokenControl = edTokenControl->text().trimmed();
    c.Certificate = QDir::fromNativeSeparators(edCertificate->text().trimmed());
    c.Key = QDir::fromNativeSeparators(edKey->text().trimmed());
}

void TControlSettingsPage::UpdateUrl()
{
    // Needs both paths, trimmed as in Save: with only a certificate or only a key the line shows
    // http. The files themselves are not opened or checked here.
    const bool tls = !edCertificate->text().trimmed().isEmpty() && !edKey->text().trimmed().isEmpty();
    edUrl->setText(ControlUrl(edAddress->text(), sePort->value(), tls));
}

void TControlSettingsPage::NewWatchTokenClick()
{
    // Overwrites the field at once, but the settings keep the former token until Save.
    edTokenWatch->setText(NewControlToken());
}

void TControlSettingsPage::NewControlTokenClick()
{
    edTokenControl->setText(NewControlToken());
}

void TControlSettingsPage::BrowseCertificateClick()
{
    const QString file =
        FHooks.ChooseFile(T("Certificaat (PEM)", "Certificat (PEM)", "Certificate (PEM)", "Zertifikat (PEM)"),
                          edCertificate->text());
    // An empty result means Cancel and keeps the present path. Setting a new one fires
    // textChanged, which also refreshes the URL line.
    if (!file.isEmpty())
        edCertificate->setText(QDir::toNativeSeparators(file));
}

void TControlSettingsPage::BrowseKeyClick()
{
    const QString file = FHooks.ChooseFile(
        T("Sleutel (PEM)", "Clé privée (PEM)", "Private key (PEM)", "Privater Schlüssel (PEM)"),
        edKey->text());
    if (!file.isEmpty())
        edKey->setText(QDir::toNativeSeparators(file));
}

// Can be called again after a language change, since it only sets texts on existing widgets. The
// arguments of T are in the order Dutch, French, English, German. Within each language every
// marked letter occurs once on this page; keep it so when editing, because Qt only moves the focus
// between controls that share a letter instead of activating one.
void TControlSettingsPage::ApplyTexts(QTabWidget* ATabs)
{
    // indexOf gives -1 when the tab widget does not hold this page, and the title is then left
    // alone.
    if (ATabs && ATabs->indexOf(this) >= 0)
        ATabs->setTabText(
            ATabs->indexOf(this),
            QStringLiteral("   %1   ").arg(T("Bediening", "Pilotage", "Remote control", "Fernsteuerung")));
    lblSection->setText(T("BEDIENING OP AFSTAND (HTTP, WEBSOCKET, OSC)",
                          "PILOTAGE À DISTANCE (HTTP, WEBSOCKET, OSC)",
                          "REMOTE CONTROL (HTTP, WEBSOCKET, OSC)", "FERNSTEUERUNG (HTTP, WEBSOCKET, OSC)"));
    KeyButton(chkUse, T("Bediening op afstand &gebruiken", "&Utiliser le pilotage à distance",
                        "&Use remote control", "Fernsteuerung &verwenden"));
    KeyRow(lblAddress, edAddress, T("&Adres:", "&Adresse :", "&Address:", "&Adresse:"));
    KeyRow(lblPort, sePort, T("&Poort (HTTP):", "&Port (HTTP) :", "&Port (HTTP):", "&Port (HTTP):"));
    KeyRow(lblOscPort, seOscPort,
           T("&OSC-poort (0 = uit):", "Port &OSC (0 = désactivé) :", "&OSC port (0 = off):",
             "&OSC-Port (0 = aus):"));
    KeyRow(lblOscAllowed, edOscAllowed,
           T("OSC toegestaan &van:", "OSC autorisé &depuis :", "OSC allowed &from:", "OSC erlau&bt von:"));
    edOscAllowed->setToolTip(T("Adressen gescheiden door komma's", "Adresses séparées par des virgules",
                               "Addresses separated by commas", "Adressen durch Kommas getrennt"));
    KeyRow(lblTokenWatch, edTokenWatch,
           T("Token &meekijken:", "&Jeton de lecture :", "&Watch token:", "Token Anse&hen:"));
    KeyRow(lblTokenControl, edTokenControl,
           T("Token &bedienen:", "Jeton de pilo&tage :", "&Control token:", "Token &Steuern:"));
    KeyButton(btnTokenWatch, T("&Nieuw token", "&Nouveau jeton", "&New token", "&Neues Token"));
    // Both token buttons carry the same visible words, so a screen reader needs a name that tells
    // them apart. This must follow KeyButton, which would otherwise overwrite it.
    btnTokenWatch->setAccessibleName(T("Nieuw token om mee te kijken", "Nouveau jeton de lecture",
                                       "New watch token", "Neues Token zum Ansehen"));
    KeyButton(btnTokenControl, T("N&ieuw token", "Nou&veau jeton", "N&ew token", "N&eues Token"));
    btnTokenControl->setAccessibleName(T("Nieuw token om te bedienen", "Nouveau jeton de pilotage",
                                         "New control token", "Neues Token zum Steuern"));
    KeyButton(chkShowTokens, T("Tokens &tonen", "Affic&her les jetons", "&Show tokens", "Tokens anzei&gen"));
    KeyRow(lblCertificate, edCertificate,
           T("&Certificaat (PEM):", "&Certificat (PEM) :", "Ce&rtificate (PEM):", "&Zertifikat (PEM):"));
    KeyRow(lblKey, edKey,
           T("S&leutel (PEM):", "C&lé privée (PEM) :", "Private &key (PEM):", "Privater Sch&lüssel (PEM):"));
    // Three dots say nothing when read aloud, so the accessible name carries the meaning.
    // KeyButton is not used, as there is no letter to mark.
    btnCertificate->setText(QStringLiteral("..."));
    btnCertificate->setAccessibleName(
        T("Certificaat kiezen", "Choisir le certificat", "Choose the certificate", "Zertifikat wählen"));
    btnKey->setText(QStringLiteral("..."));
    btnKey->setAccessibleName(
        T("Sleutel kiezen", "Choisir la clé privée", "Choose the private key", "Privaten Schlüssel wählen"));
    KeyRow(lblUrl, edUrl,
           T("A&dres om te openen:", "Adresse à ouv&rir :", "Address &to open:", "Zu öffnende Ad&resse:"));
    lblNote->setText(
        T("Op een ander adres dan dit toestel (127.0.0.1) luistert het programma alleen met beide tokens "
          "ingevuld; met certificaat en sleutel via HTTPS.",
          "Sur une autre adresse que cet ordinateur (127.0.0.1), le programme n'écoute qu'avec les deux "
          "jetons remplis ; avec certificat et clé, en HTTPS.",
          "On an address other than this computer (127.0.0.1) the program listens only with both tokens "
          "filled in; with a certificate and key over HTTPS.",
          "Auf einer anderen Adresse als diesem Rechner (127.0.0.1) lauscht das Programm nur mit beiden "
          "Tokens; mit Zertifikat und Schlüssel über HTTPS."));
    lblNote->setAccessibleName(lblNote->text());
}

} // namespace vopa
