// The settings dialog's pages: the rows of each tab, their texts in the current language, the
// tab icons and the width that shows every tab.

#include "audio/uAudio.h"
#include "core/uLanguage.h"
#include "uConfig.h"
#include "uConfigAsRun.h"
#include "uConfigControl.h"
#include "uConfigLoudness.h"
#include "uConfigNowPlaying.h"
#include "uConfigParts.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace vopa {

namespace config {

// The order of the arguments is Dutch, French, English, German, and a swapped pair would compile
// without a warning. The result is a plain string chosen at the time of the call, so a widget
// keeps its old text after a language change until the text is set again.
QString T(const char* nl, const char* fr, const char* en, const char* de)
{
    return LangText(QString::fromUtf8(nl), QString::fromUtf8(fr), QString::fromUtf8(en),
                    QString::fromUtf8(de));
}

// Gives the visible label and the control's accessible name the same text, so a screen reader says
// what the screen shows. It does not set the buddy; Row does that when the row is built.
void NameRow(QLabel* ALabel, QWidget* AControl, const QString& AText)
{
    ALabel->setText(AText);
    AControl->setAccessibleName(AText);
    // In a spin box the keyboard focus is on the line edit inside it, so that child needs the name
    // too. Other controls need only the name set above.
    if (qobject_cast<QAbstractSpinBox*>(AControl))
        if (auto* edit = AControl->findChild<QLineEdit*>())
            edit->setAccessibleName(AText);
}

// Takes the common base class, so it serves checkboxes and push buttons alike.
void NameButton(QAbstractButton* AButton, const QString& AText)
{
    AButton->setText(AText);
    AButton->setAccessibleName(AText);
}

// Shared by the database test and the VOPA-IO test, so both start with the same words.
QString NotTestedText()
{
    return T("Nog niet getest.", "Pas encore testé.", "Not tested yet.", "Noch nicht getestet.");
}

QString DatabaseNoteText()
{
    return T(
        "SQLite opent Vopa-Audio.db in de databankmap. Voor MySQL, MariaDB en PostgreSQL volstaat een "
        "gebruiker met alleen leesrechten (SELECT); de verbinding is versleuteld, tenzij een "
        "onversleutelde verbinding is toegestaan.",
        "SQLite ouvre Vopa-Audio.db dans le dossier de la base de données. Pour MySQL, MariaDB et "
        "PostgreSQL, un utilisateur avec le seul droit de lecture (SELECT) suffit ; la connexion est "
        "chiffrée, sauf si une connexion non chiffrée est autorisée.",
        "SQLite opens Vopa-Audio.db in the database folder. For MySQL, MariaDB and PostgreSQL a user "
        "with read rights only (SELECT) is enough; the connection is encrypted unless an unencrypted connection is allowed.",
        "SQLite öffnet Vopa-Audio.db im Datenbankordner. Für MySQL, MariaDB und PostgreSQL genügt ein "
        "Benutzer mit reinen Leserechten (SELECT); die Verbindung ist verschlüsselt, außer eine "
        "unverschlüsselte Verbindung wird erlaubt.");
}

namespace {

// Tabs 34 pixels high whatever the font.
class TConfigTabBar : public QTabBar
{
public:
    using QTabBar::QTabBar;

protected:
    // The width still comes from the base class, so it follows the caption and the icon. Only the
    // height is replaced.
    QSize tabSizeHint(int index) const override
    {
        QSize s = QTabBar::tabSizeHint(index);
        s.setHeight(kRowHeight);
        return s;
    }
};

class TConfigTabs : public QTabWidget
{
public:
    // setTabBar is protected in QTabWidget, which is why a subclass is needed at all. It has to be
    // called before the first tab is added, and the constructor is the one place that guarantees
    // this.
    explicit TConfigTabs(QWidget* parent) : QTabWidget(parent) { setTabBar(new TConfigTabBar(this)); }
};

} // namespace

// Returns the base type, so callers outside this file need not know the class with the fixed tab
// height.
QTabWidget* NewConfigTabs(QWidget* AParent)
{
    return new TConfigTabs(AParent);
}

} // namespace config

using namespace config;

// The cast is unchecked and relies on NewPage having given the page a QVBoxLayout. A page made in
// another way, with another layout or none, must not be passed to the helpers that use this.
QVBoxLayout* TfrmConfig::Page(QWidget* APage)
{
    return static_cast<QVBoxLayout*>(APage->layout());
}

// Adds an empty heading at the end of the page. The caller must keep the pointer, since ApplyTexts
// fills in the text later.
QLabel* TfrmConfig::Section(QWidget* APage)
{
    auto* l = new QLabel(APage);
    QFont f = font();
    f.setPixelSize(12);
    f.setBold(true);
    l->setFont(f);
    l->setContentsMargins(0, 10, 0, 2);
    Page(APage)->addWidget(l);
    return l;
}

// Creates the label and returns it through ALabel, so anything done to the label must come after
// this call. The control and the optional extra widget may arrive without a parent: the row adopts
// them and from then on deletes them. The returned row lets a caller name, hide or disable the
// whole line.
QWidget* TfrmConfig::Row(QWidget* APage, QLabel*& ALabel, QWidget* AControl, QWidget* AExtra)
{
    auto* row = new QWidget(APage);
    row->setFixedHeight(kRowHeight);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    ALabel = new QLabel(row);
    // The same fixed width in each row makes the controls start at the same horizontal position,
    // whatever the length of the caption.
    ALabel->setFixedWidth(kLabelWidth);
    ALabel->setBuddy(AControl);
    h->addWidget(ALabel);
    AControl->setParent(row);
    h->addWidget(AControl);
    // The extra widget is optional and null means none. It stands directly after the control, such
    // as the browse button after a folder field.
    if (AExtra) {
        AExtra->setParent(row);
        h->addWidget(AExtra);
    }
    // Takes up the remaining width, so the controls keep to the left instead of spreading out when
    // the dialog grows.
    h->addStretch(1);
    Page(APage)->addWidget(row);
    return row;
}

// Needs no label, as the checkbox carries its own text. It returns the checkbox and not the row;
// RowOf gives the row when the whole line is meant.
QCheckBox* TfrmConfig::Check(QWidget* APage)
{
    auto* row = new QWidget(APage);
    row->setFixedHeight(kRowHeight);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(kCheckIndent, 0, 0, 0);
    auto* c = new QCheckBox(row);
    h->addWidget(c);
    h->addStretch(1);
    Page(APage)->addWidget(row);
    return c;
}

// Has no fixed height, unlike the rows, so a long translation can wrap over several lines. AIndent
// lines the text up with what it explains: kCheckIndent under a checkbox, kLabelWidth + 6 under a
// control, 0 for the full width.
QLabel* TfrmConfig::Hint(QWidget* APage, int AIndent)
{
    auto* l = new QLabel(APage);
    l->setWordWrap(true);
    l->setContentsMargins(AIndent, 0, 0, 4);
    QPalette p = l->palette();
    // Only the text colour is replaced, in a copy of the label's own palette; the other colours
    // stay as they were.
    p.setColor(QPalette::WindowText, kHintGray);
    l->setPalette(p);
    Page(APage)->addWidget(l);
    return l;
}

namespace {

// Adds the page with an empty caption, and ApplyTexts finds it again by its pointer. The tabs
// therefore stand in the order in which the Build functions run. The vertical layout made here is
// what Page casts to.
QWidget* NewPage(QTabWidget* tabs, const char* name)
{
    auto* page = new QWidget(tabs);
    page->setObjectName(QLatin1String(name));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(16, 8, 16, 8);
    v->setSpacing(0);
    // Without this the rows of a short page would be spread over its full height.
    v->setAlignment(Qt::AlignTop);
    tabs->addTab(page, QString());
    return page;
}

// Made without a parent, so it belongs to nobody until Row or a layout adopts it. A field that is
// created must also be placed.
QLineEdit* NewEdit(int width = kControlWidth)
{
    auto* e = new QLineEdit;
    e->setFixedWidth(width);
    return e;
}

QLineEdit* NewDigitsEdit(int width)
{
    auto* e = NewEdit(width);
    // Accepts zero to nine digits, so an empty field is allowed and so is 99999: whoever reads the
    // field must still handle an empty text and check the range. Nine digits at most is 999999999,
    // which fits in a 32-bit int. The validator limits typing, not setText, and is owned by the
    // edit.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), e));
    return e;
}

// Has no parent yet, as with NewEdit; Row adopts it.
QComboBox* NewCombo(int width = kControlWidth)
{
    auto* c = new QComboBox;
    c->setFixedWidth(width);
    return c;
}

} // namespace

// Creates the controls from top to bottom, as each helper adds its line at the end of the page.
// The captions follow in ApplyTexts, which dereferences these members, so the tab must be built
// first.
void TfrmConfig::BuildDatabaseTab()
{
    tsDatabase = NewPage(pcConfig, "tsDatabase");
    lblDbSection = Section(tsDatabase);
    chkDbUse = Check(tsDatabase);
    chkDbUse->setObjectName(QStringLiteral("chkDbUse"));
    lblDbUseHint = Hint(tsDatabase, kCheckIndent);
    cbDbType = NewCombo(200);
    cbDbType->setObjectName(QStringLiteral("cbDbType"));
    // These product names are the same in the four languages, so they are set once here and
    // ApplyTexts leaves them alone. They carry no item data: a choice is known only by its text or
    // its position.
    cbDbType->addItems({QStringLiteral("SQLite"), QStringLiteral("MySQL"), QStringLiteral("MariaDB"),
                        QStringLiteral("PostgreSQL")});
    Row(tsDatabase, lblDbType, cbDbType);
    edDbFolder = NewEdit();
    edDbFolder->setObjectName(QStringLiteral("edDbFolder"));
    btnDbFolder = new QPushButton(QStringLiteral("..."));
    btnDbFolder->setObjectName(QStringLiteral("btnDbFolder"));
    btnDbFolder->setFixedWidth(38);
    // The browse button goes in as the extra widget, so it shares the row of the folder field and
    // RowOf returns that row for either of them.
    Row(tsDatabase, lblDbFolder, edDbFolder, btnDbFolder);
    edDbHost = NewEdit();
    edDbHost->setObjectName(QStringLiteral("edDbHost"));
    Row(tsDatabase, lblDbHost, edDbHost);
    edDbPort = NewDigitsEdit(80);
    edDbPort->setObjectName(QStringLiteral("edDbPort"));
    Row(tsDatabase, lblDbPort, edDbPort);
    edDbName = NewEdit();
    edDbName->setObjectName(QStringLiteral("edDbName"));
    Row(tsDatabase, lblDbName, edDbName);
    edDbUser = NewEdit();
    edDbUser->setObjectName(QStringLiteral("edDbUser"));
    Row(tsDatabase, lblDbUser, edDbUser);
    edDbPassword = NewEdit();
    edDbPassword->setObjectName(QStringLiteral("edDbPassword"));
    edDbPassword->setEchoMode(QLineEdit::Password);
    Row(tsDatabase, lblDbPassword, edDbPassword);
    chkDbRequireTls = Check(tsDatabase);
    chkDbRequireTls->setObjectName(QStringLiteral("chkDbRequireTls"));
    chkDbAllowPlain = Check(tsDatabase);
    chkDbAllowPlain->setObjectName(QStringLiteral("chkDbAllowPlain"));

    auto* testRow = new QWidget(tsDatabase);
    // A minimum and not a fixed height: the status beside the button wraps, and a long message
    // needs room to make the row taller. This is also why the line is built by hand and not with
    // Row.
    testRow->setMinimumHeight(kRowHeight);
    auto* h = new QHBoxLayout(testRow);
    h->setContentsMargins(kLabelWidth + 6, 0, 0, 0);
    btnDbTest = new QPushButton(testRow);
    btnDbTest->setObjectName(QStringLiteral("btnDbTest"));
    lblDbStatus = new QLabel(testRow);
    lblDbStatus->setObjectName(QStringLiteral("lblDbStatus"));
    lblDbStatus->setWordWrap(true);
    h->addWidget(btnDbTest);
    // The stretch gives the status all the width the button leaves, so it wraps as late as
    // possible.
    h->addWidget(lblDbStatus, 1);
    Page(tsDatabase)->addWidget(testRow);
    lblDbNote = Hint(tsDatabase, 0);
    lblDbNote->setObjectName(QStringLiteral("lblDbNote"));
}

void TfrmConfig::BuildLayoutTab()
{
    tsLayout = NewPage(pcConfig, "tsLayout");
    lblLayoutSection = Section(tsLayout);
    // Gets no items in this function, unlike the other two combos on this tab.
    cbLayoutStyle = NewCombo(260);
    cbLayoutStyle->setObjectName(QStringLiteral("cbLayoutStyle"));
    Row(tsLayout, lblLayoutStyle, cbLayoutStyle);
    FLanguageCombo = NewCombo(260);
    FLanguageCombo->setObjectName(QStringLiteral("FLanguageCombo"));
    FLanguageCombo->setMaxVisibleItems(4);
    // The language code travels as item data beside the visible name, so a choice can be found by
    // its code and does not depend on its caption or position.
    for (int i = 0; i < 4; ++i)
        FLanguageCombo->addItem(LanguageNameOf(i), LanguageCodeOf(i));
    Row(tsLayout, FLanguageLabel, FLanguageCombo);
    cbLayoutDecks = NewCombo(260);
    cbLayoutDecks->setObjectName(QStringLiteral("cbLayoutDecks"));
    // Two empty places that ApplyTexts fills by index: 0 becomes 2 players and 1 becomes 3
    // players. They must exist before that, because setItemText does nothing for an index that is
    // not there.
    cbLayoutDecks->addItems({QString(), QString()});
    Row(tsLayout, lblLayoutDecks, cbLayoutDecks);
    lblLayoutDecksHint = Hint(tsLayout, kLabelWidth + 6);
    chkLayoutRemember = Check(tsLayout);
    chkLayoutRemember->setObjectName(QStringLiteral("chkLayoutRemember"));
}

void TfrmConfig::BuildAudioTab()
{
    tsAudio = NewPage(pcConfig, "tsAudio");
    FProfileCombo = NewCombo(200);
    FProfileCombo->setObjectName(QStringLiteral("FProfileCombo"));
    FProfileCombo->setMaxVisibleItems(12);
    // Row takes one extra widget, so the two buttons are put together in a container first. As a
    // result RowOf gives this container for either button, and the full row only for the combo.
    auto* profileButtons = new QWidget;
    auto* pb = new QHBoxLayout(profileButtons);
    pb->setContentsMargins(0, 0, 0, 0);
    FProfileSave = new QPushButton(profileButtons);
    FProfileSave->setObjectName(QStringLiteral("FProfileSave"));
    FProfileSave->setFixedWidth(130);
    FProfileDelete = new QPushButton(profileButtons);
    FProfileDelete->setObjectName(QStringLiteral("FProfileDelete"));
    FProfileDelete->setFixedWidth(110);
    pb->addWidget(FProfileSave);
    pb->addWidget(FProfileDelete);
    Row(tsAudio, FProfileLabel, FProfileCombo, profileButtons);
    // Possible only after Row, which creates FProfileLabel.
    QFont bold = FProfileLabel->font();
    bold.setBold(true);
    FProfileLabel->setFont(bold);
    FProfileState = Hint(tsAudio, kLabelWidth + 6);
    FProfileState->setObjectName(QStringLiteral("FProfileState"));

    lblAudioOutSection = Section(tsAudio);
    cbAudioApi = NewCombo(200);
    cbAudioApi->setObjectName(QStringLiteral("cbAudioApi"));
    // The stored values stay "WASAPI" and "ASIO"; the user sees what they are here.
    for (const QString& api : {QStringLiteral("WASAPI"), QStringLiteral("ASIO")})
        cbAudioApi->addItem(AudioApiCaption(api), api);
    Row(tsAudio, lblAudioApi, cbAudioApi);
    static const char* const names[] = {"cbAudioDeck1", "cbAudioDeck2", "cbAudioDeck3", "cbAudioJingles"};
    // Indexes 0 to 2 are the players and 3 is the jingle palette. The names array, FOutCombos and
    // FOutLabels all use this order, and ApplyTexts relies on it when it sets the captions.
    for (int i = 0; i < 4; ++i) {
        FOutCombos[std::size_t(i)] = NewCombo();
        FOutCombos[std::size_t(i)]->setObjectName(QLatin1String(names[i]));
        Row(tsAudio, FOutLabels[std::size_t(i)], FOutCombos[std::size_t(i)]);
    }

    lblAudioQualitySection = Section(tsAudio);
    cbAudioRate = NewCombo(200);
    cbAudioRate->setObjectName(QStringLiteral("cbAudioRate"));
    // The rates are plain text without item data, so the visible string is also the value. A
    // changed notation, such as a thousands separator, would change what is read back.
    cbAudioRate->addItems(
        {QStringLiteral("44100"), QStringLiteral("48000"), QStringLiteral("88200"), QStringLiteral("96000")});
    Row(tsAudio, lblAudioRate, cbAudioRate);
    cbAudioBuffer = NewCombo(200);
    cbAudioBuffer->setObjectName(QStringLiteral("cbAudioBuffer"));
    cbAudioBuffer->addItems({QStringLiteral("64"), QStringLiteral("128"), QStringLiteral("256"),
                             QStringLiteral("512"), QStringLiteral("1024"), QStringLiteral("2048")});
    Row(tsAudio, lblAudioBuffer, cbAudioBuffer);

    auto* panelRow = new QWidget(tsAudio);
    // The name is set on the row itself, so the button and its hint can be found and handled as
    // one unit.
    panelRow->setObjectName(QStringLiteral("pnlAsioPanel"));
    panelRow->setMinimumHeight(kRowHeight);
    auto* h = new QHBoxLayout(panelRow);
    h->setContentsMargins(kLabelWidth + 6, 0, 0, 0);
    btnAsioPanel = new QPushButton(panelRow);
    btnAsioPanel->setObjectName(QStringLiteral("btnAsioPanel"));
    lblAsioPanelHint = new QLabel(panelRow);
    lblAsioPanelHint->setWordWrap(true);
    // Repeats the gray of Hint by hand: Hint would put its label on a line of its own in the page,
    // and this one has to stand beside the button.
    QPalette gray = lblAsioPanelHint->palette();
    gray.setColor(QPalette::WindowText, kHintGray);
    lblAsioPanelHint->setPalette(gray);
    h->addWidget(btnAsioPanel);
    h->addWidget(lblAsioPanelHint, 1);
    Page(tsAudio)->addWidget(panelRow);

    // The loudness block is a widget of its own with several rows inside, so it is added to the
    // page layout directly. Its texts are set by its own ApplyTexts, which the dialog calls from
    // its own.
    FLoudnessRows = new TLoudnessSettingsRows(tsAudio);
    Page(tsAudio)->addWidget(FLoudnessRows);

    lblAudioStatusSection = Section(tsAudio);
    lblAudioStatus = new QLabel(tsAudio);
    lblAudioStatus->setObjectName(QStringLiteral("lblAudioStatus"));
    lblAudioStatus->setWordWrap(true);
    Page(tsAudio)->addWidget(lblAudioStatus);
}

// Groups its rows under a heading for each subject. The headings have no container, so a row
// belongs to the heading that was added last before it.
void TfrmConfig::BuildGeneralTab()
{
    tsGeneral = NewPage(pcConfig, "tsGeneral");
    lblGenStationSection = Section(tsGeneral);
    edGenStation = NewEdit();
    edGenStation->setObjectName(QStringLiteral("edGenStation"));
    Row(tsGeneral, lblGenStation, edGenStation);
    edGenSub = NewEdit();
    edGenSub->setObjectName(QStringLiteral("edGenSub"));
    Row(tsGeneral, lblGenSub, edGenSub);
    lblGenExitSection = Section(tsGeneral);
    chkGenConfirmExit = Check(tsGeneral);
    chkGenConfirmExit->setObjectName(QStringLiteral("chkGenConfirmExit"));
    lblGenUseSection = Section(tsGeneral);
    chkGenStandalone = Check(tsGeneral);
    chkGenStandalone->setObjectName(QStringLiteral("chkGenStandalone"));
    // Kept in a member because ApplyTexts also uses its text as the tooltip of the checkbox above.
    lblGenStandaloneHint = Hint(tsGeneral, kCheckIndent);
    FPlaylistSection = Section(tsGeneral);
    FPlaylistFolder = NewEdit();
    FPlaylistFolder->setObjectName(QStringLiteral("FPlaylistFolder"));
    FPlaylistBrowse = new QPushButton(QStringLiteral("..."));
    FPlaylistBrowse->setObjectName(QStringLiteral("FPlaylistBrowse"));
    FPlaylistBrowse->setFixedWidth(38);
    Row(tsGeneral, FPlaylistLabel, FPlaylistFolder, FPlaylistBrowse);
    lblPostSection = Section(tsGeneral);
    edPostLabel = NewEdit();
    edPostLabel->setObjectName(QStringLiteral("edPostLabel"));
    Row(tsGeneral, lblPostLabel, edPostLabel);
    // A plain edit without a validator, unlike the port fields, so the text can hold anything and
    // whoever reads it must parse it.
    edPostMinutes = NewEdit(120);
    edPostMinutes->setObjectName(QStringLiteral("edPostMinutes"));
    Row(tsGeneral, lblPostMinutes, edPostMinutes);
    chkPostFits = Check(tsGeneral);
    chkPostFits->setObjectName(QStringLiteral("chkPostFits"));
}

// The VOPA-IO address and port share one row and the test has a panel below it. Both are kept in
// members, so they can be handled as whole lines.
void TfrmConfig::BuildInterfaceTab()
{
    tsInterface = NewPage(pcConfig, "tsInterface");
    FIOSection = Section(tsInterface);
    FIOUse = Check(tsInterface);
    FIOUse->setObjectName(QStringLiteral("FIOUse"));
    FIOHost = NewEdit(220);
    FIOHost->setObjectName(QStringLiteral("FIOHost"));
    // Holds a second label and field for the same row. Row takes only one label, so this pair is
    // built here and passed as the extra widget.
    auto* portBox = new QWidget;
    auto* ph = new QHBoxLayout(portBox);
    ph->setContentsMargins(12, 0, 0, 0);
    FIOPortLabel = new QLabel(portBox);
    FIOPort = NewDigitsEdit(80);
    FIOPort->setObjectName(QStringLiteral("FIOPort"));
    // Row sets the buddy only for the label it creates, so this label needs its own.
    FIOPortLabel->setBuddy(FIOPort);
    ph->addWidget(FIOPortLabel);
    ph->addWidget(FIOPort);
    // FIOPanel is the complete line with address and port. RowOf(FIOPort) would give only the
    // small box around the port.
    FIOPanel = Row(tsInterface, FIOLabel, FIOHost, portBox);
    FIOPanel->setObjectName(QStringLiteral("FIOPanel"));

    FIOTestPanel = new QWidget(tsInterface);
    FIOTestPanel->setObjectName(QStringLiteral("FIOTestPanel"));
    FIOTestPanel->setMinimumHeight(kRowHeight);
    auto* h = new QHBoxLayout(FIOTestPanel);
    h->setContentsMargins(kLabelWidth + 6, 0, 0, 0);
    FIOTest = new QPushButton(FIOTestPanel);
    FIOTest->setObjectName(QStringLiteral("FIOTest"));
    FIOStatus = new QLabel(FIOTestPanel);
    FIOStatus->setObjectName(QStringLiteral("FIOStatus"));
    FIOStatus->setWordWrap(true);
    // Keeps the wrapped status from being squeezed into a very narrow column when the dialog is
    // small.
    FIOStatus->setMinimumWidth(200);
    h->addWidget(FIOTest);
    h->addWidget(FIOStatus, 1);
    Page(tsInterface)->addWidget(FIOTestPanel);

    FHwSection = Section(tsInterface);
    FHwDecks = Check(tsInterface);
    FHwDecks->setObjectName(QStringLiteral("FHwDecks"));
    FDeckSection = Section(tsInterface);
    FDeckUse = Check(tsInterface);
    FDeckUse->setObjectName(QStringLiteral("FDeckUse"));
}

// Works because the control's direct parent is the row that Row or Check made. A control inside a
// container of its own gives that container instead. Null goes in and comes out as null, so the
// caller has to check the result.
QWidget* TfrmConfig::RowOf(QWidget* AControl) const
{
    return AControl ? AControl->parentWidget() : nullptr;
}

// Sets the texts again on the existing widgets, so it can be called after each language change
// without rebuilding the dialog. The five tabs of this file must have been built, as their members
// are used without a check. Some lines copy the text of an earlier one, so their order matters.
void TfrmConfig::ApplyTexts()
{
    setWindowTitle(T("Instellingen", "Paramètres", "Settings", "Einstellungen"));
    // The spaces widen the tab, because the tab bar computes its width from the caption. FitTabs
    // counts them too, and the now-playing page uses the same padding for its own tab.
    const auto tab = [](const QString& text) { return QStringLiteral("   %1   ").arg(text); };
    // Finds the tab by its page and not by a number, so the captions stay right when the order of
    // the tabs changes.
    pcConfig->setTabText(pcConfig->indexOf(tsDatabase),
                         tab(T("Database", "Base de données", "Database", "Datenbank")));
    pcConfig->setTabText(pcConfig->indexOf(tsLayout), tab(QStringLiteral("Layout")));
    pcConfig->setTabText(pcConfig->indexOf(tsAudio), tab(T("Audioconfiguratie", "Configuration audio",
                                                           "Audio configuration", "Audiokonfiguration")));
    pcConfig->setTabText(pcConfig->indexOf(tsGeneral), tab(T("Algemeen", "Général", "General", "Allgemein")));
    pcConfig->setTabText(pcConfig->indexOf(tsInterface), tab(QStringLiteral("Interface")));
    // This block and the three pages below are separate objects that set their own texts, and each
    // is skipped while it does not exist. The pages get the tab widget so that they can set their
    // own captions.
    if (FLoudnessRows)
        FLoudnessRows->ApplyTexts();
    if (FAsRunPage)
        FAsRunPage->ApplyTexts(pcConfig);
    if (FNowPlayingPage)
        FNowPlayingPage->ApplyTexts(pcConfig);
    if (FControlPage)
        FControlPage->ApplyTexts(pcConfig);
    btnCancel->setText(T("Annuleren", "Annuler", "Cancel", "Abbrechen"));

    // Short names for the two helpers: label for a row with a caption and a control, button for
    // anything that carries its own text. Headings and hints need no accessible name and use
    // setText directly.
    const auto label = &config::NameRow;
    const auto button = &config::NameButton;

    // Database
    lblDbSection->setText(T("DATABANK", "BASE DE DONNÉES", "DATABASE", "DATENBANK"));
    button(chkDbUse,
           T("Gebruik database", "Utiliser la base de données", "Use database", "Datenbank verwenden"));
    lblDbUseHint->setText(QStringLiteral(
        "Zonder databank blijven de tabbladen Muziekdatabank, Jingledatabank en Jinglepalet leeg"));
    // Copies the hint, so it must follow the line that sets it.
    chkDbUse->setToolTip(lblDbUseHint->text());
    label(lblDbType, cbDbType, T("Type", "Type", "Type", "Typ"));
    label(lblDbFolder, edDbFolder,
          T("Databasemap", "Dossier de base de données", "Database folder", "Datenbankordner"));
    // The button shows only three dots, which says nothing when read aloud, so it borrows the name
    // of its folder label. That label must already have its new text.
    btnDbFolder->setAccessibleName(lblDbFolder->text());
    label(lblDbHost, edDbHost, T("Server / host", "Serveur / hôte", "Server / host", "Server / Host"));
    label(lblDbPort, edDbPort, T("Poort", "Port", "Port", "Port"));
    label(lblDbName, edDbName, T("Databank", "Base de données", "Database", "Datenbank"));
    label(lblDbUser, edDbUser, T("Gebruiker", "Utilisateur", "User", "Benutzer"));
    label(lblDbPassword, edDbPassword, T("Wachtwoord", "Mot de passe", "Password", "Passwort"));
    button(btnDbTest, T("Verbinding testen", "Tester la connexion", "Test connection", "Verbindung testen"));
    // Puts the status back to untested, so a test result that was on screen is gone after this
    // function has run. FIOStatus gets the same treatment below.
    lblDbStatus->setText(NotTestedText());
    button(chkDbRequireTls,
           T("Versleutelde verbinding (TLS) vereisen en het certificaat van de server controleren",
             "Exiger une connexion chiffrée (TLS) et vérifier le certificat du serveur",
             "Require an encrypted connection (TLS) and check the server's certificate",
             "Verschlüsselte Verbindung (TLS) verlangen und das Zertifikat des Servers prüfen"));
    button(chkDbAllowPlain,
           T("Onversleutelde verbinding toestaan (server zonder TLS; het wachtwoord is dan leesbaar)",
             "Autoriser une connexion non chiffrée (serveur sans TLS ; le mot de passe est alors lisible)",
             "Allow an unencrypted connection (server without TLS; the password is then readable)",
             "Unverschlüsselte Verbindung erlauben (Server ohne TLS; das Passwort ist dann lesbar)"));
    lblDbNote->setText(DatabaseNoteText());

    // Layout
    lblLayoutSection->setText(T("WEERGAVE", "AFFICHAGE", "DISPLAY", "ANZEIGE"));
    label(lblLayoutStyle, cbLayoutStyle, T("Stijl", "Style", "Style", "Stil"));
    label(FLanguageLabel, FLanguageCombo, T("Taal", "Langue", "Language", "Sprache"));
    label(lblLayoutDecks, cbLayoutDecks,
          T("Aantal spelers", "Nombre de lecteurs", "Number of players", "Anzahl Player"));
    // Replaces the text of the existing items instead of clearing the list, so the chosen number
    // of players stays selected.
    cbLayoutDecks->setItemText(0, T("2 spelers", "2 lecteurs", "2 players", "2 Player"));
    cbLayoutDecks->setItemText(1, T("3 spelers", "3 lecteurs", "3 players", "3 Player"));
    lblLayoutDecksHint->setText(
        T("Bij 3 spelers staat speler 3 rechts bovenaan en schuift de databron eronder.",
          "Avec 3 lecteurs, le lecteur 3 est en haut à droite et la source de données se place dessous.",
          "With 3 players, player 3 is at the top right and the data source moves below it.",
          "Bei 3 Playern steht Player 3 rechts oben und die Datenquelle darunter."));
    button(chkLayoutRemember,
           T("Vensterafmetingen en kolombreedtes bewaren",
             "Mémoriser la taille de la fenêtre et la largeur des colonnes",
             "Remember window size and column widths", "Fenstergröße und Spaltenbreiten speichern"));

    // Audio
    label(FProfileLabel, FProfileCombo,
          T("Geluidskaartprofiel", "Profil de carte son", "Sound card profile", "Soundkarten-Profil"));
    button(FProfileSave, T("Bewaren als...", "Enregistrer sous...", "Save as...", "Speichern unter..."));
    button(FProfileDelete, T("Verwijderen", "Supprimer", "Delete", "Löschen"));
    lblAudioOutSection->setText(T("UITGANGEN", "SORTIES", "OUTPUTS", "AUSGÄNGE"));
    label(lblAudioApi, cbAudioApi, QStringLiteral("Audio-API"));
    // The number shown is one higher than the index: index 0 becomes "Player 1" and index 2
    // "Player 3" in English. Index 3 is left out, since it is the jingle palette and gets its
    // caption after the loop.
    for (int i = 0; i < 3; ++i)
        label(FOutLabels[std::size_t(i)], FOutCombos[std::size_t(i)],
              LangText(QStringLiteral("Speler %1"), QStringLiteral("Lecteur %1"), QStringLiteral("Player %1"),
                       QStringLiteral("Player %1"))
                  .arg(i + 1));
    label(FOutLabels[3], FOutCombos[3],
          T("Jinglepalet", "Palette de jingles", "Jingle palette", "Jingle-Palette"));
    lblAudioQualitySection->setText(T("KWALITEIT", "QUALITÉ", "QUALITY", "QUALITÄT"));
    label(lblAudioRate, cbAudioRate,
          T("Samplefrequentie (Hz)", "Fréquence (Hz)", "Sample rate (Hz)", "Abtastrate (Hz)"));
    label(lblAudioBuffer, cbAudioBuffer,
          T("Buffergrootte (samples)", "Taille du tampon (échantillons)", "Buffer size (samples)",
            "Puffergröße (Samples)"));
    button(btnAsioPanel, T("JACK-configuratiescherm...", "Panneau de configuration JACK...",
                           "JACK control panel...", "JACK-Systemsteuerung..."));
    lblAsioPanelHint->setText(T("Daar stelt de driver zelf zijn samplerate en buffer in.",
                                "Le pilote y règle sa fréquence et son tampon.",
                                "The driver controls its sample rate and buffer there.",
                                "Dort stellt der Treiber Abtastrate und Puffer ein."));
    lblAudioStatusSection->setText(T("NU ACTIEF", "ACTIF", "CURRENTLY ACTIVE", "AKTIV"));

    // General
    lblGenStationSection->setText(QStringLiteral("STATION"));
    label(lblGenStation, edGenStation,
          T("Stationsnaam", "Nom de la station", "Station name", "Stationsname"));
    label(lblGenSub, edGenSub, T("Ondertitel", "Sous-titre", "Subtitle", "Untertitel"));
    lblGenExitSection->setText(T("AFSLUITEN", "FERMETURE", "EXIT", "BEENDEN"));
    button(chkGenConfirmExit, T("Bevestiging vragen bij afsluiten terwijl er audio speelt",
                                "Demander confirmation si de l'audio est en cours à la fermeture",
                                "Ask for confirmation when closing while audio is playing",
                                "Beim Beenden während der Wiedergabe nachfragen"));
    lblGenUseSection->setText(T("SAMENWERKING", "FONCTIONNEMENT", "OPERATION", "BETRIEB"));
    button(chkGenStandalone,
           T("Standalone gebruik", "Utilisation autonome", "Standalone use", "Eigenständiger Betrieb"));
    lblGenStandaloneHint->setText(
        QStringLiteral("Het programma draait op zichzelf, niet samen met Vopa Server. "
                       "ON AIR en de overnameknop blijven dan weg"));
    // The tooltip repeats the hint below the checkbox, so the hint has to be set first.
    chkGenStandalone->setToolTip(lblGenStandaloneHint->text());
    FPlaylistSection->setText(
        T("PERSOONLIJKE PLAYLIST", "PLAYLIST PERSONNELLE", "PERSONAL PLAYLIST", "PERSÖNLICHE PLAYLIST"));
    label(FPlaylistLabel, FPlaylistFolder,
          T("Map persoonlijke playlist", "Dossier des playlists", "Playlist folder", "Playlist-Ordner"));
    lblPostSection->setText(T("AFTELLEN NAAR HET VASTE PUNT", "COMPTE À REBOURS JUSQU'À L'ÉCHÉANCE",
                              "COUNTDOWN TO THE POST", "COUNTDOWN BIS ZUM TERMIN"));
    label(lblPostLabel, edPostLabel,
          T("Naam van het vaste punt (bv. nieuws)", "Nom de l'échéance (ex. infos)",
            "Name of the post (e.g. news)", "Name des Termins (z. B. Nachrichten)"));
    label(lblPostMinutes, edPostMinutes,
          T("Ook op minuut (bv. 30)", "Aussi à la minute (ex. 30)", "Also at minute (e.g. 30)",
            "Auch zur Minute (z. B. 30)"));
    button(chkPostFits, T("In de muzieklijst markeren wat tot het vaste punt past",
                          "Marquer dans la liste de musique ce qui tient jusqu'à l'échéance",
                          "Mark the music that fills the gap to the post",
                          "In der Musikliste markieren, was bis zum Termin passt"));
    // Comes after the caption of the playlist row, because the button with the dots takes its name
    // from that label.
    FPlaylistBrowse->setAccessibleName(FPlaylistLabel->text());
    // No caption for btnOK is set in this function, so the name takes over whatever the button
    // shows now. Code that changes that caption later must set the accessible name as well.
    btnOK->setAccessibleName(btnOK->text());
    btnCancel->setAccessibleName(btnCancel->text());

    // Interface
    FIOSection->setText(QStringLiteral("VOPA-IO"));
    button(FIOUse, T("Verbinden met VOPA-IO (faderstart en STRAKS LIVE)",
                     "Se connecter à VOPA-IO (démarrage fader et BIENTÔT EN DIRECT)",
                     "Connect to VOPA-IO (fader start and LIVE NEXT)",
                     "Mit VOPA-IO verbinden (Faderstart und GLEICH LIVE)"));
    label(FIOLabel, FIOHost, T("Adres VOPA-IO", "Adresse VOPA-IO", "VOPA-IO address", "VOPA-IO-Adresse"));
    // The port has its own label inside the row, so it is named separately; otherwise a screen
    // reader would find a field without a name.
    label(FIOPortLabel, FIOPort, T("Poort", "Port", "Port", "Port"));
    button(FIOTest, T("Verbinding testen", "Tester la connexion", "Test connection", "Verbindung testen"));
    FIOStatus->setText(NotTestedText());
    FHwSection->setText(
        T("AANSTURING DOOR HARDWARE", "COMMANDE PAR MATÉRIEL", "HARDWARE CONTROL", "STEUERUNG PER HARDWARE"));
    button(FHwDecks, T("De mengtafel mag de spelers bedienen", "La console peut commander les lecteurs",
                       "The mixer may operate the players", "Das Mischpult darf die Player bedienen"));
    FDeckSection->setText(QStringLiteral("ELGATO STREAM DECK"));
    button(FDeckUse,
           T("Elgato Stream Deck met 15 knoppen gebruiken", "Utiliser un Elgato Stream Deck à 15 touches",
             "Use a 15-key Elgato Stream Deck", "Elgato Stream Deck mit 15 Tasten verwenden"));
}

// The icons are drawn as pixels in the text colour the palette has at this moment. They do not
// follow a later change of palette by themselves: this function has to run again for that.
void TfrmConfig::BuildTabIcons()
{
    const QColor color = palette().color(QPalette::ButtonText);
    // The order of this list is free, as each icon is placed by looking up its page. The pages
    // must have been built before this runs.
    const std::pair<QWidget*, TConfigIcon> icons[] = {{tsDatabase, TConfigIcon::Database},
                                                      {tsAudio, TConfigIcon::Audio},
                                                      {tsLayout, TConfigIcon::Layout},
                                                      {tsGeneral, TConfigIcon::General},
                                                      {tsInterface, TConfigIcon::Interface}};
    for (const auto& [page, icon] : icons)
        pcConfig->setTabIcon(pcConfig->indexOf(page),
                             QIcon(QPixmap::fromImage(ConfigIconImage(icon, color))));
}

// Makes the dialog wide enough to show the whole tab bar. Captions and icons both count in the
// size hint, so it belongs after ApplyTexts and BuildTabIcons. The dialog must already have its
// layout, as the margins are read from it without a check.
void TfrmConfig::FitTabs()
{
    const QMargins m = layout()->contentsMargins();
    const int need = pcConfig->tabBar()->sizeHint().width() + 8;
    const int have = width() - m.left() - m.right();
    // The dialog only grows here. With a hint of 900 and margins of 10 on both sides, need is 908;
    // at a width of 800, have is 780, and the new width is 800 + 908 - 780 = 928, which is need
    // plus the margins.
    if (have < need)
        resize(width() + need - have, height());
    // Keeps the user from making the dialog too narrow for the tabs, 928 in the example above. The
    // larger of the old and new minimum is taken, so a language with shorter captions does not
    // lower it again.
    setMinimumWidth(std::max(minimumWidth(), need + m.left() + m.right()));
}

} // namespace vopa
