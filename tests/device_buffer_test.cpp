// How the output device's buffer grows: by doublings, only on stalls it
// might not outlast, after the first seconds only when the device ran dry,
// never past its cap and never back; and how late a device's requests come
// against its own rhythm, which is what those stalls are read from.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/audio/device_buffer.h"
#include "platform/audio/request_rhythm.h"
#include "platform/sound_server.h"
#include "synth/stream_format.h"

namespace {

constexpr double kRate = mixRate;

TEST(DeviceBuffer, DoublesItsPeriodUpToTheCapAndNoFurther) {
    DeviceBuffer buffer(256, 2048);
    EXPECT_EQ(buffer.periodFrames(), 256u);
    EXPECT_EQ(buffer.bufferFrames(), 256u * DeviceBuffer::kMostPeriods);
    for (const unsigned long period : {512ul, 1024ul, 2048ul}) {
        EXPECT_TRUE(buffer.grow());
        EXPECT_EQ(buffer.periodFrames(), period);
    }
    EXPECT_FALSE(buffer.grow());
    EXPECT_EQ(buffer.periodFrames(), 2048u);
}

TEST(DeviceBuffer, WhereThePeriodIsAQuantumDoublesThePeriodsFirst) {
    // Through pipewire-pulse: two periods of the quantum, then four, then
    // eight, and only then a longer period.
    DeviceBuffer buffer(1024, 2048, 2);
    EXPECT_EQ(buffer.bufferFrames(), 2048u);
    EXPECT_NEAR(buffer.marginSeconds(kRate), 1024 / kRate, 1e-12);
    for (const unsigned long frames : {4096ul, 8192ul, 16384ul}) {
        EXPECT_TRUE(buffer.grow());
        EXPECT_EQ(buffer.periodFrames(), frames <= 8192 ? 1024u : 2048u);
        EXPECT_EQ(buffer.bufferFrames(), frames);
    }
    EXPECT_FALSE(buffer.grow());
}

TEST(DeviceBuffer, ThroughPipeWireHoldsTwoOfTheQuantaInEffect) {
    // The quantum a PIPEWIRE_LATENCY setting asks for, at the stream's
    // rate and rounded up as the graph rounds it, and the first buffer
    // for it: a buffer of less than two quanta would run dry every cycle.
    struct Case {
        const char* setting;
        unsigned long quantum, period;
        int periods;
    };
    for (const Case c : {Case{nullptr, 512, 256, 4}, Case{"512/44100", 512, 256, 4}, Case{"1024/44100", 1024, 256, 8},
                         Case{"2048/44100", 2048, 512, 8}, Case{"1024/48000", 1024, 256, 8},
                         Case{"256/48000", 256, 128, 4}, Case{"8192/44100", 8192, 2048, 8},
                         Case{"100000/44100", 8192, 2048, 8}, Case{"1/44100", 32, 16, 4}, Case{"0/44100", 512, 256, 4},
                         Case{"1024", 512, 256, 4}, Case{"1024/0", 512, 256, 4}, Case{"1024/44100x", 512, 256, 4}}) {
        const unsigned long quantum = pipeWireQuantumFrames(c.setting, mixRate);
        EXPECT_EQ(quantum, c.quantum) << (c.setting ? c.setting : "(none)");
        const DeviceBuffer buffer = DeviceBuffer::holdingTwoQuanta(quantum, 2048);
        EXPECT_EQ(buffer.periodFrames(), c.period) << quantum;
        EXPECT_EQ(buffer.periods(), c.periods) << quantum;
        EXPECT_EQ(buffer.bufferFrames(), 2 * quantum) << quantum;
    }
}

TEST(DeviceBuffer, GrowsUntilTheStallUsesAtMostItsShareOfTheMargin) {
    // Margins of eight periods: 256 frames 40.6 ms, 512 81.3 ms, 1024
    // 162.5 ms, 2048 325.1 ms.
    struct Case {
        double stallSeconds, share;
        unsigned long period;
    };
    for (const Case c : {Case{0.0, 0.125, 256}, Case{0.005, 0.125, 256}, Case{0.0051, 0.125, 512},
                         Case{0.030, 0.125, 2048}, Case{5.0, 0.125, 2048}, Case{0.030, 0.75, 256},
                         Case{0.031, 0.75, 512}, Case{0.2, 0.75, 2048}}) {
        DeviceBuffer buffer(256, 2048);
        EXPECT_EQ(buffer.growToOutlast(c.stallSeconds, kRate, c.share), c.period != 256)
            << c.stallSeconds << " s at " << c.share;
        EXPECT_EQ(buffer.periodFrames(), c.period) << c.stallSeconds << " s at " << c.share;
    }
}

TEST(DeviceBuffer, AfterTheFirstSecondsGrowsOnlyWhenTheDeviceRanDry) {
    // Growing reopens the device, which plays a buffer of silence: a stall
    // that used nearly all the margin (35 of 40.6 ms) is no reason to. One
    // that outlasted it emptied the device, reported or not.
    struct Case {
        bool underflowed;
        double stallSeconds;
        unsigned long period;
    };
    for (const Case c : {Case{false, 0.0, 256}, Case{false, 0.035, 256}, Case{false, 0.040, 256},
                         Case{false, 0.041, 512}, Case{false, 5.0, 2048}, Case{true, 0.0, 512},
                         Case{true, 0.035, 512}, Case{true, 0.1, 1024}, Case{true, 5.0, 2048}}) {
        DeviceBuffer buffer(256, 2048);
        EXPECT_EQ(buffer.growIfRanDry(c.underflowed, c.stallSeconds, kRate), c.period != 256)
            << c.underflowed << " " << c.stallSeconds << " s";
        EXPECT_EQ(buffer.periodFrames(), c.period) << c.underflowed << " " << c.stallSeconds << " s";
    }
    DeviceBuffer longest(2048, 2048);
    EXPECT_FALSE(longest.growIfRanDry(true, 5.0, kRate));
}

TEST(DeviceBuffer, NeverShrinksOnceGrown) {
    DeviceBuffer buffer(256, 2048);
    ASSERT_TRUE(buffer.growToOutlast(0.1, kRate, 0.75));
    ASSERT_EQ(buffer.periodFrames(), 1024u);
    EXPECT_FALSE(buffer.growToOutlast(0.0, kRate, 0.125));
    EXPECT_FALSE(buffer.growToOutlast(0.05, kRate, 0.75));
    EXPECT_EQ(buffer.periodFrames(), 1024u);
}

// A device that asks for its frames a quantum at a time, one request of a
// period after another, at the stream's rate; each burst may come late.
struct FakeDevice {
    unsigned long period;
    unsigned long quantum;
    double wakeJitterSeconds = 0;  // every other burst this late

    // The worst lateness the rhythm reads over seconds of requests, the
    // bursts listed in stalls (index, seconds) coming that much later.
    double worstLateness(double seconds, std::vector<std::pair<int, double>> stalls = {}) const {
        RequestRhythm rhythm(kRate, 0.5 * period / kRate);
        double asked = 0;
        double worst = 0;
        const int bursts = static_cast<int>(seconds * kRate / quantum);
        for (int burst = 0; burst < bursts; burst++) {
            double at = 100.0 + burst * quantum / kRate + (burst % 2 ? wakeJitterSeconds : 0);
            for (const auto& [index, length] : stalls) {
                if (index == burst) at += length;
            }
            for (unsigned long taken = 0; taken < quantum; taken += period) {
                worst = std::max(worst, rhythm.lateness(at, asked));
                asked += period;
                at += 20e-6;  // the callbacks of a burst, back to back
            }
        }
        return worst;
    }
};

TEST(RequestRhythm, ADeviceKeepingItsOwnRhythmIsNeverLate) {
    // A period at a time; a quantum of four periods at once, as PipeWire's
    // ALSA device asks; both with a millisecond's jitter in their wake-ups.
    for (const FakeDevice device : {FakeDevice{256, 256}, FakeDevice{256, 1024}, FakeDevice{512, 2048},
                                    FakeDevice{256, 1024, 0.001}}) {
        const double worst = device.worstLateness(20);
        EXPECT_LE(worst, device.wakeJitterSeconds + 1e-4) << device.period << " x " << device.quantum / device.period;
        // So the first seconds keep the first buffer.
        DeviceBuffer buffer(256, 2048);
        EXPECT_FALSE(buffer.growToOutlast(worst, kRate, 1.0 / 16));
    }
}

TEST(RequestRhythm, AStallReadsAsItsLengthAndTheCatchingUpAfterItDoesNot) {
    const FakeDevice bursts{256, 1024};
    EXPECT_NEAR(bursts.worstLateness(10, {{100, 0.030}}), 0.030, 1e-4);
    // Two stalls, the later one shorter: the worst is the longer one.
    EXPECT_NEAR(bursts.worstLateness(10, {{100, 0.015}, {300, 0.005}}), 0.015, 1e-4);
    // And the buffer grows to outlast it.
    DeviceBuffer buffer(256, 2048);
    EXPECT_TRUE(buffer.growToOutlast(bursts.worstLateness(10, {{100, 0.030}}), kRate, 1.0 / 16));
    EXPECT_EQ(buffer.periodFrames(), 2048u);
}

TEST(RequestRhythm, ForgivesASlowCrystalAndTakesASkipAheadAsTheNewRhythm) {
    // A device 0.1 % slower than this machine's clock, for ten minutes.
    RequestRhythm slow(kRate, 0.5 * 256 / kRate);
    double worst = 0;
    for (int request = 0; request < 600 * 44100 / 256; request++) {
        worst = std::max(worst, slow.lateness(request * 256 / kRate * 1.001, request * 256.0));
    }
    EXPECT_LT(worst, 0.005);
    // A device that ran dry and skipped the frames it missed asks for more
    // frames than its time would say from then on: not late.
    RequestRhythm skipped(kRate, 0.5 * 256 / kRate);
    worst = 0;
    for (int request = 0; request < 2000; request++) {
        const double frames = request * 256.0 + (request >= 1000 ? 4410 : 0);
        worst = std::max(worst, skipped.lateness(request * 256 / kRate, frames));
    }
    EXPECT_LT(worst, 1e-9);
}

}  // namespace
