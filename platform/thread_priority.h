#pragma once

// The threads that feed the output device run before other work on the
// machine when the system allows it, so that a busy process beside the
// program does not hold back the sound. A thread that may not be raised
// runs as it was: nothing is reported, and the device buffer's own
// adaptation covers what scheduling then costs.

// Raises the calling thread to the lowest real-time priority, if allowed.
void raiseThisThreadToRealTime();
