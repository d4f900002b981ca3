// The evening-out rule: the gain an item plays with for the station's targets and true-peak
// ceiling, and the settings that hold the station's choice.
#include "analysis/uLoudnessGain.h"
#include "core/uSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace vopa;

namespace {

// Stands for a measurement that is not there. NaN compares unequal even to itself, so the test
// below asks std::isfinite rather than comparing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TGainCase
{
    const char* Name;
    // When false the gain is 0 dB whatever was measured, even for a true peak of 0.0 that lies
    // over the -1 ceiling.
    bool On;
    TMediaKind Kind;
    double Lufs;
    // NaN here rules out raising but not lowering: -30 LUFS stays at 0 dB, while -12 LUFS still
    // gets -11 dB.
    double TruePeak;
    // For a full measurement this is the smallest of three limits: target minus loudness, ceiling
    // minus true peak, and 20 dB. Music at -30 LUFS with a peak of -4 wants 7 dB but has room for
    // 3, so 3. At -60 LUFS with a peak of -50 it wants 37 dB and has room for 49, so 20.
    double ExpectedDb;
};

// Music target -23, jingle target -16, ceiling -1 dBTP unless a case is off.
const TGainCase kGainCases[] = {
    {"louder than the target is lowered", true, mkMusic, -12.0, -0.5, -11.0},
    {"quieter than the target is raised", true, mkMusic, -30.0, -20.0, 7.0},
    {"at the target stays", true, mkMusic, -23.0, -3.0, 0.0},
    {"raised only up to the ceiling", true, mkMusic, -30.0, -4.0, 3.0},
    {"a peak already over the ceiling is lowered to it", true, mkMusic, -23.0, 0.5, -1.5},
    {"a jingle goes to the jingle target", true, mkJingle, -30.0, -20.0, 14.0},
    {"a jingle is held by the ceiling too", true, mkJingle, -30.0, -10.0, 9.0},
    {"no analysis plays at unity", true, mkMusic, kNaN, kNaN, 0.0},
    {"silence (no loudness) plays at unity", true, mkJingle, kNaN, -70.0, 0.0},
    {"loudness without a true peak is never raised", true, mkMusic, -30.0, kNaN, 0.0},
    {"loudness without a true peak may be lowered", true, mkMusic, -12.0, kNaN, -11.0},
    {"off plays at unity however loud", false, mkMusic, -8.0, 0.0, 0.0},
    {"off plays at unity however quiet", false, mkJingle, -40.0, -30.0, 0.0},
    {"a very quiet file is raised at most 20 dB", true, mkMusic, -60.0, -50.0, 20.0},
};

} // namespace

TEST(EvenOutGain, FollowsTheTargetsTheCeilingAndTheMeasurement)
{
    for (const TGainCase& c : kGainCases) {
        SCOPED_TRACE(c.Name);
        TEvenOutChoice choice;
        choice.On = c.On;
        choice.MusicTargetLufs = -23.0;
        // Differs from the music target so that a mix-up of the kinds shows: a jingle at -30 LUFS
        // expects 14 dB, where the music target would give 7.
        choice.JingleTargetLufs = -16.0;
        choice.CeilingDbtp = -1.0;
        const double gain = EvenOutGainDb(choice, c.Kind, c.Lufs, c.TruePeak);
        EXPECT_NEAR(gain, c.ExpectedDb, 1e-9);
        // The ceiling binds only a measured item with the rule on; a NaN peak would fail the
        // comparison whatever the gain.
        if (std::isfinite(c.TruePeak) && std::isfinite(c.Lufs) && c.On) {
            EXPECT_LE(c.TruePeak + gain, choice.CeilingDbtp + 1e-9) << "over the ceiling";
        }
    }
}

TEST(EvenOutGain, TheFactorIsTheLinearGain)
{
    EXPECT_FLOAT_EQ(GainFactor(0.0), 1.0f);
    // The factor is 10^(dB/20), an amplitude ratio: 20 dB gives 10 and -6 dB about 0.501.
    EXPECT_NEAR(GainFactor(20.0), 10.0f, 1e-5);
    EXPECT_NEAR(GainFactor(-6.0), 0.501187f, 1e-5);
    EXPECT_FLOAT_EQ(GainFactor(kNaN), 1.0f);
}

TEST(EvenOutSettings, DefaultOffAndAnOldFileLoadsUnchanged)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // None of the loudness keys are in this file, so the loudness values checked below are the
    // defaults.
    f.write("[Audio]\r\nApi=WASAPI\r\nSamplefrequentie=44100\r\n");
    f.close();
    TSettings s(file);
    s.Load();
    EXPECT_EQ(s.Audio.Rate, 44100);
    EXPECT_FALSE(s.Loudness.EvenOut);
    EXPECT_DOUBLE_EQ(s.Loudness.MusicLufs, -23.0);
    EXPECT_DOUBLE_EQ(s.Loudness.JingleLufs, -23.0);
    EXPECT_DOUBLE_EQ(s.Loudness.CeilingDbtp, -1.0);
    EXPECT_FALSE(s.Loudness.Column);
    const TEvenOutChoice choice = EvenOutChoiceOf(s.Loudness);
    EXPECT_FALSE(choice.On);
    // With the rule on, -10 LUFS against the -23 target would give -13 dB.
    EXPECT_DOUBLE_EQ(EvenOutGainDb(choice, mkMusic, -10.0, -1.0), 0.0);
}

TEST(EvenOutSettings, KeysRoundTripAndBadValuesFallBack)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    {
        TSettings s(file);
        s.Loudness.EvenOut = true;
        s.Loudness.MusicLufs = -16.0;
        s.Loudness.JingleLufs = -18.5;
        s.Loudness.CeilingDbtp = -2.0;
        s.Loudness.Column = true;
        s.Save();
    }
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // The names on disk are checked as well, because a renamed key would still pass the round
        // trip while settings files already written lost their value.
        EXPECT_TRUE(text.contains("DoelJingles=-18.5")) << text.constData();
        EXPECT_TRUE(text.contains("Egaliseren=1")) << text.constData();
    }
    TSettings back(file);
    back.Load();
    EXPECT_TRUE(back.Loudness.EvenOut);
    EXPECT_DOUBLE_EQ(back.Loudness.MusicLufs, -16.0);
    EXPECT_DOUBLE_EQ(back.Loudness.JingleLufs, -18.5);
    EXPECT_DOUBLE_EQ(back.Loudness.CeilingDbtp, -2.0);
    EXPECT_TRUE(back.Loudness.Column);

    // One text goes into both keys, whose ranges differ: -99 becomes -40 for the music target and
    // -12 for the ceiling, 7 becomes -5 and 0.
    struct TBad
    {
        const char* Text;
        double Music;
        double Ceiling;
    };
    // Not a number keeps the default; out of range is brought within it; a comma is no decimal point.
    const TBad bad[] = {{"loud", -23.0, -1.0},
                        {"-99", -40.0, -12.0},
                        {"7", -5.0, 0.0},
                        {"-16,5", -23.0, -1.0},
                        {"nan", -23.0, -1.0}};
    for (const TBad& b : bad) {
        SCOPED_TRACE(b.Text);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[Audio]\nDoelMuziek=") + b.Text + "\nPlafond=" + b.Text + "\n");
        // Closing flushes the buffered text, so Load finds it when it opens the file by name.
        f.close();
        // A new object for each row, so a value that falls back shows the default and not what an
        // earlier row loaded.
        TSettings s(file);
        s.Load();
        EXPECT_DOUBLE_EQ(s.Loudness.MusicLufs, b.Music);
        EXPECT_DOUBLE_EQ(s.Loudness.CeilingDbtp, b.Ceiling);
    }
}
