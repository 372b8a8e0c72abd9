#pragma once

// A single-producer, single-consumer queue of stereo 16-bit frames between
// the streaming thread (which computes blocks) and the device's own
// real-time callback (which plays them). Neither side ever waits for the
// other or takes a lock: the device callback must not block, and the
// streaming thread learns how much is still queued from depth() alone.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "synth/stream_format.h"

class FrameQueue {
public:
    static constexpr std::size_t kFrameBytes = kBytesPerFrame;

    explicit FrameQueue(std::size_t capacityFrames = 0) { reset(capacityFrames); }

    // Empties the queue and sizes it anew, its frame counts starting at
    // firstFrame (a test starts them where a 32-bit count would wrap). Only
    // while neither side runs.
    void reset(std::size_t capacityFrames, std::uint64_t firstFrame = 0) {
        bytes_.assign(capacityFrames * kFrameBytes, 0);
        written_.store(firstFrame, std::memory_order_relaxed);
        read_.store(firstFrame, std::memory_order_relaxed);
    }

    std::size_t capacity() const { return bytes_.size() / kFrameBytes; }

    // Frames written and not yet read. Either side may ask.
    std::size_t depth() const {
        return static_cast<std::size_t>(written_.load(std::memory_order_acquire) -
                                        read_.load(std::memory_order_acquire));
    }

    // Producer: appends up to count frames; returns how many fitted.
    std::size_t push(const unsigned char* frames, std::size_t count) {
        if (capacity() == 0) return 0;
        const std::uint64_t written = written_.load(std::memory_order_relaxed);
        const std::size_t space =
            capacity() - static_cast<std::size_t>(written - read_.load(std::memory_order_acquire));
        if (count > space) count = space;
        copyRing(written, count, [&](std::size_t at, std::size_t from, std::size_t n) {
            std::memcpy(&bytes_[at * kFrameBytes], frames + from * kFrameBytes, n * kFrameBytes);
        });
        written_.store(written + count, std::memory_order_release);
        return count;
    }

    // Consumer: takes up to count frames into out; returns how many there were.
    std::size_t pop(unsigned char* out, std::size_t count) {
        if (capacity() == 0) return 0;
        const std::uint64_t read = read_.load(std::memory_order_relaxed);
        const std::size_t queued = static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read);
        if (count > queued) count = queued;
        copyRing(read, count, [&](std::size_t at, std::size_t to, std::size_t n) {
            std::memcpy(out + to * kFrameBytes, &bytes_[at * kFrameBytes], n * kFrameBytes);
        });
        read_.store(read + count, std::memory_order_release);
        return count;
    }

private:
    // Calls copy(ring index, offset in the caller's buffer, frames) for the
    // one or two runs that count frames from position in the ring.
    template <typename Copy>
    void copyRing(std::uint64_t position, std::size_t count, Copy copy) const {
        const auto at = static_cast<std::size_t>(position % capacity());
        const std::size_t first = count < capacity() - at ? count : capacity() - at;
        if (first > 0) copy(at, 0, first);
        if (count > first) copy(0, first, count - first);
    }

    std::vector<unsigned char> bytes_;
    // Frame counts since the start; they only grow, so their difference is
    // the depth even after the ring has wrapped many times. 64 bits on every
    // build: a frame's place in the ring is its count modulo the capacity,
    // which a count that wraps (a 32-bit one after 27 hours at 44100 Hz)
    // would break for the frames written across the wrap.
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    // The device callback must never wait on a lock.
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};
