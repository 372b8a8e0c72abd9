#pragma once

#include <SDL.h>

#include <atomic>

#include "display/presenter.h"

class Oscillator;

// The program-wide objects: set once during start-up, before the stream
// exists, and kept until the process ends. After start-up only the audio
// thread draws into screen.
extern SDL_Surface* screen;
extern Oscillator* carrier;
extern Oscillator* modulator;

// Presents screen for the streaming thread; the control loop asks it to
// present again when the window system lost the picture.
extern Presenter presenter;

// Set once the connection to the display is lost. A call into a lost
// connection never returns, so from then on nothing is drawn.
extern std::atomic<bool> displayLost;

// The stream block handed to the audio library: 16384 frames, about 371.5 ms.
constexpr int streamBlockBytes = 65536;
