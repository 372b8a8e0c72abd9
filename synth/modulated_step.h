#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

#include "synth/oscillator.h"

// The user parameters of both oscillators, as one modulated step reads them.
struct UserParams {
    float modulatorFreq, modulatorAmpl, modulatorPhaseOffset;
    float carrierFreq, carrierAmpl, carrierPhaseOffset;

    // Read afresh at every step, so that a key takes effect from the next
    // one. The relaxed loads are plain moves on x86. Nothing writes the phase
    // offsets after construction, which is why they are plain floats.
    static UserParams read(const Oscillator& carrier, const Oscillator& modulator) {
        constexpr auto relaxed = std::memory_order_relaxed;
        return {modulator.freq.load(relaxed), modulator.ampl.load(relaxed), modulator.phaseOffset,
                carrier.freq.load(relaxed),   carrier.ampl.load(relaxed),   carrier.phaseOffset};
    }

    // Bit for bit, not as numbers: a NaN must match itself, and 0 must not
    // match -0, whose sign a product carries into the values. Field by field
    // and without branches: the plot asks at every step, and a memcmp of the
    // struct just written stalls on its loads.
    bool sameAs(const UserParams& other) const {
        const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
        return ((bits(modulatorFreq) ^ bits(other.modulatorFreq)) |
                (bits(modulatorAmpl) ^ bits(other.modulatorAmpl)) |
                (bits(modulatorPhaseOffset) ^ bits(other.modulatorPhaseOffset)) |
                (bits(carrierFreq) ^ bits(other.carrierFreq)) |
                (bits(carrierAmpl) ^ bits(other.carrierAmpl)) |
                (bits(carrierPhaseOffset) ^ bits(other.carrierPhaseOffset))) == 0;
    }
};

// What a run of steps leaves in an oscillator besides its phase: the output
// and the applied parameters of its last step.
struct LastStep {
    float value;
    float aPhaseOffset;
    float aAmpl;
    float aFreq;

    void leaveIn(Oscillator& oscillator) const {
        constexpr auto relaxed = std::memory_order_relaxed;
        oscillator.value = value;
        oscillator.aPhaseOffset = aPhaseOffset;
        oscillator.aAmpl.store(aAmpl, relaxed);
        oscillator.aFreq.store(aFreq, relaxed);
    }
};

// The phase increment for the frequency read at a step. The division costs
// as much as all the rest of a step outside sin(), and the frequency changes
// only on a key: it is divided out again only when the bits read differ from
// the last ones, which gives the very same quotient.
class PhaseIncrement {
public:
    double forFreq(float freq) {
        if (std::bit_cast<std::uint32_t>(freq) != std::bit_cast<std::uint32_t>(freq_)) [[unlikely]] {
            freq_ = freq;
            increment_ = Oscillator::phaseIncrement(freq);
        }
        return increment_;
    }

private:
    float freq_ = 0.0f;
    double increment_ = 0.0;  // for 0 Hz
};

// Both oscillators through a run of modulated steps, in locals: the loops
// then touch memory only to read the user parameters and to store what they
// make, and the oscillators get the state of the last step when a run ends.
// The control loop may print the applied values at any moment; between runs
// it sees those of a step that has been, as it did when they were stored at
// every step.
struct ModulatedPair {
    float modulatorPhase;
    float carrierPhase;
    // The last step: what it read, what it applied and what it gave.
    UserParams params{};
    float carrierAmpl = 0.0f;
    float modulatorValue = 0.0f;
    float carrierValue = 0.0f;
    PhaseIncrement modulatorIncrement{};
    PhaseIncrement carrierIncrement{};

    // The modulator steps first; its output scales the carrier's amplitude
    // for this one step. The output already carries the modulator's
    // amplitude, so that amplitude enters the product twice; the product is
    // formed in double precision.
    void step(const UserParams& p) {
        params = p;
        modulatorValue = Oscillator::sineStep(modulatorPhase, modulatorIncrement.forFreq(p.modulatorFreq),
                                              p.modulatorPhaseOffset, p.modulatorAmpl);
        carrierAmpl = static_cast<float>(static_cast<double>(modulatorValue) * p.modulatorAmpl *
                                         static_cast<double>(p.carrierAmpl));
        carrierValue = Oscillator::sineStep(carrierPhase, carrierIncrement.forFreq(p.carrierFreq),
                                            p.carrierPhaseOffset, carrierAmpl);
    }

    LastStep modulatorLast() const {
        return {modulatorValue, params.modulatorPhaseOffset, params.modulatorAmpl, params.modulatorFreq};
    }
    LastStep carrierLast() const {
        return {carrierValue, params.carrierPhaseOffset, carrierAmpl, params.carrierFreq};
    }
};
