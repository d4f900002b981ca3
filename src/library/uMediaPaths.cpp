/*
 * Builds, translates and completes the paths of stored media files. JoinMediaPath and
 * JoinMediaPathUtf8 apply one set of text rules to two representations, so a change to one belongs
 * in the other as well. LocalMediaFile chains the opening steps: MapMediaPath rewrites the text,
 * then ResolveMediaFile looks on disk. Neither step reports failure: a path that cannot be mapped
 * or completed comes back as text, and the caller notices when opening it.
 */
#include "uMediaPaths.h"

#include "core/uUtils.h"
#include "uVopaSqlite.h"

#include <QDir>
#include <QFileInfo>
#include <QVarLengthArray>

namespace vopa {

namespace {

bool IsSeparator(QChar c)
{
    return c == u'\\' || c == u'/';
}

bool IsAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

// A drive ("C:") or share ("\\") of its own: a path that names its place without a folder.
bool HasOwnDrive(const QString& s)
{
    // The size test guards the two index reads. "C:song.mp3" counts as having a drive, since no
    // separator is asked for after the colon.
    return (s.size() >= 2 && IsAsciiLetter(s[0]) && s[1] == u':') || s.startsWith(QLatin1String("\\\\"));
}

} // namespace

QString JoinMediaPath(const QString& AFolder, const QString& AName)
{
    const QString folder = TrimSpaceControl(AFolder);
    const QString name = TrimSpaceControl(AName);
    if (name.isEmpty())
        return folder;
    if (folder.isEmpty())
        return name;
    if (HasOwnDrive(name))
        return name;
    // Avoids a doubled separator for a drive root: "D:\" and "a.mp3" give "D:\a.mp3", while
    // "D:\Music" gets one added.
    if (folder.endsWith(u'\\'))
        return folder + name;
    return folder + u'\\' + name;
}

QString JoinMediaPathUtf8(QByteArrayView AFolder, QByteArrayView AName)
{
    // Every character the rules look at is ASCII, so they hold byte for byte in UTF-8.
    auto trim = [](QByteArrayView v) {
        qsizetype b = 0;
        qsizetype e = v.size();
        // The cast matters where char is signed: bytes of a multi-byte character would be negative
        // there and be trimmed as if they were control characters.
        while (b < e && static_cast<unsigned char>(v[b]) <= 0x20)
            ++b;
        while (e > b && static_cast<unsigned char>(v[e - 1]) <= 0x20)
            --e;
        // For an all-blank value both loops meet at the end, so the slice is empty and never
        // negative. The view still points into the caller's bytes.
        return v.sliced(b, e - b);
    };
    const QByteArrayView folder = trim(AFolder);
    const QByteArrayView name = trim(AName);
    if (name.isEmpty())
        return QString::fromUtf8(folder);
    const bool ownDrive = (name.size() >= 2 && name[1] == ':' &&
                           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) ||
                          (name.size() >= 2 && name[0] == '\\' && name[1] == '\\');
    if (folder.isEmpty() || ownDrive)
        return QString::fromUtf8(name);
    // Paths up to 512 bytes are joined on the stack; longer ones make the array move to the heap.
    QVarLengthArray<char, 512> joined;
    joined.append(folder.data(), folder.size());
    if (!folder.endsWith('\\'))
        joined.append('\\');
    joined.append(name.data(), name.size());
    return QString::fromUtf8(joined.data(), joined.size());
}

const QStringList& MediaExtensionPreference()
{
    // The position in this list is the rank ResolveMediaFile compares, so reordering it changes
    // which file is picked when several share a name.
    static const QStringList list{QStringLiteral(".mp3"),  QStringLiteral(".wav"),  QStringLiteral(".flac"),
                                  QStringLiteral(".ogg"),  QStringLiteral(".opus"), QStringLiteral(".m4a"),
                                  QStringLiteral(".aac"),  QStringLiteral(".mp4"),  QStringLiteral(".aif"),
                                  QStringLiteral(".aiff"), QStringLiteral(".wv"),   QStringLiteral(".ape"),
                                  QStringLiteral(".alac"), QStringLiteral(".webm")};
    return list;
}

QString ResolveMediaFile(const QString& AFileName)
{
    if (AFileName.isEmpty())
        return AFileName;
    // Ends at -1 when there is no separator; then the whole text is the last part and the folder
    // part is empty.
    qsizetype sep = AFileName.size() - 1;
    while (sep >= 0 && !IsSeparator(AFileName[sep]))
        --sep;
    const QString last = AFileName.mid(sep + 1);
    // A dot anywhere in the last part counts as an extension being present, so such a name is
    // returned without touching the disk.
    if (last.contains(u'.'))
        return AFileName;
    const QFileInfo exact(AFileName);
    // A file that really is stored without an extension wins over completed candidates. A folder
    // of that name does not count.
    if (exact.exists() && !exact.isDir())
        return AFileName;
    if (last.isEmpty())
        return AFileName;

    const QString folderPart = AFileName.left(sep + 1);
    const QDir dir(folderPart.isEmpty() ? QStringLiteral(".") : folderPart);
    if (!dir.exists())
        return AFileName;
    const QStringList entries =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    const QStringList& pref = MediaExtensionPreference();
    // Starts one past the last rank, and each hit lowers it, so the inner loop tests only better
    // extensions. With "song.wav" (rank 1) listed first, "song.mp3" (rank 0) still replaces it; in
    // the other order the wav is no longer compared. Names differing only in case tie, and the
    // first one listed stays.
    qsizetype bestRank = pref.size();
    QString best;
    for (const QString& entry : entries) {
        const qsizetype dot = entry.lastIndexOf(u'.');
        if (dot < 0)
            continue;
        if (!SameTextAscii(entry.left(dot), last))
            continue;
        const QString ext = entry.mid(dot);
        for (qsizetype r = 0; r < bestRank; ++r) {
            if (SameTextAscii(ext, pref[r])) {
                bestRank = r;
                best = entry;
                break;
            }
        }
    }
    if (best.isEmpty())
        return AFileName;
    // The folder part kept its separator, and the entry brings the spelling found on disk, which
    // matters on a case-sensitive file system.
    return folderPart + best;
}

QString MapMediaPath(const QString& APath, const QList<TPathMapping>& AMappings)
{
    const TPathMapping* best = nullptr;
    qsizetype bestLen = -1;
    for (const auto& m : AMappings) {
        const QString& from = m.From;
        // Shorter or equally long prefixes are skipped, so of two equal mappings the first in the
        // list wins. The size test also keeps the index reads below within the path.
        if (from.isEmpty() || from.size() > APath.size() || from.size() <= bestLen)
            continue;
        bool match = true;
        for (qsizetype i = 0; i < from.size() && match; ++i) {
            const QChar a = APath[i];
            const QChar b = from[i];
            match = (IsSeparator(a) && IsSeparator(b)) || AsciiLower(a) == AsciiLower(b);
        }
        // The prefix must end at a separator, so "D:\Music" does not claim "D:\Musicals".
        if (match && !IsSeparator(from.back()) && from.size() < APath.size() &&
            !IsSeparator(APath[from.size()]))
            match = false;
        if (match) {
            best = &m;
            bestLen = from.size();
        }
    }
    QString result;
    // Exactly one separator has to stand at the joint. With "D:\Music" mapped to "/mnt/music/",
    // the rest "\a.mp3" loses its own; with "D:\" mapped to "/mnt/d", the rest "a.mp3" gets one
    // added.
    if (best) {
        QString rest = APath.mid(bestLen);
        QString to = best->To;
        if (!to.isEmpty() && IsSeparator(to.back()) && !rest.isEmpty() && IsSeparator(rest.front()))
            rest.remove(0, 1);
        else if (!to.isEmpty() && !IsSeparator(to.back()) && !rest.isEmpty() && !IsSeparator(rest.front()))
            to += u'/';
        result = to + rest;
    } else {
        // Returned before the replacement below, so an unmapped Windows path keeps its
        // backslashes.
        if (HasOwnDrive(APath))
            return APath;
        result = APath;
    }
    result.replace(u'\\', u'/');
    return result;
}

QString LocalMediaFile(const QString& AFileName, const QList<TPathMapping>& AMappings)
{
    // Mapping has to come first, because the folder can be listed only under its local name.
    return ResolveMediaFile(MapMediaPath(AFileName, AMappings));
}

} // namespace vopa
