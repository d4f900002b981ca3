/*
 * Computes what the folder tab shows from the values it is handed and keeps no state between
 * calls. A scanned list gets its order from SortFolderFiles, and one entry of it becomes a player
 * item through FolderFileMediaItem. The other functions return a width, a picture or a text;
 * LangText is given the texts in the order Dutch, French, English, German.
 */
#include "uFolderBrowser.h"

#include "core/uCollation.h"
#include "core/uLanguage.h"

#include <algorithm>

namespace vopa {

void SortFolderFiles(std::vector<TFolderFile>& AFiles, int AColumn, bool ADescending)
{
    // Names the collation calls equal (a.mp3 and A.mp3 side by side) still get one fixed order.
    const auto byName = [](const TFolderFile& a, const TFolderFile& b) {
        const int c = CompareInterfaceText(a.Name, b.Name);
        return c != 0 ? c : a.Name.compare(b.Name);
    };
    const auto compare = [&](const TFolderFile& a, const TFolderFile& b) {
        // Durations decide only in the duration column and only when they differ; otherwise the
        // names do. Files with 0 ms therefore stand ahead of the longer ones in ascending order,
        // sorted by name among themselves.
        if (AColumn == kFolderColumnDuration && a.DurationMs != b.DurationMs)
            return a.DurationMs < b.DurationMs ? -1 : 1;
        return byName(a, b);
    };
    std::stable_sort(AFiles.begin(), AFiles.end(), [&](const TFolderFile& a, const TFolderFile& b) {
        // Swapping the arguments keeps the comparison strict: two equal entries give false both
        // ways. Negating the result would claim that each comes before the other, which
        // std::stable_sort does not allow.
        return ADescending ? compare(b, a) < 0 : compare(a, b) < 0;
    });
}

QString FolderStatusText(const QString& APath, int ACount)
{
    if (APath.isEmpty())
        return {};
    if (ACount == 1)
        return APath + QStringLiteral("  -  ") +
               LangText(QStringLiteral("1 geluidsbestand"), QStringLiteral("1 fichier audio"),
                        QStringLiteral("1 audio file"), QStringLiteral("1 Audiodatei"));
    // The two-argument arg fills both markers in one pass, so a path that itself contains "%2"
    // stays intact. Two chained calls could put the count into the path.
    return LangText(QStringLiteral("%1  -  %2 geluidsbestanden"), QStringLiteral("%1  -  %2 fichiers audio"),
                    QStringLiteral("%1  -  %2 audio files"), QStringLiteral("%1  -  %2 Audiodateien"))
        .arg(APath, QString::number(ACount));
}

int FolderNameColumnWidthFor(int AClientWidth, int ADurationWidth, int AScrollBarWidth)
{
    // With a duration column of 90 and a scroll bar of 17, a client width of 700 gives 593. A
    // client width of 250 would leave 143, so the minimum of 200 applies and the columns exceed
    // the list.
    return std::max(kFolderNameColumnMinimum, AClientWidth - ADurationWidth - AScrollBarWidth);
}

TMediaItem FolderFileMediaItem(const TFolderFile& AFile)
{
    TMediaItem item;
    item.Kind = mkMusic;
    // Only the last dot counts: "a.b.mp3" gives the title "a.b", and ".mp3" gives an empty one.
    const qsizetype dot = AFile.Name.lastIndexOf(QLatin1Char('.'));
    item.Title = dot >= 0 ? AFile.Name.left(dot) : AFile.Name;
    item.FileName = AFile.FullName;
    item.Bpm = AFile.Bpm;
    return item;
}

QImage CoverImageFromBytes(const QByteArray& ABytes)
{
    if (ABytes.isEmpty())
        return {};
    // No format given: the readers recognise the picture by its first bytes.
    return QImage::fromData(ABytes);
}

QString FolderTabCaption()
{
    return QStringLiteral("   %1   ")
        .arg(LangText(QStringLiteral("Mappen"), QStringLiteral("Dossiers"), QStringLiteral("Folders"),
                      QStringLiteral("Ordner")));
}

QString FolderInfoTitleText()
{
    return LangText(QStringLiteral("BESTANDSINFO"), QStringLiteral("INFORMATIONS DU FICHIER"),
                    QStringLiteral("FILE INFORMATION"), QStringLiteral("DATEIINFORMATIONEN"));
}

QString FolderColumnCaption(int AColumn)
{
    switch (AColumn) {
    case kFolderColumnName:
        return LangText(QStringLiteral("BESTANDSNAAM"), QStringLiteral("NOM DU FICHIER"),
                        QStringLiteral("FILE NAME"), QStringLiteral("DATEINAME"));
    case kFolderColumnDuration:
        return LangText(QStringLiteral("DUUR"), QStringLiteral("DURÉE"), QStringLiteral("DURATION"),
                        QStringLiteral("DAUER"));
    default:
        return {};
    }
}

QString FolderReadFailedText()
{
    return LangText(QStringLiteral("De map kon niet gelezen worden: "),
                    QStringLiteral("Impossible de lire le dossier : "),
                    QStringLiteral("The folder could not be read: "),
                    QStringLiteral("Der Ordner konnte nicht gelesen werden: "));
}

QString FolderInfoFailedText()
{
    return LangText(QStringLiteral("De gegevens van dit bestand konden niet gelezen worden:"),
                    QStringLiteral("Les informations de ce fichier n'ont pas pu être lues :"),
                    QStringLiteral("The information for this file could not be read:"),
                    QStringLiteral("Die Informationen zu dieser Datei konnten nicht gelesen werden:"));
}

} // namespace vopa
