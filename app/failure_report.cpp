/*
 * Writes failures to standard output, not standard error as command-line refusals do.
 */
#include "app/failure_report.h"

#include <cstdio>
#include <cstdlib>

void printFailure(const char* reason) {
    std::printf("Error!\n");
    std::printf("%s\n", reason);
}

void endWithFailure(const char* reason) {
    printFailure(reason);
    std::exit(1);
}
