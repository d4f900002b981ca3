#pragma once
// The settings dialog's as-run log tab: the log's folder, the heard time under which a row is
// marked short (music, jingles), and the report: a date range exported as CSV to a file the
// presenter chooses. The export reads the log and writes the file on a job worker; the tab says
// how many rows went where, or why it failed.
//
// Every member: main thread only.

#include "core/uJobs.h"

#include <QString>
#include <QWidget>
#include <functional>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace vopa {

class TSettings;

class TAsRunSettingsPage : public QWidget
{
public:
    struct THooks
    {
        // A folder choice starting at AStart; empty on Cancel.
        std::function<QString(const QString& ATitle, const QString& AStart)> ChooseFolder;
        // Where the report goes (a CSV file name); empty on Cancel.
        std::function<QString(const QString& ATitle, const QString& AStart)> ChooseReportFile;
    };

    explicit TAsRunSettingsPage(QWidget* AParent = nullptr);
    void SetHooks(THooks AHooks);

    void Load(const TSettings& ASettings);
    void Save(TSettings& ASettings) const;
    // Every text in the current language; the page's own tab text too when ATabs holds it.
    void ApplyTexts(QTabWidget* ATabs);

    // The buttons' actions (the buttons call them; tests may too).
    void BrowseClick();
    void ExportClick();
    bool Exporting() const { return FExport.Busy(); }

    QLineEdit* edFolder = nullptr;
    QPushButton* btnFolder = nullptr;
    QSpinBox* seMinMusic = nullptr;
    QSpinBox* seMinJingle = nullptr;
    QDateEdit* deFrom = nullptr;
    QDateEdit* deTo = nullptr;
    QCheckBox* chkMusicOnly = nullptr;
    QCheckBox* chkSkipShort = nullptr;
    QPushButton* btnExport = nullptr;
    QLabel* lblExportStatus = nullptr;

private:
    THooks FHooks;
    QLabel* lblSection = nullptr;
    QLabel* lblFolder = nullptr;
    QLabel* lblMinMusic = nullptr;
    QLabel* lblMinJingle = nullptr;
    QLabel* lblReport = nullptr;
    QLabel* lblFrom = nullptr;
    QLabel* lblTo = nullptr;
    TJobLane FExport;
};

} // namespace vopa
