/*
 * Turns a TApiText value into a fixed code for programs and a sentence for people. ApiErrorBody
 * joins both in one JSON object, taking the code from ApiErrorCode and the sentence from
 * ApiMessage. ApiMessage gets a template from Text, which hands four translations to LangText, and
 * fills the %1 and %2 markers it finds there. The functions keep no state of their own, so ReadPem
 * can use ApiMessage on a worker while Start uses it on the main thread. A new TApiText value
 * needs a case in both switches.
 */
#include "uApiTexts.h"

#include "core/uLanguage.h"

namespace vopa::api {

// Clients compare these strings, so a code must keep its spelling once it is in use, and it does
// not go through LangText. By the enum's notes several values share one HTTP status, such as
// BadJson, BadField and MissingField with 400; there the code is what tells them apart.
QString ApiErrorCode(TApiText AText)
{
    // Without a default label, a compiler that warns about unhandled enumerators can point out a
    // TApiText value that was added without a code.
    switch (AText) {
    case TApiText::Unauthorized:
        return QStringLiteral("unauthorized");
    case TApiText::Forbidden:
        return QStringLiteral("forbidden");
    case TApiText::TooManyAttempts:
        return QStringLiteral("too_many_attempts");
    case TApiText::NotFound:
        return QStringLiteral("not_found");
    case TApiText::MethodNotAllowed:
        return QStringLiteral("method_not_allowed");
    case TApiText::BadRequest:
        return QStringLiteral("bad_request");
    case TApiText::BadJson:
        return QStringLiteral("bad_json");
    case TApiText::BadField:
        return QStringLiteral("bad_field");
    case TApiText::UnknownField:
        return QStringLiteral("unknown_field");
    case TApiText::MissingField:
        return QStringLiteral("missing_field");
    case TApiText::TooLarge:
        return QStringLiteral("too_large");
    case TApiText::HeadersTooLarge:
        return QStringLiteral("headers_too_large");
    case TApiText::UriTooLong:
        return QStringLiteral("uri_too_long");
    case TApiText::LengthRequired:
        return QStringLiteral("length_required");
    case TApiText::VersionNotSupported:
        return QStringLiteral("version_not_supported");
    case TApiText::OriginRefused:
        return QStringLiteral("origin_refused");
    case TApiText::Timeout:
        return QStringLiteral("timeout");
    case TApiText::Busy:
        return QStringLiteral("busy");
    case TApiText::AddressNotLiteral:
        return QStringLiteral("address_not_literal");
    case TApiText::AddressNeedsTokens:
        return QStringLiteral("address_needs_tokens");
    case TApiText::PortBusy:
        return QStringLiteral("port_busy");
    case TApiText::OscPortBusy:
        return QStringLiteral("osc_port_busy");
    case TApiText::CertificateUnreadable:
        return QStringLiteral("certificate_unreadable");
    case TApiText::KeyUnreadable:
        return QStringLiteral("key_unreadable");
    }
    // Reached only by a value outside the cases above, for instance one made by a cast. Text
    // returns an empty string for the same value, so ApiErrorBody then gives {"error": "error",
    // "message": ""}.
    return QStringLiteral("error");
}

namespace {

// Gives the template with its markers still unfilled. Each LangText call passes Dutch, French,
// English and German in that order; all four are strings, so a swapped pair still compiles and
// shows people the wrong language. The four versions of one message must use the same markers,
// because ApiMessage looks only at the version it gets.
QString Text(TApiText AText)
{
    switch (AText) {
    case TApiText::Unauthorized:
        return LangText(QStringLiteral("Geen of een verkeerde toegangssleutel."),
                        QStringLiteral("Jeton d'accès absent ou erroné."),
                        QStringLiteral("No or a wrong access token."),
                        QStringLiteral("Kein oder ein falsches Zugangstoken."));
    // Here the token is known but may only watch, while Unauthorized covers a missing or wrong
    // one. The two texts tell people whether to correct the token or to use the other one.
    case TApiText::Forbidden:
        return LangText(QStringLiteral("Deze toegangssleutel mag alleen kijken, niet bedienen."),
                        QStringLiteral("Ce jeton d'accès permet de regarder, pas de commander."),
                        QStringLiteral("This access token may watch, not control."),
                        QStringLiteral("Dieses Zugangstoken darf nur zusehen, nicht steuern."));
    case TApiText::TooManyAttempts:
        return LangText(
            QStringLiteral("Te veel mislukte pogingen vanaf dit adres; probeer het later opnieuw."),
            QStringLiteral("Trop d'essais manqués depuis cette adresse ; réessayez plus tard."),
            QStringLiteral("Too many failed attempts from this address; try again later."),
            QStringLiteral("Zu viele Fehlversuche von dieser Adresse; später erneut versuchen."));
    case TApiText::NotFound:
        return LangText(
            QStringLiteral("Deze adresregel bestaat niet."), QStringLiteral("Cette adresse n'existe pas."),
            QStringLiteral("There is no such address."), QStringLiteral("Diese Adresse gibt es nicht."));
    case TApiText::MethodNotAllowed:
        return LangText(QStringLiteral("Deze methode is hier niet toegestaan."),
                        QStringLiteral("Cette méthode n'est pas permise ici."),
                        QStringLiteral("This method is not allowed here."),
                        QStringLiteral("Diese Methode ist hier nicht erlaubt."));
    case TApiText::BadRequest:
        return LangText(
            QStringLiteral("Het verzoek is onleesbaar."), QStringLiteral("La requête est illisible."),
            QStringLiteral("The request cannot be read."), QStringLiteral("Die Anfrage ist nicht lesbar."));
    case TApiText::BadJson:
        return LangText(QStringLiteral("De inhoud is geen geldig JSON-object."),
                        QStringLiteral("Le contenu n'est pas un objet JSON valable."),
                        QStringLiteral("The body is not a valid JSON object."),
                        QStringLiteral("Der Inhalt ist kein gültiges JSON-Objekt."));
    // %1 is the field name: with "number" the English text becomes: The field "number" has an
    // invalid value. The French and German quotation marks lie outside ASCII, so this source has
    // to be compiled as UTF-8.
    case TApiText::BadField:
        return LangText(QStringLiteral("Het veld \"%1\" heeft een ongeldige waarde."),
                        QStringLiteral("Le champ « %1 » a une valeur non valable."),
                        QStringLiteral("The field \"%1\" has an invalid value."),
                        QStringLiteral("Das Feld „%1“ hat einen ungültigen Wert."));
    case TApiText::UnknownField:
        return LangText(QStringLiteral("Het veld \"%1\" is hier onbekend."),
                        QStringLiteral("Le champ « %1 » est inconnu ici."),
                        QStringLiteral("The field \"%1\" is not known here."),
                        QStringLiteral("Das Feld „%1“ ist hier unbekannt."));
    // There is one marker only, so a caller that misses several fields has to join their names
    // into AArg1; AArg2 is ignored for this text.
    case TApiText::MissingField:
        return LangText(
            QStringLiteral("Het veld \"%1\" ontbreekt."), QStringLiteral("Le champ « %1 » manque."),
            QStringLiteral("The field \"%1\" is missing."), QStringLiteral("Das Feld „%1“ fehlt."));
    case TApiText::TooLarge:
        return LangText(
            QStringLiteral("Het verzoek is te groot."), QStringLiteral("La requête est trop grande."),
            QStringLiteral("The request is too large."), QStringLiteral("Die Anfrage ist zu groß."));
    case TApiText::HeadersTooLarge:
        return LangText(QStringLiteral("Het verzoek heeft te veel of te grote kopregels."),
                        QStringLiteral("La requête a trop d'en-têtes ou des en-têtes trop grands."),
                        QStringLiteral("The request has too many or too large headers."),
                        QStringLiteral("Die Anfrage hat zu viele oder zu große Kopfzeilen."));
    case TApiText::UriTooLong:
        return LangText(
            QStringLiteral("De adresregel is te lang."), QStringLiteral("L'adresse est trop longue."),
            QStringLiteral("The address is too long."), QStringLiteral("Die Adresse ist zu lang."));
    case TApiText::LengthRequired:
        return LangText(QStringLiteral("Stuur de inhoud met een Content-Length, niet in stukken."),
                        QStringLiteral("Envoyez le contenu avec un Content-Length, pas par morceaux."),
                        QStringLiteral("Send the body with a Content-Length, not in chunks."),
                        QStringLiteral("Den Inhalt mit Content-Length senden, nicht in Stücken."));
    case TApiText::VersionNotSupported:
        return LangText(QStringLiteral("Alleen HTTP/1.0 en HTTP/1.1 worden ondersteund."),
                        QStringLiteral("Seuls HTTP/1.0 et HTTP/1.1 sont pris en charge."),
                        QStringLiteral("Only HTTP/1.0 and HTTP/1.1 are supported."),
                        QStringLiteral("Nur HTTP/1.0 und HTTP/1.1 werden unterstützt."));
    case TApiText::OriginRefused:
        return LangText(QStringLiteral("Een pagina van een andere site mag dit programma niet bedienen."),
                        QStringLiteral("Une page d'un autre site ne peut pas commander ce programme."),
                        QStringLiteral("A page of another site may not control this program."),
                        QStringLiteral("Eine Seite einer anderen Site darf dieses Programm nicht steuern."));
    case TApiText::Timeout:
        return LangText(QStringLiteral("Het verzoek kwam te traag binnen."),
                        QStringLiteral("La requête est arrivée trop lentement."),
                        QStringLiteral("The request arrived too slowly."),
                        QStringLiteral("Die Anfrage kam zu langsam an."));
    case TApiText::Busy:
        return LangText(QStringLiteral("Te veel verbindingen; probeer het later opnieuw."),
                        QStringLiteral("Trop de connexions ; réessayez plus tard."),
                        QStringLiteral("Too many connections; try again later."),
                        QStringLiteral("Zu viele Verbindungen; später erneut versuchen."));
    case TApiText::AddressNotLiteral:
        return LangText(QStringLiteral("Bediening: \"%1\" is geen IP-adres."),
                        QStringLiteral("Commande à distance : « %1 » n'est pas une adresse IP."),
                        QStringLiteral("Remote control: \"%1\" is not an IP address."),
                        QStringLiteral("Fernsteuerung: „%1“ ist keine IP-Adresse."));
    // Start passes the address as it was configured, not the normalised form. In the French text
    // two adjacent literals join into one string, and the space after "deux" keeps the words
    // apart.
    case TApiText::AddressNeedsTokens:
        return LangText(
            QStringLiteral(
                "Bediening: luisteren op %1 (buiten deze computer) kan alleen met beide toegangssleutels."),
            QStringLiteral("Commande à distance : écouter sur %1 (hors de cet ordinateur) exige les deux "
                           "jetons d'accès."),
            QStringLiteral(
                "Remote control: listening on %1 (beyond this computer) needs both access tokens."),
            QStringLiteral(
                "Fernsteuerung: Lauschen auf %1 (außerhalb dieses Rechners) braucht beide Zugangstokens."));
    // Both arguments are strings, so the port number has to be turned into text first. With "8765"
    // and "in use" the English version reads: Remote control: port 8765 cannot be opened (in use).
    case TApiText::PortBusy:
        return LangText(QStringLiteral("Bediening: poort %1 kan niet geopend worden (%2)."),
                        QStringLiteral("Commande à distance : le port %1 ne peut pas être ouvert (%2)."),
                        QStringLiteral("Remote control: port %1 cannot be opened (%2)."),
                        QStringLiteral("Fernsteuerung: Port %1 kann nicht geöffnet werden (%2)."));
    case TApiText::OscPortBusy:
        return LangText(QStringLiteral("Bediening: OSC-poort %1 kan niet geopend worden (%2)."),
                        QStringLiteral("Commande à distance : le port OSC %1 ne peut pas être ouvert (%2)."),
                        QStringLiteral("Remote control: OSC port %1 cannot be opened (%2)."),
                        QStringLiteral("Fernsteuerung: OSC-Port %1 kann nicht geöffnet werden (%2)."));
    // ReadPem supplies %2: the file's error string, "> 1 MiB" for a file over the limit, or "PEM"
    // when the data was read but gave no certificate. The last two go in untranslated, whatever
    // the language.
    case TApiText::CertificateUnreadable:
        return LangText(QStringLiteral("Bediening: het certificaat %1 is onleesbaar (%2)."),
                        QStringLiteral("Commande à distance : le certificat %1 est illisible (%2)."),
                        QStringLiteral("Remote control: the certificate %1 cannot be read (%2)."),
                        QStringLiteral("Fernsteuerung: das Zertifikat %1 ist nicht lesbar (%2)."));
    case TApiText::KeyUnreadable:
        return LangText(QStringLiteral("Bediening: de sleutel %1 is onleesbaar (%2)."),
                        QStringLiteral("Commande à distance : la clé %1 est illisible (%2)."),
                        QStringLiteral("Remote control: the key %1 cannot be read (%2)."),
                        QStringLiteral("Fernsteuerung: der Schlüssel %1 ist nicht lesbar (%2)."));
    }
    return {};
}

} // namespace

// The markers in the template, not the number of arguments given, decide what is filled in. %2 is
// looked for first because a text with %2 also has %1; testing %1 first would leave %2 showing.
// The two-argument arg() works in a single pass: "%1 (%2)" with "a%2" and "b" gives "a%2 (b)",
// where two chained calls would give "ab (b)". An argument left at its default is filled in as
// empty text.
QString ApiMessage(TApiText AText, const QString& AArg1, const QString& AArg2)
{
    QString text = Text(AText);
    // Filled one after the other so that a %2 inside the first argument stays as it is.
    if (text.contains(QLatin1String("%2")))
        return text.arg(AArg1, AArg2);
    // A text without markers skips arg() altogether, because Qt logs a warning when arg() finds
    // nothing to replace.
    if (text.contains(QLatin1String("%1")))
        return text.arg(AArg1);
    return text;
}

// Builds the body that TReply describes for a 4xx. The HTTP status is not part of it, so the
// caller sets that separately. NotFound in English gives {"error": "not_found", "message": "There
// is no such address."}; a client should branch on "error", since "message" changes with the
// language.
QJsonObject ApiErrorBody(TApiText AText, const QString& AArg1, const QString& AArg2)
{
    return QJsonObject{{QStringLiteral("error"), ApiErrorCode(AText)},
                       {QStringLiteral("message"), ApiMessage(AText, AArg1, AArg2)}};
}

} // namespace vopa::api
