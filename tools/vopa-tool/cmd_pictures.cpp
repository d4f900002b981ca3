// vopa-tool pictures DIR: pictures of the display parts, the pads, the main window (empty and
// with loaded players) and the settings dialog's tabs in a dark and a light style, for a person to
// review. Nothing is checked.
#include "ToolCommand.h"
#include "app/uApp.h"
#include "audio/uAudio.h"
#include "audio/uAudioProfiles.h"
#include "core/uSettings.h"
#include "core/ui/uTheme.h"
#include "players/uDeck.h"
#include "players/uDeckDisplay.h"
#include "players/uJinglePad.h"
#include "settingsdialog/uConfig.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QtMath>
#include <cmath>
#include <memory>

namespace vopa::tool {
namespace {

// Draws parts of the program in two styles and saves the pictures as PNG files in the folder
// given. RunPictures first installs settings, an audio engine and a profile store of its own,
// which must be in place before the windows are built and are taken away after the last picture.
// For each style it then applies the style and calls the four drawing functions in turn. A
// generated tone serves as the track for the loaded players. File names contain the style in lower
// case, so the rounds do not overwrite each other.
const QStringList kStyles{QStringLiteral("Carbon"), QStringLiteral("Light")};

// A failure is printed, not raised. The callers here do not use the result, so a picture that
// cannot be written costs one "could not write" line and the run goes on.
bool Save(const QImage& image, const QString& file)
{
    const bool ok = image.save(file);
    printLine((ok ? QStringLiteral("wrote ") : QStringLiteral("could not write ")) + file);
    return ok;
}

// A 16-bit stereo sine tone as a WAV file, so that players can be loaded without other tools.
bool WriteTone(const QString& file, int seconds)
{
    constexpr int rate = 44100;
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&f);
    // QDataStream writes big-endian unless told otherwise, while WAV numbers are little-endian.
    // This must come before the first number.
    out.setByteOrder(QDataStream::LittleEndian);
    // A frame is 4 bytes, two channels of 16 bits, so 60 s give 60 x 44100 x 4 = 10584000 bytes.
    // The size is written ahead of the samples, so the loop below has to write exactly that much.
    const quint32 data = quint32(seconds) * rate * 4;
    out.writeRawData("RIFF", 4);
    // The RIFF size counts what follows this field: 36 more header bytes and the samples.
    out << quint32(36 + data);
    out.writeRawData("WAVEfmt ", 8);
    // The format block: 16 bytes long, type 1 (PCM), 2 channels, frames a second, bytes a second,
    // bytes a frame, bits a sample.
    out << quint32(16) << quint16(1) << quint16(2) << quint32(rate) << quint32(rate * 4) << quint16(4)
        << quint16(16);
    out.writeRawData("data", 4);
    out << data;
    for (int i = 0; i < seconds * rate; ++i) {
        // The envelope swings between 0.05 and 0.55, 0.7 times a second, which gives the waveform
        // a visible shape. The peak is 12000 x 0.55 = 6600, far below the 16-bit limit of 32767.
        const double envelope = 0.3 + 0.25 * std::sin(i * 2.0 * M_PI / rate * 0.7);
        const auto v = qint16(12000 * envelope * std::sin(i * 2.0 * M_PI * 440.0 / rate));
        out << v << v;
    }
    return f.error() == QFile::NoError;
}

// Paints straight into an image with fixed, made-up values, so the styles can be compared in the
// same state.
void DisplayParts(const QString& dir, const QString& style)
{
    // Two sines multiplied, plus a small repeating step for roughness. The values stay between
    // 0.05 and about 0.88, within the range 0 to 1.
    std::vector<float> points(320);
    for (int i = 0; i < 320; ++i)
        points[std::size_t(i)] =
            float(0.35 + 0.3 * std::sin(i * 0.11) * std::sin(i * 0.023) + 0.25 * ((i * 37) % 11) / 11.0);
    const QPalette pal = QGuiApplication::palette();
    QImage img(700, 190, QImage::Format_RGB32);
    img.fill(pal.color(QPalette::Window));
    QPainter p(&img);
    TWaveformView v;
    v.Points = points;
    // From 1000 to 181000 is 180 s, so a position of 31000 lies 30 s in, a sixth of the way.
    v.CueInMs = 1000;
    v.EndMs = 181000;
    v.PositionMs = 31000;
    v.IntroMs = 16000;
    v.CuePointMs = 9000;
    v.DeckColor = TThemeManager::IsDark() ? QColor(38, 166, 178) : QColor(0, 120, 140);
    v.Window = pal.color(QPalette::Base);
    v.WindowText = pal.color(QPalette::Text);
    v.GrayText = pal.color(QPalette::PlaceholderText);
    // The translations add up: the large waveform starts at (50, 10), the intro bar at (50, 110)
    // and the small waveform at (370, 110). Both waveforms end at x = 690, inside the 700 pixels
    // of the image.
    p.translate(50, 10);
    PaintWaveform(p, QSize(640, 90), v);
    p.translate(0, 100);
    const TIntroBarState bar = ComputeIntroBar(true, 1000, 181000, 45000, 0, 31000, 0);
    PaintIntroBar(p, QSize(300, 39), bar.Color, bar.TotalMs, bar.RemainingMs, v.Window, v.WindowText,
                  QFont());
    p.translate(320, 0);
    // The view is used again with two changes: the warning is on and the position is 6 s before
    // the end at 181000.
    v.Warning = true;
    v.PositionMs = 175000;
    PaintWaveform(p, QSize(320, 39), v);
    // The scale is placed in the image's own coordinates, so the translations are undone first. It
    // takes x 10 to 40, left of the waveform at 50.
    p.resetTransform();
    TVuScaleControl scale;
    scale.resize(30, 170);
    // DrawChildren without DrawWindowBackground leaves the colour the image was filled with behind
    // the scale.
    scale.render(&p, QPoint(10, 10), QRegion(), QWidget::DrawChildren);
    // The painter has to let go of the image before it is saved.
    p.end();
    Save(img, dir + QStringLiteral("/deck_display_") + style.toLower() + QStringLiteral(".png"));
}

// The file name is made up from the caption; no such file is created here.
TPadInfo PadJingle(const QString& caption, const QString& color, const QString& icon, std::int64_t durationMs)
{
    TPadInfo info;
    info.HasJingle = true;
    info.Caption = caption;
    info.ColorHex = color;
    info.IconSymbol = icon;
    info.Item.Kind = mkJingle;
    info.Item.Title = caption;
    info.Item.FileName = QStringLiteral("/srv/jingles/") + caption + QStringLiteral(".mp3");
    info.Item.DurationMs = durationMs;
    return info;
}

void Pads(const QString& dir, const QString& style)
{
    QWidget grid;
    auto* layout = new QGridLayout(&grid);
    layout->setSpacing(6);
    layout->setContentsMargins(6, 6, 6, 6);
    // Among the normal colours are an empty one and "#12345", whose five digits form no valid
    // colour, so the picture also shows what a pad does with those.
    const QStringList colors{"#C0392B", "#FFFF00", "",        "#2E86C1", "#27AE60",
                             "#8E44AD", "#F39C12", "#FFFFFF", "#12345",  "#1ABC9C",
                             "#E91E63", "#000000", "#795548", "#607D8B", "#FF8000"};
    const QStringList captions{
        "Station ID", "Weather bed",   "News intro with a rather long caption that needs wrapping",
        "Traffic",    "Sweeper",       "Top of the hour",
        "Applause",   "Drumroll",      "Bumper",
        "Laugh",      "Phone ring",    "Sports",
        "Countdown",  "Breaking news", "Outro"};
    const QStringList icons{"📻", "", "📰", "🚗", "", "⏰", "👏", "🥁", "", "😂", "☎", "⚽", "", "🔔", ""};
    // The three lists are read with the same index and so need 15 entries each.
    for (int i = 0; i < 15; ++i) {
        auto* pad = new TJinglePad(&grid);
        pad->SetPadNumber(i + 1);
        pad->setMinimumSize(170, 100);
        // Pads 5 and 14 (index 4 and 13) stay without a jingle. The others get durations that
        // differ: index 2 gives 5000 + 2 x 7310 = 19620 ms.
        pad->SetInfo(i == 4 || i == 13 ? TPadInfo{}
                                       : PadJingle(captions[i], colors[i], icons[i], 5000 + i * 7310));
        // Pad 7 (index 6) also matches the next test and so shows playing and looping together,
        // while pad 10 loops without playing.
        if (i == 2 || i == 6) { // playing with progress and level
            pad->SetPlaying(true);
            pad->UpdateState(FormatPadTime(8250), i == 2 ? 0.35f : 0.8f, i == 2 ? 0.6f : 0.95f, false);
        }
        if (i == 6 || i == 9) // looping
            pad->SetLoop(true);
        if (i == 11) { // flashing in the last three seconds
            pad->SetPlaying(true);
            pad->UpdateState(FormatPadTime(2310), 0.92f, 0.8f, true);
        }
        layout->addWidget(pad, i / 5, i % 5);
    }
    // Each pad counts as 170 x 100 plus 6 of spacing, and 12 is the two margins together: 892 x
    // 330.
    grid.resize(5 * 176 + 12, 3 * 106 + 12);
    grid.show();
    // Lets the layout and the first paint happen before the grab.
    QApplication::processEvents();
    Save(grid.grab().toImage(),
         dir + QStringLiteral("/jingle_pads_") + style.toLower() + QStringLiteral(".png"));
}

// The main window with 2 and 3 players, empty and with loaded players (player 1 playing).
void Windows(const QString& dir, const QString& style, const QString& tone)
{
    for (const int decks : {2, 3}) {
        for (const bool loaded : {false, true}) {
            // Set before TApp is built, so that the new window finds the number of players in the
            // settings.
            Settings().Layout.DeckCount = decks;
            TApp program;
            TfrmMain& w = program.Window();
            w.resize(1600, 940);
            w.show();
            QApplication::processEvents();
            bool playing = false;
            if (loaded) {
                for (int i = 0; i < decks; ++i) {
                    TMediaItem item;
                    item.Title = QStringLiteral("Track %1").arg(i + 1);
                    item.Artist = QStringLiteral("Review");
                    item.FileName = tone;
                    item.IntroMs = 12000;
                    w.Deck(i)->LoadItem(item);
                }
                // The loads run as jobs: the picture shows them done, waveforms included.
                QElapsedTimer waited;
                waited.start();
                // True while a player still loads its file or analyses it; one busy player is
                // enough to keep waiting.
                auto loading = [&] {
                    for (int i = 0; i < decks; ++i) {
                        if (w.Deck(i)->IsLoading() || w.Deck(i)->Player().Analysing())
                            return true;
                    }
                    return false;
                };
                // After 20 s the picture is taken as it stands, so a load that does not finish
                // cannot hang the command. Events keep running during the wait.
                while (loading() && waited.elapsed() < 20000) {
                    QApplication::processEvents(QEventLoop::AllEvents, 20);
                    QThread::msleep(5);
                }
                playing = w.Deck(0)->Play();
                // Eight rounds of 40 ms let about a third of a second play. PlaybackTimer is
                // called by hand in each round, so that position and levels have moved before the
                // grab.
                for (int i = 0; i < 8; ++i) {
                    QThread::msleep(40);
                    program.PlaybackTimer();
                    QApplication::processEvents();
                }
            } else {
                w.ShowStatusMessage(QStringLiteral("Audio: review picture"));
                program.PlaybackTimer();
            }
            // For example main_carbon_3players_loaded.png; the empty window has no "_loaded".
            const QString name = QStringLiteral("%1/main_%2_%3players%4.png")
                                     .arg(dir, style.toLower())
                                     .arg(decks)
                                     .arg(loaded ? QStringLiteral("_loaded") : QString());
            Save(w.grab().toImage(), name);
            if (loaded) {
                Save(w.Deck(0)->grab().toImage(),
                     QStringLiteral("%1/deck_%2_%3players.png").arg(dir, style.toLower()).arg(decks));
                // A machine without sound output still gets its pictures; the note explains why
                // player 1 stands still in them.
                if (!playing)
                    printLine(QStringLiteral("note: player 1 did not play (no sound output?)"));
            }
            // Closed down in each round, before the TApp goes out of scope and the next one is
            // built.
            program.CloseDown();
        }
    }
}

// The settings dialog, one picture a tab.
void SettingsTabs(const QString& dir, const QString& style)
{
    TfrmConfig dialog;
    dialog.show();
    // The output lists come from a job.
    QElapsedTimer waited;
    waited.start();
    // Waits at most 10 s; after that the tabs are pictured with whatever the lists hold.
    while (dialog.OutputsPending() && waited.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
    for (int i = 0; i < dialog.pcConfig->count(); ++i) {
        // The new tab needs a round of events to be laid out before it is grabbed. File names
        // count from 1, the index from 0.
        dialog.pcConfig->setCurrentIndex(i);
        QApplication::processEvents();
        Save(dialog.grab().toImage(),
             QStringLiteral("%1/settings_%2_tab%3.png").arg(dir, style.toLower()).arg(i + 1));
    }
}

int RunPictures(const QStringList& args)
{
    const QStringList paths = positional(args);
    if (paths.size() != 1) {
        printError(QStringLiteral("usage: vopa-tool pictures DIR"));
        return 2;
    }
    // Qt ends the program when a widget is made without a QApplication, so this is tested before
    // the first one.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        printError(QStringLiteral("vopa-tool pictures: widgets are not available"));
        return 1;
    }
    const QString dir = QDir(paths[0]).absolutePath();
    if (!QDir().mkpath(dir)) {
        printError(QStringLiteral("cannot make the folder ") + dir);
        return 1;
    }
    // The folder and its contents are deleted when this object goes out of scope, at every return
    // below.
    QTemporaryDir work;
    if (!work.isValid()) {
        printError(QStringLiteral("no temporary folder"));
        return 1;
    }
    const QString tone = work.filePath(QStringLiteral("tone.wav"));
    if (!WriteTone(tone, 60)) {
        printError(QStringLiteral("cannot write ") + tone);
        return 1;
    }
    // Settings of their own (never the user's), with the station look of the pictures.
    auto settings = std::make_unique<TSettings>(work.filePath(QStringLiteral("settings.ini")));
    settings->Database.Use = true;
    settings->Database.Folder = work.path();
    settings->General.StationName = QStringLiteral("Radio Noord");
    settings->General.StationSub = QStringLiteral("LIVE");
    settings->General.Standalone = false;
    settings->Layout.RememberLayout = false;
    // Ownership moves to the program here and the local pointer must not be used afterwards, so
    // the values are set above. Windows changes the player count later through Settings().
    InstallSettings(std::move(settings));
    InstallAudioEngine(std::make_unique<TAudioEngine>());
    InstallAudioProfileStore(
        std::make_unique<TAudioProfiles>(work.filePath(QStringLiteral("audioprofielen.ini"))));

    TThemeManager::LoadStyles();
    for (const QString& style : kStyles) {
        TThemeManager::Apply(style);
        DisplayParts(dir, style);
        Pads(dir, style);
        Windows(dir, style, tone);
        SettingsTabs(dir, style);
    }
    // Taken away in the reverse order of installing, while the temporary folder with their files
    // still exists.
    InstallAudioProfileStore(nullptr);
    InstallAudioEngine(nullptr);
    InstallSettings(nullptr);
    return 0;
}

VOPA_TOOL_COMMAND(
    "pictures",
    "pictures DIR                             pictures of players, pads, main window and settings for review",
    RunPictures);

} // namespace
} // namespace vopa::tool
