/*
 * Shows the time left to the next post and how the loaded players come out against it. Update
 * reads the clock and the players through the hooks, stores the results and sets the texts; Flash
 * and FeedDeck work from the stored time, and Paint turns the stored look into colours. Work is
 * skipped where nothing visible changed, because these methods are called from timers.
 */
#include "uHourCountdown.h"

#include "core/uLanguage.h"
#include "players/uDeck.h"
#include "players/uDeckDisplay.h"
#include "streamdeck/uDeckView.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

namespace vopa {

namespace {

// AParent owns the label. Plain text keeps a configured post label from being read as markup.
QLabel* CountdownLine(QWidget* AParent, const char* AName, int APixels, bool ABold)
{
    auto* label = new QLabel(AParent);
    label->setObjectName(QLatin1String(AName));
    QFont font = AParent->font();
    font.setPixelSize(APixels);
    font.setBold(ABold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void SetTextColor(QLabel* ALabel, const QColor& AColor)
{
    QPalette p = ALabel->palette();
    p.setColor(QPalette::WindowText, AColor);
    ALabel->setPalette(p);
}

QString CountdownAccessibleName()
{
    return LangText(QStringLiteral("Aftellen naar het vaste punt"),
                    QStringLiteral("Compte à rebours jusqu'à l'échéance"),
                    QStringLiteral("Countdown to the post"), QStringLiteral("Countdown bis zum Termin"));
}

QString BacktimeAccessibleName()
{
    return LangText(QStringLiteral("Spelers tegenover het vaste punt"),
                    QStringLiteral("Lecteurs par rapport à l'échéance"),
                    QStringLiteral("Players against the post"),
                    QStringLiteral("Player gegenüber dem Termin"));
}

// Puts the sign into words for screen readers. Differences from -499 to 499 ms count as on time:
// 700 is too long, -700 too short, 300 right on time.
QString BacktimeDescription(std::int64_t AOverMs)
{
    const QString text = BacktimeText(AOverMs);
    if (AOverMs >= 500)
        return LangText(QStringLiteral("%1 te lang"), QStringLiteral("%1 de trop"), QStringLiteral("%1 over"),
                        QStringLiteral("%1 zu lang"))
            .arg(text);
    if (AOverMs <= -500)
        return LangText(QStringLiteral("%1 te kort"), QStringLiteral("%1 manquant"),
                        QStringLiteral("%1 short"), QStringLiteral("%1 zu kurz"))
            .arg(text);
    return LangText(QStringLiteral("precies op tijd"), QStringLiteral("pile à l'heure"),
                    QStringLiteral("right on time"), QStringLiteral("genau pünktlich"));
}

} // namespace

// A null or empty deck still yields an entry, with Loaded left at its default, so the result has
// one entry per deck in the same order.
std::vector<TPlayerTiming> PlayerTimings(const std::vector<TfraDeck*>& ADecks)
{
    std::vector<TPlayerTiming> players;
    players.reserve(ADecks.size());
    for (TfraDeck* deck : ADecks) {
        TPlayerTiming t;
        if (deck && !deck->IsEmpty()) {
            TDeckPlayer& p = deck->Player();
            t.Loaded = true;
            t.Playing = p.State() == dsPlaying;
            t.Paused = p.State() == dsPaused;
            t.PositionMs = p.LastPositionMS();
            t.CuePointMs = p.CuePointMS();
            t.EndMs = p.EndMS();
            t.TempoPercent = p.TempoPercent();
        }
        players.push_back(t);
    }
    return players;
}

THourCountdown::THourCountdown(QWidget* AParent, THooks AHooks) : FHooks(std::move(AHooks))
{
    FPanel = new QWidget(AParent);
    FPanel->setObjectName(QStringLiteral("pnlPost"));
    FPanel->setFixedWidth(210);
    auto* column = new QVBoxLayout(FPanel);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);
    lblCountdown = CountdownLine(FPanel, "lblPostCountdown", 20, true);
    lblCountdown->setFixedHeight(30);
    lblBacktime = CountdownLine(FPanel, "lblPostBacktime", 15, false);
    lblBacktime->setFixedHeight(22);
    column->addWidget(lblCountdown);
    column->addWidget(lblBacktime);
    column->addStretch(1);
    // This forces an Update, so the hooks, OnGapChanged included, can run before the constructor
    // returns. What they use must exist by then.
    ApplyLanguage();
}

void THourCountdown::Configure(const QString& ALabel, const QList<int>& APostMinutes)
{
    FLabel = ALabel;
    FPostMinutes = APostMinutes;
    Update(true);
}

void THourCountdown::Update(bool AForce)
{
    if (!FHooks.Now)
        return;
    const QDateTime now = FHooks.Now();
    const qint64 second = now.toMSecsSinceEpoch() / 1000;
    // Compared for inequality, so a clock that is set back also brings a new update.
    if (!AForce && second == FLastSecond)
        return;
    FLastSecond = second;

    const QDateTime post = NextPost(now, FPostMinutes);
    // The exact milliseconds are kept, though they are refreshed once per second; Flash judges the
    // look by this stored value.
    FToPostMs = post.toMSecsSinceEpoch() - now.toMSecsSinceEpoch();
    FPostMinute = post.time().minute();
    FBacktime = BacktimeMs(FHooks.Players ? FHooks.Players() : std::vector<TPlayerTiming>{});

    const QString countdown = CountdownText(FToPostMs, FLabel, FPostMinute);
    if (lblCountdown->text() != countdown) {
        lblCountdown->setText(countdown);
        lblCountdown->setAccessibleDescription(countdown);
    }
    // Positive means too long: a backtime of 102000 ms with 60000 ms to the post gives 42000 over.
    // Without a backtime the 0 is a mere filler and the line stays empty.
    const std::int64_t over = FBacktime ? *FBacktime - FToPostMs : 0;
    const QString backtime = FBacktime ? BacktimeText(over) : QString();
    // The same 500 ms bound as in BacktimeDescription, so the red colour and the spoken text
    // agree.
    FBacktimeOver = FBacktime && over >= 500;
    if (lblBacktime->text() != backtime) {
        lblBacktime->setText(backtime);
        lblBacktime->setAccessibleDescription(FBacktime ? BacktimeDescription(over) : QString());
    }
    FLook = CountdownLook(FToPostMs, FFlashOn);
    Paint();

    const std::int64_t gap = GapMs(FToPostMs, FBacktime);
    // Reported when the whole second differs from the last reported gap: 12900 to 12100 stays
    // silent, 12100 to 11900 is passed on. FGap starts at -1, which makes the first update report.
    // In between, FGap keeps the reported value, not the newest one.
    if (gap / 1000 != FGap / 1000 || FGap < 0) {
        FGap = gap;
        if (FHooks.OnGapChanged)
            FHooks.OnGapChanged(gap);
    }
}

// Remembers the phase for the next Update, and repaints only if the phase or the stored time leads
// to another look.
void THourCountdown::Flash(bool AFlashOn)
{
    FFlashOn = AFlashOn;
    const TCountdownLook look = CountdownLook(FToPostMs, AFlashOn);
    if (look == FLook && FPainted)
        return;
    FLook = look;
    Paint();
}

void THourCountdown::FeedDeck(TDeckView& AView, bool AFlashOn)
{
    // A negative index means that no countdown key is set, so there is nothing to feed.
    if (AView.CountdownKey() < 0)
        return;
    // Not forced: within the same second this returns at once, so calling it at every tick stays
    // cheap.
    Update();
    const TCountdownLook look = CountdownLook(FToPostMs, AFlashOn);
    // Hidden is the blinked-off half of the warning, so it passes the warning flag as true and
    // visible as false.
    AView.SetCountdown(CountdownClock(FToPostMs), Caption(), look != TCountdownLook::Normal,
                       look != TCountdownLook::Hidden);
}

QString THourCountdown::Caption() const
{
    const QString label = FLabel.trimmed();
    if (!label.isEmpty())
        return label;
    // The minute is padded to two digits: 5 gives "to :05".
    return LangText(QStringLiteral("tot :%1"), QStringLiteral("jusqu'à :%1"), QStringLiteral("to :%1"),
                    QStringLiteral("bis :%1"))
        .arg(FPostMinute, 2, 10, QLatin1Char('0'));
}

void THourCountdown::Paint()
{
    // Setting a palette makes the label repaint, so an unchanged look ends here.
    if (FPainted && FPaintedLook == FLook && FPaintedOver == FBacktimeOver)
        return;
    FPainted = true;
    FPaintedLook = FLook;
    FPaintedOver = FBacktimeOver;
    const QColor text = FPanel->palette().color(QPalette::WindowText);
    switch (FLook) {
    case TCountdownLook::Normal:
        SetTextColor(lblCountdown, text);
        break;
    case TCountdownLook::Warning:
        SetTextColor(lblCountdown, kWarningRed);
        break;
    case TCountdownLook::Hidden:
        // The text keeps its place while it blinks; only its colour goes.
        SetTextColor(lblCountdown, Qt::transparent);
        break;
    }
    SetTextColor(lblBacktime, FBacktimeOver ? kWarningRed : text);
}

void THourCountdown::ApplyLanguage()
{
    lblCountdown->setAccessibleName(CountdownAccessibleName());
    lblBacktime->setAccessibleName(BacktimeAccessibleName());
    FPanel->setAccessibleName(CountdownAccessibleName());
    // Forced, because the language changes the texts while the second may be the same.
    Update(true);
}

void THourCountdown::ApplyStyle()
{
    // The labels follow the panel's text colour again; the look is painted anew.
    lblCountdown->setPalette(FPanel->palette());
    lblBacktime->setPalette(FPanel->palette());
    // Replacing the palettes removed the warning colours, so Paint must not take its early return.
    FPainted = false;
    Paint();
}

} // namespace vopa
