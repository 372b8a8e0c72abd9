#pragma once

// Hooks into the graphics and maths libraries, for the unit tests, which link
// with --wrap=SDL_LockSurface, --wrap=SDL_Flip, --wrap=SDL_GetAppState and
// --wrap=sin.

#include <SDL.h>

#include <functional>
#include <optional>

// When set, the next SDL_LockSurface fails, as it can on a hardware surface.
extern bool failNextLock;

// While set, called before every sine the program computes. A modulated step
// computes two, the modulator's first, after it has read the parameters: a
// key pressed there takes effect from the next step, as one pressed at any
// moment of that step would.
extern std::function<void()> beforeSine;

// How many times SDL_Flip was called. Only the library's own video surface
// is flipped for real: some builds of the library do not check.
extern int flips;

// When set, what SDL_GetAppState answers: the window shown or minimised.
extern std::optional<Uint8> appState;
