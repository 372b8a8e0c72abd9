// The real audio library layer, on its NoSound output, which needs no
// device: call order, arguments, and the streaming thread's life.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <tuple>

#include "platform/audio/soundlib.h"
#include "synth/stream_format.h"

namespace {

// The 16-bit signed stereo mode that matches the frames of stream_format.h; every stream created
// with a valid mode here uses it.
constexpr unsigned kMode = SOUNDLIB_STREAM_MODE_16BIT_SIGNED_STEREO;

// A callback that leaves the block as it is; the tests that use it need only a non-null one for
// the argument checks.
signed char silentFill(SOUNDLIB_STREAM*, void*, int, void*) { return 1; }

class AudioLayer : public testing::Test {
protected:
    // Every test starts uninitialised: the second one relies on it, since its first calls expect
    // SOUNDLIB_ERR_UNINITIALIZED.
    void TearDown() override { SOUNDLIB_Close(); }

    // The NoSound output with its one driver at index 0, then initialisation at mixRate with 32
    // channels; the order matters, as SetOutput and SetDriver fail once Init has succeeded.
    void initNoSound() {
        ASSERT_EQ(SOUNDLIB_SetOutput(SOUNDLIB_OUTPUT_NOSOUND), 1);
        ASSERT_EQ(SOUNDLIB_SetDriver(0), 1);
        ASSERT_EQ(SOUNDLIB_Init(mixRate, 32, 0), 1);
    }
};

TEST_F(AudioLayer, NoSoundHasOneDriverAndAlwaysInitialises) {
    EXPECT_EQ(SOUNDLIB_GetVersion(), 3.74f);
    ASSERT_EQ(SOUNDLIB_SetOutput(SOUNDLIB_OUTPUT_NOSOUND), 1);
    EXPECT_EQ(SOUNDLIB_GetOutput(), SOUNDLIB_OUTPUT_NOSOUND);
    EXPECT_EQ(SOUNDLIB_GetNumDrivers(), 1);
    EXPECT_NE(SOUNDLIB_GetDriverName(0), nullptr);
    // Index 1 is past the single driver: the null result sets SOUNDLIB_ERR_INVALID_PARAM, which
    // the following Init then clears to SOUNDLIB_ERR_NONE.
    EXPECT_EQ(SOUNDLIB_GetDriverName(1), nullptr);
    EXPECT_EQ(SOUNDLIB_GetError(), SOUNDLIB_ERR_INVALID_PARAM);
    EXPECT_EQ(SOUNDLIB_Init(mixRate, 32, 0), 1);
    EXPECT_EQ(SOUNDLIB_GetError(), SOUNDLIB_ERR_NONE);
}

TEST_F(AudioLayer, CallsOutOfOrderOrWithBadArgumentsFailWithTheirCodes) {
    int dummy = 0;
    // Before Init even valid arguments fail with SOUNDLIB_ERR_UNINITIALIZED; after Init the same
    // Play(0, nullptr) fails with SOUNDLIB_ERR_INVALID_PARAM instead.
    EXPECT_EQ(SOUNDLIB_Stream_Create(silentFill, 65536, kMode, mixRate, &dummy), nullptr);
    EXPECT_EQ(SOUNDLIB_GetError(), SOUNDLIB_ERR_UNINITIALIZED);
    EXPECT_EQ(SOUNDLIB_Stream_Play(0, nullptr), -1);
    EXPECT_EQ(SOUNDLIB_GetError(), SOUNDLIB_ERR_UNINITIALIZED);

    for (const int type : {-1, 8, 12}) {
        EXPECT_EQ(SOUNDLIB_SetOutput(type), 0);
        EXPECT_EQ(SOUNDLIB_GetError(), SOUNDLIB_ERR_INVALID_PARAM);
    }

    ASSERT_EQ(SOUNDLIB_SetOutput(SOUNDLIB_OUTPUT_NOSOUND), 1);
    EXPECT_EQ(SOUNDLIB_SetDriver(1), 0);
    EXPECT_EQ(SOUNDLIB_GetError(), SOUNDLIB_ERR_INVALID_PARAM);
    // Each tuple changes one argument of the valid Init(mixRate, 32, 0): a rate of 0, -1 channels,
    // a flag of 1.
    for (const auto& [rate, channels, flags] : {std::tuple{0, 32, 0u}, std::tuple{mixRate, -1, 0u},
                                                std::tuple{mixRate, 32, 1u}}) {
        EXPECT_EQ(SOUNDLIB_Init(rate, channels, flags), 0);
        EXPECT_EQ(SOUNDLIB_GetError(), SOUNDLIB_ERR_INVALID_PARAM);
    }

    initNoSound();
    EXPECT_EQ(SOUNDLIB_SetOutput(SOUNDLIB_OUTPUT_NOSOUND), 0);
    EXPECT_EQ(SOUNDLIB_GetError(), SOUNDLIB_ERR_AFTER_INIT);
    EXPECT_EQ(SOUNDLIB_SetDriver(0), 0);
    EXPECT_EQ(SOUNDLIB_GetError(), SOUNDLIB_ERR_AFTER_INIT);
    EXPECT_EQ(SOUNDLIB_Init(mixRate, 32, 0), 0);
    EXPECT_EQ(SOUNDLIB_GetError(), SOUNDLIB_ERR_AFTER_INIT);

    struct StreamCase { SOUNDLIB_STREAMCALLBACK callback; int length; unsigned mode; int rate; };
    // Each case spoils one argument of a valid create: no callback, a length of 0, a mode other
    // than kMode, a rate of 48000 instead of mixRate.
    for (const StreamCase c : {StreamCase{nullptr, 65536, kMode, mixRate},
                               StreamCase{silentFill, 0, kMode, mixRate},
                               StreamCase{silentFill, 65536, 0x01000140u, mixRate},
                               StreamCase{silentFill, 65536, kMode, 48000}}) {
        EXPECT_EQ(SOUNDLIB_Stream_Create(c.callback, c.length, c.mode, c.rate, &dummy), nullptr);
        EXPECT_EQ(SOUNDLIB_GetError(), SOUNDLIB_ERR_INVALID_PARAM);
    }
    EXPECT_EQ(SOUNDLIB_Stream_Play(0, nullptr), -1);
    EXPECT_EQ(SOUNDLIB_GetError(), SOUNDLIB_ERR_INVALID_PARAM);
}

// Counts calls; the test waits on it instead of sleeping.
struct CallbackProbe {
    std::mutex mutex;
    std::condition_variable called;
    int calls = 0;
    std::atomic<bool> inside{false};
    SOUNDLIB_STREAM* stream = nullptr;
    void* block = nullptr;
    int length = -1;
};

// Records the call under the mutex and notifies after unlocking; inside is true only while a call
// runs, which the tests read after stopping or closing.
signed char probeFill(SOUNDLIB_STREAM* stream, void* block, int length, void* user) {
    auto* probe = static_cast<CallbackProbe*>(user);
    probe->inside = true;
    {
        std::lock_guard lock(probe->mutex);
        probe->calls++;
        probe->stream = stream;
        probe->block = block;
        probe->length = length;
    }
    probe->called.notify_all();
    probe->inside = false;
    return 1;
}

TEST_F(AudioLayer, StreamCallsBackUntilStoppedAndNeverAfter) {
    initNoSound();
    CallbackProbe probe;
    // 65536 bytes are 16384 frames of kBytesPerFrame 4 bytes, about 371.5 ms at 44100 frames a
    // second: the block time kTwoBlocks doubles.
    SOUNDLIB_STREAM* stream = SOUNDLIB_Stream_Create(probeFill, 65536, kMode, mixRate, &probe);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(SOUNDLIB_Stream_Play(0, stream), 0);
    {
        std::unique_lock lock(probe.mutex);
        // Two calls show the callback repeats rather than running once; the predicate covers
        // wakeups without a call, and ten seconds bound a stream that never starts.
        ASSERT_TRUE(probe.called.wait_for(lock, std::chrono::seconds(10), [&] { return probe.calls >= 2; }));
        EXPECT_EQ(probe.stream, stream);
        EXPECT_NE(probe.block, nullptr);
        EXPECT_EQ(probe.length, 65536);
    }
    EXPECT_EQ(SOUNDLIB_Stream_Stop(stream), 1);
    // Stop returning 1 means no call is still in progress, and none begins afterwards, as the
    // count checked after SOUNDLIB_Close shows.
    EXPECT_FALSE(probe.inside);
    const int callsAtStop = probe.calls;
    EXPECT_EQ(SOUNDLIB_Stream_Close(stream), 1);
    SOUNDLIB_Close();
    EXPECT_EQ(probe.calls, callsAtStop);
}

// A callback that stops its own stream, as an emergency stop from inside
// the drawing code does: the stop returns at once instead of waiting for
// the very thread it runs on.
signed char stoppingFill(SOUNDLIB_STREAM* stream, void* block, int length, void* user) {
    // Stops first, then records, so the one recorded call is the one that asked for the stop.
    EXPECT_EQ(SOUNDLIB_Stream_Stop(stream), 1);
    return probeFill(stream, block, length, user);
}

// NoSound computes a block every 371.5 ms: a second one within twice that
// would have come had the stream gone on.
constexpr auto kTwoBlocks = std::chrono::milliseconds(743);

bool callsReachWithin(CallbackProbe& probe, int calls, std::chrono::milliseconds wait) {
    std::unique_lock lock(probe.mutex);
    return probe.called.wait_for(lock, wait, [&] { return probe.calls >= calls; });
}

TEST_F(AudioLayer, AStreamStoppedFromItsOwnCallbackIsCalledNoMore) {
    initNoSound();
    CallbackProbe probe;
    SOUNDLIB_STREAM* stream = SOUNDLIB_Stream_Create(stoppingFill, 65536, kMode, mixRate, &probe);
    ASSERT_EQ(SOUNDLIB_Stream_Play(0, stream), 0);
    ASSERT_TRUE(callsReachWithin(probe, 1, std::chrono::seconds(10)));
    // Still open and never stopped from outside: only its own stop holds it.
    EXPECT_FALSE(callsReachWithin(probe, 2, kTwoBlocks));
    EXPECT_EQ(SOUNDLIB_Stream_Close(stream), 1);  // joins the thread the callback ended
    EXPECT_EQ(probe.calls, 1);
}

TEST_F(AudioLayer, ClosingTheLibraryStopsAPlayingStream) {
    initNoSound();
    CallbackProbe probe;
    SOUNDLIB_STREAM* stream = SOUNDLIB_Stream_Create(probeFill, 65536, kMode, mixRate, &probe);
    ASSERT_EQ(SOUNDLIB_Stream_Play(-1, stream), 0);
    ASSERT_TRUE(callsReachWithin(probe, 1, std::chrono::seconds(10)));
    SOUNDLIB_Close();  // the stream goes with it: its handle is not used again
    // Closing the library, like stopping the stream, returns only once no call is running.
    EXPECT_FALSE(probe.inside);
    const int callsAtClose = probe.calls;
    // Over kTwoBlocks a running stream would have been called again: none arriving shows it ended
    // with the library.
    EXPECT_FALSE(callsReachWithin(probe, callsAtClose + 1, kTwoBlocks));
}

}  // namespace
