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
//  - afterwards, only when the device ran dry: it reported an underflow,
//    or a stall outlasted the whole margin (PortAudio's ALSA host does not
//    reliably report an underflow of a plugin device such as PulseAudio's:
//    after a stall of a second through it, none came). Then it grows until
//    that stall would use three quarters of the margin, by one step at
//    least.
//
// The device is opened once, in the first period and long enough for the
// longest buffer, and only the fill it is kept at follows this policy
// (OutputDevice): growing is writing more, never opening the device again,
// so it costs no silence, only delay. A stall that came near the end of
// the margin but did not pass it is still not a reason to grow: the worst
// stall of an hour is not worth hearing after every key of it.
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
    // The share of the margin the stall behind an underflow may use in the
    // grown buffer.
    static constexpr double kUnderflowShare = 0.75;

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

    // After the first seconds: grows only when the device ran dry (it
    // reported an underflow, or the stall, lateSeconds, the worst since the
    // last look, outlasted the margin), enough that the stall would use at
    // most three quarters of the margin, and by a step at least. Returns
    // whether it grew.
    bool growIfRanDry(bool reported, double lateSeconds, double framesPerSecond) {
        if (!reported && lateSeconds <= marginSeconds(framesPerSecond)) return false;
        return growToOutlast(lateSeconds, framesPerSecond, kUnderflowShare) || grow();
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
