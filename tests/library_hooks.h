#pragma once

// Hooks into the graphics and maths libraries, for the unit tests, which link
// with --wrap=SDL_LockSurface and --wrap=sin.

#include <functional>

// When set, the next SDL_LockSurface fails, as it can on a hardware surface.
extern bool failNextLock;

// While set, called before every sine the program computes. A modulated step
// computes two, the modulator's first, after it has read the parameters: a
// key pressed there takes effect from the next step, as one pressed at any
// moment of that step would.
extern std::function<void()> beforeSine;
