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

struct CrashSignal {
    int number;
    const char* line;
};

constexpr CrashSignal kCrashSignals[] = {
    {SIGSEGV, "amtone: Segmentation fault (SIGSEGV)\n"},
    {SIGBUS, "amtone: Bus error (SIGBUS)\n"},
    {SIGFPE, "amtone: Floating point exception (SIGFPE)\n"},
    {SIGILL, "amtone: Illegal instruction (SIGILL)\n"},
    {SIGABRT, "amtone: Aborted (SIGABRT)\n"},
    {SIGTRAP, "amtone: Trace/breakpoint trap (SIGTRAP)\n"},
    {SIGSYS, "amtone: Bad system call (SIGSYS)\n"},
};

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

void onQuietFatalSignal(int sig) { endBySignal(sig); }

void onCrashSignal(int sig) {
    restoreTerminal();
    for (const CrashSignal& crash : kCrashSignals) {
        if (crash.number == sig) writeAll(originalStandardError(), crash.line);
    }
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
    endBySignal(sig);
}

sigset_t crashSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const CrashSignal& crash : kCrashSignals) sigaddset(&set, crash.number);
    return set;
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
    const sigset_t crashes = crashSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &crashes, nullptr);
}

}  // namespace

void handleFatalSignals() {
    for (const CrashSignal& crash : kCrashSignals) install(crash.number, onCrashSignal);
    for (const int sig : kQuietFatalSignals) install(sig, onQuietFatalSignal);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) install(sig, onQuietFatalSignal);
    installBrokenPipeHandler();
    keepCrashSignalsDeliverable();
}

void endBySignal(int sig) {
    restoreTerminal();
    raiseWithDefaultAction(sig);
    _exit(128 + sig);  // only if the signal did not end us
}

void raiseWithDefaultAction(int sig) {
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

sigset_t asynchronousSignals() {
    sigset_t asynchronous;
    sigfillset(&asynchronous);
    for (const CrashSignal& crash : kCrashSignals) sigdelset(&asynchronous, crash.number);
    return asynchronous;
}
