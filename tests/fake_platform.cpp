/*
 * Implements the audio library calls and the console key reads over the globals fakeAudio and
 * fakeKeys. A test scripts behaviour by setting fields and queuing keys before the call, then
 * reads back the recorded outputs, drivers and init count.
 */
#include <cstdlib>

#include "platform/audio/soundlib.h"
#include "tests/fakes.h"

FakeAudioLibrary fakeAudio;
std::deque<KeyRead> fakeKeys;

void resetFakeAudio() { fakeAudio = FakeAudioLibrary{}; }

void scriptKeys(const std::string& keys) {
    for (const char c : keys) fakeKeys.push_back({KeyRead::key, static_cast<signed char>(c), false});
}

void scriptKey(KeyRead read) { fakeKeys.push_back(read); }

float SOUNDLIB_GetVersion() { return fakeAudio.version; }

// Records each type asked for, makes it the type in use, and always reports success.
signed char SOUNDLIB_SetOutput(int outputType) {
    fakeAudio.outputsSet.push_back(outputType);
    fakeAudio.outputInUse = outputType;
    return 1;
}

// When reportedOutput is set, it overrides the type in use.
int SOUNDLIB_GetOutput() { return fakeAudio.reportedOutput.value_or(fakeAudio.outputInUse); }
int SOUNDLIB_GetNumDrivers() { return static_cast<int>(fakeAudio.drivers.size()); }
// at() throws on an index outside the listed drivers.
const char* SOUNDLIB_GetDriverName(int driver) { return fakeAudio.drivers.at(driver).c_str(); }

signed char SOUNDLIB_SetDriver(int driver) {
    fakeAudio.driversSet.push_back(driver);
    return 1;
}

// The arguments are ignored; the result comes from initResult as set by the test.
signed char SOUNDLIB_Init(int, int, unsigned int) {
    fakeAudio.initCalls++;
    return fakeAudio.initResult;
}

int SOUNDLIB_GetError() { return fakeAudio.initError; }

bool keyPending() { return !fakeKeys.empty(); }

KeyRead readKey() {
    // An empty queue reads as the end of input, which the menus take as a request to quit.
    if (fakeKeys.empty()) return {KeyRead::endOfInput, 0, false};
    const KeyRead read = fakeKeys.front();
    fakeKeys.pop_front();
    return read;
}

// Never reports a stop, so stops arrive only as scripted stopRequested reads.
bool stopArrived() { return false; }

// A stop in a menu ends the process; status 3 tells the tests it was this.
void endByStopSignal() { std::exit(3); }
