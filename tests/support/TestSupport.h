#pragma once
// Helpers shared by the tests: temporary folders, fixtures made with ffmpeg, and
// checks for the test sound servers (tests that need one skip with a clear message
// when it is not running; scripts/test.sh always starts both).

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

// Failure messages show texts as text (found by argument lookup: QString lives in the global
// namespace).
void PrintTo(const QString& text, std::ostream* os);

namespace vopa::test {

// Runs a program and waits (at most timeoutMs); returns its exit code, -1 when it failed to run.
int runProgram(const QString& program, const QStringList& args, QByteArray* output = nullptr,
               int timeoutMs = 60000);

// Writes a sine tone with ffmpeg. `ext` picks the container/codec (mp3, flac, ogg, m4a, wav, ...).
// Returns false when ffmpeg failed.
bool makeTone(const QString& path, double frequencyHz, double seconds, double amplitude = 0.5,
              int sampleRate = 44100, int channels = 2);

// Any ffmpeg lavfi source (e.g. "anoisesrc=d=2") rendered to `path`.
bool makeAudio(const QString& path, const QString& lavfiSource, const QStringList& extraArgs = {});

// The environment of the real program started by a test: offscreen, messages on standard
// output, settings under <dir>/config and a single-instance folder <dir>/run of its own; the
// test sound server stays reachable.
QProcessEnvironment programEnvironment(const QString& dir);
// Reads the standard output of `process` into `out` until it holds `marker`, the process ended
// or `timeoutMs` passed; true when the marker came.
bool readUntil(QProcess& process, QByteArray& out, const QByteArray& marker, int timeoutMs = 60000);

bool pulseAvailable(); // a PulseAudio server answers (the test null sink "vopa_test" present)
bool jackAvailable();  // a JACK server answers

// How many times slower an AddressSanitizer build (Debug, every access checked) runs than the
// optimised program: tests that bound a real-time figure (a tick gap, a dropout-free soak) scale
// their ceiling by it or leave the figure to the optimised build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int kSanitizerSlowdown = 4;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
inline constexpr bool kSanitizerBuild = kSanitizerSlowdown > 1;

// Name of the test null sink and its monitor source.
inline constexpr const char* kTestSink = "vopa_test";
inline constexpr const char* kTestSinkDescription = "Test_Output";

} // namespace vopa::test

#define VOPA_REQUIRE_PULSE()                                                                                 \
    do {                                                                                                     \
        if (!::vopa::test::pulseAvailable())                                                                 \
            GTEST_SKIP() << "no PulseAudio test server (start it with scripts/test-services.sh)";            \
    } while (0)

#define VOPA_REQUIRE_JACK()                                                                                  \
    do {                                                                                                     \
        if (!::vopa::test::jackAvailable())                                                                  \
            GTEST_SKIP() << "no JACK test server (start it with scripts/test-services.sh)";                  \
    } while (0)
