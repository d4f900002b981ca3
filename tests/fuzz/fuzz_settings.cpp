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
    if (!Within(s.Loudness.MusicLufs, -40.0, -5.0) || !Within(s.Loudness.JingleLufs, -40.0, -5.0) ||
        !Within(s.Loudness.CeilingDbtp, -12.0, 0.0) || s.Layout.DeckCount < 2 || s.Layout.DeckCount > 3)
        std::abort();
}

bool SameValues(const vopa::TSettings& a, const vopa::TSettings& b)
{
    return a.Loudness.EvenOut == b.Loudness.EvenOut && a.Loudness.MusicLufs == b.Loudness.MusicLufs &&
           a.Loudness.JingleLufs == b.Loudness.JingleLufs && a.Loudness.CeilingDbtp == b.Loudness.CeilingDbtp &&
           a.Loudness.Column == b.Loudness.Column && a.Layout.DeckCount == b.Layout.DeckCount && a.Audio.Rate == b.Audio.Rate &&
           a.Audio.Out == b.Audio.Out && a.Database.Host == b.Database.Host && a.Database.Port == b.Database.Port &&
           a.Database.Password == b.Database.Password && a.General.PathMappings == b.General.PathMappings;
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
        if (std::fabs(saved.Loudness.MusicLufs - loaded.Loudness.MusicLufs) > 0.05 ||
            std::fabs(saved.Loudness.JingleLufs - loaded.Loudness.JingleLufs) > 0.05 ||
            std::fabs(saved.Loudness.CeilingDbtp - loaded.Loudness.CeilingDbtp) > 0.05)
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
