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
// On X the client library reports the loss on whichever thread meets it. On
// Wayland nothing does: the graphics library takes a lost compositor for a
// window closed by the user. There the control loop calls endIfDisplayLost()
// after each look at the window's events.
//
// Returns false when the window is on neither an X display nor a Wayland
// compositor: there is nothing to watch then.
bool watchDisplayConnection(void (*onLost)());

// The descriptor of the Wayland connection the window is on, for the control
// loop to wait on; -1 when it is on none. Once watchDisplayConnection() ran.
int waylandConnection();

// On Wayland, when the connection was lost: ends the process as above, with
// onLost run first. Otherwise, and on every other window system, it returns
// at once. Main thread only.
void endIfDisplayLost();
