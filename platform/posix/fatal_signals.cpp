#include "platform/fatal_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console_keys.h"
#include "platform/posix/signals.h"
#include "platform/standard_streams.h"

namespace {

// The line a crash names itself with, for each of kCrashSignals.
const char* crashLine(int sig) {
    switch (sig) {
        case SIGSEGV: return "amtone: Segmentation fault (SIGSEGV)\n";
        case SIGBUS: return "amtone: Bus error (SIGBUS)\n";
        case SIGFPE: return "amtone: Floating point exception (SIGFPE)\n";
        case SIGILL: return "amtone: Illegal instruction (SIGILL)\n";
        case SIGABRT: return "amtone: Aborted (SIGABRT)\n";
        case SIGTRAP: return "amtone: Trace/breakpoint trap (SIGTRAP)\n";
        case SIGSYS: return "amtone: Bad system call (SIGSYS)\n";
        default: return "";
    }
}

// The rest of the signals that end a process by default, but for SIGPIPE and
// the real-time signals, which are set up on their own.
constexpr int kQuietFatalSignals[] = {SIGUSR1, SIGUSR2,  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                      SIGXFSZ, SIGPWR,   SIGSTKFLT, SIGIO};

void writeAll(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(fd, text, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

// The terminal is given back before the signal ends us.
[[noreturn]] void endRestored(int sig) {
    restoreTerminal();
    endBySignal(sig);
}

void onQuietFatalSignal(int sig) { endRestored(sig); }

void onCrashSignal(int sig) {
    restoreTerminal();
    writeAll(originalStandardError(), crashLine(sig));
    endBySignal(sig);
}

// The kernel raises SIGPIPE in the writing thread as if the process had
// sent it to itself; another process's kill names that process instead.
bool raisedByOurOwnWrite(const siginfo_t* info) {
    return info->si_code == SI_USER && info->si_pid == getpid();
}

bool standardOutputClosed() {
    pollfd output = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

void onBrokenPipe(int sig, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (raisedByOurOwnWrite(info) && !standardOutputClosed()) {
        errno = savedErrno;
        return;
    }
    endRestored(sig);
}

// While one fatal signal is being handled, no other asynchronous one may cut
// in; a fault inside the handler still ends the process by its default.
void install(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = asynchronousSignals();
    sigaction(sig, &action, nullptr);
}

void installBrokenPipeHandler() {
    struct sigaction action {};
    action.sa_sigaction = onBrokenPipe;
    action.sa_mask = asynchronousSignals();
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

// A fault on this thread, or on any thread it starts, must reach the
// handler rather than end the process with the terminal left in key mode.
void keepCrashSignalsDeliverable() {
    const sigset_t crashes = crashSignals();
    pthread_sigmask(SIG_UNBLOCK, &crashes, nullptr);
}

}  // namespace

void handleFatalSignals() {
    for (const int sig : kCrashSignals) install(sig, onCrashSignal);
    for (const int sig : kQuietFatalSignals) install(sig, onQuietFatalSignal);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) install(sig, onQuietFatalSignal);
    installBrokenPipeHandler();
    keepCrashSignalsDeliverable();
}
