#pragma once
// Switches the interface language for one scope and puts the previous one back.

#include "core/uLanguage.h"

namespace vopa::test {

class LanguageGuard
{
public:
    explicit LanguageGuard(int language) : FSaved(CurrentLanguage()) { SetCurrentLanguage(language); }
    ~LanguageGuard() { SetCurrentLanguage(FSaved); }
    LanguageGuard(const LanguageGuard&) = delete;
    LanguageGuard& operator=(const LanguageGuard&) = delete;

private:
    int FSaved;
};

} // namespace vopa::test
