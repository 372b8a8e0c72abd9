// The audio library layer over PortAudio.
//
// Output types map onto PortAudio's host audio systems of the same family.
// A type this platform does not have falls back to the platform's default
// host audio system, and FSOUND_GetOutput reports the type actually in use,
// so every menu choice still reaches a real device. NoSound needs no device:
// its stream is paced by the clock and its samples are dropped.
//
// Streaming runs on a thread of our own, which calls the stream callback for
// a block and queues the block for the device. The device plays from that
// queue in its own real-time callback, which never waits for us. The next
// block is computed as late as is safe: when what is still queued would just
// last until the block is computed and queued, so that a key press reaches
// the ear after at most one block plus a few tens of milliseconds.
//
// Whatever the device does, the stream keeps the clock's pace: a device that
// takes frames faster than it plays them is held back in its callback, and a
// stream with no device runs on deadlines one block apart. After a stall
// (the process stopped, the machine suspended) missed blocks are skipped,
// never computed in a burst. When the device fails (a write error, the host
// stops the stream, the sound server goes away), the stream goes on in
// silence at the clock's pace while the layer tries, once a second, to open
// the same device again by its name; sound resumes from the next block.

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/fsound.h"
#include "platform/frame_queue.h"
#include "platform/pace.h"
#include "platform/thread_signals.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr float kVersion = 3.74f;
constexpr int kMinMixRate = 4000;
constexpr int kMaxMixRate = 192000;
constexpr int kMaxChannels = 1024;
constexpr int kAutoOutput = -1;
const char* const kNoSoundDriverName = "No sound output";

// The device's own buffer, asked for explicitly rather than taking the
// host's default (often 100 ms or more, all of it heard as key latency).
// 20 ms rides out the scheduling of a loaded machine; hosts may grant more.
constexpr double kDeviceLatencySeconds = 0.020;
// What the device may take beyond its buffer in one burst, at the start or
// after an underrun, before it is held to the clock.
constexpr double kDeviceBurstSeconds = 0.100;

// How much audio must still be queued when the next block is computed:
// the device's largest request, twice the longest recent fill (it takes
// ~3 ms on a desktop, far more in a sanitizer build) and this allowance for
// the streaming thread being woken late on a busy machine.
constexpr double kSchedulingAllowanceSeconds = 0.008;
// A first guess at the fill time, until blocks have been timed.
constexpr double kInitialFillSeconds = 0.010;
// How fast the remembered longest fill forgets a slow one, per block.
constexpr double kFillMemory = 0.9;

// The streaming thread looks at the device at least this often.
constexpr auto kDeviceCheckInterval = 250ms;
// A device that has asked for nothing this long has failed, even if the
// host does not say so.
constexpr auto kSilentDeviceLimit = 2s;
// How often a failed device is looked for again.
constexpr auto kReopenInterval = 1s;
// No two blocks are computed closer together than this share of a block's
// playing time, whatever the queue says: a device that fails and comes back
// over and over, or one just reopened, never makes the stream burst. A real
// device asks for a block every block time, so this never delays one.
constexpr double kShortestBlockGap = 0.9;

// An open output device and the queue it plays from. The device callback
// runs on the host's real-time thread and touches only the queue, the pace
// limiter and the atomics.
struct Device {
    PaStream* stream = nullptr;
    int mixRate = 0;
    double grantedLatency = 0;
    FrameQueue queue;
    PaceLimiter pace{1, 0};
    std::atomic<std::uint64_t> requests{0};
    std::atomic<unsigned long> largestRequest{0};
};

struct Driver {
    PaDeviceIndex index;
    std::string name;
};

struct Library {
    int lastError = FSOUND_ERR_NONE;
    int requestedOutput = kAutoOutput;
    int outputInUse = kAutoOutput;  // resolved lazily
    PaHostApiTypeId hostType = paInDevelopment;
    std::vector<Driver> drivers;  // for a host API; NoSound has one, no device
    int driver = 0;
    bool portAudioReady = false;
    bool cleanupRegistered = false;
    bool initialised = false;
    int mixRate = 0;
    // The chosen device: open from FSOUND_Init on, or null while it is away
    // after a failure. While a stream plays, only its thread touches it.
    std::unique_ptr<Device> device;
    std::vector<FSOUND_STREAM*> streams;
};

Library lib;

}  // namespace

struct FSOUND_STREAM {
    FSOUND_STREAMCALLBACK callback = nullptr;
    int lengthBytes = 0;
    void* userData = nullptr;
    std::vector<unsigned char> block;

    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;  // guarded by mutex
    bool playing = false;   // main thread only
};

namespace {

// An output device was chosen, not NoSound: a failed one is looked for again.
bool usesDevice() { return lib.initialised && lib.outputInUse != FSOUND_OUTPUT_NOSOUND; }

signed char fail(int error) {
    lib.lastError = error;
    return 0;
}

void closeAtExit() { FSOUND_Close(); }

void registerCleanup() {
    if (lib.cleanupRegistered) return;
    lib.cleanupRegistered = true;
    std::atexit(closeAtExit);
}

bool ensurePortAudio() {
    if (lib.portAudioReady) return true;
    registerCleanup();
    lib.portAudioReady = Pa_Initialize() == paNoError;
    return lib.portAudioReady;
}

void terminatePortAudio() {
    if (!lib.portAudioReady) return;
    Pa_Terminate();
    lib.portAudioReady = false;
}

PaHostApiTypeId hostTypeFor(int outputType) {
    switch (outputType) {
        case FSOUND_OUTPUT_WINMM: return paMME;
        case FSOUND_OUTPUT_DSOUND: return paDirectSound;
        case FSOUND_OUTPUT_OSS: return paOSS;
        case FSOUND_OUTPUT_ALSA: return paALSA;
        case FSOUND_OUTPUT_ASIO: return paASIO;
        default: return paInDevelopment;  // matches no host here
    }
}

int outputTypeFor(PaHostApiTypeId hostType) {
    switch (hostType) {
        case paMME: return FSOUND_OUTPUT_WINMM;
        case paDirectSound: return FSOUND_OUTPUT_DSOUND;
        case paOSS: return FSOUND_OUTPUT_OSS;
        case paALSA: return FSOUND_OUTPUT_ALSA;
        case paASIO: return FSOUND_OUTPUT_ASIO;
        default: return kAutoOutput;
    }
}

int outputTypeOfHostApi(PaHostApiIndex api) {
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    return info ? outputTypeFor(info->type) : kAutoOutput;
}

// The platform's default host audio system, or the first one we can name.
PaHostApiIndex fallbackHostApi() {
    const PaHostApiIndex preferred = Pa_GetDefaultHostApi();
    if (preferred >= 0 && outputTypeOfHostApi(preferred) != kAutoOutput) return preferred;
    for (PaHostApiIndex api = 0; api < Pa_GetHostApiCount(); api++) {
        if (outputTypeOfHostApi(api) != kAutoOutput) return api;
    }
    return -1;
}

bool canPlay(PaDeviceIndex device) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    return info && info->maxOutputChannels > 0;
}

// Driver 0 is the host's default output device, the others follow in the
// host's order. Names are kept by value: they outlive a restart of
// PortAudio after a device failure.
void listDrivers(PaHostApiIndex api) {
    lib.drivers.clear();
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    if (!info) return;
    auto add = [](PaDeviceIndex device) {
        lib.drivers.push_back({device, Pa_GetDeviceInfo(device)->name});
    };
    if (info->defaultOutputDevice >= 0 && canPlay(info->defaultOutputDevice)) {
        add(info->defaultOutputDevice);
    }
    for (int i = 0; i < info->deviceCount; i++) {
        const PaDeviceIndex device = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
        if (device != info->defaultOutputDevice && canPlay(device)) add(device);
    }
}

// Settles which output type is in use and lists its drivers.
void resolveOutput() {
    if (lib.outputInUse != kAutoOutput) return;
    lib.driver = 0;
    lib.drivers.clear();
    if (lib.requestedOutput == FSOUND_OUTPUT_NOSOUND) {
        lib.outputInUse = FSOUND_OUTPUT_NOSOUND;
        return;
    }
    if (!ensurePortAudio()) {
        lib.outputInUse = lib.requestedOutput;  // no host at all: no drivers
        return;
    }
    PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(hostTypeFor(lib.requestedOutput));
    if (api < 0) api = fallbackHostApi();
    if (api < 0) {
        lib.outputInUse = lib.requestedOutput;
        return;
    }
    lib.outputInUse = outputTypeOfHostApi(api);
    lib.hostType = Pa_GetHostApiInfo(api)->type;
    listDrivers(api);
}

int driverCount() {
    resolveOutput();
    if (lib.outputInUse == FSOUND_OUTPUT_NOSOUND) return 1;
    return static_cast<int>(lib.drivers.size());
}

int openErrorFor(PaError error) {
    switch (error) {
        case paInvalidSampleRate:
        case paSampleFormatNotSupported:
        case paInvalidChannelCount: return FSOUND_ERR_OUTPUT_FORMAT;
        case paDeviceUnavailable: return FSOUND_ERR_DEVICE_BUSY;
        case paUnanticipatedHostError:
            return Pa_GetLastHostErrorInfo()->errorCode == -EBUSY ? FSOUND_ERR_DEVICE_BUSY
                                                                 : FSOUND_ERR_INIT;
        default: return FSOUND_ERR_INIT;
    }
}

// --- the device side --------------------------------------------------------

double secondsNow() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// The host's real-time callback: plays what is queued, and silence for what
// is not. It never waits for the streaming thread; it waits only when the
// device takes frames faster than the clock can play them.
int playQueued(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
               PaStreamCallbackFlags, void* userData) {
    auto* device = static_cast<Device*>(userData);
    const double wait = device->pace.take(secondsNow(), static_cast<double>(frames));
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));

    auto* out = static_cast<unsigned char*>(output);
    const std::size_t played = device->queue.pop(out, frames);
    if (played < frames) {
        std::memset(out + played * FrameQueue::kFrameBytes, 0, (frames - played) * FrameQueue::kFrameBytes);
    }
    if (frames > device->largestRequest.load(std::memory_order_relaxed)) {
        device->largestRequest.store(frames, std::memory_order_relaxed);
    }
    device->requests.fetch_add(1, std::memory_order_relaxed);
    return paContinue;
}

// Opens a device for 16-bit signed stereo at the mix rate, not started.
int openDevice(PaDeviceIndex index, int mixRate, std::unique_ptr<Device>& opened) {
    PaStreamParameters output{};
    output.device = index;
    output.channelCount = 2;
    output.sampleFormat = paInt16;
    output.suggestedLatency = kDeviceLatencySeconds;

    const PaError supported = Pa_IsFormatSupported(nullptr, &output, mixRate);
    if (supported != paFormatIsSupported) return openErrorFor(supported);
    auto device = std::make_unique<Device>();
    const PaError error = Pa_OpenStream(&device->stream, nullptr, &output, mixRate,
                                        paFramesPerBufferUnspecified, paClipOff | paDitherOff,
                                        playQueued, device.get());
    if (error != paNoError) return openErrorFor(error);
    device->mixRate = mixRate;
    // What the host granted, which may be more than we asked for.
    const PaStreamInfo* info = Pa_GetStreamInfo(device->stream);
    device->grantedLatency = info ? info->outputLatency : kDeviceLatencySeconds;
    opened = std::move(device);
    return FSOUND_ERR_NONE;
}

// Starts the device with an empty queue sized for blocks of blockFrames.
bool startDevice(Device& device, std::size_t blockFrames) {
    device.queue.reset(2 * blockFrames);
    device.pace = PaceLimiter(device.mixRate, (device.grantedLatency + kDeviceBurstSeconds) * device.mixRate);
    // The host's thread inherits our signal mask: keep the stop signals off it.
    PaError started = paNoError;
    withAsynchronousSignalsOff([&] { started = Pa_StartStream(device.stream); });
    return started == paNoError;
}

void stopDevice(Device& device) { Pa_AbortStream(device.stream); }

void closeDevice() {
    if (!lib.device) return;
    Pa_CloseStream(lib.device->stream);
    lib.device.reset();
}

// Looks the chosen device up again by its name, in a fresh list of the
// host's devices: after a server restart or a replug it may have another
// index, or be back under its name only.
bool reopenDevice(std::size_t blockFrames) {
    const std::string name = lib.drivers[lib.driver].name;
    terminatePortAudio();
    if (!ensurePortAudio()) return false;
    const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(lib.hostType);
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    if (!info) return false;
    for (int i = 0; i < info->deviceCount; i++) {
        const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
        if (!canPlay(index) || name != Pa_GetDeviceInfo(index)->name) continue;
        if (openDevice(index, lib.mixRate, lib.device) != FSOUND_ERR_NONE) return false;
        if (startDevice(*lib.device, blockFrames)) return true;
        closeDevice();
        return false;
    }
    return false;
}

// --- the streaming thread ---------------------------------------------------

class StreamRunner {
public:
    explicit StreamRunner(FSOUND_STREAM* stream)
        : stream_(stream),
          frames_(static_cast<std::size_t>(stream->lengthBytes / 4)),
          blockTime_(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(static_cast<double>(frames_) / lib.mixRate))),
          clock_(blockTime_) {}

    void run() {
        keepAsynchronousSignalsOffThisThread();
        const Clock::time_point start = Clock::now();
        clock_.restart(start);
        lastBlockAt_ = start - blockTime_;
        lookedAtDevice_ = progressSeen_ = start;
        while (!stopping()) {
            const Clock::time_point now = Clock::now();
            if (lib.device && !deviceAlive(now)) dropDevice(now);
            if (!lib.device && usesDevice() && now >= retryAt_) retryDevice(now);
            const Clock::time_point due = nextBlockDue(now);
            if (due > now) {
                sleepUntil(due);
                continue;
            }
            lastBlockAt_ = now;
            fillBlock();
            if (lib.device) {
                lib.device->queue.push(stream_->block.data(), frames_);
            } else {
                clock_.blockComputed(now);  // nobody plays it: dropped
            }
        }
    }

private:
    bool stopping() {
        std::lock_guard lock(stream_->mutex);
        return stream_->stopping;
    }

    void sleepUntil(Clock::time_point due) {
        std::unique_lock lock(stream_->mutex);
        stream_->wake.wait_until(lock, due, [this] { return stream_->stopping; });
    }

    void fillBlock() {
        const Clock::time_point begin = Clock::now();
        stream_->callback(stream_, stream_->block.data(), stream_->lengthBytes, stream_->userData);
        const double took = std::chrono::duration<double>(Clock::now() - begin).count();
        fillSeconds_ = std::max(took, fillSeconds_ * kFillMemory);
    }

    Clock::time_point nextBlockDue(Clock::time_point now) const {
        if (!lib.device) {
            const Clock::time_point due = clock_.nextBlockDue();
            return usesDevice() ? std::min(due, retryAt_) : due;
        }
        const Device& device = *lib.device;
        const double rate = device.mixRate;
        const double lowWater =
            static_cast<double>(device.largestRequest.load(std::memory_order_relaxed)) +
            (2 * fillSeconds_ + kSchedulingAllowanceSeconds) * rate;
        // Room for a whole block is needed too; the queue holds two.
        const double startAt = std::min(lowWater, static_cast<double>(device.queue.capacity() - frames_));
        const double depth = static_cast<double>(device.queue.depth());
        const Clock::time_point earliest =
            lastBlockAt_ + std::chrono::duration_cast<Clock::duration>(kShortestBlockGap * blockTime_);
        if (depth <= startAt) return std::max(now, earliest);
        // The queue drains at the device's pace: wake when it should reach
        // the mark, and look at the device now and then while waiting.
        const auto untilMark = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>((depth - startAt) / rate));
        return now + std::clamp<Clock::duration>(untilMark, 1ms, kDeviceCheckInterval);
    }

    // False once the host has stopped the stream, or the device has asked
    // for nothing for a long while. Time during which this thread did not
    // run itself (the process stopped) is not held against the device.
    bool deviceAlive(Clock::time_point now) {
        Device& device = *lib.device;
        if (Pa_IsStreamActive(device.stream) != 1) return false;
        const std::uint64_t requests = device.requests.load(std::memory_order_relaxed);
        if (requests != requestsSeen_ || now - lookedAtDevice_ > 2 * kDeviceCheckInterval) {
            requestsSeen_ = requests;
            progressSeen_ = now;
        }
        lookedAtDevice_ = now;
        return now - progressSeen_ < kSilentDeviceLimit;
    }

    // The blocks go on in the rhythm they had, now on the clock alone.
    void dropDevice(Clock::time_point now) {
        stopDevice(*lib.device);
        closeDevice();
        clock_.restart(lastBlockAt_ + blockTime_);
        retryAt_ = now + kReopenInterval;
    }

    void retryDevice(Clock::time_point now) {
        if (reopenDevice(frames_)) {
            lookedAtDevice_ = progressSeen_ = Clock::now();
            requestsSeen_ = 0;
        } else {
            retryAt_ = now + kReopenInterval;
        }
    }

    FSOUND_STREAM* stream_;
    std::size_t frames_;
    Clock::duration blockTime_;
    BlockClock clock_;
    Clock::time_point lastBlockAt_{};
    double fillSeconds_ = kInitialFillSeconds;
    Clock::time_point retryAt_{};
    Clock::time_point lookedAtDevice_{};
    Clock::time_point progressSeen_{};
    std::uint64_t requestsSeen_ = 0;
};

// The stream whose thread this is, if any: lets a stop tell whether it is
// called from inside that stream's own callback.
thread_local const FSOUND_STREAM* streamOfThisThread = nullptr;

void streamLoop(FSOUND_STREAM* stream) {
    streamOfThisThread = stream;
    StreamRunner(stream).run();
}

bool isOurStream(FSOUND_STREAM* stream) {
    return stream && std::find(lib.streams.begin(), lib.streams.end(), stream) != lib.streams.end();
}

bool anotherStreamPlays(FSOUND_STREAM* stream) {
    return std::any_of(lib.streams.begin(), lib.streams.end(),
                       [stream](FSOUND_STREAM* s) { return s != stream && s->playing; });
}

bool onStreamThread(const FSOUND_STREAM* stream) { return streamOfThisThread == stream; }

void requestStop(FSOUND_STREAM* stream) {
    {
        std::lock_guard lock(stream->mutex);
        stream->stopping = true;
    }
    stream->wake.notify_all();
}

void stopStream(FSOUND_STREAM* stream) {
    if (!stream->playing) return;
    requestStop(stream);
    stream->thread.join();
    stream->playing = false;
    if (lib.device) stopDevice(*lib.device);
}

// Inside its own callback a stream cannot wait for its thread to end: it is
// that thread. The stop is requested and the device silenced; the thread
// ends when the callback returns, and the stream is joined and freed by the
// next stop or close from another thread.
void stopFromInside(FSOUND_STREAM* stream) {
    requestStop(stream);
    if (lib.device) stopDevice(*lib.device);
}

}  // namespace

float FSOUND_GetVersion() { return kVersion; }

signed char FSOUND_SetOutput(int outputType) {
    if (lib.initialised) return fail(FSOUND_ERR_AFTER_INIT);
    if (outputType < FSOUND_OUTPUT_NOSOUND || outputType > FSOUND_OUTPUT_ASIO) {
        return fail(FSOUND_ERR_INVALID_PARAM);
    }
    registerCleanup();
    lib.requestedOutput = outputType;
    lib.outputInUse = kAutoOutput;
    return 1;
}

int FSOUND_GetOutput() {
    resolveOutput();
    return lib.outputInUse;
}

int FSOUND_GetNumDrivers() { return driverCount(); }

const char* FSOUND_GetDriverName(int driver) {
    if (driver < 0 || driver >= driverCount()) {
        fail(FSOUND_ERR_INVALID_PARAM);
        return nullptr;
    }
    if (lib.outputInUse == FSOUND_OUTPUT_NOSOUND) return kNoSoundDriverName;
    return lib.drivers[driver].name.c_str();
}

signed char FSOUND_SetDriver(int driver) {
    if (lib.initialised) return fail(FSOUND_ERR_AFTER_INIT);
    if (driver < 0 || driver >= driverCount()) return fail(FSOUND_ERR_INVALID_PARAM);
    lib.driver = driver;
    return 1;
}

signed char FSOUND_Init(int mixRate, int maxChannels, unsigned int flags) {
    if (lib.initialised) return fail(FSOUND_ERR_AFTER_INIT);
    // We honour no initialisation flags, so any flag is a bad argument.
    if (mixRate < kMinMixRate || mixRate > kMaxMixRate || maxChannels < 0 ||
        maxChannels > kMaxChannels || flags != 0) {
        return fail(FSOUND_ERR_INVALID_PARAM);
    }
    resolveOutput();
    if (lib.outputInUse != FSOUND_OUTPUT_NOSOUND) {
        if (lib.drivers.empty()) return fail(FSOUND_ERR_INIT);
        const int error = openDevice(lib.drivers[lib.driver].index, mixRate, lib.device);
        if (error != FSOUND_ERR_NONE) return fail(error);
    }
    lib.mixRate = mixRate;
    lib.initialised = true;
    lib.lastError = FSOUND_ERR_NONE;
    return 1;
}

void FSOUND_Close() {
    for (FSOUND_STREAM* stream : lib.streams) {
        if (onStreamThread(stream)) {
            stopFromInside(stream);
            return;
        }
    }
    while (!lib.streams.empty()) FSOUND_Stream_Close(lib.streams.back());
    closeDevice();
    terminatePortAudio();
    lib.initialised = false;
    lib.outputInUse = kAutoOutput;
    lib.drivers.clear();
}

int FSOUND_GetError() { return lib.lastError; }

FSOUND_STREAM* FSOUND_Stream_Create(FSOUND_STREAMCALLBACK callback, int lengthBytes,
                                    unsigned int mode, int sampleRate, void* userData) {
    if (!lib.initialised) {
        fail(FSOUND_ERR_UNINITIALIZED);
        return nullptr;
    }
    // One format, at the mix rate: the layer neither converts nor resamples.
    if (!callback || lengthBytes < 4 || mode != FSOUND_STREAM_MODE_16BIT_SIGNED_STEREO ||
        sampleRate != lib.mixRate) {
        fail(FSOUND_ERR_INVALID_PARAM);
        return nullptr;
    }
    auto* stream = new (std::nothrow) FSOUND_STREAM;
    if (!stream) {
        fail(FSOUND_ERR_MEMORY);
        return nullptr;
    }
    stream->callback = callback;
    stream->lengthBytes = lengthBytes;
    stream->userData = userData;
    stream->block.assign(static_cast<size_t>(lengthBytes), 0);
    lib.streams.push_back(stream);
    return stream;
}

int FSOUND_Stream_Play(int channel, FSOUND_STREAM* stream) {
    if (!lib.initialised) {
        fail(FSOUND_ERR_UNINITIALIZED);
        return -1;
    }
    constexpr int kFreeChannel = -1;
    if (!isOurStream(stream) || channel < kFreeChannel || channel >= kMaxChannels) {
        fail(FSOUND_ERR_INVALID_PARAM);
        return -1;
    }
    const int playingOn = channel == kFreeChannel ? 0 : channel;
    if (stream->playing) return playingOn;
    // The device plays one stream at a time.
    if (anotherStreamPlays(stream)) {
        fail(FSOUND_ERR_NO_CHANNEL);
        return -1;
    }
    if (lib.device && !startDevice(*lib.device, static_cast<std::size_t>(stream->lengthBytes / 4))) {
        fail(FSOUND_ERR_PLAY);
        return -1;
    }
    stream->stopping = false;
    stream->thread = std::thread(streamLoop, stream);
    stream->playing = true;
    return playingOn;
}

signed char FSOUND_Stream_Stop(FSOUND_STREAM* stream) {
    if (!isOurStream(stream)) return fail(FSOUND_ERR_INVALID_PARAM);
    if (onStreamThread(stream)) {
        stopFromInside(stream);
        return 1;
    }
    stopStream(stream);
    return 1;
}

signed char FSOUND_Stream_Close(FSOUND_STREAM* stream) {
    if (!isOurStream(stream)) return fail(FSOUND_ERR_INVALID_PARAM);
    if (onStreamThread(stream)) {
        stopFromInside(stream);
        return 1;
    }
    stopStream(stream);
    lib.streams.erase(std::find(lib.streams.begin(), lib.streams.end(), stream));
    delete stream;
    return 1;
}
