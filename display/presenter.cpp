#include "display/presenter.h"

bool Presenter::blockDone(SDL_Surface* surface, bool drewPicture) {
    // Whether the window can be seen: shown, and not minimised. Asked every
    // block, before anything else, because the answer changes with what the
    // user does to the window, not with the picture. Nothing a hidden
    // window is given reaches the screen; its restore asks for the picture.
    const bool seen = (SDL_GetAppState() & SDL_APPACTIVE) != 0;
    owed_ |= drewPicture;
    owed_ |= asked_.exchange(false, std::memory_order_relaxed);
    if (!owed_ || !seen) return false;
    owed_ = false;
    SDL_Flip(surface);
    if (const auto afterPresent = afterPresent_.load()) afterPresent();
    return true;
}
