/*
 * Fills the settings dialog from the program settings and, on OK, copies the controls back and
 * saves them. Slow work (listing outputs, trying the database, probing the link) runs in jobs
 * whose answers update the controls later; until the output lists arrive, the choices asked for
 * stand in for the selection. FUpdating is the guard shared by the code that fills controls and
 * the change handlers, which then do nothing. A chosen style is applied to the whole program at
 * once and taken back on Cancel, while other choices wait for OK. The dialog does not restart the
 * audio itself: it leaves that wish in FAudioRestartWanted, and RestartAudioEngine at the end does
 * the start once no output listing is running.
 */
#include "uConfig.h"

#include "audio/uAudio.h"
#include "core/uError.h"
#include "core/uLanguage.h"
#include "core/uUtils.h"
#include "core/ui/uTheme.h"
#include "core/ui/uWaitCursor.h"
#include "library/uDatabase.h"
#include "link/uVopaIOLink.h"
#include "uConfigAsRun.h"
#include "uConfigControl.h"
#include "uConfigLoudness.h"
#include "uConfigNowPlaying.h"
#include "uConfigParts.h"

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
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>

namespace vopa {

using namespace config;

namespace {

// Colours for test results: green for success, red for failure, orange for a database connection
// that works but is not encrypted.
const QColor kGood(40, 160, 70);
const QColor kBad(220, 60, 50);
const QColor kWarn(210, 130, 0);

// No JACK server answers (or the program was built without JACK): the "ASIO" path has no outputs.
QString NoJackText()
{
    return T("Geen JACK-server antwoordt; JACK is niet te gebruiken.",
             "Aucun serveur JACK ne répond ; JACK est indisponible.",
             "No JACK server answers; JACK cannot be used.",
             "Kein JACK-Server antwortet; JACK ist nicht verfügbar.");
}

// "ASIO" is the stored name of the JACK path. It decides whether the buffer and panel rows show
// and whether the output lists get a "default output" entry.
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
    // A text that is not in the list leaves an earlier selection standing: a profile whose rate is
    // not offered keeps the rate that was selected before it.
    if (combo->currentIndex() < 0 && combo->count() > 0)
        combo->setCurrentIndex(0);
}

QString TestingText()
{
    return T("Bezig met testen…", "Test en cours…", "Testing…", "Test läuft…");
}

QString SearchingOutputsText()
{
    return T("Uitgangen zoeken…", "Recherche des sorties…", "Searching for outputs…",
             "Ausgänge werden gesucht…");
}

// Output listings still running, of every dialog (also of one already closed): listing the JACK
// path opens a client of its own when the engine has none, and an engine start at that moment
// would take that client for its own.
std::atomic<int> gListingsRunning{0};

// Counts one listing for as long as the object lives, so the count also goes down when the listing
// ends with an exception. Copying is deleted because a copy would count down on its end without
// having counted up.
struct TListingRuns
{
    TListingRuns() { gListingsRunning.fetch_add(1); }
    ~TListingRuns() { gListingsRunning.fetch_sub(1); }
    TListingRuns(const TListingRuns&) = delete;
    TListingRuns& operator=(const TListingRuns&) = delete;
};

// A number from an edit or list text; `fallback` when it is not one.
int NumberOr(const QString& text, int fallback)
{
    // toInt also reports failure for an empty text and for a number too large for an int. So " 512
    // " gives 512, while "", "512 ms" and "99999999999" give the fallback.
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : fallback;
}

} // namespace

// ---- construction ------------------------------------------------------------------------------

TfrmConfig::TfrmConfig(QWidget* AOwner) : TfrmConfig(THooks{}, AOwner) {}

// The order matters: the hooks come first, all controls exist before the settings are loaded, and
// the events are connected only after loading, so that loading starts no handlers. The Update
// calls at the end then set the rows as those handlers would have done.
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
    pcConfig = config::NewConfigTabs(this);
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
    // These three pages look after their own controls; LoadFromSettings and SaveToSettings hand
    // each of them the whole settings object.
    FAsRunPage = new TAsRunSettingsPage(pcConfig);
    pcConfig->addTab(FAsRunPage, QString());
    FNowPlayingPage = new TNowPlayingSettingsPage(pcConfig);
    pcConfig->addTab(FNowPlayingPage, QString());
    FControlPage = new TControlSettingsPage(pcConfig);
    pcConfig->addTab(FControlPage, QString());
    ApplyTexts();
    BuildTabIcons();
    FitTabs();

    pcConfig->setCurrentWidget(tsDatabase);
    // Remembered before any preview, so that reject() can put this style back.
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
    // Comes last because it compares the stored profile with the rate, buffer, API and outputs
    // that LoadFromSettings has put in the dialog.
    FillProfiles(Settings().Audio.Profile);
}

TfrmConfig::~TfrmConfig()
{
    // Control panels opened through btnAsioPanelClick are closed together with the dialog.
    TAudioEngine::CloseJackControlPanels();
}

// Replaces each empty function hook by a real dialog, so the rest of the class calls them without
// testing for empty ones. Hooks that were given stay as they are. The replacements capture this
// dialog as their parent and so must not be used after it is gone.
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
            // Cancel leaves the caller's value untouched and returns false, which differs from OK
            // on an empty text.
            if (ok)
                value = text;
            return ok;
        };
    if (!FHooks.ChooseFolder)
        FHooks.ChooseFolder = [this](const QString& title, const QString& start) {
            // Returns an empty string on cancel; the callers then keep the folder they had.
            return QFileDialog::getExistingDirectory(this, title, start, QFileDialog::ShowDirsOnly);
        };
}

void TfrmConfig::changeEvent(QEvent* AEvent)
{
    QDialog::changeEvent(AEvent);
    // Change events can come in while the constructor is still at work, before there is a tab
    // control to give icons to, hence the test on pcConfig.
    if ((AEvent->type() == QEvent::PaletteChange || AEvent->type() == QEvent::StyleChange) && pcConfig)
        BuildTabIcons();
}

// Qt raises currentIndexChanged and toggled also when code sets a control. Handlers that would
// start work or overwrite choices therefore test FUpdating first; the clicked signals of the
// buttons need no such test.
void TfrmConfig::ConnectEvents()
{
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    // clicked is not raised by setChecked, so loading the settings does not come here; the
    // constructor calls UpdateDatabaseRows itself.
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
    // Each of these choices is part of a sound card profile, so a change can make the dialog
    // differ from the profile selected, or match it again.
    for (QComboBox* c :
         {FOutCombos[0], FOutCombos[1], FOutCombos[2], FOutCombos[3], cbAudioRate, cbAudioBuffer})
        connect(c, &QComboBox::currentIndexChanged, this, [this] {
            if (!FUpdating)
                UpdateProfileState();
        });
    // Needs no FUpdating test: UpdateLinkRows only enables or disables rows from the state of the
    // box, so an extra call does no harm.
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
    chkDbUse->setChecked(s.Database.Use);
    SelectByText(cbDbType, s.Database.Type);
    edDbFolder->setText(s.Database.Folder);
    edDbHost->setText(s.Database.Host);
    edDbPort->setText(QString::number(s.Database.Port));
    edDbName->setText(s.Database.Name);
    edDbUser->setText(s.Database.User);
    edDbPassword->setText(s.Database.Password);
    chkDbRequireTls->setChecked(s.Database.RequireTls);
    chkDbAllowPlain->setChecked(s.Database.AllowPlain);
    // Matched on the item data, which holds the stored API name; the visible text is only a
    // caption.
    SelectByText(cbAudioApi, s.Audio.Api, true);
    SelectByText(cbAudioRate, QString::number(s.Audio.Rate));
    SelectByText(cbAudioBuffer, QString::number(s.Audio.Buffer));
    FUpdating = false;
    // Must follow the selection of the API above, because the outputs are listed for
    // SelectedApi(). The call only starts the search; the lists are filled when its answer comes.
    FillOutputCombos(s.Audio.Out, s.Audio.OutId);
    FUpdating = true;
    // Entry 0 stands for two decks and entry 1 for three. A stored count outside that range is
    // pulled in first: 5 becomes 3 and selects entry 1, 0 becomes 2 and selects entry 0.
    cbLayoutDecks->setCurrentIndex(std::clamp(s.Layout.DeckCount, 2, 3) - 2);
    // Shows the language now in use, not the code stored in the settings.
    FLanguageCombo->setCurrentIndex(std::clamp(CurrentLanguage(), 0, 3));
    chkLayoutRemember->setChecked(s.Layout.RememberLayout);
    edGenStation->setText(s.General.StationName);
    edGenSub->setText(s.General.StationSub);
    chkGenConfirmExit->setChecked(s.General.ConfirmExit);
    chkGenStandalone->setChecked(s.General.Standalone);
    FPlaylistFolder->setText(s.General.PlaylistFolder);
    FLoudnessRows->Load(s);
    FAsRunPage->Load(s);
    FNowPlayingPage->Load(s);
    FControlPage->Load(s);
    edPostLabel->setText(s.Countdown.PostLabel);
    edPostMinutes->setText(s.Countdown.PostMinutes);
    chkPostFits->setChecked(s.Countdown.MarkFittingTracks);
    FIOUse->setChecked(s.Link.Use);
    FIOHost->setText(s.Link.Host);
    FIOPort->setText(QString::number(s.Link.Port));
    FHwDecks->setChecked(s.Link.AllowHardware);
    FDeckUse->setChecked(s.StreamDeck.Enabled);
    FIOStatus->setText(NotTestedText());
    FUpdating = false;
}

// Writes to the settings in memory only; btnOKClick saves them afterwards. From here on the old
// values are gone, so anything that compares the dialog with the settings, such as
// AudioChoicesChanged, has to run before it.
void TfrmConfig::SaveToSettings()
{
    TSettings& s = Settings();
    s.Database.Use = chkDbUse->isChecked();
    s.Database.Type = cbDbType->currentText();
    s.Database.Folder = edDbFolder->text().trimmed();
    s.Database.Host = edDbHost->text().trimmed();
    // A text that is not a number keeps the port that was stored.
    s.Database.Port = NumberOr(edDbPort->text(), s.Database.Port);
    s.Database.Name = edDbName->text().trimmed();
    s.Database.User = edDbUser->text().trimmed();
    // Not trimmed, unlike the other connection fields: a space can be part of a password.
    s.Database.Password = edDbPassword->text();
    s.Database.RequireTls = chkDbRequireTls->isChecked();
    s.Database.AllowPlain = chkDbAllowPlain->isChecked();
    s.Audio.Api = SelectedApi();
    for (int i = 0; i < 4; ++i) {
        // While the output lists are still being searched this gives the choices that were asked
        // for, so saving early does not wipe them.
        s.Audio.Out[std::size_t(i)] = SelectedOutput(i);
        s.Audio.OutId[std::size_t(i)] = SelectedOutput(i, true);
    }
    s.Audio.Rate = NumberOr(cbAudioRate->currentText(), s.Audio.Rate);
    s.Audio.Buffer = NumberOr(cbAudioBuffer->currentText(), s.Audio.Buffer);
    s.Audio.Profile = SelectedProfileName();
    // With no style selected the stored name stays, rather than being replaced by an empty one.
    if (cbLayoutStyle->currentIndex() >= 0)
        s.Layout.StyleName = cbLayoutStyle->currentText();
    // The reverse of the index in LoadFromSettings: entry 0 gives 2, entry 1 gives 3, and no
    // selection gives 2.
    s.Layout.DeckCount = cbLayoutDecks->currentIndex() >= 0 ? 2 + cbLayoutDecks->currentIndex() : 2;
    s.Layout.RememberLayout = chkLayoutRemember->isChecked();
    if (FLanguageCombo->currentIndex() >= 0) {
        s.Layout.LanguageCode = FLanguageCombo->currentData().toString();
        // The language goes into force here and not when it is selected in the list, so Cancel has
        // no language to put back.
        SetLanguage(s.Layout.LanguageCode);
    }
    s.General.StationName = edGenStation->text();
    s.General.StationSub = edGenSub->text();
    s.General.ConfirmExit = chkGenConfirmExit->isChecked();
    s.General.Standalone = chkGenStandalone->isChecked();
    s.General.PlaylistFolder = FPlaylistFolder->text().trimmed();
    FLoudnessRows->Save(s);
    FAsRunPage->Save(s);
    FNowPlayingPage->Save(s);
    FControlPage->Save(s);
    s.Countdown.PostLabel = edPostLabel->text().trimmed();
    s.Countdown.PostMinutes = edPostMinutes->text().trimmed();
    s.Countdown.MarkFittingTracks = chkPostFits->isChecked();
    s.Link.Use = FIOUse->isChecked();
    s.Link.Host = FIOHost->text().trimmed();
    // Text that is no number keeps the stored port, and the result is held within the valid TCP
    // range: "70000" becomes 65535, "0" becomes 1.
    s.Link.Port = std::clamp(NumberOr(FIOPort->text(), s.Link.Port), 1, 65535);
    s.Link.AllowHardware = FHwDecks->isChecked();
    s.StreamDeck.Enabled = FDeckUse->isChecked();
}

// Gives the stored API name from the item data and never an empty string: with nothing selected,
// or an entry without data, it falls back to WASAPI.
QString TfrmConfig::SelectedApi() const
{
    const QString api = cbAudioApi->currentData().toString();
    return api.isEmpty() ? QStringLiteral("WASAPI") : api;
}

// Starts a search for the outputs of the selected API and shows a disabled placeholder meanwhile.
// AValues and AIds are the choices to select once the lists are there; kept in FPendingValues and
// FPendingIds, they are used twice: by SelectedOutput while the search runs and by ShowOutputs to
// find the entries.
void TfrmConfig::FillOutputCombos(const TAudioOutNames& AValues, const TAudioOutNames& AIds)
{
    const QString api = SelectedApi();
    FPendingValues = AValues;
    FPendingIds = AIds;
    // The earlier value is put back afterwards instead of plain false, so a caller that already
    // holds the guard keeps it.
    const bool updating = FUpdating;
    FUpdating = true;
    for (std::size_t n = 0; n < 4; ++n) {
        FOutCombos[n]->clear();
        FOutCombos[n]->addItem(SearchingOutputsText());
        FOutCombos[n]->setEnabled(false);
        // The value and ID lists are emptied along with the combo, so an index can never reach an
        // entry of the previous API.
        FOutValues[n].clear();
        FOutIds[n].clear();
    }
    FUpdating = updating;
    // A sound server that hangs holds the job, not the dialog.
    FOutputsJob.Start(
        [api](const TJobCancel&) {
            // Lives on the worker for the length of the listing, and RestartAudioEngine waits for
            // it. The API name is captured by value, so the worker does not read the dialog's
            // controls.
            const TListingRuns runs;
            return TAudioEngine::OutputsFor(api);
        },
        [this, api](TAudioOutputs& outputs) {
            ShowOutputs(api, outputs);
            UpdateAudioRows();
            UpdateProfileState();
        });
}

// Fills the four combos from one listing. For each combo, entry i belongs to values[i] and ids[i];
// entries must be added to all three together, or SelectedOutput would return the value of another
// output.
void TfrmConfig::ShowOutputs(const QString& AApi, const TAudioOutputs& AOutputs)
{
    const bool updating = FUpdating;
    FUpdating = true;
    for (int i = 0; i < 4; ++i) {
        const auto n = std::size_t(i);
        QComboBox* combo = FOutCombos[n];
        QStringList& values = FOutValues[n];
        QStringList& ids = FOutIds[n];
        combo->clear();
        combo->setEnabled(true);
        values.clear();
        ids.clear();
        if (!IsAsio(AApi)) {
            // The entry that follows the system's default output: empty stored value and ID.
            combo->addItem(DefaultOutputCaption());
            values << QString();
            ids << QString();
        }
        for (const TAudioOutput& out : AOutputs) {
            // Virtual outputs are not offered, so from here on a position in AOutputs need not be
            // the position in the combo.
            if (out.IsVirtual)
                continue;
            combo->addItem(out.Caption);
            values << out.Value;
            ids << out.ID;
        }
        // Used when the wanted output is not in the list: entry 0 is then the system's default
        // output, or on the JACK path the first output listed.
        int selected = 0;
        // The index found counts in AOutputs, so the combo entry is looked up by its value. With
        // outputs A and B on a path that has the default entry, B is found at 1 but selected at 2.
        // A virtual output has no entry, which leaves entry 0.
        const int found = TAudioEngine::IndexOfOutput(AOutputs, FPendingValues[n], FPendingIds[n]);
        if (found >= 0) {
            for (int j = 0; j < values.size(); ++j)
                if (SameTextAscii(values[j], AOutputs[found].Value)) {
                    selected = j;
                    break;
                }
        }
        // An empty list has no selection; SelectedOutput then returns an empty text.
        combo->setCurrentIndex(combo->count() > 0 ? selected : -1);
    }
    FUpdating = updating;
}

// Gives the stored value of output AIndex, or its ID when AId is set. Positions outside 0 to 3 and
// combos without a selection give an empty string.
QString TfrmConfig::SelectedOutput(int AIndex, bool AId) const
{
    if (AIndex < 0 || AIndex > 3)
        return {};
    const auto n = std::size_t(AIndex);
    // The combos hold only the placeholder now, so the answer comes from the choices passed to
    // FillOutputCombos. This keeps saving, comparing and profiles right before the lists are in.
    if (OutputsPending())
        return AId ? FPendingIds[n] : FPendingValues[n];
    const QStringList& list = AId ? FOutIds[n] : FOutValues[n];
    const int i = FOutCombos[n]->currentIndex();
    return i >= 0 && i < list.size() ? list[i] : QString();
}

// ---- rows -------------------------------------------------------------------------------------

void TfrmConfig::UpdateAudioRows()
{
    const bool asio = IsAsio(SelectedApi());
    // Index 1 of the deck list means three decks. Rows that are hidden here keep their selection,
    // and SaveToSettings still stores it.
    RowOf(FOutCombos[2])->setVisible(cbLayoutDecks->currentIndex() == 1);
    RowOf(FOutCombos[3])->setVisible(!chkGenStandalone->isChecked());
    RowOf(cbAudioBuffer)->setVisible(asio);
    RowOf(btnAsioPanel)->setVisible(asio);
    // Without a JACK server (or JACK support) the path lists nothing: say why.
    if (asio && !OutputsPending() && (!TAudioEngine::JackAvailable() || FOutValues[0].isEmpty()))
        lblAudioStatus->setText(NoJackText());
    else
        ShowAudioStatus();
}

// Two separate things: the use box decides whether rows are enabled, the database type decides
// which rows are visible. SQLite shows the folder; another type shows the server fields and the
// encryption boxes.
void TfrmConfig::UpdateDatabaseRows()
{
    const bool use = chkDbUse->isChecked();
    const bool sqlite = SameTextAscii(cbDbType->currentText(), QStringLiteral("SQLite"));
    // The casts give the braced list one element type, which the loop cannot deduce from pointers
    // to different widget classes.
    for (QWidget* c :
         {static_cast<QWidget*>(cbDbType), static_cast<QWidget*>(edDbFolder), static_cast<QWidget*>(edDbHost),
          static_cast<QWidget*>(edDbPort), static_cast<QWidget*>(edDbName), static_cast<QWidget*>(edDbUser),
          static_cast<QWidget*>(edDbPassword), static_cast<QWidget*>(chkDbRequireTls),
          static_cast<QWidget*>(chkDbAllowPlain), static_cast<QWidget*>(btnDbTest)})
        RowOf(c)->setEnabled(use);
    RowOf(edDbFolder)->setVisible(sqlite);
    for (QWidget* c : std::initializer_list<QWidget*>{edDbHost, edDbPort, edDbName, edDbUser, edDbPassword,
                                                      chkDbRequireTls, chkDbAllowPlain})
        RowOf(c)->setVisible(!sqlite);
    // An answer still on its way is about the settings as they were.
    FDbTestJob.Cancel();
    // Puts back the neutral "not tested" text, because a result shown for the earlier type would
    // say nothing about this one.
    SetStatus(lblDbStatus, NotTestedText(), QColor());
}

// Switching the link off only greys the rows; their contents stay and are still stored on OK.
void TfrmConfig::UpdateLinkRows()
{
    const bool use = FIOUse->isChecked();
    FIOPanel->setEnabled(use);
    FIOTestPanel->setEnabled(use);
    RowOf(FHwDecks)->setEnabled(use);
}

// Describes the engine as it runs now, not the choices in the dialog. The last error follows in
// brackets, also when the engine is active, since it can run while part of it failed.
void TfrmConfig::ShowAudioStatus()
{
    const TAudioEngine& engine = AudioEngine();
    QString text =
        engine.Available() ? engine.Status() : T("Niet actief.", "Inactif.", "Not active.", "Nicht aktiv.");
    if (!engine.LastError().isEmpty())
        text += QStringLiteral("  (") + engine.LastError() + u')';
    lblAudioStatus->setText(text);
}

// Shows a result in its colour, or a neutral text when AColor is invalid, as QColor() is.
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
    // Only a coloured result gets a tooltip; a neutral text also clears the one left by an earlier
    // result.
    ALabel->setToolTip(AColor.isValid() ? AText : QString());
}

void TfrmConfig::DbTypeChange()
{
    const QString type = cbDbType->currentText();
    // Only the usual port of the other server type is replaced. Going from MySQL to PostgreSQL
    // turns 3306 into 5432, but a port such as 3307 was chosen on purpose and stays, as it does
    // when SQLite is selected.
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
    FillOutputCombos(Settings().Audio.Out, Settings().Audio.OutId);
    // Runs at once so that the buffer and panel rows follow the new API without waiting for the
    // search; the answer of the search calls it again with the lists filled.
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
    // Holds the guard so that refilling the list does not call ProfileChange, which would load the
    // profile over the choices in the dialog. The guard is down when this returns, whatever it was
    // before, so a caller that fills more controls must raise it again.
    FUpdating = true;
    FProfileCombo->clear();
    FProfileCombo->addItem(T("(geen profiel)", "(aucun profil)", "(no profile)", "(kein Profil)"));
    const TAudioProfiles& store = AudioProfileStore();
    for (int i = 0; i < store.Count(); ++i)
        FProfileCombo->addItem(store.Item(i).Name);
    // Entry 0, "no profile", stays selected when AName is empty or not in the store. The search
    // below starts at 1 so that this caption is never taken for a profile name.
    FProfileCombo->setCurrentIndex(0);
    for (int i = 1; i < FProfileCombo->count(); ++i)
        if (SameTextAscii(FProfileCombo->itemText(i), AName)) {
            FProfileCombo->setCurrentIndex(i);
            break;
        }
    FUpdating = false;
    UpdateProfileState();
}

// An empty string means no profile: the text of entry 0 is a translated caption and must not reach
// the settings or the store.
QString TfrmConfig::SelectedProfileName() const
{
    return FProfileCombo->currentIndex() > 0 ? FProfileCombo->currentText() : QString();
}

// Gathers the audio choices as they stand in the dialog. Outputs still being searched come from
// the pending choices, and a rate or buffer that is no number falls back to the stored setting.
TAudioProfile TfrmConfig::ProfileFromDialog() const
{
    TAudioProfile p;
    p.Name = SelectedProfileName();
    p.Api = SelectedApi();
    for (int i = 0; i < 4; ++i) {
        p.Outs[std::size_t(i)] = SelectedOutput(i);
        p.OutIds[std::size_t(i)] = SelectedOutput(i, true);
    }
    p.Rate = NumberOr(cbAudioRate->currentText(), Settings().Audio.Rate);
    p.Buffer = NumberOr(cbAudioBuffer->currentText(), Settings().Audio.Buffer);
    return p;
}

void TfrmConfig::UpdateProfileState()
{
    const QString name = SelectedProfileName();
    FProfileDelete->setEnabled(!name.isEmpty());
    QString text;
    TAudioProfile stored;
    // A name that the store no longer knows is treated like no selection, so the hint to save a
    // profile appears.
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
    // Without the guard, selecting the API would call ApiChange, which starts a search with the
    // outputs of the settings instead of those of the profile.
    FUpdating = true;
    SelectByText(cbAudioApi, AProfile.Api, true);
    SelectByText(cbAudioRate, QString::number(AProfile.Rate));
    SelectByText(cbAudioBuffer, QString::number(AProfile.Buffer));
    FUpdating = false;
    // After the API is selected, because the search is for SelectedApi(). The profile's outputs
    // become the pending choices, so they count as selected before the lists arrive.
    FillOutputCombos(AProfile.Outs, AProfile.OutIds);
    UpdateAudioRows();
}

void TfrmConfig::ProfileChange()
{
    TAudioProfile profile;
    // When the store finds no profile under the selected name, the controls are left as they are.
    if (AudioProfileStore().Find(SelectedProfileName(), profile))
        ShowProfile(profile);
    // Compares again after the controls were set under the guard, which kept their own handlers
    // from doing it.
    UpdateProfileState();
}

void TfrmConfig::ProfileSaveClick()
{
    // The prompt starts with the selected name, so OK without typing saves over the current
    // profile.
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
    // Saving over the selected profile is the normal case and is not questioned. With "Studio"
    // selected, typing "studio" saves at once, while typing the name of another existing profile
    // asks first.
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
    // ProfileFromDialog filled in the name of the selected profile; the typed name replaces it.
    profile.Name = name;
    try {
        AudioProfileStore().Store(profile);
    } catch (const EVopaError& e) {
        Message(QMessageBox::Warning, e.Message());
    }
    // Also done after an error: the list is built again from the store, and the name is selected
    // only if the store has it.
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
    // Back to "no profile". The audio choices in the dialog stay as they were, and the profile
    // name in the settings changes only on OK.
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
    // A folder that no longer exists is not passed on as the starting point; the empty string
    // leaves the choice to the folder dialog.
    const QString start = !current.isEmpty() && QDir(current).exists() ? current : QString();
    const QString folder =
        FHooks.ChooseFolder(T("Map met Vopa-Audio.db", "Dossier contenant Vopa-Audio.db",
                              "Folder containing Vopa-Audio.db", "Ordner mit Vopa-Audio.db"),
                            start);
    // Empty means cancelled. Qt returns paths with forward slashes, so on Windows "D:/Music" is
    // shown as "D:\Music".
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

// Tries the values now in the fields, without storing them. They are copied into a settings object
// of their own that the worker takes by value, so later typing does not affect a running test.
void TfrmConfig::btnDbTestClick()
{
    TDatabaseSettings db;
    db.Type = cbDbType->currentText();
    db.Folder = edDbFolder->text().trimmed();
    db.Host = edDbHost->text().trimmed();
    // The fallback is 0 and not the stored port as on saving, so a test never quietly uses a port
    // that is not in the field.
    db.Port = NumberOr(edDbPort->text(), 0);
    db.Name = edDbName->text().trimmed();
    db.User = edDbUser->text().trimmed();
    db.Password = edDbPassword->text();
    db.RequireTls = chkDbRequireTls->isChecked();
    db.AllowPlain = chkDbAllowPlain->isChecked();
    // The only value here that comes from the settings; SaveToSettings does not write it either.
    db.CaFile = Settings().Database.CaFile;
    SetStatus(lblDbStatus, TestingText(), QColor());
    // Carries the outcome from the worker to the dialog. Server and Plain keep their false when
    // the connection fails, and Text then holds the reason.
    struct TAnswer
    {
        bool Ok = false;
        QString Text; // the description, or the error
        bool Server = false;
        bool Plain = false; // a server connection without encryption
    };
    // The connection is opened and closed on the worker: it belongs to that thread only.
    FDbTestJob.Start(
        [db](const TJobCancel&) {
            TAnswer answer;
            TVopaDatabase database;
            try {
                // Open can fail in two ways: it returns false with the reason in Text, or it
                // throws. Both end in the same kind of answer.
                answer.Ok = database.Open(db, answer.Text);
                if (answer.Ok) {
                    answer.Text = database.Description();
                    answer.Server = !db.IsSQLite();
                    answer.Plain = database.PlainServerConnection();
                }
            } catch (const EVopaError& e) {
                // Needed because Ok may already be true when one of the calls after Open throws.
                answer.Ok = false;
                answer.Text = e.Message();
            }
            return answer;
        },
        [this](TAnswer& answer) {
            if (!answer.Ok) {
                SetStatus(lblDbStatus, answer.Text, kBad);
                return;
            }
            QString text = T("Verbinding gelukt: ", "Connexion réussie : ", "Connection successful: ",
                             "Verbindung erfolgreich: ") +
                           answer.Text;
            // Tested before the encryption note below, so that a server connection without
            // encryption gets the warning and never the green text.
            if (answer.Plain) {
                SetStatus(lblDbStatus, text + u'\n' + PlainConnectionWarningText(), kWarn);
                return;
            }
            // Only a server connection is called encrypted; for an SQLite file the text ends with
            // the description.
            if (answer.Server)
                text += QStringLiteral(" (") + EncryptedConnectionText() + u')';
            SetStatus(lblDbStatus, text, kGood);
        });
}

void TfrmConfig::TestLink()
{
    const QString host = FIOHost->text().trimmed();
    // With 0 as the fallback, an empty or unreadable port fails the range check below instead of
    // probing the stored port.
    const int port = NumberOr(FIOPort->text(), 0);
    if (host.isEmpty() || port < 1 || port > 65535) {
        // Drops a test that is still running; its answer would otherwise replace the message shown
        // here.
        FLinkTestJob.Cancel();
        SetStatus(FIOStatus,
                  T("Vul eerst een adres en een poort in.", "Indiquez d'abord une adresse et un port.",
                    "Enter an address and a port first.", "Geben Sie zuerst Adresse und Port ein."),
                  kBad);
        return;
    }
    SetStatus(FIOStatus, TestingText(), QColor());
    // Copied before the job starts, so that the worker does not read the dialog's hooks.
    const int connectMs = FHooks.LinkConnectTimeoutMs;
    const int waitMs = FHooks.LinkWaitMs;
    FLinkTestJob.Start([host, port, connectMs,
                        waitMs](const TJobCancel&) { return ProbeVopaServer(host, port, connectMs, waitMs); },
                       [this](TVopaProbeResult& result) { ShowLinkTest(result); });
}

// Only a welcome from the server counts as success. A connection that opens but brings no answer
// is a failure with its own text, so the user can tell a wrong service from an unreachable
// address.
void TfrmConfig::ShowLinkTest(const TVopaProbeResult& result)
{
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

// Opens one control panel per JACK device in use, not one per output. With outputs on devices A, a
// and B and one without a device, the panels of A and B open, because names are compared without
// regard to case.
void TfrmConfig::btnAsioPanelClick()
{
    QStringList drivers;
    for (int i = 0; i < 4; ++i) {
        const QString driver = TAudioEngine::JackDeviceOf(SelectedOutput(i));
        if (driver.isEmpty())
            continue;
        if (std::none_of(drivers.cbegin(), drivers.cend(),
                         [&](const QString& d) { return SameTextAscii(d, driver); }))
            drivers << driver;
    }
    if (drivers.isEmpty()) {
        Message(QMessageBox::Information,
                T("Kies eerst een JACK-uitgang.", "Sélectionnez d'abord une sortie JACK.",
                  "Select a JACK output first.", "Wählen Sie zuerst einen JACK-Ausgang."));
        return;
    }
    for (const QString& driver : drivers) {
        QString error;
        // An error on one device is shown and the loop goes on, so the other panels still open.
        if (!TAudioEngine::OpenJackControlPanel(driver, error))
            Message(QMessageBox::Warning, error);
    }
}

// Tells whether the engine must be restarted after OK. It looks at the API, rate, buffer and
// outputs, not at the profile name: picking a profile with the same choices as the settings needs
// no restart.
bool TfrmConfig::AudioChoicesChanged() const
{
    const TSettings& s = Settings();
    if (!SameTextAscii(s.Audio.Api, SelectedApi()))
        return true;
    // A text that is no number counts as unchanged, in line with SaveToSettings, which then keeps
    // the stored value.
    if (NumberOr(cbAudioRate->currentText(), s.Audio.Rate) != s.Audio.Rate ||
        NumberOr(cbAudioBuffer->currentText(), s.Audio.Buffer) != s.Audio.Buffer)
        return true;
    for (int i = 0; i < 4; ++i)
        if (SelectedOutput(i) != s.Audio.Out[std::size_t(i)] ||
            SelectedOutput(i, true) != s.Audio.OutId[std::size_t(i)])
            return true;
    return false;
}

void TfrmConfig::btnOKClick()
{
    // Output lists still being searched keep the stored choices (SelectedOutput gives those), so
    // OK need not wait for them.
    const bool changed = AudioChoicesChanged();
    // Asked in every case, so a panel opened now never restarts the engine on a later Cancel.
    const bool panelUsed = TAudioEngine::TakeControlPanelUsed();
    // Only after the comparison above, since this overwrites the settings it compares with.
    SaveToSettings();
    try {
        Settings().Save();
    } catch (const EVopaError& e) {
        // A failed save does not keep the dialog open: the message is shown, the new settings stay
        // in force in memory and the dialog closes as accepted.
        Message(QMessageBox::Warning, e.Message());
    }
    FAudioRestartWanted = changed || panelUsed;
    accept();
}

void TfrmConfig::done(int AResult)
{
    // QDialog's accept and reject both end in done(), so this flag is set for either, and before
    // the base class reports that the dialog has finished.
    FClosed = true;
    QDialog::done(AResult);
}

// Goes through reject() because Esc and the close button of the title bar end there too; whatever
// Cancel must undo belongs in that method.
void TfrmConfig::btnCancelClick()
{
    reject();
}

// Takes back the style preview; the settings need no undo, since only SaveToSettings writes to
// them. TakeControlPanelUsed stands first in its condition so that it is called even when the
// engine does not use JACK; swapping the two would leave the mark standing for a later dialog.
void TfrmConfig::reject()
{
    if (!SameTextAscii(TThemeManager::ActiveStyleName(), FOriginalStyle))
        TThemeManager::Apply(FOriginalStyle);
    // A driver's own settings may have changed in its panel: the caller reopens it as it is set.
    FAudioRestartWanted = TAudioEngine::TakeControlPanelUsed() && AudioEngine().UsesJack();
    QDialog::reject();
}

// ---- audio restart ----------------------------------------------------------------------------

QString AudioRestartingText()
{
    return T("Audio wordt opnieuw gestart…", "Redémarrage de l'audio…", "Restarting the audio…",
             "Audio wird neu gestartet…");
}

// Starts the engine with the current settings and reports through ADone, which may be empty. The
// call can return before anything was started, so code that depends on the result belongs in
// ADone.
void RestartAudioEngine(QObject* AContext, bool ASaveAfter,
                        std::function<void(const TAudioRestartResult&)> ADone)
{
    // Tries again every 20 ms through the event loop, so the window stays responsive meanwhile.
    // The timer is tied to AContext: if that object is destroyed first, the restart is dropped and
    // ADone is not called.
    if (gListingsRunning.load() != 0) {
        QTimer::singleShot(20, AContext, [AContext, ASaveAfter, done = std::move(ADone)]() mutable {
            RestartAudioEngine(AContext, ASaveAfter, std::move(done));
        });
        return;
    }
    TAudioEngine& engine = AudioEngine();
    TAudioRestartResult result;
    {
        // The inner block ends the wait cursor right after the start, before ADone can show a
        // message box.
        const TWaitCursor wait;
        result.Started = engine.Start(Settings());
    }
    // Three outcomes: not started is critical, started with an error text is a warning, and
    // started without one leaves Message empty, so an empty Message means there is nothing to
    // show.
    if (!result.Started) {
        result.Icon = QMessageBox::Critical;
        result.Message =
            T("De audio-uitvoer kon niet worden geopend.", "La sortie audio n'a pas pu être ouverte.",
              "The audio output could not be opened.", "Der Audioausgang konnte nicht geöffnet werden.") +
            QStringLiteral("\n\n") + engine.LastError();
    } else if (!engine.LastError().isEmpty()) {
        result.Icon = QMessageBox::Warning;
        result.Message = T("De audio-uitvoer is geopend, maar niet alles lukte:",
                           "La sortie audio est ouverte, mais tout n'a pas réussi :",
                           "The audio output is open, but not everything succeeded:",
                           "Der Audioausgang ist geöffnet, aber nicht alles war erfolgreich:") +
                         QStringLiteral("\n\n") + engine.LastError();
    }
    // The settings are saved even if the engine did not start.
    if (ASaveAfter) {
        try {
            Settings().Save();
        } catch (const EVopaError& e) {
            // A save error becomes a warning of its own, or is added below an existing message. In
            // the second case the icon stays, so a failed start remains critical.
            if (result.Message.isEmpty()) {
                result.Icon = QMessageBox::Warning;
                result.Message = e.Message();
            } else {
                result.Message += QStringLiteral("\n\n") + e.Message();
            }
        }
    }
    if (ADone)
        ADone(result);
}

} // namespace vopa
