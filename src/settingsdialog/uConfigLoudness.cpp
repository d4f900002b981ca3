/*
 * Builds the loudness controls in code and copies their values to and from the Loudness part of
 * TSettings. The constructor creates the widgets without captions, so ApplyTexts has to run before
 * the block is readable and again after a language change. Load and Save carry the same five
 * values in opposite directions and touch nothing else in the settings. The checkbox for evening
 * out governs the targets and the ceiling: its toggled signal, the constructor and Load all lead
 * to UpdateEnabled.
 */
#include "uConfigLoudness.h"

#include "analysis/uLoudnessGain.h"
#include "core/uSettings.h"
#include "uConfigParts.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vopa {

using config::T;

namespace {

// One decimal is kept, so a stored -16.25 is rounded by setValue and Save then writes the rounded
// number. The step of 0.5 governs only the arrows and the wheel: -16.3 can still be typed.
QDoubleSpinBox* Level(QWidget* AParent, const char* AName, double AMin, double AMax)
{
    auto* s = new QDoubleSpinBox(AParent);
    s->setObjectName(QLatin1String(AName));
    s->setRange(AMin, AMax);
    s->setDecimals(1);
    s->setSingleStep(0.5);
    s->setFixedWidth(80);
    return s;
}

// ACheck is an out parameter: the caller's member points to the new checkbox once this returns.
// The row belongs to AParent and the checkbox to the row, but the caller still has to add the row
// to a layout.
QWidget* CheckRow(QWidget* AParent, QCheckBox*& ACheck, const char* AName)
{
    auto* row = new QWidget(AParent);
    row->setFixedHeight(config::kRowHeight);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(config::kCheckIndent, 0, 0, 0);
    ACheck = new QCheckBox(row);
    ACheck->setObjectName(QLatin1String(AName));
    h->addWidget(ACheck);
    h->addStretch(1);
    return row;
}

} // namespace

TLoudnessSettingsRows::TLoudnessSettingsRows(QWidget* AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("pnlLoudness"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    lblSection = new QLabel(this);
    // Starts from the widget's own font and changes only size and weight, so the family follows
    // the dialog. The same size, weight and margins are used by TfrmConfig::Section, which keeps
    // this heading equal to the others on the tab.
    QFont f = font();
    f.setPixelSize(12);
    f.setBold(true);
    lblSection->setFont(f);
    lblSection->setContentsMargins(0, 10, 0, 2);
    column->addWidget(lblSection);

    column->addWidget(CheckRow(this, chkEvenOut, "chkEvenOut"));

    // Music and jingle targets and the ceiling on one row: the tab has little height to spare.
    auto* row = new QWidget(this);
    row->setFixedHeight(config::kRowHeight);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    lblTargets = new QLabel(row);
    lblTargets->setFixedWidth(config::kLabelWidth);
    seMusicTarget = Level(row, "seEvenOutMusic", kEvenOutTargetMin, kEvenOutTargetMax);
    lblJingleTarget = new QLabel(row);
    seJingleTarget = Level(row, "seEvenOutJingles", kEvenOutTargetMin, kEvenOutTargetMax);
    lblCeiling = new QLabel(row);
    seCeiling = Level(row, "seEvenOutCeiling", kEvenOutCeilingMin, kEvenOutCeilingMax);
    lblTargets->setBuddy(seMusicTarget);
    lblJingleTarget->setBuddy(seJingleTarget);
    lblCeiling->setBuddy(seCeiling);
    h->addWidget(lblTargets);
    h->addWidget(seMusicTarget);
    h->addSpacing(12);
    h->addWidget(lblJingleTarget);
    h->addWidget(seJingleTarget);
    h->addSpacing(12);
    h->addWidget(lblCeiling);
    h->addWidget(seCeiling);
    h->addStretch(1);
    column->addWidget(row);

    column->addWidget(CheckRow(this, chkLoudnessColumn, "chkLoudnessColumn"));

    connect(chkEvenOut, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    // A new checkbox is unchecked and no toggled signal has been sent, so the disabled state of
    // the targets has to be set by hand once.
    UpdateEnabled();
}

// A spin box clamps what it is given: a stored target outside kEvenOutTargetMin to
// kEvenOutTargetMax shows as the nearest limit, and a later Save writes that limit.
void TLoudnessSettingsRows::Load(const TSettings& ASettings)
{
    chkEvenOut->setChecked(ASettings.Loudness.EvenOut);
    seMusicTarget->setValue(ASettings.Loudness.MusicLufs);
    seJingleTarget->setValue(ASettings.Loudness.JingleLufs);
    seCeiling->setValue(ASettings.Loudness.CeilingDbtp);
    chkLoudnessColumn->setChecked(ASettings.Loudness.Column);
    // setChecked sends toggled only when the state changes, so this call makes the enabled state
    // right whatever the box showed before.
    UpdateEnabled();
}

// The targets and the ceiling are written even while evening out is off. A disabled spin box keeps
// its value, so the numbers return when the station switches it on again.
void TLoudnessSettingsRows::Save(TSettings& ASettings) const
{
    ASettings.Loudness.EvenOut = chkEvenOut->isChecked();
    ASettings.Loudness.MusicLufs = seMusicTarget->value();
    ASettings.Loudness.JingleLufs = seJingleTarget->value();
    ASettings.Loudness.CeilingDbtp = seCeiling->value();
    ASettings.Loudness.Column = chkLoudnessColumn->isChecked();
}

void TLoudnessSettingsRows::ApplyTexts()
{
    lblSection->setText(T("LUIDHEID", "SONIE", "LOUDNESS", "LAUTHEIT"));
    config::NameButton(chkEvenOut, T("Luidheid gelijktrekken bij het afspelen (EBU R128)",
                                     "Égaliser la sonie à la diffusion (EBU R128)",
                                     "Even out the loudness at playout (EBU R128)",
                                     "Lautheit bei der Wiedergabe angleichen (EBU R128)"));
    chkEvenOut->setToolTip(
        T("Elke speler en elk pad speelt op de doelluidheid, nooit boven het plafond. "
          "Een item dat nog niet gemeten is speelt ongewijzigd.",
          "Chaque lecteur et chaque pad joue à la sonie cible, jamais au-dessus du plafond. "
          "Un élément pas encore mesuré joue tel quel.",
          "Every player and pad plays at the target loudness, never above the ceiling. "
          "An item not measured yet plays as it is.",
          "Jeder Player und jedes Pad spielt mit der Ziellautheit, nie über der Obergrenze. "
          "Ein noch nicht gemessener Titel spielt unverändert."));
    lblTargets->setText(
        T("Doel muziek (LUFS)", "Cible musique (LUFS)", "Music target (LUFS)", "Ziel Musik (LUFS)"));
    seMusicTarget->setAccessibleName(T("Doelluidheid muziek in LUFS", "Sonie cible de la musique en LUFS",
                                       "Target loudness of music in LUFS", "Ziellautheit Musik in LUFS"));
    lblJingleTarget->setText(T("jingles", "jingles", "jingles", "Jingles"));
    seJingleTarget->setAccessibleName(T("Doelluidheid jingles in LUFS", "Sonie cible des jingles en LUFS",
                                        "Target loudness of jingles in LUFS",
                                        "Ziellautheit Jingles in LUFS"));
    lblCeiling->setText(T("plafond (dBTP)", "plafond (dBTP)", "ceiling (dBTP)", "Obergrenze (dBTP)"));
    seCeiling->setAccessibleName(T("Plafond van de echte piek in dBTP", "Plafond de crête vraie en dBTP",
                                   "True-peak ceiling in dBTP", "Obergrenze des True Peak in dBTP"));
    const QString targetHint =
        T("-23 is de EBU R128-waarde voor omroep; -16 voor stations die vooral streamen.",
          "-23 est la valeur EBU R128 de la radiodiffusion ; -16 pour les stations surtout en streaming.",
          "-23 is the EBU R128 broadcast value; -16 for stations that mainly stream.",
          "-23 ist der EBU-R128-Wert für den Rundfunk; -16 für Sender, die vor allem streamen.");
    seMusicTarget->setToolTip(targetHint);
    seJingleTarget->setToolTip(targetHint);
    // Must come after the setAccessibleName calls above, because it copies the names the spin
    // boxes hold at this moment.
    for (QDoubleSpinBox* s : {seMusicTarget, seJingleTarget, seCeiling}) {
        // The spin box's own edit has the focus: it carries the name for screen readers too.
        if (auto* edit = s->findChild<QLineEdit*>())
            edit->setAccessibleName(s->accessibleName());
    }
    config::NameButton(chkLoudnessColumn,
                       T("Luidheidskolom in de muziek- en jinglelijst", "Colonne de sonie dans les listes",
                         "Loudness column in the music and jingle lists", "Lautheitsspalte in den Listen"));
}

void TLoudnessSettingsRows::UpdateEnabled()
{
    const bool on = chkEvenOut->isChecked();
    // The casts give the list one element type; without them the loop could not deduce it from a
    // mix of spin boxes and labels. The labels are included so that they gray out with their
    // fields.
    for (QWidget* w : {static_cast<QWidget*>(seMusicTarget), static_cast<QWidget*>(seJingleTarget),
                       static_cast<QWidget*>(seCeiling), static_cast<QWidget*>(lblTargets),
                       static_cast<QWidget*>(lblJingleTarget), static_cast<QWidget*>(lblCeiling)})
        w->setEnabled(on);
}

} // namespace vopa
