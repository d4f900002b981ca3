/*
 * Lets the user set the as-run log's folder and the limits for short items, and exports a date
 * range of that log to a CSV file. Load and Save carry the folder and the two limits between the
 * widgets and the settings object they are given; the report choices are not stored. The
 * constructor leaves labels without wording, so ApplyTexts has to run before the page is shown and
 * again after a language change. An export reads the widgets first, hands copies to a job on
 * FExport, and a second function puts the outcome back on the page.
 */
#include "uConfigAsRun.h"

#include "asrun/uAsRunStore.h"
#include "core/uError.h"
#include "core/uPaths.h"
#include "core/uSettings.h"
#include "uConfigParts.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vopa {

using config::T;

namespace {

// What an export brings back: the rows written, or why nothing was.
struct TExportResult
{
    // Set after the file is written, so it stays 0 whenever Error is filled.
    qsizetype Rows = 0;
    QString File;
    QString Error;
};

// The caller still has to place the label in a layout and give it its text; AParent owns it.
QLabel* SectionLabel(QWidget* AParent)
{
    auto* l = new QLabel(AParent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setContentsMargins(0, 10, 0, 4);
    return l;
}

} // namespace

TAsRunSettingsPage::TAsRunSettingsPage(QWidget* AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("tsAsRun"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setAlignment(Qt::AlignTop);

    lblSection = SectionLabel(this);
    column->addWidget(lblSection);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addLayout(form);
    edFolder = new QLineEdit(this);
    edFolder->setObjectName(QStringLiteral("edAsRunFolder"));
    edFolder->setFixedWidth(config::kControlWidth - 40);
    btnFolder = new QPushButton(QStringLiteral("..."), this);
    btnFolder->setObjectName(QStringLiteral("btnAsRunFolder"));
    btnFolder->setFixedWidth(34);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(edFolder);
    folderRow->addWidget(btnFolder);
    folderRow->addStretch(1);
    lblFolder = new QLabel(this);
    form->addRow(lblFolder, folderRow);
    // Shared by both limits. setValue clamps to this range, so a stored 5000 shows as 3600 and the
    // next Save stores 3600.
    const auto seconds = [this](const char* name) {
        auto* s = new QSpinBox(this);
        s->setObjectName(QLatin1String(name));
        s->setRange(0, 3600);
        s->setFixedWidth(100);
        return s;
    };
    seMinMusic = seconds("seAsRunMinMusic");
    lblMinMusic = new QLabel(this);
    form->addRow(lblMinMusic, seMinMusic);
    seMinJingle = seconds("seAsRunMinJingle");
    lblMinJingle = new QLabel(this);
    form->addRow(lblMinJingle, seMinJingle);

    lblReport = SectionLabel(this);
    column->addWidget(lblReport);
    auto* report = new QFormLayout;
    column->addLayout(report);
    const auto date = [this](const char* name) {
        auto* d = new QDateEdit(QDate::currentDate(), this);
        d->setObjectName(QLatin1String(name));
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setFixedWidth(140);
        return d;
    };
    deFrom = date("deAsRunFrom");
    // Going back by the day number minus one gives the first of the month: on the 17th, 1 - 17
    // adds -16 days; on the 1st it adds 0.
    deFrom->setDate(QDate::currentDate().addDays(1 - QDate::currentDate().day())); // the month so far
    lblFrom = new QLabel(this);
    report->addRow(lblFrom, deFrom);
    // Keeps the date the helper gave it, the day on which the page was built.
    deTo = date("deAsRunTo");
    lblTo = new QLabel(this);
    report->addRow(lblTo, deTo);
    chkMusicOnly = new QCheckBox(this);
    chkMusicOnly->setObjectName(QStringLiteral("chkAsRunMusicOnly"));
    chkMusicOnly->setChecked(true);
    // The empty label keeps the box in the field column, in line with the dates above.
    report->addRow(QString(), chkMusicOnly);
    chkSkipShort = new QCheckBox(this);
    chkSkipShort->setObjectName(QStringLiteral("chkAsRunSkipShort"));
    chkSkipShort->setChecked(true);
    report->addRow(QString(), chkSkipShort);
    btnExport = new QPushButton(this);
    btnExport->setObjectName(QStringLiteral("btnAsRunExport"));
    report->addRow(QString(), btnExport);
    lblExportStatus = new QLabel(this);
    lblExportStatus->setObjectName(QStringLiteral("lblAsRunExportStatus"));
    lblExportStatus->setWordWrap(true);
    // Lets the user copy an error text or the path of the written file.
    lblExportStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(lblExportStatus);

    connect(btnFolder, &QPushButton::clicked, this, [this] { BrowseClick(); });
    connect(btnExport, &QPushButton::clicked, this, [this] { ExportClick(); });
    // Installs the real dialogs, so the click handlers can call both hooks without testing them;
    // calling an empty std::function would throw.
    SetHooks({});
}

// Replaces the whole set: a hook left empty gets the Qt dialog, even if an earlier call had
// supplied one.
void TAsRunSettingsPage::SetHooks(THooks AHooks)
{
    FHooks = std::move(AHooks);
    if (!FHooks.ChooseFolder)
        FHooks.ChooseFolder = [this](const QString& title, const QString& start) {
            return QFileDialog::getExistingDirectory(this, title, start);
        };
    if (!FHooks.ChooseReportFile)
        FHooks.ChooseReportFile = [this](const QString& title, const QString& start) {
            // Returns an empty string on Cancel. Qt's dialog itself asks before an existing file
            // is replaced; ExportClick does not ask again, so a substitute hook decides that for
            // itself.
            return QFileDialog::getSaveFileName(this, title, start, QStringLiteral("CSV (*.csv)"));
        };
}

void TAsRunSettingsPage::Load(const TSettings& ASettings)
{
    edFolder->setText(QDir::toNativeSeparators(ASettings.AsRun.Folder));
    seMinMusic->setValue(ASettings.AsRun.MinMusicSec);
    seMinJingle->setValue(ASettings.AsRun.MinJingleSec);
}

// Changes just the object passed in. The folder is trimmed and stored with forward slashes, the
// reverse of Load; it is not checked for existence, and an empty field is stored as empty.
void TAsRunSettingsPage::Save(TSettings& ASettings) const
{
    ASettings.AsRun.Folder = QDir::fromNativeSeparators(edFolder->text().trimmed());
    ASettings.AsRun.MinMusicSec = seMinMusic->value();
    ASettings.AsRun.MinJingleSec = seMinJingle->value();
}

void TAsRunSettingsPage::ApplyTexts(QTabWidget* ATabs)
{
    // indexOf gives -1 when the page is not in ATabs, so a page without tabs, or one not yet
    // added, still gets its other texts.
    if (ATabs && ATabs->indexOf(this) >= 0)
        ATabs->setTabText(
            ATabs->indexOf(this),
            QStringLiteral("   %1   ").arg(T("Uitzendlog", "Journal", "As-run log", "Sendeprotokoll")));
    lblSection->setText(T("UITZENDLOG", "JOURNAL DE DIFFUSION", "AS-RUN LOG", "SENDEPROTOKOLL"));
    const auto label = &config::NameRow;
    const auto button = &config::NameButton;
    label(lblFolder, edFolder,
          T("Map van het log:", "Dossier du journal :", "Log folder:", "Protokollordner:"));
    // The button shows just three dots, so a screen reader needs this name to tell what it does.
    btnFolder->setAccessibleName(T("Map van het log kiezen", "Choisir le dossier du journal",
                                   "Choose the log folder", "Protokollordner wählen"));
    label(lblMinMusic, seMinMusic,
          T("Muziek korter dan (s):", "Musique plus courte que (s) :", "Music shorter than (s):",
            "Musik kürzer als (s):"));
    label(lblMinJingle, seMinJingle,
          T("Jingles korter dan (s):", "Jingles plus courts que (s) :", "Jingles shorter than (s):",
            "Jingles kürzer als (s):"));
    // Finishes the sentence the row labels begin: "Music shorter than (s):" ... "is marked as
    // short".
    const QString shortHint = T("wordt als kort gemarkeerd", "est marqué comme court", "is marked as short",
                                "wird als kurz markiert");
    seMinMusic->setToolTip(shortHint);
    seMinJingle->setToolTip(shortHint);
    lblReport->setText(T("RAPPORT", "RAPPORT", "REPORT", "BERICHT"));
    label(lblFrom, deFrom, T("Van:", "Du :", "From:", "Von:"));
    label(lblTo, deTo, T("Tot en met:", "Au :", "To:", "Bis:"));
    button(chkMusicOnly, T("Alleen muziek", "Musique seulement", "Music only", "Nur Musik"));
    button(chkSkipShort, T("Korte items weglaten", "Omettre les éléments courts", "Leave out short items",
                           "Kurze Titel weglassen"));
    button(btnExport,
           T("Exporteren als CSV...", "Exporter en CSV...", "Export as CSV...", "Als CSV exportieren..."));
    lblExportStatus->setAccessibleName(
        T("Resultaat van de export", "Résultat de l'export", "Export result", "Ergebnis des Exports"));
}

// Changes the text field and nothing else; the settings follow when Save runs. Cancel returns an
// empty string and leaves the field as it was.
void TAsRunSettingsPage::BrowseClick()
{
    const QString folder = FHooks.ChooseFolder(T("Map van het uitzendlog", "Dossier du journal de diffusion",
                                                 "Folder of the as-run log", "Ordner des Sendeprotokolls"),
                                               edFolder->text().trimmed());
    if (!folder.isEmpty())
        edFolder->setText(QDir::toNativeSeparators(folder));
}

// Works from what the page shows now, so a folder typed but not yet saved is the one that is read.
// The two limits in the spin boxes are not passed to the filter.
void TAsRunSettingsPage::ExportClick()
{
    TAsRunFilter filter;
    filter.From = deFrom->date();
    filter.To = deTo->date();
    // Equal dates pass and give a report of one day. The check comes before the file dialog, so
    // the user is not asked for a name in vain.
    if (filter.To < filter.From) {
        lblExportStatus->setText(
            T("De einddatum ligt voor de begindatum.", "La date de fin précède la date de début.",
              "The end date is before the start date.", "Das Enddatum liegt vor dem Anfangsdatum."));
        return;
    }
    filter.MusicOnly = chkMusicOnly->isChecked();
    filter.SkipShort = chkSkipShort->isChecked();
    // Same clean-up as in Save, so the export reads the folder that Save would store.
    const QString folder = QDir::fromNativeSeparators(edFolder->text().trimmed());
    // From 1 to 17 May 2024 this suggests asrun-20240501-20240517.csv in the home folder.
    const QString suggested = QDir::home().filePath(QStringLiteral("asrun-%1-%2.csv")
                                                        .arg(filter.From.toString(QStringLiteral("yyyyMMdd")),
                                                             filter.To.toString(QStringLiteral("yyyyMMdd"))));
    const QString file = FHooks.ChooseReportFile(
        T("Rapport opslaan", "Enregistrer le rapport", "Save the report", "Bericht speichern"), suggested);
    if (file.isEmpty())
        return;
    lblExportStatus->setText(
        T("Bezig met exporteren...", "Export en cours...", "Exporting...", "Export läuft..."));
    // Stays off until the result function runs, so a second click cannot start another export
    // meanwhile.
    btnExport->setEnabled(false);
    // The job captures copies and touches no widget, so edits made on the page while it runs do
    // not affect it. It does not look at the cancel argument: once begun, it reads and writes to
    // the end.
    FExport.Start(
        [folder, filter, file](const TJobCancel&) {
            TExportResult result;
            result.File = file;
            try {
                // The full list is read before the target is touched, so a failed read leaves an
                // existing report file as it was.
                const QList<TAsRunRow> rows = TAsRunStore(folder).ReadRows(filter);
                WriteFileAtomic(file, AsRunCsv(rows));
                result.Rows = rows.size();
            } catch (const EVopaError& e) {
                // Carried as text, because the message is shown by the second function, which
                // picks its wording by whether Error is empty.
                result.Error = e.Message();
            }
            return result;
        },
        [this](TExportResult& result) {
            // Comes before the error branch, which returns early, so the user can try again after
            // a failure.
            btnExport->setEnabled(true);
            if (!result.Error.isEmpty()) {
                lblExportStatus->setText(T("Export mislukt: %1", "L'export a échoué : %1",
                                           "Export failed: %1", "Export fehlgeschlagen: %1")
                                             .arg(result.Error));
                return;
            }
            // A range without matching rows is reported as 0 rows, not as an error. The path is
            // filled in last, so a "%1" or "%2" within a file name is not taken for a placeholder.
            lblExportStatus->setText(T("%1 regels geschreven naar %2", "%1 lignes écrites dans %2",
                                       "%1 rows written to %2", "%1 Zeilen geschrieben nach %2")
                                         .arg(result.Rows)
                                         .arg(QDir::toNativeSeparators(result.File)));
        });
}

} // namespace vopa
