/*
 * Opens the window and writes pixels into its surface in whatever format the surface has.
 * openDisplay starts video, refuses a memory-only driver that was not asked for, and asks for a
 * 32-bit software surface. windowEvents then tells where the window's events can be waited on.
 * clearSurface and putMappedPixel write through the surface's own format; putMappedPixel serves
 * putPixel for layouts other than 0x00RRGGBB.
 */
#include "display/surface.h"

#include <SDL_syswm.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kNoDisplayText =
    "No display to open the window on: set DISPLAY to reach one, or set "
    "SDL_VIDEODRIVER=dummy to run without a window.";

bool drawsIntoMemoryOnly(const char* driverName) {
    return std::strcmp(driverName, "offscreen") == 0 || std::strcmp(driverName, "dummy") == 0;
}

bool driverAskedFor() {
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    // A variable that is set but empty counts as not asked for.
    return asked && *asked;
}

// When it reaches no windowing system, the graphics library falls back on a
// driver that draws into memory only, and says nothing. Unasked for, that is
// a program playing without its window.
bool fellBackToNoWindow() {
    if (driverAskedFor()) return false;
    char name[32];
    // When no driver name can be read, no fallback is reported.
    if (!SDL_VideoDriverName(name, sizeof name)) return false;
    return drawsIntoMemoryOnly(name);
}

}  // namespace

SDL_Surface* openDisplay() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
    if (fellBackToNoWindow()) {
        // Video is shut again before the error text is set; the "%s" format keeps any percent sign
        // in that text literal.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetError("%s", kNoDisplayText);
        return nullptr;
    }
    // Asking for 32 bits rather than the display's depth keeps the raw
    // 0x00RRGGBB stores of the plot valid on every display.
    return SDL_SetVideoMode(kScreenWidth, kScreenHeight, 32, SDL_SWSURFACE);
}

WindowEvents windowEvents() {
    char name[32];
    // A memory-only driver, or a driver name that cannot be read, gives no events to wait on.
    if (!SDL_VideoDriverName(name, sizeof name) || drawsIntoMemoryOnly(name)) return {WindowEvents::none, -1};
#if defined(_WIN32)
    return {WindowEvents::threadQueue, -1};
#elif defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) == 1 && info.subsystem == SDL_SYSWM_X11) {
        // ConnectionNumber is the descriptor of the X connection's socket.
        return {WindowEvents::displayConnection, ConnectionNumber(info.info.x11.display)};
    }
    return {WindowEvents::unknown, -1};
#else
    return {WindowEvents::unknown, -1};
#endif
}

bool clearSurface(SDL_Surface* surface) {
    if (SDL_LockSurface(surface) != 0) return false;
    const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
    const size_t rowBytes = static_cast<size_t>(surface->format->BytesPerPixel) * surface->w;
    auto* row = static_cast<Uint8*>(surface->pixels);
    // The rows advance by pitch, which can exceed the width times the pixel size, so the padding
    // at the end of each row is left alone.
    for (int y = 0; y < surface->h; y++, row += surface->pitch) {
        std::memset(row, static_cast<int>(black & 0xFF), rowBytes);
    }
    SDL_UnlockSurface(surface);
    return true;
}

namespace {

void storeMapped(Uint8* at, int bytesPerPixel, Uint32 pixel) {
    switch (bytesPerPixel) {
        // On an 8-bit surface the mapped value is a palette index.
        case 1: *at = static_cast<Uint8>(pixel); break;
        case 2: {
            const Uint16 p16 = static_cast<Uint16>(pixel);
            // memcpy writes the two bytes whatever the alignment of at.
            std::memcpy(at, &p16, sizeof p16);
            break;
        }
        case 3:  // native byte order, as SDL lays out 24-bit pixels
            if (SDL_BYTEORDER == SDL_LIL_ENDIAN) {
                // For example, 0x00AABBCC is stored as CC, BB, AA.
                at[0] = pixel & 0xFF; at[1] = (pixel >> 8) & 0xFF; at[2] = (pixel >> 16) & 0xFF;
            } else {
                at[0] = (pixel >> 16) & 0xFF; at[1] = (pixel >> 8) & 0xFF; at[2] = pixel & 0xFF;
            }
            break;
        default: std::memcpy(at, &pixel, sizeof pixel); break;
    }
}

}  // namespace

void putMappedPixel(SDL_Surface* surface, int x, int y, std::uint32_t colour) {
    const SDL_PixelFormat* format = surface->format;
    // For example, 0x00FF8000 splits into red 255, green 128 and blue 0.
    const Uint32 mapped = SDL_MapRGB(surface->format, (colour >> 16) & 0xFF, (colour >> 8) & 0xFF,
                                     colour & 0xFF);
    // y is widened before the multiply, so y times pitch is computed in the wider type.
    Uint8* row = static_cast<Uint8*>(surface->pixels) + static_cast<std::ptrdiff_t>(y) * surface->pitch;
    storeMapped(row + static_cast<std::ptrdiff_t>(x) * format->BytesPerPixel, format->BytesPerPixel,
                mapped);
}
