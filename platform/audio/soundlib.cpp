// The audio library layer's functions: their argument checks, the last
// error, and who holds what between calls.
//
// The layer's other rooms:
//  - host_outputs: output types as PortAudio's host audio systems, their
//    devices as drivers, and a device found again by its name;
//  - output_device: an open device, its real-time callback playing from a
//    queue of frames, held to the clock's pace;
//  - stream_runner: a playing stream's thread, which computes each block
//    when it is due and looks after the device while the stream plays;
//  - device_buffer, frame_queue, pace: the small policies and containers
//    those use.
//
// NoSound needs no device: its stream is paced by the clock and its
// samples are dropped.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "platform/audio/device_buffer.h"
#include "platform/audio/soundlib.h"
#include "platform/audio/host_outputs.h"
#include "platform/audio/output_device.h"
#include "platform/audio/stream_runner.h"

namespace {

constexpr float kVersion = 3.74f;
constexpr int kMinMixRate = 4000;
constexpr int kMaxMixRate = 192000;
constexpr int kMaxChannels = 1024;
constexpr int kAutoOutput = -1;
const char* const kNoSoundDriverName = "No sound output";

// The device's own buffer, asked for explicitly rather than taking the
// host's default (often 100 ms or more, all of it heard as key latency): it
// starts at eight periods of 256 frames (46 ms; a server woken every 5.8 ms)
// and may grow to eight of 2048 (371 ms, a whole block).
//
// Through PipeWire the quantum the graph runs in and the margin buffered
// ahead of it are two things. Its own ALSA device takes the quantum from
// PIPEWIRE_LATENCY (main() asks for 512 frames) and takes a whole quantum
// at once: its first buffer is three quanta of the quantum in effect, one
// being taken and two of margin, 6 x 256 (35 ms) for main()'s.
// pipewire-pulse, PulseAudio's device served by PipeWire, runs the stream
// in quanta of the device's period instead, which PIPEWIRE_LATENCY does not
// reach: there the period is the quantum, and the first buffer three of
// them. A quantum of 256 there lost one at every stall of a loaded machine;
// two quanta kept lost some in half a minute beside a busy process.
constexpr unsigned long kFirstPeriodFrames = 256;
constexpr unsigned long kLargestPeriodFrames = 2048;
constexpr int kFirstPipeWireQuanta = 3;

DeviceBuffer firstDeviceBuffer(SoundServer server = SoundServer::Other, int rate = mixRate) {
    if (server == SoundServer::PipeWirePulse) {
        return DeviceBuffer(kPipeWireQuantumFrames, kLargestPeriodFrames, kFirstPipeWireQuanta);
    }
    if (server == SoundServer::PipeWire) {
        // The quantum in effect: main()'s, or the user's own setting.
        const unsigned long quantum = pipeWireQuantumFrames(std::getenv("PIPEWIRE_LATENCY"), rate);
        return DeviceBuffer::holdingQuanta(kFirstPipeWireQuanta, quantum, kLargestPeriodFrames);
    }
    return DeviceBuffer(kFirstPeriodFrames, kLargestPeriodFrames);
}

struct Library {
    int lastError = SOUNDLIB_ERR_NONE;
    int requestedOutput = kAutoOutput;
    int outputInUse = kAutoOutput;  // resolved lazily
    HostOutput host = withoutHost(kAutoOutput);   // NoSound has one driver and no device
    int driver = 0;
    PortAudioSession portAudio;
    bool cleanupRegistered = false;
    bool initialised = false;
    int mixRate = 0;
    // The chosen device, open from SOUNDLIB_Init on, and how long its buffer
    // has grown, while no stream plays. A playing stream's runner holds
    // them and gives them back when it stops; the device is null while it
    // is away after a failure.
    StoppedOutput output{nullptr, firstDeviceBuffer()};
    std::vector<SOUNDLIB_STREAM*> streams;
};

Library lib;

}  // namespace

struct SOUNDLIB_STREAM {
    BlockSource source;
    std::unique_ptr<StreamRunner> runner;  // while it plays
};

namespace {

signed char fail(int error) {
    lib.lastError = error;
    return 0;
}

void closeAtExit() { SOUNDLIB_Close(); }

// Whatever the program does on its way out, PortAudio is given back: a
// sound server otherwise keeps a dead client's stream for a while.
void registerCleanup() {
    if (lib.cleanupRegistered) return;
    lib.cleanupRegistered = true;
    std::atexit(closeAtExit);
}

// Settles which output type is in use and lists its drivers.
void resolveOutput() {
    if (lib.outputInUse != kAutoOutput) return;
    lib.driver = 0;
    lib.host = withoutHost(lib.requestedOutput);
    if (lib.requestedOutput != SOUNDLIB_OUTPUT_NOSOUND) {
        registerCleanup();
        if (lib.portAudio.start()) lib.host = findHostOutput(lib.requestedOutput);
    }
    lib.outputInUse = lib.host.outputType;
}

int driverCount() {
    resolveOutput();
    if (lib.outputInUse == SOUNDLIB_OUTPUT_NOSOUND) return 1;
    return static_cast<int>(lib.host.drivers.size());
}

bool isOurStream(SOUNDLIB_STREAM* stream) {
    return stream && std::find(lib.streams.begin(), lib.streams.end(), stream) != lib.streams.end();
}

bool anotherStreamPlays(SOUNDLIB_STREAM* stream) {
    return std::any_of(lib.streams.begin(), lib.streams.end(),
                       [stream](SOUNDLIB_STREAM* s) { return s != stream && s->runner; });
}

bool onStreamThread(const SOUNDLIB_STREAM* stream) { return stream->runner && stream->runner->onItsThread(); }

// Where the runner finds the device again after a failure; none for NoSound.
std::optional<DeviceLocation> deviceLocation() {
    if (lib.outputInUse == SOUNDLIB_OUTPUT_NOSOUND) return std::nullopt;
    return DeviceLocation{lib.host.hostType, lib.host.drivers[lib.driver].name, &lib.portAudio};
}

void stopStream(SOUNDLIB_STREAM* stream) {
    if (!stream->runner) return;
    lib.output = stream->runner->finish();
    stream->runner.reset();
}

// Inside its own callback a stream cannot wait for its thread to end: it is
// that thread. The stop is requested, and the thread stops the device and
// ends when the callback returns; the stream is joined and freed by the
// next stop or close from another thread.
void stopFromInside(SOUNDLIB_STREAM* stream) { stream->runner->requestStop(); }

}  // namespace

float SOUNDLIB_GetVersion() { return kVersion; }

signed char SOUNDLIB_SetOutput(int outputType) {
    if (lib.initialised) return fail(SOUNDLIB_ERR_AFTER_INIT);
    if (outputType < SOUNDLIB_OUTPUT_NOSOUND || outputType > SOUNDLIB_OUTPUT_ASIO) {
        return fail(SOUNDLIB_ERR_INVALID_PARAM);
    }
    registerCleanup();
    lib.requestedOutput = outputType;
    lib.outputInUse = kAutoOutput;
    return 1;
}

int SOUNDLIB_GetOutput() {
    resolveOutput();
    return lib.outputInUse;
}

int SOUNDLIB_GetNumDrivers() { return driverCount(); }

const char* SOUNDLIB_GetDriverName(int driver) {
    if (driver < 0 || driver >= driverCount()) {
        fail(SOUNDLIB_ERR_INVALID_PARAM);
        return nullptr;
    }
    if (lib.outputInUse == SOUNDLIB_OUTPUT_NOSOUND) return kNoSoundDriverName;
    return lib.host.drivers[driver].name.c_str();
}

signed char SOUNDLIB_SetDriver(int driver) {
    if (lib.initialised) return fail(SOUNDLIB_ERR_AFTER_INIT);
    if (driver < 0 || driver >= driverCount()) return fail(SOUNDLIB_ERR_INVALID_PARAM);
    lib.driver = driver;
    return 1;
}

signed char SOUNDLIB_Init(int mixRate, int maxChannels, unsigned int flags) {
    if (lib.initialised) return fail(SOUNDLIB_ERR_AFTER_INIT);
    // We honour no initialisation flags, so any flag is a bad argument.
    if (mixRate < kMinMixRate || mixRate > kMaxMixRate || maxChannels < 0 ||
        maxChannels > kMaxChannels || flags != 0) {
        return fail(SOUNDLIB_ERR_INVALID_PARAM);
    }
    resolveOutput();
    if (lib.outputInUse != SOUNDLIB_OUTPUT_NOSOUND) {
        if (lib.host.drivers.empty()) return fail(SOUNDLIB_ERR_INIT);
        const PaDeviceIndex index = lib.host.drivers[lib.driver].index;
        lib.output.buffer = firstDeviceBuffer(soundServerBehind(index), mixRate);
        const int error = OutputDevice::open(index, mixRate, lib.output.buffer, lib.output.device);
        if (error != SOUNDLIB_ERR_NONE) return fail(error);
    }
    lib.mixRate = mixRate;
    lib.initialised = true;
    lib.lastError = SOUNDLIB_ERR_NONE;
    return 1;
}

void SOUNDLIB_Close() {
    for (SOUNDLIB_STREAM* stream : lib.streams) {
        if (onStreamThread(stream)) {
            stopFromInside(stream);
            return;
        }
    }
    while (!lib.streams.empty()) SOUNDLIB_Stream_Close(lib.streams.back());
    lib.output.device.reset();
    lib.portAudio.stop();
    lib.initialised = false;
    lib.outputInUse = kAutoOutput;
    lib.host = withoutHost(kAutoOutput);
}

int SOUNDLIB_GetError() { return lib.lastError; }

SOUNDLIB_STREAM* SOUNDLIB_Stream_Create(SOUNDLIB_STREAMCALLBACK callback, int lengthBytes,
                                    unsigned int mode, int sampleRate, void* userData) {
    if (!lib.initialised) {
        fail(SOUNDLIB_ERR_UNINITIALIZED);
        return nullptr;
    }
    // One format, at the mix rate: the layer neither converts nor resamples.
    if (!callback || lengthBytes < static_cast<int>(FrameQueue::kFrameBytes) ||
        mode != SOUNDLIB_STREAM_MODE_16BIT_SIGNED_STEREO || sampleRate != lib.mixRate) {
        fail(SOUNDLIB_ERR_INVALID_PARAM);
        return nullptr;
    }
    auto* stream = new (std::nothrow) SOUNDLIB_STREAM;
    if (!stream) {
        fail(SOUNDLIB_ERR_MEMORY);
        return nullptr;
    }
    stream->source = {callback, stream, userData, lengthBytes};
    lib.streams.push_back(stream);
    return stream;
}

int SOUNDLIB_Stream_Play(int channel, SOUNDLIB_STREAM* stream) {
    if (!lib.initialised) {
        fail(SOUNDLIB_ERR_UNINITIALIZED);
        return -1;
    }
    constexpr int kFreeChannel = -1;
    if (!isOurStream(stream) || channel < kFreeChannel || channel >= kMaxChannels) {
        fail(SOUNDLIB_ERR_INVALID_PARAM);
        return -1;
    }
    const int playingOn = channel == kFreeChannel ? 0 : channel;
    if (stream->runner) return playingOn;
    // The device plays one stream at a time.
    if (anotherStreamPlays(stream)) {
        fail(SOUNDLIB_ERR_NO_CHANNEL);
        return -1;
    }
    // In place before its thread starts: the callback may stop the stream
    // from inside at once.
    stream->runner = std::make_unique<StreamRunner>(stream->source, lib.mixRate, std::move(lib.output), deviceLocation());
    if (!stream->runner->start()) {
        stopStream(stream);
        fail(SOUNDLIB_ERR_PLAY);
        return -1;
    }
    return playingOn;
}

signed char SOUNDLIB_Stream_Stop(SOUNDLIB_STREAM* stream) {
    if (!isOurStream(stream)) return fail(SOUNDLIB_ERR_INVALID_PARAM);
    if (onStreamThread(stream)) {
        stopFromInside(stream);
        return 1;
    }
    stopStream(stream);
    return 1;
}

signed char SOUNDLIB_Stream_Close(SOUNDLIB_STREAM* stream) {
    if (!SOUNDLIB_Stream_Stop(stream)) return 0;
    // Stopped from inside its own callback, it runs until that returns.
    if (onStreamThread(stream)) return 1;
    lib.streams.erase(std::find(lib.streams.begin(), lib.streams.end(), stream));
    delete stream;
    return 1;
}
