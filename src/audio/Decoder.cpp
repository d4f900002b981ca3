// File decoding with FFmpeg.
//
// Two ways of walking a file:
//  - MPEG audio (mp1/mp2/mp3) with prescan: our own frame index (byte offset of every frame,
//    LAME gapless padding). Frames are handed to the decoder one by one, so every decoded sample
//    has an exact place: exact length and sample-accurate seeking, independent of the demuxer's
//    estimates.
//  - Everything else through the FFmpeg demuxer: positions from the container's timestamps,
//    which are exact for wav, flac, ogg and mp4; with prescan the length is the sum of the
//    packet durations (minus the codec's start and end padding).
#include "Decoder.h"

#include "AudioTesting.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vopa::audio::detail {
namespace {

// Streams with more channels are cut to the first eight: open caps chans_ with this value and
// convertSamples caps the channels it reads from a frame.
constexpr int kMaxChannels = 8;
constexpr int kAvioBufferSize = 64 * 1024;

// ---- byte inputs ----
class ByteInput
{
public:
    // Two separate ways of reading meet here. readAt takes an explicit offset and leaves pos_
    // alone, while read and seek keep a cursor for FFmpeg. The MPEG index can therefore read
    // frames by offset without moving the place where the demuxer stands.
    virtual ~ByteInput() = default;
    virtual int readAt(std::int64_t pos, unsigned char* buf, int size) = 0; // positional, any count
    virtual std::int64_t size() const = 0;

    // Sequential interface for FFmpeg's AVIO.
    int read(unsigned char* buf, int size)
    {
        // The cursor moves by the bytes really delivered, so after a short read the next call goes
        // on at the right byte. Zero or a negative result leaves it in place.
        const int n = readAt(pos_, buf, size);
        if (n > 0)
            pos_ += n;
        return n;
    }
    std::int64_t seek(std::int64_t offset, int whence)
    {
        // FFmpeg passes AVSEEK_SIZE as a question about the total size, not as a move, so pos_
        // must stay unchanged here.
        if (whence & AVSEEK_SIZE)
            return size();
        // AVSEEK_FORCE may be combined with the origin. It has to be masked out, or the
        // comparisons below would match none of the three origins and the seek would be refused.
        whence &= ~AVSEEK_FORCE;
        std::int64_t p = -1;
        if (whence == SEEK_SET)
            p = offset;
        else if (whence == SEEK_CUR)
            p = pos_ + offset;
        else if (whence == SEEK_END)
            p = size() + offset;
        // Only positions before the start are refused. A position beyond the end is accepted, and
        // the next read there returns 0, which avioRead reports as end of file.
        if (p < 0)
            return AVERROR(EINVAL);
        pos_ = p;
        return p;
    }

    // A read failed (an error of the disk or share, not the end of the file) since the last
    // clearFailure.
    bool failed() const { return failed_; }
    void clearFailure() { failed_ = false; }

protected:
    // Sticky: once set it stays until clearFailure, so an error that happened deep inside an
    // FFmpeg call can still be seen by the decoder afterwards.
    bool failed_ = false;

private:
    std::int64_t pos_ = 0;
};

std::mutex& hookMutex()
{
    // Allocated once and not destroyed, so the mutex stays valid for reads that happen while other
    // static objects are being torn down. The two slots below are held the same way.
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<testing::FileReadHook>& hookSlot()
{
    static auto* h = new std::shared_ptr<testing::FileReadHook>;
    return *h;
}
// Lets reads skip the mutex while no hook is installed. The release store in setFileReadHook pairs
// with the acquire load in callReadHook.
std::atomic<bool> hookSet{false};

void callReadHook(const std::string& path, std::int64_t pos, int size)
{
    if (!hookSet.load(std::memory_order_acquire))
        return;
    std::shared_ptr<testing::FileReadHook> hook;
    {
        // The lock covers only the copy of the pointer. The hook runs outside it, so it may block
        // or install another hook without a deadlock, and the copy keeps it alive if it is
        // replaced during the call.
        std::lock_guard lock(hookMutex());
        hook = hookSlot();
    }
    if (hook && *hook)
        (*hook)(path, pos, size);
}

using FailHook = std::function<bool(const std::string&, std::int64_t)>;
std::shared_ptr<FailHook>& failSlot()
{
    static auto* h = new std::shared_ptr<FailHook>;
    return *h;
}
std::atomic<bool> failSet{false};

// Asks the installed predicate whether the read at this byte offset should be treated as a disk
// error. Without a predicate the answer is false. It uses the same flag, lock and copy scheme as
// callReadHook and shares hookMutex with it.
bool readMustFail(const std::string& path, std::int64_t pos)
{
    if (!failSet.load(std::memory_order_acquire))
        return false;
    std::shared_ptr<FailHook> hook;
    {
        std::lock_guard lock(hookMutex());
        hook = failSlot();
    }
    return hook && *hook && (*hook)(path, pos);
}

// Reads a file through a descriptor that it owns and closes. The size is the one given at
// construction: bytes appended to the file later are not reported by size(), and a read that
// starts at or beyond it returns 0.
class FdInput final : public ByteInput
{
public:
    FdInput(int fd, std::int64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
    ~FdInput() override { ::close(fd_); }
    int readAt(std::int64_t pos, unsigned char* buf, int size) override
    {
        if (pos >= size_)
            return 0;
        // Both hooks run once per readAt call, before the loop, and not once per pread. The first
        // one sees the full requested size, even where that reaches past the end of the file.
        callReadHook(path_, pos, size);
        if (readMustFail(path_, pos)) {
            failed_ = true;
            return -1;
        }
        // A short read (a share may return less than asked) is completed; only the end of the
        // file or an error stops it.
        int done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_, buf + done, static_cast<size_t>(size - done), pos + done);
            // A signal interrupted the call before any data arrived. That is no disk error, so the
            // same range is asked for again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // Bytes already read are still handed over, but failed_ is set as well. A caller
                // that sees a positive count can thus learn through failed() that the data stopped
                // at an error and not at the end.
                failed_ = true;
                return done > 0 ? done : -1;
            }
            if (n == 0)
                break;
            done += static_cast<int>(n);
        }
        return done;
    }
    std::int64_t size() const override { return size_; }

private:
    int fd_;
    std::int64_t size_;
    std::string path_;
};

// Reads from a block of memory that it does not own: the caller must keep the block alive and
// unchanged as long as the decoder exists. Reads from it do not pass through the file hooks and do
// not set failed_.
class MemoryInput final : public ByteInput
{
public:
    MemoryInput(const unsigned char* data, std::int64_t size) : data_(data), size_(size) {}
    int readAt(std::int64_t pos, unsigned char* buf, int size) override
    {
        if (pos < 0 || pos >= size_)
            return 0;
        // The minimum is taken in 64 bits before narrowing, so a block larger than an int can hold
        // is handled too. With 100 bytes left and 4096 asked for, 100 are copied.
        const auto n = static_cast<int>(std::min<std::int64_t>(size, size_ - pos));
        std::memcpy(buf, data_ + pos, static_cast<size_t>(n));
        return n;
    }
    std::int64_t size() const override { return size_; }

private:
    const unsigned char* data_;
    std::int64_t size_;
};

// Translates the results of ByteInput for AVIO: a negative count becomes an I/O error and 0
// becomes AVERROR_EOF, because FFmpeg expects the end of the data as an error code and not as a
// zero count.
int avioRead(void* opaque, uint8_t* buf, int size)
{
    const int n = static_cast<ByteInput*>(opaque)->read(buf, size);
    if (n < 0)
        return AVERROR(EIO);
    return n == 0 ? AVERROR_EOF : n;
}

int64_t avioSeek(void* opaque, int64_t offset, int whence)
{
    return static_cast<ByteInput*>(opaque)->seek(offset, whence);
}

// ---- MPEG audio frame index ----
struct MpegHeader
{
    int version = 0; // 1 = MPEG-1, 2 = MPEG-2, 25 = MPEG-2.5
    int layer = 0;
    int rate = 0;
    int samples = 0; // per frame
    int size = 0;    // bytes
    int channels = 0;
};

// Decodes the four header bytes at h, which must all be readable, or returns nullopt if they
// cannot start a frame. Example: FF FB 90 00 gives version 1, layer 3, bitrate index 9 (128
// kbit/s) and 44100 Hz, so 144 * 128000 / 44100 = 417 bytes for 1152 samples; with the padding bit
// it is 418.
std::optional<MpegHeader> parseMpegHeader(const unsigned char* h)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int verBits = (h[1] >> 3) & 3;
    const int layerBits = (h[1] >> 1) & 3;
    const int brIndex = (h[2] >> 4) & 15;
    const int srIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    if (verBits == 1 || layerBits == 0 || brIndex == 0 || brIndex == 15 || srIndex == 3)
        return std::nullopt; // reserved values; free-format frames are not indexed
    MpegHeader m;
    m.version = verBits == 3 ? 1 : (verBits == 2 ? 2 : 25);
    // The layer bits count backwards: 3 is layer I, 2 is layer II and 1 is layer III. The value 0
    // was refused above, so the layer is 1 to 3 and fits the table index below.
    m.layer = 4 - layerBits;
    static const int rates[3] = {44100, 48000, 32000};
    // The table holds the MPEG-1 rates. MPEG-2 halves them and MPEG-2.5 quarters them: 44100
    // becomes 22050 or 11025.
    m.rate = rates[srIndex] / (m.version == 1 ? 1 : (m.version == 2 ? 2 : 4));
    static const int br[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    // The rows are chosen by version (MPEG-2 and 2.5 share one half) and layer, the column by the
    // bitrate index. Index 15 was refused above, which keeps the access inside the 15 columns.
    const int kbps = br[m.version == 1 ? 0 : 1][m.layer - 1][brIndex];
    if (m.layer == 1) {
        m.samples = 384;
        m.size = (12 * kbps * 1000 / m.rate + padding) * 4;
    } else if (m.layer == 2 || m.version == 1) {
        m.samples = 1152;
        m.size = 144 * kbps * 1000 / m.rate + padding;
    } else {
        m.samples = 576;
        // Layer III of MPEG-2 and 2.5 has half the samples per frame, hence 72 in place of 144. At
        // 64 kbit/s and 22050 Hz a frame has 208 bytes.
        m.size = 72 * kbps * 1000 / m.rate + padding;
    }
    m.channels = ((h[3] >> 6) & 3) == 3 ? 1 : 2;
    if (m.size < 4)
        return std::nullopt;
    return m;
}

struct MpegFrame
{
    std::int64_t pos;
    int size;
};

// Result of buildMpegIndex. Entry k of frames covers the raw samples from k * samplesPerFrame on.
// Raw sample startSkip is sample 0 for the listener, and endDiscard samples are cut from the end.
struct MpegIndex
{
    std::vector<MpegFrame> frames;
    int samplesPerFrame = 0;
    int rate = 0;
    std::int64_t startSkip = 0;
    std::int64_t endDiscard = 0;
};

// Looks for the Xing/Info frame with a LAME tag at the first frame: returns true when that frame
// carries no audio, and fills the gapless padding.
bool parseInfoFrame(const unsigned char* f, int size, const MpegHeader& h, MpegIndex& idx)
{
    // The tag sits behind the side information, whose size depends on version and channel count.
    // For MPEG-1 stereo it is 32 bytes, so the tag starts at byte 4 + 32 = 36 of the frame.
    const int side = h.version == 1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    int off = 4 + side;
    if (off + 8 > size)
        return false;
    if (std::memcmp(f + off, "Xing", 4) != 0 && std::memcmp(f + off, "Info", 4) != 0) {
        // Fraunhofer VBRI tag: no audio in that frame either.
        return size >= 4 + 32 + 4 && std::memcmp(f + 4 + 32, "VBRI", 4) == 0;
    }
    // The four low flag bits tell which optional fields follow, in this order; each one present
    // moves the encoder tag further back. With all four set and a start at 36, it lies at 36 + 8 +
    // 4 + 4 + 100 + 4 = 156.
    const std::uint32_t flags = AV_RB32(f + off + 4);
    off += 8;
    if (flags & 1)
        off += 4;
    if (flags & 2)
        off += 4;
    if (flags & 4)
        off += 100;
    if (flags & 8)
        off += 4;
    if (off + 24 <= size
        && (std::memcmp(f + off, "LAME", 4) == 0 || std::memcmp(f + off, "Lavf", 4) == 0
            || std::memcmp(f + off, "Lavc", 4) == 0)) {
        // Two 12-bit numbers packed in three bytes, start padding first. The bytes 24 03 E8 give
        // 576 and 1000, from which follow startSkip = 576 + 529 = 1105 and endDiscard = 1000 - 529
        // = 471.
        const std::uint32_t v = AV_RB24(f + off + 21);
        const int startPad = static_cast<int>(v >> 12);
        const int endPad = static_cast<int>(v & 4095);
        // The decoder's own delay of 529 samples moves both ends.
        idx.startSkip = startPad + 529;
        idx.endDiscard = std::max(0, endPad - 529);
    }
    return true;
}

// Total size in bytes of an ID3v2 tag at pos, or 0 if none is there. A tag found yields at least
// 10, so the caller's loop over consecutive tags moves forward at each step.
std::int64_t id3v2Size(ByteInput& in, std::int64_t pos)
{
    unsigned char h[10];
    if (in.readAt(pos, h, 10) != 10 || std::memcmp(h, "ID3", 3) != 0)
        return 0;
    // The size bytes carry seven bits each. A set top bit means that this is no valid size, and
    // the bytes are then not skipped as a tag.
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80)
        return 0;
    // Example: 00 00 02 01 is 2 * 128 + 1 = 257 bytes of content. With the 10-byte header the tag
    // takes 267 bytes, and 277 if the flag for a footer is set.
    const std::int64_t size = (h[6] << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
    return 10 + size + ((h[5] & 0x10) ? 10 : 0);
}

// Walks every frame of an MPEG audio file. False when the file is not plain MPEG audio.
bool buildMpegIndex(ByteInput& in, MpegIndex& idx)
{
    const std::int64_t fileSize = in.size();
    std::int64_t pos = 0;
    for (std::int64_t tag; (tag = id3v2Size(in, pos)) > 0;)
        pos += tag;
    std::vector<unsigned char> block(1 << 16);
    std::int64_t blockPos = -1;
    int blockLen = 0;
    // Serves small reads from a 64 KiB block that is refilled starting at p. Returns null when the
    // n bytes cannot be had, at the end of the file or after a read error. A later call may refill
    // the block, so a returned pointer must not be used after the next call; n must not exceed the
    // block size.
    auto bytesAt = [&](std::int64_t p, int n) -> const unsigned char* {
        if (p < blockPos || p + n > blockPos + blockLen) {
            blockPos = p;
            blockLen = std::max(0, in.readAt(p, block.data(), static_cast<int>(block.size())));
        }
        return p + n <= blockPos + blockLen ? block.data() + (p - blockPos) : nullptr;
    };
    std::optional<MpegHeader> ref;
    int resyncBudget = 1 << 20; // give up on files that are mostly garbage
    while (pos + 4 <= fileSize) {
        const unsigned char* h = bytesAt(pos, 4);
        if (!h)
            break;
        auto m = parseMpegHeader(h);
        bool ok = m.has_value();
        // Once a reference frame is set, a header with another version, layer or sample rate
        // counts as a chance match in other data. This keeps samplesPerFrame and rate valid for
        // the whole index. The bitrate may change from frame to frame.
        if (ok && ref)
            ok = m->version == ref->version && m->layer == ref->layer && m->rate == ref->rate;
        if (ok && !ref) {
            // The first frame must be followed by another one to count as a sync.
            const unsigned char* n = bytesAt(pos + m->size, 4);
            auto next = n ? parseMpegHeader(n) : std::nullopt;
            ok = next && next->version == m->version && next->layer == m->layer && next->rate == m->rate;
        }
        // A last frame that is cut off by the end of the file is not indexed, so nextPacket can
        // expect each indexed frame to be there in full.
        if (!ok || pos + m->size > fileSize) {
            if (ref && (!ok) && bytesAt(pos, 3) && std::memcmp(bytesAt(pos, 3), "TAG", 3) == 0)
                break; // ID3v1 at the end
            // The budget counts skipped bytes over the whole file and is not refilled after a good
            // frame. When it is used up the walk stops, and the frames found so far still form the
            // index.
            if (--resyncBudget <= 0)
                break;
            ++pos;
            continue;
        }
        if (!ref) {
            ref = m;
            idx.samplesPerFrame = m->samples;
            idx.rate = m->rate;
            const unsigned char* f = bytesAt(pos, m->size);
            // An info frame is stepped over without entering the index, as its silence would shift
            // each later sample by one frame. If it has no encoder tag, the padding values stay 0.
            if (f && parseInfoFrame(f, m->size, *m, idx)) {
                pos += m->size;
                continue;
            }
        }
        idx.frames.push_back({pos, m->size});
        pos += m->size;
    }
    if (idx.frames.empty())
        return false;
    const std::int64_t total = static_cast<std::int64_t>(idx.frames.size()) * idx.samplesPerFrame;
    // Padding that would leave no audio cannot be right, so it is dropped. Otherwise the length
    // computed in open would be zero or negative. One frame of 1152 samples with 1105 + 471 = 1576
    // samples of padding is such a case.
    if (idx.startSkip + idx.endDiscard >= total) {
        idx.startSkip = 0;
        idx.endDiscard = 0;
    }
    return true;
}

// FFmpeg names a demuxer by a comma-separated list such as "mov,mp4,m4a,3gp,3g2,mj2", and one
// matching item is enough. Whole items are compared, so "mp4" does not match inside a longer name.
// A null name is refused.
bool formatAllowed(const char* name)
{
    // Demuxers of the playable kinds; anything else is not an audio file for us.
    static const char* const allowed[] = {"mp3", "wav", "w64", "aiff", "ogg", "flac", "ape", "wv",
                                          "mov", "mp4", "m4a", "aac", "matroska", "webm", "caf"};
    const std::string names(name ? name : "");
    size_t start = 0;
    while (start <= names.size()) {
        // Without a further comma find returns npos, and min turns that into the end of the
        // string. start then becomes size + 1, which ends the loop after the last item.
        const size_t end = std::min(names.find(',', start), names.size());
        const std::string item = names.substr(start, end - start);
        for (const char* a : allowed)
            if (item == a)
                return true;
        start = end + 1;
    }
    return false;
}

bool codecAllowed(AVCodecID id)
{
    // Relies on the order of FFmpeg's codec ids: the PCM variants lie in one range directly before
    // the first ADPCM id.
    if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT)
        return true;
    switch (id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_OPUS:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_APE:
    case AV_CODEC_ID_WAVPACK:
    case AV_CODEC_ID_TTA:
        return true;
    default:
        return false;
    }
}

// ---- the decoder ----
class FileDecoder final : public Source
{
public:
    ~FileDecoder() override
    {
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&dec_);
        avformat_close_input(&fmt_);
        if (avio_) {
            // With custom I/O, closing the format context leaves avio_ to its owner. The buffer is
            // freed through avio_ because FFmpeg may have replaced the one that open allocated.
            // input_ is destroyed after this body, so the callbacks have a valid object until
            // then.
            av_freep(&avio_->buffer);
            avio_context_free(&avio_);
        }
    }

    int open(std::unique_ptr<ByteInput> input, bool prescan);
    int openContainer(bool first);

    int rate() const override { return rate_; }
    int channels() const override { return chans_; }
    std::int64_t position() const override { return pos_; }
    std::int64_t length() const override { return length_; }
    double bitrate() const override { return bitrate_; }
    int originalBits() const override { return bits_; }

    int read(float* dst, int frames) override
    {
        if (failed())
            return 0; // until a seek tries again
        int done = 0;
        while (done < frames) {
            // Frames left over from an earlier decode go out first; decoding straight into dst
            // before that would put them in the wrong order. pos_ moves here because buffered
            // frames were not yet counted as handed out.
            if (bufRead_ < bufFrames_) {
                const int n = std::min(frames - done, bufFrames_ - bufRead_);
                std::memcpy(dst + static_cast<size_t>(done) * chans_,
                            buf_.data() + static_cast<size_t>(bufRead_) * chans_,
                            sizeof(float) * static_cast<size_t>(n) * chans_);
                bufRead_ += n;
                done += n;
                pos_ += n;
                continue;
            }
            if (eof_)
                break;
            // Nothing left over: decode straight into the caller's buffer; only what does not
            // fit there goes through buf_.
            out_ = dst + static_cast<size_t>(done) * chans_;
            outRoom_ = frames - done;
            outFrames_ = 0;
            const bool more = decodeMore();
            // pos_ was already moved by appendSamples for these frames, so only done is updated.
            // out_ is cleared right afterwards, since dst belongs to the caller and decodeMore is
            // also called from seek.
            done += outFrames_;
            out_ = nullptr;
            outRoom_ = 0;
            if (!more && outFrames_ == 0)
                break;
        }
        return done;
    }

    // The last read stopped at a read error (it returned less than asked, short of the end).
    bool failed() const override { return failedRead_ || input_->failed(); }

    bool seek(std::int64_t frame) override
    {
        // With an unknown length (-1) any target from 0 on is accepted. A target equal to the
        // length is valid as well and means the end.
        if (frame < 0 || (length_ >= 0 && frame > length_))
            return false;
        // A seek also starts again after a failed read: the input gets another try.
        failedRead_ = false;
        input_->clearFailure();
        if (avio_) {
            // AVIO remembers errors and the end of the file on its own. Without this reset it
            // could keep refusing reads although the input would deliver again.
            avio_->error = 0;
            avio_->eof_reached = 0;
        }
        bufRead_ = bufFrames_ = 0;
        eof_ = false;
        flushed_ = false;
        anchored_ = false;
        discardUntil_ = frame;
        pos_ = frame;
        pendingMpeg_.clear();
        avcodec_flush_buffers(dec_);
        if (mpeg_) {
            // From the listener's position to raw samples and then to a frame. Target 44100 with
            // startSkip 1105 is raw 45205, which lies in frame 39 of 1152 samples. Decoding starts
            // four frames earlier at frame 35, raw 40320, and discardUntil_ removes everything
            // before the target.
            const std::int64_t raw = frame + mpegIdx_.startSkip;
            std::int64_t k = raw / mpegIdx_.samplesPerFrame;
            // Layer III needs earlier frames for its bit reservoir and overlap.
            k = std::max<std::int64_t>(0, k - (mpegIdx_.samplesPerFrame == 384 ? 1 : 4));
            nextFrame_ = static_cast<size_t>(k);
            nextRaw_ = k * mpegIdx_.samplesPerFrame;
            anchored_ = true;
            return true;
        }
        if (anchorZero_) {
            // The container's first timestamp is learned from the first decoded frame. A seek
            // before anything was decoded (right after opening or a rewind) would take the frame
            // it lands on for the start, so learn it here first.
            discardUntil_ = 0;
            // No target for this trial decode, so takeFrame cannot ask for a new seek while it
            // learns basePts_.
            seekTarget_ = -1;
            decodeMore();
            // What the trial decode produced is from the start of the file and not from the
            // target, so it is thrown away together with the state it left in the decoder.
            bufRead_ = bufFrames_ = 0;
            eof_ = false;
            flushed_ = false;
            anchored_ = false;
            discardUntil_ = frame;
            pos_ = frame;
            avcodec_flush_buffers(dec_);
        }
        seekTarget_ = frame;
        backoff_ = 0;
        return seekContainer(frame);
    }

private:
    // Back to the state right after opening, then decoding forward to `frame` (exact for every
    // format: the same path as reading from the start).
    bool rewind(std::int64_t frame)
    {
        // Reopening is used in place of a seek to 0, so the demuxer and the codec start without
        // any leftovers. The first frame sets basePts_ again, and discardUntil_ drops what lies
        // before the target.
        if (openContainer(false) != BASS_OK)
            return false;
        anchored_ = false;
        anchorZero_ = true;
        discardUntil_ = frame;
        return true;
    }

    // Lands before `frame` (the decoder settles during the preroll), anchored by timestamps.
    bool seekContainer(std::int64_t frame)
    {
        AVStream* st = fmt_->streams[stream_];
        // backoff_ is in seconds and is added on top of the codec's preroll. When the sum reaches
        // back to the start of the file there is nothing to gain from a seek, and rewind takes
        // over.
        const std::int64_t preroll = prerollSamples() + static_cast<std::int64_t>(backoff_) * rate_;
        if (frame <= preroll)
            return rewind(frame);
        // Back from listener samples to the stream's own clock: basePts_ is added since containers
        // need not start at 0. For frame 480000, basePts_ 1024 and a preroll of 4096 the search
        // goes to sample 476928, converted to the time base of the stream.
        const std::int64_t ts = av_rescale_q(frame + basePts_ - preroll, AVRational{1, rate_}, st->time_base);
        if (av_seek_frame(fmt_, stream_, ts, AVSEEK_FLAG_BACKWARD) >= 0
            || avformat_seek_file(fmt_, stream_, INT64_MIN, ts, ts, 0) >= 0)
            return true;
        // Some demuxers cannot land near the end: an earlier point and decoding forward.
        backoff_ = backoff_ == 0 ? 2 : backoff_ * 4;
        return seekContainer(frame);
    }

    // How many samples before the target decoding should begin. Lossless codecs and PCM need no
    // settling time, so they get just what the container asks for, or nothing for PCM.
    std::int64_t prerollSamples() const
    {
        const AVCodecParameters* p = fmt_->streams[stream_]->codecpar;
        const std::int64_t extra = p->seek_preroll > 0 ? p->seek_preroll : 0;
        switch (p->codec_id) {
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_ALAC:
        case AV_CODEC_ID_WAVPACK:
        case AV_CODEC_ID_APE:
        case AV_CODEC_ID_TTA:
            return extra;
        default:
            if (p->codec_id >= AV_CODEC_ID_PCM_S16LE && p->codec_id < AV_CODEC_ID_ADPCM_IMA_QT)
                return 0;
            return extra + 4096; // overlapped transforms: let the decoder settle first
        }
    }

    // Reads the next packet for the decoder; false at the end of the input.
    bool nextPacket()
    {
        // In this path the demuxer is not used: the packet is filled directly from the file with
        // one indexed frame.
        if (mpeg_) {
            if (nextFrame_ >= mpegIdx_.frames.size())
                return false;
            const MpegFrame& f = mpegIdx_.frames[nextFrame_];
            if (av_new_packet(pkt_, f.size) < 0)
                return false;
            if (input_->readAt(f.pos, pkt_->data, f.size) != f.size) {
                av_packet_unref(pkt_);
                if (f.pos + f.size <= input_->size())
                    failedRead_ = true; // the frame is in the file: the read failed
                return false;
            }
            // The pos field carries the index of the frame here, not a byte offset. decodeMore
            // reads it back to know which frame a decoded output belongs to.
            pkt_->pos = static_cast<std::int64_t>(nextFrame_);
            ++nextFrame_;
            return true;
        }
        for (;;) {
            // A negative result covers both the end and a read error. decodeMore tells them apart
            // by asking input_->failed().
            if (av_read_frame(fmt_, pkt_) < 0)
                return false;
            if (pkt_->stream_index == stream_)
                return true;
            av_packet_unref(pkt_);
        }
    }

    // Decodes until some frames land in the buffer; false at the end.
    bool decodeMore()
    {
        // Whatever is still in buf_ is dropped here, so read calls this only after the buffer has
        // been used up.
        bufRead_ = bufFrames_ = 0;
        outFrames_ = 0;
        int errors = 0;
        while (bufFrames_ == 0 && outFrames_ == 0) {
            // Output is asked for before input is given: the codec may hold several frames for one
            // packet, and a new packet is sent only when it answers EAGAIN.
            const int r = avcodec_receive_frame(dec_, frame_);
            if (r == 0) {
                takeFrame();
                av_frame_unref(frame_);
                // takeFrame found the landing point to be behind the target. discardUntil_ still
                // holds that target, because it is cleared only when samples are delivered. The
                // next attempt starts further back.
                if (reseekNeeded_) {
                    reseekNeeded_ = false;
                    const std::int64_t target = discardUntil_;
                    avcodec_flush_buffers(dec_);
                    flushed_ = false;
                    backoff_ = backoff_ == 0 ? 2 : backoff_ * 4;
                    if (!seekContainer(target)) {
                        eof_ = true;
                        return false;
                    }
                }
                continue;
            }
            if (r == AVERROR_EOF) {
                eof_ = true;
                return false;
            }
            if (r != AVERROR(EAGAIN)) {
                // The packet that failed will give no output, so its index leaves the queue. If it
                // stayed, the following frames would be given the place of the frame before them.
                if (mpeg_ && !pendingMpeg_.empty())
                    pendingMpeg_.erase(pendingMpeg_.begin());
                // The count starts anew with each call. Up to 64 errors in a row without any
                // samples are stepped over, and the next one is treated as the end of the file.
                if (++errors > 64) {
                    eof_ = true;
                    return false;
                }
                continue;
            }
            if (flushed_) {
                eof_ = true;
                return false;
            }
            if (!nextPacket()) {
                if (failedRead_ || input_->failed())
                    return false; // not the end: a read failed (see failed())
                // A null packet tells the codec that no more input follows, so it gives out the
                // frames it still holds and then reports AVERROR_EOF. flushed_ keeps the loop from
                // asking for packets again.
                avcodec_send_packet(dec_, nullptr);
                flushed_ = true;
                continue;
            }
            // Saved before the unref, which resets the packet's fields.
            const std::int64_t packetIndex = pkt_->pos;
            const int s = avcodec_send_packet(dec_, pkt_);
            av_packet_unref(pkt_);
            // Only accepted packets enter the queue; a refused one gives no output, and an entry
            // for it would shift the positions of the later frames.
            if (mpeg_ && s >= 0)
                pendingMpeg_.push_back(packetIndex);
        }
        return true;
    }

    // Finds the position of the decoded frame in listener samples, then trims it to the part
    // between discardUntil_ and the end. It may deliver nothing: the frame lies before the target,
    // has no usable timestamp, or shows that the seek landed too late.
    void takeFrame()
    {
        const int n = frame_->nb_samples;
        std::int64_t start = 0;
        if (mpeg_) {
            // One frame out per frame in; a frame the decoder refused has no output.
            std::int64_t raw = nextRaw_;
            if (!pendingMpeg_.empty()) {
                raw = pendingMpeg_.front() * mpegIdx_.samplesPerFrame;
                pendingMpeg_.erase(pendingMpeg_.begin());
            }
            nextRaw_ = raw + n;
            // Example: with startSkip 1105 the first frame starts at -1105 and ends at 47. The cut
            // below gives offset 1105 and count 47, so the first sample heard is the first one
            // after the padding.
            start = raw - mpegIdx_.startSkip;
        } else if (!anchored_) {
            const std::int64_t ts = frame_->best_effort_timestamp;
            // After a seek, a frame without a timestamp cannot be placed, so it is dropped and the
            // next one is tried. At the very start of the file position 0 is assumed instead.
            if (ts == AV_NOPTS_VALUE && !anchorZero_)
                return;
            const std::int64_t samples =
                ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts, fmt_->streams[stream_]->time_base, AVRational{1, rate_});
            if (anchorZero_) {
                // The first frame after opening defines position 0. If the container starts at
                // sample 1024, basePts_ becomes 1024 and later timestamps are reduced by it.
                basePts_ = samples;
                anchorZero_ = false;
            }
            start = samples - basePts_;
            if (seekTarget_ >= 0 && start > seekTarget_) {
                // Landed after the target: go back further.
                reseekNeeded_ = true;
                return;
            }
            seekTarget_ = -1;
            anchored_ = true;
            nextRaw_ = start + n;
        } else {
            // Once anchored, positions come from counting samples and not from timestamps, so the
            // rounding of a coarse time base does not cause gaps or overlaps.
            start = nextRaw_;
            nextRaw_ = start + n;
        }
        std::int64_t lo = std::max(start, discardUntil_);
        std::int64_t hi = start + n;
        // Only an exact length may cut the end. An estimated one could be too short and would then
        // remove real audio.
        if (exact_ && length_ >= 0)
            hi = std::min(hi, length_);
        if (lo < 0)
            lo = 0;
        if (lo >= hi)
            return;
        if (bufFrames_ == 0 && outFrames_ == 0)
            pos_ = lo; // a seek that landed late moves the position with it
        const int offset = static_cast<int>(lo - start);
        const int count = static_cast<int>(hi - lo);
        appendSamples(offset, count);
        // The target has been reached, so the following frames pass uncut at their start.
        discardUntil_ = 0;
    }

    // Converts `count` frames from `offset` of the decoded frame: first into the caller's buffer
    // (while read has one with room), the rest into buf_.
    void appendSamples(int offset, int count)
    {
        // Direct output is allowed only while buf_ is empty, which keeps the order of the samples.
        // Example: read has room for 1000 frames and 1152 were decoded. Then 1000 go straight to
        // the caller, pos_ moves by 1000, and 152 wait in buf_ for the next call.
        if (out_ && bufFrames_ == 0 && outFrames_ < outRoom_) {
            const int direct = std::min(count, outRoom_ - outFrames_);
            convertSamples(out_ + static_cast<size_t>(outFrames_) * chans_, offset, direct);
            outFrames_ += direct;
            pos_ += direct; // handed out already
            offset += direct;
            count -= direct;
            if (count == 0)
                return;
        }
        const size_t need = static_cast<size_t>(bufFrames_ + count) * chans_;
        // The buffer grows to the largest size needed and is not shrunk, so after the first few
        // frames there are usually no more allocations.
        if (buf_.size() < need)
            buf_.resize(need);
        convertSamples(buf_.data() + static_cast<size_t>(bufFrames_) * chans_, offset, count);
        bufFrames_ += count;
    }

    // Interleaved float frames from the decoded frame's samples (one loop per sample format, so
    // the per-sample work is only the conversion).
    void convertSamples(float* out, int offset, int count) const
    {
        // The channel count comes from the frame and not from chans_, because the two can differ
        // within a stream. Output channels that the frame lacks are filled with silence, and
        // surplus ones are left out.
        const int fc = std::min(frame_->ch_layout.nb_channels, kMaxChannels);
        const auto fmt = static_cast<AVSampleFormat>(frame_->format);
        const bool planar = av_sample_fmt_is_planar(fmt);
        const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
        const int frameChans = frame_->ch_layout.nb_channels;
        const int chans = chans_;
        for (int c = 0; c < chans; ++c) {
            if (c >= fc) {
                for (int i = 0; i < count; ++i)
                    out[static_cast<size_t>(i) * chans + c] = 0.0f;
                continue;
            }
            const uint8_t* plane = planar ? frame_->extended_data[c] : frame_->extended_data[0];
            const size_t stride = planar ? 1 : static_cast<size_t>(frameChans);
            // Planar data has one array per channel, so the index is the frame offset alone. In
            // packed data the channels alternate: for stereo, offset 10 and channel 1 the first
            // index is 10 * 2 + 1 = 21 and the step is 2.
            const size_t first = static_cast<size_t>(offset) * stride + (planar ? 0 : static_cast<size_t>(c));
            auto convert = [&](const auto* src, auto toFloat) {
                src += first;
                for (int i = 0; i < count; ++i)
                    out[static_cast<size_t>(i) * chans + c] = toFloat(src[static_cast<size_t>(i) * stride]);
            };
            // Integer formats are divided by the size of their negative range, so full scale maps
            // to -1.0 up to just below 1.0: -32768 becomes -1.0 and 32767 about 0.99997. Unsigned
            // 8-bit has its zero at 128, which is subtracted first.
            switch (packed) {
            case AV_SAMPLE_FMT_U8:
                convert(plane, [](uint8_t v) { return (v - 128) / 128.0f; });
                break;
            case AV_SAMPLE_FMT_S16:
                convert(reinterpret_cast<const int16_t*>(plane), [](int16_t v) { return v / 32768.0f; });
                break;
            case AV_SAMPLE_FMT_S32:
                convert(reinterpret_cast<const int32_t*>(plane),
                        [](int32_t v) { return static_cast<float>(v / 2147483648.0); });
                break;
            case AV_SAMPLE_FMT_S64:
                convert(reinterpret_cast<const int64_t*>(plane),
                        [](int64_t v) { return static_cast<float>(v / 9223372036854775808.0); });
                break;
            case AV_SAMPLE_FMT_FLT:
                convert(reinterpret_cast<const float*>(plane), [](float v) { return v; });
                break;
            case AV_SAMPLE_FMT_DBL:
                convert(reinterpret_cast<const double*>(plane),
                        [](double v) { return static_cast<float>(v); });
                break;
            default:
                for (int i = 0; i < count; ++i)
                    out[static_cast<size_t>(i) * chans + c] = 0.0f;
                break;
            }
        }
    }

    std::unique_ptr<ByteInput> input_;
    // The demuxer found by content in open. It is kept so that a reopening in rewind uses the same
    // one without probing again.
    const AVInputFormat* ifmt_ = nullptr;
    // Target of the running container seek, against which takeFrame checks the landing point; -1
    // when there is nothing to check.
    std::int64_t seekTarget_ = -1;
    int backoff_ = 0;
    bool reseekNeeded_ = false;
    AVIOContext* avio_ = nullptr;
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* dec_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    int rate_ = 0;
    int chans_ = 0;
    int bits_ = 0;
    double bitrate_ = 0;

    std::vector<float> buf_;
    // Frames bufRead_ up to bufFrames_ in buf_ are decoded but not yet handed out. The counts are
    // in frames, while buf_ itself holds frames times chans_ floats.
    int bufFrames_ = 0;
    int bufRead_ = 0;
    bool failedRead_ = false;
    float* out_ = nullptr; // the caller's buffer while read decodes into it
    int outRoom_ = 0;
    int outFrames_ = 0;
    // Position of the next frame the caller will get, so samples waiting in buf_ are not included.
    std::int64_t pos_ = 0;
    // -1 as long as the length is unknown. exact_ tells whether the value may be used to cut the
    // end.
    std::int64_t length_ = -1;
    bool exact_ = false;
    bool eof_ = false;
    bool flushed_ = false;

    // anchored_ means that nextRaw_ is valid for the next frame. anchorZero_ means that the next
    // placed frame is the first of the file and sets basePts_.
    bool anchored_ = true;
    bool anchorZero_ = true;
    std::int64_t basePts_ = 0;
    // In the MPEG path this counts raw samples including the start padding; in the demuxer path it
    // counts from basePts_.
    std::int64_t nextRaw_ = 0;
    std::int64_t discardUntil_ = 0;

    bool mpeg_ = false;
    MpegIndex mpegIdx_;
    size_t nextFrame_ = 0;
    // Frame indexes of the packets the codec has accepted and not yet answered, oldest first. The
    // front entry belongs to the next decoded frame.
    std::vector<std::int64_t> pendingMpeg_;
};

// Opens the container and the decoder (again, for `first` false: back to the state after open).
int FileDecoder::openContainer(bool first)
{
    if (!first) {
        // avio_ and input_ survive a reopening, as do pkt_ and frame_. Only the codec and the
        // container are rebuilt, and the input must be back at byte 0 for the demuxer to find its
        // header.
        avcodec_free_context(&dec_);
        avformat_close_input(&fmt_);
        if (avio_seek(avio_, 0, SEEK_SET) < 0)
            return BASS_ERROR_FILEFORM;
    }
    fmt_ = avformat_alloc_context();
    if (!fmt_)
        return BASS_ERROR_MEM;
    fmt_->pb = avio_;
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt_->probesize = 1 << 20;
    if (avformat_open_input(&fmt_, "", ifmt_, nullptr) < 0) {
        fmt_ = nullptr; // freed by avformat_open_input on failure
        return BASS_ERROR_FILEFORM;
    }
    const AVCodec* codec = nullptr;
    int best = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    // Some containers do not state the audio parameters in their header. Only then are packets
    // read to find them, limited to two seconds of material, and the stream is chosen again.
    if (best < 0 || fmt_->streams[best]->codecpar->sample_rate <= 0
        || fmt_->streams[best]->codecpar->ch_layout.nb_channels <= 0) {
        fmt_->max_analyze_duration = 2 * AV_TIME_BASE;
        if (avformat_find_stream_info(fmt_, nullptr) < 0)
            return BASS_ERROR_FILEFORM;
        best = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    }
    if (best == AVERROR_DECODER_NOT_FOUND)
        return BASS_ERROR_CODEC;
    // On reopening the same stream must be found, since rate_, chans_ and length_ were taken from
    // it and are not updated.
    if (best < 0 || (!first && best != stream_))
        return BASS_ERROR_FILEFORM;
    stream_ = best;
    // Tells the demuxer to drop the packets of other streams, such as video or cover art, so they
    // are not delivered without need.
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
        fmt_->streams[i]->discard = static_cast<int>(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    AVStream* st = fmt_->streams[stream_];
    if (!codec || !codecAllowed(st->codecpar->codec_id))
        return BASS_ERROR_CODEC;
    dec_ = avcodec_alloc_context3(codec);
    if (!pkt_)
        pkt_ = av_packet_alloc();
    if (!frame_)
        frame_ = av_frame_alloc();
    if (!dec_ || !pkt_ || !frame_)
        return BASS_ERROR_MEM;
    if (avcodec_parameters_to_context(dec_, st->codecpar) < 0)
        return BASS_ERROR_CODEC;
    // The decoder needs the time base to shift a frame's timestamp when it trims padding samples
    // itself. Without it the first position would not match the remaining samples.
    dec_->pkt_timebase = st->time_base;
    // Threaded decoding of whole frames would hold back output by several packets after each start
    // or flush.
    dec_->thread_count = 1;
    if (avcodec_open2(dec_, codec, nullptr) < 0)
        return BASS_ERROR_CODEC;
    return BASS_OK;
}

int FileDecoder::open(std::unique_ptr<ByteInput> input, bool prescan)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    // Ownership is taken before the first check, so the destructor cleans up on each early return
    // below and the caller simply drops the object.
    input_ = std::move(input);
    if (input_->size() <= 0)
        return BASS_ERROR_FILEFORM;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kAvioBufferSize));
    if (!buffer)
        return BASS_ERROR_MEM;
    avio_ = avio_alloc_context(buffer, kAvioBufferSize, 0, input_.get(), avioRead, nullptr, avioSeek);
    if (!avio_) {
        // Until the AVIO context exists nothing else owns the buffer, and the destructor would not
        // find it.
        av_free(buffer);
        return BASS_ERROR_MEM;
    }
    const AVInputFormat* ifmt = nullptr;
    // Judged by content only: a renamed or damaged file does not pass for what its name says.
    if (av_probe_input_buffer2(avio_, &ifmt, "", nullptr, 0, 1 << 20) < AVPROBE_SCORE_EXTENSION / 2 || !ifmt
        || !formatAllowed(ifmt->name))
        return BASS_ERROR_FILEFORM;
    ifmt_ = ifmt;
    if (const int rc = openContainer(true); rc != BASS_OK)
        return rc;
    AVStream* st = fmt_->streams[stream_];
    // The opened codec is asked first and the container's values serve as a fallback, since the
    // output has the form the codec produces.
    rate_ = dec_->sample_rate > 0 ? dec_->sample_rate : st->codecpar->sample_rate;
    chans_ = std::min(dec_->ch_layout.nb_channels > 0 ? dec_->ch_layout.nb_channels : st->codecpar->ch_layout.nb_channels,
                      kMaxChannels);
    if (rate_ <= 0 || rate_ > 384000 || chans_ <= 0)
        return BASS_ERROR_FILEFORM;
    bits_ = st->codecpar->bits_per_raw_sample > 0 ? st->codecpar->bits_per_raw_sample
                                                   : st->codecpar->bits_per_coded_sample;

    // Length.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        length_ = av_rescale_q(st->duration, st->time_base, AVRational{1, rate_});
    else if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0)
        length_ = av_rescale_q(fmt_->duration, AV_TIME_BASE_Q, AVRational{1, rate_});

    const bool mpegAudio = st->codecpar->codec_id == AV_CODEC_ID_MP3 || st->codecpar->codec_id == AV_CODEC_ID_MP2
        || st->codecpar->codec_id == AV_CODEC_ID_MP1;
    // The index applies to bare MPEG files only. MPEG audio inside another container, a file whose
    // index cannot be built, or one whose indexed rate differs from rate_ goes through the demuxer
    // path below.
    if (prescan && mpegAudio && std::strcmp(ifmt->name, "mp3") == 0 && buildMpegIndex(*input_, mpegIdx_)
        && mpegIdx_.rate == rate_) {
        mpeg_ = true;
        exact_ = true;
        // Example: 1000 frames of 1152 samples with 1105 skipped at the start and 471 at the end
        // give 1152000 - 1576 = 1150424 samples.
        length_ = static_cast<std::int64_t>(mpegIdx_.frames.size()) * mpegIdx_.samplesPerFrame - mpegIdx_.startSkip
            - mpegIdx_.endDiscard;
        seek(0);
    } else if (prescan) {
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
            // The container knows the exact length (wav data size, FLAC stream info, the last Ogg
            // granule, the MP4 sample table with its edit list).
            exact_ = true;
        } else {
            // Sum of packet durations, minus the codec's padding at both ends.
            std::int64_t total = 0;
            std::int64_t skip = 0;
            bool any = false;
            while (av_read_frame(fmt_, pkt_) >= 0) {
                if (pkt_->stream_index == stream_) {
                    size_t sdSize = 0;
                    // The side data holds two little-endian 32-bit counts, samples to drop at the
                    // start and at the end of this packet; hence at least 8 bytes are required.
                    const uint8_t* sd = av_packet_get_side_data(pkt_, AV_PKT_DATA_SKIP_SAMPLES, &sdSize);
                    if (sd && sdSize >= 8)
                        skip += AV_RL32(sd) + AV_RL32(sd + 4);
                    if (pkt_->duration > 0)
                        total += av_rescale_q(pkt_->duration, st->time_base, AVRational{1, rate_});
                    any = true;
                }
                av_packet_unref(pkt_);
            }
            // If the sum makes no sense, the container's estimate stays in length_ and exact_
            // stays false, so nothing is cut from the end.
            if (any && total > skip) {
                length_ = total - skip;
                exact_ = true;
            }
            const std::int64_t startTs = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
            // Counting has read the container to its end, so it must go back to the first
            // timestamp before anything can be decoded. If neither call can do that, the file is
            // refused.
            if (av_seek_frame(fmt_, stream_, startTs, AVSEEK_FLAG_BACKWARD) < 0
                && avformat_seek_file(fmt_, stream_, INT64_MIN, startTs, startTs, 0) < 0)
                return BASS_ERROR_FILEFORM;
            avcodec_flush_buffers(dec_);
        }
        anchored_ = false;
        anchorZero_ = true;
    } else {
        anchored_ = false;
        anchorZero_ = true;
    }

    // Without a stated bitrate the average over the whole file is used, tags included: 4000000
    // bytes for 240 seconds give about 133.3 kbit/s. With neither a bitrate nor a length it stays
    // 0.
    const std::int64_t bytes = input_->size();
    if (st->codecpar->bit_rate > 0)
        bitrate_ = st->codecpar->bit_rate / 1000.0;
    else if (length_ > 0)
        bitrate_ = bytes * 8.0 / (static_cast<double>(length_) / rate_) / 1000.0;

    // The first audio must decode: otherwise this is no usable file.
    if (!decodeMore() && bufFrames_ == 0)
        return BASS_ERROR_FILEFORM;
    // The samples decoded for this check remain in buf_, and the first read starts with them.
    return BASS_OK;
}

} // namespace

// Opens from memory if input.data is set, otherwise from the named file. error must not be null:
// it is written on each path, with BASS_OK on success, and a null result goes with a failure code.
// Data passed in memory must outlive the returned source.
std::unique_ptr<Source> openDecoder(const DecoderInput& input, bool prescan, int* error)
{
    std::unique_ptr<ByteInput> in;
    if (input.data) {
        if (input.size <= 0) {
            *error = BASS_ERROR_FILEFORM;
            return nullptr;
        }
        in = std::make_unique<MemoryInput>(input.data, input.size);
    } else {
        const QByteArray path = input.fileName.toUtf8();
        if (path.isEmpty()) {
            *error = BASS_ERROR_FILEOPEN;
            return nullptr;
        }
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = BASS_ERROR_FILEOPEN;
            return nullptr;
        }
        struct stat sb{};
        // Only regular files have a fixed size and can be read at any offset, as FdInput requires;
        // directories, pipes and devices are refused. Until FdInput takes over the descriptor it
        // must be closed here by hand.
        if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
            ::close(fd);
            *error = BASS_ERROR_FILEOPEN;
            return nullptr;
        }
        in = std::make_unique<FdInput>(fd, static_cast<std::int64_t>(sb.st_size), path.toStdString());
    }
    auto dec = std::make_unique<FileDecoder>();
    const int rc = dec->open(std::move(in), prescan);
    // Dropping the half-opened decoder releases its FFmpeg objects and closes the file.
    if (rc != BASS_OK) {
        *error = rc;
        return nullptr;
    }
    *error = BASS_OK;
    return dec;
}

} // namespace vopa::audio::detail

namespace vopa::audio::testing {

// Installs the hook, or removes it if an empty function is given. A read that has already copied
// the old hook may still call it after this returns.
void setFileReadHook(FileReadHook hook)
{
    using namespace vopa::audio::detail;
    std::lock_guard lock(hookMutex());
    hookSlot() = hook ? std::make_shared<FileReadHook>(std::move(hook)) : nullptr;
    // The flag is set after the slot is filled, still under the lock, so a reader that sees it
    // finds the hook in place.
    hookSet.store(hookSlot() != nullptr, std::memory_order_release);
}

// Installs a predicate that makes file reads fail as if the disk had reported an error; an empty
// function removes it. It gets the path and the byte offset of the read, and true means failure.
// It can be called from whichever thread is decoding.
void setFileReadFailure(std::function<bool(const std::string& path, std::int64_t offset)> fails)
{
    using namespace vopa::audio::detail;
    std::lock_guard lock(hookMutex());
    failSlot() = fails ? std::make_shared<FailHook>(std::move(fails)) : nullptr;
    failSet.store(failSlot() != nullptr, std::memory_order_release);
}

} // namespace vopa::audio::testing
