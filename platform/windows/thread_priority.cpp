#include "platform/thread_priority.h"

// PortAudio's Windows hosts raise their own callback threads' priority,
// and Windows' scheduler favours a thread that wakes from a wait: the
// stream's thread is left as it is.
void raiseThisThreadToRealTime() {}
