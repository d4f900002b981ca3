#pragma once
// The file side of the media library: the playable files of a folder with their durations, the
// tags and cover picture of a file, its BPM tag, the BPM estimate from the audio, and the
// information text of the folder browser. Every function opens and frees its own decoding
// stream of the audio layer; a file that cannot be decoded never throws.

#include "audio/bass.h"
#include "uTagList.h"
#include "uTags.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <vector>

namespace vopa {

// One playable file of a folder.
struct TFolderFile
{
    QString FullName;      // folder path with a trailing "/", then Name
    QString Name;          // file name with extension, as listed
    QString Ext;           // extension without its dot, in ASCII capitals ("MP3")
    qint64 Size = 0;       // bytes
    QDateTime Modified;    // last-write time in local time; invalid when unknown
    qint64 DurationMs = 0; // measured with FileDurationMs; 0 when the file cannot be decoded
    double Bpm = 0;        // the BPM tag, read with the duration; 0 when none (or not read yet)
};

// The playable files of one folder (no subfolders, hidden files included), each with its
// duration, sorted by name in the interface collation (InterfaceNameLess). Empty when the path is
// empty or not a folder; throws EVopaError with the system's reason when the folder exists but
// cannot be listed. With `measure` it prescans every file (takes time on large folders);
// without, every duration is 0 and only the folder is listed. Any thread.
std::vector<TFolderFile> ScanFolder(const QString& path, bool measure = true);

// True when the extension (from the last ".") is one of the 15 playable ones. Any thread.
bool IsAudioFile(const QString& name);

// Exact duration in milliseconds (prescan), 0 when the file cannot be decoded. Any thread.
qint64 FileDurationMs(const QString& name);

// Appends the tags of a file to `list` (sources in the order of ReadTags in uTags.h), read
// straight from the file; whether it decodes is the caller's question. Any thread; blocks on
// the disk.
void ReadFileTags(const QString& name, TTagList& list);

// Bytes of the embedded picture file, empty when there is none or the file cannot be decoded.
// Any thread.
QByteArray ReadAlbumArt(const QString& name);

// The BPM tag ("BPM", else "TEMPO"; "." and "," both read as the decimal separator); 0 when
// none, not a number, below 0 or above 400. Main thread.
double ReadTagBpm(const QString& name);

// Always true: the estimator is built into the audio layer. Any thread.
bool BpmEstimatorAvailable();

// Start in seconds of the 30-second BPM window of a file of `lengthSeconds`: a quarter into the
// file or `startMs` when that is later, never closer than 30 s to the end; 0 for files of 30 s
// or less. Any thread.
double BpmWindowStart(double lengthSeconds, qint64 startMs);

// The BPM (60 to 180) estimated over that window, 0 when there is no estimate. Blocks while it
// decodes up to 30 s of audio. Main thread.
double EstimateBpm(const QString& name, qint64 startMs);

// "%.0f kB" below 1 MiB, else "%.1f MB", with the locale's decimal separator. Any thread.
QString FormatFileSize(qint64 bytes);

// Rounded up to whole seconds: "mm:ss" below an hour, else "h:mm:ss". Any thread.
QString FormatFileDuration(qint64 ms);

// The folder browser's information text of a file: lines each ending in CR LF, in the interface
// language. Any thread.
QString FileInfoText(const QString& name);

} // namespace vopa
