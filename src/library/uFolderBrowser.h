#pragma once
// The rules of the folder browser tab that need no widget: the order of the files (by name or by
// duration, ascending or descending), the status line, the width of the file name column, the
// media item a file stands for, the cover picture decoded from its bytes, and the tab's texts in
// the four interface languages.

#include "uFiles.h"
#include "uMediaRecords.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <vector>

namespace vopa {

inline constexpr int kFolderColumnName = 0;
inline constexpr int kFolderColumnDuration = 1;
inline constexpr int kFolderColumnCount = 2;
// Designed widths (logical px): the name column is a stretch column, the duration column fixed.
inline constexpr int kFolderNameColumnWidth = 550;
inline constexpr int kFolderDurationColumnWidth = 90;
// The name column never gets narrower than this when a folder is read.
inline constexpr int kFolderNameColumnMinimum = 200;

// Sorts in place. Column 1: by duration (shorter first), equal durations by name; column 0 (and
// any other value): by name only. Names compare in the interface collation (case ignored,
// numbers in natural order), names it calls equal by their code units.
// Descending reverses the whole order, the name tie-break included. Any thread.
void SortFolderFiles(std::vector<TFolderFile>& AFiles, int AColumn, bool ADescending);

// The status line under the list: empty for an empty path; "<path>  -  1 geluidsbestand" for one
// file, else "<path>  -  <n> geluidsbestanden" (also for 0), in the interface language. Main thread.
QString FolderStatusText(const QString& APath, int ACount);

// Width of the name column when a folder is read: everything the duration column and the
// vertical scroll bar leave of the list's client width, at least kFolderNameColumnMinimum.
// Any thread.
int FolderNameColumnWidthFor(int AClientWidth, int ADurationWidth, int AScrollBarWidth);

// The player's item for a listed file: music, titled with the file name without its extension,
// the full path as file name, the tempo of the file's BPM tag as the folder's measuring read it
// (0 before that: the player then estimates it). Reads nothing. Any thread.
TMediaItem FolderFileMediaItem(const TFolderFile& AFile);

// The cover picture of picture-file bytes, the format told by the content (JPEG, PNG, GIF, BMP
// and whatever else the image readers know); a null image when the bytes are no picture.
// Thread of the caller (QImage only).
QImage CoverImageFromBytes(const QByteArray& ABytes);

// Texts of the tab in the interface language. Main thread.
QString FolderTabCaption();    // "   Mappen   " (three spaces each side)
QString FolderInfoTitleText(); // "BESTANDSINFO"
QString FolderColumnCaption(int AColumn);
QString FolderReadFailedText(); // followed by the error text
QString FolderInfoFailedText(); // followed by CR LF and the error text

} // namespace vopa
