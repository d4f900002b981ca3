#pragma once
// The texts of the personal playlist tab and its editor in the current interface language, and
// the small rules behind what they show (total time, the delete question's date, where a drop
// lands). No widgets: the rules are tested as tables.
//
// Every function: main thread (the interface language is the main thread's).

#include "library/uMediaRecords.h"

#include <QDate>
#include <QList>
#include <QLocale>
#include <QString>

namespace vopa {

// The played mark after a step's description.
inline constexpr const char16_t* kPlayedMark = u"  \u2713";

QString PlaylistTabCaption();
QString PlaylistImportCaption();
QString PlaylistDeleteCaption();
QString PlaylistEditCaption();
QString PlaylistCloseEditorCaption();
QString PlaylistEditorTitleCaption();
QString PlaylistEditorDateCaption();
QString PlaylistEditorHourCaption();
QString PlaylistSaveCaption();
QString PlaylistNewCaption();
QString PlaylistRemoveItemCaption();
QString PlaylistSearchHint();
QString PlaylistSearchTip();
QString PlaylistFoldersTip();
QString PlaylistBrowseCaption();
// The quick search box's clear button.
QString PlaylistClearSearchCaption();
QString PlaylistStepColumnCaption();
QString PlaylistDescriptionColumnCaption();
QString PlaylistStepsText(int ACount);
QString PlaylistNoPlaylistText();
QString PlaylistTotalTimePrefix();
QString PlaylistEditorStatusText(int ACount);
QString PlaylistUnavailablePrefix();
QString PlaylistSavedText();
QString PlaylistNotSavedText();
QString PlaylistNothingToSaveText();
QString PlaylistFolderDialogTitle();
QString PlaylistEmptyM3UText();
QString PlaylistImportFailedText();
// The file dialog's filter of the import, the same in every language.
QString PlaylistM3UFilter();

// "%.2d:00" for an hour 0..23.
QString HourText(int AHour);
// The sum of the positive durations plus 500 ms, as "hh:mm:ss" (rounded to the nearest second;
// hours not limited to two digits).
QString PlaylistTotalTime(const QList<TLocalPlaylistItem>& AItems);
// The separator of the locale's short date format ("-", "/", "." ...); "/" when it has none.
QString DateSeparator(const QLocale& ALocale = QLocale());
// The delete question for a date and hour: day, month, four-digit year joined by ASeparator.
QString PlaylistDeleteQuestion(const QDate& ADate, int AHour, const QString& ASeparator = DateSeparator());

// Where a drop lands: the row under the mouse (plus one on its lower half), or the end of the
// list when the mouse is over no row (ARow < 0); always within 0..ACount.
int DropInsertPosition(int ARow, bool ALowerHalf, int ACount);
// Moves step AFrom to the drop position APosition (as given by DropInsertPosition, counted
// before the step is taken out). Returns the index it ends at, -1 (nothing moved) for an
// invalid AFrom.
int MovePlaylistStep(QList<TLocalPlaylistItem>& AItems, int AFrom, int APosition);

} // namespace vopa
