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
// queue in its own real-time callback. The next block is computed as late
// as is safe: when what is still queued would just last until the block is
// computed and queued, so that a key press reaches the ear after at most
// one block, the device's buffer and a few tens of milliseconds. When the
// device takes more than usual at once (it catches up after a stall), it
// wakes the streaming thread, and waits a bounded while for a block being
// computed rather than play silence: the device's own buffer, not a deeper
// queue of ours, carries the sound through that moment.
//
// The device buffer is asked for explicitly, in periods of a power of two
// frames, and starts short; it grows when the machine shows it is too short
// (see device_buffer.h), by opening the device again with longer periods.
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

#if defined(__linux__)
#include <pa_linux_alsa.h>
#endif

#include "platform/audio/device_buffer.h"
#include "platform/audio/fsound.h"
#include "platform/audio/frame_queue.h"
#include "platform/audio/pace.h"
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
// host's default (often 100 ms or more, all of it heard as key latency): it
// starts at eight periods of 256 frames (46 ms; a server woken every 5.8 ms)
// and may grow to eight of 2048 (371 ms, a whole block).
constexpr unsigned long kFirstPeriodFrames = 256;
constexpr unsigned long kLargestPeriodFrames = 2048;
// How long after its start a device's timing and underflows are not held
// against the machine.
constexpr double kDeviceSettleSeconds = 1.0;
// How long a stream's first seconds, which size the device buffer, last
// (the device's settling among them); and what share of the buffer's margin
// a stall may use, then and later. On a virtual machine here the worst
// stall of a few seconds was a tenth to a fifth of the worst of ten minutes
// (16-75 ms against 150-190 ms).
constexpr auto kLearningTime = 4s;
constexpr double kLearningShare = 1.0 / 16;
constexpr double kNearMissShare = 0.75;
// What the device may take beyond its buffer in one burst, at the start or
// after an underrun, before it is held to the clock.
constexpr double kDeviceBurstSeconds = 0.100;

// The least allowance, in the queue's low-water mark, for the streaming
// thread being woken late on a busy machine.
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

// What the streaming thread sleeps on, and what wakes it: a stop request,
// or the device wanting the next block sooner than the queue's depth said.
struct Wakeup {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;  // guarded by mutex
    bool hungry = false;    // guarded by mutex
};

// An open output device and the queue it plays from. The device callback
// runs on the host's real-time thread and touches only the queue, the pace
// limiter, the atomics and, when the queue runs short, the wakeup.
struct Device {
    PaStream* stream = nullptr;
    PaDeviceIndex index = paNoDevice;
    int mixRate = 0;
    double periodSeconds = 0;
    double grantedLatency = 0;
    FrameQueue queue;
    PaceLimiter pace{1, 0};
    // Set while the device is stopped: the playing stream's.
    Wakeup* wakeup = nullptr;
    // A stream is filling the queue, so a short queue is worth waiting for.
    std::atomic<bool> feeding{false};
    // The queue's depth at which the streaming thread computes a block.
    std::atomic<std::size_t> lowWater{0};
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> underflows{0};
    // The latest any period came after it was due since the streaming
    // thread last looked, in microseconds.
    std::atomic<std::int64_t> worstLateMicros{0};
    // The device callback's own.
    double startedAt = -1;
    double lastRequestAt = -1;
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
    // How long the device's buffer is: it only grows during a run.
    DeviceBuffer buffer{kFirstPeriodFrames, kLargestPeriodFrames};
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
    Wakeup wakeup;
    bool playing = false;  // main thread only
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

// How late this request came after the last one was due, kept as the worst
// since the streaming thread last looked. A device just started settles
// first: the host fills its buffer and the server starts it, which may take
// a while and flag an underflow that says nothing of the machine.
void noteArrival(Device& device, double now, PaStreamCallbackFlags flags) {
    if (device.startedAt < 0) device.startedAt = now;
    const bool settled = now - device.startedAt > kDeviceSettleSeconds;
    // Only intervals that began after the settling are timed.
    if (settled && device.lastRequestAt - device.startedAt > kDeviceSettleSeconds) {
        const double late = now - device.lastRequestAt - device.periodSeconds;
        const auto micros = static_cast<std::int64_t>(std::clamp(late, 0.0, 60.0) * 1e6);
        if (micros > device.worstLateMicros.load(std::memory_order_relaxed)) {
            device.worstLateMicros.store(micros, std::memory_order_relaxed);
        }
    }
    if (settled && (flags & paOutputUnderflow)) device.underflows.fetch_add(1, std::memory_order_relaxed);
    device.lastRequestAt = now;
}

// Tells the streaming thread the device wants the next block now.
void callForBlock(Wakeup& wakeup) {
    {
        std::lock_guard lock(wakeup.mutex);
        wakeup.hungry = true;
    }
    wakeup.changed.notify_all();
}

// The queue had fewer frames than the device asked for. While a stream is
// feeding it, the next block is on its way (computing one takes a few
// milliseconds): wait for it, for at most half of what the device still
// has buffered, rather than play silence into the device.
std::size_t waitForFrames(Device& device, unsigned char* out, std::size_t missing) {
    if (!device.feeding.load(std::memory_order_relaxed) || !device.wakeup) return 0;
    Wakeup& wakeup = *device.wakeup;
    const auto bound = std::chrono::duration<double>(0.5 * (device.grantedLatency - device.periodSeconds));
    std::unique_lock lock(wakeup.mutex);
    wakeup.hungry = true;
    wakeup.changed.notify_all();
    wakeup.changed.wait_for(lock, std::max(bound, std::chrono::duration<double>(0.002)), [&] {
        return device.queue.depth() >= missing || !device.feeding.load(std::memory_order_relaxed);
    });
    lock.unlock();
    return device.queue.pop(out, missing);
}

// The host's real-time callback: plays what is queued, and silence for what
// is not. It waits only when the device takes frames faster than the clock
// can play them, and briefly for a block on its way.
int playQueued(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
               PaStreamCallbackFlags flags, void* userData) {
    auto* device = static_cast<Device*>(userData);
    const double now = secondsNow();
    noteArrival(*device, now, flags);
    const double wait = device->pace.take(now, static_cast<double>(frames));
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));

    auto* out = static_cast<unsigned char*>(output);
    const std::size_t before = device->queue.depth();
    std::size_t played = device->queue.pop(out, frames);
    if (played < frames) {
        played += waitForFrames(*device, out + played * FrameQueue::kFrameBytes, frames - played);
    }
    if (played < frames) {
        std::memset(out + played * FrameQueue::kFrameBytes, 0, (frames - played) * FrameQueue::kFrameBytes);
    }
    // Passing the mark sooner than the streaming thread expected: wake it.
    const std::size_t mark = device->lowWater.load(std::memory_order_relaxed);
    if (before > mark && device->queue.depth() <= mark && device->wakeup) callForBlock(*device->wakeup);
    device->requests.fetch_add(1, std::memory_order_relaxed);
    return paContinue;
}

// Opens the device's stream for 16-bit signed stereo at its mix rate with
// the buffer's periods, not started. PortAudio makes an ALSA buffer of
// (suggested latency x rate + one period), in periods of framesPerBuffer
// when the number of periods is set: so ask for the other periods' worth.
PaError openStream(Device& device, const DeviceBuffer& buffer) {
    PaStreamParameters output{};
    output.device = device.index;
    output.channelCount = 2;
    output.sampleFormat = paInt16;
    output.suggestedLatency =
        static_cast<double>(buffer.bufferFrames() - buffer.periodFrames()) / device.mixRate;

    const PaError supported = Pa_IsFormatSupported(nullptr, &output, device.mixRate);
    if (supported != paFormatIsSupported) return supported;
#if defined(__linux__)
    PaAlsa_SetNumPeriods(DeviceBuffer::kPeriods);
#endif
    const PaError error = Pa_OpenStream(&device.stream, nullptr, &output, device.mixRate, buffer.periodFrames(),
                                        paClipOff | paDitherOff, playQueued, &device);
    if (error != paNoError) {
        device.stream = nullptr;
        return error;
    }
    device.periodSeconds = static_cast<double>(buffer.periodFrames()) / device.mixRate;
    // What the host granted, which may be more than we asked for.
    const PaStreamInfo* info = Pa_GetStreamInfo(device.stream);
    device.grantedLatency = info ? info->outputLatency : output.suggestedLatency;
    return paNoError;
}

// Opens a device, not started, with an empty queue.
int openDevice(PaDeviceIndex index, int mixRate, const DeviceBuffer& buffer, std::unique_ptr<Device>& opened) {
    auto device = std::make_unique<Device>();
    device->index = index;
    device->mixRate = mixRate;
    const PaError error = openStream(*device, buffer);
    if (error != paNoError) return openErrorFor(error);
    opened = std::move(device);
    return FSOUND_ERR_NONE;
}

// Starts the device on what its queue holds, for a stream woken through
// wakeup. The host's thread inherits our signal mask: keep the stop
// signals off it.
bool startDevice(Device& device, Wakeup& wakeup) {
    device.wakeup = &wakeup;
    device.startedAt = device.lastRequestAt = -1;
    device.pace = PaceLimiter(device.mixRate, (device.grantedLatency + kDeviceBurstSeconds) * device.mixRate);
    PaError started = paNoError;
    withAsynchronousSignalsOff([&] { started = Pa_StartStream(device.stream); });
    return started == paNoError;
}

// Empties the queue and sizes it for blocks of blockFrames.
void emptyQueue(Device& device, std::size_t blockFrames) { device.queue.reset(2 * blockFrames); }

// Stops the device at once, releasing a callback that waits for frames.
void stopDevice(Device& device) {
    device.feeding.store(false, std::memory_order_relaxed);
    if (device.wakeup) {
        std::lock_guard lock(device.wakeup->mutex);
        device.wakeup->changed.notify_all();
    }
    Pa_AbortStream(device.stream);
    device.wakeup = nullptr;  // the callback no longer runs
}

void closeDevice() {
    if (!lib.device) return;
    if (lib.device->stream) Pa_CloseStream(lib.device->stream);
    lib.device.reset();
}

// Looks the chosen device up again by its name, in a fresh list of the
// host's devices: after a server restart or a replug it may have another
// index, or be back under its name only.
bool reopenDevice(std::size_t blockFrames, Wakeup& wakeup) {
    const std::string name = lib.drivers[lib.driver].name;
    terminatePortAudio();
    if (!ensurePortAudio()) return false;
    const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(lib.hostType);
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    if (!info) return false;
    for (int i = 0; i < info->deviceCount; i++) {
        const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
        if (!canPlay(index) || name != Pa_GetDeviceInfo(index)->name) continue;
        if (openDevice(index, lib.mixRate, lib.buffer, lib.device) != FSOUND_ERR_NONE) return false;
        emptyQueue(*lib.device, blockFrames);
        if (startDevice(*lib.device, wakeup)) return true;
        closeDevice();
        return false;
    }
    return false;
}

// Opens the device again with a longer buffer, keeping what is queued.
bool reopenLonger(Wakeup& wakeup) {
    Device& device = *lib.device;
    stopDevice(device);
    Pa_CloseStream(device.stream);
    device.stream = nullptr;
    return openStream(device, lib.buffer) == paNoError && startDevice(device, wakeup);
}

// --- the streaming thread ---------------------------------------------------

class StreamRunner {
public:
    explicit StreamRunner(FSOUND_STREAM* stream)
        : stream_(stream),
          wakeup_(stream->wakeup),
          frames_(static_cast<std::size_t>(stream->lengthBytes) / FrameQueue::kFrameBytes),
          blockTime_(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(static_cast<double>(frames_) / lib.mixRate))),
          clock_(blockTime_) {}

    void run() {
        keepAsynchronousSignalsOffThisThread();
        const Clock::time_point start = Clock::now();
        clock_.restart(start);
        lastBlockAt_ = start - blockTime_;
        lookedAtDevice_ = progressSeen_ = start;
        learnUntil_ = start + kLearningTime;
        while (!stopping()) {
            const Clock::time_point now = Clock::now();
            if (lib.device && !deviceAlive(now)) dropDevice(now);
            if (lib.device) watchDeviceBuffer(now);
            if (!lib.device && usesDevice() && now >= retryAt_) retryDevice(now);
            const Clock::time_point due = nextBlockDue(now);
            if (due > now) {
                sleepUntil(due);
                continue;
            }
            lastBlockAt_ = now;
            if (unpacedBlocks_ > 0) unpacedBlocks_--;
            fillBlock();
            if (lib.device) {
                queueBlock(*lib.device);
            } else {
                clock_.blockComputed(now);  // nobody plays it: dropped
            }
        }
    }

private:
    bool stopping() {
        std::lock_guard lock(wakeup_.mutex);
        return wakeup_.stopping;
    }

    // Sleeps until due, a stop, or the device calling for the next block.
    // A wake-up that comes later than asked is remembered: the queue must
    // last through that too.
    void sleepUntil(Clock::time_point due) {
        std::unique_lock lock(wakeup_.mutex);
        const bool called =
            wakeup_.changed.wait_until(lock, due, [this] { return wakeup_.stopping || wakeup_.hungry; });
        wakeup_.hungry = false;
        if (called) return;
        const double late = std::chrono::duration<double>(Clock::now() - due).count();
        wakeLateSeconds_ = std::max(late, wakeLateSeconds_ * kFillMemory);
    }

    void fillBlock() {
        const Clock::time_point begin = Clock::now();
        stream_->callback(stream_, stream_->block.data(), stream_->lengthBytes, stream_->userData);
        const double took = std::chrono::duration<double>(Clock::now() - begin).count();
        fillSeconds_ = std::max(took, fillSeconds_ * kFillMemory);
    }

    // Hands the block to the device, and to a callback that waits for it.
    void queueBlock(Device& device) {
        device.queue.push(stream_->block.data(), frames_);
        device.feeding.store(true, std::memory_order_relaxed);
        {
            std::lock_guard lock(wakeup_.mutex);
            wakeup_.hungry = false;
        }
        wakeup_.changed.notify_all();
    }

    // How much audio must still be queued when the next block is computed:
    // twice the longest recent fill (it takes ~3 ms on a desktop, far more
    // in a sanitizer build), and how late this thread has lately been woken,
    // at least the scheduling allowance. Not a period more: a device that
    // finds the queue short waits for the block, covered by its own buffer,
    // and every frame queued here is heard as delay after a key.
    double lowWaterFrames(const Device& device) const {
        const double lowWater =
            (2 * fillSeconds_ + std::max(kSchedulingAllowanceSeconds, wakeLateSeconds_)) * device.mixRate;
        // Room for a whole block is needed too; the queue holds two.
        return std::min(lowWater, static_cast<double>(device.queue.capacity() - frames_));
    }

    Clock::time_point nextBlockDue(Clock::time_point now) const {
        if (!lib.device) {
            const Clock::time_point due = clock_.nextBlockDue();
            return usesDevice() ? std::min(due, retryAt_) : due;
        }
        Device& device = *lib.device;
        const double startAt = lowWaterFrames(device);
        device.lowWater.store(static_cast<std::size_t>(startAt), std::memory_order_relaxed);
        const double depth = static_cast<double>(device.queue.depth());
        const Clock::time_point earliest =
            lastBlockAt_ + std::chrono::duration_cast<Clock::duration>(kShortestBlockGap * blockTime_);
        if (depth <= startAt) return unpacedBlocks_ > 0 ? now : std::max(now, earliest);
        // The queue drains at the device's pace: wake when it should reach
        // the mark, and look at the device now and then while waiting.
        const auto untilMark = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>((depth - startAt) / device.mixRate));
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

    // The first seconds of the stream size the buffer from the worst stall
    // they show, once, at their end. Afterwards an underflow, or a stall
    // since the last look that the buffer may not outlast next time, grows
    // it by a step. Growing opens the device again (see device_buffer.h).
    void watchDeviceBuffer(Clock::time_point now) {
        Device& device = *lib.device;
        const std::uint64_t underflows = device.underflows.load(std::memory_order_relaxed);
        const double late = 1e-6 * static_cast<double>(device.worstLateMicros.exchange(0, std::memory_order_relaxed));
        const bool missed = underflows != underflowsSeen_;
        underflowsSeen_ = underflows;
        bool grew = false;
        if (now < learnUntil_) {
            learnedLate_ = std::max(learnedLate_, late);
            return;
        }
        if (!learned_) {
            learned_ = true;
            grew = lib.buffer.growToOutlast(learnedLate_, device.mixRate, kLearningShare);
        }
        grew = grew || lib.buffer.growToOutlast(late, device.mixRate, kNearMissShare) || (missed && lib.buffer.grow());
        if (!grew) return;
        underflowsSeen_ = 0;
        device.underflows.store(0, std::memory_order_relaxed);
        if (reopenLonger(wakeup_)) {
            // The new device takes its whole buffer at once, up to a block
            // more than the clock's pace: the next two blocks may come as
            // soon as they are needed, and are worth waiting for.
            lookedAtDevice_ = progressSeen_ = Clock::now();
            unpacedBlocks_ = 2;
            device.feeding.store(true, std::memory_order_relaxed);
        } else {
            dropDevice(now);
        }
    }

    // The blocks go on in the rhythm they had, now on the clock alone.
    void dropDevice(Clock::time_point now) {
        stopDevice(*lib.device);
        closeDevice();
        clock_.restart(lastBlockAt_ + blockTime_);
        retryAt_ = now + kReopenInterval;
    }

    void retryDevice(Clock::time_point now) {
        if (reopenDevice(frames_, wakeup_)) {
            lookedAtDevice_ = progressSeen_ = Clock::now();
            requestsSeen_ = underflowsSeen_ = 0;
        } else {
            retryAt_ = now + kReopenInterval;
        }
    }

    FSOUND_STREAM* stream_;
    Wakeup& wakeup_;
    std::size_t frames_;
    Clock::duration blockTime_;
    BlockClock clock_;
    Clock::time_point lastBlockAt_{};
    double fillSeconds_ = kInitialFillSeconds;
    double wakeLateSeconds_ = 0;
    Clock::time_point retryAt_{};
    Clock::time_point learnUntil_{};
    double learnedLate_ = 0;
    int unpacedBlocks_ = 0;
    bool learned_ = false;
    Clock::time_point lookedAtDevice_{};
    Clock::time_point progressSeen_{};
    std::uint64_t requestsSeen_ = 0;
    std::uint64_t underflowsSeen_ = 0;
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
        std::lock_guard lock(stream->wakeup.mutex);
        stream->wakeup.stopping = true;
    }
    stream->wakeup.changed.notify_all();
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
        lib.buffer = DeviceBuffer(kFirstPeriodFrames, kLargestPeriodFrames);
        const int error = openDevice(lib.drivers[lib.driver].index, mixRate, lib.buffer, lib.device);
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
    if (lib.device) {
        emptyQueue(*lib.device, static_cast<std::size_t>(stream->lengthBytes) / FrameQueue::kFrameBytes);
        if (!startDevice(*lib.device, stream->wakeup)) {
            fail(FSOUND_ERR_PLAY);
            return -1;
        }
    }
    stream->wakeup.stopping = false;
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
