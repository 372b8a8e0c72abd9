#pragma once

// The host's audio systems as the layer's output types, and their devices
// as its drivers.
//
// Output types map onto PortAudio's host audio systems of the same family.
// A type this platform does not have falls back to the platform's default
// host audio system, and the type actually in use is reported, so every
// menu choice still reaches a real device.

#include <portaudio.h>

#include "platform/sound_server.h"

#include <string>
#include <vector>

// PortAudio itself: started on first need, stopped on close, and restarted
// to see the host's devices anew after one has gone away (PortAudio lists
// them only when it starts).
class PortAudioSession {
public:
    bool start();
    void stop();
    bool restart();

private:
    bool ready_ = false;
};

struct Driver {
    PaDeviceIndex index;
    // Kept by value: names outlive a restart of PortAudio.
    std::string name;
};

// The output type in use for a requested one, and its drivers.
struct HostOutput {
    int outputType;
    PaHostApiTypeId hostType = paInDevelopment;
    // Driver 0 is the host's default output device, the others follow in
    // the host's order.
    std::vector<Driver> drivers;
};

// An output type with no host audio system behind it, and no drivers.
inline HostOutput withoutHost(int outputType) { return {outputType, paInDevelopment, {}}; }

// The host audio system for a requested output type other than NoSound,
// with PortAudio started; the requested type and no drivers when the
// platform has no host audio system at all.
HostOutput findHostOutput(int requestedOutput);

// A device of the host audio system that can play and has this name, in
// the list PortAudio made when it last started; paNoDevice if none.
PaDeviceIndex findDeviceNamed(PaHostApiTypeId hostType, const std::string& name);

// The sound server behind a device: for ALSA's devices as ALSA and the
// server tell it, Other for any other host audio system.
SoundServer soundServerBehind(PaDeviceIndex index);
