/*
 * Supplies the captions, messages and small calculations of the playlist tab and editor. Nearly
 * every text goes through L, which hands four translations to LangText, so a caller has to ask
 * again after a language change. The calculations at the end keep no state: they format hours and
 * totals, build the delete question and work out where a dragged step lands. DropInsertPosition
 * and MovePlaylistStep belong together, the first giving a position in the list before the step is
 * taken out and the second expecting exactly that.
 */
#include "uPlaylistTexts.h"

#include "core/uLanguage.h"

#include <QStringList>
#include <algorithm>

namespace vopa {

namespace {

// The argument order is fixed: Dutch, French, English, German. Swapping two literals still
// compiles and shows the wrong language, so keep the order in every call.
QString L(const char16_t* ANl, const char16_t* AFr, const char16_t* AEn, const char16_t* ADe)
{
    return LangText(QString::fromUtf16(ANl), QString::fromUtf16(AFr), QString::fromUtf16(AEn),
                    QString::fromUtf16(ADe));
}

} // namespace

QString PlaylistTabCaption()
{
    // The spaces are part of the caption and widen the tab; the workspace trims them off where it
    // uses this text as an accessible name.
    return L(u"   Persoonlijke Playlist   ", u"   Playlist personnelle   ", u"   Personal Playlist   ",
             u"   Persönliche Playlist   ");
}

QString PlaylistImportCaption()
{
    return L(u"M3U importeren", u"Importer M3U", u"Import M3U", u"M3U importieren");
}

QString PlaylistDeleteCaption()
{
    return L(u"Verwijderen", u"Supprimer", u"Delete", u"Löschen");
}

QString PlaylistEditCaption()
{
    return L(u"Nieuw/bewerken", u"Nouveau/modifier", u"New/edit", u"Neu/bearbeiten");
}

QString PlaylistCloseEditorCaption()
{
    return L(u"Editor sluiten", u"Fermer l'éditeur", u"Close editor", u"Editor schließen");
}

QString PlaylistEditorTitleCaption()
{
    return L(u"PERSOONLIJKE PLAYLIST", u"PLAYLIST PERSONNELLE", u"PERSONAL PLAYLIST",
             u"PERSÖNLICHE PLAYLIST");
}

QString PlaylistEditorDateCaption()
{
    return L(u"Uitzenddatum", u"Date de diffusion", u"Broadcast date", u"Sendedatum");
}

QString PlaylistEditorHourCaption()
{
    return L(u"Uur", u"Heure", u"Hour", u"Stunde");
}

QString PlaylistSaveCaption()
{
    return L(u"Bewaren", u"Enregistrer", u"Save", u"Speichern");
}

QString PlaylistNewCaption()
{
    return L(u"Nieuw", u"Nouveau", u"New", u"Neu");
}

QString PlaylistRemoveItemCaption()
{
    return L(u"Item Verwijderen", u"Retirer l'élément", u"Remove item", u"Element entfernen");
}

QString PlaylistSearchHint()
{
    return L(u"Zoek in de databank...", u"Rechercher dans la base...", u"Search the database...",
             u"In der Datenbank suchen...");
}

QString PlaylistSearchTip()
{
    return L(
        u"Zoeken in de muziekdatabank; de gevonden tracks komen links in het tabblad Muziek te staan.",
        u"Recherche dans la base musicale ; les pistes trouvées apparaissent à gauche dans l'onglet Musique.",
        u"Searches the music database; the tracks found appear on the left in the Music tab.",
        u"Sucht in der Musikdatenbank; die gefundenen Titel erscheinen links im Reiter Musik.");
}

QString PlaylistFoldersTip()
{
    return L(u"De mappen die je het laatst gebruikte.", u"Les dossiers utilisés en dernier.",
             u"The folders you used last.", u"Die zuletzt verwendeten Ordner.");
}

QString PlaylistBrowseCaption()
{
    return L(u"Map kiezen...", u"Choisir un dossier...", u"Choose folder...", u"Ordner wählen...");
}

QString PlaylistClearSearchCaption()
{
    return L(u"Zoektekst wissen", u"Effacer la recherche", u"Clear the search", u"Suchtext löschen");
}

QString PlaylistStepColumnCaption()
{
    return L(u"VOLGNR.", u"N°", u"NO.", u"NR.");
}

QString PlaylistDescriptionColumnCaption()
{
    return L(u"OMSCHRIJVING", u"DESCRIPTION", u"DESCRIPTION", u"BESCHREIBUNG");
}

QString PlaylistStepsText(int ACount)
{
    // The number is filled in after the language is chosen, so each translation must keep its %1.
    return L(u"%1 playliststappen", u"%1 étapes", u"%1 playlist steps", u"%1 Playlist-Schritte").arg(ACount);
}

QString PlaylistNoPlaylistText()
{
    return L(u"Geen Persoonlijke Playlist voor deze datum en dit uur.",
             u"Aucune playlist locale pour cette date et cette heure.",
             u"No local playlist for this date and hour.",
             u"Keine lokale Playlist für dieses Datum und diese Stunde.");
}

QString PlaylistTotalTimePrefix()
{
    // Ends in a space because the caller appends the time directly.
    return L(u"Totale tijd: ", u"Durée totale : ", u"Total time: ", u"Gesamtzeit: ");
}

QString PlaylistEditorStatusText(int ACount)
{
    return L(u"%1 items - sleep muziek, jingles of bestanden hierheen",
             u"%1 éléments - faites glisser musique, jingles ou fichiers ici",
             u"%1 items - drag music, jingles or files here",
             u"%1 Elemente - Musik, Jingles oder Dateien hierher ziehen")
        .arg(ACount);
}

QString PlaylistUnavailablePrefix()
{
    // The caller appends the error text straight after the trailing space.
    return L(u"Persoonlijke Playlist niet beschikbaar: ", u"Playlists locales indisponibles : ",
             u"Local playlists unavailable: ", u"Lokale Playlists nicht verfügbar: ");
}

QString PlaylistSavedText()
{
    return L(u"De Persoonlijke Playlist is bewaard.", u"La playlist personnelle est enregistrée.",
             u"The Personal Playlist has been saved.", u"Die Persönliche Playlist wurde gespeichert.");
}

QString PlaylistNotSavedText()
{
    return L(u"De Persoonlijke Playlist kon niet worden bewaard.",
             u"La playlist personnelle n'a pas pu être enregistrée.",
             u"The Personal Playlist could not be saved.",
             u"Die Persönliche Playlist konnte nicht gespeichert werden.");
}

QString PlaylistNothingToSaveText()
{
    return L(u"De Persoonlijke Playlist bevat nog geen items.",
             u"La playlist personnelle ne contient encore aucun élément.",
             u"The Personal Playlist does not contain any items yet.",
             u"Die Persönliche Playlist enthält noch keine Elemente.");
}

QString PlaylistFolderDialogTitle()
{
    return L(u"Kies de map met de tracks", u"Choisissez le dossier des pistes",
             u"Choose the folder with the tracks", u"Ordner mit den Tracks wählen");
}

QString PlaylistEmptyM3UText()
{
    return L(u"Het M3U-bestand bevat geen items.", u"Le fichier M3U ne contient aucun élément.",
             u"The M3U file contains no items.", u"Die M3U-Datei enthält keine Elemente.");
}

QString PlaylistImportFailedText()
{
    return L(u"Het M3U-bestand kon niet worden geïmporteerd.", u"Le fichier M3U n'a pas pu être importé.",
             u"The M3U file could not be imported.", u"Die M3U-Datei konnte nicht importiert werden.");
}

QString PlaylistM3UFilter()
{
    // Qt's form of "M3U-playlists (*.m3u;*.m3u8)|*.m3u;*.m3u8|Alle bestanden (*.*)|*.*".
    return QStringLiteral("M3U-playlists (*.m3u *.m3u8);;Alle bestanden (*)");
}

QString HourText(int AHour)
{
    // Hour 7 gives "07:00"; the width of 2 only pads and never cuts.
    return QStringLiteral("%1:00").arg(AHour, 2, 10, QLatin1Char('0'));
}

QString PlaylistTotalTime(const QList<TLocalPlaylistItem>& AItems)
{
    // Starting at 500 makes the integer division below round instead of cut off: 1499 ms gives
    // 1999 / 1000 = 1 second, 1500 ms gives 2. The half second is added once for the sum, not per
    // step, so small remainders of many steps still count.
    qint64 total = 500; // rounds to the nearest second
    for (const TLocalPlaylistItem& item : AItems)
        total += std::max<qint64>(0, item.Media.DurationMs);
    const qint64 seconds = total / 1000;
    // 3,661 seconds becomes "01:01:01". The hours are not taken modulo 24, so 100 hours shows as
    // "100:00:00".
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString DateSeparator(const QLocale& ALocale)
{
    // The first character of the short format that is neither a field letter nor a quote.
    const QString format = ALocale.dateFormat(QLocale::ShortFormat);
    // Text between single quotes is literal in a Qt date format, so punctuation in it is no
    // separator. A doubled quote flips the flag twice and leaves it as it was.
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        // "dd-MM-yy" gives "-" and "d/MM/yyyy" gives "/"; the first match wins.
        if (!quoted && !c.isLetter() && !c.isSpace())
            return QString(c);
    }
    return QStringLiteral("/");
}

QString PlaylistDeleteQuestion(const QDate& ADate, int AHour, const QString& ASeparator)
{
    // 5 March 2024 with "-" becomes "05-03-2024", whatever order the locale itself uses for day
    // and month.
    const QString date = QStringList{QStringLiteral("%1").arg(ADate.day(), 2, 10, QLatin1Char('0')),
                                     QStringLiteral("%1").arg(ADate.month(), 2, 10, QLatin1Char('0')),
                                     QStringLiteral("%1").arg(ADate.year(), 4, 10, QLatin1Char('0'))}
                             .join(ASeparator);
    // Both values go into one arg call, which replaces %1 and %2 in a single pass, so nothing
    // inside the date text can be taken for a place marker.
    return L(u"Persoonlijke Playlist van %1 om %2:00 verwijderen?",
             u"Supprimer la playlist personnelle du %1 à %2:00 ?",
             u"Delete the Personal Playlist for %1 at %2:00?",
             u"Persönliche Playlist vom %1 um %2:00 löschen?")
        .arg(date, QStringLiteral("%1").arg(AHour, 2, 10, QLatin1Char('0')));
}

int DropInsertPosition(int ARow, bool ALowerHalf, int ACount)
{
    // The position is a gap between rows: with 5 steps, the upper half of row 2 gives 2, its lower
    // half 3, and no row gives 5.
    const int position = ARow < 0 ? ACount : ARow + (ALowerHalf ? 1 : 0);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow.
    return std::clamp(position, 0, std::max(0, ACount));
}

int MovePlaylistStep(QList<TLocalPlaylistItem>& AItems, int AFrom, int APosition)
{
    // Also catches the -1 that callers use for "no step is being dragged".
    if (AFrom < 0 || AFrom >= AItems.size())
        return -1;
    const TLocalPlaylistItem step = AItems.takeAt(AFrom);
    int position = APosition;
    // Moving A in A, B, C, D to position 3 (before D) takes A out first, so D is now at 2;
    // inserting there gives B, C, A, D. Moving D to position 1 needs no correction and gives A, D,
    // B, C.
    if (AFrom < position)
        --position; // the list closed up before the drop position
    position = std::clamp(position, 0, int(AItems.size()));
    AItems.insert(position, step);
    return position;
}

} // namespace vopa
