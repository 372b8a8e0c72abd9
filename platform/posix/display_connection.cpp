#include "platform/display_connection.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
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

// Called by the X client library on the thread that found the connection
// gone. Returning would hand control back to the library, whose next step
// is exit() and the exit handlers that hang.
int onConnectionLost(Display*) {
    if (lossClaimed.exchange(true)) waitForTheEnd();
    {
        Watchdog watchdog;
        lossCallback.load()();
    }
    _exit(1);
}

}  // namespace

bool watchDisplayConnection(void (*onLost)()) {
    // The graphics library loads the X client library at run time, and only
    // when it uses X: if it is not loaded, the window is elsewhere.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!x11) return false;
    using SetIoErrorHandler = XIOErrorHandler (*)(XIOErrorHandler);
    const auto setHandler = reinterpret_cast<SetIoErrorHandler>(dlsym(x11, "XSetIOErrorHandler"));
    if (setHandler) {
        lossCallback.store(onLost);
        setHandler(onConnectionLost);
    }
    dlclose(x11);
    return setHandler != nullptr;
}
