/*
 * Turns the station's loudness settings into the gain an item plays at, first in dB and then as a
 * linear factor, with unity when evening out is off or the loudness or target is not finite.
 */
#include "uLoudnessGain.h"

#include "core/uSettings.h"

#include <algorithm>
#include <cmath>

namespace vopa {

TEvenOutChoice EvenOutChoiceOf(const TLoudnessSettings& ASettings)
{
    TEvenOutChoice c;
    c.On = ASettings.EvenOut;
    c.MusicTargetLufs = ASettings.MusicLufs;
    c.JingleTargetLufs = ASettings.JingleLufs;
    c.CeilingDbtp = ASettings.CeilingDbtp;
    return c;
}

double EvenOutGainDb(const TEvenOutChoice& AChoice, TMediaKind AKind, double AIntegratedLufs,
                     double ATruePeakDbtp)
{
    if (!AChoice.On || !std::isfinite(AIntegratedLufs))
        return 0.0;
    const double target = AKind == mkJingle ? AChoice.JingleTargetLufs : AChoice.MusicTargetLufs;
    if (!std::isfinite(target))
        return 0.0;
    // Target -23 and loudness -30 ask for +7 dB; a true peak of -4 under a ceiling of -1 then
    // allows only +3.
    double gain = target - AIntegratedLufs;
    if (std::isfinite(ATruePeakDbtp)) {
        if (std::isfinite(AChoice.CeilingDbtp))
            gain = std::min(gain, AChoice.CeilingDbtp - ATruePeakDbtp);
    } else {
        gain = std::min(gain, 0.0); // how far it may rise is not known
    }
    return std::clamp(gain, kEvenOutMinGainDb, kEvenOutMaxGainDb);
}

float GainFactor(double AGainDb)
{
    if (!std::isfinite(AGainDb))
        return 1.0f;
    // An amplitude factor: 20 dB gives 10, -20 dB gives 0.1.
    return static_cast<float>(std::pow(10.0, AGainDb / 20.0));
}

} // namespace vopa
