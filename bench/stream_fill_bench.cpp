// What one audio block costs. A block holds 16384 frames, 371.5 ms of
// sound: the callback must take a small share of that, or the stream and
// the keys stall. What the whole program costs while it plays, with its
// window, is measured from outside by bench/program_cost.py.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "app/shared_objects.h"
#include "display/surface.h"
#include "synth/oscillator.h"
#include "synth/stream_fill.h"
#include "synth/stream_format.h"
#include "synth/waveform_plot.h"

namespace {

constexpr double kBlockSeconds = static_cast<double>(streamBlockBytes / kBytesPerFrame) / mixRate;

enum class Path {
    recompute,  // every point of the picture computed and drawn, as every block once was
    kept,       // the kept picture, parameters standing: already on the surface
    changing,   // the kept picture, a parameter changed before every block: drawn
};

// streamFill without the present: synthesise and bring the surface to the
// picture, on an in-memory 640x480 32-bit surface, from the start values.
void BM_StreamFillBlock(benchmark::State& state, Path path) {
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, kScreenWidth, kScreenHeight, 32,
                                                0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    Oscillator carrierOsc(1.0f, 440.0f), modulatorOsc(1.0f, 1.0f);
    std::vector<unsigned char> block(streamBlockBytes);
    static KeptPlot keptPlot;
    keptPlot.update(carrierOsc, modulatorOsc, surface);  // as after the first block
    bool raised = false;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (path == Path::changing) {  // keys a and q in turn
            raised = !raised;
            carrierOsc.freq = raised ? 450.0f : 440.0f;
        }
        synthesiseBlock(carrierOsc, modulatorOsc, block.data(), streamBlockBytes);
        if (path == Path::recompute) {
            clearSurface(surface);
            plotWaveforms(carrierOsc, modulatorOsc, surface);
        } else {
            keptPlot.update(carrierOsc, modulatorOsc, surface);
        }
        benchmark::DoNotOptimize(block.data());
        benchmark::DoNotOptimize(surface->pixels);
        benchmark::ClobberMemory();
    }
    const double perBlock =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
        static_cast<double>(state.iterations());
    state.counters["block_share_%"] = 100.0 * perBlock / kBlockSeconds;
    SDL_FreeSurface(surface);
}
// Read against one another: repeated, and run interleaved (see main).
BENCHMARK_CAPTURE(BM_StreamFillBlock, recompute, Path::recompute)
    ->Unit(benchmark::kMillisecond)->Repetitions(15)->DisplayAggregatesOnly();
BENCHMARK_CAPTURE(BM_StreamFillBlock, kept, Path::kept)
    ->Unit(benchmark::kMillisecond)->Repetitions(15)->DisplayAggregatesOnly();
BENCHMARK_CAPTURE(BM_StreamFillBlock, changing, Path::changing)
    ->Unit(benchmark::kMillisecond)->Repetitions(15)->DisplayAggregatesOnly();

}  // namespace

// The machine does other things meanwhile: the repetitions of all the
// benchmarks run in a random order, so that a busy spell is shared out
// rather than falling on one of the paths compared. Flags given on the
// command line come after this one and win.
int main(int argc, char** argv) {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args{argv[0], interleave};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
