/*
 * Builds the now-playing form, copies its fields to and from the NowPlaying part of TSettings, and
 * runs a trial send for each target. The constructor leaves captions empty until ApplyTexts sets
 * them. Load also remembers the station name, which TestClick uses as the title to send. A test
 * reads the fields as they stand, without needing Save, packs them into a function and hands that
 * to the job lane of its target; the result comes back to the label beside the button. Buttons,
 * answer labels and lanes share one index, the value of TTarget.
 */
#include "uConfigNowPlaying.h"

#include "asrun/uNowPlaying.h"
#include "core/uSettings.h"
#include "uConfigParts.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vopa {

using config::T;

namespace {

// Passed to SendHttp by the HTTP and Icecast tests. The file test does not use it.
constexpr int kTestTimeoutMs = 5000;

} // namespace

// Rows appear in the order of the addRow calls, so moving a call moves the row on screen. Options
// that belong to a checkbox pass an empty label, which keeps them in the field column.
TNowPlayingSettingsPage::TNowPlayingSettingsPage(QWidget* AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("tsNowPlaying"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setAlignment(Qt::AlignTop);
    lblSection = new QLabel(this);
    QFont bold = lblSection->font();
    bold.setBold(true);
    lblSection->setFont(bold);
    column->addWidget(lblSection);
    auto* form = new QFormLayout;
    form->setVerticalSpacing(4);
    column->addLayout(form);
    // The helpers give the widget this page as parent and an object name; the caller stores the
    // pointer and places it in the form.
    const auto edit = [this](const char* name, int width = config::kControlWidth) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setFixedWidth(width);
        return e;
    };
    const auto check = [this](const char* name) {
        auto* c = new QCheckBox(this);
        c->setObjectName(QLatin1String(name));
        return c;
    };
    const auto label = [this] { return new QLabel(this); };

    seDelay = new QSpinBox(this);
    seDelay->setObjectName(QStringLiteral("seNowPlayingDelay"));
    // Load passes the stored delay through this range, so 900 would show as 600 and be saved as
    // 600.
    seDelay->setRange(0, 600);
    seDelay->setFixedWidth(100);
    // The assignment inside the argument stores the label in its member and passes the same
    // pointer to the form. Its text is still empty here.
    form->addRow(lblDelay = label(), seDelay);
    form->addRow(QString(), chkJingles = check("chkNowPlayingJingles"));
    form->addRow(QString(), chkOnAirOnly = check("chkNowPlayingOnAirOnly"));
    form->addRow(QString(), chkSendEnd = check("chkNowPlayingSendEnd"));
    form->addRow(lblEndText = label(), edEndText = edit("edNowPlayingEndText"));

    // Adds the button and answer label for one target and stores both at the index of that target.
    // It must run once for each value of TTarget, since ApplyTexts walks the arrays and
    // dereferences each entry.
    const auto testRow = [&](TTarget target, const char* name) {
        auto* row = new QHBoxLayout;
        btnTest[std::size_t(target)] = new QPushButton(this);
        btnTest[std::size_t(target)]->setObjectName(QLatin1String(name));
        lblTest[std::size_t(target)] = new QLabel(this);
        // The answer label's name is the button's name with a suffix, for example
        // btnNowPlayingTestFileAnswer.
        lblTest[std::size_t(target)]->setObjectName(QLatin1String(name) + QStringLiteral("Answer"));
        lblTest[std::size_t(target)]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(btnTest[std::size_t(target)]);
        row->addWidget(lblTest[std::size_t(target)], 1);
        form->addRow(QString(), row);
        // The inner lambda takes target by value: the parameter of testRow is gone by the time the
        // button is clicked.
        connect(btnTest[std::size_t(target)], &QPushButton::clicked, this,
                [this, target] { TestClick(target); });
    };
    form->addRow(QString(), chkFile = check("chkNowPlayingFile"));
    form->addRow(lblFile = label(), edFile = edit("edNowPlayingFile"));
    form->addRow(lblTemplate = label(), edTemplate = edit("edNowPlayingTemplate"));
    testRow(tFile, "btnNowPlayingTestFile");
    form->addRow(QString(), chkHttp = check("chkNowPlayingHttp"));
    form->addRow(lblHttpUrl = label(), edHttpUrl = edit("edNowPlayingHttpUrl"));
    testRow(tHttp, "btnNowPlayingTestHttp");
    form->addRow(QString(), chkIcecast = check("chkIcecast"));
    form->addRow(QString(), chkIcecastHttps = check("chkIcecastHttps"));
    form->addRow(lblIcecastHost = label(), edIcecastHost = edit("edIcecastHost"));
    seIcecastPort = new QSpinBox(this);
    seIcecastPort->setObjectName(QStringLiteral("seIcecastPort"));
    // Zero cannot be held: a stored port of 0 shows as 1, and Save then writes 1.
    seIcecastPort->setRange(1, 65535);
    seIcecastPort->setFixedWidth(100);
    form->addRow(lblIcecastPort = label(), seIcecastPort);
    form->addRow(lblIcecastMount = label(), edIcecastMount = edit("edIcecastMount", 200));
    form->addRow(lblIcecastUser = label(), edIcecastUser = edit("edIcecastUser", 200));
    form->addRow(lblIcecastPassword = label(), edIcecastPassword = edit("edIcecastPassword", 200));
    edIcecastPassword->setEchoMode(QLineEdit::Password);
    testRow(tIcecast, "btnNowPlayingTestIcecast");
}

void TNowPlayingSettingsPage::Load(const TSettings& s)
{
    // The only place where the station name is set. A name edited on another tab reaches the test
    // only after the next Load.
    FStation = s.General.StationName;
    seDelay->setValue(s.NowPlaying.DelaySec);
    chkJingles->setChecked(s.NowPlaying.Jingles);
    chkOnAirOnly->setChecked(s.NowPlaying.OnAirOnly);
    chkSendEnd->setChecked(s.NowPlaying.SendEnd);
    edEndText->setText(s.NowPlaying.EndText);
    chkFile->setChecked(s.NowPlaying.FileUse);
    edFile->setText(s.NowPlaying.File);
    edTemplate->setText(s.NowPlaying.Template);
    chkHttp->setChecked(s.NowPlaying.HttpUse);
    edHttpUrl->setText(s.NowPlaying.HttpUrl);
    chkIcecast->setChecked(s.NowPlaying.IcecastUse);
    chkIcecastHttps->setChecked(s.NowPlaying.IcecastHttps);
    edIcecastHost->setText(s.NowPlaying.IcecastHost);
    seIcecastPort->setValue(s.NowPlaying.IcecastPort);
    edIcecastMount->setText(s.NowPlaying.IcecastMount);
    edIcecastUser->setText(s.NowPlaying.IcecastUser);
    edIcecastPassword->setText(s.NowPlaying.IcecastPassword);
}

// Paths, addresses, the mount and the user name lose spaces at both ends. The end text, the
// template and the password are stored exactly as typed, because a space can be part of them. The
// station name is only read by this page and is not written back.
void TNowPlayingSettingsPage::Save(TSettings& s) const
{
    s.NowPlaying.DelaySec = seDelay->value();
    s.NowPlaying.Jingles = chkJingles->isChecked();
    s.NowPlaying.OnAirOnly = chkOnAirOnly->isChecked();
    s.NowPlaying.SendEnd = chkSendEnd->isChecked();
    s.NowPlaying.EndText = edEndText->text();
    s.NowPlaying.FileUse = chkFile->isChecked();
    s.NowPlaying.File = edFile->text().trimmed();
    s.NowPlaying.Template = edTemplate->text();
    s.NowPlaying.HttpUse = chkHttp->isChecked();
    s.NowPlaying.HttpUrl = edHttpUrl->text().trimmed();
    s.NowPlaying.IcecastUse = chkIcecast->isChecked();
    s.NowPlaying.IcecastHttps = chkIcecastHttps->isChecked();
    s.NowPlaying.IcecastHost = edIcecastHost->text().trimmed();
    s.NowPlaying.IcecastPort = seIcecastPort->value();
    s.NowPlaying.IcecastMount = edIcecastMount->text().trimmed();
    s.NowPlaying.IcecastUser = edIcecastUser->text().trimmed();
    s.NowPlaying.IcecastPassword = edIcecastPassword->text();
}

void TNowPlayingSettingsPage::ApplyTexts(QTabWidget* ATabs)
{
    // Without a tab widget, or while this page is not one of its tabs, indexOf gives no usable
    // position. The caption is then skipped and the rest of the texts are still set.
    if (ATabs && ATabs->indexOf(this) >= 0)
        ATabs->setTabText(
            ATabs->indexOf(this),
            QStringLiteral("   %1   ").arg(T("Nu speelt", "En cours", "Now playing", "Jetzt läuft")));
    lblSection->setText(T("NU SPEELT", "EN COURS", "NOW PLAYING", "JETZT LÄUFT"));
    const auto label = &config::NameRow;
    const auto button = &config::NameButton;
    label(lblDelay, seDelay,
          T("Melden na (s):", "Annoncer après (s) :", "Announce after (s):", "Melden nach (s):"));
    button(chkJingles, T("Ook jingles melden", "Annoncer aussi les jingles", "Announce jingles too",
                         "Auch Jingles melden"));
    button(chkOnAirOnly, T("Alleen als we in de lucht zijn", "Seulement à l'antenne", "Only while on air",
                           "Nur während wir auf Sendung sind"));
    button(chkSendEnd, T("Tekst sturen als niets meer speelt", "Envoyer un texte quand plus rien ne joue",
                         "Send a text when nothing plays any more", "Text senden, wenn nichts mehr läuft"));
    label(lblEndText, edEndText, T("Tekst:", "Texte :", "Text:", "Text:"));
    button(chkFile, T("Tekstbestand (RDS, encoder)", "Fichier texte (RDS, encodeur)",
                      "Text file (RDS, encoder)", "Textdatei (RDS, Encoder)"));
    label(lblFile, edFile, T("Bestand:", "Fichier :", "File:", "Datei:"));
    label(lblTemplate, edTemplate, T("Sjabloon:", "Modèle :", "Template:", "Vorlage:"));
    button(chkHttp, T("HTTP POST (JSON)", "HTTP POST (JSON)", "HTTP POST (JSON)", "HTTP POST (JSON)"));
    label(lblHttpUrl, edHttpUrl, QStringLiteral("URL:"));
    button(chkIcecast,
           T("Icecast 2-mount", "Point de montage Icecast 2", "Icecast 2 mount", "Icecast-2-Mountpoint"));
    button(chkIcecastHttps, T("Via https", "Par https", "Over https", "Über https"));
    label(lblIcecastHost, edIcecastHost, T("Server:", "Serveur :", "Server:", "Server:"));
    label(lblIcecastPort, seIcecastPort, T("Poort:", "Port :", "Port:", "Port:"));
    label(lblIcecastMount, edIcecastMount, QStringLiteral("Mount:"));
    label(lblIcecastUser, edIcecastUser, T("Gebruiker:", "Utilisateur :", "User:", "Benutzer:"));
    label(lblIcecastPassword, edIcecastPassword,
          T("Wachtwoord:", "Mot de passe :", "Password:", "Passwort:"));
    // The order must follow TTarget: file, HTTP, Icecast. The loop below uses the same index for
    // the buttons, the answer labels and these words.
    const QString targets[] = {T("bestand", "fichier", "file", "Datei"), QStringLiteral("HTTP"),
                               QStringLiteral("Icecast")};
    for (std::size_t i = 0; i < btnTest.size(); ++i) {
        btnTest[i]->setText(T("Testen", "Tester", "Test", "Testen"));
        // The three buttons show the same word, so the accessible name tells them apart: in
        // English, index 0 becomes "Test file". The answer text already on a label is left as it
        // is, in the language it was written in.
        btnTest[i]->setAccessibleName(T("%1 testen", "Tester %1", "Test %1", "%1 testen").arg(targets[i]));
        lblTest[i]->setAccessibleName(
            T("Antwoord van %1", "Réponse de %1", "Answer of %1", "Antwort von %1").arg(targets[i]));
    }
}

// Reads the widgets first and copies what the job needs into send by value. The job itself then
// touches no widget, which matters because widgets may only be used on the main thread. The
// checkbox that switches a target on is not consulted, so a target can be tried before it is
// enabled.
void TNowPlayingSettingsPage::TestClick(TTarget ATarget)
{
    const std::size_t i = std::size_t(ATarget);
    TNowPlaying info;
    // An empty station name falls back to a fixed title, so the test has something visible to
    // send. Title and station carry the same text.
    info.Title = FStation.isEmpty() ? QStringLiteral("VOPA-Live") : FStation;
    info.Station = info.Title;
    TNowPlayingTarget::TSend send;
    if (ATarget == tFile) {
        const QString file = edFile->text().trimmed();
        const QString text = edTemplate->text();
        // The template is expanded inside the job, from the info passed to send, and the file is
        // written there too.
        send = [file, text](const TNowPlaying& np) {
            return WriteNowPlayingFile(file, ExpandNowPlayingTemplate(text, np, {}));
        };
    } else if (ATarget == tHttp) {
        THttpRequest r;
        r.Url = QUrl(edHttpUrl->text().trimmed());
        r.Method = "POST";
        r.ContentType = "application/json";
        send = [r](const TNowPlaying& np) {
            // The captured request is const inside the lambda, so a copy is needed to put the body
            // in.
            THttpRequest request = r;
            request.Body = NowPlayingJson(np);
            return SendHttp(request, kTestTimeoutMs);
        };
    } else {
        // The title goes into the request itself, so it is built here in full and the lambda below
        // ignores its argument.
        const THttpRequest r =
            IcecastMetadataRequest(chkIcecastHttps->isChecked(), edIcecastHost->text(),
                                   seIcecastPort->value(), edIcecastMount->text().trimmed(),
                                   edIcecastUser->text().trimmed(), edIcecastPassword->text(), info.Title);
        send = [r](const TNowPlaying&) { return SendHttp(r, kTestTimeoutMs); };
    }
    lblTest[i]->setText(T("Bezig...", "En cours...", "Sending...", "Wird gesendet..."));
    // Keeps a second click from starting the same test while one is running. The other two buttons
    // stay usable, since each target has its own lane.
    btnTest[i]->setEnabled(false);
    // The first function does the sending and takes no notice of the cancel argument, so a send
    // that has begun runs until it returns. The second receives the result and updates widgets, so
    // it has to run on the main thread.
    FTests[i].Start(
        [send, info](const TJobCancel&) { return send(info); },
        [this, i](TNowPlayingSent& sent) {
            // Comes before the result is looked at, so the button returns after a failure as well
            // as after a success.
            btnTest[i]->setEnabled(true);
            lblTest[i]->setText(
                sent.Error.isEmpty()
                    ? T("Gelukt: %1", "Réussi : %1", "Sent: %1", "Gesendet: %1").arg(sent.Answer)
                    : T("Mislukt: %1", "Échec : %1", "Failed: %1", "Fehlgeschlagen: %1").arg(sent.Error));
        });
}

} // namespace vopa
