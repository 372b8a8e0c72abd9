// Test-only probe, loaded with LD_PRELOAD into the real program.
//
// Every SDL_Flip writes one line with the CLOCK_MONOTONIC time in
// nanoseconds to the file descriptor named by AMTONE_TEST_FLIP_FD. Each flip
// ends one call of the stream callback, so the lines show when and how often
// it runs. Every pthread_join writes the line "join" there before it waits:
// the program joins its streaming thread first thing in its shutdown.
//
// When AMTONE_TEST_FLIP_HOLD_FD names a descriptor too, each SDL_Flip first
// reports the line "held", then waits there for one byte that says what to
// do: 'f' flips, 's' skips the flip, 'c' faults on the streaming thread, as
// a bug in the drawing would.

#include <SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int descriptorFrom(const char* variable) {
    const char* text = std::getenv(variable);
    return text ? std::atoi(text) : -1;
}

void report(const char* line) {
    static const int fd = descriptorFrom("AMTONE_TEST_FLIP_FD");
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = write(fd, line, std::strlen(line));
    }
}

// The next instruction from the test, or 'f' when none are given.
char nextInstruction() {
    static const int fd = descriptorFrom("AMTONE_TEST_FLIP_HOLD_FD");
    if (fd < 0) return 'f';
    report("held\n");
    char instruction = 0;
    ssize_t got;
    while ((got = read(fd, &instruction, 1)) < 0 && errno == EINTR) {
    }
    return got == 1 ? instruction : 'f';
}

// A real fault, in a page that allows no access at all.
void fault() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
}

}  // namespace

extern "C" int SDL_Flip(SDL_Surface* surface) {
    using FlipFunction = int (*)(SDL_Surface*);
    static const auto realFlip = reinterpret_cast<FlipFunction>(dlsym(RTLD_NEXT, "SDL_Flip"));
    const char instruction = nextInstruction();
    if (instruction == 'c') fault();
    const int result = instruction == 's' ? 0 : realFlip(surface);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[32];
    std::snprintf(line, sizeof line, "%lld\n", now.tv_sec * 1000000000LL + now.tv_nsec);
    report(line);
    return result;
}

extern "C" int pthread_join(pthread_t thread, void** result) {
    using JoinFunction = int (*)(pthread_t, void**);
    static const auto realJoin = reinterpret_cast<JoinFunction>(dlsym(RTLD_NEXT, "pthread_join"));
    report("join\n");
    return realJoin(thread, result);
}
