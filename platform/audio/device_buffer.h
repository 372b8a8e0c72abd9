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
//  - afterwards, when a stall came near the end of the margin (used more
//    than three quarters of it) or the device ran dry: it reported an
//    underflow, or was found empty, or a stall outlasted the whole margin.
//    Then it grows until that stall would use half of the margin, by one
//    step at least.
//
// The device is opened once, in the first period and long enough for the
// longest buffer, and only the fill it is kept at follows this policy
// (OutputDevice): growing is writing more, never opening the device again,
// so it costs no silence, only delay, and a near miss is reason enough.
//
// The buffer is a number of periods of a power of two frames each: a sound
// server wakes about once a period, and PipeWire's graph runs in
// power-of-two quanta. Most devices take eight periods, of which seven are
// margin while the eighth is being written; their period starts short and
// doubles as the buffer grows. PipeWire takes a quantum at a time: through
// its own device the first buffer is three quanta (holdingQuanta), and
// through pipewire-pulse, where the period is the graph's quantum, three
// periods. A buffer of fewer than eight periods grows by doubling their
// number first, up to eight, and only then the period.
class DeviceBuffer {
public:
    static constexpr int kMostPeriods = 8;
    // After the first seconds: a stall that used more than this share of
    // the margin grows the buffer, until it would use the second share.
    static constexpr double kNearMissShare = 0.75;
    static constexpr double kGrownShare = 0.5;

    DeviceBuffer(unsigned long firstPeriodFrames, unsigned long largestPeriodFrames, int periods = kMostPeriods)
        : devicePeriod_(firstPeriodFrames), period_(firstPeriodFrames), largest_(largestPeriodFrames), periods_(periods) {}

    // PipeWire's own ALSA device takes a whole quantum at once: a first
    // buffer of quanta of it, one being taken and the others margin, in
    // periods of at most 256 frames (two at the least to a quantum),
    // doubled while there would be more than eight.
    static DeviceBuffer holdingQuanta(int quanta, unsigned long quantumFrames, unsigned long largestPeriodFrames) {
        const unsigned long buffer = static_cast<unsigned long>(quanta) * quantumFrames;
        unsigned long period = quantumFrames / 2 < 256 ? quantumFrames / 2 : 256;
        while (buffer / period > kMostPeriods && period < largestPeriodFrames) period *= 2;
        if (period > largestPeriodFrames) period = largestPeriodFrames;
        const unsigned long periods = (buffer + period - 1) / period;
        return DeviceBuffer(period, largestPeriodFrames, periods > kMostPeriods ? kMostPeriods : static_cast<int>(periods));
    }

    // The period the device is opened with, whatever the buffer grows to:
    // through pipewire-pulse it is the graph's quantum.
    unsigned long devicePeriodFrames() const { return devicePeriod_; }
    // The longest buffer it may grow to.
    unsigned long longestBufferFrames() const { return largest_ * static_cast<unsigned long>(kMostPeriods); }
    unsigned long periodFrames() const { return period_; }
    int periods() const { return periods_; }
    unsigned long bufferFrames() const { return period_ * static_cast<unsigned long>(periods_); }

    // What is still buffered when the device asks for its next period: the
    // longest stall the buffer outlasts.
    double marginSeconds(double framesPerSecond) const {
        return static_cast<double>(bufferFrames() - period_) / framesPerSecond;
    }

    // Grows until a stall of lateSeconds uses at most share of the margin,
    // or the buffer is at its longest. Returns whether it grew.
    bool growToOutlast(double lateSeconds, double framesPerSecond, double share) {
        bool grew = false;
        while (lateSeconds > share * marginSeconds(framesPerSecond) && grow()) grew = true;
        return grew;
    }

    // After the first seconds: grows when the device ran dry (reported) or
    // the stall, lateSeconds, the worst since the last look, used more than
    // the near-miss share of the margin: until the stall would use the
    // grown share of it, and by a step at least. Returns whether it grew.
    bool growAfterStall(bool reported, double lateSeconds, double framesPerSecond) {
        if (!reported && lateSeconds <= kNearMissShare * marginSeconds(framesPerSecond)) return false;
        return growToOutlast(lateSeconds, framesPerSecond, kGrownShare) || grow();
    }

    // Doubles the buffer: the number of periods while it is under eight,
    // then the period, up to the largest. False when it is there already.
    bool grow() {
        if (periods_ < kMostPeriods) {
            periods_ = periods_ * 2 > kMostPeriods ? kMostPeriods : periods_ * 2;
            return true;
        }
        if (period_ >= largest_) return false;
        period_ = period_ * 2 > largest_ ? largest_ : period_ * 2;
        return true;
    }

private:
    unsigned long devicePeriod_;
    unsigned long period_;
    unsigned long largest_;
    int periods_;
};
