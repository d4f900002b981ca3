/*
 * Keeps named sets of audio choices (path, four outputs with their identifiers, rate, buffer) in
 * an ini file and copies them to and from the program settings. Load fills the list in memory,
 * lookups work on that list alone, and Store and Remove change it and then write the whole file
 * again. Constructing a store reads nothing, so Load has to run before earlier profiles can be
 * found. One store is shared by the whole process and is created on first use unless another was
 * installed.
 */
#include "uAudioProfiles.h"

#include "core/uIniFile.h"
#include "core/uUtils.h"

#include <QDir>
#include <QFileInfo>

namespace vopa {

namespace {

const QString kName = QStringLiteral("Naam");
const QString kApi = QStringLiteral("Api");
const QString kRate = QStringLiteral("Samplefrequentie");
const QString kBuffer = QStringLiteral("Buffergrootte");
constexpr int kDefaultRate = 48000;
constexpr int kDefaultBuffer = 512;

std::unique_ptr<TAudioProfiles>& ProcessStore()
{
    static std::unique_ptr<TAudioProfiles> store;
    return store;
}

// Derives the identifier's key from the output's own key, so the two stay paired in Load and
// SaveFile.
QString IdKey(int index)
{
    return OutputKey(index) + QStringLiteral("Id");
}

} // namespace

TAudioProfiles::TAudioProfiles()
    : TAudioProfiles(QFileInfo(DefaultSettingsFileName()).absolutePath() +
                     QStringLiteral("/audioprofielen.ini"))
{
}

TAudioProfiles::TAudioProfiles(const QString& fileName) : FFileName(fileName) {}

void TAudioProfiles::Load()
{
    // Cleared before the file is read, so a failed load leaves an empty list, not the previous
    // one.
    FItems.clear();
    TIniFile ini;
    if (!ini.LoadFromFile(FFileName))
        return;
    // Section names are not read back: a hand-edited file may name them as it likes.
    for (const QString& section : ini.Sections()) {
        TAudioProfile p;
        p.Name = ini.ReadString(section, kName, QString()).trimmed();
        if (p.Name.isEmpty() || IndexOf(p.Name) >= 0)
            continue; // no name, or a later copy of a name: the first one wins
        p.Api = ini.ReadString(section, kApi, QStringLiteral("WASAPI"));
        for (int i = 0; i < 4; ++i) {
            p.Outs[std::size_t(i)] = ini.ReadString(section, OutputKey(i), QString());
            p.OutIds[std::size_t(i)] = ini.ReadString(section, IdKey(i), QString());
        }
        // The defaults cover a section that lacks these keys; a number that is present is not
        // range-checked here.
        p.Rate = ini.ReadInteger(section, kRate, kDefaultRate);
        p.Buffer = ini.ReadInteger(section, kBuffer, kDefaultBuffer);
        FItems.append(p);
    }
}

// An index outside the list gives a default profile, which lets Find pass on the -1 of IndexOf.
TAudioProfile TAudioProfiles::Item(int index) const
{
    return index >= 0 && index < FItems.size() ? FItems[index] : TAudioProfile();
}

int TAudioProfiles::IndexOf(const QString& name) const
{
    if (name.isEmpty())
        return -1;
    for (qsizetype i = 0; i < FItems.size(); ++i) {
        if (SameTextAscii(FItems[i].Name, name))
            return int(i);
    }
    return -1;
}

// Overwrites `profile` even when the name is unknown, so callers must go by the result.
bool TAudioProfiles::Find(const QString& name, TAudioProfile& profile) const
{
    const int index = IndexOf(name);
    profile = Item(index);
    return index >= 0;
}

void TAudioProfiles::Store(const TAudioProfile& profile)
{
    TAudioProfile p = profile;
    p.Name = p.Name.trimmed(); // as it will read back
    if (p.Name.isEmpty())
        return;
    const int existing = IndexOf(p.Name);
    if (existing >= 0) {
        // Replaces in place: the position stays, but the spelling of the name becomes the new one.
        FItems[existing] = p;
    } else {
        qsizetype at = 0;
        // Stops at the first name that sorts later: with "Club" and "Zaal" present, "Studio" goes
        // in at index 1. Load keeps the file's order, so a hand-edited list need not be sorted.
        while (at < FItems.size() && CompareTextAscii(FItems[at].Name, p.Name) <= 0)
            ++at;
        FItems.insert(at, p);
    }
    SaveFile();
}

void TAudioProfiles::Remove(const QString& name)
{
    const int index = IndexOf(name);
    if (index < 0)
        return;
    FItems.removeAt(index);
    SaveFile();
}

void TAudioProfiles::SaveFile() const
{
    QDir().mkpath(QFileInfo(FFileName).absolutePath()); // a failure shows when the file is written
    // Starts from an empty ini, so sections are numbered afresh from the list: after the first of
    // three profiles is removed, the others become Profiel1 and Profiel2.
    TIniFile ini;
    for (qsizetype n = 0; n < FItems.size(); ++n) {
        const TAudioProfile& p = FItems[n];
        const QString section = QStringLiteral("Profiel%1").arg(n + 1);
        ini.WriteString(section, kName, p.Name);
        ini.WriteString(section, kApi, p.Api);
        for (int i = 0; i < 4; ++i) {
            ini.WriteString(section, OutputKey(i), p.Outs[std::size_t(i)]);
            ini.WriteString(section, IdKey(i), p.OutIds[std::size_t(i)]);
        }
        ini.WriteInteger(section, kRate, p.Rate);
        ini.WriteInteger(section, kBuffer, p.Buffer);
    }
    ini.SaveToFile(FFileName);
}

TAudioProfile TAudioProfiles::FromSettings(const TSettings& settings, const QString& name)
{
    TAudioProfile p;
    p.Name = name;
    p.Api = settings.Audio.Api;
    p.Outs = settings.Audio.Out;
    p.OutIds = settings.Audio.OutId;
    p.Rate = settings.Audio.Rate;
    p.Buffer = settings.Audio.Buffer;
    return p;
}

void TAudioProfiles::ToSettings(const TAudioProfile& profile, TSettings& settings)
{
    settings.Audio.Api = profile.Api;
    settings.Audio.Out = profile.Outs;
    settings.Audio.OutId = profile.OutIds;
    settings.Audio.Rate = profile.Rate;
    settings.Audio.Buffer = profile.Buffer;
    // Records which profile the settings came from, next to the copied choices.
    settings.Audio.Profile = profile.Name;
}

// Leaves the names out, so two profiles that differ only in name count as the same. Texts are
// compared through SameTextAscii, numbers exactly.
bool TAudioProfiles::SameChoices(const TAudioProfile& a, const TAudioProfile& b)
{
    if (!SameTextAscii(a.Api, b.Api) || a.Rate != b.Rate || a.Buffer != b.Buffer)
        return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!SameTextAscii(a.Outs[i], b.Outs[i]) || !SameTextAscii(a.OutIds[i], b.OutIds[i]))
            return false;
    }
    return true;
}

TAudioProfiles& AudioProfileStore()
{
    auto& store = ProcessStore();
    if (!store)
        store = std::make_unique<TAudioProfiles>();
    return *store;
}

// Destroys the previous store, so references obtained from AudioProfileStore before this call must
// not be used again. After nullptr, the next AudioProfileStore call creates a default store, not
// yet loaded.
void InstallAudioProfileStore(std::unique_ptr<TAudioProfiles> store)
{
    ProcessStore() = std::move(store);
}

} // namespace vopa
