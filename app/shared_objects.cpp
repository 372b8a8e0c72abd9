/*
 * Defines the program-wide objects; each starts null, false or default-constructed.
 */
#include "app/shared_objects.h"

SDL_Surface* screen = nullptr;
Oscillator* carrier = nullptr;
Oscillator* modulator = nullptr;
Presenter presenter;
std::atomic<bool> displayLost{false};
