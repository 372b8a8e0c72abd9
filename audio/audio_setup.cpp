#include "audio/audio_setup.h"

#include <cstdio>
#include <cstdlib>

#include "app/failure_report.h"
#include "platform/console_keys.h"
#include "platform/audio/soundlib.h"
#include "synth/stream_format.h"

namespace {

constexpr float kRequiredVersion = 3.74f;
constexpr int kChannels = 32;

const char* const kSeparator = "---------------------------------------------------------\n";
const char* const kPrompt = "Press a corresponding number or ESC to quit\n";

struct OutputChoice {
    char key;
    const char* menuLine;
    int outputType;
};

// The menu numbers are not the type numbers.
constexpr OutputChoice kOutputMenu[] = {
    {'1', "1 - Direct Sound\n", SOUNDLIB_OUTPUT_DSOUND},
    {'2', "2 - Windows Multimedia Waveout\n", SOUNDLIB_OUTPUT_WINMM},
    {'3', "3 - ASIO\n", SOUNDLIB_OUTPUT_ASIO},
    {'4', "4 - NoSound\n", SOUNDLIB_OUTPUT_NOSOUND},
};

// No name for a type outside the numbering, nor for the one gap in it.
const char* outputTypeName(int outputType) {
    switch (outputType) {
        case SOUNDLIB_OUTPUT_NOSOUND: return "NoSound";
        case SOUNDLIB_OUTPUT_WINMM: return "Windows Multimedia Waveout";
        case SOUNDLIB_OUTPUT_DSOUND: return "Direct Sound";
        case SOUNDLIB_OUTPUT_OSS: return "Open Sound System";
        case SOUNDLIB_OUTPUT_ESD: return "Enlightment Sound Daemon";
        case SOUNDLIB_OUTPUT_ALSA: return "Alsa";
        case SOUNDLIB_OUTPUT_ASIO: return "ASIO";
        default: return "";
    }
}

// Reads the next key of a menu. ESC and the end of input leave the program
// with status 0; a stop signal ends it by that signal. Cursor and function
// keys arrive as several bytes: none of them is a menu choice.
//
// The process ends here, inside the menu: the start-up never returns on
// ESC, only initialised or failed, so its caller has no third way to handle.
signed char readMenuKey() {
    for (;;) {
        const KeyRead read = readKey();
        if (read.kind == KeyRead::stopRequested) endByStopSignal();
        if (read.kind == KeyRead::endOfInput || isLoneEscape(read)) std::exit(0);
        if (!read.inEscapeSequence) return read.code;
    }
}

void chooseOutputType() {
    std::printf("%s", kSeparator);
    std::printf("Output Type\n");
    std::printf("%s", kSeparator);
    for (const OutputChoice& choice : kOutputMenu) std::printf("%s", choice.menuLine);
    std::printf("%s", kSeparator);
    std::printf("%s", kPrompt);

    for (;;) {
        const signed char key = readMenuKey();
        for (const OutputChoice& choice : kOutputMenu) {
            if (key == choice.key) {
                SOUNDLIB_SetOutput(choice.outputType);
                return;
            }
        }
    }
}

void printDriverList() {
    std::printf("%s", kSeparator);
    std::printf("%s", outputTypeName(SOUNDLIB_GetOutput()));
    std::printf(" Driver list\n");
    std::printf("%s", kSeparator);
    for (int i = 0; i < SOUNDLIB_GetNumDrivers(); i++) {
        std::printf("%d - %s\n", i + 1, SOUNDLIB_GetDriverName(i));
    }
    std::printf("%s", kSeparator);
    std::printf("%s", kPrompt);
}

// Drivers are numbered from '1' on the screen; the keys after '9' in the
// character set (':' , ';' ...) reach the tenth driver and beyond. Codes
// from 128 up are negative and never choose anything.
void chooseDriver() {
    for (;;) {
        const int index = readMenuKey() - '1';
        if (index >= 0 && index < SOUNDLIB_GetNumDrivers()) {
            SOUNDLIB_SetDriver(index);
            return;
        }
    }
}

}  // namespace

bool setupAudioOutput() {
    if (SOUNDLIB_GetVersion() < kRequiredVersion) {
        std::printf("Error : You are using the wrong DLL version!  You should be using version %.02f\n",
                    static_cast<double>(kRequiredVersion));
        return false;
    }

    chooseOutputType();
    printDriverList();
    chooseDriver();

    if (SOUNDLIB_Init(mixRate, kChannels, 0)) return true;

    printFailure(audioErrorText(SOUNDLIB_GetError()));
    return false;
}

const char* audioErrorText(int code) {
    switch (code) {
        case SOUNDLIB_ERR_NONE: return "No errors";
        case SOUNDLIB_ERR_AFTER_INIT: return "Cannot call this command after SOUNDLIB_Init.  Call SOUNDLIB_Close first.";
        case SOUNDLIB_ERR_UNINITIALIZED: return "This command failed because SOUNDLIB_Init was not called";
        case SOUNDLIB_ERR_INIT: return "Error initializing output device.";
        case SOUNDLIB_ERR_DEVICE_BUSY: return "The output device is already in use and cannot be reused.";
        case SOUNDLIB_ERR_PLAY: return "Playing the sound failed.";
        case SOUNDLIB_ERR_OUTPUT_FORMAT:
            return "Soundcard does not support the features needed for this soundsystem (16bit stereo output)";
        case SOUNDLIB_ERR_COOPERATIVE_LEVEL: return "Error setting cooperative level for hardware.";
        case SOUNDLIB_ERR_CREATE_BUFFER: return "Error creating hardware sound buffer.";
        case SOUNDLIB_ERR_FILE_NOT_FOUND: return "File not found";
        case SOUNDLIB_ERR_FILE_FORMAT: return "Unknown file format";
        case SOUNDLIB_ERR_FILE_BAD: return "Error loading file";
        case SOUNDLIB_ERR_MEMORY: return "Not enough memory ";
        case SOUNDLIB_ERR_FILE_VERSION: return "The version number of this file format is not supported";
        case SOUNDLIB_ERR_INVALID_PARAM: return "An invalid parameter was passed to this function";
        case SOUNDLIB_ERR_NO_EAX: return "Tried to use an EAX command on a non EAX enabled channel or output.";
        case SOUNDLIB_ERR_NO_CHANNEL: return "Failed to allocate a new channel";
        case SOUNDLIB_ERR_RECORD: return "Recording not supported on this device";
        case SOUNDLIB_ERR_MEDIA_PLAYER: return "Required Mediaplayer codec is not installed";
        default: return "Unknown error";
    }
}
