/*
 * Gives each wrapped library call an override the tests control: the linker routes calls to these
 * __wrap_ functions, which check the variables declared in the header and otherwise pass through
 * to the __real_ symbols.
 */
#include "tests/library_hooks.h"

#include <SDL.h>

bool failNextLock = false;
std::function<void()> beforeSine;
int flips = 0;
std::optional<Uint8> appState;

extern "C" int __real_SDL_LockSurface(SDL_Surface* surface);
extern "C" int __wrap_SDL_LockSurface(SDL_Surface* surface) {
    if (failNextLock) {
        // The flag is cleared before returning, so one setting fails only the next lock.
        failNextLock = false;
        return -1;
    }
    return __real_SDL_LockSurface(surface);
}

extern "C" double __real_sin(double x);
extern "C" double __wrap_sin(double x) {
    if (beforeSine) beforeSine();
    return __real_sin(x);
}

extern "C" int __real_SDL_Flip(SDL_Surface* surface);
extern "C" int __wrap_SDL_Flip(SDL_Surface* surface) {
    // The count goes up before the surface check, so flips of other surfaces are counted too.
    flips++;
    return surface == SDL_GetVideoSurface() ? __real_SDL_Flip(surface) : 0;
}

extern "C" Uint8 __real_SDL_GetAppState();
extern "C" Uint8 __wrap_SDL_GetAppState() { return appState ? *appState : __real_SDL_GetAppState(); }
