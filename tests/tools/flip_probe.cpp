// Test-only probe, loaded with LD_PRELOAD into the real program.
//
// The stream callback asks SDL_GetAppState once a block, whether the window
// can be seen; each of those calls writes one line with the CLOCK_MONOTONIC
// time in nanoseconds to the file descriptor named by AMTONE_TEST_FLIP_FD,
// so the lines show when and how often the callback runs. Every SDL_Flip,
// which presents the picture only when the window would show another,
// writes the line "present" there once it has presented. Every pthread_join
// writes the line "join" before it waits: the program joins its streaming
// thread first thing in its shutdown.
//
// When AMTONE_TEST_PICTURE names a file, each SDL_Flip first saves the
// surface it presents there as a binary PPM (what the program computed, to
// compare with what the window shows), replacing the file whole.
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
#include <string>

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

// The surface as a binary PPM, written beside the file and renamed onto it,
// so that a reader never sees half a picture.
void savePicture(SDL_Surface* surface) {
    static const char* const path = std::getenv("AMTONE_TEST_PICTURE");
    if (!path) return;
    const std::string partial = std::string(path) + ".partial";
    FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out) return;
    std::fprintf(out, "P6\n%d %d\n255\n", surface->w, surface->h);
    const int bytesPerPixel = surface->format->BytesPerPixel;
    for (int y = 0; y < surface->h; y++) {
        const auto* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < surface->w; x++) {
            Uint32 pixel = 0;
            std::memcpy(&pixel, row + x * bytesPerPixel, bytesPerPixel);
            Uint8 rgb[3];
            SDL_GetRGB(pixel, surface->format, &rgb[0], &rgb[1], &rgb[2]);
            std::fwrite(rgb, 1, 3, out);
        }
    }
    std::fclose(out);
    std::rename(partial.c_str(), path);
}

void reportTime() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[32];
    std::snprintf(line, sizeof line, "%lld\n", now.tv_sec * 1000000000LL + now.tv_nsec);
    report(line);
}

// A real fault, in a page that allows no access at all.
void fault() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
}

}  // namespace

extern "C" Uint8 SDL_GetAppState() {
    using AppStateFunction = Uint8 (*)();
    static const auto realAppState = reinterpret_cast<AppStateFunction>(dlsym(RTLD_NEXT, "SDL_GetAppState"));
    reportTime();
    return realAppState();
}

extern "C" int SDL_Flip(SDL_Surface* surface) {
    using FlipFunction = int (*)(SDL_Surface*);
    static const auto realFlip = reinterpret_cast<FlipFunction>(dlsym(RTLD_NEXT, "SDL_Flip"));
    const char instruction = nextInstruction();
    if (instruction == 'c') fault();
    if (instruction == 's') return 0;
    savePicture(surface);
    const int result = realFlip(surface);
    report("present\n");
    return result;
}

extern "C" int pthread_join(pthread_t thread, void** result) {
    using JoinFunction = int (*)(pthread_t, void**);
    static const auto realJoin = reinterpret_cast<JoinFunction>(dlsym(RTLD_NEXT, "pthread_join"));
    report("join\n");
    return realJoin(thread, result);
}
