#pragma once
// The settings dialog's now-playing tab: the delay, jingles, on-air-only and end-text choices, and
// the three targets (text file with its template, HTTP POST URL, Icecast mount with its password)
// each with a Test button that sends the station name on a job worker and shows the answer.
//
// Every member: main thread only.

#include "core/uJobs.h"

#include <QString>
#include <QWidget>
#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace vopa {

class TSettings;

class TNowPlayingSettingsPage : public QWidget
{
public:
    enum TTarget
    {
        tFile = 0,
        tHttp = 1,
        tIcecast = 2
    };

    explicit TNowPlayingSettingsPage(QWidget* AParent = nullptr);

    void Load(const TSettings& ASettings);
    void Save(TSettings& ASettings) const;
    void ApplyTexts(QTabWidget* ATabs);

    // Sends the station name to one target as the fields stand now. Main thread.
    void TestClick(TTarget ATarget);
    bool Testing(TTarget ATarget) const { return FTests[std::size_t(ATarget)].Busy(); }

    QSpinBox* seDelay = nullptr;
    QCheckBox* chkJingles = nullptr;
    QCheckBox* chkOnAirOnly = nullptr;
    QCheckBox* chkSendEnd = nullptr;
    QLineEdit* edEndText = nullptr;
    QCheckBox* chkFile = nullptr;
    QLineEdit* edFile = nullptr;
    QLineEdit* edTemplate = nullptr;
    QCheckBox* chkHttp = nullptr;
    QLineEdit* edHttpUrl = nullptr;
    QCheckBox* chkIcecast = nullptr;
    QCheckBox* chkIcecastHttps = nullptr;
    QLineEdit* edIcecastHost = nullptr;
    QSpinBox* seIcecastPort = nullptr;
    QLineEdit* edIcecastMount = nullptr;
    QLineEdit* edIcecastUser = nullptr;
    QLineEdit* edIcecastPassword = nullptr;
    std::array<QPushButton*, 3> btnTest{};
    std::array<QLabel*, 3> lblTest{};

private:
    QString FStation;
    QLabel* lblSection = nullptr;
    QLabel* lblDelay = nullptr;
    QLabel* lblEndText = nullptr;
    QLabel* lblFile = nullptr;
    QLabel* lblTemplate = nullptr;
    QLabel* lblHttpUrl = nullptr;
    QLabel* lblIcecastHost = nullptr;
    QLabel* lblIcecastPort = nullptr;
    QLabel* lblIcecastMount = nullptr;
    QLabel* lblIcecastUser = nullptr;
    QLabel* lblIcecastPassword = nullptr;
    std::array<TJobLane, 3> FTests;
};

} // namespace vopa
