#pragma once

// The connection to the window system that the graphics library opens.
//
// Left alone, losing it (the server ended, the session closed, a forwarded
// connection dropped) makes the X client library call exit() on whichever
// thread noticed, and the graphics library's exit handler then loops on the
// dead connection: the process spins, deaf to every signal but SIGKILL.
// watchDisplayConnection() puts an ending of our own in its place.

// Call once the window is open. When the connection is lost, onLost runs
// once, on the thread that noticed first, and the process then ends with
// status 1 without running any exit handler. Every other thread that runs
// into the lost connection stays there until that end. Should onLost not
// have returned within a second, the process ends all the same.
//
// Returns false when the window is on no X display: there is nothing to
// watch then.
bool watchDisplayConnection(void (*onLost)());
