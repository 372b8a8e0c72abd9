#pragma once

// Plays a stream: a thread of its own calls the stream's callback for each
// block, and queues the block for the output device.
//
// The next block is computed as late as is safe: when what is still queued
// would just last until the block is computed and queued, so that a key
// press reaches the ear after at most one block, the device's buffer and a
// few tens of milliseconds. A stream with no device runs on deadlines one
// block apart. After a stall (the process stopped, the machine suspended)
// missed blocks are skipped, never computed in a burst.
//
// The runner owns the device while the stream plays. When the device fails
// (a write error, the host stops it, the sound server goes away), the
// stream goes on in silence at the clock's pace while the runner tries,
// once a second, to find the same device again by its name; sound resumes
// from the next block.

#include <portaudio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/device_buffer.h"
#include "platform/audio/soundlib.h"
#include "platform/audio/host_outputs.h"
#include "platform/audio/output_device.h"
#include "platform/audio/pace.h"

// Where the block comes from: the stream's callback and what it is called with.
struct BlockSource {
    SOUNDLIB_STREAMCALLBACK callback;
    SOUNDLIB_STREAM* stream;
    void* userData;
    int lengthBytes;
};

// What a runner needs to find a failed device again: its name in its host
// audio system, and the PortAudio that lists the host's devices.
struct DeviceLocation {
    PaHostApiTypeId hostType;
    std::string name;
    PortAudioSession* portAudio;
};

// The device, and how long its buffer has grown, given back when a stream
// stops. The device is null if it failed and was not found again.
struct StoppedOutput {
    std::unique_ptr<OutputDevice> device;
    DeviceBuffer buffer;
};

class StreamRunner {
public:
    // A location is given when the stream plays to a device, even if that
    // device is away: it is looked for again.
    StreamRunner(const BlockSource& source, int mixRate, StoppedOutput output,
                 std::optional<DeviceLocation> location);
    ~StreamRunner();
    StreamRunner(const StreamRunner&) = delete;
    StreamRunner& operator=(const StreamRunner&) = delete;

    // Starts the device and the stream's thread; false if the device would
    // not start, and then nothing runs.
    bool start();
    // Asks the thread to end after the block it is computing. Any thread.
    void requestStop();
    // Whether this is the stream's own thread, inside its callback.
    bool onItsThread() const;
    // Ends the thread and gives the device back, stopped.
    StoppedOutput finish();

private:
    using Clock = std::chrono::steady_clock;

    void run();
    bool stopping();
    void sleepUntil(Clock::time_point due);
    void fillBlock();
    void queueBlock();
    double lowWaterFrames() const;
    Clock::time_point nextBlockDue(Clock::time_point now);
    bool deviceAlive(Clock::time_point now);
    void watchDeviceBuffer(Clock::time_point now);
    void dropDevice(Clock::time_point now);
    void retryDevice(Clock::time_point now);
    bool findDeviceAgain();

    BlockSource source_;
    std::vector<unsigned char> block_;
    std::size_t frames_;
    int mixRate_;
    std::unique_ptr<OutputDevice> device_;
    DeviceBuffer buffer_;
    std::optional<DeviceLocation> location_;
    Wakeup wakeup_;
    std::thread thread_;

    // The thread's own.
    Clock::duration blockTime_;
    BlockClock clock_;
    Clock::time_point lastBlockAt_{};
    double fillSeconds_;
    double wakeLateSeconds_ = 0;
    Clock::time_point retryAt_{};
    Clock::time_point learnUntil_{};
    double learnedLate_ = 0;
    int unpacedBlocks_ = 0;
    bool learned_ = false;
    Clock::time_point lookedAtDevice_{};
    Clock::time_point progressSeen_{};
    std::uint64_t requestsSeen_ = 0;
};
