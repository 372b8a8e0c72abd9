#pragma once

#include <SDL.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;

// Opens the 640x480 window. The surface is always 32 bits a pixel with red
// in bits 16-23, green in 8-15 and blue in 0-7, whatever the display's own
// depth: the library converts when it presents. Returns null when the video
// subsystem or the mode cannot be had, or when no display could be reached
// and SDL_VIDEODRIVER did not ask for a driver without one; SDL_GetError()
// says why.
SDL_Surface* openDisplay();

// Where the window's events come from, for the control loop to wait on.
struct WindowEvents {
    enum Source {
        displayConnection,  // the connection to the display, whose socket is descriptor (X, Wayland)
        threadQueue,        // the message queue of the thread that opened the window (Windows)
        none,               // no window, so no events: a driver that draws into memory only
        unknown,            // any other: SDL 1.2 names none but X (main() finds Wayland through waylandConnection())
    };
    Source source;
    int descriptor;
};

// Once the window is open.
WindowEvents windowEvents();

// Fills the whole surface with black. When the surface cannot be locked the
// picture is left as it was, and the result is false.
bool clearSurface(SDL_Surface* surface);

// The colour mapped to the surface's own format and written at its own
// pixel size, for surfaces that are not 32-bit 0x00RRGGBB.
void putMappedPixel(SDL_Surface* surface, int x, int y, std::uint32_t colour);

inline bool isXrgb8888(const SDL_PixelFormat* format) {
    return format->BytesPerPixel == 4 && format->Rmask == 0x00FF0000 &&
           format->Gmask == 0x0000FF00 && format->Bmask == 0x000000FF;
}

// The store of putPixel on a 32-bit 0x00RRGGBB surface, for loops that look
// at the format once rather than at every pixel.
inline void putXrgb8888Pixel(Uint8* pixels, int pitch, int x, int y, std::uint32_t colour) {
    auto* at = pixels + static_cast<std::ptrdiff_t>(y) * pitch + 4 * static_cast<std::ptrdiff_t>(x);
    std::memcpy(at, &colour, sizeof colour);
}

// Stores one pixel given as 0x00RRGGBB. x and y must lie inside the surface:
// the caller drops points that do not. On a 32-bit surface of that layout
// this is one store; any other format takes putMappedPixel.
inline void putPixel(SDL_Surface* surface, int x, int y, std::uint32_t colour) {
    if (!isXrgb8888(surface->format)) {
        putMappedPixel(surface, x, y, colour);
        return;
    }
    putXrgb8888Pixel(static_cast<Uint8*>(surface->pixels), surface->pitch, x, y, colour);
}
