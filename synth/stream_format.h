#pragma once

// The one stream the program computes and plays: interleaved frames of two
// signed 16-bit little-endian samples, left then right, 44100 frames a
// second. The audio library is initialised at this rate and the stream
// created at it, the oscillators advance one step per frame, and the audio
// layer queues and plays these frames.

// The audio library's mix rate and the stream's sample rate, in frames a
// second.
constexpr int mixRate = 44100;

constexpr int kStreamChannels = 2;  // left, then right
constexpr int kSampleBytes = 2;     // signed 16-bit, little-endian
constexpr int kBytesPerFrame = kStreamChannels * kSampleBytes;
