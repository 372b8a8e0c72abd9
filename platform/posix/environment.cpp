/*
 * Sets an environment variable only if the process has none of that name.
 */
#include "platform/environment.h"

#include <cstdlib>

void setEnvironmentDefault(const char* name, const char* value) { setenv(name, value, 0); }
