/*
 * Tests the drawing functions on a GuardedSurface: SDL draws into a heap buffer with padded rows,
 * fenced by 4096 bytes of 0xA5 on each side, so any write outside the pixels changes a fill byte.
 * Each test draws, then checks the pixel values and that the guards and row tails still hold the
 * fill. The lock hook from library_hooks makes clearSurface meet a failed lock.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "display/surface.h"
#include "synth/oscillator.h"
#include "synth/waveform_plot.h"
#include "tests/library_hooks.h"

namespace {

// A surface over our own memory, with guard bytes on both sides, so that a
// write outside the pixels shows.
class GuardedSurface {
public:
    GuardedSurface(int bitsPerPixel, Uint32 r, Uint32 g, Uint32 b) {
        const int bytesPerPixel = bitsPerPixel / 8;
        // Six spare bytes per row give a pitch of 2566 at 32 bits and 1286 at 16 bits.
        pitch_ = kScreenWidth * bytesPerPixel + 6;  // rows end in bytes that are not pixels
        // The whole buffer is 4096 + pitch * 480 + 4096 bytes, all set to the fill, so any byte
        // that changes shows.
        memory_.assign(kGuard + static_cast<size_t>(pitch_) * kScreenHeight + kGuard, kFill);
        // The surface points into memory_ just past the front guard, so memory_ must live as long
        // as the surface.
        surface = SDL_CreateRGBSurfaceFrom(memory_.data() + kGuard, kScreenWidth, kScreenHeight,
                                           bitsPerPixel, pitch_, r, g, b, 0);
    }
    ~GuardedSurface() { SDL_FreeSurface(surface); }

    bool guardsIntact() const {
        for (size_t i = 0; i < kGuard; i++) {
            // Walks in from both ends at once, checking the front and back guards together.
            if (memory_[i] != kFill || memory_[memory_.size() - 1 - i] != kFill) return false;
        }
        return true;
    }
    // Bytes between the end of a row's pixels and the next row.
    bool rowTailsIntact(int bytesPerPixel) const {
        for (int y = 0; y < kScreenHeight; y++) {
            // Starts at the first byte after the last pixel of row y.
            for (int i = kScreenWidth * bytesPerPixel; i < pitch_; i++) {
                if (memory_[kGuard + static_cast<size_t>(y) * pitch_ + i] != kFill) return false;
            }
        }
        return true;
    }
    const std::uint8_t* at(int x, int y, int bytesPerPixel) const {
        return memory_.data() + kGuard + static_cast<size_t>(y) * pitch_ + x * bytesPerPixel;
    }

    SDL_Surface* surface = nullptr;

private:
    static constexpr size_t kGuard = 4096;
    static constexpr std::uint8_t kFill = 0xA5;
    std::vector<std::uint8_t> memory_;
    int pitch_ = 0;
};

std::uint32_t read32(const std::uint8_t* at) {
    std::uint32_t value;
    // Copied with memcpy because, with an odd pitch, a pixel can sit at an address not aligned for
    // uint32_t.
    std::memcpy(&value, at, 4);
    return value;
}

TEST(PutPixel, WritesTheFirstAndTheLastPixelAndKeepsTheLaterColour) {
    GuardedSurface s(32, 0xFF0000, 0xFF00, 0xFF);
    putPixel(s.surface, 0, 0, 0x00112233);
    putPixel(s.surface, 639, 479, 0x00445566);
    putPixel(s.surface, 639, 479, 0x00778899);
    EXPECT_EQ(read32(s.at(0, 0, 4)), 0x00112233u);
    EXPECT_EQ(read32(s.at(639, 479, 4)), 0x00778899u);
    EXPECT_TRUE(s.guardsIntact());
    EXPECT_TRUE(s.rowTailsIntact(4));
}

TEST(ClearSurface, BlackensEveryPixelButNotTheRowTails) {
    GuardedSurface s(32, 0xFF0000, 0xFF00, 0xFF);
    clearSurface(s.surface);
    EXPECT_EQ(read32(s.at(0, 0, 4)), 0u);
    EXPECT_EQ(read32(s.at(639, 479, 4)), 0u);
    EXPECT_TRUE(s.guardsIntact());
    EXPECT_TRUE(s.rowTailsIntact(4));
}

TEST(ClearSurface, LeavesThePictureWhenTheLockFails) {
    GuardedSurface s(32, 0xFF0000, 0xFF00, 0xFF);
    putPixel(s.surface, 10, 10, 0x00FFFFFF);
    failNextLock = true;
    clearSurface(s.surface);
    // The hook clears the flag only when it fails a lock, so false here shows clearSurface did try
    // to lock.
    EXPECT_FALSE(failNextLock);
    EXPECT_EQ(read32(s.at(10, 10, 4)), 0x00FFFFFFu);
    EXPECT_EQ(read32(s.at(0, 0, 4)), 0xA5A5A5A5u);  // not cleared either
}

TEST(PutPixel, SixteenBitSurfaceGetsMappedColoursAndNothingOutside) {
    GuardedSurface s(16, 0xF800, 0x07E0, 0x001F);  // RGB 565
    Oscillator carrier(50.0f, 440.0f);  // rows far outside the surface
    Oscillator modulator(30.0f, 3.0f);
    clearSurface(s.surface);
    plotWaveforms(carrier, modulator, s.surface);
    // 0x00FF00FF is 32-bit magenta; mapped to 565 it becomes red 11111, green 000000, blue 11111,
    // which is 0xF81F.
    putPixel(s.surface, 639, 479, 0x00FF00FF);
    EXPECT_TRUE(s.guardsIntact());
    EXPECT_TRUE(s.rowTailsIntact(2));

    std::uint16_t last;
    std::memcpy(&last, s.at(639, 479, 2), 2);
    EXPECT_EQ(last, 0xF81F);  // magenta in 565
    bool sawWhite = false;
    for (int y = 0; y < kScreenHeight && !sawWhite; y++) {
        for (int x = 0; x < kScreenWidth && !sawWhite; x++) {
            std::uint16_t p;
            std::memcpy(&p, s.at(x, y, 2), 2);
            // White in 565 is 0xFFFF; the plot must have put at least one white pixel inside the
            // surface.
            sawWhite = p == 0xFFFF;
        }
    }
    EXPECT_TRUE(sawWhite);
}

}  // namespace
