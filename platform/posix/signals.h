#pragma once

#include <signal.h>

// Signal plumbing shared by the POSIX console key layer, the fatal signal
// handlers and the threads of the audio layer. It knows nothing of the
// terminal: whoever ends the process gives the terminal back first.

// The signals a fault raises on the thread that caused it, and abort's.
// Every thread keeps them deliverable, so that a crash anywhere reaches the
// handler that gives the terminal back.
inline constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Ends the process by sig, whatever its handler. Safe in a signal handler.
[[noreturn]] void endBySignal(int sig);

// Delivers sig to this thread with its default action, even from inside
// its own handler: the process ends, or stops until SIGCONT and returns.
// Safe in a signal handler.
void raiseWithDefaultAction(int sig);

// kCrashSignals as a set.
sigset_t crashSignals();

// Every signal but the crash signals. A thread that must leave the
// asynchronous ones to the main thread blocks these: a fault on it still
// reaches the handler that gives the terminal back.
sigset_t asynchronousSignals();
