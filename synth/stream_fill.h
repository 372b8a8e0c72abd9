#pragma once

#include <cstdint>

struct SOUNDLIB_STREAM;
class Oscillator;

// The stream callback: fills one block of 16-bit stereo frames from the
// program-wide carrier and modulator, and keeps screen showing both
// waveforms. The picture is computed only when the parameters changed since
// the one kept (waveform_plot.h), drawn only when it differs from the one
// in screen, and presented through the program-wide presenter
// (display/presenter.h), never once the display was lost. Always returns 1.
signed char streamFill(SOUNDLIB_STREAM* stream, void* block, int lengthBytes, void* userData);

// The sound half of streamFill: one block from where the last one left the
// oscillators. The picture is drawn by waveform_plot.h.
void synthesiseBlock(Oscillator& carrier, Oscillator& modulator, void* block, int lengthBytes);

// One sample of the stream from the carrier's output: truncated toward zero
// first, then scaled by 10000, saturating at the 16-bit limits.
std::int16_t sampleFromCarrier(float carrierOutput);
