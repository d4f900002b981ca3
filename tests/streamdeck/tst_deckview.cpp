// The Stream Deck pad view against an in-memory first-generation device and an injected clock:
// connection attempts and events, the intro, key presses and holds, which pictures are sent
// and what they look like.
#include "core/uColors.h"
#include "streamdeck/uDeckFakeTransport.h"
#include "streamdeck/uDeckView.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>
#include <map>

using namespace vopa;

namespace {

struct Picture
{
    int Key;      // logical key
    QImage Image; // as drawn (turned back)
};

// Reassembles the BMP pictures written to a first-generation device (two halves each); the
// empty image report sent after opening is no picture.
std::vector<Picture> pictures(const TFakeDeck& device)
{
    std::vector<Picture> out;
    QByteArray bmp;
    for (const QByteArray& r : device.Writes()) {
        if (r[1] == 0)
            continue;
        bmp += r.mid(16, 15606 / 2);
        if (r[4]) {
            const int deviceKey = quint8(r[5]) - 1;
            const QImage stored = QImage::fromData(bmp, "BMP");
            out.push_back({MirrorDeckColumn(deviceKey), stored.mirrored(true, true)});
            bmp.clear();
        }
    }
    return out;
}

TPadInfo jingle(const QString& caption, const QString& color, const QString& icon = {})
{
    TPadInfo info;
    info.HasJingle = true;
    info.Caption = caption;
    info.ColorHex = color;
    info.IconSymbol = icon;
    return info;
}

QByteArray keyReport(std::initializer_list<int> downDeviceKeys)
{
    QByteArray r(17, '\0');
    r[0] = 0x01;
    for (int k : downDeviceKeys)
        r[1 + k] = 1;
    return r;
}

struct Rig
{
    std::shared_ptr<TFakeDeckTransport> transport = std::make_shared<TFakeDeckTransport>();
    std::shared_ptr<TFakeDeck> device = transport->AddDevice(0x0060);
    std::int64_t now = 1'000'000;
    std::unique_ptr<TDeckView> view;
    std::vector<int> presses, holds;
    std::vector<bool> changes;

    explicit Rig(bool present = true)
    {
        device->SetPresent(present);
        view = std::make_unique<TDeckView>(transport, [this] { return now; });
        view->OnPadPress = [this](TDeckView&, int i) { presses.push_back(i); };
        view->OnPadHold = [this](TDeckView&, int i) { holds.push_back(i); };
        view->OnConnectionChange = [this](TDeckView& v) { changes.push_back(v.Connected()); };
    }

    // The device thread has carried out everything handed to it.
    void settle() { ASSERT_TRUE(view->WaitIdle()); }
    // The pictures the device got so far.
    std::vector<Picture> pics()
    {
        settle();
        return pictures(*device);
    }

    // Enabled, connected, intro played through, records cleared.
    void connectPastIntro()
    {
        view->SetEnabled(true);
        settle();
        view->Poll();
        now += 4000;
        view->Poll();
        ASSERT_FALSE(view->IntroRunning());
        settle();
        device->ClearRecords();
        changes.clear();
    }
};

bool isWhite(QRgb c)
{
    return qRed(c) == 255 && qGreen(c) == 255 && qBlue(c) == 255;
}

int countPixels(const QImage& img, const QRect& r, const std::function<bool(QRgb)>& pred)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += pred(img.pixel(x, y)) ? 1 : 0;
    return n;
}

} // namespace

TEST(DeckView, TimeTexts)
{
    const std::pair<double, const char*> cases[] = {
        {59.9, "0:59"}, {3600, "1:00:00"},  {-4, "0:00"},      {0, "0:00"},           {12.5, "0:12"},
        {61, "1:01"},   {3599.99, "59:59"}, {3725, "1:02:05"}, {360000, "100:00:00"}, {std::nan(""), "0:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(TDeckView::PadTimeText(seconds), QString::fromLatin1(text)) << seconds;
}

TEST(DeckView, ProgressSteps)
{
    const std::tuple<float, int, int> cases[] = {
        {0.5f, 18, 31},   {0.f, 0, 0},   {1.f, 36, 62},
        {-0.3f, 0, 0},    {7.f, 36, 62}, {0.125f, 4, 7}, // 4.5 steps go to the even 4
        {0.375f, 14, 24},                                // 13.5 steps go to the even 14
        {0.25f, 9, 16},                                  // 15.5 pixels go to the even 16
    };
    for (const auto& [progress, steps, length] : cases) {
        EXPECT_EQ(TDeckView::ProgressSteps(progress), steps) << progress;
        EXPECT_EQ(TDeckView::ProgressBarLength(steps), length) << progress;
    }
}

TEST(DeckView, StateKeyFormat)
{
    const QString key = TDeckView::StateKey(
        4, jingle(QStringLiteral("Intro"), QStringLiteral("#FF0000"), QStringLiteral("*")), QColor(255, 0, 0),
        QColor(0x26, 0xA6, 0xB2), true, false, QStringLiteral("0:12"), 18);
    EXPECT_EQ(key, QStringLiteral("P4|0000ff|b2a626|110|Intro|*|0:12|18"));
}

TEST(DeckView, ConnectsOnEnableAndPlaysTheIntroOnce)
{
    Rig rig;
    rig.view->UpdatePad(0, jingle(QStringLiteral("A"), QStringLiteral("#FF0000")), false, false, false, 0, 5);
    rig.view->Poll(); // disabled: nothing happens
    EXPECT_EQ(rig.device->OpenCount(), 0);
    EXPECT_TRUE(rig.device->Writes().empty());

    rig.view->SetEnabled(true);
    // Opened on the device's thread: the view takes it up at the next Poll.
    rig.settle();
    ASSERT_TRUE(rig.view->Connected());
    EXPECT_EQ(rig.view->DeviceName(), QStringLiteral("Stream Deck"));
    // Reset, then brightness 80.
    const auto f = rig.device->Features();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].left(3), QByteArray("\x0B\x63\x00", 3));
    EXPECT_EQ(f[1].left(7), QByteArray("\x05\x55\xAA\xD1\x01\x50\x00", 7));
    EXPECT_TRUE(rig.changes.empty()); // reported by the next Poll

    // Sparkle: four keys' pictures per step, at most one step per 90 ms; no pad pictures meanwhile.
    rig.view->Poll();
    EXPECT_TRUE(rig.view->IntroRunning());
    EXPECT_EQ(rig.changes, std::vector<bool>{true});
    EXPECT_EQ(rig.pics().size(), 4u);
    for (const auto& pic : rig.pics()) {
        const QRgb c = pic.Image.pixel(36, 36);
        EXPECT_EQ(countPixels(pic.Image, pic.Image.rect(), [&](QRgb p) { return p != c; }),
                  0); // one colour, no border
    }
    rig.view->UpdatePad(0, jingle(QStringLiteral("A"), QStringLiteral("#FF0000")), false, false, false, 0, 5);
    rig.now += 40;
    rig.view->Poll();
    EXPECT_EQ(rig.pics().size(), 4u);
    rig.now += 50;
    rig.view->Poll();
    EXPECT_EQ(rig.pics().size(), 8u);

    // Text screen at 2 s: every key once, VOPA and LIVE in columns 0..3 of the first two rows.
    rig.device->ClearRecords();
    rig.now += 2000 - 90;
    rig.view->Poll();
    auto pics = rig.pics();
    ASSERT_EQ(pics.size(), 15u);
    const QColor letterFill = BlendColors(QColor(0x26, 0xA6, 0xB2), Qt::black, 0.55);
    for (const auto& pic : pics) {
        const bool letter = pic.Key < 10 && pic.Key % 5 < 4;
        EXPECT_EQ(pic.Image.pixelColor(1, 1), letter ? letterFill : QColor(0x0A, 0x0C, 0x0E)) << pic.Key;
        EXPECT_EQ(countPixels(pic.Image, pic.Image.rect(), isWhite) > 20, letter) << pic.Key;
    }
    rig.device->ClearRecords();
    rig.now += 1000;
    rig.view->Poll();
    rig.settle();
    EXPECT_TRUE(rig.device->Writes().empty()); // shown once

    // At 4 s the pads come back.
    rig.now += 1000;
    rig.view->Poll();
    EXPECT_FALSE(rig.view->IntroRunning());
    for (int i = 0; i < 15; ++i)
        rig.view->UpdatePad(i, TPadInfo{}, false, false, false, 0, 0);
    EXPECT_EQ(rig.pics().size(), 15u);

    // A reconnect does not play it again.
    rig.device->Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.view->Connected(); }, 3000));
    rig.view->Poll();
    rig.settle();
    rig.device->SetPresent(true);
    rig.now += 2000;
    rig.view->Poll();
    rig.settle();
    rig.view->Poll();
    EXPECT_TRUE(rig.view->Connected());
    EXPECT_FALSE(rig.view->IntroRunning());
}

TEST(DeckView, NoIntroWhenTheFirstAttemptFindsNoDevice)
{
    Rig rig(false);
    rig.view->SetEnabled(true);
    rig.settle();
    EXPECT_FALSE(rig.view->Connected());
    rig.view->Poll();
    EXPECT_TRUE(rig.changes.empty());
    rig.device->SetPresent(true);
    rig.now += 1999;
    rig.view->Poll(); // within 2 s of the last attempt: no new one
    rig.settle();
    EXPECT_FALSE(rig.view->Connected());
    EXPECT_EQ(rig.device->OpenCount(), 0);
    rig.now += 1;
    rig.view->Poll();
    rig.settle();
    rig.view->Poll();
    EXPECT_TRUE(rig.view->Connected());
    EXPECT_EQ(rig.changes, std::vector<bool>{true});
    EXPECT_FALSE(rig.view->IntroRunning());
    rig.view->UpdatePad(3, TPadInfo{}, false, false, false, 0, 0);
    EXPECT_EQ(rig.pics().size(), 1u);
}

TEST(DeckView, UnchangedPicturesAreNotResent)
{
    Rig rig;
    rig.connectPastIntro();
    const TPadInfo pad = jingle(QStringLiteral("Station ID"), QStringLiteral("#3C82F0"));
    rig.view->UpdatePad(2, pad, true, false, false, 0.5f, 12.5);
    rig.view->Poll();
    rig.view->UpdatePad(2, pad, true, false, false, 0.5f, 12.5);
    rig.view->UpdatePad(2, pad, true, false, false, 0.51f, 12.1); // same steps, same time text
    EXPECT_EQ(rig.pics().size(), 1u);
    rig.view->UpdatePad(2, pad, true, false, false, 0.51f, 11.9); // 0:12 -> 0:11
    EXPECT_EQ(rig.pics().size(), 2u);
    rig.view->UpdatePad(2, pad, true, false, true, 0.51f, 11.9); // the frame flashes
    EXPECT_EQ(rig.pics().size(), 3u);
    rig.view->UpdatePad(2, pad, true, true, true, 0.51f, 11.9); // loop switched on
    EXPECT_EQ(rig.pics().size(), 4u);
    rig.view->InvalidateAll();
    rig.view->UpdatePad(2, pad, true, true, true, 0.51f, 11.9);
    EXPECT_EQ(rig.pics().size(), 5u);
    rig.view->SetTheme(rig.view->Theme()); // same style: nothing to redraw
    rig.view->UpdatePad(2, pad, true, true, true, 0.51f, 11.9);
    EXPECT_EQ(rig.pics().size(), 5u);
    rig.view->UpdatePad(15, pad, false, false, false, 0, 0);
    rig.view->UpdatePad(-1, pad, false, false, false, 0, 0);
    EXPECT_EQ(rig.pics().size(), 5u);
    const auto pics = rig.pics();
    EXPECT_EQ(pics.back().Key, 2);
}

TEST(DeckView, PressAndHoldWithTheInjectedClock)
{
    Rig rig;
    rig.connectPastIntro();
    // Device key 4 is the top-left pad on a first-generation deck.
    rig.device->PushInput(keyReport({4}));
    ASSERT_TRUE(rig.device->WaitInputConsumed());
    rig.view->Poll();
    EXPECT_EQ(rig.presses, std::vector<int>{0});
    EXPECT_TRUE(rig.holds.empty());
    rig.now += 599;
    rig.view->Poll();
    EXPECT_TRUE(rig.holds.empty());
    rig.now += 1;
    rig.view->Poll();
    EXPECT_EQ(rig.holds, std::vector<int>{0});
    rig.now += 1000;
    rig.view->Poll();
    EXPECT_EQ(rig.holds, std::vector<int>{0}); // once per press

    // A short press: press only.
    rig.device->PushInput(keyReport({}));
    rig.device->PushInput(keyReport({1}));
    ASSERT_TRUE(rig.device->WaitInputConsumed());
    rig.view->Poll();
    rig.now += 300;
    rig.device->PushInput(keyReport({}));
    ASSERT_TRUE(rig.device->WaitInputConsumed());
    rig.view->Poll();
    rig.now += 1000;
    rig.view->Poll();
    EXPECT_EQ(rig.presses, (std::vector<int>{0, 3}));
    EXPECT_EQ(rig.holds, std::vector<int>{0});
}

TEST(DeckView, DrawnPadPixels)
{
    Rig rig;
    rig.connectPastIntro();
    const QColor accent(0x26, 0xA6, 0xB2);
    const QColor red(255, 0, 0);
    rig.view->UpdatePad(0, jingle(QStringLiteral("JINGLE"), QStringLiteral("#FF0000")), false, false, false,
                        0.5f, 5);
    const QImage img = rig.view->Bitmap();
    // What went to the device is what was drawn.
    const auto pics = rig.pics();
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(pics[0].Key, 0);
    EXPECT_EQ(pics[0].Image.convertToFormat(QImage::Format_RGB888),
              img.convertToFormat(QImage::Format_RGB888));

    EXPECT_EQ(img.pixelColor(0, 0), accent); // frame, 2 pixels
    EXPECT_EQ(img.pixelColor(1, 40), accent);
    EXPECT_EQ(img.pixelColor(2, 40), red);
    EXPECT_EQ(img.pixelColor(4, 60), red); // background left of the time
    EXPECT_EQ(img.pixelColor(68, 30), red);
    // The caption is white on pure red: fully covered pixels are pure white, and nothing but
    // red, white and their blends appears.
    const QRect caption = QRect(3, 16, 66, 34);
    EXPECT_GT(countPixels(img, caption, isWhite), 15);
    EXPECT_EQ(countPixels(img, caption, [](QRgb c) { return qRed(c) != 255 || qGreen(c) != qBlue(c); }), 0);
    // Progress 0.5: 31 pixels of bar, then the track.
    const QColor bar = BlendColors(Qt::white, red, 0.85);
    const QColor track = BlendColors(Qt::white, red, 0.15);
    EXPECT_EQ(img.pixelColor(5, 66), bar);
    EXPECT_EQ(img.pixelColor(35, 68), bar);
    EXPECT_EQ(img.pixelColor(36, 66), track);
    EXPECT_EQ(img.pixelColor(66, 68), track);
    EXPECT_EQ(img.pixelColor(67, 66), red);
    EXPECT_EQ(img.pixelColor(4, 66), red);

    // Playing: a 4-pixel frame, white in the flash phase, else the accent blended with white.
    rig.view->UpdatePad(0, jingle(QStringLiteral("JINGLE"), QStringLiteral("#FF0000")), true, false, true,
                        0.5f, 5);
    EXPECT_EQ(rig.view->Bitmap().pixelColor(3, 40), QColor(Qt::white));
    EXPECT_EQ(rig.view->Bitmap().pixelColor(4, 40), red);
    rig.view->UpdatePad(0, jingle(QStringLiteral("JINGLE"), QStringLiteral("#FF0000")), true, false, false,
                        0.5f, 5);
    EXPECT_EQ(rig.view->Bitmap().pixelColor(3, 40), BlendColors(accent, Qt::white, 0.55));

    // The loop sign is drawn in the frame colour at the top right.
    rig.view->UpdatePad(0, jingle(QStringLiteral("JINGLE"), QStringLiteral("#FF0000")), false, true, false,
                        0.5f, 5);
    EXPECT_GT(
        countPixels(rig.view->Bitmap(), QRect(46, 2, 21, 19), [&](QRgb c) { return QColor(c) == accent; }),
        3);
    // An icon is drawn in the upper part.
    rig.view->UpdatePad(0, jingle(QStringLiteral("JINGLE"), QStringLiteral("#FF0000"), QStringLiteral("★")),
                        false, false, false, 0.5f, 5);
    EXPECT_GT(countPixels(rig.view->Bitmap(), QRect(3, 14, 66, 18),
                          [](QRgb c) { return QColor(c) != QColor(255, 0, 0); }),
              10);
}

TEST(DeckView, PadColours)
{
    Rig rig;
    rig.connectPastIntro();
    const QColor fallback(0x28, 0x34, 0x42);
    const std::pair<const char*, QColor> cases[] = {
        {"#FF0000", QColor(255, 0, 0)},
        {" ff8000 ", QColor(255, 128, 0)},
        {"red", fallback},
        {"#FF00", fallback},
        {"#GG0000", fallback},
    };
    for (const auto& [text, color] : cases) {
        rig.view->UpdatePad(1, jingle(QStringLiteral("x"), QString::fromLatin1(text)), false, false, false, 0,
                            0);
        EXPECT_EQ(rig.view->Bitmap().pixelColor(4, 40), color) << text;
    }
    // Empty pads (and jingles without a colour) follow the style's window colour.
    const QColor darkWindow(0x26, 0x26, 0x26);
    rig.view->UpdatePad(7, TPadInfo{}, false, false, false, 0, 0);
    EXPECT_EQ(rig.view->Bitmap().pixelColor(6, 6), BlendColors(darkWindow, Qt::white, 0.93));
    const QImage empty = rig.view->Bitmap();
    EXPECT_GT(countPixels(empty, QRect(20, 20, 32, 32),
                          [&](QRgb c) { return QColor(c) != empty.pixelColor(6, 6); }),
              20); // the number 8
    TDeckTheme light{false, QColor(0xF3, 0xF3, 0xF3), QColor(0x00, 0x78, 0x8C)};
    rig.view->SetTheme(light);
    rig.view->UpdatePad(7, TPadInfo{}, false, false, false, 0, 0);
    EXPECT_EQ(rig.view->Bitmap().pixelColor(6, 6), BlendColors(light.Window, Qt::black, 0.94));
    EXPECT_EQ(rig.view->Bitmap().pixelColor(0, 0), light.Accent);
    rig.view->UpdatePad(8, jingle(QStringLiteral("no colour"), QString()), false, false, false, 0, 0);
    EXPECT_EQ(rig.view->Bitmap().pixelColor(4, 40), BlendColors(light.Window, Qt::black, 0.94));
}

TEST(DeckView, LongCaptionsAreCutOffInsideTheirBox)
{
    Rig rig;
    rig.connectPastIntro();
    const QString longCaption =
        QStringLiteral("A very long jingle caption that cannot possibly fit on one small key");
    rig.view->UpdatePad(0, jingle(longCaption, QStringLiteral("#000000")), false, false, false, 0, 0);
    const QImage img = rig.view->Bitmap();
    // Between the caption box and the time box nothing is drawn.
    EXPECT_EQ(countPixels(img, QRect(3, 50, 66, 1), [](QRgb c) { return QColor(c) != QColor(0, 0, 0); }), 0);
    EXPECT_GT(countPixels(img, QRect(3, 16, 66, 34), isWhite), 30);
}

TEST(DeckView, FailureAndDisable)
{
    Rig rig;
    rig.connectPastIntro();
    rig.device->FailWritesAfter(1);
    for (int i = 0; i < 15; ++i)
        rig.view->UpdatePad(i, TPadInfo{}, false, false, false, 0, 0);
    rig.settle();
    EXPECT_EQ(rig.device->Writes().size(), 1u); // one failed picture, then nothing more
    EXPECT_FALSE(rig.view->Connected());
    rig.device->SetOpenable(false);
    rig.view->Poll(); // tries at once (the last attempt is long ago) and fails
    rig.settle();
    rig.view->Poll();
    EXPECT_EQ(rig.changes, std::vector<bool>{false});

    // Retried every 2 s; after the reconnect every pad is drawn again.
    rig.device->SetOpenable(true);
    rig.device->FailWritesAfter(-1);
    rig.now += 1999;
    rig.view->Poll();
    EXPECT_EQ(rig.changes, std::vector<bool>{false});
    rig.now += 1;
    rig.view->Poll();
    rig.settle();
    rig.view->Poll();
    EXPECT_EQ(rig.changes, (std::vector<bool>{false, true}));
    rig.device->ClearRecords();
    for (int i = 0; i < 15; ++i)
        rig.view->UpdatePad(i, TPadInfo{}, false, false, false, 0, 0);
    EXPECT_EQ(rig.pics().size(), 15u);

    // Disabling resets and closes the device and reports the change.
    rig.device->ClearRecords();
    rig.view->SetEnabled(false);
    rig.settle();
    ASSERT_EQ(rig.device->Features().size(), 1u);
    EXPECT_EQ(rig.device->Features()[0].left(2), QByteArray("\x0B\x63", 2));
    EXPECT_EQ(rig.device->OpenHandles(), 0);
    EXPECT_EQ(rig.changes, (std::vector<bool>{false, true, false}));
    rig.now += 5000;
    rig.view->Poll();
    EXPECT_EQ(rig.device->OpenHandles(), 0);
}

// The countdown to the next post on its key: only while that pad holds no jingle, resent only when
// the second, the warning or the blink changes, and the plain empty pad again once the key is off.
TEST(DeckView, CountdownKeyWhileItsPadIsEmpty)
{
    Rig rig;
    rig.connectPastIntro();
    const TPadInfo empty;
    const QColor warning(230, 60, 50);
    const auto warningPixels = [&](const QImage& img) {
        return countPixels(img, img.rect(), [&](QRgb c) { return QColor(c) == warning; });
    };
    rig.view->UpdatePad(14, empty, false, false, false, 0, 0);
    ASSERT_EQ(rig.pics().size(), 1u);
    const QImage plain = rig.pics().back().Image;

    rig.view->SetCountdownKey(14);
    rig.view->SetCountdown(QStringLiteral("04:12"), QStringLiteral("nieuws"), false, true);
    rig.view->UpdatePad(14, empty, false, false, false, 0, 0);
    ASSERT_EQ(rig.pics().size(), 2u);
    const QImage countdown = rig.pics().back().Image;
    EXPECT_EQ(rig.pics().back().Key, 14);
    EXPECT_NE(countdown, plain);
    EXPECT_EQ(warningPixels(countdown), 0);

    rig.view->UpdatePad(14, empty, false, false, false, 0, 0); // the same second: nothing sent
    EXPECT_EQ(rig.pics().size(), 2u);
    rig.view->SetCountdown(QStringLiteral("04:11"), QStringLiteral("nieuws"), false, true);
    rig.view->UpdatePad(14, empty, false, false, false, 0, 0);
    EXPECT_EQ(rig.pics().size(), 3u);

    rig.view->SetCountdown(QStringLiteral("00:09"), QStringLiteral("nieuws"), true, true);
    rig.view->UpdatePad(14, empty, false, false, false, 0, 0);
    const int lit = warningPixels(rig.pics().back().Image);
    rig.view->SetCountdown(QStringLiteral("00:09"), QStringLiteral("nieuws"), true, false);
    rig.view->UpdatePad(14, empty, false, false, false, 0, 0);
    ASSERT_EQ(rig.pics().size(), 5u);
    const int dark = warningPixels(rig.pics().back().Image);
    EXPECT_GT(lit, dark) << "the time is red while lit and gone in the blink's off phase";
    EXPECT_GT(dark, 0) << "the red frame stays";

    // A jingle on that pad: the pad shows, never the countdown.
    rig.view->UpdatePad(14, jingle(QStringLiteral("Station ID"), QStringLiteral("#3C82F0")), false, false,
                        false, 0, 0);
    ASSERT_EQ(rig.pics().size(), 6u);
    EXPECT_EQ(warningPixels(rig.pics().back().Image), 0);

    // The countdown off: the empty pad as it was.
    rig.view->SetCountdownKey(-1);
    rig.view->UpdatePad(14, empty, false, false, false, 0, 0);
    ASSERT_EQ(rig.pics().size(), 7u);
    EXPECT_EQ(rig.pics().back().Image, plain);
}
