// Test-only: whether the graphics library can open a window where the
// environment points it. Opens a small window and closes it again. Status 0
// when it could, 1 with the library's reason on stderr when it could not;
// a library that crashes trying ends by its signal, which the tests read as
// "this machine cannot test that window system".

#include <SDL.h>

#include <cstdio>

int main(int, char**) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !SDL_SetVideoMode(64, 48, 32, SDL_SWSURFACE)) {
        std::fprintf(stderr, "%s\n", SDL_GetError());
        return 1;
    }
    SDL_Quit();
    return 0;
}
