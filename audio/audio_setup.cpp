#include "audio/audio_setup.h"

#include <cstdio>
#include <cstdlib>

#include "app/failure_report.h"
#include "platform/console_keys.h"
#include "platform/audio/fsound.h"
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
    {'1', "1 - Direct Sound\n", FSOUND_OUTPUT_DSOUND},
    {'2', "2 - Windows Multimedia Waveout\n", FSOUND_OUTPUT_WINMM},
    {'3', "3 - ASIO\n", FSOUND_OUTPUT_ASIO},
    {'4', "4 - NoSound\n", FSOUND_OUTPUT_NOSOUND},
};

// No name for a type outside the numbering, nor for the one gap in it.
const char* outputTypeName(int outputType) {
    switch (outputType) {
        case FSOUND_OUTPUT_NOSOUND: return "NoSound";
        case FSOUND_OUTPUT_WINMM: return "Windows Multimedia Waveout";
        case FSOUND_OUTPUT_DSOUND: return "Direct Sound";
        case FSOUND_OUTPUT_OSS: return "Open Sound System";
        case FSOUND_OUTPUT_ESD: return "Enlightment Sound Daemon";
        case FSOUND_OUTPUT_ALSA: return "Alsa";
        case FSOUND_OUTPUT_ASIO: return "ASIO";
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
                FSOUND_SetOutput(choice.outputType);
                return;
            }
        }
    }
}

void printDriverList() {
    std::printf("%s", kSeparator);
    std::printf("%s", outputTypeName(FSOUND_GetOutput()));
    std::printf(" Driver list\n");
    std::printf("%s", kSeparator);
    for (int i = 0; i < FSOUND_GetNumDrivers(); i++) {
        std::printf("%d - %s\n", i + 1, FSOUND_GetDriverName(i));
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
        if (index >= 0 && index < FSOUND_GetNumDrivers()) {
            FSOUND_SetDriver(index);
            return;
        }
    }
}

}  // namespace

bool setupAudioOutput() {
    if (FSOUND_GetVersion() < kRequiredVersion) {
        std::printf("Error : You are using the wrong DLL version!  You should be using FMOD %.02f\n",
                    static_cast<double>(kRequiredVersion));
        return false;
    }

    chooseOutputType();
    printDriverList();
    chooseDriver();

    if (FSOUND_Init(mixRate, kChannels, 0)) return true;

    printFailure(audioErrorText(FSOUND_GetError()));
    return false;
}

const char* audioErrorText(int code) {
    switch (code) {
        case FSOUND_ERR_NONE: return "No errors";
        case FSOUND_ERR_AFTER_INIT: return "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.";
        case FSOUND_ERR_UNINITIALIZED: return "This command failed because FSOUND_Init was not called";
        case FSOUND_ERR_INIT: return "Error initializing output device.";
        case FSOUND_ERR_DEVICE_BUSY: return "The output device is already in use and cannot be reused.";
        case FSOUND_ERR_PLAY: return "Playing the sound failed.";
        case FSOUND_ERR_OUTPUT_FORMAT:
            return "Soundcard does not support the features needed for this soundsystem (16bit stereo output)";
        case FSOUND_ERR_COOPERATIVE_LEVEL: return "Error setting cooperative level for hardware.";
        case FSOUND_ERR_CREATE_BUFFER: return "Error creating hardware sound buffer.";
        case FSOUND_ERR_FILE_NOT_FOUND: return "File not found";
        case FSOUND_ERR_FILE_FORMAT: return "Unknown file format";
        case FSOUND_ERR_FILE_BAD: return "Error loading file";
        case FSOUND_ERR_MEMORY: return "Not enough memory ";
        case FSOUND_ERR_FILE_VERSION: return "The version number of this file format is not supported";
        case FSOUND_ERR_INVALID_PARAM: return "An invalid parameter was passed to this function";
        case FSOUND_ERR_NO_EAX: return "Tried to use an EAX command on a non EAX enabled channel or output.";
        case FSOUND_ERR_NO_CHANNEL: return "Failed to allocate a new channel";
        case FSOUND_ERR_RECORD: return "Recording not supported on this device";
        case FSOUND_ERR_MEDIA_PLAYER: return "Required Mediaplayer codec is not installed";
        default: return "Unknown error";
    }
}
