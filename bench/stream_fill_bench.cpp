// What one audio block costs, and what the whole program costs while it
// plays. A block holds 16384 frames, 371.5 ms of sound: the callback must
// take a small share of that, or the stream and the keys stall.

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shared_objects.h"
#include "display/surface.h"
#include "synth/oscillator.h"
#include "synth/stream_fill.h"
#include "synth/waveform_plot.h"

extern char** environ;

namespace {

constexpr double kBlockSeconds = 16384.0 / 44100.0;

enum class Path {
    recompute,  // every point of the picture computed, as every block once was
    kept,       // the kept picture, parameters standing
    changing,   // the kept picture, a parameter changed before every block
};

// streamFill without the flip: clear, synthesise, draw, on an in-memory
// 640x480 32-bit surface, from the start values.
void BM_StreamFillBlock(benchmark::State& state, Path path) {
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, kScreenWidth, kScreenHeight, 32,
                                                0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    Oscillator carrierOsc(1.0f, 440.0f), modulatorOsc(1.0f, 1.0f);
    std::vector<unsigned char> block(streamBlockBytes);
    static KeptPlot keptPlot;
    keptPlot.draw(carrierOsc, modulatorOsc, surface);  // as after the first block
    bool raised = false;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (path == Path::changing) {  // keys a and q in turn
            raised = !raised;
            carrierOsc.freq = raised ? 450.0f : 440.0f;
        }
        clearSurface(surface);
        synthesiseBlock(carrierOsc, modulatorOsc, block.data(), streamBlockBytes);
        if (path == Path::recompute) {
            plotWaveforms(carrierOsc, modulatorOsc, surface);
        } else {
            keptPlot.draw(carrierOsc, modulatorOsc, surface);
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

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time so far, in seconds, of each thread of a process: the first field
// of a thread's schedstat, in nanoseconds.
struct ThreadTimes {
    double main = 0.0;    // the control loop
    double others = 0.0;  // the streaming thread, mostly
};

ThreadTimes threadTimes(pid_t pid) {
    ThreadTimes times;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0.0;
        schedstat >> nanoseconds;
        const bool isMain = task.path().filename() == std::to_string(pid);
        (isMain ? times.main : times.others) += nanoseconds / 1e9;
    }
    return times;
}

// The whole program under NoSound and the dummy video driver, with no key
// pressed: CPU time over wall time once it plays, split between the main
// thread and the others. whole_run_% counts the start-up too (the menus, the
// window, the audio layer), from the process's own usage at its end.
void BM_ProgramCpuShare(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    constexpr auto kStartUp = std::chrono::seconds(3);  // menus, window and the first blocks
    for (auto _ : state) {
        int keys[2];
        if (pipe(keys) != 0) state.SkipWithError("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, keys[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, keys[1]);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        char program[] = AMTONE_BIN;
        char* argv[] = {program, nullptr};
        pid_t pid;
        if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("spawn");
            break;
        }
        close(keys[0]);
        const auto spawned = std::chrono::steady_clock::now();
        [[maybe_unused]] const ssize_t written = write(keys[1], "41", 2);  // NoSound, its driver
        std::this_thread::sleep_for(kStartUp);
        const ThreadTimes before = threadTimes(pid);
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));  // the measured span
        const ThreadTimes after = threadTimes(pid);
        const double wall = secondsSince(started);
        kill(pid, SIGTERM);
        int status;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double wholeWall = secondsSince(spawned);
        close(keys[1]);
        posix_spawn_file_actions_destroy(&actions);
        const double wholeCpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                                usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
        const double main = after.main - before.main, others = after.others - before.others;
        state.counters["cpu_share_%"] = 100.0 * (main + others) / wall;
        state.counters["main_thread_%"] = 100.0 * main / wall;
        state.counters["other_threads_%"] = 100.0 * others / wall;
        state.counters["whole_run_%"] = 100.0 * wholeCpu / wholeWall;
        state.SetIterationTime(wall);
    }
}
BENCHMARK(BM_ProgramCpuShare)
    ->Arg(30)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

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
