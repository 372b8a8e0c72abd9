#include "platform/audio/output_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#if defined(__linux__)
#include <pa_linux_alsa.h>
#endif

#include "platform/audio/soundlib.h"
#include "platform/thread_signals.h"
#include "synth/stream_format.h"

namespace {

// How long after its start a device's timing and underflows are not held
// against the machine: the host fills its buffer and the server starts it,
// which may take a while and flag an underflow that says nothing of the
// machine.
constexpr double kDeviceSettleSeconds = 1.0;
// What the device may take beyond its buffer in one burst, at the start or
// after an underrun, before it is held to the clock.
constexpr double kDeviceBurstSeconds = 0.100;
// The shortest wait for a block on its way, whatever the buffer.
constexpr double kLeastFrameWaitSeconds = 0.002;

int openErrorFor(PaError error) {
    switch (error) {
        case paInvalidSampleRate:
        case paSampleFormatNotSupported:
        case paInvalidChannelCount: return SOUNDLIB_ERR_OUTPUT_FORMAT;
        case paDeviceUnavailable: return SOUNDLIB_ERR_DEVICE_BUSY;
        case paUnanticipatedHostError:
            return Pa_GetLastHostErrorInfo()->errorCode == -EBUSY ? SOUNDLIB_ERR_DEVICE_BUSY : SOUNDLIB_ERR_INIT;
        default: return SOUNDLIB_ERR_INIT;
    }
}

double secondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int OutputDevice::open(PaDeviceIndex index, int mixRate, const DeviceBuffer& buffer,
                       std::unique_ptr<OutputDevice>& opened) {
    std::unique_ptr<OutputDevice> device(new OutputDevice(index, mixRate));
    const PaError error = device->openStream(buffer);
    if (error != paNoError) return openErrorFor(error);
    opened = std::move(device);
    return SOUNDLIB_ERR_NONE;
}

OutputDevice::~OutputDevice() { closeStream(); }

// PortAudio makes an ALSA buffer of (suggested latency x rate + one
// period), in periods of framesPerBuffer when the number of periods is set:
// so ask for the other periods' worth.
PaError OutputDevice::openStream(const DeviceBuffer& buffer) {
    PaStreamParameters output{};
    output.device = index_;
    output.channelCount = kStreamChannels;
    output.sampleFormat = paInt16;
    output.suggestedLatency = static_cast<double>(buffer.bufferFrames() - buffer.periodFrames()) / mixRate_;

    const PaError supported = Pa_IsFormatSupported(nullptr, &output, mixRate_);
    if (supported != paFormatIsSupported) return supported;
#if defined(__linux__)
    PaAlsa_SetNumPeriods(buffer.periods());
#endif
    const PaError error = Pa_OpenStream(&stream_, nullptr, &output, mixRate_, buffer.periodFrames(),
                                        paClipOff | paDitherOff, playQueued, this);
    if (error != paNoError) {
        stream_ = nullptr;
        return error;
    }
    periodSeconds_ = static_cast<double>(buffer.periodFrames()) / mixRate_;
    // What the host granted, which may be more than we asked for.
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
    grantedLatency_ = info ? info->outputLatency : output.suggestedLatency;
    return paNoError;
}

void OutputDevice::closeStream() {
    if (stream_) Pa_CloseStream(stream_);
    stream_ = nullptr;
}

void OutputDevice::emptyQueue(std::size_t blockFrames) { queue_.reset(2 * blockFrames); }

// The host's thread inherits our signal mask: keep the stop signals off it.
bool OutputDevice::start(Wakeup& wakeup) {
    wakeup_ = &wakeup;
    startedAt_ = -1;
    framesAsked_ = 0;
    // Requests closer together than half a period are one burst: a period
    // apart is a device's own rhythm.
    rhythm_ = RequestRhythm(mixRate_, 0.5 * periodSeconds_);
    pace_ = PaceLimiter(mixRate_, (grantedLatency_ + kDeviceBurstSeconds) * mixRate_);
    PaError started = paNoError;
    withAsynchronousSignalsOff([&] { started = Pa_StartStream(stream_); });
    if (started != paNoError) wakeup_ = nullptr;
    return started == paNoError;
}

void OutputDevice::stop() {
    feeding_.store(false, std::memory_order_relaxed);
    if (wakeup_) {
        std::lock_guard lock(wakeup_->mutex);
        wakeup_->changed.notify_all();
    }
    if (stream_) Pa_AbortStream(stream_);
    wakeup_ = nullptr;  // the callback no longer runs
}

bool OutputDevice::reopen(const DeviceBuffer& buffer, Wakeup& wakeup) {
    stop();
    closeStream();
    // What the old stream reported is not held against the new one.
    underflows_.store(0, std::memory_order_relaxed);
    if (openStream(buffer) != paNoError || !start(wakeup)) return false;
    feeding_.store(true, std::memory_order_relaxed);
    return true;
}

bool OutputDevice::active() const { return Pa_IsStreamActive(stream_) == 1; }

void OutputDevice::push(const unsigned char* frames, std::size_t count) {
    queue_.push(frames, count);
    feeding_.store(true, std::memory_order_relaxed);
}

// How late this request came against the rhythm the device keeps, kept as
// the worst since the stream's thread last took it. Only requests after
// the device settled are timed, and only they set the rhythm: a device
// fills its buffer, and a server starts, in a rhythm of their own.
void OutputDevice::noteArrival(double now, unsigned long frames, PaStreamCallbackFlags flags) {
    if (startedAt_ < 0) startedAt_ = now;
    if (now - startedAt_ <= kDeviceSettleSeconds) return;
    const double late = rhythm_.lateness(now, framesAsked_);
    framesAsked_ += static_cast<double>(frames);
    const auto micros = static_cast<std::int64_t>(std::clamp(late, 0.0, 60.0) * 1e6);
    if (micros > worstLateMicros_.load(std::memory_order_relaxed)) {
        worstLateMicros_.store(micros, std::memory_order_relaxed);
    }
    if (flags & paOutputUnderflow) underflows_.fetch_add(1, std::memory_order_relaxed);
}

// Tells the stream's thread the device wants the next block now.
void OutputDevice::callForBlock() {
    {
        std::lock_guard lock(wakeup_->mutex);
        wakeup_->hungry = true;
    }
    wakeup_->changed.notify_all();
}

// The queue had fewer frames than the device asked for. While a stream is
// feeding it, the next block is on its way (computing one takes a few
// milliseconds): wait for it, for at most half of what the device still
// has buffered, rather than play silence into the device.
std::size_t OutputDevice::waitForFrames(unsigned char* out, std::size_t missing) {
    if (!feeding_.load(std::memory_order_relaxed) || !wakeup_) return 0;
    Wakeup& wakeup = *wakeup_;
    const std::chrono::duration<double> bound(std::max(0.5 * (grantedLatency_ - periodSeconds_), kLeastFrameWaitSeconds));
    std::unique_lock lock(wakeup.mutex);
    wakeup.hungry = true;
    wakeup.changed.notify_all();
    wakeup.changed.wait_for(lock, bound, [&] {
        return queue_.depth() >= missing || !feeding_.load(std::memory_order_relaxed);
    });
    lock.unlock();
    return queue_.pop(out, missing);
}

// Plays what is queued, and silence for what is not. It waits only when the
// device takes frames faster than the clock can play them, and briefly for
// a block on its way.
int OutputDevice::playQueued(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                             PaStreamCallbackFlags flags, void* userData) {
    auto& device = *static_cast<OutputDevice*>(userData);
    const double now = secondsNow();
    device.noteArrival(now, frames, flags);
    const double wait = device.pace_.take(now, static_cast<double>(frames));
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));

    auto* out = static_cast<unsigned char*>(output);
    const std::size_t before = device.queue_.depth();
    std::size_t played = device.queue_.pop(out, frames);
    if (played < frames) {
        played += device.waitForFrames(out + played * FrameQueue::kFrameBytes, frames - played);
    }
    if (played < frames) {
        std::memset(out + played * FrameQueue::kFrameBytes, 0, (frames - played) * FrameQueue::kFrameBytes);
    }
    // Passing the mark sooner than the stream's thread expected: wake it.
    const std::size_t mark = device.lowWater_.load(std::memory_order_relaxed);
    if (before > mark && device.queue_.depth() <= mark && device.wakeup_) device.callForBlock();
    device.requests_.fetch_add(1, std::memory_order_relaxed);
    return paContinue;
}
