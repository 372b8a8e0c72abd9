#pragma once

#include <signal.h>

// Signal plumbing shared by the POSIX console key layer, the fatal signal
// handlers and the threads of the audio layer.

// Restores the terminal and ends the process by sig, whatever its handler.
// Safe in a signal handler.
[[noreturn]] void endBySignal(int sig);

// Delivers sig to this thread with its default action, even from inside
// its own handler: the process ends, or stops until SIGCONT and returns.
// Safe in a signal handler.
void raiseWithDefaultAction(int sig);

// Every signal but the crash signals. A thread that must leave the
// asynchronous ones to the main thread blocks these: a fault on it still
// reaches the handler that gives the terminal back.
sigset_t asynchronousSignals();
