#pragma once
// The settings dialog: every user setting on five tabs (database, layout, audio, general, studio
// link and Stream Deck), the audio outputs as the engine lists them, named audio profiles, a test
// of the station database and of the studio link, and a live style preview that Cancel takes
// back. OK saves the settings file and closes at once; when an audio choice changed (or a
// driver's control panel was opened) it asks its caller to restart the audio engine
// (RestartAudioEngine below), and the caller applies the rest.
//
// Every member: main thread only (widgets, the engine and the settings live there).

#include "audio/uAudio.h"
#include "audio/uAudioProfiles.h"
#include "core/uJobs.h"
#include "core/uSettings.h"
#include "uConfigIcons.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace vopa {

struct TVopaProbeResult;
class TAsRunSettingsPage;
class TLoudnessSettingsRows;
class TNowPlayingSettingsPage;
class TControlSettingsPage;

class TfrmConfig : public QDialog
{
public:
    // What the dialog asks of the user; tests replace them. Empty members use the real dialogs.
    struct THooks
    {
        // A message box; returns the button pressed (Yes / No for questions, Ok otherwise).
        std::function<QMessageBox::StandardButton(QMessageBox::Icon AIcon, const QString& AText,
                                                  QMessageBox::StandardButtons AButtons)>
            Message;
        // The input box: false on Cancel; AValue comes prefilled and receives the text.
        std::function<bool(const QString& ATitle, const QString& APrompt, QString& AValue)> InputText;
        // A folder choice starting at AStart; empty on Cancel.
        std::function<QString(const QString& ATitle, const QString& AStart)> ChooseFolder;
        // The studio-link test's time limits (ms).
        int LinkConnectTimeoutMs = 3000;
        int LinkWaitMs = 3000;
    };

    explicit TfrmConfig(QWidget* AOwner = nullptr);
    TfrmConfig(THooks AHooks, QWidget* AOwner);
    // Closes the drivers opened for control panels.
    ~TfrmConfig() override;

    void SetHooks(THooks AHooks);

    // True when the audio engine must be restarted now that the dialog closed (OK with audio
    // changes, or Cancel after an ASIO control panel): the caller runs RestartAudioEngine and then
    // reloads the players. The dialog itself never restarts the engine, so OK and Cancel close at
    // once.
    bool AudioRestartWanted() const { return FAudioRestartWanted; }

    // Settings() into the controls, and back (no file written).
    void LoadFromSettings();
    void SaveToSettings();
    // Asks for the outputs of the chosen path; when they come, they fill the four output lists
    // with the given stored choices selected. Until then the lists say they are searching and
    // SelectedOutput gives the choices asked for.
    void FillOutputCombos(const TAudioOutNames& AValues, const TAudioOutNames& AIds);
    // The outputs asked for have not come yet.
    bool OutputsPending() const { return FOutputsJob.Busy(); }
    // The database or the link test is on its way.
    bool DbTestRunning() const { return FDbTestJob.Busy(); }
    bool LinkTestRunning() const { return FLinkTestJob.Busy(); }
    // OK or Cancel has been carried out (the dialog closed with its result).
    bool Closed() const { return FClosed; }
    // The stored Value (or ID) of the entry selected in output list AIndex; empty when none.
    QString SelectedOutput(int AIndex, bool AId = false) const;
    // The stored value of the selected path: "WASAPI" or "ASIO".
    QString SelectedApi() const;

    void UpdateAudioRows();
    void UpdateDatabaseRows();
    void UpdateLinkRows();
    void ShowAudioStatus();

    void FillProfiles(const QString& AName);
    QString SelectedProfileName() const;
    TAudioProfile ProfileFromDialog() const;
    void UpdateProfileState();

    // The buttons' actions (the buttons call them; tests may too).
    void btnOKClick();
    void btnCancelClick();
    void btnDbTestClick();
    void btnDbFolderClick();
    void btnAsioPanelClick();
    void TestLink();
    void ProfileSaveClick();
    void ProfileDeleteClick();
    void PlaylistBrowseClick();

    // Controls by their design names (tests, accessibility checks).
    QTabWidget* pcConfig = nullptr;
    QWidget* tsDatabase = nullptr;
    QWidget* tsLayout = nullptr;
    QWidget* tsAudio = nullptr;
    QWidget* tsGeneral = nullptr;
    QWidget* tsInterface = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    // Database
    QCheckBox* chkDbUse = nullptr;
    QComboBox* cbDbType = nullptr;
    QLineEdit* edDbFolder = nullptr;
    QPushButton* btnDbFolder = nullptr;
    QLineEdit* edDbHost = nullptr;
    QLineEdit* edDbPort = nullptr;
    QLineEdit* edDbName = nullptr;
    QLineEdit* edDbUser = nullptr;
    QLineEdit* edDbPassword = nullptr;
    QCheckBox* chkDbRequireTls = nullptr;
    QCheckBox* chkDbAllowPlain = nullptr;
    QPushButton* btnDbTest = nullptr;
    QLabel* lblDbStatus = nullptr;
    // Layout
    QComboBox* cbLayoutStyle = nullptr;
    QComboBox* FLanguageCombo = nullptr;
    QComboBox* cbLayoutDecks = nullptr;
    QCheckBox* chkLayoutRemember = nullptr;
    // Audio
    QComboBox* FProfileCombo = nullptr;
    QPushButton* FProfileSave = nullptr;
    QPushButton* FProfileDelete = nullptr;
    QLabel* FProfileState = nullptr;
    QComboBox* cbAudioApi = nullptr;
    std::array<QComboBox*, 4> FOutCombos{};
    QComboBox* cbAudioRate = nullptr;
    QComboBox* cbAudioBuffer = nullptr;
    QPushButton* btnAsioPanel = nullptr;
    QLabel* lblAudioStatus = nullptr;
    TLoudnessSettingsRows* FLoudnessRows = nullptr;
    // General
    QLineEdit* edGenStation = nullptr;
    QLineEdit* edGenSub = nullptr;
    QCheckBox* chkGenConfirmExit = nullptr;
    QCheckBox* chkGenStandalone = nullptr;
    QLineEdit* FPlaylistFolder = nullptr;
    QPushButton* FPlaylistBrowse = nullptr;
    QLineEdit* edPostLabel = nullptr;
    QLineEdit* edPostMinutes = nullptr;
    QCheckBox* chkPostFits = nullptr;
    // Interface
    QCheckBox* FIOUse = nullptr;
    QWidget* FIOPanel = nullptr;
    QLineEdit* FIOHost = nullptr;
    QLineEdit* FIOPort = nullptr;
    QWidget* FIOTestPanel = nullptr;
    QPushButton* FIOTest = nullptr;
    QLabel* FIOStatus = nullptr;
    QCheckBox* FHwDecks = nullptr;
    QCheckBox* FDeckUse = nullptr;
    // As-run log
    TAsRunSettingsPage* FAsRunPage = nullptr;
    TNowPlayingSettingsPage* FNowPlayingPage = nullptr;
    TControlSettingsPage* FControlPage = nullptr;

    // Rows shown or hidden by the rules (label and control together).
    QWidget* RowOf(QWidget* AControl) const;

protected:
    void reject() override;
    void done(int AResult) override;
    void changeEvent(QEvent* AEvent) override;

private:
    void BuildDatabaseTab();
    void BuildLayoutTab();
    void BuildAudioTab();
    void BuildGeneralTab();
    void BuildInterfaceTab();
    void ApplyTexts();
    void BuildTabIcons();
    void FitTabs();
    void ConnectEvents();
    void DbTypeChange();
    void ApiChange();
    void ProfileChange();
    void ShowProfile(const TAudioProfile& AProfile);
    void StyleChange();
    void SetStatus(QLabel* ALabel, const QString& AText, const QColor& AColor);
    QMessageBox::StandardButton Message(QMessageBox::Icon AIcon, const QString& AText,
                                        QMessageBox::StandardButtons AButtons = QMessageBox::Ok);
    bool AudioChoicesChanged() const;
    void ShowOutputs(const QString& AApi, const TAudioOutputs& AOutputs);
    void ShowLinkTest(const TVopaProbeResult& AResult);

    // Page building blocks.
    QVBoxLayout* Page(QWidget* APage);
    QLabel* Section(QWidget* APage);
    QWidget* Row(QWidget* APage, QLabel*& ALabel, QWidget* AControl, QWidget* AExtra = nullptr);
    QCheckBox* Check(QWidget* APage);
    QLabel* Hint(QWidget* APage, int AIndent);

    THooks FHooks;
    QString FOriginalStyle;
    bool FAudioRestartWanted = false;
    bool FUpdating = false;
    std::array<QStringList, 4> FOutValues;
    std::array<QStringList, 4> FOutIds;
    // The stored choices the newest output request is to select.
    TAudioOutNames FPendingValues;
    TAudioOutNames FPendingIds;
    bool FClosed = false;
    TJobLane FOutputsJob;
    TJobLane FDbTestJob;
    TJobLane FLinkTestJob;

    // Labels and rows of the tabs (texts set by ApplyTexts).
    QLabel* lblDbSection = nullptr;
    QLabel* lblDbUseHint = nullptr;
    QLabel* lblDbType = nullptr;
    QLabel* lblDbFolder = nullptr;
    QLabel* lblDbHost = nullptr;
    QLabel* lblDbPort = nullptr;
    QLabel* lblDbName = nullptr;
    QLabel* lblDbUser = nullptr;
    QLabel* lblDbPassword = nullptr;
    QLabel* lblDbNote = nullptr;
    QLabel* lblLayoutSection = nullptr;
    QLabel* lblLayoutStyle = nullptr;
    QLabel* FLanguageLabel = nullptr;
    QLabel* lblLayoutDecks = nullptr;
    QLabel* lblLayoutDecksHint = nullptr;
    QLabel* FProfileLabel = nullptr;
    QLabel* lblAudioOutSection = nullptr;
    QLabel* lblAudioApi = nullptr;
    std::array<QLabel*, 4> FOutLabels{};
    QLabel* lblAudioQualitySection = nullptr;
    QLabel* lblAudioRate = nullptr;
    QLabel* lblAudioBuffer = nullptr;
    QLabel* lblAsioPanelHint = nullptr;
    QLabel* lblAudioStatusSection = nullptr;
    QLabel* lblGenStationSection = nullptr;
    QLabel* lblGenStation = nullptr;
    QLabel* lblGenSub = nullptr;
    QLabel* lblGenExitSection = nullptr;
    QLabel* lblGenUseSection = nullptr;
    QLabel* lblGenStandaloneHint = nullptr;
    QLabel* FPlaylistSection = nullptr;
    QLabel* FPlaylistLabel = nullptr;
    QLabel* lblPostSection = nullptr;
    QLabel* lblPostLabel = nullptr;
    QLabel* lblPostMinutes = nullptr;
    QLabel* FIOSection = nullptr;
    QLabel* FIOLabel = nullptr;
    QLabel* FIOPortLabel = nullptr;
    QLabel* FHwSection = nullptr;
    QLabel* FDeckSection = nullptr;
};

// The outcome of RestartAudioEngine: whether the engine started, and what the presenter is to be
// told (empty when everything went well) with the box's icon.
struct TAudioRestartResult
{
    bool Started = false;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QString Message;
};

// Restarts the audio engine with Settings() once no output listing of any settings dialog runs
// (listing the JACK path opens a client of its own, which a start at that moment would take
// over): polls every 20 ms, so the window keeps running meanwhile. After a start with ASaveAfter
// the settings file is written again (the start may have settled the output choices). ADone then
// gets the outcome. Nothing happens when AContext is destroyed first. Main thread; the start
// itself runs on the main thread (the engine lives there) and its waits on a sound server are
// bounded by the audio layer's time-outs.
void RestartAudioEngine(QObject* AContext, bool ASaveAfter,
                        std::function<void(const TAudioRestartResult&)> ADone);

// "Audio wordt opnieuw gestart…" in the current language: shown while RestartAudioEngine waits
// and works.
QString AudioRestartingText();

} // namespace vopa
