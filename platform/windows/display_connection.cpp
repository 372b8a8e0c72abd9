#include "platform/display_connection.h"

// A Windows window belongs to the session the program runs in: there is no
// connection to a display server that could be lost while it runs.
bool watchDisplayConnection(void (*)()) { return false; }
int waylandConnection() { return -1; }
void endIfDisplayLost() {}
