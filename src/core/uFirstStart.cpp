/*
 * Builds the notice for a start without a station database by picking the text of the current
 * language and filling in the path of the settings file.
 */
#include "uFirstStart.h"

#include "uLanguage.h"

#include <QDir>

namespace vopa {

// Each of the four texts holds %1 exactly once, though not at the same place, so one arg call
// after the choice serves them all; a new translation must keep it. Gebruiken, Map and [Database]
// are the same in each language because the user types them literally into the file.
QString DatabaseNotSetText(const QString& settingsFileName)
{
    // The program writes its settings when it closes, so the file is edited while it is closed.
    return LangText(
               QStringLiteral("Geen stationsdatabank ingesteld. Sluit VOPA-Live, zet in %1 onder [Database] "
                              "Gebruiken=1 en Map=<map met Vopa-Audio.db> en start opnieuw. Een demostation "
                              "maakt u met: make-demo-station <map>"),
               QStringLiteral(
                   "Aucune base de données de station configurée. Fermez VOPA-Live, mettez dans %1 "
                   "sous [Database] Gebruiken=1 et Map=<dossier contenant Vopa-Audio.db> puis "
                   "redémarrez. Une station de démonstration se crée avec : make-demo-station "
                   "<dossier>"),
               QStringLiteral("No station database set up. Close VOPA-Live, set Gebruiken=1 and Map=<folder "
                              "holding Vopa-Audio.db> under [Database] in %1 and start again. Make a demo "
                              "station with: make-demo-station <folder>"),
               QStringLiteral(
                   "Keine Sender-Datenbank eingerichtet. VOPA-Live schließen, in %1 unter [Database] "
                   "Gebruiken=1 und Map=<Ordner mit Vopa-Audio.db> setzen und neu starten. Einen "
                   "Demo-Sender erstellen Sie mit: make-demo-station <Ordner>"))
        .arg(QDir::toNativeSeparators(settingsFileName));
}

} // namespace vopa
