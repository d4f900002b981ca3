#pragma once
// INI files as the program writes them: UTF-8 with a byte-order mark, "[Section]" lines and
// "key=value" lines. Names of sections and keys match without regard to case (A..Z); sections,
// keys and comment lines that the program does not know stay where they are when the file is
// written again. Reading never fails on bad content: what cannot be understood is skipped.
// Used by the settings, the window layout and the audio profiles.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace vopa {

class TIniFile
{
public:
    TIniFile() = default;

    // Replaces the content with the parsed bytes (a leading byte-order mark is skipped;
    // invalid UTF-8 becomes U+FFFD; CR LF, LF and CR all end a line). Any thread (own object).
    void LoadFromBytes(const QByteArray& bytes);
    // Replaces the content with the file's. Returns false (content emptied) when the file does
    // not exist; raises EVopaError when it exists but cannot be read.
    bool LoadFromFile(const QString& fileName);

    // The whole file: byte-order mark, sections in order, "key=value" lines, LF line ends.
    QByteArray ToBytes() const;
    // Writes ToBytes() atomically (see WriteFileAtomic); raises EVopaError on failure, and the
    // old file stays as it was. The folder must exist.
    void SaveToFile(const QString& fileName) const;

    void Clear();

    // Reading: the first key of that name in the first section of that name.
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // A decimal integer (also $FF / 0xFF); anything else, or a missing key, gives the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    // Read as an integer; any non-zero number is true.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // Section names in file order.
    QStringList Sections() const;
    // Key names of a section in file order (each name once).
    QStringList Keys(const QString& section) const;

    // Writing: an existing key keeps its place (later duplicates are removed); a new key goes
    // to the end of its section, a new section to the end of the file. Line breaks in names
    // and values become spaces, "=" in a key name becomes "_" (the file stays parseable).
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value); // "1" / "0"
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);

private:
    struct TLine
    {
        QString Key; // empty for a comment line
        QString Value;
    };
    struct TSection
    {
        QString Name;
        std::vector<TLine> Lines;
    };

    const TSection* FindSection(const QString& name) const;
    TSection& SectionForWrite(const QString& name);
    void RebuildIndex();

    std::vector<QString> FPreamble; // comment lines before the first section
    std::vector<TSection> FSections;
    QHash<QString, int> FIndex; // lower-cased (A..Z) section name -> index in FSections
};

// Integer parsing of INI values: optional sign, decimal digits, or "$" / "0x" and hex digits;
// surrounding spaces allowed. False (and `out` untouched) on anything else or overflow. Any thread.
bool ParseIniInteger(const QString& text, int& out);

} // namespace vopa
