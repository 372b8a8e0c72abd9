#pragma once

#include <SDL.h>

#include <atomic>

// Puts the surface on the window, but only when what the window shows would
// change. Presenting is most of what a block costs once a window is open:
// the graphics library copies the whole 640x480 surface out, and the window
// system draws it again. With the parameters standing the
// picture is the same block after block, so only these present:
//   - a new picture (the first one, or one after a key);
//   - a request, when the window system lost what the window showed (the
//     window was exposed after being covered, restored, or shown again);
//   - a new picture or a request that came while the window could not be
//     seen, once it can again.
// The surface itself is drawn only by the streaming thread, and only when
// the picture changes, so a present, whoever makes it, never shows a
// picture half drawn.
class Presenter {
public:
    // From any thread: the window lost its picture; the next block presents
    // it again.
    void presentAgain() { asked_.store(true, std::memory_order_relaxed); }

    // Called on the presenting thread after every present: the graphics
    // library may have taken the window's events into its own queue there,
    // where a wait for them cannot see them.
    void setAfterPresent(void (*afterPresent)()) { afterPresent_.store(afterPresent); }

    // The streaming thread, once a block, after drawing: drewPicture says
    // that the surface now holds a picture the window has not shown.
    // Returns whether it presented.
    bool blockDone(SDL_Surface* surface, bool drewPicture);

private:
    std::atomic<bool> asked_{false};
    bool owed_ = false;  // streaming thread only: a present waits for the window to be seen
    std::atomic<void (*)()> afterPresent_{nullptr};
};
