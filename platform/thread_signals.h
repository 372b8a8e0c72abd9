#pragma once

#include <functional>

// Stop requests belong to the main thread, which answers them with an
// orderly shutdown. The audio layer's own threads, and the threads the sound
// system starts for it, keep the asynchronous signals off them; faults stay
// deliverable everywhere. Where the system has no per-thread signals (Windows
// delivers console control events on a thread of its own) both do nothing
// more than run what they are given.

// For a thread of ours, first thing.
void keepAsynchronousSignalsOffThisThread();

// Runs start with the asynchronous signals kept off this thread, so that any
// thread it creates inherits that; then puts this thread's mask back.
void withAsynchronousSignalsOff(const std::function<void()>& start);
