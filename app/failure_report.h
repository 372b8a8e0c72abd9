#pragma once

// How the program reports a failure on the console: "Error!" on a line of
// its own, then what failed on the next. The audio start-up, the window and
// the stream all report this way; a failure at start-up then ends the
// process with status 1.

void printFailure(const char* reason);

// Prints the failure and ends the process with status 1. The exit handlers
// run: they give the terminal back and shut the graphics library down.
[[noreturn]] void endWithFailure(const char* reason);
