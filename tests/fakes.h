#pragma once

// Scripted stand-ins of the audio library and of the console keys, linked
// into the unit tests in place of the real platform layers, and hooks into
// the graphics and maths libraries, which the unit tests link with
// --wrap=SDL_LockSurface and --wrap=sin.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/console_keys.h"

struct FakeAudioLibrary {
    float version = 3.74f;
    // Drivers listed for each output type in use.
    std::vector<std::string> drivers = {"Primary Sound Driver"};
    // When set, the type FSOUND_GetOutput reports instead of the one set.
    std::optional<int> reportedOutput;
    signed char initResult = 1;
    int initError = 0;

    // What the program did.
    std::vector<int> outputsSet;
    std::vector<int> driversSet;
    int initCalls = 0;
    int outputInUse = -1;
};

extern FakeAudioLibrary fakeAudio;
void resetFakeAudio();

// Keys handed out in order; when they run out the input has ended.
extern std::deque<KeyRead> fakeKeys;
void scriptKeys(const std::string& keys);
void scriptKey(KeyRead read);

// When set, the next SDL_LockSurface fails, as it can on a hardware surface.
extern bool failNextLock;

// While set, called before every sine the program computes. A modulated step
// computes two, the modulator's first, after it has read the parameters: a
// key pressed there takes effect from the next step, as one pressed at any
// moment of that step would.
extern std::function<void()> beforeSine;
