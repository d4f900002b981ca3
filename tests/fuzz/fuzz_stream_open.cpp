// Arbitrary bytes into the stream opener (as a memory stream, with and without prescan): it must
// answer with a handle or an error code, never crash or hang; what opens is read, sought and freed.
#include "audio/bass.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace vopa::audio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    const std::vector<std::uint8_t> bytes(data, data + size); // the stream reads it while it lives
    for (const DWORD flags : {DWORD{BASS_STREAM_DECODE}, DWORD{BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT}}) {
        const HSTREAM h = BASS_StreamCreateFile(true, bytes.data(), 0, bytes.size(), flags);
        if (!h)
            continue;
        std::vector<float> buf(4096);
        const QWORD len = BASS_ChannelGetLength(h, BASS_POS_BYTE);
        for (int i = 0; i < 64; ++i) {
            if (BASS_ChannelGetData(h, buf.data(), static_cast<DWORD>(buf.size() * sizeof(float))) == static_cast<DWORD>(-1))
                break;
        }
        if (len != static_cast<QWORD>(-1) && len > 0)
            BASS_ChannelSetPosition(h, len / 2, BASS_POS_BYTE);
        float lv[2];
        BASS_ChannelGetLevelEx(h, lv, 0.02f, BASS_LEVEL_STEREO);
        BASS_StreamFree(h);
    }
    return 0;
}
