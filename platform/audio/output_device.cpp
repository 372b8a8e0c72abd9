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
// against the machine: the server starts the stream and settles, which may
// take a while and flag an underflow that says nothing of the machine.
constexpr double kDeviceSettleSeconds = 1.0;
// What the device may take beyond its buffer in one burst before it is
// held to the clock.
constexpr double kDeviceBurstSeconds = 0.100;
// How often an idle feeder looks, waiting for a stream's first block,
// which wakes it when it comes.
constexpr double kIdleLookSeconds = 0.25;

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

// PortAudio 19.6's DirectSound host takes blocking writes and plays
// nothing; every other host this program uses has them.
bool writesBlocking(PaDeviceIndex index) {
    const PaDeviceInfo* device = Pa_GetDeviceInfo(index);
    const PaHostApiInfo* host = device ? Pa_GetHostApiInfo(device->hostApi) : nullptr;
    return !(host && host->type == paDirectSound);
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
    device->keepFilled(buffer);
    opened = std::move(device);
    return SOUNDLIB_ERR_NONE;
}

OutputDevice::~OutputDevice() {
    stop();
    closeStream();
}

// PortAudio makes an ALSA buffer of (suggested latency x rate + one
// period), in periods of framesPerBuffer when the number of periods is set:
// so ask for the other periods' worth. With blocking writes the buffer
// holds the longest fill and the period being written, and the feeder
// decides how much of it is filled; the host's callback fills the whole
// buffer it is opened with, so there it is opened at the fill asked for.
PaError OutputDevice::openStream(const DeviceBuffer& buffer) {
    callbackMode_ = !writesBlocking(index_);
    const unsigned long period = callbackMode_ ? buffer.periodFrames() : buffer.devicePeriodFrames();
    const unsigned long periods = callbackMode_ ? static_cast<unsigned long>(buffer.periods())
                                                : (buffer.longestBufferFrames() + period - 1) / period + 1;
    PaStreamParameters output{};
    output.device = index_;
    output.channelCount = kStreamChannels;
    output.sampleFormat = paInt16;
    output.suggestedLatency = static_cast<double>((periods - 1) * period) / mixRate_;

    const PaError supported = Pa_IsFormatSupported(nullptr, &output, mixRate_);
    if (supported != paFormatIsSupported) return supported;
#if defined(__linux__)
    PaAlsa_SetNumPeriods(static_cast<int>(periods));
#endif
    const PaError error = Pa_OpenStream(&stream_, nullptr, &output, mixRate_, period, paClipOff | paDitherOff,
                                        callbackMode_ ? playQueued : nullptr, callbackMode_ ? this : nullptr);
    if (error != paNoError) {
        stream_ = nullptr;
        return error;
    }
    periodFrames_ = period;
    deviceFrames_ = periods * period;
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

bool OutputDevice::keepFilled(const DeviceBuffer& buffer) {
    if (callbackMode_) return buffer.bufferFrames() == deviceFrames_ && buffer.periodFrames() == periodFrames_;
    // At least two periods, so that a period's room comes before it runs
    // dry; a period short of the whole, so that the device can always take
    // what is written without waiting.
    const std::size_t wanted = std::max<std::size_t>(buffer.bufferFrames(), 2 * periodFrames_);
    target_.store(std::min(wanted, deviceFrames_ - periodFrames_), std::memory_order_relaxed);
    return true;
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

// The feeder inherits our signal mask: keep the stop signals off it and
// off any thread the host starts.
bool OutputDevice::start(Wakeup& wakeup) {
    wakeup_ = &wakeup;
    failed_.store(false, std::memory_order_relaxed);
    feederStopping_ = false;
    startedAt_ = secondsNow();
    keeper_ = FillKeeper(mixRate_, periodFrames_);
    pace_ = PaceLimiter(mixRate_, static_cast<double>(deviceFrames_) + kDeviceBurstSeconds * mixRate_);
    PaError started = paNoError;
    withAsynchronousSignalsOff([&] {
        started = Pa_StartStream(stream_);
        if (started != paNoError || callbackMode_) return;
        // What the host really made; a blocking stream is empty until the
        // first write starts it.
        const long room = Pa_GetStreamWriteAvailable(stream_);
        if (room >= static_cast<long>(2 * periodFrames_)) {
            deviceFrames_ = static_cast<std::size_t>(room);
            target_.store(std::min(target_.load(std::memory_order_relaxed), deviceFrames_ - periodFrames_),
                          std::memory_order_relaxed);
        }
        chunk_.resize(deviceFrames_ * FrameQueue::kFrameBytes);
        feeder_ = std::thread(&OutputDevice::feed, this);
    });
    if (started != paNoError) wakeup_ = nullptr;
    return started == paNoError;
}

void OutputDevice::stop() {
    feeding_.store(false, std::memory_order_relaxed);
    // Releases a host callback waiting for frames.
    if (wakeup_) {
        std::lock_guard lock(wakeup_->mutex);
        wakeup_->changed.notify_all();
    }
    if (feeder_.joinable()) {
        {
            std::lock_guard lock(feederMutex_);
            feederStopping_ = true;
        }
        feederWake_.notify_all();
        feeder_.join();
    }
    if (stream_ && !Pa_IsStreamStopped(stream_)) Pa_AbortStream(stream_);
    wakeup_ = nullptr;
}

// A blocking stream is the feeder's alone while it runs: its failures are
// the feeder's to see.
bool OutputDevice::active() const {
    if (callbackMode_) return Pa_IsStreamActive(stream_) == 1;
    return !failed_.load(std::memory_order_relaxed);
}

void OutputDevice::push(const unsigned char* frames, std::size_t count) {
    queue_.push(frames, count);
    feeding_.store(true, std::memory_order_relaxed);
    // Through the feeder's mutex, so that a feeder about to sleep cannot
    // miss it.
    { std::lock_guard lock(feederMutex_); }
    feederWake_.notify_all();
}

void OutputDevice::feed() {
    keepAsynchronousSignalsOffThisThread();
    double sleepSeconds = 0;
    while (!failed_.load(std::memory_order_relaxed)) {
        if (!feedOnce(secondsNow(), sleepSeconds)) {
            failed_.store(true, std::memory_order_relaxed);
            break;
        }
        if (!sleepFor(sleepSeconds)) break;
    }
}

// Tops the device up to the fill it is kept at, and says how long to sleep
// until it has room again. False when the device failed.
bool OutputDevice::feedOnce(double now, double& sleepSeconds) {
    const long room = Pa_GetStreamWriteAvailable(stream_);
    if (room < 0) return false;
    std::size_t fill = deviceFrames_ > static_cast<std::size_t>(room) ? deviceFrames_ - static_cast<std::size_t>(room) : 0;
    const std::size_t target = target_.load(std::memory_order_relaxed);
    const std::size_t wanted = keeper_.toWrite(now, fill, target);
    // Once the device has settled, the stalls it had to outlast count, and
    // so does a device found empty after it was written to: it ran dry,
    // whether or not the host says so.
    const bool settled = now - startedAt_ > kDeviceSettleSeconds;
    if (settled) noteLateness(keeper_.lateSeconds());
    if (settled && fill == 0 && writes_.load(std::memory_order_relaxed) > 0 &&
        feeding_.load(std::memory_order_relaxed)) {
        underflows_.fetch_add(1, std::memory_order_relaxed);
    }
    // The clock's pace is kept on the frames written, not on those asked
    // for: a short queue gives fewer, and a limiter charged for frames it
    // never saw would come to hold back a device that plays in time.
    const std::size_t got = wanted > 0 ? takeFrames(wanted, fill < periodFrames_) : 0;
    if (got > 0) {
        const double wait = pace_.take(now, static_cast<double>(got));
        if (wait > 0 && !pauseFor(wait)) return true;
        const PaError written = Pa_WriteStream(stream_, chunk_.data(), static_cast<unsigned long>(got));
        if (written == paOutputUnderflowed) {
            if (settled) underflows_.fetch_add(1, std::memory_order_relaxed);
        } else if (written != paNoError) {
            return false;
        }
        writes_.fetch_add(1, std::memory_order_relaxed);
        fill += got;
    }
    // Before the stream's first block there is nothing to do until it comes.
    const bool idle = !feeding_.load(std::memory_order_relaxed) && queue_.depth() == 0;
    sleepSeconds = idle ? keeper_.idle(secondsNow(), kIdleLookSeconds) : keeper_.sleepAfter(secondsNow(), fill, target);
    return true;
}

// Keeps the latest look since the stream's thread last took it.
void OutputDevice::noteLateness(double lateSeconds) {
    const auto micros = static_cast<std::int64_t>(std::clamp(lateSeconds, 0.0, 60.0) * 1e6);
    if (micros > worstLateMicros_.load(std::memory_order_relaxed)) {
        worstLateMicros_.store(micros, std::memory_order_relaxed);
    }
}

// Up to wanted frames from the queue into the chunk. A short queue calls
// for the next block; while a stream feeds it, the block is on its way and
// the device's fill covers the wait, unless it is about to run dry
// (runningDry): then a period of silence keeps it playing.
std::size_t OutputDevice::takeFrames(std::size_t wanted, bool runningDry) {
    std::size_t got = queue_.pop(chunk_.data(), wanted);
    if (got == wanted || !feeding_.load(std::memory_order_relaxed)) return got;
    if (wakeup_) callForBlock();
    if (runningDry && got < periodFrames_) {
        std::memset(chunk_.data() + got * FrameQueue::kFrameBytes, 0, (periodFrames_ - got) * FrameQueue::kFrameBytes);
        got = periodFrames_;
    }
    return got;
}

// Sleeps for seconds, whatever is queued meanwhile; false when stopping.
bool OutputDevice::pauseFor(double seconds) {
    std::unique_lock lock(feederMutex_);
    feederWake_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return feederStopping_; });
    return !feederStopping_;
}

// Sleeps for seconds, or until frames are queued; false when stopping.
bool OutputDevice::sleepFor(double seconds) {
    std::unique_lock lock(feederMutex_);
    const std::size_t depth = queue_.depth();
    feederWake_.wait_for(lock, std::chrono::duration<double>(seconds),
                         [&] { return feederStopping_ || queue_.depth() > depth; });
    return !feederStopping_;
}

// Tells the stream's thread the device wants the next block now.
void OutputDevice::callForBlock() {
    {
        std::lock_guard lock(wakeup_->mutex);
        wakeup_->hungry = true;
    }
    wakeup_->changed.notify_all();
}

// The host's callback, where there are no blocking writes: plays what is
// queued, and silence for what is not. It waits only when the device takes
// frames faster than the clock can play them, and briefly for a block on
// its way.
int OutputDevice::playQueued(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                             PaStreamCallbackFlags flags, void* userData) {
    auto& device = *static_cast<OutputDevice*>(userData);
    const double now = secondsNow();
    if ((flags & paOutputUnderflow) && now - device.startedAt_ > kDeviceSettleSeconds) {
        device.underflows_.fetch_add(1, std::memory_order_relaxed);
    }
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
    device.writes_.fetch_add(1, std::memory_order_relaxed);
    return paContinue;
}

// The queue had fewer frames than the host's callback asked for. While a
// stream is feeding it, the next block is on its way: wait for it, for at
// most half of what the device still has buffered.
std::size_t OutputDevice::waitForFrames(unsigned char* out, std::size_t missing) {
    if (!feeding_.load(std::memory_order_relaxed) || !wakeup_) return 0;
    Wakeup& wakeup = *wakeup_;
    const double periodSeconds = static_cast<double>(periodFrames_) / mixRate_;
    const std::chrono::duration<double> bound(std::max(0.5 * (grantedLatency_ - periodSeconds), 0.002));
    std::unique_lock lock(wakeup.mutex);
    wakeup.hungry = true;
    wakeup.changed.notify_all();
    wakeup.changed.wait_for(lock, bound, [&] {
        return queue_.depth() >= missing || !feeding_.load(std::memory_order_relaxed);
    });
    lock.unlock();
    return queue_.pop(out, missing);
}
