#pragma once

#include <signal.h>

// Signals whose default action ends the process.
//
// Each of them gives the terminal back first and then ends the process by
// that same signal, so that the shell's status and any core dump stay what
// they would have been. The stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT)
// and Ctrl-Z are not among them: the console key layer answers those with
// an orderly shutdown and a suspension.
//
// A crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS)
// also names itself in one line on the console's original standard error,
// since the program's own standard error goes nowhere.
//
// SIGPIPE ends the program quietly when standard output is the closed pipe,
// as it does any filter. Raised by a write of ours to some other connection,
// it leaves that write to fail with EPIPE for its owner to report: the
// window system's connection, when its server dies, is one.
void handleFatalSignals();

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
