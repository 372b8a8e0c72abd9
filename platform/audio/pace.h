#pragma once

// Two small clocks that keep the stream at the real-time pace.

#include <algorithm>
#include <chrono>

// Holds a consumer of frames to the clock: a device that takes frames
// faster than it can possibly play them (ALSA's null plugin, a file, a
// broken driver) is made to wait instead of draining the stream at
// machine speed. A real device never waits here: the allowance runs 0.2 %
// faster than the nominal rate, more than any sound card's crystal is off,
// and holds a burst large enough for the device to fill its buffer at the
// start and after an underrun.
class PaceLimiter {
public:
    using Seconds = double;

    PaceLimiter(double framesPerSecond, double burstFrames)
        : rate_(framesPerSecond * kRateAllowance), burst_(burstFrames), credit_(burstFrames) {}

    // The consumer takes frames at time now (seconds on a steady clock).
    // Returns how long it must wait before they are due; 0 when they are.
    Seconds take(Seconds now, double frames) {
        if (started_) credit_ = std::min(burst_, credit_ + (now - last_) * rate_);
        started_ = true;
        last_ = now;
        credit_ -= frames;
        return credit_ < 0 ? -credit_ / rate_ : 0.0;
    }

private:
    static constexpr double kRateAllowance = 1.002;
    double rate_;
    double burst_;
    double credit_;
    Seconds last_ = 0;
    bool started_ = false;
};

// The deadlines of a stream with no device to pace it: one block time
// apart, on absolute times so that they do not drift. After a stall longer
// than a block (the process stopped, the machine suspended) the blocks that
// were missed are skipped, not computed in a burst: the next one is due now.
class BlockClock {
public:
    using Clock = std::chrono::steady_clock;

    explicit BlockClock(Clock::duration blockTime) : blockTime_(blockTime) {}

    void restart(Clock::time_point now) { next_ = now; }
    Clock::time_point nextBlockDue() const { return next_; }

    // A block is computed at now, at or after its deadline.
    void blockComputed(Clock::time_point now) {
        if (now - next_ > blockTime_) next_ = now;
        next_ += blockTime_;
    }

private:
    Clock::duration blockTime_;
    Clock::time_point next_{};
};
