#pragma once
// What the settings dialog's files share: its row sizes and its way of picking a text of the
// current language. Main thread only.

#include <QColor>
#include <QString>

class QAbstractButton;
class QLabel;
class QTabWidget;
class QWidget;

namespace vopa::config {

inline constexpr int kRowHeight = 34;
inline constexpr int kLabelWidth = 170;
inline constexpr int kCheckIndent = 186;
inline constexpr int kControlWidth = 420;
inline const QColor kHintGray{0x80, 0x80, 0x80};

// LangText of four UTF-8 texts.
QString T(const char* nl, const char* fr, const char* en, const char* de);
// "Nog niet getest." in the current language.
QString NotTestedText();
// The Database tab's note on the database types in the current language.
QString DatabaseNoteText();
// A row's label names its control for screen readers (a spin or date box's own edit too: that
// is what has the focus).
void NameRow(QLabel* ALabel, QWidget* AControl, const QString& AText);
// A button's caption is its accessible name.
void NameButton(QAbstractButton* AButton, const QString& AText);
// The page control: tabs 34 pixels high whatever the font.
QTabWidget* NewConfigTabs(QWidget* AParent);

} // namespace vopa::config
