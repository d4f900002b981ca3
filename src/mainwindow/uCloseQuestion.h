#pragma once
// The question put when the presenter closes the window while audio plays. Main thread.

class QWidget;
class QString;

namespace vopa {

// "Er speelt nog audio. VOPA-Live toch afsluiten?" in the current language.
QString CloseQuestionText();
// Asks with Yes and No (No the default) in a modal box over `parent`; true on Yes. The button
// texts are the toolkit's, in the interface language. Main thread.
bool AskCloseWhilePlaying(QWidget* parent);

} // namespace vopa
