/*
 * Holds an INI file in memory as a list of sections, each with its lines in order, so that a load,
 * a few changes and a save leave the rest in place. Loading splits the text into these lists, and
 * a hash from lower-cased section name to list position finds a section. That hash must follow
 * each change of position. Reads take the first matching key, while the typed writers turn their
 * value into text and pass it to the string writer. Blank lines are not stored; saving puts its
 * own between sections.
 */
#include "uIniFile.h"

#include "uError.h"
#include "uLanguage.h"
#include "uPaths.h"
#include "uUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <limits>

namespace vopa {

namespace {

const QByteArray kBom("\xEF\xBB\xBF", 3);

// Expects a trimmed line, as only the first character is looked at.
bool IsCommentLine(const QString& line)
{
    return line.startsWith(u';') || line.startsWith(u'#');
}

// Names and values must stay on one line, or a value could start a section of its own.
QString OneLine(QString s)
{
    for (QChar& c : s) {
        if (c == u'\r' || c == u'\n')
            c = u' ';
    }
    return s;
}

// Parsing splits a line at its first "=", so one inside the key would move the split: key "a=b"
// with value "c" would come back as key "a" with value "b=c". It is stored as "a_b" instead.
QString KeyName(const QString& key)
{
    QString k = OneLine(key.trimmed());
    k.replace(u'=', u'_');
    return k;
}

} // namespace

bool ParseIniInteger(const QString& text, int& out)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < t.size() && t[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Refuses a sign or prefix without digits, such as "-", "$" or "0x", as well as an empty text.
    if (i >= t.size())
        return false;
    qint64 value = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        value = value * base + digit;
        // The magnitude may reach 2147483648 here, because that is valid after a minus sign.
        // Checking after each digit also keeps the 64-bit value far from overflow, however long
        // the text is.
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    if (negative)
        value = -value;
    // Settles the one magnitude the loop leaves open: "-2147483648" is accepted, "2147483648" is
    // not.
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return false;
    out = static_cast<int>(value);
    return true;
}

void TIniFile::Clear()
{
    FPreamble.clear();
    FSections.clear();
    FIndex.clear();
}

void TIniFile::LoadFromBytes(const QByteArray& bytes)
{
    Clear();
    const QByteArray body = bytes.startsWith(kBom) ? bytes.mid(kBom.size()) : bytes;
    const QString text = QString::fromUtf8(body);

    TSection* current = nullptr;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        // Both forms are needed: the trimmed line decides what kind of line it is, the raw one
        // supplies the value with its spaces.
        const QString raw = text.mid(pos, end - pos);
        const QString line = raw.trimmed();
        pos = end;
        if (pos < n && text[pos] == u'\r')
            ++pos;
        if (pos < n && text[pos] == u'\n')
            ++pos;

        if (line.isEmpty())
            continue;
        // A comment stays at its place among the keys of the section being read; the empty key
        // marks it as a comment.
        if (IsCommentLine(line)) {
            if (current)
                current->Lines.push_back({QString(), line});
            else
                FPreamble.push_back(line);
            continue;
        }
        // Tested before the search for "=", so "[a=b]" opens a section named "a=b".
        if (line.startsWith(u'[') && line.endsWith(u']') && line.size() >= 2) {
            // A section that appears twice is one section: later keys join the first.
            const QString name = line.mid(1, line.size() - 2).trimmed();
            // Adding a section can move the others in memory, so the pointer is taken afresh at
            // each header.
            current = &SectionForWrite(name);
            continue;
        }
        // Only the first "=" splits: "x=a=b" gives key "x" and value "a=b".
        const qsizetype eq = raw.indexOf(u'=');
        if (!current || eq < 0)
            continue; // no section yet or no "=": not a setting
        const QString key = raw.left(eq).trimmed();
        if (key.isEmpty())
            continue;
        // The value is kept exactly as it stands: a station name may begin or end with spaces.
        current->Lines.push_back({key, raw.mid(eq + 1)});
    }
}

bool TIniFile::LoadFromFile(const QString& fileName)
{
    Clear();
    const QFileInfo info(fileName);
    if (!info.exists())
        return false;
    QFile file(fileName);
    // A folder of that name passes the existence test above, so it is caught here and reported as
    // unreadable.
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        throw EVopaError(LangText(QStringLiteral("Kan het bestand niet lezen: %1 (%2)"),
                                  QStringLiteral("Impossible de lire le fichier : %1 (%2)"),
                                  QStringLiteral("Cannot read the file: %1 (%2)"),
                                  QStringLiteral("Die Datei kann nicht gelesen werden: %1 (%2)"))
                             .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    // readAll returns what it got even after an error. Without this check a half-read file would
    // pass for the whole one, and a later save would lose the rest.
    if (file.error() != QFileDevice::NoError) {
        throw EVopaError(LangText(QStringLiteral("Kan het bestand niet lezen: %1 (%2)"),
                                  QStringLiteral("Impossible de lire le fichier : %1 (%2)"),
                                  QStringLiteral("Cannot read the file: %1 (%2)"),
                                  QStringLiteral("Die Datei kann nicht gelesen werden: %1 (%2)"))
                             .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    }
    LoadFromBytes(bytes);
    return true;
}

QByteArray TIniFile::ToBytes() const
{
    QString text;
    for (const QString& line : FPreamble) {
        text += line;
        text += u'\n';
    }
    // A blank line goes before each section, except a first section with no comments above it, so
    // the file does not open with an empty line.
    bool first = FPreamble.empty();
    for (const TSection& s : FSections) {
        if (!first)
            text += u'\n';
        first = false;
        text += u'[';
        text += s.Name;
        text += QStringLiteral("]\n");
        for (const TLine& l : s.Lines) {
            if (l.Key.isEmpty()) {
                text += l.Value;
            } else {
                text += l.Key;
                text += u'=';
                text += l.Value;
            }
            text += u'\n';
        }
    }
    return kBom + text.toUtf8();
}

void TIniFile::SaveToFile(const QString& fileName) const
{
    WriteFileAtomic(fileName, ToBytes());
}

// Needed after an erase, because the sections behind the removed one move down one place: with
// three sections, erasing index 1 turns index 2 into 1. Appending only needs its own entry.
void TIniFile::RebuildIndex()
{
    FIndex.clear();
    for (int i = 0; i < int(FSections.size()); ++i)
        FIndex.insert(AsciiLowerString(FSections[i].Name), i);
}

// Gives nullptr for an unknown name. The pointer is valid only until a section is added or erased.
const TIniFile::TSection* TIniFile::FindSection(const QString& name) const
{
    const auto it = FIndex.constFind(AsciiLowerString(name.trimmed()));
    return it == FIndex.cend() ? nullptr : &FSections[*it];
}

// An existing section keeps its spelling: writing to "database" goes into "[Database]". The
// reference must be used before another section is added or erased.
TIniFile::TSection& TIniFile::SectionForWrite(const QString& name)
{
    const QString clean = OneLine(name.trimmed());
    const QString lower = AsciiLowerString(clean);
    const auto it = FIndex.constFind(lower);
    if (it != FIndex.cend())
        return FSections[*it];
    FSections.push_back({clean, {}});
    FIndex.insert(lower, int(FSections.size()) - 1);
    return FSections.back();
}

// A key that is present without a value gives an empty string, not the default.
QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const TSection* s = FindSection(section);
    if (!s)
        return defaultValue;
    const QString k = key.trimmed();
    for (const TLine& l : s->Lines) {
        // The test for an empty key keeps comments out; otherwise asking for an empty key would
        // return the text of a comment.
        if (!l.Key.isEmpty() && SameTextAscii(l.Key, k))
            return l.Value;
    }
    return defaultValue;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const
{
    int value = defaultValue;
    // A missing key arrives as an empty text, which the parser refuses, so it takes the same way
    // to the default as bad text does.
    if (!ParseIniInteger(ReadString(section, key, QString()), value))
        return defaultValue;
    return value;
}

// Text such as "true" is not a number and therefore gives the default, whichever that is.
bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const QString& section) const
{
    return FindSection(section) != nullptr;
}

// Tells a key with an empty value from a missing one, which ReadString cannot do with an empty
// default.
bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    const TSection* s = FindSection(section);
    if (!s)
        return false;
    const QString k = key.trimmed();
    for (const TLine& l : s->Lines) {
        if (!l.Key.isEmpty() && SameTextAscii(l.Key, k))
            return true;
    }
    return false;
}

QStringList TIniFile::Sections() const
{
    QStringList result;
    result.reserve(qsizetype(FSections.size()));
    for (const TSection& s : FSections)
        result << s.Name;
    return result;
}

QStringList TIniFile::Keys(const QString& section) const
{
    QStringList result;
    const TSection* s = FindSection(section);
    if (!s)
        return result;
    QHash<QString, bool> seen;
    for (const TLine& l : s->Lines) {
        if (l.Key.isEmpty())
            continue;
        const QString lower = AsciiLowerString(l.Key);
        // Of "Map" and a later "map" only "Map" is listed, the spelling whose value ReadString
        // returns.
        if (seen.contains(lower))
            continue;
        seen.insert(lower, true);
        result << l.Key;
    }
    return result;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const QString k = KeyName(key);
    // Leaves before the section is looked up, so a blank key does not create an empty section.
    // Stored, it would count as a comment line.
    if (k.isEmpty())
        return;
    TSection& s = SectionForWrite(section);
    const QString v = OneLine(value);
    bool found = false;
    for (auto it = s.Lines.begin(); it != s.Lines.end();) {
        if (!it->Key.isEmpty() && SameTextAscii(it->Key, k)) {
            // Once the first match has the new value, further ones are removed: writing 9 to "a"
            // in a=1, b=2, A=3 leaves a=9, b=2. The erase already yields the next line, so the
            // increment is skipped.
            if (found) {
                it = s.Lines.erase(it);
                continue;
            }
            it->Value = v;
            found = true;
        }
        ++it;
    }
    if (!found)
        s.Lines.push_back({k, v});
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::EraseSection(const QString& section)
{
    const auto it = FIndex.constFind(AsciiLowerString(section.trimmed()));
    if (it == FIndex.cend())
        return;
    // The position is read from the hash before RebuildIndex empties it. Comments stored in the
    // section go with it, including those just above the next header.
    FSections.erase(FSections.begin() + *it);
    RebuildIndex();
}

void TIniFile::DeleteKey(const QString& section, const QString& key)
{
    const auto it = FIndex.constFind(AsciiLowerString(section.trimmed()));
    if (it == FIndex.cend())
        return;
    auto& lines = FSections[*it].Lines;
    const QString k = key.trimmed();
    // Removes duplicates too, or a later one would surface as the key's value. The section itself
    // stays, even without lines.
    std::erase_if(lines, [&](const TLine& l) { return !l.Key.isEmpty() && SameTextAscii(l.Key, k); });
}

} // namespace vopa
