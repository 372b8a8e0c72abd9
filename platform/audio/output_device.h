#pragma once

// An open output device and the queue it plays from.
//
// The device is opened once with a long buffer (a whole block and a period)
// and a short period, and a thread of ours, the feeder, keeps it filled only
// to the fill the device buffer's policy asks for (DeviceBuffer): every
// frame buffered is heard as delay after a key, and every frame missing
// when the machine stalls is heard as a gap. Growing the fill is then only
// writing more: the device is never opened again for it, so growing costs
// no silence. (A device opened again starts from nothing, and PortAudio's
// callback mode would even play its whole buffer as silence first.)
//
// The feeder writes what the stream's thread queues a block at a time. It
// touches only the queue, the pace limiter and the atomics below, and when
// the queue runs short it wakes the stream's thread. Whatever the device
// does, it keeps the clock's pace: one that takes frames faster than it
// plays them is held back.
//
// A host without blocking writes (PortAudio's DirectSound host takes them
// and plays nothing) is played from the host's own callback instead, which
// fills the whole buffer: there the buffer is opened at the fill asked
// for, and opened again to grow.

#include <portaudio.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/device_buffer.h"
#include "platform/audio/fill_keeper.h"
#include "platform/audio/frame_queue.h"
#include "platform/audio/pace.h"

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
    // Opens the device for 16-bit signed stereo at mixRate, in the buffer's
    // device period and long enough for its longest fill, not started,
    // with an empty queue. Returns SOUNDLIB_ERR_NONE, or the error that
    // says why it could not.
    static int open(PaDeviceIndex index, int mixRate, const DeviceBuffer& buffer,
                    std::unique_ptr<OutputDevice>& opened);
    ~OutputDevice();
    OutputDevice(const OutputDevice&) = delete;
    OutputDevice& operator=(const OutputDevice&) = delete;

    // Empties the queue and sizes it for blocks of blockFrames.
    void emptyQueue(std::size_t blockFrames);
    // Starts the device and its feeder on what the queue holds, for a
    // stream woken through wakeup.
    bool start(Wakeup& wakeup);
    // Stops the feeder and the device at once.
    void stop();
    // The fill to keep from now on: the buffer's frames. False when the
    // device must be opened again for it (reopen).
    bool keepFilled(const DeviceBuffer& buffer);
    // Opens the same device again for the buffer and starts it, keeping
    // what is queued.
    bool reopen(const DeviceBuffer& buffer, Wakeup& wakeup);
    // False once the host has stopped the device on its own, or it failed.
    bool active() const;

    int mixRate() const { return mixRate_; }
    std::size_t queued() const { return queue_.depth(); }
    std::size_t queueCapacity() const { return queue_.capacity(); }
    // Queues a block; from now on a short queue is worth waiting for.
    void push(const unsigned char* frames, std::size_t count);
    // The queue's depth at which the stream's thread computes a block.
    void setLowWater(std::size_t frames) { lowWater_.store(frames, std::memory_order_relaxed); }

    // What the feeder saw, for the stream's thread: how many writes in
    // all; underflows and the latest the feeder woke after it meant to,
    // each since the last time they were taken.
    std::uint64_t requests() const { return writes_.load(std::memory_order_relaxed); }
    std::uint64_t takeUnderflows() { return underflows_.exchange(0, std::memory_order_relaxed); }
    double takeWorstLateSeconds() {
        return 1e-6 * static_cast<double>(worstLateMicros_.exchange(0, std::memory_order_relaxed));
    }

private:
    OutputDevice(PaDeviceIndex index, int mixRate) : index_(index), mixRate_(mixRate) {}

    PaError openStream(const DeviceBuffer& buffer);
    static int playQueued(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                          PaStreamCallbackFlags flags, void* userData);
    std::size_t waitForFrames(unsigned char* out, std::size_t missing);
    void closeStream();
    void feed();
    bool feedOnce(double now, double& sleepSeconds);
    void noteLateness(double lateSeconds);
    std::size_t takeFrames(std::size_t wanted, bool runningDry);
    bool sleepFor(double seconds);
    bool pauseFor(double seconds);
    void callForBlock();

    PaStream* stream_ = nullptr;
    PaDeviceIndex index_;
    int mixRate_;
    bool callbackMode_ = false;
    double grantedLatency_ = 0;
    std::size_t periodFrames_ = 0;
    std::size_t deviceFrames_ = 0;  // the device's whole buffer
    FrameQueue queue_;
    PaceLimiter pace_{1, 0};
    // Set while the device is started: the playing stream's.
    Wakeup* wakeup_ = nullptr;
    std::thread feeder_;
    // The feeder's sleep, and what ends it: a stop, or frames queued.
    std::mutex feederMutex_;
    std::condition_variable feederWake_;
    bool feederStopping_ = false;  // guarded by feederMutex_
    // A stream is filling the queue, so a short queue is worth waiting for.
    std::atomic<bool> feeding_{false};
    std::atomic<bool> failed_{false};
    std::atomic<std::size_t> target_{0};
    std::atomic<std::size_t> lowWater_{0};
    std::atomic<std::uint64_t> writes_{0};
    std::atomic<std::uint64_t> underflows_{0};
    std::atomic<std::int64_t> worstLateMicros_{0};
    // The feeder's own.
    std::vector<unsigned char> chunk_;
    double startedAt_ = -1;
    FillKeeper keeper_{1, 1};
};
