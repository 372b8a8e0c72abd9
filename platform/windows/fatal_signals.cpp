#include "platform/fatal_signals.h"

#include <io.h>

#include <csignal>
#include <cstring>

#include "platform/console_keys.h"
#include "platform/standard_streams.h"

namespace {

struct CrashSignal {
    int number;
    const char* line;
};

// The C runtime's signals for a fault, an abort and an illegal instruction.
constexpr CrashSignal kCrashSignals[] = {
    {SIGSEGV, "amtone: Segmentation fault (SIGSEGV)\n"},
    {SIGFPE, "amtone: Floating point exception (SIGFPE)\n"},
    {SIGILL, "amtone: Illegal instruction (SIGILL)\n"},
    {SIGABRT, "amtone: Aborted (SIGABRT)\n"},
};

void onCrashSignal(int sig) {
    restoreTerminal();
    for (const CrashSignal& crash : kCrashSignals) {
        if (crash.number != sig) continue;
        _write(originalStandardError(), crash.line, static_cast<unsigned>(std::strlen(crash.line)));
    }
    // The runtime has already put the default action back: ending by it
    // keeps the exit code a crash has.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void handleFatalSignals() {
    for (const CrashSignal& crash : kCrashSignals) std::signal(crash.number, onCrashSignal);
}
