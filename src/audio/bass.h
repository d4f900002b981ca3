#pragma once
// The audio layer: streams, devices, mixers, tempo and BPM, and the "ASIO" path.
//
// Every call keeps the meaning the players, the engine and the file functions rely on:
//  - handles are 32-bit, 0 means failure; Boolean results are false on failure;
//  - after a failure BASS_ErrorGetCode() gives the number shown to users (BASS_ERROR_*),
//    per calling thread; a successful call sets it to BASS_OK;
//  - positions and lengths are bytes of the stream's own sample format (frames x channels x
//    4 bytes for BASS_SAMPLE_FLOAT, x 2 bytes otherwise);
//  - BASS_Init / BASS_ASIO_Init on a device that is already open fail with BASS_ERROR_ALREADY (14).
//
// File names are UTF-8 text (const char*) or QString; BASS_UNICODE is accepted and changes
// nothing. With mem = true the "file" is a memory block that must stay valid while the stream
// lives.
//
// Devices: 0 is the no-sound device (it hosts decode streams; a stream played on it runs in real
// time without output). 1.. are the PulseAudio outputs: first the entry that follows the server's
// default sink (marked default, empty driver), then one entry per sink (name = description,
// driver = sink name). Numbers stay the same for a sink while the program runs.
// "ASIO" devices are JACK servers (normally one, the default server; it is never started);
// their output channels are the server's physical playback ports.
//
// Threads: any thread may call; calls on one handle are serialised inside. The output callbacks
// (PulseAudio, JACK, the no-sound clock) never wait on a caller. Decoding, seeking and
// time-stretching of playing streams run ahead on the layer's own worker threads.
// Nothing thrown ever leaves these functions.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace vopa::audio {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using BOOL = bool;

using HSTREAM = DWORD; // file, tempo or mixer stream
using HCHANNEL = DWORD;
using HPLUGIN = DWORD;
using HSYNC = DWORD;

inline constexpr DWORD BASSVERSION = 0x0204;
inline constexpr DWORD BASSVERSIONFULL = 0x02041100;

// Error codes (BASS_ErrorGetCode, BASS_ASIO_ErrorGetCode).
inline constexpr int BASS_OK = 0;
inline constexpr int BASS_ERROR_MEM = 1;       // out of memory
inline constexpr int BASS_ERROR_FILEOPEN = 2;  // the file could not be opened
inline constexpr int BASS_ERROR_DRIVER = 3;    // no usable device driver / server
inline constexpr int BASS_ERROR_BUFLOST = 4;
inline constexpr int BASS_ERROR_HANDLE = 5;    // invalid handle
inline constexpr int BASS_ERROR_FORMAT = 6;    // unsupported sample format / rate
inline constexpr int BASS_ERROR_POSITION = 7;  // invalid position
inline constexpr int BASS_ERROR_INIT = 8;      // device not initialised
inline constexpr int BASS_ERROR_START = 9;     // output could not be started
inline constexpr int BASS_ERROR_REINIT = 11;   // the device went away; it needs to be opened again
inline constexpr int BASS_ERROR_ALREADY = 14;  // already initialised / already added
inline constexpr int BASS_ERROR_NOTAUDIO = 17;
inline constexpr int BASS_ERROR_NOCHAN = 18;
inline constexpr int BASS_ERROR_ILLTYPE = 19;  // illegal type (attribute, tag, position mode)
inline constexpr int BASS_ERROR_ILLPARAM = 20; // illegal parameter
inline constexpr int BASS_ERROR_DEVICE = 23;   // illegal device number
inline constexpr int BASS_ERROR_NOPLAY = 24;   // not playing
inline constexpr int BASS_ERROR_FREQ = 25;     // illegal sample rate
inline constexpr int BASS_ERROR_NOTFILE = 27;
inline constexpr int BASS_ERROR_EMPTY = 31;
inline constexpr int BASS_ERROR_CREATE = 33;   // the output stream could not be created
inline constexpr int BASS_ERROR_NOTAVAIL = 37; // not available
inline constexpr int BASS_ERROR_DECODE = 38;   // the channel is (not) a decoding channel
inline constexpr int BASS_ERROR_TIMEOUT = 40;
inline constexpr int BASS_ERROR_FILEFORM = 41; // unsupported file format
inline constexpr int BASS_ERROR_SPEAKER = 42;
inline constexpr int BASS_ERROR_VERSION = 43;
inline constexpr int BASS_ERROR_CODEC = 44;    // codec not available / not supported
inline constexpr int BASS_ERROR_ENDED = 45;    // the channel has ended
inline constexpr int BASS_ERROR_BUSY = 46;
inline constexpr int BASS_ERROR_UNKNOWN = -1;

// Device flags (BASS_DEVICEINFO::flags).
inline constexpr DWORD BASS_DEVICE_ENABLED = 1;
inline constexpr DWORD BASS_DEVICE_DEFAULT = 2;
inline constexpr DWORD BASS_DEVICE_INIT = 4;

// Stream and sample flags.
inline constexpr DWORD BASS_SAMPLE_8BITS = 1;
inline constexpr DWORD BASS_SAMPLE_MONO = 2;
inline constexpr DWORD BASS_SAMPLE_LOOP = 4;
inline constexpr DWORD BASS_SAMPLE_FLOAT = 256;
inline constexpr DWORD BASS_STREAM_PRESCAN = 0x20000;   // exact length and sample-accurate seeking
inline constexpr DWORD BASS_STREAM_AUTOFREE = 0x40000;
inline constexpr DWORD BASS_STREAM_DECODE = 0x200000;   // read with BASS_ChannelGetData, not played
inline constexpr DWORD BASS_UNICODE = 0x80000000;

// Mixer flags.
inline constexpr DWORD BASS_MIXER_END = 0x10000;
inline constexpr DWORD BASS_MIXER_NONSTOP = 0x20000;    // produce silence when no source plays
inline constexpr DWORD BASS_MIXER_CHAN_BUFFER = 0x2000;
inline constexpr DWORD BASS_MIXER_CHAN_PAUSE = 0x20000;
inline constexpr DWORD BASS_MIXER_CHAN_DOWNMIX = 0x400000;
inline constexpr DWORD BASS_MIXER_CHAN_NORAMPIN = 0x800000;

// Position modes.
inline constexpr DWORD BASS_POS_BYTE = 0;
// With BASS_ChannelSetPosition / BASS_ChannelGetPosition: the stream's end position (see there).
inline constexpr DWORD BASS_POS_END = 0x10;
inline constexpr DWORD BASS_POS_MIXER_RESET = 0x10000;

// BASS_ChannelIsActive results.
inline constexpr DWORD BASS_ACTIVE_STOPPED = 0;
inline constexpr DWORD BASS_ACTIVE_PLAYING = 1;
inline constexpr DWORD BASS_ACTIVE_STALLED = 2;
inline constexpr DWORD BASS_ACTIVE_PAUSED = 3;
inline constexpr DWORD BASS_ACTIVE_PAUSED_DEVICE = 4;

// Attributes.
inline constexpr DWORD BASS_ATTRIB_FREQ = 1;     // Hz: speed and pitch together (0 = original)
inline constexpr DWORD BASS_ATTRIB_VOL = 2;      // 0..1
inline constexpr DWORD BASS_ATTRIB_PAN = 3;
inline constexpr DWORD BASS_ATTRIB_BITRATE = 12; // kbit/s, read only
inline constexpr DWORD BASS_ATTRIB_TEMPO = 0x10000;       // percent, pitch kept (tempo streams)
inline constexpr DWORD BASS_ATTRIB_TEMPO_PITCH = 0x10001; // semitones (tempo streams)
inline constexpr DWORD BASS_ATTRIB_TEMPO_FREQ = 0x10002;  // Hz (tempo streams)
// A gain on top of the volume, 0..BASS_GAIN_MAX (1: none, the default): unlike BASS_ATTRIB_VOL it
// may make a stream louder than its file (evening out the loudness). The two multiply; either
// changes without a click (it moves over one output period).
inline constexpr DWORD BASS_ATTRIB_GAIN = 0x20000;
inline constexpr float BASS_GAIN_MAX = 10.0f; // +20 dB

// BASS_ChannelGetLevelEx flags.
inline constexpr DWORD BASS_LEVEL_MONO = 1;
inline constexpr DWORD BASS_LEVEL_STEREO = 2;
inline constexpr DWORD BASS_LEVEL_RMS = 4;

// BASS_ChannelGetData length flags.
inline constexpr DWORD BASS_DATA_AVAILABLE = 0;
inline constexpr DWORD BASS_DATA_FLOAT = 0x40000000;

// Sync types (BASS_ChannelSetSync).
inline constexpr DWORD BASS_SYNC_POS = 0; // the output reached a position (param: bytes)
inline constexpr DWORD BASS_SYNC_END = 2; // the output played the stream's last frame

// Channel types (BASS_CHANNELINFO::ctype).
inline constexpr DWORD BASS_CTYPE_STREAM = 0x10000;
inline constexpr DWORD BASS_CTYPE_STREAM_FILE = 0x10005; // any file decoded by the layer
inline constexpr DWORD BASS_CTYPE_STREAM_MIXER = 0x10800;
inline constexpr DWORD BASS_CTYPE_STREAM_TEMPO = 0x1f200;

// Tempo and BPM.
inline constexpr DWORD BASS_FX_FREESOURCE = 0x10000; // the tempo stream frees its source with it
inline constexpr DWORD BASS_FX_BPM_BKGRND = 1;
inline constexpr DWORD BASS_FX_BPM_MULT2 = 2;

// ASIO (JACK) init flags.
inline constexpr DWORD BASS_ASIO_THREAD = 1;
inline constexpr DWORD BASS_ASIO_JOINORDER = 2;

struct BASS_DEVICEINFO
{
    const char* name;   // UTF-8; valid for the rest of the run
    const char* driver; // PulseAudio sink name; empty for the entry that follows the default sink
    DWORD flags;        // BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT | BASS_DEVICE_INIT
};

struct BASS_INFO
{
    DWORD flags;
    DWORD hwsize, hwfree, freesam, free3d, minrate, maxrate;
    BOOL eax;
    DWORD minbuf; // output buffer length in ms
    DWORD dsver;
    DWORD latency; // ms
    DWORD initflags;
    DWORD speakers;
    DWORD freq; // output rate in Hz
};

struct BASS_CHANNELINFO
{
    DWORD freq;  // sample rate of the stream's data
    DWORD chans; // channels
    DWORD flags; // BASS_SAMPLE_FLOAT, BASS_STREAM_DECODE, ...
    DWORD ctype;
    DWORD origres; // bits per sample of the source (0 = unknown)
    HPLUGIN plugin;
    DWORD sample;
    const char* filename; // UTF-8; valid while the stream lives (null for memory streams, mixers)
};

struct BASS_ASIO_DEVICEINFO
{
    const char* name;   // "JACK (<server name>)"; valid for the rest of the run
    const char* driver; // the server name
};

struct BASS_ASIO_INFO
{
    char name[32];
    DWORD version;
    DWORD inputs;
    DWORD outputs; // physical playback ports
    DWORD bufmin, bufmax, bufpref;
    int bufgran;
    DWORD initflags;
};

struct BASS_ASIO_CHANNELINFO
{
    DWORD group;
    DWORD format;
    char name[32]; // the port name
};

// ---- bass --------------------------------------------------------------------------------------

DWORD BASS_GetVersion();
int BASS_ErrorGetCode(); // error of the calling thread's last call

// Device numbers: see the top of this file. The returned texts stay valid for the run.
BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info);
// Opens a device (freq 0 = 48000). Fails with BASS_ERROR_ALREADY when it is open already.
// Selects the device for the calling thread.
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win = nullptr, const void* dsguid = nullptr);
BOOL BASS_Free();                  // closes the calling thread's current device; its streams stop
BOOL BASS_SetDevice(DWORD device); // selects the device for the calling thread (must be open)
DWORD BASS_GetDevice();            // (DWORD)-1 with BASS_ERROR_INIT when none is selected
BOOL BASS_GetInfo(BASS_INFO* info);
// The calling thread's current device has a running output. FALSE with BASS_ERROR_REINIT once
// that output went away (server gone, output unplugged): the device must be opened again.
BOOL BASS_IsStarted();

// Add-on plug-ins do not exist: FFmpeg reads every format. Returns 0 with BASS_ERROR_NOTAVAIL.
HPLUGIN BASS_PluginLoad(const char* file, DWORD flags);
HPLUGIN BASS_PluginLoad(const QString& file, DWORD flags);

// Streams from files (or a memory block with mem = true; then `file` points to the data).
// Without BASS_STREAM_DECODE the stream plays on the calling thread's current device.
//
// Where a file is decoded:
//  - A stream that an output plays decodes ahead on a worker thread of its own, from the moment
//    it is known to play on: a stream made without BASS_STREAM_DECODE or the source of a tempo
//    stream made without it (when made), a decode or tempo stream added to a mixer that an output
//    plays (a mixer made without BASS_STREAM_DECODE, or one that feeds a JACK pair; when added, or
//    when the mixer starts feeding). Its calls never wait for the disk: a stalled file starves
//    only its own stream. It keeps the worker for good (also when taken out of the mixer).
//  - Any other decode stream (waveform and BPM scans, exact lengths, analysis, a mixer read with
//    BASS_ChannelGetData) decodes on the thread that reads it, straight into that caller's
//    buffer, and its calls (reads, seeks, levels) read the disk on the caller's thread.
HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
HSTREAM BASS_StreamCreateFile(const QString& file, DWORD flags);
BOOL BASS_StreamFree(HSTREAM handle); // also takes a mixer or a tempo stream

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);                 // (QWORD)-1: unknown / error
double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);             // < 0 on error
QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos);             // whole frames
BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info);
BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value);
BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart); // start or resume on its device
// Returns once the output's pass that may be mixing it has ended: the position read afterwards
// is where it stopped (so is BASS_Mixer_ChannelFlags with BASS_MIXER_CHAN_PAUSE).
BOOL BASS_ChannelPause(DWORD handle);
BOOL BASS_ChannelStop(DWORD handle); // stops; the position stays where it was
// BASS_ACTIVE_*; 0 when stopped or ended. BASS_ACTIVE_STALLED: it plays, but its audio is not
// there (a file that stalls, or a read error that is being retried; counted as dropouts).
// Stopped with BASS_ERROR_FILEOPEN: its file could not be read any more (a read error that
// persisted), which is not its end; BASS_ChannelPlay (or a seek) tries the file again.
DWORD BASS_ChannelIsActive(DWORD handle);
QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode); // (QWORD)-1 on error
// BASS_POS_BYTE: seeks. BASS_POS_END: the stream ends at `pos` (bytes of the source, also for a
// tempo stream; (QWORD)-1: at the end of its file): no frame of the source from there on is
// handed to an output, a mixer or a reader, however late its caller is. The last 3 ms before it
// fade out (no click), ending on that frame. It stays for seeks and restarts. Set earlier while
// the stream plays, what was queued beyond it is dropped (cut without the fade). Mixers have
// none. BASS_ChannelGetPosition with BASS_POS_END gives it (the length when none is set).
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
DWORD BASS_ChannelFlags(DWORD handle, DWORD flags, DWORD mask); // (DWORD)-1 on error

// Levels (peak 0..1, or RMS with BASS_LEVEL_RMS) over `length` seconds. For a playing channel
// the sound that just went out; for a decode channel the next stretch, which is consumed.
// BASS_LEVEL_STEREO: levels[0] left, levels[1] right; BASS_LEVEL_MONO: levels[0] only.
BOOL BASS_ChannelGetLevelEx(DWORD handle, float* levels, float length, DWORD flags);
DWORD BASS_ChannelGetLevel(DWORD handle); // LOWORD left, HIWORD right, 0..32768 (last 20 ms)

// Dropouts: output periods that had to be filled (partly) with silence because a playing
// stream's decoded audio was not there yet (not its end, not a pause). A stream: its own count
// (kept for its life); a mixer: the count of its output.
// Silence after a start or a seek counts once it lasts longer than 0.1 s.
QWORD BASS_ChannelGetDropouts(DWORD handle);
// The count of an open device's output (-1 for a device that is not open).
QWORD BASS_GetDeviceDropouts(DWORD device);
// The same gaps as milliseconds of silence (so outputs with different period sizes compare).
QWORD BASS_ChannelGetDropoutMs(DWORD handle);
QWORD BASS_GetDeviceDropoutMs(DWORD device);
// Gaps of the output itself, which a listener hears too: JACK xruns (of a mixer that feeds a
// pair) and PulseAudio underflows (of a device). Returns the count (-1 on error) and, when ms is
// given, their milliseconds of silence. Apart from the dropouts: the streams had their audio.
QWORD BASS_ChannelGetOutputGaps(DWORD handle, QWORD* ms = nullptr);
QWORD BASS_GetDeviceOutputGaps(DWORD device, QWORD* ms = nullptr);
// Decode channels: reads up to `length` bytes in the stream's format (BASS_DATA_FLOAT in length:
// float samples whatever the format). Returns the bytes read, (DWORD)-1 with BASS_ERROR_ENDED at
// the end, or with BASS_ERROR_FILEOPEN when the file could not be read (a seek tries again).
// A mixer that feeds a JACK pair is read by that output only: BASS_ERROR_NOTAVAIL (so are its
// levels by BASS_ChannelGetLevelEx) until the pair lets it go.
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);

// Syncs: `proc` is called when the output (a device, or whatever reads the mixer the stream is
// in) has mixed the event: BASS_SYNC_END when it played the stream's last frame (its end position
// or the end of its file; not a read error, nor a lost output), BASS_SYNC_POS each time it plays
// across source position `param` (bytes) from before it (a seek across it counts). It runs on the
// layer's notifier thread, never on an output's thread, with no lock of the layer held, a few
// milliseconds after the event; it must return quickly (post the news to the thread that acts on
// it) and must not call BASS_ChannelSetSync, BASS_ChannelRemoveSync or BASS_StreamFree. `data`
// is 0. Returns 0 on failure. Freeing the stream removes its syncs.
using SYNCPROC = std::function<void(HSYNC sync, DWORD channel, DWORD data)>;
HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC proc);
// Once it returns, `sync`'s proc is not running and never runs again. Any thread but the
// notifier's (a proc).
BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync);

// ---- bassmix -----------------------------------------------------------------------------------

// A non-stop float decode stream of `freq` Hz and `chans` (2) channels mixing its sources.
HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags);
// Adds a decode or tempo stream (down-mixed, resampled to the mixer's rate). It starts at once
// unless BASS_MIXER_CHAN_PAUSE is given.
BOOL BASS_Mixer_StreamAddChannel(HSTREAM mixer, DWORD handle, DWORD flags);
BOOL BASS_Mixer_ChannelRemove(DWORD handle); // stops it; the stream is not freed
DWORD BASS_Mixer_ChannelFlags(DWORD handle, DWORD flags, DWORD mask); // BASS_MIXER_CHAN_PAUSE
DWORD BASS_Mixer_ChannelGetMixer(DWORD handle);
QWORD BASS_Mixer_ChannelGetPosition(DWORD handle, DWORD mode);
BOOL BASS_Mixer_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode); // BASS_POS_MIXER_RESET
DWORD BASS_Mixer_ChannelIsActive(DWORD handle);
BOOL BASS_Mixer_ChannelGetLevelEx(DWORD handle, float* levels, float length, DWORD flags);

// ---- bassasio (JACK) ---------------------------------------------------------------------------

int BASS_ASIO_ErrorGetCode();
BOOL BASS_ASIO_GetDeviceInfo(DWORD device, BASS_ASIO_DEVICEINFO* info);
BOOL BASS_ASIO_Init(int device, DWORD flags); // BASS_ERROR_ALREADY when open
BOOL BASS_ASIO_Free();                         // the calling thread's current ASIO device
BOOL BASS_ASIO_SetDevice(DWORD device);
DWORD BASS_ASIO_GetDevice();
BOOL BASS_ASIO_GetInfo(BASS_ASIO_INFO* info);
BOOL BASS_ASIO_ChannelGetInfo(BOOL input, DWORD channel, BASS_ASIO_CHANNELINFO* info);
BOOL BASS_ASIO_SetRate(double rate); // JACK's rate is the server's: only that rate succeeds
double BASS_ASIO_GetRate();
// Plays `handle` (a decode stream, normally a mixer of the same rate) on output channel
// `channel` and, with join, on channel + 1 (stereo).
BOOL BASS_ASIO_ChannelEnableBASS(BOOL input, DWORD channel, DWORD handle, BOOL join);
BOOL BASS_ASIO_Start(DWORD buflen, DWORD threads);
BOOL BASS_ASIO_Stop();
BOOL BASS_ASIO_IsStarted();
BOOL BASS_ASIO_ControlPanel(); // always fails with BASS_ERROR_NOTAVAIL: JACK has no driver panel

// ---- bass_fx -----------------------------------------------------------------------------------

DWORD BASS_FX_GetVersion();
// A tempo stream over a decode stream it then owns (with BASS_FX_FREESOURCE: freeing one frees
// both). Add BASS_STREAM_DECODE for a decode tempo stream. Position and length are the source's.
HSTREAM BASS_FX_TempoCreate(DWORD chan, DWORD flags);
DWORD BASS_FX_TempoGetSource(HSTREAM chan);
// BPM of the stretch startSec..endSec of a decode stream; minMaxBPM = min | max << 16 (0: 45..230).
// Returns the BPM, or -1 on error. The stream's position moves.
float BASS_FX_BPM_DecodeGet(DWORD chan, double startSec, double endSec, DWORD minMaxBPM, DWORD flags,
                            void* proc = nullptr, void* user = nullptr);
BOOL BASS_FX_BPM_Free(DWORD handle);

} // namespace vopa::audio
