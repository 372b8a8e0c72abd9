#pragma once

// Whether the sound server skipped the stream for a quantum.
//
// PipeWire runs its graph in quanta: each cycle takes a quantum of frames
// from every stream, and a stream whose turn is not done by the cycle's
// deadline (the machine stalled it for longer than a quantum) is played as
// a quantum of silence; its frames are taken a cycle later. Nothing tells
// an ALSA client so. It shows in what the device takes: from then on it
// has taken a quantum less than the clock has played.
//
// So the watch follows the device's lag behind the clock: the frames the
// clock played since the watch began, less the frames the device took. The
// lag rises steadily and drops by a quantum each time the device takes
// one; its lowest point over a quarter of a second is compared with the
// lowest over the two seconds before, and a rise of most of a quantum is
// a lost one. A device's clock drifts from the machine's by a few frames a
// second at most, far below that.
//
// The lowest point is the lag just after a take, seen only by a look that
// comes then. The feeder looks three times a quantum or more
// (kLooksPerQuantum), so one look of every quantum comes within a third of
// a quantum after the take, whatever the two rhythms: a feeder looking once
// a quantum could keep the same moment of the device's rhythm for a
// minute, and see the lag rise by a quantum when that moment slid past a
// take. (The lowest points of quiet quarters differed by 140 frames at
// most through PipeWire beside a busy process.) The stretches are short
// because the server may take the lost quantum back a second or two later
// (seen here: after 1.4 s).
//
// A device that runs dry lags too, and the ALSA device is reset after it,
// which moves its count: the watch is restarted then, and the dry run is
// the fill's to outlast, not the quantum's.

#include <algorithm>
#include <array>
#include <cstddef>

class QuantumWatch {
public:
    static constexpr double kLooksPerQuantum = 3;

    QuantumWatch(double framesPerSecond, double quantumFrames) : rate_(framesPerSecond), quantum_(quantumFrames) {}

    // Forgets all it saw.
    void restart() {
        began_ = -1;
        windows_ = 0;
    }

    // A look at now (seconds on a steady clock) at a device that has taken
    // taken frames in all: the frames it lost, in the stretch just ended,
    // against the ones before; 0 when it lost none, or the stretch has not
    // ended.
    double look(double now, double taken) {
        if (began_ < 0) {
            began_ = windowStart_ = now;
            takenAtStart_ = taken;
            lowest_ = 0;
            return 0;
        }
        const double lag = (now - began_) * rate_ - (taken - takenAtStart_);
        if (now - windowStart_ < kWindowSeconds) {
            lowest_ = std::min(lowest_, lag);
            return 0;
        }
        const double ended = lowest_;
        windowStart_ = now;
        lowest_ = lag;
        if (windows_ == 0) {
            remember(ended);
            return 0;
        }
        const double before = *std::min_element(lowestSeen_.begin(), lowestSeen_.begin() + windows_);
        const double rise = ended - before;
        if (rise < kLostShare * quantum_) {
            remember(ended);
            return 0;
        }
        // From here on the lag is a quantum longer: the seconds before are
        // no longer the measure.
        windows_ = 0;
        remember(ended);
        return rise;
    }

private:
    static constexpr double kWindowSeconds = 0.25;
    static constexpr double kLostShare = 0.75;
    static constexpr std::size_t kWindowsRemembered = 8;

    void remember(double lowest) {
        if (windows_ == kWindowsRemembered) {
            std::rotate(lowestSeen_.begin(), lowestSeen_.begin() + 1, lowestSeen_.end());
            windows_--;
        }
        lowestSeen_[windows_++] = lowest;
    }

    double rate_;
    double quantum_;
    double began_ = -1;
    double takenAtStart_ = 0;
    double windowStart_ = 0;
    double lowest_ = 0;
    std::array<double, kWindowsRemembered> lowestSeen_{};
    std::size_t windows_ = 0;
};
