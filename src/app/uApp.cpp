/*
 * Installs the process-wide objects, builds the parts of the running program and joins them
 * through hook structures, so that each part reaches the others only through callbacks into TApp.
 * The constructor builds the jingle player, then the window, then the parts that call into them,
 * and ends by starting two timers. From then on the playback tick updates players, pads, as-run
 * log and Stream Deck, and the clock tick watches the outputs and polls the background analysis.
 * Closing goes through CloseRequested to CloseDown, which FClosed lets run only once; the
 * destructor then releases the parts in a fixed order. Many callbacks capture this and use FWindow
 * directly, so the parts holding them have to go before the window.
 */
#include "uApp.h"

#include "audio/uAudio.h"
#include "audio/uAudioProfiles.h"
#include "core/uError.h"
#include "core/uJobs.h"
#include "core/uSettings.h"
#include "core/uUtils.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uLibraryView.h"
#include "mainwindow/uAsRunWiring.h"
#include "mainwindow/uBackgroundWiring.h"
#include "mainwindow/uCloseQuestion.h"
#include "mainwindow/uControlWiring.h"
#include "mainwindow/uHourCountdown.h"
#include "mainwindow/uLinkHandling.h"
#include "mainwindow/uPalette.h"
#include "mainwindow/uSettingsFlow.h"
#include "mainwindow/uStreamDeckWiring.h"
#include "players/uDeck.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"
#include "streamdeck/uDeckView.h"

#include <QMessageBox>

namespace vopa {

// Settings and profiles are each loaded before they are installed, so a Load that throws installs
// nothing of its own kind. When the profiles throw, the settings and the engine are already in
// place.
void InstallProgramObjects()
{
    auto settings = std::make_unique<TSettings>();
    settings->Load();
    InstallSettings(std::move(settings));
    InstallAudioEngine(std::make_unique<TAudioEngine>());
    auto profiles = std::make_unique<TAudioProfiles>();
    profiles->Load();
    InstallAudioProfileStore(std::move(profiles));
    InstallDeckView(std::make_unique<TDeckView>());
}

void RemoveProgramObjects()
{
    InstallDeckView(nullptr);
    InstallAudioProfileStore(nullptr);
    InstallAudioEngine(nullptr);
    InstallSettings(nullptr);
}

// Fills the empty hooks first, because the window and the parts built below receive them. The two
// default dialogs ask for FWindow.get() when they run, since the window does not exist yet at this
// point.
TApp::TApp(TfrmMain::THooks hooks) : FHooks(std::move(hooks))
{
    if (!FHooks.Ticks)
        FHooks.Ticks = [] { return TickCount64(); };
    if (!FHooks.Now)
        FHooks.Now = [] { return QDateTime::currentDateTime(); };
    if (!FHooks.ConfirmClose)
        FHooks.ConfirmClose = [this] { return AskCloseWhilePlaying(FWindow.get()); };
    if (!FHooks.ShowError)
        FHooks.ShowError = [this](const QString& text) {
            QMessageBox::warning(FWindow.get(), QStringLiteral("VOPA-Live"), text);
        };

    TSettings& settings = Settings();
    // The window gets a getter instead of the pointer: CloseDown destroys the jingle player while
    // the window is still there, and the getter then returns null.
    FJinglePlayer = std::make_unique<TJinglePlayer>();
    FJinglePlayer->UseSettings(settings.General.PathMappings, settings.Loudness);
    FWindow = std::make_unique<TfrmMain>(
        FHooks, [this] { return FJinglePlayer.get(); },
        TfrmMain::TLiveSettings{settings.General, settings.Database, settings.Loudness,
                                [] { Settings().Save(); }});
    TfrmMain& window = *FWindow;
    // This callback is copied into the job reporter and into several hook structures. It tests
    // FWindow on each call, so a message that comes without a window is dropped.
    const auto showStatusMessage = [this](const QString& text) {
        if (FWindow)
            FWindow->ShowStatusMessage(text);
    };
    // A job that stops answering (a file on a share that went away) is named on the status bar.
    SetJobReporter(showStatusMessage);

    FPlaybackTimer.setObjectName(QStringLiteral("tmrPlayback"));
    // Qt's default coarse timer may stray by about 5 percent; the precise type keeps the 25 ticks
    // per second even.
    FPlaybackTimer.setTimerType(Qt::PreciseTimer);
    FPlaybackTimer.setInterval(40);
    // The window is the context object of both connections, so Qt cuts them when it is destroyed
    // and no tick can run without it.
    QObject::connect(&FPlaybackTimer, &QTimer::timeout, &window, [this] { PlaybackTimer(); });
    FClockTimer.setObjectName(QStringLiteral("tmrClock"));
    FClockTimer.setInterval(250);
    QObject::connect(&FClockTimer, &QTimer::timeout, &window, [this] { ClockTimer(); });

    {
        TStreamDeckWiring::THooks deck;
        deck.PadPress = [this](int index) { FWindow->PaletteTab()->PadTrigger(index); };
        deck.PadHold = [this](int index) { FWindow->PaletteTab()->PadToggleLoop(index); };
        deck.ShowStatusMessage = showStatusMessage;
        FStreamDeck = std::make_unique<TStreamDeckWiring>(DeckView(), deck);
    }
    {
        TLinkHandling::THooks linkHooks;
        linkHooks.ShowStatusMessage = showStatusMessage;
        linkHooks.UpdateStatusBar = [this] { FWindow->UpdateStatusBar(); };
        linkHooks.DeckCount = [this] { return FWindow->DeckCount(); };
        // FAsRun is created after the link, and the destructor releases it before the link, so it
        // is tested on each call.
        linkHooks.RemotePlay = [this](int number) {
            if (FAsRun)
                FAsRun->RemotePlay(number);
        };
        linkHooks.LinkSettings = [] { return Settings().Link; };
        linkHooks.Standalone = [] { return Settings().General.Standalone; };
        FLinkHandling = std::make_unique<TLinkHandling>(linkHooks);
        std::vector<std::unique_ptr<IRemoteDeck>> remoteDecks;
        // The adapters are built on the window's own three players, which is one more reason why
        // the link is released before the window.
        for (int i = 0; i < 3; ++i)
            remoteDecks.push_back(std::make_unique<TRemoteDeckAdapter<TfraDeck>>(window.Deck(i)));
        FLinkHandling->SetDecks(std::move(remoteDecks));
        const TfrmMain::TNextLiveBox box = window.NextLiveBox();
        FLinkHandling->HookNextLiveBox(box.Box, box.Title, box.Sub);
    }
    {
        TAsRunWiring::THooks asRun;
        asRun.Deck = [this](int index) { return FWindow->Deck(index); };
        asRun.Jingles = [this] { return FJinglePlayer.get(); };
        asRun.Palette = [this] { return FWindow->PaletteTab(); };
        // The mode is an empty string while there is no link or its server is offline, so a mode
        // from an earlier connection is not logged.
        asRun.StudioMode = [this] {
            return FLinkHandling && FLinkHandling->ServerOnline() ? FLinkHandling->ServerMode() : QString();
        };
        // Time goes through FHooks, so a clock supplied by the caller drives the log as well as
        // the flash phase.
        asRun.Ticks = [this] { return FHooks.Ticks(); };
        asRun.Now = [this] { return FHooks.Now(); };
        asRun.ShowStatusMessage = showStatusMessage;
        asRun.SettingsFileName = Settings().FileName();
        FAsRun = std::make_unique<TAsRunWiring>(asRun);
    }
    {
        TSettingsFlow::THooks flow;
        flow.ExecDialog = FHooks.ExecSettingsDialog;
        flow.Message = FHooks.AudioRestartMessage;
        flow.StopAllJingles = [this] {
            if (FJinglePlayer)
                FJinglePlayer->StopAll();
        };
        // Returns false and leaves item untouched when the player has nothing to reload.
        // ReloadDeck is the counterpart: a null item empties the player.
        flow.DeckItem = [this](int i, TMediaItem& item) {
            TfraDeck* deck = FWindow->Deck(i);
            // A player still opening its stream is reloaded too.
            if (deck->IsEmpty() && !deck->IsLoading())
                return false;
            item = deck->Item();
            return true;
        };
        flow.ReloadDeck = [this](int i, const TMediaItem* item) {
            if (item)
                FWindow->Deck(i)->LoadItem(*item);
            else
                FWindow->Deck(i)->Clear();
        };
        flow.SetAudioText = [this](const QString& text) { FWindow->SetAudioText(text); };
        flow.ApplySettings = [this] { ApplySettings(); };
        flow.ApplyLinkSettings = [this] { FLinkHandling->ApplyLinkSettings(); };
        // ApplySettings also configures the playlist workspace and the Stream Deck.
        flow.LoadDatabase = [this] { FWindow->Library()->LoadDatabase(); };
        flow.DatabaseSettings = [] { return Settings().Database; };
        flow.UpdateStatusBar = [this] { FWindow->UpdateStatusBar(); };
        FSettingsFlow = new TSettingsFlow(&window, window.SettingsButton(), flow);
    }

    {
        TControlWiring::THooks control;
        control.Bridge.Window = [this] { return FWindow.get(); };
        control.Bridge.Jingles = [this] { return FJinglePlayer.get(); };
        control.Bridge.Link = [this] { return FLinkHandling.get(); };
        // Answers from the value kept by the last playback tick instead of asking the players
        // again.
        control.Bridge.OnAir = [this] { return FOnAir; };
        control.Bridge.PaletteUid = [] { return Settings().General.PaletteUID; };
        control.Bridge.Output = [](int index) { return Settings().Audio.Out[std::size_t(index)]; };
        control.ShowStatusMessage = showStatusMessage;
        FControl = std::make_unique<TControlWiring>(std::move(control));
    }

    // Polls the log at once on a state change, so a start or stop need not wait up to 40 ms for
    // the next playback tick.
    window.OnDeckStateChange = [this] {
        if (FAsRun)
            FAsRun->Poll();
        if (FControl)
            FControl->Changed();
    };
    window.OnStyleChanged = [this] {
        FStreamDeck->StyleChanged();
        FSettingsFlow->StyleChanged();
    };
    window.OnStatusInputs = [this](TStatusInputs& in) {
        if (FLinkHandling) {
            in.LinkText = FLinkHandling->LinkStatusText();
            in.ServerOnline = FLinkHandling->ServerMarkerShown();
        }
        in.ProfileText = AudioProfileText(Settings(), AudioProfileStore());
    };
    // Changes the setting in memory only; it reaches the file with a later Save. CloseDown sets it
    // again from the palette selected at that time.
    window.OnPaletteChosen = [this](const QString& uid) {
        Settings().General.PaletteUID = uid;
        if (FControl)
            FControl->Changed();
    };
    window.OnCloseRequest = [this] { return CloseRequested(); };

    // By now every part except the background analysis exists, so the settings reach them all.
    // ClockTimer is called by hand to fill the clock without waiting for its first 250 ms; it
    // tests FBackground because that is still null here.
    ApplySettings();
    window.FinishBuild();
    ClockTimer();
    StartAudio();
    window.Library()->LoadDatabase();
    // The link has to be created before its settings can be applied to it.
    FLinkHandling->CreateLink();
    FLinkHandling->ApplyLinkSettings();
    window.ShowStartTab();

    TBackgroundWiring::THooks background;
    // Lists the files of the three players first, then those of the pads that hold a jingle. It is
    // read afresh on each call, so it follows what is loaded at that moment.
    background.ForegroundFiles = [this] {
        QStringList files;
        for (int i = 0; i < 3; ++i)
            if (TfraDeck* deck = FWindow->Deck(i))
                files << deck->Player().Item().FileName;
        if (const TPaletteTab* palette = FWindow->PaletteTab())
            for (int i = 0; i < kPadCount; ++i)
                if (const TJinglePad* pad = palette->Pad(i); pad && pad->Info().HasJingle)
                    files << pad->Info().Item.FileName;
        return files;
    };
    background.Analysed = [this] {
        if (FWindow && FWindow->Library())
            FWindow->Library()->NoteAnalysed();
    };
    background.General = [] { return Settings().General; };
    FBackground = std::make_unique<TBackgroundWiring>(std::move(background));

    // Started last, because the handlers use the window and the Stream Deck without testing for
    // them.
    FPlaybackTimer.start();
    FClockTimer.start();
}

// Works after CloseDown as well as without it. The explicit resets matter: left to the reverse
// order of declaration, the jingle player would go after the window.
TApp::~TApp()
{
    FPlaybackTimer.stop();
    FClockTimer.stop();
    FControl.reset(); // no command reaches parts being taken down
    // The reporter captures this, so it has to be replaced before the object is gone.
    SetJobReporter({});
    FBackground.reset(); // asks the lane to stop; waits only briefly
    // A program taken down without its close order still ends what it logged as playing.
    if (FAsRun)
        FAsRun->Close();
    FAsRun.reset();
    // The Stream Deck view lives on after the program: it lets go of its handlers first.
    FStreamDeck.reset();
    FLinkHandling.reset(); // the link first: no event of it reaches a window being taken down
    // The jingle player goes before the pads and players that show it.
    FJinglePlayer.reset();
    FWindow.reset();
}

TfrmMain::TViewSettings TApp::ViewSettings() const
{
    const TSettings& s = Settings();
    return {s.Layout, s.Database, s.General, s.Countdown, s.Loudness, s.FileName()};
}

// Runs at the end of construction and again from the settings flow. The window and the Stream Deck
// must exist; the other parts are tested.
void TApp::ApplySettings()
{
    const TSettings& s = Settings();
    FWindow->ApplySettings(ViewSettings());
    FStreamDeck->ApplySettings(s.StreamDeck.Enabled);
    // The settings count keys from 1 and the view from 0: key 15 is passed as 14, and 0 as -1.
    FStreamDeck->View().SetCountdownKey(s.StreamDeck.CountdownKey - 1);
    if (FAsRun)
        FAsRun->ApplySettings(s);
    if (FLinkHandling) {
        FLinkHandling->ApplyLanguage();
        FLinkHandling->ApplyStandalone();
    }
    if (FSettingsFlow)
        FSettingsFlow->ApplyLanguage();
    // After CloseDown the control API is closed, and a late call must not configure it again.
    if (FControl && !FClosed)
        FControl->ApplySettings(s.Control);
    // Comes last because the status bar fetches its link text through OnStatusInputs, after the
    // link has taken the new language and mode.
    FWindow->UpdateStatusBar();
}

void TApp::ApplyLanguage()
{
    FWindow->ApplyLanguage();
    if (FLinkHandling)
        FLinkHandling->ApplyLanguage();
    if (FSettingsFlow)
        FSettingsFlow->ApplyLanguage();
    FWindow->UpdateStatusBar();
}

// A failed start is not fatal: the window comes up with the no-audio text and the reason. A
// successful start can still leave an error, which is then shown as a message beside the normal
// status.
void TApp::StartAudio()
{
    TAudioEngine& engine = AudioEngine();
    if (engine.Start(Settings())) {
        FWindow->SetAudioText(engine.Status());
        if (!engine.LastError().isEmpty())
            FWindow->ShowStatusMessage(QStringLiteral("Audio: ") + engine.LastError());
    } else {
        FWindow->SetAudioText(NoAudioText() + engine.LastError());
    }
    // The engine may have settled the output choices. A settings file that cannot be written
    // must not keep the window from coming up: the presenter sees why in the status bar.
    try {
        Settings().Save();
    } catch (const EVopaError& e) {
        FWindow->ShowStatusMessage(e.Message());
    }
    FWindow->UpdateStatusBar();
}

void TApp::PlaybackTimer()
{
    TfrmMain& window = *FWindow;
    // Without visuals the drawing steps are skipped, while playback, log and Stream Deck go on.
    // The flash phase comes from the tick count: 1000 / 250 = 4 is even and means on, 1250 / 250 =
    // 5 is odd and means off.
    const bool visuals = window.VisualsActive();
    // One flash phase for every display: 250 ms on, 250 ms off.
    const bool flash = (FHooks.Ticks() / 250) % 2 == 0;
    bool anyPlaying = false;
    for (TfraDeck* deck : window.ActiveDecks()) {
        // The update stands apart from the anyPlaying test, whose short circuit would otherwise
        // skip the players after the first one found playing.
        deck->UpdatePlayback(visuals);
        if (visuals)
            deck->UpdateRemainingFlash(flash);
        anyPlaying = anyPlaying || deck->IsPlaying();
    }
    if (FJinglePlayer) {
        FJinglePlayer->Update();
        anyPlaying = anyPlaying || FJinglePlayer->AnyPlaying();
    }
    if (FAsRun)
        FAsRun->Poll();
    // The Stream Deck is read and fed also while the window is minimised.
    FStreamDeck->Poll();
    window.Countdown()->FeedDeck(FStreamDeck->View(), flash);
    window.PaletteTab()->RefreshPads(visuals, flash, &FStreamDeck->View());
    if (visuals) {
        window.SetOnAir(anyPlaying);
        window.Countdown()->Flash(flash);
    }
    // Set on each tick, also when the box itself is not redrawn, and before Tick, so the control
    // API sees the current state.
    FOnAir = anyPlaying;
    if (FControl)
        FControl->Tick();
}

void TApp::ClockTimer()
{
    // The output's own gaps (a JACK xrun, a PulseAudio underflow) are heard like a dropout.
    std::uint64_t dropouts = 0;
    // Adds up outputs 0 to 3, so the window gets one total that does not tell which output had the
    // gap.
    for (int output = 0; output < 4; ++output)
        dropouts += AudioEngine().DropoutsOf(output) + AudioEngine().OutputGapsOf(output);
    FWindow->ClockTick(dropouts);
    const QString lost = FOutputLoss.Poll(AudioEngine().LostOutputs());
    if (!lost.isEmpty())
        FWindow->ShowStatusMessage(lost);
    if (FBackground)
        FBackground->Poll(FHooks.Now());
}

// A paused player counts as playing here, so closing asks before a paused item is lost.
bool TApp::AudioPlays() const
{
    if (FJinglePlayer && FJinglePlayer->AnyPlaying())
        return true;
    for (const TfraDeck* deck : FWindow->ActiveDecks())
        if (deck->State() == dsPlaying || deck->State() == dsPaused)
            return true;
    return false;
}

// Returns true when the window may close. The question comes only when the setting asks for it and
// something plays; a refusal returns before anything has been touched.
bool TApp::CloseRequested()
{
    if (FClosed)
        return true;
    if (Settings().General.ConfirmExit && AudioPlays() && !FHooks.ConfirmClose())
        return false;
    CloseDown();
    return true;
}

void TApp::CloseDown()
{
    if (FClosed)
        return;
    // Set before any work, so a second call that arrives during the close, for example while the
    // error box is open, returns at once.
    FClosed = true;
    // The API first: no command may start anything while the program closes.
    if (FControl)
        FControl->Close();
    FPlaybackTimer.stop();
    FStreamDeck->Close();
    FClockTimer.stop();
    if (FLinkHandling)
        FLinkHandling->FreeLink();
    // The layout is written before the settings: both write the whole file from their copy.
    QStringList errors;
    // Write errors are collected instead of ending the close, so a layout that cannot be written
    // does not keep the settings from being saved or the audio from being stopped.
    try {
        FWindow->SaveLayout();
    } catch (const EVopaError& e) {
        errors << e.Message();
    }
    TDataSourcePanel* source = FWindow->DataSource();
    Settings().General.PaletteGroupUID = source->SelectedGroupUID();
    // Cleared first, so that without a selected palette no earlier UID stays in the settings.
    Settings().General.PaletteUID.clear();
    if (TPaletteInfo palette; source->SelectedPalette(palette))
        Settings().General.PaletteUID = palette.UID;
    try {
        Settings().Save();
    } catch (const EVopaError& e) {
        errors << e.Message();
    }
    // What still plays ends in the as-run log now, before the players are emptied.
    if (FAsRun)
        FAsRun->Close();
    // Jingles and players let go of their sound before the engine shuts down. After the reset, the
    // getters handed out by the constructor return null.
    if (FJinglePlayer)
        FJinglePlayer->StopAll();
    for (int i = 0; i < 3; ++i)
        FWindow->Deck(i)->Clear();
    FJinglePlayer.reset();
    AudioEngine().Shutdown();
    // Shown last: the box waits for the user, and by then the sound has ended and the log is
    // closed.
    if (!errors.isEmpty())
        FHooks.ShowError(errors.join(QStringLiteral("\r\n")));
}

} // namespace vopa
