// How the output device's buffer grows: by doublings, only on stalls it
// might not outlast, after the first seconds only on a near miss or when
// the device ran dry,
// never past its cap and never back; and how the feeder keeps a device
// filled and reads those stalls from its own timing, whatever rhythm the
// device takes its frames in.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/audio/device_buffer.h"
#include "platform/audio/fill_keeper.h"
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

TEST(DeviceBuffer, ThroughPipeWireHoldsThreeOfTheQuantaInEffect) {
    // The quantum a PIPEWIRE_LATENCY setting asks for, at the stream's
    // rate and rounded up as the graph rounds it, and the first buffer
    // for it: three quanta in at most eight periods, at most the longest.
    struct Case {
        const char* setting;
        unsigned long quantum, period;
        int periods;
    };
    for (const Case c : {Case{nullptr, 512, 256, 6}, Case{"512/44100", 512, 256, 6}, Case{"1024/44100", 1024, 512, 6},
                         Case{"2048/44100", 2048, 1024, 6}, Case{"1024/48000", 1024, 512, 6},
                         Case{"256/48000", 256, 128, 6}, Case{"8192/44100", 8192, 2048, 8},
                         Case{"100000/44100", 8192, 2048, 8}, Case{"1/44100", 32, 16, 6}, Case{"0/44100", 512, 256, 6},
                         Case{"1024", 512, 256, 6}, Case{"1024/0", 512, 256, 6}, Case{"1024/44100x", 512, 256, 6}}) {
        const unsigned long quantum = pipeWireQuantumFrames(c.setting, mixRate);
        EXPECT_EQ(quantum, c.quantum) << (c.setting ? c.setting : "(none)");
        const DeviceBuffer buffer = DeviceBuffer::holdingQuanta(3, quantum, 2048);
        EXPECT_EQ(buffer.periodFrames(), c.period) << quantum;
        EXPECT_EQ(buffer.periods(), c.periods) << quantum;
        EXPECT_EQ(buffer.bufferFrames(), std::min(3 * quantum, 8 * 2048ul)) << quantum;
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

TEST(DeviceBuffer, AfterTheFirstSecondsGrowsOnANearMissOrWhenTheDeviceRanDry) {
    // The margin of 8 x 256 frames is 40.6 ms: a stall of 30 ms left a
    // quarter of it, 31 ms less, and 41 ms emptied the device, reported or
    // not. Each grows the buffer until it would use half the margin.
    struct Case {
        bool underflowed;
        double stallSeconds;
        unsigned long period;
    };
    for (const Case c : {Case{false, 0.0, 256}, Case{false, 0.030, 256}, Case{false, 0.031, 512},
                         Case{false, 0.041, 1024}, Case{false, 5.0, 2048}, Case{true, 0.0, 512},
                         Case{true, 0.035, 512}, Case{true, 0.1, 2048}, Case{true, 5.0, 2048}}) {
        DeviceBuffer buffer(256, 2048);
        EXPECT_EQ(buffer.growAfterStall(c.underflowed, c.stallSeconds, kRate), c.period != 256)
            << c.underflowed << " " << c.stallSeconds << " s";
        EXPECT_EQ(buffer.periodFrames(), c.period) << c.underflowed << " " << c.stallSeconds << " s";
    }
    DeviceBuffer longest(2048, 2048);
    EXPECT_FALSE(longest.growAfterStall(true, 5.0, kRate));
}

TEST(DeviceBuffer, NeverShrinksOnceGrown) {
    DeviceBuffer buffer(256, 2048);
    ASSERT_TRUE(buffer.growToOutlast(0.1, kRate, 0.75));
    ASSERT_EQ(buffer.periodFrames(), 1024u);
    EXPECT_FALSE(buffer.growToOutlast(0.0, kRate, 0.125));
    EXPECT_FALSE(buffer.growToOutlast(0.05, kRate, 0.75));
    EXPECT_EQ(buffer.periodFrames(), 1024u);
}

// A device that takes its frames a quantum at a time at the stream's rate,
// fed by a FillKeeper: each look comes when the keeper planned it, or, when
// it falls in one of the process's stalls (start, length in seconds), when
// the stall ends.
struct FedDevice {
    std::size_t period;
    std::size_t quantum;
    std::size_t target;

    struct Played {
        double worstLateSeconds = 0;
        int gaps = 0;  // quanta the device found short
        std::size_t fullest = 0;
    };

    Played play(double seconds, std::vector<std::pair<double, double>> stalls = {}) const {
        FillKeeper keeper(kRate, period);
        Played played;
        std::size_t fill = 0;
        double look = 0;
        double take = 0.5 * quantum / kRate;  // the device's phase is its own
        while (look < seconds || take < seconds) {
            if (take < look) {
                if (fill < quantum) played.gaps++;
                fill = fill < quantum ? 0 : fill - quantum;
                take += quantum / kRate;
                continue;
            }
            fill += keeper.toWrite(look, fill, target);
            played.worstLateSeconds = std::max(played.worstLateSeconds, keeper.lateSeconds());
            played.fullest = std::max(played.fullest, fill);
            double next = look + keeper.sleepAfter(look, fill, target);
            for (const auto& [at, length] : stalls) {
                if (next >= at && next < at + length) next = at + length;
            }
            look = next;
        }
        return played;
    }
};

TEST(FillKeeper, ADeviceTakingAPeriodOrAQuantumAtOnceIsNeverLateNorShort) {
    // A period at a time (PulseAudio); a quantum of two periods at once
    // with three quanta kept (PipeWire's own device); a quantum a period
    // with three kept (pipewire-pulse).
    for (const FedDevice device : {FedDevice{256, 256, 2048}, FedDevice{256, 512, 1536}, FedDevice{512, 512, 1536}}) {
        const FedDevice::Played played = device.play(20);
        EXPECT_LT(played.worstLateSeconds, 1e-9) << device.period << " " << device.quantum;
        EXPECT_EQ(played.gaps, 0) << device.period << " " << device.quantum;
        // Never more than the target is buffered: the delay after a key.
        EXPECT_LE(played.fullest, device.target);
        // So the first seconds keep the first buffer.
        DeviceBuffer buffer(256, 2048);
        EXPECT_FALSE(buffer.growToOutlast(played.worstLateSeconds, kRate, 1.0 / 16));
    }
}

TEST(FillKeeper, AStallReadsAsItsLengthAndGrowsAFillItEmptied) {
    // 40 ms of this process not running, against three quanta of 512
    // kept: the device runs short, the look after it reads the stall, and
    // the buffer grows to outlast it; kept at the grown fill, the same
    // stall passes without a gap.
    const FedDevice threeQuanta{256, 512, 1536};
    const FedDevice::Played played = threeQuanta.play(10, {{5.0, 0.040}});
    EXPECT_GT(played.gaps, 0);
    EXPECT_NEAR(played.worstLateSeconds, 0.040, 256 / kRate);
    DeviceBuffer buffer = DeviceBuffer::holdingQuanta(3, 512, 2048);
    EXPECT_TRUE(buffer.growAfterStall(false, played.worstLateSeconds, kRate));
    const FedDevice grown{256, 512, buffer.bufferFrames()};
    EXPECT_EQ(grown.play(10, {{5.0, 0.040}}).gaps, 0);
}

}  // namespace
