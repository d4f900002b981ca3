#pragma once
// Watches the audio engine's dropout counts (output periods filled with silence because decoded
// audio was not there in time, and gaps of the output itself: JACK xruns, PulseAudio underflows).
// A count that rose within the last minute turns the status bar's audio panel into a warning, so
// a technician learns that the machine could not keep up.

#include <QString>
#include <cstdint>

namespace vopa {

class TDropoutWatch
{
public:
    static constexpr std::int64_t kWarnMs = 60000;

    // Takes the sum of the counts (they only rise while the engine runs; a lower sum means the
    // engine was restarted and counts anew). True when the warning came or went. Main thread.
    bool Update(std::uint64_t total, std::int64_t nowMs);
    bool Warning() const { return FWarning; }

private:
    bool FKnown = false;
    std::uint64_t FLast = 0;
    std::int64_t FLastRiseMs = 0;
    bool FRisen = false;
    bool FWarning = false;
};

// The warning added to the audio panel, in the interface language. Any thread.
QString DropoutWarningText();

} // namespace vopa
