/*
 * Fills any missing standard descriptor with /dev/null, and sends standard error there while
 * keeping a duplicate of the console's stream for crash messages and sanitizer reports.
 */
#include "platform/standard_streams.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace {

// Descriptor 2 until a duplicate is made; atomic because a signal handler reads it.
std::atomic<int> keptStandardError{STDERR_FILENO};

void pointSanitizerReportsAt(int fd) {
    for (const char* runtime : {"libasan.so.8", "libtsan.so.2", "libubsan.so.1"}) {
        // RTLD_NOLOAD finds only a runtime already loaded, so a build without sanitizers opens
        // nothing.
        void* handle = dlopen(runtime, RTLD_LAZY | RTLD_NOLOAD);
        if (!handle) continue;
        using SetReportFd = void (*)(void*);
        if (auto set = reinterpret_cast<SetReportFd>(dlsym(handle, "__sanitizer_set_report_fd"))) {
            set(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
        }
        dlclose(handle);
    }
}

}  // namespace

void openMissingStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // The lowest free descriptor: this one.
        open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
}

void silenceLibraryDiagnostics() {
    // Flushed first so text already buffered still reaches the console.
    std::fflush(stderr);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) return;
    // Duplicated at 3 or above before descriptor 2 is replaced; close-on-exec keeps it out of
    // child processes.
    const int original = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    dup2(devNull, STDERR_FILENO);
    close(devNull);
    // Without a duplicate, crash text goes to descriptor 2, now /dev/null.
    if (original < 0) return;
    keptStandardError.store(original);
    pointSanitizerReportsAt(original);
}

int originalStandardError() { return keptStandardError.load(); }
