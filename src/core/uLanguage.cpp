#include "uLanguage.h"

#include "uUtils.h"

#include <array>
#include <atomic>

namespace vopa {

namespace {

std::atomic<int> gCurrentLanguage{0};

constexpr std::array<const char16_t*, 4> kCodes{u"nl", u"fr", u"en", u"de"};
constexpr std::array<const char16_t*, 4> kNames{u"Nederlands", u"Français", u"English", u"Deutsch"};
constexpr std::array<const char16_t*, 4> kLocales{u"nl-BE", u"fr-BE", u"en-GB", u"de-DE"};

bool ValidIndex(int index)
{
    return index >= 0 && index < 4;
}

} // namespace

int CurrentLanguage()
{
    return gCurrentLanguage.load(std::memory_order_relaxed);
}

void SetCurrentLanguage(int index)
{
    gCurrentLanguage.store(index, std::memory_order_relaxed);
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
    if (SameTextAscii(text, nl) || SameTextAscii(text, fr) || SameTextAscii(text, en) ||
        SameTextAscii(text, de))
        return LangText(nl, fr, en, de);
    return text;
}

QString LanguageCodeOf(int index)
{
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
    int index = 0;
    TryLanguageIndex(code, index);
    SetCurrentLanguage(index);
}

} // namespace vopa
