#pragma once

// Our audio library layer. It keeps the SOUNDLIB_ names and calling order the
// program was written against, and plays through PortAudio underneath.
//
// Order of use: SOUNDLIB_SetOutput, SOUNDLIB_GetOutput / SOUNDLIB_GetNumDrivers /
// SOUNDLIB_GetDriverName, SOUNDLIB_SetDriver, SOUNDLIB_Init, SOUNDLIB_Stream_Create,
// SOUNDLIB_Stream_Play; on the way out SOUNDLIB_Stream_Stop,
// SOUNDLIB_Stream_Close, SOUNDLIB_Close. A failed call leaves its reason in
// SOUNDLIB_GetError.

// Output types. The numbers are the ones the menus and the driver list
// header know; 3 exists in the numbering but has no name, and 5 has a name
// in the driver list header but is offered on no platform here.
enum SOUNDLIB_OUTPUTTYPES {
    SOUNDLIB_OUTPUT_NOSOUND = 0,
    SOUNDLIB_OUTPUT_WINMM = 1,
    SOUNDLIB_OUTPUT_DSOUND = 2,
    SOUNDLIB_OUTPUT_OSS = 4,
    SOUNDLIB_OUTPUT_ESD = 5,
    SOUNDLIB_OUTPUT_ALSA = 6,
    SOUNDLIB_OUTPUT_ASIO = 7,
};

// Error codes, as SOUNDLIB_GetError reports them. The codes without a comment
// belong to parts of the numbering (hardware buffers, files, effects,
// recording) that this layer never reports; they are named because the
// program has a text for every code.
enum SOUNDLIB_ERRORS {
    SOUNDLIB_ERR_NONE = 0,
    SOUNDLIB_ERR_AFTER_INIT = 1,        // a set-up call made after SOUNDLIB_Init
    SOUNDLIB_ERR_UNINITIALIZED = 2,     // a call that needs SOUNDLIB_Init first
    SOUNDLIB_ERR_INIT = 3,              // the output device could not be opened
    SOUNDLIB_ERR_DEVICE_BUSY = 4,       // the output device is in use elsewhere
    SOUNDLIB_ERR_PLAY = 5,              // the stream could not start
    SOUNDLIB_ERR_OUTPUT_FORMAT = 6,     // no 16-bit stereo at the mix rate
    SOUNDLIB_ERR_COOPERATIVE_LEVEL = 7,
    SOUNDLIB_ERR_CREATE_BUFFER = 8,
    SOUNDLIB_ERR_FILE_NOT_FOUND = 9,
    SOUNDLIB_ERR_FILE_FORMAT = 10,
    SOUNDLIB_ERR_FILE_BAD = 11,
    SOUNDLIB_ERR_MEMORY = 12,           // out of memory
    SOUNDLIB_ERR_FILE_VERSION = 13,
    SOUNDLIB_ERR_INVALID_PARAM = 14,    // an argument out of range, or a null one
    SOUNDLIB_ERR_NO_EAX = 15,
    SOUNDLIB_ERR_NO_CHANNEL = 16,       // the device already plays another stream
    SOUNDLIB_ERR_RECORD = 17,
    SOUNDLIB_ERR_MEDIA_PLAYER = 18,
};

// The one stream format the layer plays: 16-bit signed little-endian stereo
// frames, software mixed. Any other mode value is refused.
constexpr unsigned int SOUNDLIB_STREAM_MODE_16BIT_SIGNED_STEREO = 0x01000150u;

struct SOUNDLIB_STREAM;

// Called from the layer's own streaming thread, once per block, with the
// block to fill and its length in bytes. Returns a truth value.
using SOUNDLIB_STREAMCALLBACK = signed char (*)(SOUNDLIB_STREAM* stream, void* block,
                                              int lengthBytes, void* userData);

float SOUNDLIB_GetVersion();
signed char SOUNDLIB_SetOutput(int outputType);
int SOUNDLIB_GetOutput();
int SOUNDLIB_GetNumDrivers();
const char* SOUNDLIB_GetDriverName(int driver);
signed char SOUNDLIB_SetDriver(int driver);
signed char SOUNDLIB_Init(int mixRate, int maxChannels, unsigned int flags);
void SOUNDLIB_Close();
int SOUNDLIB_GetError();

SOUNDLIB_STREAM* SOUNDLIB_Stream_Create(SOUNDLIB_STREAMCALLBACK callback, int lengthBytes,
                                    unsigned int mode, int sampleRate, void* userData);
int SOUNDLIB_Stream_Play(int channel, SOUNDLIB_STREAM* stream);
signed char SOUNDLIB_Stream_Stop(SOUNDLIB_STREAM* stream);
signed char SOUNDLIB_Stream_Close(SOUNDLIB_STREAM* stream);
