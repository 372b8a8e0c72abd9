#pragma once

// Standard input from a pipe or a file, for the console key layer. Neither
// can be waited on with a timeout, so a thread of ours reads them, blocking,
// and hands the bytes over with an event that is set while any of them, or
// the end of input, waits.

#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>

class PipeReader {
  public:
    // Starts the thread that reads input until its end.
    void start(HANDLE input);

    // Ends the thread, also when it is blocked in a read, and waits for it.
    // A read blocked on a pipe returns when cancelled, a read of a file on
    // its own. Where the system cannot cancel it (Wine cannot), the thread
    // is left to end with the process, which is about to exit: waiting for
    // a writer that may never write would hang the exit.
    void stop();

    // Set while a byte or the end of input waits.
    HANDLE available() const { return available_; }

    // The next byte, or -1 at the end of input; only once available() is set.
    int take();

    // Whether a byte or the end of input waits.
    bool hasBytes();

  private:
    static DWORD WINAPI run(void* self);
    void readUntilEnd();

    HANDLE input_ = INVALID_HANDLE_VALUE;
    HANDLE thread_ = nullptr;
    HANDLE available_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::deque<unsigned char> bytes_;  // guarded by mutex_
    bool ended_ = false;               // guarded by mutex_
};
