// Tempo streams (SoundTouch time-stretching) and the BPM detector.
#include "AudioCore.h"

#include <algorithm>
#include <cmath>
#include <soundtouch/BPMDetect.h>
#include <soundtouch/SoundTouch.h>

namespace vopa::audio::detail {
namespace {

class TempoSource final : public Source
{
public:
    explicit TempoSource(ChannelPtr src) : src_(std::move(src))
    {
        rate_ = src_->source->rate();
        chans_ = src_->source->channels();
        st_.setSampleRate(static_cast<unsigned>(rate_));
        st_.setChannels(static_cast<unsigned>(chans_));
        st_.setTempo(1.0);
        useAntiAliasFilter(false);
        in_.resize(static_cast<size_t>(kChunk) * chans_);
        fed_ = src_->source->position();
        seekPos_ = fed_;
    }

    int rate() const override { return rate_; }
    int channels() const override { return chans_; }
    std::int64_t length() const override { return src_->source->length(); }
    double bitrate() const override { return src_->source->bitrate(); }
    int originalBits() const override { return src_->source->originalBits(); }
    double sourcePerFrame() const override { return 1.0 + applied_ / 100.0; }

    std::int64_t position() const override
    {
        // The restart point plus what the frames handed out since stand for. (What went in minus
        // what the stretcher still holds misses its overlap buffer: it comes out milliseconds
        // early, and a tempo switch that restarts there replays them.)
        const auto out = seekPos_ + static_cast<std::int64_t>(std::llround(delivered_));
        return std::clamp(out, seekPos_, std::max(seekPos_, fed_));
    }

    bool seek(std::int64_t frame) override
    {
        std::lock_guard lock(src_->mutex);
        if (!src_->source->seek(frame))
            return false;
        st_.clear();
        applySettings(); // whatever follows a seek has the newest tempo
        fed_ = frame;
        seekPos_ = frame;
        delivered_ = 0;
        srcEnded_ = false;
        srcFailed_ = false;
        flushed_ = false;
        atEnd_ = false;
        return true;
    }

    int read(float* dst, int frames) override { return stretch(dst, frames, false); }
    int readNow(float* dst, int frames) override { return stretch(dst, frames, true); }

    bool failed() const override { return srcFailed_; }

    void setEnd(std::int64_t frame) override
    {
        const bool later = frame < 0 || (end_ >= 0 && frame > end_);
        end_ = frame;
        if (later && atEnd_) {
            // It stopped taking source frames at the old end: it takes them on from there. Once
            // flushed, the stretcher has been padded out, so it starts again where it stands.
            atEnd_ = false;
            if (flushed_)
                seek(position());
            else
                srcEnded_ = false;
        }
    }

    bool pendingChange() const override
    {
        return tempo_.load() != applied_ || pitch_.load() != appliedPitch_;
    }

    void setTempo(float percent) { tempo_.store(std::clamp(percent, -95.0f, 500.0f)); }
    void setPitch(float semitones) { pitch_.store(std::clamp(semitones, -60.0f, 60.0f)); }

private:
    static constexpr int kChunk = 2048;

    // now: take only source frames that are decoded already (-1 when there are none yet).
    int stretch(float* dst, int frames, bool now)
    {
        applySettings();
        int got = static_cast<int>(st_.receiveSamples(dst, static_cast<unsigned>(frames)));
        while (got < frames) {
            if (srcEnded_) {
                if (flushed_)
                    break;
                st_.flush();
                flushed_ = true;
            } else {
                // Nothing from the end position on goes in: the stretcher looks ahead, and what
                // it takes in may come out in frames that stand for positions before the end.
                const int take =
                    end_ < 0 ? kChunk : static_cast<int>(std::clamp<std::int64_t>(end_ - fed_, 0, kChunk));
                if (take == 0) {
                    srcEnded_ = true;
                    srcFailed_ = false;
                    atEnd_ = true;
                    continue;
                }
                int n = 0;
                {
                    std::lock_guard lock(src_->mutex);
                    n = now ? src_->source->readNow(in_.data(), take) : src_->source->read(in_.data(), take);
                }
                if (n < 0) {
                    delivered_ += got * sourcePerFrame();
                    return got > 0 ? got : -1;
                }
                if (n == 0) {
                    srcEnded_ = true;
                    srcFailed_ = src_->source->failed();
                    continue;
                }
                fadeBeforeEnd(n);
                fed_ += n;
                st_.putSamples(in_.data(), static_cast<unsigned>(n));
            }
            got += static_cast<int>(st_.receiveSamples(dst + static_cast<size_t>(got) * chans_,
                                                       static_cast<unsigned>(frames - got)));
        }
        delivered_ += got * sourcePerFrame();
        return got;
    }

    // What goes in fades out before the end position as well: the stretcher may run dry a few
    // milliseconds before the frames that stand for the end, and then stops without the output's
    // fade. The n frames in in_ start at source frame fed_.
    void fadeBeforeEnd(int n)
    {
        if (end_ < 0)
            return;
        const double fade = std::max(1.0, kEndFadeSeconds * rate_);
        for (int i = 0; i < n; ++i) {
            const double toGo = static_cast<double>(end_ - (fed_ + i));
            if (toGo >= fade)
                continue;
            const float gain =
                toGo <= 0 ? 0.0f
                          : static_cast<float>(0.5 - 0.5 * std::cos(3.14159265358979323846 * toGo / fade));
            for (int c = 0; c < chans_; ++c)
                in_[static_cast<size_t>(i) * chans_ + c] *= gain;
        }
    }

    void applySettings()
    {
        const float t = tempo_.load();
        if (t != applied_) {
            applied_ = t;
            st_.setTempo(1.0 + t / 100.0);
        }
        const float p = pitch_.load();
        if (p != appliedPitch_) {
            appliedPitch_ = p;
            st_.setPitchSemiTones(p);
            useAntiAliasFilter(p != 0.0f);
        }
    }

    // Without a pitch shift nothing is resampled and the anti-alias filter has nothing to do;
    // at a rate of exactly 1 it even hands out about 0.043 % more frames than it takes in (the
    // music falls behind its position by 0.4 ms a second). It is needed only when a pitch shift
    // resamples.
    void useAntiAliasFilter(bool on) { st_.setSetting(SETTING_USE_AA_FILTER, on ? 1 : 0); }

    ChannelPtr src_;
    soundtouch::SoundTouch st_;
    int rate_ = 0;
    int chans_ = 0;
    std::vector<float> in_;
    std::atomic<float> tempo_{0};
    std::atomic<float> pitch_{0};
    float applied_ = 0;
    float appliedPitch_ = 0;
    std::int64_t fed_ = 0;
    std::int64_t seekPos_ = 0;
    double delivered_ = 0; // source frames the output since seekPos_ stands for
    bool srcEnded_ = false;
    bool srcFailed_ = false;
    bool flushed_ = false;
    std::int64_t end_ = -1; // first source frame never taken in (-1: none)
    bool atEnd_ = false;    // the source "ended" at end_, not at its own end
};

} // namespace

std::unique_ptr<Source> makeTempoSource(ChannelPtr sourceChannel)
{
    return std::make_unique<TempoSource>(std::move(sourceChannel));
}

void setTempoPercent(Source& tempo, float percent)
{
    static_cast<TempoSource&>(tempo).setTempo(percent);
}

void setTempoPitch(Source& tempo, float semitones)
{
    static_cast<TempoSource&>(tempo).setPitch(semitones);
}

float detectBpm(Channel& ch, double startSec, double endSec, DWORD minMax)
{
    Source& src = *ch.source;
    const int rate = src.rate();
    const int chans = src.channels();
    if (startSec < 0 || endSec <= startSec)
        return fail(BASS_ERROR_ILLPARAM, -1.0f);
    if (!src.seek(static_cast<std::int64_t>(startSec * rate)))
        return fail(BASS_ERROR_POSITION, -1.0f);
    soundtouch::BPMDetect det(chans, rate);
    std::vector<float> buf(static_cast<size_t>(4096) * chans);
    std::int64_t left = static_cast<std::int64_t>((endSec - startSec) * rate);
    std::int64_t total = 0;
    while (left > 0) {
        const int n = src.read(buf.data(), static_cast<int>(std::min<std::int64_t>(left, 4096)));
        if (n <= 0)
            break;
        det.inputSamples(buf.data(), n);
        left -= n;
        total += n;
    }
    if (total == 0)
        return fail(BASS_ERROR_ENDED, -1.0f);
    float bpm = det.getBpm();
    float lo = static_cast<float>(minMax & 0xFFFF);
    float hi = static_cast<float>(minMax >> 16);
    if (lo <= 0 || hi <= 0 || hi < lo) {
        lo = 45;
        hi = 230;
    }
    if (bpm > 0) {
        for (int i = 0; i < 4 && bpm < lo; ++i)
            bpm *= 2;
        for (int i = 0; i < 4 && bpm > hi; ++i)
            bpm /= 2;
    } else {
        bpm = 0;
    }
    setError(BASS_OK);
    return bpm;
}

} // namespace vopa::audio::detail
