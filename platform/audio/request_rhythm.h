#pragma once

// How late a device's requests for frames come, measured against the
// rhythm the device itself keeps.
//
// A device asks for the frames it has room for. Most ask a period at a
// time, one period apart; PipeWire's ALSA device asks for a whole quantum
// of the graph at once, several periods back to back, then nothing for a
// quantum. Timed from one request to the next, the first request of each
// such burst looks late by the quantum less a period, and the buffer was
// grown for a stall that never was.
//
// So only the first request of a burst is timed, and against the frames
// asked for before it: a device that plays at the stream's rate asks for
// frame F at a fixed time after it could play it, so now - F / rate (the
// request's anchor) stays the same from burst to burst whatever the
// bursts' size. A stall, of this process or of the server, delays the
// burst and raises its anchor by the stall's length; the catching up that
// follows asks for more frames at once and brings the anchor back down.
// The lateness is the anchor above the earliest of the last few seconds,
// which forgives a device whose crystal runs a little slow (0.1 % is 4 ms
// over the window), and takes a device that ran dry and skipped ahead as
// the new rhythm at once.
class RequestRhythm {
public:
    // Requests closer together than burstGapSeconds are one burst; the
    // earliest anchor is kept for two windows of windowSeconds.
    RequestRhythm(double framesPerSecond, double burstGapSeconds, double windowSeconds = kWindowSeconds)
        : rate_(framesPerSecond), burstGap_(burstGapSeconds), window_(windowSeconds) {}

    // A request at now (seconds on a steady clock), after framesBefore
    // frames were asked for in all. Returns how late it came, in seconds;
    // 0 within a burst, and for the first request.
    double lateness(double now, double framesBefore) {
        const bool startsBurst = started_ && now - lastRequestAt_ >= burstGap_;
        const bool first = !started_;
        started_ = true;
        lastRequestAt_ = now;
        if (!startsBurst && !first) return 0;
        const double anchor = now - framesBefore / rate_;
        if (first || now - windowStartedAt_ >= window_) {
            previousEarliest_ = first ? anchor : earliest_;
            earliest_ = anchor;
            windowStartedAt_ = now;
        }
        if (anchor < earliest_) earliest_ = anchor;
        const double baseline = previousEarliest_ < earliest_ ? previousEarliest_ : earliest_;
        return anchor - baseline;
    }

private:
    static constexpr double kWindowSeconds = 2.0;
    double rate_;
    double burstGap_;
    double window_;
    bool started_ = false;
    double lastRequestAt_ = 0;
    double windowStartedAt_ = 0;
    double earliest_ = 0;
    double previousEarliest_ = 0;
};
