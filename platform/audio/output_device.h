#pragma once

// An open output device and the queue it plays from.
//
// The device plays in its host's real-time callback from a queue of frames
// that the stream's thread fills a block at a time. The callback touches
// only the queue, the pace limiter, the atomics below and, when the queue
// runs short, the stream's wakeup: it never allocates and never waits
// longer than the device's own buffer allows.
//
// Whatever the device does, it keeps the clock's pace: one that takes
// frames faster than it plays them is held back in its callback.

#include <portaudio.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/audio/device_buffer.h"
#include "platform/audio/frame_queue.h"
#include "platform/audio/pace.h"
#include "platform/audio/request_rhythm.h"

// What a stream's thread sleeps on, and what wakes it: a stop request, or
// the device wanting the next block sooner than the queue's depth said.
struct Wakeup {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;  // guarded by mutex
    bool hungry = false;    // guarded by mutex
};

class OutputDevice {
public:
    // Opens the device for 16-bit signed stereo at mixRate with the
    // buffer's periods, not started, with an empty queue. Returns
    // SOUNDLIB_ERR_NONE, or the error that says why it could not.
    static int open(PaDeviceIndex index, int mixRate, const DeviceBuffer& buffer,
                    std::unique_ptr<OutputDevice>& opened);
    ~OutputDevice();
    OutputDevice(const OutputDevice&) = delete;
    OutputDevice& operator=(const OutputDevice&) = delete;

    // Empties the queue and sizes it for blocks of blockFrames.
    void emptyQueue(std::size_t blockFrames);
    // Starts the device on what its queue holds, for a stream woken
    // through wakeup.
    bool start(Wakeup& wakeup);
    // Stops the device at once, releasing a callback that waits for frames.
    void stop();
    // Opens the same device again with the buffer's (longer) periods and
    // starts it, keeping what is queued.
    bool reopen(const DeviceBuffer& buffer, Wakeup& wakeup);
    // False once the host has stopped the device on its own.
    bool active() const;

    int mixRate() const { return mixRate_; }
    std::size_t queued() const { return queue_.depth(); }
    std::size_t queueCapacity() const { return queue_.capacity(); }
    // Queues a block; from now on a short queue is worth waiting for.
    void push(const unsigned char* frames, std::size_t count);
    // The queue's depth at which the stream's thread computes a block.
    void setLowWater(std::size_t frames) { lowWater_.store(frames, std::memory_order_relaxed); }

    // What the callback saw, for the stream's thread: how many requests in
    // all; underflows and the latest any period came after it was due,
    // each since the last time they were taken.
    std::uint64_t requests() const { return requests_.load(std::memory_order_relaxed); }
    std::uint64_t takeUnderflows() { return underflows_.exchange(0, std::memory_order_relaxed); }
    double takeWorstLateSeconds() {
        return 1e-6 * static_cast<double>(worstLateMicros_.exchange(0, std::memory_order_relaxed));
    }

private:
    OutputDevice(PaDeviceIndex index, int mixRate) : index_(index), mixRate_(mixRate) {}

    PaError openStream(const DeviceBuffer& buffer);
    void closeStream();
    static int playQueued(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                          PaStreamCallbackFlags flags, void* userData);
    void noteArrival(double now, unsigned long frames, PaStreamCallbackFlags flags);
    std::size_t waitForFrames(unsigned char* out, std::size_t missing);
    void callForBlock();

    PaStream* stream_ = nullptr;
    PaDeviceIndex index_;
    int mixRate_;
    double periodSeconds_ = 0;
    double grantedLatency_ = 0;
    FrameQueue queue_;
    PaceLimiter pace_{1, 0};
    // Set while the device is started: the playing stream's.
    Wakeup* wakeup_ = nullptr;
    // A stream is filling the queue, so a short queue is worth waiting for.
    std::atomic<bool> feeding_{false};
    std::atomic<std::size_t> lowWater_{0};
    std::atomic<std::uint64_t> requests_{0};
    std::atomic<std::uint64_t> underflows_{0};
    std::atomic<std::int64_t> worstLateMicros_{0};
    // The callback's own.
    double startedAt_ = -1;
    double framesAsked_ = 0;  // since the device settled
    RequestRhythm rhythm_{1, 1};
};
