#include "platform/audio/stream_runner.h"

#include <algorithm>

#include "platform/thread_signals.h"

namespace {

using namespace std::chrono_literals;

// How long a stream's first seconds, which size the device buffer, last
// (the device's settling among them); and what share of the buffer's margin
// the worst stall they show may use. On a virtual machine here the worst
// stall of a few seconds was a tenth to a fifth of the worst of ten minutes
// (16-75 ms against 150-190 ms).
constexpr auto kLearningTime = 4s;
constexpr double kLearningShare = 1.0 / 16;
// Lateness the first seconds show up to this is the ordinary jitter of a
// thread's wake-up and of a server's messages (through pipewire-pulse 1 to
// 5 ms on a quiet machine, with no stall at all), not a stall in the
// making: it does not size the buffer. A stall that outlasts the margin
// still grows it afterwards.
constexpr double kOrdinaryJitterSeconds = 0.005;

// The least allowance, in the queue's low-water mark, for the stream's
// thread being woken late; how late it was actually woken lately raises
// the allowance.
constexpr double kSchedulingAllowanceSeconds = 0.003;
// A first guess at the fill time, until blocks have been timed.
constexpr double kInitialFillSeconds = 0.010;
// How fast the remembered longest fill forgets a slow one, per block.
constexpr double kFillMemory = 0.9;

// The thread looks at the device at least this often.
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

// The runner whose thread this is, if any.
thread_local const StreamRunner* runnerOfThisThread = nullptr;

}  // namespace

StreamRunner::StreamRunner(const BlockSource& source, int mixRate, StoppedOutput output,
                           std::optional<DeviceLocation> location)
    : source_(source),
      block_(static_cast<std::size_t>(source.lengthBytes), 0),
      frames_(static_cast<std::size_t>(source.lengthBytes) / FrameQueue::kFrameBytes),
      mixRate_(mixRate),
      device_(std::move(output.device)),
      buffer_(output.buffer),
      location_(std::move(location)),
      blockTime_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(frames_) / mixRate))),
      clock_(blockTime_),
      fillSeconds_(kInitialFillSeconds) {}

StreamRunner::~StreamRunner() {
    if (!thread_.joinable()) return;
    requestStop();
    thread_.join();
}

bool StreamRunner::start() {
    if (device_) {
        device_->emptyQueue(frames_);
        if (!device_->start(wakeup_)) return false;
    }
    thread_ = std::thread(&StreamRunner::run, this);
    return true;
}

void StreamRunner::requestStop() {
    {
        std::lock_guard lock(wakeup_.mutex);
        wakeup_.stopping = true;
    }
    wakeup_.changed.notify_all();
}

bool StreamRunner::onItsThread() const { return runnerOfThisThread == this; }

StoppedOutput StreamRunner::finish() {
    requestStop();
    if (thread_.joinable()) thread_.join();
    return {std::move(device_), buffer_};
}

void StreamRunner::run() {
    runnerOfThisThread = this;
    keepAsynchronousSignalsOffThisThread();
    const Clock::time_point start = Clock::now();
    clock_.restart(start);
    lastBlockAt_ = start - blockTime_;
    lookedAtDevice_ = progressSeen_ = start;
    learnUntil_ = start + kLearningTime;
    while (!stopping()) {
        const Clock::time_point now = Clock::now();
        if (device_ && !deviceAlive(now)) dropDevice(now);
        if (device_) watchDeviceBuffer(now);
        if (!device_ && location_ && now >= retryAt_) retryDevice(now);
        const Clock::time_point due = nextBlockDue(now);
        if (due > now) {
            sleepUntil(due);
            continue;
        }
        lastBlockAt_ = now;
        if (unpacedBlocks_ > 0) unpacedBlocks_--;
        fillBlock();
        // A stop asked for inside the callback: the block is not played.
        if (stopping()) break;
        if (device_) {
            queueBlock();
        } else {
            clock_.blockComputed(now);  // nobody plays it: dropped
        }
    }
    if (device_) device_->stop();
}

bool StreamRunner::stopping() {
    std::lock_guard lock(wakeup_.mutex);
    return wakeup_.stopping;
}

// Sleeps until due, a stop, or the device calling for the next block. A
// wake-up that comes later than asked is remembered: the queue must last
// through that too.
void StreamRunner::sleepUntil(Clock::time_point due) {
    std::unique_lock lock(wakeup_.mutex);
    const bool called = wakeup_.changed.wait_until(lock, due, [this] { return wakeup_.stopping || wakeup_.hungry; });
    wakeup_.hungry = false;
    if (called) return;
    const double late = std::chrono::duration<double>(Clock::now() - due).count();
    wakeLateSeconds_ = std::max(late, wakeLateSeconds_ * kFillMemory);
}

void StreamRunner::fillBlock() {
    const Clock::time_point begin = Clock::now();
    source_.callback(source_.stream, block_.data(), source_.lengthBytes, source_.userData);
    const double took = std::chrono::duration<double>(Clock::now() - begin).count();
    fillSeconds_ = std::max(took, fillSeconds_ * kFillMemory);
}

// Hands the block to the device, and to a callback that waits for it.
void StreamRunner::queueBlock() {
    device_->push(block_.data(), frames_);
    {
        std::lock_guard lock(wakeup_.mutex);
        wakeup_.hungry = false;
    }
    wakeup_.changed.notify_all();
}

// How much audio must still be queued when the next block is computed: the
// longest recent fill (3 ms on a desktop, 10 to 20 ms when the picture is
// drawn anew on a busy machine, far more in a sanitizer build; the memory
// of it fades over a few seconds), and how late this thread has lately
// been woken, at least the scheduling allowance. Not a period more: a
// device that finds the queue short waits for the block, covered by its
// own buffer, and every frame queued here is heard as delay after a key.
double StreamRunner::lowWaterFrames() const {
    const double lowWater = (fillSeconds_ + std::max(kSchedulingAllowanceSeconds, wakeLateSeconds_)) * mixRate_;
    // Room for a whole block is needed too; the queue holds two.
    return std::min(lowWater, static_cast<double>(device_->queueCapacity() - frames_));
}

StreamRunner::Clock::time_point StreamRunner::nextBlockDue(Clock::time_point now) {
    if (!device_) {
        const Clock::time_point due = clock_.nextBlockDue();
        return location_ ? std::min(due, retryAt_) : due;
    }
    const double startAt = lowWaterFrames();
    device_->setLowWater(static_cast<std::size_t>(startAt));
    const double depth = static_cast<double>(device_->queued());
    const Clock::time_point earliest =
        lastBlockAt_ + std::chrono::duration_cast<Clock::duration>(kShortestBlockGap * blockTime_);
    if (depth <= startAt) return unpacedBlocks_ > 0 ? now : std::max(now, earliest);
    // The queue drains at the device's pace: wake when it should reach the
    // mark, and look at the device now and then while waiting.
    const auto untilMark = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>((depth - startAt) / mixRate_));
    return now + std::clamp<Clock::duration>(untilMark, 1ms, kDeviceCheckInterval);
}

// False once the host has stopped the device, or it has asked for nothing
// for a long while. Time during which this thread did not run itself (the
// process stopped) is not held against the device.
bool StreamRunner::deviceAlive(Clock::time_point now) {
    if (!device_->active()) return false;
    const std::uint64_t requests = device_->requests();
    if (requests != requestsSeen_ || now - lookedAtDevice_ > 2 * kDeviceCheckInterval) {
        requestsSeen_ = requests;
        progressSeen_ = now;
    }
    lookedAtDevice_ = now;
    return now - progressSeen_ < kSilentDeviceLimit;
}

// The first seconds of the stream size the buffer from the worst stall they
// show, once, at their end. Afterwards a stall that nearly emptied the
// device, or did, grows it.
// Growing is only keeping the device fuller (see output_device.h).
void StreamRunner::watchDeviceBuffer(Clock::time_point now) {
    const bool missed = device_->takeUnderflows() > 0;
    const double late = device_->takeWorstLateSeconds();
    if (now < learnUntil_) {
        learnedLate_ = std::max(learnedLate_, late);
        return;
    }
    bool grew = false;
    if (!learned_) {
        learned_ = true;
        const double stall = learnedLate_ > kOrdinaryJitterSeconds ? learnedLate_ : 0;
        grew = buffer_.growToOutlast(stall, mixRate_, kLearningShare);
    }
    grew = grew || buffer_.growAfterStall(missed, late, mixRate_);
    if (!grew) return;
    // A device played from its host's callback is opened again to grow.
    if (!device_->keepFilled(buffer_)) {
        if (!device_->reopen(buffer_, wakeup_)) {
            dropDevice(now);
            return;
        }
        lookedAtDevice_ = progressSeen_ = Clock::now();
    }
    // The device takes the difference at once, up to a block more than
    // the clock's pace: the next two blocks may come as soon as they are
    // needed.
    unpacedBlocks_ = 2;
}

// The blocks go on in the rhythm they had, now on the clock alone.
void StreamRunner::dropDevice(Clock::time_point now) {
    device_->stop();
    device_.reset();
    clock_.restart(lastBlockAt_ + blockTime_);
    retryAt_ = now + kReopenInterval;
}

void StreamRunner::retryDevice(Clock::time_point now) {
    if (findDeviceAgain()) {
        lookedAtDevice_ = progressSeen_ = Clock::now();
        requestsSeen_ = 0;
    } else {
        retryAt_ = now + kReopenInterval;
    }
}

// After a server restart or a replug the device may have another index, or
// be back under its name only: it is looked up in a fresh list of the
// host's devices.
bool StreamRunner::findDeviceAgain() {
    if (!location_->portAudio->restart()) return false;
    const PaDeviceIndex index = findDeviceNamed(location_->hostType, location_->name);
    if (index == paNoDevice) return false;
    std::unique_ptr<OutputDevice> device;
    if (OutputDevice::open(index, mixRate_, buffer_, device) != SOUNDLIB_ERR_NONE) return false;
    device->emptyQueue(frames_);
    if (!device->start(wakeup_)) return false;
    device_ = std::move(device);
    return true;
}
