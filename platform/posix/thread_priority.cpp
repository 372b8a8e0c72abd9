#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>

// The lowest round-robin priority: above every ordinary thread, below the
// sound server's own (PipeWire's and PulseAudio's data threads ask for far
// more), so that the program never holds back the server it plays
// through. Round-robin rather than first-in-first-out, so that two of our
// threads share a core fairly. A user without RLIMIT_RTPRIO is refused
// (EPERM) and keeps the ordinary policy.
void raiseThisThreadToRealTime() {
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &priority);
}
