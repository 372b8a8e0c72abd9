#include "platform/display_connection.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Long enough for the terminal, two lines and the stream's stop, which take
// milliseconds; short enough that a cleanup stuck on the dead connection
// still ends the program promptly.
constexpr auto kLossGrace = std::chrono::seconds(1);

std::atomic<void (*)()> lossCallback{nullptr};
std::atomic<bool> lossClaimed{false};

// Ends the process should the cleanup after a loss not finish in time. A
// cleanup that does finish stops and joins it.
class Watchdog {
  public:
    Watchdog() : thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (!finished_.wait_for(lock, kLossGrace, [this] { return done_; })) _exit(1);
    }

    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;  // guarded by mutex_
    std::thread thread_;  // last: it starts once the rest exists
};

// The X client library still holds the connection's lock here, so any other
// thread using the connection is already waiting on it for good; this one
// joins them until the process ends.
[[noreturn]] void waitForTheEnd() {
    for (;;) pause();
}

[[noreturn]] void endAfterLoss() {
    if (lossClaimed.exchange(true)) waitForTheEnd();
    {
        Watchdog watchdog;
        lossCallback.load()();
    }
    _exit(1);
}

// Called by the X client library on the thread that found the connection
// gone. Returning would hand control back to the library, whose next step
// is exit() and the exit handlers that hang.
int onConnectionLost(Display*) { endAfterLoss(); }

// --- Wayland -----------------------------------------------------------
//
// SDL 1.2's window information knows only X. The 1.2 compatibility layer
// hands out the SDL 2 window under it (SDL12COMPAT_GetWindow), and SDL 2's
// window information names the Wayland display. Both libraries are loaded
// already when the window is open; we look them up rather than link them,
// so that the program still runs on SDL 1.2 itself and without Wayland.

// SDL 2's SDL_SysWMinfo as far as we read it. Its layout is part of SDL 2's
// stable ABI; asking as version 2.0.6, the first to give the Wayland
// display, has SDL fill in no more than the display and the surface.
struct Sdl2WindowInfo {
    struct { unsigned char major, minor, patch; } version{2, 0, 6};
    int subsystem = 0;
    union {
        struct {
            void* display;
            void* surface;
        } wayland;
        unsigned char size[64];  // the union's size in SDL 2, whatever it holds
    } info{};
};
constexpr int kSdl2SubsystemWayland = 6;  // SDL_SYSWM_WAYLAND

void* waylandDisplay = nullptr;          // main thread only, set once
int (*waylandError)(void*) = nullptr;    // wl_display_get_error
int waylandDescriptor = -1;

template <typename Function>
Function symbol(void* library, const char* name) {
    return library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
}

void findWaylandConnection() {
    // RTLD_DEFAULT is a null handle: looked up without symbol(), which takes
    // null for a library that is not loaded.
    const auto compatWindow = reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "SDL12COMPAT_GetWindow"));
    void* sdl2 = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    void* wayland = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
    const auto windowInfo = symbol<int (*)(void*, Sdl2WindowInfo*)>(sdl2, "SDL_GetWindowWMInfo");
    const auto getFd = symbol<int (*)(void*)>(wayland, "wl_display_get_fd");
    const auto getError = symbol<int (*)(void*)>(wayland, "wl_display_get_error");
    void* window = compatWindow ? compatWindow() : nullptr;
    Sdl2WindowInfo info;
    if (window && windowInfo && getFd && getError && windowInfo(window, &info) &&
        info.subsystem == kSdl2SubsystemWayland && info.info.wayland.display) {
        waylandDisplay = info.info.wayland.display;
        waylandError = getError;
        waylandDescriptor = getFd(waylandDisplay);
    }
    // Both stay loaded for the graphics library; these only drop our counts.
    if (wayland) dlclose(wayland);
    if (sdl2) dlclose(sdl2);
}

// A compositor that ended leaves its end of the socket closed: the hang-up
// shows at once, before anything read from the connection has failed.
bool hungUp(int descriptor) {
    pollfd fd = {descriptor, POLLIN, 0};
    return poll(&fd, 1, 0) == 1 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

bool watchDisplayConnection(void (*onLost)()) {
    lossCallback.store(onLost);
    // The graphics library loads the X client library at run time, and only
    // when it uses X: if it is not loaded, the window is elsewhere. SDL 2
    // may have loaded it while it tried X before it settled on Wayland, so
    // the window itself is asked first.
    findWaylandConnection();
    if (waylandDisplay) return true;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!x11) return false;
    using SetIoErrorHandler = XIOErrorHandler (*)(XIOErrorHandler);
    const auto setHandler = symbol<SetIoErrorHandler>(x11, "XSetIOErrorHandler");
    if (setHandler) {
        setHandler(onConnectionLost);
    }
    dlclose(x11);
    return setHandler != nullptr;
}

int waylandConnection() { return waylandDescriptor; }

// SDL 2 reports a Wayland connection it found dead as a request to quit, the
// same event as a window closed by the user, and only once: the connection's
// own state tells them apart.
void endIfDisplayLost() {
    if (!waylandDisplay) return;
    if (waylandError(waylandDisplay) != 0 || hungUp(waylandDescriptor)) endAfterLoss();
}
