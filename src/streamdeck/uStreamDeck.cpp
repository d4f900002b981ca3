/*
 * Drives a key deck through a transport: pictures, brightness and resets go out on one handle
 * while a reader job takes key reports from another. A picture is scaled, rotated and encoded for
 * the device family, then cut into numbered reports. Incoming reports are compared with the last
 * known key states, and the differences wait in a locked queue until NextKeyEvent takes them. Open
 * must finish the family parameters and handles before it starts the reader, and Close must wait
 * for the reader before it releases them. A failed transfer on either side sets the shared FFailed
 * flag, after which Connected is false until the device is opened again.
 */
#include "uStreamDeck.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <pthread.h>

namespace vopa {

namespace {

constexpr TDeckModel kModels[] = {
    {0x0060, false, "Stream Deck"},
    {0x006D, true, "Stream Deck V2"},
    {0x0080, true, "Stream Deck MK.2"},
    {0x00A5, true, "Stream Deck MK.2"},
};

// The reader waits this long per read so that a stop request is seen promptly.
constexpr int kReadTimeoutMs = 50;

// A row is 72 * 3 = 216 bytes, already a multiple of four, so the BMP rows need no padding.
constexpr int kBmpRowBytes = kDeckKeyPixels * 3;
// 14 bytes of file header plus 40 bytes of info header.
constexpr int kBmpHeaderBytes = 54;
constexpr int kBmpFileBytes = kBmpHeaderBytes + kBmpRowBytes * kDeckKeyPixels; // 15606

void putLe16(char* p, std::uint32_t v)
{
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
}

// Low byte first whatever the host's byte order: 15606 is 0x3CF6 and is stored as F6 3C 00 00.
void putLe32(char* p, std::uint32_t v)
{
    putLe16(p, v & 0xFFFF);
    putLe16(p + 2, v >> 16);
}

} // namespace

// The result points into the static table, so it stays valid and must not be freed.
const TDeckModel* FindDeckModel(std::uint16_t productId)
{
    for (const auto& m : kModels) {
        if (m.ProductId == productId)
            return &m;
    }
    return nullptr;
}

std::span<const TDeckModel> DeckModels()
{
    return kModels;
}

TDeckFamily DeckFamily(bool isV2)
{
    // The member defaults describe the first generation, so just the V2 values need setting. Open
    // may later replace the three lengths with those the device declares.
    TDeckFamily f;
    if (isV2) {
        f.IsV2 = true;
        f.InputLength = 512;
        f.OutputLength = 1024;
        f.FeatureLength = 32;
        f.KeyStateOffset = 4;
        f.ReverseColumns = false;
        f.ImageHeaderLength = 8;
    }
    return f;
}

// Mirrors the column and keeps the row: key 6 is row 1, column 1 and becomes 1 * 5 + 3 = 8, and 8
// gives 6 again. Expects a key from 0 to 14.
int MirrorDeckColumn(int key)
{
    const int row = key / kDeckColumns;
    const int col = key % kDeckColumns;
    return row * kDeckColumns + (kDeckColumns - 1 - col);
}

int DecodeDeckInputReport(std::span<const std::uint8_t> report, int keyStateOffset, bool reverseColumns,
                          std::array<bool, kDeckKeyCount>& states,
                          std::array<TDeckKeyChange, kDeckKeyCount>& changes)
{
    int count = 0;
    if (keyStateOffset < 0)
        return 0;
    for (int i = 0; i < kDeckKeyCount; ++i) {
        const std::size_t pos = std::size_t(keyStateOffset) + std::size_t(i);
        // A short report says nothing about the remaining keys, so their stored states stay as
        // they were.
        if (pos >= report.size())
            break;
        const bool pressed = report[pos] != 0;
        if (pressed == states[std::size_t(i)])
            continue;
        states[std::size_t(i)] = pressed;
        // States are indexed by device position, while the change carries the logical key: with
        // reversed columns, position 0 is reported as key 4. A position adds at most one change,
        // so count cannot pass the array's end.
        changes[std::size_t(count++)] = {reverseColumns ? MirrorDeckColumn(i) : i, pressed};
    }
    return count;
}

std::vector<std::uint8_t> DeckResetReport(bool isV2)
{
    if (isV2)
        return {0x03, 0x02};
    return {0x0B, 0x63};
}

std::vector<std::uint8_t> DeckBrightnessReport(bool isV2, int percent)
{
    // Clamped before narrowing to a byte; 300 would otherwise wrap to 44 instead of becoming 100.
    const auto p = std::uint8_t(std::clamp(percent, 5, 100));
    if (isV2)
        return {0x03, 0x08, p};
    return {0x05, 0x55, 0xAA, 0xD1, 0x01, p};
}

namespace {
// 72 x 72, 24 bits per pixel; a missing picture becomes black.
QImage normalised(const QImage& image)
{
    // RGB888 fixes the byte order at red, green, blue, which the loops and encoders below rely on.
    // A null image stays null here and is replaced next.
    QImage src = image.convertToFormat(QImage::Format_RGB888);
    if (src.isNull()) {
        src = QImage(kDeckKeyPixels, kDeckKeyPixels, QImage::Format_RGB888);
        src.fill(Qt::black);
    }
    // A picture that already has the right size passes through unscaled, so the encoders can call
    // this again on the rotated picture without blurring it.
    if (src.width() != kDeckKeyPixels || src.height() != kDeckKeyPixels)
        src = src.scaled(kDeckKeyPixels, kDeckKeyPixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return src;
}
} // namespace

QImage DeckKeyPicture(const QImage& image)
{
    const QImage src = normalised(image);
    // The keys' displays are mounted upside down.
    QImage out(kDeckKeyPixels, kDeckKeyPixels, QImage::Format_RGB888);
    // Reversing both rows and columns is a turn by 180 degrees: the pixel at row 0, column 0 lands
    // in row 71 at byte 71 * 3 = 213. Pixels move as whole triples, since reversing the bytes of a
    // row would also swap red and blue.
    for (int r = 0; r < kDeckKeyPixels; ++r) {
        const uchar* in = src.constScanLine(r);
        uchar* dst = out.scanLine(kDeckKeyPixels - 1 - r);
        for (int c = 0; c < kDeckKeyPixels; ++c) {
            const int d = (kDeckKeyPixels - 1 - c) * 3;
            dst[d] = in[c * 3];
            dst[d + 1] = in[c * 3 + 1];
            dst[d + 2] = in[c * 3 + 2];
        }
    }
    return out;
}

QByteArray EncodeDeckBmp(const QImage& rotated)
{
    const QImage img = normalised(rotated);
    // Filled with zeros, so the header fields not written below, such as the reserved ones, are
    // already 0.
    QByteArray bmp(kBmpFileBytes, '\0');
    char* p = bmp.data();
    p[0] = 'B';
    p[1] = 'M';
    putLe32(p + 2, kBmpFileBytes);
    putLe32(p + 10, kBmpHeaderBytes);
    // Size of the info header, which starts here at byte 14.
    putLe32(p + 14, 40);
    putLe32(p + 18, kDeckKeyPixels);
    putLe32(p + 22, kDeckKeyPixels); // positive: rows bottom-up
    putLe16(p + 26, 1);
    putLe16(p + 28, 24);
    putLe32(p + 30, 0); // no compression
    putLe32(p + 34, kBmpRowBytes * kDeckKeyPixels);
    putLe32(p + 38, 2835); // 72 DPI
    putLe32(p + 42, 2835);
    for (int r = 0; r < kDeckKeyPixels; ++r) {
        // The first row in the file is the bottom row of the picture, to match the positive height
        // above.
        const uchar* in = img.constScanLine(kDeckKeyPixels - 1 - r);
        char* row = p + kBmpHeaderBytes + r * kBmpRowBytes;
        for (int c = 0; c < kDeckKeyPixels; ++c) {
            // BMP stores blue, green, red, so the outer two channels change places.
            row[c * 3] = char(in[c * 3 + 2]);
            row[c * 3 + 1] = char(in[c * 3 + 1]);
            row[c * 3 + 2] = char(in[c * 3]);
        }
    }
    return bmp;
}

namespace {

// mgr must stay the first member: jpegErrorExit gets a pointer to it and casts that back to the
// whole struct.
struct JpegError
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. libjpeg expects this function not to
// return, hence the jump back into encodeJpeg.
void jpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Warnings and messages would otherwise go to stderr.
void jpegSilent(j_common_ptr, int) {}
void jpegNoOutput(j_common_ptr) {}

// Plain C-style on purpose: longjmp must not skip C++ destructors.
bool encodeJpeg(const unsigned char* rgb, int width, int height, int stride, unsigned char** out,
                unsigned long* outSize)
{
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.emit_message = jpegSilent;
    err.mgr.output_message = jpegNoOutput;
    // Must be set before the first libjpeg call that can fail. An error in any later call comes
    // back here with a nonzero value, and the compressor is released.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // With *out null on entry, libjpeg allocates the buffer with malloc and grows it as needed;
    // the caller has to free it.
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Reads in_color_space, so that has to be set first. It also resets quality and sampling, so
    // those must follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 92, TRUE);
    // No chroma subsampling: the small key texts stay sharp.
    for (int i = 0; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline itself. The rows are found by stride, because a
    // QImage row may be longer than its pixels.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(cinfo.next_scanline) * std::size_t(stride));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

QByteArray EncodeDeckJpeg(const QImage& rotated)
{
    const QImage img = normalised(rotated);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const bool ok =
        encodeJpeg(img.constBits(), img.width(), img.height(), int(img.bytesPerLine()), &out, &outSize);
    QByteArray result;
    if (ok && out)
        result = QByteArray(reinterpret_cast<const char*>(out), qsizetype(outSize));
    // Runs after the bytes have been copied, and on failure too; freeing null does nothing.
    std::free(out);
    return result;
}

// A V2 report of 1024 bytes leaves 1016 for the picture, so 2500 bytes go out as 1016, 1016 and
// 468. The caller passes the device's own key number, already mirrored where needed.
std::vector<QByteArray> BuildDeckImageReports(bool isV2, int deviceKey, const QByteArray& encoded,
                                              int outputLength)
{
    std::vector<QByteArray> reports;
    const int header = isV2 ? 8 : 16;
    qsizetype payload = qsizetype(outputLength) - header;
    if (payload <= 0)
        return reports;
    if (!isV2 && encoded.size() > payload) {
        // The first generation's page header carries no length: its firmware takes the picture
        // in pages of equal size, so the picture is cut into equal parts (two halves of 7803
        // bytes for a key picture), each page padded with zeros to the report length.
        const qsizetype pages = (encoded.size() + payload - 1) / payload;
        // Rounded up so that the pages still cover the whole picture: with 8191-byte reports the
        // room is 8175, 15606 bytes need 2 pages, and each carries 7803.
        payload = (encoded.size() + pages - 1) / pages;
    }
    qsizetype offset = 0;
    int page = 0;
    // The end is tested after a page is built, so even an empty picture gives one report, marked
    // as the last.
    for (;;) {
        const qsizetype chunk = std::min(payload, encoded.size() - offset);
        const bool last = offset + chunk >= encoded.size();
        QByteArray r(outputLength, '\0');
        char* p = r.data();
        p[0] = 0x02;
        // The families number differently: V2 counts pages and keys from 0 and states the chunk
        // length, while the first generation counts both from 1.
        if (isV2) {
            p[1] = 0x07;
            p[2] = char(deviceKey);
            p[3] = last ? 1 : 0;
            putLe16(p + 4, std::uint32_t(chunk));
            putLe16(p + 6, std::uint32_t(page));
        } else {
            p[1] = 0x01;
            p[2] = char(page + 1);
            p[4] = last ? 1 : 0;
            p[5] = char(deviceKey + 1);
        }
        if (chunk > 0)
            std::memcpy(p + header, encoded.constData() + offset, std::size_t(chunk));
        reports.push_back(std::move(r));
        offset += chunk;
        ++page;
        if (last)
            break;
    }
    return reports;
}

TStreamDeck::TStreamDeck(std::shared_ptr<IDeckTransport> transport) : FTransport(std::move(transport)) {}

TStreamDeck::~TStreamDeck()
{
    // Also waits for the reader job, which holds a pointer to this object.
    Close(true);
}

bool TStreamDeck::Open()
{
    // Stops a running reader and drops the old handles before the members below are overwritten.
    Close(false);
    if (!FTransport)
        return false;
    const auto devices = FTransport->Enumerate(kElgatoVendorId);
    for (const auto& dev : devices) {
        if (dev.VendorId != kElgatoVendorId)
            continue;
        const TDeckModel* model = FindDeckModel(dev.ProductId);
        if (!model)
            continue;
        FPath = dev.Path;
        FDeviceName = QString::fromLatin1(model->DeviceName);
        FFamily = DeckFamily(model->IsV2);
        FWriteHandle = FTransport->OpenDevice(dev.Path);
        // The reader gets a handle of its own, so its waiting reads and the writes do not share
        // one.
        FReadHandle = FWriteHandle ? FTransport->OpenDevice(dev.Path) : nullptr;
        if (!FWriteHandle || !FReadHandle) {
            // Clears the path and name set above; the search then goes on with the next supported
            // device.
            Close(false);
            continue;
        }
        // Lengths the device declares win over the family defaults; a 0 leaves the default in
        // place.
        const TDeckReportLengths lengths = FWriteHandle->ReportLengths();
        if (lengths.Input > 0)
            FFamily.InputLength = lengths.Input;
        if (lengths.Output > 0)
            FFamily.OutputLength = lengths.Output;
        if (lengths.Feature > 0)
            FFamily.FeatureLength = lengths.Feature;
        FFailed = false;
        // A picture half-written by an earlier process would be completed by our first page:
        // one empty image report makes the device throw it away.
        QByteArray empty(std::max(FFamily.OutputLength, 1), '\0');
        empty[0] = 0x02;
        WriteReport(empty);
        // Cleared before the start, or a flag left by the last Close would end the new loop at
        // once. The reader uses FFamily and FReadHandle without a lock, so they must be final by
        // now.
        FStop = false;
        FReader.Start(TJobKind::Network, FDeviceName,
                      [this](const TJobCancel& ACancel) { ReaderLoop(ACancel); });
        return true;
    }
    return false;
}

void TStreamDeck::Close(bool resetDevice)
{
    // The reset needs the write handle, so it comes before anything is closed.
    if (resetDevice && Connected())
        Reset();
    // The reader must have ended before the handles go, since it reads through FReadHandle without
    // a lock.
    if (FReader.Active()) {
        FStop = true;
        FReader.Cancel();
        FReader.Wait(); // a read returns within kReadTimeoutMs
    }
    FReadHandle.reset();
    FWriteHandle.reset();
    {
        // NextKeyEvent may be running on another thread, even during a close.
        std::lock_guard lock(FLock);
        FKeys.clear();
    }
    FPath.clear();
    FDeviceName.clear();
    FFailed = false;
}

bool TStreamDeck::Connected() const
{
    // FFailed is atomic because the reader sets it from its own thread.
    return FReadHandle && FWriteHandle && !FFailed.load();
}

bool TStreamDeck::NextKeyEvent(int& key, bool& pressed)
{
    key = -1;
    pressed = false;
    std::lock_guard lock(FLock);
    if (FKeys.empty())
        return false;
    key = FKeys.front().Key;
    pressed = FKeys.front().Pressed;
    FKeys.pop_front();
    return true;
}

void TStreamDeck::SendFeature(const std::vector<std::uint8_t>& report)
{
    if (!Connected())
        return;
    // Feature reports go out at the family's full length: the two-byte reset is padded with zeros
    // to 17 or 32 bytes by default. A report longer than the buffer would be cut.
    std::vector<std::uint8_t> buf(std::size_t(std::max(FFamily.FeatureLength, 1)), 0);
    std::copy_n(report.begin(), std::min(report.size(), buf.size()), buf.begin());
    if (!FWriteHandle->SendFeature(buf.data(), buf.size()))
        FFailed = true;
}

void TStreamDeck::Reset()
{
    SendFeature(DeckResetReport(FFamily.IsV2));
}

void TStreamDeck::SetBrightness(int percent)
{
    SendFeature(DeckBrightnessReport(FFamily.IsV2, percent));
}

void TStreamDeck::SetKeyImage(int key, const QImage& image)
{
    if (!Connected() || key < 0 || key >= kDeckKeyCount)
        return;
    // Callers count keys from the left; a first-generation device counts the columns from the
    // right.
    const int deviceKey = FFamily.ReverseColumns ? MirrorDeckColumn(key) : key;
    const QImage rotated = DeckKeyPicture(image);
    const QByteArray encoded = FFamily.IsV2 ? EncodeDeckJpeg(rotated) : EncodeDeckBmp(rotated);
    // An encoder failure skips this picture but does not mark the device as failed.
    if (encoded.isEmpty())
        return;
    for (const QByteArray& report :
         BuildDeckImageReports(FFamily.IsV2, deviceKey, encoded, FFamily.OutputLength)) {
        // After a failed page the rest of the picture is not sent.
        if (!WriteReport(report))
            return;
    }
}

bool TStreamDeck::WriteReport(const QByteArray& report)
{
    const int written = FWriteHandle->Write(reinterpret_cast<const std::uint8_t*>(report.constData()),
                                            std::size_t(report.size()));
    // The comparison is signed, so an error result of -1 counts as a short write too.
    if (written < report.size()) {
        FFailed = true;
        return false;
    }
    return true;
}

void TStreamDeck::QueueChange(const TDeckKeyChange& change)
{
    std::lock_guard lock(FLock);
    // When the queue is full the new change is dropped and the older ones are kept.
    if (FKeys.size() < kDeckKeyQueueLimit)
        FKeys.push_back(change);
}

void TStreamDeck::ReaderLoop(const TJobCancel& ACancel)
{
    // Linux allows 15 characters in a thread name, and this one uses them all.
    pthread_setname_np(pthread_self(), "StreamDeckInput");
    std::vector<std::uint8_t> buffer(std::size_t(std::max(FFamily.InputLength, 1)));
    // All keys start as up, so a key already held when the device is opened shows up as a press in
    // the first report that contains it.
    std::array<bool, kDeckKeyCount> states{};
    std::array<TDeckKeyChange, kDeckKeyCount> changes{};
    while (!FStop.load() && !ACancel.Cancelled()) {
        std::fill(buffer.begin(), buffer.end(), 0);
        const int n = FReadHandle->Read(buffer.data(), buffer.size(), kReadTimeoutMs);
        if (n < 0) {
            // The reader ends here but leaves the handles open; Close releases them on the main
            // thread.
            FFailed = true;
            return;
        }
        // Nothing arrived within the timeout; going round again checks the stop flag and the
        // cancel request.
        if (n == 0)
            continue;
        // Just the bytes received are decoded, so the zeroed rest of the buffer is not taken for
        // released keys.
        const std::size_t got = std::min(std::size_t(n), buffer.size());
        const int count = DecodeDeckInputReport(std::span(buffer.data(), got), FFamily.KeyStateOffset,
                                                FFamily.ReverseColumns, states, changes);
        for (int i = 0; i < count; ++i)
            QueueChange(changes[std::size_t(i)]);
    }
}

} // namespace vopa
