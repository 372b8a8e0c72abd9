// The queue between the streaming thread and the device, and the two clocks
// that keep the stream at the real-time pace, on times the test chooses.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/audio/frame_queue.h"
#include "platform/audio/pace.h"
#include "synth/stream_format.h"

namespace {

constexpr std::size_t kFrameBytes = FrameQueue::kFrameBytes;
// Each frame of the tests is one 32-bit number, counting up.
static_assert(kFrameBytes == sizeof(std::uint32_t));

std::vector<unsigned char> framesCounting(std::uint32_t from, std::size_t count) {
    std::vector<std::uint32_t> values(count);
    std::iota(values.begin(), values.end(), from);
    std::vector<unsigned char> bytes(count * kFrameBytes);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Uneven pushes and pops walk the ring round many times; every frame comes
// out once, in order.
void assertKeepsOrderAcrossTheWrap(FrameQueue& queue) {
    std::vector<unsigned char> out(8 * kFrameBytes);
    std::uint32_t next = 0, expected = 0;
    for (int round = 0; round < 50; round++) {
        const std::size_t pushed = queue.push(framesCounting(next, 5).data(), 5);
        next += static_cast<std::uint32_t>(pushed);
        ASSERT_LE(queue.depth(), queue.capacity());
        const std::size_t popped = queue.pop(out.data(), 3 + round % 4);
        for (std::size_t i = 0; i < popped; i++) {
            std::uint32_t value;
            std::memcpy(&value, &out[i * kFrameBytes], kFrameBytes);
            ASSERT_EQ(value, expected++) << "round " << round;
        }
    }
    EXPECT_EQ(queue.depth(), next - expected);
}

TEST(FrameQueue, KeepsOrderAcrossTheWrapAndTakesOnlyWhatFits) {
    // From the start, and from just before the frame counts pass 2^32
    // frames (27 hours of the stream), where a count of 32 bits would wrap
    // and a capacity that does not divide 2^32 (7 frames) would move the
    // frames' places in the ring.
    for (const std::uint64_t firstFrame : {std::uint64_t{0}, (std::uint64_t{1} << 32) - 13}) {
        SCOPED_TRACE(firstFrame);
        FrameQueue queue;
        queue.reset(7, firstFrame);
        assertKeepsOrderAcrossTheWrap(queue);
    }

    // Full: a push takes nothing more; empty: a pop gives nothing.
    std::vector<unsigned char> out(8 * kFrameBytes);
    FrameQueue small(4);
    EXPECT_EQ(small.push(framesCounting(0, 6).data(), 6), 4u);
    EXPECT_EQ(small.push(framesCounting(0, 1).data(), 1), 0u);
    EXPECT_EQ(small.pop(out.data(), 8), 4u);
    EXPECT_EQ(small.pop(out.data(), 8), 0u);
}

// The stream's rate, a device that takes 10 ms of it at a time, and a
// burst of 100 ms.
constexpr double kRate = mixRate;
constexpr double kPeriodFrames = kRate / 100;
constexpr double kBurstFrames = kRate / 10;

TEST(PaceLimiter, HoldsADeviceThatNeverBlocksToTheClock) {
    PaceLimiter pace(kRate, kBurstFrames);
    // A device that asks for a period the instant it is given the last:
    // after its burst it waits, and over ten seconds it takes ten seconds'
    // worth, give or take the burst and the 0.2 % allowance.
    double now = 0, taken = 0;
    while (now < 10.0) {
        now += pace.take(now, kPeriodFrames);
        taken += kPeriodFrames;
    }
    EXPECT_GT(taken, 10.0 * kRate);
    EXPECT_LT(taken, 10.0 * kRate * 1.002 + kBurstFrames + kPeriodFrames);
}

TEST(PaceLimiter, NeverHoldsARealDeviceNorBurstsAfterAStall) {
    PaceLimiter pace(kRate, kBurstFrames);
    // A real device at its own pace, running 100 ppm fast for an hour.
    double now = 0;
    for (int i = 0; i < 3600 * 100; i++, now += 0.01 / 1.0001) ASSERT_EQ(pace.take(now, kPeriodFrames), 0.0) << i;
    // Stopped for a minute: no more than the burst goes through at once.
    now += 60;
    double free = 0;
    while (pace.take(now, kPeriodFrames) == 0.0) free += kPeriodFrames;
    EXPECT_LE(free, kBurstFrames + kPeriodFrames);
}

TEST(BlockClock, KeepsAbsoluteDeadlinesAndSkipsBlocksMissedInAStall) {
    using namespace std::chrono_literals;
    const BlockClock::Clock::time_point t0{};
    BlockClock clock(100ms);
    clock.restart(t0);
    // Each block computed a little late: the deadlines do not drift.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(clock.nextBlockDue(), t0 + i * 100ms);
        clock.blockComputed(clock.nextBlockDue() + 3ms);
    }
    // Late by less than a block: the next deadline still catches up.
    clock.blockComputed(t0 + 590ms);
    EXPECT_EQ(clock.nextBlockDue(), t0 + 600ms);
    // Stalled for ten blocks: the next block is one block from now.
    clock.blockComputed(t0 + 1700ms);
    EXPECT_EQ(clock.nextBlockDue(), t0 + 1800ms);
}

}  // namespace
