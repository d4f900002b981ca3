#pragma once
// Evening out at playout: a station may have every player and pad play its item at a target
// loudness (one for music, one for jingles) instead of as it was mastered. The gain is the target
// minus the item's measured integrated loudness, lowered where the item's measured true peak
// plus the gain would pass the station's true-peak ceiling. Without a measurement (not analysed
// yet, or silence) the item plays at unity: a guess could be far louder than the item deserves.
//
// The players take the gain once, when play starts, and keep it while the item plays, so an
// analysis that arrives meanwhile never makes the sound jump.
//
// Threads: any thread (plain values).

#include "library/uMediaRecords.h"

namespace vopa {

struct TLoudnessSettings;

// What the station chose, copied from the settings.
struct TEvenOutChoice
{
    bool On = false;
    double MusicTargetLufs = -23.0; // EBU R128's broadcast value
    double JingleTargetLufs = -23.0;
    double CeilingDbtp = -1.0;
};

// The range a station may choose, and the gain the audio layer can give (its headroom): a file
// 20 dB under its target is a fault of the file, not one to make up for on air.
inline constexpr double kEvenOutTargetMin = -40.0;
inline constexpr double kEvenOutTargetMax = -5.0;
inline constexpr double kEvenOutCeilingMin = -12.0;
inline constexpr double kEvenOutCeilingMax = 0.0;
inline constexpr double kEvenOutMaxGainDb = 20.0;
inline constexpr double kEvenOutMinGainDb = -40.0;

// The station's choice as its loudness settings hold it. Any thread (on its own copy).
TEvenOutChoice EvenOutChoiceOf(const TLoudnessSettings& ASettings);

// The gain in dB for an item of kind AKind measured at AIntegratedLufs with true peak
// ATruePeakDbtp (NaN: not measured). 0 when evening out is off or the item has no loudness; an
// item with loudness but no true peak is never raised. Kept within kEvenOutMinGainDb ..
// kEvenOutMaxGainDb. Any thread.
double EvenOutGainDb(const TEvenOutChoice& AChoice, TMediaKind AKind, double AIntegratedLufs,
                     double ATruePeakDbtp);

// The linear factor of a gain in dB, for the audio layer's gain attribute. Any thread.
float GainFactor(double AGainDb);

} // namespace vopa
