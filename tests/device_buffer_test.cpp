// How the output device's buffer grows: by doublings of its period, only on
// stalls it might not outlast, after the first seconds only when the device
// ran dry, never past its cap and never back.

#include <gtest/gtest.h>

#include "platform/audio/device_buffer.h"
#include "synth/stream_format.h"

namespace {

constexpr double kRate = mixRate;

TEST(DeviceBuffer, DoublesItsPeriodUpToTheCapAndNoFurther) {
    DeviceBuffer buffer(256, 2048);
    EXPECT_EQ(buffer.periodFrames(), 256u);
    EXPECT_EQ(buffer.bufferFrames(), 256u * DeviceBuffer::kPeriods);
    for (const unsigned long period : {512ul, 1024ul, 2048ul}) {
        EXPECT_TRUE(buffer.grow());
        EXPECT_EQ(buffer.periodFrames(), period);
    }
    EXPECT_FALSE(buffer.grow());
    EXPECT_EQ(buffer.periodFrames(), 2048u);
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

}  // namespace
