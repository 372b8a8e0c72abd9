#include "platform/console_screen.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

UINT savedOutputCodePage = 0;

void restoreOutputCodePage() {
    if (savedOutputCodePage != 0) SetConsoleOutputCP(savedOutputCodePage);
}

bool outputIsConsole() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace

// The sound system names devices in UTF-8; the console's own code page
// (437, 850, 1252...) would print their accented letters as two wrong ones.
void prepareConsoleOutput() {
    // The C runtime takes line buffering for full buffering. To a console
    // it writes each printf at once as it is; to a pipe or a file it would
    // hold everything back: unbuffered, every line goes out at once.
    if (!outputIsConsole()) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        return;
    }
    savedOutputCodePage = GetConsoleOutputCP();
    if (savedOutputCodePage == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) {
        savedOutputCodePage = 0;
        return;
    }
    // The console outlives the program: give its code page back on every
    // way out through exit().
    std::atexit(restoreOutputCodePage);
}

// cmd's own command: Windows has no "clear".
void clearConsole() {
    if (!outputIsConsole()) return;
    std::fflush(stdout);
    [[maybe_unused]] const int status = std::system("cls");
}
