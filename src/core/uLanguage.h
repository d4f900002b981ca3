#pragma once
// The four interface languages. Every user-visible text is written in all four and picked
// at the moment of use with LangText.

#include <QString>

namespace vopa {

// Index of the interface language: 0 Dutch (the default), 1 French, 2 English, 3 German.
// Read from any thread; changed on the main thread only.
int CurrentLanguage();
// Sets the index as it stands (values outside 0..3 make LangText give Dutch), and switches the
// toolkit's own texts (standard buttons, file dialogs, input box) to that language when the
// application object exists. Main thread.
void SetCurrentLanguage(int index);

// The text at the position of the current language; Dutch for any other value. Any thread.
QString LangText(const QString& nl, const QString& fr, const QString& en, const QString& de);

// When `text` equals one of the four (case ignored for A..Z), LangText of the four; otherwise
// `text` unchanged. Brings a caption made in another language into the current one. Any thread.
QString LangTextIfKnown(const QString& text, const QString& nl, const QString& fr, const QString& en,
                        const QString& de);

// "nl", "fr", "en", "de" for 0..3; "nl" for any other index. Any thread.
QString LanguageCodeOf(int index);

// Matches the code (case ignored for A..Z) against "nl", "fr", "en", "de". On a match sets
// `index` and returns true; otherwise returns false and leaves `index` as it was. Any thread.
bool TryLanguageIndex(const QString& code, int& index);

// "Nederlands", "Français", "English", "Deutsch"; "Nederlands" for any other index. Any thread.
QString LanguageNameOf(int index);

// Locale of the current language ("nl-BE", "fr-BE", "en-GB", "de-DE"). Any thread.
QString LanguageLocale();

// Current language := the index of `code`, Dutch when it is not one of the four. Main thread.
void SetLanguage(const QString& code);

} // namespace vopa
