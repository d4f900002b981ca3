// The settings file: any bytes load without a crash into values the program can use (levels
// finite and within their ranges, two or three players), and what was loaded saves into a file
// that loads to the same values.
#include "core/uError.h"
#include "core/uSettings.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A folder of its own for the settings file and the key of protected passwords (the user's
// configuration folder is never touched).
const QString& Folder()
{
    static QTemporaryDir dir;
    static const bool once = [] {
        if (!dir.isValid())
            std::abort();
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        return true;
    }();
    (void)once;
    static const QString path = dir.path();
    return path;
}

bool Within(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

void CheckUsable(const vopa::TSettings& s)
{
    if (!Within(s.EvenOutMusicLufs, -40.0, -5.0) || !Within(s.EvenOutJingleLufs, -40.0, -5.0) ||
        !Within(s.EvenOutCeilingDbtp, -12.0, 0.0) || s.DeckCount < 2 || s.DeckCount > 3)
        std::abort();
}

bool SameValues(const vopa::TSettings& a, const vopa::TSettings& b)
{
    return a.EvenOut == b.EvenOut && a.EvenOutMusicLufs == b.EvenOutMusicLufs &&
           a.EvenOutJingleLufs == b.EvenOutJingleLufs && a.EvenOutCeilingDbtp == b.EvenOutCeilingDbtp &&
           a.LoudnessColumn == b.LoudnessColumn && a.DeckCount == b.DeckCount && a.AudioRate == b.AudioRate &&
           a.AudioOut == b.AudioOut && a.DbHost == b.DbHost && a.DbPort == b.DbPort &&
           a.DbPassword == b.DbPassword && a.PathMappings == b.PathMappings;
}

void WriteFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString file = Folder() + QStringLiteral("/settings.ini");
    WriteFile(file, QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    vopa::TSettings loaded(file);
    try {
        loaded.Load();
    } catch (const vopa::EVopaError&) {
        return 0; // a file that cannot be read is refused with a message
    }
    CheckUsable(loaded);

    // Saved once, a level keeps one decimal; from then on saving and loading changes nothing.
    try {
        loaded.Save(); // into the fuzzed file: what else it holds is kept
        vopa::TSettings saved(file);
        saved.Load();
        CheckUsable(saved);
        if (std::fabs(saved.EvenOutMusicLufs - loaded.EvenOutMusicLufs) > 0.05 ||
            std::fabs(saved.EvenOutJingleLufs - loaded.EvenOutJingleLufs) > 0.05 ||
            std::fabs(saved.EvenOutCeilingDbtp - loaded.EvenOutCeilingDbtp) > 0.05)
            std::abort();
        saved.Save();
        vopa::TSettings again(file);
        again.Load();
        if (!SameValues(saved, again))
            std::abort();
    } catch (const vopa::EVopaError&) {
        // Saving needs the folder and the key of protected passwords: nothing to compare without.
    }
    return 0;
}
