#pragma once

// Sets an environment variable for this process and the libraries in it,
// unless it is set already: the user's own setting wins.
void setEnvironmentDefault(const char* name, const char* value);
