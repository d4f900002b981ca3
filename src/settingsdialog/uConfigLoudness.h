#pragma once
// The loudness rows of the settings dialog's audio tab: evening out at playout (a station choice,
// off by default), the target loudness of music and of jingles, the true-peak ceiling, and the
// loudness column of the music and jingle lists. The targets and the ceiling can only be changed
// while evening out is on.
//
// Every member: main thread only.

#include <QWidget>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;

namespace vopa {

class TSettings;

class TLoudnessSettingsRows : public QWidget
{
public:
    explicit TLoudnessSettingsRows(QWidget* AParent = nullptr);

    void Load(const TSettings& ASettings);
    void Save(TSettings& ASettings) const;
    // Every text and accessible name in the current language.
    void ApplyTexts();

    QCheckBox* chkEvenOut = nullptr;
    QDoubleSpinBox* seMusicTarget = nullptr;
    QDoubleSpinBox* seJingleTarget = nullptr;
    QDoubleSpinBox* seCeiling = nullptr;
    QCheckBox* chkLoudnessColumn = nullptr;

private:
    void UpdateEnabled();

    QLabel* lblSection = nullptr;
    QLabel* lblTargets = nullptr;
    QLabel* lblJingleTarget = nullptr;
    QLabel* lblCeiling = nullptr;
};

} // namespace vopa
