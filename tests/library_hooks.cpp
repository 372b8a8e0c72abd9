#include "tests/library_hooks.h"

#include <SDL.h>

bool failNextLock = false;
std::function<void()> beforeSine;

extern "C" int __real_SDL_LockSurface(SDL_Surface* surface);
extern "C" int __wrap_SDL_LockSurface(SDL_Surface* surface) {
    if (failNextLock) {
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
