/*
 * Builds the main window and drives it while it runs: a top bar, three players, the library tabs,
 * the data source card and a status bar. The constructor creates the widgets first, then the
 * helper objects, which reach back into the window through hooks, then applies the settings and
 * starts audio, link and timers. A 40 ms timer updates players, jingles, log and Stream Deck, and
 * a 250 ms timer handles the clock, message expiry and audio warnings. Layout work is held back by
 * FBuilt and FLayoutFrozen, drawing by FResumeVisualsAt. Closing runs CloseDown once, which saves
 * first and then stops audio; the destructor takes the helpers apart in a fixed order.
 */
#include "uMain.h"

#include "analysis/uAnalysisCache.h"
#include "audio/uAudio.h"
#include "audio/uAudioProfiles.h"
#include "core/uError.h"
#include "core/uJobs.h"
#include "core/uLanguage.h"
#include "core/uLayout.h"
#include "core/uSettings.h"
#include "core/uUtils.h"
#include "core/ui/uLayoutWidgets.h"
#include "core/ui/uTheme.h"
#include "libraryui/uDataSource.h"
#include "libraryui/uFolderView.h"
#include "libraryui/uLibraryView.h"
#include "players/uDeck.h"
#include "players/uJinglePad.h"
#include "players/uJinglePlayer.h"
#include "playlistsui/uPlaylistWorkspace.h"
#include "streamdeck/uDeckView.h"
#include "uAsRunWiring.h"
#include "uBackgroundWiring.h"
#include "uCloseQuestion.h"
#include "uHourCountdown.h"
#include "uLibraryTabs.h"
#include "uLinkHandling.h"
#include "uLoading.h"
#include "uMainRules.h"
#include "uPalette.h"
#include "uPlaylistWiring.h"
#include "uSettingsFlow.h"
#include "uStatusPanels.h"
#include "uStreamDeckWiring.h"
#include "uTabIcons.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <limits>

namespace vopa {

namespace {

constexpr int kDesignWidth = 1600;
constexpr int kDesignHeight = 940;
constexpr int kMinWidth = 1200;
constexpr int kMinHeight = 760;
// Stretch columns never get narrower than this; the list then scrolls sideways.
constexpr int kMinStretchColumnWidth = 120;
// Starting height of the player row, used for the splitter and for the panel of player 3 alike, so
// that the three players line up before any resize.
constexpr int kPlayerRowHeight = 310;
constexpr int kPlayerRowMinimum = 240;
constexpr int kLibraryMinimum = 240; // the splitter never squeezes the tabs below this either
constexpr int kResumeAfterRestoreMs = 500;
// A tick count that is never reached: with it in FResumeVisualsAt the test Now() >=
// FResumeVisualsAt fails until a restore sets a real time.
constexpr std::int64_t kFrozen = std::numeric_limits<std::int64_t>::max();
// Name under which the height of the player row is stored. LoadLayout and SaveLayout must use the
// same one, and a new name would no longer find heights saved earlier.
const QString kPlayerRowKey = QStringLiteral("HoogteSpelers");

QFont PixelFont(const QFont& base, int pixels, bool bold = false)
{
    QFont f = base;
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int pixels, bool bold, Qt::Alignment align)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setFont(PixelFont(parent->font(), pixels, bold));
    l->setAlignment(align);
    // Texts are taken literally, so one that contains angle brackets is not read as rich text.
    l->setTextFormat(Qt::PlainText);
    return l;
}

void SetColors(QWidget* w, const QColor& background, const QColor& text)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, text);
    w->setPalette(p);
    // Without this a plain widget does not paint its Window colour and would show its parent's
    // background.
    w->setAutoFillBackground(true);
}

// The header of a list view, whatever kind of view it is.
QHeaderView* ColumnHeaderOf(QWidget* list)
{
    if (auto* table = qobject_cast<QTableView*>(list))
        return table->horizontalHeader();
    if (auto* tree = qobject_cast<QTreeView*>(list))
        return tree->header();
    return nullptr;
}

// A label that cuts a long text with an ellipsis at the end.
class TElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // The full text is kept apart from what QLabel holds, since text() returns the shortened
    // version after a cut. Read FullText for the whole name.
    void SetFullText(const QString& text)
    {
        FFull = text;
        setToolTip(QString());
        Elide();
    }
    const QString& FullText() const { return FFull; }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QLabel::resizeEvent(e);
        Elide();
    }

private:
    void Elide()
    {
        // Always cuts from the full text, so a label that grows wider gets its characters back.
        // The width is held at zero or above for a label smaller than its margins.
        setText(fontMetrics().elidedText(FFull, Qt::ElideRight, std::max(0, contentsRect().width())));
    }
    QString FFull;
};

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : TfrmMain(THooks{}, parent) {}

// The order of the steps matters. The Build methods use each other's widgets, ApplySettings calls
// nearly all the helpers without a null check, and the timers start last because their handlers do
// the same.
TfrmMain::TfrmMain(THooks hooks, QWidget* parent) : QMainWindow(parent), FHooks(std::move(hooks))
{
    // Each hook left empty gets its working default here, so the rest of the class can call Ticks,
    // Now, ConfirmClose and ShowError without testing them.
    if (!FHooks.Ticks)
        FHooks.Ticks = [] { return TickCount64(); };
    if (!FHooks.Now)
        FHooks.Now = [] { return QDateTime::currentDateTime(); };
    if (!FHooks.ConfirmClose)
        FHooks.ConfirmClose = [this] { return AskCloseWhilePlaying(this); };
    if (!FHooks.ShowError)
        FHooks.ShowError = [this](const QString& text) {
            QMessageBox::warning(this, QStringLiteral("VOPA-Live"), text);
        };

    // A job that stops answering (a file on a share that went away) is named on the status bar.
    SetJobReporter([this](const QString& text) { ShowStatusMessage(text); });

    setObjectName(QStringLiteral("TfrmMain"));
    setWindowTitle(QStringLiteral("VOPA-Live"));
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
    setMinimumSize(kMinWidth, kMinHeight);

    // Designed size, centred on the screen (cut down to a smaller screen's work area).
    QRect area;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    QSize size(kDesignWidth, kDesignHeight);
    // The minimum is applied last and so wins over a small screen. A work area of 1366 x 728 gives
    // 1366 x 728 first and then 1366 x 760.
    if (area.isValid())
        size = size.boundedTo(area.size()).expandedTo(QSize(kMinWidth, kMinHeight));
    resize(size);
    if (area.isValid())
        move(area.center() - QPoint(size.width() / 2, size.height() / 2));

    FJinglePlayer = std::make_unique<TJinglePlayer>();
    FJinglePlayer->UseSettings(Settings().General.PathMappings, Settings().Loudness);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("pnlCentral"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);
    BuildTopBar(central);
    BuildBody(central);
    stbMain = new TStatusPanels(central);
    column->addWidget(pnlTop);
    // BuildBody keeps no member for its outer panel, so it is reached as the parent of pnlLeft.
    // The stretch of 1 gives it the height left by the two bars.
    column->addWidget(pnlLeft->parentWidget(), 1);
    column->addWidget(stbMain);

    // The window sees every key before the focused control does.
    qApp->installEventFilter(this);

    // Both timers are only prepared here. PlaybackTimer uses the Stream Deck, the countdown and
    // the palette without checking them, so they may not fire before the end of the constructor.
    tmrPlayback = new QTimer(this);
    tmrPlayback->setObjectName(QStringLiteral("tmrPlayback"));
    tmrPlayback->setTimerType(Qt::PreciseTimer);
    tmrPlayback->setInterval(40);
    connect(tmrPlayback, &QTimer::timeout, this, [this] { PlaybackTimer(); });
    tmrClock = new QTimer(this);
    tmrClock->setObjectName(QStringLiteral("tmrClock"));
    tmrClock->setInterval(250);
    connect(tmrClock, &QTimer::timeout, this, [this] { ClockTimer(); });

    // BuildLibrary comes first because it makes FLoading, which the playlist workspace below is
    // given together with the library and folder views.
    BuildLibrary();
    BuildPalette();
    FPlaylists =
        CreatePlaylistWorkspace({this, pcLibrary, pnlDataSourceCard, FDataSource, FLibrary, FFolderView,
                                 FLoading, [this] { pcLibrary->setCurrentWidget(tsMusic); },
                                 [this](const QString& text) { ShowStatusMessage(text); }});
    {
        TLinkHandling::THooks linkHooks;
        linkHooks.ShowStatusMessage = [this](const QString& text) { ShowStatusMessage(text); };
        linkHooks.UpdateStatusBar = [this] { UpdateStatusBar(); };
        linkHooks.DeckCount = [this] { return DeckCount(); };
        // FAsRun is made only after this block and is released before the link in the destructor,
        // so a server command has to cope with its absence.
        linkHooks.RemotePlay = [this](int number) {
            if (FAsRun)
                FAsRun->RemotePlay(number);
        };
        FLinkHandling = std::make_unique<TLinkHandling>(linkHooks);
        // A second set of adapters over the same three frames: the link sees them as IRemoteDeck,
        // loading sees them as ILoadDeck.
        std::vector<std::unique_ptr<IRemoteDeck>> remoteDecks;
        for (TfraDeck* deck : FDecks)
            remoteDecks.push_back(std::make_unique<TRemoteDeckAdapter<TfraDeck>>(deck));
        FLinkHandling->SetDecks(std::move(remoteDecks));
        FLinkHandling->HookNextLiveBox(pnlNextLive, lblNextLive, lblNextLiveSub);
    }
    {
        TAsRunWiring::THooks asRun;
        asRun.Deck = [this](int index) { return Deck(index); };
        asRun.Jingles = [this] { return FJinglePlayer.get(); };
        asRun.Palette = [this] { return FPaletteTab; };
        // The mode is passed on only while the server is online. An empty text means no studio
        // mode is known, so the last one does not linger after the server has gone.
        asRun.StudioMode = [this] {
            return FLinkHandling && FLinkHandling->ServerOnline() ? FLinkHandling->ServerMode() : QString();
        };
        asRun.Ticks = [this] { return FHooks.Ticks(); };
        asRun.Now = [this] { return FHooks.Now(); };
        asRun.ShowStatusMessage = [this](const QString& text) { ShowStatusMessage(text); };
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
        flow.DeckItem = [this](int i, TMediaItem& item) {
            // A player still opening its stream is reloaded too.
            if (FDecks[std::size_t(i)]->IsEmpty() && !FDecks[std::size_t(i)]->IsLoading())
                return false;
            item = FDecks[std::size_t(i)]->Item();
            return true;
        };
        // A null item means the player had nothing loaded when DeckItem was asked, and it is
        // emptied rather than left with a stream.
        flow.ReloadDeck = [this](int i, const TMediaItem* item) {
            if (item)
                FDecks[std::size_t(i)]->LoadItem(*item);
            else
                FDecks[std::size_t(i)]->Clear();
        };
        // Only stores the text; UpdateStatusBar has to follow before the user sees it.
        flow.SetAudioText = [this](const QString& text) { FAudioText = text; };
        flow.ApplySettings = [this] { ApplySettings(); };
        flow.ApplyLinkSettings = [this] { FLinkHandling->ApplyLinkSettings(); };
        // ApplySettings also configures the playlist workspace and the Stream Deck.
        flow.LoadDatabase = [this] { FLibrary->LoadDatabase(); };
        flow.UpdateStatusBar = [this] { UpdateStatusBar(); };
        FSettingsFlow = new TSettingsFlow(this, btnSettings, flow);
    }
    BuildTabImages();
    // Defaults first, so that widths saved by the user, read later by LoadLayout, replace them.
    ApplyDefaultColumnWidths();
    // Runs while FBuilt is still false. In this pass the playlist store is not configured a second
    // time, the clock is not drawn and the right column keeps its width.
    ApplySettings();
    // From here on the resize and style handlers do their work. AlignRightColumn is called by hand
    // next because its earlier calls returned at once.
    FBuilt = true;
    AlignRightColumn();
    LoadLayout();
    // Fills in the clock and date now instead of after the first timer tick.
    ClockTimer();
    StartAudio();
    FLibrary->LoadDatabase();
    // The link comes after the players, status bar and log are ready, since its events act on all
    // of them.
    FLinkHandling->CreateLink();
    FLinkHandling->ApplyLinkSettings();
    pcLibrary->setCurrentWidget(Settings().Database.Use ? tsMusic : tsFolders);
    // The tab widget signals only a real change of page. If the chosen tab was already current,
    // its columns would not be fitted without this call.
    ResizeActiveTab();

    TBackgroundWiring::THooks background;
    // The list is gathered anew on each request, from the items in the three players and the pads
    // that hold a jingle, so it follows what is loaded at that moment.
    background.ForegroundFiles = [this] {
        QStringList files;
        for (TfraDeck* deck : FDecks)
            if (deck)
                files << deck->Player().Item().FileName;
        if (FPaletteTab)
            for (int i = 0; i < kPadCount; ++i)
                if (const TJinglePad* pad = FPaletteTab->Pad(i); pad && pad->Info().HasJingle)
                    files << pad->Info().Item.FileName;
        return files;
    };
    background.Analysed = [this] {
        if (FLibrary)
            FLibrary->NoteAnalysed();
    };
    FBackground = std::make_unique<TBackgroundWiring>(std::move(background));

    tmrPlayback->start();
    tmrClock->start();
}

TfrmMain::~TfrmMain()
{
    // The reporter set in the constructor holds a pointer to this window, so it is removed before
    // anything is taken apart.
    SetJobReporter({});
    // The application filter reads the library, the folder view and the players on every event, so
    // it stops before those go.
    qApp->removeEventFilter(this);
    FBackground.reset(); // asks the lane to stop; waits only briefly
    // A window taken down without its close order still ends what it logged as playing.
    if (FAsRun)
        FAsRun->Close();
    // The remaining callbacks test FAsRun, so a player changing state or a server command after
    // this point simply skips the log.
    FAsRun.reset();
    // The Stream Deck view lives on after the window: it lets go of its handlers first.
    FStreamDeck.reset();
    FLinkHandling.reset(); // the link first: no event of it reaches a window being taken down
    delete FPlaylists;     // it refers to the panel, the lists and the loading below
    // Set to null because other callbacks, such as the played marking in BuildLibrary, test the
    // pointer before using it. The same goes for the pointers cleared below.
    FPlaylists = nullptr;
    // Loading and the library view use the players and the data source panel: they go first,
    // before the widget tree is taken down.
    delete FLoading;
    FLoading = nullptr;
    delete FFolderView;
    FFolderView = nullptr;
    delete FLibrary;
    FLibrary = nullptr;
}

void TfrmMain::BuildTopBar(QWidget* parent)
{
    pnlTop = new QWidget(parent);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    pnlTop->setFixedHeight(80);
    auto* row = new QHBoxLayout(pnlTop);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    pnlLogo = new QWidget(pnlTop);
    pnlLogo->setObjectName(QStringLiteral("pnlLogo"));
    pnlLogo->setFixedWidth(360);
    // ApplySettings casts both name labels back to TElidedLabel with a static_cast, so they must
    // be created as that class. The fixed width of 340 is what long names are cut to.
    auto* name = new TElidedLabel(pnlLogo);
    lblStationName = name;
    lblStationName->setObjectName(QStringLiteral("lblStationName"));
    lblStationName->setFont(PixelFont(font(), 22, true));
    lblStationName->setGeometry(14, 10, 340, 30);
    auto* sub = new TElidedLabel(pnlLogo);
    lblStationNameSub = sub;
    lblStationNameSub->setObjectName(QStringLiteral("lblStationNameSub"));
    lblStationNameSub->setFont(PixelFont(font(), 16));
    lblStationNameSub->setGeometry(14, 40, 340, 22);
    {
        // The sub line keeps its blue under every look.
        QPalette p = lblStationNameSub->palette();
        p.setColor(QPalette::WindowText, QColor(0x30, 0xA0, 0xE0));
        lblStationNameSub->setPalette(p);
    }
    row->addWidget(pnlLogo);

    row->addSpacing(40);
    pnlOnAir = MakeLabel(pnlTop, "pnlOnAir", 24, true, Qt::AlignCenter);
    pnlOnAir->setText(QStringLiteral("ON AIR"));
    pnlOnAir->setFixedSize(190, 52);
    // Off-air look until the first timer tick; SetOnAir paints on its first call whatever the
    // state is.
    SetColors(pnlOnAir, OnAirBackground(false), QColor(0xF0, 0x3C, 0x3C));
    row->addWidget(pnlOnAir, 0, Qt::AlignVCenter);

    row->addSpacing(4);
    pnlNextLive = new QFrame(pnlTop);
    pnlNextLive->setObjectName(QStringLiteral("pnlNextLive"));
    pnlNextLive->setFixedSize(190, 52);
    SetColors(pnlNextLive, QColor(0xA8, 0x20, 0x20), Qt::white);
    lblNextLive = MakeLabel(pnlNextLive, "lblNextLive", 16, true, Qt::AlignCenter);
    // The two labels share the box of 52 pixels: 30 for the main line and 22 for the one below it.
    // They cover the box fully, so clicks land on a label rather than on the box.
    lblNextLive->setGeometry(0, 0, 190, 30);
    lblNextLiveSub = MakeLabel(pnlNextLive, "lblNextLiveSub", 12, true, Qt::AlignHCenter | Qt::AlignTop);
    lblNextLiveSub->setGeometry(0, 30, 190, 22);
    row->addWidget(pnlNextLive, 0, Qt::AlignVCenter);
    row->addSpacing(4);

    pnlClock = new QWidget(pnlTop);
    pnlClock->setObjectName(QStringLiteral("pnlClock"));
    auto* clock = new QVBoxLayout(pnlClock);
    clock->setContentsMargins(0, 6, 0, 0);
    clock->setSpacing(0);
    lblClock = MakeLabel(pnlClock, "lblClock", 34, false, Qt::AlignCenter);
    lblClock->setFixedHeight(46);
    lblDate = MakeLabel(pnlClock, "lblDate", 15, false, Qt::AlignCenter);
    lblDate->setFixedHeight(20);
    clock->addWidget(lblClock);
    clock->addWidget(lblDate);
    clock->addStretch(1);
    // The clock panel is the only stretching item of the row and takes the width that the fixed
    // parts leave.
    row->addWidget(pnlClock, 1);
    {
        THourCountdown::THooks countdown;
        countdown.Now = [this] { return FHooks.Now(); };
        countdown.Players = [this] { return PlayerTimings(ActiveDecks()); };
        // The countdown is made before BuildBody creates the library view and may report a gap
        // while there is none, hence the test.
        countdown.OnGapChanged = [this](std::int64_t gap) {
            if (FLibrary)
                FLibrary->SetFitGap(gap);
        };
        FCountdown = std::make_unique<THourCountdown>(pnlTop, countdown);
        row->addWidget(FCountdown->Panel());
    }
    row->addSpacing(6);
    btnSettings = TSettingsFlow::MakeButton(pnlTop);
    row->addWidget(btnSettings, 0, Qt::AlignVCenter);
    row->addSpacing(6);
}

// Players 1 and 2 share a splitter with the library tabs on the left. Player 3 sits in the right
// column outside that splitter, so its height has to be copied from the player row by
// AlignDeck3Host.
void TfrmMain::BuildBody(QWidget* parent)
{
    auto* body = new QWidget(parent);
    body->setObjectName(QStringLiteral("pnlBody"));
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    pnlLeft = new QWidget(body);
    pnlLeft->setObjectName(QStringLiteral("pnlLeft"));
    auto* left = new QVBoxLayout(pnlLeft);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    splDecks = new QSplitter(Qt::Vertical, pnlLeft);
    splDecks->setObjectName(QStringLiteral("splDecks"));
    splDecks->setHandleWidth(6);
    // Keeps the minimum heights of both halves in force: neither the players nor the tabs can be
    // dragged away to nothing.
    splDecks->setChildrenCollapsible(false);
    splDecks->setOpaqueResize(true);
    left->addWidget(splDecks);

    gpDecks = new QWidget(splDecks);
    gpDecks->setObjectName(QStringLiteral("gpDecks"));
    gpDecks->setMinimumHeight(kPlayerRowMinimum);
    auto* grid = new QGridLayout(gpDecks);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const auto makeHost = [](QWidget* owner, const char* name) {
        auto* host = new QWidget(owner);
        host->setObjectName(QLatin1String(name));
        auto* l = new QVBoxLayout(host);
        l->setContentsMargins(4, 4, 4, 4);
        l->setSpacing(0);
        return host;
    };
    pnlDeck1Host = makeHost(gpDecks, "pnlDeck1Host");
    pnlDeck2Host = makeHost(gpDecks, "pnlDeck2Host");
    // The host must come from makeHost, because the player is added to its layout. Numbers shown
    // to the user count from 1 while FDecks counts from 0.
    const auto makeDeck = [this](QWidget* host, int index) {
        auto* deck = new TfraDeck(host);
        deck->setObjectName(QStringLiteral("fraDeck%1").arg(index + 1));
        deck->setMinimumSize(300, 240);
        host->layout()->addWidget(deck);
        deck->SetNumber(index + 1);
        deck->Player().UseSettings(Settings().General.PathMappings, Settings().Loudness);
        FDecks[std::size_t(index)] = deck;
    };
    makeDeck(pnlDeck1Host, 0);
    makeDeck(pnlDeck2Host, 1);
    grid->addWidget(pnlDeck1Host, 0, 0);
    grid->addWidget(pnlDeck2Host, 0, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // When this row changes height, eventFilter hears it and gives player 3 the same height.
    gpDecks->installEventFilter(this);

    auto* tabsBox = new QWidget(splDecks);
    tabsBox->setObjectName(QStringLiteral("pnlLibrary"));
    tabsBox->setMinimumHeight(kLibraryMinimum);
    auto* tabsLayout = new QVBoxLayout(tabsBox);
    tabsLayout->setContentsMargins(4, 0, 4, 4);
    pcLibrary = new TLibraryTabs(tabsBox);
    pcLibrary->setObjectName(QStringLiteral("pcLibrary"));
    pcLibrary->setFont(PixelFont(font(), 15));
    pcLibrary->setIconSize(QSize(24, 24));
    tabsLayout->addWidget(pcLibrary);
    const auto makeTab = [this](const char* name) {
        auto* page = new QWidget(pcLibrary);
        page->setObjectName(QLatin1String(name));
        auto* l = new QVBoxLayout(page);
        l->setContentsMargins(0, 0, 0, 0);
        pcLibrary->addTab(page, QString());
        return page;
    };
    // The data source panel fills its card; the library view brings the music and jingle pages.
    FDataSource = new TDataSourcePanel(pnlDataSourceCard);
    FDataSource->setObjectName(QStringLiteral("FDataSource"));
    FLibrary = new TLibraryView(FDataSource, this);
    FLibrary->UseSettings(Settings().Database, Settings().General);
    tsMusic = FLibrary->MusicPage();
    tsJingles = FLibrary->JinglePage();
    pcLibrary->addTab(tsMusic, QString());
    pcLibrary->addTab(tsJingles, QString());
    tsPalette = makeTab("tsPalette");
    FFolderView = new TFolderView(FDataSource, this);
    // The folder view gets its own way to save the settings, through a callback, when it changes
    // them.
    FFolderView->UseSettings(Settings().General, [] { Settings().Save(); });
    tsFolders = FFolderView->Page();
    pcLibrary->addTab(tsFolders, QString());
    // Connected after the pages are in. Adding the first page already changes the current tab, and
    // LibraryTabChanged relies on all pages and later on the palette being there.
    connect(pcLibrary, &QTabWidget::currentChanged, this, [this](int index) { LibraryTabChanged(index); });

    splDecks->addWidget(gpDecks);
    splDecks->addWidget(tabsBox);
    // Extra height goes to the tabs; the player row keeps its size when the window grows.
    splDecks->setStretchFactor(0, 0);
    splDecks->setStretchFactor(1, 1);
    splDecks->setSizes({kPlayerRowHeight, 10000});
    connect(splDecks, &QSplitter::splitterMoved, this, [this] { AlignDeck3Host(); });

    pnlRight = new QWidget(body);
    pnlRight->setObjectName(QStringLiteral("pnlRight"));
    auto* right = new QVBoxLayout(pnlRight);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    pnlDeck3Host = makeHost(pnlRight, "pnlDeck3Host");
    pnlDeck3Host->setFixedHeight(kPlayerRowHeight);
    makeDeck(pnlDeck3Host, 2);
    right->addWidget(pnlDeck3Host);
    auto* cardBox = new QWidget(pnlRight);
    auto* cardLayout = new QVBoxLayout(cardBox);
    cardLayout->setContentsMargins(4, 4, 4, 4);
    pnlDataSourceCard = new QFrame(cardBox);
    pnlDataSourceCard->setObjectName(QStringLiteral("pnlDataSourceCard"));
    pnlDataSourceCard->setFrameShape(QFrame::Box);
    pnlDataSourceCard->setFrameShadow(QFrame::Plain);
    auto* cardInner = new QVBoxLayout(pnlDataSourceCard);
    cardInner->setContentsMargins(0, 0, 0, 0);
    cardInner->addWidget(FDataSource);
    cardLayout->addWidget(pnlDataSourceCard);
    right->addWidget(cardBox, 1);

    // The left side takes what remains next to the right column, whose width AlignRightColumn
    // fixes at a third of the window.
    row->addWidget(pnlLeft, 1);
    row->addWidget(pnlRight);
}

void TfrmMain::BuildLibrary()
{
    // Connects the parts made in BuildBody: the library view, the loading object, the three
    // players and the folder list. It needs FDecks to be filled, and FLoading exists only after
    // it.
    FLibrary->SetTabWidget(pcLibrary, tsMusic, tsJingles);
    FLibrary->OnUpdateStatusBar = [this] { UpdateStatusBar(); };

    TLoading::THooks hooks;
    hooks.ShowStatusMessage = [this](const QString& text) { ShowStatusMessage(text); };
    hooks.DeckCount = [this] { return DeckCount(); };
    hooks.ExecDialog = FHooks.ExecDialog;
    // The workspace is created later than this hook and deleted before the loading object, so it
    // is looked up at each call.
    hooks.MarkPlayed = [this](const QString& uid) {
        if (FPlaylists)
            FPlaylists->MarkPlayed(uid);
    };
    FLoading = new TLoading(this, FLibrary, hooks);
    std::vector<std::unique_ptr<ILoadDeck>> decks;
    for (TfraDeck* deck : FDecks)
        decks.push_back(std::make_unique<TDeckLoadAdapter<TfraDeck>>(deck));
    FLoading->SetDecks(std::move(decks));
    // A cache of analyses that had to be started anew is only worth a line in the status bar.
    auto rebuildsSeen = std::make_shared<std::uint64_t>(TAnalysisCache::Rebuilds());
    for (int i = 0; i < 3; ++i) {
        FDecks[std::size_t(i)]->OnAnalysed = [this, rebuildsSeen](TfraDeck*) {
            if (FLibrary)
                FLibrary->NoteAnalysed(); // a file measured now shows in the loudness column
            // The count is shared by the three players through one pointer, so a rebuild is
            // announced once. If it goes from 0 to 1, the first player to finish reports it and
            // the others find 1 already noted.
            const std::uint64_t rebuilds = TAnalysisCache::Rebuilds();
            if (rebuilds != *rebuildsSeen) {
                *rebuildsSeen = rebuilds;
                ShowStatusMessage(AnalysisCacheRebuiltText());
            }
        };
        FDecks[std::size_t(i)]->OnStateChange = [this, i](TfraDeck* deck) {
            // A player that stopped because its file could not be read any more says so here
            // too: its own information line is easily missed on air.
            if (deck && deck->State() == dsPaused && deck->Player().ReadError())
                ShowStatusMessage(PlayerText(deck->pnlBadge->text()) + QStringLiteral(": ") +
                                  FileUnreadableText());
            if (FLoading) // gone while the window is taken down
                FLoading->DeckStateChange(FLoading->Deck(i));
            // Lets the log see a start or stop at once rather than at the next 40 ms tick.
            if (FAsRun)
                FAsRun->Poll();
        };
    }
    FLoading->HookList(FLibrary->MusicList());
    FLoading->HookList(FLibrary->JingleList());
    // The folder list loads like the library lists.
    FFolderView->ShowStatusMessage = [this](const QString& text) { ShowStatusMessage(text); };
    FFolderView->ShowFolderPage = [this] { pcLibrary->setCurrentWidget(tsFolders); };
    // Loading asks the library view which row a list has selected. Registering the folder list
    // with its own answer lets double click, menu and drag work there with no special case.
    FLibrary->AddMediaSource(FFolderView->List(), [this](TMediaItem& item) {
        return FFolderView && FFolderView->SelectedMedia(item);
    });
    FLoading->HookList(FFolderView->List());
    // Only makes sure the panel's controls exist.
    FDataSource->SetConnection(QString(), false);
}

void TfrmMain::BuildPalette()
{
    TPaletteTab::THooks hooks;
    hooks.Player = [this] { return FJinglePlayer.get(); };
    // A palette counts as selected only while the database is usable, so pads are not read without
    // one.
    hooks.SelectedPalette = [this](TPaletteInfo& palette) {
        return FLibrary && FLibrary->DbOK() && FDataSource->SelectedPalette(palette);
    };
    hooks.PadReader = [this]() -> TPaletteTab::THooks::TPadReader {
        // The reader carries its own copy of what Station() returned and no pointer to the window,
        // so it can run without touching the window's members.
        return [db = FLibrary->Station()](const TPaletteInfo& palette, TPadArray& pads) {
            LoadStationPads(db, palette, pads);
        };
    };
    hooks.ShowStatusMessage = [this](const QString& text) { ShowStatusMessage(text); };
    hooks.IsActiveTab = [this] { return pcLibrary->currentWidget() == tsPalette; };
    hooks.LayoutFrozen = [this] { return FLayoutFrozen > 0; };
    hooks.PadsAnalysed = [this] {
        if (FLibrary)
            FLibrary->NoteAnalysed(); // a jingle measured now shows in the loudness column
    };
    FPaletteTab = new TPaletteTab(tsPalette, hooks);
    // The pads must exist before the Stream Deck hooks below can trigger them by index.
    FPaletteTab->CreatePads();
    FLibrary->OnLoadPalette = [this] { FPaletteTab->LoadPalette(); };
    FLibrary->OnShowPalettePage = [this] { pcLibrary->setCurrentWidget(tsPalette); };
    FLibrary->OnShowStatusMessage = [this](const QString& text) { ShowStatusMessage(text); };

    TStreamDeckWiring::THooks deck;
    // A key on the device acts on the pad with the same index as on screen: a press triggers it, a
    // hold switches its loop.
    deck.PadPress = [this](int index) { FPaletteTab->PadTrigger(index); };
    deck.PadHold = [this](int index) { FPaletteTab->PadToggleLoop(index); };
    deck.ShowStatusMessage = [this](const QString& text) { ShowStatusMessage(text); };
    FStreamDeck = std::make_unique<TStreamDeckWiring>(DeckView(), deck);
}

void TfrmMain::BuildTabImages()
{
    // The icons are drawn in the current text colour, so changeEvent calls this again when the
    // look changes; otherwise they could vanish against a new background.
    const QColor color = palette().color(QPalette::ButtonText);
    const std::pair<QWidget*, TLibraryTab> tabs[] = {{tsMusic, TLibraryTab::Music},
                                                     {tsJingles, TLibraryTab::Jingles},
                                                     {tsPalette, TLibraryTab::Palette},
                                                     {tsFolders, TLibraryTab::Folders}};
    for (const auto& [page, tab] : tabs)
        pcLibrary->setTabIcon(pcLibrary->indexOf(page), QIcon(QPixmap::fromImage(TabIconImage(tab, color))));
}

QWidget* TfrmMain::LibraryTab(TLibraryTab tab) const
{
    switch (tab) {
    case TLibraryTab::Music:
        return tsMusic;
    case TLibraryTab::Jingles:
        return tsJingles;
    case TLibraryTab::Palette:
        return tsPalette;
    case TLibraryTab::Folders:
        return tsFolders;
    }
    return nullptr;
}

QWidget* TfrmMain::DeckHost(int index) const
{
    switch (index) {
    case 0:
        return pnlDeck1Host;
    case 1:
        return pnlDeck2Host;
    case 2:
        return pnlDeck3Host;
    default:
        return nullptr;
    }
}

TfraDeck* TfrmMain::Deck(int index) const
{
    // The third player is returned even in a two-player setup. Code that should skip it uses
    // ActiveDecks.
    return index >= 0 && index < 3 ? FDecks[std::size_t(index)] : nullptr;
}

std::vector<TfraDeck*> TfrmMain::ActiveDecks() const
{
    // Player 3 joins only with a count of exactly 3. The playback timer and the closing question
    // use this list, so a hidden player is neither updated nor counted as playing.
    std::vector<TfraDeck*> decks{FDecks[0], FDecks[1]};
    if (DeckCount() == 3)
        decks.push_back(FDecks[2]);
    return decks;
}

int TfrmMain::PlayerRowHeight() const
{
    return gpDecks->height();
}

int TfrmMain::DeckCount() const
{
    // The stored setting goes through the clamp on each call, so an odd value in the settings file
    // cannot reach the layout.
    return ClampDeckCount(Settings().Layout.DeckCount);
}

std::int64_t TfrmMain::Now() const
{
    // Running milliseconds for measuring intervals, not the time of day. The date and time come
    // from FHooks.Now.
    return FHooks.Ticks();
}

// ---- settings and language ----

void TfrmMain::ApplySettings()
{
    // Can be called again at any time after the Build methods have run, and does so from the
    // settings flow. It pushes the whole settings into the parts instead of working out what
    // changed.
    const TSettings& s = Settings();
    ApplyLanguage();
    static_cast<TElidedLabel*>(lblStationName)->SetFullText(s.General.StationName);
    static_cast<TElidedLabel*>(lblStationNameSub)->SetFullText(s.General.StationSub);
    UpdateCaption();
    ApplyDeckCount();
    ApplyDeckColors();
    FStreamDeck->ApplySettings(s.StreamDeck.Enabled);
    // The setting counts keys from 1 and the view from 0: setting 1 becomes key 0, and 0 becomes
    // -1.
    FStreamDeck->View().SetCountdownKey(s.StreamDeck.CountdownKey - 1);
    // Leaves the database pages before they are hidden below, so the tab widget does not have to
    // pick another page by itself.
    if (!s.Database.Use)
        pcLibrary->setCurrentWidget(tsFolders);
    for (QWidget* page : {tsMusic, tsJingles, tsPalette}) {
        const int i = pcLibrary->indexOf(page);
        pcLibrary->setTabVisible(i, s.Database.Use);
        pcLibrary->setTabEnabled(i, s.Database.Use);
    }
    FDataSource->SetDatabaseEnabled(s.Database.Use);
    if (FPlaylists) {
        FPlaylists->SetDatabaseEnabled(s.Database.Use);
        if (FBuilt) // the workspace configured its store when it was made
            FPlaylists->Configure();
    }
    // A station without a studio server has no use for the two studio boxes, so both disappear and
    // the clock takes their room.
    pnlOnAir->setVisible(!s.General.Standalone);
    pnlNextLive->setVisible(!s.General.Standalone);
    FLibrary->SetFitColumnShown(s.Countdown.MarkFittingTracks);
    FLibrary->SetLoudnessColumnShown(s.Loudness.Column);
    FCountdown->Configure(s.Countdown.PostLabel, ParsePostMinutes(s.Countdown.PostMinutes));
    if (FAsRun)
        FAsRun->ApplySettings(s);
    if (FLinkHandling)
        FLinkHandling->ApplyStandalone();
}

void TfrmMain::ApplyLanguage()
{
    // Uses the players, loading, palette and both views without a check, so it must not run before
    // BuildPalette is done. The parts made after that are tested.
    lblNextLive->setText(LangText(QStringLiteral("STRAKS LIVE"), QStringLiteral("BIENTÔT EN DIRECT"),
                                  QStringLiteral("LIVE NEXT"), QStringLiteral("GLEICH LIVE")));
    lblNextLiveSub->setText(LangText(QStringLiteral("VOLGENDE OVERNAME"), QStringLiteral("PROCHAINE REPRISE"),
                                     QStringLiteral("NEXT TAKEOVER"), QStringLiteral("NÄCHSTE ÜBERNAHME")));
    const auto caption = [](const QString& text) { return QStringLiteral("   %1   ").arg(text); };
    // Plain names are written first. The library view adds its counts to these captions in its own
    // ApplyLanguage, so that call has to stay below this one.
    pcLibrary->setTabText(pcLibrary->indexOf(tsMusic),
                          caption(LangText(QStringLiteral("Muziek"), QStringLiteral("Musique"),
                                           QStringLiteral("Music"), QStringLiteral("Musik"))));
    pcLibrary->setTabText(pcLibrary->indexOf(tsJingles), caption(QStringLiteral("Jingles")));
    pcLibrary->setTabText(
        pcLibrary->indexOf(tsPalette),
        caption(LangText(QStringLiteral("Jinglepalet"), QStringLiteral("Palette de jingles"),
                         QStringLiteral("Jingle palette"), QStringLiteral("Jingle-Palette"))));
    pcLibrary->setTabText(pcLibrary->indexOf(tsFolders),
                          caption(LangText(QStringLiteral("Mappen"), QStringLiteral("Dossiers"),
                                           QStringLiteral("Folders"), QStringLiteral("Ordner"))));
    if (FLinkHandling)
        FLinkHandling->ApplyLanguage();
    if (FSettingsFlow)
        FSettingsFlow->ApplyLanguage();
    if (FCountdown)
        FCountdown->ApplyLanguage();
    for (TfraDeck* deck : FDecks)
        deck->ApplyLanguage();
    FDataSource->ApplyLanguage();
    FLoading->ApplyLanguage();
    FPaletteTab->ApplyLanguage();
    FLibrary->ApplyLanguage(); // column captions, and the counts in the tab captions
    FFolderView->ApplyLanguage();
    if (FPlaylists)
        FPlaylists->ApplyLanguage();
    // The date is named in the interface language.
    lblDate->clear();
    // During construction the clock is left alone; the constructor fills it once everything is
    // ready.
    if (FBuilt)
        UpdateClock();
    UpdateStatusBar();
}

void TfrmMain::UpdateCaption()
{
    QString caption = QStringLiteral("VOPA-Live");
    if (!Settings().General.StationName.isEmpty())
        caption += QStringLiteral(" - ") + Settings().General.StationName;
    setWindowTitle(caption);
}

void TfrmMain::ApplyDeckCount()
{
    // Player 3 is emptied before it is hidden. Otherwise it could play on out of sight, without
    // updates from the playback timer, which visits active players only.
    if (DeckCount() < 3 && !FDecks[2]->IsEmpty())
        FDecks[2]->Clear();
    pnlDeck3Host->setVisible(DeckCount() == 3);
    AlignDeck3Host();
    AlignRightColumn();
}

void TfrmMain::ApplyDeckColors()
{
    // The colours depend on the light or dark look, so this runs both after a settings change and
    // on a palette or style change.
    const bool dark = TThemeManager::IsDark();
    for (int i = 0; i < 3; ++i)
        FDecks[std::size_t(i)]->ApplyColor(DeckColorFor(i, dark));
}

// ---- layout ----

void TfrmMain::AlignRightColumn()
{
    if (FLayoutFrozen > 0 || !FBuilt)
        return;
    const int w = width();
    if (w <= 0)
        return;
    // A third of the window, rounded down: 533 pixels at the design width of 1600.
    pnlRight->setFixedWidth(w / 3);
}

void TfrmMain::AlignDeck3Host()
{
    if (FLayoutFrozen > 0)
        return;
    const int h = gpDecks->height();
    // The minimum is compared too, because the panel can happen to have the right height without
    // being fixed to it. When both match, the call is saved and no new layout is set off.
    if (pnlDeck3Host->height() != h || pnlDeck3Host->minimumHeight() != h)
        pnlDeck3Host->setFixedHeight(h);
}

void TfrmMain::ApplyPlayerRowHeight(int height)
{
    // The splitter's sizes only mean pixels once it has its own; lay the window out first.
    if (QLayout* l = centralWidget()->layout())
        l->activate();
    // The sum of the two sizes is the height to divide. With 800 in all and a wanted row of 310
    // the tabs get 490. When the total is not larger, the tabs ask for 1 pixel and their minimum
    // height decides.
    const QList<int> sizes = splDecks->sizes();
    int total = 0;
    for (int s : sizes)
        total += s;
    if (total > height)
        splDecks->setSizes({height, total - height});
    else
        splDecks->setSizes({height, 1});
    AlignDeck3Host();
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The right column has a fixed width, so it would not follow the window without this.
    AlignRightColumn();
}

void TfrmMain::LibraryTabChanged(int index)
{
    QWidget* page = pcLibrary->widget(index);
    // Guards the hidden database pages against any other route that makes one of them current.
    if (!Settings().Database.Use && (page == tsMusic || page == tsJingles || page == tsPalette))
        pcLibrary->setCurrentWidget(tsFolders); // comes back here with the folder tab
    else
        ResizeActiveTab();
}

void TfrmMain::ApplyDefaultColumnWidths()
{
    // Logical pixels: Qt's high-DPI scaling turns them into device pixels.
    static const std::vector<int> music{260, 260, 60, 120, 60, 70, 60, 140, 60, 70};
    static const std::vector<int> jingles{300, 170, 130, 70, 260, 70};
    static const std::vector<int> folders{550, 90};
    if (QHeaderView* header = ColumnHeaderOf(FLibrary->MusicList()))
        ApplyColumnWidths(*header, music);
    if (QHeaderView* header = ColumnHeaderOf(FLibrary->JingleList()))
        ApplyColumnWidths(*header, jingles);
    if (QHeaderView* header = ColumnHeaderOf(FFolderView->List()))
        ApplyColumnWidths(*header, folders);
}

void TfrmMain::ListViewResize(QWidget* list)
{
    if (FLayoutFrozen > 0 || !FBuilt || !list)
        return;
    auto* view = qobject_cast<QAbstractItemView*>(list);
    QHeaderView* header = ColumnHeaderOf(list);
    // Only a list on the current tab is fitted. One on another page is left until
    // LibraryTabChanged brings it forward, when its real width is known.
    if (!view || !header || !pcLibrary->currentWidget() || !pcLibrary->currentWidget()->isAncestorOf(list))
        return;
    ResizeStretchColumns(*view, *header, kMinStretchColumnWidth);
}

void TfrmMain::ResizeActiveTab()
{
    QWidget* page = pcLibrary->currentWidget();
    if (page == tsMusic)
        ListViewResize(FLibrary->MusicList());
    else if (page == tsJingles)
        ListViewResize(FLibrary->JingleList());
    else if (page == tsPalette)
        FPaletteTab->PadsResize();
    else if (page == tsFolders)
        ListViewResize(FFolderView->List());
}

void TfrmMain::LoadLayout()
{
    if (!Settings().Layout.RememberLayout)
        return;
    // The window's own size and place are restored first, because the player row is then cut out
    // of the height that results.
    const TLayoutStore store(Settings().FileName());
    LoadForm(store, *this);
    for (const QString& name : {QStringLiteral("lvMusic"), QStringLiteral("lvJingles")})
        if (QHeaderView* header = ColumnHeaderOf(findChild<QWidget*>(name)))
            LoadColumns(store, name, *header);
    const int rowHeight = store.ReadInt(kPlayerRowKey, 0);
    // A missing entry reads as 0, below the minimum of 240, so the default height stays. A stored
    // height under the minimum is ignored in the same way.
    if (rowHeight >= gpDecks->minimumHeight())
        ApplyPlayerRowHeight(rowHeight);
    AlignDeck3Host();
}

void TfrmMain::SaveLayout()
{
    // An EVopaError from writing the file is not caught here; CloseDown collects it and goes on
    // closing.
    if (!Settings().Layout.RememberLayout)
        return;
    TLayoutStore store(Settings().FileName());
    SaveForm(store, *this);
    for (const QString& name : {QStringLiteral("lvMusic"), QStringLiteral("lvJingles")})
        if (QHeaderView* header = ColumnHeaderOf(findChild<QWidget*>(name)))
            SaveColumns(store, name, *header);
    store.WriteInt(kPlayerRowKey, gpDecks->height());
    store.Flush();
}

// ---- events ----

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on the application, this sees every event of the program, so it sorts by type
    // first. Resizes are only noted and passed on, since the widget still has to handle them
    // itself.
    if (event->type() == QEvent::Resize) {
        if (watched == gpDecks)
            AlignDeck3Host();
        else if ((FLibrary && (watched == FLibrary->MusicList() || watched == FLibrary->JingleList())) ||
                 (FFolderView && watched == FFolderView->List()))
            ListViewResize(static_cast<QWidget*>(watched));
        return false;
    }
    // Key presses in a dialog have the dialog as their window and pass by, so typing there does
    // not operate a player. The widget test comes first because the cast is valid for widgets
    // only.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // A key that belongs to a player is consumed here, before the focused control sees it.
        // Others come back empty and go on as usual.
        if (const auto action =
                DeckKeyFor(key->key(), key->modifiers(), QApplication::mouseButtons(), DeckCount()))
            return HandleDeckKey(*action);
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TfrmMain::HandleDeckKey(const TDeckKey& key)
{
    TfraDeck* deck = Deck(key.Deck);
    // False lets the key travel on to the focused control instead of swallowing it.
    if (!deck)
        return false;
    switch (key.Action) {
    case TDeckAction::Play:
        deck->Play();
        break;
    case TDeckAction::Pause:
        deck->Pause();
        break;
    case TDeckAction::Stop:
        deck->Stop();
        break;
    case TDeckAction::Cue:
        deck->Cue();
        break;
    }
    return true;
}

void TfrmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    switch (event->type()) {
    case QEvent::WindowStateChange:
        if (isMinimized()) {
            // Remembered until the restore, because a change of window state can also come without
            // a minimise before it, for example on maximising.
            FWasMinimized = true;
            FResumeVisualsAt = kFrozen;
            // Nothing is laid out again for the minimised size.
            ++FLayoutFrozen;
            // Runs once the events already waiting have been handled, which ends the freeze. It is
            // a counter, so overlapping freezes add up, and it never drops below zero.
            QTimer::singleShot(0, this, [this] { FLayoutFrozen = std::max(0, FLayoutFrozen - 1); });
        } else if (FWasMinimized) {
            FWasMinimized = false;
            // Drawing waits until the window has settled: restored at tick 10000, the displays
            // move again from 10500. Audio handling is not delayed by this.
            FResumeVisualsAt = Now() + kResumeAfterRestoreMs;
            // One repaint of the whole window once the re-layout is done, none during it.
            setUpdatesEnabled(false);
            QTimer::singleShot(0, this, [this] {
                setUpdatesEnabled(true);
                update();
            });
        }
        break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        // Such events can arrive while the constructor is still at work, when the palette, Stream
        // Deck and settings flow do not exist yet.
        if (FBuilt) {
            ApplyDeckColors();
            BuildTabImages();
            FPaletteTab->RepaintPads();
            FStreamDeck->StyleChanged();
            FSettingsFlow->StyleChanged();
            FCountdown->ApplyStyle();
        }
        break;
    default:
        break;
    }
}

bool TfrmMain::VisualsActive() const
{
    // Three conditions because the window may already report itself as restored before changeEvent
    // has set the new time; FWasMinimized covers that moment.
    return !isMinimized() && !FWasMinimized && Now() >= FResumeVisualsAt;
}

bool TfrmMain::AudioPlays() const
{
    if (FJinglePlayer && FJinglePlayer->AnyPlaying())
        return true;
    // A paused player counts as well, since closing would lose its position.
    for (const TfraDeck* deck : ActiveDecks())
        if (deck->State() == dsPlaying || deck->State() == dsPaused)
            return true;
    return false;
}

bool TfrmMain::FormCloseQuery()
{
    // True means the window may close. The question appears only when the setting asks for it and
    // something is playing or paused.
    if (!Settings().General.ConfirmExit || !AudioPlays())
        return true;
    return FHooks.ConfirmClose();
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // Once closed down, a further close event goes straight through, with no second question and
    // no second shutdown.
    if (!FClosed) {
        if (!FormCloseQuery()) {
            event->ignore();
            return;
        }
        CloseDown();
    }
    QMainWindow::closeEvent(event);
}

void TfrmMain::CloseDown()
{
    if (FClosed)
        return;
    // Set before the work starts, so a close request that arrives meanwhile, for instance from an
    // error box, returns at once.
    FClosed = true;
    // The timers stop first because their handlers use the jingle player and the Stream Deck,
    // which are closed below.
    tmrPlayback->stop();
    FStreamDeck->Close();
    tmrClock->stop();
    if (FLinkHandling)
        FLinkHandling->FreeLink();
    // The layout is written before the settings: both write the whole file from their copy.
    QStringList errors;
    // A failed write must not stop the shutdown. The text is kept and shown at the end, while the
    // settings, the log and the audio still get their turn.
    try {
        SaveLayout();
    } catch (const EVopaError& e) {
        errors << e.Message();
    }
    Settings().General.PaletteGroupUID = FDataSource->SelectedGroupUID();
    // Cleared first, so that having no palette selected is saved as empty and not as the previous
    // choice.
    Settings().General.PaletteUID.clear();
    if (TPaletteInfo palette; FDataSource->SelectedPalette(palette))
        Settings().General.PaletteUID = palette.UID;
    try {
        Settings().Save();
    } catch (const EVopaError& e) {
        errors << e.Message();
    }
    // What still plays ends in the as-run log now, before the players are emptied.
    if (FAsRun)
        FAsRun->Close();
    if (FJinglePlayer)
        FJinglePlayer->StopAll();
    for (TfraDeck* deck : FDecks)
        deck->Clear();
    // Released after its jingles are stopped and before the engine shuts down. The hooks that hand
    // out the jingle player return null from here on.
    FJinglePlayer.reset();
    AudioEngine().Shutdown();
    // Shown last: the default is a modal box that keeps handling events, and by now no timer, link
    // or player is left to react to them.
    if (!errors.isEmpty())
        FHooks.ShowError(errors.join(QStringLiteral("\r\n")));
}

void TfrmMain::RestoreAndRaise()
{
    // Back to the state it was minimised from: a maximised window stays maximised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// ---- audio, timers, status bar ----

void TfrmMain::StartAudio()
{
    TAudioEngine& engine = AudioEngine();
    if (engine.Start(Settings())) {
        FAudioText = engine.Status();
        // The engine can start and still have something to report, so an error text is shown even
        // after success.
        if (!engine.LastError().isEmpty())
            ShowStatusMessage(QStringLiteral("Audio: ") + engine.LastError());
    } else {
        FAudioText = NoAudioText() + engine.LastError();
    }
    // The engine may have settled the output choices. A settings file that cannot be written
    // must not keep the window from coming up: the presenter sees why in the status bar.
    try {
        Settings().Save();
    } catch (const EVopaError& e) {
        ShowStatusMessage(e.Message());
    }
    UpdateStatusBar();
}

void TfrmMain::PlaybackTimer()
{
    // Players, jingles, log and Stream Deck are served on every tick. Only drawing depends on this
    // flag, so a minimised window keeps working.
    const bool visuals = VisualsActive();
    // One flash phase for every display: 250 ms on, 250 ms off.
    const bool flash = (Now() / 250) % 2 == 0;
    bool anyPlaying = false;
    for (TfraDeck* deck : ActiveDecks()) {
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
    FCountdown->FeedDeck(FStreamDeck->View(), flash);
    // Called even without visuals, because it also passes the pads' state to the Stream Deck view.
    FPaletteTab->RefreshPads(visuals, flash, &FStreamDeck->View());
    if (visuals) {
        SetOnAir(anyPlaying);
        FCountdown->Flash(flash);
    }
}

void TfrmMain::SetOnAir(bool onAir)
{
    // Called 25 times a second, so it repaints only on a change. FOnAirPainted makes the first
    // call paint even when the state equals the initial value.
    if (FOnAirPainted && FOnAirShown == onAir)
        return;
    FOnAirPainted = true;
    FOnAirShown = onAir;
    SetColors(pnlOnAir, OnAirBackground(onAir), OnAirText(onAir));
}

void TfrmMain::ClockTimer()
{
    // The clock rests while the window is minimised or settling after a restore; the messages and
    // audio checks below go on.
    if (!isMinimized() && Now() >= FResumeVisualsAt)
        UpdateClock();
    bool rewrite = FMessage.ExpireAt(Now());
    // The output's own gaps (a JACK xrun, a PulseAudio underflow) are heard like a dropout.
    std::uint64_t dropouts = 0;
    for (int output = 0; output < 4; ++output)
        dropouts += AudioEngine().DropoutsOf(output) + AudioEngine().OutputGapsOf(output);
    // Update stands on the left on purpose: with rewrite first, a message expiring in the same
    // tick would short-circuit the test and the dropout count would not be updated.
    rewrite = FDropouts.Update(dropouts, Now()) || rewrite;
    if (rewrite)
        UpdateStatusBar();
    // The text is empty when there is nothing new to tell, so the message is not repeated by each
    // tick.
    const QString lost = FOutputLoss.Poll(AudioEngine().LostOutputs());
    if (!lost.isEmpty())
        ShowStatusMessage(lost);
    if (FBackground)
        FBackground->Poll(FHooks.Now());
}

void TfrmMain::UpdateClock()
{
    // Stands before the early return, so the countdown is updated even when the clock and date
    // texts are unchanged.
    FCountdown->Update();
    const QDateTime time = FHooks.Now();
    const QString clock = ClockText(time);
    const QString date = DateText(time);
    // The timer runs four times a second while the text changes less often, so most calls end here
    // without a repaint.
    if (clock == lblClock->text() && date == lblDate->text())
        return;
    // Both labels change in one repaint of the panel, so the clock never flickers.
    pnlClock->setUpdatesEnabled(false);
    if (clock != lblClock->text())
        lblClock->setText(clock);
    if (date != lblDate->text())
        lblDate->setText(date);
    pnlClock->setUpdatesEnabled(true);
    pnlClock->repaint();
}

void TfrmMain::ShowStatusMessage(const QString& text)
{
    // Stamped with the current tick, from which ClockTimer works out when the message has to
    // disappear. A new message replaces what UpdateStatusBar showed before.
    FMessage.Show(text, Now());
    UpdateStatusBar();
}

void TfrmMain::UpdateStatusBar()
{
    // Jobs and parts may report while the window is still being built or taken down. Hence this
    // test, and the ones on the library and the link, which put a neutral value in place of a
    // missing part.
    if (!stbMain)
        return;
    TStatusInputs in;
    const TSettings& s = Settings();
    in.DbOK = FLibrary && FLibrary->DbOK();
    in.DbLost = FLibrary && FLibrary->ServerLost();
    in.UseDatabase = s.Database.Use;
    in.DbType = s.Database.Type;
    in.DbLoadText = FLibrary ? FLibrary->LoadStateText() : QString();
    in.LinkText = FLinkHandling ? FLinkHandling->LinkStatusText() : LinkNotConnectedText();
    in.ServerOnline = FLinkHandling && FLinkHandling->ServerMarkerShown();
    in.ProfileText = AudioProfileText(s, AudioProfileStore());
    // The dropout warning is added for display only. FAudioText keeps the plain status, so the
    // warning disappears by itself once FDropouts withdraws it and the bar is rewritten.
    in.AudioText =
        FDropouts.Warning() ? FAudioText + QStringLiteral("  \u26A0 ") + DropoutWarningText() : FAudioText;
    in.Message = FMessage.Text();
    stbMain->SetTexts(StatusPanelTexts(in));
}

} // namespace vopa
