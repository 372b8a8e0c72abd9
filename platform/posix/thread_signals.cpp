/*
 * Blocks every signal except the crash signals on the calling thread, either for good or only
 * while a start callback creates threads that inherit that mask.
 */
#include "platform/thread_signals.h"

#include <pthread.h>

#include "platform/posix/signals.h"

void keepAsynchronousSignalsOffThisThread() {
    const sigset_t asynchronous = asynchronousSignals();
    pthread_sigmask(SIG_BLOCK, &asynchronous, nullptr);
}

void withAsynchronousSignalsOff(const std::function<void()>& start) {
    const sigset_t asynchronous = asynchronousSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &asynchronous, &previous);
    start();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
