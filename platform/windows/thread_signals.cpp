#include "platform/thread_signals.h"

// Console control events arrive on a thread the system creates for them, and
// the C runtime's signals are per process: there is no mask to set.
void keepAsynchronousSignalsOffThisThread() {}

void withAsynchronousSignalsOff(const std::function<void()>& start) { start(); }
