// The Stream Deck driver against an in-memory device: the exact reports it writes, how it pages
// key pictures, how it reads and queues key changes, and how failures end the connection.
#include "streamdeck/uDeckFakeTransport.h"
#include "streamdeck/uHidDescriptor.h"
#include "streamdeck/uStreamDeck.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace vopa;

namespace {

// The two product IDs stand for the two report families: kFirstGen takes BMP pictures in 8191-byte
// reports and counts columns from the right, kV2 takes JPEG pictures in 1024-byte reports and
// numbers keys as the driver does.
constexpr std::uint16_t kFirstGen = 0x0060;
constexpr std::uint16_t kV2 = 0x006D;

// The values come first and zeros fill the rest, as in the expected reports: bytes({0x03, 0x02},
// 32) is two bytes and 30 zeros. The list must not be longer than length, because the loop does
// not check the index.
QByteArray bytes(std::initializer_list<int> values, int length)
{
    QByteArray b(length, '\0');
    int i = 0;
    for (int v : values)
        b[i++] = char(v);
    return b;
}

// A picture whose quadrants differ, so that a turned picture can be told apart.
QImage quadrantPicture()
{
    // The image starts uninitialised, so the four rectangles have to cover it completely. Turned
    // by 180 degrees, white comes to the top left, blue to the top right, green to the bottom left
    // and red to the bottom right.
    QImage img(72, 72, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, 36, 36, QColor(255, 0, 0));
    p.fillRect(36, 0, 36, 36, QColor(0, 255, 0));
    p.fillRect(0, 36, 36, 36, QColor(0, 0, 255));
    p.fillRect(36, 36, 36, 36, QColor(255, 255, 255));
    return img;
}

// One fake device and a driver on the same transport. The driver is not opened here, so a test can
// still set up the device first. The deck is declared last and so destroyed first, while the rig
// still holds the transport and the device.
struct Rig
{
    std::shared_ptr<TFakeDeckTransport> transport = std::make_shared<TFakeDeckTransport>();
    std::shared_ptr<TFakeDeck> device;
    std::unique_ptr<TStreamDeck> deck;

    explicit Rig(std::uint16_t product)
    {
        device = transport->AddDevice(product);
        deck = std::make_unique<TStreamDeck>(transport);
    }
};

// Empties the queue, so a second call returns only changes that came in since. Reports are read on
// another thread: call WaitInputConsumed() first, or changes may still be missing.
std::vector<TDeckKeyChange> drain(TStreamDeck& deck)
{
    std::vector<TDeckKeyChange> out;
    int key = 0;
    bool pressed = false;
    while (deck.NextKeyEvent(key, pressed))
        out.push_back({key, pressed});
    return out;
}

} // namespace

namespace vopa {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// TDeckKeyChange. A failed comparison then shows {3 down} instead of raw bytes.
void PrintTo(const TDeckKeyChange& c, std::ostream* os)
{
    *os << "{" << c.Key << (c.Pressed ? " down}" : " up}");
}
} // namespace vopa

TEST(StreamDeckDriver, WithoutDeviceNothingIsOpen)
{
    auto transport = std::make_shared<TFakeDeckTransport>();
    transport->AddDevice(0x0063);             // a Stream Deck Mini: not supported
    transport->AddDevice(0x0060, {}, 0x1234); // right product, other vendor
    TStreamDeck deck(transport);
    EXPECT_FALSE(deck.Open());
    EXPECT_FALSE(deck.Connected());
    EXPECT_TRUE(deck.DeviceName().isEmpty());
    // The starting values differ from the expected ones, to prove that NextKeyEvent overwrites
    // both with -1 and false even when it has nothing to return.
    int key = 7;
    bool pressed = true;
    EXPECT_FALSE(deck.NextKeyEvent(key, pressed));
    EXPECT_EQ(key, -1);
    EXPECT_FALSE(pressed);
    // Calls on a deck that was never opened must simply return; the test passes if they do not
    // crash.
    deck.Reset();
    deck.SetKeyImage(0, quadrantPicture());
}

TEST(StreamDeckDriver, ModelTableAndFamilies)
{
    struct Case
    {
        std::uint16_t product;
        const char* name;
        bool v2;
    } cases[] = {{0x0060, "Stream Deck", false},
                 {0x006D, "Stream Deck V2", true},
                 {0x0080, "Stream Deck MK.2", true},
                 {0x00A5, "Stream Deck MK.2", true}};
    for (const auto& c : cases) {
        Rig rig(c.product);
        ASSERT_TRUE(rig.deck->Open()) << c.name;
        EXPECT_TRUE(rig.deck->Connected());
        EXPECT_EQ(rig.deck->DeviceName(), QString::fromLatin1(c.name));
        EXPECT_EQ(rig.deck->IsV2(), c.v2);
        EXPECT_EQ(rig.device->OpenHandles(), 2); // one for reading, one for writing
        const TDeckFamily& f = rig.deck->Family();
        // The lengths count the report ID byte, so 17 stands for the ID and 16 bytes of data.
        EXPECT_EQ(f.InputLength, c.v2 ? 512 : 17);
        EXPECT_EQ(f.OutputLength, c.v2 ? 1024 : 8191);
        EXPECT_EQ(f.FeatureLength, c.v2 ? 32 : 17);
        rig.deck->Close(false);
        EXPECT_EQ(rig.device->OpenHandles(), 0);
        EXPECT_TRUE(rig.deck->DeviceName().isEmpty());
    }
}

TEST(StreamDeckDriver, SkipsDevicesThatCannotBeOpened)
{
    auto transport = std::make_shared<TFakeDeckTransport>();
    // The locked device is added before the usable one, so a driver that gave up at the first
    // matching device would fail here.
    auto locked = transport->AddDevice(kFirstGen);
    locked->SetOpenable(false);
    auto second = transport->AddDevice(kV2);
    TStreamDeck deck(transport);
    ASSERT_TRUE(deck.Open());
    EXPECT_EQ(deck.Path(), second->Info().Path);
    EXPECT_EQ(deck.DeviceName(), QStringLiteral("Stream Deck V2"));
}

TEST(StreamDeckDriver, DeviceReportLengthsReplaceTheDefaultsWhenKnown)
{
    Rig rig(kV2);
    // A zero means that the length is unknown. Each length is judged by itself: input and feature
    // keep 512 and 32 although the output length is given.
    rig.device->SetReportLengths({0, 1024, 0});
    ASSERT_TRUE(rig.deck->Open());
    EXPECT_EQ(rig.deck->Family().InputLength, 512);
    EXPECT_EQ(rig.deck->Family().OutputLength, 1024);
    EXPECT_EQ(rig.deck->Family().FeatureLength, 32);

    rig.device->SetReportLengths({20, 2048, 40});
    // Opening a deck that is already open must read the lengths afresh, otherwise the values of
    // the first opening would remain.
    ASSERT_TRUE(rig.deck->Open());
    EXPECT_EQ(rig.deck->Family().InputLength, 20);
    EXPECT_EQ(rig.deck->Family().OutputLength, 2048);
    EXPECT_EQ(rig.deck->Family().FeatureLength, 40);
    rig.deck->Reset();
    // Exactly one report also shows that neither of the two openings sent a feature report. The
    // reset is padded to the device's 40 bytes, not to the default 32.
    ASSERT_EQ(rig.device->Features().size(), 1u);
    EXPECT_EQ(rig.device->Features()[0], bytes({0x03, 0x02}, 40));
}

TEST(StreamDeckDriver, FeatureReportsOfBothFamilies)
{
    struct Case
    {
        std::uint16_t product;
        int length;
        QByteArray reset, bright0, bright50, bright150;
    };
    // Brightness is held within 5 to 100: 0 is sent as 5, 50 unchanged and 150 as 100. The value
    // stands in byte 5 for the first generation and in byte 2 for V2.
    const Case cases[] = {
        {kFirstGen, 17, bytes({0x0B, 0x63}, 17), bytes({0x05, 0x55, 0xAA, 0xD1, 0x01, 5}, 17),
         bytes({0x05, 0x55, 0xAA, 0xD1, 0x01, 50}, 17), bytes({0x05, 0x55, 0xAA, 0xD1, 0x01, 100}, 17)},
        {kV2, 32, bytes({0x03, 0x02}, 32), bytes({0x03, 0x08, 5}, 32), bytes({0x03, 0x08, 50}, 32),
         bytes({0x03, 0x08, 100}, 32)},
    };
    for (const auto& c : cases) {
        Rig rig(c.product);
        ASSERT_TRUE(rig.deck->Open());
        rig.deck->Reset();
        rig.deck->SetBrightness(0);
        rig.deck->SetBrightness(50);
        rig.deck->SetBrightness(150);
        const auto f = rig.device->Features();
        ASSERT_EQ(f.size(), 4u);
        EXPECT_EQ(f[0], c.reset);
        EXPECT_EQ(f[1], c.bright0);
        EXPECT_EQ(f[2], c.bright50);
        EXPECT_EQ(f[3], c.bright150);
        // Right after opening: one empty image report, so that a picture half-written by an
        // earlier process is thrown away.
        ASSERT_EQ(rig.device->Writes().size(), 1u);
        EXPECT_EQ(rig.device->Writes()[0], bytes({0x02}, c.product == kV2 ? 1024 : 8191));

        // Closing with reset sends one more reset; without, nothing.
        rig.device->ClearRecords();
        rig.deck->Close(true);
        ASSERT_EQ(rig.device->Features().size(), 1u);
        EXPECT_EQ(rig.device->Features()[0], c.reset);
        ASSERT_TRUE(rig.deck->Open());
        rig.deck->Close(false);
        // The records were not cleared after the reset above, so a count that is still one shows
        // that neither the reopening nor Close(false) sent a feature report.
        EXPECT_EQ(rig.device->Features().size(), 1u);
    }
}

TEST(StreamDeckDriver, FirstGenerationPictureIsABmpInTwoEqualHalves)
{
    Rig rig(kFirstGen);
    ASSERT_TRUE(rig.deck->Open());
    // Opening has already written one empty image report. Without clearing it, w would hold three
    // reports and the page checks would look at the wrong ones.
    rig.device->ClearRecords();
    const QImage picture = quadrantPicture();
    rig.deck->SetKeyImage(5, picture); // logical 5 is device key 9 (columns counted from the right)
    const auto w = rig.device->Writes();
    ASSERT_EQ(w.size(), 2u);
    for (const auto& r : w)
        ASSERT_EQ(r.size(), 8191);
    // Byte 2 is the page counted from 1, byte 4 marks the last page, and byte 5 is the device key
    // counted from 1, so device key 9 is sent as 10.
    EXPECT_EQ(w[0].left(16), bytes({0x02, 0x01, 1, 0, 0, 10}, 16));
    EXPECT_EQ(w[1].left(16), bytes({0x02, 0x01, 2, 0, 1, 10}, 16));
    // The device's firmware takes two pages of equal size: 7803 bytes each, the rest of each
    // report zero.
    const QByteArray bmp = w[0].mid(16, 7803) + w[1].mid(16, 7803);
    // 54 header bytes and 72 x 72 x 3 = 15552 pixel bytes. A row has 216 bytes, a multiple of
    // four, so the BMP rows need no padding.
    ASSERT_EQ(bmp.size(), 15606);
    for (const auto& r : w)
        EXPECT_EQ(r.mid(16 + 7803), QByteArray(8191 - 16 - 7803, '\0'));

    // File header, info header, rows bottom-up in blue, green, red order.
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    // Each byte goes through quint8 first: where char is signed, a byte of 0x80 or more would
    // otherwise be sign-extended and spoil the higher bits.
    auto le32 = [&](int at) {
        return quint32(quint8(bmp[at])) | quint32(quint8(bmp[at + 1])) << 8 |
               quint32(quint8(bmp[at + 2])) << 16 | quint32(quint8(bmp[at + 3])) << 24;
    };
    // In order: file size, start of the pixels, info header size, width, height, planes, bits per
    // pixel and compression. The height is positive, which in a BMP means that the bottom row is
    // stored first.
    EXPECT_EQ(le32(2), 15606u);
    EXPECT_EQ(le32(10), 54u);
    EXPECT_EQ(le32(14), 40u);
    EXPECT_EQ(le32(18), 72u);
    EXPECT_EQ(le32(22), 72u);
    EXPECT_EQ(quint8(bmp[26]), 1);
    EXPECT_EQ(quint8(bmp[28]), 24);
    EXPECT_EQ(le32(30), 0u);
    // The stored picture is turned by 180 degrees: its top-left quadrant is the original's bottom-right.
    const QImage stored = QImage::fromData(bmp, "BMP");
    ASSERT_EQ(stored.size(), QSize(72, 72));
    EXPECT_EQ(stored.pixelColor(5, 5), QColor(255, 255, 255));
    EXPECT_EQ(stored.pixelColor(66, 5), QColor(0, 0, 255));
    EXPECT_EQ(stored.pixelColor(5, 66), QColor(0, 255, 0));
    EXPECT_EQ(stored.pixelColor(66, 66), QColor(255, 0, 0));
    // The first stored pixel is the turned picture's bottom-left one, in blue, green, red order.
    const QImage turned = DeckKeyPicture(picture);
    // The turn takes (x, y) from (71 - x, 71 - y), so (71, 0) shows the original's (0, 71), which
    // lies in the blue quadrant.
    EXPECT_EQ(turned.pixelColor(71, 0), QColor(0, 0, 255));
    EXPECT_EQ(bmp.mid(54, 3), bytes({0, 255, 0}, 3)); // bottom-left of the turned picture: green
}

TEST(StreamDeckDriver, KeyNumbersOutsideTheDeckSendNothing)
{
    Rig rig(kFirstGen);
    ASSERT_TRUE(rig.deck->Open());
    rig.device->ClearRecords();
    // 15 and -1 lie just outside the valid keys 0 to 14. A wrong key number is ignored and does
    // not count as a failure of the connection.
    rig.deck->SetKeyImage(15, quadrantPicture());
    rig.deck->SetKeyImage(-1, quadrantPicture());
    EXPECT_TRUE(rig.device->Writes().empty());
    EXPECT_TRUE(rig.deck->Connected());
}

TEST(StreamDeckDriver, ImageReportPaging)
{
    struct Case
    {
        bool v2;
        int length;
        int outputLength;
        // Picture bytes expected in each report. V2 fills each page to 1024 - 8 = 1016 bytes and
        // leaves the rest to the last. The first generation has room for 8191 - 16 = 8175, takes
        // as few pages as possible and splits evenly, rounding up: 16351 bytes need three pages,
        // so 5451, 5451 and the remaining 5449.
        std::vector<int> chunks;
    } cases[] = {
        {true, 2032, 1024, {1016, 1016}}, // an exact multiple: the last report is completely filled
        {true, 2033, 1024, {1016, 1016, 1}},
        {true, 10, 1024, {10}},
        // The first generation: equal parts (its page header carries no length).
        {false, 15606, 8191, {7803, 7803}},
        {false, 16350, 8191, {8175, 8175}},
        {false, 16351, 8191, {5451, 5451, 5449}},
        {false, 100, 8191, {100}},
    };
    for (const auto& c : cases) {
        QByteArray data(c.length, '\0');
        // The pattern repeats after 251 bytes, and no page length of the longer pictures here is a
        // multiple of that. Pages that were swapped or sent twice would therefore show when the
        // joined data is compared.
        for (int i = 0; i < c.length; ++i)
            data[i] = char(1 + i % 251); // never zero, so padding is visible
        const int key = 3;
        const auto reports = BuildDeckImageReports(c.v2, key, data, c.outputLength);
        ASSERT_EQ(reports.size(), c.chunks.size()) << c.length;
        const int header = c.v2 ? 8 : 16;
        QByteArray joined;
        for (std::size_t page = 0; page < reports.size(); ++page) {
            const QByteArray& r = reports[page];
            ASSERT_EQ(r.size(), c.outputLength);
            const bool last = page + 1 == reports.size();
            const int chunk = c.chunks[page];
            if (c.v2) {
                // The V2 header carries the chunk length and the page, both low byte first, with
                // pages counted from 0. A full page of 1016 bytes is 0x03F8 and so gives 0xF8,
                // 0x03.
                EXPECT_EQ(r.left(8), bytes({0x02, 0x07, key, last ? 1 : 0, chunk & 0xFF, chunk >> 8,
                                            int(page & 0xFF), int(page >> 8)},
                                           8));
            } else {
                // Here pages and keys both count from 1. The key is passed on as given: mirroring
                // the column is not done by BuildDeckImageReports.
                EXPECT_EQ(r.left(16), bytes({0x02, 0x01, int(page + 1), 0, last ? 1 : 0, key + 1}, 16));
            }
            joined += r.mid(header, chunk);
            // In a completely filled report both sides are empty, which compares as equal.
            EXPECT_EQ(r.mid(header + chunk), QByteArray(c.outputLength - header - chunk, '\0'));
        }
        EXPECT_EQ(joined, data);
    }
    // An output length of 8 is used up by the V2 header and leaves no byte for the picture, so no
    // number of pages could carry it. The result is an empty list.
    EXPECT_TRUE(BuildDeckImageReports(true, 0, QByteArray(10, 'x'), 8).empty());
}

TEST(StreamDeckDriver, V2PictureIsABaselineJpegInPages)
{
    Rig rig(kV2);
    ASSERT_TRUE(rig.deck->Open());
    rig.device->ClearRecords();
    rig.deck->SetKeyImage(5, quadrantPicture()); // no column mirroring on the V2 family
    const auto w = rig.device->Writes();
    ASSERT_FALSE(w.empty());
    QByteArray jpeg;
    for (std::size_t page = 0; page < w.size(); ++page) {
        const QByteArray& r = w[page];
        ASSERT_EQ(r.size(), 1024);
        EXPECT_EQ(quint8(r[0]), 0x02);
        EXPECT_EQ(quint8(r[1]), 0x07);
        EXPECT_EQ(quint8(r[2]), 5);
        EXPECT_EQ(quint8(r[3]), page + 1 == w.size() ? 1 : 0);
        EXPECT_EQ(quint8(r[6]) | quint8(r[7]) << 8, int(page));
        // The pages are joined by the length in their own headers; taking whole reports would mix
        // the zero padding into the JPEG.
        const int chunk = quint8(r[4]) | quint8(r[5]) << 8;
        ASSERT_LE(chunk, 1016);
        jpeg += r.mid(8, chunk);
    }
    ASSERT_GE(jpeg.size(), 4);
    EXPECT_EQ(quint8(jpeg[0]), 0xFF);
    EXPECT_EQ(quint8(jpeg[1]), 0xD8);
    EXPECT_TRUE(jpeg.contains(QByteArray("\xFF\xC0", 2)));  // baseline frame
    // Within a JPEG's compressed pixel data an 0xFF is followed by a zero or a restart marker, so
    // this pair cannot turn up there by chance.
    EXPECT_FALSE(jpeg.contains(QByteArray("\xFF\xC2", 2))); // not progressive
    const QImage stored = QImage::fromData(jpeg, "JPEG");
    ASSERT_EQ(stored.size(), QSize(72, 72));
    // JPEG is lossy, so colours are compared with a tolerance of less than 12 per channel. The
    // sampled points keep well away from the quadrant borders at 36, where compression blends the
    // colours.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
               std::abs(a.blue() - b.blue()) < 12;
    };
    EXPECT_TRUE(near(stored.pixelColor(10, 10), QColor(255, 255, 255)));
    EXPECT_TRUE(near(stored.pixelColor(61, 61), QColor(255, 0, 0)));
}

TEST(StreamDeckDriver, FirstGenerationKeysAreMirroredByColumn)
{
    // Mirroring twice gives the key back, so the same mapping serves from driver to device and
    // from device to driver. Key 5 is row 1, column 0; it moves to column 4 and becomes 9, while
    // 12 sits in the middle column and stays.
    for (int key = 0; key < 15; ++key)
        EXPECT_EQ(MirrorDeckColumn(MirrorDeckColumn(key)), key);
    EXPECT_EQ(MirrorDeckColumn(0), 4);
    EXPECT_EQ(MirrorDeckColumn(5), 9);
    EXPECT_EQ(MirrorDeckColumn(12), 12);
    EXPECT_EQ(MirrorDeckColumn(14), 10);

    Rig rig(kFirstGen);
    ASSERT_TRUE(rig.deck->Open());
    // The top-left key is the device's column 4 (byte 1 + 4).
    rig.device->PushInput(bytes({0x01, 0, 0, 0, 0, 1}, 17));
    rig.device->PushInput(bytes({0x01}, 17));
    // The reader works on its own thread. Without this wait the queue might be drained before both
    // reports have been turned into changes.
    ASSERT_TRUE(rig.device->WaitInputConsumed());
    EXPECT_EQ(drain(*rig.deck), (std::vector<TDeckKeyChange>{{0, true}, {0, false}}));
}

TEST(StreamDeckDriver, V2KeysUseTheDeviceNumbers)
{
    Rig rig(kV2);
    ASSERT_TRUE(rig.deck->Open());
    QByteArray down(512, '\0');
    // V2 key bytes start at offset 4, so key 14 is byte 18. Byte 3, just before them, is set below
    // to catch an offset that is one too low.
    down[4 + 0] = 1;
    down[4 + 14] = 1;
    down[0] = 0x01;
    down[3] = 9; // not a key byte
    rig.device->PushInput(down);
    ASSERT_TRUE(rig.device->WaitInputConsumed());
    EXPECT_EQ(drain(*rig.deck), (std::vector<TDeckKeyChange>{{0, true}, {14, true}}));
}

TEST(StreamDeckDriver, ShortReportsUpdateOnlyTheKeysTheyContain)
{
    Rig rig(kFirstGen);
    ASSERT_TRUE(rig.deck->Open());
    // Bytes 1 to 15 are the keys. Byte 16 is set too but lies beyond the last key, so there must
    // be 15 changes and not 16.
    QByteArray all(17, '\1');
    rig.device->PushInput(all);
    ASSERT_TRUE(rig.device->WaitInputConsumed());
    EXPECT_EQ(drain(*rig.deck).size(), 15u);
    // Four bytes: report ID and device keys 0..2 (logical 4, 3, 2), all released.
    rig.device->PushInput(QByteArray(4, '\0'));
    // An empty report and one with nothing but the report ID hold no key, so they neither change a
    // state nor end the connection.
    rig.device->PushInput(QByteArray());
    rig.device->PushInput(QByteArray(1, '\0'));
    ASSERT_TRUE(rig.device->WaitInputConsumed());
    EXPECT_EQ(drain(*rig.deck), (std::vector<TDeckKeyChange>{{4, false}, {3, false}, {2, false}}));
    EXPECT_TRUE(rig.deck->Connected());
}

TEST(StreamDeckDriver, SeveralHeldKeysGiveOneChangeEachInReportOrder)
{
    Rig rig(kV2);
    ASSERT_TRUE(rig.deck->Open());
    QByteArray r(512, '\0');
    r[4 + 7] = 1;
    rig.device->PushInput(r);
    // A report gives the state of all keys, not a change. With 7 still held, this one has both
    // bytes set and must yield only the press of 2.
    r[4 + 2] = 1;
    rig.device->PushInput(r);
    rig.device->PushInput(r); // repeated state: no change
    r[4 + 7] = 0;
    rig.device->PushInput(r);
    r[4 + 2] = 0;
    rig.device->PushInput(r);
    ASSERT_TRUE(rig.device->WaitInputConsumed());
    EXPECT_EQ(drain(*rig.deck), (std::vector<TDeckKeyChange>{{7, true}, {2, true}, {7, false}, {2, false}}));
}

TEST(StreamDeckDriver, QueueHoldsAtMost256Changes)
{
    Rig rig(kV2);
    ASSERT_TRUE(rig.deck->Open());
    QByteArray down(512, '\0');
    down[4 + 3] = 1;
    const QByteArray up(512, '\0');
    // 150 rounds make 300 changes, 44 more than fit. The 256th is the release of round 128, hence
    // the release expected at the back.
    for (int i = 0; i < 150; ++i) {
        rig.device->PushInput(down);
        rig.device->PushInput(up);
    }
    ASSERT_TRUE(rig.device->WaitInputConsumed());
    const auto changes = drain(*rig.deck);
    ASSERT_EQ(changes.size(), 256u);
    EXPECT_EQ(changes.front(), (TDeckKeyChange{3, true}));
    EXPECT_EQ(changes.back(), (TDeckKeyChange{3, false})); // the oldest are kept, the newest dropped
    // Room again after draining.
    rig.device->PushInput(down);
    ASSERT_TRUE(rig.device->WaitInputConsumed());
    EXPECT_EQ(drain(*rig.deck).size(), 1u);
}

TEST(StreamDeckDriver, CloseDropsQueuedChanges)
{
    Rig rig(kV2);
    ASSERT_TRUE(rig.deck->Open());
    QByteArray down(512, '\0');
    down[4] = 1;
    rig.device->PushInput(down);
    // The change must be in the queue before Close, or the test would pass without anything having
    // been dropped.
    ASSERT_TRUE(rig.device->WaitInputConsumed());
    rig.deck->Close(false);
    int key = 0;
    bool pressed = false;
    EXPECT_FALSE(rig.deck->NextKeyEvent(key, pressed));
}

TEST(StreamDeckDriver, FailuresEndTheConnection)
{
    {
        SCOPED_TRACE("failed image write: the rest of the picture is not sent");
        Rig rig(kFirstGen);
        ASSERT_TRUE(rig.deck->Open());
        rig.device->ClearRecords();
        // The picture needs two reports: the first goes through, the second fails and is not
        // recorded, so one write remains.
        rig.device->FailWritesAfter(1);
        rig.deck->SetKeyImage(0, quadrantPicture());
        EXPECT_FALSE(rig.deck->Connected());
        EXPECT_EQ(rig.device->Writes().size(), 1u);
        rig.deck->SetKeyImage(1, quadrantPicture()); // failed: nothing more is sent
        rig.deck->Reset();
        EXPECT_EQ(rig.device->Writes().size(), 1u);
        EXPECT_TRUE(rig.device->Features().empty());
        EXPECT_FALSE(rig.deck->DeviceName().isEmpty()); // failed, still open until closed
    }
    {
        SCOPED_TRACE("short write");
        Rig rig(kV2);
        ASSERT_TRUE(rig.deck->Open());
        rig.device->ClearRecords();
        rig.device->ShortWrites(true);
        rig.deck->SetKeyImage(0, quadrantPicture());
        // A write that takes fewer bytes than the report has is a failure like any other and stops
        // the picture after that report.
        EXPECT_FALSE(rig.deck->Connected());
        EXPECT_EQ(rig.device->Writes().size(), 1u);
    }
    {
        SCOPED_TRACE("failed feature report");
        Rig rig(kV2);
        ASSERT_TRUE(rig.deck->Open());
        rig.device->FailFeatures(true);
        rig.deck->SetBrightness(80);
        EXPECT_FALSE(rig.deck->Connected());
    }
    {
        SCOPED_TRACE("unplugged: the reader fails, a reopen finds nothing, replugging works");
        Rig rig(kFirstGen);
        ASSERT_TRUE(rig.deck->Open());
        rig.device->ClearRecords();
        rig.device->Unplug();
        // There is no input to wait for, as the reader notices the loss by itself. The loop polls
        // for up to 500 x 5 ms = 2.5 s and ends as soon as the connection is down.
        for (int i = 0; i < 500 && rig.deck->Connected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(rig.deck->Connected());
        rig.deck->SetKeyImage(0, quadrantPicture());
        EXPECT_TRUE(rig.device->Writes().empty());
        EXPECT_FALSE(rig.deck->Open());
        rig.device->SetPresent(true);
        // The earlier failure must not stick: a successful Open makes the same driver object
        // connected again.
        EXPECT_TRUE(rig.deck->Open());
        EXPECT_TRUE(rig.deck->Connected());
    }
}

TEST(StreamDeckDriver, ReportLengthsFromTheDescriptor)
{
    // Laid out like a first-generation deck: input 1 with 16 bytes, output 2 with 8190 bytes,
    // three feature reports of 16 bytes.
    const std::vector<std::uint8_t> firstGen = {
        0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01,                         // consumer, application
        0x05, 0x09, 0x19, 0x01, 0x29, 0x10, 0x15, 0x00, 0x25, 0x01, // buttons
        0x85, 0x01, 0x95, 0x10, 0x75, 0x08, 0x81, 0x02,             // input 1
        0x06, 0x00, 0xFF, 0x09, 0x01,                               // vendor page
        0x85, 0x02, 0x96, 0xFE, 0x1F, 0x75, 0x08, 0x91, 0x02,       // output 2: 8190 bytes
        0x85, 0x03, 0x95, 0x10, 0xB1, 0x04,                         // features
        0x85, 0x05, 0xB1, 0x04, 0x85, 0x0B, 0xB1, 0x04, 0xC0};
    // Input is 16 x 8 bits plus the ID byte. The count 0xFE, 0x1F is low byte first, 0x1FFE =
    // 8190, plus one. The three feature reports have different IDs and are measured separately;
    // added up they would give 49 instead of 17.
    const TDeckReportLengths a = HidReportLengths(firstGen);
    EXPECT_EQ(a.Input, 17);
    EXPECT_EQ(a.Output, 8191);
    EXPECT_EQ(a.Feature, 17);

    // Without report IDs the ID byte still counts; push and pop restore the sizes; bits round up.
    const std::vector<std::uint8_t> plain = {
        0x75, 0x01, 0x95, 0x05, 0x81, 0x02,             // 5 bits of input
        0xA4, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02, 0xB4, // 64 output bytes, then back to 1 x 5 bits
        0x81, 0x02,                                     // 5 more input bits: 10 bits = 2 bytes
        0xFE, 0x02, 0x00, 0xAA, 0xBB,                   // a long item is skipped
    };
    const TDeckReportLengths b = HidReportLengths(plain);
    EXPECT_EQ(b.Input, 3);
    EXPECT_EQ(b.Output, 65);
    // A kind of report that does not occur gives 0, not 1 for a lone ID byte. The driver takes 0
    // as unknown and keeps its default.
    EXPECT_EQ(b.Feature, 0);

    // Cut off in the middle of an item: what came before still counts.
    const std::vector<std::uint8_t> cut = {0x75, 0x08, 0x95, 0x03, 0x81, 0x02, 0x96, 0x01};
    // Three bytes and the ID byte make 4. The last item, 0x96, announces two data bytes but only
    // one follows, so it must be dropped without reading past the end.
    EXPECT_EQ(HidReportLengths(cut).Input, 4);
    EXPECT_EQ(HidReportLengths({}).Input, 0);
}

TEST(StreamDeckDriver, GarbageAndOversizedReportsAreHarmless)
{
    for (std::uint16_t product : {kFirstGen, kV2}) {
        Rig rig(product);
        ASSERT_TRUE(rig.deck->Open());
        // A fixed seed makes the same bytes on each run, so a failure can be repeated. The
        // unsigned arithmetic wraps by definition, and the top byte is used because the low bits
        // of such a generator repeat quickly.
        std::uint32_t x = 12345;
        // The sizes lie around the limits: nothing, the ID alone, the 17 bytes of a
        // first-generation report, 19 as the shortest V2 report that holds all keys, 512, and
        // lengths beyond what the driver expects.
        for (int n : {0, 1, 3, 17, 18, 19, 511, 512, 513, 4096}) {
            QByteArray r(n, '\0');
            for (auto& c : r) {
                x = x * 1103515245u + 12345u;
                c = char(x >> 24);
            }
            rig.device->PushInput(r);
        }
        ASSERT_TRUE(rig.device->WaitInputConsumed());
        for (const auto& c : drain(*rig.deck)) {
            EXPECT_GE(c.Key, 0);
            EXPECT_LT(c.Key, 15);
        }
        EXPECT_TRUE(rig.deck->Connected());
    }
}
