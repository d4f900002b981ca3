/*
 * Turns plain status values into the localized texts of the status bar, the clock and the notices,
 * and keeps two small states between calls. StatusPanelTexts joins ready-made parts from its input
 * struct, while AudioProfileText compares the settings with a stored profile. TOutputLossWatch
 * remembers the outputs of the last poll, TStatusMessage a text and its end time. Both depend on
 * the caller to ask them again, as nothing here runs a timer.
 */
#include "uStatusTexts.h"

#include "audio/uAudioProfiles.h"
#include "core/uLanguage.h"
#include "core/uSettings.h"

#include <QLocale>
#include <QStringList>

namespace vopa {

std::array<QString, kStatusPanelCount> StatusPanelTexts(const TStatusInputs& in)
{
    std::array<QString, kStatusPanelCount> t;
    // DbOK wins when DbLost is set as well; with neither, the panel says there is no database.
    if (in.DbOK)
        t[0] = QStringLiteral("  ●  ") + LangText(QStringLiteral("VERBONDEN MET DATABANK"),
                                                  QStringLiteral("CONNECTÉ À LA BASE DE DONNÉES"),
                                                  QStringLiteral("CONNECTED TO DATABASE"),
                                                  QStringLiteral("MIT DATENBANK VERBUNDEN"));
    else if (in.DbLost)
        t[0] = QStringLiteral("  ◌  ") + LangText(QStringLiteral("DATABANKSERVER ONBEREIKBAAR"),
                                                  QStringLiteral("SERVEUR DE BASE INJOIGNABLE"),
                                                  QStringLiteral("DATABASE SERVER UNREACHABLE"),
                                                  QStringLiteral("DATENBANKSERVER NICHT ERREICHBAR"));
    else
        t[0] = QStringLiteral("  ○  ") +
               LangText(QStringLiteral("GEEN DATABANK"), QStringLiteral("PAS DE BASE DE DONNÉES"),
                        QStringLiteral("NO DATABASE"), QStringLiteral("KEINE DATENBANK"));
    if (in.UseDatabase)
        t[1] = QStringLiteral("  DATABASE:  %1").arg(in.DbType);
    // The load text is only added behind the database kind, so with the database off t[1] stays an
    // empty string even while a load text is set.
    if (in.UseDatabase && !in.DbLoadText.isEmpty())
        t[1] += QStringLiteral("  -  ") + in.DbLoadText;
    t[2] = QStringLiteral("  VOPA-IO:  ") + in.LinkText;
    if (in.ServerOnline)
        t[2] += QStringLiteral("   SERVER: ●");
    t[3] = QStringLiteral("  ") +
           LangText(QStringLiteral("GELUIDSKAART PRESET :  "), QStringLiteral("PRESET CARTE SON :  "),
                    QStringLiteral("SOUND CARD PRESET :  "), QStringLiteral("SOUNDKARTEN-PRESET :  ")) +
           in.ProfileText;
    t[4] = QStringLiteral("  AUDIO:  ") + in.AudioText;
    t[5] = QStringLiteral("  ") + in.Message;
    return t;
}

QString AudioProfileText(const TSettings& settings, const TAudioProfiles& store)
{
    if (settings.Audio.Profile.isEmpty())
        return LangText(QStringLiteral("(geen profiel)"), QStringLiteral("(aucun profil)"),
                        QStringLiteral("(no profile)"), QStringLiteral("(kein Profil)"));
    QString text = settings.Audio.Profile;
    TAudioProfile stored;
    // The current settings are first turned into a profile of the same name, so that two profiles
    // are compared. A name the store does not know is shown bare.
    if (store.Find(settings.Audio.Profile, stored) &&
        !TAudioProfiles::SameChoices(stored, TAudioProfiles::FromSettings(settings, settings.Audio.Profile)))
        text += LangText(QStringLiteral(" (gewijzigd)"), QStringLiteral(" (modifié)"),
                         QStringLiteral(" (changed)"), QStringLiteral(" (geändert)"));
    return text;
}

QString LinkNotConnectedText()
{
    return LangText(QStringLiteral("niet verbonden"), QStringLiteral("pas de connexion"),
                    QStringLiteral("not connected"), QStringLiteral("nicht verbunden"));
}

QString NoAudioText()
{
    return LangText(QStringLiteral("Geen audio: "), QStringLiteral("Pas d'audio : "),
                    QStringLiteral("No audio: "), QStringLiteral("Kein Audio: "));
}

QString OutputLostText(const std::array<bool, 4>& lost)
{
    QStringList names;
    for (int i = 0; i < int(lost.size()); ++i) {
        if (lost[std::size_t(i)])
            names << OutputCaption(i);
    }
    if (names.isEmpty())
        return {};
    return LangText(QStringLiteral("Audio-uitgang weggevallen: %1. Wat daar speelde, is gestopt."),
                    QStringLiteral("Sortie audio perdue : %1. Ce qui y jouait s'est arrêté."),
                    QStringLiteral("Audio output lost: %1. What was playing there has stopped."),
                    QStringLiteral("Audioausgang verloren: %1. Was dort lief, wurde gestoppt."))
        .arg(names.join(QStringLiteral(", ")));
}

QString TOutputLossWatch::Poll(const std::array<bool, 4>& lost)
{
    bool newlyLost = false;
    // Only a step from false to true counts. With output 1 lost in both polls and output 2 lost
    // since the last one, the notice comes and names both, as its text is built from the whole
    // array.
    for (std::size_t i = 0; i < lost.size(); ++i)
        newlyLost = newlyLost || (lost[i] && !FLost[i]);
    FLost = lost;
    return newlyLost ? OutputLostText(lost) : QString();
}

QString ClockText(const QDateTime& time)
{
    return time.toString(QStringLiteral("HH:mm:ss"));
}

QString DateText(const QDateTime& time)
{
    // A hyphenated name such as nl-BE becomes nl_BE; weekday and month names then follow that
    // locale and not the system's.
    QString name = LanguageLocale();
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    return QLocale(name).toString(time.date(), QStringLiteral("dddd d MMMM yyyy"));
}

void TStatusMessage::Show(const QString& text, std::int64_t nowMs)
{
    FText = text;
    FUntil = nowMs + kStatusMessageMs;
}

bool TStatusMessage::ExpireAt(std::int64_t nowMs)
{
    // The end time itself still counts as valid: a text shown at 1000 ends at 9000, is kept by a
    // call at 9000 and cleared at 9001. An empty text gives false, so an expiry is reported once.
    if (FText.isEmpty() || FUntil >= nowMs)
        return false;
    FText.clear();
    return true;
}

} // namespace vopa
