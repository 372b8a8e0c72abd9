#pragma once

// The sound server an output device's sound ends in, where that decides
// how the device must be driven: PipeWire runs its graph in quanta, and
// a buffer that does not hold two of them runs dry every other quantum.

// The quantum the program asks PipeWire's graph to run in, in frames:
// 11.6 ms. Each quantum is heard as delay after a key, about twice over
// (the one being played and the one of margin); one is lost whenever the
// machine stalls longer than it, which a machine that stalls for tens of
// milliseconds can prevent with PIPEWIRE_LATENCY=2048/44100.
constexpr unsigned long kPipeWireQuantumFrames = 512;

enum class SoundServer {
    // A sound card, a server that did not answer, or a system without
    // these servers.
    Other,
    // PulseAudio's ALSA device, served by PulseAudio itself, whose own
    // threads are real-time and whose sink asks for sound as it needs it.
    PulseAudio,
    // PipeWire's own ALSA device, or a device such as "default" that
    // leads to it: the quantum is the one PIPEWIRE_LATENCY asks for.
    PipeWire,
    // PulseAudio's ALSA device when the server is pipewire-pulse: it runs
    // the stream in quanta of the device's period.
    PipeWirePulse,
};

// The server behind the ALSA device of this name.
SoundServer soundServerBehindAlsaDevice(const char* name);
