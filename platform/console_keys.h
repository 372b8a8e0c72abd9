#pragma once

// The console key layer: one key at a time, without echo and without Enter.
//
// On a console, startConsoleKeys() switches input to key-at-a-time, no-echo
// mode and restores the console on every way out: normal exit, the stop
// requests (which the program answers with an orderly shutdown, see below)
// and, on POSIX terminals, Ctrl-Z (restored while suspended, re-applied on
// resume); the fatal signals and a lost display call restoreTerminal()
// themselves. When standard input is a pipe or a file, its bytes are the
// keys, in order.
//
// Stop requests: Ctrl-C, and SIGINT, SIGTERM, SIGHUP or SIGQUIT on POSIX
// systems; Ctrl-C, Ctrl-Break and closing the console window on Windows.
//
// Keys are codes as a console reads them. On a POSIX terminal a cursor or
// function key is its escape sequence, byte by byte; on a Windows console it
// is two codes, 0xE0 or 0 and then the key's scan code, as conio's _getch
// reads them. Either way only a lone ESC is the escape key.

struct KeyRead {
    enum Kind { key, endOfInput, stopRequested };
    Kind kind;
    signed char code;       // the byte, as a signed 8-bit code
    bool inEscapeSequence;  // part of a cursor or function key, not a lone ESC
};

constexpr signed char kEscapeKey = 27;

inline bool isLoneEscape(const KeyRead& read) {
    return read.kind == KeyRead::key && read.code == kEscapeKey && !read.inEscapeSequence;
}

void startConsoleKeys();

// Gives the terminal back as it was found, once; later calls do nothing.
// The one place that does it, for every way out. Safe in a signal handler.
void restoreTerminal();

// True when readKey() would return without waiting.
bool keyPending();

// Reads one key, waiting as long as it takes. Returns stopRequested once a
// stop request arrived, endOfInput at the end of input.
KeyRead readKey();

enum class WaitResult { keyPending, windowEvent, timedOut, stopRequested };

// Waits at most timeoutMs (without limit when it is negative) for a key, a
// stop request or, once watchWindowEvents() was called, something for the
// window. After the end of input only a stop request, the window or the
// timeout ends the wait.
WaitResult waitForKey(int timeoutMs);

// Has waitForKey() end with windowEvent as well when the window system has
// something for the program. On POSIX systems that is when displayConnection,
// the descriptor of the connection to the display (on X, its connection
// number), can be read. On Windows, where a window's messages go to the
// thread that made it, it is when a message waits in the calling thread's
// queue; displayConnection is not used. Call once, from the thread that
// waits for keys, the one that made the window.
void watchWindowEvents(int displayConnection);

// Has the waitForKey() under way, or else the next one, end with
// windowEvent. For a thread that may have taken the window's events into a
// library's own queue, where a wait on the window system does not see
// them. Safe from any thread, and before watchWindowEvents().
void wakeForWindowEvents();

// Whether a stop request arrived.
bool stopArrived();

// Restores the terminal and ends the process as the shell expects after the
// stop request that arrived (by that signal on POSIX systems), or with status
// 0 when none did. Whatever else must be shut down is the caller's to do
// first.
[[noreturn]] void endByStopSignal();
