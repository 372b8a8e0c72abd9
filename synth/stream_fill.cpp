#include "synth/stream_fill.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "app/shared_objects.h"
#include "display/presenter.h"
#include "synth/modulated_step.h"
#include "synth/oscillator.h"
#include "synth/stream_format.h"
#include "synth/waveform_plot.h"

namespace {

constexpr int kSampleScale = 10000;

void storeSample(unsigned char* at, std::int16_t sample) {
    const auto bits = static_cast<std::uint16_t>(sample);
    at[0] = static_cast<unsigned char>(bits & 0xFF);  // little-endian
    at[1] = static_cast<unsigned char>(bits >> 8);
}

// The picture and what plotting it leaves in the oscillators, for the
// callback alone. Plain arrays with nothing to destroy: the process may end
// while the streaming thread is still drawing.
KeptPlot keptPlot;

}  // namespace

std::int16_t sampleFromCarrier(float carrierOutput) {
    if (std::isnan(carrierOutput)) return 0;
    // From +-4 up every product saturates, so clamping first changes no
    // sample and keeps the conversion to int in range.
    const int whole = static_cast<int>(std::clamp(carrierOutput, -4.0f, 4.0f));
    return static_cast<std::int16_t>(std::clamp(whole * kSampleScale, -32768, 32767));
}

void synthesiseBlock(Oscillator& carrier, Oscillator& modulator, void* block, int lengthBytes) {
    auto* frame = static_cast<unsigned char*>(block);
    const int frames = lengthBytes / kBytesPerFrame;  // a trailing partial frame is left untouched
    ModulatedPair pair{.modulatorPhase = modulator.phase, .carrierPhase = carrier.phase};
    // The counter is single precision, as the sound has always been
    // computed; the integer index keeps the writes inside the block even
    // where the float would stop counting.
    float counter = 0.0f;
    int i = 0;
    for (; static_cast<float>(frames) > counter && i < frames; i++, counter += 1.0f) {
        pair.step(UserParams::read(carrier, modulator));
        const std::int16_t sample = sampleFromCarrier(pair.carrierValue);
        storeSample(frame, sample);                 // left
        storeSample(frame + kSampleBytes, sample);  // right
        frame += kBytesPerFrame;
    }
    if (i == 0) return;  // no step: the oscillators are as they were
    carrier.phase = pair.carrierPhase;
    modulator.phase = pair.modulatorPhase;
    pair.carrierLast().leaveIn(carrier);
    pair.modulatorLast().leaveIn(modulator);
}

signed char streamFill(SOUNDLIB_STREAM*, void* block, int lengthBytes, void*) {
    synthesiseBlock(*carrier, *modulator, block, lengthBytes);
    const bool drewPicture = keptPlot.update(*carrier, *modulator, screen);
    if (!displayLost.load()) presenter.blockDone(screen, drewPicture);
    return 1;
}
