/*
 * Keeps one process-wide language index and picks texts, codes, names and locales by it.
 * SetCurrentLanguage stores the index first and then swaps the toolkit's translator to match.
 * Readers load the index at each call, so a text fetched before a change stays in its old
 * language. The tables and the cases of LangText share one order, nl, fr, en, de, and must change
 * together.
 */
#include "uLanguage.h"

#include "uUtils.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QThread>
#include <QTranslator>
#include <array>
#include <atomic>

namespace vopa {

namespace {

// No other data is published through this index, so relaxed loads and stores are enough for
// readers on other threads.
std::atomic<int> gCurrentLanguage{0};

constexpr std::array<const char16_t*, 4> kCodes{u"nl", u"fr", u"en", u"de"};
constexpr std::array<const char16_t*, 4> kNames{u"Nederlands", u"Français", u"English", u"Deutsch"};
constexpr std::array<const char16_t*, 4> kLocales{u"nl-BE", u"fr-BE", u"en-GB", u"de-DE"};

bool ValidIndex(int index)
{
    return index >= 0 && index < 4;
}

// The toolkit's own texts (standard buttons of message boxes, file and folder dialogs, the input
// box) come from its translation catalogue of the interface language, owned by the application.
QPointer<QTranslator> gToolkitTranslator;

void ApplyToolkitTranslation(int index)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object, or on another thread, only the index has changed; a later
    // call on the application's thread brings the translator in line.
    if (!app || QThread::currentThread() != app->thread())
        return;
    const QString code = QString::fromUtf16(kCodes[std::size_t(ValidIndex(index) ? index : 0)]);
    // The object name holds the code of the installed catalogue, so choosing the same language
    // again does not reload it.
    if (gToolkitTranslator && gToolkitTranslator->objectName() == code)
        return;
    if (gToolkitTranslator) {
        QCoreApplication::removeTranslator(gToolkitTranslator);
        // The guarded pointer turns null here, and also when the application deletes its child
        // first, so a dead translator is never removed twice.
        delete gToolkitTranslator.data(); // owned by the application; gone before its time
    }
    if (code == QLatin1String("en"))
        return; // the toolkit's own language
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator; // no catalogue installed: the toolkit's texts stay English
        return;
    }
    // Named only after a successful load; after a failure the pointer stays null and the next call
    // tries again.
    translator->setObjectName(code);
    QCoreApplication::installTranslator(translator);
    gToolkitTranslator = translator;
}

} // namespace

int CurrentLanguage()
{
    return gCurrentLanguage.load(std::memory_order_relaxed);
}

void SetCurrentLanguage(int index)
{
    gCurrentLanguage.store(index, std::memory_order_relaxed);
    ApplyToolkitTranslation(index);
}

QString LangText(const QString& nl, const QString& fr, const QString& en, const QString& de)
{
    switch (CurrentLanguage()) {
    case 1:
        return fr;
    case 2:
        return en;
    case 3:
        return de;
    default:
        return nl;
    }
}

QString LangTextIfKnown(const QString& text, const QString& nl, const QString& fr, const QString& en,
                        const QString& de)
{
    // With French current, a caption equal to `nl` comes back as `fr`; a caption the user typed
    // matches none and passes through.
    if (SameTextAscii(text, nl) || SameTextAscii(text, fr) || SameTextAscii(text, en) ||
        SameTextAscii(text, de))
        return LangText(nl, fr, en, de);
    return text;
}

QString LanguageCodeOf(int index)
{
    // SetCurrentLanguage stores any number, so the index is checked before it reaches the table: 4
    // or -1 gives "nl".
    return QString::fromUtf16(kCodes[ValidIndex(index) ? index : 0]);
}

bool TryLanguageIndex(const QString& code, int& index)
{
    for (int i = 0; i < 4; ++i) {
        if (SameTextAscii(code, QString::fromUtf16(kCodes[i]))) {
            index = i;
            return true;
        }
    }
    return false;
}

QString LanguageNameOf(int index)
{
    return QString::fromUtf16(kNames[ValidIndex(index) ? index : 0]);
}

QString LanguageLocale()
{
    const int i = CurrentLanguage();
    return QString::fromUtf16(kLocales[ValidIndex(i) ? i : 0]);
}

void SetLanguage(const QString& code)
{
    // Must start at 0, because TryLanguageIndex leaves it untouched for an unknown code.
    int index = 0;
    TryLanguageIndex(code, index);
    SetCurrentLanguage(index);
}

} // namespace vopa
