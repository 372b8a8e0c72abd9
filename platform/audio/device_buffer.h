#pragma once

// How long the output device's buffer is, and when it must grow.
//
// The device buffer is what carries the sound through a moment when this
// process, or the sound server, is not scheduled: it has to outlast the
// longest such stall the machine makes, and every frame of it is heard as
// delay after each key. So the buffer starts short and grows only on
// evidence from the machine, never shrinking during a run:
//
//  - during the first seconds of a stream, which tell what kind of machine
//    this is, the buffer is made long enough that the worst stall seen
//    would use a small share of its margin: stalls come in a long tail,
//    and the worst of a few seconds is far from the worst of an hour;
//  - afterwards, when a stall uses more than three quarters of the margin
//    (the next one of that kind may empty it), or the device reports an
//    underflow, it grows by one step.
//
// The buffer is kPeriods periods of a power of two frames each: PipeWire's
// graph runs in power-of-two quanta and takes the period as the quantum
// the stream asks for, and a sound server wakes about once a period, so
// the period is also how often the whole chain is woken. Of eight periods,
// seven are margin while the eighth is being written, and the server's own
// delay, one period, stays an eighth of the buffer.
class DeviceBuffer {
public:
    static constexpr int kPeriods = 8;

    DeviceBuffer(unsigned long firstPeriodFrames, unsigned long largestPeriodFrames)
        : period_(firstPeriodFrames), largest_(largestPeriodFrames) {}

    unsigned long periodFrames() const { return period_; }
    unsigned long bufferFrames() const { return period_ * kPeriods; }

    // What is still buffered when the device asks for its next period: the
    // longest stall the buffer outlasts.
    double marginSeconds(double framesPerSecond) const {
        return static_cast<double>(period_ * (kPeriods - 1)) / framesPerSecond;
    }

    // Grows until a stall of lateSeconds uses at most share of the margin,
    // or the buffer is at its longest. Returns whether it grew.
    bool growToOutlast(double lateSeconds, double framesPerSecond, double share) {
        bool grew = false;
        while (lateSeconds > share * marginSeconds(framesPerSecond) && grow()) grew = true;
        return grew;
    }

    // Doubles the period, up to the largest; false when it is there already.
    bool grow() {
        if (period_ >= largest_) return false;
        period_ = period_ * 2 > largest_ ? largest_ : period_ * 2;
        return true;
    }

private:
    unsigned long period_;
    unsigned long largest_;
};
