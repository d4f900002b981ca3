#pragma once
// Driver of one Elgato Stream Deck with 15 keys (5 columns by 3 rows): finds and opens the
// first supported device, reads key changes on a reader job and queues them, writes key
// pictures, brightness and reset requests. The methods marked "main thread" belong to the one
// thread that drives the device: TDeckIo's device worker in the program, the main thread of
// tools and tests; NextKeyEvent may be called from any thread.

#include "core/uJobs.h"
#include "uDeckTransport.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace vopa {

inline constexpr std::uint16_t kElgatoVendorId = 0x0FD9;
inline constexpr int kDeckKeyCount = 15;
inline constexpr int kDeckColumns = 5;
inline constexpr int kDeckKeyPixels = 72;
inline constexpr std::size_t kDeckKeyQueueLimit = 256;

// One row of the supported-product table.
struct TDeckModel
{
    std::uint16_t ProductId;
    bool IsV2;
    const char* DeviceName;
};

// The table row of a product, nullptr when the product is not supported. Any thread.
const TDeckModel* FindDeckModel(std::uint16_t productId);
// All supported products, in table order. Any thread.
std::span<const TDeckModel> DeckModels();

// Protocol parameters of a family; report lengths are the family defaults.
struct TDeckFamily
{
    bool IsV2 = false;
    int InputLength = 17;
    int OutputLength = 8191;
    int FeatureLength = 17;
    int KeyStateOffset = 1;
    bool ReverseColumns = true;
    int ImageHeaderLength = 16;
};
TDeckFamily DeckFamily(bool isV2); // any thread

// Logical key <-> device key on the first generation (columns counted from the right).
// The translation is its own inverse. Any thread.
int MirrorDeckColumn(int key);

struct TDeckKeyChange
{
    int Key = -1;         // logical key 0..14
    bool Pressed = false; // true: went down; false: came up
    bool operator==(const TDeckKeyChange&) const = default;
};

// Turns one input report into key changes against the stored states (updated in place).
// Only the keys whose state byte the report contains are looked at. Returns how many
// changes were written to `changes`. Any thread.
int DecodeDeckInputReport(std::span<const std::uint8_t> report, int keyStateOffset, bool reverseColumns,
                          std::array<bool, kDeckKeyCount>& states,
                          std::array<TDeckKeyChange, kDeckKeyCount>& changes);

// Feature reports of each family, from the report ID on. Any thread.
std::vector<std::uint8_t> DeckResetReport(bool isV2);
std::vector<std::uint8_t> DeckBrightnessReport(bool isV2, int percent); // percent clamped to 5..100

// Key picture: stretched to 72 by 72 pixels and turned by 180 degrees, then encoded as a
// 24-bit BMP of 15606 bytes (first generation) or a baseline JPEG of quality 92 (V2 family).
// Any thread (no QPainter involved).
QImage DeckKeyPicture(const QImage& image); // 72 x 72 RGB888, rotated
QByteArray EncodeDeckBmp(const QImage& rotated);
QByteArray EncodeDeckJpeg(const QImage& rotated); // empty when the encoder failed

// Splits an encoded picture into image reports of exactly `outputLength` bytes each, with the
// family's header, for the device key number given. V2 pages are filled up to the report
// length (their header says how much they carry); first-generation pages carry equal parts. Empty when
// outputLength leaves no room for a payload. Any thread.
std::vector<QByteArray> BuildDeckImageReports(bool isV2, int deviceKey, const QByteArray& encoded,
                                              int outputLength);

class TStreamDeck
{
public:
    // Does not look for a device. Main thread.
    explicit TStreamDeck(std::shared_ptr<IDeckTransport> transport = MakeHidDeckTransport());
    // Resets (when connected) and closes the device. Main thread.
    ~TStreamDeck();
    TStreamDeck(const TStreamDeck&) = delete;
    TStreamDeck& operator=(const TStreamDeck&) = delete;

    // Closes, then opens the first supported device, sends it one empty image report and starts
    // its reader. Main thread.
    bool Open();
    // Optionally resets the device first (only when connected); stops the reader and closes
    // every handle; drops queued key changes. Main thread.
    void Close(bool resetDevice);
    // Both handles open and nothing failed. Main thread.
    bool Connected() const;
    // Takes the oldest queued key change; key -1 and false when there was none. Any thread.
    bool NextKeyEvent(int& key, bool& pressed);
    // Feature requests; nothing is sent when not connected. Main thread.
    void Reset();
    void SetBrightness(int percent);
    // Sends a picture to logical key 0..14 when connected; other keys are ignored. Main thread.
    void SetKeyImage(int key, const QImage& image);
    // Model name of the open device, empty when closed. Main thread.
    QString DeviceName() const { return FDeviceName; }

    // Facts of the open device (for the tool and tests). Main thread.
    QString Path() const { return FPath; }
    bool IsV2() const { return FFamily.IsV2; }
    const TDeckFamily& Family() const { return FFamily; }

private:
    void SendFeature(const std::vector<std::uint8_t>& report);
    // One output report on the write handle; a failed or short write marks the device failed.
    bool WriteReport(const QByteArray& report);
    // The reader: a resident job of the runner's network pool while the device is open (it
    // lives as long as the device and takes no place another job needs). Its own worker.
    void ReaderLoop(const TJobCancel& ACancel);
    void QueueChange(const TDeckKeyChange& change);

    std::shared_ptr<IDeckTransport> FTransport;
    std::unique_ptr<IDeckHandle> FReadHandle;
    std::unique_ptr<IDeckHandle> FWriteHandle;
    TResidentJob FReader;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FFailed{false};
    mutable std::mutex FLock; // guards FKeys only
    std::deque<TDeckKeyChange> FKeys;
    QString FPath;
    QString FDeviceName;
    TDeckFamily FFamily;
};

} // namespace vopa
