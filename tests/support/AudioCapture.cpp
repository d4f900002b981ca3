/*
 * Records what is being played and measures the result. PulseCapture lets parec write to a
 * temporary file and returns what was added after start() saw the first bytes. JackCapture copies
 * its input ports into buffers from JACK's process callback, which shares the write position and
 * the recording flag with the caller through atomics. Its calls go in the order open(),
 * followPlaybackPorts(), take().
 */
#include "AudioCapture.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vopa::test {

std::vector<float> Signal::channel(int c) const
{
    std::vector<float> v;
    v.reserve(static_cast<size_t>(frames()));
    for (long i = 0; i < frames(); ++i)
        v.push_back(samples[static_cast<size_t>(i * chans + c)]);
    return v;
}

// Counts rising zero crossings and places each between two samples by a straight line: from -1 to
// 3 it lies a quarter of a step after the first. Fewer than two crossings give 0.
double toneFrequency(const std::vector<float>& x, int rate)
{
    double first = -1, last = -1;
    long count = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = static_cast<double>(i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
            if (first < 0)
                first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2)
        return 0;
    // The crossings enclose one period fewer than their number: 11 crossings over 1200 samples at
    // 48000 Hz are 10 periods in 0.025 s, so 400 Hz.
    return (count - 1) / ((last - first) / rate);
}

double peakOf(const std::vector<float>& x)
{
    double p = 0;
    for (float v : x)
        p = std::max(p, static_cast<double>(std::fabs(v)));
    return p;
}

// Both ends are inclusive, and a sample exactly at the threshold does not count.
std::pair<long, long> activeSpan(const std::vector<float>& x, float threshold)
{
    long a = -1, b = -1;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > threshold) {
            if (a < 0)
                a = static_cast<long>(i);
            b = static_cast<long>(i);
        }
    }
    return {a, b};
}

double toDb(double ratio)
{
    // The floor keeps the logarithm finite: a ratio of 0 gives -240 dB.
    return 20.0 * std::log10(std::max(ratio, 1e-12));
}

// ---- PulseAudio ----
PulseCapture::~PulseCapture()
{
    // The recorder must have ended before the members go, since dir_ removes the directory it
    // writes to.
    if (proc_.state() != QProcess::NotRunning) {
        proc_.kill();
        proc_.waitForFinished(3000);
    }
}

bool PulseCapture::start()
{
    // The recorder writes straight into a file: nothing is lost while the test is not reading.
    file_ = dir_.filePath(QStringLiteral("capture.raw"));
    proc_.setStandardOutputFile(file_);
    proc_.setStandardErrorFile(QProcess::nullDevice());
    proc_.start(QStringLiteral("parec"), {QStringLiteral("-d"), source_, QStringLiteral("--format=float32le"),
                                          QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                                          QStringLiteral("--latency-msec=20")});
    if (!proc_.waitForStarted(5000))
        return false;
    // Recording runs once the first bytes arrive; what came before does not count.
    for (int i = 0; i < 200 && QFileInfo(file_).size() == 0; ++i)
        QThread::msleep(10);
    // A stereo float frame has 8 bytes. Rounding down, 4100 to 4096, keeps stop() from starting
    // inside a frame and swapping the channels.
    skip_ = QFileInfo(file_).size() / 8 * 8;
    return skip_ > 0;
}

Signal PulseCapture::stop()
{
    proc_.terminate();
    proc_.waitForFinished(3000);
    QFile f(file_);
    QByteArray data;
    if (f.open(QIODevice::ReadOnly)) {
        f.seek(skip_);
        data = f.readAll();
    }
    Signal s;
    s.rate = 48000;
    s.chans = 2;
    // Drops an incomplete frame at the end. If the file could not be opened, n is 0 and the signal
    // empty.
    const size_t n = static_cast<size_t>(data.size()) / sizeof(float) / 2 * 2;
    s.samples.resize(n);
    std::memcpy(s.samples.data(), data.constData(), n * sizeof(float));
    return s;
}

// ---- JACK ----
struct JackCapture::Impl
{
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> ports;
    std::vector<std::vector<float>> data;
    std::atomic<size_t> written{0};
    std::atomic<bool> recording{true};
    std::atomic<std::uint64_t> firstFrame{0};

    static int process(jack_nframes_t n, void* arg)
    {
        auto* me = static_cast<Impl*>(arg);
        if (!me->recording.load())
            return 0;
        const size_t w = me->written.load();
        if (w == 0)
            me->firstFrame.store(jack_last_frame_time(me->client));
        const size_t cap = me->data.empty() ? 0 : me->data[0].size();
        // Once the buffers are full this is 0 and further audio is dropped. As written never
        // exceeds cap, the unsigned subtraction cannot wrap.
        const size_t take = std::min<size_t>(n, cap - w);
        for (size_t p = 0; p < me->ports.size(); ++p) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(me->ports[p], n));
            std::memcpy(me->data[p].data() + w, in, take * sizeof(float));
        }
        // Stored after the copying, so the count covers only frames that are complete on every
        // port.
        me->written.store(w + take);
        return 0;
    }
};

JackCapture::JackCapture(int ports, double maxSeconds) : impl_(std::make_unique<Impl>()), ports_(ports), maxSeconds_(maxSeconds)
{
}

JackCapture::~JackCapture()
{
    if (impl_->client) {
        // Stops the callback before the buffers it uses are freed.
        jack_deactivate(impl_->client);
        jack_client_close(impl_->client);
    }
}

bool JackCapture::open()
{
    jack_status_t status{};
    impl_->client = jack_client_open("vopa-capture", JackNoStartServer, &status);
    if (!impl_->client)
        return false;
    rate_ = static_cast<int>(jack_get_sample_rate(impl_->client));
    for (int i = 0; i < ports_; ++i) {
        const std::string name = "in_" + std::to_string(i + 1);
        impl_->ports.push_back(
            jack_port_register(impl_->client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        // Allocated before activation, because the callback must not allocate: 20 s at 48000 Hz
        // are 960000 samples per port.
        impl_->data.emplace_back(static_cast<size_t>(maxSeconds_ * rate_), 0.0f);
    }
    jack_set_process_callback(impl_->client, &Impl::process, impl_.get());
    impl_->recording.store(false);
    return jack_activate(impl_->client) == 0;
}

void JackCapture::followPlaybackPorts()
{
    // Playback ports take audio in, so JACK lists them as inputs.
    const char** phys = jack_get_ports(impl_->client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (!phys)
        return;
    for (int k = 0; phys[k] && k < ports_; ++k) {
        jack_port_t* p = jack_port_by_name(impl_->client, phys[k]);
        const char** feeders = p ? jack_port_get_all_connections(impl_->client, p) : nullptr;
        if (feeders) {
            for (int j = 0; feeders[j]; ++j)
                jack_connect(impl_->client, feeders[j], jack_port_name(impl_->ports[static_cast<size_t>(k)]));
            jack_free(feeders);
        }
    }
    jack_free(phys);
    // The position is reset before recording is switched on, so the callback starts at 0 and
    // stamps firstFrame anew.
    impl_->written.store(0);
    impl_->recording.store(true);
}

std::uint64_t JackCapture::firstFrame() const
{
    return impl_->firstFrame.load();
}

std::uint64_t JackCapture::frameNow() const
{
    return impl_->client ? jack_frame_time(impl_->client) : 0;
}

std::vector<std::vector<float>> JackCapture::take()
{
    impl_->recording.store(false);
    // Gives a callback that had already passed the recording check time to finish before the
    // buffers are copied.
    QThread::msleep(50);
    auto out = impl_->data;
    for (auto& v : out)
        v.resize(impl_->written.load());
    return out;
}

} // namespace vopa::test
