#include "uConfig.h"

#include "audio/uAudio.h"
#include "core/uError.h"
#include "core/uLanguage.h"
#include "core/uUtils.h"
#include "core/ui/uTheme.h"
#include "library/uDatabase.h"
#include "link/uVopaIOLink.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace vopa {

namespace {

constexpr int kRowHeight = 34;
constexpr int kLabelWidth = 170;
constexpr int kCheckIndent = 186;
constexpr int kControlWidth = 420;
const QColor kHintGray(0x80, 0x80, 0x80);
const QColor kGood(40, 160, 70);
const QColor kBad(220, 60, 50);

QString T(const char* nl, const char* fr, const char* en, const char* de)
{
    return LangText(QString::fromUtf8(nl), QString::fromUtf8(fr), QString::fromUtf8(en),
                    QString::fromUtf8(de));
}

QString NotTestedText()
{
    return T("Nog niet getest.", "Pas encore testé.", "Not tested yet.", "Noch nicht getestet.");
}

// No JACK server answers (or the program was built without JACK): the "ASIO" path has no outputs.
QString NoJackText()
{
    return T("Geen JACK-server antwoordt; JACK is niet te gebruiken.",
             "Aucun serveur JACK ne répond ; JACK est indisponible.",
             "No JACK server answers; JACK cannot be used.",
             "Kein JACK-Server antwortet; JACK ist nicht verfügbar.");
}

bool IsAsio(const QString& api)
{
    return SameTextAscii(api, QStringLiteral("ASIO"));
}

// Selects the first item equal to the text (case of A..Z ignored); with no match and nothing
// selected yet, the first item. `byData` compares the items' data instead of their texts.
void SelectByText(QComboBox* combo, const QString& text, bool byData = false)
{
    for (int i = 0; i < combo->count(); ++i) {
        const QString item = byData ? combo->itemData(i).toString() : combo->itemText(i);
        if (SameTextAscii(item, text)) {
            combo->setCurrentIndex(i);
            return;
        }
    }
    if (combo->currentIndex() < 0 && combo->count() > 0)
        combo->setCurrentIndex(0);
}

// A number from an edit or list text; `fallback` when it is not one.
int NumberOr(const QString& text, int fallback)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : fallback;
}

// The hourglass while a test blocks the dialog.
class TWaitCursor
{
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Tabs 34 pixels high whatever the font.
class TConfigTabBar : public QTabBar
{
public:
    using QTabBar::QTabBar;

protected:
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
    explicit TConfigTabs(QWidget* parent) : QTabWidget(parent) { setTabBar(new TConfigTabBar(this)); }
};

void DrawIcon(QPainter& p, TConfigIcon icon, double s)
{
    const QColor c = p.brush().color();
    QPen pen(c, std::max(1.0, s * 0.09));
    switch (icon) {
    case TConfigIcon::Database: {
        // A cylinder: three stacked discs.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF top(s * 0.18, s * 0.10, s * 0.64, s * 0.22);
        p.drawEllipse(top);
        p.drawLine(QPointF(s * 0.18, s * 0.21), QPointF(s * 0.18, s * 0.79));
        p.drawLine(QPointF(s * 0.82, s * 0.21), QPointF(s * 0.82, s * 0.79));
        p.drawArc(QRectF(s * 0.18, s * 0.39, s * 0.64, s * 0.22), 180 * 16, 180 * 16);
        p.drawArc(QRectF(s * 0.18, s * 0.68, s * 0.64, s * 0.22), 180 * 16, 180 * 16);
        break;
    }
    case TConfigIcon::Audio: {
        QPainterPath cone;
        cone.moveTo(s * 0.10, s * 0.38);
        cone.lineTo(s * 0.28, s * 0.38);
        cone.lineTo(s * 0.50, s * 0.16);
        cone.lineTo(s * 0.50, s * 0.84);
        cone.lineTo(s * 0.28, s * 0.62);
        cone.lineTo(s * 0.10, s * 0.62);
        cone.closeSubpath();
        p.setPen(Qt::NoPen);
        p.drawPath(cone);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(s * 0.40, s * 0.32, s * 0.30, s * 0.36), -50 * 16, 100 * 16);
        p.drawArc(QRectF(s * 0.36, s * 0.18, s * 0.52, s * 0.64), -50 * 16, 100 * 16);
        break;
    }
    case TConfigIcon::Layout: {
        // A window split into a wide and two small panes.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(s * 0.12, s * 0.16, s * 0.76, s * 0.68));
        p.drawLine(QPointF(s * 0.50, s * 0.16), QPointF(s * 0.50, s * 0.84));
        p.drawLine(QPointF(s * 0.50, s * 0.50), QPointF(s * 0.88, s * 0.50));
        break;
    }
    case TConfigIcon::General: {
        // A gear: eight teeth around a ring.
        p.setPen(Qt::NoPen);
        const QPointF centre(s / 2, s / 2);
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(centre);
            p.rotate(i * 45.0);
            p.drawRect(QRectF(-s * 0.08, -s * 0.44, s * 0.16, s * 0.20));
            p.restore();
        }
        QPainterPath ring;
        ring.addEllipse(centre, s * 0.30, s * 0.30);
        ring.addEllipse(centre, s * 0.13, s * 0.13);
        ring.setFillRule(Qt::OddEvenFill);
        p.drawPath(ring);
        break;
    }
    case TConfigIcon::Interface: {
        // A plug: body, two pins, a cable.
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(s * 0.26, s * 0.30, s * 0.48, s * 0.30), s * 0.06, s * 0.06);
        p.drawRect(QRectF(s * 0.34, s * 0.10, s * 0.08, s * 0.20));
        p.drawRect(QRectF(s * 0.58, s * 0.10, s * 0.08, s * 0.20));
        p.setPen(pen);
        p.drawLine(QPointF(s * 0.50, s * 0.60), QPointF(s * 0.50, s * 0.90));
        break;
    }
    }
}

} // namespace

QImage ConfigIconImage(TConfigIcon icon, const QColor& color, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    DrawIcon(p, icon, double(size));
    return image;
}

// ---- construction ------------------------------------------------------------------------------

TfrmConfig::TfrmConfig(QWidget* AOwner) : TfrmConfig(THooks{}, AOwner) {}

TfrmConfig::TfrmConfig(THooks AHooks, QWidget* AOwner) : QDialog(AOwner)
{
    SetHooks(std::move(AHooks));
    setObjectName(QStringLiteral("frmConfig"));
    // Only a close button in the title bar.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
    resize(860, 680);
    setMinimumSize(820, 690);

    auto* column = new QVBoxLayout(this);
    pcConfig = new TConfigTabs(this);
    pcConfig->setObjectName(QStringLiteral("pcConfig"));
    QFont tabFont = f;
    tabFont.setPixelSize(15);
    pcConfig->tabBar()->setFont(tabFont);
    pcConfig->setIconSize(QSize(20, 20));
    column->addWidget(pcConfig, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    bottom->addWidget(btnOK);
    bottom->addWidget(btnCancel);
    column->addLayout(bottom);

    // Tabs in their final order: database, layout, audio, general, interface.
    BuildDatabaseTab();
    BuildLayoutTab();
    BuildAudioTab();
    BuildGeneralTab();
    BuildInterfaceTab();
    ApplyTexts();
    BuildTabIcons();
    FitTabs();

    pcConfig->setCurrentWidget(tsDatabase);
    FOriginalStyle = TThemeManager::ActiveStyleName();
    {
        FUpdating = true;
        cbLayoutStyle->addItems(TThemeManager::AvailableStyles());
        SelectByText(cbLayoutStyle, FOriginalStyle);
        FUpdating = false;
    }
    LoadFromSettings();
    ConnectEvents();
    UpdateDatabaseRows();
    UpdateAudioRows();
    UpdateLinkRows();
    ShowAudioStatus();
    FillProfiles(Settings().AudioProfile);
}

TfrmConfig::~TfrmConfig()
{
    TAudioEngine::CloseAsioControlPanels();
}

void TfrmConfig::SetHooks(THooks AHooks)
{
    FHooks = std::move(AHooks);
    if (!FHooks.Message)
        FHooks.Message = [this](QMessageBox::Icon icon, const QString& text,
                                QMessageBox::StandardButtons buttons) {
            QMessageBox box(icon, windowTitle(), text, buttons, this);
            return QMessageBox::StandardButton(box.exec());
        };
    if (!FHooks.InputText)
        FHooks.InputText = [this](const QString& title, const QString& prompt, QString& value) {
            bool ok = false;
            const QString text = QInputDialog::getText(this, title, prompt, QLineEdit::Normal, value, &ok);
            if (ok)
                value = text;
            return ok;
        };
    if (!FHooks.ChooseFolder)
        FHooks.ChooseFolder = [this](const QString& title, const QString& start) {
            return QFileDialog::getExistingDirectory(this, title, start, QFileDialog::ShowDirsOnly);
        };
}

QVBoxLayout* TfrmConfig::Page(QWidget* APage)
{
    return static_cast<QVBoxLayout*>(APage->layout());
}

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

QWidget* TfrmConfig::Row(QWidget* APage, QLabel*& ALabel, QWidget* AControl, QWidget* AExtra)
{
    auto* row = new QWidget(APage);
    row->setFixedHeight(kRowHeight);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    ALabel = new QLabel(row);
    ALabel->setFixedWidth(kLabelWidth);
    ALabel->setBuddy(AControl);
    h->addWidget(ALabel);
    AControl->setParent(row);
    h->addWidget(AControl);
    if (AExtra) {
        AExtra->setParent(row);
        h->addWidget(AExtra);
    }
    h->addStretch(1);
    Page(APage)->addWidget(row);
    return row;
}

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

QLabel* TfrmConfig::Hint(QWidget* APage, int AIndent)
{
    auto* l = new QLabel(APage);
    l->setWordWrap(true);
    l->setContentsMargins(AIndent, 0, 0, 4);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, kHintGray);
    l->setPalette(p);
    Page(APage)->addWidget(l);
    return l;
}

namespace {

QWidget* NewPage(QTabWidget* tabs, const char* name)
{
    auto* page = new QWidget(tabs);
    page->setObjectName(QLatin1String(name));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(16, 8, 16, 8);
    v->setSpacing(0);
    v->setAlignment(Qt::AlignTop);
    tabs->addTab(page, QString());
    return page;
}

QLineEdit* NewEdit(int width = kControlWidth)
{
    auto* e = new QLineEdit;
    e->setFixedWidth(width);
    return e;
}

QLineEdit* NewDigitsEdit(int width)
{
    auto* e = NewEdit(width);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), e));
    return e;
}

QComboBox* NewCombo(int width = kControlWidth)
{
    auto* c = new QComboBox;
    c->setFixedWidth(width);
    return c;
}

} // namespace

void TfrmConfig::BuildDatabaseTab()
{
    tsDatabase = NewPage(pcConfig, "tsDatabase");
    lblDbSection = Section(tsDatabase);
    chkDbUse = Check(tsDatabase);
    chkDbUse->setObjectName(QStringLiteral("chkDbUse"));
    lblDbUseHint = Hint(tsDatabase, kCheckIndent);
    cbDbType = NewCombo(200);
    cbDbType->setObjectName(QStringLiteral("cbDbType"));
    cbDbType->addItems({QStringLiteral("SQLite"), QStringLiteral("MySQL"), QStringLiteral("MariaDB"),
                        QStringLiteral("PostgreSQL")});
    Row(tsDatabase, lblDbType, cbDbType);
    edDbFolder = NewEdit();
    edDbFolder->setObjectName(QStringLiteral("edDbFolder"));
    btnDbFolder = new QPushButton(QStringLiteral("..."));
    btnDbFolder->setObjectName(QStringLiteral("btnDbFolder"));
    btnDbFolder->setFixedWidth(38);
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

    auto* testRow = new QWidget(tsDatabase);
    testRow->setMinimumHeight(kRowHeight);
    auto* h = new QHBoxLayout(testRow);
    h->setContentsMargins(kLabelWidth + 6, 0, 0, 0);
    btnDbTest = new QPushButton(testRow);
    btnDbTest->setObjectName(QStringLiteral("btnDbTest"));
    lblDbStatus = new QLabel(testRow);
    lblDbStatus->setObjectName(QStringLiteral("lblDbStatus"));
    lblDbStatus->setWordWrap(true);
    h->addWidget(btnDbTest);
    h->addWidget(lblDbStatus, 1);
    Page(tsDatabase)->addWidget(testRow);
    lblDbNote = Hint(tsDatabase, 0);
}

void TfrmConfig::BuildLayoutTab()
{
    tsLayout = NewPage(pcConfig, "tsLayout");
    lblLayoutSection = Section(tsLayout);
    cbLayoutStyle = NewCombo(260);
    cbLayoutStyle->setObjectName(QStringLiteral("cbLayoutStyle"));
    Row(tsLayout, lblLayoutStyle, cbLayoutStyle);
    FLanguageCombo = NewCombo(260);
    FLanguageCombo->setObjectName(QStringLiteral("FLanguageCombo"));
    FLanguageCombo->setMaxVisibleItems(4);
    for (int i = 0; i < 4; ++i)
        FLanguageCombo->addItem(LanguageNameOf(i), LanguageCodeOf(i));
    Row(tsLayout, FLanguageLabel, FLanguageCombo);
    cbLayoutDecks = NewCombo(260);
    cbLayoutDecks->setObjectName(QStringLiteral("cbLayoutDecks"));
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
    for (int i = 0; i < 4; ++i) {
        FOutCombos[std::size_t(i)] = NewCombo();
        FOutCombos[std::size_t(i)]->setObjectName(QLatin1String(names[i]));
        Row(tsAudio, FOutLabels[std::size_t(i)], FOutCombos[std::size_t(i)]);
    }

    lblAudioQualitySection = Section(tsAudio);
    cbAudioRate = NewCombo(200);
    cbAudioRate->setObjectName(QStringLiteral("cbAudioRate"));
    cbAudioRate->addItems(
        {QStringLiteral("44100"), QStringLiteral("48000"), QStringLiteral("88200"), QStringLiteral("96000")});
    Row(tsAudio, lblAudioRate, cbAudioRate);
    cbAudioBuffer = NewCombo(200);
    cbAudioBuffer->setObjectName(QStringLiteral("cbAudioBuffer"));
    cbAudioBuffer->addItems({QStringLiteral("64"), QStringLiteral("128"), QStringLiteral("256"),
                             QStringLiteral("512"), QStringLiteral("1024"), QStringLiteral("2048")});
    Row(tsAudio, lblAudioBuffer, cbAudioBuffer);

    auto* panelRow = new QWidget(tsAudio);
    panelRow->setObjectName(QStringLiteral("pnlAsioPanel"));
    panelRow->setMinimumHeight(kRowHeight);
    auto* h = new QHBoxLayout(panelRow);
    h->setContentsMargins(kLabelWidth + 6, 0, 0, 0);
    btnAsioPanel = new QPushButton(panelRow);
    btnAsioPanel->setObjectName(QStringLiteral("btnAsioPanel"));
    lblAsioPanelHint = new QLabel(panelRow);
    lblAsioPanelHint->setWordWrap(true);
    QPalette gray = lblAsioPanelHint->palette();
    gray.setColor(QPalette::WindowText, kHintGray);
    lblAsioPanelHint->setPalette(gray);
    h->addWidget(btnAsioPanel);
    h->addWidget(lblAsioPanelHint, 1);
    Page(tsAudio)->addWidget(panelRow);

    lblAudioStatusSection = Section(tsAudio);
    lblAudioStatus = new QLabel(tsAudio);
    lblAudioStatus->setObjectName(QStringLiteral("lblAudioStatus"));
    lblAudioStatus->setWordWrap(true);
    Page(tsAudio)->addWidget(lblAudioStatus);
}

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
    lblGenStandaloneHint = Hint(tsGeneral, kCheckIndent);
    FPlaylistSection = Section(tsGeneral);
    FPlaylistFolder = NewEdit();
    FPlaylistFolder->setObjectName(QStringLiteral("FPlaylistFolder"));
    FPlaylistBrowse = new QPushButton(QStringLiteral("..."));
    FPlaylistBrowse->setObjectName(QStringLiteral("FPlaylistBrowse"));
    FPlaylistBrowse->setFixedWidth(38);
    Row(tsGeneral, FPlaylistLabel, FPlaylistFolder, FPlaylistBrowse);
}

void TfrmConfig::BuildInterfaceTab()
{
    tsInterface = NewPage(pcConfig, "tsInterface");
    FIOSection = Section(tsInterface);
    FIOUse = Check(tsInterface);
    FIOUse->setObjectName(QStringLiteral("FIOUse"));
    FIOHost = NewEdit(220);
    FIOHost->setObjectName(QStringLiteral("FIOHost"));
    auto* portBox = new QWidget;
    auto* ph = new QHBoxLayout(portBox);
    ph->setContentsMargins(12, 0, 0, 0);
    FIOPortLabel = new QLabel(portBox);
    FIOPort = NewDigitsEdit(80);
    FIOPort->setObjectName(QStringLiteral("FIOPort"));
    FIOPortLabel->setBuddy(FIOPort);
    ph->addWidget(FIOPortLabel);
    ph->addWidget(FIOPort);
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

QWidget* TfrmConfig::RowOf(QWidget* AControl) const
{
    return AControl ? AControl->parentWidget() : nullptr;
}

void TfrmConfig::ApplyTexts()
{
    setWindowTitle(T("Instellingen", "Paramètres", "Settings", "Einstellungen"));
    const auto tab = [](const QString& text) { return QStringLiteral("   %1   ").arg(text); };
    pcConfig->setTabText(pcConfig->indexOf(tsDatabase),
                         tab(T("Database", "Base de données", "Database", "Datenbank")));
    pcConfig->setTabText(pcConfig->indexOf(tsLayout), tab(QStringLiteral("Layout")));
    pcConfig->setTabText(pcConfig->indexOf(tsAudio), tab(T("Audioconfiguratie", "Configuration audio",
                                                           "Audio configuration", "Audiokonfiguration")));
    pcConfig->setTabText(pcConfig->indexOf(tsGeneral), tab(T("Algemeen", "Général", "General", "Allgemein")));
    pcConfig->setTabText(pcConfig->indexOf(tsInterface), tab(QStringLiteral("Interface")));
    btnCancel->setText(T("Annuleren", "Annuler", "Cancel", "Abbrechen"));

    // A row's label names its control for screen readers.
    const auto label = [](QLabel* l, QWidget* control, const QString& text) {
        l->setText(text);
        control->setAccessibleName(text);
    };
    const auto button = [](QAbstractButton* b, const QString& text) {
        b->setText(text);
        b->setAccessibleName(text);
    };

    // Database
    lblDbSection->setText(T("DATABANK", "BASE DE DONNÉES", "DATABASE", "DATENBANK"));
    button(chkDbUse,
           T("Gebruik database", "Utiliser la base de données", "Use database", "Datenbank verwenden"));
    lblDbUseHint->setText(QStringLiteral(
        "Zonder databank blijven de tabbladen Muziekdatabank, Jingledatabank en Jinglepalet leeg"));
    chkDbUse->setToolTip(lblDbUseHint->text());
    label(lblDbType, cbDbType, T("Type", "Type", "Type", "Typ"));
    label(lblDbFolder, edDbFolder,
          T("Databasemap", "Dossier de base de données", "Database folder", "Datenbankordner"));
    btnDbFolder->setAccessibleName(lblDbFolder->text());
    label(lblDbHost, edDbHost, T("Server / host", "Serveur / hôte", "Server / host", "Server / Host"));
    label(lblDbPort, edDbPort, T("Poort", "Port", "Port", "Port"));
    label(lblDbName, edDbName, T("Databank", "Base de données", "Database", "Datenbank"));
    label(lblDbUser, edDbUser, T("Gebruiker", "Utilisateur", "User", "Benutzer"));
    label(lblDbPassword, edDbPassword, T("Wachtwoord", "Mot de passe", "Password", "Passwort"));
    button(btnDbTest, T("Verbinding testen", "Tester la connexion", "Test connection", "Verbindung testen"));
    lblDbStatus->setText(NotTestedText());
    lblDbNote->setText(QStringLiteral(
        "In deze versie wordt alleen SQLite geopend: Vopa-Audio.db in de databankmap. MySQL, MariaDB en "
        "PostgreSQL volgen in een latere versie; hun verbindingsgegevens kunnen al bewaard worden."));

    // Layout
    lblLayoutSection->setText(T("WEERGAVE", "AFFICHAGE", "DISPLAY", "ANZEIGE"));
    label(lblLayoutStyle, cbLayoutStyle, T("Stijl", "Style", "Style", "Stil"));
    label(FLanguageLabel, FLanguageCombo, T("Taal", "Langue", "Language", "Sprache"));
    label(lblLayoutDecks, cbLayoutDecks,
          T("Aantal spelers", "Nombre de lecteurs", "Number of players", "Anzahl Player"));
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
    button(btnAsioPanel, T("ASIO-configuratiescherm...", "Panneau de configuration ASIO...",
                           "ASIO control panel...", "ASIO-Systemsteuerung..."));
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
    chkGenStandalone->setToolTip(lblGenStandaloneHint->text());
    FPlaylistSection->setText(
        T("PERSOONLIJKE PLAYLIST", "PLAYLIST PERSONNELLE", "PERSONAL PLAYLIST", "PERSÖNLICHE PLAYLIST"));
    label(FPlaylistLabel, FPlaylistFolder,
          T("Map persoonlijke playlist", "Dossier des playlists", "Playlist folder", "Playlist-Ordner"));
    FPlaylistBrowse->setAccessibleName(FPlaylistLabel->text());
    btnOK->setAccessibleName(btnOK->text());
    btnCancel->setAccessibleName(btnCancel->text());

    // Interface
    FIOSection->setText(QStringLiteral("VOPA-IO"));
    button(FIOUse, T("Verbinden met VOPA-IO (faderstart en STRAKS LIVE)",
                     "Se connecter à VOPA-IO (démarrage fader et BIENTÔT EN DIRECT)",
                     "Connect to VOPA-IO (fader start and LIVE NEXT)",
                     "Mit VOPA-IO verbinden (Faderstart und GLEICH LIVE)"));
    label(FIOLabel, FIOHost, T("Adres VOPA-IO", "Adresse VOPA-IO", "VOPA-IO address", "VOPA-IO-Adresse"));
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

void TfrmConfig::BuildTabIcons()
{
    const QColor color = palette().color(QPalette::ButtonText);
    const std::pair<QWidget*, TConfigIcon> icons[] = {{tsDatabase, TConfigIcon::Database},
                                                      {tsAudio, TConfigIcon::Audio},
                                                      {tsLayout, TConfigIcon::Layout},
                                                      {tsGeneral, TConfigIcon::General},
                                                      {tsInterface, TConfigIcon::Interface}};
    for (const auto& [page, icon] : icons)
        pcConfig->setTabIcon(pcConfig->indexOf(page),
                             QIcon(QPixmap::fromImage(ConfigIconImage(icon, color))));
}

void TfrmConfig::FitTabs()
{
    const QMargins m = layout()->contentsMargins();
    const int need = pcConfig->tabBar()->sizeHint().width() + 8;
    const int have = width() - m.left() - m.right();
    if (have < need)
        resize(width() + need - have, height());
    setMinimumWidth(std::max(minimumWidth(), need + m.left() + m.right()));
}

void TfrmConfig::changeEvent(QEvent* AEvent)
{
    QDialog::changeEvent(AEvent);
    if ((AEvent->type() == QEvent::PaletteChange || AEvent->type() == QEvent::StyleChange) && pcConfig)
        BuildTabIcons();
}

void TfrmConfig::ConnectEvents()
{
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(chkDbUse, &QCheckBox::clicked, this, [this] { UpdateDatabaseRows(); });
    connect(cbDbType, &QComboBox::currentIndexChanged, this, [this] {
        if (!FUpdating)
            DbTypeChange();
    });
    connect(btnDbFolder, &QPushButton::clicked, this, [this] { btnDbFolderClick(); });
    connect(btnDbTest, &QPushButton::clicked, this, [this] { btnDbTestClick(); });
    connect(cbAudioApi, &QComboBox::currentIndexChanged, this, [this] {
        if (!FUpdating)
            ApiChange();
    });
    connect(btnAsioPanel, &QPushButton::clicked, this, [this] { btnAsioPanelClick(); });
    connect(cbLayoutStyle, &QComboBox::currentIndexChanged, this, [this] {
        if (!FUpdating)
            StyleChange();
    });
    // Display options: the rows of the audio tab follow at once.
    connect(cbLayoutDecks, &QComboBox::currentIndexChanged, this, [this] {
        if (!FUpdating)
            UpdateAudioRows();
    });
    connect(chkGenStandalone, &QCheckBox::toggled, this, [this] {
        if (!FUpdating)
            UpdateAudioRows();
    });
    for (QComboBox* c :
         {FOutCombos[0], FOutCombos[1], FOutCombos[2], FOutCombos[3], cbAudioRate, cbAudioBuffer})
        connect(c, &QComboBox::currentIndexChanged, this, [this] {
            if (!FUpdating)
                UpdateProfileState();
        });
    connect(FIOUse, &QCheckBox::toggled, this, [this] { UpdateLinkRows(); });
    connect(FIOTest, &QPushButton::clicked, this, [this] { TestLink(); });
    connect(FProfileCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!FUpdating)
            ProfileChange();
    });
    connect(FProfileSave, &QPushButton::clicked, this, [this] { ProfileSaveClick(); });
    connect(FProfileDelete, &QPushButton::clicked, this, [this] { ProfileDeleteClick(); });
    connect(FPlaylistBrowse, &QPushButton::clicked, this, [this] { PlaylistBrowseClick(); });
}

// ---- settings in and out -----------------------------------------------------------------------

void TfrmConfig::LoadFromSettings()
{
    const TSettings& s = Settings();
    FUpdating = true;
    chkDbUse->setChecked(s.UseDatabase);
    SelectByText(cbDbType, s.DbType);
    edDbFolder->setText(s.DbFolder);
    edDbHost->setText(s.DbHost);
    edDbPort->setText(QString::number(s.DbPort));
    edDbName->setText(s.DbName);
    edDbUser->setText(s.DbUser);
    edDbPassword->setText(s.DbPassword);
    SelectByText(cbAudioApi, s.AudioApi, true);
    SelectByText(cbAudioRate, QString::number(s.AudioRate));
    SelectByText(cbAudioBuffer, QString::number(s.AudioBuffer));
    FUpdating = false;
    FillOutputCombos(s.AudioOut, s.AudioOutId);
    FUpdating = true;
    cbLayoutDecks->setCurrentIndex(std::clamp(s.DeckCount, 2, 3) - 2);
    FLanguageCombo->setCurrentIndex(std::clamp(CurrentLanguage(), 0, 3));
    chkLayoutRemember->setChecked(s.RememberLayout);
    edGenStation->setText(s.StationName);
    edGenSub->setText(s.StationSub);
    chkGenConfirmExit->setChecked(s.ConfirmExit);
    chkGenStandalone->setChecked(s.Standalone);
    FPlaylistFolder->setText(s.PlaylistFolder);
    FIOUse->setChecked(s.IOUse);
    FIOHost->setText(s.IOHost);
    FIOPort->setText(QString::number(s.IOPort));
    FHwDecks->setChecked(s.IOAllowHardware);
    FDeckUse->setChecked(s.StreamDeckEnabled);
    FIOStatus->setText(NotTestedText());
    FUpdating = false;
}

void TfrmConfig::SaveToSettings()
{
    TSettings& s = Settings();
    s.UseDatabase = chkDbUse->isChecked();
    s.DbType = cbDbType->currentText();
    s.DbFolder = edDbFolder->text().trimmed();
    s.DbHost = edDbHost->text().trimmed();
    s.DbPort = NumberOr(edDbPort->text(), s.DbPort);
    s.DbName = edDbName->text().trimmed();
    s.DbUser = edDbUser->text().trimmed();
    s.DbPassword = edDbPassword->text();
    s.AudioApi = SelectedApi();
    for (int i = 0; i < 4; ++i) {
        s.AudioOut[std::size_t(i)] = SelectedOutput(i);
        s.AudioOutId[std::size_t(i)] = SelectedOutput(i, true);
    }
    s.AudioRate = NumberOr(cbAudioRate->currentText(), s.AudioRate);
    s.AudioBuffer = NumberOr(cbAudioBuffer->currentText(), s.AudioBuffer);
    s.AudioProfile = SelectedProfileName();
    if (cbLayoutStyle->currentIndex() >= 0)
        s.StyleName = cbLayoutStyle->currentText();
    s.DeckCount = cbLayoutDecks->currentIndex() >= 0 ? 2 + cbLayoutDecks->currentIndex() : 2;
    s.RememberLayout = chkLayoutRemember->isChecked();
    if (FLanguageCombo->currentIndex() >= 0) {
        s.LanguageCode = FLanguageCombo->currentData().toString();
        SetLanguage(s.LanguageCode);
    }
    s.StationName = edGenStation->text();
    s.StationSub = edGenSub->text();
    s.ConfirmExit = chkGenConfirmExit->isChecked();
    s.Standalone = chkGenStandalone->isChecked();
    s.PlaylistFolder = FPlaylistFolder->text().trimmed();
    s.IOUse = FIOUse->isChecked();
    s.IOHost = FIOHost->text().trimmed();
    s.IOPort = std::clamp(NumberOr(FIOPort->text(), s.IOPort), 1, 65535);
    s.IOAllowHardware = FHwDecks->isChecked();
    s.StreamDeckEnabled = FDeckUse->isChecked();
}

QString TfrmConfig::SelectedApi() const
{
    const QString api = cbAudioApi->currentData().toString();
    return api.isEmpty() ? QStringLiteral("WASAPI") : api;
}

void TfrmConfig::FillOutputCombos(const TAudioOutNames& AValues, const TAudioOutNames& AIds)
{
    const QString api = SelectedApi();
    const TAudioOutputs outputs = TAudioEngine::OutputsFor(api);
    const bool updating = FUpdating;
    FUpdating = true;
    for (int i = 0; i < 4; ++i) {
        const auto n = std::size_t(i);
        QComboBox* combo = FOutCombos[n];
        QStringList& values = FOutValues[n];
        QStringList& ids = FOutIds[n];
        combo->clear();
        values.clear();
        ids.clear();
        if (!IsAsio(api)) {
            // The entry that follows the system's default output: empty stored value and ID.
            combo->addItem(DefaultOutputCaption());
            values << QString();
            ids << QString();
        }
        for (const TAudioOutput& out : outputs) {
            if (out.IsVirtual)
                continue;
            combo->addItem(out.Caption);
            values << out.Value;
            ids << out.ID;
        }
        int selected = 0;
        const int found = TAudioEngine::IndexOfOutput(outputs, AValues[n], AIds[n]);
        if (found >= 0) {
            for (int j = 0; j < values.size(); ++j)
                if (SameTextAscii(values[j], outputs[found].Value)) {
                    selected = j;
                    break;
                }
        }
        combo->setCurrentIndex(combo->count() > 0 ? selected : -1);
    }
    FUpdating = updating;
}

QString TfrmConfig::SelectedOutput(int AIndex, bool AId) const
{
    if (AIndex < 0 || AIndex > 3)
        return {};
    const auto n = std::size_t(AIndex);
    const QStringList& list = AId ? FOutIds[n] : FOutValues[n];
    const int i = FOutCombos[n]->currentIndex();
    return i >= 0 && i < list.size() ? list[i] : QString();
}

// ---- rows -------------------------------------------------------------------------------------

void TfrmConfig::UpdateAudioRows()
{
    const bool asio = IsAsio(SelectedApi());
    RowOf(FOutCombos[2])->setVisible(cbLayoutDecks->currentIndex() == 1);
    RowOf(FOutCombos[3])->setVisible(!chkGenStandalone->isChecked());
    RowOf(cbAudioBuffer)->setVisible(asio);
    RowOf(btnAsioPanel)->setVisible(asio);
    // Without a JACK server (or JACK support) the path lists nothing: say why.
    if (asio && (!TAudioEngine::AsioAvailable() || FOutValues[0].isEmpty()))
        lblAudioStatus->setText(NoJackText());
    else
        ShowAudioStatus();
}

void TfrmConfig::UpdateDatabaseRows()
{
    const bool use = chkDbUse->isChecked();
    const bool sqlite = SameTextAscii(cbDbType->currentText(), QStringLiteral("SQLite"));
    for (QWidget* c :
         {static_cast<QWidget*>(cbDbType), static_cast<QWidget*>(edDbFolder), static_cast<QWidget*>(edDbHost),
          static_cast<QWidget*>(edDbPort), static_cast<QWidget*>(edDbName), static_cast<QWidget*>(edDbUser),
          static_cast<QWidget*>(edDbPassword), static_cast<QWidget*>(btnDbTest)})
        RowOf(c)->setEnabled(use);
    RowOf(edDbFolder)->setVisible(sqlite);
    for (QWidget* c : {edDbHost, edDbPort, edDbName, edDbUser, edDbPassword})
        RowOf(c)->setVisible(!sqlite);
    SetStatus(lblDbStatus, NotTestedText(), QColor());
}

void TfrmConfig::UpdateLinkRows()
{
    const bool use = FIOUse->isChecked();
    FIOPanel->setEnabled(use);
    FIOTestPanel->setEnabled(use);
    RowOf(FHwDecks)->setEnabled(use);
}

void TfrmConfig::ShowAudioStatus()
{
    const TAudioEngine& engine = AudioEngine();
    QString text =
        engine.Available() ? engine.Status() : T("Niet actief.", "Inactif.", "Not active.", "Nicht aktiv.");
    if (!engine.LastError().isEmpty())
        text += QStringLiteral("  (") + engine.LastError() + u')';
    lblAudioStatus->setText(text);
}

void TfrmConfig::SetStatus(QLabel* ALabel, const QString& AText, const QColor& AColor)
{
    // A result colour is the label's own, so a change of style keeps it; without one the label
    // follows the style again.
    if (AColor.isValid()) {
        QPalette p = ALabel->palette();
        p.setColor(QPalette::WindowText, AColor);
        ALabel->setPalette(p);
    } else {
        ALabel->setPalette(QPalette());
    }
    ALabel->setText(AText);
    ALabel->setToolTip(AColor.isValid() ? AText : QString());
}

void TfrmConfig::DbTypeChange()
{
    const QString type = cbDbType->currentText();
    const QString port = edDbPort->text().trimmed();
    if (SameTextAscii(type, QStringLiteral("PostgreSQL")) && port == QStringLiteral("3306"))
        edDbPort->setText(QStringLiteral("5432"));
    else if ((SameTextAscii(type, QStringLiteral("MySQL")) ||
              SameTextAscii(type, QStringLiteral("MariaDB"))) &&
             port == QStringLiteral("5432"))
        edDbPort->setText(QStringLiteral("3306"));
    UpdateDatabaseRows();
}

void TfrmConfig::ApiChange()
{
    // The stored choices of the settings, not what is selected now.
    FillOutputCombos(Settings().AudioOut, Settings().AudioOutId);
    UpdateAudioRows();
    UpdateProfileState();
}

void TfrmConfig::StyleChange()
{
    // Live preview for the whole program; Cancel takes it back.
    TThemeManager::Apply(cbLayoutStyle->currentText());
    BuildTabIcons();
}

// ---- profiles ----------------------------------------------------------------------------------

void TfrmConfig::FillProfiles(const QString& AName)
{
    FUpdating = true;
    FProfileCombo->clear();
    FProfileCombo->addItem(T("(geen profiel)", "(aucun profil)", "(no profile)", "(kein Profil)"));
    const TAudioProfiles& store = AudioProfileStore();
    for (int i = 0; i < store.Count(); ++i)
        FProfileCombo->addItem(store.Item(i).Name);
    FProfileCombo->setCurrentIndex(0);
    for (int i = 1; i < FProfileCombo->count(); ++i)
        if (SameTextAscii(FProfileCombo->itemText(i), AName)) {
            FProfileCombo->setCurrentIndex(i);
            break;
        }
    FUpdating = false;
    UpdateProfileState();
}

QString TfrmConfig::SelectedProfileName() const
{
    return FProfileCombo->currentIndex() > 0 ? FProfileCombo->currentText() : QString();
}

TAudioProfile TfrmConfig::ProfileFromDialog() const
{
    TAudioProfile p;
    p.Name = SelectedProfileName();
    p.Api = SelectedApi();
    for (int i = 0; i < 4; ++i) {
        p.Outs[std::size_t(i)] = SelectedOutput(i);
        p.OutIds[std::size_t(i)] = SelectedOutput(i, true);
    }
    p.Rate = NumberOr(cbAudioRate->currentText(), Settings().AudioRate);
    p.Buffer = NumberOr(cbAudioBuffer->currentText(), Settings().AudioBuffer);
    return p;
}

void TfrmConfig::UpdateProfileState()
{
    const QString name = SelectedProfileName();
    FProfileDelete->setEnabled(!name.isEmpty());
    QString text;
    TAudioProfile stored;
    if (!name.isEmpty() && AudioProfileStore().Find(name, stored))
        text = TAudioProfiles::SameChoices(stored, ProfileFromDialog())
                   ? T("Bewaard zoals het hier staat.", "Enregistré tel quel.", "Saved as shown here.",
                       "So gespeichert, wie es hier steht.")
                   : T("Gewijzigd - nog niet in het profiel bewaard.",
                       "Modifié - pas encore enregistré dans le profil.",
                       "Changed - not saved to the profile yet.",
                       "Geändert - noch nicht im Profil gespeichert.");
    else
        text = T("Nog geen profiel gekozen. Bewaar deze instelling onder een eigen naam.",
                 "Aucun profil choisi. Enregistrez ce réglage sous un nom.",
                 "No profile chosen. Save this setup under a name of your own.",
                 "Kein Profil gewählt. Diese Einstellung unter einem Namen speichern.");
    FProfileState->setText(text);
    FProfileState->setToolTip(text);
    FProfileLabel->setToolTip(text);
}

void TfrmConfig::ShowProfile(const TAudioProfile& AProfile)
{
    FUpdating = true;
    SelectByText(cbAudioApi, AProfile.Api, true);
    SelectByText(cbAudioRate, QString::number(AProfile.Rate));
    SelectByText(cbAudioBuffer, QString::number(AProfile.Buffer));
    FUpdating = false;
    FillOutputCombos(AProfile.Outs, AProfile.OutIds);
    UpdateAudioRows();
}

void TfrmConfig::ProfileChange()
{
    TAudioProfile profile;
    if (AudioProfileStore().Find(SelectedProfileName(), profile))
        ShowProfile(profile);
    UpdateProfileState();
}

void TfrmConfig::ProfileSaveClick()
{
    QString name = SelectedProfileName();
    if (!FHooks.InputText(
            T("Geluidskaartprofiel bewaren", "Enregistrer le profil de carte son", "Save sound card profile",
              "Soundkarten-Profil speichern"),
            T("Naam van het profiel:", "Nom du profil :", "Name of the profile:", "Name des Profils:"), name))
        return;
    name = name.trimmed();
    if (name.isEmpty())
        return;
    TAudioProfile existing;
    if (AudioProfileStore().Find(name, existing) && !SameTextAscii(name, SelectedProfileName())) {
        const QString question = LangText(QStringLiteral("Er is al een profiel \"%1\". Dat overschrijven?"),
                                          QStringLiteral("Un profil \"%1\" existe déjà. Le remplacer ?"),
                                          QStringLiteral("A profile \"%1\" already exists. Overwrite it?"),
                                          QStringLiteral("Es gibt schon ein Profil \"%1\". Überschreiben?"))
                                     .arg(name);
        if (Message(QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    TAudioProfile profile = ProfileFromDialog();
    profile.Name = name;
    try {
        AudioProfileStore().Store(profile);
    } catch (const EVopaError& e) {
        Message(QMessageBox::Warning, e.Message());
    }
    FillProfiles(name);
}

void TfrmConfig::ProfileDeleteClick()
{
    const QString name = SelectedProfileName();
    if (name.isEmpty())
        return;
    const QString question =
        LangText(QStringLiteral("Het profiel \"%1\" verwijderen?"),
                 QStringLiteral("Supprimer le profil \"%1\" ?"), QStringLiteral("Delete the profile \"%1\"?"),
                 QStringLiteral("Das Profil \"%1\" löschen?"))
            .arg(name);
    if (Message(QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        AudioProfileStore().Remove(name);
    } catch (const EVopaError& e) {
        Message(QMessageBox::Warning, e.Message());
    }
    FillProfiles(QString());
}

// ---- buttons -----------------------------------------------------------------------------------

QMessageBox::StandardButton TfrmConfig::Message(QMessageBox::Icon AIcon, const QString& AText,
                                                QMessageBox::StandardButtons AButtons)
{
    return FHooks.Message(AIcon, AText, AButtons);
}

void TfrmConfig::btnDbFolderClick()
{
    const QString current = edDbFolder->text().trimmed();
    const QString start = !current.isEmpty() && QDir(current).exists() ? current : QString();
    const QString folder =
        FHooks.ChooseFolder(T("Map met Vopa-Audio.db", "Dossier contenant Vopa-Audio.db",
                              "Folder containing Vopa-Audio.db", "Ordner mit Vopa-Audio.db"),
                            start);
    if (!folder.isEmpty())
        edDbFolder->setText(QDir::toNativeSeparators(folder));
}

void TfrmConfig::PlaylistBrowseClick()
{
    const QString folder = FHooks.ChooseFolder(
        T("Kies de map voor Persoonlijke Playlists", "Choisissez le dossier des playlists locales",
          "Choose the local playlist folder", "Ordner für lokale Playlists wählen"),
        FPlaylistFolder->text().trimmed());
    if (!folder.isEmpty())
        FPlaylistFolder->setText(QDir::toNativeSeparators(folder));
}

void TfrmConfig::btnDbTestClick()
{
    const TWaitCursor wait;
    TDbSettings db;
    db.DbType = cbDbType->currentText();
    db.DbFolder = edDbFolder->text().trimmed();
    db.DbHost = edDbHost->text().trimmed();
    db.DbPort = NumberOr(edDbPort->text(), 0);
    db.DbName = edDbName->text().trimmed();
    db.DbUser = edDbUser->text().trimmed();
    db.DbPassword = edDbPassword->text();
    TVopaDatabase database;
    QString error;
    bool ok = false;
    try {
        ok = database.Open(db, error);
    } catch (const EVopaError& e) {
        error = e.Message();
    }
    if (ok)
        SetStatus(lblDbStatus,
                  T("Verbinding gelukt: ", "Connexion réussie : ", "Connection successful: ",
                    "Verbindung erfolgreich: ") +
                      database.Description(),
                  kGood);
    else
        SetStatus(lblDbStatus, error, kBad);
}

void TfrmConfig::TestLink()
{
    const QString host = FIOHost->text().trimmed();
    const int port = NumberOr(FIOPort->text(), 0);
    if (host.isEmpty() || port < 1 || port > 65535) {
        SetStatus(FIOStatus,
                  T("Vul eerst een adres en een poort in.", "Indiquez d'abord une adresse et un port.",
                    "Enter an address and a port first.", "Geben Sie zuerst Adresse und Port ein."),
                  kBad);
        return;
    }
    TVopaProbeResult result;
    {
        const TWaitCursor wait;
        result = ProbeVopaServer(host, port, FHooks.LinkConnectTimeoutMs, FHooks.LinkWaitMs);
    }
    switch (result.Outcome) {
    case TVopaProbeResult::TOutcome::Welcome:
        SetStatus(FIOStatus,
                  LangText(QStringLiteral("VOPA-IO antwoordt (protocol %1)."),
                           QStringLiteral("VOPA-IO répond (protocole %1)."),
                           QStringLiteral("VOPA-IO responds (protocol %1)."),
                           QStringLiteral("VOPA-IO antwortet (Protokoll %1)."))
                      .arg(result.Protocol),
                  kGood);
        break;
    case TVopaProbeResult::TOutcome::NoAnswer:
        SetStatus(FIOStatus,
                  T("Wel een verbinding, maar geen antwoord van VOPA-IO.",
                    "Connexion établie, mais aucune réponse de VOPA-IO.",
                    "Connected, but no answer from VOPA-IO.", "Verbunden, aber keine Antwort von VOPA-IO."),
                  kBad);
        break;
    case TVopaProbeResult::TOutcome::NoConnection:
    case TVopaProbeResult::TOutcome::BadInput:
        SetStatus(FIOStatus,
                  T("Geen verbinding: ", "Pas de connexion : ", "No connection: ", "Keine Verbindung: ") +
                      result.ErrorText,
                  kBad);
        break;
    }
}

void TfrmConfig::btnAsioPanelClick()
{
    QStringList drivers;
    for (int i = 0; i < 4; ++i) {
        const QString driver = TAudioEngine::AsioDriverOf(SelectedOutput(i));
        if (driver.isEmpty())
            continue;
        if (std::none_of(drivers.cbegin(), drivers.cend(),
                         [&](const QString& d) { return SameTextAscii(d, driver); }))
            drivers << driver;
    }
    if (drivers.isEmpty()) {
        Message(QMessageBox::Information,
                T("Kies eerst een ASIO-uitgang.", "Sélectionnez d'abord une sortie ASIO.",
                  "Select an ASIO output first.", "Wählen Sie zuerst einen ASIO-Ausgang."));
        return;
    }
    for (const QString& driver : drivers) {
        QString error;
        if (!TAudioEngine::OpenAsioControlPanel(driver, error))
            Message(QMessageBox::Warning, error);
    }
}

bool TfrmConfig::AudioChoicesChanged() const
{
    const TSettings& s = Settings();
    if (!SameTextAscii(s.AudioApi, SelectedApi()))
        return true;
    if (NumberOr(cbAudioRate->currentText(), s.AudioRate) != s.AudioRate ||
        NumberOr(cbAudioBuffer->currentText(), s.AudioBuffer) != s.AudioBuffer)
        return true;
    for (int i = 0; i < 4; ++i)
        if (SelectedOutput(i) != s.AudioOut[std::size_t(i)] ||
            SelectedOutput(i, true) != s.AudioOutId[std::size_t(i)])
            return true;
    return false;
}

void TfrmConfig::btnOKClick()
{
    const bool changed = AudioChoicesChanged();
    // Asked in every case, so a panel opened now never restarts the engine on a later Cancel.
    const bool panelUsed = TAudioEngine::TakeControlPanelUsed();
    SaveToSettings();
    const auto save = [this] {
        try {
            Settings().Save();
        } catch (const EVopaError& e) {
            Message(QMessageBox::Warning, e.Message());
        }
    };
    save();
    if (changed || panelUsed) {
        FAudioRestarted = true;
        TAudioEngine& engine = AudioEngine();
        bool started = false;
        {
            const TWaitCursor wait;
            started = engine.Start(Settings());
        }
        if (!started)
            Message(QMessageBox::Critical,
                    T("De audio-uitvoer kon niet worden geopend.", "La sortie audio n'a pas pu être ouverte.",
                      "The audio output could not be opened.",
                      "Der Audioausgang konnte nicht geöffnet werden.") +
                        QStringLiteral("\n\n") + engine.LastError());
        else if (!engine.LastError().isEmpty())
            Message(QMessageBox::Warning,
                    T("De audio-uitvoer is geopend, maar niet alles lukte:",
                      "La sortie audio est ouverte, mais tout n'a pas réussi :",
                      "The audio output is open, but not everything succeeded:",
                      "Der Audioausgang ist geöffnet, aber nicht alles war erfolgreich:") +
                        QStringLiteral("\n\n") + engine.LastError());
        // The start may have settled the output choices.
        save();
    }
    accept();
}

void TfrmConfig::btnCancelClick()
{
    reject();
}

void TfrmConfig::reject()
{
    if (!SameTextAscii(TThemeManager::ActiveStyleName(), FOriginalStyle))
        TThemeManager::Apply(FOriginalStyle);
    // A driver's own settings may have changed in its panel: reopen it as it is set.
    if (TAudioEngine::TakeControlPanelUsed() && AudioEngine().UsesAsio()) {
        FAudioRestarted = true;
        const TWaitCursor wait;
        AudioEngine().Start(Settings());
    }
    QDialog::reject();
}

} // namespace vopa
