#include "platform/posix/signals.h"

#include <pthread.h>
#include <unistd.h>

void endBySignal(int sig) {
    raiseWithDefaultAction(sig);
    // Only if the signal did not end us: a status the shell reads as that
    // signal's. _exit, since this runs in signal handlers too.
    _exit(128 + sig);
}

void raiseWithDefaultAction(int sig) {
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

sigset_t crashSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kCrashSignals) sigaddset(&set, sig);
    return set;
}

sigset_t asynchronousSignals() {
    sigset_t asynchronous;
    sigfillset(&asynchronous);
    for (const int sig : kCrashSignals) sigdelset(&asynchronous, sig);
    return asynchronous;
}
