#pragma once

#include <cstdint>
#include <cstdio>

// The sound server an output device's sound ends in, where that decides
// how the device must be driven: PipeWire runs its graph in quanta, and
// a buffer that does not hold two of them runs dry every other quantum.

// The quantum the program asks PipeWire's graph to run in, in frames:
// 11.6 ms. Each quantum is heard as delay after a key, about twice over
// (the one being played and the one of margin); one is lost whenever the
// machine stalls longer than it, which a machine that stalls for tens of
// milliseconds can prevent with PIPEWIRE_LATENCY=2048/44100.
constexpr unsigned long kPipeWireQuantumFrames = 512;

// The quantum a PIPEWIRE_LATENCY setting ("frames/rate", as PipeWire reads
// it) asks for, in frames at mixRate, rounded up to a power of two as
// PipeWire's graph rounds it; kPipeWireQuantumFrames for no setting or one
// PipeWire would not read. From 32 frames, the graph's least, to 8192, its
// most by default.
inline unsigned long pipeWireQuantumFrames(const char* setting, int mixRate) {
    unsigned long frames = 0, rate = 0;
    char rest = 0;
    if (!setting || std::sscanf(setting, "%lu/%lu%c", &frames, &rate, &rest) != 2 || frames == 0 || rate == 0 ||
        frames > 1000000 || rate > 1000000) {
        return kPipeWireQuantumFrames;
    }
    // 64 bits: the product outgrows a 32-bit long (Windows, i686).
    const std::uint64_t atMixRate =
        (std::uint64_t{frames} * static_cast<std::uint64_t>(mixRate) + rate - 1) / rate;
    unsigned long quantum = 32;
    while (quantum < atMixRate && quantum < 8192) quantum *= 2;
    return quantum;
}

enum class SoundServer {
    // A sound card, PulseAudio itself, a server that did not answer, or a
    // system without these servers.
    Other,
    // PipeWire's own ALSA device, or a device such as "default" that
    // leads to it: the quantum is the one PIPEWIRE_LATENCY asks for.
    PipeWire,
    // PulseAudio's ALSA device when the server is pipewire-pulse: it runs
    // the stream in quanta of the device's period.
    PipeWirePulse,
};

// The server behind the ALSA device of this name.
SoundServer soundServerBehindAlsaDevice(const char* name);
