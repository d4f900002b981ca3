/*
 * Turns a running dropout total into a warning flag and reports when that flag changes.
 */
#include "uDropoutWatch.h"

#include "core/uLanguage.h"

namespace vopa {

bool TDropoutWatch::Update(std::uint64_t total, std::int64_t nowMs)
{
    // The first total is just a baseline, and a lower one replaces it without counting as a rise.
    if (FKnown && total > FLast) {
        FRisen = true;
        FLastRiseMs = nowMs;
    }
    FKnown = true;
    FLast = total;
    // After a rise at 10000 ms the warning holds through 69999 and ends at 70000.
    const bool warning = FRisen && nowMs - FLastRiseMs < kWarnMs;
    if (warning == FWarning)
        return false;
    FWarning = warning;
    return true;
}

QString DropoutWarningText()
{
    return LangText(QStringLiteral("haperingen in de audio-uitvoer in de laatste minuut"),
                    QStringLiteral("coupures de la sortie audio dans la dernière minute"),
                    QStringLiteral("audio dropouts in the last minute"),
                    QStringLiteral("Audio-Aussetzer in der letzten Minute"));
}

} // namespace vopa
