#include "platform/environment.h"

#include <cstdlib>

// The C runtime has no setenv; _putenv_s updates both its copy of the
// environment and the process's, which the libraries read.
void setEnvironmentDefault(const char* name, const char* value) {
    if (std::getenv(name) == nullptr) _putenv_s(name, value);
}
