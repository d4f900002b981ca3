/*
 * Lists the audio files of a folder and reads what can be known of one file: duration, tags, album
 * art, tempo and a readable summary. Tags and embedded pictures go through the tag readers, while
 * length, format and tempo come from a BASS decoding stream held by a small owner class. The
 * functions keep no state between calls, so they need no order among themselves. A file that BASS
 * can't open gives zero or an empty result, whereas a folder that can't be read throws.
 */
#include "uFiles.h"

#include "core/uCollation.h"
#include "core/uError.h"
#include "core/uLanguage.h"
#include "core/uUtils.h"
#include "uId3.h"
#include "uTagReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <limits>

namespace vopa {

using namespace vopa::audio;

namespace {

// With BASS_STREAM_DECODE nothing is played: the stream only yields data when it is asked for, so
// these functions make no sound.
constexpr DWORD kTagFlags = BASS_UNICODE | BASS_STREAM_DECODE;
// Prescan reads the whole file when it is opened, which makes MP3 lengths exact but costs time. It
// is therefore left out where only tags or the tempo are wanted.
constexpr DWORD kLengthFlags = kTagFlags | BASS_STREAM_PRESCAN;
constexpr DWORD kBpmFlags = kTagFlags | BASS_SAMPLE_FLOAT;
constexpr double kBpmWindowSeconds = 30.0;

// A decoding stream that is freed on every way out.
class TDecodeStream
{
public:
    TDecodeStream(const QString& fileName, DWORD flags) : FHandle(BASS_StreamCreateFile(fileName, flags)) {}
    ~TDecodeStream()
    {
        if (FHandle)
            BASS_StreamFree(FHandle);
    }
    // Two owners of one handle would free the stream twice, so copying is ruled out.
    TDecodeStream(const TDecodeStream&) = delete;
    TDecodeStream& operator=(const TDecodeStream&) = delete;

    HSTREAM Handle() const { return FHandle; }
    explicit operator bool() const { return FHandle != 0; }

    // Length in seconds; negative when unknown.
    double LengthSeconds() const
    {
        const QWORD bytes = BASS_ChannelGetLength(FHandle, BASS_POS_BYTE);
        // BASS reports a failure as all bits set; converted as a byte count, it would look like an
        // enormous length.
        if (bytes == QWORD(-1))
            return -1.0;
        return BASS_ChannelBytes2Seconds(FHandle, bytes);
    }

private:
    // Zero when the file could not be opened; callers test the object before using the handle.
    HSTREAM FHandle;
};

// Zero, negative (the "unknown" of LengthSeconds) and NaN all give 0, because none of them is
// greater than 0. Otherwise rounds to the nearest millisecond: 0.0006 s gives 1.
qint64 secondsToMs(double seconds)
{
    return seconds > 0 ? qint64(std::llround(seconds * 1000.0)) : 0;
}

// printf-style number with the locale's decimal separator (and no digit grouping).
QString withDecimalSeparator(QString text)
{
    // Replaces every dot, so the text may hold no dot besides the decimal one.
    return text.replace(QLatin1Char('.'), QLocale().decimalPoint());
}

// The separator a locale's short date or time format puts between its fields.
QString formatSeparator(const QString& format, const QString& fallback)
{
    // Returns the first character that is neither letter, space nor quoted, once a field letter
    // has been seen: "dd-MM-yy" gives "-". Text in single quotes is literal and is skipped, and a
    // format with only spaces between its fields gives the fallback.
    bool inQuote = false;
    bool seenField = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\'')) {
            inQuote = !inQuote;
            continue;
        }
        if (inQuote)
            continue;
        if (c.isLetter()) {
            seenField = true;
            continue;
        }
        if (seenField && !c.isSpace())
            return QString(c);
    }
    return fallback;
}

// The order is fixed at day, month, year and a 24-hour time; only the separators follow the
// locale. With "-" and ":", 5 March 2024 at 9:07 becomes "05-03-2024 09:07".
QString modifiedText(const QDateTime& t)
{
    const QLocale locale;
    const QString d = formatSeparator(locale.dateFormat(QLocale::ShortFormat), QStringLiteral("/"));
    const QString s = formatSeparator(locale.timeFormat(QLocale::ShortFormat), QStringLiteral(":"));
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const QDate date = t.date();
    const QTime time = t.time();
    return two(date.day()) + d + two(date.month()) + d +
           QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')) + QLatin1Char(' ') +
           two(time.hour()) + s + two(time.minute());
}

// Changes a to z only, so the result doesn't depend on the language and accented letters stay as
// they are.
QString asciiUpper(QString s)
{
    for (QChar& c : s) {
        if (c.unicode() >= u'a' && c.unicode() <= u'z')
            c = QChar(char16_t(c.unicode() - (u'a' - u'A')));
    }
    return s;
}

// The folder part of a file name, with its trailing separator ("" when there is none).
QString folderOf(const QString& name)
{
    // Without a slash lastIndexOf gives -1, so left(0) returns the empty text.
    return name.left(name.lastIndexOf(QLatin1Char('/')) + 1);
}

// The order of the names is their priority: a tag that is missing or blank after trimming passes
// the turn to the next name.
QString firstValue(const TTagList& tags, std::initializer_list<const char16_t*> names)
{
    for (const char16_t* n : names) {
        const QString v = TrimTagText(tags.Value(QString::fromUtf16(n)));
        if (!v.isEmpty())
            return v;
    }
    return {};
}

} // namespace

// An empty path, or one that is not an existing folder, gives an empty list; only a folder that
// exists but can't be opened throws. With measure on, each audio file is opened and prescanned,
// which can be slow for a large folder.
std::vector<TFolderFile> ScanFolder(const QString& path, bool measure)
{
    std::vector<TFolderFile> files;
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return files;
    // The listing itself reports no errors: ask the system whether the folder can be read at all.
    if (DIR* handle = ::opendir(QFile::encodeName(path).constData()))
        ::closedir(handle);
    else
        throw EVopaError(QString::fromLocal8Bit(std::strerror(errno)));
    QString folder = path;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() || !IsAudioFile(entry.fileName()))
            continue;
        TFolderFile f;
        f.Name = entry.fileName();
        f.FullName = folder + f.Name;
        // IsAudioFile has already made sure that there is a dot: "Song.mp3" gives "MP3".
        f.Ext = asciiUpper(f.Name.mid(f.Name.lastIndexOf(QLatin1Char('.')) + 1));
        f.Size = entry.size();
        f.Modified = entry.lastModified();
        if (measure)
            f.DurationMs = FileDurationMs(f.FullName);
        files.push_back(std::move(f));
    }
    // The listing is requested unsorted because the order is set here, by the name comparison of
    // the interface.
    std::sort(files.begin(), files.end(),
              [](const TFolderFile& a, const TFolderFile& b) { return InterfaceNameLess(a.Name, b.Name); });
    return files;
}

// Judges by the name alone and by its last extension, ignoring ASCII case: "A.MP3" passes,
// "a.mp3.bak" doesn't.
bool IsAudioFile(const QString& name)
{
    static const std::array<QLatin1StringView, 15> kExtensions{
        QLatin1StringView(".mp3"), QLatin1StringView(".mp2"),  QLatin1StringView(".mp1"),
        QLatin1StringView(".wav"), QLatin1StringView(".aif"),  QLatin1StringView(".aiff"),
        QLatin1StringView(".ogg"), QLatin1StringView(".opus"), QLatin1StringView(".flac"),
        QLatin1StringView(".ape"), QLatin1StringView(".wv"),   QLatin1StringView(".m4a"),
        QLatin1StringView(".mp4"), QLatin1StringView(".aac"),  QLatin1StringView(".webm")};
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString ext = AsciiLowerString(name.mid(dot));
    return std::any_of(kExtensions.begin(), kExtensions.end(), [&](QLatin1StringView e) { return ext == e; });
}

// A result of 0 means that the file could not be opened or that its length is unknown.
qint64 FileDurationMs(const QString& name)
{
    const TDecodeStream stream(name, kLengthFlags);
    if (!stream)
        return 0;
    return secondsToMs(stream.LengthSeconds());
}

void ReadFileTags(const QString& name, TTagList& list)
{
    ReadTags(ReadFileTagBlocks(name, false), list);
}

QByteArray ReadAlbumArt(const QString& name)
{
    if (!QFileInfo::exists(name))
        return {};
    // The stream is only a test that BASS accepts the file; the picture itself comes from the tag
    // blocks.
    const TDecodeStream stream(name, kTagFlags);
    if (!stream)
        return {};
    return AlbumArtFromBlocks(ReadFileTagBlocks(name, true));
}

// Returns 0 when there is no usable value. TEMPO is consulted only when BPM is blank; a BPM tag
// that holds no number gives 0 without a second try.
double ReadTagBpm(const QString& name)
{
    if (!QFileInfo::exists(name))
        return 0;
    TTagList tags;
    {
        const TDecodeStream stream(name, kTagFlags);
        if (!stream)
            return 0;
        ReadFileTags(name, tags);
    }
    QString text = TrimTagText(tags.Value(QStringLiteral("BPM")));
    if (text.isEmpty())
        text = TrimTagText(tags.Value(QStringLiteral("TEMPO")));
    const QLocale locale;
    // Tags may be written with a dot or a comma. Both become the locale's decimal sign, so "128.5"
    // and "128,5" parse alike.
    text.replace(QLatin1Char('.'), locale.decimalPoint()).replace(QLatin1Char(','), locale.decimalPoint());
    bool ok = false;
    const double bpm = locale.toDouble(text, &ok);
    if (!ok || !std::isfinite(bpm) || bpm < 0 || bpm > 400)
        return 0;
    return bpm;
}

bool BpmEstimatorAvailable()
{
    return true;
}

// Picks where the 30 s window begins: at startMs or a quarter of the track, whichever is later,
// but early enough to fit before the end. For 200 s and 10000 ms that is 50 s. For 36 s and 20000
// ms it is 20 s, pulled back to 6 s. A track of 30 s or less starts at 0.
double BpmWindowStart(double lengthSeconds, qint64 startMs)
{
    double start = std::max({0.0, double(startMs) / 1000.0, lengthSeconds / 4.0});
    if (lengthSeconds > kBpmWindowSeconds)
        start = std::min(start, lengthSeconds - kBpmWindowSeconds);
    else
        start = 0;
    return start;
}

double EstimateBpm(const QString& name, qint64 startMs)
{
    if (!BpmEstimatorAvailable() || !QFileInfo::exists(name))
        return 0;
    const TDecodeStream stream(name, kBpmFlags);
    if (!stream)
        return 0;
    // An unknown length (-1) is raised to 0, which makes the window start at the beginning.
    const double start = BpmWindowStart(std::max(0.0, stream.LengthSeconds()), startMs);
    // The search range is packed into one number, the lowest tempo in the low 16 bits and the
    // highest in the high 16 bits: 60 to 180 BPM.
    const float bpm =
        BASS_FX_BPM_DecodeGet(stream.Handle(), start, start + kBpmWindowSeconds, 60 | (180 << 16), 0);
    BASS_FX_BPM_Free(stream.Handle());
    // The range test also turns the negative result of a failed detection into 0.
    return (bpm >= 60 && bpm <= 180) ? double(bpm) : 0;
}

QString FormatFileSize(qint64 bytes)
{
    // Below 1048576 bytes (1024 × 1024) the size is in whole kB: 512000 gives "500 kB". From there
    // on it is in MB with one decimal: 1572864 gives 1.5 MB.
    if (bytes < 1048576)
        return withDecimalSeparator(QString::asprintf("%.0f kB", double(bytes) / 1024.0));
    return withDecimalSeparator(QString::asprintf("%.1f MB", double(bytes) / 1048576.0));
}

QString FormatFileDuration(qint64 ms)
{
    // Capping keeps the addition of 999 below from overflowing.
    const qint64 capped = std::min(ms, std::numeric_limits<qint64>::max() - 999);
    // Rounds up to whole seconds, so 1 ms shows as 00:01 and 61001 ms as 01:02. Negative input
    // shows as 00:00.
    const qint64 seconds = std::max<qint64>(0, (capped + 999) / 1000);
    if (seconds < 3600)
        return QString::asprintf("%.2lld:%.2lld", seconds / 60, seconds % 60);
    return QString::asprintf("%lld:%.2lld:%.2lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

QString FileInfoText(const QString& name)
{
    const QFileInfo info(name);
    // A folder is reported as not found too, since only files can be described.
    if (!info.exists() || info.isDir())
        return LangText(QStringLiteral("Bestand niet gevonden:"), QStringLiteral("Fichier introuvable :"),
                        QStringLiteral("File not found:"), QStringLiteral("Datei nicht gefunden:")) +
               QStringLiteral("\r\n") + name;

    QString text;
    const auto line = [&](const QString& s) { text += s + QStringLiteral("\r\n"); };
    // Leaves out the whole line when the value is empty, so callers needn't test for missing tags.
    const auto captioned = [&](const QString& caption, const QString& value) {
        if (!value.isEmpty())
            line(caption + QStringLiteral(": ") + value);
    };

    captioned(LangText(QStringLiteral("Bestand"), QStringLiteral("Fichier"), QStringLiteral("File"),
                       QStringLiteral("Datei")),
              info.fileName());
    captioned(LangText(QStringLiteral("Map"), QStringLiteral("Dossier"), QStringLiteral("Folder"),
                       QStringLiteral("Ordner")),
              folderOf(name));
    captioned(LangText(QStringLiteral("Grootte"), QStringLiteral("Taille"), QStringLiteral("Size"),
                       QStringLiteral("Größe")),
              FormatFileSize(info.size()));
    if (const QDateTime modified = info.lastModified(); modified.isValid())
        captioned(LangText(QStringLiteral("Gewijzigd"), QStringLiteral("Modifié"), QStringLiteral("Modified"),
                           QStringLiteral("Geändert")),
                  modifiedText(modified));

    TTagList tags;
    {
        const TDecodeStream stream(name, kLengthFlags);
        if (!stream) {
            // Read straight after the failed open, because a later BASS call would replace the
            // error code.
            const int code = BASS_ErrorGetCode();
            line(QString());
            line(LangText(QStringLiteral("Niet te lezen door BASS (fout %1)."),
                          QStringLiteral("Illisible par BASS (erreur %1)."),
                          QStringLiteral("Could not be read by BASS (error %1)."),
                          QStringLiteral("Von BASS nicht lesbar (Fehler %1)."))
                     .arg(code));
            // The lines gathered from the file system are still returned, followed by the error.
            return text;
        }
        // An unknown length is negative and gets no line; a length of zero is shown as 00:00.
        if (const double seconds = stream.LengthSeconds(); seconds >= 0)
            captioned(QStringLiteral("Duur"), FormatFileDuration(secondsToMs(seconds)));
        BASS_CHANNELINFO channel{};
        if (BASS_ChannelGetInfo(stream.Handle(), &channel)) {
            const QString chans = channel.chans == 1   ? QStringLiteral("mono")
                                  : channel.chans == 2 ? QStringLiteral("stereo")
                                                       : QStringLiteral("%1 kanalen").arg(channel.chans);
            captioned(QStringLiteral("Formaat"), QStringLiteral("%1 Hz, %2").arg(channel.freq).arg(chans));
        }
        float bitrate = 0;
        if (BASS_ChannelGetAttribute(stream.Handle(), BASS_ATTRIB_BITRATE, &bitrate) && bitrate > 0)
            captioned(QStringLiteral("Bitrate"), QString::asprintf("%.0f kbps", double(bitrate)));
        ReadFileTags(name, tags);
    }

    if (!tags.IsEmpty()) {
        line(QString());
        // The names with © and "trkn" are those of MP4 files; they are tried after the common
        // names.
        captioned(QStringLiteral("Titel"), firstValue(tags, {u"TITLE", u"©nam"}));
        captioned(QStringLiteral("Artiest"), firstValue(tags, {u"ARTIST", u"ALBUMARTIST", u"©ART"}));
        captioned(QStringLiteral("Album"), firstValue(tags, {u"ALBUM", u"©alb"}));
        captioned(QStringLiteral("Jaar"), firstValue(tags, {u"DATE", u"YEAR", u"©day"}));
        captioned(QStringLiteral("Genre"), firstValue(tags, {u"GENRE", u"©gen"}));
        captioned(QStringLiteral("Spoor"), firstValue(tags, {u"TRACKNUMBER", u"TRACK", u"trkn"}));
        captioned(QStringLiteral("BPM"), firstValue(tags, {u"BPM", u"TEMPO"}));
    }
    return text;
}

} // namespace vopa
