// The program entry: single instance, system sounds, first-start language question, splash,
// main window, and the orderly way down.
#include "core/uError.h"
#include "core/uFirstStart.h"
#include "core/uLanguage.h"
#include "core/uPaths.h"
#include "core/uSettings.h"
#include "core/uSingleInstance.h"
#include "core/uSystemSounds.h"
#include "core/uVersionInfo.h"
#include "core/ui/uLanguageDialog.h"
#include "core/ui/uSplash.h"
#include "core/ui/uTheme.h"
#include "players/uDeck.h"
#include "uApp.h"

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace vopa;

namespace {

constexpr unsigned kSplashMinimumMs = 2000;

// With VOPA_MESSAGES_TO_STDOUT=1 (automated runs) messages go to standard output instead of a
// message box, and the language question is answered on standard input, so that nothing
// waits for a click.
bool MessagesToStdout()
{
    return qEnvironmentVariable("VOPA_MESSAGES_TO_STDOUT") == QStringLiteral("1");
}

void PrintLine(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ShowMessage(QMessageBox::Icon icon, const QString& text)
{
    if (MessagesToStdout()) {
        PrintLine(text);
        return;
    }
    QMessageBox box(icon, QStringLiteral("VOPA-Live"), text, QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

QString AlreadyRunningText()
{
    return LangText(
        QStringLiteral("VOPA-Live is al actief. Het programma kan slechts 1 keer gestart worden."),
        QStringLiteral("VOPA-Live est déjà actif. Le programme ne peut être démarré qu'une seule fois."),
        QStringLiteral("VOPA-Live is already running. The program can only be started once."),
        QStringLiteral("VOPA-Live wird bereits ausgeführt. Das Programm kann nur einmal gestartet werden."));
}

QString StartErrorText(const QString& detail)
{
    return LangText(QStringLiteral("VOPA-Live kon niet starten."),
                    QStringLiteral("VOPA-Live n'a pas pu démarrer."),
                    QStringLiteral("VOPA-Live could not start."),
                    QStringLiteral("VOPA-Live konnte nicht starten.")) +
           QStringLiteral("\r\n") + detail;
}

// Automated runs (VOPA_MESSAGES_TO_STDOUT=1) may start player 1 with the file named by
// VOPA_AUTOMATION_PLAY, to test how the program ends while audio plays.
void AutomationPlay(TfrmMain& window)
{
    const QString file = qEnvironmentVariable("VOPA_AUTOMATION_PLAY");
    if (file.isEmpty())
        return;
    TMediaItem item;
    item.FileName = file;
    item.Title = file;
    TfraDeck* deck = window.Deck(0);
    const bool playing = deck && deck->LoadItem(item) && deck->Play();
    std::fputs(playing ? "VOPA-Live: player 1 playing\n" : "VOPA-Live: player 1 failed\n", stdout);
    std::fflush(stdout);
}

// SIGTERM, SIGINT and SIGHUP end the message loop in order (sounds restored, lock released).
int gSignalPipe[2] = {-1, -1};
bool gQuitRequested = false;

void OnSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(gSignalPipe[1], &c, 1);
}

void InstallQuitSignals(QApplication& app)
{
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char buf[16];
        while (::read(gSignalPipe[0], buf, sizeof buf) > 0) {
        }
        // A dialog that is up (the language question, a message, the close question) is left
        // without a choice first; the message loop then never starts.
        gQuitRequested = true;
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
        // exit, not quit: quit would first ask every window to close, and the main window
        // would put its close question to nobody. The close order runs after the loop.
        QCoreApplication::exit(0);
    });
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

// The language question of an automated run: asked on standard output, answered with one
// line ("nl", "fr", "en" or "de") on standard input. End of input, another answer or a quit
// signal leave the question without a choice.
bool ChooseLanguageFromStdin(QString& code)
{
    PrintLine(QStringLiteral("VOPA-Live: language? (nl, fr, en, de)"));
    QEventLoop loop;
    QString answer;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray line;
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1 && c != '\n') {
            line.append(c);
            return;
        }
        answer = QString::fromUtf8(line).trimmed();
        loop.quit();
    });
    // The quit signal only sets a flag before the message loop runs: look at it now and then.
    QTimer quitWatch;
    QObject::connect(&quitWatch, &QTimer::timeout, &loop, [&] {
        if (gQuitRequested)
            loop.quit();
    });
    quitWatch.start(100);
    loop.exec();
    int index = 0;
    if (gQuitRequested || !TryLanguageIndex(answer, index))
        return false;
    code = answer.toLower();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The toolkit comes first on this platform: message boxes and the local socket need it.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VOPA-Live"));
    // The desktop links the window to the installed desktop entry and its icon; a build
    // folder has no icon theme entry and draws its own.
    QGuiApplication::setDesktopFileName(DesktopApplicationId());
    QApplication::setWindowIcon(QIcon::fromTheme(DesktopApplicationId(), QIcon(ApplicationIconPixmap(256))));
    InstallQuitSignals(app);

    // 1. The process-wide settings, loaded; the audio engine exists from here on (the program
    // starts it), the Stream Deck view stays disabled until the settings enable it.
    try {
        InstallProgramObjects();
    } catch (const EVopaError& e) {
        ShowMessage(QMessageBox::Critical, StartErrorText(e.Message()));
        return 1;
    }

    // 2. The stored language, before anything is shown.
    int language = 0;
    const bool firstStart = !TryLanguageIndex(Settings().Layout.LanguageCode, language);
    if (!firstStart)
        SetCurrentLanguage(language);

    // 3. One copy per session.
    TSingleInstance instance;
    if (!instance.Acquire()) {
        ShowMessage(QMessageBox::Information, AlreadyRunningText());
        instance.ActivateRunningCopy();
        return 0;
    }

    std::unique_ptr<TApp> program;
    try {
        // 4. Quiet desktop sounds while on air.
        MuteSystemSounds();

        // 6. First start: ask the language; leaving the question ends the program.
        const auto askLanguage = [](QString& code) {
            if (gQuitRequested)
                return false;
            return MessagesToStdout() ? ChooseLanguageFromStdin(code) : ChooseLanguage(code);
        };
        if (!AskLanguageAtFirstStart(Settings(), askLanguage)) {
            RestoreSystemSounds();
            instance.Release();
            return 0;
        }

        // 7. The visual style of the settings (the name that ends up active is not stored back).
        TThemeManager::LoadStyles();
        TThemeManager::Apply(Settings().Layout.StyleName);

        // 8 - 10. Splash while the program and its main window are built, then the window.
        TSplash::Show();
        program = std::make_unique<TApp>();
        TfrmMain* frmMain = &program->Window();
        TSplash::Close(kSplashMinimumMs);
        frmMain->show();
        if (!instance.ListenFailure().isEmpty())
            frmMain->ShowStatusMessage(instance.ListenFailure());
        if (MessagesToStdout()) {
            PrintLine(QStringLiteral("VOPA-Live: version ") +
                      VersionInfoValue(QStringLiteral("ProductVersion")));
            PrintLine(QStringLiteral("VOPA-Live: main window shown"));
            AutomationPlay(*frmMain);
        }
        // A first start has no station yet: say how to point the program at one.
        if (firstStart && !Settings().Database.Use) {
            const QString notice = DatabaseNotSetText(Settings().FileName());
            frmMain->ShowStatusMessage(notice);
            if (MessagesToStdout())
                PrintLine(QStringLiteral("VOPA-Live: ") + notice);
        }
        // A second copy asking before this point finds the window coming up anyway.
        instance.OnActivate = [&program] {
            if (program)
                program->Window().RestoreAndRaise();
            if (MessagesToStdout())
                PrintLine(QStringLiteral("VOPA-Live: window restored"));
        };

        // 11. The message loop, until the main window has closed.
        if (!gQuitRequested)
            QApplication::exec();
        // Ended by a signal the window never saw its close: run its close order now.
        program->CloseDown();
        program.reset();

        // 12. Sounds back, lock released.
        RestoreSystemSounds();
        instance.Release();
    } catch (const std::exception& e) {
        TSplash::Close(kSplashMinimumMs);
        RestoreSystemSounds();
        instance.Release();
        const auto* vopaError = dynamic_cast<const EVopaError*>(&e);
        ShowMessage(QMessageBox::Critical,
                    StartErrorText(vopaError ? vopaError->Message() : QString::fromLocal8Bit(e.what())));
        return 1;
    }
    // 13. The process-wide objects go in reverse order (the settings last, not saved); the
    // Stream Deck view resets the device as it goes.
    RemoveProgramObjects();
    return 0;
}
