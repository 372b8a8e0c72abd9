#pragma once

// The ways the system ends a process that the program did not choose.
//
// Each of them gives the console back first. On POSIX systems these are the
// signals whose default action ends the process: each ends it by that same
// signal after the terminal is restored, so that the shell's status and any
// core dump stay what they would have been. On Windows they are the C
// runtime's crash signals. A crash also names itself in one line on the
// console's original standard error, since the program's own standard error
// goes nowhere.
//
// The stop requests (Ctrl-C and its kin) are not among them: the console key
// layer answers those with an orderly shutdown.
void handleFatalSignals();
