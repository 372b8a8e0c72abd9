#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "display/surface.h"
#include "synth/modulated_step.h"

class Oscillator;

// The picture of both waveforms: the first 63,969 modulated steps from
// phase 0, a magenta point for the modulator and then a white one for the
// carrier per step, with ~100 steps to a pixel column. Plotting restores the
// phases and leaves the rest of the last step in the oscillators.

// Computes every point and draws it straight onto the surface.
void plotWaveforms(Oscillator& carrier, Oscillator& modulator, SDL_Surface* surface);

// The same picture, computed only when it can have changed. From phase 0 the
// picture and the state the plot leaves are a function of the user
// parameters alone, so both are kept, with the parameters they came from,
// and drawn and restored while those stay the same. A plot during which a
// parameter changed is drawn but not kept.
//
// Holds a 640x480 picture in place (1.5 MB): give it static storage.
class KeptPlot {
public:
    // Draws the picture for the oscillators' parameters onto the surface and
    // leaves the oscillators as plotting it does. A surface of another size
    // than 640x480 is plotted point by point.
    void draw(Oscillator& carrier, Oscillator& modulator, SDL_Surface* surface);

    // Brings the surface to the picture for the oscillators' parameters,
    // cleared first, unless the surface holds that very picture already from
    // the last call; leaves the oscillators as plotting it does either way.
    // Returns whether it drew. For a surface that only this draws on.
    bool update(Oscillator& carrier, Oscillator& modulator, SDL_Surface* surface);

private:
    static constexpr int kWidth = kScreenWidth;
    static constexpr int kHeight = kScreenHeight;
    enum Ink : std::uint8_t { none, modulatorInk, carrierInk };

    void compute(const Oscillator& carrier, const Oscillator& modulator);
    void collectLitPixels();
    void drawLitPixels(SDL_Surface* surface) const;

    // The points as the plot draws them, later ones over earlier ones.
    std::array<std::uint8_t, kWidth * kHeight> ink_{};
    // Every pixel the picture lights, once, with the colour it ends with: in
    // drawing them the order no longer matters. Column in bits 0-9, row in
    // bits 10-19, bit 20 set for the carrier's colour.
    std::array<std::uint32_t, kWidth * kHeight> lit_{};
    std::size_t litCount_ = 0;

    bool kept_ = false;  // false until a plot read the same parameters at every step
    // The surface that holds the kept picture, drawn over black, or null.
    const SDL_Surface* onSurface_ = nullptr;
    UserParams keptFor_{};
    LastStep carrierLeft_{};
    LastStep modulatorLeft_{};
};
