#pragma once

// When to top a device up, by how much, and what the timing of it says of
// the machine.
//
// The device is kept filled to a target: every frame in it is heard as
// delay after a key, and what is in it when this process stalls is what
// the device plays meanwhile. So the feeder looks at the device about once
// a period, writes when the device has room for a period below the target,
// and sleeps until it will have room again. A device may take its frames a
// period at a time or a whole quantum at once (PipeWire); either way the
// feeder sees only how full it is, and a burst is not a stall.
//
// What the fill must outlast is how late the feeder itself comes: a look
// planned for a moment and made later is a stall of this process, whatever
// the device did meanwhile.

#include <algorithm>
#include <cstddef>

class FillKeeper {
public:
    FillKeeper(double framesPerSecond, std::size_t periodFrames) : rate_(framesPerSecond), period_(periodFrames) {}

    // A look at now (seconds on a steady clock) at a device holding fill
    // frames, kept at target: the frames to write, the target's shortfall
    // once the device has room for a period, else none.
    std::size_t toWrite(double now, std::size_t fill, std::size_t target) {
        late_ = due_ < 0 ? 0 : std::max(0.0, now - due_);
        return fill + period_ <= target ? target - fill : 0;
    }

    // How late the last look came after the moment it was planned for.
    double lateSeconds() const { return late_; }

    // The device holds fill frames at now, after any write: the seconds
    // until it has room for a period below target, at the least a quarter
    // of a period (a device that takes a quantum at once keeps its fill
    // still in between: looking again at once would only spin).
    double sleepAfter(double now, std::size_t fill, std::size_t target) {
        const double untilRoom =
            fill + period_ > target ? static_cast<double>(fill + period_ - target) / rate_ : 0.0;
        const double sleep = std::max(untilRoom, kShortestSleepPeriods * static_cast<double>(period_) / rate_);
        due_ = now + sleep;
        return sleep;
    }

    // Nothing to write until frames come: the next look is planned for
    // seconds from now, or sooner when they come.
    double idle(double now, double seconds) {
        due_ = now + seconds;
        return seconds;
    }

private:
    static constexpr double kShortestSleepPeriods = 0.25;
    double rate_;
    std::size_t period_;
    double due_ = -1;
    double late_ = 0;
};
