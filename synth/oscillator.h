#pragma once

#include <atomic>
#include <cmath>

#include "synth/stream_format.h"

// A sine oscillator that advances one frame of the stream per step.
//
// It keeps two sets of parameters. The user parameters (freq, ampl) are what
// the keyboard changes; the applied parameters (aFreq, aAmpl, aPhaseOffset)
// are what step() actually uses. The stream fill copies one into the other
// before every step, which lets it replace a value for a single step (the
// carrier's amplitude, by the modulator's output) without touching what the
// user set.
//
// freq, ampl, aFreq and aAmpl are shared between the control loop and the
// audio thread. They are atomics with relaxed ordering: each read sees a
// whole old or new value, which is all the program needs, and on x86 a
// relaxed float load or store is a plain move.
class Oscillator {
public:
    // The stream's rate as a single-precision constant (44100 is exact in
    // one); the phase increment is still formed in double precision and only
    // the stored phase is rounded.
    static constexpr float kSampleRate = static_cast<float>(mixRate);
    // Two pi to eight significant digits. Not the full-precision value: the
    // rounding of this constant is part of the sound and of the picture.
    static constexpr double kTwoPi = 6.2831853;

    Oscillator(float amplitude, float frequency);

    // Advances one sample. Uses only the applied parameters and the phase.
    void step() {
        value = sineStep(phase, phaseIncrement(aFreq.load(std::memory_order_relaxed)), aPhaseOffset,
                         aAmpl.load(std::memory_order_relaxed));
    }

    // The arithmetic of a step, in two parts, on a phase and parameters held
    // anywhere: the stream fill keeps both oscillators in locals for the
    // length of a loop, some 80,000 steps a block, and divides out the
    // increment only when the frequency changes. Both must round exactly as
    // step() does.
    //
    // The quotient is formed in double precision.
    static double phaseIncrement(float freq) { return static_cast<double>(freq) / kSampleRate; }
    static float sineStep(float& phase, double increment, float phaseOffset, float ampl) {
        phase = static_cast<float>(phase + increment);
        // Wrap once, and only above 1.0: exactly 1.0 stays, and a negative
        // frequency walks the phase down without limit. sin() does not mind.
        if (phase > 1.0f) phase -= 1.0f;
        const double angle = (static_cast<double>(phase) + phaseOffset) * kTwoPi;
        return static_cast<float>(std::sin(angle) * static_cast<double>(ampl));
    }

    float getValue() const { return value; }
    void printParams() const;

    // Field order and types follow the program's data model: all single
    // precision. phase, value and the applied phase offset belong to the
    // audio thread alone.
    float value = 0.0f;
    float phase = 0.0f;
    float phaseOffset = 0.0f;
    std::atomic<float> ampl;
    std::atomic<float> freq;
    float aPhaseOffset = 0.0f;
    std::atomic<float> aAmpl;
    std::atomic<float> aFreq;
};
