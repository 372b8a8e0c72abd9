#include "synth/waveform_plot.h"

#include <SDL.h>

#include <cstring>

#include "synth/oscillator.h"

namespace {

// The plot walks x from 0 to 640 in steps of 0.01 accumulated in single
// precision. The rounding makes it 63,969 steps rather than 64,000, with 99
// to 101 steps per pixel column.
constexpr float kPlotEnd = 640.0f;
constexpr double kPlotStep = 0.01;
constexpr float kModulatorScale = 10.0f;  // +-1 spans rows 230..250
constexpr float kCarrierScale = 100.0f;   // +-1 spans rows 140..340
constexpr float kCentreRow = 240.0f;
constexpr std::uint32_t kModulatorColour = 0x00FF00FF;  // magenta
constexpr std::uint32_t kCarrierColour = 0x00FFFFFF;    // white

// The row for a value, or -1 when it falls outside the surface. The float is
// compared before it is converted, so no value (huge, infinite or NaN) makes
// the conversion undefined. Truncation is toward zero: -0.5 is row 0.
int rowFor(float value, float scale, int height) {
    const float row = scale * value + kCentreRow;
    if (!(row > -1.0f && row < static_cast<float>(height))) return -1;
    return static_cast<int>(row);
}

struct PlotRun {
    ModulatedPair last;
    bool steady;  // every step read the parameters it was started with
};

// The plot's steps from phase 0, each reading the user parameters as the
// steps of a block do. Hands every step's column and both rows (-1 outside
// the height) to plotPoints, the modulator's first. x stays below 640, so the
// column is at most 639. The oscillators' own phases are not touched.
template <class PlotPoints>
PlotRun runPlot(const Oscillator& carrier, const Oscillator& modulator, const UserParams& startedWith,
                int height, PlotPoints plotPoints) {
    PlotRun run{{.modulatorPhase = 0.0f, .carrierPhase = 0.0f}, true};
    for (float x = 0.0f; x < kPlotEnd; x = static_cast<float>(x + kPlotStep)) {
        const UserParams params = UserParams::read(carrier, modulator);
        run.steady &= params.sameAs(startedWith);
        run.last.step(params);
        plotPoints(static_cast<int>(x), rowFor(run.last.modulatorValue, kModulatorScale, height),
                   rowFor(run.last.carrierValue, kCarrierScale, height));
    }
    return run;
}

std::uint32_t packLitPixel(int column, int row, bool carrierColour) {
    return static_cast<std::uint32_t>(column) | static_cast<std::uint32_t>(row) << 10 |
           (carrierColour ? 1u << 20 : 0u);
}

struct LitPixel {
    int column;
    int row;
    std::uint32_t colour;
};

LitPixel unpackLitPixel(std::uint32_t packed) {
    return {static_cast<int>(packed & 0x3FF), static_cast<int>((packed >> 10) & 0x3FF),
            packed >> 20 ? kCarrierColour : kModulatorColour};
}

}  // namespace

void plotWaveforms(Oscillator& carrier, Oscillator& modulator, SDL_Surface* surface) {
    const int width = surface->w;
    const auto plotPoints = [&](int column, int modulatorRow, int carrierRow) {
        if (column >= width) return;
        if (modulatorRow >= 0) putPixel(surface, column, modulatorRow, kModulatorColour);
        if (carrierRow >= 0) putPixel(surface, column, carrierRow, kCarrierColour);
    };
    const UserParams params = UserParams::read(carrier, modulator);
    const PlotRun run = runPlot(carrier, modulator, params, surface->h, plotPoints);
    run.last.carrierLast().leaveIn(carrier);
    run.last.modulatorLast().leaveIn(modulator);
}

void KeptPlot::draw(Oscillator& carrier, Oscillator& modulator, SDL_Surface* surface) {
    if (surface->w != kWidth || surface->h != kHeight) {
        plotWaveforms(carrier, modulator, surface);
        return;
    }
    if (!kept_ || !UserParams::read(carrier, modulator).sameAs(keptFor_)) compute(carrier, modulator);
    drawLitPixels(surface);
    carrierLeft_.leaveIn(carrier);
    modulatorLeft_.leaveIn(modulator);
}

bool KeptPlot::update(Oscillator& carrier, Oscillator& modulator, SDL_Surface* surface) {
    if (surface == onSurface_ && UserParams::read(carrier, modulator).sameAs(keptFor_)) {
        carrierLeft_.leaveIn(carrier);
        modulatorLeft_.leaveIn(modulator);
        return false;
    }
    const bool cleared = clearSurface(surface);
    draw(carrier, modulator, surface);
    // A picture drawn over one that could not be cleared, or from a plot
    // that saw a key, is drawn again next time.
    const bool keptSize = surface->w == kWidth && surface->h == kHeight;
    onSurface_ = cleared && keptSize && kept_ ? surface : nullptr;
    return true;
}

void KeptPlot::compute(const Oscillator& carrier, const Oscillator& modulator) {
    onSurface_ = nullptr;
    ink_.fill(none);
    const UserParams params = UserParams::read(carrier, modulator);
    const auto inkPoints = [this](int column, int modulatorRow, int carrierRow) {
        if (modulatorRow >= 0) ink_[modulatorRow * kWidth + column] = modulatorInk;
        if (carrierRow >= 0) ink_[carrierRow * kWidth + column] = carrierInk;
    };
    const PlotRun run = runPlot(carrier, modulator, params, kHeight, inkPoints);
    collectLitPixels();
    // A plot that saw a key is drawn this once and computed again next time.
    kept_ = run.steady;
    keptFor_ = params;
    carrierLeft_ = run.last.carrierLast();
    modulatorLeft_ = run.last.modulatorLast();
}

void KeptPlot::collectLitPixels() {
    std::size_t count = 0;
    for (int row = 0; row < kHeight; row++) {
        const std::uint8_t* line = &ink_[static_cast<std::size_t>(row) * kWidth];
        for (int column = 0; column < kWidth; column += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, line + column, sizeof eight);
            if (eight == 0) continue;  // most of the picture is black
            for (int i = column; i < column + 8; i++) {
                // Written every time, counted only when lit: no branch to mispredict.
                lit_[count] = packLitPixel(i, row, line[i] == carrierInk);
                count += line[i] != none;
            }
        }
    }
    litCount_ = count;
}

void KeptPlot::drawLitPixels(SDL_Surface* surface) const {
    const std::size_t count = litCount_;
    if (!isXrgb8888(surface->format)) {
        for (std::size_t i = 0; i < count; i++) {
            const LitPixel p = unpackLitPixel(lit_[i]);
            putMappedPixel(surface, p.column, p.row, p.colour);
        }
        return;
    }
    auto* pixels = static_cast<Uint8*>(surface->pixels);
    const int pitch = surface->pitch;
    for (std::size_t i = 0; i < count; i++) {
        const LitPixel p = unpackLitPixel(lit_[i]);
        putXrgb8888Pixel(pixels, pitch, p.column, p.row, p.colour);
    }
}
