// The analysis pass: loudness and true peak against ffmpeg's independent ebur128 meter on a table
// of generated files, the true peak of a tone whose peak falls between samples, the exact length,
// the peak blocks of a long file, the waveform points drawn from the blocks, and files that give
// no loudness or cannot be read.
#include "TestSupport.h"
#include "analysis/uAnalysis.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

using namespace vopa;
using namespace vopa::test;

namespace {

struct TFfmpegMeasure
{
    double IntegratedLufs = NAN;
    double TruePeakDb = NAN;
};

// ffmpeg's ebur128 filter (with its true-peak meter) over a file, read from its summary.
TFfmpegMeasure MeasureWithFfmpeg(const QString& file)
{
    QByteArray out;
    const int rc = runProgram(QStringLiteral("ffmpeg"),
                              {QStringLiteral("-nostdin"), QStringLiteral("-nostats"), QStringLiteral("-i"),
                               file, QStringLiteral("-filter_complex"), QStringLiteral("ebur128=peak=true"),
                               QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                              &out);
    TFfmpegMeasure m;
    if (rc != 0)
        return m;
    const QString text = QString::fromUtf8(out);
    const qsizetype summary = text.lastIndexOf(QStringLiteral("Summary:"));
    if (summary < 0)
        return m;
    const QString tail = text.mid(summary);
    const QRegularExpressionMatch i =
        QRegularExpression(QStringLiteral(R"(\bI:\s+(-?[0-9.]+) LUFS)")).match(tail);
    const QRegularExpressionMatch p =
        QRegularExpression(QStringLiteral(R"(\bPeak:\s+(-?[0-9.]+|-inf) dBFS)")).match(tail);
    if (i.hasMatch())
        m.IntegratedLufs = i.captured(1).toDouble();
    if (p.hasMatch())
        m.TruePeakDb = p.captured(1).toDouble();
    return m;
}

TFileAnalysis Analyse(const QString& file)
{
    TAnalysisRequest request;
    request.FileName = file;
    request.WantBpm = false;
    return AnalyseAudioFile(request);
}

struct TLoudnessCase
{
    const char* Name;
    const char* Source; // an ffmpeg lavfi source
    double Seconds;
    // The meter of ffmpeg gives no value below one 400 ms block: the reference then measures the
    // same signal this many seconds long (0: the file itself).
    double ReferenceSeconds = 0;
    int Channels = 2;
};

const TLoudnessCase kLoudnessCases[] = {
    {"sine at -20 dBFS", "aevalsrc=0.1*sin(2*PI*997*t)|0.1*sin(2*PI*997*t):s=48000", 8},
    {"pink noise", "anoisesrc=c=pink:a=0.3:r=44100:seed=7,aformat=channel_layouts=stereo", 8},
    {"two levels",
     "aevalsrc=if(lt(t\\,4)\\,0.5\\,0.02)*sin(2*PI*440*t)|if(lt(t\\,4)\\,0.5\\,0.02)*sin(2*PI*660*t):s=44100",
     12},
    {"two levels, quiet first", "aevalsrc=if(lt(t\\,6)\\,0.01\\,0.3)*sin(2*PI*1000*t)|0:s=48000", 12},
    {"0.3 s jingle", "aevalsrc=0.5*sin(2*PI*997*t)|0.5*sin(2*PI*997*t):s=48000", 0.3, 2},
    {"mono", "aevalsrc=0.25*sin(2*PI*500*t):s=44100", 6, 0, 1},
    {"5.1",
     "aevalsrc=0.2*sin(2*PI*300*t)|0.2*sin(2*PI*400*t)|0.3*sin(2*PI*500*t)|0.5*sin(2*PI*60*t)|0.15*sin(2*PI*"
     "700*t)|0.1*sin(2*PI*800*t):c=5.1:s=48000",
     6, 0, 6},
};

class Analysis : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

} // namespace

TEST_F(Analysis, LoudnessAndTruePeakAgreeWithFfmpegsMeter)
{
    for (const TLoudnessCase& c : kLoudnessCases) {
        SCOPED_TRACE(c.Name);
        const QString file = path(QStringLiteral("case.wav"));
        const QString source = QString::fromLatin1(c.Source);
        ASSERT_TRUE(makeAudio(file, source, {QStringLiteral("-t"), QString::number(c.Seconds)}));
        QString reference = file;
        if (c.ReferenceSeconds > 0) {
            reference = path(QStringLiteral("reference.wav"));
            ASSERT_TRUE(
                makeAudio(reference, source, {QStringLiteral("-t"), QString::number(c.ReferenceSeconds)}));
        }
        const TFfmpegMeasure expected = MeasureWithFfmpeg(reference);
        ASSERT_TRUE(std::isfinite(expected.IntegratedLufs));
        ASSERT_TRUE(std::isfinite(expected.TruePeakDb));

        const TFileAnalysis a = Analyse(file);
        ASSERT_TRUE(a.Ok);
        EXPECT_EQ(a.Channels, c.Channels);
        std::printf("  %-24s %7.2f LUFS (ffmpeg %6.1f)  %6.2f dBTP (ffmpeg %5.1f)  LRA %4.1f LU\n", c.Name,
                    a.IntegratedLufs, expected.IntegratedLufs, a.TruePeakDbtp, expected.TruePeakDb,
                    a.RangeLu);
        EXPECT_NEAR(a.IntegratedLufs, expected.IntegratedLufs, 0.1);
        EXPECT_NEAR(a.TruePeakDbtp, expected.TruePeakDb, 0.2);
        // The exact length counts every decoded frame.
        EXPECT_EQ(a.Frames, std::llround(c.Seconds * a.Rate));
        EXPECT_EQ(a.LengthMs(), std::llround(c.Seconds * 1000));
    }
}

TEST_F(Analysis, LoudnessRangeSeesTheTwoLevels)
{
    const QString steady = path(QStringLiteral("steady.wav"));
    const QString twoLevels = path(QStringLiteral("two.wav"));
    ASSERT_TRUE(makeTone(steady, 1000, 12, 0.3, 48000, 2));
    // 12 dB between the halves (0.3 and 0.075).
    ASSERT_TRUE(makeAudio(
        twoLevels,
        QStringLiteral("aevalsrc=if(lt(t\\,6)\\,0.3\\,0.075)*sin(2*PI*1000*t)|if(lt(t\\,6)\\,0.3\\,0.075)*"
                       "sin(2*PI*1000*t):s=48000:d=12")));
    const TFileAnalysis a = Analyse(steady);
    const TFileAnalysis b = Analyse(twoLevels);
    ASSERT_TRUE(a.Ok && b.Ok);
    EXPECT_NEAR(a.RangeLu, 0.0, 0.5);
    EXPECT_NEAR(b.RangeLu, 12.0, 1.0);
}

TEST_F(Analysis, TruePeakOfATonePeakingBetweenSamples)
{
    // 6 kHz at 48 kHz is 8 samples a period; a phase of pi/8 puts every sample 22.5 degrees off
    // the crests: the samples stay at sin(3pi/8) = 0.924 of the amplitude (0.69 dB under it).
    const double amplitude = 0.5;
    const QString file = path(QStringLiteral("tp.wav"));
    ASSERT_TRUE(makeAudio(
        file, QStringLiteral("aevalsrc=0.5*sin(2*PI*6000*t+PI/8)|0.5*sin(2*PI*6000*t+PI/8):s=48000:d=5"),
        {QStringLiteral("-c:a"), QStringLiteral("pcm_f32le")}));
    const TFileAnalysis a = Analyse(file);
    ASSERT_TRUE(a.Ok);
    const double known = 20 * std::log10(amplitude);
    std::printf("  true peak %.2f dBTP, known %.2f dBTP\n", a.TruePeakDbtp, known);
    EXPECT_NEAR(a.TruePeakDbtp, known, 0.2);
    // The samples themselves are well under it: the meter did look between them.
    const float samplePeak = float(*std::max_element(a.Peaks.begin(), a.Peaks.end())) / 65535.0f;
    EXPECT_LT(20 * std::log10(samplePeak), known - 0.5);
}

TEST_F(Analysis, SilenceHasNoLoudnessAndBadFilesNoAnalysis)
{
    const QString silence = path(QStringLiteral("silence.wav"));
    ASSERT_TRUE(
        makeAudio(silence, QStringLiteral("anullsrc=r=44100:cl=stereo"), {QStringLiteral("-t"), "3"}));
    const TFileAnalysis a = Analyse(silence);
    ASSERT_TRUE(a.Ok);
    EXPECT_EQ(a.Frames, 3 * 44100);
    EXPECT_FALSE(a.HasLoudness());
    EXPECT_FALSE(std::isfinite(a.TruePeakDbtp));
    EXPECT_EQ(FormatLoudness(a.IntegratedLufs), QString());

    QFile bad(path(QStringLiteral("bad.mp3")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray(5000, 'x'));
    bad.close();
    EXPECT_FALSE(Analyse(bad.fileName()).Ok);
    EXPECT_FALSE(Analyse(path(QStringLiteral("missing.wav"))).Ok);
}

TEST_F(Analysis, LongFilesKeepABoundedNumberOfBlocksAndEveryPeak)
{
    // 100 s at 8 kHz: more than 8192 blocks of 10 ms, so the blocks doubled to 20 ms. One click
    // of 2 ms at 61.234 s must survive the merging, in the block it falls in.
    const QString file = path(QStringLiteral("long.wav"));
    ASSERT_TRUE(makeAudio(
        file, QStringLiteral(
                  "aevalsrc=if(between(t\\,61.234\\,61.236)\\,0.9\\,0.01)*sin(2*PI*1000*t):s=8000:d=100")));
    const TFileAnalysis a = Analyse(file);
    ASSERT_TRUE(a.Ok);
    EXPECT_EQ(a.BlockFrames, 160);
    EXPECT_EQ(a.Peaks.size(), std::size_t(5000));
    const auto loudest = std::max_element(a.Peaks.begin(), a.Peaks.end()) - a.Peaks.begin();
    EXPECT_EQ(loudest, 61234 / 20);
    EXPECT_GT(a.Peaks[std::size_t(loudest)], 0.8 * 65535);
    EXPECT_LT(a.Peaks[std::size_t(loudest) - 2], 0.02 * 65535);
}

TEST(AnalysisWaveform, PointsComeFromTheBlocksOfTheirStretch)
{
    TFileAnalysis a;
    a.Ok = true;
    a.Rate = 1000;
    a.BlockFrames = 10; // 10 ms blocks, 100 of them: one second
    a.Frames = 1000;
    a.Peaks.assign(100, 0);
    a.Peaks[0] = 65535;  // 0..10 ms
    a.Peaks[55] = 32768; // 550..560 ms
    a.Peaks[99] = 6554;  // 990..1000 ms

    struct TCase
    {
        const char* Name;
        std::int64_t CueIn, End;
        int Points;
        std::vector<std::pair<int, float>> Expected; // point -> level; every other point 0
    };
    const TCase cases[] = {
        {"whole file, one point per block", 0, 1000, 100, {{0, 1.0f}, {55, 0.5f}, {99, 0.1f}}},
        {"four blocks a point", 0, 1000, 25, {{0, 1.0f}, {13, 0.5f}, {24, 0.1f}}},
        {"cue-in inside a block takes that block in the first point", 553, 1000, 10, {{0, 0.5f}, {9, 0.1f}}},
        {"end before the last block", 0, 600, 6, {{0, 1.0f}, {5, 0.5f}}},
        {"points finer than blocks take the block they start in", 550, 570, 4, {{0, 0.5f}, {1, 0.5f}}},
        {"empty stretch", 500, 500, 8, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<float> w = WaveformFromPeaks(a, c.CueIn, c.End, c.Points);
        ASSERT_EQ(w.size(), std::size_t(c.Points));
        std::vector<float> expected(std::size_t(c.Points), 0.0f);
        for (const auto& [i, level] : c.Expected)
            expected[std::size_t(i)] = level;
        for (int i = 0; i < c.Points; ++i)
            EXPECT_NEAR(w[std::size_t(i)], expected[std::size_t(i)], 0.001) << i;
    }
}

TEST(AnalysisText, LoudnessIsShownWithOneDecimal)
{
    EXPECT_EQ(FormatLoudness(-14.2349), QStringLiteral("-14.2 LUFS"));
    EXPECT_EQ(FormatLoudness(-23.0), QStringLiteral("-23.0 LUFS"));
    EXPECT_EQ(FormatLoudness(NAN), QString());
}
