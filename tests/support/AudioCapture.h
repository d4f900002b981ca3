#pragma once
// Capturing what the audio layer really played, and measuring it: the PulseAudio test sink's
// monitor (parec), a JACK client with input ports, and simple signal measurements.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vopa::test {

// Interleaved float audio.
struct Signal
{
    int rate = 48000;
    int chans = 2;
    std::vector<float> samples;
    long frames() const { return chans > 0 ? static_cast<long>(samples.size()) / chans : 0; }
    std::vector<float> channel(int c) const;
};

// Frequency of a steady tone by counting zero crossings (with sub-sample interpolation).
double toneFrequency(const std::vector<float>& x, int rate);
double peakOf(const std::vector<float>& x);
// First and last sample index whose magnitude exceeds threshold; {-1, -1} when none.
std::pair<long, long> activeSpan(const std::vector<float>& x, float threshold);
// Level ratio in dB.
double toDb(double ratio);

// Records the monitor of the test null sink ("vopa_test.monitor", or another source) as float
// stereo 48 kHz.
class PulseCapture
{
public:
    explicit PulseCapture(QString source = QStringLiteral("vopa_test.monitor"))
        : source_(std::move(source))
    {
    }
    ~PulseCapture();
    bool start();  // returns once recording runs
    Signal stop(); // everything recorded since start

private:
    QString source_;
    QProcess proc_;
    QTemporaryDir dir_;
    QString file_;
    qint64 skip_ = 0;
};

// A JACK client with `ports` input ports; each input k records whatever feeds the physical
// playback port k (connect after the program's outputs were connected).
class JackCapture
{
public:
    explicit JackCapture(int ports, double maxSeconds = 20.0);
    ~JackCapture();
    bool open();
    // Connects every port that feeds physical playback port k to our input k.
    void followPlaybackPorts();
    std::vector<std::vector<float>> take(); // stops recording, one vector per port
    // JACK frame time of the first recorded frame, and an estimate of the frame now: sample k of
    // the recording went out at frame firstFrame() + k.
    std::uint64_t firstFrame() const;
    std::uint64_t frameNow() const;
    int rate() const { return rate_; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int ports_;
    double maxSeconds_;
    int rate_ = 48000;
};

} // namespace vopa::test
