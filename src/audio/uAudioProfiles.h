#pragma once
// Audio profiles: named sets of audio choices (output path, the four logical outputs, sample
// rate, buffer) that the presenter stores and applies again, kept in "audioprofielen.ini"
// (UTF-8 INI, one section per profile). Main thread only.

#include "core/uSettings.h"

#include <QList>
#include <QString>
#include <memory>

namespace vopa {

struct TAudioProfile
{
    QString Name;          // the key; compared without regard to case (A..Z)
    QString Api;           // "WASAPI" or "ASIO"
    TAudioOutNames Outs;   // stored Value of logical outputs 0..3
    TAudioOutNames OutIds; // stored ID of logical outputs 0..3
    int Rate = 0;          // Hz
    int Buffer = 0;        // ASIO buffer in samples

    bool operator==(const TAudioProfile&) const = default;
};

class TAudioProfiles
{
public:
    // "audioprofielen.ini" beside the settings file (the program's folder, or the user's
    // configuration folder when that cannot be written). Does not read it.
    TAudioProfiles();
    // Uses the given file (tests, tools). Does not read it.
    explicit TAudioProfiles(const QString& fileName);

    const QString& FileName() const { return FFileName; }

    // Empties the list and reads the file; a missing file gives an empty list. Raises
    // EVopaError when the file exists but cannot be read.
    void Load();
    int Count() const { return int(FItems.size()); }
    // An all-empty record for an index out of range.
    TAudioProfile Item(int index) const;
    // -1 for an empty name or one not in the list.
    int IndexOf(const QString& name) const;
    // False (and `profile` all empty) when there is no profile of that name.
    bool Find(const QString& name, TAudioProfile& profile) const;
    // Adds (in alphabetical place) or replaces by name, then rewrites the file; a profile with an
    // empty (trimmed) name is ignored. Raises EVopaError when the file cannot be written (the
    // list then holds the profile, the file keeps its previous content).
    void Store(const TAudioProfile& profile);
    // Deletes the profile of that name and rewrites the file; nothing for an unknown name.
    // Raises EVopaError like Store.
    void Remove(const QString& name);

    // Class functions. Any thread (own objects).
    static TAudioProfile FromSettings(const TSettings& settings, const QString& name);
    // Copies the choices into the settings and makes the profile the active one (no save).
    static void ToSettings(const TAudioProfile& profile, TSettings& settings);
    // Same path, outputs and IDs (case of A..Z ignored), rate and buffer; names are not compared.
    static bool SameChoices(const TAudioProfile& a, const TAudioProfile& b);

private:
    void SaveFile() const;

    QString FFileName;
    QList<TAudioProfile> FItems;
};

// The process-wide store. The program entry installs it (loaded) after the engine; until one
// is installed an empty store on the default file is created on first use. Main thread.
TAudioProfiles& AudioProfileStore();
// Replaces the process-wide store (program entry, tests); nullptr removes it. Main thread.
void InstallAudioProfileStore(std::unique_ptr<TAudioProfiles> store);

} // namespace vopa
