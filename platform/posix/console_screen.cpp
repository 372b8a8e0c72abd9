#include "platform/console_screen.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// A POSIX terminal takes the bytes as they come; its locale decides.
void prepareConsoleOutput() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

void clearConsole() {
    if (!isatty(STDOUT_FILENO)) return;
    std::fflush(stdout);
    [[maybe_unused]] const int status = std::system("clear");
}
