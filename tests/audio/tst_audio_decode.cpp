// Decode streams: lengths, sample-accurate positions, data formats, levels, BPM, tempo, mixers
// read as decode streams, the error codes of bad files, and on which thread a stream decodes.
#include "AudioCapture.h"
#include "TestSupport.h"
#include "audio/AudioTesting.h"
#include "audio/bass.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

using namespace vopa::audio;
using namespace vopa::test;

namespace {

// With float samples a stereo frame is 2 * 4 = 8 bytes, which is where the `* 8` in the byte
// positions and lengths below comes from; a mono float frame is 4.
constexpr DWORD kDecodeFlags = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT;

// Collects from the current position to the end. `chans` only sizes the buffer (4096 frames a
// read), so a wrong count changes the block size and not the data.
std::vector<float> readAll(DWORD h, int chans)
{
    std::vector<float> all;
    std::vector<float> buf(4096 * static_cast<size_t>(chans));
    for (;;) {
        const DWORD n = BASS_ChannelGetData(h, buf.data(), static_cast<DWORD>(buf.size() * sizeof(float)));
        // The end is told by the failure value and not by a short count, so a last partial block
        // is still appended. The failing call also leaves its error code behind, which a caller
        // can check right after.
        if (n == static_cast<DWORD>(-1))
            break;
        all.insert(all.end(), buf.begin(), buf.begin() + n / sizeof(float));
    }
    return all;
}

class DecodeTest : public ::testing::Test
{
protected:
    // The test framework builds a new fixture for each test, so every test has a directory of its
    // own, removed with its files when the fixture goes. Names such as tone.flac can be used again
    // in another test.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

// A sweep: any misplacement by a single sample shows as a large difference.
bool makeSweep(const QString& file, double seconds)
{
    // The `|` parts the left and right expressions. A phase of (300+1500*t)*t means a momentary
    // frequency of 300+3000*t, so over 4 s the left channel climbs from 300 to 12300 Hz and the
    // right one from 500 to 7700 Hz. As the channels differ, a swap of them shows too.
    return makeAudio(file,
                     QStringLiteral("aevalsrc=0.4*sin(2*PI*(300+1500*t)*t)|0.4*sin(2*PI*(500+900*t)*t):s=44100:d=%1")
                         .arg(seconds));
}

const char* const kFormats[] = {"mp3", "flac", "ogg", "m4a", "wav"};

} // namespace

TEST_F(DecodeTest, PrescanLengthIsExactAndMatchesTheDecodedData)
{
    for (const char* ext : kFormats) {
        SCOPED_TRACE(ext);
        const QString f = path(QStringLiteral("tone.%1").arg(QLatin1String(ext)));
        ASSERT_TRUE(makeTone(f, 440, 3.0));
        const HSTREAM h = BASS_StreamCreateFile(f, kDecodeFlags);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        BASS_CHANNELINFO info{};
        ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
        EXPECT_EQ(info.freq, 44100u);
        EXPECT_EQ(info.chans, 2u);
        const QWORD len = BASS_ChannelGetLength(h, BASS_POS_BYTE);
        // 44100 frames * 3 s * 2 channels * 4 bytes = 1058400 bytes. It has to hold for the lossy
        // formats too, so the silence an encoder adds before and after the audio must not be
        // counted.
        EXPECT_EQ(len, 44100u * 3 * 2 * 4);
        EXPECT_NEAR(BASS_ChannelBytes2Seconds(h, len), 3.0, 1e-9);
        // 1.5 s * 44100 = 66150 frames, at 8 bytes each.
        EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, 1.5), 66150u * 8);
        const auto all = readAll(h, 2);
        EXPECT_EQ(all.size() * sizeof(float), len);
        // This is the code left by the failing read that ended readAll; another call on the stream
        // in between could replace it.
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
        EXPECT_TRUE(BASS_StreamFree(h));
        // The second free must find nothing: a freed handle is unknown from then on and is refused
        // as such.
        EXPECT_FALSE(BASS_StreamFree(h));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    }
}

TEST_F(DecodeTest, SeekingOnPrescanStreamsIsSampleAccurate)
{
    for (const char* ext : kFormats) {
        SCOPED_TRACE(ext);
        const QString f = path(QStringLiteral("sweep.%1").arg(QLatin1String(ext)));
        ASSERT_TRUE(makeSweep(f, 4.0));
        const HSTREAM h = BASS_StreamCreateFile(f, kDecodeFlags);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        // One pass from start to end is the reference for all the seeks. It also leaves the stream
        // ended, so the first seek below has to bring an ended stream back to life.
        const auto all = readAll(h, 2);
        const long frames = static_cast<long>(all.size() / 2);
        // Lossless data must come out the same however it is reached. Lossy decoders carry state
        // from one block to the next, so after a seek small differences from the straight pass are
        // allowed.
        const bool lossless = QByteArray(ext) == "flac" || QByteArray(ext) == "wav";
        // The first frames, round and odd positions, and one close to the end. The last target
        // leaves 3000 frames, more than the 2048 read below, so that every read can be asked to be
        // complete.
        for (long target : {0L, 1L, 1000L, 44100L, 54321L, 100001L, frames - 3000}) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(BASS_ChannelSetPosition(h, static_cast<QWORD>(target) * 8, BASS_POS_BYTE));
            // The position must already be the new one before anything is read from there.
            EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), static_cast<QWORD>(target) * 8);
            std::vector<float> got(2048 * 2);
            const DWORD n = BASS_ChannelGetData(h, got.data(), static_cast<DWORD>(got.size() * sizeof(float)));
            ASSERT_EQ(n, got.size() * sizeof(float));
            double maxDiff = 0;
            for (size_t i = 0; i < got.size(); ++i)
                maxDiff = std::max(maxDiff, std::fabs(static_cast<double>(got[i]) - all[static_cast<size_t>(target) * 2 + i]));
            // One sample off would differ by up to 0.1 on this sweep.
            EXPECT_LT(maxDiff, lossless ? 1e-6 : 0.01);
        }
        // Past the end is refused, the end itself is allowed.
        EXPECT_FALSE(BASS_ChannelSetPosition(h, static_cast<QWORD>(frames + 10) * 8, BASS_POS_BYTE));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
        // Standing on the end is a valid position with nothing left to read, so the limit for a
        // seek is the length itself and not the last frame.
        EXPECT_TRUE(BASS_ChannelSetPosition(h, static_cast<QWORD>(frames) * 8, BASS_POS_BYTE));
        BASS_StreamFree(h);
    }
}

TEST_F(DecodeTest, SixteenBitUnlessFloatIsAsked)
{
    const QString f = path(QStringLiteral("tone.wav"));
    // Mono at 48 kHz and half of full scale. Without the float flag a frame is one 16-bit sample,
    // so 1 s is 48000 * 2 = 96000 bytes.
    ASSERT_TRUE(makeTone(f, 1000, 1.0, 0.5, 48000, 1));
    const HSTREAM h = BASS_StreamCreateFile(f, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), 48000u * 2);
    std::vector<std::int16_t> pcm(48000);
    EXPECT_EQ(BASS_ChannelGetData(h, pcm.data(), 96000), 96000u);
    int peak = 0;
    for (auto s : pcm)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    // Half of full scale in 16 bits is 0.5 * 32768 = 16384; the 40 steps allowed are about 0.12 %
    // of full scale.
    EXPECT_NEAR(peak, 16384, 40);
    // The conversion follows the stream's own sample format: 96000 bytes / 2 bytes / 48000 frames
    // = 1 s. Counted as floats it would be half of that.
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(h, 96000), 1.0, 1e-9);
    BASS_StreamFree(h);
}

TEST_F(DecodeTest, LevelsOfDecodeStreams)
{
    struct Case
    {
        const char* ext;
        double tolerance;
    };
    // The two lossless formats must give the level almost exactly, while mp3 coding changes the
    // wave a little and gets a wider margin.
    for (const Case& c : {Case{"wav", 0.002}, Case{"flac", 0.002}, Case{"mp3", 0.03}}) {
        SCOPED_TRACE(c.ext);
        const QString f = path(QStringLiteral("half.%1").arg(QLatin1String(c.ext)));
        ASSERT_TRUE(makeTone(f, 440, 2.0, 0.5));
        const HSTREAM h = BASS_StreamCreateFile(f, kDecodeFlags);
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 0.5), BASS_POS_BYTE));
        float lv[2] = {};
        // On a decode stream the level is measured by reading the data. 50 ms of 440 Hz are 22
        // whole cycles, so the stretch is sure to contain the peaks. It starts at 0.5 s, away from
        // the start of the file.
        ASSERT_TRUE(BASS_ChannelGetLevelEx(h, lv, 0.05f, BASS_LEVEL_STEREO));
        EXPECT_NEAR(lv[0], 0.5, c.tolerance);
        EXPECT_NEAR(lv[1], 0.5, c.tolerance);
        // The stretch was consumed.
        EXPECT_NEAR(BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE)), 0.55, 1e-3);
        float mono = 0;
        // This goes on where the stereo call stopped, at 0.55 s. Both channels carry the same
        // tone, so the mono level has to be 0.5 as well and not the sum of the two.
        ASSERT_TRUE(BASS_ChannelGetLevelEx(h, &mono, 0.05f, BASS_LEVEL_MONO));
        EXPECT_NEAR(mono, 0.5, c.tolerance);
        BASS_StreamFree(h);
    }
}

TEST_F(DecodeTest, BadFilesGiveTheRightErrors)
{
    const QString missing = path(QStringLiteral("missing.mp3"));
    const QString empty = path(QStringLiteral("empty.mp3"));
    const QString text = path(QStringLiteral("notes.mp3"));
    const QString garbage = path(QStringLiteral("garbage.flac"));
    const QString headerOnly = path(QStringLiteral("header.wav"));
    const QString adpcm = path(QStringLiteral("adpcm.wav"));
    const QString truncated = path(QStringLiteral("truncated.mp3"));
    // Opening for writing creates the file, and the temporary object closes it at once, which
    // leaves a file of zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    {
        // Each file is written in a block of its own, so that the QFile is closed and its buffered
        // bytes are on disk before a stream opens it below.
        QFile t(text);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        for (int i = 0; i < 200; ++i)
            t.write("This is not audio, just a text file that was renamed.\n");
    }
    {
        QFile g(garbage);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        // The fixed seed gives the same bytes on each run, so the result cannot depend on a random
        // block that happens to look like a header.
        std::mt19937 rng(42);
        QByteArray bytes(200000, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        g.write(bytes);
    }
    {
        const QString wav = path(QStringLiteral("full.wav"));
        ASSERT_TRUE(makeTone(wav, 440, 1.0));
        QFile w(wav);
        ASSERT_TRUE(w.open(QIODevice::ReadOnly));
        QFile h(headerOnly);
        ASSERT_TRUE(h.open(QIODevice::WriteOnly));
        // 44 bytes is the size of a plain WAV header, so the copy begins like a WAV file but ends
        // before its first sample.
        h.write(w.read(44));
    }
    // This one is a well-formed WAV whose coding is the problem, so it must give the codec error
    // and not the file format error of the files that are no audio at all.
    ASSERT_TRUE(makeAudio(adpcm, QStringLiteral("sine=f=440:d=1"), {QStringLiteral("-c:a"), QStringLiteral("adpcm_ima_wav")}));
    {
        const QString mp3 = path(QStringLiteral("full.mp3"));
        ASSERT_TRUE(makeTone(mp3, 440, 4.0));
        QFile m(mp3);
        ASSERT_TRUE(m.open(QIODevice::ReadOnly));
        const QByteArray all = m.readAll();
        QFile t(truncated);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        // Half of the bytes of a 4 s file, so about 2 s of audio remain. The bounds of 1.5 and 2.5
        // s below leave room for the bytes not being spread evenly.
        t.write(all.left(all.size() / 2));
    }
    struct Case
    {
        QString file;
        int error;
    };
    // The directory's own path stands for something that exists but cannot be opened as a file; it
    // must give the same error as a missing one.
    for (const Case& c : {Case{missing, BASS_ERROR_FILEOPEN}, Case{dir.path(), BASS_ERROR_FILEOPEN},
                          Case{empty, BASS_ERROR_FILEFORM}, Case{text, BASS_ERROR_FILEFORM},
                          Case{garbage, BASS_ERROR_FILEFORM}, Case{headerOnly, BASS_ERROR_FILEFORM},
                          Case{adpcm, BASS_ERROR_CODEC}}) {
        SCOPED_TRACE(c.file.toStdString());
        // Each file is tried without and with prescan: the error must not depend on the whole file
        // being scanned. The braces around the first value give both list entries the same type,
        // which the loop needs.
        for (DWORD flags : {DWORD{BASS_STREAM_DECODE}, kDecodeFlags}) {
            EXPECT_EQ(BASS_StreamCreateFile(c.file, flags), 0u);
            EXPECT_EQ(BASS_ErrorGetCode(), c.error);
        }
    }
    // A file cut in half still plays what it has.
    const HSTREAM h = BASS_StreamCreateFile(truncated, kDecodeFlags);
    ASSERT_NE(h, 0u);
    const double secs = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetLength(h, BASS_POS_BYTE));
    EXPECT_GT(secs, 1.5);
    EXPECT_LT(secs, 2.5);
    // The length must be that of the data really there, so that reading to the end gives exactly
    // the bytes announced, also for a file that breaks off.
    EXPECT_EQ(readAll(h, 2).size() * sizeof(float), BASS_ChannelGetLength(h, BASS_POS_BYTE));
    BASS_StreamFree(h);
    // Calls on handle 0 or an unknown handle fail cleanly.
    EXPECT_EQ(BASS_ChannelGetLength(0, BASS_POS_BYTE), static_cast<QWORD>(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_ChannelPlay(12345, false));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(DecodeTest, MemoryStreamsReadLikeFiles)
{
    const QString f = path(QStringLiteral("tone.flac"));
    ASSERT_TRUE(makeTone(f, 440, 1.0));
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // `bytes` is declared before the stream and outlives its free below, so the memory stays valid
    // for as long as the stream may read from it.
    const HSTREAM h = BASS_StreamCreateFile(true, bytes.constData(), 0, static_cast<QWORD>(bytes.size()), kDecodeFlags);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), 44100u * 8);
    BASS_StreamFree(h);
}

TEST_F(DecodeTest, BpmOfAClickTrack)
{
    const QString f = path(QStringLiteral("clicks.mp3"));
    // A short 1 kHz burst every 0.5 s: 120 BPM.
    ASSERT_TRUE(makeAudio(f, QStringLiteral("aevalsrc=if(lt(mod(t\\,0.5)\\,0.03)\\,0.8*sin(2*PI*1000*t)\\,0):s=44100:d=40")));
    const HSTREAM h = BASS_StreamCreateFile(f, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    // The range is packed into one value, the lowest BPM in the low 16 bits and the highest in the
    // high ones: 60 to 180. Double the true tempo, 240, is thus out of reach. The stretch from 5
    // to 35 s holds 60 bursts.
    const float bpm = BASS_FX_BPM_DecodeGet(h, 5.0, 35.0, 60 | (180 << 16), 0);
    EXPECT_NEAR(bpm, 120.0, 1.5);
    // This drops only what the BPM detection keeps for the handle; the stream itself is still
    // there and is freed next.
    EXPECT_TRUE(BASS_FX_BPM_Free(h));
    BASS_StreamFree(h);
}

TEST_F(DecodeTest, TempoStreamKeepsPitchAndFileTimes)
{
    const QString f = path(QStringLiteral("tone.flac"));
    ASSERT_TRUE(makeTone(f, 1000, 4.0, 0.5));
    const HSTREAM src = BASS_StreamCreateFile(f, kDecodeFlags);
    ASSERT_NE(src, 0u);
    const HSTREAM tempo = BASS_FX_TempoCreate(src, BASS_FX_FREESOURCE | BASS_STREAM_DECODE);
    ASSERT_NE(tempo, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_ChannelGetLength(tempo, BASS_POS_BYTE), BASS_ChannelGetLength(src, BASS_POS_BYTE));
    ASSERT_TRUE(BASS_ChannelSetAttribute(tempo, BASS_ATTRIB_TEMPO, 12.0f));
    float t = 0;
    ASSERT_TRUE(BASS_ChannelGetAttribute(tempo, BASS_ATTRIB_TEMPO, &t));
    EXPECT_FLOAT_EQ(t, 12.0f);
    // Positions of a tempo stream are times in the file, not in the output: seeking to 1.0 s
    // leaves 3 s of the file to stretch, whatever the tempo.
    ASSERT_TRUE(BASS_ChannelSetPosition(tempo, BASS_ChannelSeconds2Bytes(tempo, 1.0), BASS_POS_BYTE));
    const auto all = readAll(tempo, 2);
    Signal s{44100, 2, all};
    const double outSeconds = static_cast<double>(s.frames()) / 44100;
    // 3 s of the file played 12 % faster last 3 / 1.12 = 2.68 s. The 2 % allowed, about 0.05 s,
    // covers the stretcher's start and end.
    EXPECT_NEAR(outSeconds, 3.0 / 1.12, 3.0 / 1.12 * 0.02);
    // Simply playing faster would raise the tone to 1120 Hz, far outside the 10 Hz allowed.
    EXPECT_NEAR(toneFrequency(s.channel(0), 44100), 1000.0, 10.0);
    // The position ends at the file's 4 s. Had output time been counted, it would be 1 + 2.68 =
    // 3.68 s.
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(tempo, BASS_ChannelGetPosition(tempo, BASS_POS_BYTE)), 4.0, 0.1);
    // The source belongs to the tempo stream: freeing the tempo stream frees both.
    EXPECT_FALSE(BASS_StreamFree(src));
    EXPECT_TRUE(BASS_StreamFree(tempo));
    EXPECT_EQ(BASS_ChannelGetLength(src, BASS_POS_BYTE), static_cast<QWORD>(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(DecodeTest, MixerMixesResamplesAndControlsItsSources)
{
    const QString a = path(QStringLiteral("a.wav"));
    const QString b = path(QStringLiteral("b.wav"));
    ASSERT_TRUE(makeTone(a, 441, 3.0, 0.25, 44100, 1));
    ASSERT_TRUE(makeTone(b, 1000, 3.0, 0.25, 48000, 2));
    const HSTREAM mixer = BASS_Mixer_StreamCreate(48000, 2, BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT);
    ASSERT_NE(mixer, 0u);
    const HSTREAM ha = BASS_StreamCreateFile(a, kDecodeFlags);
    ASSERT_NE(ha, 0u);
    // Without a ramp-in the source has its full level from the first frame on, so the whole first
    // read can be measured.
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, ha, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX
                                                           | BASS_MIXER_CHAN_NORAMPIN));
    // A source can be in the mixer only once; the failed second call must leave the first entry as
    // it was, which the next checks show.
    EXPECT_FALSE(BASS_Mixer_StreamAddChannel(mixer, ha, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_EQ(BASS_Mixer_ChannelIsActive(ha), BASS_ACTIVE_PLAYING);
    EXPECT_EQ(BASS_Mixer_ChannelGetMixer(ha), mixer);

    std::vector<float> out(48000 * 2);
    ASSERT_EQ(BASS_ChannelGetData(mixer, out.data(), static_cast<DWORD>(out.size() * 4)), out.size() * 4);
    Signal s{48000, 2, out};
    // The file has 44.1 kHz and the mixer 48 kHz. Frames passed on without resampling would sound
    // at 441 * 48000 / 44100 = 480 Hz.
    EXPECT_NEAR(toneFrequency(s.channel(0), 48000), 441.0, 2.0);
    // The right channel is checked because the source is mono: it must reach both outputs, at full
    // level.
    EXPECT_NEAR(peakOf(s.channel(1)), 0.25, 0.01);
    // The position is in the source's own bytes (mono float, 4 a frame), so it is converted with
    // the source's handle and not the mixer's.
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(ha, BASS_Mixer_ChannelGetPosition(ha, BASS_POS_BYTE)), 1.0, 0.01);
    float lv[2] = {};
    ASSERT_TRUE(BASS_Mixer_ChannelGetLevelEx(ha, lv, 0.02f, BASS_LEVEL_STEREO));
    EXPECT_NEAR(lv[0], 0.25, 0.01);

    // Paused: silence and a position that stands still.
    EXPECT_EQ(BASS_Mixer_ChannelFlags(ha, BASS_MIXER_CHAN_PAUSE, BASS_MIXER_CHAN_PAUSE) & BASS_MIXER_CHAN_PAUSE,
              BASS_MIXER_CHAN_PAUSE);
    EXPECT_EQ(BASS_Mixer_ChannelIsActive(ha), BASS_ACTIVE_PAUSED);
    ASSERT_EQ(BASS_ChannelGetData(mixer, out.data(), 4800 * 8), 4800u * 8);
    // 4800 stereo frames are 9600 floats. Only these are looked at, since the rest of `out` still
    // holds the first read.
    EXPECT_EQ(peakOf(std::vector<float>(out.begin(), out.begin() + 9600)), 0.0);
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(ha, BASS_Mixer_ChannelGetPosition(ha, BASS_POS_BYTE)), 1.0, 0.01);
    // The third argument is the mask of the flags to change: with 0 as value only the pause flag
    // is cleared, and the others stay.
    BASS_Mixer_ChannelFlags(ha, 0, BASS_MIXER_CHAN_PAUSE);

    // A second source, and a jump of the first.
    const HSTREAM hb = BASS_StreamCreateFile(b, kDecodeFlags);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, hb, BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX));
    // The reset drops what the mixer had already prepared from the old place, so the jump is heard
    // at once. From 2.5 s the 3 s file has 0.5 s left, half of the read below.
    ASSERT_TRUE(BASS_Mixer_ChannelSetPosition(ha, BASS_ChannelSeconds2Bytes(ha, 2.5), BASS_POS_MIXER_RESET));
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(ha, BASS_Mixer_ChannelGetPosition(ha, BASS_POS_BYTE)), 2.5, 0.001);
    ASSERT_EQ(BASS_ChannelGetData(mixer, out.data(), 48000 * 8), 48000u * 8);
    // In the first 0.1 s both sources sound at 0.25, and their peaks meet at about 0.5.
    EXPECT_NEAR(peakOf(std::vector<float>(out.begin(), out.begin() + 9600)), 0.5, 0.02); // both sounding
    // a ended after 0.5 s: b alone at 1 kHz afterwards.
    EXPECT_EQ(BASS_Mixer_ChannelIsActive(ha), BASS_ACTIVE_STOPPED);
    EXPECT_NEAR(toneFrequency(std::vector<float>(s.samples.begin(), s.samples.begin() + 2), 48000), 0.0, 1.0);
    // The offset is 60000 floats, or frame 30000 (0.625 s), well after the first source stopped at
    // frame 24000. It has to be even, or the channels would be swapped.
    Signal tail{48000, 2, std::vector<float>(out.begin() + 60000 * 2 / 2, out.end())};
    EXPECT_NEAR(toneFrequency(tail.channel(0), 48000), 1000.0, 3.0);

    // Removed, not freed: the stream is still there.
    ASSERT_TRUE(BASS_Mixer_ChannelRemove(hb));
    // A stream that is in no mixer counts as stopped here, although it has not played to its end.
    EXPECT_EQ(BASS_Mixer_ChannelIsActive(hb), BASS_ACTIVE_STOPPED);
    EXPECT_NE(BASS_ChannelGetLength(hb, BASS_POS_BYTE), static_cast<QWORD>(-1));
    // A non-stop mixer always gives data.
    ASSERT_EQ(BASS_ChannelGetData(mixer, out.data(), 4800 * 8), 4800u * 8);
    EXPECT_TRUE(BASS_StreamFree(mixer));
    EXPECT_EQ(BASS_Mixer_ChannelIsActive(ha), BASS_ACTIVE_STOPPED);
    BASS_StreamFree(ha);
    BASS_StreamFree(hb);
}

namespace {

// Counts the reads of one file's bytes on the test's thread and on any other thread, from the
// layer's file-read hook.
class ReadThreads
{
public:
    // The hook is one for the whole layer, so only one object can count at a time. It must be made
    // on the test's thread, whose id is kept as the caller. The hook holds the counts by shared
    // pointer and not through this object, so a worker still inside the hook while the object is
    // destroyed has valid memory to write to.
    explicit ReadThreads(const QString& file) : counts_(std::make_shared<Counts>())
    {
        counts_->caller = std::this_thread::get_id();
        vopa::audio::testing::setFileReadHook(
            [c = counts_, path = file.toStdString()](const std::string& p, std::int64_t, int) {
                // Paths are compared as plain strings, so the stream has to be opened with the
                // very path given here; reads of other files are not counted.
                if (p != path)
                    return;
                // The hook runs on whichever thread reads, so the caller and a worker may be here
                // at the same time.
                std::lock_guard lock(c->m);
                ++(std::this_thread::get_id() == c->caller ? c->onCaller : c->elsewhere);
            });
    }
    ~ReadThreads() { vopa::audio::testing::setFileReadHook({}); }
    // Not copyable: the destructor clears the layer's hook, so a copy that goes away would end the
    // counting of the other.
    ReadThreads(const ReadThreads&) = delete;
    ReadThreads& operator=(const ReadThreads&) = delete;

    // Sets both counts back under one lock, so a read on another thread falls wholly before or
    // after the restart.
    void restart()
    {
        std::lock_guard lock(counts_->m);
        counts_->onCaller = counts_->elsewhere = 0;
    }
    int onCaller() const
    {
        std::lock_guard lock(counts_->m);
        return counts_->onCaller;
    }
    int elsewhere() const
    {
        std::lock_guard lock(counts_->m);
        return counts_->elsewhere;
    }

private:
    struct Counts
    {
        std::mutex m;
        std::thread::id caller;
        int onCaller = 0;
        int elsewhere = 0;
    };
    std::shared_ptr<Counts> counts_;
};

constexpr DWORD kMixFlags = BASS_MIXER_CHAN_BUFFER | BASS_MIXER_CHAN_DOWNMIX | BASS_MIXER_CHAN_NORAMPIN;

// Counts seconds at 44.1 kHz: on a 48 kHz mixer 1.0 is 44100 frames, about 0.92 s. That is enough,
// as the callers only care which thread does the reading; the result is not looked at.
void readSeconds(DWORD h, double seconds, int chans)
{
    std::vector<float> buf(static_cast<size_t>(seconds * 44100) * static_cast<size_t>(chans));
    BASS_ChannelGetData(h, buf.data(), static_cast<DWORD>(buf.size() * sizeof(float)));
}

// For streams read or played directly; a source inside a mixer is moved with
// BASS_Mixer_ChannelSetPosition instead.
void seekTo(DWORD h, double seconds)
{
    BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, seconds), BASS_POS_BYTE);
}

} // namespace

// A stream that no output plays decodes on the thread that reads it (no worker to hand every
// block over); a stream that an output plays decodes on a worker of its own, so its player's
// calls never wait for the disk. The counts start after the streams are made (opening reads the
// file on the caller's thread in every case).
TEST_F(DecodeTest, ACallerReadStreamDecodesOnTheCallersThreadAPlayedOneOnItsWorker)
{
    const QString f = path(QStringLiteral("long.mp3"));
    ASSERT_TRUE(makeTone(f, 440, 30.0, 0.5));
    // Device 0 is the one without sound, so the played cases run on a machine without a sound card
    // too. An earlier test may have left it initialised, which is accepted.
    if (!BASS_Init(0, 48000, 0)) {
        ASSERT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    }
    ASSERT_TRUE(BASS_SetDevice(0));

    struct Case
    {
        const char* name;
        // Chooses the expectation: true if an output pulls the audio, so no counted read may be on
        // the caller's thread; false if all of them must be.
        bool played;
        // Makes the streams (each made one into `made`, freed afterwards), restarts the counts,
        // then uses them as its reader would.
        std::function<void(const QString&, ReadThreads&, std::vector<DWORD>& made)> use;
    };
    const Case cases[] = {
        {"decode stream: read, waveform scan, BPM", false,
         [](const QString& file, ReadThreads& reads, std::vector<DWORD>& made) {
             const DWORD h = made.emplace_back(BASS_StreamCreateFile(file, kDecodeFlags));
             reads.restart();
             readSeconds(h, 1.0, 2);
             // Seven jumps, from 2 to 26 s, each followed by a short level read, the way a
             // waveform is scanned. Every seek makes the decoder go back to the file.
             for (double at = 2; at < 28; at += 4) {
                 seekTo(h, at);
                 float lv = 0;
                 BASS_ChannelGetLevelEx(h, &lv, 0.05f, BASS_LEVEL_MONO);
             }
             BASS_FX_BPM_DecodeGet(h, 10.0, 14.0, 0, 0);
         }},
        {"decode tempo stream read by its caller", false,
         [](const QString& file, ReadThreads& reads, std::vector<DWORD>& made) {
             // The source is not put into `made`: the tempo stream takes it over and frees it.
             const HSTREAM src = BASS_StreamCreateFile(file, kDecodeFlags);
             const DWORD h =
                 made.emplace_back(BASS_FX_TempoCreate(src, BASS_FX_FREESOURCE | BASS_STREAM_DECODE));
             BASS_ChannelSetAttribute(h, BASS_ATTRIB_TEMPO, 8.0f);
             reads.restart();
             readSeconds(h, 1.0, 2);
             seekTo(h, 20.0);
             readSeconds(h, 1.0, 2);
         }},
        {"decode stream in a mixer that its caller reads", false,
         [](const QString& file, ReadThreads& reads, std::vector<DWORD>& made) {
             const DWORD mixer = made.emplace_back(BASS_Mixer_StreamCreate(
                 48000, 2, BASS_STREAM_DECODE | BASS_MIXER_NONSTOP | BASS_SAMPLE_FLOAT));
             const DWORD h = made.emplace_back(BASS_StreamCreateFile(file, kDecodeFlags));
             reads.restart();
             // The source is added after the restart, so anything read because of the adding is
             // counted as well.
             BASS_Mixer_StreamAddChannel(mixer, h, kMixFlags);
             readSeconds(mixer, 1.0, 2);
             BASS_Mixer_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 20.0), BASS_POS_MIXER_RESET);
             readSeconds(mixer, 1.0, 2);
             // Nothing else takes the caller's part meanwhile.
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
         }},
        {"stream on a device", true,
         [](const QString& file, ReadThreads& reads, std::vector<DWORD>& made) {
             const DWORD h =
                 made.emplace_back(BASS_StreamCreateFile(file, BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT));
             reads.restart();
             BASS_ChannelPlay(h, false);
             // A seek right after the start is the moment when the caller would most likely be
             // made to read the file; it has to leave that to the worker.
             seekTo(h, 20.0);
         }},
        {"tempo stream on a device", true,
         [](const QString& file, ReadThreads& reads, std::vector<DWORD>& made) {
             const HSTREAM src = BASS_StreamCreateFile(file, kDecodeFlags);
             // Only the source has the decode flag here. The tempo stream on top is played by the
             // device, and that decides which thread decodes the source.
             const DWORD h = made.emplace_back(BASS_FX_TempoCreate(src, BASS_FX_FREESOURCE));
             reads.restart();
             BASS_ChannelPlay(h, false);
             BASS_ChannelSetAttribute(h, BASS_ATTRIB_TEMPO, 8.0f);
             seekTo(h, 20.0);
         }},
        {"decode tempo stream in a mixer that plays on a device", true,
         [](const QString& file, ReadThreads& reads, std::vector<DWORD>& made) {
             const DWORD mixer = made.emplace_back(BASS_Mixer_StreamCreate(48000, 2, BASS_MIXER_NONSTOP));
             // The mixer plays before it has any source, and the non-stop flag keeps it going. The
             // decode stream meets an output only when it is added, and must go over to a worker
             // then.
             BASS_ChannelPlay(mixer, false);
             const HSTREAM src = BASS_StreamCreateFile(file, kDecodeFlags);
             const DWORD h =
                 made.emplace_back(BASS_FX_TempoCreate(src, BASS_FX_FREESOURCE | BASS_STREAM_DECODE));
             reads.restart();
             BASS_Mixer_StreamAddChannel(mixer, h, kMixFlags);
             BASS_Mixer_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 20.0), BASS_POS_MIXER_RESET);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DWORD> made;
        {
            // The inner block ends the counting before the streams are freed, so whatever freeing
            // does is not part of the result.
            ReadThreads reads(f);
            c.use(f, reads, made);
            for (DWORD h : made)
                ASSERT_NE(h, 0u);
            if (c.played) {
                // The worker reads on its own: wait for its first read (not for a time).
                QElapsedTimer t;
                t.start();
                // The limit of 10 s only keeps a failing run from hanging; normally the loop ends
                // with the first read seen.
                while (reads.elsewhere() == 0 && t.elapsed() < 10000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                EXPECT_GT(reads.elsewhere(), 0);
                EXPECT_EQ(reads.onCaller(), 0) << "a played stream's caller waited for the disk";
            } else {
                EXPECT_GT(reads.onCaller(), 0);
                EXPECT_EQ(reads.elsewhere(), 0) << "a caller-read stream was decoded by another thread";
            }
        }
        // Freed in reverse order of making, so a source goes before the mixer it plays in.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            BASS_StreamFree(*it);
    }
    BASS_Free();
}
